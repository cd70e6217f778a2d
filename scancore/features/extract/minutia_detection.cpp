// Minutia detection on the thinned ridge image: classify skeleton pixels as endings and bifurcations, screen
// out doubtful ones (near the border or the background, spurs, short ridges, branches too close, the two
// ends of a broken ridge), measure directions, and record the survivors with their clarity class.
#include <algorithm>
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

// Angle of the vector (dRow, dCol) in degrees, with rows counting downward, truncated toward zero
// into -180..180; e.g. (-6, 0) gives -90 and (0, -3) gives 180.
int degrees_toward(int dRow, int dCol) {
    return static_cast<int>(std::atan2(static_cast<double>(dRow), static_cast<double>(dCol)) * 180.0 /
                            std::numbers::pi);
}

// Smallest gap between two angles, 0..180, whatever multiple of 360 separates them: 350 and 10
// give 340 % 360 = 340, then 360 - 340 = 20; -170 and 170 also give 20.
int angle_between(int a, int b) {
    int d = std::abs(a - b) % 360;
    return d > 180 ? 360 - d : d;
}

// One traced branch of a bifurcation: the pixel index where its walk stopped, the steps taken, and
// the whole trace result for its stop reasons.
struct Branch {
    int end = 0;
    int steps = 0;
    TraceResult trace;
};

// Works in place on K (pixel codes) and F (per-pixel flags). candidates_ holds every ending and
// bifurcation that classify found, in raster order. Later stages demote an entry by rewriting K
// rather than removing it from the list, so each stage re-checks K and F.
class MinutiaDetector {
  public:
    MinutiaDetector(const Plane& W, const Plane& O2, const Plane& A, const Plane& K, const Plane& F,
                    std::vector<int16_t>& dir)
        : W_(W),
          O2_(O2),
          A_(A),
          K_(K),
          F_(F),
          dir_(dir),
          n_(W.side),
          tracer_(K, kRidgePixel, kBifurcation, kVisited, true, kEnding, kBifurcation) {}

    // The order matters. Spurs are erased before any direction is measured, so branch traces see
    // the pruned skeleton. Facing endings need the ending directions, the close-branch pass acts
    // on a flag set while measuring bifurcations, and record reads only what survives in K.
    void run(std::vector<DetectedMinutia>& minutiae) {
        build_skeleton_map();
        classify();
        screen_endings();
        remove_spurs();
        measure_ending_directions();
        measure_bifurcation_directions();
        drop_facing_endings();
        drop_close_branch_neighbours();
        record(minutiae);
    }

  private:
    uint8_t& K(int i) const { return K_.px[i]; }
    uint8_t& F(int i) const { return F_.px[i]; }
    int row_of(int i) const { return i / n_; }
    int col_of(int i) const { return i % n_; }

    // Skeleton map: ridge pixels of the strict foreground. The frame stays empty so traces stay inside.
    void build_skeleton_map() {
        const size_t area = W_.size();
        for (size_t i = 0; i < area; ++i)
            K_.px[i] = (O2_.px[i] < kBackgroundBit && W_.px[i] == kRidge) ? kRidgePixel : kNoRidge;
        std::memset(K_.row(0), kNoRidge, static_cast<size_t>(n_));
        std::memset(K_.row(n_ - 1), kNoRidge, static_cast<size_t>(n_));
        for (int r = 0; r < n_; ++r) K_.at(r, 0) = K_.at(r, n_ - 1) = kNoRidge;
        // Every pixel starts unflagged; later stages raise flags only on candidates and on trace
        // ends.
        std::memset(F_.px, kFlagNone, F_.size());
    }

