/*
 * Stores each registry key as a folder under a root, with the key's values as escaped text lines
 * in one .values file inside it. Key paths are checked and lower-cased component by component into
 * folder paths. create also makes the folders, each of which must be a directory owned by the
 * effective user, while open only requires the folder to exist. Writes go through modify_values,
 * which locks the folder, loads and parses the file, applies a change to the value list and writes
 * the whole list back. Queries load and search the file without taking that lock, and value names
 * match case-insensitively in ASCII.
 */
#include "platform/registry/registry.h"

#include "platform/core/io.h"
#include "platform/core/unique_fd.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

namespace cvp {

namespace {

constexpr const char* kValuesFile = "/.values";
constexpr mode_t kFolderMode = 0700;
constexpr unsigned kValuesFileMode = 0600;
// The limit on one key path component.
constexpr size_t kMaxComponent = 255;

enum class ValueType { Dword, String };

// One parsed line: type selects whether `data` or `dword` holds the value, and the other field
// stays empty or zero.
struct Value {
    ValueType type = ValueType::Dword;
    std::string name;
    std::string data;    // a string value
    uint32_t dword = 0;  // a dword value
};

// Only A-Z change, so bytes of UTF-8 sequences (0x80 and up) pass through unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = ascii_lower(c);
    }
    return out;
}

bool names_equal(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

bool valid_component(std::string_view c) {
    // Refusing a leading '.' rules out "." and "..", so no component can climb out of the root,
    // and no key can be named like the .values file.
    if (c.empty() || c.size() > kMaxComponent || c.front() == '.') {
        return false;
    }
    for (const char ch : c) {
        if (ch == '/' || static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) {
            return false;
        }
    }
    return true;
}

// Escaping '=' keeps the first bare '=' as the end of the name, and escaping line breaks keeps
// each value on one line; the name a=b, for example, is written as a\=b.
std::string escape(std::string_view s) {
    std::string out;
    for (const char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '=': out += "\\="; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\0': out += "\\0"; break;
            default: out += c;
        }
    }
    return out;
}

// Reads an escaped field from `s` at `pos` up to an unescaped `stop` (or the end); nothing on a bad escape.
std::optional<std::string> unescape_until(std::string_view s, size_t* pos, char stop) {
    std::string out;
    // An escaped stop character is consumed as part of its pair, so only a bare one ends the
    // field, and *pos is left on it or at the end. A trailing backslash, or one before any other
    // character, fails the field.
    while (*pos < s.size() && s[*pos] != stop) {
        char c = s[(*pos)++];
        if (c == '\\') {
            if (*pos >= s.size()) {
                return std::nullopt;
            }
            switch (s[(*pos)++]) {
                case '\\': c = '\\'; break;
                case '=': c = '='; break;
                case 'n': c = '\n'; break;
                case 'r': c = '\r'; break;
                case '0': c = '\0'; break;
                default: return std::nullopt;
            }
        }
        out += c;
    }
    return out;
}

std::optional<Value> parse_line(std::string_view line) {
    Value value;
    size_t pos = 0;
    if (line.starts_with("dword ")) {
        value.type = ValueType::Dword;
        pos = 6;
    } else if (line.starts_with("sz ")) {
        value.type = ValueType::String;
        pos = 3;
    } else {
        return std::nullopt;
    }
    auto name = unescape_until(line, &pos, '=');
    // pos at the end means no '=' followed the name, so the line is refused.
    if (!name || pos >= line.size()) {
        return std::nullopt;
    }
    ++pos;  // '='
    value.name = std::move(*name);
    if (value.type == ValueType::Dword) {
        std::string_view digits = line.substr(pos);
        // Accepts "0x" plus one to eight hex digits, so the shifts below never lose bits; "0x"
        // alone or nine digits is refused. Upper-case digits are read too, and 0x0000000a, for
        // example, gives 10.
        if (!digits.starts_with("0x") || digits.size() < 3 || digits.size() > 10) {
            return std::nullopt;
        }
        digits.remove_prefix(2);
        uint32_t number = 0;
        for (const char c : digits) {
            const int nibble = (c >= '0' && c <= '9')   ? c - '0'
                               : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                               : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                        : -1;
            if (nibble < 0) {
                return std::nullopt;
            }
            number = (number << 4) | static_cast<uint32_t>(nibble);
        }
        value.dword = number;
        return value;
    }
    // The text was already split at line feeds, so this reads to the end of the line, restoring
    // escaped line breaks.
    auto data = unescape_until(line, &pos, '\n');
    if (!data) {
        return std::nullopt;
    }
    value.data = std::move(*data);
    return value;
}

