// The options reader on big and hostile texts. This program compiles the
// library's source into itself and replaces strstr with a version that counts
// how much text the searches pass over, so the tests can show that reading
// stays linear in the text's length without timing anything.
#include "../src/mouse_jiggler.cpp"

#include <gtest/gtest.h>

#include <string>

// Bytes passed over by strstr, counted by counting_strstr.c.
extern "C" long long mj_test_scanned;

namespace {

constexpr size_t kMiB = 1 << 20;

struct Read {
    bool accepted;
    mj_opts opts;
    long long scanned;
};

Read read_options(const std::string &text) {
    init_once();
    Read r{false, kDefaultOpts, 0};
    char msg[kOptsMsgMin];
    mj_test_scanned = 0;
    r.accepted = opts_parse(text.c_str(), &r.opts, msg, sizeof msg);
    r.scanned = mj_test_scanned;
    return r;
}

// Seven searches (the six keys, "mode" read once) over the whole text, each
// passing over every byte a bounded number of times.
void expect_linear(const Read &r, const std::string &text) {
    EXPECT_LE(r.scanned, 8 * static_cast<long long>(text.size()))
        << "the searches passed over " << r.scanned << " bytes of a " << text.size()
        << "-byte text";
}

std::string repeat(const std::string &piece, size_t total) {
    std::string s;
    s.reserve(total + piece.size());
    while (s.size() < total) s += piece;
    return s;
}

TEST(OptionsScale, MebibyteTextWithItsKeysAtTheEnd) {
    const std::string text =
        "{\"pad\":\"" + std::string(kMiB, 'x') + "\",\"dx\":-5,\"interval_s\":9,\"dry_run\":true}";
    const Read r = read_options(text);
    ASSERT_TRUE(r.accepted);
    EXPECT_EQ(r.opts.dx, -5);
    EXPECT_EQ(r.opts.interval_s, 9);
    EXPECT_EQ(r.opts.dry_run, 1);
    // Every search but the one for "mode" passes over the padding.
    EXPECT_GE(r.scanned, 5 * static_cast<long long>(kMiB)) << "strstr was not counted";
    expect_linear(r, text);
}

TEST(OptionsScale, ThousandsOfNearMissKeys) {
    // Each "dx" here is followed by something other than a colon.
    const std::string misses = repeat("\"dx\" \"dx\",\"dy\"}\"dry_run\"  ", 64 * 1024);
    const std::string text = "{" + misses + "\"dx\":7,\"dy\":-8,\"dry_run\":1}";
    const Read r = read_options(text);
    ASSERT_TRUE(r.accepted);
    EXPECT_EQ(r.opts.dx, 7);
    EXPECT_EQ(r.opts.dy, -8);
    EXPECT_EQ(r.opts.dry_run, 1);
    expect_linear(r, text);
}

TEST(OptionsScale, UnterminatedValues) {
    const std::string long_string = "{\"dx\":3,\"mode\":\"" + std::string(kMiB, 'm');
    Read r = read_options(long_string);
    EXPECT_FALSE(r.accepted) << "a mode value that never ends is not \"zen\" or \"move\"";
    expect_linear(r, long_string);

    const std::string long_number = "{\"interval_s\":" + std::string(kMiB, '9');
    r = read_options(long_number);
    ASSERT_TRUE(r.accepted);
    EXPECT_EQ(r.opts.interval_s, 3600);
    expect_linear(r, long_number);

    const std::string open_key = "{\"dry_run\":true,\"" + std::string(kMiB, 'k');
    r = read_options(open_key);
    ASSERT_TRUE(r.accepted);
    EXPECT_EQ(r.opts.dry_run, 1);
    expect_linear(r, open_key);
}

TEST(OptionsScale, KeyAtTheVeryEnd) {
    const std::string pad(kMiB, ' ');
    EXPECT_EQ(read_options("{" + pad + "\"dry_run\"").opts.dry_run, 0);
    EXPECT_EQ(read_options("{" + pad + "\"dry_run\":").opts.dry_run, 0);
    EXPECT_EQ(read_options("{" + pad + "\"dry_run\":t").opts.dry_run, 0);
    EXPECT_EQ(read_options("{" + pad + "\"dry_run\":true").opts.dry_run, 1);
    EXPECT_EQ(read_options("{" + pad + "\"dx\":-").opts.dx, 0);
}

}  // namespace