    // Changes between skeleton and non-skeleton walking once around the 8 neighbours.
    int ring_changes(int i) const {
        int changes = 0;
        // Starting from neighbour 7 makes the step from the last neighbour back to the first count
        // too. Both on-to-off and off-to-on changes count, so one run of skeleton neighbours gives
        // 2, three runs give 6, and a lone pixel gives 0.
        bool previous = K(tracer_.neighbour(i, 7)) != kNoRidge;
        for (size_t k = 0; k < 8; ++k) {
            const bool on = K(tracer_.neighbour(i, k)) != kNoRidge;
            if (on != previous) ++changes;
            previous = on;
        }
        return changes;
    }

    void classify() {
        candidates_.clear();
        static_assert(kNoRidge == kRidge);  // skeleton pixels are the non-zero bytes of K
        for (int r = 1; r < n_ - 1; ++r) {
            const uint8_t* row = K_.row(r);
            for (int c = find_in_row<false>(row, 1, n_ - 1); c < n_ - 1;
                 c = find_in_row<false>(row, c + 1, n_ - 1)) {
                const int i = r * n_ + c;
                const int changes = ring_changes(i);
                // Any other count leaves the pixel as plain skeleton and out of the candidate
                // list.
                if (changes == 2) {
                    K(i) = kEnding;
                } else if (changes == 6) {
                    K(i) = kBifurcation;
                } else {
                    continue;
                }
                // A candidate whose direction is never measured keeps 0.
                dir_[static_cast<size_t>(i)] = 0;
                // Pushed row by row in raster order, which record depends on.
                candidates_.push_back(i);
            }
        }
    }

    bool near_border(int i) const {
        const int r = row_of(i), c = col_of(i);
        return r < kBorderMargin || c < kBorderMargin || r >= n_ - kBorderMargin || c >= n_ - kBorderMargin;
    }

    // Endings (and bifurcations) near the border are dropped; endings near the background are rejected.
    void screen_endings() {
        for (const int i : candidates_) {
            // Both kinds are demoted to plain skeleton; the index stays in candidates_, but later
            // stages skip it since K no longer holds an ending or bifurcation code.
            if (near_border(i)) {
                K(i) = kRidgePixel;
                continue;
            }
            if (K(i) != kEnding) continue;
            int undirected = 0;
            // Samples the strict orientation map every kScreenStep pixels within kScreenRadius;
            // these offsets stay inside the image only while kBorderMargin is at least
            // kScreenRadius.
            for (int dr = -kScreenRadius; dr <= kScreenRadius; dr += kScreenStep) {
                for (int dc = -kScreenRadius; dc <= kScreenRadius; dc += kScreenStep) {
                    if (O2_.px[i + dr * n_ + dc] > kScreenUndirectedAbove) ++undirected;
                }
            }
            if (undirected > kScreenMaxUndirected) F(i) = kFlagRejected;
        }
    }

