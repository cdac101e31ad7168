/*
 * The bus connection on the event loop, bounded calls, and the peer that
 * granted a hold (bus.h). sd-bus does the protocol; what it lacks here is
 * a wait that a stop signal or another peer's failure cuts short, so each
 * call is sent asynchronously and its reply awaited through the loop.
 * The command's signals are blocked and read from a signalfd, so sd-bus
 * never sees EINTR (which it retries only from systemd 253 on).
 */
#include "bus.h"

#include <errno.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#define DBUS_NAME "org.freedesktop.DBus"
#define DBUS_PATH "/org/freedesktop/DBus"

/* Only printable characters of a peer's text reach the terminal: an
   escape sequence in a service's error message would act on it. */
static void printable(char *out, size_t size, const char *text) {
    size_t n = 0;
    const unsigned char *c = (const unsigned char *)text;
    for (; *c != '\0' && n + 1 < size; ++c) {
        /* C0 controls, DEL, and the C1 controls as UTF-8 (C2 80..9F). */
        if (*c < 0x20 || *c == 0x7f) continue;
        if (*c == 0xc2 && c[1] >= 0x80 && c[1] <= 0x9f) {
            ++c;
            continue;
        }
        out[n++] = (char)*c;
    }
    out[n] = '\0';
}

void bus_why(char *why, const sd_bus_error *error, int r, const char *what) {
    if (error != NULL && sd_bus_error_is_set(error)) {
        char message[MECH_TEXT / 2];
        printable(message, sizeof message, error->message ? error->message : "(no message)");
        snprintf(why, MECH_TEXT, "%s: %s", error->name, message);
    } else {
        snprintf(why, MECH_TEXT, "%s: %s", what, strerror(r < 0 ? -r : r));
    }
}

static void bus_prepare(struct source *src, int *fd, short *events, long long *deadline) {
    struct bus_service *s =
        (struct bus_service *)((char *)src - offsetof(struct bus_service, source));
    uint64_t usec = UINT64_MAX;
    int e = sd_bus_get_events(s->bus);
    *fd = sd_bus_get_fd(s->bus);
    *events = (short)(e > 0 ? e : POLLIN);
    if (sd_bus_get_timeout(s->bus, &usec) >= 0 && usec != UINT64_MAX)
        *deadline = (long long)(usec / 1000);
}

static int bus_dispatch(struct source *src, short revents, char *why) {
    struct bus_service *s =
        (struct bus_service *)((char *)src - offsetof(struct bus_service, source));
    int r;
    (void)revents;
    do {
        r = sd_bus_process(s->bus, NULL);
    } while (r > 0);
    if (r < 0 || sd_bus_is_open(s->bus) <= 0) {
        /* sd-bus has given each call awaited an error reply by now. */
        if (s->optional) {
            loop_remove(src);
            return 1;
        }
        bus_why(why, NULL, r < 0 ? r : -ENOTCONN, "the bus connection was lost");
        return 0;
    }
    if (s->gone[0] && !s->told) {
        /* Told once: the release that follows still needs the bus. */
        s->told = 1;
        snprintf(why, MECH_TEXT, "%s", s->gone);
        return 0;
    }
    return 1;
}

/* A reply awaited through the loop. */
struct pending {
    sd_bus_message *reply;
};

static int on_reply(sd_bus_message *m, void *userdata, sd_bus_error *ret_error) {
    struct pending *p = userdata;
    (void)ret_error;
    p->reply = sd_bus_message_ref(m);
    return 0;
}

static int replied(void *arg) { return ((struct pending *)arg)->reply != NULL; }

/* Waits for the reply of the call that `slot` stands for. */
static int await_reply(sd_bus_slot *slot, struct pending *p, const char *what, char *why) {
    const enum loop_result r = loop_wait_reply(replied, p);
    sd_bus_slot_unref(slot); /* a reply still awaited is forgotten */
    switch (r) {
        case LOOP_DONE:
            break;
        case LOOP_STOPPED:
            snprintf(why, MECH_TEXT, "%s: interrupted", what);
            return 0;
        case LOOP_FAILED:
            snprintf(why, MECH_TEXT, "%s", loop_fault());
            return 0;
        default:
            snprintf(why, MECH_TEXT, "%s: no reply within %d s", what, MECH_CALL_TIMEOUT_MS / 1000);
            return 0;
    }
    if (sd_bus_message_is_method_error(p->reply, NULL)) {
        bus_why(why, sd_bus_message_get_error(p->reply), 0, what);
        p->reply = sd_bus_message_unref(p->reply);
        return 0;
    }
    return 1;
}

