// Ridges grown the way SFinGe-like generators grow them: random seeds on an empty image are filtered
// again and again with Gabor filters tuned to the local ridge orientation and period, each result
// amplified and clipped, until the pattern has spread over the whole region and stops changing.
// Where two growing fronts meet out of phase, ridge endings and bifurcations appear by themselves, but
// too few for a real finger; most minutiae come from dislocations planted with the seeds (small discs of
// ridges where one ridge ends or splits), which the growth spreads and keeps.
#pragma once

#include <atomic>
#include <cstdint>

#include "gray_image.h"

namespace lyra::synth {

struct GrowthInput {
    const FloatPlane* orientation = nullptr;  // radians
    const FloatPlane* period = nullptr;       // pixels
    const GrayImage* region = nullptr;        // non-zero where ridges may grow
    uint64_t seed = 0;
    int seedCount = 12;
    int minutiaCount = 0;  // dislocations planted before the growth
};

// Returns the ridge profile in [-1, 1] (ridges positive) over the region, 0 elsewhere; an empty plane
// when `cancel` was raised.
FloatPlane grow_ridges(const GrowthInput& in, const std::atomic<bool>* cancel = nullptr);

// Number of Gabor iterations the last call on this thread needed (for diagnostics and benchmarks).
int last_growth_iterations();

}  // namespace lyra::synth
