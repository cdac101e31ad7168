/*
 * The process a run lasts for: a command that mj_host runs (mj_host
 * COMMAND...), or one it watches (--pid). Either is followed through a
 * pidfd, a source of the event loop, so that its end is seen at once
 * wherever the loop is, with no SIGCHLD handler and no polling.
 */
#ifndef MJ_HOST_CHILD_H
#define MJ_HOST_CHILD_H

#include "mechanism.h"

/* The exit statuses of a command that could not be started, as env and
   timeout give them. */
enum { EXIT_NOT_FOUND = 127, EXIT_CANNOT_RUN = 126 };

/* Runs argv[0], found on PATH, with the arguments that follow, the signal
   mask that mj_host started with and its standard descriptors. From now
   on the stop signals that a process sends mj_host are passed on to the
   command; a terminal's, which reached the command too, are not. 1 on
   success; 0 with the reason in why (MECH_TEXT bytes) and the exit status
   to end with in *status (127 not found, 126 found but not runnable). */
int child_spawn(char *const argv[], int *status, char *why);

/* Watches the process `pid`, which need not be mj_host's child. 1 on
   success; 0 with the reason ("No such process"). */
int child_watch(long pid, char *why);

/* 1 once the process has ended (arg unused: a loop_wait condition). */
int child_ended(void *arg);

/* The status to exit with once it has ended: the command's exit status,
   128 + N where signal N ended it; 0 for a watched process, whose status
   is its parent's to read. */
int child_exit_status(void);

/* Closes the pidfd; the process, if it still runs, is left alone. */
void child_close(void);

#endif
