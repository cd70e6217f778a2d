// Strict parsing of an unsigned number from a command word (decimal, 0x hex or 0 octal).
#pragma once

#include <cerrno>
#include <cstdlib>
#include <string>

namespace lyrasim {

// True when `s` is a whole unsigned number no larger than `max`; no sign, no trailing text.
inline bool parse_unsigned(const std::string& s, unsigned long max, unsigned long& out) {
    if (s.empty() || s[0] == '-' || s[0] == '+') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(s.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v > max) return false;
    out = v;
    return true;
}

}  // namespace lyrasim
