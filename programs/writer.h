/*
 * The status output of a run, written by a thread of its own, so that
 * output that blocks (a terminal stopped by Ctrl-S, a pipe nobody reads)
 * never holds up the nudges. Its descriptor is written as it is, blocking:
 * making it non-blocking would change the open file that the command
 * shares with its shell.
 *
 * What waits to go out is bounded: the lines given with writer_keep (the
 * start of a run), the status lines given while the thread had yet to
 * take them, and, while a write is under way (it may be stuck), the
 * newest status line alone: one superseded then is dropped, never
 * queued. A line that does not fit is dropped whole.
 */
#ifndef MJ_HOST_WRITER_H
#define MJ_HOST_WRITER_H

/* Starts the writer on `fd`. 1 on success; 0 with a reason on standard
   error. */
int writer_start(int fd);

/* Queues `text` (whole lines, or a terminal's redraw) to go out after
   what is queued already. */
void writer_keep(const char *text);

/* Queues `text` as the newest status, in place of a status that has not
   gone out yet. */
void writer_status(const char *text);

/* The errno of the first failed write (-1 where none was set), 0 while
   every write went out. Its failure wakes the event loop. */
int writer_fault(void);

/* Waits at most `ms` for what is queued to go out; what has not by then
   is dropped. Returns writer_fault(). */
int writer_finish(long long ms);

#endif
