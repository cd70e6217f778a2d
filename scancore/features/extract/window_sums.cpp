#include "features/extract/window_sums.h"

#include <array>
#include <cstring>

#include "features/extract/wide_vectors.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

namespace scancore::features::extract {

namespace {

// Means of 8-bit values as (sum + 1/2) * (1 / divisor) in single precision, truncated: exact for divisors
// below this. The quotient x = (sum + 1/2) / divisor lies at least 1 / (2 * divisor) from every integer,
// and the two roundings move a quotient below 256 by less than 256 * 2^-23 = 2^-15 < 1 / (2 * divisor).
// (sum + 1/2 is exact: sums stay below 255 * 2^14 < 2^23.)
constexpr uint32_t kReciprocalDivisorLimit = 1u << 14;

// out[j] = high[j] - low[j]: the interior windows as differences of prefix sums.
void prefix_differences(const uint32_t* __restrict high, const uint32_t* __restrict low,
                        uint32_t* __restrict out, int count) {
    int j = 0;
    for (; j + kBlock <= count; j += kBlock) {
        for (int k = 0; k < kBlock; ++k) out[j + k] = high[j + k] - low[j + k];
    }
    for (; j < count; ++j) out[j] = high[j] - low[j];
}

// prefix[0] = 0, prefix[c + 1] = values[0] + ... + values[c]; returns the total.
uint32_t prefix_sums(const uint32_t* __restrict values, int n, uint32_t* __restrict prefix) {
    prefix[0] = 0;
    int c = 0;
    uint32_t running = 0;
#if defined(__SSE2__)
    __m128i carry = _mm_setzero_si128();
    for (; c + 4 <= n; c += 4) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + c));
        x = _mm_add_epi32(x, _mm_slli_si128(x, 4));
        x = _mm_add_epi32(x, _mm_slli_si128(x, 8));
        x = _mm_add_epi32(x, carry);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(prefix + c + 1), x);
        carry = _mm_shuffle_epi32(x, 0xFF);
    }
    running = static_cast<uint32_t>(_mm_cvtsi128_si32(carry));
#endif
    for (; c < n; ++c) {
        running += values[c];
        prefix[c + 1] = running;
    }
    return running;
}

inline __m128i load8_as_words(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}
inline __m128i load8_as_words(const uint16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// prefix[0] = 0, prefix[c + 1] = values[0] + ... + values[c] modulo 2^16, eight at a time: each block's own
// running sums, then the carry of the blocks before it (a scalar chain, so blocks do not wait on each other).
template <typename T>
void prefix_sums16(const T* __restrict values, int n, uint16_t* __restrict prefix) {
    prefix[0] = 0;
    int c = 0;
    uint16_t carry = 0;
#if defined(__SSE2__)
    for (; c + 8 <= n; c += 8) {
        __m128i x = load8_as_words(values + c);
        x = _mm_add_epi16(x, _mm_slli_si128(x, 2));
        x = _mm_add_epi16(x, _mm_slli_si128(x, 4));
        x = _mm_add_epi16(x, _mm_slli_si128(x, 8));
        const auto total = static_cast<uint16_t>(_mm_extract_epi16(x, 7));
        x = _mm_add_epi16(x, _mm_set1_epi16(static_cast<short>(carry)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(prefix + c + 1), x);
        carry = static_cast<uint16_t>(carry + total);
    }
#endif
    for (; c < n; ++c) {
        carry = static_cast<uint16_t>(carry + values[c]);
        prefix[c + 1] = carry;
    }
}

// out[j] = high[j] - low[j] modulo 2^16.
void prefix_differences16(const uint16_t* __restrict high, const uint16_t* __restrict low,
                          uint16_t* __restrict out, int count) {
    int j = 0;
    for (; j + kBlock <= count; j += kBlock) {
        for (int k = 0; k < kBlock; ++k) out[j + k] = static_cast<uint16_t>(high[j + k] - low[j + k]);
    }
    for (; j < count; ++j) out[j] = static_cast<uint16_t>(high[j] - low[j]);
}

#if defined(EXTRACT_HAVE_AVX2)

#pragma GCC push_options
#pragma GCC target("avx2")

// The same prefix sums and differences eight values at a time, for processors with AVX2.
namespace wide {

void prefix_differences(const uint32_t* __restrict high, const uint32_t* __restrict low, uint32_t* __restrict out,
                        int count) {
    int j = 0;
    for (; j + kBlock <= count; j += kBlock) {
        for (int k = 0; k < kBlock; ++k) out[j + k] = high[j + k] - low[j + k];
    }
    for (; j < count; ++j) out[j] = high[j] - low[j];
}

uint32_t prefix_sums(const uint32_t* __restrict values, int n, uint32_t* __restrict prefix) {
    prefix[0] = 0;
    int c = 0;
    __m256i carry = _mm256_setzero_si256();
    const __m256i last = _mm256_set1_epi32(7);
    for (; c + 8 <= n; c += 8) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + c));
        x = _mm256_add_epi32(x, _mm256_slli_si256(x, 4));  // running sums within each half
        x = _mm256_add_epi32(x, _mm256_slli_si256(x, 8));
        const __m256i lowTotal = _mm256_shuffle_epi32(x, 0xFF);
        x = _mm256_add_epi32(x, _mm256_permute2x128_si256(lowTotal, lowTotal, 0x08));  // low half into high
        x = _mm256_add_epi32(x, carry);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(prefix + c + 1), x);
        carry = _mm256_permutevar8x32_epi32(x, last);
    }
    uint32_t running = static_cast<uint32_t>(_mm256_cvtsi256_si32(carry));
    for (; c < n; ++c) {
        running += values[c];
        prefix[c + 1] = running;
    }
    return running;
}

