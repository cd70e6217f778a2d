/*
 * Turns scanctl's argument list into an Options record and supplies the usage text; parse_options
 * walks the arguments once, taking the next argument as the value of --lib or --channel, and
 * parse_int checks that a channel number fits an int.
 */
#include "scanctl_options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace scanctl {

// Base 0 lets strtol accept decimal, 0x-prefixed hex and leading-zero octal, so "010" gives 8. The
// checks reject trailing text such as "12a", as well as values that fit a long but not an int.
bool parse_int(const std::string& text, int& value) {
    if (text.empty()) return false;
    // errno is cleared because strtol sets ERANGE on overflow but does not reset errno on success.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 0);
    if (errno != 0 || end == nullptr || *end != '\0' || v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

bool parse_options(const std::vector<std::string>& args, Options& options, std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool needs_value = a == "--lib" || a == "--channel";
        // This check runs before the option is dispatched, so the args[++i] reads below never go
        // past the end; a trailing "--lib" fails here.
        if (needs_value && i + 1 >= args.size()) {
            error = a + " needs a value";
            return false;
        }
        if (a == "-h" || a == "--help") {
            options.help = true;
        } else if (a == "--lib") {
            options.library = args[++i];
        } else if (a == "--channel") {
            if (!parse_int(args[++i], options.channel)) {
                error = "--channel needs a number";
                return false;
            }
        } else if (a.size() > 1 && a[0] == '-' && options.words.empty()) {
            error = "unknown option '" + a + "'";
            return false;
        } else {
            options.words.push_back(a);
        }
    }
    return true;
}

// main prints this after every parse error and for -h or --help.
std::string usage_text() {
    return R"(Usage: scanctl [--lib PATH] [--channel N] COMMAND [ARGUMENTS]

Calls the scanner library (scancore.so) as a program would and shows what it answers.

Commands:
  list                          the scanners the library finds
  info                          version, description, hardware and product information, image sizes,
                                attribute ranges, current and default attributes
  attr get                      the current image attributes and their ranges
  attr set NAME=VALUE...        set attributes (frame-rate, brightness, contrast, exposure); values
                                outside a range are clamped by the library, the result is shown
  user read FILE [ADDR [LEN]]   read the user storage area (from ADDR, LEN bytes; default: all) into FILE
  user write FILE [ADDR]        write FILE into the user storage area at ADDR (default 0)
  firmware FILE                 write the firmware image FILE to the scanner and verify it
  capture FILE [FRAMES]         capture FRAMES frames (default 1) of the capture window and write the
                                last one to FILE as a PGM picture

Options:
  --lib PATH      the library to load (default: dist/LyraDLL/scancore.so of the build tree beside bin/)
  --channel N     the channel to use (default 0)
  -h, --help      this text

Every failure is printed with the library's code and its text; the exit status is then 1 (2 for a
usage error). The user storage needs a capture start first, which scanctl makes.
)";
}

}  // namespace scanctl
