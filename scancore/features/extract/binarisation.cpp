// Binarisation: ridges (darker than their surroundings) become 0, everything else 255, against box means
// of one or two window sizes; then a majority clean-up and the mask of the loose foreground.
#include <cstring>

#include "features/extract/extract_tuning.h"
#include "features/extract/stages.h"
#include "features/extract/window_sums.h"

namespace scancore::features::extract {

void binarise_two_windows(const Plane& W, const Plane& out, const Plane& spare1, const Plane& spare2,
                          ScratchLines& lines) {
    box_mean(W, spare1, kBinariseNearRadius, lines);
    box_mean(W, spare2, kBinariseFarRadius, lines);
    const size_t n = W.size();
    for (size_t i = 0; i < n; ++i) {
        const int threshold = (int{spare1.px[i]} + int{spare2.px[i]}) / 2;
        out.px[i] = W.px[i] >= threshold ? kWhite : kRidge;
    }
}

void binarise_by_density(const Plane& W, const Plane& H, const Plane& spare1, const Plane& spare2,
                         const Plane& spare3, ScratchLines& lines) {
    box_mean(W, spare1, kDenseRadius, lines);
    box_mean(W, spare2, kMediumRadius, lines);
    box_mean(W, spare3, kSparseRadius, lines);
    const size_t n = W.size();
    for (size_t i = 0; i < n; ++i) {
        const int density = H.px[i];
        const uint8_t threshold = density > kDenseAbove     ? spare1.px[i]
                                  : density > kSparseAtMost ? spare2.px[i]
                                                            : spare3.px[i];
        W.px[i] = W.px[i] >= threshold ? kWhite : kRidge;
    }
}

void clean_by_majority(const Plane& W, const Plane& spare) {
    const int n = W.side;
    std::memcpy(spare.px, W.px, W.size());
    for (int r = 1; r < n - 1; ++r) {
        const uint8_t* up = spare.row(r - 1);
        const uint8_t* mid = spare.row(r);
        const uint8_t* down = spare.row(r + 1);
        uint8_t* out = W.row(r);
        for (int c = 1; c < n - 1; ++c) {
            const int sum = up[c - 1] + up[c] + up[c + 1] + mid[c - 1] + mid[c] + mid[c + 1] + down[c - 1] +
                            down[c] + down[c + 1];
            out[c] = sum >= kMajorityWhiteSum ? kWhite : kRidge;
        }
    }
    std::memset(W.row(0), kWhite, static_cast<size_t>(n));
    std::memset(W.row(n - 1), kWhite, static_cast<size_t>(n));
    for (int r = 0; r < n; ++r) W.at(r, 0) = W.at(r, n - 1) = kWhite;
}

void mask_to_foreground(const Plane& W, const Plane& O) {
    const size_t n = W.size();
    for (size_t i = 0; i < n; ++i) {
        if ((O.px[i] & kBackgroundBit) != 0) W.px[i] = kWhite;
    }
}

}  // namespace scancore::features::extract
