/*
 * The table of back ends: the one place that names them. Its order is
 * that of --help and of auto's tries: the first back end of auto that
 * suits the session and opens is taken. wayland comes first: in a
 * Wayland session x11's probe passes it by (Xwayland's idle time is not
 * the compositor's), and elsewhere wayland finds no compositor. GNOME's
 * offers neither of wayland's ways, and there gnome comes next.
 */
#include "mechanism.h"

#include <stddef.h>
#include <string.h>

extern const struct mechanism mech_none, mech_wayland, mech_x11, mech_gnome, mech_portal,
    mech_screensaver, mech_logind;

const struct mechanism *const mechanisms[] = {
    &mech_none,   &mech_wayland,     &mech_x11,    &mech_gnome,
    &mech_portal, &mech_screensaver, &mech_logind, NULL,
};

const struct mechanism *find_mechanism(const char *name) {
    const struct mechanism *const *m;
    for (m = mechanisms; *m != NULL; ++m) {
        if (strcmp((*m)->name, name) == 0) return *m;
    }
    return NULL;
}
