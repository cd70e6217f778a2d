// The matcher's parts: tolerance tables, relative neighbour values, descriptors, distance index,
// representative grid, pre-filter, the similarity formula, the rotation vote step and the search's
// bookkeeping.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

#include "case_name.h"
#include "features/match/angles.h"
#include "features/match/candidate_screen.h"
#include "features/match/distance_index.h"
#include "features/match/global_search.h"
#include "features/match/local_similarity.h"
#include "features/match/minutia_screen.h"
#include "features/match/neighbour_descriptor.h"
#include "features/match/prepared_template.h"
#include "features/match/vector_screen.h"
#include "features/match/representative_grid.h"
#include "features/match/tolerance_tables.h"
#include "synthetic_templates.h"

namespace {

namespace f = scancore::features;
constexpr double kPi = std::numbers::pi;

f::MinutiaSet set_of(const std::vector<f::TemplateMinutia>& minutiae) {
    f::MinutiaSet set;
    set.count = static_cast<int>(minutiae.size());
    for (std::size_t i = 0; i < minutiae.size(); ++i) set.minutiae[i] = minutiae[i];
    return set;
}

// ---- Tolerance tables -----------------------------------------------------------------------------

TEST(ToleranceTables, DistanceToleranceGrowsInBands) {
    const f::ToleranceTables& tables = f::tolerance_tables();
    const int cases[][2] = {{0, 8},    {24, 8},   {25, 9},   {49, 9},   {50, 10},  {74, 10}, {75, 11},
                            {99, 11},  {100, 12}, {149, 12}, {150, 13}, {199, 13}, {200, 14}, {349, 14}};
    for (const auto& c : cases) EXPECT_EQ(tables.distance[static_cast<std::size_t>(c[0])], c[1]) << "distance " << c[0];
}

TEST(ToleranceTables, AngularToleranceIsTheLargestAngleBetweenNearbyPoints) {
    const f::ToleranceTables& tables = f::tolerance_tables();
    struct Case {
        int d;
        int k;
        float expected;
    };
    const Case cases[] = {
        {0, 0, 0.7854f},    {0, 19, 0.7854f},     // row 0 is pi/4 throughout
        {1, 0, 0.7854f},                          // no triangle: |b| > 1
        {10, 0, 0.7854f},                         // arccos 0.68 = 0.823 is capped at pi/4
        {100, 0, 0.120072f},                      // arccos((2 * 100^2 - 12^2) / (2 * 100^2))
        {50, 5, 0.1653328f},                      // arccos((55^2 + 50^2 - 10^2) / (2 * 50 * 55))
        {100, 12, 1e-7f},                         // k = t: the points coincide in angle
        {100, 13, 1e-7f},  {349, 19, 1e-7f},      // beyond the tolerance
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(tables.angle[static_cast<std::size_t>(c.d)][static_cast<std::size_t>(c.k)], c.expected, 2e-6)
            << "d " << c.d << " k " << c.k;
    }
}

// ---- Relative neighbour values --------------------------------------------------------------------

struct RelativeCase {
    f::TemplateMinutia centre;
    f::TemplateMinutia neighbour;
    uint32_t distance;
    double theta;
    int relative_direction;
};

TEST(RelativeNeighbour, AnglesCountCounterClockwiseWithUpMeaningSmallerY) {
    const RelativeCase cases[] = {
        {{100, 100, 0, 1}, {110, 100, 30, 1}, 10, 0.0, 30},              // right
        {{100, 100, 0, 1}, {100, 90, 0, 1}, 10, kPi / 2, 0},             // up
        {{100, 100, 0, 1}, {90, 100, 0, 1}, 10, kPi, 0},                 // left
        {{100, 100, 0, 1}, {100, 110, 0, 1}, 10, 3 * kPi / 2, 0},        // down
        {{100, 100, 90, 1}, {100, 90, 0, 1}, 10, 0.0, 270},              // up, seen from a centre pointing up
        {{100, 100, 90, 1}, {110, 100, 0, 1}, 10, 3 * kPi / 2, 270},     // right of it
        {{100, 100, 170, 1}, {100, 100, -170, 1}, 0, 2 * kPi - 170 * kPi / 180, 20},  // same place
        {{0, 0, 0, 1}, {7, 7, 0, 1}, 10, -kPi / 4 + 2 * kPi, 0},         // 9.899 rounds up
        {{0, 0, 0, 1}, {10, 5, 0, 1}, 11, 2 * kPi - std::atan2(5, 10), 0},  // 11.18 rounds down
    };
    for (const RelativeCase& c : cases) {
        const f::RelativeNeighbour r = f::relative_neighbour(c.centre, c.neighbour, 3);
        EXPECT_EQ(r.distance, c.distance);
        EXPECT_NEAR(r.theta, c.theta, 1e-6);
        EXPECT_EQ(r.relative_direction, c.relative_direction);
        EXPECT_EQ(r.neighbour, 3);
    }
}

// ---- Descriptors ----------------------------------------------------------------------------------

TEST(NearDescriptor, ListsNeighboursCloserThan120SortedByDistanceThenAngle) {
    const f::MinutiaSet set = set_of({
        {200, 200, 0, 1},   // 0: centre
        {319, 200, 0, 1},   // 1: 119 to the right
        {320, 200, 0, 1},   // 2: 120 away: not near
        {200, 150, 0, 1},   // 3: 50 up (angle pi/2)
        {250, 200, 0, 1},   // 4: 50 right (angle 0)
        {284, 285, 0, 1},   // 5: sqrt(14281) = 119.5, near, distance 120
        {250, 200, 0, 1},   // 6: same place as 4
    });
    f::DescriptorStore store;
    f::build_near_descriptors(set, store);
    ASSERT_EQ(store.size(), 7);
    const f::NeighbourDescriptor d = store[0];
    EXPECT_EQ(d.centre, 0);
    EXPECT_EQ(d.near_count, 5);
    ASSERT_EQ(d.length, 5);
    const int order[] = {4, 6, 3, 1, 5};
    const int distances[] = {50, 50, 50, 119, 120};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(d.neighbour[i], order[i]) << "position " << i;
        EXPECT_EQ(d.distance[i], distances[i]) << "position " << i;
    }
}

