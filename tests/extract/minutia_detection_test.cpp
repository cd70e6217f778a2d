// Minutia detection on hand-drawn one-pixel skeletons, everything in the strict foreground.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "features/extract/extract_tuning.h"
#include "features/extract/stages.h"
#include "fixtures.h"

namespace extract_test {
namespace {

namespace ex = scancore::features::extract;
using scancore::features::DetectedMinutia;
using scancore::features::MinutiaType;

// Runs detection on a drawn skeleton, with a directional foreground everywhere and the given anisotropy.
std::vector<DetectedMinutia> detect(Image& skeleton, uint8_t anisotropy = 40) {
    // o2 is all 0, which is not kBackground, and A is uniform. code and flags are working planes,
    // and directions is an n × n buffer for the detector; only the minutiae are returned.
    const int n = skeleton.side;
    Image o2(n, 0), a(n, anisotropy), code(n), flags(n);
    std::vector<int16_t> directions(static_cast<size_t>(n) * n);
    std::vector<DetectedMinutia> minutiae;
    ex::detect_minutiae(skeleton.plane(), o2.plane(), a.plane(), code.plane(), flags.plane(), directions,
                        minutiae);
    return minutiae;
}

int count_of(const std::vector<DetectedMinutia>& m, MinutiaType type) {
    return static_cast<int>(
        std::count_if(m.begin(), m.end(), [&](const DetectedMinutia& x) { return x.type == type; }));
}

// A horizontal ridge on row 50 from column 20 to 80. Each ending points along the ridge into it: 0
// at the left end and 180 at the right end.
TEST(MinutiaDetection, StraightRidgeHasTwoEndingsPointingIntoIt) {
    Image image = white(100);
    draw_line(image, 50, 20, 50, 80);
    const auto m = detect(image);
    ASSERT_EQ(m.size(), 2u);
    // Recording order: rows from the last down, columns from the left.
    EXPECT_EQ(m[0].x, 20);
    EXPECT_EQ(m[0].y, 50);
    EXPECT_EQ(m[0].direction, 0);
    EXPECT_EQ(m[1].x, 80);
    EXPECT_EQ(m[1].direction, 180);
    EXPECT_EQ(count_of(m, MinutiaType::Ending), 2);
}

TEST(MinutiaDetection, DirectionsFollowTheStoredRowAxis) {
    Image image = white(100);
    draw_line(image, 20, 50, 80, 50);  // a column: the top end points toward larger rows
    const auto m = detect(image);
    ASSERT_EQ(m.size(), 2u);
    // The end at row 80 is recorded first because rows are scanned from the last; its direction
    // −90 points toward smaller rows.
    EXPECT_EQ(m[0].y, 80);
    EXPECT_EQ(m[0].direction, -90);
    EXPECT_EQ(m[1].y, 20);
    EXPECT_EQ(m[1].direction, 90);
}

TEST(MinutiaDetection, EndingsOfRidgesShorterThanTenTracedPixelsAreNotRecorded) {
    // A ridge of L pixels is traced in L - 1 steps from either end; more than 9 are needed.
    const std::pair<int, size_t> cases[] = {{3, 0}, {8, 0}, {10, 0}, {11, 2}, {25, 2}};
    for (const auto& [length, expected] : cases) {
        Image image = white(80);
        draw_line(image, 40, 30, 40, 30 + length - 1);
        EXPECT_EQ(detect(image).size(), expected) << "length " << length;
    }
}

TEST(MinutiaDetection, NothingIsRecordedWithinNinePixelsOfTheBorder) {
    struct Case {
        const char* name;
        std::function<void(Image&)> draw;
    };
    const int n = 100;
    // The cases cover lines reaching close to each edge, the exact margin values, a bifurcation
    // near the border and a diagonal into a corner. With n = 100, every minutia must lie in 9..90
    // on both axes.
    const Case cases[] = {
        {"left", [](Image& i) { draw_line(i, 50, 1, 50, 60); }},
        {"right", [n](Image& i) { draw_line(i, 50, 40, 50, n - 2); }},
        {"top rows", [](Image& i) { draw_line(i, 1, 50, 60, 50); }},
        {"bottom rows", [n](Image& i) { draw_line(i, 40, 50, n - 2, 50); }},
        {"eight from the border", [](Image& i) { draw_line(i, 50, 8, 50, 60); }},
        {"nine from the last column", [n](Image& i) { draw_line(i, 50, 40, 50, n - 10); }},
        {"bifurcation at the border",
         [](Image& i) { draw_line(i, 5, 5, 5, 60), draw_line(i, 5, 30, 40, 30); }},
        {"diagonal into a corner", [](Image& i) { draw_line(i, 2, 2, 60, 60); }},
    };
    for (const Case& c : cases) {
        Image image = white(n);
        c.draw(image);
        for (const DetectedMinutia& m : detect(image)) {
            EXPECT_TRUE(m.x >= 9 && m.y >= 9 && m.x <= n - 10 && m.y <= n - 10)
                << c.name << ": minutia at " << m.x << "," << m.y;
        }
    }
}

TEST(MinutiaDetection, BifurcationWithLongBranchesIsRecorded) {
    Image image = white(120);
    draw_line(image, 60, 15, 60, 60);   // stem
    draw_line(image, 60, 60, 30, 100);  // upper branch
    draw_line(image, 60, 60, 90, 100);  // lower branch
    const auto m = detect(image);
    // Both branches start at (60, 60). Apart from the fork, the stem's free end and the two branch
    // ends give three endings.
    ASSERT_EQ(count_of(m, MinutiaType::Bifurcation), 1);
    const auto b = *std::find_if(m.begin(), m.end(),
                                 [](const DetectedMinutia& x) { return x.type == MinutiaType::Bifurcation; });
    EXPECT_NEAR(b.x, 60, 1);
    EXPECT_NEAR(b.y, 60, 1);
    EXPECT_LE(std::abs(b.direction), 10);  // into the fork, toward larger columns
    EXPECT_EQ(count_of(m, MinutiaType::Ending), 3);
}

TEST(MinutiaDetection, ShortSpurIsRemovedWithItsBifurcation) {
    Image image = white(100);
    draw_line(image, 50, 10, 50, 90);
    // The spur runs from row 49 up to row 45 at column 50 and touches the main ridge at row 50.
    // Both the spur's ending and its fork must disappear.
    draw_line(image, 49, 50, 45, 50);  // a spur of five pixels
    const auto m = detect(image);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(count_of(m, MinutiaType::Ending), 2);
    EXPECT_EQ(m[0].x, 10);
    EXPECT_EQ(m[1].x, 90);
}

TEST(MinutiaDetection, EndsFacingEachOtherAcrossAGapAreNotRecorded) {
    Image image = white(120);
    // The two ridges leave a six-pixel gap between columns 55 and 62. Only the two outer ends
    // remain.
    draw_line(image, 60, 10, 60, 55);
    draw_line(image, 60, 62, 60, 110);
    const auto m = detect(image);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].x, 10);
    EXPECT_EQ(m[1].x, 110);
}

