/*
 * The desktop portal's idle inhibitor: org.freedesktop.portal.Inhibit on
 * the session bus, with the Idle flag, held for the whole run. The
 * inhibition lasts until its Request object is closed, which close() asks
 * of the portal that granted it. GNOME and KDE, among others, provide it
 * through xdg-desktop-portal; the portal's success is its back end's
 * word, which a desktop may not keep. GNOME's session manager refuses
 * the back end an inhibitor for a program without an application ID (one
 * started from a terminal, where the portal has no registry to take one
 * from the program), so in a GNOME session the hold is checked there,
 * and the presence watched as the gnome back end does.
 */
#include "mechanism.h"

#include <stddef.h>

#if MJ_HOST_DBUS
#include "bus.h"
#include "gnome_session.h"

#include <stdio.h>
#include <string.h>

#include <systemd/sd-id128.h>

#define PORTAL_NAME "org.freedesktop.portal.Desktop"
#define PORTAL_PATH "/org/freedesktop/portal/desktop"
#define INHIBIT_INTERFACE "org.freedesktop.portal.Inhibit"
#define REQUEST_INTERFACE "org.freedesktop.portal.Request"
#define REGISTRY_INTERFACE "org.freedesktop.host.portal.Registry"
#define INHIBIT_IDLE 8u
/* The ID a portal with the host registry gives a program that is not in
   a sandbox; others take one only from a sandbox or from the systemd
   unit the program runs in, and a desktop may refuse an inhibitor
   without one, as GNOME does. */
#define APP_ID "libmouse_jiggler.mj_host"
/* How long the portal's back end may take to hand the hold to GNOME's
   session manager: the portal answers before it has. */
#define GNOME_SETTLE_MS 2000
#define USE_GNOME "use --mechanism=gnome"

static struct bus_service portal;
/* The Request that stands for the inhibition; "" while none is held. */
static char request[256];
/* GNOME's session manager, where the session has one: the hold is
   checked there. */
static struct bus_service gnome;
static int on_gnome;

/* The portal exports an interface only where a back end provides it. */
static void explain_missing(char *why) {
    if (strstr(why, "org.freedesktop.DBus.Error.InvalidArgs") == why ||
        strstr(why, "org.freedesktop.DBus.Error.UnknownInterface") == why ||
        strstr(why, "org.freedesktop.DBus.Error.UnknownProperty") == why)
        snprintf(why, MECH_TEXT,
                 "no portal back end for Inhibit is installed (xdg-desktop-portal-gnome, -kde "
                 "or -gtk)");
}

/* The application ID goes to the registry before any other call of the
   portal's, which would tie the connection to no ID. Older portals lack
   the registry. */
static int register_app(char *why) {
    static const char *const absent[] = {
        "org.freedesktop.DBus.Error.UnknownMethod:",
        "org.freedesktop.DBus.Error.UnknownInterface:",
        "org.freedesktop.DBus.Error.UnknownObject:",
    };
    size_t i;
    if (bus_call(&portal, PORTAL_PATH, REGISTRY_INTERFACE, "Register", NULL, why, "sa{sv}", APP_ID,
                 0))
        return 1;
    for (i = 0; i < sizeof absent / sizeof absent[0]; ++i) {
        if (strncmp(why, absent[i], strlen(absent[i])) == 0) return 1;
    }
    return 0;
}

static int portal_open(struct mech_caps *caps, char *why) {
    sd_bus_message *version = NULL;
    /* The Inhibit interface's version: the service is there (or has been
       activated), and it has a back end that inhibits. */
    if (!bus_open(&portal, BUS_SESSION, PORTAL_NAME, why) || !register_app(why)) {
        bus_close(&portal);
        return 0;
    }
    if (!bus_get_property(&portal, PORTAL_PATH, INHIBIT_INTERFACE, "version", "u", &version, why)) {
        explain_missing(why);
        bus_close(&portal);
        return 0;
    }
    sd_bus_message_unref(version);
    caps->holds = 1;
    caps->method = "inhibit";
    return 1;
}

/* The handle_token names the Request, and the portal puts it at
   /org/freedesktop/portal/desktop/request/SENDER/TOKEN, SENDER being the
   caller's unique name without its ':' and with '_' for each '.'. It
   should not be guessable, hence the random part. */