    // Traces the three branches of bifurcation b for at most maxSteps each; false unless it has three.
    // With onSpur, a branch that reaches an ending in fewer than kSpurMaxSteps steps is erased instead.
    bool trace_branches(int b, int maxSteps, std::array<Branch, 3>& branches, bool eraseSpur = false) {
        // Up to three runs of at most eight neighbour indices each; a fourth run ends the call.
        std::array<std::array<int, 8>, 3> groups{};
        std::array<int, 3> groupSize{};
        int groupCount = 0;
        // Ring groups: runs of skeleton neighbours between non-skeleton ones.
        size_t startK = 0;
        while (startK < 8 && K(tracer_.neighbour(b, startK)) != kNoRidge) ++startK;
        // Starting the ring walk just after a non-skeleton neighbour keeps a run from being split
        // across the wrap; a pixel whose eight neighbours are all skeleton has no such start and
        // fails.
        if (startK == 8) return false;
        bool inGroup = false;
        for (size_t s = 1; s <= 8; ++s) {
            const size_t k = (startK + s) % 8;
            const int p = tracer_.neighbour(b, k);
            if (K(p) == kNoRidge) {
                inGroup = false;
                continue;
            }
            if (!inGroup) {
                if (groupCount == 3) return false;
                inGroup = true;
                ++groupCount;
            }
            const size_t g = static_cast<size_t>(groupCount - 1);
            groups[g][static_cast<size_t>(groupSize[g]++)] = p;
        }
        if (groupCount != 3) return false;
        for (size_t g = 0; g < 3; ++g) {
            // Before each walk, b and the pixels of the two other runs are marked, so the walk can
            // leave b only through run g.
            tracer_.mark(b);
            for (size_t other = 0; other < 3; ++other) {
                if (other == g) continue;
                for (int m = 0; m < groupSize[other]; ++m)
                    tracer_.mark(groups[other][static_cast<size_t>(m)]);
            }
            // The checkpoint comes after those marks, so the marks added since it are only the
            // walk's own path.
            const size_t pathStart = tracer_.checkpoint();
            branches[g].trace = tracer_.walk(b, maxSteps);
            branches[g].end = branches[g].trace.end;
            branches[g].steps = branches[g].trace.steps;
            if (eraseSpur && branches[g].trace.reachedEnding && branches[g].steps < kSpurMaxSteps) {
                std::vector<int> path;
                tracer_.for_each_marked_since(pathStart, [&](int p) { path.push_back(p); });
                // The path is copied out before restore and erased after it, since restore puts
                // marked pixels back and would revive erased ones. b is then demoted and the call
                // stops at the first spur, leaving later branches untraced.
                tracer_.restore();
                for (const int p : path) K(p) = kNoRidge;
                K(b) = kRidgePixel;
                return false;
            }
            tracer_.restore();
        }
        return true;
    }

    void remove_spurs() {
        std::array<Branch, 3> branches{};
        // The return value is unused; only the erasing matters here.
        for (const int b : candidates_) {
            if (K(b) == kBifurcation && F(b) < kFlagRejected)
                trace_branches(b, kSpurTraceSteps, branches, true);
        }
    }

    void measure_ending_directions() {
        for (const int e : candidates_) {
            if (K(e) != kEnding || F(e) == kFlagRejected) continue;
            tracer_.mark(e);
            // Marks are restored at once, so the next ending's walk sees the unchanged skeleton.
            const TraceResult t = tracer_.walk(e, kEndingTraceSteps);
            tracer_.restore();
            if (t.steps > kEndingMinSteps) {
                if (t.end == e) {
                    F(e) = kFlagRejected;
                } else {
                    // The direction points from the ending into its own ridge, toward where the
                    // walk stopped.
                    dir_[static_cast<size_t>(e)] = static_cast<int16_t>(
                        degrees_toward(row_of(t.end) - row_of(e), col_of(t.end) - col_of(e)));
                }
            } else {
                // A short walk keeps the ending with a near-junction flag when it stopped at a
                // junction or bifurcation, and rejects it otherwise.
                F(e) = (t.junction || t.reachedBifurcation) ? kFlagNearJunction : kFlagRejected;
            }
        }
    }

    int squared_distance(int a, int b) const {
        const int dr = row_of(a) - row_of(b), dc = col_of(a) - col_of(b);
        return dr * dr + dc * dc;
    }

