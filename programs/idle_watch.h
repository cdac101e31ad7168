/*
 * The effect check: where the compositor tells idleness (a Wayland
 * compositor with ext_idle_notify_v1 or org_kde_kwin_idle), a run that
 * holds or nudges asks it for an idle notification, so that mj_host never
 * reports a hold or nudges that do not take effect.
 *
 * A run that holds asks for IDLE_WATCH_HOLD_MS, a run that nudges for
 * twice the interval plus 2 s (with "only_when_idle" the idle time may
 * near twice the interval). If the compositor says the session went idle
 * all the same, the back end's effect is not seen by the compositor: the
 * run ends with a message that names the mechanism that would work, unless
 * something the compositor does not see may still honour the hold (the
 * back end's honoured_elsewhere), which is then warned of once.
 *
 * Where nothing tells idleness (no WAYLAND_DISPLAY, or a compositor
 * without either protocol, as GNOME's), nothing is watched.
 */
#ifndef MJ_HOST_IDLE_WATCH_H
#define MJ_HOST_IDLE_WATCH_H

#include "mechanism.h"

#define IDLE_WATCH_HOLD_MS 5000

/* Starts watching the run of `m`, open with `caps` and holding what it
   holds, whose nudges come every interval_ms. Does nothing for a back end
   whose effect the compositor cannot see (no MECH_EFFECT_SEEN) or where
   nothing tells idleness. Once started, the verdict ends the run through
   the loop (LOOP_FAILED, with the reason in loop_fault()). */
void idle_watch_start(const struct mechanism *m, const struct mech_caps *caps,
                      long long interval_ms);

/* Stops watching; safe when nothing is watched, and twice. */
void idle_watch_stop(void);

#endif