inline __m256i load16_as_words(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
inline __m256i load16_as_words(const uint16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// prefix_sums16 sixteen values at a time; the carry from block to block stays in a vector (word 15 of the
// last block's sums, broadcast).
template <typename T>
void prefix_sums16(const T* __restrict values, int n, uint16_t* __restrict prefix) {
    prefix[0] = 0;
    int c = 0;
    __m256i carry = _mm256_setzero_si256();
    const __m256i lastDword = _mm256_set1_epi32(7);
    for (; c + 16 <= n; c += 16) {
        __m256i x = load16_as_words(values + c);
        x = _mm256_add_epi16(x, _mm256_slli_si256(x, 2));  // running sums within each half
        x = _mm256_add_epi16(x, _mm256_slli_si256(x, 4));
        x = _mm256_add_epi16(x, _mm256_slli_si256(x, 8));
        // The low half's total (its word 7) added to every word of the high half.
        const __m256i lowTotal = _mm256_shuffle_epi32(_mm256_shufflehi_epi16(x, 0xFF), 0xFF);
        x = _mm256_add_epi16(x, _mm256_permute2x128_si256(lowTotal, lowTotal, 0x08));
        x = _mm256_add_epi16(x, carry);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(prefix + c + 1), x);
        carry = _mm256_permutevar8x32_epi32(_mm256_shufflehi_epi16(x, 0xFF), lastDword);
    }
    auto running = static_cast<uint16_t>(_mm256_extract_epi16(carry, 0));
    for (; c < n; ++c) {
        running = static_cast<uint16_t>(running + values[c]);
        prefix[c + 1] = running;
    }
}

void prefix_differences16(const uint16_t* __restrict high, const uint16_t* __restrict low,
                          uint16_t* __restrict out, int count) {
    int j = 0;
    for (; j + kBlock <= count; j += kBlock) {
        for (int k = 0; k < kBlock; ++k) out[j + k] = static_cast<uint16_t>(high[j + k] - low[j + k]);
    }
    for (; j < count; ++j) out[j] = static_cast<uint16_t>(high[j] - low[j]);
}

void replace_row(uint32_t* __restrict columnSums, const uint16_t* __restrict entering,
                 const uint16_t* __restrict leaving, int n) {
    int c = 0;
    for (; c + 16 <= n; c += 16) {
        const __m256i change =
            _mm256_sub_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(entering + c)),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(leaving + c)));
        __m256i* low = reinterpret_cast<__m256i*>(columnSums + c);
        __m256i* high = reinterpret_cast<__m256i*>(columnSums + c + 8);
        _mm256_storeu_si256(low, _mm256_add_epi32(_mm256_loadu_si256(low),
                                                  _mm256_cvtepi16_epi32(_mm256_castsi256_si128(change))));
        _mm256_storeu_si256(high,
                            _mm256_add_epi32(_mm256_loadu_si256(high),
                                             _mm256_cvtepi16_epi32(_mm256_extracti128_si256(change, 1))));
    }
    for (; c < n; ++c) columnSums[c] += static_cast<uint32_t>(int{entering[c]} - int{leaving[c]});
}

