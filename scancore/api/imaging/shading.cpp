#include "api/imaging/shading.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "api/imaging/imaging_tuning.h"
#include "protocol/lyra_protocol.h"

namespace scancore::imaging {

namespace proto = lyra::proto;

namespace {

int ceil_div(int a, int b) { return (a + b - 1) / b; }

bool block_side_ok(int side) { return side >= 1 && side <= kShadingMaxBlock; }

int8_t truncated(double v) { return static_cast<int8_t>(static_cast<int>(v)); }

// Fills the per-column offsets of one block row: every column of a block gets the block's entry.
void fill_block_row_offsets(const int8_t* table_row, int first_column, int block_width, int width,
                            int table_columns, uint8_t* lift, uint8_t* drop) {
    int column = first_column;
    for (int x = 0; x < width; x += block_width, ++column) {
        const int e = column < table_columns ? table_row[column] : 0;
        const auto up = static_cast<uint8_t>(e > 0 ? e : 0);
        const auto down = static_cast<uint8_t>(e < 0 ? -e : 0);
        const int end = std::min(x + block_width, width);
        for (int c = x; c < end; ++c) {
            lift[c] = up;
            drop[c] = down;
        }
    }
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

void apply_shading(const ShadingTables& tables, uint8_t* image, int x, int y, int width, int height) {
    if (!tables.usable() || image == nullptr || width <= 0 || height <= 0 || x < 0 || y < 0) return;
    const ShadingHeader& h = tables.header;
    const int bw = h.block_width;
    const int bh = h.block_height;
    const int stride = tables.stride();
    const int table_rows = ceil_div(h.image_height, bh);
    const int columns = std::min(width, kShadingImageSide);
    uint8_t lift[kShadingImageSide];
    uint8_t drop[kShadingImageSide];
    const int whole_rows = bh * (height / bh);
    for (int r = 0; r < whole_rows; r += bh) {
        const int table_row = (bh * (y / bh) + r) / bh;
        if (table_row >= table_rows) break;
        const size_t row_start = static_cast<size_t>(table_row) * static_cast<size_t>(stride);
        const int first_column = x / bw;
        // Entries past the end of the table (a window reaching past the described image) add nothing.
        const int table_columns = static_cast<int>(std::min<size_t>(tables.working.size() - row_start,
                                                                    static_cast<size_t>(ceil_div(h.image_width, bw))));
        fill_block_row_offsets(tables.working.data() + row_start, first_column, bw, columns, table_columns, lift, drop);
        for (int k = 0; k < bh; ++k)
            add_saturating(image + static_cast<size_t>(r + k) * static_cast<size_t>(width), lift, drop, columns);
    }
}

}  // namespace scancore::imaging
