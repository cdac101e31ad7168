/*
 * The connection to the Wayland compositor as a source of the event loop
 * (compositor.h), and its idle notifications.
 */
#include "compositor.h"

#include "ext-idle-notify-v1-client-protocol.h"
#include "idle-inhibit-unstable-v1-client-protocol.h"
#include "kde-idle-client-protocol.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const struct wl_interface *interface_of(enum global_kind kind) {
    switch (kind) {
        case GLOBAL_COMPOSITOR:
            return &wl_compositor_interface;
        case GLOBAL_SHM:
            return &wl_shm_interface;
        case GLOBAL_SEAT:
            return &wl_seat_interface;
        case GLOBAL_IDLE_INHIBIT:
            return &zwp_idle_inhibit_manager_v1_interface;
        case GLOBAL_LAYER_SHELL:
            return &zwlr_layer_shell_v1_interface;
        case GLOBAL_VIRTUAL_POINTER:
            return &zwlr_virtual_pointer_manager_v1_interface;
        case GLOBAL_EXT_IDLE:
            return &ext_idle_notifier_v1_interface;
        case GLOBAL_KDE_IDLE:
        case GLOBAL_KINDS:
            break;
    }
    return &org_kde_kwin_idle_interface;
}

const char *global_name(enum global_kind kind) { return interface_of(kind)->name; }

static void on_global(void *data, struct wl_registry *registry, uint32_t name,
                      const char *interface, uint32_t version) {
    struct compositor *c = data;
    int k;
    (void)registry;
    for (k = 0; k < GLOBAL_KINDS; ++k) {
        /* The first seat is the session's. */
        if (c->names[k] == 0 && strcmp(interface, global_name((enum global_kind)k)) == 0) {
            c->names[k] = name;
            c->versions[k] = version;
        }
    }
}

