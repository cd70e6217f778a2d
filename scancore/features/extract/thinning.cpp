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
#include "features/extract/stages.h"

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

// One pass in raster order over rows and columns 1..side-2: a ridge pixel with a white left or right
// neighbour is deleted when `table` says so, and the next pixel of the row is skipped. The deleted
// pixels are listed as (row, column).
void raster_pass(const Plane& image, const Table& table, std::vector<std::pair<int, int>>& deleted) {
    const int n = image.side;
    for (int r = 1; r < n - 1; ++r) {
        uint8_t* row = image.row(r);
        for (int c = 1; c < n - 1; ++c) {
            if (row[c] != kRidge) {  // skip the white run
                const void* ridge = std::memchr(row + c, kRidge, static_cast<size_t>(n - 1 - c));
                if (ridge == nullptr) break;
                c = static_cast<int>(static_cast<const uint8_t*>(ridge) - row);
            }
            uint8_t* p = row + c;
            const int index = white_neighbours(p, n);
            if ((index & (kLeftBit | kRightBit)) == 0 || table[static_cast<size_t>(index)] == 0) continue;
            *p = kWhite;
            deleted.emplace_back(r, c);
            ++c;
        }
    }
}

void transpose(const Plane& src, const Plane& dst) {
    const int n = src.side;
    constexpr int kTile = 32;
    for (int r0 = 0; r0 < n; r0 += kTile) {
        for (int c0 = 0; c0 < n; c0 += kTile) {
            for (int r = r0; r < r0 + kTile && r < n; ++r) {
                const uint8_t* in = src.row(r);
                for (int c = c0; c < c0 + kTile && c < n; ++c) dst.at(c, r) = in[c];
            }
        }
    }
}

}  // namespace

int thin_ridges(const Plane& W, const Plane& spare) {
    // W and its transpose are kept equal: each pass's deletions are copied to the other image.
    transpose(W, spare);
    std::vector<std::pair<int, int>> deleted;
    int rounds = 0;
    for (;;) {
        ++rounds;
        deleted.clear();
        raster_pass(W, kDeletionTable, deleted);
        for (const auto& [r, c] : deleted) spare.at(c, r) = kWhite;
        const size_t rowPassDeletions = deleted.size();
        deleted.clear();
        raster_pass(spare, kTransposedDeletionTable, deleted);
        for (const auto& [c, r] : deleted) W.at(r, c) = kWhite;
        if (rowPassDeletions == 0 && deleted.empty()) return rounds;
    }
}

}  // namespace scancore::features::extract
