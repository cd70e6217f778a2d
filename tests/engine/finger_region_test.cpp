// The finger-region analysis on drawn images: ridge directions, a finger-sized patch of ridges found with
// its bounding box, and patches too small or too thin to be a finger.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "api/imaging/finger_region.h"

namespace img = scancore::imaging;

namespace {

constexpr uint8_t kBackground = 200;
constexpr uint8_t kRidge = 0;

// A blank platen with dark ridges (period 8, 4 pixels wide) inside the given shape.
template <class Inside>
std::vector<uint8_t> ridges(int width, int height, bool horizontal, Inside inside) {
    std::vector<uint8_t> im(size_t(width) * size_t(height), kBackground);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (inside(x, y) && ((horizontal ? y : x) % 8) < 4) im[size_t(y) * size_t(width) + size_t(x)] = kRidge;
    return im;
}

TEST(RidgeTest, DirectionOfStripes) {
    const auto everywhere = [](int, int) { return true; };
    const auto across = ridges(64, 64, true, everywhere);
    const auto down = ridges(64, 64, false, everywhere);
    const std::vector<uint8_t> blank(64 * 64, kBackground);
    EXPECT_EQ(img::ridge_code(across.data(), 64, 64, 24, 24), 1) << "horizontal ridges";
    EXPECT_EQ(img::ridge_code(down.data(), 64, 64, 24, 24), 3) << "vertical ridges";
    EXPECT_EQ(img::ridge_code(blank.data(), 64, 64, 24, 24), 0) << "no ridges";
    // Cells at the border are tested from a point kept 4 .. size-13 inside.
    EXPECT_EQ(img::ridge_code(across.data(), 64, 64, 0, 0), 1);
    EXPECT_EQ(img::ridge_code(across.data(), 64, 64, 63, 63), 1);
}

TEST(FingerRegion, AFingerSizedPatchIsFoundWithItsBox) {
    const int cx = 320, cy = 300, r = 150;
    const auto im = ridges(640, 640, true, [&](int x, int y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; });
    img::FingerRegionAnalyser analyser;
    const img::FingerRegion region = analyser.analyse(im.data(), 640, 640);
    EXPECT_EQ(region.background, kBackground);
    const double disk_cells = M_PI * r * r / 64.0;
    EXPECT_GT(region.cells, int(0.6 * disk_cells));
    EXPECT_LE(region.cells, int(disk_cells) + 60);
    EXPECT_NEAR(region.box.left, (cx - r) / 8, 2);
    EXPECT_NEAR(region.box.right, (cx + r) / 8, 2);
    EXPECT_NEAR(region.box.top, (cy - r) / 8, 2);
    EXPECT_NEAR(region.box.bottom, (cy + r) / 8, 2);

    // The analyser keeps nothing of one image for the next.
    const std::vector<uint8_t> blank(640 * 640, kBackground);
    EXPECT_EQ(analyser.analyse(blank.data(), 640, 640).cells, 0);
    EXPECT_EQ(analyser.analyse(im.data(), 640, 640).cells, region.cells);
}

TEST(FingerRegion, TooSmallOrTooThinIsNoFinger) {
    struct Case {
        const char* what;
        int x0, y0, x1, y1;  // patch of ridges [x0, x1) x [y0, y1)
    };
    const Case cases[] = {
        {"8 x 8 cells", 200, 200, 264, 264},
        {"6 cells wide, 50 high", 200, 100, 248, 500},
        {"50 cells wide, 6 high", 100, 200, 500, 248},
    };
    for (const Case& c : cases) {
        const auto im = ridges(640, 640, false, [&](int x, int y) { return x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1; });
        img::FingerRegionAnalyser analyser;
        EXPECT_EQ(analyser.analyse(im.data(), 640, 640).cells, 0) << c.what;
    }
    const std::vector<uint8_t> black(400 * 400, 0);
    img::FingerRegionAnalyser analyser;
    EXPECT_EQ(analyser.analyse(black.data(), 400, 400).cells, 0) << "a black image";
}

}  // namespace
