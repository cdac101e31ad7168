/*
 * The back ends through which mj_host carries out the nudges that the
 * library counts. The library keeps the schedule (it runs as a dry run);
 * a back end does what a nudge means in this session: an input event on
 * the X server or the compositor, or an idle inhibitor held on a desktop
 * service.
 *
 * Each back end is a file of its own (mech_x11.c, mech_portal.c, ...)
 * that defines one `struct mechanism` with designated initializers and
 * keeps its state in the file: one back end is in use at a time. Its
 * entry says what it is (the facts the usage text, auto and the checks of
 * the command line read); mechanisms.c lists the entries, and is the only
 * place that names them. The choosing, the schedule and the reporting are
 * written once, above them, and never ask which back end they have.
 *
 * Every wait on a peer goes through the event loop (loop.h) and is
 * bounded; a peer that fails between calls tells the loop from its
 * source's dispatch, which ends the run.
 */
#ifndef MJ_HOST_MECHANISM_H
#define MJ_HOST_MECHANISM_H

/* The room for one reason: a line on standard error, or the "error"
   member of a JSON report. */
#define MECH_TEXT 256

/* How long a peer may take to answer a call: a local server answers
   within milliseconds, so a longer wait means it is stuck. */
#define MECH_CALL_TIMEOUT_MS 3000

/* A nudge as the library reads its options (its status document). */
struct nudge {
    int zen; /* 1: "zen", a motion to where the pointer is; 0: "move" */
    int dx, dy;
};

/* What an open back end does in this session, decided by open(). */
struct mech_caps {
    const char *method; /* "xtest-motion", "inhibit", "idle-inhibit", ... */
    int holds;          /* takes something for the whole run: hold() */
    int nudges;         /* carries out each counted nudge: nudge() */
    /* Why auto passes the back end by although it opened (an X server
       without XTEST); NULL where auto may take it. */
    const char *not_for_auto;
    /* Set by the caller before open() for a single nudge (--nudge): a
       back end that could either hold or nudge here takes the nudge. */
    int single;
};

enum nudge_result {
    NUDGE_FAILED,  /* the reason is in why; the run ends */
    NUDGE_DONE,    /* carried out */
    NUDGE_SKIPPED, /* left out on purpose (the user is active, the session locked) */
};

/* Static facts of a back end, read before it opens. */
enum mech_flag {
    MECH_HOLDS_ONLY = 1 << 0, /* never makes a single nudge (--nudge refuses it) */
    MECH_IN_AUTO = 1 << 1,    /* auto tries it, in the table's order */
    /* What it holds or does should show in the compositor's idle
       notification, so the effect check watches its runs (idle_watch.h);
       not logind's, which acts on IdleAction only. */
    MECH_EFFECT_SEEN = 1 << 2,
};

/*
 * A back end. The operations that can fail return 1 on success and 0 on
 * failure, with a one-line reason without the back end's name in `why`
 * (MECH_TEXT bytes): "DISPLAY is not set",
 * "org.freedesktop.DBus.Error.ServiceUnknown: ...".
 */
struct mechanism {
    const char *name;  /* as --mechanism names it */
    const char *usage; /* its lines of --help, after the name: what a nudge does, where */
    unsigned flags;    /* enum mech_flag */
    /* A build without the back end's support sets this, and open() says
       so; NULL where the back end is built. */
    const char *unbuilt;
    /* The interval of a run where the user gives none (neither
       --interval nor --options); 0: the library's own default. */
    int default_interval_s;

    /* auto's cheap check that this session is the back end's kind before
       it is opened ("the session is Wayland" for x11); NULL: none. */
    int (*probe)(char *why);

    /* Connects and checks that the back end can work here, and fills
       caps; holds nothing yet. Bounded: a peer that does not answer
       within MECH_CALL_TIMEOUT_MS, or a stop signal, fails it. */
    int (*open)(struct mech_caps *caps, char *why);

    /* Takes what is held for the whole run, `reason` being the text shown
       to the user; called where caps.holds. */
    int (*hold)(const char *reason, char *why);

    /* Carries out one nudge; called where caps.nudges. */
    enum nudge_result (*nudge)(const struct nudge *n, char *why);

    /* The session's idle time in milliseconds, or -1 where it cannot be
       read; NULL for a back end that never can. */
    long long (*idle_ms)(void);

    /* For the effect check, asked once at the start of a run that holds:
       1 where something that the compositor's idle notification does not
       see may honour the hold (a screen locker on the session bus that
       takes the D-Bus inhibitor), so that the compositor's word that the
       session went idle is a warning; NULL or 0: it ends the run. */
    int (*honoured_elsewhere)(void);

    /* For the effect check's message: 1 where this back end would keep
       this session awake; NULL where it cannot tell without a run. */
    int (*would_work)(void);

    /* Releases what hold took, to the peer that granted it, and closes
       what open opened. Bounded; safe after a failed open or hold, and
       more than once. */
    void (*close)(void);
};

/* The table, in the order of --help and of auto's tries; ends with NULL. */
extern const struct mechanism *const mechanisms[];

/* The entry named `name`, or NULL. */
const struct mechanism *find_mechanism(const char *name);

#endif
