#include "features/extract/oriented_smoothing.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "features/extract/stages.h"
#include "features/extract/wide_vectors.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

namespace scancore::features::extract {
namespace {

inline int direction_code(uint8_t direction) {
    const int code = direction & kDirectionBits;
    return code < kDirectionCodes ? code : -1;
}

}  // namespace

DirectionalSmoother::DirectionalSmoother(int side) : side_(side), kernels_(smoothing_kernels()) {
    for (int code = 0; code < kDirectionCodes; ++code) {
        const KernelRow& k = kernels_[static_cast<size_t>(code)];
        for (int i = 0; i < k.taps; ++i) {
            const KernelTap& t = k.tap[static_cast<size_t>(i)];
            offsets_[static_cast<size_t>(code)][static_cast<size_t>(i)] = t.dr * side + t.dc;
            rowReach_[static_cast<size_t>(code)] =
                std::max(rowReach_[static_cast<size_t>(code)], std::abs(t.dr));
            columnReach_[static_cast<size_t>(code)] =
                std::max(columnReach_[static_cast<size_t>(code)], std::abs(t.dc));
        }
        // Term 0 is the centre, term i + 1 is tap i; pair j holds terms 2j (low half) and 2j + 1.
        const auto term_weight = [&k](int term) {
            return term == 0 ? k.centre : term <= k.taps ? k.tap[static_cast<size_t>(term - 1)].weight : 0;
        };
        for (int j = 0; j < kWeightPairs; ++j) {
            const auto low = static_cast<uint16_t>(term_weight(2 * j));
            const auto high = static_cast<uint16_t>(term_weight(2 * j + 1));
            weightPairs_[static_cast<size_t>(code)][static_cast<size_t>(j)] =
                static_cast<int32_t>(static_cast<uint32_t>(low) | (static_cast<uint32_t>(high) << 16));
        }
    }
}

uint8_t DirectionalSmoother::interior_pixel(const uint8_t* p, uint8_t direction) const {
    const int code = direction_code(direction);
    if (code < 0) {
        const int s = side_;
        const int sum = p[-s - 1] + p[-s] + p[-s + 1] + p[-1] + p[0] + p[1] + p[s - 1] + p[s] + p[s + 1];
        return static_cast<uint8_t>(sum / 9);
    }
    const KernelRow& k = kernels_[static_cast<size_t>(code)];
    const auto& offsets = offsets_[static_cast<size_t>(code)];
    int acc = k.centre * p[0];
    for (int i = 0; i < k.taps; ++i) {
        const int off = offsets[static_cast<size_t>(i)];
        acc += k.tap[static_cast<size_t>(i)].weight * (p[off] + p[-off]);
    }
    return static_cast<uint8_t>(acc / kKernelWeightSum);
}

uint8_t DirectionalSmoother::border_pixel(const Plane& src, int r, int c, uint8_t direction) const {
    const int n = side_;
    const auto inside = [n](int rr, int cc) { return rr >= 0 && cc >= 0 && rr < n && cc < n; };
    const int code = direction_code(direction);
    // A window wholly inside the image takes the plain sums: the same result, without the clipping tests.
    const int rowReach = code < 0 ? 1 : rowReach_[static_cast<size_t>(code)];
    const int columnReach = code < 0 ? 1 : columnReach_[static_cast<size_t>(code)];
    if (r >= rowReach && c >= columnReach && r < n - rowReach && c < n - columnReach)
        return interior_pixel(src.row(r) + c, direction);
    if (code < 0) {
        int sum = 0, count = 0;
        for (int dr = -1; dr <= 1; ++dr) {
            for (int dc = -1; dc <= 1; ++dc) {
                if (inside(r + dr, c + dc)) sum += src.at(r + dr, c + dc), ++count;
            }
        }
        return static_cast<uint8_t>(sum / count);
    }
    const KernelRow& k = kernels_[static_cast<size_t>(code)];
    int acc = k.centre * src.at(r, c);
    int weights = k.centre;
    for (int i = 0; i < k.taps; ++i) {
        const KernelTap& t = k.tap[static_cast<size_t>(i)];
        if (inside(r + t.dr, c + t.dc)) acc += t.weight * src.at(r + t.dr, c + t.dc), weights += t.weight;
        if (inside(r - t.dr, c - t.dc)) acc += t.weight * src.at(r - t.dr, c - t.dc), weights += t.weight;
    }
    return static_cast<uint8_t>(acc / weights);
}

uint8_t DirectionalSmoother::pixel(const Plane& src, int r, int c, uint8_t direction) const {
    if (interior(r, c)) return interior_pixel(src.row(r) + c, direction);
    return border_pixel(src, r, c, direction);
}

namespace {

#if defined(__SSE2__)

// Eight pixels at a time with SSE2 (every x86-64 processor has it): the terms of a kernel row are taken two
// at a time, their 16-bit pixel sums interleaved and multiplied by a pair of 16-bit weights (pmaddwd),
// which gives exactly the integer sums of the per-pixel code.
constexpr int kLanes = 8;

inline __m128i widen8(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

inline __m128i select_bytes(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// x / 9 for 16-bit x up to 9 * 255 as (x * m) >> 16: exact because x * (9 * m - 2^16) < 2^16.
constexpr uint32_t kNinthMultiplier = ((1u << 16) + 8) / 9;
static_assert(9u * 255 * (9 * kNinthMultiplier - (1u << 16)) < (1u << 16));

// x / kKernelWeightSum for 32-bit x up to 255 * kKernelWeightSum as (x * m) >> kWeightShift: exact because
// x * (kKernelWeightSum * m - 2^kWeightShift) < 2^kWeightShift.
constexpr int kWeightShift = 42;
constexpr uint64_t kWeightMultiplier =
    ((uint64_t{1} << kWeightShift) + kKernelWeightSum - 1) / kKernelWeightSum;
static_assert(kWeightMultiplier < (uint64_t{1} << 32));
static_assert(uint64_t{255} * kKernelWeightSum *
                  (kWeightMultiplier * kKernelWeightSum - (uint64_t{1} << kWeightShift)) <
              (uint64_t{1} << kWeightShift));

inline __m128i divide_by_weight_sum(__m128i x) {
    const __m128i m = _mm_set1_epi32(static_cast<int>(kWeightMultiplier));
    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(x, m), kWeightShift);
    const __m128i odd = _mm_slli_epi64(_mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(x, 32), m), kWeightShift), 32);
    return _mm_or_si128(even, odd);
}

// 3 x 3 means of eight consecutive pixels starting at p (low 8 bytes of the result).
inline __m128i mean8(const uint8_t* p, int side) {
    __m128i sum = _mm_setzero_si128();
    for (const uint8_t* q : {p - side, p, p + side}) {
        sum = _mm_add_epi16(sum, _mm_add_epi16(_mm_add_epi16(widen8(q - 1), widen8(q)), widen8(q + 1)));
    }
    const __m128i mean = _mm_mulhi_epu16(sum, _mm_set1_epi16(static_cast<short>(kNinthMultiplier)));
    return _mm_packus_epi16(mean, mean);
}

// Kernel sums of eight consecutive pixels starting at p for one kernel row (low 8 bytes of the result).
inline __m128i kernel8(const uint8_t* p, const int* offsets, const int32_t* weightPairs, int taps) {
    const auto tap_sum = [&](int i) {
        return _mm_add_epi16(widen8(p + offsets[i]), widen8(p - offsets[i]));
    };
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    for (int j = 0; 2 * j <= taps; ++j) {
        const __m128i a = j == 0 ? widen8(p) : tap_sum(2 * j - 1);
        const __m128i b = 2 * j + 1 <= taps ? tap_sum(2 * j) : _mm_setzero_si128();
        const __m128i w = _mm_set1_epi32(weightPairs[j]);
        lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), w));
        hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), w));
    }
    const __m128i words = _mm_packs_epi32(divide_by_weight_sum(lo), divide_by_weight_sum(hi));
    return _mm_packus_epi16(words, words);
}

