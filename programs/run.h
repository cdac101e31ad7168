/*
 * A run: the library's dry run keeps the schedule, and each nudge it
 * counts is carried out through the back end; and the single nudge.
 */
#ifndef MJ_HOST_RUN_H
#define MJ_HOST_RUN_H

#include "mechanism.h"
#include "report.h"

/* How long a run lasts, besides a stop signal and a failure. */
struct run_span {
    long seconds;         /* -1: no deadline */
    char *const *command; /* runs it, and lasts as long as it; NULL: none */
    int watches;          /* lasts as long as the process of child_watch */
};

/* A background run through the open back end m for `span`, or until the
   back end fails; what m holds is released on every way out, and m is
   closed. A command is started once the session is kept awake, and
   waited for however the run ends, a stop signal passed on to it. Returns
   the exit status (with a command, the command's), or ends the process
   by the stop signal that came. */
int run_mechanism(const struct mechanism *m, const struct mech_caps *caps, const char *options,
                  const struct run_span *span, struct display *d);

/* One immediate nudge: the library's, then the back end's; m is closed.
   Returns the exit status. */
int nudge_once(const struct mechanism *m, const struct mech_caps *caps, const char *options,
               enum output out);

#endif
