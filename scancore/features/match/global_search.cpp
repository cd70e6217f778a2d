/*
 * Sets each usable probe representative, cell by cell, against the gallery minutiae the pre-filter
 * passes, and feeds each surviving pair's local similarity to a SearchTally. Cheaper tests run
 * first: the screen's bits, the exact core or direction test, then the plane or candidate screen,
 * which drops pairs that cannot reach the top five. The first ending the tally reports stops the
 * whole search.
 */
#include "features/match/global_search.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <utility>

#include "features/match/local_similarity.h"

namespace scancore::features {

namespace t = tuning;

namespace {

// The three early endings score a fixed constant; only an exhausted search scores from the tally.
double ending_score(SearchEnding ending, const SearchTally& tally) {
    switch (ending) {
        case SearchEnding::OneVeryStrong: return t::kScoreA;
        case SearchEnding::TwoStrong: return t::kScoreB;
        case SearchEnding::FiveGood: return t::kScoreC;
        case SearchEnding::Exhausted: break;
    }
    return tally.exhausted_score();
}

// Representatives with too few or too many near neighbours are skipped.
bool representative_usable(const NeighbourDescriptor& descriptor) {
    return descriptor.near_count >= t::kMinRepresentativeNear && descriptor.near_count <= t::kMaxRepresentativeNear;
}

}  // namespace

// The checks run in order. A very strong value ends the search at once. A strong one counts toward
// the two-strong ending and, while that count is short, still competes for the top five.
std::optional<SearchEnding> SearchTally::record(double similarity) {
    if (similarity > t::kShortCutA) return SearchEnding::OneVeryStrong;
    // The && makes strong_ count only values above the strong level.
    if (similarity > t::kStrongSimilarity && ++strong_ >= t::kStrongForShortCutB) return SearchEnding::TwoStrong;
    if (similarity > t::kTopEntry) {
        // top_ stays sorted best first: a new value replaces the smallest and bubbles up. For
        // example, with 0.9, 0.7, 0.6, 0.5, 0.4, a 0.8 replaces 0.4 and ends second.
        std::size_t at = top_.size() - 1;
        if (similarity > top_[at]) {
            top_[at] = similarity;
            while (at > 0 && top_[at] > top_[at - 1]) {
                std::swap(top_[at], top_[at - 1]);
                --at;
            }
        }
        // The fifth-best value rises only through an insert here, so the five-good ending needs
        // checking only here.
        if (top_.back() > t::kShortCutC) return SearchEnding::FiveGood;
    }
    return std::nullopt;
}

// While top_ still holds zeros, the entry level stays the bound.
double SearchTally::worth_above() const { return std::max(t::kTopEntry, top_.back()); }

double SearchTally::exhausted_score() const {
    double sum = 0.0;
    bool any_above_floor = false;
    for (const double value : top_) {
        sum += value;
        any_above_floor = any_above_floor || value > t::kMeanFloor;
    }
    // Missing entries count as zero: 0.5, 0.4 and three zeros give a mean of 0.18.
    return any_above_floor ? sum * (1.0 / t::kTopCount) : 0.0;
}

bool worth_comparing_by_cores(const TemplateMinutia& probe, const TemplateMinutia& gallery, const Core& probe_core,
                              const Core& gallery_core) {
    // turn compares how far each minutia's direction lies from its own core's direction. The
    // shifts compare their offsets from the cores, and the sum over both axes is bounded.
    const int turn = wrap_degrees((probe_core.direction - probe.direction) - (gallery_core.direction - gallery.direction));
    if (std::abs(turn) > t::kCoreDirectionLimit) return false;
    const int shift_x = (gallery.x - gallery_core.x) - (probe.x - probe_core.x);
    const int shift_y = (gallery.y - gallery_core.y) - (probe.y - probe_core.y);
    return std::abs(shift_x) + std::abs(shift_y) <= t::kCorePositionLimit;
}

// Calls visit(i) for the set bits i of `bits` in ascending order until visit returns false.
template <class Visit>
bool visit_minutiae(const MinutiaScreen::Bits& bits, Visit&& visit) {
    for (std::size_t word = 0; word < bits.size(); ++word) {
        // rest &= rest - 1 clears the lowest set bit, which countr_zero has just located.
        for (uint64_t rest = bits[word]; rest != 0; rest &= rest - 1) {
            if (!visit(static_cast<int>(word * 64 + static_cast<std::size_t>(std::countr_zero(rest))))) return false;
        }
    }
    return true;
}

SearchResult global_search(const PreparedTemplate& probe, const PreparedTemplate& gallery, bool both_cores,
                           const ToleranceTables& tables) {
    SearchTally tally;
    std::optional<SearchEnding> ending;
    const PairsNeededForTopEntry& pairs_needed = PairsNeededForTopEntry::table();
    PlaneAgreement agreement;
    for (int column_cell = 0; column_cell < t::kGridCells; ++column_cell) {
        for (int row_cell = 0; row_cell < t::kGridCells; ++row_cell) {
            const int cell = RepresentativeGrid::cell(column_cell, row_cell);
            const int8_t representative = probe.grid.cells[static_cast<std::size_t>(cell)];
            if (representative == RepresentativeGrid::kEmpty) continue;
            const NeighbourDescriptor probe_descriptor = probe.representative(cell);
            if (!representative_usable(probe_descriptor)) continue;
            const TemplateMinutia& probe_minutia = probe.set.minutiae[static_cast<std::size_t>(representative)];
            const ProbeScreenKeys& keys = probe.representative_keys[static_cast<std::size_t>(cell)];

            // Gallery minutiae in index order with more than one near neighbour that pass the pre-filter.
            // (Without cores the screen has settled the box exactly; the directions are left to test.)
            const MinutiaScreen::Bits visited =
                both_cores ? gallery.minutia_screen.comparable : gallery.minutia_screen.without_cores(probe_minutia);
            // searched_on is false only when the visitor stopped, which happens only after the
            // tally reported an ending.
            const bool searched_on = visit_minutiae(visited, [&](int g) {
                const auto ga = static_cast<std::size_t>(g);
                const bool worth = both_cores ? worth_comparing_by_cores(probe_minutia, gallery.set.minutiae[ga], probe.set.core,
                                                                         gallery.set.core)
                                              : directions_within_limit(probe_minutia, gallery.set.minutiae[ga]);
                if (!worth) return true;
                // A local similarity not above the top-five entry level changes nothing in the tally.
                const PlaneSpan span = gallery.plane_span[ga];
                const PlaneAgreement* found_by_planes = nullptr;
                // Plane agreement is tried when the gallery minutia has planes and the probe keys
                // fit them, and its result goes on to local_similarity. Otherwise a usable
                // candidate screen filters, and with neither the pair goes straight to
                // local_similarity.
                if (span.count != 0 && keys.fits_planes) {
                    const int needed = pairs_needed(keys.length, span.length);
                    if (!may_enter_top_by_planes(keys, gallery.plane_index[ga], gallery.planes.data() + span.first, span.count,
                                                 needed, agreement)) return true;
                    found_by_planes = &agreement;
                } else if (const CandidateScreen& screen = gallery.screen[ga]; screen.usable) {
                    if (!may_enter_top(keys, screen, pairs_needed(keys.length, screen.length))) return true;
                }
                ending = tally.record(
                    local_similarity(probe_descriptor, gallery.neighbourhood(g), tables, tally.worth_above(), found_by_planes));
                return !ending;
            });
            // ending is always set here, so dereferencing it is valid; the remaining cells are not
            // searched.
            if (!searched_on) return SearchResult{*ending, ending_score(*ending, tally)};
        }
    }
    return SearchResult{SearchEnding::Exhausted, tally.exhausted_score()};
}

}  // namespace scancore::features
