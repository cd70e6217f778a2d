/*
 * Keeps an INI file as a list of lines, each holding its raw bytes and its own line ending, so
 * bytes() reproduces the input exactly and set() rewrites only the lines it touches. Raw bytes
 * stay in CP936; classify converts a copy to UTF-8 to find sections and keys, so stored names and
 * values are UTF-8. Names are compared trimmed and without ASCII case. get and set both use the
 * first matching section header and scan from it to the next header.
 */
#include "platform/ini/ini_document.h"

#include "platform/text/codepage.h"

#include <climits>

namespace cvp {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A trailing '\r' is removed along with blanks; leading '\r' is kept.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (is_blank(s.back()) || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view unquote(std::string_view value) {
    // Only a matching pair of quotes is removed: 'abc' gives abc, while "abc' stays as it is.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// The explicit length 3 puts the NUL byte into the search set.
bool has_line_break_or_nul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

}  // namespace

// Only ASCII letters are folded; other bytes must match exactly.
bool profile_names_equal(std::string_view a, std::string_view b) {
    a = trim(a);
    b = trim(b);
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

// Reads an optional sign and the leading digits and ignores the rest. Examples: " 42abc" gives 42,
// "-" gives the default, and "99999999999" gives INT_MAX.
int profile_int_value(std::string_view text, int defaultValue) {
    text = trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    long long magnitude = 0;
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        // Accumulation stops once the magnitude passes INT_MAX + 1, so the long long cannot
        // overflow, while the remaining digits are still consumed. Keeping INT_MAX + 1 lets
        // "-2147483648" give INT_MIN.
        if (magnitude <= static_cast<long long>(INT_MAX) + 1) {
            magnitude = magnitude * 10 + (text[digits] - '0');
        }
        ++digits;
    }
    if (digits == 0) {
        return defaultValue;
    }
    const long long value = negative ? -magnitude : magnitude;
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

IniDocument::Line IniDocument::classify(std::string raw, std::string end) {
    Line line;
    line.raw = std::move(raw);
    line.end = std::move(end);
    const std::string text = cp936_to_utf8(line.raw);
    const std::string_view body = trim(text);
    // Blank lines and ';' comments keep the default kind and an empty name.
    if (body.empty() || body.front() == ';') {
        return line;
    }
    if (body.front() == '[') {
        // The last ']' ends the name, so "[a]b]" names section "a]b"; a '[' line without any ']'
        // is not a section.
        const size_t close = body.rfind(']');
        if (close != std::string_view::npos) {
            line.kind = Kind::Section;
            line.name = std::string(trim(body.substr(1, close - 1)));
        }
        return line;
    }
    // The line splits at its first '=', so "k = a=b" has name "k" and value "a=b".
    const size_t equals = body.find('=');
    if (equals != std::string_view::npos) {
        line.kind = Kind::Key;
        line.name = std::string(trim(body.substr(0, equals)));
        line.value = std::string(unquote(trim(body.substr(equals + 1))));
    }
    return line;
}

// Lines split at '\n', and a '\r' just before it belongs to the ending. A final line without '\n'
// gets an empty ending, so the input round-trips exactly. newline_ is taken from the first ending
// found; empty input gives no lines.
IniDocument IniDocument::parse(std::string_view bytes) {
    IniDocument doc;
    bool endingSeen = false;
    size_t start = 0;
    while (start < bytes.size()) {
        const size_t newline = bytes.find('\n', start);
        std::string_view raw;
        std::string end;
        if (newline == std::string_view::npos) {
            raw = bytes.substr(start);
            start = bytes.size();
        } else {
            raw = bytes.substr(start, newline - start);
            end = "\n";
            if (!raw.empty() && raw.back() == '\r') {
                raw.remove_suffix(1);
                end = "\r\n";
            }
            start = newline + 1;
            if (!endingSeen) {
                doc.newline_ = end;
                endingSeen = true;
            }
        }
        doc.lines_.push_back(classify(std::string(raw), std::move(end)));
    }
    return doc;
}

std::string IniDocument::bytes() const {
    std::string out;
    for (const Line& line : lines_) {
        out += line.raw;
        out += line.end;
    }
    return out;
}

size_t IniDocument::find_section(std::string_view section) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].kind == Kind::Section && profile_names_equal(lines_[i].name, section)) {
            return i;
        }
    }
    // lines_.size() is the not-found value that callers test for.
    return lines_.size();
}

