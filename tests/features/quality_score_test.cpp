// The image quality score on small built images whose terms can be worked out by hand.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "case_name.h"
#include "features/quality_score.h"

namespace {

namespace f = scancore::features;

struct ScoreCase {
    const char* name;
    int side;
    std::function<uint8_t(int column, int row, int index)> pixel;
    int background;
    f::QualityTerms terms;  // area, dark, light, range
};

std::vector<uint8_t> build(const ScoreCase& c) {
    std::vector<uint8_t> pixels(static_cast<std::size_t>(c.side) * static_cast<std::size_t>(c.side));
    for (int row = 0; row < c.side; ++row) {
        for (int column = 0; column < c.side; ++column) {
            const int index = row * c.side + column;
            pixels[static_cast<std::size_t>(index)] = c.pixel(column, row, index);
        }
    }
    return pixels;
}

class QualityScore : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(QualityScore, TermsAsWorkedOutByHand) {
    const ScoreCase& c = GetParam();
    const std::vector<uint8_t> pixels = build(c);
    const int background = f::background_level(pixels.data(), c.side);
    EXPECT_EQ(background, c.background);
    const f::QualityTerms terms = f::quality_terms(f::grey_statistics(pixels.data(), c.side, background), c.side,
                                                   background, pixels[0]);
    EXPECT_EQ(terms.area, c.terms.area);
    EXPECT_EQ(terms.dark, c.terms.dark);
    EXPECT_EQ(terms.light, c.terms.light);
    EXPECT_EQ(terms.range, c.terms.range);
    EXPECT_EQ(f::image_quality_score(pixels.data(), c.side), c.terms.total());
}

// Worked examples (B background, D dark mean, L light mean):
//  white: B 255, no dark pixel so D = B > 220, L 255 -> light (95*10/60 = 15) capped at 10.
//  grey 200: D = B = 200 -> dark 20*30/170 = 3; L 200 -> light 40*10/60 = 6.
//  black: nothing is darker than B - 30 = -30, so D = B = 0 -> dark 220*30/170 = 38; L 0 -> 0.
//  square: 1600 pixels of 40 on 250 -> area 1600*50/51200 = 1, dark 180*30/170 = 31, range 210 -> 10.
//  sparse levels: 25 pixels of 10 do not count for the range (more than 25 needed), 26 of 100 do:
//    range (250 - 100)*10/180 = 8; D = (250 + 2600)/51 = 55 -> dark 165*30/170 = 29.
//  half dark: only the two blocks at row 32 are bright, so B = (240 + 240 + 20)/3 = 166; 51200 dark
//    pixels give the full area term 50, one fewer gives 49.
//  margin: pixels of 220 on 250 are not dark (220 + 30 is not below 250), pixels of 219 are.
INSTANTIATE_TEST_SUITE_P(
    BuiltImages, QualityScore,
    ::testing::Values(
        ScoreCase{"White", 160, [](int, int, int) -> uint8_t { return 255; }, 255, {0, 0, 10, 0}},
        ScoreCase{"Grey200", 160, [](int, int, int) -> uint8_t { return 200; }, 200, {0, 3, 6, 0}},
        ScoreCase{"Black", 160, [](int, int, int) -> uint8_t { return 0; }, 0, {0, 38, 0, 0}},
        ScoreCase{"DarkSquare", 160,
                  [](int c, int r, int) -> uint8_t { return c >= 60 && c < 100 && r >= 60 && r < 100 ? 40 : 250; },
                  250, {1, 31, 10, 10}},
        ScoreCase{"SparseLevels", 160,
                  [](int c, int r, int) -> uint8_t {
                      if (r == 0 && c < 25) return 10;
                      if (r == 1 && c < 26) return 100;
                      return 250;
                  },
                  250, {0, 29, 10, 8}},
        ScoreCase{"HalfDarkFullArea", 256, [](int, int r, int) -> uint8_t { return r < 56 ? 240 : 20; }, 166,
                  {50, 35, 10, 10}},
        ScoreCase{"HalfDarkOneShort", 256,
                  [](int, int r, int i) -> uint8_t { return r < 56 || i == 100 * 256 + 100 ? 240 : 20; }, 166,
                  {49, 35, 10, 10}},
        ScoreCase{"MarginNotDark", 160, [](int, int, int i) -> uint8_t { return i < 1600 ? 220 : 250; }, 250,
                  {0, 0, 10, 1}},
        ScoreCase{"MarginDark", 160, [](int, int, int i) -> uint8_t { return i < 1600 ? 219 : 250; }, 250,
                  {1, 0, 10, 1}}),
    case_name<ScoreCase>);

TEST(QualityScoreSides, DefinedFrom160To2500) {
    const std::vector<uint8_t> white(2501 * 2501, 255);
    EXPECT_EQ(f::image_quality_score(nullptr, 640), -1);
    EXPECT_EQ(f::image_quality_score(white.data(), 159), -1);
    EXPECT_EQ(f::image_quality_score(white.data(), 160), 10);
    EXPECT_EQ(f::image_quality_score(white.data(), 2500), 10);
    EXPECT_EQ(f::image_quality_score(white.data(), 2501), -1);
}

}  // namespace
