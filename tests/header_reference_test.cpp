// The public header is the reference for the contract; this program holds
// it against the library. It reads the header's own text, takes the options
// table, the status document table and the error texts from their sections,
// and compares each item with what the library does. A failure names the
// header line that no longer tells the truth, as FILE:LINE.
#include "header_texts.h"
#include "mouse_jiggler.h"
#include "thread_spy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using mjtest::header_at;
using mjtest::header_section;
using mjtest::is_quoted;
using mjtest::unquote;

std::string at(int line) { return header_at(line); }

// Where a section's title stands, for failures that have no row to name.
std::string at_section(const std::string &title) {
    const std::vector<mjtest::HeaderLine> body = header_section(title);
    if (body.empty()) return mjtest::header_path() + ": (no section \"" + title + "\") ";
    return at(body.front().number) + "(" + title + ") ";
}

// ---------------------------------------------------------------------------
// Reading the library's status document.
// ---------------------------------------------------------------------------

// The members of a status document in order, each value as its JSON text;
// empty when the text is not a flat object of numbers and plain strings.
std::vector<std::pair<std::string, std::string>> members(const std::string &doc) {
    std::vector<std::pair<std::string, std::string>> out;
    if (doc.size() < 2 || doc.front() != '{' || doc.back() != '}') return {};
    size_t i = 1;
    while (i < doc.size() - 1) {
        const size_t colon = doc.find("\":", i);
        if (doc[i] != '"' || colon == std::string::npos) return {};
        const std::string key = doc.substr(i + 1, colon - i - 1);
        size_t end = colon + 2;
        if (doc[end] == '"') end = doc.find('"', end + 1);
        if (end != std::string::npos) end = doc.find_first_of(",}", end);
        if (end == std::string::npos) return {};
        out.emplace_back(key, doc.substr(colon + 2, end - colon - 2));
        i = end + 1;
    }
    return out;
}

std::string member(const std::string &doc, const std::string &key) {
    for (const auto &m : members(doc)) {
        if (m.first == key) return m.second;
    }
    return "<missing>";
}

// ---------------------------------------------------------------------------
// Options: "key  default  range  meaning".
// ---------------------------------------------------------------------------

struct Option {
    int line;
    std::string key;
    std::string default_cell;
    std::string range_cell;
};

std::vector<Option> options_table() {
    std::vector<Option> out;
    for (const auto &row : mjtest::header_option_rows()) {
        const std::vector<std::string> &c = row.second;
        if (c.size() < 3 || !is_quoted(c[0])) {
            ADD_FAILURE() << at(row.first) << "an options row must read \"key\"  default  range";
            continue;
        }
        out.push_back({row.first, unquote(c[0]), c[1], c[2]});
    }
    return out;
}

// What a start with `value` for the option makes of it, read back from the
// status document; `value` empty leaves the key out.
struct Reading {
    bool started;
    std::string shown;  // the member of the same name, or the refusal's message
};

Reading start_with(const Option &o, const std::string &value) {
    std::string text;
    if (!value.empty()) {
        text = "{\"" + o.key + "\":" + value + ",\"dry_run\":true}";  // the first key wins
    } else {
        text = o.key == "dry_run" ? "{}" : "{\"dry_run\":true}";
    }
    const bool started = mj_start(text.c_str()) == 1;
    const Reading r{started, started ? member(mj_status(), o.key) : mj_last_error()};
    mj_stop();
    return r;
}

// "dry_run" is the gate of every start on Linux: a value that reads as
// false shows as a refused start; any other option as its member.
void expect_reading(const Option &o, const std::string &value, const std::string &expected) {
    const Reading r = start_with(o, value);
    const bool refusal_expected = o.key == "dry_run" && expected == "0";
    const std::string given = value.empty() ? "left out" : "given as " + value;
    if (refusal_expected) {
        EXPECT_FALSE(r.started) << at(o.line) << "\"" << o.key << "\" " << given
                                << " should read as false and refuse the start, but it started";
    } else if (!r.started) {
        ADD_FAILURE() << at(o.line) << "\"" << o.key << "\" " << given << " should read as "
                      << expected << ", but the start was refused: " << r.shown;
    } else {
        EXPECT_EQ(r.shown, expected)
            << at(o.line) << "\"" << o.key << "\" " << given << " should read as " << expected
            << " (default " << o.default_cell << ", range " << o.range_cell
            << "), but the status document shows " << r.shown;
    }
}

