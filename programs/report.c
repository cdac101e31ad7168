#include "report.h"

#include "loop.h"
#include "status_reading.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#define BAR_WIDTH 20
/* Narrower than this, a bar no longer shows a countdown worth its room. */
#define MIN_BAR_WIDTH 5
/* For a terminal that does not tell its width. */
#define DEFAULT_COLUMNS 80

int terminal_columns(void) {
    struct winsize ws;
    int columns = DEFAULT_COLUMNS;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) columns = ws.ws_col;
    /* Less one column: some terminals wrap as soon as the last is written. */
    return columns > 1 ? columns - 1 : 1;
}

/* "[####------] ", `width` cells: the share of the interval still to wait
   before the next nudge, so the bar empties as the nudge comes near. */
static void countdown_bar(long long next_s, long long interval_s, int width,
                          char bar[BAR_WIDTH + 4]) {
    long long filled = 0;
    int i;
    if (interval_s > 0 && next_s > 0) filled = (next_s * width + interval_s - 1) / interval_s;
    if (filled > width) filled = width;
    bar[0] = '[';
    for (i = 0; i < width; ++i) bar[i + 1] = i < filled ? '#' : '-';
    memcpy(bar + width + 1, "] ", 3);
}

/* "x11  active  nudges 3  performed 3  ": the mechanism, the library's
   count and the host's own, the last two only where they can differ from
   zero. */
static void counts_head(const struct host_record *r, const char *state, const char *doc, char *head,
                        size_t size) {
    int n = snprintf(head, size, "%s  %s  nudges %lld", r->mechanism, state,
                     status_member(doc, "nudges"));
    if (r->carries_out && n >= 0 && (size_t)n < size)
        n += snprintf(head + n, size - (size_t)n, "  performed %lld", r->performed);
    if (r->skipped > 0 && n >= 0 && (size_t)n < size)
        n += snprintf(head + n, size - (size_t)n, "  skipped %lld", r->skipped);
    if (r->failed > 0 && n >= 0 && (size_t)n < size)
        n += snprintf(head + n, size - (size_t)n, "  failed %lld", r->failed);
    if (r->holding && n >= 0 && (size_t)n < size) snprintf(head + n, size - (size_t)n, "  holding");
}

/* A part of a status line, in the order shown. A line too long for the
   terminal loses its parts of the lowest rank first; those of rank KEEP
   stay, so that the seconds to the next nudge are never cut short. */
struct part {
    char text[64];
    int rank;
};
#define KEEP 99
#define MAX_PARTS 10

/* The ranks: the running time and the word "active" tell least; a hold
   and the counts the host carried out tell most. */
enum {
    RANK_RUNNING = 1,
    RANK_ACTIVE,
    RANK_SKIPPED,
    RANK_NAME,
    RANK_HOLDING,
    RANK_NUDGES,
    RANK_FAILED,
    RANK_PERFORMED
};

/* Adds a part whose text is `format` with one number, or `text` alone
   (format NULL). */
static int add_part(struct part *parts, int n, int rank, const char *format, long long value,
                    const char *text) {
    if (n >= MAX_PARTS) return n;
    if (format != NULL) {
        snprintf(parts[n].text, sizeof parts[n].text, format, value);
    } else {
        snprintf(parts[n].text, sizeof parts[n].text, "%s", text);
    }
    parts[n].rank = rank;
    return n + 1;
}

/* The width of the parts left, two spaces between them. */
static int parts_width(const struct part *parts, int n) {
    int i, width = 0, shown = 0;
    for (i = 0; i < n; ++i) {
        if (parts[i].text[0] == '\0') continue;
        width += (int)strlen(parts[i].text) + (shown++ > 0 ? 2 : 0);
    }
    return width;
}

/* Drops parts, the lowest rank first, until the line fits `columns`
   (0: no limit). Returns 1 when nothing had to go. */
static int fit_parts(struct part *parts, int n, int columns) {
    int whole = 1;
    while (columns > 0 && parts_width(parts, n) > columns) {
        int i, lowest = -1;
        for (i = 0; i < n; ++i) {
            if (parts[i].text[0] != '\0' && parts[i].rank < KEEP &&
                (lowest < 0 || parts[i].rank < parts[lowest].rank))
                lowest = i;
        }
        if (lowest < 0) break;
        parts[lowest].text[0] = '\0';
        whole = 0;
    }
    return whole;
}

static void join_parts(const struct part *parts, int n, char *line, size_t size) {
    size_t used = 0;
    int i;
    line[0] = '\0';
    for (i = 0; i < n && used < size; ++i) {
        if (parts[i].text[0] == '\0') continue;
        used +=
            (size_t)snprintf(line + used, size - used, "%s%s", used > 0 ? "  " : "", parts[i].text);
    }
}

/* The mechanism, the state, the library's count and the host's own (the
   last ones only where they can differ from zero) and the hold. */
static int counts_parts(const struct host_record *r, int active, const char *doc,
                        struct part *parts) {
    int n = add_part(parts, 0, RANK_NAME, NULL, 0, r->mechanism);
    /* In the final line the state is what the line says. */
    n = add_part(parts, n, active ? RANK_ACTIVE : KEEP, NULL, 0, active ? "active" : "stopped");
    n = add_part(parts, n, RANK_NUDGES, "nudges %lld", status_member(doc, "nudges"), NULL);
    if (r->carries_out)
        n = add_part(parts, n, RANK_PERFORMED, "performed %lld", r->performed, NULL);
    if (r->skipped > 0) n = add_part(parts, n, RANK_SKIPPED, "skipped %lld", r->skipped, NULL);
    if (r->failed > 0) n = add_part(parts, n, RANK_FAILED, "failed %lld", r->failed, NULL);
    if (r->holding) n = add_part(parts, n, RANK_HOLDING, NULL, 0, "holding");
    return n;
}

