// The prepared geometric correction: building the window plan from a WarpMap and the loops that apply it
// (AVX2, 32 pixels at a time, and a portable one pixel at a time), both byte-identical to correct_geometry.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>

#include "api/imaging/warp_map.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define CVLYRA_CORRECTION_AVX2 1
#endif

namespace scancore::imaging {
namespace {

static_assert(kCorrectedSide % kPlanQuadPixels == 0, "whole quads per output row");
constexpr int kQuadsPerRow = kCorrectedSide / kPlanQuadPixels;

// Where group g of a quad keeps its pixels in CorrectionQuad::column and fractionX: the vector loop
// unpacks the low halves of both 128-bit lanes into groups 0 | 1 and the high halves into groups 2 | 3.
constexpr int kGroupSlot[4] = {0, 16, 8, 24};

// A source position kept inside the frame (24.8), as correct_geometry clamps it.
struct SourcePoint {
    int32_t x;
    int32_t y;
};

SourcePoint clamped_source(const WarpMap& map, int rows, int i, int j) {
    const int w = map.width;
    const int r0 = (map.height - kCorrectedSide) / 2 - 1;
    const int c0 = (map.width - kCorrectedSide) / 2 - 1;
    const int mr = std::clamp(r0 + i, 0, map.height - 1);
    const int mc = std::clamp(c0 + j, 0, w - 1);
    const size_t at = static_cast<size_t>(mr) * static_cast<size_t>(w) + static_cast<size_t>(mc);
    return {std::clamp(map.sourceX[at], 0, (w - 1) * 256), std::clamp(map.sourceY[at], 0, (rows - 1) * 256)};
}

// Fits one group into a window: the window starts at the leftmost source column (moved left so that it
// ends inside the row) on the topmost source row (moved up so that three rows fit). A pixel on the last
// column (fraction 0) reads only that column, which the loops do by reading it twice; a pixel on the
// last row would need a fourth row and keeps the group exact. False when the group does not fit.
bool place_group(const SourcePoint (&src)[kPlanGroupPixels], int width, int rows, CorrectionQuad& quad, int g) {
    if (width < kPlanWindowBytes || rows < kPlanWindowRows) return false;
    int left = width;
    int top = rows;
    for (const SourcePoint& s : src) {
        left = std::min(left, s.x >> 8);
        top = std::min(top, s.y >> 8);
    }
    left = std::min(left, width - kPlanWindowBytes);
    top = std::min(top, rows - kPlanWindowRows);
    uint8_t column[kPlanGroupPixels];
    for (int k = 0; k < kPlanGroupPixels; ++k) {
        const int c = (src[k].x >> 8) - left;
        const int r = (src[k].y >> 8) - top;
        const int right = c + ((src[k].x & 0xFF) != 0 ? 1 : 0);
        if (c < 0 || right >= kPlanWindowBytes || r < 0 || r > 1) return false;
        column[k] = static_cast<uint8_t>(c | (r != 0 ? kPlanLowerRow : 0));
    }
    quad.window[g] = top * width + left;
    for (int k = 0; k < kPlanGroupPixels; ++k) {
        const int slot = kGroupSlot[g] + k;
        quad.column[slot] = column[k];
        quad.fractionX[slot] = static_cast<uint8_t>(src[k].x & 0xFF);
        quad.fractionY[g * kPlanGroupPixels + k] = static_cast<uint8_t>(src[k].y & 0xFF);
    }
    return true;
}

// A group left to the exact path still gets a harmless window (the frame's first bytes) so that the
// vector loop can run over it unconditionally; its pixels are overwritten afterwards.
void place_placeholder(CorrectionQuad& quad, int g) {
    quad.window[g] = 0;
    for (int k = 0; k < kPlanGroupPixels; ++k) {
        quad.column[kGroupSlot[g] + k] = 0;
        quad.fractionX[kGroupSlot[g] + k] = 0;
        quad.fractionY[g * kPlanGroupPixels + k] = 0;
    }
}

// One pixel from the window plan, as the vector loop computes it: a fraction of 0 weighs the left pixel
// 255 and the same pixel again 1, so every weight fits a byte.
uint8_t window_pixel(const uint8_t* raw, int width, int32_t window, uint8_t column, uint8_t fx, uint8_t fy) {
    const uint8_t* upper = raw + window + ((column & kPlanLowerRow) != 0 ? width : 0) + (column & kPlanColumnMask);
    const uint8_t* lower = upper + width;
    const int step = fx != 0 ? 1 : 0;
    const int right = std::max<int>(fx, 1);
    const int left = 256 - right;
    const int32_t top = left * upper[0] + right * upper[step];
    const int32_t bottom = left * lower[0] + right * lower[step];
    return static_cast<uint8_t>(((256 - fy) * top + fy * bottom) >> 16);
}

void apply_quads_portable(const CorrectionPlan& plan, const uint8_t* raw, uint8_t* out) {
    for (const CorrectionQuad& q : plan.quads) {
        for (int g = 0; g < 4; ++g) {
            for (int k = 0; k < kPlanGroupPixels; ++k) {
                const int slot = kGroupSlot[g] + k;
                out[g * kPlanGroupPixels + k] = window_pixel(raw, plan.rawWidth, q.window[g], q.column[slot],
                                                             q.fractionX[slot], q.fractionY[g * kPlanGroupPixels + k]);
            }
        }
        out += kPlanQuadPixels;
    }
}

#if defined(CVLYRA_CORRECTION_AVX2)

// The three window rows of two groups, one group per 128-bit lane.
struct WindowRows {
    __m256i upper;
    __m256i middle;
    __m256i lower;
};

__attribute__((target("avx2"))) inline __m256i load_two(const uint8_t* first, const uint8_t* second) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(second)), 1);
}

