/*
 * GNOME's session manager: its presence and its inhibitors
 * (gnome_session.h).
 */
#include "gnome_session.h"

#include <stdio.h>

#define PRESENCE_PATH "/org/gnome/SessionManager/Presence"
#define PRESENCE_INTERFACE "org.gnome.SessionManager.Presence"
/* The presence's status values: available, invisible, busy, idle. */
#define PRESENCE_IDLE 3u

/* One back end holds at a time, so one watch. */
static struct {
    struct bus_service *s;
    const char *advice;
} watch;

int gnome_session_open(struct bus_service *s, char *why) {
    int has;
    if (!bus_open(s, BUS_SESSION, GNOME_SESSION_NAME, why)) return -1;
    /* The session manager is started by the session, never activated: a
       name without an owner is a session of another kind. */
    has = bus_name_has_owner(s, GNOME_SESSION_NAME, why);
    if (has == 0)
        snprintf(why, MECH_TEXT,
                 GNOME_SESSION_NAME " is not on the session bus (this is not a GNOME session)");
    if (has <= 0) bus_close(s);
    return has;
}

/* StatusChanged(u status): sent by the broker only from the name's owner
   (the match names it as the sender). */
static int on_status_changed(sd_bus_message *m, void *userdata, sd_bus_error *ret_error) {
    unsigned status = 0;
    char why[MECH_TEXT];
    (void)userdata;
    (void)ret_error;
    if (watch.s == NULL || sd_bus_message_read(m, "u", &status) <= 0) return 0;
    if (status == PRESENCE_IDLE) {
        snprintf(why, sizeof why,
                 "the GNOME session went idle during the hold (its presence status is 3)%s%s",
                 watch.advice[0] ? ": " : "", watch.advice);
        bus_fail(watch.s, why);
    }
    return 0;
}

int gnome_watch_presence(struct bus_service *s, const char *advice, char *why) {
    /* Floating: the match lives as long as the connection. Installed
       before the hold is asked for, the broker applies it to everything
       the session manager sends after that call. */
    int r = sd_bus_match_signal_async(s->bus, NULL, GNOME_SESSION_NAME, PRESENCE_PATH,
                                      PRESENCE_INTERFACE, "StatusChanged", on_status_changed, NULL,
                                      NULL);
    if (r < 0) {
        bus_why(why, NULL, r, "cannot watch the session's presence");
        return 0;
    }
    watch.s = s;
    watch.advice = advice;
    return 1;
}

/* InhibitorAdded(o) since gnome_arm_added. */
static sd_bus_slot *added_slot;
static int added;

static int on_inhibitor_added(sd_bus_message *m, void *userdata, sd_bus_error *ret_error) {
    (void)m;
    (void)userdata;
    (void)ret_error;
    added = 1;
    return 0;
}

static int was_added(void *arg) {
    (void)arg;
    return added;
}

int gnome_arm_added(struct bus_service *s, char *why) {
    int r;
    added = 0;
    added_slot = sd_bus_slot_unref(added_slot);
    r = sd_bus_match_signal_async(s->bus, &added_slot, GNOME_SESSION_NAME, GNOME_SESSION_PATH,
                                  GNOME_SESSION_INTERFACE, "InhibitorAdded", on_inhibitor_added,
                                  NULL, NULL);
    if (r < 0) bus_why(why, NULL, r, "cannot watch the session's inhibitors");
    return r >= 0;
}

int gnome_inhibited_after_added(struct bus_service *s, unsigned flags, long long settle_ms,
                                char *why) {
    const enum loop_result r = loop_wait(was_added, NULL, loop_now_ms() + settle_ms);
    added_slot = sd_bus_slot_unref(added_slot);
    if (r == LOOP_STOPPED) {
        snprintf(why, MECH_TEXT, "waiting for the session's inhibitor: interrupted");
        return -1;
    }
    if (r == LOOP_FAILED) {
        snprintf(why, MECH_TEXT, "%s", loop_fault());
        return -1;
    }
    return gnome_is_inhibited(s, flags, why);
}

int gnome_is_inhibited(struct bus_service *s, unsigned flags, char *why) {
    sd_bus_message *reply = NULL;
    int inhibited = 0;
    if (!bus_call(s, GNOME_SESSION_PATH, GNOME_SESSION_INTERFACE, "IsInhibited", &reply, why, "u",
                  flags))
        return -1;
    if (sd_bus_message_read(reply, "b", &inhibited) <= 0) {
        snprintf(why, MECH_TEXT, "IsInhibited's reply is of type '%s', not 'b'",
                 sd_bus_message_get_signature(reply, 1));
        inhibited = -1;
    }
    sd_bus_message_unref(reply);
    return inhibited;
}
