#include "api/channel_check.h"

namespace scancore {

// Placeholder until the library state exists: no device link, so every check answers "not initialised".
int select_channel(int /*channel*/) { return -5; }
int active_channel() { return 0; }

}  // namespace scancore
