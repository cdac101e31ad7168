/*
 * The command line (cli.h). The faults are told in mj_host's own words
 * (opterr = 0), the same with any C library.
 */
#include "cli.h"

#include "mechanism.h"
#include "mouse_jiggler.h"
#include "usage.h"

#include <getopt.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

/* Digits only, at most `most`: strtol would also take signs, leading
   blanks and values that overflow. */
static int parse_whole(const char *text, long most, long *result) {
    long value = 0;
    if (*text == '\0') return 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9' || value > (most - (*text - '0')) / 10) return 0;
        value = value * 10 + (*text - '0');
    }
    *result = value;
    return 1;
}

/* Long-only options get values above any character, so that getopt's
   optopt tells them from short options. */
enum {
    OPT_OPTIONS = 256,
    OPT_SECONDS,
    OPT_JSON,
    OPT_NUDGE,
    OPT_VERSION,
    OPT_MECHANISM,
    OPT_PID,
    OPT_LIST_MECHANISMS,
    /* The flags of the library's options, in the order of flags[]. */
    OPT_INTERVAL,
    OPT_MODE,
    OPT_DX,
    OPT_DY,
    OPT_ALWAYS
};

static const struct option long_options[] = {
    {"options", required_argument, NULL, OPT_OPTIONS},
    {"seconds", required_argument, NULL, OPT_SECONDS},
    {"json", no_argument, NULL, OPT_JSON},
    {"nudge", no_argument, NULL, OPT_NUDGE},
    {"mechanism", required_argument, NULL, OPT_MECHANISM},
    {"interval", required_argument, NULL, OPT_INTERVAL},
    {"mode", required_argument, NULL, OPT_MODE},
    {"dx", required_argument, NULL, OPT_DX},
    {"dy", required_argument, NULL, OPT_DY},
    {"always", no_argument, NULL, OPT_ALWAYS},
    {"pid", required_argument, NULL, OPT_PID},
    {"help", no_argument, NULL, 'h'},
    {"version", no_argument, NULL, OPT_VERSION},
    /* For the shell's completion: the names --mechanism takes. */
    {"list-mechanisms", no_argument, NULL, OPT_LIST_MECHANISMS},
    {NULL, 0, NULL, 0},
};

/* The flag of each key it sets, from OPT_INTERVAL on. */
static const struct {
    enum option_key key;
    const char *name;
} flags[] = {
    {KEY_INTERVAL_S, "--interval"},   {KEY_MODE, "--mode"}, {KEY_DX, "--dx"}, {KEY_DY, "--dy"},
    {KEY_ONLY_WHEN_IDLE, "--always"},
};
#define FLAG_COUNT (sizeof flags / sizeof flags[0])

/* --pid: a process id is a positive int (and Linux's are at most 2^22,
   but the kernel is the one to say so). */
#define MAX_PID 2147483647L

/* The long name of the option getopt_long returns as val, or NULL. */
static const char *long_name(int val) {
    const struct option *o;
    for (o = long_options; o->name != NULL; ++o) {
        if (o->val == val) return o->name;
    }
    return NULL;
}

/* A usage error: one line that names the fault, then where to read more. */
static enum parse_result usage_error(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    fputs("mj_host: ", stderr);
    /* The analyzer loses ap in _FORTIFY_SOURCE's inline vfprintf. */
    vfprintf(stderr, format, ap); /* NOLINT(clang-analyzer-valist.Uninitialized) */
    va_end(ap);
    fputs("\nTry 'mj_host --help'.\n", stderr);
    return PARSE_USAGE;
}

/* getopt_long's '?': an unknown option, or a value given to an option
   that takes none. `given` is the argument as it was written. */
static enum parse_result option_fault(const char *given) {
    const char *name = long_name(optopt);
    if (optopt == 0) return usage_error("unrecognized option '%s'", given);
    if (name != NULL) return usage_error("option '--%s' takes no value", name);
    return usage_error("invalid option -- '%c'", optopt);
}

/* "auto, none, x11, portal, screensaver or logind": every name taken. */
static void all_names(char *out, size_t size) {
    const struct mechanism *const *m;
    size_t n = (size_t)snprintf(out, size, "auto");
    for (m = mechanisms; *m != NULL && n < size; ++m)
        n += (size_t)snprintf(out + n, size - n, "%s%s", m[1] != NULL ? ", " : " or ", (*m)->name);
}

/* The answers that stand alone: --help, --version, --list-mechanisms. */
static enum parse_result answer_alone(int argc, int answer) {
    const struct mechanism *const *m;
    if (argc != 2) {
        const char *name = long_name(answer);
        return usage_error("--%s takes no other option or operand", name ? name : "help");
    }
    if (answer == 'h') {
        usage();
    } else if (answer == OPT_VERSION) {
        /* mj_host has no version of its own: it is the library's host, so
           it names the library it runs with. */
        printf("mj_host (libmouse_jiggler) %s\n", mj_version());
    } else {
        puts("auto");
        for (m = mechanisms; *m != NULL; ++m) puts((*m)->name);
    }
    return PARSE_DONE;
}