// Near descriptors read each pair's angle and length from values worked out once per offset; they must
// be exactly what relative_neighbour() computes, for every offset within the near radius, seen from
// either end, whatever the centres' directions (malformed ones included).
TEST(NearDescriptor, EveryNearOffsetGivesExactlyTheRelativeNeighbourValues) {
    const int16_t directions[][2] = {{0, 0}, {90, -179}, {180, 37}, {-179, 180}, {359, -400}, {-32768, 32767}};
    for (const auto& direction : directions) {
        for (int dy = -119; dy <= 119; ++dy) {
            for (int dx = -119; dx <= 119; ++dx) {
                if (dx * dx + dy * dy >= 14400) continue;
                const f::TemplateMinutia a{300, 300, direction[0], 1};
                const f::TemplateMinutia b{static_cast<int16_t>(300 + dx), static_cast<int16_t>(300 + dy), direction[1], 1};
                f::DescriptorStore store;
                f::build_near_descriptors(set_of({a, b}), store);
                const f::RelativeNeighbour expected[] = {f::relative_neighbour(a, b, 1), f::relative_neighbour(b, a, 0)};
                for (int side = 0; side < 2; ++side) {
                    const f::NeighbourDescriptor d = store[side];
                    ASSERT_EQ(d.length, 1);
                    ASSERT_EQ(d.distance[0], expected[side].distance) << dx << "," << dy;
                    ASSERT_EQ(std::bit_cast<uint32_t>(d.theta[0]), std::bit_cast<uint32_t>(expected[side].theta))
                        << dx << "," << dy << " direction " << direction[side];
                    ASSERT_EQ(d.relative_direction[0], expected[side].relative_direction);
                }
            }
        }
    }
}

TEST(FullDescriptor, KeepsTheNearest59AndCapsDistancesForTheIndex) {
    std::vector<f::TemplateMinutia> spread;
    for (int i = 0; i < 70; ++i) spread.push_back({static_cast<int16_t>(100 * i), 0, 0, 1});
    const f::MinutiaSet set = set_of(spread);
    f::DescriptorStore store;
    const f::NeighbourDescriptor d = store[f::build_full_descriptor(set, 0, store)];
    EXPECT_EQ(d.near_count, 1);  // only the one 100 pixels away
    ASSERT_EQ(d.length, 59);
    EXPECT_EQ(d.neighbour[0], 1);
    EXPECT_EQ(d.neighbour[58], 59);
    EXPECT_EQ(d.distance[2], 300);
    EXPECT_EQ(d.distance[3], 335);  // 400 and beyond: 349 - T1[349]
    EXPECT_EQ(d.distance[58], 335);
}

// ---- Distance index -------------------------------------------------------------------------------

f::NeighbourDescriptor list_with_distances(f::DescriptorStore& store, const std::vector<uint32_t>& distances) {
    std::vector<f::RelativeNeighbour> list;
    for (const uint32_t d : distances) list.push_back({d, 0.0f, 0, static_cast<uint8_t>(list.size())});
    return store[store.add(0, static_cast<int>(list.size()), list)];
}

