/*
 * x11: each nudge is an input event on the X server that DISPLAY names,
 * made with the XTEST extension, so that the server counts the user as
 * active (its idle time, as MIT-SCREEN-SAVER and the SYNC IDLETIME
 * counter read it, starts again from 0). A server without XTEST gets a
 * reset of its screen saver instead (what XResetScreenSaver sends).
 *
 * "move" is a relative motion by (dx, dy) and its exact reverse, with
 * (dx, dy) shortened where the screen's current edge is nearer; the
 * pointer's place and the screen's size are read under a server grab,
 * so that no other client moves it in between, and a user's own motion
 * meanwhile is kept, not undone. "zen" is a motion to where the pointer
 * already is.
 *
 * Every reply is awaited through the event loop, within the call
 * timeout: a server that stops answering fails the run, it never holds
 * it, and the connection is made within the same bound (x11_connect.c).
 * Another mj_host on the display is told of by x11_presence.c.
 */
#include "mechanism.h"

#include <stddef.h>

#if MJ_HOST_X11
#include "loop.h"
#include "x11_await.h"
#include "x11_connect.h"
#include "x11_presence.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xtest.h>

static xcb_connection_t *conn;
static xcb_window_t default_root;
static int has_xtest, has_screensaver;
static const char *display;
static struct source x_source;

static int connection_lost(char *why) {
    const int code = xcb_connection_has_error(conn);
    if (code == 0) return 0;
    snprintf(why, MECH_TEXT, "lost the connection to the X server '%s': %s", display,
             x11_connection_fault(code));
    return 1;
}

/* The connection on the loop: reading its events is what notices a
   server that has gone. Replies stay queued in xcb for their waiter. */
static void x_prepare(struct source *s, int *fd, short *events, long long *deadline) {
    (void)s;
    (void)deadline;
    *fd = xcb_get_file_descriptor(conn);
    *events = POLLIN;
}

static int x_dispatch(struct source *s, short revents, char *why) {
    xcb_generic_event_t *event;
    (void)s;
    (void)revents;
    while ((event = xcb_poll_for_event(conn)) != NULL) free(event);
    return !connection_lost(why);
}

static int extension_present(xcb_extension_t *ext) {
    const xcb_query_extension_reply_t *reply = xcb_get_extension_data(conn, ext);
    return reply != NULL && reply->present;
}

/* Xwayland's idle time is not the compositor's: there an X motion may not
   keep the session awake. */
static int x11_probe(char *why) {
    const char *type = getenv("XDG_SESSION_TYPE");
    const char *wayland = getenv("WAYLAND_DISPLAY");
    if (type != NULL && strcmp(type, "wayland") == 0)
        return snprintf(why, MECH_TEXT,
                        "the session is Wayland (XDG_SESSION_TYPE is wayland), where Xwayland's "
                        "idle time may not be the compositor's"),
               0;
    if (wayland != NULL && *wayland != '\0')
        return snprintf(why, MECH_TEXT,
                        "the session is Wayland (WAYLAND_DISPLAY is set), where Xwayland's idle "
                        "time may not be the compositor's"),
               0;
    return 1;
}

static int x11_open(struct mech_caps *caps, char *why) {
    int screen_number = 0, n;
    xcb_screen_iterator_t it;
    display = getenv("DISPLAY");
    if (display == NULL || *display == '\0') {
        snprintf(why, MECH_TEXT, "DISPLAY is not set");
        return 0;
    }
    conn = x11_connect(display, &screen_number, why);
    if (conn == NULL) return 0;
    it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    for (n = screen_number; it.rem > 1 && n > 0; --n) xcb_screen_next(&it);
    default_root = it.data->root;
    has_xtest = extension_present(&xcb_test_id);
    has_screensaver = extension_present(&xcb_screensaver_id);
    x_source.prepare = x_prepare;
    x_source.dispatch = x_dispatch;
    loop_add(&x_source);
    x11_presence_mark(conn, default_root, screen_number);
    caps->nudges = 1;
    caps->method = has_xtest ? "xtest-motion" : "reset-screensaver";
    if (!has_xtest) caps->not_for_auto = "the X server has no XTEST extension";
    return 1;
}

/* A reply awaited through the loop. */
struct x_wait {
    unsigned sequence;
    void *reply;
    xcb_generic_error_t *error;
    int got;
};

static int x_replied(void *arg) {
    struct x_wait *w = arg;
    if (!w->got) w->got = xcb_poll_for_reply(conn, w->sequence, &w->reply, &w->error);
    return w->got || xcb_connection_has_error(conn);
}

int x11_await(unsigned sequence, const char *what, void **reply, char *why) {
    struct x_wait w = {sequence, NULL, NULL, 0};
    enum loop_result r;
    xcb_flush(conn);
    r = loop_wait_reply(x_replied, &w);
    if (connection_lost(why)) return 0;
    if (r == LOOP_STOPPED) return snprintf(why, MECH_TEXT, "%s: interrupted", what), 0;
    if (r == LOOP_FAILED) return snprintf(why, MECH_TEXT, "%s", loop_fault()), 0;
    if (!w.got) {
        snprintf(why, MECH_TEXT, "the X server '%s' did not answer %s within %d s", display, what,
                 MECH_CALL_TIMEOUT_MS / 1000);
        return 0;
    }
    if (w.error != NULL || w.reply == NULL) {
        snprintf(why, MECH_TEXT, "the X server refused %s (error %u)", what,
                 w.error ? w.error->error_code : 0u);
        free(w.error);
        free(w.reply);
        return 0;
    }
    *reply = w.reply;
    return 1;
}