// out[i] <- sums[i] / divisor for i in begin..end, 32 at a time as in divide_by_window_area; returns the
// first index not done.
int means_by_reciprocal(const uint32_t* sums, int begin, int end, float reciprocal, uint8_t* out) {
    const __m256 half = _mm256_set1_ps(0.5f), scale = _mm256_set1_ps(reciprocal);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int i = begin;
    for (; i + 32 <= end; i += 32) {
        __m256i q[4];
        for (int k = 0; k < 4; ++k) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i + 8 * k));
            q[k] = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_add_ps(_mm256_cvtepi32_ps(x), half), scale));
        }
        // Packing works within 128-bit halves: four-byte groups come out as q0 q1 q2 q3 of the low halves,
        // then of the high halves; the permutation restores pixel order.
        const __m256i bytes =
            _mm256_packus_epi16(_mm256_packs_epi32(q[0], q[1]), _mm256_packs_epi32(q[2], q[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permutevar8x32_epi32(bytes, order));
    }
    return i;
}

namespace {

template <typename T>
void add_rows(uint32_t* __restrict columnSums, const T* __restrict row, int n) {
    int c = 0;
    for (; c + kBlock <= n; c += kBlock) {
        for (int j = 0; j < kBlock; ++j) columnSums[c + j] += row[c + j];
    }
    for (; c < n; ++c) columnSums[c] += row[c];
}

template <typename T>
void subtract_rows(uint32_t* __restrict columnSums, const T* __restrict row, int n) {
    int c = 0;
    for (; c + kBlock <= n; c += kBlock) {
        for (int j = 0; j < kBlock; ++j) columnSums[c + j] -= row[c + j];
    }
    for (; c < n; ++c) columnSums[c] -= row[c];
}

}  // namespace

}  // namespace wide

#pragma GCC pop_options

#endif

#if defined(EXTRACT_HAVE_AVX512)

EXTRACT_WIDEST_KERNELS_BEGIN

