// The channel check that most exports run first, and the channel of the last capture start.
#pragma once

namespace scancore {

// Returns 1 when `channel` may be used (making it current), -4 for a channel out of range, -5 when the
// library has no device link (not initialised).
int select_channel(int channel);

// The channel given to the last successful capture start (0 at load).
int active_channel();

}  // namespace scancore
