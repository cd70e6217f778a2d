// Parses arbitrary bytes as an INI text, reads and writes a key, and checks what must always hold:
// parsing changes nothing, a write reads back, and a refused write changes nothing.
#include "platform/ini/ini_document.h"
#include "platform/text/codepage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Whether `s` survives the trip to code page 936 and back unchanged.
bool round_trips(std::string_view s) {
    std::string gbk;
    return cvp::utf8_to_cp936_checked(s, &gbk) && cvp::cp936_to_utf8(gbk) == s;
}

bool reads_back_verbatim(std::string_view value) {
    if (value.empty()) {
        return true;
    }
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    if (blank(value.front()) || blank(value.back())) {
        return false;
    }
    return !(value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front());
}

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Layout: section '\x01' key '\x01' value '\x01' the INI text.
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view fields[3];
    std::string_view rest = input;
    for (auto& field : fields) {
        const size_t cut = rest.find('\x01');
        field = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    }
    const auto [section, key, value] = fields;

    cvp::IniDocument doc = cvp::IniDocument::parse(rest);
    check(doc.bytes() == rest);
    (void)doc.get(section, key);
    (void)cvp::profile_int_value(value, 1);

    const std::string before = doc.bytes();
    const cvp::IniDocument::SetResult result = doc.set(section, key, value);
    if (result != cvp::IniDocument::SetResult::Ok) {
        check(doc.bytes() == before);
        return 0;
    }
    const cvp::IniDocument reparsed = cvp::IniDocument::parse(doc.bytes());
    check(reparsed.bytes() == doc.bytes());
    if (round_trips(section) && round_trips(key) && round_trips(value) && reads_back_verbatim(value)) {
        check(reparsed.get(section, key) == std::string(value));
    }
    return 0;
}
