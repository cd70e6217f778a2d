// Neighbour descriptors: a minutia described by the distances, angles and relative directions of the
// other minutiae around it, sorted by distance and then by angle.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "features/match/minutia_set.h"

namespace scancore::features {

inline constexpr int kMaxNeighbours = kMaxTemplateMinutiae - 1;

// One neighbour N seen from a centre C.
struct RelativeNeighbour {
    uint32_t distance = 0;           // Euclidean, rounded half down (x.5 stays x)
    float theta = 0;                 // angle of the line C->N against C's direction, radians, [0, 2pi)
    int16_t relative_direction = 0;  // N.direction - C.direction, degrees, [0, 360)
    uint8_t neighbour = 0;           // N's index in the set
};

// The relative values of N seen from C, in template coordinates (y grows downwards, angles
// counter-clockwise with up meaning smaller y).
RelativeNeighbour relative_neighbour(const TemplateMinutia& centre, const TemplateMinutia& neighbour,
                                     uint8_t neighbour_index);

// A descriptor as the matcher reads it: its neighbour list as parallel arrays (the candidate search
// walks distances first), pointing into the DescriptorStore that owns them.
struct NeighbourDescriptor {
    int centre = 0;
    int near_count = 0;  // other minutiae closer than 120 pixels
    int length = 0;      // entries in the list
    const uint16_t* distance = nullptr;  // capped at kMaxIndexedDistance
    const float* theta = nullptr;
    const int16_t* relative_direction = nullptr;
    const uint8_t* neighbour = nullptr;
    const uint8_t* direction_buckets = nullptr;  // screen buckets (candidate_screen.h)
    const uint8_t* angle_buckets = nullptr;      // kAnyBucket for a neighbour at distance 0
};

// Owns the neighbour lists of a number of descriptors, one after another. Keeps its capacity when
// cleared, so a store that is reused allocates nothing once it has grown.
class DescriptorStore {
public:
    void clear();
    // Appends a descriptor with the given list (already sorted); returns its number.
    int add(int centre, int near_count, std::span<const RelativeNeighbour> list);
    NeighbourDescriptor operator[](int number) const {
        const Head& head = heads_[static_cast<std::size_t>(number)];
        const std::size_t at = head.offset;
        NeighbourDescriptor descriptor;
        descriptor.centre = head.centre;
        descriptor.near_count = head.near_count;
        descriptor.length = head.length;
        descriptor.distance = distance_.data() + at;
        descriptor.theta = theta_.data() + at;
        descriptor.relative_direction = relative_direction_.data() + at;
        descriptor.neighbour = neighbour_.data() + at;
        descriptor.direction_buckets = direction_buckets_.data() + at;
        descriptor.angle_buckets = angle_buckets_.data() + at;
        return descriptor;
    }
    int size() const { return static_cast<int>(heads_.size()); }
    // The heap memory the store holds (its capacity), for memory figures.
    std::size_t heap_bytes() const {
        return heads_.capacity() * sizeof(Head) + distance_.capacity() * sizeof(uint16_t) + theta_.capacity() * sizeof(float) +
               relative_direction_.capacity() * sizeof(int16_t) + neighbour_.capacity() + direction_buckets_.capacity() +
               angle_buckets_.capacity();
    }

private:
    struct Head {
        uint16_t offset;
        uint8_t length;
        uint8_t near_count;
        uint8_t centre;
    };
    std::vector<Head> heads_;
    std::vector<uint16_t> distance_;
    std::vector<float> theta_;
    std::vector<int16_t> relative_direction_;
    std::vector<uint8_t> neighbour_;
    std::vector<uint8_t> direction_buckets_;
    std::vector<uint8_t> angle_buckets_;
};

// Appends a near descriptor for every minutia of the set, in index order: only the neighbours closer
// than 120 pixels. Descriptor i of an empty store describes minutia i.
void build_near_descriptors(const MinutiaSet& set, DescriptorStore& store);

// Appends a full descriptor of minutia `centre`: the nearest 59 of all other minutiae (the candidate
// search has room for no more), with the near count recorded as for a near descriptor.
int build_full_descriptor(const MinutiaSet& set, int centre, DescriptorStore& store);

}  // namespace scancore::features
