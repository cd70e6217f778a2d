// Thinning, crossing counts, the gap-bridging angle and gap bridging.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "features/extract/extract_tuning.h"
#include "features/extract/row_scan.h"
#include "features/extract/stages.h"
#include "fixtures.h"

namespace extract_test {
namespace {

namespace ex = scancore::features::extract;

// Only the value 0 counts as ridge. Every other value, grey as well as 255, counts as not ridge.
int ridge_pixels(const Image& image) {
    int n = 0;
    for (const uint8_t v : image.pixels) n += v == 0;
    return n;
}

// Looks for any 2x2 square that is all ridge. A ridge one pixel wide has no such square, so
// finding one means the shape is still thick somewhere.
bool has_ridge_block(const Image& image) {
    for (int r = 0; r + 1 < image.side; ++r) {
        for (int c = 0; c + 1 < image.side; ++c) {
            if (image.at(r, c) == 0 && image.at(r + 1, c) == 0 && image.at(r, c + 1) == 0 &&
                image.at(r + 1, c + 1) == 0)
                return true;
        }
    }
    return false;
}

// Number of 8-connected groups of ridge pixels.
int ridge_components(const Image& image) {
    // A label of 0 means not yet visited, and groups are numbered from 1. The flood fill uses an
    // explicit stack rather than recursion, so large shapes cannot overflow the call stack.
    std::vector<int> label(image.pixels.size(), 0);
    int components = 0;
    for (int r = 0; r < image.side; ++r) {
        for (int c = 0; c < image.side; ++c) {
            if (image.at(r, c) != 0 || label[static_cast<size_t>(r) * image.side + c] != 0) continue;
            ++components;
            std::vector<std::pair<int, int>> stack{{r, c}};
            label[static_cast<size_t>(r) * image.side + c] = components;
            while (!stack.empty()) {
                const auto [pr, pc] = stack.back();
                stack.pop_back();
                for (int dr = -1; dr <= 1; ++dr) {
                    for (int dc = -1; dc <= 1; ++dc) {
                        const int nr = pr + dr, nc = pc + dc;
                        if (nr < 0 || nc < 0 || nr >= image.side || nc >= image.side || image.at(nr, nc) != 0)
                            continue;
                        int& l = label[static_cast<size_t>(nr) * image.side + nc];
                        // A pixel is labelled when it is pushed, not when it is popped, so it is
                        // pushed at most once. The centre (dr = dc = 0) is skipped because it
                        // already carries a label.
                        if (l == 0) l = components, stack.emplace_back(nr, nc);
                    }
                }
            }
        }
    }
    return components;
}

struct ThickShape {
    std::string name;
    std::function<void(Image&)> draw;
};

class ThinningOfThickShapes : public ::testing::TestWithParam<ThickShape> {};

// The groups are counted before thinning. Thinning must then neither split, merge nor erase any
// group, and the final check on more than 10 pixels catches a thinning that empties the image.
TEST_P(ThinningOfThickShapes, LeavesOnePixelWideConnectedRidges) {
    Image image = white(60);
    GetParam().draw(image);
    const int before = ridge_components(image);
    Image spare(image.side);
    // spare is a scratch plane of the same side for thin_ridges to work in.
    ex::thin_ridges(image.plane(), spare.plane());
    EXPECT_FALSE(has_ridge_block(image));
    EXPECT_EQ(ridge_components(image), before);
    EXPECT_GT(ridge_pixels(image), 10);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ThinningOfThickShapes,
                         ::testing::Values(ThickShape{"bar", [](Image& i) { fill_rect(i, 20, 5, 25, 54); }},
                                           ThickShape{"column",
                                                      [](Image& i) { fill_rect(i, 5, 30, 54, 33); }},
                                           ThickShape{"diagonal",
                                                      [](Image& i) {
                                                          // Four lines, each one row lower than the last, make
                                                          // a diagonal band about four pixels thick from near
                                                          // (8, 5) to (53, 47).
                                                          for (int k = 0; k < 4; ++k)
                                                              draw_line(i, 8 + k, 5, 50 + k, 47);
                                                      }},
                                           ThickShape{"cross",
                                                      [](Image& i) {
                                                          fill_rect(i, 28, 5, 32, 54);
                                                          fill_rect(i, 5, 28, 54, 32);
                                                      }},
                                           ThickShape{"ring",
                                                      [](Image& i) {
                                                          for (int r = 0; r < 60; ++r) {
                                                              for (int c = 0; c < 60; ++c) {
                                                                  const int d2 = (r - 30) * (r - 30) +
                                                                                 (c - 30) * (c - 30);
                                                                  // The ring holds pixels whose squared distance from
                                                                  // (30, 30) is between 225 and 361, about five pixels
                                                                  // wide. It is a closed loop, so thinning it must
                                                                  // leave one group with no end cut open.
                                                                  if (d2 >= 15 * 15 && d2 <= 19 * 19)
                                                                      i.at(r, c) = 0;
                                                              }
                                                          }
                                                      }}),
                         [](const ::testing::TestParamInfo<ThickShape>& shape) { return shape.param.name; });

TEST(Thinning, KeepsIsolatedPointsThinLinesWithTheirEndsAndTheFrame) {
    EXPECT_EQ(ex::kDeletionTable[255], 0);  // all eight neighbours white: an isolated point
    EXPECT_EQ(ex::kDeletionTable[247], 0);  // only the left neighbour ridge: a line end
    Image image = white(30);
    image.at(5, 5) = 0;
    draw_line(image, 15, 4, 15, 25);
    draw_line(image, 20, 3, 28, 11);
    image.at(0, 10) = image.at(29, 3) = 0;  // frame pixels are never touched
    const Image before = image;
    Image spare(image.side);
    ex::thin_ridges(image.plane(), spare.plane());
    // The isolated point, the one-pixel horizontal line, the diagonal line and the two frame
    // pixels all survive unchanged.
    EXPECT_EQ(image.pixels, before.pixels);
}

// Thinning as written: horizontal pass row by row, vertical pass column by column, straight off the image.
int reference_thinning(Image& image) {
    const int n = image.side;
    // Builds the 8-bit neighbourhood code that indexes kDeletionTable. A bit is set only when that
    // neighbour is exactly 255, so grey neighbours count like ridge here. The bits run row by row:
    // 1, 2, 4 above, 8 left, 16 right, 32, 64, 128 below.
    const auto index = [&](int r, int c) {
        int i = 0;
        const int bits[3][3] = {{1, 2, 4}, {8, 0, 16}, {32, 64, 128}};
        for (int dr = -1; dr <= 1; ++dr) {
            for (int dc = -1; dc <= 1; ++dc) {
                if ((dr != 0 || dc != 0) && image.at(r + dr, c + dc) == 255) i |= bits[dr + 1][dc + 1];
            }
        }
        return i;
    };
    int rounds = 0;
    // rounds counts every round, including the last one, which deletes nothing. An image that is
    // already thin therefore returns 1.
    for (int deleted = 1; deleted != 0; ++rounds) {
        deleted = 0;
        for (int r = 1; r < n - 1; ++r) {
            for (int c = 1; c < n - 1; ++c) {
                if (image.at(r, c) != 0) continue;
                const int i = index(r, c);
                // The horizontal pass deletes only pixels that have a white left or right
                // neighbour (bits 8 | 16). After a deletion, ++c skips the next pixel of the row,
                // so the pixel whose left neighbour has just turned white is not looked at in the
                // same pass.
                if ((i & (8 | 16)) != 0 && ex::kDeletionTable[static_cast<size_t>(i)] == 1)
                    image.at(r, c) = 255, ++deleted, ++c;
            }
        }
        // Both passes change the image while they read it, so a deletion changes the codes of
        // pixels visited later in the same pass. That is why the order of the passes, and of rows
        // and columns within them, matters pixel for pixel.
        for (int c = 1; c < n - 1; ++c) {
            for (int r = 1; r < n - 1; ++r) {
                if (image.at(r, c) != 0) continue;
                const int i = index(r, c);
                // The vertical pass needs a white pixel above or below (bits 2 | 64), and after a
                // deletion it skips the pixel just below.
                if ((i & (2 | 64)) != 0 && ex::kDeletionTable[static_cast<size_t>(i)] == 1)
                    image.at(r, c) = 255, ++deleted, ++r;
            }
        }
    }
    return rounds;
}

TEST(Thinning, MatchesTheRowThenColumnOrderOfPassesPixelForPixel) {
    for (const int seed : {1, 2, 3}) {
        Image image = ridge_rings(97, 9.0 + seed, 45);
        for (int r = 0; r < 97; ++r) {
            for (int c = 0; c < 97; ++c) {
                // A fixed arithmetic pattern marks about one pixel in 23, and each marked pixel
                // has its ridge or white value flipped. The result is noisy but can be reproduced,
                // and every pixel is 0 or 255.
                const bool noise = ((r * 31 + c * 17 + seed * 7) % 23) == 0;
                image.at(r, c) = (image.at(r, c) < 128) != noise ? 0 : 255;
            }
        }
        Image expected = image, spare(97);
        const int rounds = reference_thinning(expected);
        // Besides matching pixel for pixel, thin_ridges must return the same number of rounds as
        // the reference.
        EXPECT_EQ(ex::thin_ridges(image.plane(), spare.plane()), rounds);
        EXPECT_EQ(image.pixels, expected.pixels) << "seed " << seed;
    }
}

TEST(Thinning, MatchesThePlainPassesOnRandomBlobs) {
    // Random blobs of every density: later rounds delete where an earlier pass of the same line deleted
    // nothing, once a neighbouring line has changed.
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        std::mt19937 rng(seed);
        // Sides run from 20 to 36 and the ridge share from 30 to 79 percent, so thin runs, dense
        // blobs and images whose rows are not a multiple of the vector step are all covered.
        const int side = 20 + static_cast<int>(seed % 17);
        const uint32_t ridgeShare = 30 + seed % 50;  // percent
        Image image(side);
        for (auto& p : image.pixels) p = rng() % 100 < ridgeShare ? 0 : 255;
        Image expected = image, spare(side);
        const int rounds = reference_thinning(expected);
        ASSERT_EQ(ex::thin_ridges(image.plane(), spare.plane()), rounds) << "seed " << seed;
        ASSERT_EQ(image.pixels, expected.pixels) << "seed " << seed;
    }
}

TEST(RowScan, FindsRidgePixelsAndRunEndsAsAPlainLoopDoes) {
    // Rows of every short pattern of ridge (0), white (255) and other values, searched from every start to
    // every end, across the eight-byte steps.
    std::mt19937 rng(9);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<uint8_t> row(40);
        for (auto& p : row) {
            const uint32_t pick = rng() % 4;
            // Half of the pixels are ridge (0), a quarter are 255 and a quarter are 1 to 254. The
            // search for a non-ridge pixel must therefore stop at any non-zero value, not only at
            // 255.
            p = pick < 2 ? 0 : pick == 2 ? 255 : static_cast<uint8_t>(1 + rng() % 254);
        }
        for (int start = 0; start < 40; ++start) {
            for (int end = start; end <= 40; ++end) {
                // The expected answer is the first index in [start, end) that matches, or end when
                // none does. When end == start, both searches must return start.
                int ridge = start, other = start;
                while (ridge < end && row[static_cast<size_t>(ridge)] != 0) ++ridge;
                while (other < end && row[static_cast<size_t>(other)] == 0) ++other;
                ASSERT_EQ(ex::find_in_row<true>(row.data(), start, end), ridge)
                    << trial << " " << start << " " << end;
                ASSERT_EQ(ex::find_in_row<false>(row.data(), start, end), other)
                    << trial << " " << start << " " << end;
            }
        }
    }
}

