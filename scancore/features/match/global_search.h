// Global search: the probe's representatives against every gallery minutia, keeping the best local
// similarities and stopping early on strong agreement.
#pragma once

#include <array>
#include <optional>

#include "features/feature_tuning.h"
#include "features/match/angles.h"
#include "features/match/prepared_template.h"
#include "features/match/tolerance_tables.h"

namespace scancore::features {

enum class SearchEnding {
    OneVeryStrong,   // a local similarity above 1: score 0.99
    TwoStrong,       // two above 0.8: score 0.94
    FiveGood,        // the fifth best above 0.65: score 0.89
    Exhausted,       // every pair seen: the mean of the five best, or 0
};

// The bookkeeping of the search: the five best local similarities and the count of strong ones.
class SearchTally {
public:
    // Takes one local similarity; returns the ending it triggers, if any.
    std::optional<SearchEnding> record(double similarity);
    // After an exhausted search: the mean of the five best, or 0 when none of them exceeds 0.3.
    double exhausted_score() const;
    // Local similarities not above this cannot change the outcome: they are neither strong nor enter
    // the top five (whose fifth value stays at most 0.65, or the search would have stopped).
    double worth_above() const;
    const std::array<double, tuning::kTopCount>& top() const { return top_; }

private:
    std::array<double, tuning::kTopCount> top_{};  // best first
    int strong_ = 0;
};

struct SearchResult {
    SearchEnding ending = SearchEnding::Exhausted;
    double score = 0.0;  // 0.99, 0.94, 0.89, or the exhausted score
};

// Whether a probe and a gallery minutia are worth comparing: with cores on both sides, their
// directions and positions relative to the cores must agree; otherwise they must lie within 200
// pixels on both axes with directions within 30 degrees.
bool worth_comparing_by_cores(const TemplateMinutia& probe, const TemplateMinutia& gallery, const Core& probe_core,
                              const Core& gallery_core);
// The direction half of the pre-filter without cores.
inline bool directions_within_limit(const TemplateMinutia& probe, const TemplateMinutia& gallery) {
    const int turn = wrap_degrees(gallery.direction - probe.direction);
    return turn <= tuning::kDirectionLimit && turn >= -tuning::kDirectionLimit;
}
inline bool worth_comparing(const TemplateMinutia& probe, const TemplateMinutia& gallery, const Core& probe_core,
                            const Core& gallery_core, bool both_cores) {
    if (both_cores) return worth_comparing_by_cores(probe, gallery, probe_core, gallery_core);
    const int dx = gallery.x - probe.x;
    const int dy = gallery.y - probe.y;
    if (dx > tuning::kBoxLimit || dx < -tuning::kBoxLimit || dy > tuning::kBoxLimit || dy < -tuning::kBoxLimit) return false;
    return directions_within_limit(probe, gallery);
}

// Runs the search. `both_cores` says whether the comparison uses the templates' cores (the first
// template has a core and so has the second).
SearchResult global_search(const PreparedTemplate& probe, const PreparedTemplate& gallery, bool both_cores,
                           const ToleranceTables& tables);

}  // namespace scancore::features
