/*
 * The writer thread (writer.h). The state below is guarded by `mu`; the
 * thread takes a copy of what is queued and writes it unlocked.
 */
#include "writer.h"

#include "loop.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define KEPT_SIZE 4096
#define STATUS_SIZE 2048

static pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static char kept[KEPT_SIZE];
static size_t kept_len;
static char status[STATUS_SIZE];
static size_t status_len;
static int busy; /* the thread is writing what it took */
static int fault;
static int out_fd = -1;
/* The thread's failure reaches the loop through this pipe. */
static int wake_pipe[2] = {-1, -1};
static struct source wake_source;

/* Appends n bytes whole, or nothing where they do not fit: a line is
   never cut. */
static void append(char *buf, size_t *len, size_t size, const char *text, size_t n) {
    if (n > size - *len) return;
    /* The buffers hold bytes to write, not strings. */
    memcpy(buf + *len, text, n); /* NOLINT(bugprone-not-null-terminated-result) */
    *len += n;
}

static int write_all(const char *p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(out_fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return errno != 0 ? errno : -1;
        p += w;
        n -= (size_t)w;
    }
    return 0;
}

static void *writer_main(void *unused) {
    static char chunk[KEPT_SIZE + STATUS_SIZE];
    (void)unused;
    pthread_mutex_lock(&mu);
    for (;;) {
        size_t n;
        int r;
        while (fault == 0 && kept_len == 0 && status_len == 0) pthread_cond_wait(&changed, &mu);
        if (fault != 0) break;
        memcpy(chunk, kept, kept_len);
        memcpy(chunk + kept_len, status, status_len);
        n = kept_len + status_len;
        kept_len = status_len = 0;
        busy = 1;
        pthread_mutex_unlock(&mu);
        r = write_all(chunk, n);
        pthread_mutex_lock(&mu);
        busy = 0;
        if (r != 0) {
            fault = r;
            if (write(wake_pipe[1], "!", 1) < 0) {
                /* The pipe is empty and ours: this cannot fail. */
            }
        }
        pthread_cond_broadcast(&changed);
    }
    pthread_mutex_unlock(&mu);
    return NULL;
}

static void wake_prepare(struct source *s, int *fd, short *events, long long *deadline) {
    (void)s;
    (void)deadline;
    *fd = wake_pipe[0];
    *events = POLLIN;
}

static int wake_dispatch(struct source *s, short revents, char *why) {
    char byte;
    (void)revents;
    (void)why;
    if (read(wake_pipe[0], &byte, 1) == 1) loop_wake();
    loop_remove(s); /* said once: the fault stays in writer_fault() */
    return 1;
}

int writer_start(int fd) {
    pthread_t thread;
    int r;
    out_fd = fd;
    if (pipe2(wake_pipe, O_CLOEXEC) != 0) {
        perror("mj_host: pipe");
        return 0;
    }
    r = pthread_create(&thread, NULL, writer_main, NULL);
    if (r != 0) {
        fprintf(stderr, "mj_host: cannot start the output thread: %s\n", strerror(r));
        return 0;
    }
    pthread_detach(thread);
    wake_source.prepare = wake_prepare;
    wake_source.dispatch = wake_dispatch;
    loop_add(&wake_source);
    return 1;
}

void writer_keep(const char *text) {
    pthread_mutex_lock(&mu);
    /* What waits behind a stuck write keeps its order: the status that
       was queued before this text goes first. */
    append(kept, &kept_len, sizeof kept, status, status_len);
    status_len = 0;
    append(kept, &kept_len, sizeof kept, text, strlen(text));
    pthread_cond_broadcast(&changed); /* the thread and writer_finish wait on it */
    pthread_mutex_unlock(&mu);
}

void writer_status(const char *text) {
    pthread_mutex_lock(&mu);
    /* A status is superseded only while a write is under way, which may
       be stuck; a writer that has yet to run gets them in turn. */
    if (!busy) append(kept, &kept_len, sizeof kept, status, status_len);
    status_len = 0;
    append(status, &status_len, sizeof status, text, strlen(text));
    pthread_cond_broadcast(&changed); /* the thread and writer_finish wait on it */
    pthread_mutex_unlock(&mu);
}

int writer_fault(void) {
    int f;
    pthread_mutex_lock(&mu);
    f = fault;
    pthread_mutex_unlock(&mu);
    return f;
}

int writer_finish(long long ms) {
    struct timespec until;
    int f;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += (time_t)(ms / 1000);
    until.tv_nsec += (long)(ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&mu);
    while (fault == 0 && (busy || kept_len > 0 || status_len > 0)) {
        if (pthread_cond_timedwait(&changed, &mu, &until) == ETIMEDOUT) break;
    }
    f = fault;
    pthread_mutex_unlock(&mu);
    return f;
}
