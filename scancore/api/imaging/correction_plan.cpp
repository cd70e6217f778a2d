// The prepared geometric correction: building the window plan from a WarpMap and the loops that apply it
// (AVX-512 VBMI and AVX2, 32 pixels at a time, and a portable one pixel at a time), all byte-identical to
// correct_geometry.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>

#include "api/imaging/warp_map.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define CVLYRA_CORRECTION_X86 1
#endif

namespace scancore::imaging {
namespace {

static_assert(kCorrectedSide % kPlanQuadPixels == 0, "whole quads per output row");
constexpr int kQuadsPerRow = kCorrectedSide / kPlanQuadPixels;
// How far ahead the AVX-512 loop asks for plan quads (found by measuring: 8 to 64 all do about as well).
constexpr size_t kPlanPrefetchQuads = 16;

// The fraction stored for a pixel that reads one column only, where the layout marks the step apart.
constexpr uint8_t kOnePixelFraction = 128;

// The window shape of a plan: pixels per group, window width, and the bit of a column byte that says the
// pixel's upper source row is the window's second row (outside the bits that address the window).
struct PlanLayout {
    int groupPixels;
    int windowBytes;
    uint8_t lowerRowBit;
    uint8_t secondGroupBit;  // set in the columns of a quad's second group (their window follows the first's)
    // When not 0, the column bit that says the right source pixel is the next column (the fraction is not
    // 0); the fraction byte then holds 128 for a fraction of 0, since any split of the weights gives the
    // same sum over one pixel read twice. When 0, a fraction byte of 0 says the same.
    uint8_t rightStepBit;
    bool pairedRowFractions;  // the AVX-512 arrangement of CorrectionQuad::bytes
    int groupsPerQuad() const { return kPlanQuadPixels / groupPixels; }
    int columnMask() const { return windowBytes - 1; }
};
// AVX2 byte shuffles: bit 7 zeroes the byte, so each row is picked from its own window register.
constexpr PlanLayout kEightPixelGroups{8, 16, 0x80, 0, 0, false};
// AVX-512 two-table permutes over two 64-byte registers, each holding one row of both groups' windows:
// bit 5 picks the second group's half, bit 6 the second row.
constexpr PlanLayout kSixteenPixelGroups{16, 32, 0x40, 0x20, 0x80, true};
// The AVX-512 layout's first choice: the whole quad in one 64-byte window per row, its second half
// being the window of a second group that starts 32 bytes later. Column bytes then read the same way.
constexpr PlanLayout kWholeQuadGroup{32, 64, 0x40, 0, 0x80, true};

PlanLayout layout_of(CorrectionKernel kernel) {
    return kernel == CorrectionKernel::kAvx512 ? kSixteenPixelGroups : kEightPixelGroups;
}

// Where quad pixel p keeps its column and fractionX byte in the AVX2 arrangement (see CorrectionQuad).
constexpr int lane_slot(int p) {
    constexpr int kRunStart[4] = {0, 16, 8, 24};
    return kRunStart[p / 8] + p % 8;
}

// Where quad pixel p keeps its three bytes in CorrectionQuad::bytes.
struct PixelSlots {
    int column;
    int fractionX;
    int fractionY;
};

constexpr PixelSlots pixel_slots(bool pairedRowFractions, int p) {
    if (pairedRowFractions) return {2 * p, 2 * kPlanQuadPixels + p, 2 * p + 1};
    return {lane_slot(p), kPlanQuadPixels + lane_slot(p), 2 * kPlanQuadPixels + p};
}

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

bool windows_fit_frame(const PlanLayout& layout, int width, int rows) {
    return width >= layout.windowBytes && rows >= kPlanWindowRows;
}

// Fits one group into a window: the window starts at the leftmost source column (moved left so that it
// ends inside the row) on the topmost source row (moved up so that three rows fit). A pixel on the last
// column (fraction 0) reads only that column, which the loops do by reading it twice; a pixel on the
// last row would need a fourth row and keeps the group exact. False when the group does not fit.
bool place_group(const SourcePoint* src, const PlanLayout& layout, int width, int rows, CorrectionQuad& quad,
                 int g) {
    if (!windows_fit_frame(layout, width, rows)) return false;
    int left = width;
    int top = rows;
    for (int k = 0; k < layout.groupPixels; ++k) {
        left = std::min(left, src[k].x >> 8);
        top = std::min(top, src[k].y >> 8);
    }
    left = std::min(left, width - layout.windowBytes);
    top = std::min(top, rows - kPlanWindowRows);
    for (int k = 0; k < layout.groupPixels; ++k) {
        const int c = (src[k].x >> 8) - left;
        const int r = (src[k].y >> 8) - top;
        const int right = c + ((src[k].x & 0xFF) != 0 ? 1 : 0);
        if (c < 0 || right >= layout.windowBytes || r < 0 || r > 1) return false;
    }
    quad.window[g] = top * width + left;
    for (int k = 0; k < layout.groupPixels; ++k) {
        const int p = g * layout.groupPixels + k;
        const int c = (src[k].x >> 8) - left;
        const bool lower = (src[k].y >> 8) != top;
        const PixelSlots at = pixel_slots(layout.pairedRowFractions, p);
        const uint8_t fx = static_cast<uint8_t>(src[k].x & 0xFF);
        const bool step = layout.rightStepBit != 0 && fx != 0;
        quad.bytes[at.column] = static_cast<uint8_t>(c | (lower ? layout.lowerRowBit : 0) |
                                                     (g == 1 ? layout.secondGroupBit : 0) |
                                                     (step ? layout.rightStepBit : 0));
        quad.bytes[at.fractionX] = layout.rightStepBit != 0 && fx == 0 ? kOnePixelFraction : fx;
        quad.bytes[at.fractionY] = static_cast<uint8_t>(src[k].y & 0xFF);
    }
    return true;
}

// A group left to the exact path still gets a harmless window (the frame's first bytes) so that the
// vector loops can run over it unconditionally; its pixels are overwritten afterwards.
void place_placeholder(const PlanLayout& layout, CorrectionQuad& quad, int g) {
    quad.window[g] = 0;
    for (int k = 0; k < layout.groupPixels; ++k) {
        const int p = g * layout.groupPixels + k;
        const PixelSlots at = pixel_slots(layout.pairedRowFractions, p);
        quad.bytes[at.column] = 0;
        quad.bytes[at.fractionX] = 0;
        quad.bytes[at.fractionY] = 0;
    }
}

// One pixel from the window plan, as the vector loops compute it: a pixel that reads one column reads it
// twice, weighed 255 and 1 (or 128 and 128), so that every weight fits a byte.
uint8_t window_pixel(const uint8_t* raw, int width, const PlanLayout& layout, const CorrectionQuad& quad, int p,
                     uint8_t column, uint8_t fx, uint8_t fy) {
    // With two groups' windows side by side the column byte says which one; otherwise the pixel's place.
    const int group = layout.secondGroupBit != 0 ? ((column & layout.secondGroupBit) != 0 ? 1 : 0)
                                                 : p / layout.groupPixels;
    const uint8_t* upper = raw + quad.window[group] + ((column & layout.lowerRowBit) != 0 ? width : 0) +
                           (column & layout.columnMask());
    const uint8_t* lower = upper + width;
    const int step = (layout.rightStepBit != 0 ? (column & layout.rightStepBit) : fx) != 0 ? 1 : 0;
    const int right = layout.rightStepBit != 0 ? fx : std::max<int>(fx, 1);
    const int left = 256 - right;
    const int32_t top = left * upper[0] + right * upper[step];
    const int32_t bottom = left * lower[0] + right * lower[step];
    return static_cast<uint8_t>(((256 - fy) * top + fy * bottom) >> 16);
}

// A run of consecutive quads and where the first one's 32 pixels go; the others' follow.
struct QuadSpan {
    const CorrectionQuad* first;
    const CorrectionQuad* end;
    uint8_t* out;
};

void apply_quads_portable(const CorrectionPlan& plan, const uint8_t* raw, const QuadSpan& quads) {
    const PlanLayout layout = layout_of(plan.kernel);
    uint8_t* out = quads.out;
    for (const CorrectionQuad* quad = quads.first; quad != quads.end; ++quad, out += kPlanQuadPixels) {
        const CorrectionQuad& q = *quad;
        for (int p = 0; p < kPlanQuadPixels; ++p) {
            const PixelSlots at = pixel_slots(layout.pairedRowFractions, p);
            out[p] = window_pixel(raw, plan.rawWidth, layout, q, p, q.bytes[at.column], q.bytes[at.fractionX],
                                  q.bytes[at.fractionY]);
        }
    }
}

#if defined(CVLYRA_CORRECTION_X86)

// The horizontal pairs of 16 pixels: for each pixel the window columns of its left and right source
// pixels (with the row bit) and their weights (256 - fx, fx) as bytes.
struct PixelPairs {
    __m256i columns;
    __m256i weights;
};

// The two halves (pixels 0-15 and 16-31) of a quad's pairs. A fraction of 0 reads the left pixel twice
// with weights 255 and 1.
struct QuadPairs {
    PixelPairs first;
    PixelPairs second;
};

__attribute__((target("avx2"))) inline QuadPairs quad_pairs(const CorrectionQuad& q) {
    const __m256i one = _mm256_set1_epi8(1);
    const __m256i column = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q.bytes));
    const __m256i fx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q.bytes + kPlanQuadPixels));
    const __m256i right = _mm256_add_epi8(column, _mm256_min_epu8(fx, one));
    const __m256i weightRight = _mm256_max_epu8(fx, one);
    const __m256i weightLeft = _mm256_sub_epi8(_mm256_setzero_si256(), weightRight);
    return {{_mm256_unpacklo_epi8(column, right), _mm256_unpacklo_epi8(weightLeft, weightRight)},
            {_mm256_unpackhi_epi8(column, right), _mm256_unpackhi_epi8(weightLeft, weightRight)}};
}

