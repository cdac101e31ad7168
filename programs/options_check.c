#include "options_check.h"

#include <stdio.h>
#include <string.h>

#if MJ_HOST_JSON_C
#include <json-c/json.h>
#endif

enum key_kind { KIND_NUMBER, KIND_MODE, KIND_FLAG };

/* The header's Options table: name, type and range. */
static const struct key_spec {
    const char *name;
    enum key_kind kind;
    long min, max;
} keys[KEY_COUNT] = {
    [KEY_MODE] = {"mode", KIND_MODE, 0, 1},
    [KEY_INTERVAL_S] = {"interval_s", KIND_NUMBER, 1, 3600},
    [KEY_DX] = {"dx", KIND_NUMBER, -200, 200},
    [KEY_DY] = {"dy", KIND_NUMBER, -200, 200},
    [KEY_ONLY_WHEN_IDLE] = {"only_when_idle", KIND_FLAG, 0, 1},
    [KEY_DRY_RUN] = {"dry_run", KIND_FLAG, 0, 1},
};

/* What a key takes, for a refusal: "a whole number from 1 to 3600". */
static void takes(enum option_key key, char *out, size_t size) {
    const struct key_spec *k = &keys[key];
    if (k->kind == KIND_NUMBER) {
        snprintf(out, size, "a whole number from %ld to %ld", k->min, k->max);
    } else if (k->kind == KIND_MODE) {
        snprintf(out, size, "zen or move");
    } else {
        snprintf(out, size, "true or false");
    }
}

/* Records the key's value from `source`. A key given twice is a fault,
   as neither value could be said to win (the library takes the first,
   json-c the last); each flag is read once, its last value. */
static int set_key(struct host_options *o, enum option_key key, long value, const char *source,
                   char *why) {
    const unsigned bit = 1u << key;
    if (o->given & bit) {
        if (strcmp(o->source[key], source) == 0)
            return snprintf(why, OPTIONS_WHY, "%s: %s is given twice", source, keys[key].name), 0;
        return snprintf(why, OPTIONS_WHY, "%s and %s both set %s", o->source[key], source,
                        keys[key].name),
               0;
    }
    o->given |= bit;
    o->value[key] = value;
    o->source[key] = source;
    return 1;
}

/* A whole number in decimal, an optional minus sign then digits, within
   [min, max]: strtol would also take blanks, a plus sign and other bases. */
static int whole_number(const char *text, long min, long max, long *value) {
    const int negative = *text == '-';
    long v = 0;
    const char *p = text + negative;
    if (*p == '\0') return 0;
    for (; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return 0;
        v = v * 10 + (*p - '0');
        if (v > 100000) return 0; /* far outside every range, and far from overflow */
    }
    if (negative) v = -v;
    if (v < min || v > max) return 0;
    *value = v;
    return 1;
}

int options_read_flag(struct host_options *o, enum option_key key, const char *flag,
                      const char *value, char *why) {
    const struct key_spec *k = &keys[key];
    char what[64];
    long v = 1;
    if (k->kind == KIND_FLAG) {
        /* --always is the one flag of this kind: only_when_idle false. */
        v = 0;
    } else if (k->kind == KIND_MODE) {
        if (strcmp(value, "zen") != 0 && strcmp(value, "move") != 0) {
            takes(key, what, sizeof what);
            return snprintf(why, OPTIONS_WHY, "%s takes %s, not '%s'", flag, what, value), 0;
        }
        v = strcmp(value, "zen") == 0;
    } else if (!whole_number(value, k->min, k->max, &v)) {
        takes(key, what, sizeof what);
        return snprintf(why, OPTIONS_WHY, "%s takes %s, not '%s'", flag, what, value), 0;
    }
    return set_key(o, key, v, flag, why);
}

int options_check_whole(const struct host_options *o, char *why) {
    const unsigned both = 1u << KEY_DX | 1u << KEY_DY;
    if ((o->given & 1u << KEY_MODE) && o->value[KEY_MODE] == 0 && (o->given & both) == both &&
        o->value[KEY_DX] == 0 && o->value[KEY_DY] == 0)
        return snprintf(why, OPTIONS_WHY,
                        "mode move needs a dx or dy other than 0 (%s sets dx, %s dy)",
                        o->source[KEY_DX], o->source[KEY_DY]),
               0;
    return 1;
}

