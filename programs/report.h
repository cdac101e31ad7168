/*
 * What mj_host shows: one line per reading, as text or as JSON, or one
 * line rewritten in place on a terminal; and the checks that what it
 * wrote went out.
 */
#ifndef MJ_HOST_REPORT_H
#define MJ_HOST_REPORT_H

#include "mechanism.h"

#include <stddef.h>

/* The host's own record of what it carried out, beside the library's. */
struct host_record {
    const char *mechanism; /* the name in use */
    const char *method;    /* what a nudge does */
    int carries_out;       /* the mechanism has a nudge of its own */
    long long performed, skipped, failed;
    int holding; /* 1 while an inhibitor is held */
    char error[MECH_TEXT];
};

enum output { OUT_LINES, OUT_JSON, OUT_TERMINAL };

/* Where the readings go, and what was shown there last. */
struct display {
    enum output out;
    int columns;      /* room for the line on a terminal, 0 when piped */
    char shown[1536]; /* a status document fits in 1024 bytes */
};

/* The room for the status line on the terminal on standard output. */
int terminal_columns(void);

/* The text that shows one reading of the library's document `doc` with
   the host's record, into out (size bytes): on a terminal a redraw of
   the line, where only the last reading ends the line; piped, a line,
   or "" where it would tell nothing new (as text: the counts, state,
   hold and error unchanged; as JSON: the same line). */
void reading_text(struct display *d, const struct host_record *r, const char *doc, int last,
                  char *out, size_t size);

/* The report of an immediate nudge: the JSON line, or a sentence. */
void show_nudge(enum output out, const struct host_record *r, const char *doc);

/* Sends out what standard output's stdio stream holds (the answers that
   are not a run's). Returns 0 when everything written to it so far has
   gone out, else the errno of the failure, or -1 for a write that failed
   earlier and whose errno is gone. */
int stdout_fault(void);

/* Reports a write fault, as coreutils do; returns exit status 1. */
int write_error(int fault);

/* The exit status of a command whose status so far is `status`, once its
   output is checked: a command whose output was lost has failed. */
int checked_exit(int status);

#endif
