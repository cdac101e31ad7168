/*
 * logind's idle inhibitor lock on the system bus: Inhibit("idle", ...) in
 * "block" mode returns a descriptor, and the lock lasts until it and all
 * its duplicates are closed. It holds off logind's own IdleAction only,
 * not a desktop's screen lock.
 */
#include "bus.h"
#include "mechanism.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#define LOGIND_NAME "org.freedesktop.login1"
#define LOGIND_PATH "/org/freedesktop/login1"
#define LOGIND_INTERFACE "org.freedesktop.login1.Manager"

static struct bus_service logind;
static int lock_fd = -1;

static int logind_open(char *why) {
    /* IdleAction, the setting that the lock holds off: logind is there
       and is the manager. */
    if (!bus_open(&logind, BUS_SYSTEM, LOGIND_NAME, why) ||
        !bus_read_property(&logind, LOGIND_PATH, LOGIND_INTERFACE, "IdleAction", "s", why) ||
        !bus_follow_owner(&logind, why)) {
        bus_close(&logind);
        return 0;
    }
    return 1;
}

static const char *logind_method(void) { return "inhibit"; }

static int logind_hold(const char *reason, char *why) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message *reply = NULL;
    int fd = -1;
    int r = bus_call(&logind, LOGIND_PATH, LOGIND_INTERFACE, "Inhibit", &error, &reply, "ssss",
                     "idle", "mj_host", reason, "block");
    if (r >= 0) r = sd_bus_message_read(reply, "h", &fd);
    if (r < 0) {
        bus_why(why, &error, r, "Inhibit failed");
    } else {
        /* The message owns its descriptor and closes it when freed: the
           lock is held by a duplicate, one that no child inherits. */
        lock_fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (lock_fd < 0) {
            bus_why(why, NULL, -errno, "cannot keep the lock's descriptor");
            r = -1;
        }
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return r >= 0;
}

static int logind_check(char *why) { return bus_check(&logind, why); }

static void logind_close(void) {
    if (lock_fd >= 0) close(lock_fd);
    lock_fd = -1;
    bus_close(&logind);
}

const struct mechanism mech_logind = {
    "logind", logind_open, logind_method, logind_hold, NULL, logind_check, NULL, logind_close,
};
