#include "api/imaging/shading.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "api/imaging/imaging_tuning.h"
#include "protocol/lyra_protocol.h"

namespace scancore::imaging {

namespace proto = lyra::proto;

namespace {

int ceil_div(int a, int b) { return (a + b - 1) / b; }

bool block_side_ok(int side) { return side >= 1 && side <= kShadingMaxBlock; }

int8_t truncated(double v) { return static_cast<int8_t>(static_cast<int>(v)); }

void add_saturating_narrow(uint8_t* row, const uint8_t* lift, const uint8_t* drop, int count) {
    int i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= count; i += 16) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lift + i));
        const __m128i down = _mm_loadu_si128(reinterpret_cast<const __m128i*>(drop + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_subs_epu8(_mm_adds_epu8(p, up), down));
    }
#endif
    for (; i < count; ++i) row[i] = static_cast<uint8_t>(std::clamp(row[i] + lift[i] - drop[i], 0, 255));
}

// Per-column entries of one block row: every column of a block gets the block's entry (0 past the end of
// the table). Each block is written eight bytes at a time; a store reaching past the block is overwritten
// by the next block, and past the row it lands in the array's slack.
constexpr int kEntrySlack = 32;
using BlockRowEntries = int8_t[kShadingImageSide + kEntrySlack];

void fill_block_row_entries(const int8_t* table_row, int first_column, int block_width, int width,
                            int table_columns, int8_t* entries) {
    int column = first_column;
    for (int x = 0; x < width; x += block_width, ++column) {
        const int e = column < table_columns ? table_row[column] : 0;
        const uint64_t splat = 0x0101010101010101ull * static_cast<uint8_t>(e);
        const int end = std::min(x + block_width, width);
        for (int c = x; c < end; c += 8) std::memcpy(entries + c, &splat, sizeof splat);
    }
}

// Splits signed entries into the unsigned lift and drop that add_saturating takes.
void split_entries(const int8_t* entries, int count, uint8_t* lift, uint8_t* drop) {
    for (int c = 0; c < count; ++c) {
        lift[c] = static_cast<uint8_t>(entries[c] > 0 ? entries[c] : 0);
        drop[c] = static_cast<uint8_t>(entries[c] < 0 ? -entries[c] : 0);
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define CVLYRA_SHADING_AVX2 1

__attribute__((target("avx2"))) void add_saturating_avx2(uint8_t* row, const uint8_t* lift,
                                                         const uint8_t* drop, int count) {
    int i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
        const __m256i up = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lift + i));
        const __m256i down = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(drop + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + i),
                            _mm256_subs_epu8(_mm256_adds_epu8(p, up), down));
    }
    add_saturating_narrow(row + i, lift + i, drop + i, count - i);
}

__attribute__((target("avx512f,avx512bw"))) void add_saturating_avx512(uint8_t* row, const uint8_t* lift,
                                                                       const uint8_t* drop, int count) {
    int i = 0;
    for (; i + 64 <= count; i += 64) {
        const __m512i p = _mm512_loadu_si512(row + i);
        const __m512i up = _mm512_loadu_si512(lift + i);
        const __m512i down = _mm512_loadu_si512(drop + i);
        _mm512_storeu_si512(row + i, _mm512_subs_epu8(_mm512_adds_epu8(p, up), down));
    }
    add_saturating_avx2(row + i, lift + i, drop + i, count - i);
}

#define CVLYRA_TARGET_SHADING_AVX512 __attribute__((target("avx512f,avx512bw")))

// The lift and drop of 64 columns.
struct ColumnOffsets {
    __m512i lift;
    __m512i drop;
};