// Sixteen pixels from their upper and lower source pairs (pixel bytes flipped to signed, p - 128). The
// byte multiply-add gives each horizontal sum minus 32768 exactly in 16 bits (T', B'). The vertical sum
// (256 - fy) T' + fy B' = X - 2^23 needs 25 bits, so it is formed from the high and low halves of both
// products: X >> 16 = 128 + high(T' (256 - fy)) + high(B' fy) + carry of low + low. Only multiplies and
// adds, no lane shuffles. Returns the results as 16-bit lanes in pixel order.
__attribute__((target("avx2"))) inline __m256i blend_sixteen(__m256i top, __m256i bottom, __m256i weights,
                                                             const uint8_t* fractionY) {
    const __m256i topSums = _mm256_maddubs_epi16(weights, top);
    const __m256i bottomSums = _mm256_maddubs_epi16(weights, bottom);
    const __m256i fy = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(fractionY)));
    const __m256i fyUpper = _mm256_sub_epi16(_mm256_set1_epi16(256), fy);
    const __m256i lowSum =
        _mm256_add_epi16(_mm256_mullo_epi16(topSums, fyUpper), _mm256_mullo_epi16(bottomSums, fy));
    const __m256i highSum =
        _mm256_add_epi16(_mm256_mulhi_epi16(topSums, fyUpper), _mm256_mulhi_epi16(bottomSums, fy));
    // -1 where the low halves did not carry (their wrapped sum is not below either of them), else 0.
    const __m256i lowTop = _mm256_mullo_epi16(topSums, fyUpper);
    const __m256i noCarry = _mm256_cmpeq_epi16(_mm256_max_epu16(lowSum, lowTop), lowSum);
    return _mm256_add_epi16(highSum, _mm256_add_epi16(noCarry, _mm256_set1_epi16(129)));
}

