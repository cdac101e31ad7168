/*
 * The run (run.h). Between nudges the loop sleeps until the next one is
 * due, as the library's status tells it, then reads the status every
 * READING_MS until the library has counted it, so that each counted nudge
 * is carried out within that time of its count. A terminal's line is
 * redrawn once a second; piped, a line goes out when something changes.
 */
#include "run.h"

#include "child.h"
#include "cli.h"
#include "idle_watch.h"
#include "loop.h"
#include "mouse_jiggler.h"
#include "session_lock.h"
#include "status_reading.h"
#include "writer.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#define READING_MS 100

/* The idle time is read a little after the host's own last input; this
   much of it is the host's timing, not the user's activity. */
#define IDLE_SLACK_MS 100

/* What is still queued for output at the end gets this long. */
#define FINAL_OUTPUT_MS 1000

/* Shown to the user by desktops that list who inhibits idleness. */
static const char hold_reason[] = "mj_host keeps the session from going idle";

struct run {
    const struct mechanism *m;
    const struct mech_caps *caps;
    struct host_record record;
    struct display *d;
    const struct run_span *span;
    char doc[1024];      /* the last reading of the library's status */
    long long seen;      /* the library's count already acted on */
    long long anchor_ms; /* the host's last motion, last skip, or start */
    int told_locked;     /* the locked session's skips were said */
};

static void read_status(struct run *run) { snprintf(run->doc, sizeof run->doc, "%s", mj_status()); }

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

/* Records a failure of the back end and says what failed. */
static void mechanism_failed(struct host_record *r, const char *why) {
    snprintf(r->error, sizeof r->error, "%s", why);
    fprintf(stderr, "mj_host: %s: %s\n", r->mechanism, why);
}

/* Carries out, or leaves out, one nudge the library has counted.
   Returns 0 when the back end failed. */
static int act_on_count(struct run *run) {
    struct host_record *r = &run->record;
    const long long now = loop_now_ms();
    char why[MECH_TEXT] = "";
    struct nudge n;
    if (session_locked()) {
        ++r->skipped;
        if (!run->told_locked)
            fputs("mj_host: the session is locked: nudges are left out until it is unlocked\n",
                  stderr);
        run->told_locked = 1;
        run->anchor_ms = now;
        return 1;
    }
    if (status_member(run->doc, "only_when_idle") == 1 && run->m->idle_ms != NULL) {
        const long long idle = run->m->idle_ms();
        /* Idle for less than the time since the host's own last input:
           the user was active since, and needs no nudge. */
        if (idle >= 0 && idle < now - run->anchor_ms - IDLE_SLACK_MS) {
            ++r->skipped;
            run->anchor_ms = now;
            return 1;
        }
    }
    n = nudge_of(run->doc);
    switch (run->m->nudge(&n, why)) {
        case NUDGE_DONE:
            ++r->performed;
            break;
        case NUDGE_SKIPPED:
            ++r->skipped;
            break;
        default:
            ++r->failed;
            mechanism_failed(r, why);
            return 0;
    }
    run->anchor_ms = loop_now_ms();
    return 1;
}

/* A reading: a nudge carried out for each new count. 0 when the back end
   failed. */
static int take_reading(struct run *run) {
    long long count;
    read_status(run);
    count = status_member(run->doc, "nudges");
    if (!run->caps->nudges) {
        run->seen = count;
        return 1;
    }
    for (; run->seen < count; ++run->seen) {
        if (!act_on_count(run)) return 0;
    }
    return 1;
}

static void show(struct run *run, int last) {
    char text[2048];
    reading_text(run->d, &run->record, run->doc, last, text, sizeof text);
    if (text[0] != '\0') writer_status(text);
}

/* When to read the status next: where the next nudge is due in N s
   (rounded up), it cannot be due before N - 1 s from now; from then on,
   every READING_MS until it is counted. */
