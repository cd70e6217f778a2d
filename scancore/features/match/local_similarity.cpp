#include "features/match/local_similarity.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "features/match/angles.h"

namespace scancore::features {

namespace t = tuning;

namespace {

constexpr int kMaxCandidatesTotal = t::kMaxProbeNeighbours * t::kMaxCandidates;

bool directions_agree(int direction_difference) {
    return direction_difference < t::kCandidateDirectionLimit && direction_difference > -t::kCandidateDirectionLimit;
}

struct Candidate {
    float angle_difference;        // theta_p - theta_q
    int16_t direction_difference;  // delta_p - delta_q
    uint16_t row;                  // T2 row: the smaller of the two distances
    uint8_t step;                  // T2 column: the distance difference, capped at 19
    uint8_t probe_neighbour;       // list positions
    uint8_t gallery_neighbour;
};

struct CandidateList {
    std::array<Candidate, kMaxCandidatesTotal> entries;
    int size = 0;
};

// Calls visit(q) for the set bits q of `positions` in examination order — `first`, then first - 1,
// first + 1, first - 2, ... — until visit returns false.
template <class Visit>
void visit_in_examination_order(uint64_t positions, int first, Visit&& visit) {
    if (((positions >> first) & 1U) != 0 && !visit(first)) return;
    uint64_t below = positions & ((uint64_t{1} << first) - 1);
    uint64_t above = first >= 63 ? 0 : positions & (~uint64_t{0} << (first + 1));
    while ((below | above) != 0) {
        const int nearest_below = below != 0 ? 63 - std::countl_zero(below) : -1;
        const int nearest_above = above != 0 ? std::countr_zero(above) : -1;
        int q = nearest_above;
        if (nearest_above < 0 || (nearest_below >= 0 && first - nearest_below <= nearest_above - first)) {
            q = nearest_below;
            below &= ~(uint64_t{1} << q);
        } else {
            above &= above - 1;
        }
        if (!visit(q)) return;
    }
}

// The exact candidate test of one probe neighbour against gallery neighbours.
class CandidateTest {
public:
    CandidateTest(int p, const NeighbourDescriptor& probe, const NeighbourDescriptor& gallery,
                  const ToleranceTables& tables, CandidateList& found)
        : p_(p), distance_(probe.distance[static_cast<std::size_t>(p)]),
          direction_(probe.relative_direction[static_cast<std::size_t>(p)]),
          theta_(probe.theta[static_cast<std::size_t>(p)]), gallery_(gallery), tables_(tables), found_(found) {}

    // Examines gallery neighbour q; returns false once five candidates are kept.
    bool operator()(int q) {
        const auto qa = static_cast<std::size_t>(q);
        const int direction_difference = wrap_degrees(direction_ - gallery_.relative_direction[qa]);
        if (!directions_agree(direction_difference)) return true;
        const int gallery_distance = gallery_.distance[qa];
        const float angle_difference = wrap_radians(theta_ - gallery_.theta[qa]);
        const int step = std::min(std::abs(gallery_distance - distance_), t::kRadialSteps - 1);
        const int row = std::clamp(std::min(distance_, gallery_distance), 0, t::kDistanceRows - 1);
        const float allowed = tables_.angle_with_margin[static_cast<std::size_t>(row)][static_cast<std::size_t>(step)];
        if (!(allowed > std::fabs(angle_difference))) return true;
        found_.entries[static_cast<std::size_t>(found_.size++)] =
            Candidate{angle_difference, static_cast<int16_t>(direction_difference), static_cast<uint16_t>(row),
                      static_cast<uint8_t>(step), static_cast<uint8_t>(p_), static_cast<uint8_t>(q)};
        return ++kept_ < t::kMaxCandidates;
    }

