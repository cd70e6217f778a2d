// Smoothing of the binary ridge image along its own flow: two full rounds along fresh orientation fields,
// then extra passes only where the flow is uncertain (high anisotropy), counted down per pixel.
#include <array>
#include <cstring>
#include <utility>

#include "features/extract/extract_tuning.h"
#include "features/extract/stages.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace scancore::features::extract {

void smooth_along_ridge_flow(const Plane& W, const Plane& field, const Plane& spare, ScratchLines& lines) {
    const DirectionalSmoother smoother(W.side);
    // The rounds alternate between W and spare, so that no round copies its result back.
    Plane from = W, to = spare;
    for (int round = 0; round < kRidgeFlowRounds; ++round) {
        orientation_field(from, kRidgeFlowRadius, field, nullptr, false, lines);
        smoother.plane(from, to, field);
        std::swap(from, to);
    }
    if (from.px != W.px) std::memcpy(W.px, from.px, W.size());
}

namespace {
// Ramps (see smoothing_counter) at which the counter steps up by one.
constexpr int kCounterSteps[] = {2, 4, 7, 9};
}  // namespace

uint8_t smoothing_counter(int anisotropy) {
    const int ramp = anisotropy > kCounterFullAbove    ? kCounterRampTop
                     : anisotropy >= kCounterRampStart ? anisotropy - kCounterRampStart
                                                       : 0;
    return 4 * ramp < 5 ? 0 : static_cast<uint8_t>((4 * ramp + 5) / 10);
}

void merge_orientation_and_counters(uint8_t* __restrict o, uint8_t* __restrict h,
                                    const uint8_t* __restrict direction, const uint8_t* __restrict anisotropy,
                                    size_t n) {
    static const std::array<uint8_t, 256> counterOf = [] {
        std::array<uint8_t, 256> table{};
        for (int b = 0; b < 256; ++b) table[static_cast<size_t>(b)] = smoothing_counter(b);
        return table;
    }();
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen at a time: the counter of anisotropy b is the number of the steps 2, 4, 7, 9 that its ramp
    // min(b - 20, 10) (0 below 20) reaches, which is what smoothing_counter() gives.
    const __m128i rampStart = _mm_set1_epi8(static_cast<char>(kCounterRampStart));
    const __m128i rampTop = _mm_set1_epi8(static_cast<char>(kCounterRampTop));
    const __m128i backgroundBit = _mm_set1_epi8(static_cast<char>(kBackgroundBit));
    const __m128i keepBits = _mm_set1_epi8(static_cast<char>(~kCounterBits));
    for (; i + 16 <= n; i += 16) {
        const __m128i background =
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(o + i)), backgroundBit);
        const __m128i newO =
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(direction + i)), background);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), newO);
        const __m128i ramp = _mm_min_epu8(
            _mm_subs_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(anisotropy + i)), rampStart),
            rampTop);
        __m128i counter = _mm_setzero_si128();
        for (const int step : kCounterSteps)
            counter = _mm_sub_epi8(counter, _mm_cmpgt_epi8(ramp, _mm_set1_epi8(static_cast<char>(step - 1))));
        counter = _mm_andnot_si128(_mm_cmpeq_epi8(background, backgroundBit), counter);
        const __m128i oldH = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(h + i),
                         _mm_or_si128(_mm_and_si128(oldH, keepBits), counter));
    }
#endif
    for (; i < n; ++i) {
        const uint8_t background = o[i] & kBackgroundBit;
        o[i] = static_cast<uint8_t>(direction[i] | background);
        const uint8_t counter = background == 0 ? counterOf[anisotropy[i]] : uint8_t{0};
        h[i] = static_cast<uint8_t>((h[i] & ~kCounterBits) | counter);
    }
}

void refresh_orientation_and_counters(const Plane& W, const Plane& O, const Plane& H, const Plane& spare1,
                                      const Plane& spare2, ScratchLines& lines) {
    orientation_field(W, kRidgeFlowRadius, spare1, &spare2, false, lines);
    merge_orientation_and_counters(O.px, H.px, spare1.px, spare2.px, W.size());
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
        // Runs of consecutive pixels of a row are smoothed together (sixteen at a time where they are long).
        for (size_t k = 0; k < pending.size();) {
            const uint32_t i = pending[k];
            size_t end = k + 1;
            while (end < pending.size() && pending[end] == pending[end - 1] + 1 &&
                   pending[end] % static_cast<uint32_t>(n) != 0)
                ++end;
            const int r = static_cast<int>(i / static_cast<uint32_t>(n)),
                      c = static_cast<int>(i % static_cast<uint32_t>(n));
            smoother.segment(W, r, c, static_cast<int>(end - k), O.px + i, values.data() + k);
            k = end;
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
