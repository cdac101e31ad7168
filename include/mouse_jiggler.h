/*
 * mouse_jiggler.h - the public contract of libmouse_jiggler.
 *
 * The library is the engine of a pointer-nudging tool: it keeps a computer
 * from counting its user as idle by nudging the pointer at a fixed interval
 * from a background thread, or once on request.
 *
 * Everything crosses this interface as NUL-terminated text or integers:
 *
 *   - options go in as a short JSON object, e.g. {"dry_run":true,"interval_s":30};
 *   - state comes out of mj_status() as a one-line JSON document;
 *   - a call that fails returns 0 and leaves its reason in mj_last_error().
 *
 * On Linux there is no input-injection mechanism: a nudge succeeds only in
 * dry-run mode, where the library keeps the schedule, the record and the
 * status but injects nothing. Without "dry_run" a start or a nudge fails
 * with "input injection is Windows-only (use dry_run on this platform)".
 *
 * The library allocates no heap memory, touches no files, prints nothing and
 * reads no environment. It creates one thread, the background worker, which
 * runs with all signals blocked. A child forked during a run has no worker:
 * there the run shows as stopped and a new mj_start works. Unloading the
 * library or exiting the process stops and joins a worker still running.
 *
 * The header compiles as C89 and later and as C++98 and later.
 */

/*
 * Options
 *
 * An options text is a JSON object. Every key is optional: a key that is
 * missing, or whose value cannot be read, keeps its default. Unknown keys
 * are ignored; numbers are truncated toward zero and clamped into range
 * (NaN to the lowest value), never refused.
 *
 *   key               default   values
 *   "mode"            "zen"     "zen" or "move"; any other string is refused
 *   "interval_s"      60        seconds between background nudges, 1 to 3600
 *   "dx", "dy"        1, 1      pointer offset of a nudge, -200 to 200
 *   "only_when_idle"  true      true, false or a number (non-zero is true);
 *                               stored and reported, not consulted on Linux
 *   "dry_run"         false     like "only_when_idle"; must be true on Linux
 *
 * In "move" mode a nudge of dx 0 and dy 0 becomes dx 1. The text is not
 * parsed as a whole: each key is found by searching for it in double quotes
 * followed by a colon, at any depth of nesting, and the first such
 * occurrence wins. A NULL or empty options text stands for all defaults.
 */

/*
 * Error texts
 *
 * mj_last_error() returns "" or one of these four texts, exactly:
 *
 *   "options must be a JSON object"
 *       mj_start, mj_nudge_now: the options text, after white space, does
 *       not begin with "{".
 *   "mode must be \"zen\" or \"move\""   (the inner quotes are part of it)
 *       mj_start, mj_nudge_now: "mode" is a string other than the two.
 *   "input injection is Windows-only (use dry_run on this platform)"
 *       mj_start, mj_nudge_now: "dry_run" is not set.
 *   "pthread_create failed"
 *       mj_start: the worker thread could not be created.
 */

/*
 * Returned texts
 *
 * mj_status(), mj_last_error() and mj_version() return library-owned text:
 * never NULL, never to be written through or freed. Each function returns
 * the same pointer on every call, valid as long as the library is loaded
 * (after dlclose() it dangles). What it points to changes as follows:
 *
 *   mj_status()      valid until the next call of mj_status() from any
 *                    thread;
 *   mj_last_error()  valid until the next call that writes the error
 *                    channel: a refused or failed mj_start or mj_nudge_now,
 *                    or a successful mj_start, which clears it;
 *   mj_version()     never changes while the library is loaded.
 *
 * A host that makes these calls from several threads copies each text out
 * under a lock of its own, held across the call and the copy.
 */
#ifndef MOUSE_JIGGLER_H
#define MOUSE_JIGGLER_H

#include <stdint.h>

#include "mouse_jiggler_version.h"

#if defined(MJ_BUILDING_LIBRARY)
#define MJ_API __attribute__((visibility("default")))
#else
#define MJ_API
#endif

/*
 * No exported function throws. C++11 and later say so with noexcept; C++98
 * and C++03 say it with an empty throw() list, which makes the same promise
 * there. C has neither.
 */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define MJ_NOEXCEPT noexcept
#elif defined(__cplusplus)
#define MJ_NOEXCEPT throw()
#else
#define MJ_NOEXCEPT
#endif

#if defined(__cplusplus)
extern "C" {
#endif

/*
 * Start a background run with the given options, replacing any run that is
 * going on. The worker makes its first nudge interval_s seconds after the
 * start, then one every interval_s seconds, checking about every 250 ms.
 *
 * options_json may be NULL or empty; the defaults then apply, which lack
 * "dry_run", so the start is refused on Linux.
 *
 * Returns 1 when the run has started. Returns 0 when the options are
 * rejected, when "dry_run" is not set (both leave a run that is going on
 * untouched), or when the worker thread cannot be created (the old run is
 * then already stopped and the state reset to the new settings).
 *
 * mj_start and mj_stop may be called from several threads; the library
 * serialises them, so at most one worker ever exists.
 */
MJ_API int32_t mj_start(const char *options_json) MJ_NOEXCEPT;

/*
 * Stop the background run, if any, and wait for its worker to end. Once it
 * returns no further counted nudge happens. The finished run's settings,
 * counters and times stay visible in mj_status(). Always returns 1.
 */
MJ_API int32_t mj_stop(void) MJ_NOEXCEPT;

/*
 * Render the library's state as a one-line JSON document of nineteen
 * members: "active", the run's settings, the counters, "idle_s",
 * "since_last_nudge_s", "next_nudge_in_s", "running_s", "last_reset_idle",
 * "last_method", "platform", "mechanism" and "version".
 *
 * Returns a pointer to a library-owned buffer, the same on every call; its
 * text is valid until the next call of mj_status() from any thread. Hosts
 * that poll from several threads should copy the text out under a lock of
 * their own.
 */
MJ_API const char *mj_status(void) MJ_NOEXCEPT;

/*
 * Make one nudge now with the given options, independent of any background
 * run: it changes neither the run's counters nor its schedule, only the
 * last method ("dry-run" or "none") shown by mj_status().
 *
 * Returns 1 on success (dry run), 0 when the options are rejected or
 * "dry_run" is not set. Safe to call from any thread at any time.
 */
MJ_API int32_t mj_nudge_now(const char *options_json) MJ_NOEXCEPT;

/*
 * The user's idle time in milliseconds. Always -1 on Linux: it is not
 * available there.
 */
MJ_API int32_t mj_idle_ms(void) MJ_NOEXCEPT;

/*
 * The message of the most recent recorded failure, or "" before the first
 * one. A successful start clears it; a successful nudge and a stop leave it.
 *
 * Returns a pointer to a library-owned buffer, the same on every call; its
 * text is valid until the next call that records a failure or starts a run.
 */
MJ_API const char *mj_last_error(void) MJ_NOEXCEPT;

/*
 * The version of the library that is loaded, as "MAJOR.MINOR.PATCH": the
 * values of MJ_VERSION_MAJOR, MJ_VERSION_MINOR and MJ_VERSION_PATCH in the
 * header it was built with, which may differ from the header a host was
 * built against. A fixed text, valid as long as the library is loaded.
 */
MJ_API const char *mj_version(void) MJ_NOEXCEPT;

#if defined(__cplusplus)
}
#endif

#endif /* MOUSE_JIGGLER_H */
