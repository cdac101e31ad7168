/*
 * mouse_jiggler.h - the public contract of libmouse_jiggler.
 *
 * The library is the engine of a pointer-nudging tool: it keeps a computer
 * from counting its user as idle by nudging the pointer at a fixed interval
 * from a background thread, or once on request. A host drives it through
 * the seven functions declared below, which exchange only NUL-terminated
 * text and integers: options go in as a short JSON object, such as
 * {"dry_run":true,"interval_s":30}; the state comes out of mj_status() as a
 * one-line JSON document; a call that fails returns 0 and leaves its reason
 * in mj_last_error().
 *
 * On Linux there is no input-injection mechanism: a nudge succeeds only in
 * dry-run mode, where the library keeps the schedule, the record and the
 * status but moves nothing, and the user's idle time is not available.
 *
 * The library allocates no heap memory of its own, touches no files, prints
 * nothing and reads no environment; the one allocation a call causes is the
 * worker's stack and thread block, which pthread_create() allocates when
 * mj_start() creates the worker. Its state is per process and lasts while
 * the library is loaded.
 *
 * This header is the reference for the whole contract. Its sections:
 *
 *   Options                      the options text: keys, defaults, ranges,
 *                                how the text is read
 *   Status document              the members of mj_status(), in order
 *   Error texts                  the messages of mj_last_error(), and when
 *   Returned texts               who owns a returned text, and for how long
 *   Threads, fork and unloading  the worker, signals, fork() and dlclose()
 *   Background run               mj_start(), mj_stop()
 *   Immediate nudge              mj_nudge_now()
 *   State and identity           mj_status(), mj_last_error(), mj_idle_ms(),
 *                                mj_version()
 *
 * The header compiles as C89 and later and as C++98 and later.
 */

/*
 * Options
 * =======
 *
 * mj_start() and mj_nudge_now() take their options as a JSON object in a
 * text. Every key is optional; a NULL or empty text stands for all the
 * defaults.
 *
 *   key               default  range            meaning
 *   "mode"            "zen"    "zen" or "move"  the kind of nudge
 *   "interval_s"      60       1 to 3600        seconds between background nudges
 *   "dx"              1        -200 to 200      horizontal offset of a nudge
 *   "dy"              1        -200 to 200      vertical offset of a nudge
 *   "only_when_idle"  true     true or false    nudge only while the user is idle
 *   "dry_run"         false    true or false    record nudges without injecting input
 *
 * How the text is read:
 *
 *   - After white space it must begin with "{", or it is refused. Beyond
 *     that it is not parsed as JSON: each key is found as the key in double
 *     quotes followed, after white space, by a colon, anywhere in the text:
 *     in nested objects, and after the closing brace too. The first such
 *     occurrence wins; one that is a string value is passed over. Unknown
 *     keys are ignored, and the order of the keys does not matter.
 *   - "mode" takes the string "zen" or "move", exactly (letter case counts);
 *     any other string refuses the text. A value that is not a string is
 *     ignored.
 *   - Every other key ("interval_s", "dx", "dy" and the two flags) takes a
 *     number, true or false. true reads as 1 and false as 0, for a number
 *     key too: {"interval_s":true} gives an interval of 1 and {"dx":false}
 *     a "dx" of 0. Only those letters are compared, so trueish reads as
 *     true.
 *   - A number is a value that begins with a sign or a digit. It is read as
 *     strtod() reads it in the "C" locale, whatever locale the host has set
 *     (fractions, exponents and hexadecimal forms such as 0x10 count; a lone
 *     sign reads as 0), then truncated toward zero: 2.9 gives 2, and -0.9
 *     and 0.5 give 0. Beyond the 32-bit range, and infinities, it saturates
 *     toward the nearer bound; NaN reads as the most negative value.
 *   - A flag is true when its number is not 0 after that truncation: 0.5
 *     and -0.9 read as false, 1.5, 2 and -1 as true.
 *   - A number outside its key's range is clamped into it, never refused:
 *     an "interval_s" of 0 gives 1, one of 5000 gives 3600. So NaN gives 1
 *     for "interval_s", -200 for "dx" and "dy", and true for a flag.
 *   - Any other value (a quoted number, null, an array, .5) is ignored: the
 *     key keeps its default.
 *   - The text need not be complete: a string value runs to the next double
 *     quote or to the end of the text, and no closing brace is needed, so
 *     {"mode":"zen and {"dry_run":true are read as if they were closed.
 *   - In "move" mode a nudge must move: "dx" and "dy" both 0 make "dx" 1.
 *
 * A refused text changes nothing but mj_last_error(); "Error texts" gives
 * the two messages. On Linux "mode", "dx", "dy" and "only_when_idle" are
 * only kept and reported in the status document, and "dry_run" must be
 * true: a start or a nudge without it is refused.
 *
 * The two modes, the kind of nudge that "mode" asks for:
 *
 *   "zen"   a nudge the user does not see: an input event that moves
 *           nothing. mj_host's x11 mechanism makes a pointer motion to
 *           where the pointer already is.
 *   "move"  a nudge that moves the pointer by ("dx", "dy") and back.
 *           mj_host's x11 mechanism moves it by that offset in absolute
 *           coordinates, clamped to the screen, then back to the exact
 *           point it started from. A nudge in this mode must move: "dx"
 *           and "dy" both 0 make "dx" 1 (see above).
 *
 * The library itself carries no nudge out on Linux: in either mode it
 * records the nudge as a dry run ("last_method" "dry-run"), and the modes
 * differ only in the rule on "dx" and "dy" and in the "mode" that the
 * status document shows. mj_host's D-Bus mechanisms (portal, screensaver,
 * logind) hold an idle inhibitor or report user activity, and use no mode.
 * This section is where the modes are defined; the README, the manual page
 * of mj_host and the Python binding refer to it.
 */

