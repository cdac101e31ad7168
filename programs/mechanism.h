/*
 * The mechanisms through which mj_host carries out the nudges that the
 * library counts. The library keeps the schedule (it runs as a dry run);
 * a mechanism does what a nudge means on this session: an input event on
 * the X server, or an idle inhibitor held on a desktop service.
 *
 * Each back end is a file of its own (mech_x11.c, mech_portal.c, ...)
 * that defines one `struct mechanism` and keeps its state in the file:
 * one mechanism is in use at a time. mj_host.c does the choosing, the
 * schedule and the reporting, once for all of them.
 */
#ifndef MJ_HOST_MECHANISM_H
#define MJ_HOST_MECHANISM_H

/* The room for one reason: a line on standard error, or the "error"
   member of a JSON report. */
#define MECH_TEXT 256

/* A nudge as the library reads its options (its status document). */
struct nudge {
    int zen; /* 1: "zen", a motion to where the pointer is; 0: "move" */
    int dx, dy;
};

/*
 * The operations of a back end. Each that can fail returns 1 on success
 * and 0 on failure, with a one-line reason, without the mechanism's name,
 * in `why` (MECH_TEXT bytes): "DISPLAY is not set",
 * "org.freedesktop.DBus.Error.ServiceUnknown: ...".
 */
struct mechanism {
    const char *name; /* as --mechanism names it */

    /* Connects and checks that the mechanism can work here; holds
       nothing yet. */
    int (*open)(char *why);

    /* What a nudge does, once open: "xtest-motion", "reset-screensaver",
       "inhibit", "simulate-user-activity". */
    const char *(*method)(void);

    /* Takes what is held for a whole run (an inhibitor), `reason` being
       the text shown to the user; NULL where a run holds nothing. */
    int (*hold)(const char *reason, char *why);

    /* Carries out one nudge; NULL for a mechanism that only holds. */
    int (*nudge)(const struct nudge *n, char *why);

    /* Called at every reading of the run (ten times a second, and not
       blocking): 1 while what the mechanism relies on is still there (the
       display, the bus service that holds the inhibitor). */
    int (*check)(char *why);

    /* The session's idle time in milliseconds, or -1 where it cannot be
       read; NULL for a mechanism that never can. */
    long long (*idle_ms)(void);

    /* Releases what hold took and closes what open opened. Safe after a
       failed open or hold, and more than once. */
    void (*close)(void);
};

extern const struct mechanism mech_none;
extern const struct mechanism mech_x11;
extern const struct mechanism mech_portal;
extern const struct mechanism mech_screensaver;
extern const struct mechanism mech_logind;

#endif
