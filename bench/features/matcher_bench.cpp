// Matcher speed on templates of 40 to 80 minutiae, one core.
//   BM_GallerySearch   a probe against a gallery prepared once (the 1:N case): comparisons per second
//   BM_GallerySweep    the same, all 16 probes against all 256 gallery templates per iteration
//   BM_GenuinePairs    second impressions of the same fingers, prepared once
//   BM_MatchTemplates  the export's path: both templates prepared within every comparison
//   BM_PrepareTemplate preparing one template for a gallery
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "features/match/matcher.h"
#include "synthetic_templates.h"

namespace {

namespace f = scancore::features;

constexpr int kGallerySize = 256;

std::vector<synthetic::TemplateBytes> random_templates(int count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> minutiae(40, 80);
    std::vector<synthetic::TemplateBytes> templates;
    for (int i = 0; i < count; ++i) templates.push_back(synthetic::to_template(synthetic::random_finger(rng, minutiae(rng))));
    return templates;
}

std::vector<std::unique_ptr<f::PreparedTemplate>> prepared(const std::vector<synthetic::TemplateBytes>& templates) {
    std::vector<std::unique_ptr<f::PreparedTemplate>> out;
    for (const synthetic::TemplateBytes& t : templates) {
        out.push_back(std::make_unique<f::PreparedTemplate>());
        f::prepare_template(t.data(), *out.back());
    }
    return out;
}

void BM_GallerySearch(benchmark::State& state) {
    const auto gallery = prepared(random_templates(kGallerySize, 1));
    const auto probes = prepared(random_templates(16, 2));
    std::size_t g = 0;
    std::size_t p = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f::similarity(*probes[p], *gallery[g]));
        if (++g == gallery.size()) {
            g = 0;
            p = (p + 1) % probes.size();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_GallerySearch);

// Every probe against the whole gallery per iteration: a fixed workload of 16 x 256 comparisons, for
// instruction counts under callgrind (--benchmark_filter=GallerySweep --benchmark_min_time=0).
void BM_GallerySweep(benchmark::State& state) {
    const auto gallery = prepared(random_templates(kGallerySize, 1));
    const auto probes = prepared(random_templates(16, 2));
    for (auto _ : state) {
        for (const auto& probe : probes) {
            for (const auto& candidate : gallery) benchmark::DoNotOptimize(f::similarity(*probe, *candidate));
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * probes.size() * gallery.size()));
}
BENCHMARK(BM_GallerySweep);

void BM_GenuinePairs(benchmark::State& state) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> minutiae(40, 80);
    std::vector<synthetic::TemplateBytes> firsts;
    std::vector<synthetic::TemplateBytes> seconds;
    for (int i = 0; i < 64; ++i) {
        const synthetic::Finger finger = synthetic::random_finger(rng, minutiae(rng));
        const int share = static_cast<int>(finger.minutiae.size()) / 6;
        firsts.push_back(synthetic::to_template(finger));
        seconds.push_back(synthetic::to_template(
            synthetic::moved(synthetic::second_impression(rng, finger, 3, 8, share, share), 10, 30, -20)));
    }
    const auto a = prepared(firsts);
    const auto b = prepared(seconds);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f::similarity(*a[i], *b[i]));
        i = (i + 1) % a.size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_GenuinePairs);

void BM_MatchTemplates(benchmark::State& state) {
    const auto templates = random_templates(64, 4);
    std::size_t i = 0;
    float score = 0;
    for (auto _ : state) {
        f::match_templates(templates[i].data(), templates[(i + 1) % templates.size()].data(), &score);
        benchmark::DoNotOptimize(score);
        i = (i + 1) % templates.size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_MatchTemplates);

void BM_PrepareTemplate(benchmark::State& state) {
    const auto templates = random_templates(64, 5);
    auto target = std::make_unique<f::PreparedTemplate>();
    std::size_t i = 0;
    for (auto _ : state) {
        f::prepare_template(templates[i].data(), *target);
        benchmark::ClobberMemory();
        i = (i + 1) % templates.size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_PrepareTemplate);

}  // namespace
