// A small key/value store standing in for the machine registry (HKEY_LOCAL_MACHINE).
//
// Root: $CVLYRA_REGISTRY_DIR, else $XDG_CONFIG_HOME/cvlyra/registry, else ~/.config/cvlyra/registry.
// A key path such as "SOFTWARE\Corvane\Scanner\LyraE" is backslash-separated and compares without regard
// to ASCII case; each key is a folder under the root named by its lower-cased components
// (software/corvane/scanner/lyrae), holding one file ".values" with the key's values. A key path can
// never leave the root: empty components (a leading, trailing or doubled backslash), components starting
// with '.', and components holding '/' or control characters are refused.
//
// .values is UTF-8 text, one value a line, in the order written:
//     dword <name>=0x<8 hex digits>
//     sz <name>=<text>
// where name and text escape '\' as "\\", '=' as "\=", line feed as "\n", carriage return as "\r" and
// NUL as "\0". Value names compare without regard to ASCII case; a write replaces the file atomically
// and holds a lock on the key folder, so concurrent writers (threads or processes) lose nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cvp {

enum class RegStatus {
    Ok,
    NotFound,   // no such key or value
    BadPath,    // key path or value name refused
    WrongType,  // the value exists with the other type
    Failed,     // no usable root, or the file system failed
};

// The root folder as described above ("" when neither variable nor a home folder is known).
std::string registry_root();

class RegistryKey {
public:
    // Creates the key (and the keys above it) under `root` when missing and opens it (RegCreateKeyEx).
    static RegStatus create(const std::string& root, std::string_view keyPath, RegistryKey* key);
    static RegStatus create(std::string_view keyPath, RegistryKey* key);
    // Opens an existing key (RegOpenKeyEx).
    static RegStatus open(const std::string& root, std::string_view keyPath, RegistryKey* key);
    static RegStatus open(std::string_view keyPath, RegistryKey* key);

    RegStatus set_dword(std::string_view name, uint32_t value) const;
    RegStatus query_dword(std::string_view name, uint32_t* value) const;
    RegStatus set_string(std::string_view name, std::string_view value) const;
    RegStatus query_string(std::string_view name, std::string* value) const;
    RegStatus delete_value(std::string_view name) const;

    const std::string& folder() const { return folder_; }

    // Folder of `keyPath` below `root`, or "" when the path is refused.
    static std::string folder_of_key(const std::string& root, std::string_view keyPath);

private:
    std::string folder_;
};

}  // namespace cvp
