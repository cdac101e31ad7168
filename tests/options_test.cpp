// The options reader, tested directly: this program compiles the library's
// source into itself to reach the internal opts_parse and json_find.
#include "../src/mouse_jiggler.cpp"

#include "header_texts.h"

#include <gtest/gtest.h>

#include <clocale>
#include <ostream>
#include <string>

namespace {

// An option record built from the defaults, one field at a time.
struct Rec {
    mj_opts o = kDefaultOpts;
    Rec &mode(mj_mode v) { return o.mode = v, *this; }
    Rec &interval(int32_t v) { return o.interval_s = v, *this; }
    Rec &dx(int32_t v) { return o.dx = v, *this; }
    Rec &dy(int32_t v) { return o.dy = v, *this; }
    Rec &idle(int32_t v) { return o.only_when_idle = v, *this; }
    Rec &dry(int32_t v) { return o.dry_run = v, *this; }
};

bool same(const mj_opts &a, const mj_opts &b) {
    return a.mode == b.mode && a.interval_s == b.interval_s && a.dx == b.dx && a.dy == b.dy &&
           a.only_when_idle == b.only_when_idle && a.dry_run == b.dry_run;
}

std::string show(const mj_opts &o) {
    return "{mode " + std::to_string(o.mode) + ", interval_s " + std::to_string(o.interval_s) +
           ", dx " + std::to_string(o.dx) + ", dy " + std::to_string(o.dy) + ", only_when_idle " +
           std::to_string(o.only_when_idle) + ", dry_run " + std::to_string(o.dry_run) + "}";
}

struct ParseCase {
    const char *text;
    mj_opts want;  // the record after an accepted parse over the defaults
};

std::ostream &operator<<(std::ostream &os, const ParseCase &c) { return os << c.text; }

class AcceptedOptions : public ::testing::TestWithParam<ParseCase> {};

TEST_P(AcceptedOptions, YieldRecord) {
    const ParseCase &c = GetParam();
    mj_opts got = kDefaultOpts;
    char msg[kOptsMsgMin] = "";
    ASSERT_TRUE(opts_parse(c.text, &got, msg, sizeof msg)) << msg;
    EXPECT_TRUE(same(got, c.want)) << "got " << show(got) << ", want " << show(c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Structure, AcceptedOptions,
    ::testing::Values(ParseCase{"{}", Rec().o}, ParseCase{" \t\n{", Rec().o},
                      ParseCase{"{\"unknown\":5,\"dry_run\":true}", Rec().dry(1).o},
                      ParseCase{"{\"a\":{\"dx\":5}}", Rec().dx(5).o},
                      ParseCase{"{\"k\":\"dx\",\"dx\":7}", Rec().dx(7).o},
                      ParseCase{"{\"k\":\"dx\"}", Rec().o}, ParseCase{"{\"dx\" 5}", Rec().o},
                      ParseCase{"{\"dx\" \t:\n 7}", Rec().dx(7).o},
                      ParseCase{"{\"dx\":3,\"dx\":4}", Rec().dx(3).o},
                      ParseCase{"{}\"dx\":5", Rec().dx(5).o},
                      // An occurrence starting at a rejected one's closing quote is not seen.
                      ParseCase{"{\"dx\"dx\":5}", Rec().o}, ParseCase{"{\"dx\"", Rec().o},
                      ParseCase{"{\"dx\":", Rec().o}, ParseCase{"{\"dx\":   ", Rec().o},
                      ParseCase{"{\"dy\":-3,\"interval_s\":9}", Rec().dy(-3).interval(9).o}));

INSTANTIATE_TEST_SUITE_P(
    Numbers, AcceptedOptions,
    ::testing::Values(
        ParseCase{"{\"interval_s\":0}", Rec().interval(1).o},
        ParseCase{"{\"interval_s\":-5}", Rec().interval(1).o},
        ParseCase{"{\"interval_s\":3600}", Rec().interval(3600).o},
        ParseCase{"{\"interval_s\":3601}", Rec().interval(3600).o},
        ParseCase{"{\"interval_s\":2147483647}", Rec().interval(3600).o},
        ParseCase{"{\"interval_s\":2.9}", Rec().interval(2).o},
        // A number key reads true as 1 and false as 0, as a flag does.
        ParseCase{"{\"interval_s\":true}", Rec().interval(1).o},
        ParseCase{"{\"interval_s\":false}", Rec().interval(1).o},
        ParseCase{"{\"dx\":false}", Rec().dx(0).o}, ParseCase{"{\"dy\":falsehood}", Rec().dy(0).o},
        ParseCase{"{\"interval_s\":\"30\"}", Rec().o}, ParseCase{"{\"interval_s\":null}", Rec().o},
        ParseCase{"{\"interval_s\":.5}", Rec().o}, ParseCase{"{\"interval_s\":[5]}", Rec().o},
        ParseCase{"{\"interval_s\":1.5e2}", Rec().interval(150).o},
        ParseCase{"{\"dx\":-0.9}", Rec().dx(0).o}, ParseCase{"{\"dx\":250}", Rec().dx(200).o},
        ParseCase{"{\"dx\":-999}", Rec().dx(-200).o}, ParseCase{"{\"dx\":0x10}", Rec().dx(16).o},
        ParseCase{"{\"dx\":-}", Rec().dx(0).o}, ParseCase{"{\"dy\":+}", Rec().dy(0).o},
        ParseCase{"{\"dy\":+7}", Rec().dy(7).o}, ParseCase{"{\"dx\":12abc}", Rec().dx(12).o}));

// Beyond the 32-bit range a number saturates toward the nearer bound; NaN
// reads as the most negative value.
INSTANTIATE_TEST_SUITE_P(
    OutOfRange, AcceptedOptions,
    ::testing::Values(ParseCase{"{\"interval_s\":1e10}", Rec().interval(3600).o},
                      ParseCase{"{\"interval_s\":1e400}", Rec().interval(3600).o},
                      ParseCase{"{\"interval_s\":-1e10}", Rec().interval(1).o},
                      ParseCase{"{\"dx\":2147483648}", Rec().dx(200).o},
                      ParseCase{"{\"dx\":-2147483649}", Rec().dx(-200).o},
                      ParseCase{"{\"dx\":+inf}", Rec().dx(200).o},
                      ParseCase{"{\"dy\":-infinity}", Rec().dy(-200).o},
                      ParseCase{"{\"interval_s\":-nan}", Rec().interval(1).o},
                      ParseCase{"{\"dx\":+nan}", Rec().dx(-200).o},
                      ParseCase{"{\"dry_run\":+nan}", Rec().dry(1).o},
                      ParseCase{"{\"dry_run\":nan}", Rec().o}));

// Both flags read the same rule: a number is truncated toward zero first,
// and one that is then not 0 is 1.
// A word shorter than "true" or "false" is no value and keeps the prior one,
// which for these defaults (dry_run 0, only_when_idle 1) is the other value.
INSTANTIATE_TEST_SUITE_P(
    Flags, AcceptedOptions,
    ::testing::Values(
        ParseCase{"{\"dry_run\":true}", Rec().dry(1).o},
        ParseCase{"{\"dry_run\":2}", Rec().dry(1).o}, ParseCase{"{\"dry_run\":-3}", Rec().dry(1).o},
        ParseCase{"{\"dry_run\":-0.5}", Rec().o}, ParseCase{"{\"dry_run\":0.5}", Rec().o},
        ParseCase{"{\"dry_run\":-0.9}", Rec().o}, ParseCase{"{\"dry_run\":1.5}", Rec().dry(1).o},
        ParseCase{"{\"dry_run\":\"yes\"}", Rec().o},
        ParseCase{"{\"dry_run\":trueish}", Rec().dry(1).o}, ParseCase{"{\"dry_run\":tru}", Rec().o},
        ParseCase{"{\"dry_run\":t}", Rec().o},
        ParseCase{"{\"only_when_idle\":falsehood}", Rec().idle(0).o},
        ParseCase{"{\"only_when_idle\":fals}", Rec().o},
        ParseCase{"{\"only_when_idle\":f}", Rec().o},
        ParseCase{"{\"only_when_idle\":0}", Rec().idle(0).o},
        ParseCase{"{\"only_when_idle\":0.5}", Rec().idle(0).o},
        ParseCase{"{\"only_when_idle\":-0.9}", Rec().idle(0).o},
        ParseCase{"{\"only_when_idle\":2}", Rec().o}, ParseCase{"{\"only_when_idle\":-3}", Rec().o},
        ParseCase{"{\"only_when_idle\":0,\"dry_run\":1}", Rec().idle(0).dry(1).o}));

// The same words over a record whose flags are the other way round, so that
// keeping the prior value and reading the word differ for every case above.
class FlagsOverFlippedRecord : public ::testing::TestWithParam<ParseCase> {};

TEST_P(FlagsOverFlippedRecord, YieldRecord) {
    const ParseCase &c = GetParam();
    mj_opts got = Rec().idle(0).dry(1).o;
    char msg[kOptsMsgMin] = "";
    ASSERT_TRUE(opts_parse(c.text, &got, msg, sizeof msg)) << msg;
    EXPECT_TRUE(same(got, c.want)) << "got " << show(got) << ", want " << show(c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Words, FlagsOverFlippedRecord,
    ::testing::Values(ParseCase{"{\"dry_run\":fals}", Rec().idle(0).dry(1).o},
                      ParseCase{"{\"dry_run\":falsehood}", Rec().idle(0).dry(0).o},
                      ParseCase{"{\"only_when_idle\":tru}", Rec().idle(0).dry(1).o},
                      ParseCase{"{\"only_when_idle\":trueish}", Rec().idle(1).dry(1).o},
                      ParseCase{"{\"only_when_idle\":-0.5}", Rec().idle(0).dry(1).o},
                      ParseCase{"{\"only_when_idle\":1.5}", Rec().idle(1).dry(1).o},
                      ParseCase{"{\"dry_run\":0.5}", Rec().idle(0).dry(0).o},
                      ParseCase{"{\"only_when_idle\":7}", Rec().idle(1).dry(1).o}));

INSTANTIATE_TEST_SUITE_P(
    Mode, AcceptedOptions,
    ::testing::Values(
        ParseCase{"{\"mode\":\"move\"}", Rec().mode(kModeMove).o},
        ParseCase{"{\"mode\":\"zen\"}", Rec().mode(kModeZen).o}, ParseCase{"{\"mode\":1}", Rec().o},
        ParseCase{"{\"mode\":\"move", Rec().mode(kModeMove).o},
        ParseCase{"{\"mode\":\"move\",\"dx\":0,\"dy\":0}", Rec().mode(kModeMove).dx(1).dy(0).o},
        ParseCase{"{\"mode\":\"move\",\"dx\":0,\"dy\":2}", Rec().mode(kModeMove).dx(0).dy(2).o},
        ParseCase{"{\"mode\":\"zen\",\"dx\":0,\"dy\":0}", Rec().dx(0).dy(0).o}));

// A text may stop short: a string value runs to the end of the text, and no
// closing brace is needed.
INSTANTIATE_TEST_SUITE_P(Unterminated, AcceptedOptions,
                         ::testing::Values(ParseCase{"{\"dry_run\":true", Rec().dry(1).o},
                                           ParseCase{"{\"dx\":-4,\"mode\":\"move",
                                                     Rec().mode(kModeMove).dx(-4).o},
                                           ParseCase{"{\"interval_s\":9", Rec().interval(9).o}));

// Read over a "move" record, so that reading the value and ignoring it differ.
TEST(Unterminated, ModeTextRunsToTheEnd) {
    mj_opts got = Rec().mode(kModeMove).o;
    char msg[kOptsMsgMin] = "";
    ASSERT_TRUE(opts_parse("{\"mode\":\"zen", &got, msg, sizeof msg)) << msg;
    EXPECT_EQ(got.mode, kModeZen);
}

struct RejectCase {
    const char *text;
    mjtest::ErrorId message;
};

std::ostream &operator<<(std::ostream &os, const RejectCase &c) { return os << c.text; }

class RejectedOptions : public ::testing::TestWithParam<RejectCase> {};

// A rejection explains itself and leaves the record exactly as it was.
TEST_P(RejectedOptions, LeaveRecordAndExplain) {
    const RejectCase &c = GetParam();
    const mj_opts before = Rec().mode(kModeMove).interval(7).dx(-3).dy(4).idle(0).dry(1).o;
    mj_opts got = before;
    char msg[kOptsMsgMin] = "";
    ASSERT_FALSE(opts_parse(c.text, &got, msg, sizeof msg));
    EXPECT_EQ(msg, mjtest::error_text(c.message));
    EXPECT_TRUE(same(got, before)) << show(got);
}

constexpr mjtest::ErrorId kNotObject = mjtest::kErrNotObject;
constexpr mjtest::ErrorId kBadMode = mjtest::kErrBadMode;

INSTANTIATE_TEST_SUITE_P(
    All, RejectedOptions,
    ::testing::Values(RejectCase{"[1]", kNotObject}, RejectCase{"dry_run", kNotObject},
                      RejectCase{"   ", kNotObject}, RejectCase{"\"{\"", kNotObject},
                      RejectCase{"{\"mode\":\"ZEN\"}", kBadMode},
                      RejectCase{"{\"mode\":\"zen \"}", kBadMode},
                      RejectCase{"{\"mode\":\"\"}", kBadMode},
                      RejectCase{"{\"mode\":\"mover\"}", kBadMode},
                      RejectCase{"{\"mode\":\"zenzenzenzenzenzen\"}", kBadMode},
                      RejectCase{"{\"dx\":9,\"dry_run\":false,\"mode\":\"x\"}", kBadMode}));

TEST(JsonFind, KeyLongerThanThePatternBufferIsNotFound) {
    const std::string key(62, 'k');
    const std::string text = "{\"" + key + "\":1}";
    EXPECT_EQ(json_find(text.c_str(), key.c_str()), nullptr);
    const std::string fits(61, 'k');
    const std::string text2 = "{\"" + fits + "\":1}";
    EXPECT_STREQ(json_find(text2.c_str(), fits.c_str()), "1}");
}

TEST(JsonFind, NullTextIsNotFound) { EXPECT_EQ(json_find(nullptr, "dx"), nullptr); }

// Hosts often set a locale whose decimal separator is a comma; JSON numbers
// must still read with a full stop.
TEST(NumberLocale, CommaDecimalLocaleDoesNotChangeNumbers) {
    const char *names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"};
    const char *set = nullptr;
    for (const char *n : names) {
        if ((set = std::setlocale(LC_ALL, n)) != nullptr) break;
    }
    if (set == nullptr) GTEST_SKIP() << "no comma-decimal locale is installed";
    init_once();  // as every exported entry point does before it reads options
    ASSERT_EQ(*std::localeconv()->decimal_point, ',');
    mj_opts got = kDefaultOpts;
    char msg[kOptsMsgMin];
    ASSERT_TRUE(opts_parse("{\"interval_s\":1.5e2,\"dx\":-2.5e1}", &got, msg, sizeof msg));
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(got.interval_s, 150);
    EXPECT_EQ(got.dx, -25);
}

}  // namespace
