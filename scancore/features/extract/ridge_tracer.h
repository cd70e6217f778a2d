// Tracing along one-pixel ridges. A trace marks every pixel it passes with a "visited" value (and
// remembers the old value), so it never turns back; restore() undoes the marks. At each pixel the
// unvisited ridge neighbours are grouped into clusters of mutually adjacent pixels: no cluster is a dead
// end, two or more are a junction, one cluster continues the line. Within a cluster the trace moves to the
// pixel with the most onward ridge neighbours (the first such pixel clockwise from the upper left) and
// marks the rest of the cluster as passed, so staircase corners do not look like branches.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "features/extract/image_plane.h"

namespace scancore::features::extract {

// The 8 neighbours in cyclic order, clockwise from the upper left.
inline constexpr std::array<int, 8> kRingRow = {-1, -1, -1, 0, 1, 1, 1, 0};
inline constexpr std::array<int, 8> kRingCol = {-1, 0, 1, 1, 1, 0, -1, -1};

struct TraceResult {
    int steps = 0;
    int end = 0;                      // index of the last pixel reached
    bool junction = false;            // stopped where the ridge splits
    bool reachedEnding = false;       // stopped on a pixel coded as an ending (code maps only)
    bool reachedBifurcation = false;  // stopped on a pixel coded as a bifurcation (code maps only)
};

class RidgeTracer {
  public:
    // Ridge pixels hold values ridgeLow..ridgeHigh. With stopCodes the map is a code map: a trace stops
    // on a pixel whose code is `endingCode` or `bifurcationCode`.
    RidgeTracer(const Plane& map, uint8_t ridgeLow, uint8_t ridgeHigh, uint8_t visited,
                bool stopCodes = false, uint8_t endingCode = 0, uint8_t bifurcationCode = 0)
        : map_(map),
          side_(map.side),
          low_(ridgeLow),
          high_(ridgeHigh),
          visited_(visited),
          stopCodes_(stopCodes),
          endingCode_(endingCode),
          bifurcationCode_(bifurcationCode) {
        for (size_t k = 0; k < 8; ++k) ring_[k] = kRingRow[k] * side_ + kRingCol[k];
        marks_.reserve(64);
    }

    bool is_ridge(int index) const {
        const uint8_t v = map_.px[index];
        return v >= low_ && v <= high_;
    }
    int neighbour(int index, size_t k) const { return index + ring_[k]; }

    void mark(int index) {
        marks_.emplace_back(index, map_.px[index]);
        map_.px[index] = visited_;
    }
    size_t checkpoint() const { return marks_.size(); }
    void restore_to(size_t checkpoint) {
        while (marks_.size() > checkpoint) {
            map_.px[marks_.back().first] = marks_.back().second;
            marks_.pop_back();
        }
    }
    void restore() { restore_to(0); }
    // Pixels marked since the checkpoint (the path of a trace, with the pixels it absorbed).
    template <class Fn>
    void for_each_marked_since(size_t checkpoint, Fn&& fn) const {
        for (size_t i = checkpoint; i < marks_.size(); ++i) fn(marks_[i].first);
    }

    // Walks from `start` (already marked) for at most maxSteps steps.
    TraceResult walk(int start, int maxSteps) {
        TraceResult result;
        int current = start;
        while (result.steps < maxSteps) {
            const int next = step(current, result.junction);
            if (next < 0) break;
            const uint8_t code = map_.px[next];
            mark(next);
            current = next;
            ++result.steps;
            if (stopCodes_ && code == endingCode_) {
                result.reachedEnding = true;
                break;
            }
            if (stopCodes_ && code == bifurcationCode_) {
                result.reachedBifurcation = true;
                break;
            }
        }
        result.end = current;
        return result;
    }

  private:
    // Chooses the next pixel from `current` and marks the rest of its cluster; -1 at a dead end or a
    // junction (then `junction` is set).
    int step(int current, bool& junction) {
        std::array<int, 8> candidate{};
        std::array<int, 8> ringPos{};
        int count = 0;
        for (size_t k = 0; k < 8; ++k) {
            const int n = current + ring_[k];
            if (is_ridge(n))
                candidate[static_cast<size_t>(count)] = n,
                ringPos[static_cast<size_t>(count++)] = static_cast<int>(k);
        }
        if (count == 0) return -1;
        if (count > 1 && !single_cluster(ringPos, count)) {
            junction = true;
            return -1;
        }
        size_t best = 0;
        int bestOnward = -1;
        for (int i = 0; i < count; ++i) {
            const int onward =
                onward_neighbours(candidate[static_cast<size_t>(i)], current, candidate, count);
            if (onward > bestOnward) bestOnward = onward, best = static_cast<size_t>(i);
        }
        for (int i = 0; i < count; ++i) {
            if (static_cast<size_t>(i) != best) mark(candidate[static_cast<size_t>(i)]);
        }
        return candidate[best];
    }

    static bool adjacent(int ringA, int ringB) {
        const int dr = kRingRow[static_cast<size_t>(ringA)] - kRingRow[static_cast<size_t>(ringB)];
        const int dc = kRingCol[static_cast<size_t>(ringA)] - kRingCol[static_cast<size_t>(ringB)];
        return dr >= -1 && dr <= 1 && dc >= -1 && dc <= 1;
    }

    // True when the candidates are connected through mutual adjacency.
    static bool single_cluster(const std::array<int, 8>& ringPos, int count) {
        uint32_t reached = 1;
        for (bool grew = true; grew;) {
            grew = false;
            for (int i = 0; i < count; ++i) {
                if ((reached >> i) & 1u) continue;
                for (int j = 0; j < count; ++j) {
                    if (((reached >> j) & 1u) &&
                        adjacent(ringPos[static_cast<size_t>(i)], ringPos[static_cast<size_t>(j)])) {
                        reached |= 1u << i;
                        grew = true;
                        break;
                    }
                }
            }
        }
        return reached == (1u << count) - 1u;
    }

    int onward_neighbours(int pixel, int from, const std::array<int, 8>& cluster, int count) const {
        int onward = 0;
        for (size_t k = 0; k < 8; ++k) {
            const int n = pixel + ring_[k];
            if (n == from || !is_ridge(n)) continue;
            bool inCluster = false;
            for (int i = 0; i < count; ++i) inCluster = inCluster || cluster[static_cast<size_t>(i)] == n;
            if (!inCluster) ++onward;
        }
        return onward;
    }

    Plane map_;
    int side_;
    uint8_t low_, high_, visited_;
    bool stopCodes_;
    uint8_t endingCode_, bifurcationCode_;
    std::array<int, 8> ring_{};
    std::vector<std::pair<int, uint8_t>> marks_;
};

}  // namespace scancore::features::extract