static int call_v(struct bus_service *s, const char *destination, const char *path,
                  const char *interface, const char *member, sd_bus_message **reply, char *why,
                  const char *types, va_list ap) {
    struct pending p = {NULL};
    sd_bus_slot *slot = NULL;
    int r;
    if (s->bus == NULL) {
        snprintf(why, MECH_TEXT, "not connected to the bus");
        return 0;
    }
    if (sd_bus_is_open(s->bus) <= 0) {
        snprintf(why, MECH_TEXT, "the bus connection was lost");
        return 0;
    }
    /* Back on the loop where its failure took it off. */
    loop_add(&s->source);
    r = sd_bus_call_method_asyncv(s->bus, &slot, destination, path, interface, member, on_reply, &p,
                                  types, ap);
    if (r < 0) {
        bus_why(why, NULL, r, member);
        return 0;
    }
    if (!await_reply(slot, &p, member, why)) return 0;
    if (reply != NULL) {
        *reply = p.reply;
    } else {
        sd_bus_message_unref(p.reply);
    }
    return 1;
}

int bus_call(struct bus_service *s, const char *path, const char *interface, const char *member,
             sd_bus_message **reply, char *why, const char *types, ...) {
    va_list ap;
    int r;
    va_start(ap, types);
    r = call_v(s, s->name, path, interface, member, reply, why, types, ap);
    va_end(ap);
    return r;
}

int bus_call_granter(struct bus_service *s, const char *path, const char *interface,
                     const char *member, char *why, const char *types, ...) {
    va_list ap;
    int r;
    va_start(ap, types);
    r = call_v(s, s->granter[0] ? s->granter : s->name, path, interface, member, NULL, why, types,
               ap);
    va_end(ap);
    return r;
}

int bus_read_reply(sd_bus_message *reply, const char *member, char type, void *value, char *why) {
    const char types[2] = {type, '\0'};
    if (sd_bus_message_read(reply, types, value) > 0) return 1;
    snprintf(why, MECH_TEXT, "%s's reply is of type '%s', not '%c'", member,
             sd_bus_message_get_signature(reply, 1), type);
    return 0;
}

int bus_get_property(struct bus_service *s, const char *path, const char *interface,
                     const char *property, const char *type, sd_bus_message **reply, char *why) {
    sd_bus_message *m = NULL;
    if (!bus_call(s, path, "org.freedesktop.DBus.Properties", "Get", &m, why, "ss", interface,
                  property))
        return 0;
    if (sd_bus_message_enter_container(m, 'v', type) <= 0) {
        snprintf(why, MECH_TEXT, "%s.%s is not of type '%s'", interface, property, type);
        sd_bus_message_unref(m);
        return 0;
    }
    *reply = m;
    return 1;
}

/* A call of the bus itself. */
static int call_dbus(struct bus_service *s, const char *member, sd_bus_message **reply, char *why,
                     const char *types, ...) {
    va_list ap;
    int r;
    va_start(ap, types);
    r = call_v(s, DBUS_NAME, DBUS_PATH, DBUS_NAME, member, reply, why, types, ap);
    va_end(ap);
    return r;
}

int bus_name_has_owner(struct bus_service *s, const char *name, char *why) {
    sd_bus_message *reply = NULL;
    int has = 0;
    if (!call_dbus(s, "NameHasOwner", &reply, why, "s", name)) return -1;
    if (sd_bus_message_read(reply, "b", &has) < 0) has = -1;
    sd_bus_message_unref(reply);
    if (has < 0) snprintf(why, MECH_TEXT, "NameHasOwner's reply is not a boolean");
    return has;
}

void bus_fail(struct bus_service *s, const char *why) {
    if (s->gone[0] == '\0') snprintf(s->gone, sizeof s->gone, "%s", why);
}

/* The granter left the bus. */
static int on_granter_gone(sd_bus_track *track, void *userdata) {
    struct bus_service *s = userdata;
    char gone[MECH_TEXT];
    /* Told once: sd-bus calls again a handler that leaves the track
       empty. */
    s->track = sd_bus_track_unref(track);
    snprintf(gone, sizeof gone, "%s left the bus (its owner %.*s, which granted the hold, is gone)",
             s->name, (int)sizeof s->granter / 4, s->granter);
    bus_fail(s, gone);
    return 0;
}

/* Whether the granter is still on the bus once its well-known name went:
   asked after that NameOwnerChanged, the bus answers after it has told
   of a leaving that caused it. */
