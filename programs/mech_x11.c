/*
 * x11: each nudge is an input event on the X server that DISPLAY names,
 * made with the XTEST extension, so that the server counts the user as
 * active (its idle time, as MIT-SCREEN-SAVER and the SYNC IDLETIME
 * counter read it, starts again from 0).
 *
 * Motions are absolute: a relative there-and-back motion drifts at the
 * screen's edges, where the server clamps the way out but not the way
 * back. "move" goes to the start plus (dx, dy), clamped to the screen,
 * and back to the exact start; "zen" is a motion to where the pointer is.
 *
 * A server without XTEST gets a reset of its screen saver instead (what
 * XResetScreenSaver sends), which restarts the idle time without an
 * input event.
 */
#include "mechanism.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

static xcb_connection_t *conn;
static xcb_window_t default_root;
static int has_xtest;
static int has_screensaver;

/* Why a connection failed, from xcb_connection_has_error's code. */
static const char *connection_fault(int code) {
    switch (code) {
        case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
            return "an extension it needs is missing";
        case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
            return "out of memory";
        case XCB_CONN_CLOSED_PARSE_ERR:
            return "the display name cannot be read";
        case XCB_CONN_CLOSED_INVALID_SCREEN:
            return "the display has no such screen";
        default:
            return "the connection failed or was refused";
    }
}

static int extension_present(xcb_extension_t *ext) {
    const xcb_query_extension_reply_t *reply = xcb_get_extension_data(conn, ext);
    return reply != NULL && reply->present;
}

static int x11_open(char *why) {
    const char *display = getenv("DISPLAY");
    int screen_number = 0, code;
    const xcb_setup_t *setup;
    xcb_screen_iterator_t it;
    if (display == NULL || *display == '\0') {
        snprintf(why, MECH_TEXT, "DISPLAY is not set");
        return 0;
    }
    conn = xcb_connect(NULL, &screen_number);
    code = xcb_connection_has_error(conn);
    if (code != 0) {
        snprintf(why, MECH_TEXT, "cannot open display '%s': %s", display, connection_fault(code));
        xcb_disconnect(conn);
        conn = NULL;
        return 0;
    }
    setup = xcb_get_setup(conn);
    it = xcb_setup_roots_iterator(setup);
    for (; it.rem > 0 && screen_number > 0; --screen_number) xcb_screen_next(&it);
    default_root = it.data->root;
    has_xtest = extension_present(&xcb_test_id);
    has_screensaver = extension_present(&xcb_screensaver_id);
    return 1;
}

static const char *x11_method(void) { return has_xtest ? "xtest-motion" : "reset-screensaver"; }

static int connection_lost(char *why) {
    const int code = xcb_connection_has_error(conn);
    if (code == 0) return 0;
    snprintf(why, MECH_TEXT, "lost the connection to the X server: %s", connection_fault(code));
    return 1;
}

/* The screen that holds the pointer: its root window, size and the
   pointer's place on it. */
struct pointer_place {
    xcb_window_t root;
    int x, y, width, height;
};

static int find_pointer(struct pointer_place *p, char *why) {
    xcb_query_pointer_reply_t *reply =
        xcb_query_pointer_reply(conn, xcb_query_pointer(conn, default_root), NULL);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    if (reply == NULL) {
        if (!connection_lost(why)) snprintf(why, MECH_TEXT, "cannot read the pointer's place");
        return 0;
    }
    p->root = reply->root;
    p->x = reply->root_x;
    p->y = reply->root_y;
    free(reply);
    for (; it.rem > 0; xcb_screen_next(&it)) {
        if (it.data->root == p->root) {
            p->width = it.data->width_in_pixels;
            p->height = it.data->height_in_pixels;
            return 1;
        }
    }
    snprintf(why, MECH_TEXT, "the pointer is on a screen the server does not list");
    return 0;
}

static int clamp(int v, int low, int high) { return v < low ? low : v > high ? high : v; }

static int request_failed(xcb_void_cookie_t cookie, const char *what, char *why) {
    xcb_generic_error_t *error = xcb_request_check(conn, cookie);
    if (error == NULL) return connection_lost(why);
    snprintf(why, MECH_TEXT, "the X server refused %s (error %u)", what, error->error_code);
    free(error);
    return 1;
}

static int motion(const struct pointer_place *p, int x, int y, char *why) {
    /* Detail 0: absolute coordinates on root. */
    const xcb_void_cookie_t cookie = xcb_test_fake_input_checked(
        conn, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, p->root, (int16_t)x, (int16_t)y, XCB_NONE);
    return !request_failed(cookie, "an XTEST motion", why);
}

static int x11_nudge(const struct nudge *n, char *why) {
    struct pointer_place p;
    if (!has_xtest)
        return !request_failed(xcb_force_screen_saver_checked(conn, XCB_SCREEN_SAVER_RESET),
                               "a screen saver reset", why);
    if (!find_pointer(&p, why)) return 0;
    if (n->zen) return motion(&p, p.x, p.y, why);
    return motion(&p, clamp(p.x + n->dx, 0, p.width - 1), clamp(p.y + n->dy, 0, p.height - 1),
                  why) &&
           motion(&p, p.x, p.y, why);
}

static int x11_check(char *why) {
    xcb_generic_event_t *event;
    /* Reading the events is what notices a server that has gone. */
    while ((event = xcb_poll_for_event(conn)) != NULL) free(event);
    return !connection_lost(why);
}

static long long x11_idle_ms(void) {
    xcb_screensaver_query_info_reply_t *info;
    long long idle;
    if (!has_screensaver) return -1;
    info = xcb_screensaver_query_info_reply(conn, xcb_screensaver_query_info(conn, default_root),
                                            NULL);
    if (info == NULL) return -1;
    idle = info->ms_since_user_input;
    free(info);
    return idle;
}

static void x11_close(void) {
    if (conn != NULL) xcb_disconnect(conn);
    conn = NULL;
}

const struct mechanism mech_x11 = {"x11",     x11_open,  x11_method,  NULL,
                                   x11_nudge, x11_check, x11_idle_ms, x11_close};