// Lines that do not parse are skipped: a damaged line costs that value only.
std::vector<Value> parse_values(std::string_view text) {
    std::vector<Value> values;
    size_t start = 0;
    // Every line, including an empty one between two line feeds, goes to parse_line, and a final
    // line feed adds no extra line. Lines with the same name are all kept, and find_value sees
    // only the first.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (auto value = parse_line(text.substr(start, end - start))) {
            values.push_back(std::move(*value));
        }
        start = end + 1;
    }
    return values;
}

std::string format_values(const std::vector<Value>& values) {
    std::string out;
    char hex[16];
    for (const Value& value : values) {
        if (value.type == ValueType::Dword) {
            // Always exactly eight digits, which parse_line accepts.
            std::snprintf(hex, sizeof hex, "0x%08x", value.dword);
            out += "dword " + escape(value.name) + "=" + hex + "\n";
        } else {
            out += "sz " + escape(value.name) + "=" + escape(value.data) + "\n";
        }
    }
    return out;
}

RegStatus load_values(const std::string& folder, std::vector<Value>* values) {
    std::string text;
    if (!read_whole_file(folder + kValuesFile, &text)) {
        // A failed read whose errno is ENOENT counts as a key with no values. Any other failure is
        // reported rather than treated as empty, so a write never replaces a file it could not
        // read.
        if (errno != ENOENT) {
            return RegStatus::Failed;
        }
        text.clear();
    }
    *values = parse_values(text);
    return RegStatus::Ok;
}

// Returns the first case-insensitive match as a pointer into the vector, valid until the vector
// changes.
Value* find_value(std::vector<Value>& values, std::string_view name) {
    for (Value& value : values) {
        if (names_equal(value.name, name)) {
            return &value;
        }
    }
    return nullptr;
}

// Only the length is limited; an empty name is accepted.
bool valid_value_name(std::string_view name) { return name.size() <= 16383; }

// Serialises writers of this process; the folder lock below serialises processes.
std::mutex& write_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Read, change and write back the values of a key folder under an exclusive lock on the folder.
template <typename Change>
RegStatus modify_values(const std::string& folder, Change change) {
    // The process mutex is taken before the folder lock, and both are held until the file is
    // replaced and dir closes on return.
    std::lock_guard lock(write_mutex());
    // O_NOFOLLOW refuses a symbolic link as the key folder itself, and a missing folder is
    // reported as NotFound.
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!dir) {
        return errno == ENOENT ? RegStatus::NotFound : RegStatus::Failed;
    }
    // Blocks until other holders release the folder lock, retrying after signals. Locking before
    // the load makes read, change and write one step for every writer using this lock.
    while (::flock(dir.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            return RegStatus::Failed;
        }
    }
    std::vector<Value> values;
    if (load_values(folder, &values) != RegStatus::Ok) {
        return RegStatus::Failed;
    }
    const RegStatus status = change(values);
    // A change that fails, such as deleting a missing value, writes nothing.
    if (status != RegStatus::Ok) {
        return status;
    }
    return replace_file_atomically(folder + kValuesFile, format_values(values), kValuesFileMode, nullptr)
               ? RegStatus::Ok
               : RegStatus::Failed;
}