__attribute__((target("avx2"))) inline WindowRows load_windows(const uint8_t* raw, int width, int32_t first,
                                                               int32_t second) {
    const uint8_t* a = raw + first;
    const uint8_t* b = raw + second;
    return {load_two(a, b), load_two(a + width, b + width), load_two(a + 2 * width, b + 2 * width)};
}

// Sixteen pixels of two groups. `pairs` holds for every pixel the window columns of its left and right
// source pixels (with the row bit), `weights` their horizontal weights (256 - fx, fx). Pixels are taken
// as signed (p - 128) so that the byte multiply-add gives each horizontal sum minus 32768 in 16 bits;
// the vertical multiply-add then gives the 32-bit sum minus 2^23, whose top half is the result - 128.
__attribute__((target("avx2"))) inline __m256i blend_two_groups(const WindowRows& w, __m256i pairs, __m256i weights,
                                                                 const uint8_t* fractionY) {
    const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i other = _mm256_xor_si256(pairs, flip);  // picks from the next row where `pairs` picks nothing
    const __m256i top = _mm256_xor_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(w.upper, pairs), _mm256_shuffle_epi8(w.middle, other)), flip);
    const __m256i bottom = _mm256_xor_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(w.middle, pairs), _mm256_shuffle_epi8(w.lower, other)), flip);
    const __m256i topSums = _mm256_maddubs_epi16(weights, top);
    const __m256i bottomSums = _mm256_maddubs_epi16(weights, bottom);
    const __m256i fy = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(fractionY)));
    const __m256i fyUpper = _mm256_sub_epi16(_mm256_set1_epi16(256), fy);
    const __m256i low = _mm256_madd_epi16(_mm256_unpacklo_epi16(topSums, bottomSums), _mm256_unpacklo_epi16(fyUpper, fy));
    const __m256i high = _mm256_madd_epi16(_mm256_unpackhi_epi16(topSums, bottomSums), _mm256_unpackhi_epi16(fyUpper, fy));
    return _mm256_packs_epi32(_mm256_srai_epi32(low, 16), _mm256_srai_epi32(high, 16));
}

