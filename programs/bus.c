/*
 * The bus connection, the watch of a service's name and the reasons
 * shared by the D-Bus mechanisms (see bus.h).
 */
#include "bus.h"

#include "mechanism.h"

#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A signal that the host catches (SIGINT, SIGTERM, a terminal's SIGWINCH)
   would cut sd-bus's wait for a reply short with EINTR and lose the reply:
   an inhibitor taken by the service but unknown here, so never given back.
   Held off for the call, which the call timeout bounds, the signal is
   handled right after it, and the run's stop then releases what the call
   took. */
static void hold_off_signals(sigset_t *old) {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, old);
}

static void let_signals_in(const sigset_t *old) { pthread_sigmask(SIG_SETMASK, old, NULL); }

static int call_v(sd_bus *bus, const char *destination, const char *path, const char *interface,
                  const char *member, sd_bus_error *error, sd_bus_message **reply,
                  const char *types, va_list ap) {
    sd_bus_message *m = NULL;
    sigset_t old;
    int r = sd_bus_message_new_method_call(bus, &m, destination, path, interface, member);
    if (r >= 0 && types && *types) r = sd_bus_message_appendv(m, types, ap);
    if (r >= 0) {
        hold_off_signals(&old);
        r = sd_bus_call(bus, m, 0, error, reply);
        let_signals_in(&old);
    }
    sd_bus_message_unref(m);
    return r;
}

int bus_call(struct bus_service *s, const char *path, const char *interface, const char *member,
             sd_bus_error *error, sd_bus_message **reply, const char *types, ...) {
    va_list ap;
    va_start(ap, types);
    int r = call_v(s->bus, s->name, path, interface, member, error, reply, types, ap);
    va_end(ap);
    return r;
}

/* A call to the bus itself. */
static int call_bus(struct bus_service *s, const char *member, sd_bus_error *error,
                    sd_bus_message **reply, const char *types, ...) {
    va_list ap;
    va_start(ap, types);
    int r = call_v(s->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                   member, error, reply, types, ap);
    va_end(ap);
    return r;
}

void bus_why(char *why, const sd_bus_error *error, int r, const char *what) {
    if (sd_bus_error_is_set(error)) {
        snprintf(why, MECH_TEXT, "%s: %s", error->name,
                 error->message ? error->message : "(no message)");
    } else {
        snprintf(why, MECH_TEXT, "%s: %s", what, strerror(r < 0 ? -r : r));
    }
}

/* sd-bus falls back to a socket under XDG_RUNTIME_DIR when the address is
   not set, and fails with ENOMEDIUM, which says nothing to a user, when
   neither is. */
static int no_session_bus(char *why) {
    const char *address = getenv("DBUS_SESSION_BUS_ADDRESS");
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    if ((address && *address) || (runtime && *runtime)) return 0;
    snprintf(why, MECH_TEXT,
             "no session bus: DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR are not set");
    return 1;
}

/* NameOwnerChanged(name, old_owner, new_owner) for the watched name: the
   owner followed leaving is recorded for the next check. */
static int on_owner_changed(sd_bus_message *m, void *userdata, sd_bus_error *ret_error) {
    struct bus_service *s = userdata;
    const char *name, *old_owner, *new_owner;
    (void)ret_error;
    if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
    if (strcmp(name, s->name) != 0 || !s->owner[0] || strcmp(old_owner, s->owner) != 0) {
        return 0;
    }
    if (s->gone[0]) return 0;
    if (*new_owner) {
        snprintf(s->gone, sizeof s->gone, "%s passed from %s to %s", s->name, old_owner, new_owner);
    } else {
        snprintf(s->gone, sizeof s->gone, "%s left the bus (its owner %s is gone)", s->name,
                 old_owner);
    }
    return 0;
}

static int watch_name(struct bus_service *s, char *why) {
    char rule[384];
    snprintf(rule, sizeof rule,
             "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
             "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='%s'",
             s->name);
    sigset_t old;
    hold_off_signals(&old);
    int r = sd_bus_add_match(s->bus, &s->watch, rule, on_owner_changed, s);
    let_signals_in(&old);
    if (r < 0) {
        bus_why(why, NULL, r, "cannot watch the bus name");
        return 0;
    }
    return 1;
}

int bus_open(struct bus_service *s, enum bus_kind kind, const char *name, char *why) {
    bus_close(s);
    s->name = name;
    if (kind == BUS_SESSION && no_session_bus(why)) return 0;
    int r = kind == BUS_SESSION ? sd_bus_open_user(&s->bus) : sd_bus_open_system(&s->bus);
    if (r < 0) {
        s->bus = NULL;
        bus_why(why, NULL, r,
                kind == BUS_SESSION ? "cannot connect to the session bus"
                                    : "cannot connect to the system bus");
        return 0;
    }
    r = sd_bus_set_method_call_timeout(s->bus, BUS_CALL_TIMEOUT_USEC);
    if (r < 0) {
        bus_why(why, NULL, r, "cannot set the call timeout");
        bus_close(s);
        return 0;
    }
    if (!watch_name(s, why)) {
        bus_close(s);
        return 0;
    }
    return 1;
}

int bus_follow_owner(struct bus_service *s, char *why) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message *reply = NULL;
    const char *owner = NULL;
    int r = call_bus(s, "GetNameOwner", &error, &reply, "s", s->name);
    if (r >= 0) r = sd_bus_message_read(reply, "s", &owner);
    if (r < 0) {
        bus_why(why, &error, r, "cannot read the bus name's owner");
    } else {
        snprintf(s->owner, sizeof s->owner, "%s", owner);
        s->gone[0] = '\0';
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return r >= 0;
}

int bus_read_property(struct bus_service *s, const char *path, const char *interface,
                      const char *property, const char *type, char *why) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message *reply = NULL;
    int r = bus_call(s, path, "org.freedesktop.DBus.Properties", "Get", &error, &reply, "ss",
                     interface, property);
    if (r < 0) {
        bus_why(why, &error, r, "cannot read a property");
    } else if (sd_bus_message_enter_container(reply, 'v', type) <= 0) {
        snprintf(why, MECH_TEXT, "%s.%s is not of type '%s'", interface, property, type);
        r = -1;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return r >= 0;
}

int bus_check(struct bus_service *s, char *why) {
    if (!s->bus) {
        snprintf(why, MECH_TEXT, "not connected to the bus");
        return 0;
    }
    int r;
    do {
        r = sd_bus_process(s->bus, NULL);
    } while (r > 0);
    if (r < 0 || sd_bus_is_open(s->bus) <= 0) {
        bus_why(why, NULL, r < 0 ? r : -ENOTCONN, "the bus connection was lost");
        return 0;
    }
    if (s->gone[0]) {
        snprintf(why, MECH_TEXT, "%s", s->gone);
        return 0;
    }
    return 1;
}

void bus_close(struct bus_service *s) {
    sigset_t old;
    hold_off_signals(&old);
    s->watch = sd_bus_slot_unref(s->watch);
    s->bus = sd_bus_flush_close_unref(s->bus);
    let_signals_in(&old);
    s->owner[0] = '\0';
    s->gone[0] = '\0';
}
