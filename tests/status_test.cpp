// The status document: its exact text, and the schedule figures it derives.
#include "header_texts.h"
#include "mouse_jiggler.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

namespace {

using mjtest::StatusDoc;
using Values = std::map<std::string, std::string>;  // member -> its JSON text

// The document the header's "Status document" spells: its members in its
// order, each with the value in `values` or else its value at load (the
// identity texts, and the members that stay put on Linux). A member of
// `values` that the header does not list shows as such.
std::string doc(Values values) {
    std::string out;
    for (const auto &m : mjtest::status_members_at_load(mjtest::version_text())) {
        const auto given = values.find(m.first);
        out += std::string(out.empty() ? "{" : ",") + "\"" + m.first +
               "\":" + (given == values.end() ? m.second : given->second);
        if (given != values.end()) values.erase(given);
    }
    for (const auto &v : values) out += ",<not in the header: " + v.first + ">";
    return out + "}";
}

const Values kAtLoad = {{"active", "0"},
                        {"mode", "\"move\""},
                        {"interval_s", "0"},
                        {"dx", "0"},
                        {"dy", "0"},
                        {"only_when_idle", "0"},
                        {"dry_run", "0"},
                        {"nudges", "0"},
                        {"since_last_nudge_s", "-1"},
                        {"next_nudge_in_s", "-1"},
                        {"running_s", "0"},
                        {"last_method", "\"\""}};

Values with(Values base, const Values &changes) {
    for (const auto &c : changes) base[c.first] = c.second;
    return base;
}

TEST(Status, ExactDocumentBeforeAnyStart) {
    ASSERT_EQ(mj_start("[]"), 0);  // a refusal changes nothing in it
    EXPECT_EQ(std::string(mj_status()), doc(kAtLoad));
}

// What a refused call changes: nothing, but for an immediate nudge refused
// for want of "dry_run", which records "last_method" "none".
TEST(Status, RefusedCallsChangeOnlyTheLastMethodOfARefusedNudge) {
    struct Refusal {
        int32_t (*call)(const char *);
        const char *options;
        const char *last_method;  // as JSON text
    };
    const Refusal refusals[] = {
        {mj_start, nullptr, "\"\""},
        {mj_start, "[]", "\"\""},
        {mj_start, "{\"mode\":\"Zen\",\"dry_run\":true}", "\"\""},
        {mj_start, "{\"dry_run\":false}", "\"\""},
        {mj_nudge_now, "[]", "\"\""},
        {mj_nudge_now, "{\"mode\":\"Zen\",\"dry_run\":true}", "\"\""},
        {mj_nudge_now, nullptr, "\"none\""},
        {mj_nudge_now, "{\"dry_run\":0.5}", "\"none\""},
        {mj_start, "{\"dry_run\":false}", "\"none\""},  // still "none" from the nudge
    };
    for (const Refusal &r : refusals) {
        const std::string what = std::string(r.call == mj_start ? "mj_start" : "mj_nudge_now") +
                                 "(" + (r.options == nullptr ? "NULL" : r.options) + ")";
        ASSERT_EQ(r.call(r.options), 0) << what;
        EXPECT_EQ(std::string(mj_status()), doc(with(kAtLoad, {{"last_method", r.last_method}})))
            << what;
    }
}

// A start with nothing but "dry_run" shows the defaults of the header's
// options table, and a full interval to go: the remaining time is rounded
// up (60, not 59, for the default interval).
TEST(Status, ExactDocumentRightAfterADefaultStart) {
    const auto defaults = mjtest::option_defaults();
    ASSERT_FALSE(defaults.empty()) << mjtest::header_path() << ": no options table";
    Values want = {{"active", "1"}};
    for (const auto &d : defaults) want[d.first] = d.second;
    want["dry_run"] = "1";
    want["next_nudge_in_s"] = want["interval_s"];
    ASSERT_EQ(mj_start("{\"dry_run\":true}"), 1);
    EXPECT_EQ(std::string(mj_status()), doc(with(kAtLoad, want)));
    mj_stop();
}

TEST(Status, ExactDocumentAfterAStoppedRun) {
    ASSERT_EQ(mj_start("{\"dry_run\":true,\"mode\":\"move\",\"dx\":0,\"dy\":0,"
                       "\"only_when_idle\":false,\"interval_s\":1}"),
              1);
    ASSERT_TRUE(mjtest::nudges_reach(1));
    mj_stop();
    StatusDoc s;
    const std::string nudges = std::to_string(s.num("nudges"));
    const long long since = s.num("since_last_nudge_s");
    EXPECT_GE(since, 0);
    EXPECT_EQ(s.text(), doc(with(kAtLoad, {{"mode", "\"move\""},
                                           {"interval_s", "1"},
                                           {"dx", "1"},
                                           {"dy", "0"},
                                           {"only_when_idle", "0"},
                                           {"dry_run", "1"},
                                           {"nudges", nudges},
                                           {"since_last_nudge_s", std::to_string(since)},
                                           {"last_method", "\"dry-run\""}})));
}

TEST(Status, ImmediateNudgeAloneShowsOnlyItsOutcome) {
    ASSERT_EQ(mj_nudge_now("{\"dry_run\":true}"), 1);
    const StatusDoc s;
    EXPECT_EQ(s.num("since_last_nudge_s"), -1);
    EXPECT_EQ(s.str("last_method"), "dry-run");
    EXPECT_EQ(s.str("mode"), "move") << "an immediate nudge does not set the run's settings";
}

TEST(Status, SameBufferOnEveryCall) {
    const char *first = mj_status();
    ASSERT_EQ(mj_nudge_now("{\"dry_run\":true}"), 1);
    EXPECT_EQ(mj_status(), first);
}

// Polled through a few intervals, the time to the next nudge stays within
// [0, interval_s], and the running time never runs backwards.
TEST(Status, ScheduleFiguresStayInRange) {
    ASSERT_EQ(mj_start("{\"dry_run\":true,\"interval_s\":1}"), 1);
    const auto t0 = mjtest::Clock::now();
    long long last_running = 0;
    while (mjtest::ms_since(t0) < 2600) {
        const StatusDoc s;
        const long long next = s.num("next_nudge_in_s");
        ASSERT_GE(next, 0) << s.text();
        ASSERT_LE(next, 1) << s.text();
        ASSERT_GE(s.num("running_s"), last_running) << s.text();
        last_running = s.num("running_s");
    }
    EXPECT_GE(last_running, 2);
    mj_stop();
}

// The schedule figures against a clock the test keeps itself. Every time
// stamp the library takes lies between two readings of the same monotonic
// clock, just before and just after the call that took it; each figure then
// has a range it must lie in, nearly always a single value. A run's nudges
// are placed the same way, between the last document that did not count one
// and the first that did.
struct Span {
    long long lo;  // whole milliseconds of the monotonic clock, as the library reads it
    long long hi;
};

long long mono_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               mjtest::Clock::now().time_since_epoch())
        .count();
}

