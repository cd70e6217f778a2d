// Capture through the library's C++ layers against a lyrasim of the test's own: a LibraryState on the
// real link, capture begun, the real acquisition engine and its counters at hand.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "api/library_state.h"
#include "api/streaming_engine.h"
#include "sim_harness.h"

namespace scancore::testing {

class CaptureSession {
public:
    CaptureSession();
    ~CaptureSession();
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    // Starts lyrasim with `args`, initialises the library, sets the frame rate (0 keeps the scanner's)
    // and begins capture. False (with a test failure) when a step fails.
    bool start(const std::vector<std::string>& args, int frame_rate = 0);

    StreamingEngine* engine();
    EngineStats stats();
    // Polls the engine's counters (every 5 ms, at most `bound`) until `done` holds.
    bool wait_for(const std::function<bool(const EngineStats&)>& done,
                  std::chrono::milliseconds bound = std::chrono::seconds(20));
    // Waits until the engine has completed `frames` more frames than now.
    bool wait_frames(uint64_t frames);

    SimScanner sim;
    LibraryState state;
    std::atomic<int> removal_notices{0};
};

// The acquisition threads of this process (threads named "lyra-acquire"; other threads, such as a
// sanitizer's own, come and go).
int acquisition_threads();

}  // namespace scancore::testing
