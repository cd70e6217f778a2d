// Local normalisation: each pixel is stretched over the range mean +- mean absolute deviation of its
// neighbourhood, so ridges and valleys reach full contrast whatever the local brightness.
#include <array>
#include <cstdlib>

#include "features/extract/extract_tuning.h"
#include "features/extract/stages.h"
#include "features/extract/window_sums.h"

namespace scancore::features::extract {
namespace {

const std::array<uint8_t, 256> kThresholdByHigh = [] {
    std::array<uint8_t, 256> table{};
    for (int hi = 0; hi < 256; ++hi) table[hi] = normalisation_threshold(hi);
    return table;
}();

// (v - lo) * 255 / w for 0 < v - lo < w <= 255.
const std::array<ExactDivider, 256> kDivideBySpread = [] {
    std::array<ExactDivider, 256> table{};
    for (uint32_t w = 1; w < 256; ++w) table[w] = ExactDivider(w);
    return table;
}();

void absolute_differences(const Plane& a, const Plane& b, const Plane& out) {
    const size_t n = a.size();
    for (size_t i = 0; i < n; ++i) out.px[i] = static_cast<uint8_t>(std::abs(int{a.px[i]} - int{b.px[i]}));
}

uint8_t stretch(int v, int mean, int deviation) {
    const int lo = mean < deviation ? 0 : mean - deviation;
    const int hi = mean > 255 - deviation ? 255 : mean + deviation;
    const int spread = hi - lo;
    const int threshold = kThresholdByHigh[static_cast<size_t>(hi)];
    if (v >= threshold && spread <= kFlatSpreadLimit) return kWhite;
    if (v < threshold && spread == 0) return static_cast<uint8_t>(v);
    if (v <= lo) return 0;
    if (v >= hi) return kWhite;
    return static_cast<uint8_t>(
        kDivideBySpread[static_cast<size_t>(spread)](static_cast<uint32_t>((v - lo) * 255)));
}

}  // namespace

void normalise_locally(const Plane& W, const Plane& H, const Plane& spare1, const Plane& spare2,
                       ScratchLines& lines) {
    absolute_differences(H, W, spare1);
    box_mean(spare1, spare2, kDeviationRadius, lines);  // spare2: mean absolute deviation
    const size_t n = W.size();
    for (size_t i = 0; i < n; ++i) H.px[i] = stretch(W.px[i], H.px[i], spare2.px[i]);
}

}  // namespace scancore::features::extract