static void on_global_remove(void *data, struct wl_registry *registry, uint32_t name) {
    struct compositor *c = data;
    int k;
    (void)registry;
    for (k = 0; k < GLOBAL_KINDS; ++k) {
        if (c->names[k] == name) c->names[k] = 0;
    }
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

/* Why the connection ended, from libwayland's record of it. */
static void connection_fault(struct compositor *c) {
    const struct wl_interface *interface = NULL;
    uint32_t id = 0;
    int code;
    if (c->gone[0] != '\0') return;
    code = wl_display_get_error(c->display);
    if (code == EPROTO) {
        const uint32_t error = wl_display_get_protocol_error(c->display, &interface, &id);
        snprintf(c->gone, sizeof c->gone, "the compositor reported protocol error %u on %s@%u",
                 error, interface != NULL ? interface->name : "an object", id);
    } else if (code == EPIPE || code == ECONNRESET || code == 0) {
        snprintf(c->gone, sizeof c->gone, "the compositor closed the connection");
    } else {
        snprintf(c->gone, sizeof c->gone, "lost the connection to the compositor: %s",
                 strerror(code));
    }
}

static struct compositor *of_source(struct source *s) {
    return (struct compositor *)(void *)((char *)s - offsetof(struct compositor, source));
}

/* Before each poll: the events already queued are handled, a read is
   prepared (once: a prepared read stays so until it is done), and what
   was asked of the compositor goes out. */
static void prepare(struct source *s, int *fd, short *events, long long *deadline_ms) {
    struct compositor *c = of_source(s);
    *fd = -1;
    *events = 0;
    *deadline_ms = -1;
    if (c->gone[0] == '\0' && !c->reading) {
        while (wl_display_prepare_read(c->display) != 0) {
            if (wl_display_dispatch_pending(c->display) < 0) {
                connection_fault(c);
                break;
            }
        }
        c->reading = c->gone[0] == '\0';
    }
    if (c->gone[0] == '\0') {
        c->want_write = 0;
        if (wl_display_flush(c->display) < 0) {
            if (errno == EAGAIN)
                c->want_write = 1;
            else
                connection_fault(c);
        }
    }
    if (c->gone[0] != '\0') {
        *deadline_ms = 0; /* dispatch at once, which ends the run */
        return;
    }
    *fd = wl_display_get_fd(c->display);
    *events = (short)(POLLIN | (c->want_write ? POLLOUT : 0));
}

static void end_read(struct compositor *c, int ready) {
    if (!c->reading) return;
    c->reading = 0;
    if (ready) {
        if (wl_display_read_events(c->display) < 0) connection_fault(c);
    } else {
        wl_display_cancel_read(c->display);
    }
}

static int dispatch(struct source *s, short revents, char *why) {
    struct compositor *c = of_source(s);
    end_read(c, (revents & (POLLIN | POLLERR | POLLHUP)) != 0);
    if (c->gone[0] == '\0' && wl_display_dispatch_pending(c->display) < 0) connection_fault(c);
    if (c->gone[0] == '\0') return 1;
    snprintf(why, MECH_TEXT, "%s", c->gone);
    return 0;
}

void compositor_fail(struct compositor *c, const char *why) {
    if (c->gone[0] == '\0') snprintf(c->gone, sizeof c->gone, "%s", why);
}

static int synced(void *arg) { return *(int *)arg; }

static void on_done(void *data, struct wl_callback *callback, uint32_t serial) {
    (void)callback;
    (void)serial;
    *(int *)data = 1;
}

static const struct wl_callback_listener done_listener = {on_done};

int compositor_sync(struct compositor *c, char *why) {
    struct wl_callback *callback;
    int done = 0;
    enum loop_result r;
    if (c->gone[0] != '\0') return snprintf(why, MECH_TEXT, "%s", c->gone), 0;
    callback = wl_display_sync(c->display);
    wl_callback_add_listener(callback, &done_listener, &done);
    r = loop_wait_reply(synced, &done);
    if (r != LOOP_DONE) {
        if (r == LOOP_TIMEOUT)
            snprintf(why, MECH_TEXT, "the compositor did not answer within %d ms",
                     MECH_CALL_TIMEOUT_MS);
        else if (r == LOOP_STOPPED)
            snprintf(why, MECH_TEXT, "interrupted");
        else
            snprintf(why, MECH_TEXT, "%s", c->gone[0] != '\0' ? c->gone : loop_fault());
        /* Its answer, should it come, goes nowhere: `done` is gone. */
        wl_callback_destroy(callback);
        return 0;
    }
    wl_callback_destroy(callback);
    return 1;
}

int compositor_present(char *why) {
    const char *name = getenv("WAYLAND_DISPLAY");
    struct wl_display *d;
    /* A socket handed over by the parent is the session's, and is not to
       be spent on a probe. */
    if (getenv("WAYLAND_SOCKET") != NULL) return 1;
    if (name == NULL || *name == '\0')
        return snprintf(why, MECH_TEXT, "WAYLAND_DISPLAY is not set"), 0;
    d = wl_display_connect(NULL);
    if (d == NULL)
        return snprintf(why, MECH_TEXT, "cannot connect to the compositor at '%s': %s", name,
                        strerror(errno)),
               0;
    wl_display_disconnect(d);
    return 1;
}

int compositor_connect(struct compositor *c, char *why) {
    const char *name = getenv("WAYLAND_DISPLAY");
    memset(c, 0, sizeof *c);
    if ((name == NULL || *name == '\0') && getenv("WAYLAND_SOCKET") == NULL)
        return snprintf(why, MECH_TEXT, "WAYLAND_DISPLAY is not set"), 0;
    c->display = wl_display_connect(NULL);
    if (c->display == NULL)
        return snprintf(why, MECH_TEXT, "cannot connect to the compositor at '%s': %s",
                        name != NULL ? name : "WAYLAND_SOCKET", strerror(errno)),
               0;
    c->source.prepare = prepare;
    c->source.dispatch = dispatch;
    loop_add(&c->source);
    c->registry = wl_display_get_registry(c->display);
    wl_registry_add_listener(c->registry, &registry_listener, c);
    if (!compositor_sync(c, why)) {
        compositor_disconnect(c);
        return 0;
    }
    return 1;
}

void *compositor_bind(struct compositor *c, enum global_kind kind, uint32_t version) {
    if (c->display == NULL || c->names[kind] == 0) return NULL;
    if (c->versions[kind] < version) version = c->versions[kind];
    return wl_registry_bind(c->registry, c->names[kind], interface_of(kind), version);
}

struct wl_seat *compositor_seat(struct compositor *c) {
    if (c->seat == NULL) c->seat = compositor_bind(c, GLOBAL_SEAT, 1);
    return c->seat;
}

void compositor_disconnect(struct compositor *c) {
    if (c->display == NULL) return;
    loop_remove(&c->source);
    end_read(c, 0);
    if (c->idle_manager != NULL) {
        if (c->idle_kde)
            wl_proxy_destroy(c->idle_manager);
        else
            ext_idle_notifier_v1_destroy(c->idle_manager);
    }
    if (c->seat != NULL) wl_seat_destroy(c->seat);
    wl_registry_destroy(c->registry);
    /* What was destroyed goes out before the connection closes. */
    if (c->gone[0] == '\0') wl_display_flush(c->display);
    wl_display_disconnect(c->display);
    c->display = NULL;
    c->registry = NULL;
    c->seat = NULL;
    c->idle_manager = NULL;
}

const char *compositor_idle_protocol(const struct compositor *c) {
    if (c->names[GLOBAL_EXT_IDLE] != 0) return global_name(GLOBAL_EXT_IDLE);
    if (c->names[GLOBAL_KDE_IDLE] != 0) return global_name(GLOBAL_KDE_IDLE);
    return NULL;
}

static void noticed(struct idle_notice *n, int idle) {
    n->idle = idle;
    if (!idle) n->resumed = 1;
    if (n->changed != NULL) n->changed(n);
}

static void ext_idled(void *data, struct ext_idle_notification_v1 *object) {
    (void)object;
    noticed(data, 1);
}

static void ext_resumed(void *data, struct ext_idle_notification_v1 *object) {
    (void)object;
    noticed(data, 0);
}

static const struct ext_idle_notification_v1_listener ext_listener = {ext_idled, ext_resumed};

static void kde_idled(void *data, struct org_kde_kwin_idle_timeout *object) {
    (void)object;
    noticed(data, 1);
}

static void kde_resumed(void *data, struct org_kde_kwin_idle_timeout *object) {
    (void)object;
    noticed(data, 0);
}

static const struct org_kde_kwin_idle_timeout_listener kde_listener = {kde_idled, kde_resumed};

int idle_notice_start(struct idle_notice *n, struct compositor *c, unsigned timeout_ms) {
    struct wl_seat *seat = compositor_seat(c);
    n->object = NULL;
    n->idle = n->resumed = 0;
    n->started_ms = loop_now_ms();
    if (seat == NULL) return 0;
    /* The manager is bound once: KDE's has no destructor request, so a
       binding lasts as long as the connection. */
    if (c->idle_manager == NULL) {
        c->idle_kde = c->names[GLOBAL_EXT_IDLE] == 0;
        c->idle_manager = compositor_bind(c, c->idle_kde ? GLOBAL_KDE_IDLE : GLOBAL_EXT_IDLE, 1);
        if (c->idle_manager == NULL) return 0;
    }
    n->kde = c->idle_kde;
    if (n->kde) {
        struct org_kde_kwin_idle_timeout *object =
            org_kde_kwin_idle_get_idle_timeout(c->idle_manager, seat, timeout_ms);
        org_kde_kwin_idle_timeout_add_listener(object, &kde_listener, n);
        n->object = object;
    } else {
        struct ext_idle_notification_v1 *object =
            ext_idle_notifier_v1_get_idle_notification(c->idle_manager, timeout_ms, seat);
        ext_idle_notification_v1_add_listener(object, &ext_listener, n);
        n->object = object;
    }
    return 1;
}

void idle_notice_stop(struct idle_notice *n) {
    if (n->object == NULL) return;
    if (n->kde)
        org_kde_kwin_idle_timeout_release(n->object);
    else
        ext_idle_notification_v1_destroy(n->object);
    n->object = NULL;
    n->idle = 0;
}
