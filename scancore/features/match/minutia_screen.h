// A quick screen in front of the global search's pre-filter: for a gallery template, bitsets of the
// minutiae worth visiting at all (more than one near neighbour) and of those whose direction lies
// within 30 degrees of some direction in each 10-degree bucket. The bitsets are a superset of what the
// exact pre-filter accepts, so the search visits the same pairs in the same order.
#pragma once

#include <array>
#include <cstdint>

#include "features/feature_tuning.h"
#include "features/match/neighbour_descriptor.h"

namespace scancore::features {

struct MinutiaScreen {
    using Bits = std::array<uint64_t, 2>;  // one bit per minutia index 0..99
    static constexpr uint8_t kAnyDirection = 0xFF;

    Bits comparable{};
    std::array<Bits, tuning::kScreenBuckets> by_direction{};

    // Bucket of a template direction (-179..180); kAnyDirection for a value outside that range.
    static uint8_t bucket(int direction) {
        if (direction < -179 || direction > 180) return kAnyDirection;
        return static_cast<uint8_t>((direction + 179) / tuning::kScreenBucketDegrees);
    }

    // The gallery minutiae that may pass the pre-filter without cores for a probe minutia of this
    // direction bucket.
    Bits without_cores(uint8_t probe_bucket) const {
        if (probe_bucket == kAnyDirection) return comparable;
        const Bits& near_direction = by_direction[probe_bucket];
        return Bits{comparable[0] & near_direction[0], comparable[1] & near_direction[1]};
    }
};

// `near` holds the near descriptor of minutia i as descriptor i.
void build_minutia_screen(const MinutiaSet& set, const DescriptorStore& near, MinutiaScreen& screen);

}  // namespace scancore::features
