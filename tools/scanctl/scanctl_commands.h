// scanctl's commands, each over a loaded scancore.
#pragma once

#include <ostream>

#include "scanctl_options.h"
#include "scancore_binding.h"

namespace scanctl {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Runs the command in `options.words`; prints results to `out` and failures to `err`. Opens the
// library (LIVESCAN_Init) first and closes it afterwards. Returns the exit status.
int run_command(const Scancore& scancore, const Options& options, std::ostream& out, std::ostream& err);

}  // namespace scanctl
