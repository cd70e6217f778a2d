/*
 * Stands in for scancore's channel check: select_channel records the channel asked for and returns
 * the code last set through fake_channel::answer.
 */
#include "fake_channel_check.h"

#include <atomic>

#include "api/channel_check.h"

namespace {
std::atomic<int> g_answer{1};
// Starts at -100, so a test expecting channel 0 passes only once select_channel has been called.
std::atomic<int> g_last_channel{-100};
}  // namespace

namespace fake_channel {
void answer(int code) { g_answer = code; }
int last_channel() { return g_last_channel; }
}  // namespace fake_channel

namespace scancore {
int select_channel(int channel) {
    g_last_channel = channel;
    return g_answer;
}
int active_channel() { return 0; }
}  // namespace scancore
