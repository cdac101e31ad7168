// The status line on a terminal, from the command's own source: at any
// width it fits, and the seconds to the next nudge stay whole; the parts
// that tell least go first. The records are those of the back ends: one
// that carries nudges out and skips some (x11), one that holds (portal),
// one that does both (screensaver), one whose nudge failed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

extern "C" {
#include "report.h"
}

namespace {

host_record record(const char *mechanism, int carries_out, long long performed, long long skipped,
                   long long failed, int holding) {
    host_record r;
    std::memset(&r, 0, sizeof r);
    r.mechanism = mechanism;
    r.method = "method";
    r.carries_out = carries_out;
    r.performed = performed;
    r.skipped = skipped;
    r.failed = failed;
    r.holding = holding;
    return r;
}

std::string active_doc(long long nudges, long long next_s, long long running_s) {
    return "{\"active\":1,\"mode\":\"zen\",\"interval_s\":3600,\"nudges\":" +
           std::to_string(nudges) + ",\"next_nudge_in_s\":" + std::to_string(next_s) +
           ",\"running_s\":" + std::to_string(running_s) + "}";
}

// The redrawn line at `columns` of room, without its control sequence.
std::string line_at(const host_record &r, const std::string &doc, int columns) {
    display d;
    std::memset(&d, 0, sizeof d);
    d.out = OUT_TERMINAL;
    d.columns = columns;
    char out[2048];
    reading_text(&d, &r, doc.c_str(), 0, out, sizeof out);
    const std::string text = out;
    EXPECT_EQ(text.rfind("\r\033[K", 0), 0u) << text;
    return text.size() >= 4 ? text.substr(4) : text;
}

const host_record x11 = record("x11", 1, 11, 1, 0, 0);
const host_record portal = record("portal", 0, 0, 0, 0, 1);
const host_record screensaver = record("screensaver", 1, 5, 0, 0, 1);
const host_record x11_failed = record("x11", 1, 2, 0, 1, 0);

TEST(StatusLine, DropsWhatTellsLeastFirst) {
    const struct {
        const host_record *r;
        long long nudges, next_s, running_s;
        int columns;
        const char *want;
    } cases[] = {
        {&x11, 12, 3600, 43200, 200,
         "x11  active  nudges 12  performed 11  skipped 1  [####################] next nudge in "
         "3600 s"
         "  running 43200 s"},
        {&x11, 12, 3600, 43200, 90,
         "x11  active  nudges 12  performed 11  skipped 1  next nudge in 3600 s  running 43200 s"},
        {&x11, 12, 3600, 43200, 70,
         "x11  active  nudges 12  performed 11  skipped 1  next nudge in 3600 s"},
        {&x11, 12, 3600, 43200, 39, "performed 11  next nudge in 3600 s"},
        {&portal, 3, 60, 200, 39, "nudges 3  holding  next nudge in 60 s"},
        {&screensaver, 5, 60, 300, 39, "performed 5  next nudge in 60 s"},
        {&screensaver, 5, 60, 300, 50, "nudges 5  performed 5  holding  next nudge in 60 s"},
        {&x11_failed, 3, 30, 90, 41, "performed 2  failed 1  next nudge in 30 s"},
        {&x11, 12, 3600, 43200, 20, "next nudge in 3600 s"},
        {&x11, 12, 3600, 43200, 10, "next nudge"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(line_at(*c.r, active_doc(c.nudges, c.next_s, c.running_s), c.columns), c.want)
            << c.r->mechanism << " at " << c.columns << " columns";
    }
}

// Down to the width of "next nudge in 3600 s" itself, every line fits
// and shows the seconds whole.
TEST(StatusLine, FitsAndKeepsTheSecondsWhole) {
    for (const host_record *r : {&x11, &portal, &screensaver, &x11_failed}) {
        for (long long next_s : {1LL, 30LL, 3600LL}) {
            const std::string doc = active_doc(123456, next_s, 999999);
            const std::string seconds = "next nudge in " + std::to_string(next_s) + " s";
            for (int columns = int(seconds.size()); columns <= 120; ++columns) {
                const std::string line = line_at(*r, doc, columns);
                EXPECT_LE(line.size(), size_t(columns)) << line;
                const size_t at = line.find(seconds);
                EXPECT_NE(at, std::string::npos) << line << " at " << columns;
                if (at != std::string::npos) {
                    EXPECT_TRUE(at + seconds.size() == line.size() ||
                                line.compare(at + seconds.size(), 2, "  ") == 0)
                        << line << " at " << columns;
                }
            }
        }
    }
}

}  // namespace
