// Ridge density: how much of each neighbourhood's foreground lies on or next to a ridge, weighted by a
// factor of the ridge direction. It picks the binarisation window: small where ridges are dense.
#include <array>
#include <cstring>

#include "features/extract/extract_tuning.h"
#include "features/extract/stages.h"
#include "features/extract/wide_vectors.h"
#include "features/extract/window_sums.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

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
        int c = 1;
#if defined(__SSE2__)
        // Sixteen pixels at a time, the weighted sum in 16 bits (at most 9 * 255).
        static_assert(4 * 255 + 4 * 255 + 255 < 32768);
        const __m128i zero = _mm_setzero_si128();
        const auto load = [](const uint8_t* p) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        };
        const auto near_half = [&](const __m128i(&v)[9], bool high) {
            __m128i w[9];
            for (size_t k = 0; k < 9; ++k)
                w[k] = high ? _mm_unpackhi_epi8(v[k], zero) : _mm_unpacklo_epi8(v[k], zero);
            // v: up-left, up, up-right, left, centre, right, down-left, down, down-right
            const __m128i diagonals = _mm_add_epi16(_mm_add_epi16(w[0], w[2]), _mm_add_epi16(w[6], w[8]));
            __m128i sum = _mm_add_epi16(_mm_add_epi16(w[1], w[3]), _mm_add_epi16(w[5], w[7]));
            sum = _mm_add_epi16(sum, _mm_add_epi16(_mm_slli_epi16(w[4], 2), _mm_srli_epi16(diagonals, 2)));
            return _mm_cmpgt_epi16(sum, _mm_set1_epi16(static_cast<short>(kNearRidgeLimit + 9)));  // not near
        };
        for (; c + 16 <= n - 1; c += 16) {
            const uint8_t* up = binary.row(r - 1) + c;
            const uint8_t* mid = bin + c;
            const uint8_t* down = binary.row(r + 1) + c;
            const __m128i v[9] = {load(up - 1),  load(up),       load(up + 1), load(mid - 1), load(mid),
                                  load(mid + 1), load(down - 1), load(down),   load(down + 1)};
            const __m128i farFromRidge = _mm_packs_epi16(near_half(v, false), near_half(v, true));
            const __m128i foreground = _mm_cmpeq_epi8(
                _mm_and_si128(load(orientation + c), _mm_set1_epi8(static_cast<char>(kBackgroundBit))), zero);
            const __m128i flag = _mm_or_si128(_mm_set1_epi8(kMaskFlag),
                                              _mm_andnot_si128(farFromRidge, _mm_set1_epi8(kNearRidgeFlag)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c), _mm_and_si128(foreground, flag));
        }
#endif
        for (; c < n - 1; ++c) {
            if ((orientation[c] & kBackgroundBit) != 0) continue;
            out[c] = near_ridge(bin + c, n) ? kMaskFlag | kNearRidgeFlag : kMaskFlag;
        }
    }
}

// The window counts stay below 2^16 (at most 33 x 33), so column counts and row window sums are 16-bit.
static_assert(kDensityWindowArea < 65536);

// Adds (or takes away) one row's flags to the column counts, sixteen at a time.
template <bool Add>
void count_flags(const uint8_t* __restrict flags, int n, uint16_t* __restrict mask,
                 uint16_t* __restrict near) {
    int c = 0;
#if defined(__SSE2__)
    const __m128i maskFlag = _mm_set1_epi8(static_cast<char>(kMaskFlag));
    const __m128i nearFlag = _mm_set1_epi8(static_cast<char>(kNearRidgeFlag));
    for (; c + 16 <= n; c += 16) {
        const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(flags + c));
        count_pixels16<Add>(mask + c, _mm_cmpeq_epi8(_mm_and_si128(f, maskFlag), maskFlag));
        count_pixels16<Add>(near + c, _mm_cmpeq_epi8(_mm_and_si128(f, nearFlag), nearFlag));
    }
#endif
    for (; c < n; ++c) {
        count_pixel<Add>(mask[c], (flags[c] & kMaskFlag) != 0);
        count_pixel<Add>(near[c], (flags[c] & kNearRidgeFlag) != 0);
    }
}

