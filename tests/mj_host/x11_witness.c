/*
 * x11_witness - a client of the test's own on the X server that DISPLAY
 * names, reading what mj_host's x11 mechanism should change there:
 *
 *   x11_witness sample COUNT MS   COUNT lines "T_MS IDLE_MS X Y", one
 *                                 every MS: the time since the first, the
 *                                 server's idle time (MIT-SCREEN-SAVER)
 *                                 and the pointer's place
 *   x11_witness warp X Y          puts the pointer at (X, Y)
 *   x11_witness activity COUNT MS [X1 Y1 X2 Y2]
 *                                 COUNT motions of the test's own, one
 *                                 every MS, back and forth between (10, 10)
 *                                 and (11, 10) or the two points given: a
 *                                 user at work
 *   x11_witness motions MS        each pointer motion on the root window
 *                                 for MS: a line "ready" once it
 *                                 watches, then "T_MS X Y" for each
 *                                 motion event, where the pointer went
 *
 * It exits 1 with a message when the server cannot be read, 2 on a usage
 * error.
 */
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

static xcb_connection_t *conn;
static xcb_window_t root;

static long long now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static void sleep_ms(long ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, NULL);
}

static void fail(const char *what) {
    fprintf(stderr, "x11_witness: %s\n", what);
    exit(1);
}

static void sample(long count, long ms) {
    const long long start = now_ms();
    long i;
    for (i = 0; i < count; ++i) {
        xcb_screensaver_query_info_cookie_t info_cookie = xcb_screensaver_query_info(conn, root);
        xcb_query_pointer_cookie_t pointer_cookie = xcb_query_pointer(conn, root);
        xcb_screensaver_query_info_reply_t *info =
            xcb_screensaver_query_info_reply(conn, info_cookie, NULL);
        xcb_query_pointer_reply_t *pointer = xcb_query_pointer_reply(conn, pointer_cookie, NULL);
        if (info == NULL || pointer == NULL) fail("cannot read the idle time or the pointer");
        printf("%lld %u %d %d\n", now_ms() - start, info->ms_since_user_input, pointer->root_x,
               pointer->root_y);
        fflush(stdout);
        free(info);
        free(pointer);
        if (i + 1 < count) sleep_ms(ms);
    }
}

/* The core MotionNotify events of the root window: on a server with no
   other windows, every motion of the pointer, one event each. */
static void motions(long ms) {
    const uint32_t mask = XCB_EVENT_MASK_POINTER_MOTION;
    xcb_get_input_focus_reply_t *sync;
    long long start;
    int fd = xcb_get_file_descriptor(conn);
    if (xcb_request_check(conn, xcb_change_window_attributes_checked(conn, root, XCB_CW_EVENT_MASK,
                                                                     &mask)) != NULL)
        fail("cannot watch the root window's motions");
    sync = xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), NULL);
    free(sync);
    puts("ready");
    fflush(stdout);
    start = now_ms();
    for (;;) {
        xcb_generic_event_t *event;
        const long long left = start + ms - now_ms();
        struct pollfd p = {fd, POLLIN, 0};
        if (left <= 0) break;
        while ((event = xcb_poll_for_event(conn)) != NULL) {
            if ((event->response_type & 0x7f) == XCB_MOTION_NOTIFY) {
                const xcb_motion_notify_event_t *m = (const xcb_motion_notify_event_t *)event;
                printf("%lld %d %d\n", now_ms() - start, m->root_x, m->root_y);
                fflush(stdout);
            }
            free(event);
        }
        if (xcb_connection_has_error(conn)) fail("lost the display");
        poll(&p, 1, (int)(left < 100 ? left : 100));
    }
}

static void motion(int x, int y) {
    xcb_generic_error_t *error = xcb_request_check(
        conn, xcb_test_fake_input_checked(conn, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root,
                                          (int16_t)x, (int16_t)y, 0));
    if (error != NULL) fail("the server refused an XTEST motion");
}

/* Motions back and forth between (x[0], y[0]) and (x[1], y[1]). */
static void activity(long count, long ms, const int x[2], const int y[2]) {
    long i;
    for (i = 0; i < count; ++i) {
        motion(x[i % 2], y[i % 2]);
        if (i + 1 < count) sleep_ms(ms);
    }
}

int main(int argc, char **argv) {
    int screen = 0;
    xcb_screen_iterator_t it;
    if (argc != 4 && !(argc == 3 && strcmp(argv[1], "motions") == 0) &&
        !(argc == 8 && strcmp(argv[1], "activity") == 0)) {
        fputs(
            "usage: x11_witness sample COUNT MS | warp X Y | activity COUNT MS [X1 Y1 X2 Y2] | "
            "motions MS\n",
            stderr);
        return 2;
    }
    conn = xcb_connect(NULL, &screen);
    if (xcb_connection_has_error(conn)) fail("cannot open the display");
    it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    for (; screen > 0; --screen) xcb_screen_next(&it);
    root = it.data->root;
    if (strcmp(argv[1], "sample") == 0) {
        sample(atol(argv[2]), atol(argv[3]));
    } else if (strcmp(argv[1], "warp") == 0) {
        motion(atoi(argv[2]), atoi(argv[3]));
    } else if (strcmp(argv[1], "activity") == 0) {
        int x[2] = {10, 11}, y[2] = {10, 10};
        if (argc == 8) {
            x[0] = atoi(argv[4]), y[0] = atoi(argv[5]), x[1] = atoi(argv[6]), y[1] = atoi(argv[7]);
        }
        activity(atol(argv[2]), atol(argv[3]), x, y);
    } else if (strcmp(argv[1], "motions") == 0) {
        motions(atol(argv[2]));
    } else {
        fputs("x11_witness: unknown command\n", stderr);
        return 2;
    }
    xcb_disconnect(conn);
    return 0;
}
