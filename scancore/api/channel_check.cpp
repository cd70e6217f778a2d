/*
 * Process-wide forms of the channel check and the active channel. They fetch the library instance
 * and fall back to -5 and 0 when there is none.
 */
#include "api/channel_check.h"

#include "api/library_state.h"
#include "api/lifecycle.h"
#include "device/return_codes.h"

namespace scancore {

int select_channel(int channel) {
    LibraryState* state = library_instance();
    return state != nullptr ? select_channel(*state, channel) : kErrNotInitialised;
}

int active_channel() {
    const LibraryState* state = library_instance();
    return state != nullptr ? state->active_channel.load() : 0;
}

}  // namespace scancore
