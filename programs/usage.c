/* The usage text (usage.h). */
#include "usage.h"

#include "cli.h"
#include "mechanism.h"
#include "options_check.h"

#include <stdio.h>
#include <string.h>

/* Each back end's usage lines, after its name, in the table's order. */
static void mechanism_usage(void) {
    /* The table ends at a NULL pointer. A usage text may span several lines parted by newlines;
       the first goes beside the name and the others are indented to the same column. */
    const struct mechanism *const *m;
    for (m = mechanisms; *m != NULL; ++m) {
        const char *line = (*m)->usage;
        /* Six spaces, the name padded to 12 and one more space put the text at column 19, the
           width of the indent printed for the later lines. A name longer than 12 would push its
           first line out of that column. */
        printf("      %-12s ", (*m)->name);
        while (*line != '\0') {
            const char *end = strchr(line, '\n');
            /* The last line has no newline and runs to the NUL. The cast is needed because printf
               takes a precision as an int. */
            const int n = end != NULL ? (int)(end - line) : (int)strlen(line);
            printf("%.*s\n", n, line);
            line += n;
            /* The indent is printed as soon as a newline is passed, so a usage text must not end
               in one: the next entry would then start behind 19 stray spaces. */
            if (*line == '\n') {
                ++line;
                printf("%19s", "");
            }
        }
    }
}

/* auto's order, from the table: "x11, portal or screensaver". */
static void auto_order(char *out, size_t size) {
    const struct mechanism *const *m;
    size_t count = 0, i = 0, n = 0;
    /* Counted in a pass of its own, because the separator after a name depends on how many names
       are still to come. */
    for (m = mechanisms; *m != NULL; ++m) count += ((*m)->flags & MECH_IN_AUTO) != 0;
    /* Leaves a valid empty string when no entry has the flag, as the second loop then writes
       nothing. */
    out[0] = '\0';
    /* snprintf returns the length it wanted, so after a cut n can reach or pass size. The test
       ends the loop before size - n would wrap round; the text is then cut but still terminated. */
    for (m = mechanisms; *m != NULL && n < size; ++m) {
        if (!((*m)->flags & MECH_IN_AUTO)) continue;
        ++i;
        /* With three names, i = 1 gives ", " (2 < 3), i = 2 gives " or " (3 == 3) and i = 3 gives
           nothing. A single name gets no separator, as 2 is past the count of 1. */
        n += (size_t)snprintf(out + n, size - n, "%s%s", (*m)->name,
                              i + 1 < count    ? ", "
                              : i + 1 == count ? " or "
                                               : "");
    }
}

void usage(void) {
    char order[128];
    /* May be NULL when the table has no such entry; the text then shows 0 as its interval. */
    const struct mechanism *none = find_mechanism("none");
    auto_order(order, sizeof order);
    /* The text is printed in two parts because the table's lines go between them. Both parts are
       format strings, so a literal percent sign added to either must be doubled. */
    printf(
        "Usage: mj_host [OPTION]... [--seconds=N]\n"
        "  or:  mj_host [OPTION]... [--] COMMAND [ARG]...\n"
        "  or:  mj_host [OPTION]... --pid=PID\n"
        "  or:  mj_host --nudge [OPTION]...\n"
        "  or:  mj_host --help | --version\n"
        "\n"
        "Keeps this session from counting its user as idle: until interrupted\n"
        "(Ctrl-C, SIGTERM or SIGHUP) or N seconds have passed, while COMMAND runs,\n"
        "or until process PID ends. libmouse_jiggler keeps the schedule as a dry run\n"
        "(on Linux the library itself moves nothing) and mj_host carries out each\n"
        "nudge it counts through a mechanism. On a terminal the status is one line\n"
        "with a bar counting down to the next nudge, redrawn each second; piped, a\n"
        "line when the counts change. While COMMAND runs, the status goes to\n"
        "standard error as lines, and COMMAND's output stays its own.\n"
        "\n"
        "  --mechanism=NAME    how nudges are carried out (default: auto):\n");
    mechanism_usage();
    /* "auto" gets its line here, padded to 12 like the table's names so that it lines up below
       them. The arguments must keep the order of the conversions: the name, the order, the
       interval, the note on --options (empty where the text is checked) and the limit of
       --seconds, which has to be a long. */
    printf(
        "      %-12s the first of %s\n"
        "                   that suits the session and opens\n"
        "  --interval=SECONDS  seconds between nudges, 1 to 3600 (default: 60;\n"
        "                      with none %d)\n"
        "  --mode=MODE         zen (the default): an input event that moves nothing;\n"
        "                      move: a motion by (dx, dy) and back\n"
        "  --dx=N              the motion of move, -200 to 200 (default: 1)\n"
        "  --dy=N              the same, downwards (default: 1)\n"
        "  --always            nudge while the user is at work too (only_when_idle\n"
        "                      false)\n"
        "  --options=TEXT      the same options as one JSON object, with the keys\n"
        "                      interval_s, mode, dx, dy and only_when_idle (man\n"
        "                      mj_host); a key may not also be given as a flag\n"
        "%s"
        "  --seconds=N         stop after N seconds instead of waiting for a signal;\n"
        "                      N is a whole number from 0 to %ld (a year)\n"
        "  --pid=PID           keep the session awake until process PID ends\n"
        "  --json              print JSON lines, one for each new reading:\n"
        "                      {\"host\":{...},\"library\":<the library's status>}; the\n"
        "                      last line is written after the stop, with nothing held\n"
        "  --nudge             carry out one nudge now and exit (not with a mechanism\n"
        "                      that only holds an inhibitor)\n"
        "  -h, --help          show this text and exit\n"
        "  --version           show the version of the library and exit\n"
        "\n"
        "An option's value may also follow as the next argument (--seconds 3). The\n"
        "options end at COMMAND, the first operand, or at --.\n"
        "\n"
        "\"only_when_idle\" (on by default, off with --always) is honoured where the\n"
        "session tells whether the user was active (x11; wayland's virtual pointer,\n"
        "where the compositor tells idleness): a nudge is left out when the user was\n"
        "active since the last one, so the idle time can reach nearly twice the\n"
        "interval: keep the interval under half the screen lock's timeout. With an\n"
        "inhibitor it has no effect: nothing is moved.\n"
        "\n"
        "Where the compositor tells idleness (Wayland), a run whose hold or nudges\n"
        "do not keep the session awake ends with exit 1, naming the mechanism that\n"
        "would work; where a screen locker on the bus may still honour a D-Bus\n"
        "inhibitor, it warns instead.\n"
        "\n"
        "Exit status: 0 done; 1 no mechanism works, the mechanism failed, the\n"
        "library refused, process PID is not there, or the output could not be\n"
        "written; 2 a usage error. With COMMAND: COMMAND's exit status, 128 + N where\n"
        "signal N ended it, 127 where it is not found, 126 where it cannot run.\n"
        "Stopped by SIGINT, SIGTERM or SIGHUP, mj_host passes the signal on to\n"
        "COMMAND and waits for it, releases what it holds, shows the final status\n"
        "and then ends by that signal (130, 143 or 129 in a shell).\n",
        "auto", order, none != NULL ? none->default_interval_s : 0,
        options_text_checked
            ? ""
            : "                      (this mj_host is built without json-c: the text goes\n"
              "                      to the library unchecked, and takes no flag beside it)\n",
        MAX_SECONDS);
}
