#include "features/match/neighbour_descriptor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "features/feature_tuning.h"
#include "features/match/candidate_screen.h"

namespace scancore::features {

namespace t = tuning;

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

int64_t squared_distance(const TemplateMinutia& a, const TemplateMinutia& b) {
    const int64_t dx = int64_t{b.x} - a.x;
    const int64_t dy = int64_t{b.y} - a.y;
    return dx * dx + dy * dy;
}

// Whole part, plus one when the fractional part exceeds one half.
uint32_t rounded_distance(double length) {
    const double whole = std::floor(length);
    return static_cast<uint32_t>(whole) + (length - whole > 0.5 ? 1U : 0U);
}

// Stable insertion by (distance, theta): a new entry goes after existing equal entries.
void insert_sorted(RelativeNeighbour* list, int& length, const RelativeNeighbour& entry) {
    int at = length;
    while (at > 0 && (list[at - 1].distance > entry.distance ||
                      (list[at - 1].distance == entry.distance && list[at - 1].theta > entry.theta))) {
        list[at] = list[at - 1];
        --at;
    }
    list[at] = entry;
    ++length;
}

}  // namespace

namespace {

// The angle of the line from a centre to a point dx to the right and dy up of it, against the x axis:
// (-pi, pi], 0 for the centre itself. Depends on dy only through its square and its sign.
double line_angle(double dx, double dy, double length) {
    if (dx == 0.0 && dy == 0.0) return 0.0;
    const double line = std::acos(dx / length);
    return dy < 0.0 ? -line : line;
}

RelativeNeighbour relative_values(double line, uint32_t distance, double own, const TemplateMinutia& centre,
                                  const TemplateMinutia& neighbour, uint8_t neighbour_index) {
    double theta = line - own;
    if (line < own) theta += kTwoPi;

    int relative_direction = neighbour.direction - centre.direction;
    if (neighbour.direction < centre.direction) relative_direction += 360;

    RelativeNeighbour entry;
    entry.distance = distance;
    entry.theta = static_cast<float>(theta);
    entry.relative_direction = static_cast<int16_t>(relative_direction);
    entry.neighbour = neighbour_index;
    return entry;
}

double own_angle(const TemplateMinutia& centre) { return centre.direction * kPi / 180.0; }

// The largest offset on one axis between near minutiae.
constexpr int kNearReach = 119;
static_assert(kNearReach * kNearReach < t::kNearRadiusSquared && (kNearReach + 1) * (kNearReach + 1) >= t::kNearRadiusSquared);

// The line angle and rounded length of every offset two near minutiae can have, worked out once by the
// same expressions relative_neighbour() evaluates (so with the same results): the near descriptors of
// a template read them instead of calling acos and sqrt for every pair.
class NearOffsets {
public:
    static const NearOffsets& table() {
        static const NearOffsets offsets;
        return offsets;
    }

    // dy counts up (as in line_angle); both offsets within kNearReach.
    double line(int dx, int dy) const {
        const double upper = lines_[at(dx, dy)];
        return dy < 0 ? -upper : upper;
    }
    uint32_t distance(int dx, int dy) const { return distances_[at(dx, dy)]; }

private:
    static constexpr int kColumns = 2 * kNearReach + 1;  // dx = -119..119
    static constexpr int kRows = kNearReach + 1;         // |dy| = 0..119

    static std::size_t at(int dx, int dy) {
        return static_cast<std::size_t>((dy < 0 ? -dy : dy) * kColumns + dx + kNearReach);
    }

    NearOffsets() {
        for (int dy = 0; dy <= kNearReach; ++dy) {
            for (int dx = -kNearReach; dx <= kNearReach; ++dx) {
                const double x = dx;
                const double y = dy;
                const double length = std::sqrt(x * x + y * y);
                lines_[at(dx, dy)] = line_angle(x, y, length);
                distances_[at(dx, dy)] = static_cast<uint8_t>(rounded_distance(length));
            }
        }
    }

    std::array<double, kColumns * kRows> lines_;
    std::array<uint8_t, kColumns * kRows> distances_;
};

}  // namespace

