/*
 * Reading members out of the library's status document. Its format is
 * fixed (one line, no spaces, each key once), so a member is found by its
 * quoted key and a colon.
 */
#ifndef MJ_HOST_STATUS_READING_H
#define MJ_HOST_STATUS_READING_H

#include <stddef.h>

/* The integer member `key` of a status document, or -1 when it is missing. */
long long status_member(const char *doc, const char *key);

/* The string member `key` of a status document into out, "" when missing
   (cut to size - 1 bytes). */
void status_text(const char *doc, const char *key, char *out, size_t size);

#endif