// Packs the two halves' results (pixels 0-15 and 16-31) into the quad's 32 output bytes.
__attribute__((target("avx2"))) inline void store_quad(__m256i first, __m256i second, uint8_t* out) {
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
}

// ---- AVX2: groups of 8 in 16-byte windows, one group per 128-bit lane ----

__attribute__((target("avx2"))) inline __m256i load_two(const uint8_t* first, const uint8_t* second) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(second)), 1);
}

// Sixteen pixels of two groups whose windows start at raw + a and raw + b. The shuffle picks nothing
// where the row bit (bit 7) is set, so each pair is taken from its row and or-ed with nothing from the
// other.
__attribute__((target("avx2"))) inline __m256i two_groups_avx2(const uint8_t* a, const uint8_t* b, int width,
                                                               const PixelPairs& pairs,
                                                               const uint8_t* fractionY) {
    const __m256i upper = load_two(a, b);
    const __m256i middle = load_two(a + width, b + width);
    const __m256i lower = load_two(a + 2 * width, b + 2 * width);
    const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i other = _mm256_xor_si256(pairs.columns, flip);
    const __m256i top =
        _mm256_or_si256(_mm256_shuffle_epi8(upper, pairs.columns), _mm256_shuffle_epi8(middle, other));
    const __m256i bottom =
        _mm256_or_si256(_mm256_shuffle_epi8(middle, pairs.columns), _mm256_shuffle_epi8(lower, other));
    return blend_sixteen(_mm256_xor_si256(top, flip), _mm256_xor_si256(bottom, flip), pairs.weights,
                         fractionY);
}