TEST(DistanceIndex, PointsAtTheFirstNeighbourAtLeastThatFar) {
    f::DescriptorStore store;
    f::DistanceIndex index;
    f::build_distance_index(list_with_distances(store, {5, 5, 9, 20}), index);
    for (int d = 0; d <= 5; ++d) EXPECT_EQ(index[static_cast<std::size_t>(d)], 0) << d;
    for (int d = 6; d <= 9; ++d) EXPECT_EQ(index[static_cast<std::size_t>(d)], 2) << d;
    for (int d = 10; d < 350; ++d) ASSERT_EQ(index[static_cast<std::size_t>(d)], 3) << d;

    f::build_distance_index(list_with_distances(store, {}), index);
    for (const uint8_t entry : index) ASSERT_EQ(entry, 0);
}

// ---- Representative grid --------------------------------------------------------------------------

TEST(RepresentativeGrid, KeepsTheMinutiaNearestEachCellCentre) {
    // Bounding box 0..80 x 0..160: cells 11 wide and 21 high; cell (0, 0) has its centre at (5, 10).
    const f::MinutiaSet set = set_of({
        {0, 0, 0, 1},      // 0: cell (0, 0), far from the centre
        {5, 10, 0, 1},     // 1: cell (0, 0), on the centre
        {80, 160, 0, 1},   // 2: cell (7, 7)
        {4, 9, 0, 1},      // 3: cell (0, 0), near the centre but not on it
        {44, 73, 0, 1},    // 4: cell (4, 3), centre (49, 73): 25
        {54, 73, 0, 1},    // 5: cell (4, 3), also 25: the first one stays
    });
    const f::RepresentativeGrid grid = f::build_representative_grid(set);
    EXPECT_EQ(grid.cells[f::RepresentativeGrid::cell(0, 0)], 1);
    EXPECT_EQ(grid.cells[f::RepresentativeGrid::cell(7, 7)], 2);
    EXPECT_EQ(grid.cells[f::RepresentativeGrid::cell(4, 3)], 4);
    int occupied = 0;
    for (const int8_t cell : grid.cells) occupied += cell != f::RepresentativeGrid::kEmpty;
    EXPECT_EQ(occupied, 3);
}

// ---- Pre-filter -----------------------------------------------------------------------------------

TEST(PreFilter, WithoutCoresABoxOf200AndDirectionsWithin30) {
    const f::Core none;
    const f::TemplateMinutia probe{300, 300, 170, 1};
    struct Case {
        f::TemplateMinutia gallery;
        bool worth;
    };
    const Case cases[] = {
        {{500, 100, 170, 1}, true},   {{501, 300, 170, 1}, false}, {{300, 99, 170, 1}, false},
        {{300, 300, -160, 1}, true},  // 30 across the +-180 seam
        {{300, 300, -159, 1}, false}, {{300, 300, 140, 1}, true},  {{300, 300, 139, 1}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f::worth_comparing(probe, c.gallery, none, none, false), c.worth)
            << c.gallery.x << "," << c.gallery.y << " " << c.gallery.direction;
    }
}

TEST(PreFilter, WithCoresPositionsAndDirectionsRelativeToTheCores) {
    const f::Core probe_core{100, 100, 0};
    const f::Core gallery_core{400, 400, 30};
    const f::TemplateMinutia probe{150, 120, 10, 1};  // 50, 20 from its core; core - minutia = -10
    struct Case {
        f::TemplateMinutia gallery;
        bool worth;
    };
    const Case cases[] = {
        {{450, 420, 40, 1}, true},    // same offsets and turn: a box of 200 would not matter
        {{550, 420, 40, 1}, true},    // 100 apart (city block)
        {{550, 421, 40, 1}, false},   // 101
        {{450, 420, 130, 1}, true},   // turn 90
        {{450, 420, 131, 1}, false},  // 91
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f::worth_comparing(probe, c.gallery, probe_core, gallery_core, true), c.worth)
            << c.gallery.x << "," << c.gallery.y << " " << c.gallery.direction;
    }
}

