// Smoothing of the binary ridge image along its own flow: two full rounds along fresh orientation fields,
// then extra passes only where the flow is uncertain (high anisotropy), counted down per pixel.
#include <array>
#include <cstring>

#include "features/extract/extract_tuning.h"
#include "features/extract/stages.h"

namespace scancore::features::extract {

void smooth_along_ridge_flow(const Plane& W, const Plane& field, const Plane& spare, ScratchLines& lines) {
    const DirectionalSmoother smoother(W.side);
    for (int round = 0; round < kRidgeFlowRounds; ++round) {
        orientation_field(W, kRidgeFlowRadius, field, nullptr, false, lines);
        smoother.plane(W, spare, field);
        std::memcpy(W.px, spare.px, W.size());
    }
}

uint8_t smoothing_counter(int anisotropy) {
    const int ramp = anisotropy > kCounterFullAbove    ? kCounterRampTop
                     : anisotropy >= kCounterRampStart ? anisotropy - kCounterRampStart
                                                       : 0;
    return 4 * ramp < 5 ? 0 : static_cast<uint8_t>((4 * ramp + 5) / 10);
}

void refresh_orientation_and_counters(const Plane& W, const Plane& O, const Plane& H, const Plane& spare1,
                                      const Plane& spare2, ScratchLines& lines) {
    static const std::array<uint8_t, 256> counterOf = [] {
        std::array<uint8_t, 256> table{};
        for (int b = 0; b < 256; ++b) table[static_cast<size_t>(b)] = smoothing_counter(b);
        return table;
    }();
    orientation_field(W, kRidgeFlowRadius, spare1, &spare2, false, lines);
    const size_t n = W.size();
    uint8_t* __restrict o = O.px;
    uint8_t* __restrict h = H.px;
    const uint8_t* __restrict direction = spare1.px;
    const uint8_t* __restrict anisotropy = spare2.px;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t background = o[i] & kBackgroundBit;
        o[i] = static_cast<uint8_t>(direction[i] | background);
        const uint8_t counter = background == 0 ? counterOf[anisotropy[i]] : uint8_t{0};
        h[i] = static_cast<uint8_t>((h[i] & ~kCounterBits) | counter);
    }
}

int smooth_by_counters(const Plane& W, const Plane& O, const Plane& H, CounterSmoothingScratch& scratch) {
    const int n = W.side;
    const DirectionalSmoother smoother(n);
    std::vector<uint32_t>& pending = scratch.pending;
    std::vector<uint8_t>& values = scratch.values;
    pending.clear();
    const size_t area = W.size();
    for (size_t i = 0; i < area; ++i) {
        if ((H.px[i] & kCounterBits) != 0) pending.push_back(static_cast<uint32_t>(i));
    }
    int passes = 0;
    while (!pending.empty()) {
        // Every pixel of a pass is smoothed from the values before the pass.
        values.resize(pending.size());
        for (size_t k = 0; k < pending.size(); ++k) {
            const uint32_t i = pending[k];
            const int r = static_cast<int>(i / static_cast<uint32_t>(n)),
                      c = static_cast<int>(i % static_cast<uint32_t>(n));
            values[k] = smoother.pixel(W, r, c, O.px[i]);
        }
        size_t kept = 0;
        for (size_t k = 0; k < pending.size(); ++k) {
            const uint32_t i = pending[k];
            W.px[i] = values[k];
            H.px[i] = static_cast<uint8_t>(H.px[i] - 1);  // counter in the low bits, never zero here
            if ((H.px[i] & kCounterBits) != 0) pending[kept++] = i;
        }
        pending.resize(kept);
        ++passes;
    }
    return passes;
}

}  // namespace scancore::features::extract