__attribute__((target("avx2"))) void apply_quads_avx2(const CorrectionPlan& plan, const uint8_t* raw,
                                                      const QuadSpan& quads) {
    const int width = plan.rawWidth;
    uint8_t* out = quads.out;
    for (const CorrectionQuad* quad = quads.first; quad != quads.end; ++quad, out += kPlanQuadPixels) {
        const CorrectionQuad& q = *quad;
        const QuadPairs pairs = quad_pairs(q);
        const uint8_t* fractionY = q.bytes + 2 * kPlanQuadPixels;
        const __m256i first =
            two_groups_avx2(raw + q.window[0], raw + q.window[1], width, pairs.first, fractionY);
        const __m256i second =
            two_groups_avx2(raw + q.window[2], raw + q.window[3], width, pairs.second, fractionY + 16);
        store_quad(first, second, out);
    }
}

// ---- AVX-512 VBMI: a quad in 512-bit registers, groups of 16 in 32-byte windows ----

#define CVLYRA_TARGET_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vnni")))

// The 256-bit value in the low half of a 512-bit register, zeros above. (The merge-masked forms here and
// below avoid the compiler headers' "undefined" sources, which GCC reports as uninitialised.)
CVLYRA_TARGET_VBMI inline __m512i widen(__m256i low) {
    const __m512i zero = _mm512_setzero_si512();
    return _mm512_mask_inserti64x4(zero, 0xFF, zero, low, 0);
}

// The low 256 bits (no instruction; the compiler headers' cast reads an "undefined" value that GCC
// reports as uninitialised).
CVLYRA_TARGET_VBMI inline __m256i low_half(__m512i v) {
    using Quads = long long __attribute__((vector_size(64)));
    const Quads quads = reinterpret_cast<Quads>(v);
    return reinterpret_cast<__m256i>(__builtin_shufflevector(quads, quads, 0, 1, 2, 3));
}

// Both groups' windows on one row: group 0 in bytes 0-31, group 1 in bytes 32-63.
CVLYRA_TARGET_VBMI inline __m512i load_row_pair(const uint8_t* a, const uint8_t* b) {
    const __m512i first = widen(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)));
    return _mm512_mask_inserti64x4(first, 0xFF, first,
                                   _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)), 1);
}

// Byte controls of the quad loop: spreading the column bytes (from the column and fractionY pairs) and
// the fractionX bytes into pixel-ordered pairs, and gathering the results (byte 2 of each 32-bit sum,
// even pixels from the first register, odd ones from the second).
struct QuadControls {
    __m512i columnPairs;    // bytes 2k and 2k + 1: byte 2k (the column byte of pixel k)
    __m512i fractionPairs;  // bytes 2k and 2k + 1: byte k (the fractionX byte of pixel k)
    __m512i resultBytes;    // byte k (k < 32): byte 2 of dword k / 2, of the odd pixels' register for odd k
};

// The control bytes, made once at compile time.
struct QuadControlBytes {
    alignas(64) uint8_t columnPairs[64];
    alignas(64) uint8_t fractionPairs[64];
    alignas(64) uint8_t resultBytes[64];
};

