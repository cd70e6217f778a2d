// Processing of one delivered image: the 640 x 640 image made from a 672 x 672 raw frame by geometric
// correction, shading and the image mark, timed against a plain copy of the same raw frame in the same
// run (counter "ratio_to_copy", target at most 4); the stages alone follow (correction from the plan with
// each loop and, for comparison, straight from the map; background level; shading). Times are this
// thread's processor time, so that other work on a shared machine does not inflate them. BM_StandardRead
// is the whole LIVESCAN_GetFPRawData path over an engine whose frame is always there (frame copy and
// right-edge repair included).
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "api/frame_reads.h"
#include "api/image_processing.h"
#include "api/imaging/image_mark.h"
#include "api/imaging/shaded_correction.h"
#include "api/imaging/shading.h"
#include "api/imaging/spot_means.h"
#include "api/imaging/warp_map.h"
#include "api/library_state.h"
#include "lens_grid.h"

namespace {

namespace img = scancore::imaging;

constexpr int kRawSide = 672;
constexpr int kSide = 640;

double thread_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// A 13 x 13 calibration grid with a barrel distortion of about 15 pixels in the corners, like the
// scanner's lens.
img::WarpMap lens_map() {
    const img::CalibrationGrid g = lens_grid::barrel();
    img::WarpMap map;
    img::build_warp_map(g, kRawSide, kRawSide, map);
    return map;
}

// A raw frame: a light background falling off towards the corners with noise.
std::vector<uint8_t> raw_frame() {
    std::vector<uint8_t> f(size_t(kRawSide) * kRawSide);
    std::mt19937 rng(5);
    for (int y = 0; y < kRawSide; ++y)
        for (int x = 0; x < kRawSide; ++x) {
            const int d = ((x - 336) * (x - 336) + (y - 336) * (y - 336)) / 4000;
            f[size_t(y) * kRawSide + size_t(x)] = uint8_t(std::max(0, 225 - d + int(rng() % 5)));
        }
    return f;
}

img::ShadingTables factory_like_shading() {
    img::ShadingTables t;
    img::allocate_shading_tables(img::ShadingHeader{640, 640, 8, 8, 210}, t);
    std::mt19937 rng(9);
    for (auto& e : t.base) e = int8_t(int(rng() % 61) - 30);
    t.working = t.base;
    return t;
}

struct Fixture {
    img::WarpMap map = lens_map();
    img::CorrectionPlan plan;
    img::ShadingTables shading = factory_like_shading();
    std::vector<uint8_t> raw = raw_frame();
    std::vector<uint8_t> copy = std::vector<uint8_t>(raw.size());
    std::vector<uint8_t> image = std::vector<uint8_t>(size_t(kSide) * kSide);
    int last_level = -1;
    Fixture() { img::build_correction_plan(map, raw.size(), plan); }

    // What LIVESCAN_GetFPRawData does to a frame once it has it (the whole 640 x 640 window).
    void process() {
        img::correct_and_shade(plan, raw.data(), shading, last_level, image.data());
        img::write_mark(image.data());
    }
};

void BM_ProcessingAgainstPlainCopy(benchmark::State& state) {
    Fixture f;
    double copy_s = 0, process_s = 0;
    for (auto _ : state) {
        const double t0 = thread_seconds();
        std::memcpy(f.copy.data(), f.raw.data(), f.raw.size());
        benchmark::DoNotOptimize(f.copy.data());
        const double t1 = thread_seconds();
        f.process();
        benchmark::DoNotOptimize(f.image.data());
        const double t2 = thread_seconds();
        copy_s += t1 - t0;
        process_s += t2 - t1;
    }
    const double n = double(state.iterations());
    state.counters["copy_us"] = copy_s / n * 1e6;
    state.counters["processing_us"] = process_s / n * 1e6;
    state.counters["ratio_to_copy"] = process_s / copy_s;
}
BENCHMARK(BM_ProcessingAgainstPlainCopy)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// Argument: the loop (CorrectionKernel: 0 the fastest here, 1 AVX2, 2 AVX-512, 3 portable).
void BM_CorrectionOnly(benchmark::State& state) {
    Fixture f;
    const auto kernel = static_cast<img::CorrectionKernel>(state.range(0));
    if (!img::correction_kernel_available(kernel)) {
        state.SkipWithError("this processor lacks that loop");
        return;
    }
    img::CorrectionPlan plan;
    img::build_correction_plan(f.map, f.raw.size(), plan, kernel);
    for (auto _ : state) {
        img::apply_correction_plan(plan, f.raw.data(), f.image.data(), kernel);
        benchmark::DoNotOptimize(f.image.data());
    }
}
BENCHMARK(BM_CorrectionOnly)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_CorrectionFromTheMap(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        img::correct_geometry(f.map, f.raw.data(), f.raw.size(), f.image.data());
        benchmark::DoNotOptimize(f.image.data());
    }
}
BENCHMARK(BM_CorrectionFromTheMap)->Unit(benchmark::kMicrosecond);

void BM_ShadingOnly(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        img::apply_shading(f.shading, f.image.data(), 0, 0, kSide, kSide);
        benchmark::DoNotOptimize(f.image.data());
    }
}
BENCHMARK(BM_ShadingOnly)->Unit(benchmark::kMicrosecond);

void BM_BackgroundLevelOnly(benchmark::State& state) {
    Fixture f;
    img::apply_correction_plan(f.plan, f.raw.data(), f.image.data());
    for (auto _ : state) benchmark::DoNotOptimize(img::measure_background(f.image.data(), kSide, kSide));
}
BENCHMARK(BM_BackgroundLevelOnly)->Unit(benchmark::kMicrosecond);

// An engine whose newest frame is always there.
class ReadyEngine final : public scancore::AcquisitionEngine {
public:
    explicit ReadyEngine(std::vector<uint8_t> frame) : frame_(std::move(frame)) {}
    uint8_t sensor_type() const override { return 2; }
    void stop() override {}
    scancore::FrameWait wait_frame(scancore::FrameEvent, std::chrono::milliseconds) override {
        return scancore::FrameWait::Frame;
    }
    size_t copy_frame(uint8_t* destination, size_t bytes) override {
        const size_t n = std::min(bytes, frame_.size());
        std::memcpy(destination, frame_.data(), n);
        return n;
    }

private:
    std::vector<uint8_t> frame_;
};

class NoLinks final : public scancore::device::LinkProvider {
public:
    std::unique_ptr<cvp::devlink::LinkHandle> open(std::string_view, uint32_t*) override { return nullptr; }
};

void BM_StandardRead(benchmark::State& state) {
    NoLinks links;
    scancore::LibraryState library(links);
    Fixture f;
    library.initialised = true;
    library.current_channel = 0;
    library.capture_started = true;
    library.engine = std::make_shared<ReadyEngine>(f.raw);
    library.warp_map = std::make_shared<img::WarpMap>(f.map);
    library.calibrated = true;
    library.shading = f.shading;
    library.shading_valid = true;
    library.geometry.raw_width = library.geometry.raw_height = kRawSide;
    library.geometry.frame_bytes = f.raw.size();
    for (auto _ : state) {
        if (scancore::get_fp_raw_data(library, 0, f.image.data()) != 1) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(f.image.data());
    }
}
BENCHMARK(BM_StandardRead)->Unit(benchmark::kMicrosecond);

}  // namespace
