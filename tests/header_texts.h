// The texts of the contract, read from the public header itself: its
// sections, the tables of "Options" and "Status document", and the literals
// of "Error texts". Tests that expect one of these texts take it from here,
// so that a text changed in the header and the library changes nowhere
// else; header_reference_test holds what this reads against the library.
//
// The header is the file that MJ_HEADER names, else the one the build
// compiled in as MJ_HEADER_FILE.
#ifndef MJ_TESTS_HEADER_TEXTS_H
#define MJ_TESTS_HEADER_TEXTS_H

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace mjtest {

inline std::string header_path() {
    const char *env = std::getenv("MJ_HEADER");
    if (env != nullptr && *env != '\0') return env;
#if defined(MJ_HEADER_FILE)
    return MJ_HEADER_FILE;
#else
    return "";
#endif
}

// "FILE:LINE: ", for a failure that names the header line at fault.
inline std::string header_at(int line) { return header_path() + ":" + std::to_string(line) + ": "; }

struct HeaderLine {
    int number;
    std::string text;  // the comment's text, without its leading " * "
};

// The lines of the header's comments, with their decoration taken off; a
// line outside a comment is kept with number 0 as a boundary.
inline std::vector<HeaderLine> header_comment_lines() {
    std::ifstream in(header_path());
    std::vector<HeaderLine> lines;
    int number = 0;
    for (std::string raw; std::getline(in, raw);) {
        ++number;
        if (raw == " *") {
            lines.push_back({number, ""});
        } else if (raw.compare(0, 3, " * ") == 0) {
            lines.push_back({number, raw.substr(3)});
        } else {
            lines.push_back({0, raw});
        }
    }
    return lines;
}

// The body of the section whose title stands underlined with "=", from its
// title to the end of its comment; empty when the header has no such section.
inline std::vector<HeaderLine> header_section(const std::string &title) {
    const std::vector<HeaderLine> lines = header_comment_lines();
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].number == 0 || lines[i].text != title) continue;
        if (lines[i + 1].text != std::string(title.size(), '=')) continue;
        std::vector<HeaderLine> body;
        for (size_t j = i; j < lines.size() && lines[j].number != 0; ++j) body.push_back(lines[j]);
        return body;
    }
    return {};
}

// The cells of a table line: the text between runs of two or more spaces.
inline std::vector<std::string> table_cells(const std::string &text) {
    std::vector<std::string> out;
    size_t i = text.find_first_not_of(' ');
    while (i != std::string::npos) {
        size_t end = text.find("  ", i);
        out.push_back(text.substr(i, end == std::string::npos ? std::string::npos : end - i));
        i = end == std::string::npos ? end : text.find_first_not_of(' ', end);
    }
    return out;
}

using TableRow = std::pair<int, std::vector<std::string>>;  // line number, cells

// The rows of the table under the heading whose first cells are `heading`,
// up to the first empty line. A row's first cell passes `is_row`; other
// lines continue the row before them and are left out.
inline std::vector<TableRow> header_table(const std::vector<HeaderLine> &body,
                                          const std::vector<std::string> &heading,
                                          bool (*is_row)(const std::string &)) {
    std::vector<TableRow> rows;
    size_t i = 0;
    while (i < body.size() && table_cells(body[i].text) != heading) ++i;
    for (++i; i < body.size() && !body[i].text.empty(); ++i) {
        const std::vector<std::string> c = table_cells(body[i].text);
        if (!c.empty() && is_row(c[0])) rows.emplace_back(body[i].number, c);
    }
    return rows;
}

inline bool is_quoted(const std::string &s) {
    return s.size() >= 2 && s.front() == '"' && s.back() == '"';
}
inline std::string unquote(const std::string &s) { return s.substr(1, s.size() - 2); }
inline bool starts_quoted(const std::string &s) { return !s.empty() && s[0] == '"'; }
inline bool starts_digit(const std::string &s) {
    return !s.empty() && std::isdigit(static_cast<unsigned char>(s[0])) != 0;
}

