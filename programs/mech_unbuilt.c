/*
 * The mechanisms of a build without their support: each is there to be
 * named, and says why it cannot open.
 */
#include "mechanism.h"

#include <stdio.h>

/* Pastes var into the function names, so several expansions can share this file without their
   statics clashing. The check goes through the open function, so both fail with the same reason in
   why. The last line has no semicolon: each use supplies it. */
#define UNBUILT(var, label, support)                                      \
    static int var##_open(char *why) {                                    \
        snprintf(why, MECH_TEXT, "built without %s support", support);    \
        return 0;                                                         \
    }                                                                     \
    static const char *var##_method(void) { return ""; }                  \
    static int var##_check(char *why) { return var##_open(why); }         \
    static void var##_close(void) {}                                      \
    const struct mechanism var = {label, var##_open,  var##_method, NULL, \
                                  NULL,  var##_check, NULL,         var##_close}

#if !MJ_HOST_X11
/* An undefined MJ_HOST_X11 counts as 0 in #if, so this stub is then compiled too; its open writes
   "built without X11 support". */
UNBUILT(mech_x11, "x11", "X11");
#endif
#if !MJ_HOST_DBUS
UNBUILT(mech_portal, "portal", "D-Bus");
UNBUILT(mech_screensaver, "screensaver", "D-Bus");
UNBUILT(mech_logind, "logind", "D-Bus");
#endif
