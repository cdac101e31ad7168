/*
 * mj_host's command line: what it asks, read whole and checked before
 * anything is opened, and the usage text.
 */
#ifndef MJ_HOST_CLI_H
#define MJ_HOST_CLI_H

#include "options_check.h"

/* One year. The deadline is computed in milliseconds, which this bound
   keeps far from overflowing. */
#define MAX_SECONDS 31536000L

enum { EXIT_FAILED = 1, EXIT_USAGE = 2 };

struct host_args {
    const char *options; /* the text of --options; NULL where none was given */
    /* The options read from --options (where this build reads it) and
       from the flags --interval, --mode, --dx, --dy and --always. */
    struct host_options values;
    const char *mechanism; /* a name of the table, or "auto" */
    long seconds;          /* -1: until interrupted */
    long pid;              /* --pid: the process to outlast; 0: none */
    char **command;        /* COMMAND and its arguments, NULL-terminated; NULL: none */
    int json;
    int nudge;
};

enum parse_result { PARSE_RUN, PARSE_DONE, PARSE_USAGE };

/* Reads argv into args. PARSE_DONE: --help, --version or
   --list-mechanisms was answered on standard output; PARSE_USAGE: a usage
   error was told on standard error. */
enum parse_result parse_args(int argc, char **argv, struct host_args *args);

#endif