/* The library's options: the --options text (where this build reads it),
   then each flag given, the last value of each; a key set both ways is a
   usage error, as neither could be said to win. */
static enum parse_result read_options(struct host_args *args, const char *const *flag_values) {
    char why[OPTIONS_WHY];
    size_t i;
    memset(&args->values, 0, sizeof args->values);
    if (args->options != NULL && options_text_checked &&
        !options_read_text(&args->values, args->options, why))
        return usage_error("%s", why);
    for (i = 0; i < FLAG_COUNT; ++i) {
        if (flag_values[i] == NULL) continue;
        if (args->options != NULL && !options_text_checked)
            return usage_error(
                "%s: this mj_host, built without json-c, does not read --options "
                "and so takes no flag of the options beside it",
                flags[i].name);
        if (!options_read_flag(&args->values, flags[i].key, flags[i].name, flag_values[i], why))
            return usage_error("%s", why);
    }
    if (!options_check_whole(&args->values, why)) return usage_error("%s", why);
    return PARSE_RUN;
}

/* What the command line asks, once it is read whole: how long the run
   lasts is said once (--seconds, COMMAND or --pid), --nudge takes none of
   them, and a mechanism named must be one mj_host knows and, for --nudge,
   one that can make a single nudge. */
static enum parse_result check_args(const struct host_args *args) {
    const struct mechanism *m;
    char names[256];
    const char *lasts = args->seconds >= 0 ? "--seconds" : args->pid > 0 ? "--pid" : NULL;
    if (args->nudge && args->command != NULL)
        return usage_error("--nudge makes one nudge and exits: it takes no COMMAND ('%s')",
                           args->command[0]);
    if (args->nudge && lasts != NULL)
        return usage_error("--nudge makes one nudge and exits: it takes no %s", lasts);
    if (args->command != NULL && lasts != NULL)
        return usage_error("a run with COMMAND ('%s') lasts as long as it: it takes no %s",
                           args->command[0], lasts);
    if (args->pid > 0 && args->seconds >= 0)
        return usage_error("--pid: the run lasts as long as that process: it takes no --seconds");
    if (strcmp(args->mechanism, "auto") == 0) return PARSE_RUN;
    m = find_mechanism(args->mechanism);
    if (m == NULL) {
        all_names(names, sizeof names);
        return usage_error("--mechanism takes %s, not '%s'", names, args->mechanism);
    }
    if (args->nudge && (m->flags & MECH_HOLDS_ONLY))
        return usage_error("--nudge: %s holds an inhibitor for a run and has no single nudge",
                           m->name);
    return PARSE_RUN;
}

enum parse_result parse_args(int argc, char **argv, struct host_args *args) {
    const char *flag_values[FLAG_COUNT] = {NULL};
    enum parse_result result;
    int c, answer = 0;
    memset(args, 0, sizeof *args);
    args->mechanism = "auto";
    args->seconds = -1;
    opterr = 0;
    /* "+": the options end at the first operand, COMMAND, whose own
       options are its own. */
    while ((c = getopt_long(argc, argv, "+:h", long_options, NULL)) != -1) {
        switch (c) {
            case OPT_OPTIONS:
                args->options = optarg;
                break;
            case OPT_SECONDS:
                if (!parse_whole(optarg, MAX_SECONDS, &args->seconds))
                    return usage_error("--seconds takes a whole number from 0 to %ld, not '%s'",
                                       MAX_SECONDS, optarg);
                break;
            case OPT_PID:
                if (!parse_whole(optarg, MAX_PID, &args->pid) || args->pid == 0)
                    return usage_error("--pid takes a process id, a whole number from 1, not '%s'",
                                       optarg);
                break;
            case OPT_MECHANISM:
                args->mechanism = optarg;
                break;
            case OPT_JSON:
                args->json = 1;
                break;
            case OPT_NUDGE:
                args->nudge = 1;
                break;
            case OPT_INTERVAL:
            case OPT_MODE:
            case OPT_DX:
            case OPT_DY:
            case OPT_ALWAYS:
                flag_values[c - OPT_INTERVAL] = c == OPT_ALWAYS ? "" : optarg;
                break;
            case 'h':
            case OPT_VERSION:
            case OPT_LIST_MECHANISMS:
                answer = c;
                break;
            case ':':
                return usage_error("option '--%s' needs a value", long_name(optopt));
            default:
                return option_fault(argv[optind - 1]);
        }
    }
    if (answer != 0) return answer_alone(argc, answer);
    if (optind < argc) args->command = argv + optind;
    result = read_options(args, flag_values);
    return result == PARSE_RUN ? check_args(args) : result;
}
