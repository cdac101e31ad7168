/*
 * The org.freedesktop.ScreenSaver service on the session bus (KDE's,
 * among others): an Inhibit held for the run, whose cookie UnInhibit
 * gives back to the peer that granted it, and a SimulateUserActivity at
 * each nudge where the service offers it (some offer only the inhibitor).
 */
#include "mechanism.h"

#include <stddef.h>

#if MJ_HOST_DBUS
#include "bus.h"

#include <stdio.h>
#include <string.h>

#define SCREENSAVER_NAME "org.freedesktop.ScreenSaver"
#define SCREENSAVER_PATH "/org/freedesktop/ScreenSaver"
#define SCREENSAVER_INTERFACE "org.freedesktop.ScreenSaver"

static struct bus_service screensaver;
static unsigned cookie;
static int holding;

/* The object's introspection names the interface and its methods: the
   service is there (or has been activated), is the screen saver, and
   tells whether it simulates user activity, all without a call on the
   interface itself. */
static int read_interface(int *simulates, char *why) {
    sd_bus_message *reply = NULL;
    const char *xml = NULL, *at;
    int found = 0;
    if (!bus_call(&screensaver, SCREENSAVER_PATH, "org.freedesktop.DBus.Introspectable",
                  "Introspect", &reply, why, ""))
        return 0;
    if (sd_bus_message_read(reply, "s", &xml) < 0) {
        snprintf(why, MECH_TEXT, "the introspection of " SCREENSAVER_PATH " is not a string");
    } else if ((at = strstr(xml, "<interface name=\"" SCREENSAVER_INTERFACE "\"")) == NULL) {
        snprintf(why, MECH_TEXT, "%s has no interface %s", SCREENSAVER_PATH, SCREENSAVER_INTERFACE);
    } else {
        const char *end = strstr(at, "</interface>");
        const char *method = strstr(at, "<method name=\"SimulateUserActivity\"");
        *simulates = method != NULL && (end == NULL || method < end);
        found = 1;
    }
    sd_bus_message_unref(reply);
    return found;
}

static int screensaver_open(struct mech_caps *caps, char *why) {
    int simulates = 0;
    if (!bus_open(&screensaver, BUS_SESSION, SCREENSAVER_NAME, why) ||
        !read_interface(&simulates, why)) {
        bus_close(&screensaver);
        return 0;
    }
    caps->holds = 1;
    caps->nudges = simulates;
    caps->method = simulates ? "simulate-user-activity" : "inhibit";
    if (!simulates)
        fputs(
            "mj_host: screensaver: the service has no SimulateUserActivity: its inhibitor "
            "alone is held\n",
            stderr);
    return 1;
}

static int screensaver_hold(const char *reason, char *why) {
    sd_bus_message *reply = NULL;
    int ok;
    if (!bus_call(&screensaver, SCREENSAVER_PATH, SCREENSAVER_INTERFACE, "Inhibit", &reply, why,
                  "ss", "mj_host", reason))
        return 0;
    ok = bus_read_reply(reply, "Inhibit", 'u', &cookie, why);
    if (ok) {
        holding = 1;
        ok = bus_grant(&screensaver, reply, why);
    }
    sd_bus_message_unref(reply);
    return ok;
}

static enum nudge_result screensaver_nudge(const struct nudge *n, char *why) {
    (void)n;
    return bus_call(&screensaver, SCREENSAVER_PATH, SCREENSAVER_INTERFACE, "SimulateUserActivity",
                    NULL, why, "")
               ? NUDGE_DONE
               : NUDGE_FAILED;
}

static void screensaver_close(void) {
    char why[MECH_TEXT];
    /* A failure cannot be reported from here, and there is nothing else
       to release. */
    if (holding)
        bus_call_granter(&screensaver, SCREENSAVER_PATH, SCREENSAVER_INTERFACE, "UnInhibit", why,
                         "u", cookie);
    holding = 0;
    bus_close(&screensaver);
}

/* The service that took the inhibitor is the session's screen saver or
   locker, which may honour it where the compositor's idle notification
   does not see it (Plasma's). */
static int screensaver_honoured_elsewhere(void) { return 1; }
#endif

const struct mechanism mech_screensaver = {
    .name = "screensaver",
    .usage =
        "org.freedesktop.ScreenSaver: an inhibitor held for the\n"
        "run, and reported user activity at each nudge where the\n"
        "service offers it (KDE)",
    .flags = MECH_IN_AUTO | MECH_EFFECT_SEEN,
#if MJ_HOST_DBUS
    .open = screensaver_open,
    .hold = screensaver_hold,
    .nudge = screensaver_nudge,
    .honoured_elsewhere = screensaver_honoured_elsewhere,
    .close = screensaver_close,
#else
    .unbuilt = "D-Bus",
#endif
};