int options_write(const struct host_options *o, char *out, size_t size) {
    size_t n;
    int i, w = snprintf(out, size, "{\"dry_run\":true");
    if (w < 0 || (size_t)w >= size) return 0;
    n = (size_t)w;
    for (i = 0; i < KEY_COUNT; ++i) {
        const long v = o->value[i];
        if (i == KEY_DRY_RUN || !(o->given & 1u << i)) continue;
        if (keys[i].kind == KIND_NUMBER) {
            w = snprintf(out + n, size - n, ",\"%s\":%ld", keys[i].name, v);
        } else if (keys[i].kind == KIND_MODE) {
            w = snprintf(out + n, size - n, ",\"%s\":\"%s\"", keys[i].name, v ? "zen" : "move");
        } else {
            w = snprintf(out + n, size - n, ",\"%s\":%s", keys[i].name, v ? "true" : "false");
        }
        if (w < 0 || (size_t)w >= size - n) return 0;
        n += (size_t)w;
    }
    if (n + 2 > size) return 0;
    memcpy(out + n, "}", 2);
    return 1;
}

#if MJ_HOST_JSON_C

const int options_text_checked = 1;

/* The quoted form of a text for a refusal, as JSON writes it, so that a
   key with control characters still reads on one line. */
static const char *quoted(const char *text, struct json_object **holder) {
    *holder = json_object_new_string(text);
    return *holder != NULL ? json_object_to_json_string_ext(*holder, JSON_C_TO_STRING_PLAIN)
                           : "(out of memory)";
}

/* The value as the user wrote it, cut to a length that fits a line. */
static void as_written(const char *start, size_t length, char *out, size_t size) {
    const size_t most = size - 4;
    if (length > most) {
        snprintf(out, size, "%.*s...", (int)most, start);
    } else {
        snprintf(out, size, "%.*s", (int)length, start);
    }
}

/* json-c takes strings in single quotes too, which JSON has not. */
static int single_quotes(const char *at, char *why) {
    char rest[32];
    as_written(at, strlen(at), rest, sizeof rest);
    return snprintf(why, OPTIONS_WHY,
                    "--options is not one JSON object: a string in single quotes at '%s'", rest),
           0;
}

/* The value of a member, as the key's type asks; 0 with the reason. */
static int member_value(enum option_key key, struct json_object *v, const char *start,
                        size_t length, long *value, char *why) {
    const struct key_spec *k = &keys[key];
    const enum json_type type = json_object_get_type(v);
    char what[64], written[64];
    int ok = 0;
    if (k->kind == KIND_NUMBER && type == json_type_int) {
        const int64_t n = json_object_get_int64(v);
        ok = n >= k->min && n <= k->max;
        *value = (long)n;
    } else if (type == json_type_string && *start == '\'') {
        return single_quotes(start, why);
    } else if (k->kind == KIND_MODE && type == json_type_string) {
        const char *s = json_object_get_string(v);
        ok = strcmp(s, "zen") == 0 || strcmp(s, "move") == 0;
        *value = strcmp(s, "zen") == 0;
    } else if (k->kind == KIND_FLAG && type == json_type_boolean) {
        ok = 1;
        *value = json_object_get_boolean(v);
    }
    if (ok) return 1;
    takes(key, what, sizeof what);
    if (k->kind == KIND_MODE) snprintf(what, sizeof what, "\"zen\" or \"move\"");
    as_written(start, length, written, sizeof written);
    return snprintf(why, OPTIONS_WHY, "--options: %s takes %s, not %s", k->name, what, written), 0;
}

static const char *skip_space(const char *s) {
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r') ++s;
    return s;
}

/* One JSON value at `p`, read by json-c, which tells where it ends: the
   tokener takes the value alone and leaves what follows. NULL where there
   is none (which a text already read whole cannot have). */
static struct json_object *value_at(const char *p, const char **end) {
    struct json_tokener *tok = json_tokener_new();
    struct json_object *v;
    *end = p;
    if (tok == NULL) return NULL;
    json_tokener_set_flags(tok, JSON_TOKENER_STRICT | JSON_TOKENER_ALLOW_TRAILING_CHARS);
    v = json_tokener_parse_ex(tok, p, (int)strlen(p));
    *end = p + json_tokener_get_parse_end(tok);
    json_tokener_free(tok);
    return v;
}

