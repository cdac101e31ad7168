/*
 * GNOME's own idle inhibitor: org.gnome.SessionManager.Inhibit with the
 * Idle flag, held for the whole run on the connection the command keeps
 * open (the session manager drops an inhibitor whose caller leaves the
 * bus). Unlike the portal's, it needs no application ID from a sandbox or
 * a systemd unit, so it works for a program started from a terminal. The
 * session's own answer is checked: IsInhibited(8) after the hold, and the
 * presence during it.
 */
#include "mechanism.h"

#include <stddef.h>

#if MJ_HOST_DBUS
#include "gnome_session.h"

#include <stdint.h>
#include <stdio.h>

static struct bus_service session;
static uint32_t cookie;
static int held;

static int gnome_open(struct mech_caps *caps, char *why) {
    if (gnome_session_open(&session, why) <= 0) return 0;
    caps->holds = 1;
    caps->method = "inhibit";
    return 1;
}

static int gnome_hold(const char *reason, char *why) {
    sd_bus_message *reply = NULL;
    int ok, inhibited;
    if (!gnome_watch_presence(&session, "", why)) return 0;
    /* No window: toplevel_xid 0. */
    if (!bus_call(&session, GNOME_SESSION_PATH, GNOME_SESSION_INTERFACE, "Inhibit", &reply, why,
                  "susu", "mj_host", 0u, reason, GNOME_INHIBIT_IDLE))
        return 0;
    ok = bus_read_reply(reply, "Inhibit", 'u', &cookie, why);
    if (ok) {
        held = 1;
        ok = bus_grant(&session, reply, why);
    }
    sd_bus_message_unref(reply);
    if (!ok) return 0;
    inhibited = gnome_is_inhibited(&session, GNOME_INHIBIT_IDLE, why);
    if (inhibited == 0)
        snprintf(why, MECH_TEXT,
                 "the session manager granted the inhibitor, but IsInhibited(8) is false");
    return inhibited == 1;
}

static void gnome_close(void) {
    char why[MECH_TEXT];
    /* A failure cannot be reported from here, and there is nothing else
       to release. */
    if (held)
        bus_call_granter(&session, GNOME_SESSION_PATH, GNOME_SESSION_INTERFACE, "Uninhibit", why,
                         "u", cookie);
    held = 0;
    bus_close(&session);
}
#endif

const struct mechanism mech_gnome = {
    .name = "gnome",
    .usage =
        "GNOME's own idle inhibitor (org.gnome.SessionManager),\n"
        "held for the run; GNOME and the desktops built on\n"
        "gnome-session, X11 or Wayland",
    .flags = MECH_HOLDS_ONLY | MECH_IN_AUTO,
#if MJ_HOST_DBUS
    .open = gnome_open,
    .hold = gnome_hold,
    .close = gnome_close,
#else
    .unbuilt = "D-Bus",
#endif
};
