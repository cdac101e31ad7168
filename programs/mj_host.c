/*
 * mj_host - keeps the session from counting its user as idle.
 *
 * libmouse_jiggler keeps the schedule: mj_host runs it as a dry run (on
 * Linux the library injects nothing) and carries out each nudge that it
 * counts through a mechanism of this session: an XTEST motion on the X
 * server, or an idle inhibitor held on a desktop service (mechanism.h).
 * It reads the library's status ten times a second, carries out one nudge
 * for each new count, and shows the library's status with its own record
 * about once a second, until --seconds have passed or SIGINT or SIGTERM
 * arrives. What it holds is released on every way out.
 *
 * On a terminal the status is one line, rewritten in place and fitted to
 * the terminal's width; piped, or with --json, each reading that differs
 * from the one before is a line of its own.
 *
 * Stopped by a signal, it stops the run, releases what it holds, shows the
 * final status and then ends by that same signal, so that a calling shell
 * sees an interrupted run (exit status 130 or 143) and not a finished one.
 * Output that cannot be written is an error, never a silent success.
 */
#include "host_options.h"
#include "mechanism.h"
#include "mouse_jiggler.h"
#include "report.h"
#include "status_reading.h"

#include <getopt.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { EXIT_FAILED = 1, EXIT_USAGE = 2 };

/* One year. The deadline is computed in milliseconds, which this bound
   keeps far from overflowing. */
#define MAX_SECONDS 31536000L

/* The library's status is read this often, so that a counted nudge is
   carried out within this time of its count. */
#define READING_MS 100

/* The idle time is read a little after the host's own last input; this
   much of it is the host's timing, not the user's activity. */
#define IDLE_SLACK_MS 100

/* Shown to the user by desktops that list who inhibits idleness. */
static const char hold_reason[] = "mj_host keeps the session from going idle";

/* The dry run alone shows its schedule quickly; a mechanism that carries
   nudges out runs on the library's own defaults. */
static const char demo_options[] = "{\"interval_s\":2}";
static const char library_defaults[] = "{}";

static const struct mechanism *const mechanisms[] = {
    &mech_none, &mech_x11, &mech_portal, &mech_screensaver, &mech_logind,
};
#define MECHANISM_COUNT (sizeof mechanisms / sizeof mechanisms[0])

/* Set by the signal handlers, acted on by the main loop. */
static volatile sig_atomic_t stop_signal = 0;
static volatile sig_atomic_t resized = 0;

static void on_stop(int sig) { stop_signal = sig; }

static void on_resize(int sig) {
    (void)sig;
    resized = 1;
}

struct host_args {
    const char *options; /* NULL: the mechanism's default */
    const char *mechanism;
    long seconds; /* -1: until interrupted */
    int json;
    int nudge;
};

