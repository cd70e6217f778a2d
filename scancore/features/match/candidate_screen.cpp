#include "features/match/candidate_screen.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cmath>
#include <numbers>

#include "features/match/neighbour_descriptor.h"

namespace scancore::features {

namespace t = tuning;

namespace {

constexpr double kBucketRadians = 2.0 * std::numbers::pi / t::kScreenBuckets;
constexpr double kAngleLimit = 2.0 * std::numbers::pi + 1e-3;  // a float theta may round up to 2pi

using BucketMasks = std::array<uint64_t, t::kScreenBuckets + 1>;

// The bucket ranges of a screen's masks, gathered as the positions entering and leaving at each
// bucket and then swept once into the masks: the cost grows with the buckets plus the neighbours
// instead of with the buckets each neighbour reaches.
class BucketSweep {
public:
    // Marks buckets from..to, which may run a little past either end of 0..kScreenBuckets - 1 (a
    // reach across 0 or 2pi) and then wrap around. One position's ranges never overlap.
    void add_circular(int from, int to, uint64_t bit) {
        constexpr int last = t::kScreenBuckets - 1;
        if (to - from >= last) {
            add(0, last, bit);
            return;
        }
        if (from < 0) {
            add(from + t::kScreenBuckets, last, bit);
            from = 0;
        }
        if (to > last) {
            add(0, to - t::kScreenBuckets, bit);
            to = last;
        }
        add(from, to, bit);
    }

    void add_all(uint64_t bit) { add(0, t::kScreenBuckets - 1, bit); }

    // Writes every bucket's mask, and all positions for kAnyBucket.
    void sweep_into(BucketMasks& masks) const {
        uint64_t open = 0;
        for (std::size_t b = 0; b < t::kScreenBuckets; ++b) {
            open = (open & ~leaving_[b]) | entering_[b];
            masks[b] = open;
        }
        masks[kAnyBucket] = ~uint64_t{0};
    }

private:
    void add(int from, int to, uint64_t bit) {
        if (from > to) return;
        entering_[static_cast<std::size_t>(from)] |= bit;
        leaving_[static_cast<std::size_t>(to + 1)] |= bit;
    }