// Density of one pixel from its window counts: the near-ridge share of the foreground, weighted by the
// direction factor; 0 in the background or where the window has no foreground.
inline uint8_t density_of(uint32_t maskCount, uint32_t nearCount, uint8_t orientation) {
    if ((orientation & kBackgroundBit) != 0 || maskCount == 0) return 0;
    const uint32_t share = kDivideByMaskCount[maskCount](nearCount * 255);
    return static_cast<uint8_t>(share * kDirectionFactor[orientation & kDirectionBits] / 100);
}

#if defined(EXTRACT_HAVE_AVX512)

EXTRACT_WIDEST_KERNELS_BEGIN

namespace widest {

// The direction factors as 32-bit values, for gathering.
const std::array<int32_t, 128> kWideDirectionFactor = [] {
    std::array<int32_t, 128> table{};
    for (size_t i = 0; i < table.size(); ++i) table[i] = kDirectionFactor[i];
    return table;
}();

// density_of for pixels 0..n, sixteen at a time; returns the number done. The share is a single-precision
// quotient: numerator (at most 255 * 1089) and count are exact, a whole-number quotient comes out exact,
// and any other lies at least 1 / 1089 from a whole number, far more than the rounding (below 2^-16 for
// quotients up to 255) can move it. share * factor (at most 25500) / 100 is (x * 5243) >> 19, exact up to
// 43698.
int densities(const uint16_t* maskCounts, const uint16_t* nearCounts, const uint8_t* orientation, int n,
              uint8_t* out) {
    static_assert(kDensityWindowArea <= 1089);
    static_assert([] {
        for (const uint8_t factor : kDirectionFactor) {
            if (factor > 100) return false;
        }
        return true;
    }());
    const __m512i backgroundBit = _mm512_set1_epi32(kBackgroundBit);
    const __m512i directionBits = _mm512_set1_epi32(kDirectionBits);
    const __m512i one = _mm512_set1_epi32(1);
    int c = 0;
    for (; c + 16 <= n; c += 16) {
        const __m512i mask = _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(maskCounts + c)));
        const __m512i near = _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(nearCounts + c)));
        const __m512i o = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(orientation + c)));
        const __mmask16 counted =
            _mm512_testn_epi32_mask(o, backgroundBit) & _mm512_test_epi32_mask(mask, mask);
        const __m512i numerator = _mm512_sub_epi32(_mm512_slli_epi32(near, 8), near);
        const __m512i share = _mm512_cvttps_epi32(
            _mm512_div_ps(_mm512_cvtepi32_ps(numerator), _mm512_cvtepi32_ps(_mm512_max_epi32(mask, one))));
        const __m512i factor =
            _mm512_i32gather_epi32(_mm512_and_si512(o, directionBits), kWideDirectionFactor.data(), 4);
        const __m512i weighted = _mm512_mullo_epi32(share, factor);
        const __m512i density = _mm512_srli_epi32(_mm512_mullo_epi32(weighted, _mm512_set1_epi32(5243)), 19);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c), _mm512_cvtepi32_epi8(_mm512_maskz_mov_epi32(counted, density)));
    }
    return c;
}

}  // namespace widest

EXTRACT_WIDEST_KERNELS_END

#endif

}  // namespace

void ridge_densities(const uint16_t* maskCounts, const uint16_t* nearCounts, const uint8_t* orientation, int n,
                     uint8_t* out) {
    int c = 0;
#if defined(EXTRACT_HAVE_AVX512)
    if (use_widest_vectors()) c = widest::densities(maskCounts, nearCounts, orientation, n, out);
#endif
    for (; c < n; ++c) out[c] = density_of(maskCounts[c], nearCounts[c], orientation[c]);
}

void measure_ridge_density(const Plane& H, const Plane& O, const Plane& spare, ScratchLines& lines) {
    const int n = H.side;
    mark_pixels(H, O, spare);
    sweep_two_counts(
        n, kDensityRadius, lines,
        [&](int i, uint16_t* colMask, uint16_t* colNear) { count_flags<true>(spare.row(i), n, colMask, colNear); },
        [&](int i, uint16_t* colMask, uint16_t* colNear) { count_flags<false>(spare.row(i), n, colMask, colNear); },
        [&](int r, const uint16_t* winMask, const uint16_t* winNear) {
            ridge_densities(winMask, winNear, O.row(r), n, H.row(r));
        });
}

}  // namespace scancore::features::extract
