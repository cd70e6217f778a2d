// Reading and writing values of INI files, in the manner of the Windows profile functions
// (GetPrivateProfileString, GetPrivateProfileInt, WritePrivateProfileString); the rules are those of
// IniDocument. Files are code page 936 on disk; names and values here are UTF-8.
//
// A write rewrites the whole file safely (a new file in the same folder, renamed over the old one), so
// a crash leaves either the old or the new file; it creates the file when missing, never its folder.
// Writes from the threads of one process are serialised.
#pragma once

#include <string>
#include <string_view>

namespace cvp {

// Value of `key` in `section` of the file at `path`; `defaultValue` when the file, the section or the
// key is absent or the file cannot be read.
std::string ini_read_string(const std::string& path, std::string_view section, std::string_view key,
                            std::string_view defaultValue);

// Integer value (profile_int_value rules); `defaultValue` when absent or not a number.
int ini_read_int(const std::string& path, std::string_view section, std::string_view key, int defaultValue);

// Writes `value` under `key` in `section`; false (and *error says why) when the file cannot be read or
// written, or a name or value is refused (IniDocument::set).
bool ini_write_string(const std::string& path, std::string_view section, std::string_view key,
                      std::string_view value, std::string* error = nullptr);

bool ini_write_int(const std::string& path, std::string_view section, std::string_view key, int value,
                   std::string* error = nullptr);

}  // namespace cvp