const char kRefused[] = "<refused>";

// The values to try for a range cell, each with what it should read as, or
// kRefused.
std::vector<std::pair<std::string, std::string>> range_cases(const Option &o) {
    std::vector<std::pair<std::string, std::string>> cases;
    long lo = 0;
    long hi = 0;
    std::string to;
    std::istringstream numeric(o.range_cell);
    if (numeric >> lo >> to >> hi && to == "to" && numeric.eof()) {
        // Clamped into range, never refused.
        for (long v : {lo, hi, lo + (hi - lo) / 2})
            cases.emplace_back(std::to_string(v), std::to_string(v));
        for (long v : {lo - 1, lo - 1000000})
            cases.emplace_back(std::to_string(v), std::to_string(lo));
        for (long v : {hi + 1, hi + 1000000})
            cases.emplace_back(std::to_string(v), std::to_string(hi));
    } else if (o.range_cell == "true or false") {
        // Any number that is not 0 once truncated toward zero is true.
        cases = {{"true", "1"}, {"false", "0"}, {"0", "0"},    {"2", "1"},
                 {"-1", "1"},   {"0.5", "0"},   {"-0.9", "0"}, {"1.5", "1"}};
    } else {
        std::istringstream words(o.range_cell);
        for (std::string word; words >> word;) {
            if (word == "or") continue;
            if (!is_quoted(word)) return {};
            std::string upper = word;
            for (char &ch : upper)
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            cases.emplace_back(word, word);
            cases.emplace_back(upper, kRefused);  // letter case counts
            cases.emplace_back("\"" + unquote(word) + "s\"", kRefused);
        }
    }
    return cases;
}

// ---------------------------------------------------------------------------
// Status document: "#  member  at load  value".
// ---------------------------------------------------------------------------

struct Member {
    int line;
    std::string number;
    std::string key;
    std::string at_load;  // as JSON text
};

std::vector<Member> status_table() {
    std::vector<Member> out;
    for (const auto &row : mjtest::header_status_rows()) {
        const std::vector<std::string> &c = row.second;
        if (c.size() < 3 || !is_quoted(c[1])) {
            ADD_FAILURE() << at(row.first) << "a status row must read #  \"member\"  at-load value";
            continue;
        }
        // The version is given by the function that reports it.
        out.push_back({row.first, c[0], unquote(c[1]), mjtest::at_load_json(c[2], mj_version())});
    }
    return out;
}

// ---------------------------------------------------------------------------
// Error texts: a C string literal, then the calls that report it and when.
// ---------------------------------------------------------------------------

struct ErrorText {
    int line;
    std::string text;
    std::set<std::string> calls;  // the functions named before the first colon
};

std::set<std::string> named_calls(const std::string &when) {
    std::set<std::string> calls;
    std::istringstream names(when.substr(0, when.find(':')));
    for (std::string name; std::getline(names, name, ',');) {
        name = name.substr(name.find_first_not_of(' '));
        if (name.size() > 2 && name.compare(name.size() - 2, 2, "()") == 0)
            name.resize(name.size() - 2);
        calls.insert(name);
    }
    return calls;
}

std::vector<ErrorText> error_texts() {
    std::vector<ErrorText> out;
    for (const mjtest::HeaderError &e : mjtest::header_errors()) {
        if (!e.is_literal) {
            ADD_FAILURE() << at(e.line) << "an error text must stand alone as a C string literal";
            continue;
        }
        out.push_back({e.line, e.text, named_calls(e.when)});
    }
    return out;
}

// The faults, named by the place of their message in "Error texts".
using Fault = mjtest::ErrorId;
constexpr Fault kNotObject = mjtest::kErrNotObject;
constexpr Fault kBadMode = mjtest::kErrBadMode;
constexpr Fault kNoDryRun = mjtest::kErrNoInjection;
constexpr Fault kNoThread = mjtest::kErrThreadFailed;

struct Provocation {
    const char *call;
    const char *options;  // may be null
    Fault fault;
};