static int on_granter_checked(sd_bus_message *m, void *userdata, sd_bus_error *ret_error) {
    struct bus_service *s = userdata;
    char gone[MECH_TEXT];
    int has = 0;
    (void)ret_error;
    if (sd_bus_message_is_method_error(m, NULL) || sd_bus_message_read(m, "b", &has) < 0) has = 0;
    if (has) {
        snprintf(gone, sizeof gone,
                 "%s was given up by its owner %.*s, which granted the hold and gets it back",
                 s->name, (int)sizeof s->granter / 4, s->granter);
    } else {
        snprintf(gone, sizeof gone,
                 "%s left the bus (its owner %.*s, which granted the hold, is gone)", s->name,
                 (int)sizeof s->granter / 4, s->granter);
    }
    bus_fail(s, gone);
    return 0;
}

/* NameOwnerChanged(name, old_owner, new_owner) for the watched name. */
static int on_owner_changed(sd_bus_message *m, void *userdata, sd_bus_error *ret_error) {
    struct bus_service *s = userdata;
    const char *name, *old_owner, *new_owner;
    (void)ret_error;
    if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
    if (!s->granter[0] || strcmp(name, s->name) != 0 || strcmp(old_owner, s->granter) != 0)
        return 0;
    if (sd_bus_call_method_async(s->bus, NULL, DBUS_NAME, DBUS_PATH, DBUS_NAME, "NameHasOwner",
                                 on_granter_checked, s, "s", s->granter) < 0) {
        bus_fail(s, "the watched name changed owner");
    }
    return 0;
}

static int ready(void *arg) { return sd_bus_is_ready((sd_bus *)arg) > 0; }

/* Connects, and waits for the authentication and Hello through the loop:
   a bus that accepts and never answers would hold sd-bus for its own
   authentication timeout, 90 s. */
static int connect_bus(struct bus_service *s, enum bus_kind kind, char *why) {
    const char *which = kind == BUS_SESSION ? "session" : "system";
    int r = kind == BUS_SESSION ? sd_bus_open_user(&s->bus) : sd_bus_open_system(&s->bus);
    if (r == -ENOMEDIUM) {
        s->bus = NULL;
        snprintf(why, MECH_TEXT,
                 "no session bus: DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR are not set");
        return 0;
    }
    if (r < 0) {
        s->bus = NULL;
        snprintf(why, MECH_TEXT, "cannot connect to the %s bus: %s", which, strerror(-r));
        return 0;
    }
    s->source.prepare = bus_prepare;
    s->source.dispatch = bus_dispatch;
    loop_add(&s->source);
    switch (loop_wait_reply(ready, s->bus)) {
        case LOOP_DONE:
            return 1;
        case LOOP_STOPPED:
            snprintf(why, MECH_TEXT, "connecting to the %s bus: interrupted", which);
            return 0;
        case LOOP_FAILED:
            snprintf(why, MECH_TEXT, "cannot connect to the %s bus: %s", which, loop_fault());
            return 0;
        default:
            snprintf(why, MECH_TEXT, "the %s bus did not answer within %d s", which,
                     MECH_CALL_TIMEOUT_MS / 1000);
            return 0;
    }
}

int bus_open(struct bus_service *s, enum bus_kind kind, const char *name, char *why) {
    char rule[384];
    int r;
    bus_close(s);
    s->name = name;
    if (!connect_bus(s, kind, why)) {
        bus_close(s);
        return 0;
    }
    snprintf(rule, sizeof rule,
             "type='signal',sender='" DBUS_NAME "',path='" DBUS_PATH "',interface='" DBUS_NAME
             "',member='NameOwnerChanged',arg0='%s'",
             name);
    r = sd_bus_add_match_async(s->bus, &s->name_watch, rule, on_owner_changed, NULL, s);
    if (r < 0) {
        bus_why(why, NULL, r, "cannot watch the bus name");
        bus_close(s);
        return 0;
    }
    return 1;
}

int bus_grant(struct bus_service *s, sd_bus_message *reply, char *why) {
    const char *sender = sd_bus_message_get_sender(reply);
    int r;
    if (sender == NULL || sender[0] != ':') {
        snprintf(why, MECH_TEXT, "the reply names no sender");
        return 0;
    }
    snprintf(s->granter, sizeof s->granter, "%s", sender);
    r = sd_bus_track_new(s->bus, &s->track, on_granter_gone, s);
    if (r >= 0) r = sd_bus_track_add_name(s->track, s->granter);
    if (r < 0) {
        bus_why(why, NULL, r, "cannot follow the peer that granted the hold");
        return 0;
    }
    return 1;
}

void bus_close(struct bus_service *s) {
    loop_remove(&s->source);
    s->track = sd_bus_track_unref(s->track);
    s->name_watch = sd_bus_slot_unref(s->name_watch);
    /* No flush: it would wait without bound on a peer that reads
       nothing, and every call that matters has had its reply. */
    s->bus = sd_bus_close_unref(s->bus);
    s->told = 0;
    s->granter[0] = '\0';
    s->gone[0] = '\0';
}
