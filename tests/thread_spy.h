// A test-side pthread_create that stands in for the C library's. Linked into
// a test program it sees every thread the library creates: it counts the
// library's workers whose bodies are running, and can make creating one fail.
#ifndef MJ_TESTS_THREAD_SPY_H
#define MJ_TESTS_THREAD_SPY_H

namespace mjtest {

// Library workers created and whose start routine has not yet returned, and the most
// that ever ran at once since the last reset.
int spy_workers();
int spy_max_workers();
void spy_reset_max();

// While set, creating a library worker fails with EAGAIN.
void spy_refuse(bool refuse);

}  // namespace mjtest

#endif