// The 16-bit row kernels thirty-two values at a time, for processors with AVX-512. Each returns the number
// of values done (a multiple of thirty-two); the AVX2 forms finish the row.
namespace widest {

inline __m512i load32_as_words(const uint8_t* p) {
    return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
inline __m512i load32_as_words(const uint16_t* p) {
    return _mm512_loadu_si512(p);
}

// prefix_sums16 over the first blocks of thirty-two; returns the values done.
template <typename T>
int prefix_sums16(const T* __restrict values, int n, uint16_t* __restrict prefix) {
    prefix[0] = 0;
    int c = 0;
    const __m512i zero = _mm512_setzero_si512();
    const __m512i lastWord = _mm512_set1_epi16(31);
    __m512i carry = zero;
    for (; c + 32 <= n; c += 32) {
        __m512i x = load32_as_words(values + c);
        x = _mm512_add_epi16(x, _mm512_bslli_epi128(x, 2));  // running sums within each 128-bit quarter
        x = _mm512_add_epi16(x, _mm512_bslli_epi128(x, 4));
        x = _mm512_add_epi16(x, _mm512_bslli_epi128(x, 8));
        // Each quarter's total (its word 7) in all its words, summed over the quarters up to it, then moved
        // up one quarter: the totals of the quarters before each.
        __m512i totals = _mm512_shuffle_epi32(_mm512_shufflehi_epi16(x, 0xFF), _MM_PERM_DDDD);
        totals = _mm512_add_epi16(totals, _mm512_alignr_epi32(totals, zero, 12));
        totals = _mm512_add_epi16(totals, _mm512_alignr_epi32(totals, zero, 8));
        x = _mm512_add_epi16(x, _mm512_alignr_epi32(totals, zero, 12));
        // The block's total is taken before the carry is added, so that the chain from block to block is
        // one addition.
        const __m512i blockTotal = _mm512_permutexvar_epi16(lastWord, x);
        _mm512_storeu_si512(prefix + c + 1, _mm512_add_epi16(x, carry));
        carry = _mm512_add_epi16(carry, blockTotal);
    }
    return c;
}

int prefix_differences16(const uint16_t* __restrict high, const uint16_t* __restrict low, uint16_t* __restrict out,
                         int count) {
    int j = 0;
    for (; j + 32 <= count; j += 32)
        _mm512_storeu_si512(out + j, _mm512_sub_epi16(_mm512_loadu_si512(high + j), _mm512_loadu_si512(low + j)));
    return j;
}

int replace_row(uint32_t* __restrict columnSums, const uint16_t* __restrict entering,
                const uint16_t* __restrict leaving, int n) {
    int c = 0;
    for (; c + 32 <= n; c += 32) {
        const __m512i change = _mm512_sub_epi16(_mm512_loadu_si512(entering + c), _mm512_loadu_si512(leaving + c));
        uint32_t* low = columnSums + c;
        uint32_t* high = columnSums + c + 16;
        _mm512_storeu_si512(low, _mm512_add_epi32(_mm512_loadu_si512(low),
                                                  _mm512_cvtepi16_epi32(_mm512_castsi512_si256(change))));
        _mm512_storeu_si512(high, _mm512_add_epi32(_mm512_loadu_si512(high),
                                                   _mm512_cvtepi16_epi32(_mm512_extracti64x4_epi64(change, 1))));
    }
    return c;
}

// means_by_reciprocal sixteen at a time; returns the first index not done.
int means_by_reciprocal(const uint32_t* sums, int begin, int end, float reciprocal, uint8_t* out) {
    const __m512 half = _mm512_set1_ps(0.5f), scale = _mm512_set1_ps(reciprocal);
    int i = begin;
    for (; i + 16 <= end; i += 16) {
        const __m512i x = _mm512_loadu_si512(sums + i);
        const __m512i q = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_add_ps(_mm512_cvtepi32_ps(x), half), scale));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm512_cvtusepi32_epi8(q));
    }
    return i;
}

}  // namespace widest

EXTRACT_WIDEST_KERNELS_END

#endif

}  // namespace

#if defined(EXTRACT_HAVE_AVX2)

#pragma GCC push_options
#pragma GCC target("avx2")

void add_row_wide(uint32_t* columnSums, const uint8_t* row, int n) {
    wide::add_rows(columnSums, row, n);
}
void add_row_wide(uint32_t* columnSums, const uint16_t* row, int n) {
    wide::add_rows(columnSums, row, n);
}
void subtract_row_wide(uint32_t* columnSums, const uint8_t* row, int n) {
    wide::subtract_rows(columnSums, row, n);
}
void subtract_row_wide(uint32_t* columnSums, const uint16_t* row, int n) {
    wide::subtract_rows(columnSums, row, n);
}

#pragma GCC pop_options

#endif

