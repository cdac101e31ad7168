/*
 * mj_host's --help text, with the back ends' lines from their table.
 */
#ifndef MJ_HOST_USAGE_H
#define MJ_HOST_USAGE_H

/* Writes the usage text to standard output. */
void usage(void);

#endif