    void measure_bifurcation_directions() {
        std::array<Branch, 3> br{};
        for (const int b : candidates_) {
            if (K(b) != kBifurcation || F(b) >= kFlagRejected) continue;
            if (!trace_branches(b, kBranchTraceSteps, br)) {
                F(b) = kFlagRejected;
                continue;
            }
            const int d01 = squared_distance(br[0].end, br[1].end);
            const int d12 = squared_distance(br[1].end, br[2].end);
            const int d02 = squared_distance(br[0].end, br[2].end);
            // Three equally distant ends leave no pair to aim between, so that case is rejected,
            // as is any branch shorter than kBranchMinSteps.
            if ((d01 == d12 && d12 == d02) || br[0].steps < kBranchMinSteps ||
                br[1].steps < kBranchMinSteps || br[2].steps < kBranchMinSteps) {
                F(b) = kFlagRejected;
                continue;
            }
            // Picks the two closest branch ends, defaulting to branches 0 and 2; ties go to the
            // later test, e.g. d01 = 5, d12 = 5, d02 = 9 fails 5 < 5 and picks branches 1 and 2.
            int pa = br[0].end, pb = br[2].end, closest = d02;
            if (d01 < d12) {
                if (d01 < d02) pa = br[0].end, pb = br[1].end, closest = d01;
            } else if (d12 < d02) {
                pa = br[1].end, pb = br[2].end, closest = d12;
            }
            if (closest > kBranchMinSpread) {
                // Aims from the bifurcation at the truncated midpoint of those ends: b at (50, 50)
                // with ends (44, 40) and (44, 60) gives midpoint (44, 50) and degrees_toward(-6,
                // 0) = -90.
                const int midRow = (row_of(pa) + row_of(pb)) / 2, midCol = (col_of(pa) + col_of(pb)) / 2;
                dir_[static_cast<size_t>(b)] =
                    static_cast<int16_t>(degrees_toward(midRow - row_of(b), midCol - col_of(b)));
            } else {
                // This flag is what hands the bifurcation to drop_close_branch_neighbours.
                F(b) = kFlagCloseBranches;
            }
        }
    }

    // Two endings facing each other across a short gap are the ends of one broken ridge: neither is kept.
    void drop_facing_endings() {
        for (const int e1 : candidates_) {
            if (K(e1) != kEnding || F(e1) >= kFlagRejected) continue;
            const int r1 = row_of(e1), c1 = col_of(e1);
            // The window offsets below stay inside the image only while kFacingMargin is at least
            // kFacingRadius.
            if (r1 < kFacingMargin || c1 < kFacingMargin || r1 >= n_ - kFacingMargin ||
                c1 >= n_ - kFacingMargin)
                continue;
            const int dir1 = dir_[static_cast<size_t>(e1)];
            for (int dy = -kFacingRadius; dy <= kFacingRadius; ++dy) {
                for (int dx = -kFacingRadius; dx <= kFacingRadius; ++dx) {
                    const int e2 = e1 + dy * n_ + dx;
                    if (e2 == e1 || K(e2) != kEnding || F(e1) + F(e2) >= kFacingFlagSumLimit) continue;
                    // towardE1 is the direction from e2 to e1; it matches dir1 when e2 lies
                    // straight behind e1, on the side opposite its ridge.
                    const int towardE1 = degrees_toward(-dy, -dx);
                    const int dir2 = dir_[static_cast<size_t>(e2)];
                    // The angular miss is weighted by city-block distance, so a farther e2 needs a
                    // tighter angle: dx = 3, dy = 0 gives towardE1 = 180, and dir1 = 170 scores 3
                    // * 10 / 2 = 15.
                    const bool aligned = (std::abs(dx) + std::abs(dy)) * angle_between(towardE1, dir1) / 2 <
                                         kFacingAlignmentLimit;
                    // Uses the plain difference, in -360..360 since both angles come from
                    // degrees_toward; it holds near +180 or -180, e.g. for -90 and 90.
                    const bool opposed = std::abs(std::abs(dir2 - dir1) - 180) < kFacingOppositionTolerance;
                    // e1 is demoted at once, but the window scan goes on, so every matching e2 in
                    // it is flagged.
                    if (aligned && opposed) {
                        F(e2) = kFlagPairedEnding;
                        K(e1) = kRidgePixel;
                    }
                }
            }
        }
    }

