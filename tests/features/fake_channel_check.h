// A stand-in for the library's channel check, so that the feature exports can be tested with every
// answer the check can give.
#pragma once

namespace fake_channel {

// What select_channel answers next (1 by default), and the channel it was last asked about.
void answer(int code);
int last_channel();

}  // namespace fake_channel
