/*
 * x11_witness - a client of the test's own on the X server that DISPLAY
 * names, reading what mj_host's x11 mechanism should change there:
 *
 *   x11_witness sample COUNT MS   COUNT lines "T_MS IDLE_MS X Y", one
 *                                 every MS: the time since the first, the
 *                                 server's idle time (MIT-SCREEN-SAVER)
 *                                 and the pointer's place
 *   x11_witness warp X Y          puts the pointer at (X, Y)
 *   x11_witness activity COUNT MS COUNT motions of the test's own, one
 *                                 every MS: a user at work
 *
 * It exits 1 with a message when the server cannot be read, 2 on a usage
 * error.
 */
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

static void motion(int x, int y) {
    xcb_generic_error_t *error = xcb_request_check(
        conn, xcb_test_fake_input_checked(conn, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root,
                                          (int16_t)x, (int16_t)y, 0));
    if (error != NULL) fail("the server refused an XTEST motion");
}

static void activity(long count, long ms) {
    long i;
    for (i = 0; i < count; ++i) {
        motion(10 + (int)(i % 2), 10);
        if (i + 1 < count) sleep_ms(ms);
    }
}

int main(int argc, char **argv) {
    int screen = 0;
    xcb_screen_iterator_t it;
    if (argc != 4) {
        fputs("usage: x11_witness sample COUNT MS | warp X Y | activity COUNT MS\n", stderr);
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
        activity(atol(argv[2]), atol(argv[3]));
    } else {
        fputs("x11_witness: unknown command\n", stderr);
        return 2;
    }
    xcb_disconnect(conn);
    return 0;
}
