// scanctl's command line.
#pragma once

#include <string>
#include <vector>

namespace scanctl {

struct Options {
    std::string library;             // --lib PATH; empty: default_library_path()
    int channel = 0;                 // --channel N
    std::vector<std::string> words;  // the command and its arguments
    bool help = false;
};

// Parses argv[1..]. False with a message for an unknown option or a missing value.
bool parse_options(const std::vector<std::string>& args, Options& options, std::string& error);
std::string usage_text();

// A decimal or 0x-prefixed integer that fits `int`.
bool parse_int(const std::string& text, int& value);

}  // namespace scanctl
