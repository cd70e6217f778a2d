// Thinning: alternate horizontal and vertical passes delete ridge pixels on the edges of ridges, by the
// deletion table of their white neighbours, until a round deletes nothing. Deletions are seen at once by
// later pixels of the same pass; the pixel after a deletion is skipped.
#include "features/extract/extract_tuning.h"
#include "features/extract/stages.h"

namespace scancore::features::extract {
namespace {

inline int white_neighbours(const uint8_t* p, int side) {
    return (p[-side - 1] == kWhite ? kUpLeftBit : 0) | (p[-side] == kWhite ? kUpBit : 0) |
           (p[-side + 1] == kWhite ? kUpRightBit : 0) | (p[-1] == kWhite ? kLeftBit : 0) |
           (p[1] == kWhite ? kRightBit : 0) | (p[side - 1] == kWhite ? kDownLeftBit : 0) |
           (p[side] == kWhite ? kDownBit : 0) | (p[side + 1] == kWhite ? kDownRightBit : 0);
}

// Deletes the pixel at p when it is a ridge pixel with a white neighbour on the pass axis and the table
// says so.
inline bool delete_if_edge(uint8_t* p, int side, int axisBits) {
    if (*p != kRidge) return false;
    const int index = white_neighbours(p, side);
    if ((index & axisBits) == 0 || kDeletionTable[static_cast<size_t>(index)] == 0) return false;
    *p = kWhite;
    return true;
}

int horizontal_pass(const Plane& W) {
    const int n = W.side;
    int deleted = 0;
    for (int r = 1; r < n - 1; ++r) {
        uint8_t* row = W.row(r);
        for (int c = 1; c < n - 1; ++c) {
            if (delete_if_edge(row + c, n, kLeftBit | kRightBit)) ++deleted, ++c;
        }
    }
    return deleted;
}

int vertical_pass(const Plane& W) {
    const int n = W.side;
    int deleted = 0;
    for (int c = 1; c < n - 1; ++c) {
        for (int r = 1; r < n - 1; ++r) {
            if (delete_if_edge(W.row(r) + c, n, kUpBit | kDownBit)) ++deleted, ++r;
        }
    }
    return deleted;
}

}  // namespace

int thin_ridges(const Plane& W) {
    int rounds = 0;
    for (;;) {
        ++rounds;
        const int deleted = horizontal_pass(W) + vertical_pass(W);
        if (deleted == 0) return rounds;
    }
}

}  // namespace scancore::features::extract
