/*
 * mj_host's command line: what it asks, read whole and checked before
 * anything is opened, and the usage text.
 */
#ifndef MJ_HOST_CLI_H
#define MJ_HOST_CLI_H

/* One year. The deadline is computed in milliseconds, which this bound
   keeps far from overflowing. */
#define MAX_SECONDS 31536000L

enum { EXIT_FAILED = 1, EXIT_USAGE = 2 };

struct host_args {
    const char *options;   /* NULL: the back end's default */
    const char *mechanism; /* a name of the table, or "auto" */
    long seconds;          /* -1: until interrupted */
    int json;
    int nudge;
};

enum parse_result { PARSE_RUN, PARSE_DONE, PARSE_USAGE };

/* Reads argv into args. PARSE_DONE: --help or --version was answered on
   standard output; PARSE_USAGE: a usage error was told on standard
   error. */
enum parse_result parse_args(int argc, char **argv, struct host_args *args);

#endif
