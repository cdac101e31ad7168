// A process that exits with a run going on: the library's exit path stops
// and joins the worker. The thread spy writes a line to standard error when
// the worker's body returns; a process that ends without the join kills the
// worker in its wait, and the line never comes.
#include "mouse_jiggler.h"
#include "test_support.h"
#include "thread_spy.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

namespace {

void start_and_exit_without_stopping() {
    alarm(30);  // an exit that hangs shows up as a signal
    mjtest::spy_report_returns_to(STDERR_FILENO);
    if (mj_start("{\"dry_run\":true,\"interval_s\":1}") != 1) _exit(2);
    if (!mjtest::nudges_reach(1)) _exit(3);
    std::exit(0);  // what returning from main does
}

TEST(Exit, ExitingWithARunGoingOnJoinsTheWorker) {
    // The test run sets MJ_TEST_EMULATOR when it runs the programs under
    // qemu-user, which cannot execute the program again for the death test.
    if (std::getenv("MJ_TEST_EMULATOR") != nullptr) {
        GTEST_SKIP() << "the death test re-executes this program, which fails under "
                     << std::getenv("MJ_TEST_EMULATOR") << " without binfmt_misc";
    }
    // A fresh process rather than a fork of this one, whatever runs here.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(start_and_exit_without_stopping(), ::testing::ExitedWithCode(0),
                "worker body returned");
}

}  // namespace
