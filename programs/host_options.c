#include "host_options.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char *skip_space(const char *s) {
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
    return s;
}

int dry_run_options(const char *user, char *out, size_t size) {
    const char *brace = skip_space(user);
    int n;
    if (*brace != '{') {
        n = snprintf(out, size, "%s", user);
    } else {
        const char *rest = brace + 1;
        /* An empty object stays valid JSON: no comma before its end. */
        const char *sep = *skip_space(rest) == '}' ? "" : ",";
        n = snprintf(out, size, "%.*s{\"dry_run\":true%s%s", (int)(brace - user), user, sep, rest);
    }
    return n >= 0 && (size_t)n < size;
}

int asks_for_real_run(const char *user) {
    const char *key = strstr(user, "\"dry_run\"");
    const char *value;
    char *end;
    double number;
    if (key == NULL) return 0;
    value = skip_space(key + strlen("\"dry_run\""));
    if (*value != ':') return 0;
    value = skip_space(value + 1);
    if (strncmp(value, "false", 5) == 0) return 1;
    number = strtod(value, &end);
    return end != value && number == 0.0;
}
