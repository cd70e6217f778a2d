// Which gallery minutiae lie within a window of coordinates on one axis, as a bitset, in a few loads:
// the minutiae are ranked by the coordinate once, so that the ones in [from, to] are the first
// count_below(to + 1) of that ranking minus the first count_below(from). The box of the global
// search's pre-filter is then two such windows, exact, with no test per minutia.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "features/match/minutia_set.h"

namespace scancore::features {

using MinutiaBits = std::array<uint64_t, 2>;  // one bit per minutia index 0..99

inline MinutiaBits operator&(const MinutiaBits& a, const MinutiaBits& b) { return MinutiaBits{a[0] & b[0], a[1] & b[1]}; }

class AxisScreen {
public:
    // `coordinate(m)` reads the axis of a minutia (x or y). Keeps its capacity when rebuilt.
    template <class Coordinate>
    void build(const MinutiaSet& set, Coordinate&& coordinate) {
        std::array<int, kMaxTemplateMinutiae> values{};
        for (int i = 0; i < set.count; ++i) values[static_cast<std::size_t>(i)] = coordinate(set.minutiae[static_cast<std::size_t>(i)]);
        build(values.data(), set.count);
    }

    // The minutiae whose coordinate c satisfies from <= c <= to.
    MinutiaBits within(int from, int to) const {
        const MinutiaBits& upto = first_ranked_[static_cast<std::size_t>(count_below(to + 1))];
        const MinutiaBits& before = first_ranked_[static_cast<std::size_t>(count_below(from))];
        return MinutiaBits{upto[0] & ~before[0], upto[1] & ~before[1]};
    }

    // How many minutiae have a coordinate below `value`.
    int count_below(int value) const {
        if (value <= lowest_) return 0;
        if (value > highest_) return count_;
        return below_[static_cast<std::size_t>(value - lowest_)];
    }

private:
    void build(const int* values, int count);

    int count_ = 0;
    int lowest_ = 0;
    int highest_ = -1;
    std::vector<uint8_t> below_;  // below_[v - lowest_] for lowest_ <= v <= highest_
    // first_ranked_[k]: the k minutiae of smallest coordinate (ties all in or all out at any k that
    // count_below can give).
    std::array<MinutiaBits, kMaxTemplateMinutiae + 1> first_ranked_{};
};

}  // namespace scancore::features