// The gallery's minutia screen lets through exactly the comparable minutiae inside the box, and of
// those at least every one whose direction passes: on clustered sets with repeated coordinates (ties
// in the axis ranking), probes on and just past the box edges, and directions across the seam and
// outside -179..180.
TEST(PreFilter, MinutiaScreenIsTheExactBoxAndASupersetOfTheDirections) {
    std::mt19937 rng(12);
    std::uniform_int_distribution<int> coordinate(100, 160);
    std::uniform_int_distribution<int> direction(-200, 200);
    std::uniform_int_distribution<int> edge(-2, 2);
    std::uniform_int_distribution<int> count(2, 100);
    for (int trial = 0; trial < 40; ++trial) {
        std::vector<f::TemplateMinutia> minutiae(static_cast<std::size_t>(count(rng)));
        for (f::TemplateMinutia& m : minutiae) {
            m = {static_cast<int16_t>(coordinate(rng) * (trial % 4 + 1)), static_cast<int16_t>(coordinate(rng) * (trial % 3 + 1)),
                 static_cast<int16_t>(direction(rng)), 1};
        }
        const f::MinutiaSet set = set_of(minutiae);
        f::DescriptorStore near;
        f::build_near_descriptors(set, near);
        f::MinutiaScreen screen;
        f::build_minutia_screen(set, near, screen);
        for (int probe_index = 0; probe_index < 30; ++probe_index) {
            // Put the probe exactly 200 (+-2) away from some gallery minutia on one axis or both.
            const f::TemplateMinutia& anchor = minutiae[static_cast<std::size_t>(probe_index) % minutiae.size()];
            const f::TemplateMinutia probe{static_cast<int16_t>(anchor.x + (probe_index % 2 ? 200 + edge(rng) : edge(rng))),
                                           static_cast<int16_t>(anchor.y - (probe_index % 3 ? 200 + edge(rng) : edge(rng))),
                                           static_cast<int16_t>(direction(rng)), 1};
            const f::MinutiaScreen::Bits visited = screen.without_cores(probe);
            for (int g = 0; g < set.count; ++g) {
                const f::TemplateMinutia& m = minutiae[static_cast<std::size_t>(g)];
                const bool comparable = near[g].near_count >= 2;
                const bool in_box = std::abs(m.x - probe.x) <= 200 && std::abs(m.y - probe.y) <= 200;
                const bool let_through = ((visited[static_cast<std::size_t>(g / 64)] >> (g % 64)) & 1U) != 0;
                const bool worth = f::worth_comparing(probe, m, f::Core{}, f::Core{}, false);
                ASSERT_EQ(let_through && !f::directions_within_limit(probe, m), let_through && !worth);
                ASSERT_TRUE(!let_through || (comparable && in_box)) << trial << " " << probe_index << " " << g;
                ASSERT_TRUE(let_through || !(comparable && worth)) << trial << " " << probe_index << " " << g;
            }
        }
    }
}

// ---- Local similarity -----------------------------------------------------------------------------

TEST(LocalSimilarity, FormulaCountsTheCentresAsAPair) {
    EXPECT_NEAR(f::similarity_from_pairs(4, 4, 6), 5.0 / 6 + 0.2, 1e-12);          // norm 74/12 = 6
    EXPECT_NEAR(f::similarity_from_pairs(4, 5, 6), 5.0 / 6 + 0.2 - 0.02, 1e-12);   // norm 85/13 = 6
    EXPECT_NEAR(f::similarity_from_pairs(10, 10, 10), 1.0 + 0.44, 1e-12);
    EXPECT_NEAR(f::similarity_from_pairs(2, 2, 59), 3.0 / 57 + 0.12, 1e-12);      // norm 3609/63 = 57
}

TEST(LocalSimilarity, VoteStepRoundsHalvesTowardZero) {
    const int cases[][2] = {{0, 0}, {4, 0}, {5, 0}, {6, 1}, {14, 1}, {15, 1}, {16, 2}, {25, 2}, {29, 3},
                            {-5, 0}, {-6, -1}, {-15, -1}, {-16, -2}, {-29, -3}};
    for (const auto& c : cases) EXPECT_EQ(f::vote_step(c[0]), c[1]) << c[0];
}

// A neighbourhood of hand-placed neighbours, each with its own relative direction far from the
// others so that only the intended pairs can form.
TEST(LocalSimilarity, PairsTheAgreeingNeighboursOfTwoNeighbourhoods) {
    const std::vector<f::TemplateMinutia> shared = {
        {200, 200, 0, 1}, {240, 200, 60, 1}, {200, 140, 120, 1}, {130, 230, 180, 1}, {260, 280, -60, 1},
    };
    std::vector<f::TemplateMinutia> probe_side = shared;
    probe_side.push_back({200, 290, -120, 1});  // only the probe has this one
    std::vector<f::TemplateMinutia> gallery_side = shared;
    gallery_side.push_back({150, 150, 30, 1});  // only the gallery has these two
    gallery_side.push_back({290, 180, -150, 1});

    f::DescriptorStore probe_store;
    f::DescriptorStore gallery_store;
    f::build_near_descriptors(set_of(probe_side), probe_store);
    f::build_near_descriptors(set_of(gallery_side), gallery_store);
    const f::NeighbourDescriptor probe = probe_store[0];
    const f::NeighbourDescriptor gallery = gallery_store[0];
    ASSERT_EQ(probe.length, 5);
    ASSERT_EQ(gallery.length, 6);
    f::DistanceIndex index;
    f::build_distance_index(gallery, index);
    f::CandidateScreen unscreened;
    const double h = f::local_similarity(probe, f::GalleryNeighbourhood{gallery, index, unscreened}, f::tolerance_tables());
    EXPECT_NEAR(h, f::similarity_from_pairs(4, 5, 6), 1e-12);
}