void horizontal_window_sums(const uint32_t* columnSums, int n, int radius, uint32_t* prefix, uint32_t* out) {
    // Prefix sums, then each window sum as the difference of two of them (wrapping arithmetic is exact).
    const bool wideRows = use_wide_vectors();
#if defined(EXTRACT_HAVE_AVX2)
    const uint32_t running = wideRows ? wide::prefix_sums(columnSums, n, prefix) : prefix_sums(columnSums, n, prefix);
#else
    const uint32_t running = prefix_sums(columnSums, n, prefix);
#endif
    const int left = std::min(radius, n);              // windows clipped at the left
    const int right = std::max(left, n - radius - 1);  // windows clipped at the right from here
    for (int c = 0; c < left; ++c) out[c] = prefix[std::min(n, c + radius + 1)];
    if (right > left) {
        const uint32_t* high = prefix + left + radius + 1;
        const uint32_t* low = prefix + left - radius;
#if defined(EXTRACT_HAVE_AVX2)
        if (wideRows) {
            wide::prefix_differences(high, low, out + left, right - left);
        } else {
            prefix_differences(high, low, out + left, right - left);
        }
#else
        (void)wideRows;
        prefix_differences(high, low, out + left, right - left);
#endif
    }
    for (int c = right; c < n; ++c) out[c] = running - prefix[c - radius];
}

namespace {

template <typename T>
void prefix_sums16_of(const T* row, int n, uint16_t* prefix) {
#if defined(EXTRACT_HAVE_AVX512)
    if (use_widest_vectors()) {
        // The AVX2 form finishes the row from the last prefix sum, which it takes as its zero.
        const int done = widest::prefix_sums16(row, n, prefix);
        if (done == n) return;
        const uint16_t carry = prefix[done];
        wide::prefix_sums16(row + done, n - done, prefix + done);
        for (int c = done; c <= n; ++c) prefix[c] = static_cast<uint16_t>(prefix[c] + carry);
        return;
    }
#endif
#if defined(EXTRACT_HAVE_AVX2)
    if (use_wide_vectors()) return wide::prefix_sums16(row, n, prefix);
#endif
    prefix_sums16(row, n, prefix);
}

// out[c] = prefix[min(n, c + radius + 1)] - prefix[max(0, c - radius)]: the row's clipped window sums.
void window_sums_from_prefix16(const uint16_t* prefix, int n, int radius, uint16_t* out) {
    const int left = std::min(radius, n);              // windows clipped at the left
    const int right = std::max(left, n - radius - 1);  // windows clipped at the right from here
    for (int c = 0; c < left; ++c) out[c] = prefix[std::min(n, c + radius + 1)];
    if (right > left) {
        const uint16_t* high = prefix + left + radius + 1;
        const uint16_t* low = prefix + left - radius;
#if defined(EXTRACT_HAVE_AVX2)
        if (use_wide_vectors()) {
            int done = 0;
#if defined(EXTRACT_HAVE_AVX512)
            if (use_widest_vectors()) done = widest::prefix_differences16(high, low, out + left, right - left);
#endif
            wide::prefix_differences16(high + done, low + done, out + left + done, right - left - done);
        } else {
            prefix_differences16(high, low, out + left, right - left);
        }
#else
        prefix_differences16(high, low, out + left, right - left);
#endif
    }
    for (int c = right; c < n; ++c) out[c] = static_cast<uint16_t>(prefix[n] - prefix[c - radius]);
}

template <typename T>
void row_window_sums16_of(const T* row, int n, int radius, uint16_t* prefix, uint16_t* out) {
    prefix_sums16_of(row, n, prefix);
    window_sums_from_prefix16(prefix, n, radius, out);
}

}  // namespace

void row_window_sums16(const uint8_t* row, int n, int radius, uint16_t* prefix, uint16_t* out) {
    row_window_sums16_of(row, n, radius, prefix, out);
}

void row_window_sums16(const uint16_t* row, int n, int radius, uint16_t* prefix, uint16_t* out) {
    row_window_sums16_of(row, n, radius, prefix, out);
}

