/*
 * Choosing the back end of a run: the one named, or auto's first that
 * suits the session and opens.
 */
#ifndef MJ_HOST_CHOOSE_H
#define MJ_HOST_CHOOSE_H

#include "mechanism.h"

/* Opens the back end `name` ("auto" for auto's choice), one that can make
   a single nudge where `nudge` is set, and fills caps. NULL when none
   opens, each reason told on standard error, or when a stop signal came
   (loop_stop_signal() tells). */
const struct mechanism *open_mechanism(const char *name, int nudge, struct mech_caps *caps);

#endif
