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

void mark_range(BucketMasks& masks, int from, int to, uint64_t bit) {
    for (int bucket = from; bucket <= to; ++bucket) masks[static_cast<std::size_t>(bucket)] |= bit;
}

// Marks buckets from..to, which may run a little past either end of 0..35 (a reach across 0 or 2pi)
// and then wrap around.
void mark_buckets(BucketMasks& masks, int from, int to, uint64_t bit) {
    constexpr int last = t::kScreenBuckets - 1;
    if (to - from >= last) {
        mark_range(masks, 0, last, bit);
        return;
    }
    if (from < 0) {
        mark_range(masks, from + t::kScreenBuckets, last, bit);
        from = 0;
    }
    if (to > last) {
        mark_range(masks, 0, to - t::kScreenBuckets, bit);
        to = last;
    }
    mark_range(masks, from, to, bit);
}

using AngularReach = std::array<float, CandidateScreen::kMaxPositions>;

// The widest angle difference each gallery neighbour can be accepted with: the largest acceptance
// bound T2[min(D, Dq)][min(|D - Dq|, 19)] + 8 degrees over the probe distances D that examine it.
// Every D from kDistances - 1 on examines the same neighbours, and past Dq + 19 the bound no longer
// changes, so the distances up to kDistances - 1 + 19 stand for all.
AngularReach angular_reach(const NeighbourDescriptor& gallery, const CandidateScreen& screen, const ToleranceTables& tables) {
    AngularReach reach{};
    constexpr int kLastKey = CandidateScreen::kDistances - 1;
    for (int d = 0; d <= kLastKey + t::kRadialSteps - 1; ++d) {
        for (uint64_t rest = screen.examined_at[static_cast<std::size_t>(std::min(d, kLastKey))]; rest != 0; rest &= rest - 1) {
            const auto q = static_cast<std::size_t>(std::countr_zero(rest));
            const int gallery_distance = gallery.distance[q];
            const int row = std::min(d, gallery_distance);
            const int step = std::min(std::abs(gallery_distance - d), t::kRadialSteps - 1);
            reach[q] = std::max(reach[q], tables.angle_with_margin[static_cast<std::size_t>(row)][static_cast<std::size_t>(step)]);
        }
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
    for (int d = 0; d < CandidateScreen::kDistances; ++d) {
        const ExaminedRange range = examined_range(d, index, tables);
        screen.examined_at[static_cast<std::size_t>(d)] =
            (~uint64_t{0} >> (63 - range.highest())) & (~uint64_t{0} << range.lowest());
    }
    const AngularReach reach = angular_reach(gallery, screen, tables);
    screen.direction.fill(0);
    screen.angle.fill(0);
    screen.direction[kAnyBucket] = ~uint64_t{0};
    screen.angle[kAnyBucket] = ~uint64_t{0};
    const int reach_degrees = t::kCandidateDirectionLimit - 1;  // |difference| < 30
    for (int q = 0; q < gallery.length; ++q) {
        const auto qa = static_cast<std::size_t>(q);
        const uint64_t bit = uint64_t{1} << q;
        if (gallery.direction_buckets[qa] == kAnyBucket) {
            mark_range(screen.direction, 0, t::kScreenBuckets - 1, bit);
        } else {
            // Shifted by a full turn so that the division rounds down.
            const int direction = gallery.relative_direction[qa] + 360;
            const int from = (direction - reach_degrees) / t::kScreenBucketDegrees - t::kScreenBuckets;
            const int to = (direction + reach_degrees) / t::kScreenBucketDegrees - t::kScreenBuckets;
            mark_buckets(screen.direction, from, to, bit);
        }
        const float theta = gallery.theta[qa];
        if (gallery.angle_buckets[qa] == kAnyBucket) {
            mark_range(screen.angle, 0, t::kScreenBuckets - 1, bit);
        } else if (reach[qa] > 0.0f) {  // (a neighbour no probe distance examines agrees with nothing)
            const double widest = reach[qa] + t::kScreenAngleSlack;
            const int from = static_cast<int>(std::floor((theta - widest) / kBucketRadians));
            const int to = static_cast<int>(std::floor((theta + widest) / kBucketRadians));
            mark_buckets(screen.angle, from, to, bit);
        }
    }
}

}  // namespace scancore::features
