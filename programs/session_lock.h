/*
 * Whether the session is locked, as logind tells it: the LockedHint of
 * the session's org.freedesktop.login1.Session on the system bus, which
 * the desktop's screen locker keeps. A nudge on a locked session keeps
 * nobody's work from idling and may wake the unlock prompt, so a run
 * leaves its nudges out while the session is locked; what it holds stays
 * held.
 *
 * The session is the one XDG_SESSION_ID names, else the caller's own
 * (logind's "auto"). Where logind cannot tell (no system bus, no logind,
 * no session for this process), the session counts as unlocked.
 */
#ifndef MJ_HOST_SESSION_LOCK_H
#define MJ_HOST_SESSION_LOCK_H

/* Finds the session and reads its hint once, quietly: 1 where logind
   tells, 0 where it cannot. */
int session_lock_open(void);

/* 1 while the session is locked, read afresh through a bounded call; 0
   where it is not, or where logind cannot tell. A read that fails after
   a first one worked is said once, and the hint is not read again. */
int session_locked(void);

void session_lock_close(void);

#endif
