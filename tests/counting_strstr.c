/* A strstr that counts how many bytes of text its searches pass over, for
   tests that show a search stays linear. Written in C, where strstr has one
   signature. */
#include <string.h>

long long mj_test_scanned = 0;

char *strstr(const char *haystack, const char *needle) {
    const size_t n = strlen(needle);
    const char *p;
    for (p = haystack;; ++p) {
        if (strncmp(p, needle, n) == 0) {
            mj_test_scanned += (long long)(p - haystack) + (long long)n;
            return (char *)p;
        }
        if (*p == '\0') {
            mj_test_scanned += (long long)(p - haystack);
            return NULL;
        }
    }
}