/*
 * Status document
 * ===============
 *
 * mj_status() returns one line of JSON, without spaces, of these nineteen
 * members in this order. The "at load" column is the document before any
 * call. A refused call changes one member at most: an mj_nudge_now() refused
 * because "dry_run" is not true sets "last_method" to "none". A refused
 * options text, and an mj_start() refused for want of "dry_run", change
 * nothing in it (an mj_start() whose worker cannot be created has reset the
 * run: see mj_start()). Numbers are integers, and the texts are never
 * escaped, as none of them needs it.
 *
 *    #  member                at load       value
 *    1  "active"              0             1 while a background run goes on, else 0
 *    2  "mode"                "move"        the options of the current run or, after a
 *    3  "interval_s"          0             stop, of the last one; at load all six are
 *    4  "dx"                  0             0, and a "mode" of 0 reads "move"
 *    5  "dy"                  0
 *    6  "only_when_idle"      0
 *    7  "dry_run"             0
 *    8  "nudges"              0             the run's counted nudges that succeeded
 *    9  "skipped"             0             the run's background nudges skipped: 0 on Linux
 *   10  "failed"              0             the run's counted nudges that failed: 0 on Linux
 *   11  "idle_s"              -1            the user's idle time: -1, not available on Linux
 *   12  "since_last_nudge_s"  -1            whole seconds since the run's last counted
 *                                           nudge, -1 if none; it goes on growing after
 *                                           a stop
 *   13  "next_nudge_in_s"     -1            seconds to the next nudge, rounded up, 0 when
 *                                           one is due; -1 when no run goes on
 *   14  "running_s"           0             whole seconds since the run started, 0 when
 *                                           no run goes on
 *   15  "last_reset_idle"     -1            always -1
 *   16  "last_method"         ""            how the last nudge, counted or immediate,
 *                                           went: "dry-run", "none" (refused), or ""
 *                                           when none was made since load or the
 *                                           last start
 *   17  "platform"            "linux"       the platform the library is built for
 *   18  "mechanism"           "none"        how input is injected: "none" on Linux
 *   19  "version"             mj_version()  the text of mj_version()
 *
 * The members are copied from the library's state in one hold of its state
 * lock, so they always belong to one moment. The copy is formatted after
 * that lock is released, under a lock of the status text's own that the
 * worker never takes: hosts that poll the status, however many, do not
 * hold up the schedule.
 */

