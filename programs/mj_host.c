/*
 * mj_host - keeps the session from counting its user as idle.
 *
 * libmouse_jiggler keeps the schedule: mj_host runs it as a dry run (on
 * Linux the library injects nothing) and carries out each nudge that it
 * counts through a back end of this session (mechanism.h), until
 * --seconds have passed or a stop signal arrives; what it holds is
 * released on every way out. The command line is read in cli.c, the back
 * end chosen in choose.c, the run kept in run.c, on the event loop of
 * loop.c.
 */
#include "child.h"
#include "choose.h"
#include "cli.h"
#include "host_options.h"
#include "loop.h"
#include "mechanism.h"
#include "options_check.h"
#include "report.h"
#include "run.h"
#include "writer.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Descriptors 0, 1 and 2 are open before anything connects, so that no
   socket becomes standard output and gets the status written into it. */
static int open_standard_descriptors(void) {
    int fd;
    for (fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) return 0;
    }
    return 1;
}

/* The text handed to the library, asking for a dry run: written anew from
   the options read, with the back end's interval where none was given;
   the user's own text where this build does not read it. The caller
   frees it. */
static char *library_options(const struct host_args *args, const struct mechanism *m) {
    struct host_options values = args->values;
    const unsigned dry_run = 1u << KEY_DRY_RUN, interval = 1u << KEY_INTERVAL_S;
    const int as_given = args->options != NULL && !options_text_checked;
    const size_t size = as_given ? strlen(args->options) + sizeof "\"dry_run\":true," : 256;
    char *text = malloc(size);
    int ok;
    if (as_given ? asks_for_real_run(args->options)
                 : (values.given & dry_run) && values.value[KEY_DRY_RUN] == 0)
        fprintf(stderr,
                "mj_host: note: \"dry_run\":false is not needed: the library keeps the schedule "
                "as a dry run and mj_host carries the nudges out (%s)\n",
                m->name);
    if (args->options == NULL && !(values.given & interval) && m->default_interval_s > 0) {
        values.given |= interval;
        values.value[KEY_INTERVAL_S] = m->default_interval_s;
    }
    ok = text != NULL && (as_given ? dry_run_options(args->options, text, size)
                                   : options_write(&values, text, size));
    if (!ok) {
        free(text);
        fputs("mj_host: out of memory\n", stderr);
        return NULL;
    }
    return text;
}

static int run_command(int argc, char **argv) {
    static char answers[16384];
    struct host_args args;
    struct display d;
    struct mech_caps caps;
    struct run_span span;
    const struct mechanism *m;
    char *options, why[MECH_TEXT];
    int status, out_fd;
    if (!open_standard_descriptors()) return EXIT_FAILED;
    /* The answers on standard output (--help, --version, a nudge's report)
       wait in one buffer larger than any of them and go out at the end, so
       that a failed write is the final flush's, whose errno tells why:
       stdio keeps no errno of a write that failed earlier. */
    setvbuf(stdout, answers, _IOFBF, sizeof answers);
    switch (parse_args(argc, argv, &args)) {
        case PARSE_DONE:
            return checked_exit(0);
        case PARSE_USAGE:
            return EXIT_USAGE;
        case PARSE_RUN:
            break;
    }
    /* Before any thread starts, so that every thread has the signals
       blocked and they reach the loop alone. */
    if (!loop_init()) return EXIT_FAILED;
    /* COMMAND's output is its own: the status goes to standard error, as
       lines, never a line redrawn on the terminal. */
    out_fd = args.command != NULL ? STDERR_FILENO : STDOUT_FILENO;
    d.out = args.json                                   ? OUT_JSON
            : isatty(out_fd) && out_fd == STDOUT_FILENO ? OUT_TERMINAL
                                                        : OUT_LINES;
    d.columns = d.out == OUT_TERMINAL ? terminal_columns() : 0;
    d.shown[0] = '\0';
    span.seconds = args.seconds;
    span.command = args.command;
    span.watches = args.pid > 0;
    /* A process that is not there is told before anything is opened. */
    if (span.watches && !child_watch(args.pid, why)) {
        fprintf(stderr, "mj_host: --pid=%ld: %s\n", args.pid, why);
        return EXIT_FAILED;
    }
    m = open_mechanism(args.mechanism, args.nudge, &caps);
    if (m == NULL) return loop_stop_signal() ? loop_end_by_signal(loop_stop_signal()) : EXIT_FAILED;
    options = library_options(&args, m);
    if (options == NULL) {
        m->close();
        return EXIT_FAILED;
    }
    if (args.nudge) {
        status = checked_exit(nudge_once(m, &caps, options, d.out));
    } else if (!writer_start(out_fd)) {
        m->close();
        status = EXIT_FAILED;
    } else {
        status = run_mechanism(m, &caps, options, &span, &d);
    }
    free(options);
    return status;
}

int main(int argc, char **argv) { return loop_exit(run_command(argc, argv)); }