// Each fault, provoked alone through each call that can meet it.
const Provocation kSingleFaults[] = {
    {"mj_start", "[]", kNotObject},
    {"mj_nudge_now", " dry_run", kNotObject},
    {"mj_start", "{\"mode\":\"Zen\",\"dry_run\":true}", kBadMode},
    {"mj_nudge_now", "{\"mode\":\"\",\"dry_run\":true}", kBadMode},
    {"mj_start", nullptr, kNoDryRun},
    {"mj_start", "{\"dry_run\":false}", kNoDryRun},
    {"mj_nudge_now", "", kNoDryRun},
    {"mj_nudge_now", "{\"interval_s\":5}", kNoDryRun},
    {"mj_start", "{\"dry_run\":true}", kNoThread},
};

// Calls that meet two faults at once.
struct TwoFaults {
    const char *call;
    const char *options;
    Fault first;
    Fault second;
};

const TwoFaults kTwoFaults[] = {
    {"mj_start", "[\"mode\":\"Zen\"]", kNotObject, kBadMode},
    {"mj_nudge_now", "[\"dry_run\":false]", kNotObject, kNoDryRun},
    {"mj_start", "{\"mode\":\"Zen\"}", kBadMode, kNoDryRun},
};

std::string describe(const char *call, const char *options) {
    return std::string(call) + "(" +
           (options == nullptr ? "NULL" : "\"" + std::string(options) + "\"") + ")";
}

// The message a call leaves; the thread spy refuses the worker for kNoThread.
std::string message_of(const char *call, const char *options, bool refuse_thread) {
    mjtest::spy_refuse(refuse_thread);
    const int32_t result =
        std::string(call) == "mj_start" ? mj_start(options) : mj_nudge_now(options);
    mjtest::spy_refuse(false);
    mj_stop();
    return result == 0 ? std::string(mj_last_error()) : "<succeeded>";
}