/* The errors of requests sent before a reply that has come: xcb holds
   them, and reads no more to tell them. */
static int refused(xcb_void_cookie_t cookie, const char *what, char *why) {
    xcb_generic_error_t *error = xcb_request_check(conn, cookie);
    if (error == NULL) return 0;
    snprintf(why, MECH_TEXT, "the X server refused %s (error %u)", what, error->error_code);
    free(error);
    return 1;
}

/* The pointer's place and its screen's current size (a RandR resize
   changes the root window, not the setup data). */
struct place {
    xcb_window_t root;
    int x, y, width, height;
};

static int read_place(struct place *p, char *why) {
    xcb_query_pointer_reply_t *pointer = NULL;
    xcb_get_geometry_reply_t *geometry = NULL;
    if (!x11_await(xcb_query_pointer(conn, default_root).sequence, "the pointer's place",
                   (void **)&pointer, why))
        return 0;
    p->root = pointer->root;
    p->x = pointer->root_x;
    p->y = pointer->root_y;
    free(pointer);
    if (!x11_await(xcb_get_geometry(conn, p->root).sequence, "the screen's size",
                   (void **)&geometry, why))
        return 0;
    p->width = geometry->width;
    p->height = geometry->height;
    free(geometry);
    return 1;
}

static int clamp(int v, int low, int high) { return v < low ? low : v > high ? high : v; }

static xcb_void_cookie_t motion(xcb_window_t root, int relative, int x, int y) {
    return xcb_test_fake_input_checked(conn, XCB_MOTION_NOTIFY, relative ? 1 : 0, XCB_CURRENT_TIME,
                                       root, (int16_t)x, (int16_t)y, XCB_NONE);
}

/* The there-and-back under a grab, which ends before the reply that
   tells it was done is awaited. */
static int move_and_back(const struct nudge *n, char *why) {
    struct place p;
    xcb_void_cookie_t grab = xcb_grab_server_checked(conn), there, back;
    xcb_get_input_focus_reply_t *sync = NULL;
    int dx, dy, ok;
    if (!read_place(&p, why)) {
        xcb_ungrab_server(conn);
        xcb_flush(conn);
        return 0;
    }
    dx = n->zen ? 0 : clamp(p.x + n->dx, 0, p.width - 1) - p.x;
    dy = n->zen ? 0 : clamp(p.y + n->dy, 0, p.height - 1) - p.y;
    if (n->zen) {
        there = back = motion(p.root, 0, p.x, p.y);
    } else {
        there = motion(p.root, 1, dx, dy);
        back = motion(p.root, 1, -dx, -dy);
    }
    xcb_ungrab_server(conn);
    ok = x11_await(xcb_get_input_focus(conn).sequence, "an XTEST motion", (void **)&sync, why);
    free(sync);
    return ok && !refused(grab, "a server grab", why) && !refused(there, "an XTEST motion", why) &&
           !refused(back, "an XTEST motion", why);
}

static enum nudge_result x11_nudge(const struct nudge *n, char *why) {
    if (!has_xtest) {
        xcb_void_cookie_t reset = xcb_force_screen_saver_checked(conn, XCB_SCREEN_SAVER_RESET);
        xcb_get_input_focus_reply_t *sync = NULL;
        int ok = x11_await(xcb_get_input_focus(conn).sequence, "a screen saver reset",
                           (void **)&sync, why);
        free(sync);
        return ok && !refused(reset, "a screen saver reset", why) ? NUDGE_DONE : NUDGE_FAILED;
    }
    return move_and_back(n, why) ? NUDGE_DONE : NUDGE_FAILED;
}

static long long x11_idle_ms(void) {
    xcb_screensaver_query_info_reply_t *info = NULL;
    char why[MECH_TEXT];
    long long idle;
    if (!has_screensaver || !x11_await(xcb_screensaver_query_info(conn, default_root).sequence,
                                       "the idle time", (void **)&info, why))
        return -1;
    idle = info->ms_since_user_input;
    free(info);
    return idle;
}

static void x11_close(void) {
    loop_remove(&x_source);
    if (conn != NULL) xcb_disconnect(conn);
    conn = NULL;
}
#endif

const struct mechanism mech_x11 = {
    .name = "x11",
    .usage =
        "an XTEST pointer motion on the X server that DISPLAY\n"
        "names (X11 sessions); a screen saver reset where the\n"
        "server lacks XTEST",
    .flags = MECH_IN_AUTO | MECH_EFFECT_SEEN,
#if MJ_HOST_X11
    .probe = x11_probe,
    .open = x11_open,
    .nudge = x11_nudge,
    .idle_ms = x11_idle_ms,
    .close = x11_close,
#else
    .unbuilt = "X11",
#endif
};
