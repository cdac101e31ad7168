/*
 * mj_host - a small host for libmouse_jiggler: starts a dry-run background
 * run, shows its status every second and stops it on Ctrl-C, SIGTERM or
 * after --seconds N.
 */
#include "mouse_jiggler.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static const char default_options[] = "{\"dry_run\":true,\"interval_s\":2}";

static volatile sig_atomic_t stop_requested = 0;

static void on_signal(int sig) {
    (void)sig;
    stop_requested = 1;
}

struct host_args {
    const char *options;
    long seconds; /* -1: until interrupted */
    int json;
    int nudge;
};

static void usage(FILE *out) {
    fprintf(out,
            "usage: mj_host [--options TEXT] [--seconds N] [--json] [--nudge]\n"
            "\n"
            "Starts a background run of libmouse_jiggler and shows its status once a\n"
            "second until interrupted (Ctrl-C or SIGTERM), then stops the run and shows\n"
            "the final status.\n"
            "\n"
            "  --options TEXT  options as a JSON object, passed as it stands\n"
            "                  (default: %s)\n"
            "  --seconds N     stop after N seconds instead of waiting for a signal\n"
            "  --json          print the raw status document, one per line; the last\n"
            "                  line is the document after the stop\n"
            "  --nudge         make one immediate nudge with the options and exit\n"
            "  --help          show this text\n"
            "\n"
            "On Linux nothing is injected: only runs with \"dry_run\":true succeed. A\n"
            "refusal prints the library's message on standard error and exits with 1.\n",
            default_options);
}

/* Returns 0 on success, 1 to exit with a usage error, 2 to exit after --help. */
static int parse_args(int argc, char **argv, struct host_args *args) {
    int i;
    args->options = default_options;
    args->seconds = -1;
    args->json = 0;
    args->nudge = 0;
    for (i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
            usage(stdout);
            return 2;
        } else if (strcmp(a, "--json") == 0) {
            args->json = 1;
        } else if (strcmp(a, "--nudge") == 0) {
            args->nudge = 1;
        } else if (strcmp(a, "--options") == 0 && i + 1 < argc) {
            args->options = argv[++i];
        } else if (strcmp(a, "--seconds") == 0 && i + 1 < argc) {
            char *end = NULL;
            args->seconds = strtol(argv[++i], &end, 10);
            if (*end != '\0' || args->seconds < 0) {
                fprintf(stderr, "mj_host: --seconds takes a whole number of seconds\n");
                return 1;
            }
        } else {
            fprintf(stderr, "mj_host: unknown argument '%s'\n", a);
            usage(stderr);
            return 1;
        }
    }
    return 0;
}

/* The integer member `key` of a status document, or -1 when it is missing. */
static long long member(const char *doc, const char *key) {
    char pattern[64];
    const char *at;
    snprintf(pattern, sizeof pattern, "\"%s\":", key);
    at = strstr(doc, pattern);
    return at == NULL ? -1 : strtoll(at + strlen(pattern), NULL, 10);
}

static void show_status(int json) {
    const char *doc = mj_status();
    if (json) {
        printf("%s\n", doc);
    } else if (member(doc, "active") == 1) {
        printf("active  nudges %lld  next nudge in %lld s  running %lld s\n", member(doc, "nudges"),
               member(doc, "next_nudge_in_s"), member(doc, "running_s"));
    } else if (member(doc, "since_last_nudge_s") < 0) {
        printf("stopped  nudges %lld  no counted nudge yet\n", member(doc, "nudges"));
    } else {
        printf("stopped  nudges %lld  last nudge %lld s ago\n", member(doc, "nudges"),
               member(doc, "since_last_nudge_s"));
    }
    fflush(stdout);
}

static int refused(const char *what) {
    fprintf(stderr, "mj_host: %s refused: %s\n", what, mj_last_error());
    return 1;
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
static void run_until_stopped(const struct host_args *args) {
    const long long start = now_ms();
    const long long end = args->seconds < 0 ? -1 : start + args->seconds * 1000LL;
    long long next = start + 500;
    show_status(args->json);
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
        show_status(args->json);
        next += 1000;
    }
}

int main(int argc, char **argv) {
    struct host_args args;
    const int rc = parse_args(argc, argv, &args);
    if (rc != 0) return rc == 2 ? 0 : 1;

    if (args.nudge) {
        if (!mj_nudge_now(args.options)) return refused("nudge");
        show_status(args.json);
        return 0;
    }

    install_handlers();
    if (!mj_start(args.options)) return refused("start");
    if (!args.json) printf("mouse_jiggler %s: dry-run background run started\n", mj_version());
    run_until_stopped(&args);
    mj_stop();
    show_status(args.json);
    return 0;
}
