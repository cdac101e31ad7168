/*
 * The session's lock as logind tells it (session_lock.h), read at each
 * nudge through the bus's bounded calls: a nudge a minute costs one call,
 * and a reading is never stale.
 */
#include "session_lock.h"

#if MJ_HOST_DBUS
#include "bus.h"

#include <stdio.h>
#include <stdlib.h>

#define LOGIN_NAME "org.freedesktop.login1"
#define LOGIN_PATH "/org/freedesktop/login1"
#define MANAGER_INTERFACE "org.freedesktop.login1.Manager"
#define SESSION_INTERFACE "org.freedesktop.login1.Session"

static struct bus_service login;
static char session[256]; /* the session's object path; "" where logind does not tell */

/* 1 locked, 0 not, -1 with the reason in why. */
static int read_hint(char *why) {
    sd_bus_message *reply = NULL;
    int locked = 0;
    if (!bus_get_property(&login, session, SESSION_INTERFACE, "LockedHint", "b", &reply, why))
        return -1;
    if (sd_bus_message_read(reply, "b", &locked) <= 0) {
        snprintf(why, MECH_TEXT, "LockedHint is not a boolean");
        locked = -1;
    }
    sd_bus_message_unref(reply);
    return locked < 0 ? -1 : locked != 0;
}

/* The session's object path: GetSession of XDG_SESSION_ID, whose path
   logind escapes, or the caller's own. */
static int find_session(char *why) {
    const char *id = getenv("XDG_SESSION_ID");
    sd_bus_message *reply = NULL;
    const char *path = NULL;
    int ok;
    if (id == NULL || *id == '\0') {
        snprintf(session, sizeof session, LOGIN_PATH "/session/auto");
        return 1;
    }
    if (!bus_call(&login, LOGIN_PATH, MANAGER_INTERFACE, "GetSession", &reply, why, "s", id))
        return 0;
    ok = sd_bus_message_read(reply, "o", &path) > 0;
    if (ok) snprintf(session, sizeof session, "%s", path);
    sd_bus_message_unref(reply);
    return ok;
}

int session_lock_open(void) {
    char why[MECH_TEXT];
    session_lock_close();
    login.optional = 1;
    if (bus_open(&login, BUS_SYSTEM, LOGIN_NAME, why) && find_session(why) && read_hint(why) >= 0)
        return 1;
    session_lock_close();
    return 0;
}

int session_locked(void) {
    char why[MECH_TEXT];
    int locked;
    if (session[0] == '\0') return 0;
    locked = read_hint(why);
    if (locked >= 0) return locked;
    /* A stop signal cut the read short: the run is ending anyway. */
    if (loop_stop_signal() == 0) {
        fprintf(stderr,
                "mj_host: cannot read whether the session is locked any more (%s): nudges go "
                "on whatever it is\n",
                why);
        session_lock_close();
    }
    return 0;
}

void session_lock_close(void) {
    bus_close(&login);
    session[0] = '\0';
}
#else
int session_lock_open(void) { return 0; }

int session_locked(void) { return 0; }

void session_lock_close(void) {}
#endif
