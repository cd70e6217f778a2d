/*
 * Fills a gallery template's MinutiaScreen for use by without_cores. It builds both axis screens
 * from the coordinates. For each minutia, it sets the comparable bit when the near descriptor has
 * enough neighbours. It also sets a bit in every direction bucket into which a probe direction
 * within the limit could fall.
 */
#include "features/match/minutia_screen.h"

#include <cmath>

namespace scancore::features {

namespace t = tuning;

namespace {

constexpr int kLowestDirection = -179;

void set_bit(MinutiaScreen::Bits& bits, int index) {
    bits[static_cast<std::size_t>(index / 64)] |= uint64_t{1} << (index % 64);
}

}  // namespace

void build_minutia_screen(const MinutiaSet& set, const DescriptorStore& near, MinutiaScreen& screen) {
    // Both bitset groups are cleared first because set_bit only ORs bits in; a reused screen would
    // otherwise keep earlier minutiae.
    screen.comparable = MinutiaScreen::Bits{};
    screen.by_direction.fill(MinutiaScreen::Bits{});
    screen.x.build(set, [](const TemplateMinutia& m) { return int{m.x}; });
    screen.y.build(set, [](const TemplateMinutia& m) { return int{m.y}; });
    for (int i = 0; i < set.count; ++i) {
        if (near[i].near_count >= t::kMinGalleryNear) set_bit(screen.comparable, i);
        const int direction = set.minutiae[static_cast<std::size_t>(i)].direction;
        // A direction outside -179..180 has no bucket, so the minutia is placed in every bucket.
        if (MinutiaScreen::bucket(direction) == MinutiaScreen::kAnyDirection) {
            for (MinutiaScreen::Bits& bits : screen.by_direction) set_bit(bits, i);
            continue;
        }
        // Probe directions within 30 degrees of this one, circularly, and the buckets they fall in.
        const int from = direction - t::kDirectionLimit - kLowestDirection;
        const int to = direction + t::kDirectionLimit - kLowestDirection;
        // floor rather than integer division, so a negative offset such as -20 with 3-degree
        // buckets gives bucket -7, not -6.
        const int first_bucket = static_cast<int>(std::floor(from / double{t::kMinutiaScreenBucketDegrees}));
        const int last_bucket = static_cast<int>(std::floor(to / double{t::kMinutiaScreenBucketDegrees}));
        for (int b = first_bucket; b <= last_bucket; ++b) {
            // The double modulo wraps negative buckets to the high end and buckets past the last
            // one back to 0.
            const int circular = ((b % t::kMinutiaScreenBuckets) + t::kMinutiaScreenBuckets) % t::kMinutiaScreenBuckets;
            set_bit(screen.by_direction[static_cast<std::size_t>(circular)], i);
        }
    }
}

}  // namespace scancore::features
