/*
 * Builds a rank-ordered screen from one coordinate per minutia. first_ranked_[k] holds the bits of
 * the k minutiae with the lowest coordinates. below_[v - lowest_] counts the minutiae below v, for
 * each v from lowest_ to highest_.
 */
#include "features/match/axis_screen.h"

#include <algorithm>
#include <numeric>

namespace scancore::features {

void AxisScreen::build(const int* values, int count) {
    count_ = count;
    first_ranked_[0] = MinutiaBits{};
    if (count == 0) {
        lowest_ = 0;
        // With no minutiae, highest_ below lowest_ leaves an empty coordinate range.
        highest_ = -1;
        below_.clear();
        return;
    }
    std::array<uint8_t, kMaxTemplateMinutiae> order{};
    std::iota(order.begin(), order.begin() + count, uint8_t{0});
    // A stable sort keeps equal coordinates in index order, so values {5, 3, 5} rank as minutiae
    // 1, 0, 2.
    std::stable_sort(order.begin(), order.begin() + count, [&](uint8_t a, uint8_t b) { return values[a] < values[b]; });
    for (int k = 0; k < count; ++k) {
        const int index = order[static_cast<std::size_t>(k)];
        MinutiaBits bits = first_ranked_[static_cast<std::size_t>(k)];
        bits[static_cast<std::size_t>(index / 64)] |= uint64_t{1} << (index % 64);
        first_ranked_[static_cast<std::size_t>(k + 1)] = bits;
    }
    lowest_ = values[order[0]];
    highest_ = values[order[static_cast<std::size_t>(count - 1)]];
    // For {5, 3, 5}, this gives below_ = {0, 1, 1} for v = 3, 4, 5.
    below_.assign(static_cast<std::size_t>(highest_ - lowest_ + 1), 0);
    int ranked = 0;  // minutiae with a coordinate below v
    for (int v = lowest_; v <= highest_; ++v) {
        while (ranked < count && values[order[static_cast<std::size_t>(ranked)]] < v) ++ranked;
        below_[static_cast<std::size_t>(v - lowest_)] = static_cast<uint8_t>(ranked);
    }
}

}  // namespace scancore::features
