// Ridge density: how much of each neighbourhood's foreground lies on or next to a ridge, weighted by a
// factor of the ridge direction. It picks the binarisation window: small where ridges are dense.
#include <array>
#include <cstring>

#include "features/extract/extract_tuning.h"
#include "features/extract/stages.h"
#include "features/extract/window_sums.h"

namespace scancore::features::extract {
namespace {

constexpr uint8_t kMaskFlag = 1;
constexpr uint8_t kNearRidgeFlag = 2;
constexpr int kDensityWindowArea = (2 * kDensityRadius + 1) * (2 * kDensityRadius + 1);

const std::array<ExactDivider, kDensityWindowArea + 1> kDivideByMaskCount = [] {
    std::array<ExactDivider, kDensityWindowArea + 1> table{};
    for (uint32_t i = 1; i <= kDensityWindowArea; ++i) table[i] = ExactDivider(i);
    return table;
}();

// Weighted 3 x 3 test of the binary image: fails only when all nine pixels are white.
bool near_ridge(const uint8_t* p, int side) {
    const int diagonals = p[-side - 1] + p[-side + 1] + p[side - 1] + p[side + 1];
    return 4 * p[0] + p[-1] + p[1] + p[-side] + p[side] + diagonals / 4 - 9 <= kNearRidgeLimit;
}

void mark_pixels(const Plane& binary, const Plane& O, const Plane& flags) {
    const int n = binary.side;
    std::memset(flags.px, 0, flags.size());
    for (int r = 1; r < n - 1; ++r) {
        const uint8_t* orientation = O.row(r);
        const uint8_t* bin = binary.row(r);
        uint8_t* out = flags.row(r);
        for (int c = 1; c < n - 1; ++c) {
            if ((orientation[c] & kBackgroundBit) != 0) continue;
            out[c] = near_ridge(bin + c, n) ? kMaskFlag | kNearRidgeFlag : kMaskFlag;
        }
    }
}

// Adds (or takes away) one row's flags to the column counts, in fixed blocks the compiler vectorises.
template <bool Add>
void count_flags(const uint8_t* __restrict flags, int n, uint32_t* __restrict mask, uint32_t* __restrict near) {
    const auto step = [](uint32_t& sum, uint32_t value) {
        if constexpr (Add) {
            sum += value;
        } else {
            sum -= value;
        }
    };
    int c = 0;
    for (; c + kBlock <= n; c += kBlock) {
        for (int j = 0; j < kBlock; ++j) {
            step(mask[c + j], flags[c + j] & kMaskFlag);
            step(near[c + j], (flags[c + j] & kNearRidgeFlag) >> 1);
        }
    }
    for (; c < n; ++c) {
        step(mask[c], flags[c] & kMaskFlag);
        step(near[c], (flags[c] & kNearRidgeFlag) >> 1);
    }
}

}  // namespace

void measure_ridge_density(const Plane& H, const Plane& O, const Plane& spare, ScratchLines& lines) {
    const int n = H.side;
    mark_pixels(H, O, spare);
    uint32_t* colMask = lines.line(0);
    uint32_t* colNear = lines.line(1);
    uint32_t* winMask = lines.line(2);
    uint32_t* winNear = lines.line(3);
    std::memset(colMask, 0, sizeof(uint32_t) * static_cast<size_t>(n));
    std::memset(colNear, 0, sizeof(uint32_t) * static_cast<size_t>(n));
    sweep_rows(
        n, kDensityRadius, [&](int i) { count_flags<true>(spare.row(i), n, colMask, colNear); },
        [&](int i) { count_flags<false>(spare.row(i), n, colMask, colNear); },
        [&](int r, int /*rows*/) {
            horizontal_window_sums(colMask, n, kDensityRadius, lines.line(4), winMask);
            horizontal_window_sums(colNear, n, kDensityRadius, lines.line(4), winNear);
            const uint8_t* orientation = O.row(r);
            uint8_t* out = H.row(r);
            for (int c = 0; c < n; ++c) {
                const uint32_t c1 = winMask[c];
                if ((orientation[c] & kBackgroundBit) != 0 || c1 == 0) {
                    out[c] = 0;
                    continue;
                }
                const uint32_t share = kDivideByMaskCount[c1](winNear[c] * 255);
                out[c] =
                    static_cast<uint8_t>(share * kDirectionFactor[orientation[c] & kDirectionBits] / 100);
            }
        });
}

}  // namespace scancore::features::extract
