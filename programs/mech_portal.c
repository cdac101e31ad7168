/*
 * The desktop portal's idle inhibitor: org.freedesktop.portal.Inhibit on
 * the session bus, with the Idle flag, held for the whole run. The
 * inhibition lasts until its Request object is closed, which close() does.
 * GNOME and KDE, among others, provide it through xdg-desktop-portal.
 */
#include "bus.h"
#include "mechanism.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <systemd/sd-id128.h>

#define PORTAL_NAME "org.freedesktop.portal.Desktop"
#define PORTAL_PATH "/org/freedesktop/portal/desktop"
#define INHIBIT_INTERFACE "org.freedesktop.portal.Inhibit"
#define REQUEST_INTERFACE "org.freedesktop.portal.Request"
#define INHIBIT_IDLE 8u

static struct bus_service portal;
/* The Request that stands for the inhibition; "" while none is held. */
static char request[256];

static int portal_open(char *why) {
    /* The Inhibit interface's version: the service is there (or has been
       activated), and it has a back end that inhibits. */
    if (!bus_open(&portal, BUS_SESSION, PORTAL_NAME, why) ||
        !bus_read_property(&portal, PORTAL_PATH, INHIBIT_INTERFACE, "version", "u", why) ||
        !bus_follow_owner(&portal, why)) {
        bus_close(&portal);
        return 0;
    }
    return 1;
}

static const char *portal_method(void) { return "inhibit"; }

/* The handle_token names the Request, and the portal puts it at
   /org/freedesktop/portal/desktop/request/SENDER/TOKEN, SENDER being the
   caller's unique name without its ':' and with '_' for each '.'. It
   should not be guessable, hence the random part. */
static int make_token(char *token, size_t size, char *expected, size_t expected_size, char *why) {
    sd_id128_t id;
    char hex[SD_ID128_STRING_MAX];
    const char *unique = NULL;
    int r = sd_id128_randomize(&id);
    if (r < 0) {
        bus_why(why, NULL, r, "cannot make a request token");
        return 0;
    }
    r = sd_bus_get_unique_name(portal.bus, &unique);
    if (r < 0) {
        bus_why(why, NULL, r, "cannot read this connection's unique name");
        return 0;
    }
    char sender[128];
    snprintf(sender, sizeof sender, "%s", unique[0] == ':' ? unique + 1 : unique);
    for (char *c = sender; *c; ++c) {
        if (*c == '.') *c = '_';
    }
    snprintf(token, size, "mj_host_%s", sd_id128_to_string(id, hex));
    snprintf(expected, expected_size, PORTAL_PATH "/request/%s/%s", sender, token);
    return 1;
}

static int portal_hold(const char *reason, char *why) {
    char token[64], expected[sizeof request];
    if (!make_token(token, sizeof token, expected, sizeof expected, why)) return 0;

    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message *reply = NULL;
    const char *handle = NULL;
    int r = bus_call(&portal, PORTAL_PATH, INHIBIT_INTERFACE, "Inhibit", &error, &reply, "sua{sv}",
                     "", INHIBIT_IDLE, 2, "reason", "s", reason, "handle_token", "s", token);
    if (r >= 0) r = sd_bus_message_read(reply, "o", &handle);
    if (r >= 0) {
        /* Older portals chose the path themselves: the one returned is the
           one to close. */
        snprintf(request, sizeof request, "%s", handle);
    } else {
        bus_why(why, &error, r, "Inhibit failed");
        /* Without a reply the portal may still have made the Request; the
           documented path is where it would be. */
        if (r == -ETIMEDOUT) snprintf(request, sizeof request, "%s", expected);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return r >= 0;
}

static int portal_check(char *why) { return bus_check(&portal, why); }

static void portal_close(void) {
    if (request[0] && portal.bus) {
        /* Bounded by the call timeout; a failure cannot be reported from
           here, and there is nothing else to release. */
        bus_call(&portal, request, REQUEST_INTERFACE, "Close", NULL, NULL, "");
    }
    request[0] = '\0';
    bus_close(&portal);
}

const struct mechanism mech_portal = {
    "portal", portal_open, portal_method, portal_hold, NULL, portal_check, NULL, portal_close,
};