bool is_our_folder(const std::string& path) {
    struct stat st {};
    // lstat does not follow a symbolic link, so a link to a directory fails the check, as does a
    // directory of another owner.
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// Makes every missing folder of `folder` below `root` (folder is root + "/a/b/..."); each must be ours.
bool make_folders(const std::string& root, const std::string& folder) {
    // folder[root.size()] is the '/' after the root, and each pass takes the prefix up to the next
    // '/'; substr(0, npos) gives the whole folder on the last pass. For root /r and folder /r/a/b,
    // the prefixes are /r/a, then /r/a/b.
    for (size_t slash = root.size(); slash != std::string::npos;) {
        const size_t next = folder.find('/', slash + 1);
        const std::string prefix = folder.substr(0, next);
        if (::mkdir(prefix.c_str(), kFolderMode) != 0 && errno != EEXIST) {
            return false;
        }
        if (!is_our_folder(prefix)) {
            return false;
        }
        slash = next;
    }
    return true;
}

// Each parent is created with its result ignored, and the search starts at index 1 to skip a
// leading '/'. Only the final root is checked, and an existing root is accepted when it passes
// is_our_folder.
bool make_root(const std::string& root) {
    // Parents of the root (~/.config ...) are made as needed; the root itself must end up ours.
    for (size_t slash = root.find('/', 1); slash != std::string::npos; slash = root.find('/', slash + 1)) {
        ::mkdir(root.substr(0, slash).c_str(), kFolderMode);
    }
    return (::mkdir(root.c_str(), kFolderMode) == 0 || errno == EEXIST) && is_our_folder(root);
}

std::string home_folder() {
    // HOME is used only when it is absolute; otherwise the password entry of the effective user is
    // read, and an empty string means neither gave a folder.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return home;
    }
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return {};
}

}  // namespace

std::string registry_root() {
    // Any non-empty value is taken as given, while XDG_CONFIG_HOME is used only when absolute.
    if (const char* dir = std::getenv("CVLYRA_REGISTRY_DIR"); dir != nullptr && dir[0] != '\0') {
        return dir;
    }
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
        return std::string(config) + "/cvlyra/registry";
    }
    const std::string home = home_folder();
    return home.empty() ? std::string() : home + "/.config/cvlyra/registry";
}

std::string RegistryKey::folder_of_key(const std::string& root, std::string_view keyPath) {
    if (root.empty() || keyPath.empty()) {
        return {};
    }
    std::string folder = root;
    // Trailing slashes are dropped, but a bare "/" is kept. For root /r/ and path
    // SOFTWARE\Corvane, the result is /r/software/corvane.
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    size_t start = 0;
    for (;;) {
        const size_t end = keyPath.find('\\', start);
        // With no backslash left, npos as the length takes the rest. An empty component from a
        // leading, trailing or doubled backslash fails valid_component.
        const std::string_view component = keyPath.substr(start, end == std::string_view::npos ? end : end - start);
        if (!valid_component(component)) {
            return {};
        }
        folder += "/" + lower(component);
        if (end == std::string_view::npos) {
            return folder;
        }
        start = end + 1;
    }
}

RegStatus RegistryKey::create(const std::string& root, std::string_view keyPath, RegistryKey* key) {
    const std::string folder = folder_of_key(root, keyPath);
    if (folder.empty()) {
        // An empty root means no usable root, which is Failed rather than BadPath.
        return root.empty() ? RegStatus::Failed : RegStatus::BadPath;
    }
    std::string rootFolder = root;
    // Trimmed exactly as folder_of_key trims it, so the root's length points at the '/' where
    // make_folders starts.
    while (rootFolder.size() > 1 && rootFolder.back() == '/') {
        rootFolder.pop_back();
    }
    if (!make_root(rootFolder) || !make_folders(rootFolder, folder)) {
        return RegStatus::Failed;
    }
    key->folder_ = folder;
    return RegStatus::Ok;
}

