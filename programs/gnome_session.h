/*
 * GNOME's session manager (gnome-session) as the back ends see it: the
 * service that holds a GNOME session's idle inhibitors and counts its
 * presence. The gnome back end holds its inhibitor there; the portal
 * back end checks there that its hold reached the session. Both watch
 * the presence during the hold: the session counting the user as idle
 * while an inhibitor is held means the hold does not work.
 */
#ifndef MJ_HOST_GNOME_SESSION_H
#define MJ_HOST_GNOME_SESSION_H

#include "bus.h"

#define GNOME_SESSION_NAME "org.gnome.SessionManager"
#define GNOME_SESSION_PATH "/org/gnome/SessionManager"
#define GNOME_SESSION_INTERFACE "org.gnome.SessionManager"
/* Inhibit's and IsInhibited's flag for "the session going idle". */
#define GNOME_INHIBIT_IDLE 8u

/* Opens `s` on the session bus for the session manager: 1 where it is
   there; 0 with a reason where the bus has no session manager; -1 with a
   reason where the bus cannot be reached (or a stop signal came). */
int gnome_session_open(struct bus_service *s, char *why);

/* From now on, the presence turning idle ends the run with a reason
   that ends with `advice` (may be ""). The match goes with bus_close. */
int gnome_watch_presence(struct bus_service *s, const char *advice, char *why);

/* IsInhibited(flags): 1 or 0; -1 with a reason where it cannot be read. */
int gnome_is_inhibited(struct bus_service *s, unsigned flags, char *why);

/* For a hold that another service asks of the session manager on the
   command's behalf (the portal's back end): arm before the request,
   then read IsInhibited(flags) once the session manager has added an
   inhibitor, or once settle_ms have passed without one. 1 or 0; -1
   with a reason (a stop signal, the bus). */
int gnome_arm_added(struct bus_service *s, char *why);
int gnome_inhibited_after_added(struct bus_service *s, unsigned flags, long long settle_ms,
                                char *why);

#endif
