# shellcheck shell=bash
# bash completion for mj_host                              -*- shell-script -*-
#
# The options come from mj_host --help, the mechanisms from the table of
# the mj_host being completed (--list-mechanisms), so that a build with
# other back ends completes its own. After the options, COMMAND and its
# arguments are completed as that command's own.

_mj_host() {
    # shellcheck disable=SC2034 # words and cword are _init_completion's too
    local cur prev words cword split
    _init_completion -s || return

    # COMMAND starts at the first word that is neither an option nor an
    # option's value, or after --. This reads bash's own words, in which
    # an = is a word of its own: _command_offset counts in them.
    local takes_value='@(--options|--seconds|--mechanism|--interval|--mode|--dx|--dy|--pid)'
    local i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --)
                _command_offset $((i + 1))
                return
                ;;
            =) ((i++)) ;; # and the value joined to its option
            -*) ;;
            *)
                # shellcheck disable=SC2053 # takes_value is an extended glob
                if [[ ${COMP_WORDS[i - 1]} != $takes_value ]]; then
                    _command_offset "$i"
                    return
                fi
                ;;
        esac
    done

    case $prev in
        --mechanism)
            mapfile -t COMPREPLY < <(compgen -W "$("$1" --list-mechanisms 2> /dev/null)" -- "$cur")
            return
            ;;
        --mode)
            mapfile -t COMPREPLY < <(compgen -W 'zen move' -- "$cur")
            return
            ;;
        --pid)
            _pids
            return
            ;;
        --options | --seconds | --interval | --dx | --dy)
            return
            ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_parse_help "$1")" -- "$cur")
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
    else
        mapfile -t COMPREPLY < <(compgen -c -- "$cur")
    fi
} && complete -F _mj_host mj_host
