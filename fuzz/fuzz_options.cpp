// libFuzzer target for the options reader. It checks properties, not just
// survival: an accepted text yields a record inside every range, a rejected
// one leaves the record as it was and explains itself with one of the two
// messages, and reading is deterministic. The text is copied into a buffer
// that ends at its terminator, so AddressSanitizer catches any read past it.
#include "../src/mouse_jiggler.cpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool in_ranges(const mj_opts &o) {
    return (o.mode == kModeMove || o.mode == kModeZen) && o.interval_s >= 1 &&
           o.interval_s <= 3600 && o.dx >= -200 && o.dx <= 200 && o.dy >= -200 && o.dy <= 200 &&
           (o.only_when_idle == 0 || o.only_when_idle == 1) && (o.dry_run == 0 || o.dry_run == 1) &&
           !(o.mode == kModeMove && o.dx == 0 && o.dy == 0);
}

bool same(const mj_opts &a, const mj_opts &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A valid record to read over, varied by the input so that fallbacks differ.
mj_opts starting_record(const uint8_t *data, size_t size) {
    mj_opts o = kDefaultOpts;
    if (size > 0 && (data[size - 1] & 1) != 0) {
        o = {kModeMove, 3600, -200, 0, 0, 1};
    }
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    init_once();  // sets up the "C" locale for numbers, as every entry point does
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const size_t len = strnlen(reinterpret_cast<const char *>(data), size);
    if (len == 0) return 0;  // callers never hand an empty text to the reader
    char *text = static_cast<char *>(std::malloc(len + 1));
    std::memcpy(text, data, len);
    text[len] = '\0';

    const mj_opts before = starting_record(data, size);
    mj_opts got = before;
    char *msg = static_cast<char *>(std::malloc(kOptsMsgMin));
    std::memset(msg, 0, kOptsMsgMin);
    const bool accepted = opts_parse(text, &got, msg, kOptsMsgMin);
    if (accepted) {
        check(in_ranges(got));
    } else {
        check(same(got, before));
        check(std::strcmp(msg, kMsgNotObject) == 0 || std::strcmp(msg, kMsgBadMode) == 0);
    }

    mj_opts again = before;
    check(opts_parse(text, &again, msg, kOptsMsgMin) == accepted && same(again, got));

    std::free(msg);
    std::free(text);
    return 0;
}