#endif

#if defined(EXTRACT_HAVE_AVX2)

#pragma GCC push_options
#pragma GCC target("avx2")

// The same sums sixteen pixels at a time, for processors with AVX2.
namespace wide {

inline __m256i widen16(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Sixteen 16-bit values (in lane order) to sixteen bytes.
inline __m128i narrow16(__m256i words) {
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08));
}

inline __m256i divide_by_weight_sum(__m256i x) {
    const __m256i m = _mm256_set1_epi32(static_cast<int>(kWeightMultiplier));
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(x, m), kWeightShift);
    const __m256i odd =
        _mm256_slli_epi64(_mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(x, 32), m), kWeightShift), 32);
    return _mm256_or_si256(even, odd);
}

inline __m128i mean16(const uint8_t* p, int side) {
    __m256i sum = _mm256_setzero_si256();
    for (const uint8_t* q : {p - side, p, p + side}) {
        sum = _mm256_add_epi16(sum, _mm256_add_epi16(_mm256_add_epi16(widen16(q - 1), widen16(q)), widen16(q + 1)));
    }
    return narrow16(_mm256_mulhi_epu16(sum, _mm256_set1_epi16(static_cast<short>(kNinthMultiplier))));
}

inline __m128i kernel16(const uint8_t* p, const int* offsets, const int32_t* weightPairs, int taps) {
    const auto tap_sum = [&](int i) { return _mm256_add_epi16(widen16(p + offsets[i]), widen16(p - offsets[i])); };
    __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
    for (int j = 0; 2 * j <= taps; ++j) {
        const __m256i a = j == 0 ? widen16(p) : tap_sum(2 * j - 1);
        const __m256i b = 2 * j + 1 <= taps ? tap_sum(2 * j) : _mm256_setzero_si256();
        const __m256i w = _mm256_set1_epi32(weightPairs[j]);
        lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), w));
        hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), w));
    }
    // Within each 128-bit half, lo holds pixels 0..3 and hi 4..7 of that half: packing restores the order.
    return narrow16(_mm256_packs_epi32(divide_by_weight_sum(lo), divide_by_weight_sum(hi)));
}

}  // namespace wide

