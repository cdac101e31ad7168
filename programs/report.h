/*
 * What mj_host shows: one line per reading, as text or as JSON, or one
 * line rewritten in place on a terminal; and the checks that what it
 * wrote went out.
 */
#ifndef MJ_HOST_REPORT_H
#define MJ_HOST_REPORT_H

#include "mechanism.h"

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

/* Shows one reading of the library's document `doc` with the host's
   record, and returns output_fault's verdict. On a terminal it replaces
   the line shown before, and only the last reading ends the line. As
   lines, a reading the same as the one before is left out. */
int show_reading(struct display *d, const struct host_record *r, const char *doc, int last);

/* The report of an immediate nudge: the JSON line, or a sentence. */
void show_nudge(enum output out, const struct host_record *r, const char *doc);

/* Sends out what standard output holds. Returns 0 when everything written
   to it so far has gone out, else the errno of the failure, or -1 for a
   write that failed earlier and whose errno is gone. */
int output_fault(void);

/* Reports a fault of output_fault, as coreutils do; returns exit status 1. */
int write_error(int fault);

/* The exit status of a command whose status so far is `status`, once its
   output is checked: a command whose output was lost has failed. */
int checked_exit(int status);

#endif