// Adds the offsets to 64 columns of `rows` rows, `stride` apart.
CVLYRA_TARGET_SHADING_AVX512 inline void add_columns_avx512(uint8_t* pixels, size_t stride, int rows,
                                                            ColumnOffsets o) {
#pragma GCC unroll 8
    for (int r = 0; r < rows; ++r, pixels += stride) {
        const __m512i p = _mm512_loadu_si512(pixels);
        _mm512_storeu_si512(pixels, _mm512_subs_epu8(_mm512_adds_epu8(p, o.lift), o.drop));
    }
}

// The same for the first `count` (below 64) of the columns, through byte masks.
CVLYRA_TARGET_SHADING_AVX512 void add_masked_columns_avx512(uint8_t* pixels, size_t stride, int rows,
                                                            ColumnOffsets o, int count) {
    const __mmask64 columns = (__mmask64{1} << count) - 1;
#pragma GCC unroll 8
    for (int r = 0; r < rows; ++r, pixels += stride) {
        const __m512i p = _mm512_maskz_loadu_epi8(columns, pixels);
        _mm512_mask_storeu_epi8(pixels, columns, _mm512_subs_epu8(_mm512_adds_epu8(p, o.lift), o.drop));
    }
}

// The offsets of `count` (up to 64) columns from the per-column lift and drop arrays.
CVLYRA_TARGET_SHADING_AVX512 inline ColumnOffsets loaded_offsets(const uint8_t* lift, const uint8_t* drop,
                                                                 int count) {
    if (count >= 64) return {_mm512_loadu_si512(lift), _mm512_loadu_si512(drop)};
    const __mmask64 columns = (__mmask64{1} << count) - 1;
    return {_mm512_maskz_loadu_epi8(columns, lift), _mm512_maskz_loadu_epi8(columns, drop)};
}

// A block row at once: `rows` rows of `count` pixels, `stride` apart, all given the same lift and drop.
// The image is walked 64 columns at a time down the rows, so each column's lift and drop are loaded
// once per block row and no call or loop exit comes per row. When the rows share their alignment (a
// stride of whole cache lines), the columns up to the first line boundary go first, so that every other
// step reads and writes whole lines; the pieces at either end go through byte masks.
CVLYRA_TARGET_SHADING_AVX512 void add_block_rows_avx512(uint8_t* image, size_t stride, int rows,
                                                        const uint8_t* lift, const uint8_t* drop, int count) {
    constexpr int kLine = 64;
    int i = 0;
    if (stride % kLine == 0) {
        const auto misalignment = static_cast<int>(reinterpret_cast<uintptr_t>(image) % kLine);
        const int head = std::min(count, (kLine - misalignment) % kLine);
        if (head > 0) add_masked_columns_avx512(image, stride, rows, loaded_offsets(lift, drop, head), head);
        i = head;
    }
    for (; i + kLine <= count; i += kLine)
        add_columns_avx512(image + i, stride, rows, loaded_offsets(lift + i, drop + i, kLine));
    if (i < count)
        add_masked_columns_avx512(image + i, stride, rows, loaded_offsets(lift + i, drop + i, count - i), count - i);
}

// The factory layout's block width, which has loops of its own.
constexpr int kEightWide = 8;

#define CVLYRA_TARGET_SHADING_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// Byte j of a step takes entry j / 8 of those loaded from its first block.
struct EightWideSpread {
    alignas(64) uint8_t bytes[64];
};

constexpr EightWideSpread make_eight_wide_spread() {
    EightWideSpread s{};
    for (int j = 0; j < 64; ++j) s.bytes[j] = static_cast<uint8_t>(j / kEightWide);
    return s;
}

constexpr EightWideSpread kEightWideSpread = make_eight_wide_spread();

// A table row as the 8-wide loops read it: its entries, how many of them the table holds (entries past
// them add nothing), and the block of the window's first column.
struct EightWideRow {
    const int8_t* entries;
    int held;
    int first_block;
};