// A caller that only wants similarities above a floor may get 0 for one at or below it, never a
// different value for one above it.
TEST(LocalSimilarity, GivingUpEarlyLosesNothingAboveTheFloor) {
    std::mt19937 rng(9);
    const f::ToleranceTables& tables = f::tolerance_tables();
    int above = 0;
    for (int trial = 0; trial < 6; ++trial) {
        const synthetic::Finger a = synthetic::random_finger(rng, 60);
        const synthetic::Finger b = trial % 2 == 0 ? synthetic::second_impression(rng, a, 2, 6, 6, 6) : synthetic::random_finger(rng, 60);
        f::DescriptorStore probe;
        f::DescriptorStore gallery;
        f::build_near_descriptors(set_of(a.minutiae), probe);
        f::build_near_descriptors(set_of(b.minutiae), gallery);
        for (int g = 0; g < gallery.size(); ++g) {
            const f::NeighbourDescriptor listed = gallery[g];
            f::DistanceIndex index;
            f::CandidateScreen screen;
            f::build_distance_index(listed, index);
            f::build_candidate_screen(listed, index, tables, screen);
            const f::CandidateScreen unscreened;
            for (int p = 0; p < probe.size(); ++p) {
                const double exact = f::local_similarity(probe[p], {listed, index, unscreened}, tables);
                for (const double floor : {0.2, 0.5, 0.9}) {
                    const double quick = f::local_similarity(probe[p], {listed, index, screen}, tables, floor);
                    if (exact > floor) {
                        ASSERT_EQ(quick, exact) << "floor " << floor;
                        ++above;
                    } else {
                        ASSERT_TRUE(quick == exact || quick == 0.0) << "floor " << floor;
                    }
                }
            }
        }
    }
    EXPECT_GT(above, 100);  // the genuine trials give plenty of strong agreement
}

// Two minutiae at the same place: a probe neighbour at distance 0 reads row 0 of the angular
// tolerance (pi/4) against the gallery neighbour it examines first, however far that one is. Here the
// probe centre's twin meets a gallery neighbour 40 pixels out at 0.7 radians (beyond every bound of
// rows 26..40, within pi/4) with the same relative direction, and pairs with it. The screen must let
// that through, or the screened search pairs one neighbour fewer than the plain one.
TEST(LocalSimilarity, ScreenKeepsANeighbourAtTheCentresPlace) {
    const f::TemplateMinutia centre{300, 300, 0, 1};
    const std::vector<f::TemplateMinutia> shared = {{380, 300, 100, 1}, {300, 210, -100, 1}, {230, 350, 20, 1}};
    std::vector<f::TemplateMinutia> probe_side = {centre, {300, 300, 50, 1}};  // the twin
    std::vector<f::TemplateMinutia> gallery_side = {centre, {331, 274, 50, 1}};  // 40 pixels out, 0.698 rad
    probe_side.insert(probe_side.end(), shared.begin(), shared.end());
    gallery_side.insert(gallery_side.end(), shared.begin(), shared.end());
    const f::ToleranceTables& tables = f::tolerance_tables();
    f::DescriptorStore probe_store;
    f::DescriptorStore gallery_store;
    f::build_near_descriptors(set_of(probe_side), probe_store);
    f::build_near_descriptors(set_of(gallery_side), gallery_store);
    const f::NeighbourDescriptor gallery = gallery_store[0];
    f::DistanceIndex index;
    f::CandidateScreen screen;
    const f::CandidateScreen unscreened;
    f::build_distance_index(gallery, index);
    f::build_candidate_screen(gallery, index, tables, screen);
    ASSERT_TRUE(screen.usable);
    const double plain = f::local_similarity(probe_store[0], {gallery, index, unscreened}, tables);
    EXPECT_NEAR(plain, f::similarity_from_pairs(4, 4, 4), 1e-12);  // the twin pairs too
    EXPECT_EQ(f::local_similarity(probe_store[0], {gallery, index, screen}, tables), plain);
}

