// A test-side pthread_create that stands in for the C library's. Linked into
// a test program it sees every thread the library creates: it counts the
// library's workers whose bodies are running, can make creating one fail, and
// records what the newest worker looked like from inside as its body began.
// A pthread_cond_timedwait beside it records the timed waits of the workers.
#ifndef MJ_TESTS_THREAD_SPY_H
#define MJ_TESTS_THREAD_SPY_H

#include <pthread.h>
#include <signal.h>
#include <sys/types.h>

namespace mjtest {

// Library workers created and whose start routine has not yet returned, and the most
// that ever ran at once since the last reset.
int spy_workers();
int spy_max_workers();
void spy_reset_max();

// While set, creating a library worker fails with EAGAIN.
void spy_refuse(bool refuse);

// The newest library worker, read on its own thread just before its body ran.
struct SpyWorker {
    pthread_t handle;
    pid_t tid;
    sigset_t blocked;  // the signal mask the body started with
};

// True on a library worker while it runs the library's code, false on any
// other thread and inside this spy's own stand-ins: a test that stands in
// for a function the library calls tells the worker's calls by it.
bool spy_in_worker_code();

// Worker bodies that have begun, and those that have returned.
int spy_started();
int spy_returned();

// The newest worker whose body has begun; false if none has.
bool spy_newest_worker(SpyWorker *out);

// From now on each worker writes the line "worker body returned" to `fd`
// when its body returns (-1: no longer). It is written before the thread
// ends, so before any join of that thread returns.
void spy_report_returns_to(int fd);

// One timed wait of a library worker, as seen on the worker's own thread.
struct SpyWait {
    long long deadline_ns;  // the deadline it passed
    long long called_ns;    // CLOCK_MONOTONIC as the wait was called
    long long returned_ns;  // CLOCK_MONOTONIC as it returned
    int rc;                 // its result
};

// Forgets the waits recorded so far; the next ones are recorded, up to 64.
void spy_clear_waits();

// The number of waits recorded since the last clear (since the start if
// none), with the first `max` of them copied to `out`, oldest first.
int spy_waits(SpyWait *out, int max);

}  // namespace mjtest

#endif
