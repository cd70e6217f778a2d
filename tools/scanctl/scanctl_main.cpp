// scanctl: the scanner library from the command line.
#include <iostream>
#include <string>
#include <vector>

#include "scanctl_commands.h"
#include "scanctl_options.h"
#include "scancore_binding.h"

// Parses the arguments, then either prints the usage text (status 2 after a parse error, 0 for
// help) without loading anything, or loads the scanner library from --lib or
// default_library_path(). If the library fails to load, its error is printed and the exit status
// is 1. Otherwise run_command's status is returned.
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    scanctl::Options options;
    std::string error;
    if (!scanctl::parse_options(args, options, error)) {
        std::cerr << "scanctl: " << error << "\n" << scanctl::usage_text();
        return scanctl::kExitUsage;
    }
    if (options.help) {
        std::cout << scanctl::usage_text();
        return scanctl::kExitOk;
    }
    const std::string path = options.library.empty() ? scanctl::default_library_path() : options.library;
    const scanctl::Scancore scancore(path);
    if (!scancore.ok()) {
        std::cerr << "scanctl: " << scancore.error() << "\n";
        return scanctl::kExitFailed;
    }
    return scanctl::run_command(scancore, options, std::cout, std::cerr);
}
