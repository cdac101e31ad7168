/*
 * wayland: keeps the session awake through the Wayland compositor itself,
 * whatever desktop services it has (sway, labwc, river, phoc, KWin...).
 * What it does is decided at open, from what the compositor offers:
 *
 * - "idle-inhibit": an idle inhibitor (zwp_idle_inhibit_manager_v1) on a
 *   surface of the layer shell's overlay layer (zwlr_layer_shell_v1), held
 *   for the whole run. The surface is 1x1 and fully transparent, takes no
 *   input and no keyboard focus, and has a buffer attached, since KWin
 *   honours an inhibitor only on a mapped surface. A layer surface takes no
 *   part in the window layout, where an xdg toplevel would be tiled.
 * - "virtual-pointer": where there is no such hold but a virtual pointer
 *   (zwlr_virtual_pointer_manager_v1, as phoc has), each counted nudge is
 *   a relative motion of it, "move" by (dx, dy) and back, "zen" of zero,
 *   either of which restarts the compositor's idle time.
 *
 * The compositor tells no idle time, only idle notifications (compositor.h),
 * so "only_when_idle" is read from one that is started again after each
 * of the host's motions and each reading: the user was idle since then
 * when it has idled and never resumed. The host's own motions come before
 * it starts, so they never count as the user's.
 */
#include "mechanism.h"

#include <stddef.h>

#if MJ_HOST_WAYLAND
#include "compositor.h"
#include "idle-inhibit-unstable-v1-client-protocol.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

/* The idle notification that tells the user's activity between readings:
   short, so that it has idled by the next reading however short the
   interval (a second at least). */
#define ACTIVITY_NOTICE_MS 250

static struct compositor conn;
static struct zwp_idle_inhibit_manager_v1 *inhibit_manager;
static struct zwlr_layer_shell_v1 *layer_shell;
static struct zwlr_virtual_pointer_manager_v1 *pointer_manager;
static struct wl_compositor *surfaces;
static struct wl_shm *shm;
static struct wl_surface *surface;
static struct zwlr_layer_surface_v1 *layer_surface;
static struct wl_buffer *buffer;
static struct zwp_idle_inhibitor_v1 *inhibitor;
static struct zwlr_virtual_pointer_v1 *pointer;
static struct idle_notice activity;
static uint32_t configure_serial;
static int configured;

/* The globals the hold needs, and the nudges', that are not offered, as
   "a, b and c"; "" where all are. */
static void list_missing(const enum global_kind *kinds, size_t count, char *out, size_t size) {
    size_t i, n = 0, listed = 0;
    out[0] = '\0';
    for (i = 0; i < count; ++i) n += conn.names[kinds[i]] == 0;
    for (i = 0; i < count; ++i) {
        if (conn.names[kinds[i]] != 0) continue;
        ++listed;
        snprintf(out + strlen(out), size - strlen(out), "%s%s",
                 listed == 1   ? ""
                 : listed == n ? " and "
                               : ", ",
                 global_name(kinds[i]));
    }
}

static int can_hold(const struct compositor *c) {
    return c->names[GLOBAL_IDLE_INHIBIT] && c->names[GLOBAL_LAYER_SHELL] &&
           c->names[GLOBAL_COMPOSITOR] && c->names[GLOBAL_SHM];
}

/* The virtual pointer, on the session's seat. phoc makes its seat for the
   first input device, so where there is none yet the compositor picks the
   seat and the seat then shows in the registry. */
static int plug_pointer(char *why) {
    pointer_manager = compositor_bind(&conn, GLOBAL_VIRTUAL_POINTER, 1);
    pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointer_manager,
                                                                     compositor_seat(&conn));
    return compositor_sync(&conn, why);
}

/* For another back end's run: whether this compositor offers what this
   one uses, on a connection of its own. */
static int wayland_would_work(void) {
    struct compositor c;
    char why[MECH_TEXT];
    int offered;
    if (!compositor_connect(&c, why)) return 0;
    offered = c.names[GLOBAL_VIRTUAL_POINTER] || can_hold(&c);
    compositor_disconnect(&c);
    return offered;
}

static void wayland_close(void);