#pragma GCC pop_options

#endif


#if defined(EXTRACT_HAVE_AVX512)

EXTRACT_WIDEST_KERNELS_BEGIN

// The same sums thirty-two pixels at a time, for processors with AVX-512: the pair products are
// accumulated by vpdpwssd, the sum of two pmaddwd products in one instruction.
namespace widest {


// Thirty-two pixels as 16-bit values; a partial block loads only the lanes in `valid` (the others read 0
// and touch no memory).
template <bool Partial = false>
inline __m512i widen32(const uint8_t* p, __mmask32 valid = ~__mmask32{0}) {
    if constexpr (Partial) return _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(valid, p));
    return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

inline __m512i divide_by_weight_sum(__m512i x) {
    const __m512i m = _mm512_set1_epi32(static_cast<int>(kWeightMultiplier));
    const __m512i even = _mm512_srli_epi64(_mm512_mul_epu32(x, m), kWeightShift);
    const __m512i odd = _mm512_slli_epi64(_mm512_srli_epi64(_mm512_mul_epu32(_mm512_srli_epi64(x, 32), m), kWeightShift), 32);
    return _mm512_or_si512(even, odd);
}

template <bool Partial = false>
inline __m256i mean32(const uint8_t* p, int side, __mmask32 valid = ~__mmask32{0}) {
    const auto load = [valid](const uint8_t* q) { return widen32<Partial>(q, valid); };
    __m512i sum = _mm512_setzero_si512();
    for (const uint8_t* q : {p - side, p, p + side}) {
        sum = _mm512_add_epi16(sum, _mm512_add_epi16(_mm512_add_epi16(load(q - 1), load(q)), load(q + 1)));
    }
    return _mm512_cvtepi16_epi8(_mm512_mulhi_epu16(sum, _mm512_set1_epi16(static_cast<short>(kNinthMultiplier))));
}

template <bool Partial = false>
inline __m256i kernel32(const uint8_t* p, const int* offsets, const int32_t* weightPairs, int taps,
                        __mmask32 valid = ~__mmask32{0}) {
    const auto load = [valid](const uint8_t* q) { return widen32<Partial>(q, valid); };
    const auto tap_sum = [&](int i) { return _mm512_add_epi16(load(p + offsets[i]), load(p - offsets[i])); };
    __m512i lo = _mm512_setzero_si512(), hi = _mm512_setzero_si512();
    for (int j = 0; 2 * j <= taps; ++j) {
        const __m512i a = j == 0 ? load(p) : tap_sum(2 * j - 1);
        const __m512i b = 2 * j + 1 <= taps ? tap_sum(2 * j) : _mm512_setzero_si512();
        const __m512i w = _mm512_set1_epi32(weightPairs[j]);
        lo = _mm512_dpwssd_epi32(lo, _mm512_unpacklo_epi16(a, b), w);
        hi = _mm512_dpwssd_epi32(hi, _mm512_unpackhi_epi16(a, b), w);
    }
    // Within each 128-bit quarter, lo holds pixels 0..3 and hi 4..7 of that quarter: packing restores the
    // order. Every mean is at most 255, so the narrowing keeps it whole.
    return _mm512_cvtepi16_epi8(_mm512_packs_epi32(divide_by_weight_sum(lo), divide_by_weight_sum(hi)));
}

}  // namespace widest