/* The object's members in the order written. json-c's object keeps the
   last value of a key given twice, so the members are read one by one
   with the tokener, which sees each of them; the object has been read
   whole before, so the text between them is only white space, a colon or
   a comma. */
static int read_members(struct host_options *o, const char *text, char *why) {
    const char *p = skip_space(skip_space(text) + 1);
    while (*p != '}' && *p != '\0') {
        struct json_object *name, *v, *holder;
        const char *value_start, *value_end;
        enum option_key key;
        int ok = 1;
        long value = 0;
        if (*p != '"') return single_quotes(p, why);
        name = value_at(p, &p);
        if (name == NULL) return snprintf(why, OPTIONS_WHY, "--options: out of memory"), 0;
        for (key = 0; key < KEY_COUNT; ++key)
            if (strcmp(json_object_get_string(name), keys[key].name) == 0) break;
        if (key == KEY_COUNT) {
            snprintf(why, OPTIONS_WHY,
                     "--options: unknown key %s (the keys: mode, interval_s, dx, dy, "
                     "only_when_idle, dry_run)",
                     quoted(json_object_get_string(name), &holder));
            json_object_put(holder);
            ok = 0;
        }
        json_object_put(name);
        if (!ok) return 0;
        value_start = skip_space(skip_space(p) + 1);
        v = value_at(value_start, &value_end);
        /* The tokener takes the white space after a number with it. */
        while (value_end > value_start && strchr(" \t\n\r", value_end[-1]) != NULL) --value_end;
        ok = member_value(key, v, value_start, (size_t)(value_end - value_start), &value, why) &&
             set_key(o, key, value, "--options", why);
        json_object_put(v);
        if (!ok) return 0;
        p = skip_space(value_end);
        if (*p == ',') p = skip_space(p + 1);
    }
    return 1;
}

int options_read_text(struct host_options *o, const char *text, char *why) {
    struct json_tokener *tok = json_tokener_new();
    struct json_object *whole;
    enum json_tokener_error error;
    size_t end;
    int object;
    if (tok == NULL) return snprintf(why, OPTIONS_WHY, "--options: out of memory"), 0;
    if (*skip_space(text) == '\0') {
        json_tokener_free(tok);
        return snprintf(why, OPTIONS_WHY,
                        "--options is empty: it takes a JSON object such as "
                        "'{\"interval_s\":30}'"),
               0;
    }
    /* Strict: no trailing text, comments or trailing commas. The text's
       terminating NUL is passed too, so that a text cut short is an error
       and not a wait for more. */
    json_tokener_set_flags(tok, JSON_TOKENER_STRICT | JSON_TOKENER_VALIDATE_UTF8);
    whole = json_tokener_parse_ex(tok, text, (int)strlen(text) + 1);
    error = json_tokener_get_error(tok);
    end = json_tokener_get_parse_end(tok);
    json_tokener_free(tok);
    object = whole != NULL && json_object_get_type(whole) == json_type_object;
    json_object_put(whole);
    if (error != json_tokener_success) {
        char rest[32];
        as_written(text + end, strlen(text + end), rest, sizeof rest);
        if (*rest == '\0')
            return snprintf(why, OPTIONS_WHY,
                            "--options is not one JSON object: %s (the text ends too soon)",
                            json_tokener_error_desc(error)),
                   0;
        return snprintf(why, OPTIONS_WHY, "--options is not one JSON object: %s at '%s'",
                        json_tokener_error_desc(error), rest),
               0;
    }
    if (!object) {
        char written[32];
        as_written(skip_space(text), strlen(skip_space(text)), written, sizeof written);
        return snprintf(why, OPTIONS_WHY, "--options is not one JSON object: '%s'", written), 0;
    }
    return read_members(o, text, why);
}

#else

const int options_text_checked = 0;

int options_read_text(struct host_options *o, const char *text, char *why) {
    (void)o;
    (void)text;
    return snprintf(why, OPTIONS_WHY, "--options: built without json-c"), 0;
}

#endif