    std::array<uint64_t, t::kScreenBuckets + 1> entering_{};
    std::array<uint64_t, t::kScreenBuckets + 1> leaving_{};  // [kScreenBuckets]: past the last, never read
};

using AngularReach = std::array<float, CandidateScreen::kMaxPositions>;

// The ends of the range of positions each distance key examines (examined_range(): lowest() and
// highest()), worked out from the index directly: index[max(D - T1[D], 0)] and
// max(index[D + T1[D]] - 1, index[D]).
struct ExaminedEnds {
    std::array<uint8_t, CandidateScreen::kDistances> lowest;
    std::array<uint8_t, CandidateScreen::kDistances> highest;
};

ExaminedEnds examined_ends(const DistanceIndex& index, const ToleranceTables& tables) {
    ExaminedEnds ends;
    for (std::size_t d = 0; d < CandidateScreen::kDistances; ++d) {
        const std::size_t tolerance = static_cast<std::size_t>(tables.distance[d]);
        const std::size_t low = d > tolerance ? d - tolerance : 0;
        ends.lowest[d] = index[low];
        ends.highest[d] = static_cast<uint8_t>(std::max(index[d + tolerance] - 1, int{index[d]}));
    }
    return ends;
}

// The widest angle difference each gallery neighbour can be accepted with: the largest acceptance
// bound T2[min(D, Dq)][min(|D - Dq|, 19)] + 8 degrees over the probe distances D that examine it.
// Every D from kDistances - 1 on examines the same neighbours, and past Dq + 19 the bound no longer
// changes, so the distances up to kDistances - 1 + 19 stand for all.
//
// Both ends of the examined range, index[max(D - T1[D], 0)] and max(index[D + T1[D]] - 1, index[D]),
// never move down as D grows (D - T1[D] and D + T1[D] never fall), so the distances examining one
// neighbour are consecutive, from the first D whose range reaches up to it to the last D whose range
// starts at or below it; one sweep over D in each direction finds both for every neighbour.
AngularReach angular_reach(const NeighbourDescriptor& gallery, const ExaminedEnds& ends, const ToleranceTables& tables) {
    constexpr int kLastKey = CandidateScreen::kDistances - 1;
    constexpr int kLastDistance = kLastKey + t::kRadialSteps - 1;
    const auto lowest = [&](int d) { return int{ends.lowest[static_cast<std::size_t>(d)]}; };
    const auto highest = [&](int d) { return int{ends.highest[static_cast<std::size_t>(d)]}; };
    std::array<int16_t, CandidateScreen::kMaxPositions> first{};
    std::array<int16_t, CandidateScreen::kMaxPositions> last{};
    for (int q = 0, d = 0; q < gallery.length; ++q) {
        while (d <= kLastKey && highest(d) < q) ++d;
        first[static_cast<std::size_t>(q)] = static_cast<int16_t>(d <= kLastKey && lowest(d) <= q ? d : -1);
    }
    for (int q = gallery.length - 1, d = kLastKey; q >= 0; --q) {
        while (d >= 0 && lowest(d) > q) --d;
        last[static_cast<std::size_t>(q)] = static_cast<int16_t>(d);
    }
    // Further than 19 from Dq the step is capped at 19, where the bound is the same for every row but
    // row 0 (pi/4 throughout): the distances out there are stood for by the nearest of them and by 0.
    const auto bound = [&](int row, int step) {
        return tables.angle_with_margin[static_cast<std::size_t>(row)][static_cast<std::size_t>(step)];
    };
    constexpr int kFarStep = t::kRadialSteps - 1;
    AngularReach reach{};
    for (int q = 0; q < gallery.length; ++q) {
        const auto qa = static_cast<std::size_t>(q);
        if (first[qa] < 0) continue;
        const int gallery_distance = gallery.distance[qa];
        const int farthest = last[qa] == kLastKey ? kLastDistance : last[qa];
        const int from = std::max<int>(first[qa], gallery_distance - kFarStep);
        const int to = std::min(farthest, gallery_distance + kFarStep);
        float widest = 0.0f;
        if (first[qa] < from) widest = std::max(bound(first[qa], kFarStep), bound(from - 1, kFarStep));
        if (farthest > to) widest = std::max(widest, bound(gallery_distance, kFarStep));
        if (from <= gallery_distance && gallery_distance <= to) {
            // D below Dq reads row D at step Dq - D, D above it row Dq at step D - Dq: running maxima.
            const auto at = static_cast<std::size_t>(gallery_distance);
            widest = std::max({widest, tables.reach_below[at][static_cast<std::size_t>(gallery_distance - from)],
                               tables.reach_above[at][static_cast<std::size_t>(to - gallery_distance)]});
        } else {
            for (int d = from; d <= to; ++d) widest = std::max(widest, bound(std::min(d, gallery_distance), std::abs(gallery_distance - d)));
        }
        reach[qa] = widest;
    }
    return reach;
}

}  // namespace

uint8_t direction_bucket(int relative_direction) {
    if (relative_direction < 0 || relative_direction >= 360) return kAnyBucket;
    return static_cast<uint8_t>(relative_direction / t::kScreenBucketDegrees);
}

uint8_t angle_bucket(float theta) {
    if (!(theta >= 0.0f && theta <= kAngleLimit)) return kAnyBucket;
    const int bucket = static_cast<int>(theta / kBucketRadians);
    return static_cast<uint8_t>(bucket < t::kScreenBuckets ? bucket : t::kScreenBuckets - 1);
}

void build_candidate_screen(const NeighbourDescriptor& gallery, const DistanceIndex& index,
                            const ToleranceTables& tables, CandidateScreen& screen) {
    const int farthest = gallery.length > 0 ? gallery.distance[gallery.length - 1U] : 0;
    screen.usable = gallery.length <= CandidateScreen::kMaxPositions && farthest <= CandidateScreen::kFarthestListed;
    screen.length = gallery.length;
    if (!screen.usable) return;
    const ExaminedEnds ends = examined_ends(index, tables);
    for (std::size_t d = 0; d < CandidateScreen::kDistances; ++d) {
        screen.examined_at[d] = (~uint64_t{0} >> (63 - ends.highest[d])) & (~uint64_t{0} << ends.lowest[d]);
    }
    const AngularReach reach = angular_reach(gallery, ends, tables);
    BucketSweep directions;
    BucketSweep angles;
    const int reach_degrees = t::kCandidateDirectionLimit - 1;  // |difference| < 30
    for (int q = 0; q < gallery.length; ++q) {
        const auto qa = static_cast<std::size_t>(q);
        const uint64_t bit = uint64_t{1} << q;
        if (gallery.direction_buckets[qa] == kAnyBucket) {
            directions.add_all(bit);
        } else {
            // Shifted by a full turn so that the division rounds down.
            const int direction = gallery.relative_direction[qa] + 360;
            const int from = (direction - reach_degrees) / t::kScreenBucketDegrees - t::kScreenBuckets;
            const int to = (direction + reach_degrees) / t::kScreenBucketDegrees - t::kScreenBuckets;
            directions.add_circular(from, to, bit);
        }
        const float theta = gallery.theta[qa];
        if (gallery.angle_buckets[qa] == kAnyBucket) {
            angles.add_all(bit);
        } else if (reach[qa] > 0.0f) {  // (a neighbour no probe distance examines agrees with nothing)
            const double widest = reach[qa] + t::kScreenAngleSlack;
            const int from = static_cast<int>(std::floor((theta - widest) / kBucketRadians));
            const int to = static_cast<int>(std::floor((theta + widest) / kBucketRadians));
            angles.add_circular(from, to, bit);
        }
    }
    directions.sweep_into(screen.direction);
    angles.sweep_into(screen.angle);
}

}  // namespace scancore::features
