/*
 * Turns two raw templates into a delivered score. match_templates checks both templates, prepares
 * them into per-thread scratch with the smaller one as probe, and hands them to similarity.
 * similarity passes the raw score of compare_prepared, which comes from global_search, to
 * deliver_score, which clamps and rounds it. Both match_templates and compare_prepared pick the
 * probe through second_is_probe.
 */
#include "features/match/matcher.h"

#include <cmath>
#include <memory>

#include "features/feature_tuning.h"
#include "features/match/global_search.h"
#include "features/match/tolerance_tables.h"

namespace scancore::features {

namespace t = tuning;

namespace {

// Negative, so deliver_score turns it into 0.
constexpr double kNoComparison = -1.0;

struct MatchScratch {
    PreparedTemplate first;
    PreparedTemplate second;
};

MatchScratch& thread_scratch() {
    // One scratch per thread, made on first use and kept while the thread lives, so each later
    // call on that thread reuses it.
    thread_local std::unique_ptr<MatchScratch> scratch;
    if (!scratch) scratch = std::make_unique<MatchScratch>();
    return *scratch;
}

}  // namespace

bool second_is_probe(int first_count, int second_count) { return second_count < first_count; }

double compare_prepared(const PreparedTemplate& first, const PreparedTemplate& second) {
    if (first.set.count < 2 || second.set.count < 2) return kNoComparison;
    const bool swapped = second_is_probe(first.set.count, second.set.count);
    const PreparedTemplate& probe = swapped ? second : first;
    const PreparedTemplate& gallery = swapped ? first : second;
    const bool both_cores = first.set.core.present() && second.set.core.present();
    return global_search(probe, gallery, both_cores, tolerance_tables()).score;
}

float deliver_score(double raw) {
    const double clamped = raw < 0.0 ? 0.0 : raw;
    // Adding one half and truncating rounds halves upward; this works because the value is already
    // at least 0.
    const double steps = std::trunc(clamped * t::kScoreSteps + 0.5);
    return static_cast<float>(steps / t::kScoreSteps);
}

float similarity(const PreparedTemplate& first, const PreparedTemplate& second) noexcept {
    return deliver_score(compare_prepared(first, second));
}

int match_templates(const uint8_t* first, const uint8_t* second, float* score) noexcept {
    if (first == nullptr || second == nullptr || score == nullptr) return -1;
    if (!count_byte_acceptable(first) || !count_byte_acceptable(second)) return -1;
    try {
        MatchScratch& scratch = thread_scratch();
        // The probe is chosen from the raw count bytes before preparation, so each side is
        // prepared with the screening its role needs.
        const bool swapped = second_is_probe(usable_minutia_count(first), usable_minutia_count(second));
        prepare_template(first, scratch.first, swapped ? Screening::WithoutPlanes : Screening::ProbeOnly);
        prepare_template(second, scratch.second, swapped ? Screening::ProbeOnly : Screening::WithoutPlanes);
        *score = similarity(scratch.first, scratch.second);
    } catch (...) {
        *score = 0.0f;
    }
    // Also reached after an exception, with score set to 0.
    return 1;
}

}  // namespace scancore::features