RelativeNeighbour relative_neighbour(const TemplateMinutia& centre, const TemplateMinutia& neighbour,
                                     uint8_t neighbour_index) {
    const double dx = static_cast<double>(neighbour.x) - centre.x;
    const double dy = static_cast<double>(centre.y) - neighbour.y;  // up is positive
    const double length = std::sqrt(dx * dx + dy * dy);
    return relative_values(line_angle(dx, dy, length), rounded_distance(length), own_angle(centre), centre, neighbour,
                           neighbour_index);
}

void DescriptorStore::clear() {
    heads_.clear();
    distance_.clear();
    theta_.clear();
    relative_direction_.clear();
    neighbour_.clear();
    direction_buckets_.clear();
    angle_buckets_.clear();
}

int DescriptorStore::add(int centre, int near_count, std::span<const RelativeNeighbour> list) {
    const std::size_t offset = distance_.size();
    heads_.push_back(Head{static_cast<uint16_t>(offset), static_cast<uint8_t>(list.size()),
                          static_cast<uint8_t>(near_count), static_cast<uint8_t>(centre)});
    const std::size_t end = offset + list.size();
    distance_.resize(end);
    theta_.resize(end);
    relative_direction_.resize(end);
    neighbour_.resize(end);
    direction_buckets_.resize(end);
    angle_buckets_.resize(end);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const RelativeNeighbour& entry = list[i];
        distance_[offset + i] = static_cast<uint16_t>(std::min<uint32_t>(entry.distance, t::kMaxIndexedDistance));
        theta_[offset + i] = entry.theta;
        relative_direction_[offset + i] = entry.relative_direction;
        neighbour_[offset + i] = entry.neighbour;
        direction_buckets_[offset + i] = direction_bucket(entry.relative_direction);
        // A neighbour at the centre's place reads row 0 of the angular tolerance (pi/4) against any
        // neighbour it is compared with, near or far: the screen lets it agree in angle with everything.
        angle_buckets_[offset + i] = entry.distance == 0 ? kAnyBucket : angle_bucket(entry.theta);
    }
    return static_cast<int>(heads_.size()) - 1;
}

void build_near_descriptors(const MinutiaSet& set, DescriptorStore& store) {
    const NearOffsets& offsets = NearOffsets::table();
    std::array<RelativeNeighbour, kMaxNeighbours> list;
    for (int c = 0; c < set.count; ++c) {
        const TemplateMinutia& centre = set.minutiae[static_cast<std::size_t>(c)];
        const double own = own_angle(centre);
        int length = 0;
        for (int n = 0; n < set.count; ++n) {
            if (n == c) continue;
            const TemplateMinutia& other = set.minutiae[static_cast<std::size_t>(n)];
            if (squared_distance(centre, other) >= t::kNearRadiusSquared) continue;
            const int dx = other.x - centre.x;
            const int dy = centre.y - other.y;  // up is positive
            insert_sorted(list.data(), length,
                          relative_values(offsets.line(dx, dy), offsets.distance(dx, dy), own, centre, other,
                                          static_cast<uint8_t>(n)));
        }
        store.add(c, length, std::span(list.data(), static_cast<std::size_t>(length)));
    }
}

int build_full_descriptor(const MinutiaSet& set, int centre_index, DescriptorStore& store) {
    std::array<RelativeNeighbour, kMaxNeighbours> list;
    const TemplateMinutia& centre = set.minutiae[static_cast<std::size_t>(centre_index)];
    int length = 0;
    int near_count = 0;
    for (int n = 0; n < set.count; ++n) {
        if (n == centre_index) continue;
        const TemplateMinutia& other = set.minutiae[static_cast<std::size_t>(n)];
        if (squared_distance(centre, other) < t::kNearRadiusSquared) ++near_count;
        insert_sorted(list.data(), length, relative_neighbour(centre, other, static_cast<uint8_t>(n)));
    }
    const int kept = std::min(length, t::kMaxProbeNeighbours);
    return store.add(centre_index, near_count, std::span(list.data(), static_cast<std::size_t>(kept)));
}

}  // namespace scancore::features