RegStatus RegistryKey::create(std::string_view keyPath, RegistryKey* key) {
    return create(registry_root(), keyPath, key);
}

RegStatus RegistryKey::open(const std::string& root, std::string_view keyPath, RegistryKey* key) {
    const std::string folder = folder_of_key(root, keyPath);
    if (folder.empty()) {
        return root.empty() ? RegStatus::Failed : RegStatus::BadPath;
    }
    struct stat st {};
    // lstat does not follow a link, so a symbolic link in the key's place reads as NotFound.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return RegStatus::NotFound;
    }
    key->folder_ = folder;
    return RegStatus::Ok;
}

RegStatus RegistryKey::open(std::string_view keyPath, RegistryKey* key) {
    return open(registry_root(), keyPath, key);
}

RegStatus RegistryKey::set_dword(std::string_view name, uint32_t value) const {
    if (!valid_value_name(name)) {
        return RegStatus::BadPath;
    }
    // The lambda runs inside modify_values under both locks, on the freshly loaded list.
    return modify_values(folder_, [&](std::vector<Value>& values) {
        // An existing value keeps its stored spelling and position and may change type, while a
        // new one is appended with the spelling given.
        Value* existing = find_value(values, name);
        if (existing == nullptr) {
            values.push_back(Value{ValueType::Dword, std::string(name), {}, value});
        } else {
            *existing = Value{ValueType::Dword, existing->name, {}, value};
        }
        return RegStatus::Ok;
    });
}

RegStatus RegistryKey::set_string(std::string_view name, std::string_view value) const {
    if (!valid_value_name(name)) {
        return RegStatus::BadPath;
    }
    return modify_values(folder_, [&](std::vector<Value>& values) {
        Value* existing = find_value(values, name);
        if (existing == nullptr) {
            values.push_back(Value{ValueType::String, std::string(name), std::string(value), 0});
        } else {
            *existing = Value{ValueType::String, existing->name, std::string(value), 0};
        }
        return RegStatus::Ok;
    });
}

RegStatus RegistryKey::delete_value(std::string_view name) const {
    return modify_values(folder_, [&](std::vector<Value>& values) {
        // Only the first match is removed, and returning at once means the iterator is never used
        // after erase.
        for (auto it = values.begin(); it != values.end(); ++it) {
            if (names_equal(it->name, name)) {
                values.erase(it);
                return RegStatus::Ok;
            }
        }
        return RegStatus::NotFound;
    });
}

namespace {

// Reads the value `name` of the key folder when it has the wanted type.
RegStatus query_typed(const std::string& folder, std::string_view name, ValueType type, Value* out) {
    std::vector<Value> values;
    // A key with no folder gives Failed; a missing .values reads as no values, so the lookup then
    // gives NotFound.
    if (folder.empty() || load_values(folder, &values) != RegStatus::Ok) {
        return RegStatus::Failed;
    }
    const Value* found = find_value(values, name);
    if (found == nullptr) {
        return RegStatus::NotFound;
    }
    // A value of the other type gives WrongType, not NotFound.
    if (found->type != type) {
        return RegStatus::WrongType;
    }
    *out = *found;
    return RegStatus::Ok;
}

}  // namespace

RegStatus RegistryKey::query_dword(std::string_view name, uint32_t* value) const {
    Value found;
    const RegStatus status = query_typed(folder_, name, ValueType::Dword, &found);
    // *value is left unchanged unless the status is Ok.
    if (status == RegStatus::Ok) *value = found.dword;
    return status;
}

RegStatus RegistryKey::query_string(std::string_view name, std::string* value) const {
    Value found;
    const RegStatus status = query_typed(folder_, name, ValueType::String, &found);
    if (status == RegStatus::Ok) *value = std::move(found.data);
    return status;
}

}  // namespace cvp
