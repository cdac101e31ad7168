/*
 * wayland_witness - a client of the test's own on the compositor that
 * WAYLAND_DISPLAY names, seeing what a session's idle daemon (a screen
 * locker, a power manager) sees:
 *
 *   wayland_witness globals          the compositor's globals, a line
 *                                    "INTERFACE VERSION" each
 *   wayland_witness device SECONDS   plugs a virtual pointer in for
 *                                    SECONDS and never moves it: phoc
 *                                    makes its seat only for a first
 *                                    input device
 *   wayland_witness activity COUNT MS  COUNT motions of a virtual pointer
 *                                    of its own, one every MS: a user at
 *                                    work
 *   wayland_witness idle MS SECONDS  asks for an idle notification of MS
 *                                    milliseconds (ext_idle_notify_v1
 *                                    where offered, else KDE's
 *                                    org_kde_kwin_idle) and prints for
 *                                    SECONDS "T_MS ready PROTOCOL", then
 *                                    "T_MS idled" and "T_MS resumed" as
 *                                    they come
 *
 * T_MS is CLOCK_MONOTONIC in milliseconds, the clock of Python's
 * time.monotonic(), so that a test can set the lines beside its own
 * events. Each line is flushed as it is written.
 *
 * It exits 1 with a message when the compositor cannot be reached or goes
 * away, 3 where it offers no idle protocol, 2 on a usage error.
 */
#include "ext-idle-notify-v1-client-protocol.h"
#include "kde-idle-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wayland-client.h>

static struct wl_display *display;
static struct wl_seat *seat;
static struct ext_idle_notifier_v1 *ext_notifier;
static struct org_kde_kwin_idle *kde_idle;
static struct zwlr_virtual_pointer_manager_v1 *pointers;
static int list_globals;

static long long now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static void fail(const char *what) {
    fprintf(stderr, "wayland_witness: %s\n", what);
    exit(1);
}

static void on_global(void *data, struct wl_registry *registry, uint32_t name,
                      const char *interface, uint32_t version) {
    (void)data;
    if (list_globals) printf("%s %u\n", interface, version);
    if (strcmp(interface, wl_seat_interface.name) == 0 && seat == NULL)
        seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
    else if (strcmp(interface, ext_idle_notifier_v1_interface.name) == 0)
        ext_notifier = wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1);
    else if (strcmp(interface, org_kde_kwin_idle_interface.name) == 0)
        kde_idle = wl_registry_bind(registry, name, &org_kde_kwin_idle_interface, 1);
    else if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        pointers = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
}

static void on_global_remove(void *data, struct wl_registry *registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

static void say(const char *what) { printf("%lld %s\n", now_ms(), what); }

static void ext_idled(void *data, struct ext_idle_notification_v1 *n) {
    (void)data;
    (void)n;
    say("idled");
}

static void ext_resumed(void *data, struct ext_idle_notification_v1 *n) {
    (void)data;
    (void)n;
    say("resumed");
}

static const struct ext_idle_notification_v1_listener ext_listener = {ext_idled, ext_resumed};

static void kde_idled(void *data, struct org_kde_kwin_idle_timeout *t) {
    (void)data;
    (void)t;
    say("idled");
}

static void kde_resumed(void *data, struct org_kde_kwin_idle_timeout *t) {
    (void)data;
    (void)t;
    say("resumed");
}

static const struct org_kde_kwin_idle_timeout_listener kde_listener = {kde_idled, kde_resumed};

static void gone(void) {
    const int code = wl_display_get_error(display);
    fprintf(stderr, "wayland_witness: the compositor went away (%s)\n", strerror(code));
    exit(1);
}

/* Dispatches the compositor's events until `end`, or, with for_seat,
   until the compositor has a seat. */
static void watch(long long end, int for_seat) {
    for (;;) {
        struct pollfd p;
        long long left = end - now_ms();
        int ready;
        if (left <= 0 || (for_seat && seat != NULL)) return;
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0) gone();
        }
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            gone();
        }
        p.fd = wl_display_get_fd(display);
        p.events = POLLIN;
        ready = poll(&p, 1, (int)left);
        if (ready > 0) {
            if (wl_display_read_events(display) < 0) gone();
        } else {
            wl_display_cancel_read(display);
        }
        if (wl_display_dispatch_pending(display) < 0) gone();
    }
}

int main(int argc, char **argv) {
    struct wl_registry *registry;
    long timeout_ms = 0, seconds = 0;
    long long end;
    int device = 0, count = 0;
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (argc == 2 && strcmp(argv[1], "globals") == 0) {
        list_globals = 1;
    } else if (argc == 3 && strcmp(argv[1], "device") == 0) {
        device = 1;
        seconds = strtol(argv[2], NULL, 10);
    } else if (argc == 4 && strcmp(argv[1], "activity") == 0) {
        device = 1;
        count = (int)strtol(argv[2], NULL, 10);
        timeout_ms = strtol(argv[3], NULL, 10);
    } else if (argc == 4 && strcmp(argv[1], "idle") == 0) {
        timeout_ms = strtol(argv[2], NULL, 10);
        seconds = strtol(argv[3], NULL, 10);
    } else {
        fputs(
            "usage: wayland_witness globals | device SECONDS | activity COUNT MS | "
            "idle MS SECONDS\n",
            stderr);
        return 2;
    }
    display = wl_display_connect(NULL);
    if (display == NULL) fail("cannot connect to the compositor (WAYLAND_DISPLAY)");
    registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    if (wl_display_roundtrip(display) < 0) gone();
    if (list_globals) return 0;
    end = now_ms() + seconds * 1000LL;
    if (device) {
        struct zwlr_virtual_pointer_v1 *pointer;
        int i;
        if (pointers == NULL) fail("the compositor offers no virtual pointer");
        pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointers, seat);
        if (wl_display_roundtrip(display) < 0) gone();
        say("plugged");
        for (i = 0; i < count; ++i) {
            const uint32_t t = (uint32_t)now_ms();
            zwlr_virtual_pointer_v1_motion(pointer, t, wl_fixed_from_int(1), 0);
            zwlr_virtual_pointer_v1_motion(pointer, t, wl_fixed_from_int(-1), 0);
            zwlr_virtual_pointer_v1_frame(pointer);
            if (wl_display_roundtrip(display) < 0) gone();
            watch(now_ms() + timeout_ms, 0);
        }
        watch(end, 0);
        return 0;
    }
    watch(end, 1);
    if (seat == NULL) fail("the compositor made no seat");
    if (ext_notifier != NULL) {
        struct ext_idle_notification_v1 *n =
            ext_idle_notifier_v1_get_idle_notification(ext_notifier, (uint32_t)timeout_ms, seat);
        ext_idle_notification_v1_add_listener(n, &ext_listener, NULL);
        if (wl_display_roundtrip(display) < 0) gone();
        say("ready ext_idle_notifier_v1");
    } else if (kde_idle != NULL) {
        struct org_kde_kwin_idle_timeout *t =
            org_kde_kwin_idle_get_idle_timeout(kde_idle, seat, (uint32_t)timeout_ms);
        org_kde_kwin_idle_timeout_add_listener(t, &kde_listener, NULL);
        if (wl_display_roundtrip(display) < 0) gone();
        say("ready org_kde_kwin_idle");
    } else {
        fputs("wayland_witness: the compositor offers no idle protocol\n", stderr);
        return 3;
    }
    watch(end, 0);
    return 0;
}
