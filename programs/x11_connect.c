/*
 * The connection to the X server within the call timeout (x11_connect.h).
 * xcb_connect blocks until the server has sent its setup, so a thread of
 * its own makes it, and reads the extensions' data, which waits on the
 * server too; the main thread waits for it through the loop and may give
 * up on it, in which case the thread closes what it made. The thread
 * inherits the command's mask: no signal is ever delivered to it.
 */
#include "x11_connect.h"

#include "loop.h"
#include "mechanism.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <unistd.h>
#include <xcb/screensaver.h>
#include <xcb/xtest.h>

/* Why a connection failed, from xcb_connection_has_error's code. */
const char *x11_connection_fault(int code) {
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

/* The attempt; `mu` guards the fields after it. */
struct attempt {
    pthread_mutex_t mu;
    int done_pipe[2];
    int finished, abandoned;
    xcb_connection_t *conn;
    int screen;
};

static struct attempt attempt = {PTHREAD_MUTEX_INITIALIZER, {-1, -1}, 0, 0, NULL, 0};

static void *connect_main(void *unused) {
    int screen = 0, abandoned;
    xcb_connection_t *c = xcb_connect(NULL, &screen);
    (void)unused;
    /* The extensions' data is read here too: it waits on the server. */
    if (xcb_connection_has_error(c) == 0) {
        xcb_get_extension_data(c, &xcb_test_id);
        xcb_get_extension_data(c, &xcb_screensaver_id);
    }
    pthread_mutex_lock(&attempt.mu);
    abandoned = attempt.abandoned;
    attempt.conn = c;
    attempt.screen = screen;
    attempt.finished = 1;
    pthread_mutex_unlock(&attempt.mu);
    if (abandoned) {
        xcb_disconnect(c);
    } else if (write(attempt.done_pipe[1], "", 1) < 0) {
        /* The waiter reads the flag at its deadline anyway. */
    }
    return NULL;
}

static struct source attempt_source;
static int attempt_seen;

static void attempt_prepare(struct source *s, int *fd, short *events, long long *deadline) {
    (void)s;
    (void)deadline;
    *fd = attempt.done_pipe[0];
    *events = POLLIN;
}

static int attempt_dispatch(struct source *s, short revents, char *why) {
    (void)s;
    (void)revents;
    (void)why;
    attempt_seen = 1;
    return 1;
}

static int attempt_done(void *arg) {
    (void)arg;
    return attempt_seen;
}

xcb_connection_t *x11_connect(const char *display, int *screen, char *why) {
    pthread_t thread;
    enum loop_result r;
    xcb_connection_t *conn;
    int code;
    if (pipe2(attempt.done_pipe, O_CLOEXEC) != 0 ||
        pthread_create(&thread, NULL, connect_main, NULL) != 0) {
        snprintf(why, MECH_TEXT, "cannot start connecting to display '%s'", display);
        return NULL;
    }
    pthread_detach(thread);
    attempt_source.prepare = attempt_prepare;
    attempt_source.dispatch = attempt_dispatch;
    loop_add(&attempt_source);
    r = loop_wait_reply(attempt_done, NULL);
    loop_remove(&attempt_source);
    pthread_mutex_lock(&attempt.mu);
    if (!attempt.finished) {
        attempt.abandoned = 1;
        loop_keep_stray_thread();
    }
    conn = attempt.finished ? attempt.conn : NULL;
    *screen = attempt.screen;
    pthread_mutex_unlock(&attempt.mu);
    if (conn == NULL) {
        if (r == LOOP_STOPPED) {
            snprintf(why, MECH_TEXT, "connecting to display '%s': interrupted", display);
        } else {
            snprintf(why, MECH_TEXT, "the X server '%s' did not answer within %d s", display,
                     MECH_CALL_TIMEOUT_MS / 1000);
        }
        return NULL;
    }
    code = xcb_connection_has_error(conn);
    if (code != 0) {
        snprintf(why, MECH_TEXT, "cannot open display '%s': %s", display,
                 x11_connection_fault(code));
        xcb_disconnect(conn);
        return NULL;
    }
    return conn;
}