TEST(MinutiaDetection, KeepsTheFirstOneHundredAndFiftyInRecordingOrder) {
    // A grid of separate ridges, 20 pixels long: two endings each, far more than 150 in all.
    Image image = white(640);
    for (int r = 20; r < 620; r += 16) {
        // There are 38 rows, from 20 to 612, each holding 15 ridges of 20 pixels. That gives 30
        // endings per row, 1140 in all.
        for (int c = 20; c + 20 < 620; c += 40) draw_line(image, r, c, r, c + 19);
    }
    const auto m = detect(image);
    ASSERT_EQ(m.size(), static_cast<size_t>(scancore::features::kMaxDetectedMinutiae));
    // The first recorded minutia is the left end of the lowest row, because rows are scanned from
    // the last and columns from the left.
    EXPECT_EQ(m.front().y, 612);
    EXPECT_EQ(m.front().x, 20);
    for (size_t i = 1; i < m.size(); ++i) {
        const bool ordered = m[i].y < m[i - 1].y || (m[i].y == m[i - 1].y && m[i].x > m[i - 1].x);
        ASSERT_TRUE(ordered) << i;
    }
}

TEST(ClarityClass, FollowsTheMeanAnisotropyInStepsOfTwenty) {
    const std::pair<uint8_t, int> cases[] = {{0, 1},   {109, 1}, {110, 2}, {129, 2}, {130, 3},
                                             {189, 5}, {209, 6}, {229, 7}, {230, 8}, {255, 8}};
    for (const auto& [a, cls] : cases) {
        Image anisotropy(40, a);
        EXPECT_EQ(ex::clarity_class(anisotropy.plane(), 20, 20), cls) << int{a};
        // On a uniform plane, the clipped window at a corner-side pixel must give the same class
        // as an interior one.
        EXPECT_EQ(ex::clarity_class(anisotropy.plane(), 0, 39), cls) << int{a};  // clipped window
    }
}

TEST(ClarityClass, AveragesRowsEightAboveAndBelowAndColumnsEightLeftSevenRight) {
    // Inside the window 109 (class 1), outside 255: any pixel more would lift the mean to class 2.
    for (const auto& [inside, cls] : {std::pair<uint8_t, int>{109, 1}, std::pair<uint8_t, int>{110, 2}}) {
        Image anisotropy(60, 255);
        // The filled block covers 17 rows (22..38) and 16 columns (22..37) around (30, 30),
        // matching the window named in the test.
        fill_rect(anisotropy, 22, 22, 38, 37, inside);
        EXPECT_EQ(ex::clarity_class(anisotropy.plane(), 30, 30), cls) << int{inside};
    }
}

}  // namespace
}  // namespace extract_test