static long long next_reading(const struct run *run, long long now) {
    const long long next_s = status_member(run->doc, "next_nudge_in_s");
    return next_s > 1 ? now + (next_s - 1) * 1000 : now + READING_MS;
}

static long long earliest(long long a, long long b) {
    return a < 0 ? b : b < 0 ? a : a < b ? a : b;
}

/* The loop of a run until its end (its deadline, or the end of the
   process it lasts for), a stop signal, a failure (*failed set) or an
   output fault. A command that gets the stop signal is waited for, and
   the session kept awake until it ends. */
static void run_until_stopped(struct run *run, long long end) {
    const int paced = run->d->out != OUT_LINES; /* a reading shown each second */
    const int follows = run->span->command != NULL || run->span->watches;
    long long next_shown = loop_now_ms() + 1500, next_read = next_reading(run, loop_now_ms());
    show(run, 0);
    for (;;) {
        long long now;
        const enum loop_result r =
            loop_wait(follows ? child_ended : NULL, NULL,
                      earliest(earliest(next_read, paced ? next_shown : -1), end));
        if (r == LOOP_DONE || writer_fault() != 0) return;
        if (r == LOOP_STOPPED) {
            if (run->span->command == NULL) return;
            loop_set_interruptible(0);
            continue;
        }
        if (r == LOOP_FAILED) {
            mechanism_failed(&run->record, loop_fault());
            return;
        }
        now = loop_now_ms();
        if (loop_take_signal(SIGWINCH) && run->d->out == OUT_TERMINAL) {
            /* Redrawn at once at the new width. */
            run->d->columns = terminal_columns();
            show(run, 0);
        }
        if (end >= 0 && now >= end) return;
        if (now >= next_read) {
            if (!take_reading(run)) return;
            next_read = next_reading(run, now);
            if (!paced) show(run, 0);
        }
        if (paced && now >= next_shown) {
            read_status(run);
            show(run, 0);
            /* A reading missed while the process was held up is skipped,
               not made up. */
            while (next_shown <= now) next_shown += 1000;
        }
    }
}

static void start_record(struct host_record *r, const struct mechanism *m,
                         const struct mech_caps *caps) {
    memset(r, 0, sizeof *r);
    r->mechanism = m->name;
    r->method = caps->method;
    r->carries_out = caps->nudges;
}

static int refused(const char *what) {
    fprintf(stderr, "mj_host: %s refused: %s\n", what, mj_last_error());
    return EXIT_FAILED;
}

/* The exit status once everything is released: the stop signal first
   (Ctrl-C in `mj_host | jq` ends both, and the shell is to see 130),
   then a broken pipe, a write error, a command's status where it failed,
   the back end's failure. A broken pipe where SIGPIPE was at its default
   ends the command as it ends a filter, silently and by SIGPIPE. */
static int exit_status(int fault, int failed, int command) {
    const int filter_pipe = fault == EPIPE && loop_sigpipe_default();
    const int status = command ? child_exit_status() : 0;
    if (fault != 0 && !filter_pipe) write_error(fault);
    if (loop_stop_signal() != 0) return loop_end_by_signal(loop_stop_signal());
    if (filter_pipe) return loop_end_by_signal(SIGPIPE);
    if (status != 0) return status;
    return fault != 0 || failed ? EXIT_FAILED : 0;
}

/* Gives back everything a run took, whatever signal comes meanwhile:
   the back end's hold and connection, the lock's and the watch's
   connections. Safe at any stage of the run. */
static void release(const struct mechanism *m) {
    loop_set_interruptible(0);
    session_lock_close();
    idle_watch_stop();
    m->close();
}

/* Starts the command once the session is kept awake; where it cannot
   run, the run ends before it is shown. 0 with the exit status. */
static int start_command(struct run *run, int *status) {
    char why[MECH_TEXT];
    if (run->span->command == NULL || child_spawn(run->span->command, status, why)) return 1;
    fprintf(stderr, "mj_host: %s\n", why);
    mj_stop();
    release(run->m);
    return 0;
}