void replace_row(uint32_t* columnSums, const uint16_t* entering, const uint16_t* leaving, int n) {
    int c = 0;
#if defined(EXTRACT_HAVE_AVX2)
    if (use_wide_vectors()) {
#if defined(EXTRACT_HAVE_AVX512)
        if (use_widest_vectors()) c = widest::replace_row(columnSums, entering, leaving, n);
#endif
        wide::replace_row(columnSums + c, entering + c, leaving + c, n - c);
        return;
    }
#endif
#if defined(__SSE2__)
    // The 16-bit change, sign-extended by interleaving with its sign.
    for (; c + 8 <= n; c += 8) {
        const __m128i change = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(entering + c)),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(leaving + c)));
        const __m128i sign = _mm_srai_epi16(change, 15);
        __m128i* low = reinterpret_cast<__m128i*>(columnSums + c);
        __m128i* high = reinterpret_cast<__m128i*>(columnSums + c + 4);
        _mm_storeu_si128(low, _mm_add_epi32(_mm_loadu_si128(low), _mm_unpacklo_epi16(change, sign)));
        _mm_storeu_si128(high, _mm_add_epi32(_mm_loadu_si128(high), _mm_unpackhi_epi16(change, sign)));
    }
#endif
    for (; c < n; ++c) columnSums[c] += static_cast<uint32_t>(int{entering[c]} - int{leaving[c]});
}

void divide_by_window_area(const uint32_t* sums, int n, int radius, int rowsInWindow, uint8_t* out) {
    const int full = 2 * radius + 1;
    const int interiorBegin = full <= n ? radius : n;
    const int interiorEnd = full <= n ? n - radius : n;  // exclusive
    for (int c = 0; c < interiorBegin; ++c) {
        out[c] = static_cast<uint8_t>(sums[c] /
                                      static_cast<uint32_t>(rowsInWindow * clipped_extent(c, radius, n)));
    }
    const auto divisor = static_cast<uint32_t>(rowsInWindow * full);
    int i = interiorBegin;
#if defined(__SSE2__)
    if (divisor < kReciprocalDivisorLimit) {
        const float reciprocal = 1.0f / static_cast<float>(divisor);
#if defined(EXTRACT_HAVE_AVX2)
#if defined(EXTRACT_HAVE_AVX512)
        if (use_widest_vectors()) i = widest::means_by_reciprocal(sums, i, interiorEnd, reciprocal, out);
#endif
        if (use_wide_vectors()) i = wide::means_by_reciprocal(sums, i, interiorEnd, reciprocal, out);
#endif
        const __m128 half = _mm_set1_ps(0.5f), scale = _mm_set1_ps(reciprocal);
        for (; i + 16 <= interiorEnd; i += 16) {
            __m128i q[4];
            for (int k = 0; k < 4; ++k) {
                const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i + 4 * k));
                q[k] = _mm_cvttps_epi32(_mm_mul_ps(_mm_add_ps(_mm_cvtepi32_ps(x), half), scale));
            }
            const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
        }
    }
#endif
    const ExactDivider divide(divisor);
    for (; i < interiorEnd; ++i) out[i] = static_cast<uint8_t>(divide(sums[i]));
    for (int c = std::max(interiorEnd, interiorBegin); c < n; ++c) {
        out[c] = static_cast<uint8_t>(sums[c] /
                                      static_cast<uint32_t>(rowsInWindow * clipped_extent(c, radius, n)));
    }
}

