// mj_host's strict reading of the options, from its own source: each case
// is a command line's options (a --options text and flags), and either the
// library's text written from them or the refusal, which names the key at
// fault. A build without json-c reads no text: its cases of a text skip.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

extern "C" {
#include "options_check.h"
}

namespace {

struct Flag {
    option_key key;
    const char *name, *value;
};

struct Case {
    const char *text;  // nullptr: no --options
    Flag flags[3];
    const char *want;  // the library's text, or the refusal
};

// Reads a case's options as mj_host does: the text, the flags in turn,
// then the whole; the written text or the refusal.
std::string outcome(const Case &c) {
    host_options o;
    char why[OPTIONS_WHY], out[512];
    std::memset(&o, 0, sizeof o);
    if (c.text != nullptr && !options_read_text(&o, c.text, why)) return why;
    for (const Flag &f : c.flags) {
        if (f.name == nullptr) break;
        if (!options_read_flag(&o, f.key, f.name, f.value, why)) return why;
    }
    if (!options_check_whole(&o, why)) return why;
    if (!options_write(&o, out, sizeof out)) return "(the text does not fit)";
    return out;
}

void check(const Case *cases, size_t n) {
    size_t run = 0;
    for (size_t i = 0; i < n; ++i) {
        const Case &c = cases[i];
        if (c.text != nullptr && !options_text_checked) continue;
        ++run;
        EXPECT_EQ(outcome(c), c.want) << "options " << (c.text ? c.text : "(none)");
    }
    if (run == 0)
        GTEST_SKIP()
            << "mj_host is built without json-c (MJ_HOST_JSON_C is OFF): no --options text is read";
}

// What is accepted, and written anew with "dry_run":true first.
const Case kAccepted[] = {
    {"{}", {}, "{\"dry_run\":true}"},
    {" {\n} ", {}, "{\"dry_run\":true}"},
    {"{\"interval_s\":30}", {}, "{\"dry_run\":true,\"interval_s\":30}"},
    {"{\"dy\":-200,\"only_when_idle\":false,\"dx\":200,\"mode\":\"move\",\"interval_s\":3600}",
     {},
     "{\"dry_run\":true,\"mode\":\"move\",\"interval_s\":3600,\"dx\":200,\"dy\":-200,"
     "\"only_when_idle\":false}"},
    {"{ \"interval_s\" : 1 , \"mode\" : \"zen\" }",
     {},
     "{\"dry_run\":true,\"mode\":\"zen\",\"interval_s\":1}"},
    {"{\"dry_run\":true}", {}, "{\"dry_run\":true}"},
    {"{\"dry_run\":false}", {}, "{\"dry_run\":true}"},
    {"{\"interval\\u005fs\":9}", {}, "{\"dry_run\":true,\"interval_s\":9}"},
    {"{\"mode\":\"move\",\"dx\":0}", {}, "{\"dry_run\":true,\"mode\":\"move\",\"dx\":0}"},
    {nullptr,
     {{KEY_INTERVAL_S, "--interval", "5"}, {KEY_MODE, "--mode", "move"}, {KEY_DX, "--dx", "-3"}},
     "{\"dry_run\":true,\"mode\":\"move\",\"interval_s\":5,\"dx\":-3}"},
    {nullptr,
     {{KEY_ONLY_WHEN_IDLE, "--always", nullptr}, {KEY_DY, "--dy", "0"}},
     "{\"dry_run\":true,\"dy\":0,\"only_when_idle\":false}"},
    {"{\"mode\":\"move\"}",
     {{KEY_INTERVAL_S, "--interval", "1"}},
     "{\"dry_run\":true,\"mode\":\"move\",\"interval_s\":1}"}};

TEST(OptionsCheck, Accepted) { check(kAccepted, sizeof kAccepted / sizeof kAccepted[0]); }

// Not one JSON object.
const Case kNotOneObject[] = {
    {"", {}, "--options is empty: it takes a JSON object such as '{\"interval_s\":30}'"},
    {" \t", {}, "--options is empty: it takes a JSON object such as '{\"interval_s\":30}'"},
    {"{\"interval_s\":30",
     {},
     "--options is not one JSON object: unexpected end of data (the text ends too soon)"},
    {"{interval_s:30}",
     {},
     "--options is not one JSON object: quoted object property name expected at "
     "'interval_s:30}'"},
    {"{'interval_s':30}",
     {},
     "--options is not one JSON object: a string in single quotes at ''interval_s':30}'"},
    {"{\"mode\":'zen'}", {}, "--options is not one JSON object: unexpected character at ''zen'}'"},
    {"{\"dx\":1,}", {}, "--options is not one JSON object: unexpected character at '}'"},
    {"{\"dx\":1}{}", {}, "--options is not one JSON object: unexpected character at '{}'"},
    {"{/**/\"dx\":1}",
     {},
     "--options is not one JSON object: quoted object property name expected at '/**/\"dx\":1}'"},
    {"{\"dx\":01}", {}, "--options is not one JSON object: number expected at '}'"},
    {"[]", {}, "--options is not one JSON object: '[]'"},
    {"30", {}, "--options is not one JSON object: '30'"},
    {"dry_run", {}, "--options is not one JSON object: unexpected character at 'dry_run'"},
    {"{\"mode\":\"\xff\"}",
     {},
     "--options is not one JSON object: invalid utf-8 string at '\xff\"}'"}};

TEST(OptionsCheck, NotOneObject) {
    check(kNotOneObject, sizeof kNotOneObject / sizeof kNotOneObject[0]);
}

// Keys the library would pass over, or read twice.
const Case kKeys[] = {
    {"{\"intervall_s\":30}",
     {},
     "--options: unknown key \"intervall_s\" (the keys: mode, interval_s, dx, dy, "
     "only_when_idle, dry_run)"},
    {"{\"Mode\":\"zen\"}",
     {},
     "--options: unknown key \"Mode\" (the keys: mode, interval_s, dx, dy, only_when_idle, "
     "dry_run)"},
    {"{\"k\\u0001\":1}",
     {},
     "--options: unknown key \"k\\u0001\" (the keys: mode, interval_s, dx, dy, only_when_idle, "
     "dry_run)"},
    {"{\"interval_s\":5,\"interval_s\":6}", {}, "--options: interval_s is given twice"},
    {"{\"mode\":\"zen\",\"dx\":1,\"mode\":\"zen\"}", {}, "--options: mode is given twice"}};

TEST(OptionsCheck, Keys) { check(kKeys, sizeof kKeys / sizeof kKeys[0]); }

// Values the library would misread, ignore or clamp.
const Case kValues[] = {
    {"{\"interval_s\":\"30\"}",
     {},
     "--options: interval_s takes a whole number from 1 to 3600, not \"30\""},
    {"{\"interval_s\":0}", {}, "--options: interval_s takes a whole number from 1 to 3600, not 0"},
    {"{\"interval_s\":3601}",
     {},
     "--options: interval_s takes a whole number from 1 to 3600, not 3601"},
    {"{\"interval_s\":true}",
     {},
     "--options: interval_s takes a whole number from 1 to 3600, not true"},
    {"{\"interval_s\":2.5}",
     {},
     "--options: interval_s takes a whole number from 1 to 3600, not 2.5"},
    {"{\"interval_s\":30.0}",
     {},
     "--options: interval_s takes a whole number from 1 to 3600, not 30.0"},
    {"{\"interval_s\":1e1}",
     {},
     "--options: interval_s takes a whole number from 1 to 3600, not 1e1"},
    {"{\"interval_s\":NaN}",
     {},
     "--options: interval_s takes a whole number from 1 to 3600, not NaN"},
    {"{\"interval_s\":null}",
     {},
     "--options: interval_s takes a whole number from 1 to 3600, not null"},
    {"{\"dx\":-201}", {}, "--options: dx takes a whole number from -200 to 200, not -201"},
    {"{\"dy\":99999999999999999999999}",
     {},
     "--options: dy takes a whole number from -200 to 200, not 99999999999999999999999"},
    {"{\"dx\":[1]}", {}, "--options: dx takes a whole number from -200 to 200, not [1]"},
    {"{\"dx\":{\"dx\":1,\"dx\":2}}",
     {},
     "--options: dx takes a whole number from -200 to 200, not {\"dx\":1,\"dx\":2}"},
    {"{\"mode\":\"wiggle\"}", {}, "--options: mode takes \"zen\" or \"move\", not \"wiggle\""},
    {"{\"mode\":\"Zen\"}", {}, "--options: mode takes \"zen\" or \"move\", not \"Zen\""},
    {"{\"mode\":1}", {}, "--options: mode takes \"zen\" or \"move\", not 1"},
    {"{\"only_when_idle\":1}", {}, "--options: only_when_idle takes true or false, not 1"},
    {"{ \"dx\" : 1.5 , \"dy\":1}",
     {},
     "--options: dx takes a whole number from -200 to 200, not 1.5"},
    {"{\"dry_run\":0}", {}, "--options: dry_run takes true or false, not 0"},
    {"{\"dry_run\":\"true\"}", {}, "--options: dry_run takes true or false, not \"true\""},
    {"{\"mode\":\"move\",\"dx\":0,\"dy\":0}",
     {},
     "mode move needs a dx or dy other than 0 (--options sets dx, --options dy)"}};

TEST(OptionsCheck, Values) { check(kValues, sizeof kValues / sizeof kValues[0]); }

// Flags.
const Case kFlags[] = {
    {nullptr,
     {{KEY_INTERVAL_S, "--interval", "0"}},
     "--interval takes a whole number from 1 to 3600, not '0'"},
    {nullptr,
     {{KEY_INTERVAL_S, "--interval", "abc"}},
     "--interval takes a whole number from 1 to 3600, not 'abc'"},
    {nullptr,
     {{KEY_INTERVAL_S, "--interval", ""}},
     "--interval takes a whole number from 1 to 3600, not ''"},
    {nullptr,
     {{KEY_INTERVAL_S, "--interval", "+5"}},
     "--interval takes a whole number from 1 to 3600, not '+5'"},
    {nullptr,
     {{KEY_INTERVAL_S, "--interval", " 5"}},
     "--interval takes a whole number from 1 to 3600, not ' 5'"},
    {nullptr,
     {{KEY_INTERVAL_S, "--interval", "99999999999999999999"}},
     "--interval takes a whole number from 1 to 3600, not '99999999999999999999'"},
    {nullptr, {{KEY_DX, "--dx", "-"}}, "--dx takes a whole number from -200 to 200, not '-'"},
    {nullptr, {{KEY_DY, "--dy", "201"}}, "--dy takes a whole number from -200 to 200, not '201'"},
    {nullptr, {{KEY_MODE, "--mode", "Move"}}, "--mode takes zen or move, not 'Move'"},
    {nullptr,
     {{KEY_MODE, "--mode", "move"}, {KEY_DX, "--dx", "0"}, {KEY_DY, "--dy", "0"}},
     "mode move needs a dx or dy other than 0 (--dx sets dx, --dy dy)"}};

TEST(OptionsCheck, Flags) { check(kFlags, sizeof kFlags / sizeof kFlags[0]); }

// A key set both ways.
const Case kBothWays[] = {{"{\"interval_s\":5}",
                           {{KEY_INTERVAL_S, "--interval", "6"}},
                           "--options and --interval both set interval_s"},
                          {"{\"interval_s\":5}",
                           {{KEY_INTERVAL_S, "--interval", "5"}},
                           "--options and --interval both set interval_s"},
                          {"{\"only_when_idle\":true}",
                           {{KEY_ONLY_WHEN_IDLE, "--always", nullptr}},
                           "--options and --always both set only_when_idle"}};

TEST(OptionsCheck, BothWays) { check(kBothWays, sizeof kBothWays / sizeof kBothWays[0]); }

// A text that does not fit the room given is refused, not cut.
TEST(OptionsCheck, WritesNoTextCut) {
    host_options o;
    char why[OPTIONS_WHY], small[20];
    std::memset(&o, 0, sizeof o);
    ASSERT_EQ(options_read_flag(&o, KEY_INTERVAL_S, "--interval", "3600", why), 1) << why;
    EXPECT_EQ(options_write(&o, small, sizeof small), 0);
}

}  // namespace