/* A command outlives a run that a failure ended: it is the user's work,
   so it is waited for, with its status as the exit status. */
static void wait_for_command(const struct run *run) {
    if (run->span->command == NULL) return;
    while (loop_wait(child_ended, NULL, -1) != LOOP_DONE) continue;
    child_close();
}

int run_mechanism(const struct mechanism *m, const struct mech_caps *caps, const char *options,
                  const struct run_span *span, struct display *d) {
    struct run run;
    char why[MECH_TEXT] = "", started[256];
    long long end;
    int failed, status;
    memset(&run, 0, sizeof run);
    run.m = m;
    run.caps = caps;
    run.d = d;
    run.span = span;
    start_record(&run.record, m, caps);
    /* The hold comes first, so that the run's deadline counts from the
       library's start and every nudge it counts is carried out. */
    if (caps->holds) {
        if (!m->hold(hold_reason, why)) {
            release(m);
            if (loop_stop_signal() != 0) return loop_end_by_signal(loop_stop_signal());
            fprintf(stderr, "mj_host: %s: %s\n", m->name, why);
            return EXIT_FAILED;
        }
        run.record.holding = 1;
    }
    /* Where logind tells that the session is locked, nudges wait. */
    if (caps->nudges) session_lock_open();
    if (!mj_start(options)) {
        release(m);
        return refused("start");
    }
    if (!start_command(&run, &status)) return status;
    run.anchor_ms = loop_now_ms();
    end = span->seconds < 0 ? -1 : run.anchor_ms + span->seconds * 1000LL;
    if (d->out != OUT_JSON) {
        snprintf(started, sizeof started,
                 "mouse_jiggler %s: background run started, nudges carried out by %s (%s)\n",
                 mj_version(), m->name, caps->method);
        writer_keep(started);
    }
    read_status(&run);
    idle_watch_start(m, caps, status_member(run.doc, "interval_s") * 1000);
    run_until_stopped(&run, end);
    failed = run.record.error[0] != '\0';
    /* The counts made up to the stop are carried out too: the last line
       accounts for every nudge the library counted. */
    if (!failed && loop_stop_signal() == 0 && writer_fault() == 0) {
        failed = !take_reading(&run);
        mj_stop();
        if (!failed) failed = !take_reading(&run);
    } else {
        mj_stop();
    }
    release(m);
    run.record.holding = 0;
    read_status(&run);
    if (writer_fault() == 0) show(&run, 1);
    wait_for_command(&run);
    return exit_status(writer_finish(FINAL_OUTPUT_MS), failed, span->command != NULL);
}

/* The library's reading of the options, for an immediate nudge that no
   run in this process has read: a dry run started and stopped at once. */
static int read_options(const char *options, struct nudge *n) {
    if (!mj_start(options)) return 0;
    *n = nudge_of(mj_status());
    mj_stop();
    return 1;
}

int nudge_once(const struct mechanism *m, const struct mech_caps *caps, const char *options,
               enum output out) {
    struct host_record r;
    struct nudge n;
    char why[MECH_TEXT] = "";
    int status = 0;
    start_record(&r, m, caps);
    if (!read_options(options, &n) || !mj_nudge_now(options)) {
        release(m);
        snprintf(r.error, sizeof r.error, "%s", mj_last_error());
        if (out == OUT_JSON) show_nudge(out, &r, mj_status());
        return refused("nudge");
    }
    if (caps->nudges) {
        switch (m->nudge(&n, why)) {
            case NUDGE_DONE:
                r.performed = 1;
                break;
            case NUDGE_SKIPPED:
                r.skipped = 1;
                break;
            default:
                r.failed = 1;
                mechanism_failed(&r, why);
                status = EXIT_FAILED;
        }
    }
    release(m);
    if (loop_stop_signal() != 0) return loop_end_by_signal(loop_stop_signal());
    if (out == OUT_JSON || status == 0) show_nudge(out, &r, mj_status());
    return status;
}