// The offsets of the 64 columns from window column `column` (a multiple of 8) on.
CVLYRA_TARGET_SHADING_VBMI inline ColumnOffsets eight_wide_offsets(const EightWideRow& row, int column) {
    const int block = row.first_block + column / kEightWide;
    const int left = row.held - block;  // entries the table still holds from this block on
    const __mmask64 mask = left >= 8 ? __mmask64{0xFF} : left > 0 ? (__mmask64{1} << left) - 1 : 0;
    const __m512i loaded = _mm512_maskz_loadu_epi8(mask, row.entries + (left > 0 ? block : 0));
    // (The merge-masked form avoids the compiler header's "undefined" source, reported as uninitialised.)
    const __m512i e = _mm512_mask_permutexvar_epi8(_mm512_setzero_si512(), ~__mmask64{0},
                                                   _mm512_load_si512(kEightWideSpread.bytes), loaded);
    const __m512i lift = _mm512_max_epi8(e, _mm512_setzero_si512());
    return {lift, _mm512_sub_epi8(lift, e)};  // -e, 128 for -128
}

// A block row of blocks 8 columns wide, its lift and drop made in registers from the table row: each
// step of 64 columns spreads the eight entries it covers with one byte permute, so no per-column
// entries are written or read.
CVLYRA_TARGET_SHADING_VBMI void add_eight_wide_block_rows_avx512(uint8_t* image, size_t stride, int rows,
                                                                const EightWideRow& row, int count) {
    // Steps start at the window's first column wherever that lies in memory: with the offsets made in
    // registers, steps that straddle cache lines cost less than masked pieces at each end of every row.
    constexpr int kStep = 64;
    int i = 0;
    for (; i + kStep <= count; i += kStep) add_columns_avx512(image + i, stride, rows, eight_wide_offsets(row, i));
    if (i < count) add_masked_columns_avx512(image + i, stride, rows, eight_wide_offsets(row, i), count - i);
}

bool eight_wide_in_registers() {
    static const bool vbmi = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vbmi");
    return vbmi;
}

// fill_block_row_entries for blocks 8 columns wide: 32 columns (4 entries) per step.
__attribute__((target("avx2"))) void fill_eight_wide_entries_avx2(const int8_t* table_row, int first_column,
                                                                  int width, int table_columns,
                                                                  int8_t* entries) {
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,  //
                                            2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
    for (int x = 0, column = first_column; x < width; x += 4 * kEightWide, column += 4) {
        if (column + 3 < table_columns) {
            int32_t four;
            std::memcpy(&four, table_row + column, sizeof four);
            const __m256i e = _mm256_shuffle_epi8(_mm256_set1_epi32(four), spread);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(entries + x), e);
        } else {
            fill_block_row_entries(table_row, column, kEightWide, std::min(width - x, 4 * kEightWide),
                                   table_columns, entries + x);
        }
    }
}

__attribute__((target("avx2"))) void split_entries_avx2(const int8_t* entries, int count, uint8_t* lift,
                                                        uint8_t* drop) {
    int c = 0;
    for (; c + 32 <= count; c += 32) {
        const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(entries + c));
        const __m256i up = _mm256_max_epi8(e, _mm256_setzero_si256());
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(lift + c), up);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(drop + c),
                            _mm256_sub_epi8(up, e));  // -e, 128 for -128
    }
    split_entries(entries + c, count - c, lift + c, drop + c);
}
#endif

// The widest row loop this processor runs, chosen once.
using RowAdder = void (*)(uint8_t*, const uint8_t*, const uint8_t*, int);
RowAdder widest_row_adder() {
#if defined(CVLYRA_SHADING_AVX2)
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
        return &add_saturating_avx512;
    if (__builtin_cpu_supports("avx2")) return &add_saturating_avx2;
#endif
    return &add_saturating_narrow;
}

// Block-row entry filling: eight-column blocks (the factory layout) have a wide loop.
void fill_entries(const int8_t* table_row, int first_column, int block_width, int width, int table_columns,
                  int8_t* entries) {
#if defined(CVLYRA_SHADING_AVX2)
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide && block_width == kEightWide) {
        fill_eight_wide_entries_avx2(table_row, first_column, width, table_columns, entries);
        return;
    }