// The candidate screen is a superset of the exact candidate test: every gallery neighbour a probe
// neighbour examines and accepts (relative directions less than 30 apart, angles within the tolerance
// plus 8 degrees) is let through by the screen's masks. Probe neighbours at distances 0..335, the
// largest a descriptor holds (past the last distance key too), at the centre's place, and at angles and directions on and just
// beside bucket edges and the 0 / 2pi seam.
TEST(CandidateScreen, LetsThroughEveryNeighbourTheExactTestAccepts) {
    const f::ToleranceTables& tables = f::tolerance_tables();
    std::mt19937 rng(14);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_int_distribution<int> any_direction(0, 359);
    std::vector<int> probe_distances;
    for (int d = 0; d < f::tuning::kMaxIndexedDistance; d += 1 + d / 60) probe_distances.push_back(d);
    probe_distances.push_back(f::tuning::kMaxIndexedDistance);
    auto prepared = std::make_unique<f::PreparedTemplate>();
    int accepted = 0;
    for (int trial = 0; trial < 6; ++trial) {
        const synthetic::Finger finger = trial % 2 == 0 ? synthetic::random_finger(rng, 40 + 10 * trial)
                                                        : synthetic::random_finger(rng, 90, 4, 80, 80);
        const synthetic::TemplateBytes bytes = synthetic::to_template(finger);
        ASSERT_TRUE(f::prepare_template(bytes.data(), *prepared, f::Screening::WithoutPlanes));
        for (int g = 0; g < prepared->set.count; ++g) {
            const auto ga = static_cast<std::size_t>(g);
            const f::CandidateScreen& screen = prepared->screen[ga];
            if (!screen.usable) continue;
            const f::NeighbourDescriptor gallery = prepared->near[g];
            for (const int probe_distance : probe_distances) {
                const f::ExaminedRange range = f::examined_range(probe_distance, prepared->index[ga], tables);
                for (int q = range.lowest(); q <= range.highest(); ++q) {
                    const auto qa = static_cast<std::size_t>(q);
                    // Probe values near the gallery neighbour's own, on both sides of the limits.
                    for (int sample = 0; sample < 24; ++sample) {
                        const int direction = sample % 4 == 0 ? any_direction(rng)
                                                              : (gallery.relative_direction[qa] + 360 + (sample * 7) % 61 - 30) % 360;
                        float theta = gallery.theta[qa] + (unit(rng) - 0.5f) * 2.0f;
                        if (theta < 0.0f) theta += 2.0f * static_cast<float>(kPi);
                        if (theta >= 2.0f * static_cast<float>(kPi)) theta -= 2.0f * static_cast<float>(kPi);
                        const int direction_difference = f::wrap_degrees(direction - gallery.relative_direction[qa]);
                        if (std::abs(direction_difference) >= 30) continue;
                        const int row = std::min(probe_distance, static_cast<int>(gallery.distance[qa]));
                        const int step = std::min(std::abs(gallery.distance[qa] - probe_distance), 19);
                        const float angle_difference = f::wrap_radians(theta - gallery.theta[qa]);
                        if (!(tables.angle_with_margin[static_cast<std::size_t>(row)][static_cast<std::size_t>(step)] >
                              std::fabs(angle_difference))) {
                            continue;
                        }
                        ++accepted;
                        const uint8_t angle_key = probe_distance == 0 ? f::kAnyBucket : f::angle_bucket(theta);
                        const uint64_t through = screen.examined(probe_distance) & screen.agreeing(f::direction_bucket(direction), angle_key);
                        ASSERT_NE((through >> q) & 1U, 0U) << "gallery minutia " << g << " neighbour " << q << " probe distance "
                                                           << probe_distance << " direction " << direction << " theta " << theta;
                    }
                }
            }
        }
    }
    EXPECT_GT(accepted, 10000);
}