EXTRACT_WIDEST_KERNELS_END

#endif

}  // namespace

// Smooths `length` consecutive interior pixels of one row. Eight pixels at a time: each distinct code among
// them is computed for all eight, and each pixel keeps the result of its own code.
void DirectionalSmoother::interior_row(const uint8_t* in, const uint8_t* dir, uint8_t* out, int length) const {
    int k = 0;
#if defined(__SSE2__)
    constexpr uint8_t kUndirected = kDirectionBits;  // lane code of every pixel without a direction
    static_assert(kDirectionCodes <= kUndirected);
    const __m128i directionBits = _mm_set1_epi8(static_cast<char>(kDirectionBits));
    const __m128i lastCode = _mm_set1_epi8(static_cast<char>(kDirectionCodes - 1));
#if defined(EXTRACT_HAVE_AVX512)
    if (use_widest_vectors()) k = interior_row_widest(in, dir, out, length);
#endif
#if defined(EXTRACT_HAVE_AVX2)
    if (use_wide_vectors()) k += interior_row_wide(in + k, dir + k, out + k, length - k);
#endif
    for (; k + kLanes <= length; k += kLanes) {
        __m128i codes = _mm_and_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dir + k)), directionBits);
        codes = _mm_or_si128(codes, _mm_and_si128(_mm_cmpgt_epi8(codes, lastCode), directionBits));
        alignas(16) uint8_t laneCodes[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(laneCodes), codes);
        unsigned remaining = (1u << kLanes) - 1;
        __m128i result = _mm_setzero_si128();
        while (remaining != 0) {
            const uint8_t code = laneCodes[std::countr_zero(remaining)];
            const __m128i same = _mm_cmpeq_epi8(codes, _mm_set1_epi8(static_cast<char>(code)));
            remaining &= ~static_cast<unsigned>(_mm_movemask_epi8(same));
            const __m128i values =
                code == kUndirected
                    ? mean8(in + k, side_)
                    : kernel8(in + k, offsets_[code].data(), weightPairs_[code].data(), kernels_[code].taps);
            result = select_bytes(same, values, result);
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), result);
    }
#endif
    for (; k < length; ++k) out[k] = interior_pixel(in + k, dir[k]);
}

#if defined(EXTRACT_HAVE_AVX2)

#pragma GCC push_options
#pragma GCC target("avx2")

// interior_row sixteen pixels at a time; returns the number of pixels done (a multiple of sixteen).
int DirectionalSmoother::interior_row_wide(const uint8_t* in, const uint8_t* dir, uint8_t* out, int length) const {
    constexpr uint8_t kUndirected = kDirectionBits;
    const __m128i directionBits = _mm_set1_epi8(static_cast<char>(kDirectionBits));
    const __m128i lastCode = _mm_set1_epi8(static_cast<char>(kDirectionCodes - 1));
    int k = 0;
    for (; k + 16 <= length; k += 16) {
        __m128i codes = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(dir + k)), directionBits);
        codes = _mm_or_si128(codes, _mm_and_si128(_mm_cmpgt_epi8(codes, lastCode), directionBits));
        alignas(16) uint8_t laneCodes[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(laneCodes), codes);
        unsigned remaining = 0xFFFF;
        __m128i result = _mm_setzero_si128();
        while (remaining != 0) {
            const uint8_t code = laneCodes[std::countr_zero(remaining)];
            const __m128i same = _mm_cmpeq_epi8(codes, _mm_set1_epi8(static_cast<char>(code)));
            remaining &= ~static_cast<unsigned>(_mm_movemask_epi8(same));
            const __m128i values = code == kUndirected ? wide::mean16(in + k, side_)
                                                       : wide::kernel16(in + k, offsets_[code].data(),
                                                                        weightPairs_[code].data(), kernels_[code].taps);
            result = _mm_blendv_epi8(result, values, same);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), result);
    }
    return k;
}