__attribute__((target("avx2"))) void apply_quads_avx2(const CorrectionPlan& plan, const uint8_t* raw, uint8_t* out) {
    const int width = plan.rawWidth;
    const __m256i one = _mm256_set1_epi8(1);
    const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
    for (const CorrectionQuad& q : plan.quads) {
        const __m256i column = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q.column));
        const __m256i fx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q.fractionX));
        // A fraction of 0 reads the left pixel twice with weights 255 and 1.
        const __m256i right = _mm256_add_epi8(column, _mm256_min_epu8(fx, one));
        const __m256i weightRight = _mm256_max_epu8(fx, one);
        const __m256i weightLeft = _mm256_sub_epi8(_mm256_setzero_si256(), weightRight);
        const __m256i first = blend_two_groups(load_windows(raw, width, q.window[0], q.window[1]),
                                               _mm256_unpacklo_epi8(column, right),
                                               _mm256_unpacklo_epi8(weightLeft, weightRight), q.fractionY);
        const __m256i second = blend_two_groups(load_windows(raw, width, q.window[2], q.window[3]),
                                                _mm256_unpackhi_epi8(column, right),
                                                _mm256_unpackhi_epi8(weightLeft, weightRight),
                                                q.fractionY + 2 * kPlanGroupPixels);
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packs_epi16(first, second), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_xor_si256(bytes, flip));
        out += kPlanQuadPixels;
    }
}

bool avx2_available() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}
#endif

}  // namespace

bool build_correction_plan(const WarpMap& map, size_t rawBytes, CorrectionPlan& plan) {
    plan = CorrectionPlan{};
    if (map.empty() || map.width < 2) return false;
    const size_t rawRows = rawBytes / static_cast<size_t>(map.width);
    if (rawRows < 2 || rawRows > (1u << 20)) return false;
    const int rows = static_cast<int>(rawRows);
    CorrectionPlan p;
    p.rawWidth = map.width;
    p.rawRows = rows;
    try {
        p.quads.resize(static_cast<size_t>(kCorrectedSide) * kQuadsPerRow);
        for (int i = 0; i < kCorrectedSide; ++i) {
            for (int qc = 0; qc < kQuadsPerRow; ++qc) {
                CorrectionQuad& quad = p.quads[static_cast<size_t>(i) * kQuadsPerRow + static_cast<size_t>(qc)];
                for (int g = 0; g < 4; ++g) {
                    const int j0 = qc * kPlanQuadPixels + g * kPlanGroupPixels;
                    SourcePoint src[kPlanGroupPixels];
                    for (int k = 0; k < kPlanGroupPixels; ++k) src[k] = clamped_source(map, rows, i, j0 + k);
                    if (place_group(src, p.rawWidth, rows, quad, g)) continue;
                    place_placeholder(quad, g);
                    ExactGroup exact;
                    exact.output = i * kCorrectedSide + j0;
                    for (int k = 0; k < kPlanGroupPixels; ++k) {
                        exact.sourceX[k] = src[k].x;
                        exact.sourceY[k] = src[k].y;
                    }
                    p.exact.push_back(exact);
                }
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    plan = std::move(p);
    return true;
}

void apply_correction_plan(const CorrectionPlan& plan, const uint8_t* raw, uint8_t* out, CorrectionKernel kernel) {
    if (plan.empty() || raw == nullptr || out == nullptr) return;
#if defined(CVLYRA_CORRECTION_AVX2)
    // The vector loop reads every group's three window rows, placeholders included.
    const bool windowsFit = plan.rawWidth >= kPlanWindowBytes && plan.rawRows >= kPlanWindowRows;
    if (kernel == CorrectionKernel::kFastest && windowsFit && avx2_available())
        apply_quads_avx2(plan, raw, out);
    else
        apply_quads_portable(plan, raw, out);
#else
    (void)kernel;
    apply_quads_portable(plan, raw, out);
#endif
    for (const ExactGroup& g : plan.exact) {
        for (int k = 0; k < kPlanGroupPixels; ++k)
            out[g.output + k] = corrected_pixel(raw, plan.rawWidth, plan.rawRows, g.sourceX[k], g.sourceY[k]);
    }
}

}  // namespace scancore::imaging