// The screen's masks as their definition gives them, bucket by bucket: a direction bucket holds the
// neighbours whose relative direction lies less than 30 degrees (circularly) from some direction in
// it, the any-bucket holds all; each neighbour's angle buckets are one circular run around its own
// bucket, or none. Ordinary and crowded templates, and ones with directions out of range.
TEST(CandidateScreen, MasksHoldEachNeighbourInTheBucketsItReaches) {
    std::mt19937 rng(15);
    auto prepared = std::make_unique<f::PreparedTemplate>();
    constexpr int kBuckets = f::tuning::kScreenBuckets;
    constexpr int kBucketDegrees = f::tuning::kScreenBucketDegrees;
    for (int trial = 0; trial < 6; ++trial) {
        synthetic::Finger finger = trial % 3 == 1 ? synthetic::random_finger(rng, 60, 4, 70, 70) : synthetic::random_finger(rng, 40 + 9 * trial);
        if (trial % 3 == 2) {
            for (std::size_t i = 0; i < finger.minutiae.size(); i += 5) finger.minutiae[i].direction = static_cast<int16_t>(400 + 97 * i);
        }
        const synthetic::TemplateBytes bytes = synthetic::to_template(finger);
        ASSERT_TRUE(f::prepare_template(bytes.data(), *prepared, f::Screening::WithoutPlanes));
        for (int g = 0; g < prepared->set.count; ++g) {
            const f::CandidateScreen& screen = prepared->screen[static_cast<std::size_t>(g)];
            if (!screen.usable) continue;
            const f::NeighbourDescriptor gallery = prepared->near[g];
            EXPECT_EQ(screen.direction[f::kAnyBucket], ~uint64_t{0});
            EXPECT_EQ(screen.angle[f::kAnyBucket], ~uint64_t{0});
            for (int q = 0; q < gallery.length; ++q) {
                const int own = gallery.relative_direction[q];
                for (int b = 0; b < kBuckets; ++b) {
                    bool reached = gallery.direction_buckets[q] == f::kAnyBucket;
                    for (int v = b * kBucketDegrees; v < (b + 1) * kBucketDegrees; ++v) reached = reached || std::abs(f::wrap_degrees(v - own)) < 30;
                    ASSERT_EQ(((screen.direction[static_cast<std::size_t>(b)] >> q) & 1U) != 0, reached)
                        << "minutia " << g << " neighbour " << q << " direction bucket " << b;
                }
                // Runs of the angle buckets: how often the bit switches on going once around.
                int switches_on = 0;
                int held = 0;
                for (int b = 0; b < kBuckets; ++b) {
                    const bool here = ((screen.angle[static_cast<std::size_t>(b)] >> q) & 1U) != 0;
                    const bool before = ((screen.angle[static_cast<std::size_t>((b + kBuckets - 1) % kBuckets)] >> q) & 1U) != 0;
                    switches_on += here && !before;
                    held += here;
                }
                ASSERT_LE(switches_on, 1) << "minutia " << g << " neighbour " << q;
                if (held != 0 && gallery.angle_buckets[q] != f::kAnyBucket) {
                    ASSERT_NE((screen.angle[gallery.angle_buckets[q]] >> q) & 1U, 0U) << "minutia " << g << " neighbour " << q;
                }
            }
            const uint64_t beyond = gallery.length < 64 ? ~uint64_t{0} << gallery.length : 0;
            for (int b = 0; b < kBuckets; ++b) {
                ASSERT_EQ(screen.direction[static_cast<std::size_t>(b)] & beyond, 0U);
                ASSERT_EQ(screen.angle[static_cast<std::size_t>(b)] & beyond, 0U);
            }
        }
    }
}