#endif
    fill_block_row_entries(table_row, first_column, block_width, width, table_columns, entries);
}

// A block row a row at a time, with the widest row loop this processor runs.
void add_block_rows_by_row(uint8_t* image, size_t stride, int rows, const uint8_t* lift, const uint8_t* drop,
                           int count) {
    static const RowAdder add_row = widest_row_adder();
    for (int r = 0; r < rows; ++r, image += stride) add_row(image, lift, drop, count);
}

// The widest block-row loop this processor runs, chosen once.
using BlockRowAdder = void (*)(uint8_t*, size_t, int, const uint8_t*, const uint8_t*, int);
BlockRowAdder widest_block_row_adder() {
#if defined(CVLYRA_SHADING_AVX2)
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) return &add_block_rows_avx512;
#endif
    return &add_block_rows_by_row;
}

using EntrySplitter = void (*)(const int8_t*, int, uint8_t*, uint8_t*);
EntrySplitter widest_entry_splitter() {
#if defined(CVLYRA_SHADING_AVX2)
    if (__builtin_cpu_supports("avx2")) return &split_entries_avx2;
#endif
    return &split_entries;
}

}  // namespace

std::optional<ShadingHeader> decode_shading_header(const uint8_t* bytes) {
    if (bytes == nullptr || std::memcmp(bytes, kShadingMagic, sizeof kShadingMagic) != 0) return std::nullopt;
    ShadingHeader h;
    h.image_width = proto::get_u16(bytes + 4);
    h.image_height = proto::get_u16(bytes + 6);
    h.block_width = proto::get_u16(bytes + 8);
    h.block_height = proto::get_u16(bytes + 10);
    h.reference = bytes[12];
    if (h.image_width != kShadingImageSide || h.image_height != kShadingImageSide) return std::nullopt;
    if (!block_side_ok(h.block_width) || !block_side_ok(h.block_height)) return std::nullopt;
    return h;
}

size_t shading_table_entries(const ShadingHeader& h) {
    if (!block_side_ok(h.block_width) || !block_side_ok(h.block_height)) return 0;
    return static_cast<size_t>(ceil_div(h.image_width, h.block_width)) *
           static_cast<size_t>(ceil_div(h.image_height, h.block_height));
}

bool ShadingTables::usable() const {
    const size_t entries = shading_table_entries(header);
    return entries != 0 && base.size() == entries && working.size() == entries;
}

bool allocate_shading_tables(const ShadingHeader& header, ShadingTables& tables) {
    tables = ShadingTables{};
    const size_t entries = shading_table_entries(header);
    if (entries == 0) return false;
    try {
        tables.base.assign(entries, 0);
        tables.working.assign(entries, 0);
    } catch (const std::bad_alloc&) {
        tables = ShadingTables{};
        return false;
    }
    tables.header = header;
    return true;
}

void adapt_shading(ShadingTables& tables, int level) {
    if (!tables.usable()) return;
    const ShadingHeader& h = tables.header;
    const int r = std::min(h.reference, kShadingReferenceCeiling);
    const bool brighter = level > r;
    const int change = brighter ? (r - level) / kShadingBrighterChangeDivisor : (r - level) / kShadingDarkerChangeDivisor;
    if (change == 0) {
        tables.working = tables.base;
        return;
    }
    const int lift = brighter ? (level - r) / kShadingBrighterOffsetDivisor : 0;
    const double gain = brighter ? std::sqrt(static_cast<double>(255 - level) / static_cast<double>(255 - r))
                                 : std::sqrt(static_cast<double>(level) / static_cast<double>(r));
    const size_t used = std::min(tables.base.size(), static_cast<size_t>(h.image_height / h.block_height) *
                                                         static_cast<size_t>(h.image_width / h.block_width));
    for (size_t i = 0; i < used; ++i) {
        const int b = tables.base[i];
        if (!brighter)
            tables.working[i] = truncated(b * gain);
        else if (b > 0)
            tables.working[i] = static_cast<int8_t>(static_cast<uint8_t>(b + lift));
        else
            tables.working[i] = truncated(b * gain + lift);
    }
}

