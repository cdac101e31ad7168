/*
 * mj_host - a small host for libmouse_jiggler: starts a dry-run background
 * run, shows its status every second and stops it on Ctrl-C, SIGTERM or
 * after --seconds N.
 *
 * On a terminal the status is one line, rewritten in place, with a bar
 * counting down to the next nudge. Piped, or with --json, every reading is
 * a line of its own, so that scripts and jq can read them.
 */
#include "mouse_jiggler.h"

#include <getopt.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { EXIT_REFUSED = 1, EXIT_USAGE = 2 };

/* One year. The deadline is computed in milliseconds, which this bound
   keeps far from overflowing. */
#define MAX_SECONDS 31536000L

#define BAR_WIDTH 20

static const char default_options[] = "{\"dry_run\":true,\"interval_s\":2}";

static volatile sig_atomic_t stop_requested = 0;

static void on_signal(int sig) {
    (void)sig;
    stop_requested = 1;
}

/* How the status is shown: one line per reading as text or as the raw
   document, or one line rewritten in place on a terminal. */
enum output { OUT_LINES, OUT_JSON, OUT_TERMINAL };

struct host_args {
    const char *options;
    long seconds; /* -1: until interrupted */
    int json;
    int nudge;
};

static void usage(void) {
    printf(
        "Usage: mj_host [--options=TEXT] [--seconds=N] [--json] [--nudge]\n"
        "\n"
        "Starts a background run of libmouse_jiggler and shows its status once a\n"
        "second until interrupted (Ctrl-C or SIGTERM) or until N seconds have\n"
        "passed, then stops the run and shows the final status. On a terminal the\n"
        "status is one line with a bar counting down to the next nudge; piped, it\n"
        "is one line per second.\n"
        "\n"
        "  --options=TEXT  options as a JSON object, passed as it stands\n"
        "                  (default: %s)\n"
        "  --seconds=N     stop after N seconds instead of waiting for a signal;\n"
        "                  N is a whole number from 0 to %ld (a year)\n"
        "  --json          print the raw status document, one per line; the last\n"
        "                  line is the document after the stop\n"
        "  --nudge         make one immediate nudge with the options, say how it was\n"
        "                  made (with --json: a JSON report) and exit\n"
        "  -h, --help      show this text and exit\n"
        "  --version       show the version of the library and exit\n"
        "\n"
        "An option's value may also follow as the next argument (--seconds 3).\n"
        "On Linux nothing is injected: only runs with \"dry_run\":true succeed.\n"
        "\n"
        "Exit status: 0 done, 1 refused by the library (its message goes to\n"
        "standard error), 2 a usage error.\n",
        default_options, MAX_SECONDS);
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

enum parse_result { PARSE_RUN, PARSE_DONE, PARSE_USAGE };

/* Long-only options get values above any character, so that getopt's
   optopt tells them from short options. */
enum { OPT_OPTIONS = 256, OPT_SECONDS, OPT_JSON, OPT_NUDGE, OPT_VERSION };

static const struct option long_options[] = {
    {"options", required_argument, NULL, OPT_OPTIONS},
    {"seconds", required_argument, NULL, OPT_SECONDS},
    {"json", no_argument, NULL, OPT_JSON},
    {"nudge", no_argument, NULL, OPT_NUDGE},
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
    fputs("mj_host: ", stderr);
    va_start(ap, format);
    vfprintf(stderr, format, ap);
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

/* Reads the options. --help and --version answer at once (PARSE_DONE);
   the faults are told in mj_host's own words (opterr = 0), the same
   with any C library. */
static enum parse_result parse_args(int argc, char **argv, struct host_args *args) {
    int c;
    args->options = default_options;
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
            case OPT_JSON:
                args->json = 1;
                break;
            case OPT_NUDGE:
                args->nudge = 1;
                break;
            case 'h':
                usage();
                return PARSE_DONE;
            case OPT_VERSION:
                /* mj_host has no version of its own: it is the library's host,
                   so it names the library it runs with. */
                printf("mj_host (libmouse_jiggler) %s\n", mj_version());
                return PARSE_DONE;
            case ':':
                return usage_error("option '--%s' needs a value", long_name(optopt));
            default:
                return option_fault(argv[optind - 1]);
        }
    }
    if (optind < argc) return usage_error("extra operand '%s'", argv[optind]);
    return PARSE_RUN;
}

/* The integer member `key` of a status document, or -1 when it is missing. */
static long long member(const char *doc, const char *key) {
    char pattern[64];
    const char *at;
    snprintf(pattern, sizeof pattern, "\"%s\":", key);
    at = strstr(doc, pattern);
    return at == NULL ? -1 : strtoll(at + strlen(pattern), NULL, 10);
}

/* The string member `key` of a status document into out, "" when missing. */
static void text_member(const char *doc, const char *key, char *out, size_t size) {
    char pattern[64];
    const char *at;
    size_t n = 0;
    snprintf(pattern, sizeof pattern, "\"%s\":\"", key);
    at = strstr(doc, pattern);
    if (at != NULL) {
        at += strlen(pattern);
        while (at[n] != '\0' && at[n] != '"' && n + 1 < size) ++n;
        memcpy(out, at, n);
    }
    out[n] = '\0';
}

/* "[####------]": the share of the interval still to wait before the next
   nudge, so the bar empties as the nudge comes near. */
