// The command's pure parts, from its own sources: the options text handed
// to the library, the reading of its status document, and the table of
// back ends that the usage, auto and the checks of the command line read.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

extern "C" {
#include "host_options.h"
#include "mechanism.h"
#include "status_reading.h"
}

namespace {

struct Splice {
    const char *user, *library;
};

// The dry run is asked for first, so that it wins over any the user wrote.
const Splice splices[] = {
    {"{}", "{\"dry_run\":true}"},
    {"  { }", "  {\"dry_run\":true }"},
    {"{\"interval_s\":5}", "{\"dry_run\":true,\"interval_s\":5}"},
    {"\t{\"dry_run\":false}", "\t{\"dry_run\":true,\"dry_run\":false}"},
    {"[]", "[]"},
    {"", ""},
    {"dry_run", "dry_run"},
};

TEST(OptionsSplice, AsksForADryRunFirst) {
    for (const Splice &c : splices) {
        char out[128];
        ASSERT_EQ(dry_run_options(c.user, out, sizeof out), 1) << c.user;
        EXPECT_STREQ(out, c.library) << "from '" << c.user << "'";
    }
}

TEST(OptionsSplice, RefusesARoomTooSmall) {
    char out[8];
    EXPECT_EQ(dry_run_options("{\"interval_s\":5}", out, sizeof out), 0);
}

TEST(OptionsSplice, TellsARealRunAskedFor) {
    const struct {
        const char *text;
        int real;
    } cases[] = {
        {"{\"dry_run\":false}", 1}, {"{ \"dry_run\" : 0 }", 1},  {"{\"dry_run\":0.0}", 1},
        {"{\"dry_run\":true}", 0},  {"{\"dry_run\":1}", 0},      {"{}", 0},
        {"{\"dry_run\"}", 0},       {"{\"dry_runs\":false}", 0},
    };
    for (const auto &c : cases) EXPECT_EQ(asks_for_real_run(c.text), c.real) << c.text;
}

const char status_doc[] =
    "{\"active\":1,\"mode\":\"move\",\"interval_s\":60,\"dx\":-3,\"dy\":4,\"only_when_idle\":0,"
    "\"nudges\":12,\"skipped\":0,\"since_last_nudge_s\":-1,\"next_nudge_in_s\":59,"
    "\"last_method\":\"dry-run\"}";

TEST(StatusReading, ReadsMembers) {
    const struct {
        const char *key;
        long long value;
    } cases[] = {
        {"active", 1},
        {"interval_s", 60},
        {"dx", -3},
        {"dy", 4},
        {"nudges", 12},
        {"skipped", 0},
        {"next_nudge_in_s", 59},
        {"missing", -1},
        {"since_last_nudge_s", -1},
    };
    for (const auto &c : cases) EXPECT_EQ(status_member(status_doc, c.key), c.value) << c.key;
}

TEST(StatusReading, ReadsTextsWithinTheRoom) {
    char out[16];
    status_text(status_doc, "mode", out, sizeof out);
    EXPECT_STREQ(out, "move");
    status_text(status_doc, "last_method", out, 4);
    EXPECT_STREQ(out, "dry");
    status_text(status_doc, "platform", out, sizeof out);
    EXPECT_STREQ(out, "");
}

// Every entry can be shown, chosen and refused by the generic code alone.
TEST(MechanismTable, EntriesAreWhole) {
    std::set<std::string> names;
    for (const mechanism *const *m = mechanisms; *m != nullptr; ++m) {
        SCOPED_TRACE((*m)->name);
        EXPECT_TRUE(names.insert((*m)->name).second) << "named twice";
        EXPECT_NE(std::strcmp((*m)->name, "auto"), 0);
        ASSERT_NE((*m)->usage, nullptr);
        EXPECT_NE((*m)->usage[0], '\0');
        for (const char *line = (*m)->usage; *line != '\0';) {
            const char *end = std::strchr(line, '\n');
            const size_t n = end ? size_t(end - line) : std::strlen(line);
            EXPECT_LE(n, 58u) << "a usage line wider than --help's column: " << line;
            line += n + (end != nullptr);
        }
        if ((*m)->unbuilt != nullptr) continue;
        EXPECT_NE((*m)->open, nullptr);
        EXPECT_NE((*m)->close, nullptr);
        if (!((*m)->flags & MECH_HOLDS_ONLY)) {
            // none nudges nothing; any other that may nudge says how.
            if (std::strcmp((*m)->name, "none") != 0) {
                EXPECT_NE((*m)->nudge, nullptr);
            }
        } else {
            EXPECT_NE((*m)->hold, nullptr);
        }
        EXPECT_EQ(find_mechanism((*m)->name), *m);
    }
    EXPECT_EQ(find_mechanism("auto"), nullptr);
    EXPECT_EQ(find_mechanism("X11"), nullptr);
    EXPECT_EQ(find_mechanism(""), nullptr);
}

}  // namespace