static int wayland_open(struct mech_caps *caps, char *why) {
    static const enum global_kind needed[] = {GLOBAL_IDLE_INHIBIT, GLOBAL_LAYER_SHELL,
                                              GLOBAL_COMPOSITOR, GLOBAL_SHM,
                                              GLOBAL_VIRTUAL_POINTER};
    const int single = caps->single;
    char missing[MECH_TEXT];
    if (!compositor_connect(&conn, why)) return 0;
    if (conn.names[GLOBAL_VIRTUAL_POINTER] && (single || !can_hold(&conn))) {
        if (!plug_pointer(why)) return wayland_close(), 0;
        /* The first reading asks what the user did since the start. */
        idle_notice_start(&activity, &conn, ACTIVITY_NOTICE_MS);
        caps->nudges = 1;
        caps->method = "virtual-pointer";
        return 1;
    }
    if (can_hold(&conn)) {
        caps->holds = 1;
        caps->method = "idle-inhibit";
        return 1;
    }
    list_missing(needed, sizeof needed / sizeof needed[0], missing, sizeof missing);
    wayland_close();
    return snprintf(why, MECH_TEXT,
                    "the compositor offers neither an idle inhibitor on a layer surface nor a "
                    "virtual pointer: it lacks %s",
                    missing),
           0;
}

static void on_configure(void *data, struct zwlr_layer_surface_v1 *s, uint32_t serial,
                         uint32_t width, uint32_t height) {
    (void)data;
    (void)s;
    (void)width;
    (void)height;
    configure_serial = serial;
    configured = 1;
}

static void on_closed(void *data, struct zwlr_layer_surface_v1 *s) {
    (void)data;
    (void)s;
    compositor_fail(&conn, "the compositor closed the surface that holds the idle inhibitor");
}

static const struct zwlr_layer_surface_v1_listener layer_listener = {on_configure, on_closed};

static int configure_came(void *arg) {
    (void)arg;
    return configured || conn.gone[0] != '\0';
}

/* A 1x1 buffer whose one pixel is fully transparent (ARGB8888, which
   every compositor takes, all zero), in shared memory that is unlinked
   at once. */
static struct wl_buffer *transparent_pixel(char *why) {
    char name[64];
    struct wl_shm_pool *pool;
    struct wl_buffer *b;
    int fd;
    snprintf(name, sizeof name, "/mj_host-%ld-%lld", (long)getpid(), loop_now_ms());
    fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return snprintf(why, MECH_TEXT, "shm_open: %s", strerror(errno)), NULL;
    shm_unlink(name);
    if (ftruncate(fd, 4) != 0) {
        snprintf(why, MECH_TEXT, "ftruncate: %s", strerror(errno));
        close(fd);
        return NULL;
    }
    shm = compositor_bind(&conn, GLOBAL_SHM, 1);
    /* libwayland sends a duplicate of the descriptor, and the buffer keeps
       the memory: neither the pool nor the descriptor is needed after. */
    pool = wl_shm_create_pool(shm, fd, 4);
    close(fd);
    b = wl_shm_pool_create_buffer(pool, 0, 1, 1, 4, WL_SHM_FORMAT_ARGB8888);
    wl_shm_pool_destroy(pool);
    return b;
}

