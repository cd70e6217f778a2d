// Gap bridging: a ridge end whose ridge runs on for a few pixels is joined by a straight line to another
// such end nearby when the gap between them is clear and the two ridges run in opposite directions, as the
// two halves of one broken ridge do.
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "features/extract/extract_tuning.h"
#include "features/extract/ridge_tracer.h"
#include "features/extract/row_scan.h"
#include "features/extract/stages.h"

namespace scancore::features::extract {
namespace {

// Rounded arctangent in degrees of dy / dx, dx and dy 0..49 (dx = 0 is handled by the caller).
const std::array<std::array<uint8_t, kArctanTableSize>, kArctanTableSize> kArctan = [] {
    std::array<std::array<uint8_t, kArctanTableSize>, kArctanTableSize> table{};
    for (int dy = 0; dy < kArctanTableSize; ++dy) {
        for (int dx = 1; dx < kArctanTableSize; ++dx) {
            table[static_cast<size_t>(dy)][static_cast<size_t>(dx)] =
                static_cast<uint8_t>(std::lround(std::atan2(dy, dx) * 180.0 / std::numbers::pi));
        }
    }
    return table;
}();

// Calls visit(r, c) for the pixels of the digital straight line from (r0, c0) to (r1, c1), both ends
// excluded; stops early when visit returns false. Returns false when it stopped early.
template <class Visit>
bool for_each_line_pixel(int r0, int c0, int r1, int c1, Visit&& visit) {
    const int dr = std::abs(r1 - r0), dc = std::abs(c1 - c0);
    const int sr = r0 < r1 ? 1 : -1, sc = c0 < c1 ? 1 : -1;
    int err = dc - dr;
    int r = r0, c = c0;
    for (;;) {
        const int e2 = 2 * err;
        if (e2 > -dr) err -= dr, c += sc;
        if (e2 < dc) err += dc, r += sr;
        if (r == r1 && c == c1) return true;
        if (!visit(r, c)) return false;
    }
}

int angle_between(int a, int b) {
    int d = std::abs(a - b) % 360;
    return d > 180 ? 360 - d : d;
}

struct End {
    int row, col;
};

class GapBridger {
  public:
    GapBridger(const Plane& W, const Plane& O)
        : W_(W), O_(O), n_(W.side), tracer_(W, kRidge, kRidge, kWhite) {}

    int run() {
        int joins = 0;
        for (int r = 1; r < n_ - 1; ++r) {
            const uint8_t* row = W_.row(r);
            for (int c = find_in_row<true>(row, 1, n_ - 1); c < n_ - 1;
                 c = find_in_row<true>(row, c + 1, n_ - 1)) {
                if ((O_.at(r, c) & kBackgroundBit) != 0 || !is_ridge_end(r, c)) continue;
                End partner{};
                if (find_partner({r, c}, partner)) {
                    draw_line({r, c}, partner);
                    ++joins;
                }
            }
        }
        return joins;
    }

  private:
    bool is_ridge_end(int r, int c) const { return W_.at(r, c) == kRidge && crossing_count(W_, r, c) == 1; }

    // Traces the ridge from `end` (whitening it) and gives the angle to where the trace stopped. The marks
    // stay until the caller restores them. False when the trace is too short.
    bool trace_angle(End end, int& angle) {
        const int start = end.row * n_ + end.col;
        tracer_.mark(start);
        const TraceResult t = tracer_.walk(start, kBridgeTraceSteps);
        if (t.steps <= kBridgeMinTraceSteps) return false;
        angle = bridging_angle(end.row, end.col, t.end / n_, t.end % n_);
        return true;
    }

    bool find_partner(End e1, End& partner) {
        int a1 = 0;
        bool found = false;
        if (trace_angle(e1, a1)) {
            const int rLo = std::max(1, e1.row - kBridgeSearchRadius),
                      rHi = std::min(n_ - 2, e1.row + kBridgeSearchRadius);
            const int cLo = std::max(1, e1.col - kBridgeSearchRadius),
                      cHi = std::min(n_ - 2, e1.col + kBridgeSearchRadius);
            for (int r = rLo; r <= rHi && !found; ++r) {
                const uint8_t* row = W_.row(r);
                for (int c = find_in_row<true>(row, cLo, cHi + 1); c <= cHi && !found;
                     c = find_in_row<true>(row, c + 1, cHi + 1)) {
                    if (!is_ridge_end(r, c) || !gap_is_clear(e1, {r, c})) continue;
                    const size_t checkpoint = tracer_.checkpoint();
                    int a2 = 0;
                    const bool traced = trace_angle({r, c}, a2);
                    tracer_.restore_to(checkpoint);
                    if (traced && angle_between(a1, a2) > kBridgeMinOpposition)
                        partner = {r, c}, found = true;
                }
            }
        }
        tracer_.restore();
        return found;
    }

    bool gap_is_clear(End a, End b) const {
        return for_each_line_pixel(a.row, a.col, b.row, b.col,
                                   [&](int r, int c) { return W_.at(r, c) != kRidge; });
    }

    void draw_line(End a, End b) {
        W_.at(a.row, a.col) = kRidge;
        W_.at(b.row, b.col) = kRidge;
        for_each_line_pixel(a.row, a.col, b.row, b.col, [&](int r, int c) {
            W_.at(r, c) = kRidge;
            return true;
        });
    }

    Plane W_, O_;
    int n_;
    RidgeTracer tracer_;
};

}  // namespace

int crossing_count(const Plane& W, int r, int c) {
    int changes = 0;
    bool previousWhite = W.at(r + kRingRow[7], c + kRingCol[7]) != kRidge;
    for (size_t k = 0; k < 8; ++k) {
        const bool white = W.at(r + kRingRow[k], c + kRingCol[k]) != kRidge;
        if (previousWhite && !white) ++changes;
        previousWhite = white;
    }
    return changes;
}

int bridging_angle(int fromRow, int fromCol, int toRow, int toCol) {
    const int dx = toCol - fromCol, dy = toRow - fromRow;
    int ax = std::abs(dx), ay = std::abs(dy);
    while (ax >= kArctanTableSize || ay >= kArctanTableSize) ax /= 2, ay /= 2;
    int g = ax == 0 ? 90 : kArctan[static_cast<size_t>(ay)][static_cast<size_t>(ax)];
    if (dx <= 0 && dy <= 0) {
        g += 180;
    } else if (dx <= 0 && dy > 0) {
        g = 180 - g;
    } else if (dx > 0 && dy < 0) {
        g = 360 - g;
    }
    const int angle = 180 - g;
    return angle < 0 ? angle + 360 : angle;
}

int bridge_gaps(const Plane& W, const Plane& O) {
    // Traces never leave the image: the frame is white (the binarisation leaves it so).
    const int n = W.side;
    std::memset(W.row(0), kWhite, static_cast<size_t>(n));
    std::memset(W.row(n - 1), kWhite, static_cast<size_t>(n));
    for (int r = 0; r < n; ++r) W.at(r, 0) = W.at(r, n - 1) = kWhite;
    return GapBridger(W, O).run();
}

}  // namespace scancore::features::extract