/* The reading as a line of text; columns > 0 is the room on a terminal.
   An active run's line ends with the seconds to the next nudge and the
   running time; a stopped run's with its last nudge. Where the line with
   every part leaves room, a countdown bar as wide as fits (up to
   BAR_WIDTH) goes before the seconds to the next nudge; narrower, parts go
   by their rank, and a line still longer is cut, the last resort. */
static void status_line(const struct host_record *r, const char *doc, int columns, char *line,
                        size_t size) {
    struct part parts[MAX_PARTS];
    const int active = status_member(doc, "active") == 1;
    const long long next_s = status_member(doc, "next_nudge_in_s");
    int n = counts_parts(r, active, doc, parts), next = n;
    if (active) {
        n = add_part(parts, n, KEEP, "next nudge in %lld s", next_s, NULL);
        n = add_part(parts, n, RANK_RUNNING, "running %lld s", status_member(doc, "running_s"),
                     NULL);
    } else if (status_member(doc, "since_last_nudge_s") < 0) {
        n = add_part(parts, n, RANK_RUNNING, NULL, 0, "no counted nudge yet");
    } else {
        n = add_part(parts, n, RANK_RUNNING, "last nudge %lld s ago",
                     status_member(doc, "since_last_nudge_s"), NULL);
    }
    if (fit_parts(parts, n, columns) && active && columns > 0) {
        const int room = columns - parts_width(parts, n);
        if (room >= MIN_BAR_WIDTH + 3) {
            char bar[BAR_WIDTH + 4];
            countdown_bar(next_s, status_member(doc, "interval_s"),
                          room - 3 < BAR_WIDTH ? room - 3 : BAR_WIDTH, bar);
            snprintf(parts[next].text, sizeof parts[next].text, "%snext nudge in %lld s", bar,
                     next_s);
        }
    }
    join_parts(parts, n, line, size);
    if (columns > 0 && strlen(line) > (size_t)columns) line[columns] = '\0';
}

/* s as a JSON string into out. */
static void json_string(const char *s, char *out, size_t size) {
    size_t n = 0;
    out[n++] = '"';
    for (; *s != '\0' && n + 8 < size; ++s) {
        const unsigned char c = (unsigned char)*s;
        if (c == '"' || c == '\\') {
            out[n++] = '\\';
            out[n++] = (char)c;
        } else if (c < 0x20) {
            n += (size_t)snprintf(out + n, size - n, "\\u%04x", c);
        } else {
            out[n++] = (char)c;
        }
    }
    out[n++] = '"';
    out[n] = '\0';
}

/* {"host":{...},"library":DOC}: the host's record beside the library's
   document, which is copied as it stands. */
static void json_line(const struct host_record *r, const char *doc, char *line, size_t size) {
    char error[2 * MECH_TEXT + 8];
    json_string(r->error, error, sizeof error);
    snprintf(line, size,
             "{\"host\":{\"mechanism\":\"%s\",\"method\":\"%s\",\"performed\":%lld,"
             "\"skipped\":%lld,\"failed\":%lld,\"holding\":%d,\"error\":%s},\"library\":%s}",
             r->mechanism, r->method, r->performed, r->skipped, r->failed, r->holding, error, doc);
}

void reading_text(struct display *d, const struct host_record *r, const char *doc, int last,
                  char *out, size_t size) {
    char line[sizeof d->shown], key[sizeof d->shown];
    out[0] = '\0';
    if (d->out == OUT_JSON) {
        json_line(r, doc, line, sizeof line);
        snprintf(key, sizeof key, "%s", line);
    } else {
        status_line(r, doc, d->columns, line, sizeof line);
        /* Piped, a line says what changed: the counts, the state, the
           hold or an error, not the seconds that pass. */
        counts_head(r, status_member(doc, "active") == 1 ? "active" : "stopped", doc, key,
                    sizeof key);
        snprintf(key + strlen(key), sizeof key - strlen(key), "  %s", r->error);
    }
    if (d->out == OUT_TERMINAL) {
        snprintf(out, size, "\r\033[K%s%s", line, last ? "\n" : "");
    } else if (last || strcmp(key, d->shown) != 0) {
        snprintf(out, size, "%s\n", line);
    }
    memcpy(d->shown, key, sizeof key);
}

void show_nudge(enum output out, const struct host_record *r, const char *doc) {
    char line[1536];
    if (out == OUT_JSON) {
        json_line(r, doc, line, sizeof line);
        printf("%s\n", line);
    } else if (r->carries_out) {
        printf("nudge made: %s through %s\n", r->method, r->mechanism);
    } else {
        status_text(doc, "last_method", line, sizeof line);
        printf("nudge made: %s (nothing carried out; immediate nudges are not counted)\n", line);
    }
}

int stdout_fault(void) {
    const int earlier = ferror(stdout);
    errno = 0;
    if (fflush(stdout) != 0) return errno != 0 ? errno : -1;
    return earlier ? -1 : 0;
}

int write_error(int fault) {
    if (fault > 0) {
        fprintf(stderr, "mj_host: write error: %s\n", strerror(fault));
    } else {
        fputs("mj_host: write error\n", stderr);
    }
    return 1;
}

int checked_exit(int status) {
    const int fault = stdout_fault();
    /* SIGPIPE is held for the loop once it runs: where it was at its
       default, a broken pipe ends the command by it, as a filter ends. */
    if (fault == EPIPE && loop_sigpipe_default()) return loop_end_by_signal(SIGPIPE);
    return fault != 0 ? write_error(fault) : status;
}
