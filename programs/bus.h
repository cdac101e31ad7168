/*
 * What the D-Bus mechanisms share: a connection to the session or the
 * system bus with a short call timeout, a watch of the service's bus name,
 * and reasons in the form "org.freedesktop.DBus.Error.NAME: message".
 *
 * A held inhibitor gets no call at a nudge, so the watch is what notices
 * that the service which holds it went away: a NameOwnerChanged match on
 * the service's name, processed without blocking at each check.
 */
#ifndef MJ_HOST_BUS_H
#define MJ_HOST_BUS_H

#include <systemd/sd-bus.h>

/* A local bus answers within milliseconds; sd-bus's default of 25 s
   would leave the command silent far too long when a service hangs. */
#define BUS_CALL_TIMEOUT_USEC (3 * 1000 * 1000)

enum bus_kind { BUS_SESSION, BUS_SYSTEM };

struct bus_service {
    sd_bus *bus;
    sd_bus_slot *watch;
    const char *name; /* the service's well-known name */
    char owner[256];  /* its unique name when open() looked; "" if none */
    char gone[192];   /* what the watch saw happen to the owner; "" while there */
};

/* Connects to the bus and starts watching `name`. 1 on success; 0 with a
   reason in `why` (MECH_TEXT bytes). */
int bus_open(struct bus_service *s, enum bus_kind kind, const char *name, char *why);

/* Calls `member` of `interface` on the service's `path`, its arguments
   appended as sd_bus_message_append() takes them, within the call timeout
   and whatever signal comes meanwhile. Returns sd_bus_call()'s result;
   `error` and `reply` may be NULL. */
int bus_call(struct bus_service *s, const char *path, const char *interface, const char *member,
             sd_bus_error *error, sd_bus_message **reply, const char *types, ...);

/* Records which connection owns the name now: the one whose leaving the
   watch reports. 1 on success; 0 with a reason (no owner, or an error). */
int bus_follow_owner(struct bus_service *s, char *why);

/* Reads the property `property` of `interface` on the service's `path`,
   which activates a service that is not running yet and shows that it
   has that interface. 1 on success; 0 with the error as reason. */
int bus_read_property(struct bus_service *s, const char *path, const char *interface,
                      const char *property, const char *type, char *why);

/* Handles what has arrived, without blocking: 1 while the connection is up
   and the owner followed is still there; 0 with a reason otherwise. */
int bus_check(struct bus_service *s, char *why);

/* Writes "NAME: message" of `error` to `why`, or, for a local failure
   that sets no error, "`what`: strerror(-r)". */
void bus_why(char *why, const sd_bus_error *error, int r, const char *what);

/* Ends the watch and the connection; safe more than once. */
void bus_close(struct bus_service *s);

#endif