/*
 * Error texts
 * ===========
 *
 * mj_last_error() returns "" before the first failure and after a
 * successful mj_start(); otherwise the message of the most recent failure,
 * which is one of these four, exactly (written as C string literals):
 *
 *   "options must be a JSON object"
 *       mj_start(), mj_nudge_now(): the options text, after white space,
 *       does not begin with "{".
 *   "mode must be \"zen\" or \"move\""
 *       mj_start(), mj_nudge_now(): "mode" is a string other than those two.
 *   "input injection is Windows-only (use dry_run on this platform)"
 *       mj_start(), mj_nudge_now(): "dry_run" is not true, which includes
 *       a NULL or empty options text.
 *   "pthread_create failed"
 *       mj_start(): the worker thread could not be created.
 *
 * A call that meets several of these reports the first in this list. A
 * successful mj_nudge_now() and mj_stop() leave the last message in place.
 */

/*
 * Returned texts
 * ==============
 *
 * mj_status(), mj_last_error() and mj_version() return text owned by the
 * library: never NULL, never to be written through or freed. Each returns
 * the same pointer on every call, valid as long as the library is loaded
 * (after dlclose() it dangles); each function's own block says until when
 * the text behind it stays as it is. A later call rewrites the status and
 * error texts in place, so a host that makes these calls from several
 * threads copies each text out under a lock of its own, held across the
 * call and the copy.
 */

/*
 * Threads, fork and unloading
 * ===========================
 *
 *   - Every function may be called from any thread. mj_start() and
 *     mj_stop() are serialised by the library: however many threads call
 *     them at once, at most one worker exists, and once mj_stop() returns
 *     no further counted nudge happens. mj_idle_ms(), mj_last_error() and
 *     mj_version() take no lock.
 *   - The worker of a background run is the only thread the library
 *     creates. It runs with all signals blocked, so the host's signal
 *     handlers run on the host's own threads.
 *   - While a start is under way in another thread, mj_status() can show
 *     the new settings and zeroed counters with "active" still 0.
 *   - No function is a cancellation point. mj_start() and mj_stop(), which
 *     wait for the worker to end, hold off the calling thread's
 *     cancellation while they work and give it back its own state before
 *     they return; the others wait for nothing. A request that arrives
 *     during a call (pthread_cancel() with the default, deferred type) thus
 *     takes effect at the caller's next cancellation point, once the call
 *     has done all its work: a run stopped and its worker joined, or a new
 *     run going on. Asynchronous cancellation (PTHREAD_CANCEL_ASYNCHRONOUS)
 *     of a thread inside the library is undefined, as for most of the C
 *     library.
 *   - A process that forks during a run gets a child without a worker: in
 *     the child the run shows as stopped ("active" 0) with its record,
 *     mj_stop() returns at once and a new mj_start() works. The parent's
 *     run goes on. A fork() waits for an mj_start() or mj_stop() under way
 *     in another thread to return.
 *   - The library registers its fork handlers as it is loaded, and holds
 *     its locks between them. Fork handlers of a host (pthread_atfork())
 *     run outside that window when they are registered after the library
 *     was loaded, and may then call any function of the library: for a host
 *     linked with it, in main() or later. A host that loads the library with
 *     dlopen() registers fork handlers that call the library after loading
 *     it; one registered before would hang in fork(). A host that
 *     registered them after loading, then unloads the library with
 *     dlclose() and loads it again, has them registered before this new
 *     load: they would hang in fork() as well.
 *   - Unloading the library (dlclose()) or leaving the process through
 *     exit() while a run goes on first stops and joins the worker. Calling
 *     mj_stop() first is still the clean way.
 *   - The state is per copy of the library: a process that holds a static
 *     copy (linked from libmouse_jiggler.a) and loads the shared library as
 *     well has two states and two workers, and neither copy sees the other.
 *     So has a process that loads a copy with dlmopen() into a namespace
 *     of its own; such a copy registers its fork handlers with that
 *     namespace's C library, whose handlers the host's fork() does not run.
 *   - A child made without the library's fork handlers: by _Fork(), by the
 *     clone() or clone3() system call (without CLONE_VM), or by fork() in
 *     a process that holds a dlmopen() copy, for that copy. Such a child
 *     inherits the library's state as the fork found it, with no handler
 *     to put it in order. The library tells from the process id that a run
 *     it inherits is not its own: mj_stop() and mj_start() there wait for
 *     no worker, mj_stop() leaves the run stopped ("active" 0) with its
 *     record, mj_start() starts a run of the child's own, and leaving the
 *     child through exit() waits for nothing. Until its first mj_stop() or
 *     mj_start(), the child's mj_status() shows the parent's run as the
 *     fork found it, "active" 1 included (checking the process id there
 *     would cost more than the rest of the call). A lock of the library
 *     that another thread held at the fork stays held in the child, and
 *     the child's next call that takes it never returns; so, as POSIX says
 *     of any child of a multi-threaded process, such a child calls only
 *     async-signal-safe functions (of the library's, mj_idle_ms(),
 *     mj_version() and mj_last_error()) until it calls exec(), unless it
 *     knows that no other thread was inside the library when it was made.
 *     A child that shares its parent's memory (vfork(), CLONE_VM) calls
 *     none of the library's functions.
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
 * Background run
 * ==============
 */

