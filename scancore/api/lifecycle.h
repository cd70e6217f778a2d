// The library's life cycle: LIVESCAN_Init, LIVESCAN_Close, the channel check, and what loading and
// unloading the library do.
#pragma once

#include "api/library_state.h"

namespace scancore {

// LIVESCAN_Init: finds and opens the scanner, reads its attribute ranges and factory defaults. 1 or -4.
int init(LibraryState& state);
// LIVESCAN_Close: stops everything and releases the scanner. 1, or -5 when not initialised.
int close(LibraryState& state);
// LIVESCAN_GetChannelCount: 1 with a scanner, 0 without, -5 when not initialised.
int channel_count(LibraryState& state);
// The channel check: 1, -4 (channel out of range) or -5 (no device link).
int select_channel(LibraryState& state, int channel);

// What unloading the library does: the whole of close(), then the link object goes too.
void on_unload(LibraryState& state);

}  // namespace scancore
