// Extraction of one 640 x 640 fingerprint image (a synthetic print) on one core. BM_ExtractMinutiae is
// the call the library makes (buffers allocated per call), BM_ExtractMinutiaeAvx2Only the same without the
// AVX-512 row kernels and BM_ExtractMinutiaeSse2Only without the AVX2 ones either;
// BM_ExtractReusingWorkspace keeps the buffers
// and reports the mean time of every stage as counters (milliseconds of this thread's processor time, so
// that other work on a shared machine does not inflate them); the BM_ stages after it time single stages
// on the images the pipeline hands them.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "features/extract/extract_pipeline.h"
#include "features/extract/extract_stages.h"
#include "features/extract/stages.h"
#include "features/extract/wide_vectors.h"
#include "features/extract/window_sums.h"

#if __has_include("impression.h") && __has_include("master_print.h")
#include "impression.h"
#include "master_print.h"
#define EXTRACT_BENCH_HAVE_SYNTH 1
#endif

namespace {

using scancore::features::DetectedMinutia;
namespace extract = scancore::features::extract;

constexpr int kSide = 640;

// Ridges of period 9 bending around a centre, with a few breaks, inside an ellipse: a stand-in for a
// scanned print with the same ridge frequency and foreground share.
std::vector<uint8_t> print_like_image() {
    std::vector<uint8_t> image(static_cast<size_t>(kSide) * kSide, 225);
    const double cx = 320, cy = 300;
    for (int r = 0; r < kSide; ++r) {
        for (int c = 0; c < kSide; ++c) {
            const double ex = (c - cx) / 250.0, ey = (r - cy) / 290.0;
            if (ex * ex + ey * ey > 1) continue;
            const double d =
                std::hypot(c - cx, (r - cy) * 1.3) + 6 * std::sin(c / 37.0) + 4 * std::cos(r / 23.0);
            const double breaks = std::sin(c / 11.0) * std::sin(r / 13.0) > 0.97 ? 90 : 0;
            image[static_cast<size_t>(r) * kSide + c] = static_cast<uint8_t>(
                std::clamp(130 + 95 * std::cos(2 * std::numbers::pi * d / 9.0) + breaks, 0.0, 255.0));
        }
    }
    return image;
}

// A synthetic print from the print generator when the build has it, else the stand-in above.
const std::vector<uint8_t>& input() {
    static const std::vector<uint8_t> image = [] {
#ifdef EXTRACT_BENCH_HAVE_SYNTH
        const auto master = lyra::synth::make_master_print(1000, 0);
        if (master)
            return lyra::synth::render_impression(*master, lyra::synth::ImpressionParams{}, kSide, kSide)
                .data;
#endif
        return print_like_image();
    }();
    return image;
}

void BM_ExtractMinutiae(benchmark::State& state) {
    std::vector<uint8_t> image;
    std::vector<DetectedMinutia> minutiae;
    input();  // the print is generated once, outside the timed loop
    for (auto _ : state) {
        image = input();
        scancore::features::extract_minutiae(image.data(), kSide, minutiae);
        benchmark::DoNotOptimize(minutiae.data());
    }
    state.counters["minutiae"] = static_cast<double>(minutiae.size());
}
BENCHMARK(BM_ExtractMinutiae)->Unit(benchmark::kMillisecond);

// The same call with the AVX-512 forms of the row kernels turned off: what a processor with AVX2 but
// without AVX-512 runs.
void BM_ExtractMinutiaeAvx2Only(benchmark::State& state) {
    std::vector<uint8_t> image;
    std::vector<DetectedMinutia> minutiae;
    extract::allow_vector_forms(extract::VectorForms::Wide);
    for (auto _ : state) {
        image = input();
        scancore::features::extract_minutiae(image.data(), kSide, minutiae);
        benchmark::DoNotOptimize(minutiae.data());
    }
    extract::allow_vector_forms(extract::VectorForms::Widest);
    state.counters["minutiae"] = static_cast<double>(minutiae.size());
}
BENCHMARK(BM_ExtractMinutiaeAvx2Only)->Unit(benchmark::kMillisecond);

// The same call with the AVX2 and AVX-512 forms of the row kernels turned off: what a processor with only
// SSE2 runs.
void BM_ExtractMinutiaeSse2Only(benchmark::State& state) {
    std::vector<uint8_t> image;
    std::vector<DetectedMinutia> minutiae;
    extract::allow_wide_vectors(false);
    for (auto _ : state) {
        image = input();
        scancore::features::extract_minutiae(image.data(), kSide, minutiae);
        benchmark::DoNotOptimize(minutiae.data());
    }
    extract::allow_wide_vectors(true);
    state.counters["minutiae"] = static_cast<double>(minutiae.size());
}
BENCHMARK(BM_ExtractMinutiaeSse2Only)->Unit(benchmark::kMillisecond);

double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct StageClock {
    double last = 0;
    std::map<std::string, double> totalMs;
};

void time_stage(void* context, const char* stage, const uint8_t*, int) noexcept {
    auto* clock = static_cast<StageClock*>(context);
    const double now = thread_cpu_ms();
    clock->totalMs[stage] += now - clock->last;
    clock->last = thread_cpu_ms();
}

void BM_ExtractReusingWorkspace(benchmark::State& state) {
    extract::ExtractionWorkspace workspace(kSide);
    std::vector<uint8_t> image;
    std::vector<DetectedMinutia> minutiae;
    StageClock clock;
    const extract::ExtractOptions options{time_stage, &clock};
    for (auto _ : state) {
        state.PauseTiming();
        image = input();
        state.ResumeTiming();
        clock.last = thread_cpu_ms();
        extract::run_extraction(image.data(), kSide, minutiae, workspace, options);
        clock.totalMs["minutia_detection"] += thread_cpu_ms() - clock.last;
    }
    for (const auto& [stage, ms] : clock.totalMs) {
        state.counters[stage] = benchmark::Counter(ms / static_cast<double>(state.iterations()));
    }
}
BENCHMARK(BM_ExtractReusingWorkspace)->Unit(benchmark::kMillisecond);

// The images of every stage of one extraction of the input, by stage name.
const std::map<std::string, std::vector<uint8_t>>& stage_images() {
    static const std::map<std::string, std::vector<uint8_t>> images = [] {
        std::map<std::string, std::vector<uint8_t>> captured;
        const auto keep = [](void* context, const char* stage, const uint8_t* pixels, int side) noexcept {
            (*static_cast<std::map<std::string, std::vector<uint8_t>>*>(context))[stage].assign(
                pixels, pixels + static_cast<size_t>(side) * static_cast<size_t>(side));
        };
        std::vector<uint8_t> image = input();
        std::vector<DetectedMinutia> minutiae;
        extract::ExtractionWorkspace workspace(kSide);
        extract::run_extraction(image.data(), kSide, minutiae, workspace, {keep, &captured});
        return captured;
    }();
    return images;
}

extract::Plane plane_of(std::vector<uint8_t>& pixels) {
    return extract::Plane{pixels.data(), kSide};
}

// Single stages on the images the pipeline hands them.
void BM_OrientationField41(benchmark::State& state) {
    std::vector<uint8_t> w = stage_images().at("normalised_smoothed"), o(w.size()), a(w.size());
    extract::ScratchLines lines(kSide);
    const extract::Plane anisotropy = plane_of(a);
    for (auto _ : state) extract::orientation_field(plane_of(w), 20, plane_of(o), &anisotropy, true, lines);
}
BENCHMARK(BM_OrientationField41)->Unit(benchmark::kMillisecond);

void BM_OrientationField25DirectionsOnly(benchmark::State& state) {
    std::vector<uint8_t> w = stage_images().at("density_binary"), o(w.size());
    extract::ScratchLines lines(kSide);
    for (auto _ : state) extract::orientation_field(plane_of(w), 12, plane_of(o), nullptr, false, lines);
}
BENCHMARK(BM_OrientationField25DirectionsOnly)->Unit(benchmark::kMillisecond);

void BM_SmoothAlongLooseOrientation(benchmark::State& state) {
    std::vector<uint8_t> w = stage_images().at("normalised_smoothed"), o = stage_images().at("loose_mask"),
                         out(w.size());
    const extract::DirectionalSmoother smoother(kSide);
    for (auto _ : state) smoother.plane(plane_of(w), plane_of(out), plane_of(o));
}
BENCHMARK(BM_SmoothAlongLooseOrientation)->Unit(benchmark::kMillisecond);

void BM_BoxMeanRadius32(benchmark::State& state) {
    std::vector<uint8_t> w = stage_images().at("smoothed"), out(w.size());
    extract::ScratchLines lines(kSide);
    for (auto _ : state) extract::box_mean(plane_of(w), plane_of(out), 32, lines);
}
BENCHMARK(BM_BoxMeanRadius32)->Unit(benchmark::kMillisecond);

void BM_Thinning(benchmark::State& state) {
    const std::vector<uint8_t>& binary = stage_images().at("clean_binary");
    std::vector<uint8_t> w, spare(binary.size());
    int rounds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        w = binary;
        state.ResumeTiming();
        rounds = extract::thin_ridges(plane_of(w), plane_of(spare));
    }
    state.counters["rounds"] = rounds;
}
BENCHMARK(BM_Thinning)->Unit(benchmark::kMillisecond);

}  // namespace