/*
 * Start a background run with the options in options_json (see "Options"),
 * replacing any run that is going on: its worker is stopped and joined, the
 * counters and times are reset, and a new worker is created. The worker
 * makes the first nudge interval_s seconds after the start, then one every
 * interval_s seconds after the one before, checking about every 250 ms, so
 * each nudge comes at most one check late. It names itself "mj-worker", the
 * name that top -H and debuggers show.
 *
 * options_json may be NULL or empty: the defaults then apply, which lack
 * "dry_run", so the start is refused on Linux.
 *
 * Returns 1 when the run has started; mj_last_error() is then "". Returns 0,
 * with the reason in mj_last_error() (see "Error texts"):
 *
 *   - when the options text is refused or "dry_run" is not true: a run that
 *     is going on goes on with its settings and counters;
 *   - when the worker thread cannot be created: the old run is then already
 *     stopped and the new settings stand, with zeroed counters and no run
 *     going on.
 *
 * May be called from any thread; it is serialised with mj_stop(). Not
 * async-signal-safe: it takes locks and creates a thread, so it must not be
 * called from a signal handler.
 *
 * Not a cancellation point: it finishes, its join included, before a
 * pending cancellation of the calling thread takes effect.
 */
MJ_API int32_t mj_start(const char *options_json) MJ_NOEXCEPT;

/*
 * Stop the background run, if one is going on, and wait for its worker to
 * end; once it returns no further counted nudge happens. The finished run's
 * settings, counters and times stay in the status document, with "active"
 * 0, "next_nudge_in_s" -1 and "running_s" 0. Leaves mj_last_error() as it
 * is.
 *
 * Always returns 1, with no run going on too. May be called from any
 * thread; it is serialised with mj_start(). Not async-signal-safe: it takes
 * locks and joins a thread, so it must not be called from a signal handler.
 *
 * Not a cancellation point: it finishes, its join included, before a
 * pending cancellation of the calling thread takes effect.
 */
