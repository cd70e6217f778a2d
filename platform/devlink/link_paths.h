// Paths of the link directory, shared by the link client and the simulated scanner.
#pragma once

#include <string>
#include <string_view>

namespace cvp::devlink {

// The link directory as configured ($CVLYRA_LINK_DIR, else $XDG_RUNTIME_DIR/cvlyra, else
// /tmp/cvlyra-<uid>), without any check.
std::string link_directory_candidate();

// True when `dir` is a real directory owned by this user and writable by nobody else.
bool directory_is_ours(const std::string& dir);

// A link or control-socket name is one plain file name: not empty, no '/', not starting with '.',
// at most 64 characters. Anything else could make the socket path point elsewhere.
bool is_valid_link_name(std::string_view name);

// File name of the simulator's control socket in the link directory.
inline constexpr const char* kControlSocketName = "lyrasim.ctl";

}  // namespace cvp::devlink
