/*
 * logind's idle inhibitor lock on the system bus: Inhibit("idle", ...) in
 * "block" mode returns a descriptor, and the lock lasts until it and all
 * its duplicates are closed. It holds off logind's own IdleAction only,
 * not a desktop's screen lock.
 */
#include "mechanism.h"

#include <stddef.h>

#if MJ_HOST_DBUS
#include "bus.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#define LOGIND_NAME "org.freedesktop.login1"
#define LOGIND_PATH "/org/freedesktop/login1"
#define LOGIND_INTERFACE "org.freedesktop.login1.Manager"

static struct bus_service logind;
static int lock_fd = -1;

static int logind_open(struct mech_caps *caps, char *why) {
    sd_bus_message *action = NULL;
    /* IdleAction, the setting that the lock holds off: logind is there
       and is the manager. */
    if (!bus_open(&logind, BUS_SYSTEM, LOGIND_NAME, why) ||
        !bus_get_property(&logind, LOGIND_PATH, LOGIND_INTERFACE, "IdleAction", "s", &action,
                          why)) {
        bus_close(&logind);
        return 0;
    }
    sd_bus_message_unref(action);
    caps->holds = 1;
    caps->method = "inhibit";
    return 1;
}

static int logind_hold(const char *reason, char *why) {
    sd_bus_message *reply = NULL;
    int fd = -1, ok;
    if (!bus_call(&logind, LOGIND_PATH, LOGIND_INTERFACE, "Inhibit", &reply, why, "ssss", "idle",
                  "mj_host", reason, "block"))
        return 0;
    ok = bus_read_reply(reply, "Inhibit", 'h', &fd, why);
    if (ok) {
        /* The message owns its descriptor and closes it when freed: the
           lock is held by a duplicate, one that no child inherits. */
        lock_fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (lock_fd < 0) {
            bus_why(why, NULL, -errno, "cannot keep the lock's descriptor");
            ok = 0;
        } else {
            ok = bus_grant(&logind, reply, why);
        }
    }
    sd_bus_message_unref(reply);
    return ok;
}

static void logind_close(void) {
    if (lock_fd >= 0) close(lock_fd);
    lock_fd = -1;
    bus_close(&logind);
}
#endif

const struct mechanism mech_logind = {
    .name = "logind",
    .usage =
        "a systemd-logind idle inhibitor, held for the run; it\n"
        "acts on logind's IdleAction only, not on a screen lock",
    .flags = MECH_HOLDS_ONLY,
#if MJ_HOST_DBUS
    .open = logind_open,
    .hold = logind_hold,
    .close = logind_close,
#else
    .unbuilt = "D-Bus",
#endif
};