// The text of a C string literal; false when `s` is not exactly one.
inline bool c_literal(const std::string &s, std::string *out) {
    if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
    out->clear();
    for (size_t i = 1; i + 1 < s.size(); ++i) {
        if (s[i] == '"') return false;
        if (s[i] == '\\') {
            if (++i + 1 >= s.size()) return false;
            if (s[i] != '"' && s[i] != '\\') return false;
        }
        out->push_back(s[i]);
    }
    return true;
}

// ---------------------------------------------------------------------------
// "Options": the rows of "key  default  range  meaning".
// ---------------------------------------------------------------------------

inline std::vector<TableRow> header_option_rows() {
    return header_table(header_section("Options"), {"key", "default", "range", "meaning"},
                        starts_quoted);
}

// A value of the options table as the status document shows it: a flag as
// 0 or 1, a mode quoted, a number as it is.
inline std::string shown_in_status(const std::string &cell) {
    if (cell == "true") return "1";
    if (cell == "false") return "0";
    return cell;
}

// Each option's key and default as the status document shows it. Rows that
// do not read "key"  default  range are left out (header_reference_test
// reports them).
inline std::vector<std::pair<std::string, std::string>> option_defaults() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const TableRow &row : header_option_rows()) {
        const std::vector<std::string> &c = row.second;
        if (c.size() < 3 || !is_quoted(c[0])) continue;
        out.emplace_back(unquote(c[0]), shown_in_status(c[1]));
    }
    return out;
}

// ---------------------------------------------------------------------------
// "Status document": the rows of "#  member  at load  value".
// ---------------------------------------------------------------------------

inline std::vector<TableRow> header_status_rows() {
    return header_table(header_section("Status document"), {"#", "member", "at load", "value"},
                        starts_digit);
}

// An at-load cell as JSON text: the cell "mj_version()" stands for
// `version`, quoted; any other is JSON already.
inline std::string at_load_json(const std::string &cell, const std::string &version) {
    return cell == "mj_version()" ? "\"" + version + "\"" : cell;
}

// The members in the header's order with their values at load as JSON text.
inline std::vector<std::pair<std::string, std::string>> status_members_at_load(
    const std::string &version) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const TableRow &row : header_status_rows()) {
        const std::vector<std::string> &c = row.second;
        if (c.size() < 3 || !is_quoted(c[1])) continue;
        out.emplace_back(unquote(c[1]), at_load_json(c[2], version));
    }
    return out;
}

// ---------------------------------------------------------------------------
// "Error texts": each entry a C string literal two spaces in, its
// explanation indented further.
// ---------------------------------------------------------------------------

struct HeaderError {
    int line;
    bool is_literal;   // false: the entry is not exactly one C string literal
    std::string text;  // the literal's text
    std::string when;  // the explanation, joined into one line
};

inline std::vector<HeaderError> header_errors() {
    std::vector<HeaderError> out;
    const std::vector<HeaderLine> body = header_section("Error texts");
    for (size_t i = 0; i < body.size(); ++i) {
        const std::string &t = body[i].text;
        if (t.compare(0, 3, "  \"") != 0) continue;
        HeaderError e{body[i].number, false, "", ""};
        e.is_literal = c_literal(t.substr(2), &e.text);
        for (size_t j = i + 1; j < body.size() && body[j].text.compare(0, 4, "    ") == 0; ++j) {
            e.when += body[j].text.substr(body[j].text.find_first_not_of(' ')) + " ";
        }
        out.push_back(e);
    }
    return out;
}

// The messages by their place in "Error texts", which is part of the
// contract (a call that meets several faults reports the first listed);
// header_reference_test provokes each fault and holds it to its place.
enum ErrorId { kErrNotObject, kErrBadMode, kErrNoInjection, kErrThreadFailed, kErrCount };

// The header's message for `id`, or a text in angle brackets that says why
// there is none, which no call reports.
inline std::string error_text(ErrorId id) {
    const std::vector<HeaderError> errors = header_errors();
    if (static_cast<size_t>(id) >= errors.size()) {
        return "<no error text " + std::to_string(id + 1) + " in \"Error texts\" of " +
               header_path() + ">";
    }
    return errors[id].text;
}

}  // namespace mjtest

#endif
