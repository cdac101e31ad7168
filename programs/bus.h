/*
 * What the D-Bus back ends share: a connection to the session or the
 * system bus driven by the event loop, calls bounded by
 * MECH_CALL_TIMEOUT_MS, the owner that granted what is held, and reasons
 * in the form "org.freedesktop.DBus.Error.NAME: message".
 *
 * A held inhibitor gets no call at a nudge, so the bus tells the run when
 * the peer that granted it goes: its well-known name given up or passed
 * on (a NameOwnerChanged match), or the peer gone from the bus (an
 * sd_bus_track of its unique name). Either ends the run with its reason.
 */
#ifndef MJ_HOST_BUS_H
#define MJ_HOST_BUS_H

#include "loop.h"
#include "mechanism.h"

#include <systemd/sd-bus.h>

enum bus_kind { BUS_SESSION, BUS_SYSTEM };

struct bus_service {
    sd_bus *bus;
    const char *name;     /* the service's well-known name */
    char granter[256];    /* the unique name that granted the hold; "" if none */
    char gone[MECH_TEXT]; /* why the run must end; "" while all is well */
    int told;             /* gone has ended the run */
    /* Set before bus_open for a connection the run can do without: its
       loss fails its own calls, never the run. */
    int optional;
    struct source source;
    sd_bus_slot *name_watch;
    sd_bus_track *track;
};

/* Connects to the bus, within the call timeout for its authentication
   and whatever signal comes, and watches `name`. 1 on success; 0 with a
   reason in `why` (MECH_TEXT bytes). */
int bus_open(struct bus_service *s, enum bus_kind kind, const char *name, char *why);

/* Calls `member` of `interface` on `path` of the service's well-known
   name, its arguments appended as sd_bus_message_append() takes them, and
   waits for the reply through the loop (MECH_CALL_TIMEOUT_MS). 1 with the
   reply in *reply (the caller unrefs it; reply may be NULL); 0 with the
   reason in why: the service's error, a timeout, or "interrupted" when a
   stop signal came. */
int bus_call(struct bus_service *s, const char *path, const char *interface, const char *member,
             sd_bus_message **reply, char *why, const char *types, ...);

/* The same call addressed to the peer that granted the hold (the sender
   of the reply given to bus_grant), so that what it granted goes back to
   it and not to whoever owns the well-known name now. */
int bus_call_granter(struct bus_service *s, const char *path, const char *interface,
                     const char *member, char *why, const char *types, ...);

/* Records the sender of `reply`, a grant, as the peer to follow and to
   give it back to: from now on its leaving, or its giving up the
   well-known name, ends the run. 1 on success; 0 with a reason. */
int bus_grant(struct bus_service *s, sd_bus_message *reply, char *why);

/* Reads the one value of `reply` to `member`, of D-Bus type `type` ('u',
   'o', 'h'), into *value (as sd_bus_message_read() takes it). 1 on
   success; 0 with a reason that names the reply's type where it is
   another. */
int bus_read_reply(sd_bus_message *reply, const char *member, char type, void *value, char *why);

/* Reads the property `property` of `interface` on `path` (which
   activates a service not yet running and shows that it has that
   interface), entered as a variant of `type` in *reply for the caller
   to read and unref. 1 on success; 0 with the reason. */
int bus_get_property(struct bus_service *s, const char *path, const char *interface,
                     const char *property, const char *type, sd_bus_message **reply, char *why);

/* 1 where `name` has an owner on this bus, 0 where not, -1 with a
   reason where the bus did not answer. */
int bus_name_has_owner(struct bus_service *s, const char *name, char *why);

/* Writes "NAME: message" of `error` to `why`, with only its printable
   characters, or, for a local failure that sets no error,
   "`what`: strerror(-r)". */
void bus_why(char *why, const sd_bus_error *error, int r, const char *what);

/* Ends the run at the source's next dispatch with `why`: for a back
   end's own signal handler that sees its hold contradicted (the session
   went idle while it held). The first reason stands. */
void bus_fail(struct bus_service *s, const char *why);

/* Ends the watches and the connection; safe more than once. */
void bus_close(struct bus_service *s);

#endif