constexpr QuadControlBytes make_quad_control_bytes() {
    QuadControlBytes b{};
    for (int k = 0; k < kPlanQuadPixels; ++k) {
        b.columnPairs[2 * k] = b.columnPairs[2 * k + 1] = static_cast<uint8_t>(pixel_slots(true, k).column);
        b.fractionPairs[2 * k] = b.fractionPairs[2 * k + 1] = static_cast<uint8_t>(k);
        b.resultBytes[k] = static_cast<uint8_t>((k % 2 == 1 ? 64 : 0) + 4 * (k / 2) + 2);
    }
    return b;
}

constexpr QuadControlBytes kQuadControlBytes = make_quad_control_bytes();

CVLYRA_TARGET_VBMI inline QuadControls quad_controls() {
    return {_mm512_load_si512(kQuadControlBytes.columnPairs), _mm512_load_si512(kQuadControlBytes.fractionPairs),
            _mm512_load_si512(kQuadControlBytes.resultBytes)};
}

// The three window rows of a quad: one 64-byte load per row when the second window follows the first,
// else each row's two 32-byte windows side by side.
struct WindowRows {
    __m512i upper;
    __m512i middle;
    __m512i lower;
};

CVLYRA_TARGET_VBMI inline WindowRows window_rows(const uint8_t* raw, const CorrectionQuad& q, int width) {
    const uint8_t* a = raw + q.window[0];
    if (q.window[1] == q.window[0] + kWholeQuadGroup.windowBytes / 2) {
        return {_mm512_loadu_si512(a), _mm512_loadu_si512(a + width), _mm512_loadu_si512(a + 2 * width)};
    }
    const uint8_t* b = raw + q.window[1];
    return {load_row_pair(a, b), load_row_pair(a + width, b + width), load_row_pair(a + 2 * width, b + 2 * width)};
}

// Thirty-two pixels per step. The horizontal sums come from byte multiply-adds of pixel-ordered pairs
// (pixel bytes flipped to signed, so each sum is T - 32768 exactly in 16 bits: T' and B' for the upper
// and lower row). The vertical sum (256 - fy) T' + fy B' + 2^23 = X is formed exactly in 32 bits by
// word multiply-accumulates, once for the even pixels and once for the odd ones (the row weights zeroed
// in the other pixels' words); X >> 16 is byte 2 of each sum.
CVLYRA_TARGET_VBMI void apply_quads_vbmi(const CorrectionPlan& plan, const uint8_t* raw, const QuadSpan& quads) {
    const int width = plan.rawWidth;
    const QuadControls controls = quad_controls();
    const __m512i zero = _mm512_setzero_si512();
    const __m512i one = _mm512_set1_epi8(1);
    const __m512i flip = _mm512_set1_epi8(static_cast<char>(0x80));
    const __m512i stepBit = _mm512_set1_epi8(static_cast<char>(kWholeQuadGroup.rightStepBit));
    const __m512i full = _mm512_set1_epi16(256);
    const __m512i signedOffset = _mm512_set1_epi32(1 << 23);
    constexpr __mmask64 kRightBytes = 0xAAAAAAAAAAAAAAAAull;
    constexpr __mmask64 kLeftBytes = ~kRightBytes;
    constexpr __mmask32 kEvenWords = 0x55555555u;
    constexpr __mmask32 kOddWords = ~kEvenWords;
    uint8_t* out = quads.out;
    for (const CorrectionQuad* quad = quads.first; quad != quads.end; ++quad, out += kPlanQuadPixels) {
        const CorrectionQuad& q = *quad;
        // The plan streams from the outer caches; ask for it a few quads ahead.
        // (An address past the run is fine: a prefetch never faults.)
        const uintptr_t ahead = reinterpret_cast<uintptr_t>(quad) + kPlanPrefetchQuads * sizeof(CorrectionQuad);
        _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(ahead + 64), _MM_HINT_T0);
        // Pairs: the left column twice, plus 1 on the right one where the step bit says so (the bit
        // itself is above the bits the permutes read); weights (256 - fx, fx).
        const __m512i columnsAndRowFractions = _mm512_loadu_si512(q.bytes);
        const __m512i columnFractions =
            widen(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q.bytes + 2 * kPlanQuadPixels)));
        const __m512i left =
            _mm512_mask_permutexvar_epi8(zero, ~__mmask64{0}, controls.columnPairs, columnsAndRowFractions);
        const __mmask64 steps = _mm512_mask_test_epi8_mask(kRightBytes, left, stepBit);
        const __m512i pairs = _mm512_mask_add_epi8(left, steps, left, one);
        const __m512i fx = _mm512_mask_permutexvar_epi8(zero, ~__mmask64{0}, controls.fractionPairs, columnFractions);
        const __m512i weights = _mm512_mask_sub_epi8(fx, kLeftBytes, zero, fx);

        // The frame row below the window is the one the next output rows start to read (past the
        // frame's end on its last rows, which a prefetch may be).
        const uintptr_t below = reinterpret_cast<uintptr_t>(raw) + static_cast<uintptr_t>(q.window[0]) +
                                static_cast<uintptr_t>(kPlanWindowRows * width);
        _mm_prefetch(reinterpret_cast<const char*>(below), _MM_HINT_T0);
        const WindowRows rows = window_rows(raw, q, width);
        const __m512i top = _mm512_xor_si512(_mm512_permutex2var_epi8(rows.upper, pairs, rows.middle), flip);
        const __m512i bottom = _mm512_xor_si512(_mm512_permutex2var_epi8(rows.middle, pairs, rows.lower), flip);
        const __m512i topSums = _mm512_maddubs_epi16(weights, top);
        const __m512i bottomSums = _mm512_maddubs_epi16(weights, bottom);

        const __m512i fyEven = _mm512_maskz_srli_epi16(kEvenWords, columnsAndRowFractions, 8);
        const __m512i fyOdd = _mm512_maskz_srli_epi16(kOddWords, columnsAndRowFractions, 8);
        const __m512i fyUpperEven = _mm512_maskz_sub_epi16(kEvenWords, full, fyEven);
        const __m512i fyUpperOdd = _mm512_maskz_sub_epi16(kOddWords, full, fyOdd);
        const __m512i even =
            _mm512_dpwssd_epi32(_mm512_dpwssd_epi32(signedOffset, topSums, fyUpperEven), bottomSums, fyEven);
        const __m512i odd =
            _mm512_dpwssd_epi32(_mm512_dpwssd_epi32(signedOffset, topSums, fyUpperOdd), bottomSums, fyOdd);
        const __m512i bytes = _mm512_permutex2var_epi8(even, controls.resultBytes, odd);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), low_half(bytes));
    }
}

