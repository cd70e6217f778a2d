// lyrasim's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "../device/link_options.h"

namespace lyrasim {

struct CommandLine {
    enum class Mode { Serve, Help, Version, Control };
    Mode mode = Mode::Serve;
    std::vector<LinkOptions> links;          // Serve: one entry per link
    std::optional<std::string> linkDirectory;
    bool quiet = false;
    std::string controlLine;                 // Control: the command to send
};

inline constexpr size_t kMaxLinks = 8;  // the scanner library looks for links 0 to 7

bool parse_command_line(const std::vector<std::string>& args, CommandLine& out, std::string& error);
std::string help_text();

}  // namespace lyrasim
