/*
 * Reads and writes single INI values by loading the whole file into an IniDocument on each call.
 * Reads parse, look up and fall back to the caller's default. Writes parse, change one key with
 * set and hand the new text to replace_file_atomically. No document outlives a call, so each call
 * sees the file as it is then.
 */
#include "platform/ini/ini_file.h"

#include "platform/core/io.h"
#include "platform/ini/ini_document.h"

#include <cerrno>
#include <mutex>

namespace cvp {

namespace {

constexpr unsigned kNewIniFileMode = 0644;  // less the umask

// Serialises read-modify-write cycles of this process.
std::mutex& write_mutex() {
    static std::mutex mutex;
    return mutex;
}

const char* set_error_text(IniDocument::SetResult result) {
    switch (result) {
        case IniDocument::SetResult::BadSection:
            return "section name refused";
        case IniDocument::SetResult::BadKey:
            return "key name refused";
        case IniDocument::SetResult::BadValue:
            return "value refused";
        case IniDocument::SetResult::Ok:
            break;
    }
    return "";
}

}  // namespace

std::string ini_read_string(const std::string& path, std::string_view section, std::string_view key,
                            std::string_view defaultValue) {
    std::string bytes;
    if (!read_whole_file(path, &bytes)) {
        return std::string(defaultValue);
    }
    // parse never fails, so apart from an unreadable file the default comes only from a missing
    // section or key.
    return IniDocument::parse(bytes).get(section, key).value_or(std::string(defaultValue));
}

int ini_read_int(const std::string& path, std::string_view section, std::string_view key, int defaultValue) {
    std::string bytes;
    if (!read_whole_file(path, &bytes)) {
        return defaultValue;
    }
    const auto value = IniDocument::parse(bytes).get(section, key);
    // A present value goes through profile_int_value, so "-7 px" reads as -7 and "px" gives
    // defaultValue.
    return value ? profile_int_value(*value, defaultValue) : defaultValue;
}

bool ini_write_string(const std::string& path, std::string_view section, std::string_view key,
                      std::string_view value, std::string* error) {
    std::string ignored;
    if (error == nullptr) {
        error = &ignored;
    }
    // Held across read, change and replacement; without it two threads could both read the old
    // text, and the later replacement would drop the other's key.
    std::lock_guard lock(write_mutex());
    std::string bytes;
    // A missing file (ENOENT) is not an error: the key goes into a new document and the
    // replacement creates the file; other read failures stop before writing.
    if (!read_whole_file(path, &bytes) && errno != ENOENT) {
        *error = path + ": " + errno_text(errno);
        return false;
    }
    IniDocument doc = IniDocument::parse(bytes);
    const IniDocument::SetResult result = doc.set(section, key, value);
    if (result != IniDocument::SetResult::Ok) {
        *error = set_error_text(result);
        return false;
    }
    return replace_file_atomically(path, doc.bytes(), kNewIniFileMode, error);
}

bool ini_write_int(const std::string& path, std::string_view section, std::string_view key, int value,
                   std::string* error) {
    // std::to_string gives plain decimal text, e.g. -5 becomes "-5", which ini_read_int reads back
    // as -5.
    return ini_write_string(path, section, key, std::to_string(value), error);
}

}  // namespace cvp