#endif

}  // namespace

bool correction_kernel_available(CorrectionKernel kernel) {
#if defined(CVLYRA_CORRECTION_X86)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    static const bool vbmi = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vnni");
    if (kernel == CorrectionKernel::kAvx2) return avx2;
    if (kernel == CorrectionKernel::kAvx512) return vbmi;
#else
    if (kernel == CorrectionKernel::kAvx2 || kernel == CorrectionKernel::kAvx512) return false;
#endif
    return true;
}

bool build_correction_plan(const WarpMap& map, size_t rawBytes, CorrectionPlan& plan,
                           CorrectionKernel kernel) {
    plan = CorrectionPlan{};
    if (map.empty() || map.width < 2) return false;
    const size_t rawRows = rawBytes / static_cast<size_t>(map.width);
    if (rawRows < 2 || rawRows > (1u << 20)) return false;
    const int rows = static_cast<int>(rawRows);
    if (kernel == CorrectionKernel::kFastest)
        kernel = correction_kernel_available(CorrectionKernel::kAvx512) ? CorrectionKernel::kAvx512
                                                                        : CorrectionKernel::kAvx2;
    if (kernel == CorrectionKernel::kPortable) kernel = CorrectionKernel::kAvx2;
    const PlanLayout layout = layout_of(kernel);
    CorrectionPlan p;
    p.rawWidth = map.width;
    p.rawRows = rows;
    p.kernel = kernel;
    try {
        p.quads.resize(static_cast<size_t>(kCorrectedSide) * kQuadsPerRow);
        SourcePoint src[kPlanQuadPixels];
        for (int i = 0; i < kCorrectedSide; ++i) {
            for (int qc = 0; qc < kQuadsPerRow; ++qc) {
                CorrectionQuad& quad =
                    p.quads[static_cast<size_t>(i) * kQuadsPerRow + static_cast<size_t>(qc)];
                const int j0 = qc * kPlanQuadPixels;
                for (int k = 0; k < kPlanQuadPixels; ++k) src[k] = clamped_source(map, rows, i, j0 + k);
                if (kernel == CorrectionKernel::kAvx512 &&
                    place_group(src, kWholeQuadGroup, p.rawWidth, rows, quad, 0)) {
                    quad.window[1] = quad.window[0] + kWholeQuadGroup.windowBytes / 2;
                    continue;
                }
                for (int g = 0; g < layout.groupsPerQuad(); ++g) {
                    const SourcePoint* group = src + g * layout.groupPixels;
                    if (place_group(group, layout, p.rawWidth, rows, quad, g)) continue;
                    place_placeholder(layout, quad, g);
                    for (int e = 0; e < layout.groupPixels; e += kExactGroupPixels) {
                        ExactGroup exact;
                        exact.output = i * kCorrectedSide + j0 + g * layout.groupPixels + e;
                        for (int k = 0; k < kExactGroupPixels; ++k) {
                            exact.sourceX[k] = group[e + k].x;
                            exact.sourceY[k] = group[e + k].y;
                        }
                        p.exact.push_back(exact);
                    }
                }
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    plan = std::move(p);
    return true;
}

namespace {

// Runs the plan's loop over a run of whole rows, then redoes the exact groups in those rows.
void apply_rows(const CorrectionPlan& plan, const uint8_t* raw, uint8_t* image, int firstRow, int endRow,
                CorrectionKernel kernel) {
    const size_t first = static_cast<size_t>(firstRow) * kQuadsPerRow;
    const size_t end = static_cast<size_t>(endRow) * kQuadsPerRow;
    const QuadSpan quads{plan.quads.data() + first, plan.quads.data() + end, image + first * kPlanQuadPixels};
    // The vector loops read every group's three window rows, placeholders included.
    const bool vector = kernel != CorrectionKernel::kPortable && correction_kernel_available(plan.kernel) &&
                        windows_fit_frame(layout_of(plan.kernel), plan.rawWidth, plan.rawRows);
#if defined(CVLYRA_CORRECTION_X86)
    if (vector && plan.kernel == CorrectionKernel::kAvx512)
        apply_quads_vbmi(plan, raw, quads);
    else if (vector)
        apply_quads_avx2(plan, raw, quads);
    else
        apply_quads_portable(plan, raw, quads);
#else
    (void)vector;
    apply_quads_portable(plan, raw, quads);
#endif
    // Exact groups are kept in output order.
    const int32_t firstPixel = firstRow * kCorrectedSide;
    const int32_t endPixel = endRow * kCorrectedSide;
    auto g = std::lower_bound(plan.exact.begin(), plan.exact.end(), firstPixel,
                              [](const ExactGroup& e, int32_t at) { return e.output < at; });
    for (; g != plan.exact.end() && g->output < endPixel; ++g) {
        for (int k = 0; k < kExactGroupPixels; ++k)
            image[g->output + k] = corrected_pixel(raw, plan.rawWidth, plan.rawRows, g->sourceX[k], g->sourceY[k]);
    }
}

}  // namespace

void apply_correction_plan(const CorrectionPlan& plan, const uint8_t* raw, uint8_t* out,
                           CorrectionKernel kernel) {
    apply_correction_plan_rows(plan, raw, out, 0, kCorrectedSide, kernel);
}

void apply_correction_plan_rows(const CorrectionPlan& plan, const uint8_t* raw, uint8_t* image, int firstRow,
                                int endRow, CorrectionKernel kernel) {
    if (plan.empty() || raw == nullptr || image == nullptr) return;
    // Only the rows whose quads the plan holds (all of them, as build_correction_plan makes it).
    const int rows = static_cast<int>(std::min<size_t>(plan.quads.size() / kQuadsPerRow, kCorrectedSide));
    firstRow = std::clamp(firstRow, 0, rows);
    endRow = std::clamp(endRow, firstRow, rows);
    if (firstRow < endRow) apply_rows(plan, raw, image, firstRow, endRow, kernel);
}

}  // namespace scancore::imaging