MJ_API int32_t mj_stop(void) MJ_NOEXCEPT;

/*
 * Immediate nudge
 * ===============
 */

/*
 * Make one nudge now with the options in options_json (see "Options"),
 * apart from any background run: it counts no nudge and does not move the
 * schedule. Of the status document it changes only "last_method": "dry-run"
 * when the nudge succeeds, "none" when "dry_run" is not true.
 *
 * options_json may be NULL or empty: the defaults then apply, which lack
 * "dry_run", so the nudge is refused on Linux.
 *
 * Returns 1 when the nudge succeeds (a dry run), leaving mj_last_error() as
 * it is. Returns 0, with the reason in mj_last_error() (see "Error texts"),
 * when the options text is refused ("last_method" is then unchanged) or
 * "dry_run" is not true.
 *
 * May be called from any thread at any time, during a run too. Not
 * async-signal-safe: it takes the state lock, so it must not be called from
 * a signal handler.
 *
 * Not a cancellation point: it finishes before a pending cancellation of
 * the calling thread takes effect.
 */
MJ_API int32_t mj_nudge_now(const char *options_json) MJ_NOEXCEPT;

/*
 * State and identity
 * ==================
 */

/*
 * Render the library's state as the one-line JSON document of "Status
 * document".
 *
 * Returns a pointer to a library-owned buffer (see "Returned texts"), the
 * same on every call; its text stays as it is until the next call of
 * mj_status() from any thread. Changes nothing else. May be called from any
 * thread at any time. Not async-signal-safe: it takes the state lock and
 * the status text's lock and formats with snprintf(), so it must not be
 * called from a signal handler.
 *
 * Not a cancellation point: it finishes before a pending cancellation of
 * the calling thread takes effect.
 */
MJ_API const char *mj_status(void) MJ_NOEXCEPT;

/*
 * Return the user's idle time in milliseconds: always -1 on Linux, where it
 * is not available. May be called from any thread at any time.
 * Async-signal-safe: it may be called from a signal handler.
 *
 * Not a cancellation point: it finishes before a pending cancellation of
 * the calling thread takes effect.
 */
MJ_API int32_t mj_idle_ms(void) MJ_NOEXCEPT;

/*
 * Return the message of the most recent failure, or "" (see "Error texts").
 *
 * Returns a pointer to a library-owned buffer (see "Returned texts"), the
 * same on every call; its text stays as it is until the next call that
 * writes it: a refused or failed mj_start() or mj_nudge_now(), or a
 * successful mj_start(), which clears it. May be called from any thread at
 * any time. The call itself is async-signal-safe and may be made from a
 * signal handler, but the text may then be half rewritten by the code the
 * signal interrupted or by another thread: a handler may keep the pointer,
 * not rely on the text.
 *
 * Not a cancellation point: it finishes before a pending cancellation of
 * the calling thread takes effect.
 */
MJ_API const char *mj_last_error(void) MJ_NOEXCEPT;

/*
 * Return the version of the library that is loaded, as "MAJOR.MINOR.PATCH":
 * the text of MJ_VERSION_STRING, made of MJ_VERSION_MAJOR, MJ_VERSION_MINOR
 * and MJ_VERSION_PATCH, in the header it was built with, which may differ
 * from the header a host was built against. MJ_VERSION_NUMBER gives the
 * same version as one integer, MAJOR * 10000 + MINOR * 100 + PATCH (10000
 * for 1.0.0), for comparisons in #if.
 *
 * Returns a fixed library-owned text (see "Returned texts") that never
 * changes while the library is loaded. May be called from any thread at any
 * time. Async-signal-safe: it may be called from a signal handler.
 *
 * Not a cancellation point: it finishes before a pending cancellation of
 * the calling thread takes effect.
 */
MJ_API const char *mj_version(void) MJ_NOEXCEPT;

#if defined(__cplusplus)
}
#endif

#endif /* MOUSE_JIGGLER_H */
