/*
 * A connection to the Wayland compositor that WAYLAND_DISPLAY names,
 * driven by the event loop (loop.h): its descriptor is a source of the
 * loop, read with wl_display_prepare_read, wl_display_read_events and
 * wl_display_dispatch_pending, and written with wl_display_flush before
 * each poll. A round trip (compositor_sync) waits through the loop within
 * MECH_CALL_TIMEOUT_MS, never in wl_display_roundtrip, so that a
 * compositor that stops answering, a stop signal or another peer's failure
 * is seen at once.
 *
 * The compositor's idle notifications are read through one interface,
 * whichever of the two protocols it offers: ext_idle_notify_v1 (staging
 * in wayland-protocols) or KDE's org_kde_kwin_idle.
 */
#ifndef MJ_HOST_COMPOSITOR_H
#define MJ_HOST_COMPOSITOR_H

#include "loop.h"
#include "mechanism.h"

#include <stdint.h>
#include <wayland-client.h>

/* The globals mj_host uses, as the compositor offered them. */
enum global_kind {
    GLOBAL_COMPOSITOR,
    GLOBAL_SHM,
    GLOBAL_SEAT,
    GLOBAL_IDLE_INHIBIT,
    GLOBAL_LAYER_SHELL,
    GLOBAL_VIRTUAL_POINTER,
    GLOBAL_EXT_IDLE,
    GLOBAL_KDE_IDLE,
    GLOBAL_KINDS
};

struct compositor {
    struct wl_display *display;
    struct wl_registry *registry;
    uint32_t names[GLOBAL_KINDS]; /* 0: not offered */
    uint32_t versions[GLOBAL_KINDS];
    struct wl_seat *seat; /* bound by compositor_seat */
    void *idle_manager;   /* the idle protocol's global, bound at first use */
    int idle_kde;         /* idle_manager is org_kde_kwin_idle */
    struct source source;
    int reading;          /* a read is prepared and not yet done */
    int want_write;       /* the last flush left requests unsent */
    char gone[MECH_TEXT]; /* why the run must end; "" while all is well */
};

/* Connects to WAYLAND_DISPLAY and learns the compositor's globals, within
   the call timeout, and adds the connection to the loop. 1 on success; 0
   with a reason in why (MECH_TEXT bytes). */
int compositor_connect(struct compositor *c, char *why);

/* 1 where WAYLAND_DISPLAY is set and a compositor accepts a connection
   there; a connect() alone, which a listening socket answers at once. */
int compositor_present(char *why);

/* The interface name of a global kind, for messages. */
const char *global_name(enum global_kind kind);

/* Binds the global `kind` at a version no higher than `version`; NULL
   where the compositor does not offer it. */
void *compositor_bind(struct compositor *c, enum global_kind kind, uint32_t version);

/* The seat, bound on first use; NULL where the compositor has none. */
struct wl_seat *compositor_seat(struct compositor *c);

/* A round trip: 1 once the compositor has handled every request sent
   before it; 0 with a reason when it did not answer within the call
   timeout, went away, or a stop signal came. */
int compositor_sync(struct compositor *c, char *why);

/* Ends the run at the source's next dispatch with `why`: for a user of
   the connection that finds its work undone (the session went idle while
   it held). The first reason stands. */
void compositor_fail(struct compositor *c, const char *why);

/* Ends the connection, which destroys on the compositor's side every
   object made through it; safe more than once. */
void compositor_disconnect(struct compositor *c);

/* An idle notification: the compositor says when the seat has had no
   input for timeout_ms (idled), and when input comes after that
   (resumed). An idle inhibitor in force keeps it from idling. */
struct idle_notice {
    void *object; /* ext_idle_notification_v1 or org_kde_kwin_idle_timeout */
    int kde;
    int idle;    /* idled came and no resumed since */
    int resumed; /* resumed came since the notice was started */
    long long started_ms;
    /* Called at each event, where set. */
    void (*changed)(struct idle_notice *n);
};

/* The name of the idle protocol the compositor offers, or NULL. */
const char *compositor_idle_protocol(const struct compositor *c);

/* Asks for a notification of timeout_ms on the compositor's seat. 1 on
   success (the request is sent with the next flush); 0 where the
   compositor offers no idle protocol or no seat. */
int idle_notice_start(struct idle_notice *n, struct compositor *c, unsigned timeout_ms);

/* Destroys the notification; safe on one never started, and twice. */
void idle_notice_stop(struct idle_notice *n);

#endif