struct Range {
    long long lo;
    long long hi;
    bool holds(long long v) const { return lo <= v && v <= hi; }
};

// Whole seconds from a stamp in `from` to one in `to`, truncated.
Range seconds_between(Span from, Span to) {
    return {std::max(0LL, to.lo - from.hi) / 1000, std::max(0LL, to.hi - from.lo) / 1000};
}

// The time left from `now` to one interval after `anchor`, rounded up.
Range seconds_left(long long interval_s, Span anchor, Span now) {
    const auto up = [](long long ms) { return (std::max(0LL, ms) + 999) / 1000; };
    return {up(interval_s * 1000 - (now.hi - anchor.lo)),
            up(interval_s * 1000 - std::max(0LL, now.lo - anchor.hi))};
}

struct ClockCase {
    const char *name;
    const char *options;
    long long interval_s;
    long long min_ms;      // poll at least this long
    long long min_nudges;  // and until this many nudges were counted
};

void PrintTo(const ClockCase &c, std::ostream *os) { *os << c.name; }

class FiguresFollowTheClock : public ::testing::TestWithParam<ClockCase> {
protected:
    // The members of one document that disagree with the clock, or "".
    std::string faults(const StatusDoc &s, Span at) const {
        const long long interval = GetParam().interval_s;
        std::string out;
        const auto expect = [&](const char *key, Range want) {
            if (!want.holds(s.num(key))) {
                out += std::string(key) + " " + std::to_string(s.num(key)) + " not in [" +
                       std::to_string(want.lo) + ", " + std::to_string(want.hi) + "]; ";
            }
        };
        expect("active", {1, 1});
        expect("running_s", seconds_between(start_, at));
        expect("next_nudge_in_s", seconds_left(interval, nudges_ > 0 ? last_nudge_ : start_, at));
        expect("since_last_nudge_s",
               nudges_ > 0 ? seconds_between(last_nudge_, at) : Range{-1, -1});
        return out;
    }

    Span start_{};
    Span last_nudge_{};
    long long nudges_ = 0;
};

TEST_P(FiguresFollowTheClock, ThroughARun) {
    const ClockCase &c = GetParam();
    start_.lo = mono_ms();
    ASSERT_EQ(mj_start(c.options), 1);
    start_.hi = mono_ms();
    Span previous = start_;
    int bad = 0;
    int samples = 0;
    for (;;) {
        Span at{mono_ms(), 0};
        const StatusDoc s;
        at.hi = mono_ms();
        ++samples;
        if (s.num("nudges") != nudges_) {
            nudges_ = s.num("nudges");
            last_nudge_ = {previous.lo, at.hi};
        }
        const std::string f = faults(s, at);
        if (!f.empty() && ++bad <= 5) {
            ADD_FAILURE() << f << "at " << at.lo - start_.lo << " ms: " << s.text();
        }
        previous = at;
        const long long ran_ms = at.lo - start_.hi;
        if (ran_ms >= c.min_ms && nudges_ >= c.min_nudges) break;
        if (ran_ms > 15000) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    mj_stop();
    EXPECT_EQ(bad, 0) << "in " << samples << " documents";
    EXPECT_GE(nudges_, c.min_nudges);
}

// Interval 60: "next_nudge_in_s" is 60 all through the first second (at
// 0.3 s and at 0.6 s alike), then 59. Interval 1: it is 1, not 0, with less
// than a second left; after the second nudge, "since_last_nudge_s" is 0, not
// the 2 seconds since the start; "running_s" counts whole seconds to 3.
INSTANTIATE_TEST_SUITE_P(
    Runs, FiguresFollowTheClock,
    ::testing::Values(ClockCase{"Interval60", "{\"dry_run\":true}", 60, 1300, 0},
                      ClockCase{"Interval1", "{\"dry_run\":true,\"interval_s\":1}", 1, 3300, 2}),
    [](const ::testing::TestParamInfo<ClockCase> &p) { return std::string(p.param.name); });

}  // namespace
