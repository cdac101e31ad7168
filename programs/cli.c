/*
 * The command line (cli.h). The faults are told in mj_host's own words
 * (opterr = 0), the same with any C library.
 */
#include "cli.h"

#include "mechanism.h"
#include "mouse_jiggler.h"

#include <getopt.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

/* Each back end's usage lines, after its name, in the table's order. */
static void mechanism_usage(void) {
    const struct mechanism *const *m;
    for (m = mechanisms; *m != NULL; ++m) {
        const char *line = (*m)->usage;
        printf("      %-12s ", (*m)->name);
        while (*line != '\0') {
            const char *end = strchr(line, '\n');
            const int n = end != NULL ? (int)(end - line) : (int)strlen(line);
            printf("%.*s\n", n, line);
            line += n;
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
    for (m = mechanisms; *m != NULL; ++m) count += ((*m)->flags & MECH_IN_AUTO) != 0;
    out[0] = '\0';
    for (m = mechanisms; *m != NULL && n < size; ++m) {
        if (!((*m)->flags & MECH_IN_AUTO)) continue;
        ++i;
        n += (size_t)snprintf(out + n, size - n, "%s%s", (*m)->name,
                              i + 1 < count    ? ", "
                              : i + 1 == count ? " or "
                                               : "");
    }
}

static void usage(void) {
    char order[128];
    const struct mechanism *none = find_mechanism("none");
    auto_order(order, sizeof order);
    printf(
        "Usage: mj_host [--mechanism=NAME] [--options=TEXT] [--seconds=N] [--json]\n"
        "  or:  mj_host --nudge [--mechanism=NAME] [--options=TEXT] [--json]\n"
        "  or:  mj_host --help | --version\n"
        "\n"
        "Keeps this session from counting its user as idle. libmouse_jiggler keeps\n"
        "the schedule as a dry run (on Linux the library itself moves nothing) and\n"
        "mj_host carries out each nudge it counts through a mechanism, showing the\n"
        "status about once a second until interrupted (Ctrl-C, SIGTERM or SIGHUP) or\n"
        "until N seconds have passed. On a terminal the status is one line with a bar\n"
        "counting down to the next nudge; piped, a line when the counts change.\n"
        "\n"
        "  --mechanism=NAME  how nudges are carried out (default: auto):\n");
    mechanism_usage();
    printf(
        "      %-12s the first of %s\n"
        "                   that suits the session and opens\n"
        "  --options=TEXT  the library's options as a JSON object (default: the\n"
        "                  library's own, a nudge a minute; with none %s);\n"
        "                  mj_host adds \"dry_run\":true itself\n"
        "  --seconds=N     stop after N seconds instead of waiting for a signal;\n"
        "                  N is a whole number from 0 to %ld (a year)\n"
        "  --json          print JSON lines, one for each new reading:\n"
        "                  {\"host\":{...},\"library\":<the library's status>}; the last\n"
        "                  line is written after the stop, with nothing held\n"
        "  --nudge         carry out one nudge now and exit (not with a mechanism\n"
        "                  that only holds an inhibitor)\n"
        "  -h, --help      show this text and exit\n"
        "  --version       show the version of the library and exit\n"
        "\n"
        "An option's value may also follow as the next argument (--seconds 3).\n"
        "The options' \"only_when_idle\" (on by default) is honoured where the session\n"
        "tells whether the user was active (x11; wayland's virtual pointer, where the\n"
        "compositor tells idleness): a nudge is left out when the user was active\n"
        "since the last one, so the idle time can reach nearly twice the interval:\n"
        "keep the interval under half the screen lock's timeout. With an inhibitor\n"
        "it has no effect: nothing is moved.\n"
        "\n"
        "Where the compositor tells idleness (Wayland), a run whose hold or nudges\n"
        "do not keep the session awake ends with exit 1, naming the mechanism that\n"
        "would work; where a screen locker on the bus may still honour a D-Bus\n"
        "inhibitor, it warns instead.\n"
        "\n"
        "Exit status: 0 done; 1 no mechanism works, the mechanism failed, the\n"
        "library refused, or standard output could not be written; 2 a usage\n"
        "error. Stopped by SIGINT, SIGTERM or SIGHUP, mj_host releases what it holds,\n"
        "shows the final status and then ends by that signal (130, 143 or 129 in a\n"
        "shell).\n",
        "auto", order, none != NULL && none->default_options ? none->default_options : "{}",
        MAX_SECONDS);
}

/* Digits only, at most MAX_SECONDS: strtol would also take signs, leading
   blanks and values that overflow. */
static int parse_seconds(const char *text, long *seconds) {
    long value = 0;
    if (*text == '\0') return 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return 0;
        value = value * 10 + (*text - '0');
        if (value > MAX_SECONDS) return 0;
    }
    *seconds = value;
    return 1;
}

/* Long-only options get values above any character, so that getopt's
   optopt tells them from short options. */
enum { OPT_OPTIONS = 256, OPT_SECONDS, OPT_JSON, OPT_NUDGE, OPT_VERSION, OPT_MECHANISM };

static const struct option long_options[] = {
    {"options", required_argument, NULL, OPT_OPTIONS},
    {"seconds", required_argument, NULL, OPT_SECONDS},
    {"json", no_argument, NULL, OPT_JSON},
    {"nudge", no_argument, NULL, OPT_NUDGE},
    {"mechanism", required_argument, NULL, OPT_MECHANISM},
    {"help", no_argument, NULL, 'h'},
    {"version", no_argument, NULL, OPT_VERSION},
    {NULL, 0, NULL, 0},
};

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

/* What the command line asks, once it is read whole: --help and --version
   stand alone, --nudge takes no --seconds, and a mechanism named must be
   one mj_host knows and, for --nudge, one that can make a single nudge. */
static enum parse_result check_args(int argc, const struct host_args *args, int answer) {
    const struct mechanism *m;
    char names[256];
    if (answer != 0 && argc != 2)
        return usage_error("--%s takes no other option or operand",
                           answer == 'h' ? "help" : "version");
    if (answer == 'h') {
        usage();
        return PARSE_DONE;
    }
    if (answer == OPT_VERSION) {
        /* mj_host has no version of its own: it is the library's host, so
           it names the library it runs with. */
        printf("mj_host (libmouse_jiggler) %s\n", mj_version());
        return PARSE_DONE;
    }
    if (args->nudge && args->seconds >= 0)
        return usage_error("--nudge makes one nudge and exits: it takes no --seconds");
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
    int c, answer = 0;
    args->options = NULL;
    args->mechanism = "auto";
    args->seconds = -1;
    args->json = 0;
    args->nudge = 0;
    opterr = 0;
    while ((c = getopt_long(argc, argv, ":h", long_options, NULL)) != -1) {
        switch (c) {
            case OPT_OPTIONS:
                args->options = optarg;
                break;
            case OPT_SECONDS:
                if (!parse_seconds(optarg, &args->seconds))
                    return usage_error("--seconds takes a whole number from 0 to %ld, not '%s'",
                                       MAX_SECONDS, optarg);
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
            case 'h':
            case OPT_VERSION:
                answer = c;
                break;
            case ':':
                return usage_error("option '--%s' needs a value", long_name(optopt));
            default:
                return option_fault(argv[optind - 1]);
        }
    }
    if (optind < argc && answer == 0) return usage_error("extra operand '%s'", argv[optind]);
    return check_args(argc, args, answer);
}