void box_means(const Plane& src, const int* radii, const Plane* dsts, int count, ScratchLines& lines) {
    // Each entering row's prefix sums are taken once (16 bits); each radius takes its row window sums from
    // them into its own ring, where they stay until the row leaves that window, and sums the ring rows
    // down the columns (32 bits). Output row r of a radius is due once row r + radius has entered.
    if (count > kMaxBoxMeans) {
        box_means(src, radii, dsts, kMaxBoxMeans, lines);
        return box_means(src, radii + kMaxBoxMeans, dsts + kMaxBoxMeans, count - kMaxBoxMeans, lines);
    }
    for (int k = 0; k < count; ++k) {
        if (radii[k] > kSixteenBitByteRadius) {  // too wide for 16-bit row sums: one at a time
            for (int j = 0; j < count; ++j) box_mean(src, dsts[j], radii[j], lines);
            return;
        }
    }
    const int n = src.side;
    const auto stride = static_cast<size_t>(n);
    struct Window {
        int radius = 0;
        int rows = 0;  // ring rows: the window's rows and the one entering before one leaves
        uint16_t* ring = nullptr;
        uint32_t* columns = nullptr;
        bool changeFitsSixteenBits = false;
    };
    const auto slot = [stride](const Window& w, int i) {
        return w.ring + static_cast<size_t>(i % w.rows) * stride;
    };
    std::array<Window, kMaxBoxMeans> windows{};
    size_t ringRows = 0;
    for (int k = 0; k < count; ++k) ringRows += static_cast<size_t>(std::min(2 * radii[k] + 2, n));
    uint16_t* storage = lines.ring_rows((ringRows + 1) * stride + 1 + kPrefixLineOffset);
    uint16_t* prefix = storage + ringRows * stride + kPrefixLineOffset;
    for (int k = 0; k < count; ++k) {
        Window& w = windows[static_cast<size_t>(k)];
        w = Window{radii[k], std::min(2 * radii[k] + 2, n), storage, lines.line(k),
                   (2 * radii[k] + 1) * 255 < 32768};
        storage += static_cast<size_t>(w.rows) * stride;
        std::memset(w.columns, 0, sizeof(uint32_t) * stride);
    }
    const auto emit = [&](int k, int r) {
        const Window& w = windows[static_cast<size_t>(k)];
        divide_by_window_area(w.columns, n, w.radius, clipped_extent(r, w.radius, n), dsts[k].row(r));
    };
    for (int i = 0; i < n; ++i) {
        prefix_sums16_of(src.row(i), n, prefix);
        for (int k = 0; k < count; ++k) {
            const Window& w = windows[static_cast<size_t>(k)];
            window_sums_from_prefix16(prefix, n, w.radius, slot(w, i));
            const int leaving = i - 2 * w.radius - 1;
            if (leaving < 0) {
                add_row(w.columns, slot(w, i), n);
            } else if (w.changeFitsSixteenBits) {
                replace_row(w.columns, slot(w, i), slot(w, leaving), n);
            } else {
                add_row(w.columns, slot(w, i), n);
                subtract_row(w.columns, slot(w, leaving), n);
            }
            if (i - w.radius >= 0) emit(k, i - w.radius);
        }
    }
    for (int k = 0; k < count; ++k) {  // the last rows: rows only leave
        const Window& w = windows[static_cast<size_t>(k)];
        for (int r = std::max(0, n - w.radius); r < n; ++r) {
            const int leaving = r - w.radius - 1;
            if (leaving >= 0) subtract_row(w.columns, slot(w, leaving), n);
            emit(k, r);
        }
    }
}

void box_mean(const Plane& src, const Plane& dst, int radius, ScratchLines& lines) {
    const int n = src.side;
    if (radius <= kSixteenBitByteRadius) return box_means(src, &radius, &dst, 1, lines);
    uint32_t* columns = lines.line(0);
    uint32_t* sums = lines.line(1);
    uint32_t* prefix = lines.line(2);
    std::memset(columns, 0, sizeof(uint32_t) * static_cast<size_t>(n));
    sweep_rows(
        n, radius, [&](int i) { add_row(columns, src.row(i), n); },
        [&](int i) { subtract_row(columns, src.row(i), n); },
        [&](int r, int rows) {
            horizontal_window_sums(columns, n, radius, prefix, sums);
            divide_by_window_area(sums, n, radius, rows, dst.row(r));
        });
}

void box_mean_in_place(const Plane& image, const Plane& spare, int radius, ScratchLines& lines) {
    // The ring form reads each row once, as it enters the window, before any output row at or below it is
    // written: it can write over its own input.
    if (radius <= kSixteenBitByteRadius) return box_mean(image, image, radius, lines);
    std::memcpy(spare.px, image.px, image.size());
    box_mean(spare, image, radius, lines);
}

}  // namespace scancore::features::extract