    int kept() const { return kept_; }

private:
    int p_;
    int distance_;
    int direction_;
    float theta_;
    const NeighbourDescriptor& gallery_;
    const ToleranceTables& tables_;
    CandidateList& found_;
    int kept_ = 0;
};

// Step 1 for one probe neighbour: up to five gallery neighbours at a similar distance, angle and
// relative direction, in examination order; with a usable screen only the positions in `screened`
// are examined (the others cannot pass). Returns how many were kept.
int find_neighbour_candidates(int p, uint64_t screened, bool use_screened, const NeighbourDescriptor& probe,
                              const GalleryNeighbourhood& gallery, const PlaneAgreement* agreement,
                              const ToleranceTables& tables, CandidateList& found) {
    const auto distance = static_cast<std::size_t>(probe.distance[static_cast<std::size_t>(p)]);
    CandidateTest test(p, probe, gallery.descriptor, tables, found);
    if (use_screened) {
        // (The plane index holds the same entries for the distances the planes screened.)
        const int first = agreement != nullptr ? agreement->index->first_at[distance] : gallery.index[distance];
        visit_in_examination_order(screened, first, test);
        return test.kept();
    }
    const ExaminedRange range = examined_range(static_cast<int>(distance), gallery.index, tables);
    if (!test(range.first)) return test.kept();
    const int reach = std::max(range.up, range.down);
    for (int j = 1; j < reach; ++j) {
        if (j < range.down && !test(range.first - j)) break;
        if (j < range.up && !test(range.first + j)) break;
    }
    return test.kept();
}

using ScreenedPositions = std::array<uint64_t, t::kMaxProbeNeighbours>;
static_assert(t::kMaxProbeNeighbours < 64, "the probe neighbours that take part fit one 64-bit mask");

// The screen for every probe neighbour: the examined gallery positions that may agree with it.
// Returns how many probe neighbours have any (all of them when the screen is not usable), or 0 as
// soon as too many have none for `needed` of them to find a candidate.
int screen_probe_neighbours(const NeighbourDescriptor& probe, int probe_length, const CandidateScreen& screen,
                            int needed, ScreenedPositions& screened) {
    if (!screen.usable) {
        screened.fill(~uint64_t{0});
        return probe_length;
    }
    const int misses_allowed = probe_length - needed;
    int misses = 0;
    for (int p = 0; p < probe_length; ++p) {
        const auto pa = static_cast<std::size_t>(p);
        screened[pa] = screen.examined(probe.distance[pa]) & screen.agreeing(probe.direction_buckets[pa], probe.angle_buckets[pa]);
        misses += screened[pa] == 0;
        if (misses > misses_allowed) return 0;
    }
    return probe_length - misses;
}

// The fewest pairs for which h could exceed `wanted_above` (more than any possible: none can).
int count_pairs_needed(int probe_length, int gallery_length, double wanted_above) {
    const int most = std::min(probe_length, gallery_length);
    for (int pairs = t::kMinPairs; pairs <= most; ++pairs) {
        if (similarity_from_pairs(pairs, probe_length, gallery_length) > wanted_above) return pairs;
    }
    return most + 1;
}

int pairs_needed(int probe_length, int gallery_length, double wanted_above) {
    if (wanted_above == t::kTopEntry) return PairsNeededForTopEntry::table()(probe_length, gallery_length);
    return count_pairs_needed(probe_length, gallery_length, wanted_above);
}

// Step 1 for every probe neighbour. Gives up (false) as soon as fewer probe neighbours are left
// that could still find a candidate than pairs are needed.
bool find_candidates(const NeighbourDescriptor& probe, int probe_length, const GalleryNeighbourhood& gallery,
                     const ToleranceTables& tables, int needed, const PlaneAgreement* agreement, CandidateList& found) {
    int matched = 0;
    if (agreement != nullptr) {
        // What the planes found: the gallery's screen is usable and need not be read at all. Only the
        // probe neighbours with a position let through are visited, and their positions are gathered
        // from the planes when the search gets to them, as it mostly gives up after a few.
        const uint64_t lanes = agreement->lanes_agreeing & ((uint64_t{1} << probe_length) - 1);  // (probe_length <= 59)
        int hopeful = std::popcount(lanes);
        for (uint64_t rest = lanes; rest != 0 && matched + hopeful >= needed; rest &= rest - 1) {
            const int p = std::countr_zero(rest);
            --hopeful;
            if (find_neighbour_candidates(p, agreement->positions(p), true, probe, gallery, agreement, tables, found) > 0) ++matched;
        }
        return matched >= needed;
    }
    ScreenedPositions screened;
    int hopeful = screen_probe_neighbours(probe, probe_length, gallery.screen, needed, screened);
    for (int p = 0; p < probe_length && matched + hopeful >= needed; ++p) {
        const uint64_t positions = screened[static_cast<std::size_t>(p)];
        if (positions == 0) continue;
        --hopeful;
        if (find_neighbour_candidates(p, positions, gallery.screen.usable, probe, gallery, agreement, tables, found) > 0) ++matched;
    }
    return matched >= needed;
}

struct VoteBins {
    std::array<std::array<uint16_t, t::kVoteBinCapacity>, t::kVoteBins> entries;
    std::array<int, t::kVoteBins> size{};
};

// Step 3: every candidate votes for its rounded direction difference and the two bins beside it;
// returns the chosen bin (the middle one of the fullest among 7..13), or -1 with fewer than 2 votes.
int vote_rotation(const CandidateList& found, VoteBins& bins) {
    for (int c = 0; c < found.size; ++c) {
        const int centre = vote_step(found.entries[static_cast<std::size_t>(c)].direction_difference) + t::kVoteBinCentre;
        for (int bin = centre - 1; bin <= centre + 1; ++bin) {
            int& size = bins.size[static_cast<std::size_t>(bin)];
            if (size == t::kVoteBinCapacity) continue;  // a full bin drops further entries
            bins.entries[static_cast<std::size_t>(bin)][static_cast<std::size_t>(size++)] = static_cast<uint16_t>(c);
        }
    }
    int most = 0;
    for (int bin = t::kVoteFirstBin; bin <= t::kVoteLastBin; ++bin) most = std::max(most, bins.size[static_cast<std::size_t>(bin)]);
    if (most < t::kMinVotes) return -1;
    int tied = 0;
    for (int bin = t::kVoteFirstBin; bin <= t::kVoteLastBin; ++bin) tied += bins.size[static_cast<std::size_t>(bin)] == most;
    int wanted = tied / 2;
    for (int bin = t::kVoteFirstBin; bin <= t::kVoteLastBin; ++bin) {
        if (bins.size[static_cast<std::size_t>(bin)] != most) continue;
        if (wanted-- == 0) return bin;
    }
    return -1;  // not reached
}

struct Rotation {
    float radians;
    int degrees;  // whole part, plus one when the fraction exceeds one half
};

// Step 4: the mean of the chosen bin's angle and direction differences.
Rotation estimate_rotation(const CandidateList& found, const VoteBins& bins, int bin) {
    const auto& entries = bins.entries[static_cast<std::size_t>(bin)];
    const int votes = bins.size[static_cast<std::size_t>(bin)];
    float angle_sum = 0.0f;
    int direction_sum = 0;
    for (int e = 0; e < votes; ++e) {
        const Candidate& c = found.entries[entries[static_cast<std::size_t>(e)]];
        angle_sum += c.angle_difference;
        direction_sum += c.direction_difference;
    }
    const double degrees = (angle_sum * 180.0 / std::numbers::pi + direction_sum) / (2.0 * votes);
    const double whole = std::trunc(degrees);
    Rotation rotation;
    rotation.radians = static_cast<float>(degrees * std::numbers::pi / 180.0);
    rotation.degrees = static_cast<int>(whole) + (degrees - whole > 0.5 ? 1 : 0);
    return rotation;
}

// Step 5: pairs of still-free neighbours from the chosen bin that agree with the rotation.
int pair_neighbours(const CandidateList& found, const VoteBins& bins, int bin, const Rotation& rotation,
                    const ToleranceTables& tables) {
    std::array<bool, kMaxNeighbours> probe_paired{};
    std::array<bool, kMaxNeighbours> gallery_taken{};
    const auto& entries = bins.entries[static_cast<std::size_t>(bin)];
    const int votes = bins.size[static_cast<std::size_t>(bin)];
    int pairs = 0;
    for (int e = 0; e < votes; ++e) {
        const Candidate& c = found.entries[entries[static_cast<std::size_t>(e)]];
        if (probe_paired[c.probe_neighbour] || gallery_taken[c.gallery_neighbour]) continue;
        if (std::abs(wrap_degrees(c.direction_difference - rotation.degrees)) >= t::kPairDirectionLimit) continue;
        const float allowed = tables.angle[c.row][c.step];
        if (!(allowed > std::fabs(wrap_radians(c.angle_difference - rotation.radians)))) continue;
        probe_paired[c.probe_neighbour] = true;
        gallery_taken[c.gallery_neighbour] = true;
        ++pairs;
    }
    return pairs;
}

}  // namespace

ProbeScreenKeys probe_screen_keys(const NeighbourDescriptor& probe) {
    const ToleranceTables& tables = tolerance_tables();
    ProbeScreenKeys keys;
    keys.length = std::min<int>(probe.length, t::kMaxProbeNeighbours);
    keys.distance.fill(0);
    keys.direction.fill(kNoAgreementKey);
    keys.angle.fill(kNoAgreementKey);
    keys.fits_planes = true;
    for (int p = 0; p < keys.length; ++p) {
        const auto pa = static_cast<std::size_t>(p);
        keys.distance[pa] = static_cast<uint8_t>(CandidateScreen::distance_key(probe.distance[pa]));
        keys.direction[pa] = probe.direction_buckets[pa];
        keys.angle[pa] = probe.angle_buckets[pa];
        keys.fits_planes = keys.fits_planes && keys.distance[pa] < kPlaneExaminedKeys;
        const int tolerance = tables.distance[keys.distance[pa]];
        keys.distance_below[pa] = static_cast<uint8_t>(std::max(keys.distance[pa] - tolerance, 0));
        keys.distance_above[pa] = static_cast<uint8_t>(std::min(keys.distance[pa] + tolerance, kPlaneExaminedKeys - 1));
    }
    return keys;
}

PairsNeededForTopEntry::PairsNeededForTopEntry() {
    for (int g = 0; g <= t::kMaxProbeNeighbours; ++g) {
        for (int n = 0; n <= kMaxNeighbours; ++n) {
            pairs_[static_cast<std::size_t>(g)][static_cast<std::size_t>(n)] =
                static_cast<uint8_t>(count_pairs_needed(g, n, t::kTopEntry));
        }
    }
}

const PairsNeededForTopEntry& PairsNeededForTopEntry::table() {
    static const PairsNeededForTopEntry built;
    return built;
}

int vote_step(int direction_difference) {
    const int magnitude = (std::abs(direction_difference) + t::kVoteStep / 2 - 1) / t::kVoteStep;
    return direction_difference < 0 ? -magnitude : magnitude;
}

double similarity_from_pairs(int pairs, int probe_length, int gallery_length) {
    const int matched = pairs + 1;
    const int n1 = gallery_length + 1;
    const int g1 = probe_length + 1;
    const int norm = (n1 * n1 + g1 * g1) / (n1 + g1);
    return static_cast<double>(matched) / norm + t::kPairBonus * matched -
           t::kUnpairedPenalty * std::min(probe_length - pairs, gallery_length - pairs);
}

double local_similarity(const NeighbourDescriptor& probe, const GalleryNeighbourhood& gallery,
                        const ToleranceTables& tables, double wanted_above, const PlaneAgreement* agreement) {
    const int probe_length = std::min<int>(probe.length, t::kMaxProbeNeighbours);
    const int gallery_length = gallery.descriptor.length;
    const int needed = pairs_needed(probe_length, gallery_length, wanted_above);

    CandidateList found;
    if (!find_candidates(probe, probe_length, gallery, tables, needed, agreement, found)) return 0.0;

    VoteBins bins;
    const int bin = vote_rotation(found, bins);
    if (bin < 0) return 0.0;

    const Rotation rotation = estimate_rotation(found, bins, bin);
    const int pairs = pair_neighbours(found, bins, bin, rotation, tables);
    if (pairs < t::kMinPairs) return 0.0;
    return similarity_from_pairs(pairs, probe_length, gallery_length);
}

}  // namespace scancore::features
