/*
 * mj_host - a small host for libmouse_jiggler: starts a dry-run background
 * run, shows its status and stops the run after --seconds N, or on SIGINT
 * (Ctrl-C) or SIGTERM.
 *
 * On a terminal the status is one line, rewritten in place and fitted to
 * the terminal's width (followed as it is resized), with a bar counting
 * down to the next nudge. Piped, or with --json, each reading that differs
 * from the one before is a line of its own, for scripts and jq.
 *
 * Stopped by a signal, it stops the run, shows the final status and then
 * ends by that same signal, so that a calling shell sees an interrupted
 * run (exit status 130 or 143) and not a finished one.
 *
 * Output that cannot be written (a full disk; a closed pipe, where SIGPIPE
 * is ignored and does not end the process) is an error, never a silent
 * success: a run stops at the first failed write, and every mode checks
 * its output before it exits.
 */
#include "mouse_jiggler.h"

#include <errno.h>
#include <getopt.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

enum { EXIT_REFUSED = 1, EXIT_WRITE_ERROR = 1, EXIT_USAGE = 2 };

/* One year. The deadline is computed in milliseconds, which this bound
   keeps far from overflowing. */
#define MAX_SECONDS 31536000L

#define BAR_WIDTH 20
/* Narrower than this, a bar no longer shows a countdown worth its room. */
#define MIN_BAR_WIDTH 5
/* For a terminal that does not tell its width. */
#define DEFAULT_COLUMNS 80

static const char default_options[] = "{\"dry_run\":true,\"interval_s\":2}";

/* Set by the signal handlers, acted on by the main loop. */
static volatile sig_atomic_t stop_signal = 0;
static volatile sig_atomic_t resized = 0;

static void on_stop(int sig) { stop_signal = sig; }