// The vector screen answers as the scalar one, and leaves the same positions (and the same probe
// neighbours with any) for the candidate search, for every representative against every gallery descriptor and every number of pairs needed, on ordinary, crowded (near lists of up to 64) and sparse
// templates (full descriptors, whose far neighbours the planes do not hold: those keys say so).
TEST(CandidateScreen, BytePlanesGiveTheScalarAnswer) {
    if (!f::vector_screen_available()) GTEST_SKIP() << "no vector screen on this processor";
    std::mt19937 rng(13);
    std::vector<std::unique_ptr<f::PreparedTemplate>> prepared;
    for (int i = 0; i < 9; ++i) {
        synthetic::Finger finger = i % 3 == 1 ? synthetic::random_finger(rng, 100, 3, 60, 60) : synthetic::random_finger(rng, 30 + 7 * i);
        if (i % 3 == 2) {
            for (auto& m : finger.minutiae) {
                m.x = static_cast<int16_t>(m.x * 5 - 1300);
                m.y = static_cast<int16_t>(m.y * 5 - 1300);
            }
        }
        prepared.push_back(std::make_unique<f::PreparedTemplate>());
        const synthetic::TemplateBytes bytes = synthetic::to_template(finger);
        ASSERT_TRUE(f::prepare_template(bytes.data(), *prepared.back(), f::Screening::With));
    }
    int compared = 0;
    int passed = 0;
    int unfit = 0;
    f::PlaneAgreement agreement;
    for (const auto& probe : prepared) {
        for (const f::ProbeScreenKeys& keys : probe->representative_keys) {
            if (keys.length == 0) continue;
            if (!keys.fits_planes) {
                ++unfit;
                continue;
            }
            for (const auto& gallery : prepared) {
                for (int g = 0; g < gallery->set.count; ++g) {
                    const auto ga = static_cast<std::size_t>(g);
                    const f::PlaneSpan span = gallery->plane_span[ga];
                    ASSERT_EQ(span.count != 0, gallery->screen[ga].usable && gallery->screen[ga].length > 0);
                    if (span.count == 0) continue;
                    // What the planes leave for the candidate search is the scalar screen's positions.
                    const f::CandidateScreen& screen = gallery->screen[ga];
                    f::may_enter_top_by_planes(keys, gallery->plane_index[ga], gallery->planes.data() + span.first, span.count, 0, agreement);
                    uint64_t with_positions = 0;
                    for (int p = 0; p < keys.length; ++p) {
                        const auto pa = static_cast<std::size_t>(p);
                        const uint64_t positions =
                            screen.examined_at[keys.distance[pa]] & screen.direction[keys.direction[pa]] & screen.angle[keys.angle[pa]];
                        ASSERT_EQ(agreement.positions(p), positions) << "probe neighbour " << p << " gallery minutia " << g;
                        with_positions |= uint64_t{positions != 0} << p;
                    }
                    // ... and the same probe neighbours with any, which are all the candidate search visits.
                    ASSERT_EQ(agreement.lanes_agreeing, with_positions) << "gallery minutia " << g;
                    for (int needed = 0; needed <= keys.length + 1; ++needed) {
                        const bool scalar = f::may_enter_top(keys, gallery->screen[ga], needed);
                        ASSERT_EQ(f::may_enter_top_by_planes(keys, gallery->plane_index[ga], gallery->planes.data() + span.first, span.count, needed, agreement), scalar)
                            << "needed " << needed << " gallery minutia " << g;
                        ++compared;
                        passed += scalar;
                    }
                }
            }
        }
    }
    EXPECT_GT(unfit, 0);
    EXPECT_GT(passed, 1000);
    EXPECT_GT(compared - passed, 1000);
}

// ---- The search's bookkeeping ---------------------------------------------------------------------

struct TallyCase {
    const char* name;
    std::vector<double> similarities;
    std::optional<f::SearchEnding> ending;  // and at which similarity: the last one
    double exhausted_score;
};

class SearchTallyCase : public ::testing::TestWithParam<TallyCase> {};

TEST_P(SearchTallyCase, EndsOnStrongAgreementOrAveragesTheBestFive) {
    const TallyCase& c = GetParam();
    f::SearchTally tally;
    std::optional<f::SearchEnding> ending;
    for (std::size_t i = 0; i < c.similarities.size(); ++i) {
        ending = tally.record(c.similarities[i]);
        if (i + 1 < c.similarities.size()) {
            ASSERT_FALSE(ending) << "stopped early at " << i;
        }
    }
    EXPECT_EQ(ending, c.ending);
    if (!c.ending) {
        EXPECT_NEAR(tally.exhausted_score(), c.exhausted_score, 1e-12);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, SearchTallyCase,
    ::testing::Values(
        TallyCase{"AboveOne", {0.5, 1.01}, f::SearchEnding::OneVeryStrong, 0},
        TallyCase{"ExactlyOneIsNotAShortCut", {1.0}, std::nullopt, 0.2},
        TallyCase{"TwoAbove08", {0.81, 0.5, 0.85}, f::SearchEnding::TwoStrong, 0},
        TallyCase{"FifthBestAbove065", {0.7, 0.7, 0.7, 0.7, 0.66}, f::SearchEnding::FiveGood, 0},
        TallyCase{"FifthBestAt065", {0.7, 0.7, 0.7, 0.7, 0.65}, std::nullopt, (4 * 0.7 + 0.65) / 5},
        TallyCase{"MeanOfTheBestFive", {0.5, 0.2, 0.4, 0.35, 0.31, 0.31, 0.25}, std::nullopt, (0.5 + 0.4 + 0.35 + 0.31 + 0.31) / 5},
        TallyCase{"NothingAbove03", {0.3, 0.25, 0.21, 0.29}, std::nullopt, 0},
        TallyCase{"OneStrongCountsOnce", {0.81, 0.25}, std::nullopt, (0.81 + 0.25) / 5},
        TallyCase{"NotAbove02IsIgnored", {0.2, 0.2, 0.2, 0.2, 0.2, 0.31}, std::nullopt, 0.31 / 5}),
    case_name<TallyCase>);

}  // namespace
