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
#include "choose.h"
#include "cli.h"
#include "host_options.h"
#include "loop.h"
#include "mechanism.h"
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

/* The text handed to the library: the user's options (or the back end's
   default) asking for a dry run. The caller frees it. */
static char *library_options(const char *user, const struct mechanism *m) {
    size_t size;
    char *text;
    if (user == NULL) user = m->default_options != NULL ? m->default_options : "{}";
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

static int run_command(int argc, char **argv) {
    struct host_args args;
    struct display d;
    struct mech_caps caps;
    const struct mechanism *m;
    char *options;
    int status;
    if (!open_standard_descriptors()) return EXIT_FAILED;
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
    d.out = args.json ? OUT_JSON : isatty(STDOUT_FILENO) ? OUT_TERMINAL : OUT_LINES;
    d.columns = d.out == OUT_TERMINAL ? terminal_columns() : 0;
    d.shown[0] = '\0';
    m = open_mechanism(args.mechanism, args.nudge, &caps);
    if (m == NULL) return loop_stop_signal() ? loop_end_by_signal(loop_stop_signal()) : EXIT_FAILED;
    options = library_options(args.options, m);
    if (options == NULL) {
        m->close();
        return EXIT_FAILED;
    }
    if (args.nudge) {
        status = checked_exit(nudge_once(m, &caps, options, d.out));
    } else if (!writer_start(STDOUT_FILENO)) {
        m->close();
        status = EXIT_FAILED;
    } else {
        status = run_mechanism(m, &caps, options, args.seconds, &d);
    }
    free(options);
    return status;
}

int main(int argc, char **argv) { return loop_exit(run_command(argc, argv)); }