const ErrorText *documented(const std::vector<ErrorText> &texts, const std::string &message) {
    for (const ErrorText &e : texts) {
        if (e.text == message) return &e;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// The tests. Each runs in a process of its own, so the first call of the
// first test is the library's first call.
// ---------------------------------------------------------------------------

TEST(HeaderReference, StatusDocumentAtLoad) {
    const std::string doc = mj_status();
    const std::vector<Member> table = status_table();
    ASSERT_FALSE(table.empty()) << at_section("Status document")
                                << "no table \"#  member  at load  value\"";
    const auto actual = members(doc);
    ASSERT_FALSE(actual.empty()) << "the status document is not a flat JSON object: " << doc;

    std::string documented_doc;
    for (size_t i = 0; i < table.size() || i < actual.size(); ++i) {
        if (i >= table.size()) {
            ADD_FAILURE() << at(table.back().line)
                          << "the table ends here, but the library's member " << i + 1 << " is \""
                          << actual[i].first << "\"";
            continue;
        }
        const Member &m = table[i];
        documented_doc += std::string(i == 0 ? "{" : ",") + "\"" + m.key + "\":" + m.at_load;
        EXPECT_EQ(m.number, std::to_string(i + 1))
            << at(m.line) << "rows must be numbered in order";
        if (i >= actual.size()) {
            ADD_FAILURE() << at(m.line) << "member " << m.number << " \"" << m.key
                          << "\" is documented, but the library's document has only "
                          << actual.size() << " members";
            continue;
        }
        EXPECT_EQ(m.key, actual[i].first)
            << at(m.line) << "member " << m.number << " is documented as \"" << m.key
            << "\", but the library's member " << i + 1 << " is \"" << actual[i].first << "\"";
        EXPECT_EQ(m.at_load, actual[i].second)
            << at(m.line) << "\"" << m.key << "\" is documented at load as " << m.at_load
            << ", but the library's document before any call shows " << actual[i].second;
    }
    // Spelt out whole, the table must give the document byte for byte.
    EXPECT_EQ(documented_doc + "}", doc) << at_section("Status document") << "spelt out whole";
}

TEST(HeaderReference, StatusMembersInTheOrderOfARunningDocument) {
    ASSERT_EQ(mj_start("{\"dry_run\":true,\"interval_s\":5}"), 1) << mj_last_error();
    const auto actual = members(mj_status());
    mj_stop();
    const std::vector<Member> table = status_table();
    ASSERT_FALSE(table.empty()) << at_section("Status document") << "no table";
    for (size_t i = 0; i < table.size(); ++i) {
        const std::string key = i < actual.size() ? actual[i].first : "<none>";
        EXPECT_EQ(table[i].key, key)
            << at(table[i].line) << "member " << table[i].number << " is \"" << table[i].key
            << "\" here, \"" << key << "\" in a running document";
    }
    EXPECT_EQ(table.size(), actual.size()) << at_section("Status document") << "the rows";
}

TEST(HeaderReference, OptionDefaults) {
    const std::vector<Option> options = options_table();
    ASSERT_FALSE(options.empty()) << at_section("Options")
                                  << "no table \"key  default  range  meaning\"";
    for (const Option &o : options) expect_reading(o, "", mjtest::shown_in_status(o.default_cell));
}

TEST(HeaderReference, OptionRangesAndClamping) {
    const std::vector<Option> options = options_table();
    ASSERT_FALSE(options.empty()) << at_section("Options") << "no table";
    for (const Option &o : options) {
        const auto cases = range_cases(o);
        if (cases.empty()) {
            ADD_FAILURE() << at(o.line) << "the range \"" << o.range_cell
                          << "\" is none of: LOW to HIGH, true or false, \"a\" or \"b\"";
        }
        for (const auto &c : cases) {
            if (c.second != kRefused) {
                expect_reading(o, c.first, c.second);
                continue;
            }
            const Reading r = start_with(o, c.first);
            EXPECT_FALSE(r.started)
                << at(o.line) << "\"" << o.key << "\" given as " << c.first << " lies outside "
                << o.range_cell << " and should be refused, but it reads as " << r.shown;
        }
    }
}

TEST(HeaderReference, ErrorTextsAndTheCallsThatReportThem) {
    const std::vector<ErrorText> texts = error_texts();
    ASSERT_FALSE(texts.empty()) << at_section("Error texts") << "no error texts";

    std::map<Fault, std::string> message_of_fault;
    std::map<std::string, std::set<std::string>> calls_reporting;
    for (const Provocation &p : kSingleFaults) {
        const std::string message = message_of(p.call, p.options, p.fault == kNoThread);
        message_of_fault[p.fault] = message;
        calls_reporting[message].insert(p.call);
        EXPECT_NE(documented(texts, message), nullptr)
            << at_section("Error texts") << describe(p.call, p.options) << " reports \"" << message
            << "\", which is not listed here";
    }
    // The other tests take each message by its place in the list.
    for (const auto &f : message_of_fault) {
        EXPECT_EQ(mjtest::error_text(f.first), f.second)
            << at_section("Error texts") << "error text " << f.first + 1
            << " must be the message of the fault the tests name by that place";
    }
    EXPECT_EQ(texts.size(), static_cast<size_t>(mjtest::kErrCount))
        << at_section("Error texts") << "the tests name " << mjtest::kErrCount << " messages";
    for (const ErrorText &e : texts) {
        const auto reported = calls_reporting.find(e.text);
        if (reported == calls_reporting.end()) {
            ADD_FAILURE() << at(e.line) << "\"" << e.text
                          << "\" is documented, but no failing call reports it";
            continue;
        }
        EXPECT_EQ(e.calls, reported->second)
            << at(e.line) << "\"" << e.text << "\" names other calls than those that report it";
    }

    // A call that meets two faults reports the one listed first.
    for (const TwoFaults &t : kTwoFaults) {
        const ErrorText *a = documented(texts, message_of_fault[t.first]);
        const ErrorText *b = documented(texts, message_of_fault[t.second]);
        if (a == nullptr || b == nullptr) continue;  // reported above
        const ErrorText *first = a->line < b->line ? a : b;
        EXPECT_EQ(message_of(t.call, t.options, false), first->text)
            << at(first->line) << describe(t.call, t.options)
            << " meets this fault and the one at line " << (first == a ? b : a)->line
            << "; it should report the one listed first";
    }
}

}  // namespace