    void drop_close_branch_neighbours() {
        std::array<Branch, 3> br{};
        for (const int b : candidates_) {
            if (K(b) != kBifurcation || F(b) != kFlagCloseBranches) continue;
            // A failed trace flags nothing here.
            if (!trace_branches(b, kCloseBranchTraceSteps, br)) continue;
            for (const Branch& branch : br) {
                // A branch that runs into another bifurcation within kCloseBranchTraceSteps gets
                // its stopping pixel rejected, not b itself.
                if (branch.trace.reachedBifurcation) F(branch.end) = kFlagRejected;
            }
        }
        for (const int i : candidates_) {
            // Every candidate whose flag from any stage is above kLastAcceptedFlag is demoted
            // here, in one pass.
            if (F(i) > kLastAcceptedFlag) K(i) = kRidgePixel;
        }
    }

    void record(std::vector<DetectedMinutia>& minutiae) {
        minutiae.clear();
        // Candidates are in raster order; recording runs from the last row up, columns left to right.
        size_t rowEnd = candidates_.size();
        // Each outer pass takes one row's run of candidates from the back; the cap is checked in
        // both loops, so recording can stop mid-row.
        while (rowEnd > 0 && minutiae.size() < static_cast<size_t>(kMaxDetectedMinutiae)) {
            size_t rowBegin = rowEnd;
            const int r = row_of(candidates_[rowEnd - 1]);
            while (rowBegin > 0 && row_of(candidates_[rowBegin - 1]) == r) --rowBegin;
            for (size_t k = rowBegin;
                 k < rowEnd && minutiae.size() < static_cast<size_t>(kMaxDetectedMinutiae); ++k) {
                const int i = candidates_[k];
                // Demoted candidates are still in the list and are skipped here.
                if (K(i) != kEnding && K(i) != kBifurcation) continue;
                DetectedMinutia m;
                m.x = col_of(i);
                m.y = r;
                m.direction = dir_[static_cast<size_t>(i)];
                m.clarity = clarity_class(A_, m.x, m.y);
                m.type = K(i) == kEnding ? MinutiaType::Ending : MinutiaType::Bifurcation;
                minutiae.push_back(m);
            }
            rowEnd = rowBegin;
        }
    }

    Plane W_, O2_, A_, K_, F_;
    std::vector<int16_t>& dir_;
    int n_;
    RidgeTracer tracer_;
    std::vector<int> candidates_;
};

}  // namespace

int clarity_class(const Plane& anisotropy, int x, int y) {
    const int n = anisotropy.side;
    // The window is clipped at the image edges, so fewer pixels are averaged near them.
    const int r0 = std::max(0, y - kClarityRowsAbove), r1 = std::min(n - 1, y + kClarityRowsBelow);
    const int c0 = std::max(0, x - kClarityColsLeft), c1 = std::min(n - 1, x + kClarityColsRight);
    int sum = 0, count = 0;
    for (int r = r0; r <= r1; ++r) {
        for (int c = c0; c <= c1; ++c) sum += anisotropy.at(r, c), ++count;
    }
    // An empty window, possible only for a point outside the image, counts as mean 255.
    const int mean = count > 0 ? sum / count : 255;
    // Class cls takes means below kClarityFirstLimit + (cls - 1) * kClarityClassStep: a mean just
    // under kClarityFirstLimit is class 1, one between one and two steps above it is class 3, and
    // anything at or above the last limit is kClarityClasses.
    for (int cls = 1; cls < kClarityClasses; ++cls) {
        if (mean < kClarityFirstLimit + (cls - 1) * kClarityClassStep) return cls;
    }
    return kClarityClasses;
}

void detect_minutiae(const Plane& W, const Plane& strictOrientation, const Plane& anisotropy,
                     const Plane& code, const Plane& flags, std::vector<int16_t>& directions,
                     std::vector<DetectedMinutia>& minutiae) {
    // The code and flags planes become the detector's K and F and are overwritten; directions is
    // indexed by pixel, and only candidates' entries are written.
    MinutiaDetector(W, strictOrientation, anisotropy, code, flags, directions).run(minutiae);
}

}  // namespace scancore::features::extract