#pragma GCC pop_options

#endif

#if defined(EXTRACT_HAVE_AVX512)

EXTRACT_WIDEST_KERNELS_BEGIN

// interior_row thirty-two pixels at a time; returns the number of pixels done (a multiple of thirty-two).
int DirectionalSmoother::interior_row_widest(const uint8_t* in, const uint8_t* dir, uint8_t* out,
                                             int length) const {
    constexpr uint8_t kUndirected = kDirectionBits;
    const __m256i directionBits = _mm256_set1_epi8(static_cast<char>(kDirectionBits));
    const __m256i lastCode = _mm256_set1_epi8(static_cast<char>(kDirectionCodes - 1));
    // One block of up to thirty-two pixels: a partial block reads and writes only its `valid` lanes.
    const auto block = [&]<bool Partial>(int k, __mmask32 valid) {
        const __m256i raw = Partial ? _mm256_maskz_loadu_epi8(valid, dir + k)
                                    : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dir + k));
        __m256i codes = _mm256_and_si256(raw, directionBits);
        codes = _mm256_mask_mov_epi8(codes, _mm256_cmpgt_epi8_mask(codes, lastCode), directionBits);
        alignas(32) uint8_t laneCodes[32];
        _mm256_store_si256(reinterpret_cast<__m256i*>(laneCodes), codes);
        uint32_t remaining = valid;
        __m256i result = _mm256_setzero_si256();
        while (remaining != 0) {
            const uint8_t code = laneCodes[std::countr_zero(remaining)];
            const __mmask32 same = _mm256_cmpeq_epi8_mask(codes, _mm256_set1_epi8(static_cast<char>(code)));
            remaining &= ~static_cast<uint32_t>(same);
            const __m256i values =
                code == kUndirected
                    ? widest::mean32<Partial>(in + k, side_, valid)
                    : widest::kernel32<Partial>(in + k, offsets_[code].data(), weightPairs_[code].data(),
                                                kernels_[code].taps, valid);
            result = _mm256_mask_mov_epi8(result, same, values);
        }
        if constexpr (Partial) {
            _mm256_mask_storeu_epi8(out + k, valid, result);
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), result);
        }
    };
    int k = 0;
    for (; k + 32 <= length; k += 32) block.template operator()<false>(k, ~__mmask32{0});
    // A short run costs a few kernels of the block, pixel by pixel a kernel each: from kPartialBlockAtLeast
    // pixels on, the block is cheaper.
    if (length - k >= kPartialBlockAtLeast) {
        block.template operator()<true>(k, static_cast<__mmask32>((uint64_t{1} << (length - k)) - 1));
        k = length;
    }
    return k;
}

EXTRACT_WIDEST_KERNELS_END

#endif

void DirectionalSmoother::segment(const Plane& src, int r, int c, int length, const uint8_t* directions,
                                  uint8_t* out) const {
    const int n = side_;
    if (r < kKernelInteriorMargin || r >= n - kKernelInteriorMargin) {
        for (int k = 0; k < length; ++k) out[k] = border_pixel(src, r, c + k, directions[k]);
        return;
    }
    const int interiorBegin = std::clamp(kKernelInteriorMargin - c, 0, length);
    const int interiorEnd = std::clamp(n - kKernelInteriorMargin - c, interiorBegin, length);
    for (int k = 0; k < interiorBegin; ++k) out[k] = border_pixel(src, r, c + k, directions[k]);
    interior_row(src.row(r) + c + interiorBegin, directions + interiorBegin, out + interiorBegin,
                 interiorEnd - interiorBegin);
    for (int k = interiorEnd; k < length; ++k) out[k] = border_pixel(src, r, c + k, directions[k]);
}

void DirectionalSmoother::plane(const Plane& src, const Plane& dst, const Plane& directions) const {
    for (int r = 0; r < side_; ++r) segment(src, r, 0, side_, directions.row(r), dst.row(r));
}

void smooth_along(const Plane& src, const Plane& dst, const Plane& directions) {
    DirectionalSmoother(src.side).plane(src, dst, directions);
}

}  // namespace scancore::features::extract