TEST(CrossingCount, CountsWhiteToRidgeChangesAroundThePixel) {
    struct Case {
        std::vector<std::pair<int, int>> neighbours;
        int count;
    };
    // One right neighbour gives 1. The right and top-right neighbours together are one run, so
    // they also give 1. Opposite neighbours give 2, and four separated corners give 4.
    const Case cases[] = {{{}, 0},
                          {{{0, 1}}, 1},
                          {{{0, 1}, {-1, 1}}, 1},
                          {{{0, 1}, {0, -1}}, 2},
                          {{{0, 1}, {0, -1}, {1, 0}}, 3},
                          {{{-1, -1}, {-1, 1}, {1, 1}, {1, -1}}, 4}};
    for (const Case& c : cases) {
        // The pixel under test sits at the centre of a 5x5 image, so all eight of its neighbours
        // are inside.
        Image image = white(5);
        image.at(2, 2) = 0;
        for (const auto& [dr, dc] : c.neighbours) image.at(2 + dr, 2 + dc) = 0;
        EXPECT_EQ(ex::crossing_count(image.plane(), 2, 2), c.count) << c.neighbours.size();
    }
}

TEST(BridgingAngle, MirrorsTheStandardAngle) {
    struct Case {
        int toRow, toCol, angle;
    };
    // The expected angle is 180 minus the usual angle of (row, col). (10, 10) has the usual angle
    // 45 and gives 135, and (120, 100) is about 50 and gives 130.
    const Case cases[] = {{0, 10, 180},  {0, -10, 0},    {10, 0, 90},  {-10, 0, 270},
                          {10, 10, 135}, {-10, 10, 225}, {3, -200, 0}, {120, 100, 130}};
    for (const Case& c : cases)
        EXPECT_EQ(ex::bridging_angle(0, 0, c.toRow, c.toCol), c.angle) << c.toRow << "," << c.toCol;
}

