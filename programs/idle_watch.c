/*
 * The effect check (idle_watch.h), on a connection of its own to the
 * compositor, whichever back end the run uses.
 */
#include "idle_watch.h"

#include <stddef.h>

#if MJ_HOST_WAYLAND
#include "compositor.h"

#include <stdio.h>

static struct compositor conn;
static struct idle_notice notice;
static struct source verdict;
static const struct mechanism *watched;
static const char *subject, *verb; /* "the inhibitor" "has", "the nudges" "have" */
static int elsewhere;              /* a warning, not the end of the run */
static char instead[96];           /* the mechanism that would work, as a clause */
static int idled;                  /* the notice idled: the verdict is due */

static void on_notice(struct idle_notice *n) {
    if (n->idle) idled = 1;
}

/* The verdict is given from a source of its own, outside libwayland's
   dispatch, as soon as the notice has idled. */
static void verdict_prepare(struct source *s, int *fd, short *events, long long *deadline_ms) {
    (void)s;
    *fd = -1;
    *events = 0;
    *deadline_ms = idled ? 0 : -1;
}

static int verdict_dispatch(struct source *s, short revents, char *why) {
    const long long after_s = (loop_now_ms() - notice.started_ms + 500) / 1000;
    (void)revents;
    if (!idled) return 1;
    idled = 0;
    if (elsewhere) {
        fprintf(stderr,
                "mj_host: warning: %s: the compositor says the session went idle (%lld s "
                "without input) while the inhibitor was held; a screen locker that takes the "
                "inhibitor may still honour it\n",
                watched->name, after_s);
        idle_notice_stop(&notice);
        loop_remove(s);
        return 1;
    }
    snprintf(why, MECH_TEXT,
             "%s %s no effect in this session: the compositor says the session went idle (%lld s "
             "without input) all the same; %s",
             subject, verb, after_s, instead);
    return 0;
}

/* The first other back end of auto's order that says it would work. */
static void find_instead(const struct mechanism *m) {
    const struct mechanism *const *other;
    snprintf(instead, sizeof instead, "no other mechanism is known to work here");
    for (other = mechanisms; *other != NULL; ++other) {
        if (*other == m || !((*other)->flags & MECH_IN_AUTO) || (*other)->would_work == NULL)
            continue;
        if ((*other)->would_work()) {
            snprintf(instead, sizeof instead, "--mechanism=%s would work here", (*other)->name);
            return;
        }
    }
}

void idle_watch_start(const struct mechanism *m, const struct mech_caps *caps,
                      long long interval_ms) {
    char why[MECH_TEXT];
    long long ms = caps->holds ? IDLE_WATCH_HOLD_MS : 2 * interval_ms + 2000;
    if (!(m->flags & MECH_EFFECT_SEEN) || (!caps->holds && !caps->nudges)) return;
    if (!compositor_present(why) || !compositor_connect(&conn, why)) return;
    if (ms > 0xffffffffLL) ms = 0xffffffffLL;
    notice.changed = on_notice;
    if (!idle_notice_start(&notice, &conn, (unsigned)ms)) {
        compositor_disconnect(&conn);
        return;
    }
    watched = m;
    subject = caps->holds ? "the inhibitor" : "the nudges";
    verb = caps->holds ? "has" : "have";
    /* Asked now, at the start, so that the verdict makes no call. */
    elsewhere = m->honoured_elsewhere != NULL && caps->holds && m->honoured_elsewhere();
    find_instead(m);
    idled = 0;
    verdict.prepare = verdict_prepare;
    verdict.dispatch = verdict_dispatch;
    loop_add(&verdict);
}

void idle_watch_stop(void) {
    if (watched == NULL) return;
    loop_remove(&verdict);
    idle_notice_stop(&notice);
    compositor_disconnect(&conn);
    watched = NULL;
}
#else
void idle_watch_start(const struct mechanism *m, const struct mech_caps *caps,
                      long long interval_ms) {
    (void)m;
    (void)caps;
    (void)interval_ms;
}

void idle_watch_stop(void) {}
#endif
