// Matcher speed on templates of 40 to 80 minutiae, one core.
// Comparisons of templates prepared beforehand (the 1:N case: preparation not counted):
//   BM_GallerySearch   impostors: a probe against a gallery of 256 unrelated fingers
//   BM_GallerySearchCacheResident  the same against a gallery of 16, which stays in cache
//   BM_GallerySweep    the same, all 16 probes against all 256 gallery templates per iteration
//   BM_GenuinePairs    genuine pairs: second impressions of the same fingers
// Comparisons that include preparing both templates (the export's path, a single comparison):
//   BM_MatchTemplates        impostors
//   BM_GenuineMatchTemplates genuine pairs
// And the preparation alone:
//   BM_PrepareTemplate preparing one template for a gallery (with everything a 1:N search uses)
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "features/match/matcher.h"
#include "synthetic_templates.h"

namespace {

namespace f = scancore::features;

constexpr int kGallerySize = 256;
constexpr int kCacheResidentGallerySize = 16;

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

// One probe after another against every template of a gallery of `gallery_size`.
void search_gallery(benchmark::State& state, int gallery_size) {
    const auto gallery = prepared(random_templates(gallery_size, 1));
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
    // Memory of the prepared gallery: the vector screen's planes and plane indexes (what a comparison
    // streams in), and everything a prepared template holds.
    std::size_t plane_bytes = 0;
    std::size_t all_bytes = 0;
    std::size_t minutiae = 0;
    for (const auto& t : gallery) {
        plane_bytes += t->planes.size() * sizeof(f::ScreenPlane) + t->plane_index.size() * sizeof(f::PlaneIndex);
        all_bytes += sizeof(f::PreparedTemplate) + t->near.heap_bytes() + t->full.heap_bytes() +
                     t->index.capacity() * sizeof(f::DistanceIndex) + t->screen.capacity() * sizeof(f::CandidateScreen) +
                     t->planes.capacity() * sizeof(f::ScreenPlane) + t->plane_span.capacity() * sizeof(f::PlaneSpan) +
                     t->plane_index.capacity() * sizeof(f::PlaneIndex);
        minutiae += static_cast<std::size_t>(t->set.count);
    }
    state.counters["plane_bytes_per_minutia"] = static_cast<double>(plane_bytes) / static_cast<double>(minutiae);
    state.counters["prepared_bytes_per_minutia"] = static_cast<double>(all_bytes) / static_cast<double>(minutiae);
}

void BM_GallerySearch(benchmark::State& state) { search_gallery(state, kGallerySize); }
BENCHMARK(BM_GallerySearch);

// The same search over a gallery small enough to stay in cache: what the search costs without waiting
// for memory.
void BM_GallerySearchCacheResident(benchmark::State& state) { search_gallery(state, kCacheResidentGallerySize); }
BENCHMARK(BM_GallerySearchCacheResident);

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

struct GenuineTemplates {
    std::vector<synthetic::TemplateBytes> firsts;
    std::vector<synthetic::TemplateBytes> seconds;
};

GenuineTemplates genuine_templates() {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> minutiae(40, 80);
    GenuineTemplates pairs;
    for (int i = 0; i < 64; ++i) {
        const synthetic::Finger finger = synthetic::random_finger(rng, minutiae(rng));
        const int share = static_cast<int>(finger.minutiae.size()) / 6;
        pairs.firsts.push_back(synthetic::to_template(finger));
        pairs.seconds.push_back(synthetic::to_template(
            synthetic::moved(synthetic::second_impression(rng, finger, 3, 8, share, share), 10, 30, -20)));
    }
    return pairs;
}

void BM_GenuinePairs(benchmark::State& state) {
    const GenuineTemplates pairs = genuine_templates();
    const auto a = prepared(pairs.firsts);
    const auto b = prepared(pairs.seconds);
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

void BM_GenuineMatchTemplates(benchmark::State& state) {
    const GenuineTemplates pairs = genuine_templates();
    std::size_t i = 0;
    float score = 0;
    for (auto _ : state) {
        f::match_templates(pairs.firsts[i].data(), pairs.seconds[i].data(), &score);
        benchmark::DoNotOptimize(score);
        i = (i + 1) % pairs.firsts.size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_GenuineMatchTemplates);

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