// An orientation plane filled with 0. It stands against the kBackground plane of the last test,
// which stops bridging.
Image directional_everywhere(int side) {
    return Image(side, 0);
}

TEST(GapBridging, JoinsTheTwoHalvesOfABrokenRidge) {
    Image image = white(60);
    draw_line(image, 30, 5, 30, 25);
    draw_line(image, 30, 31, 30, 54);
    Image o = directional_everywhere(60);
    // The ends at columns 25 and 31 face each other across a gap of five white pixels. Exactly one
    // bridge is drawn, and it leaves row 30 ridge from column 5 to column 54.
    EXPECT_EQ(ex::bridge_gaps(image.plane(), o.plane()), 1);
    for (int c = 5; c <= 54; ++c) EXPECT_EQ(image.at(30, c), 0) << c;
}

TEST(GapBridging, LeavesEndsThatDoNotFaceEachOtherOrRidgesTooShortToTrace) {
    struct Case {
        const char* name;
        std::function<void(Image&)> draw;
    };
    // The cases are: parallel ends that do not face each other, ends at right angles, stubs only
    // three pixels long, a gap of 16 pixels (columns 21 to 36), and a crossing ridge at column 28
    // lying in the gap.
    const Case cases[] = {
        {"side by side", [](Image& i) { draw_line(i, 26, 10, 26, 40), draw_line(i, 34, 10, 34, 40); }},
        {"at right angles", [](Image& i) { draw_line(i, 30, 5, 30, 25), draw_line(i, 35, 30, 55, 30); }},
        {"short stubs", [](Image& i) { draw_line(i, 30, 20, 30, 22), draw_line(i, 30, 28, 30, 30); }},
        {"gap wider than the search",
         [](Image& i) { draw_line(i, 30, 2, 30, 20), draw_line(i, 30, 37, 30, 57); }},
        {"ridge in the gap", [](Image& i) {
             draw_line(i, 30, 5, 30, 25), draw_line(i, 30, 31, 30, 54), draw_line(i, 20, 28, 40, 28);
         }}};
    for (const Case& c : cases) {
        Image image = white(60);
        c.draw(image);
        const Image before = image;
        Image o = directional_everywhere(60);
        // Each case must report no bridge and leave every pixel as it was.
        EXPECT_EQ(ex::bridge_gaps(image.plane(), o.plane()), 0) << c.name;
        EXPECT_EQ(image.pixels, before.pixels) << c.name;
    }
}

TEST(GapBridging, IgnoresEndsInTheBackground) {
    Image image = white(60);
    draw_line(image, 30, 5, 30, 25);
    draw_line(image, 30, 31, 30, 54);
    // This is the same broken ridge that is joined above. With the orientation plane all
    // kBackground, nothing is bridged.
    Image o(60, ex::kBackground);
    EXPECT_EQ(ex::bridge_gaps(image.plane(), o.plane()), 0);
}

}  // namespace
}  // namespace extract_test