static void usage(void) {
    printf(
        "Usage: mj_host [--mechanism=NAME] [--options=TEXT] [--seconds=N] [--json]\n"
        "  or:  mj_host --nudge [--mechanism=NAME] [--options=TEXT] [--json]\n"
        "  or:  mj_host --help | --version\n"
        "\n"
        "Keeps this session from counting its user as idle. libmouse_jiggler keeps\n"
        "the schedule as a dry run (on Linux the library itself moves nothing) and\n"
        "mj_host carries out each nudge it counts through a mechanism, showing the\n"
        "status about once a second until interrupted (Ctrl-C or SIGTERM) or until\n"
        "N seconds have passed. On a terminal the status is one line with a bar\n"
        "counting down to the next nudge; piped, a line for each new reading.\n"
        "\n"
        "  --mechanism=NAME  how nudges are carried out (default: auto):\n"
        "      x11          an XTEST pointer motion on the X server that DISPLAY names\n"
        "                   (X11 sessions); a screen saver reset where the server\n"
        "                   lacks XTEST\n"
        "      portal       the desktop portal's idle inhibitor, held for the run\n"
        "                   (GNOME, KDE and others, through xdg-desktop-portal)\n"
        "      screensaver  org.freedesktop.ScreenSaver: an inhibitor held for the\n"
        "                   run, and reported user activity at each nudge (KDE)\n"
        "      logind       a systemd-logind idle inhibitor, held for the run; it\n"
        "                   acts on logind's IdleAction only, not on a screen lock\n"
        "      none         nothing is carried out: the library's dry run alone\n"
        "      auto         x11 where DISPLAY opens, the server has XTEST and the\n"
        "                   session is not Wayland; else portal; else screensaver\n"
        "  --options=TEXT  the library's options as a JSON object (default: the\n"
        "                  library's own, a nudge a minute; with none %s);\n"
        "                  mj_host adds \"dry_run\":true itself\n"
        "  --seconds=N     stop after N seconds instead of waiting for a signal;\n"
        "                  N is a whole number from 0 to %ld (a year)\n"
        "  --json          print JSON lines, one for each new reading:\n"
        "                  {\"host\":{...},\"library\":<the library's status>}; the last\n"
        "                  line is written after the stop, with nothing held\n"
        "  --nudge         carry out one nudge now and exit (x11, screensaver, none)\n"
        "  -h, --help      show this text and exit\n"
        "  --version       show the version of the library and exit\n"
        "\n"
        "An option's value may also follow as the next argument (--seconds 3).\n"
        "The options' \"only_when_idle\" (on by default) is honoured by x11 alone,\n"
        "where the server tells the idle time: a nudge is left out when the user was\n"
        "active since the last one. With the other mechanisms it has no effect.\n"
        "\n"
        "Exit status: 0 done; 1 no mechanism works, the mechanism failed, the\n"
        "library refused, or standard output could not be written; 2 a usage\n"
        "error. Stopped by SIGINT or SIGTERM, mj_host shows the final status and\n"
        "then ends by that signal (130 or 143 in a shell).\n",
        demo_options, MAX_SECONDS);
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

static const struct mechanism *find_mechanism(const char *name) {
    size_t i;
    for (i = 0; i < MECHANISM_COUNT; ++i) {
        if (strcmp(mechanisms[i]->name, name) == 0) return mechanisms[i];
    }
    return NULL;
}

/* The mechanisms that only hold an inhibitor, and so have no single
   nudge, named so that a build without their support tells the same. */
static int holds_only(const struct mechanism *m) { return m == &mech_portal || m == &mech_logind; }

/* What the command line asks, once it is read whole: --help and --version
   stand alone, --nudge takes no --seconds, and a mechanism named must be
   one mj_host knows and, for --nudge, one that can make a single nudge. */
static enum parse_result check_args(int argc, const struct host_args *args, int answer) {
    const struct mechanism *m;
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
    if (m == NULL)
        return usage_error(
            "--mechanism takes auto, none, x11, portal, screensaver or logind, not '%s'",
            args->mechanism);
    if (args->nudge && holds_only(m))
        return usage_error("--nudge: %s holds an inhibitor for a run and has no single nudge",
                           m->name);
    return PARSE_RUN;
}

/* Reads the command line; the faults are told in mj_host's own words
   (opterr = 0), the same with any C library. */
static enum parse_result parse_args(int argc, char **argv, struct host_args *args) {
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

/* Xwayland's idle time is not the compositor's: there an X motion may not
   keep the session awake. */
static const char *wayland_session(void) {
    const char *type = getenv("XDG_SESSION_TYPE");
    const char *display = getenv("WAYLAND_DISPLAY");
    if (type != NULL && strcmp(type, "wayland") == 0) return "XDG_SESSION_TYPE is wayland";
    if (display != NULL && *display != '\0') return "WAYLAND_DISPLAY is set";
    return NULL;
}

/* Opens m, or tells why on standard error; returns 1 when it opened. */
static int open_named(const struct mechanism *m) {
    char why[MECH_TEXT] = "";
    const char *wayland;
    if (!m->open(why)) {
        fprintf(stderr, "mj_host: %s: %s\n", m->name, why);
        return 0;
    }
    wayland = m == &mech_x11 ? wayland_session() : NULL;
    if (wayland != NULL)
        fprintf(stderr, "mj_host: warning: %s: Xwayland's idle time may not be the compositor's\n",
                wayland);
    return 1;
}

/* auto's try of x11: it must be the session's own display, with XTEST.
   The mechanism's own reason (no DISPLAY, a build without X11) comes
   first. */
static int open_x11_for_auto(char *why) {
    const char *wayland;
    if (!mech_x11.open(why)) return 0;
    wayland = wayland_session();
    if (wayland != NULL) {
        mech_x11.close();
        return snprintf(why, MECH_TEXT, "the session is Wayland (%s)", wayland), 0;
    }
    if (strcmp(mech_x11.method(), "xtest-motion") != 0) {
        mech_x11.close();
        return snprintf(why, MECH_TEXT, "the X server has no XTEST extension"), 0;
    }
    return 1;
}

/* auto: the first of x11, portal and screensaver that opens (for --nudge,
   of those that can make a single nudge). When none does, each tells why
   on standard error, and the result is NULL. */
static const struct mechanism *open_auto(int nudge) {
    static const struct mechanism *const order[] = {&mech_x11, &mech_portal, &mech_screensaver};
    char why[sizeof order / sizeof order[0]][MECH_TEXT];
    size_t i;
    for (i = 0; i < sizeof order / sizeof order[0]; ++i) {
        const struct mechanism *m = order[i];
        int opened;
        why[i][0] = '\0';
        if (nudge && holds_only(m)) {
            snprintf(why[i], MECH_TEXT, "holds an inhibitor and has no single nudge");
            continue;
        }
        opened = m == &mech_x11 ? open_x11_for_auto(why[i]) : m->open(why[i]);
        if (opened) return m;
        m->close();
    }
    fputs("mj_host: no mechanism works in this session:\n", stderr);
    for (i = 0; i < sizeof order / sizeof order[0]; ++i)
        fprintf(stderr, "  %s: %s\n", order[i]->name, why[i]);
    fputs("mj_host: --mechanism=none runs the library's dry run, carrying nothing out\n", stderr);
    return NULL;
}

static const struct mechanism *open_mechanism(const struct host_args *args) {
    const struct mechanism *m;
    if (strcmp(args->mechanism, "auto") == 0) return open_auto(args->nudge);
    m = find_mechanism(args->mechanism);
    if (open_named(m)) return m;
    m->close();
    return NULL;
}

/* The text handed to the library: the user's options (or the mechanism's
   default) asking for a dry run. The caller frees it. */
static char *library_options(const struct host_args *args, const struct mechanism *m) {
    const char *user = args->options;
    size_t size;
    char *text;
    if (user == NULL) user = m == &mech_none ? demo_options : library_defaults;
    if (asks_for_real_run(user))
        fprintf(stderr,
                "mj_host: note: \"dry_run\":false is not needed: the library keeps the schedule "
                "as a dry run and mj_host carries the nudges out (%s)\n",
                m->name);
    size = strlen(user) + sizeof "\"dry_run\":true,";
    text = malloc(size);
    if (text != NULL && !dry_run_options(user, text, size)) {
        free(text);
        text = NULL;
    }
    if (text == NULL) fputs("mj_host: out of memory\n", stderr);
    return text;
}

static int refused(const char *what) {
    fprintf(stderr, "mj_host: %s refused: %s\n", what, mj_last_error());
    return EXIT_FAILED;
}

static long long now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* A signal cuts the sleep short, so that Ctrl-C and a resize are acted on
   at once. */
static void sleep_ms(long long ms) {
    struct timespec ts;
    ts.tv_sec = (time_t)(ms / 1000);
    ts.tv_nsec = (long)(ms % 1000) * 1000000L;
    nanosleep(&ts, NULL);
}

/* The nudge as the library read the options: its status document. */
static struct nudge nudge_of(const char *doc) {
    struct nudge n;
    char mode[8];
    status_text(doc, "mode", mode, sizeof mode);
    n.zen = strcmp(mode, "zen") == 0;
    n.dx = (int)status_member(doc, "dx");
    n.dy = (int)status_member(doc, "dy");
    return n;
}

/* Records a failure of the mechanism and says what failed. */
static void mechanism_failed(struct host_record *r, const char *why) {
    snprintf(r->error, sizeof r->error, "%s", why);
    fprintf(stderr, "mj_host: %s: %s\n", r->mechanism, why);
}

/* The state of a run between readings. */
struct run {
    const struct mechanism *m;
    struct host_record record;
    long long seen;      /* the library's count already acted on */
    long long anchor_ms; /* the host's last motion, last skip, or start */
};

/* Carries out, or leaves out, the nudge the library has just counted.
   Returns 0 when the mechanism failed. */
static int act_on_count(struct run *run, const char *doc) {
    struct host_record *r = &run->record;
    const long long now = now_ms();
    char why[MECH_TEXT] = "";
    if (run->m->nudge == NULL) return 1;
    if (status_member(doc, "only_when_idle") == 1 && run->m->idle_ms != NULL) {
        const long long idle = run->m->idle_ms();
        /* Idle for less than the time since the host's own last input:
           the user was active since, and needs no nudge. */
        if (idle >= 0 && idle < now - run->anchor_ms - IDLE_SLACK_MS) {
            ++r->skipped;
            run->anchor_ms = now;
            return 1;
        }
    }
    {
        const struct nudge n = nudge_of(doc);
        if (!run->m->nudge(&n, why)) {
            ++r->failed;
            mechanism_failed(r, why);
            return 0;
        }
    }
    ++r->performed;
    run->anchor_ms = now_ms();
    return 1;
}

/* One reading: a nudge carried out for each new count, and a check that
   the mechanism still works. Returns 0 when it failed. */
static int take_reading(struct run *run) {
    const char *doc = mj_status();
    const long long count = status_member(doc, "nudges");
    char why[MECH_TEXT] = "";
    for (; run->seen < count; ++run->seen) {
        if (!act_on_count(run, doc)) return 0;
    }
    if (!run->m->check(why)) {
        mechanism_failed(&run->record, why);
        return 0;
    }
    return 1;
}

/* Reads the status every READING_MS and shows it at once, then every
   second from 1.5 s on: the library nudges on whole seconds from the
   start, and a reading half a second past one shows its nudge counted.
   A reading missed while the process was held up is skipped, not made
   up. Returns on a signal, after --seconds, at a failure of the mechanism
   (*failed set), or at the first reading that could not be written, with
   output_fault's verdict on the last reading shown. */
static int run_until_stopped(struct run *run, long seconds, struct display *d, int *failed) {
    const long long start = now_ms();
    const long long end = seconds < 0 ? -1 : start + seconds * 1000LL;
    long long next_shown = start + 1500, next_read = start + READING_MS;
    int fault = show_reading(d, &run->record, mj_status(), 0);
    while (!stop_signal && fault == 0) {
        long long now = now_ms(), wake = next_read < next_shown ? next_read : next_shown;
        if (end >= 0 && end < wake) wake = end;
        if (resized) {
            /* Redrawn at once at the new width. A terminal that rewraps its
               text when narrowed may keep the head of the wider line above
               it; mj_host cannot tell such a terminal from one that cuts. */
            resized = 0;
            d->columns = terminal_columns();
            fault = show_reading(d, &run->record, mj_status(), 0);
        } else if (wake > now) {
            sleep_ms(wake - now);
        } else if (end >= 0 && now >= end) {
            break;
        } else {
            if (now >= next_read) {
                if (!take_reading(run)) {
                    *failed = 1;
                    break;
                }
                while (next_read <= now) next_read += READING_MS;
            }
            if (now >= next_shown) {
                fault = show_reading(d, &run->record, mj_status(), 0);
                while (next_shown <= now) next_shown += 1000;
            }
        }
    }
    return fault;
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

/* Ends the process by the signal that stopped the run, as if it had not
   been caught, so that a calling shell sees the signal and, for SIGINT,
   stops its own script too. */
static int end_by_signal(int sig) {
    signal(sig, SIG_DFL);
    raise(sig);
    return 128 + sig; /* not reached: the default action ends the process */
}

static void start_record(struct host_record *r, const struct mechanism *m) {
    memset(r, 0, sizeof *r);
    r->mechanism = m->name;
    r->method = m->method();
    r->carries_out = m->nudge != NULL;
}

/* A background run carried out through m, from the library's start to
   the release of all that m holds. */
static int run_mechanism(const struct host_args *args, const struct mechanism *m,
                         const char *options, struct display *d) {
    struct run run;
    char why[MECH_TEXT] = "";
    int fault, failed = 0;
    run.m = m;
    run.seen = 0;
    start_record(&run.record, m);
    if (!mj_start(options)) {
        m->close();
        return refused("start");
    }
    run.anchor_ms = now_ms();
    if (m->hold != NULL) {
        if (!m->hold(hold_reason, why)) {
            mj_stop();
            m->close();
            fprintf(stderr, "mj_host: %s: %s\n", m->name, why);
            return EXIT_FAILED;
        }
        run.record.holding = 1;
    }
    if (d->out != OUT_JSON)
        printf("mouse_jiggler %s: background run started, nudges carried out by %s (%s)\n",
               mj_version(), m->name, run.record.method);
    fault = run_until_stopped(&run, args->seconds, d, &failed);
    mj_stop();
    m->close();
    run.record.holding = 0;
    /* After a failed write the final status would fail too. */
    if (fault == 0) fault = show_reading(d, &run.record, mj_status(), 1);
    if (fault != 0) write_error(fault);
    if (stop_signal != 0) return end_by_signal(stop_signal);
    return fault != 0 || failed ? EXIT_FAILED : 0;
}

/* The library's reading of the options, for an immediate nudge that no
   run in this process has read: a dry run started and stopped at once. */
static int read_options(const char *options, struct nudge *n) {
    if (!mj_start(options)) return 0;
    *n = nudge_of(mj_status());
    mj_stop();
    return 1;
}

/* One immediate nudge: the library's, then the mechanism's. */
static int nudge_once(const struct mechanism *m, const char *options, enum output out) {
    struct host_record r;
    struct nudge n;
    char why[MECH_TEXT] = "";
    int status = 0;
    start_record(&r, m);
    if (!read_options(options, &n) || !mj_nudge_now(options)) {
        m->close();
        snprintf(r.error, sizeof r.error, "%s", mj_last_error());
        if (out == OUT_JSON) show_nudge(out, &r, mj_status());
        return refused("nudge");
    }
    if (m->nudge != NULL) {
        if (m->nudge(&n, why)) {
            r.performed = 1;
        } else {
            r.failed = 1;
            mechanism_failed(&r, why);
            status = EXIT_FAILED;
        }
    }
    m->close();
    if (out == OUT_JSON || status == 0) show_nudge(out, &r, mj_status());
    return status;
}

int main(int argc, char **argv) {
    struct host_args args;
    struct display d;
    const struct mechanism *m;
    char *options;
    int status;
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

    /* Caught before anything is held, so that a signal that comes while a
       mechanism opens still finds everything released. */
    if (!args.nudge) catch_signals(d.out);
    m = open_mechanism(&args);
    if (m == NULL) return EXIT_FAILED;
    options = library_options(&args, m);
    if (options == NULL) {
        m->close();
        return EXIT_FAILED;
    }
    status = args.nudge ? checked_exit(nudge_once(m, options, d.out))
                        : run_mechanism(&args, m, options, &d);
    free(options);
    return status;
}