static void countdown_bar(long long next_s, long long interval_s, char bar[BAR_WIDTH + 3]) {
    long long filled = 0;
    int i;
    if (interval_s > 0 && next_s > 0) filled = (next_s * BAR_WIDTH + interval_s - 1) / interval_s;
    if (filled > BAR_WIDTH) filled = BAR_WIDTH;
    bar[0] = '[';
    for (i = 0; i < BAR_WIDTH; ++i) bar[i + 1] = i < filled ? '#' : '-';
    bar[BAR_WIDTH + 1] = ']';
    bar[BAR_WIDTH + 2] = '\0';
}

static void status_line(const char *doc, enum output out, char *line, size_t size) {
    if (member(doc, "active") == 1) {
        const long long next_s = member(doc, "next_nudge_in_s");
        char bar[BAR_WIDTH + 3] = "";
        if (out == OUT_TERMINAL) countdown_bar(next_s, member(doc, "interval_s"), bar);
        snprintf(line, size, "active  nudges %lld  %s%snext nudge in %lld s  running %lld s",
                 member(doc, "nudges"), bar, bar[0] != '\0' ? " " : "", next_s,
                 member(doc, "running_s"));
    } else if (member(doc, "since_last_nudge_s") < 0) {
        snprintf(line, size, "stopped  nudges %lld  no counted nudge yet", member(doc, "nudges"));
    } else {
        snprintf(line, size, "stopped  nudges %lld  last nudge %lld s ago", member(doc, "nudges"),
                 member(doc, "since_last_nudge_s"));
    }
}

/* Shows one reading. On a terminal it replaces the line shown before
   (carriage return, then clear to the end of the line), and only the last
   reading ends the line. */
static void show_status(enum output out, int last) {
    const char *doc = mj_status();
    char line[256];
    if (out == OUT_JSON) {
        printf("%s\n", doc);
    } else {
        status_line(doc, out, line, sizeof line);
        if (out == OUT_TERMINAL) {
            printf("\r\033[K%s%s", line, last ? "\n" : "");
        } else {
            printf("%s\n", line);
        }
    }
    fflush(stdout);
}

static int refused(const char *what) {
    fprintf(stderr, "mj_host: %s refused: %s\n", what, mj_last_error());
    return EXIT_REFUSED;
}

static void print_json_string(const char *s) {
    putchar('"');
    for (; *s != '\0'; ++s) {
        const unsigned char c = (unsigned char)*s;
        if (c == '"' || c == '\\') {
            printf("\\%c", c);
        } else if (c < 0x20) {
            printf("\\u%04x", c);
        } else {
            putchar(c);
        }
    }
    putchar('"');
}

/* One immediate nudge, reported by the method the status shows for it, or
   by the library's refusal. */
static int nudge_once(const struct host_args *args, enum output out) {
    const int made = mj_nudge_now(args->options) == 1;
    const char *doc = mj_status();
    char method[48];
    text_member(doc, "last_method", method, sizeof method);
    if (out == OUT_JSON) {
        printf("{\"nudged\":%d,\"last_method\":", made);
        print_json_string(method);
        printf(",\"error\":");
        print_json_string(made ? "" : mj_last_error());
        printf(",\"status\":%s}\n", doc);
    } else if (made) {
        printf("nudge made: %s (immediate nudges are not counted)\n", method);
    }
    fflush(stdout);
    return made ? 0 : refused("nudge");
}

static void install_handlers(void) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, NULL);
    sigaction(SIGTERM, &sa, NULL);
}

static long long now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* Shows the status at once, then every second from half a second on: the
   library nudges on whole seconds from the start, and sampling between them
   shows each nudge already counted. Returns on a signal or after --seconds. */
static void run_until_stopped(const struct host_args *args, enum output out) {
    const long long start = now_ms();
    const long long end = args->seconds < 0 ? -1 : start + args->seconds * 1000LL;
    long long next = start + 500;
    show_status(out, 0);
    while (!stop_requested) {
        const long long wake = (end >= 0 && end < next) ? end : next;
        const long long wait = wake - now_ms();
        if (wait > 0) {
            struct timespec ts;
            ts.tv_sec = (time_t)(wait / 1000);
            ts.tv_nsec = (long)(wait % 1000) * 1000000L;
            nanosleep(&ts, NULL); /* a signal cuts it short, so Ctrl-C stops at once */
            continue;
        }
        if (end >= 0 && now_ms() >= end) break;
        show_status(out, 0);
        next += 1000;
    }
}

int main(int argc, char **argv) {
    struct host_args args;
    enum output out;
    switch (parse_args(argc, argv, &args)) {
        case PARSE_DONE:
            return 0;
        case PARSE_USAGE:
            return EXIT_USAGE;
        case PARSE_RUN:
            break;
    }
    out = args.json ? OUT_JSON : isatty(STDOUT_FILENO) ? OUT_TERMINAL : OUT_LINES;

    if (args.nudge) return nudge_once(&args, out);

    install_handlers();
    if (!mj_start(args.options)) return refused("start");
    if (out != OUT_JSON) printf("mouse_jiggler %s: dry-run background run started\n", mj_version());
    run_until_stopped(&args, out);
    mj_stop();
    show_status(out, 1);
    return 0;
}