void add_saturating(uint8_t* row, const uint8_t* lift, const uint8_t* drop, int count) {
    static const RowAdder adder = widest_row_adder();
    adder(row, lift, drop, count);
}

void apply_shading(const ShadingTables& tables, uint8_t* image, int x, int y, int width, int height) {
    apply_shading_rows(tables, image, x, y, width, height, 0, height);
}

void apply_shading_rows(const ShadingTables& tables, uint8_t* image, int x, int y, int width, int height,
                        int firstRow, int endRow) {
    if (!tables.usable() || image == nullptr || width <= 0 || height <= 0 || x < 0 || y < 0) return;
    const ShadingHeader& h = tables.header;
    const int bw = h.block_width;
    const int bh = h.block_height;
    const int stride = tables.stride();
    const int table_rows = ceil_div(h.image_height, bh);
    const int columns = std::min(width, kShadingImageSide);
    const int first_column = x / bw;
    static const BlockRowAdder add_block_rows = widest_block_row_adder();
    static const EntrySplitter split = widest_entry_splitter();
    // The entries of a block row are filled one block row ahead, so that the wide loads that split them
    // never wait on the narrow stores that wrote them.
    BlockRowEntries entries[2];
    uint8_t lift[kShadingImageSide];
    uint8_t drop[kShadingImageSide];
    const int whole_rows = bh * (height / bh);
    const int end = std::min(endRow, whole_rows);
    auto fill = [&](int r, int8_t* out) {
        const int table_row = (bh * (y / bh) + r) / bh;
        if (r >= end || table_row >= table_rows) return false;
        const size_t row_start = static_cast<size_t>(table_row) * static_cast<size_t>(stride);
        // Entries past the end of the table (a window reaching past the described image) add nothing.
        const int table_columns = static_cast<int>(std::min<size_t>(tables.working.size() - row_start,
                                                                    static_cast<size_t>(ceil_div(h.image_width, bw))));
        fill_entries(tables.working.data() + row_start, first_column, bw, columns, table_columns, out);
        return true;
    };
    const int first = ceil_div(std::max(firstRow, 0), bh) * bh;
#if defined(CVLYRA_SHADING_AVX2)
    if (bw == kEightWide && eight_wide_in_registers()) {
        // Block row r of the window is table row y / bh + r / bh (r a multiple of bh).
        const size_t row_columns = static_cast<size_t>(ceil_div(h.image_width, bw));
        for (int r = first, table_row = y / bh + first / bh; r < end && table_row < table_rows;
             r += bh, ++table_row) {
            const size_t row_start = static_cast<size_t>(table_row) * static_cast<size_t>(stride);
            const EightWideRow row{tables.working.data() + row_start,
                                   static_cast<int>(std::min(tables.working.size() - row_start, row_columns)),
                                   first_column};
            add_eight_wide_block_rows_avx512(image + static_cast<size_t>(r) * static_cast<size_t>(width),
                                             static_cast<size_t>(width), bh, row, columns);
        }
        return;
    }
#endif
    if (!fill(first, entries[0])) return;
    for (int r = first, k = 0; r < end; r += bh, k ^= 1) {
        const bool more = fill(r + bh, entries[k ^ 1]);
        split(entries[k], columns, lift, drop);
        add_block_rows(image + static_cast<size_t>(r) * static_cast<size_t>(width), static_cast<size_t>(width), bh,
                       lift, drop, columns);
        if (!more) break;
    }
}

}  // namespace scancore::imaging
