/*
 * Runs capture on the library's C++ layer against a simulator the session owns: the constructor
 * ties `state` to the system link and counts removal notices, `start` brings up the simulator, the
 * library and capture in that order, and the destructor closes `state`. `engine()` reads the
 * engine under the lifecycle mutex, so it can be called while capture begins or ends. `stats()`,
 * `wait_for` and `wait_frames` poll the engine's counters, reading zeros while there is no engine.
 * `acquisition_threads` counts this process's threads by name from procfs.
 */
#include "capture_session.h"

#include <dirent.h>

#include <fstream>
#include <string>
#include <thread>

#include "api/attributes.h"
#include "api/capture_start.h"
#include "api/lifecycle.h"
#include "device/link_provider.h"
#include "device/return_codes.h"

namespace scancore::testing {

CaptureSession::CaptureSession() : state(device::system_link_provider()) {
    // The lambda holds `this`, so the session has to stay at one address for as long as `state`
    // can fire the notice.
    state.device_removal_notice = [this] { ++removal_notices; };
}

// Closing here also runs after a `start` that failed partway, so a half-begun capture never
// outlives the session.
CaptureSession::~CaptureSession() { close(state); }

bool CaptureSession::start(const std::vector<std::string>& args, int frame_rate) {
    if (!sim.start(args)) return false;
    EXPECT_EQ(init(state), kOk);
    if (frame_rate != 0) {
        ImageAttributes a{};
        // The attribute calls report success as 1, unlike `init` and `begin_capture`, which are
        // compared with `kOk`.
        EXPECT_EQ(get_image_attributes(state, 0, &a), 1);
        a.frame_rate = static_cast<int16_t>(frame_rate);
        EXPECT_EQ(set_image_attributes(state, 0, &a), 1);
    }
    const int begun = begin_capture(state, 0);
    EXPECT_EQ(begun, kOk);
    // Success also needs the engine to be a `StreamingEngine`; a different engine type casts to
    // null.
    return begun == kOk && engine() != nullptr;
}

StreamingEngine* CaptureSession::engine() {
    std::lock_guard lock(state.lifecycle_mutex);
    return dynamic_cast<StreamingEngine*>(state.engine.get());
}

EngineStats CaptureSession::stats() {
    StreamingEngine* e = engine();
    // Without an engine the counters are value-initialised, so a predicate sees zero frames rather
    // than failing.
    return e != nullptr ? e->stats() : EngineStats{};
}

bool CaptureSession::wait_for(const std::function<bool(const EngineStats&)>& done, std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
        if (done(stats())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last check after the deadline, so a condition reached during the final sleep still
    // counts.
    return done(stats());
}

bool CaptureSession::wait_frames(uint64_t frames) {
    // The target is relative: 120 frames already done plus `frames` = 30 waits for 150.
    const uint64_t target = stats().stream.frames + frames;
    return wait_for([&](const EngineStats& s) { return s.stream.frames >= target; });
}

int acquisition_threads() {
    int n = 0;
    // Each entry of /proc/self/task is one thread. Its comm file holds the thread's name. If the
    // directory cannot be opened, the count is 0.
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            if (std::getline(comm, name) && name == "lyra-acquire") ++n;
        }
        closedir(d);
    }
    return n;
}

}  // namespace scancore::testing
