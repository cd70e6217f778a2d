// The acquisition engine against lyrasim at 30 frames a second, as a capture program uses it (one
// LIVESCAN_GetFPRawData reader all the time). Over the run (60 s; CVLYRA_BENCH_SECONDS changes it) it
// reports:
//   frames_lost        frames that never reached the readers (target 0): dropped_by_scanner + incomplete;
//   dropped_by_scanner frames the scanner replaced before the engine had read them (it keeps only the
//                      newest complete frame);
//   incomplete         transfers the engine read that completed no frame;
//   frames_produced / frames_completed  for information (the two counts are read at slightly
//                      different moments, so they may differ by a frame in flight);
//   thread_cpu_percent the acquisition thread's processor time as a share of one core (target < 5);
//   host_stalls        times a thread that wakes every millisecond found more than a frame period
//                      (33 ms) gone, and longest_stall_ms the longest such gap: on a shared virtual
//                      machine whole processors are held up now and then, and a frame the scanner
//                      completes while the acquisition thread's processor is held up is replaced by the
//                      next one, whatever the engine does. Frames lost with no stall are the engine's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "api/attributes.h"
#include "api/capture_start.h"
#include "api/frame_reads.h"
#include "api/lifecycle.h"
#include "api/streaming_engine.h"
#include "device/link_provider.h"
#include "sim_control.h"

namespace {

using namespace scancore;

uint64_t stat_of(const std::string& reply, const std::string& name) {
    const size_t at = reply.find(name + "=");
    return at == std::string::npos ? 0 : std::stoull(reply.substr(at + name.size() + 1));
}

// Watches for the machine holding up this process: a thread that sleeps a millisecond at a time and
// notes each gap longer than a frame period.
class StallWatch {
public:
    StallWatch() : thread_([this] { watch(); }) {}
    ~StallWatch() {
        running_ = false;
        thread_.join();
    }
    uint64_t stalls() const { return stalls_.load(); }
    double longest_ms() const { return longest_us_.load() / 1000.0; }

private:
    static constexpr auto kFramePeriod = std::chrono::microseconds(1000000 / 30);
    void watch() {
        auto last = std::chrono::steady_clock::now();
        while (running_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const auto now = std::chrono::steady_clock::now();
            const auto gap = std::chrono::duration_cast<std::chrono::microseconds>(now - last);
            last = now;
            if (gap > kFramePeriod) ++stalls_;
            if (gap.count() > longest_us_.load()) longest_us_.store(gap.count());
        }
    }
    std::atomic<bool> running_{true};
    std::atomic<uint64_t> stalls_{0};
    std::atomic<int64_t> longest_us_{0};
    std::thread thread_;
};

int run_seconds() {
    const char* v = std::getenv("CVLYRA_BENCH_SECONDS");
    const int s = v != nullptr ? std::atoi(v) : 0;
    return s > 0 ? s : 60;
}

void BM_AcquisitionAt30Fps(benchmark::State& state) {
    lyrasim::TempLinkDir dir;
    setenv("CVLYRA_LINK_DIR", dir.path().c_str(), 1);
    lyrasim::SimProcess::Options options;
    options.linkDirectory = dir.path();
    options.args = {"--product", "0x1004", "--quiet"};  // 30 frames a second
    std::string error;
    auto sim = lyrasim::SimProcess::start(options, &error);
    if (!sim) {
        state.SkipWithError(("lyrasim: " + error).c_str());
        return;
    }
    LibraryState library(device::system_link_provider());
    if (init(library) != 1 || begin_capture(library, 0) != 1) {
        state.SkipWithError("capture did not start");
        return;
    }
    auto* engine = dynamic_cast<StreamingEngine*>(library.engine.get());
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        std::vector<uint8_t> image(640 * 640);
        while (reading) get_fp_raw_data(library, 0, image.data());
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));  // settled

    for (auto _ : state) {
        const std::string before = sim->command("stats");
        const EngineStats start = engine->stats();
        const auto t0 = std::chrono::steady_clock::now();
        StallWatch watch;
        std::this_thread::sleep_for(std::chrono::seconds(run_seconds()));
        const EngineStats end = engine->stats();
        const std::string after = sim->command("stats");
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

        const double produced = double(stat_of(after, "produced") - stat_of(before, "produced"));
        const double completed = double(end.stream.frames - start.stream.frames);
        state.counters["frames_produced"] = produced;
        state.counters["frames_completed"] = completed;
        const double dropped = double(stat_of(after, "dropped") - stat_of(before, "dropped"));
        // Over the run, transfers read minus frames completed. The two counters of a snapshot are read one
        // after the other, so a frame completing in between can make the difference -1: never below 0.
        const auto transfers = static_cast<int64_t>(end.stream.transfers - start.stream.transfers);
        const auto frames = static_cast<int64_t>(end.stream.frames - start.stream.frames);
        const double incomplete = double(std::max<int64_t>(0, transfers - frames));
        state.counters["frames_lost"] = dropped + incomplete;
        state.counters["dropped_by_scanner"] = dropped;
        state.counters["incomplete"] = incomplete;
        state.counters["host_stalls"] = double(watch.stalls());
        state.counters["longest_stall_ms"] = watch.longest_ms();
        state.counters["thread_cpu_percent"] =
            100.0 * std::chrono::duration<double>(end.thread_cpu - start.thread_cpu).count() / wall;
    }
    reading = false;
    reader.join();
    close(library);
    sim->stop();
}
BENCHMARK(BM_AcquisitionAt30Fps)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