static int wayland_hold(const char *reason, char *why) {
    struct wl_region *nothing;
    enum loop_result r;
    (void)reason; /* the protocols carry no reason */
    surfaces = compositor_bind(&conn, GLOBAL_COMPOSITOR, 1);
    layer_shell = compositor_bind(&conn, GLOBAL_LAYER_SHELL, 3);
    inhibit_manager = compositor_bind(&conn, GLOBAL_IDLE_INHIBIT, 1);
    surface = wl_compositor_create_surface(surfaces);
    nothing = wl_compositor_create_region(surfaces);
    wl_surface_set_input_region(surface, nothing);
    wl_region_destroy(nothing);
    layer_surface = zwlr_layer_shell_v1_get_layer_surface(
        layer_shell, surface, NULL, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "mj_host");
    zwlr_layer_surface_v1_add_listener(layer_surface, &layer_listener, NULL);
    zwlr_layer_surface_v1_set_size(layer_surface, 1, 1);
    zwlr_layer_surface_v1_set_anchor(
        layer_surface, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT);
    zwlr_layer_surface_v1_set_keyboard_interactivity(
        layer_surface, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
    /* The first commit carries no buffer; the compositor answers it with
       the surface's configure. */
    wl_surface_commit(surface);
    r = loop_wait_reply(configure_came, NULL);
    if (conn.gone[0] != '\0') return snprintf(why, MECH_TEXT, "%s", conn.gone), 0;
    if (r == LOOP_STOPPED) return snprintf(why, MECH_TEXT, "interrupted"), 0;
    if (r != LOOP_DONE)
        return snprintf(why, MECH_TEXT,
                        "the compositor did not configure the layer surface within %d ms",
                        MECH_CALL_TIMEOUT_MS),
               0;
    zwlr_layer_surface_v1_ack_configure(layer_surface, configure_serial);
    buffer = transparent_pixel(why);
    if (buffer == NULL) return 0;
    wl_surface_attach(surface, buffer, 0, 0);
    wl_surface_damage(surface, 0, 0, 1, 1);
    wl_surface_commit(surface);
    inhibitor = zwp_idle_inhibit_manager_v1_create_inhibitor(inhibit_manager, surface);
    return compositor_sync(&conn, why);
}

static enum nudge_result wayland_nudge(const struct nudge *n, char *why) {
    const uint32_t t = (uint32_t)loop_now_ms();
    if (n->zen) {
        zwlr_virtual_pointer_v1_motion(pointer, t, 0, 0);
        zwlr_virtual_pointer_v1_frame(pointer);
    } else {
        zwlr_virtual_pointer_v1_motion(pointer, t, wl_fixed_from_int(n->dx),
                                       wl_fixed_from_int(n->dy));
        zwlr_virtual_pointer_v1_frame(pointer);
        zwlr_virtual_pointer_v1_motion(pointer, t, wl_fixed_from_int(-n->dx),
                                       wl_fixed_from_int(-n->dy));
        zwlr_virtual_pointer_v1_frame(pointer);
    }
    /* Started after the motions, which the compositor takes in order, so
       that they are not the user's. */
    idle_notice_stop(&activity);
    idle_notice_start(&activity, &conn, ACTIVITY_NOTICE_MS);
    return compositor_sync(&conn, why) ? NUDGE_DONE : NUDGE_FAILED;
}

/* Idle since the last motion or reading: as long as that, for the caller
   that compares it with the time since the host's last motion; 0 where
   the user was active since. -1 where the compositor cannot tell, or
   before the first reading. */
static long long wayland_idle_ms(void) {
    const long long now = loop_now_ms();
    long long idle = -1;
    if (compositor_idle_protocol(&conn) == NULL) return -1;
    if (activity.object != NULL)
        idle = activity.idle && !activity.resumed ? now - activity.started_ms : 0;
    idle_notice_stop(&activity);
    idle_notice_start(&activity, &conn, ACTIVITY_NOTICE_MS);
    return idle;
}

static void wayland_close(void) {
    idle_notice_stop(&activity);
    /* The inhibitor goes first: everything else only serves it. */
    if (inhibitor != NULL) zwp_idle_inhibitor_v1_destroy(inhibitor);
    if (layer_surface != NULL) zwlr_layer_surface_v1_destroy(layer_surface);
    if (surface != NULL) wl_surface_destroy(surface);
    if (buffer != NULL) wl_buffer_destroy(buffer);
    if (pointer != NULL) zwlr_virtual_pointer_v1_destroy(pointer);
    if (pointer_manager != NULL) zwlr_virtual_pointer_manager_v1_destroy(pointer_manager);
    if (inhibit_manager != NULL) zwp_idle_inhibit_manager_v1_destroy(inhibit_manager);
    /* The layer shell has a destructor request from version 3 on. */
    if (layer_shell != NULL && wl_proxy_get_version((struct wl_proxy *)layer_shell) >= 3)
        zwlr_layer_shell_v1_destroy(layer_shell);
    else if (layer_shell != NULL)
        wl_proxy_destroy((struct wl_proxy *)layer_shell);
    if (surfaces != NULL) wl_compositor_destroy(surfaces);
    if (shm != NULL) wl_shm_destroy(shm);
    inhibitor = NULL;
    layer_surface = NULL;
    surface = NULL;
    buffer = NULL;
    pointer = NULL;
    pointer_manager = NULL;
    inhibit_manager = NULL;
    layer_shell = NULL;
    surfaces = NULL;
    shm = NULL;
    configured = 0;
    compositor_disconnect(&conn);
}
#endif

const struct mechanism mech_wayland = {
    .name = "wayland",
    .usage =
        "the compositor's own idle inhibitor, held for the run\n"
        "on an invisible layer surface (sway, labwc, river,\n"
        "KWin); where it has none, a virtual pointer motion at\n"
        "each nudge (phoc); GNOME's offers neither, and there\n"
        "gnome is the way",
    .flags = MECH_IN_AUTO | MECH_EFFECT_SEEN,
#if MJ_HOST_WAYLAND
    .open = wayland_open,
    .hold = wayland_hold,
    .nudge = wayland_nudge,
    .idle_ms = wayland_idle_ms,
    .would_work = wayland_would_work,
    .close = wayland_close,
#else
    .unbuilt = "Wayland",
#endif
};