static void on_resize(int sig) {
    (void)sig;
    resized = 1;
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

/* Where the status goes, and what was shown there last. */
struct display {
    enum output out;
    int columns;      /* room for the line on a terminal, 0 when piped */
    char shown[1024]; /* a status document fits in 1024 bytes */
};

static void usage(void) {
    printf(
        "Usage: mj_host [--options=TEXT] [--seconds=N] [--json]\n"
        "  or:  mj_host --nudge [--options=TEXT] [--json]\n"
        "  or:  mj_host --help | --version\n"
        "\n"
        "Starts a background run of libmouse_jiggler and shows its status about\n"
        "once a second until interrupted (Ctrl-C or SIGTERM) or until N seconds\n"
        "have passed, then stops the run and shows the final status. On a terminal\n"
        "the status is one line, fitted to the terminal's width, with a bar\n"
        "counting down to the next nudge; piped, it is a line for each new reading.\n"
        "\n"
        "  --options=TEXT  options as a JSON object, passed as it stands\n"
        "                  (default: %s)\n"
        "  --seconds=N     stop after N seconds instead of waiting for a signal;\n"
        "                  N is a whole number from 0 to %ld (a year)\n"
        "  --json          print the status as JSON lines: the raw document, one a\n"
        "                  line, for each new reading; the last line is the\n"
        "                  document after the stop\n"
        "  --nudge         make one immediate nudge with the options, say how it was\n"
        "                  made (with --json: a JSON report) and exit\n"
        "  -h, --help      show this text and exit\n"
        "  --version       show the version of the library and exit\n"
        "\n"
        "An option's value may also follow as the next argument (--seconds 3).\n"
        "On Linux nothing is injected: only runs with \"dry_run\":true succeed.\n"
        "\n"
        "Exit status: 0 done; 1 refused by the library, or a write error on\n"
        "standard output (a run stops at the first write that fails); 2 a usage\n"
        "error. The library's message and \"mj_host: write error: REASON\" go to\n"
        "standard error. Stopped by SIGINT or SIGTERM, mj_host shows the final\n"
        "status and then ends by that signal (130 or 143 in a shell).\n",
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

/* "[####------] ", `width` cells: the share of the interval still to wait
   before the next nudge, so the bar empties as the nudge comes near. */
static void countdown_bar(long long next_s, long long interval_s, int width,
                          char bar[BAR_WIDTH + 4]) {
    long long filled = 0;
    int i;
    if (interval_s > 0 && next_s > 0) filled = (next_s * width + interval_s - 1) / interval_s;
    if (filled > width) filled = width;
    bar[0] = '[';
    for (i = 0; i < width; ++i) bar[i + 1] = i < filled ? '#' : '-';
    memcpy(bar + width + 1, "] ", 3);
}

/* An active run's line. With room (a terminal's columns) it gets a
   countdown bar as wide as fits, up to BAR_WIDTH; when even the line
   without the bar does not fit, the running time is left out. */
static void active_line(const char *doc, int columns, char *line, size_t size) {
    const long long next_s = member(doc, "next_nudge_in_s");
    char head[48], bar[BAR_WIDTH + 4] = "", next[48], running[48];
    int room;
    snprintf(head, sizeof head, "active  nudges %lld  ", member(doc, "nudges"));
    snprintf(next, sizeof next, "next nudge in %lld s", next_s);
    snprintf(running, sizeof running, "  running %lld s", member(doc, "running_s"));
    room = columns - (int)(strlen(head) + strlen(next) + strlen(running));
    if (columns > 0 && room >= MIN_BAR_WIDTH + 3) {
        const int width = room - 3 < BAR_WIDTH ? room - 3 : BAR_WIDTH;
        countdown_bar(next_s, member(doc, "interval_s"), width, bar);
    }
    if (columns > 0 && room < 0) running[0] = '\0';
    snprintf(line, size, "%s%s%s%s", head, bar, next, running);
}

/* The status as a line of text; columns > 0 is the room on a terminal, and
   a line still longer is cut there, the last resort. */
static void status_line(const char *doc, int columns, char *line, size_t size) {
    if (member(doc, "active") == 1) {
        active_line(doc, columns, line, size);
    } else if (member(doc, "since_last_nudge_s") < 0) {
        snprintf(line, size, "stopped  nudges %lld  no counted nudge yet", member(doc, "nudges"));
    } else {
        snprintf(line, size, "stopped  nudges %lld  last nudge %lld s ago", member(doc, "nudges"),
                 member(doc, "since_last_nudge_s"));
    }
    if (columns > 0 && strlen(line) > (size_t)columns) line[columns] = '\0';
}

/* The room for the status line: the terminal's width less one column, as
   some terminals wrap as soon as the last column is written. */
static int terminal_columns(void) {
    struct winsize ws;
    int columns = DEFAULT_COLUMNS;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) columns = ws.ws_col;
    return columns > 1 ? columns - 1 : 1;
}

/* Sends out what standard output holds. Returns 0 when everything written
   to it so far has gone out, else the errno of the failure, or -1 for a
   write that failed earlier and whose errno is gone. */
static int output_fault(void) {
    const int earlier = ferror(stdout);
    errno = 0;
    if (fflush(stdout) != 0) return errno != 0 ? errno : -1;
    return earlier ? -1 : 0;
}

/* Reports a fault of output_fault, as coreutils do. */
static int write_error(int fault) {
    if (fault > 0) {
        fprintf(stderr, "mj_host: write error: %s\n", strerror(fault));
    } else {
        fputs("mj_host: write error\n", stderr);
    }
    return EXIT_WRITE_ERROR;
}

/* The exit status of a command whose status so far is `status`, once its
   output is checked: a command whose output was lost has failed. */
static int checked_exit(int status) {
    const int fault = output_fault();
    return fault != 0 ? write_error(fault) : status;
}

/* Shows one reading and returns output_fault's verdict. On a terminal it
   replaces the line shown before (carriage return, then clear to the end
   of the line), and only the last reading ends the line. As lines, a
   reading the same as the one before is left out: it would tell nothing
   new. */
static int show_status(struct display *d, int last) {
    const char *doc = mj_status();
    char line[sizeof d->shown];
    if (d->out == OUT_JSON) {
        snprintf(line, sizeof line, "%s", doc);
    } else {
        status_line(doc, d->columns, line, sizeof line);
    }
    if (d->out == OUT_TERMINAL) {
        printf("\r\033[K%s%s", line, last ? "\n" : "");
    } else if (last || strcmp(line, d->shown) != 0) {
        printf("%s\n", line);
    }
    memcpy(d->shown, line, sizeof line);
    return output_fault();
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
   by the library's refusal. The caller checks the output. */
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
    return made ? 0 : refused("nudge");
}

/* SIGINT and SIGTERM stop the run, unless they were ignored when mj_host
   started: a shell ignores SIGINT in a script's background jobs, so that
   Ctrl-C stops only the script's foreground, and mj_host keeps to that as
   other commands do. A terminal's resize is followed. */
static void catch_signals(enum output out) {
    static const int stops[] = {SIGINT, SIGTERM};
    struct sigaction sa, old;
    size_t i;
    memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_stop;
    for (i = 0; i < sizeof stops / sizeof stops[0]; ++i) {
        sigaction(stops[i], NULL, &old);
        if (old.sa_handler != SIG_IGN) sigaction(stops[i], &sa, NULL);
    }
    if (out == OUT_TERMINAL) {
        sa.sa_handler = on_resize;
        sigaction(SIGWINCH, &sa, NULL);
    }
}

static long long now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* A signal cuts the sleep short, so that Ctrl-C and a resize are acted on
   at once; one that comes just before the sleep waits for its end, the
   next reading at the latest. */
static void sleep_ms(long long ms) {
    struct timespec ts;
    ts.tv_sec = (time_t)(ms / 1000);
    ts.tv_nsec = (long)(ms % 1000) * 1000000L;
    nanosleep(&ts, NULL);
}

/* Shows the status at once, then every second from 1.5 s on. The library
   nudges on whole seconds from the start: a reading half a second past one
   shows its nudge counted and a running time a second on from the reading
   before (one at 0.5 s would repeat the first). A reading missed while the
   process was held up is skipped, not made up. Returns on a signal, after
   --seconds, or at the first reading that could not be written, with
   output_fault's verdict on the last reading shown. */
static int run_until_stopped(const struct host_args *args, struct display *d) {
    const long long start = now_ms();
    const long long end = args->seconds < 0 ? -1 : start + args->seconds * 1000LL;
    long long next = start + 1500;
    int fault = show_status(d, 0);
    while (!stop_signal && fault == 0) {
        const long long wake = (end >= 0 && end < next) ? end : next;
        const long long wait = wake - now_ms();
        if (resized) {
            /* Redrawn at once at the new width. A terminal that rewraps its
               text when narrowed may keep the head of the wider line above
               it; mj_host cannot tell such a terminal from one that cuts. */
            resized = 0;
            d->columns = terminal_columns();
            fault = show_status(d, 0);
        } else if (wait > 0) {
            sleep_ms(wait);
        } else if (end >= 0 && now_ms() >= end) {
            break;
        } else {
            fault = show_status(d, 0);
            while (next <= now_ms()) next += 1000;
        }
    }
    return fault;
}

/* Ends the process by the signal that stopped the run, as if it had not
   been caught, so that a calling shell sees the signal and, for SIGINT,
   stops its own script too. */
static int end_by_signal(int sig) {
    signal(sig, SIG_DFL);
    raise(sig);
    return 128 + sig; /* not reached: the default action ends the process */
}

int main(int argc, char **argv) {
    struct host_args args;
    struct display d;
    int fault;
    switch (parse_args(argc, argv, &args)) {
        case PARSE_DONE:
            return checked_exit(0);
        case PARSE_USAGE:
            return EXIT_USAGE;
        case PARSE_RUN:
            break;
    }
    d.out = args.json ? OUT_JSON : isatty(STDOUT_FILENO) ? OUT_TERMINAL : OUT_LINES;
    d.columns = d.out == OUT_TERMINAL ? terminal_columns() : 0;
    d.shown[0] = '\0';

    if (args.nudge) return checked_exit(nudge_once(&args, d.out));

    catch_signals(d.out);
    if (!mj_start(args.options)) return refused("start");
    if (d.out != OUT_JSON)
        printf("mouse_jiggler %s: dry-run background run started\n", mj_version());
    fault = run_until_stopped(&args, &d);
    mj_stop();
    /* After a failed write the final status would fail too. */
    if (fault == 0) fault = show_status(&d, 1);
    if (fault != 0) write_error(fault);
    if (stop_signal != 0) return end_by_signal(stop_signal);
    return fault != 0 ? EXIT_WRITE_ERROR : 0;
}
