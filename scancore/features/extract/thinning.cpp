// Thinning: alternate horizontal and vertical passes delete ridge pixels on the edges of ridges, by the
// deletion table of their white neighbours, until a round deletes nothing. Deletions are seen at once by
// later pixels of the same pass; the pixel after a deletion is skipped.
//
// The vertical pass (columns in order, rows in order within a column) runs as a horizontal pass over a
// transposed copy with the table re-indexed for transposed neighbours, so both passes scan memory in
// order and skip white runs quickly; each pass's deletions are copied to the other image.
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "features/extract/extract_tuning.h"
#include "features/extract/row_scan.h"
#include "features/extract/stages.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace scancore::features::extract {
namespace {

using Table = std::array<uint8_t, 256>;

// Index bit of a neighbour in the transposed image -> index bit of the same neighbour in the image.
constexpr std::array<std::pair<int, int>, 8> kTransposedBits = {{{kUpLeftBit, kUpLeftBit},
                                                                 {kUpBit, kLeftBit},
                                                                 {kUpRightBit, kDownLeftBit},
                                                                 {kLeftBit, kUpBit},
                                                                 {kRightBit, kDownBit},
                                                                 {kDownLeftBit, kUpRightBit},
                                                                 {kDownBit, kRightBit},
                                                                 {kDownRightBit, kDownRightBit}}};

constexpr Table kTransposedDeletionTable = [] {
    Table table{};
    for (int t = 0; t < 256; ++t) {
        int index = 0;
        for (const auto& [transposedBit, bit] : kTransposedBits) {
            if ((t & transposedBit) != 0) index |= bit;
        }
        table[static_cast<size_t>(t)] = kDeletionTable[static_cast<size_t>(index)];
    }
    return table;
}();

inline int white_neighbours(const uint8_t* p, int side) {
    return (p[-side - 1] == kWhite ? kUpLeftBit : 0) | (p[-side] == kWhite ? kUpBit : 0) |
           (p[-side + 1] == kWhite ? kUpRightBit : 0) | (p[-1] == kWhite ? kLeftBit : 0) |
           (p[1] == kWhite ? kRightBit : 0) | (p[side - 1] == kWhite ? kDownLeftBit : 0) |
           (p[side] == kWhite ? kDownBit : 0) | (p[side + 1] == kWhite ? kDownRightBit : 0);
}

// Deletes the ridge pixel at `c` of `row` when it has a white left or right neighbour and `table` says
// so; true when it did.
inline bool delete_if_edge(uint8_t* row, int c, int side, const Table& table) {
    uint8_t* p = row + c;
    if (p[-1] != kWhite && p[1] != kWhite) return false;
    if (table[static_cast<size_t>(white_neighbours(p, side))] == 0) return false;
    *p = kWhite;
    return true;
}

// One pass in raster order over rows and columns 1..side-2: a ridge pixel with a white left or right
// neighbour is deleted when `table` says so, and the next pixel of the row is skipped. The deleted
// pixels are listed as (row, column).
//
// Only the two ends of each run of ridge pixels can have a white left or right neighbour: inside a run
// both neighbours are ridge when the pixel's turn comes (the pixel before it is still ridge, or was
// deleted and the pixel is skipped; the pixel after it is not yet visited). So the pass visits the first
// and the last pixel of every run, and the last only when the first was not deleted next to it.
// Change counts of the lines (rows of one image: rows of W, or columns of W as rows of its transpose), and
// for each line what its last pass saw: the counts of the line and its two neighbours, and whether it
// deleted anything. A line whose pass deleted nothing, with the three lines unchanged since, would delete
// nothing again (a line's pass reads only those three lines), so it is skipped.
struct LineChanges {
    explicit LineChanges(int n) : count(static_cast<size_t>(n), 0), seen(static_cast<size_t>(n)) {}
    struct Seen {
        std::array<uint32_t, 3> counts{};
        bool deleted = true;  // not yet passed: must run
    };
    std::array<uint32_t, 3> around(int line) const {
        const auto i = static_cast<size_t>(line);
        return {count[i - 1], count[i], count[i + 1]};
    }
    std::vector<uint32_t> count;
    std::vector<Seen> seen;
};

void raster_pass(const Plane& image, const Table& table, LineChanges& lines, LineChanges& crossLines,
                 std::vector<std::pair<int, int>>& deleted) {
    const int n = image.side;
    for (int r = 1; r < n - 1; ++r) {
        LineChanges::Seen& seen = lines.seen[static_cast<size_t>(r)];
        if (!seen.deleted && seen.counts == lines.around(r)) continue;
        const size_t before = deleted.size();
        uint8_t* row = image.row(r);
        for (int c = 1; c < n - 1; ++c) {
            c = find_in_row<true>(row, c, n - 1);  // skip the white run
            if (c == n - 1) break;
            const int last = find_in_row<false>(row, c + 1, n - 1) - 1;  // the run's last pixel
            int next = c + 1;
            if (delete_if_edge(row, c, n, table)) {
                deleted.emplace_back(r, c);
                next = c + 2;
            }
            if (last >= next && delete_if_edge(row, last, n, table)) deleted.emplace_back(r, last);
            c = last + 1;  // the pixel after the run is not ridge (or past the pass's columns)
        }
        seen.deleted = deleted.size() != before;
        for (size_t k = before; k < deleted.size(); ++k) {
            ++lines.count[static_cast<size_t>(r)];
            ++crossLines.count[static_cast<size_t>(deleted[k].second)];
        }
        seen.counts = lines.around(r);
    }
}

void transpose(const Plane& src, const Plane& dst) {
    const int n = src.side;
    int r0 = 0;
#if defined(__SSE2__)
    // Blocks of 8 x 8 bytes: three rounds of interleaving turn eight rows into eight columns.
    for (; r0 + 8 <= n; r0 += 8) {
        int c0 = 0;
        for (; c0 + 8 <= n; c0 += 8) {
            __m128i a[8];
            for (int i = 0; i < 8; ++i)
                a[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src.row(r0 + i) + c0));
            const __m128i b0 = _mm_unpacklo_epi8(a[0], a[1]), b1 = _mm_unpacklo_epi8(a[2], a[3]);
            const __m128i b2 = _mm_unpacklo_epi8(a[4], a[5]), b3 = _mm_unpacklo_epi8(a[6], a[7]);
            const __m128i c0_3a = _mm_unpacklo_epi16(b0, b1), c4_7a = _mm_unpackhi_epi16(b0, b1);
            const __m128i c0_3b = _mm_unpacklo_epi16(b2, b3), c4_7b = _mm_unpackhi_epi16(b2, b3);
            const __m128i columns[4] = {_mm_unpacklo_epi32(c0_3a, c0_3b), _mm_unpackhi_epi32(c0_3a, c0_3b),
                                        _mm_unpacklo_epi32(c4_7a, c4_7b), _mm_unpackhi_epi32(c4_7a, c4_7b)};
            for (int k = 0; k < 4; ++k) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(dst.row(c0 + 2 * k) + r0), columns[k]);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(dst.row(c0 + 2 * k + 1) + r0),
                                 _mm_unpackhi_epi64(columns[k], columns[k]));
            }
        }
        for (int r = r0; r < r0 + 8; ++r) {
            for (int c = c0; c < n; ++c) dst.at(c, r) = src.at(r, c);
        }
    }
#endif
    for (int r = r0; r < n; ++r) {
        for (int c = 0; c < n; ++c) dst.at(c, r) = src.at(r, c);
    }
}

}  // namespace

int thin_ridges(const Plane& W, const Plane& spare) {
    // W and its transpose are kept equal: each pass's deletions are copied to the other image.
    transpose(W, spare);
    std::vector<std::pair<int, int>> deleted;
    LineChanges rows(W.side), columns(W.side);
    int rounds = 0;
    for (;;) {
        ++rounds;
        deleted.clear();
        raster_pass(W, kDeletionTable, rows, columns, deleted);
        for (const auto& [r, c] : deleted) spare.at(c, r) = kWhite;
        const size_t rowPassDeletions = deleted.size();
        deleted.clear();
        raster_pass(spare, kTransposedDeletionTable, columns, rows, deleted);
        for (const auto& [c, r] : deleted) W.at(r, c) = kWhite;
        if (rowPassDeletions == 0 && deleted.empty()) return rounds;
    }
}

}  // namespace scancore::features::extract
