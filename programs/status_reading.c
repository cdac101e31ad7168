/*
 * Finds a member by plain text search for its quoted key and colon; the document is neither parsed
 * nor changed.
 */
#include "status_reading.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

long long status_member(const char *doc, const char *key) {
    char pattern[64];
    const char *at;
    snprintf(pattern, sizeof pattern, "\"%s\":", key);
    at = strstr(doc, pattern);
    return at == NULL ? -1 : strtoll(at + strlen(pattern), NULL, 10);
}

void status_text(const char *doc, const char *key, char *out, size_t size) {
    char pattern[64];
    const char *at;
    size_t n = 0;
    snprintf(pattern, sizeof pattern, "\"%s\":\"", key);
    at = strstr(doc, pattern);
    if (at != NULL) {
        /* Stops one byte early for the closing NUL, so size must be at least 1. */
        at += strlen(pattern);
        while (at[n] != '\0' && at[n] != '"' && n + 1 < size) ++n;
        memcpy(out, at, n);
    }
    out[n] = '\0';
}
