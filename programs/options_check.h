/*
 * The library's options as mj_host takes them: from --options, a JSON
 * object read strictly (with json-c), and from the flags --interval,
 * --mode, --dx, --dy and --always. The library reads its text leniently
 * (it passes unknown keys over, reads true as 1, clamps a number into its
 * range, takes a text that is cut short), so a typing mistake would run
 * silently on the defaults; here each of those is refused with the key it
 * concerns, and the text handed to the library is written anew from the
 * values read, so that the library gets what the user meant.
 */
#ifndef MJ_HOST_OPTIONS_CHECK_H
#define MJ_HOST_OPTIONS_CHECK_H

#include <stddef.h>

/* The keys of the options text, as the library's header lists them. */
enum option_key {
    KEY_MODE,
    KEY_INTERVAL_S,
    KEY_DX,
    KEY_DY,
    KEY_ONLY_WHEN_IDLE,
    KEY_DRY_RUN,
    KEY_COUNT
};

/* The room for a refusal: one line that names the key. */
#define OPTIONS_WHY 256

struct host_options {
    unsigned given;                /* 1u << key for each key set */
    long value[KEY_COUNT];         /* "mode": 1 zen, 0 move; the flags 1 or 0 */
    const char *source[KEY_COUNT]; /* who set it: "--options", "--interval", ... */
};

/* 1 where this build reads --options itself (it has json-c); 0 where the
   text goes to the library as it is. */
extern const int options_text_checked;

/* Reads `text`, which must be one JSON object whose members are keys of
   the options, each given once, with a value of its type and range.
   1 on success; 0 with the reason in why (OPTIONS_WHY bytes), which names
   the key, or --options where the text is not one JSON object. A build
   without json-c never calls it. */
int options_read_text(struct host_options *o, const char *text, char *why);

/* Sets `key` from the value of the flag `flag` ("--interval"), as the
   flag's text `value` ("30"; NULL for a flag without value, --always).
   0 with the reason where the value is not one the key takes, or where
   the key was set by another source already. */
int options_read_flag(struct host_options *o, enum option_key key, const char *flag,
                      const char *value, char *why);

/* The checks of the options as a whole, once every source is read: a
   "move" nudge must move, so dx and dy may not both be set to 0 (the
   library would make dx 1). 0 with the reason. */
int options_check_whole(const struct host_options *o, char *why);

/* Writes the library's options text: "dry_run":true, then each key set,
   in the header's order. 0 where `size` is too small. */
int options_write(const struct host_options *o, char *out, size_t size);

#endif
