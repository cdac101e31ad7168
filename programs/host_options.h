/*
 * The options text mj_host hands the library. The library keeps the
 * schedule as a dry run and mj_host carries the nudges out, so the text
 * always asks for a dry run.
 */
#ifndef MJ_HOST_HOST_OPTIONS_H
#define MJ_HOST_HOST_OPTIONS_H

#include <stddef.h>

/* Writes into out (size bytes) the user's text with "dry_run":true right
   after its opening brace: the library takes the first occurrence of a
   key, so this one wins over any the user wrote. A text that does not
   open with a brace (after white space) is copied unchanged, so that the
   library's own refusal of it stands. Returns 0 when out is too small. */
int dry_run_options(const char *user, char *out, size_t size);

/* 1 when the user's text sets "dry_run" to false or 0, which mj_host
   overrides (it says so on standard error). */
int asks_for_real_run(const char *user);

#endif
