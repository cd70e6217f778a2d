/*
 * Builds the index in one pass, writing each entry once: a neighbour farther than all earlier ones
 * claims the unwritten entries up to its capped distance.
 */
#include "features/match/distance_index.h"

#include <algorithm>

namespace scancore::features {

void build_distance_index(const NeighbourDescriptor& descriptor, DistanceIndex& index) {
    int filled = 0;  // entries 0..filled-1 are written
    uint8_t last = 0;
    for (int position = 0; position < descriptor.length; ++position) {
        const int distance = std::min<int>(descriptor.distance[static_cast<std::size_t>(position)],
                                           tuning::kDistanceRows - 1);
        if (distance < filled) continue;  // not farther than every earlier neighbour
        last = static_cast<uint8_t>(position);
        // For example, distances 3, 3, 5 give entries 0..3 = 0 and 4..5 = 2, and every later entry
        // is also 2.
        std::fill(index.begin() + filled, index.begin() + distance + 1, last);
        filled = distance + 1;
    }
    std::fill(index.begin() + filled, index.end(), last);
}

}  // namespace scancore::features
