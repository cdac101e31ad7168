/*
 * A run: the library's dry run keeps the schedule, and each nudge it
 * counts is carried out through the back end; and the single nudge.
 */
#ifndef MJ_HOST_RUN_H
#define MJ_HOST_RUN_H

#include "mechanism.h"
#include "report.h"

/* A background run through the open back end m until `seconds` have
   passed (-1: until a stop signal) or the back end fails; what m holds is
   released on every way out, and m is closed. Returns the exit status, or
   ends the process by the stop signal that came. */
int run_mechanism(const struct mechanism *m, const struct mech_caps *caps, const char *options,
                  long seconds, struct display *d);

/* One immediate nudge: the library's, then the back end's; m is closed.
   Returns the exit status. */
int nudge_once(const struct mechanism *m, const struct mech_caps *caps, const char *options,
               enum output out);

#endif
