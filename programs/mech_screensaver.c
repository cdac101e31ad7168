/*
 * The org.freedesktop.ScreenSaver service on the session bus (KDE's,
 * among others): an Inhibit held for the run, whose cookie UnInhibit
 * gives back at the end, and a SimulateUserActivity at each nudge.
 */
#include "bus.h"
#include "mechanism.h"

#include <stdio.h>
#include <string.h>

#define SCREENSAVER_NAME "org.freedesktop.ScreenSaver"
#define SCREENSAVER_PATH "/org/freedesktop/ScreenSaver"
#define SCREENSAVER_INTERFACE "org.freedesktop.ScreenSaver"

static struct bus_service screensaver;
static unsigned cookie;
static int holding;

/* The object's introspection names the interface: the service is there
   (or has been activated) and is the screen saver, learnt without a call
   on the interface itself. */
static int has_interface(char *why) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message *reply = NULL;
    const char *xml = NULL;
    int r = bus_call(&screensaver, SCREENSAVER_PATH, "org.freedesktop.DBus.Introspectable",
                     "Introspect", &error, &reply, "");
    if (r >= 0) r = sd_bus_message_read(reply, "s", &xml);
    int found = 0;
    if (r < 0) {
        bus_why(why, &error, r, "cannot introspect " SCREENSAVER_PATH);
    } else if (strstr(xml, "<interface name=\"" SCREENSAVER_INTERFACE "\"")) {
        found = 1;
    } else {
        snprintf(why, MECH_TEXT, "%s has no interface %s", SCREENSAVER_PATH, SCREENSAVER_INTERFACE);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return found;
}

static int screensaver_open(char *why) {
    if (!bus_open(&screensaver, BUS_SESSION, SCREENSAVER_NAME, why) || !has_interface(why) ||
        !bus_follow_owner(&screensaver, why)) {
        bus_close(&screensaver);
        return 0;
    }
    return 1;
}

static const char *screensaver_method(void) { return "simulate-user-activity"; }

static int screensaver_hold(const char *reason, char *why) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message *reply = NULL;
    int r = bus_call(&screensaver, SCREENSAVER_PATH, SCREENSAVER_INTERFACE, "Inhibit", &error,
                     &reply, "ss", "mj_host", reason);
    if (r >= 0) r = sd_bus_message_read(reply, "u", &cookie);
    if (r >= 0) {
        holding = 1;
    } else {
        bus_why(why, &error, r, "Inhibit failed");
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return r >= 0;
}

static int screensaver_nudge(const struct nudge *n, char *why) {
    (void)n;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = bus_call(&screensaver, SCREENSAVER_PATH, SCREENSAVER_INTERFACE, "SimulateUserActivity",
                     &error, NULL, "");
    if (r < 0) bus_why(why, &error, r, "SimulateUserActivity failed");
    sd_bus_error_free(&error);
    return r >= 0;
}

static int screensaver_check(char *why) { return bus_check(&screensaver, why); }

static void screensaver_close(void) {
    if (holding && screensaver.bus) {
        /* Bounded by the call timeout; a failure cannot be reported from
           here, and there is nothing else to release. */
        bus_call(&screensaver, SCREENSAVER_PATH, SCREENSAVER_INTERFACE, "UnInhibit", NULL, NULL,
                 "u", cookie);
    }
    holding = 0;
    bus_close(&screensaver);
}

const struct mechanism mech_screensaver = {
    "screensaver",
    screensaver_open,
    screensaver_method,
    screensaver_hold,
    screensaver_nudge,
    screensaver_check,
    NULL,
    screensaver_close,
};