static int make_token(char *token, size_t size, char *expected, size_t expected_size, char *why) {
    sd_id128_t id;
    char hex[SD_ID128_STRING_MAX], sender[128];
    const char *unique = NULL;
    char *c;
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
    snprintf(sender, sizeof sender, "%s", unique[0] == ':' ? unique + 1 : unique);
    for (c = sender; *c; ++c) {
        if (*c == '.') *c = '_';
    }
    snprintf(token, size, "mj_host_%s", sd_id128_to_string(id, hex));
    snprintf(expected, expected_size, PORTAL_PATH "/request/%s/%s", sender, token);
    return 1;
}

/* In a GNOME session, whether the portal's hold reached the session
   manager, which refuses an inhibitor without an application ID. */
static int arm_gnome_check(char *why) {
    on_gnome = gnome_session_open(&gnome, why);
    if (on_gnome < 0) return 0;
    return !on_gnome ||
           (gnome_watch_presence(&gnome, USE_GNOME, why) && gnome_arm_added(&gnome, why));
}

static int gnome_check(char *why) {
    const int inhibited =
        gnome_inhibited_after_added(&gnome, GNOME_INHIBIT_IDLE, GNOME_SETTLE_MS, why);
    if (inhibited == 0)
        snprintf(
            why, MECH_TEXT,
            "the portal answered, but the GNOME session holds no idle inhibitor for it "
            "(IsInhibited(8) is false), as for a program without an application ID; " USE_GNOME);
    return inhibited == 1;
}

static int portal_hold(const char *reason, char *why) {
    char token[64], expected[sizeof request];
    sd_bus_message *reply = NULL;
    const char *handle = NULL;
    int ok;
    if (!arm_gnome_check(why)) return 0;
    if (!make_token(token, sizeof token, expected, sizeof expected, why)) return 0;
    /* Without a reply the portal may still make the Request; the
       documented path is where it would be. */
    snprintf(request, sizeof request, "%s", expected);
    if (!bus_call(&portal, PORTAL_PATH, INHIBIT_INTERFACE, "Inhibit", &reply, why, "sua{sv}", "",
                  INHIBIT_IDLE, 2, "reason", "s", reason, "handle_token", "s", token))
        return 0;
    ok = bus_read_reply(reply, "Inhibit", 'o', &handle, why);
    if (ok) {
        /* Older portals chose the path themselves: the one returned is the
           one to close. */
        snprintf(request, sizeof request, "%s", handle);
        ok = bus_grant(&portal, reply, why);
    }
    sd_bus_message_unref(reply);
    return ok && (!on_gnome || gnome_check(why));
}

/* The portal's back ends pass an Idle inhibition on to the session
   manager of GNOME or to org.freedesktop.ScreenSaver; where neither is on
   the bus, nothing takes it. */
static int portal_honoured_elsewhere(void) {
    char why[MECH_TEXT];
    return bus_name_has_owner(&portal, "org.gnome.SessionManager", why) == 1 ||
           bus_name_has_owner(&portal, "org.freedesktop.ScreenSaver", why) == 1;
}

static void portal_close(void) {
    char why[MECH_TEXT];
    /* A failure cannot be reported from here, and there is nothing else
       to release. */
    if (request[0]) bus_call_granter(&portal, request, REQUEST_INTERFACE, "Close", why, "");
    request[0] = '\0';
    bus_close(&portal);
    bus_close(&gnome);
    on_gnome = 0;
}
#endif

const struct mechanism mech_portal = {
    .name = "portal",
    .usage =
        "the desktop portal's idle inhibitor, held for the run\n"
        "(KDE and others, through xdg-desktop-portal); its\n"
        "success is the portal's word, which not every desktop\n"
        "keeps: on GNOME, where it is checked, a program started\n"
        "from a terminal gets no hold from portals before 1.18",
    .flags = MECH_HOLDS_ONLY | MECH_IN_AUTO | MECH_EFFECT_SEEN,
#if MJ_HOST_DBUS
    .open = portal_open,
    .hold = portal_hold,
    .honoured_elsewhere = portal_honoured_elsewhere,
    .close = portal_close,
#else
    .unbuilt = "D-Bus",
#endif
};
