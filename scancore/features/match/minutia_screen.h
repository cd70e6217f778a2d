// A quick screen in front of the global search's pre-filter: for a gallery template, bitsets of the
// minutiae worth visiting at all (more than one near neighbour), of those whose direction lies within
// 30 degrees of some direction in each 3-degree bucket, and per axis the minutiae within any window
// of coordinates. The direction bitsets are a superset of what the exact pre-filter accepts and the
// axis windows are exact, so the search visits the same pairs in the same order and needs to test
// only the directions itself.
#pragma once

#include <array>
#include <cstdint>

#include "features/feature_tuning.h"
#include "features/match/axis_screen.h"
#include "features/match/neighbour_descriptor.h"

namespace scancore::features {

struct MinutiaScreen {
    using Bits = MinutiaBits;
    static constexpr uint8_t kAnyDirection = 0xFF;

    Bits comparable{};
    std::array<Bits, tuning::kMinutiaScreenBuckets> by_direction{};
    AxisScreen x;
    AxisScreen y;

    // Bucket of a template direction (-179..180); kAnyDirection for a value outside that range.
    static uint8_t bucket(int direction) {
        if (direction < -179 || direction > 180) return kAnyDirection;
        return static_cast<uint8_t>((direction + 179) / tuning::kMinutiaScreenBucketDegrees);
    }

    // The gallery minutiae that may pass the pre-filter without cores for a probe minutia of this
    // direction bucket: all of them lie within the box around the probe minutia; their directions
    // are yet to be tested.
    Bits without_cores(const TemplateMinutia& probe) const {
        const uint8_t probe_bucket = bucket(probe.direction);
        const Bits in_box = x.within(probe.x - tuning::kBoxLimit, probe.x + tuning::kBoxLimit) &
                            y.within(probe.y - tuning::kBoxLimit, probe.y + tuning::kBoxLimit);
        if (probe_bucket == kAnyDirection) return comparable & in_box;
        return comparable & in_box & by_direction[probe_bucket];
    }
};

// `near` holds the near descriptor of minutia i as descriptor i.
void build_minutia_screen(const MinutiaSet& set, const DescriptorStore& near, MinutiaScreen& screen);

}  // namespace scancore::features