// A section's lines run to the next header or to the end of the document.
size_t IniDocument::section_end(size_t header) const {
    size_t i = header + 1;
    while (i < lines_.size() && lines_[i].kind != Kind::Section) {
        ++i;
    }
    return i;
}

// With duplicate keys the first one wins; a blank key never matches.
std::optional<std::string> IniDocument::get(std::string_view section, std::string_view key) const {
    const size_t header = find_section(section);
    if (header == lines_.size() || trim(key).empty()) {
        return std::nullopt;
    }
    const size_t end = section_end(header);
    for (size_t i = header + 1; i < end; ++i) {
        if (lines_[i].kind == Kind::Key && profile_names_equal(lines_[i].name, key)) {
            return lines_[i].value;
        }
    }
    return std::nullopt;
}

IniDocument::SetResult IniDocument::set(std::string_view section, std::string_view key, std::string_view value) {
    section = trim(section);
    key = trim(key);
    // Every rejected input leaves the document unchanged.
    if (section.empty() || has_line_break_or_nul(section) || section.find(']') != section.npos) {
        return SetResult::BadSection;
    }
    // A key with '=', or one starting with '[' or ';', would read back as another key, a header or
    // a comment.
    if (key.empty() || has_line_break_or_nul(key) || key.find('=') != key.npos || key.front() == '[' ||
        key.front() == ';') {
        return SetResult::BadKey;
    }
    if (has_line_break_or_nul(value)) {
        return SetResult::BadValue;
    }

    // A last line without an ending gets the document's newline before a line follows it;
    // otherwise the two lines would merge.
    const auto terminate_previous = [this](size_t before) {
        if (before > 0 && lines_[before - 1].end.empty()) {
            lines_[before - 1].end = newline_;
        }
    };
    // The new line is built as "name=value" in CP936 and classified like a line read from the
    // file, so a value written in matching quotes reads back without them.
    const auto make_key_line = [&](std::string_view name) {
        return classify(utf8_to_cp936(std::string(name) + "=" + std::string(value)), newline_);
    };

    size_t header = find_section(section);
    if (header == lines_.size()) {
        terminate_previous(lines_.size());
        // A blank line separates a new section unless the last line is already blank.
        if (!lines_.empty() && !trim(lines_.back().raw).empty()) {
            lines_.push_back(classify({}, newline_));
        }
        lines_.push_back(classify(utf8_to_cp936("[" + std::string(section) + "]"), newline_));
        lines_.push_back(make_key_line(key));
        return SetResult::Ok;
    }

    const size_t end = section_end(header);
    // The new key goes after the section's last key, ahead of any trailing blank or comment lines,
    // or right after the header when the section has no keys.
    size_t lastKey = header;
    for (size_t i = header + 1; i < end; ++i) {
        if (lines_[i].kind != Kind::Key) {
            continue;
        }
        if (profile_names_equal(lines_[i].name, key)) {
            // The key keeps the spelling it has in the file; the line keeps its ending.
            Line replaced = make_key_line(lines_[i].name);
            replaced.end = lines_[i].end;
            lines_[i] = std::move(replaced);
            return SetResult::Ok;
        }
        lastKey = i;
    }
    const size_t at = lastKey + 1;
    terminate_previous(at);
    // Example: header at 3, keys at 4 and 5, and a comment at 6 put the new key at 6, ahead of the
    // comment.
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), make_key_line(key));
    return SetResult::Ok;
}

}  // namespace cvp
