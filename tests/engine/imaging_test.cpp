// The image functions of frame processing: spot means and background level, shading (header rules,
// adaptation to the background level, the block-wise addition), the image mark, and the raw frame
// fix-ups and cuts.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "api/imaging/frame_layout.h"
#include "api/imaging/image_mark.h"
#include "api/imaging/imaging_tuning.h"
#include "api/imaging/shading.h"
#include "api/imaging/spot_means.h"

namespace img = scancore::imaging;

namespace {

// A row-major test image of one byte per pixel; at indexes with the width as stride and fill
// writes a rectangle, both leaving bounds to the caller.
struct Image {
    int width;
    int height;
    std::vector<uint8_t> pixels;
    Image(int w, int h, uint8_t value) : width(w), height(h), pixels(size_t(w) * size_t(h), value) {}
    uint8_t& at(int x, int y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    void fill(int x, int y, int w, int h, uint8_t value) {
        for (int r = y; r < y + h; ++r)
            for (int c = x; c < x + w; ++c) at(c, r) = value;
    }
};

// ---- spot means and background level ---------------------------------------------------------------

TEST(SpotMeans, ASpotReadsEveryOtherColumnOfEightRows) {
    Image im(64, 64, 100);
    for (int y = 0; y < 8; ++y)
        for (int x = 1; x < 8; x += 2) im.at(x, y) = 255;  // odd columns are not part of the spot
    EXPECT_EQ(img::spot_mean(im.pixels.data(), im.width, 0, 0), 100);
    im.at(6, 7) = 132;  // one sampled pixel 32 brighter raises the sum by 32: one step after the shift
    EXPECT_EQ(img::spot_mean(im.pixels.data(), im.width, 0, 0), 101);
}

// Only the three brightest of the seven fixed spots count, so the mean is (200 + 160 + 130) / 3 =
// 163 by integer division; the 250 block at (100, 100) lies on no spot and is ignored.
TEST(SpotMeans, BrightnessIsTheMeanOfTheThreeBrightestOfSevenSpots) {
    Image im(640, 480, 100);
    im.fill(640 - 32, 480 - 32, 8, 8, 200);  // bottom-right spot
    im.fill(32, 32, 8, 8, 160);              // top-left spot
    im.fill(320, 240, 8, 8, 130);            // centre spot
    im.fill(100, 100, 8, 8, 250);            // not a spot
    EXPECT_EQ(img::spot_brightness(im.pixels.data(), im.width, im.height), (200 + 160 + 130) / 3);
    // A 40 x 40 image is too small for the spots and reads 0.
    Image tiny(40, 40, 100);
    EXPECT_EQ(img::spot_brightness(tiny.pixels.data(), tiny.width, tiny.height), 0);
}

// Each of five areas of 8 x 8 blocks gives the mean of its eight brightest block means, and the
// level is the mean of the four brightest areas; a flat 100 image therefore reads 100.
TEST(BackgroundLevel, FourBrightestOfFiveAreasOfEightBrightestBlocks) {
    Image im(640, 640, 100);
    EXPECT_EQ(img::measure_background(im.pixels.data(), 640, 640), 100);
    // Area (8, 8): eight of its 64 blocks at 180 make the area 180; darker blocks do not count.
    for (int k = 0; k < 8; ++k) im.fill(8 + 8 * k, 8, 8, 8, 180);
    // Dark blocks at 20 in the same area do not pull it down, since only its brightest eight
    // count: (180 + 3 x 100) / 4 = 120.
    im.fill(8, 40, 64, 8, 20);
    EXPECT_EQ(img::measure_background(im.pixels.data(), 640, 640), (180 + 3 * 100) / 4);
    // The weakest of the five areas is left out: darkening one area changes nothing.
    im.fill(640 - 72, 640 - 72, 64, 64, 10);
    EXPECT_EQ(img::measure_background(im.pixels.data(), 640, 640), (180 + 3 * 100) / 4);
    // Area (w/2, 8) brighter as well.
    im.fill(320, 8, 64, 64, 220);
    EXPECT_EQ(img::measure_background(im.pixels.data(), 640, 640), (220 + 180 + 2 * 100) / 4);
}

// The level written out with spot means, against measure_background, on noisy images of several sizes
// (odd widths put the areas at odd columns).
TEST(BackgroundLevel, MatchesTheSpotMeanRule) {
    // Fixed seed, so the noise is the same on every run.
    std::mt19937 rng(23);
    for (auto [w, h] : {std::pair{640, 640}, std::pair{200, 200}, std::pair{333, 517}, std::pair{201, 640}}) {
        Image im(w, h, 0);
        for (auto& p : im.pixels) p = uint8_t(rng());
        // Area origins in the order the rule is written: top-left, right middle, bottom-right,
        // left middle, top middle; each area spans eight blocks of 8 pixels, 64 x 64, from its
        // origin.
        const int corners[5][2] = {{8, 8}, {w - 72, h / 2}, {w - 72, h - 72}, {8, h / 2}, {w / 2, 8}};
        std::vector<int> areas;
        for (const auto& c : corners) {
            std::vector<int> means;
            for (int by = 0; by < 8; ++by)
                for (int bx = 0; bx < 8; ++bx)
                    means.push_back(img::spot_mean(im.pixels.data(), w, c[0] + 8 * bx, c[1] + 8 * by));
            // Reverse iterators sort in descending order, so the first eight are the brightest.
            std::sort(means.rbegin(), means.rend());
            areas.push_back(
                (means[0] + means[1] + means[2] + means[3] + means[4] + means[5] + means[6] + means[7]) / 8);
        }
        std::sort(areas.rbegin(), areas.rend());
        EXPECT_EQ(img::measure_background(im.pixels.data(), w, h),
                  (areas[0] + areas[1] + areas[2] + areas[3]) / 4)
            << w << " x " << h;
    }
}

TEST(BackgroundLevel, ImagesBelow200PixelsHaveNone) {
    // Either side under 200 gives 0; the image is at least 1 x 1 so the pointer is valid even for
    // the 0 x 0 case.
    for (auto [w, h] : {std::pair{199, 640}, std::pair{640, 199}, std::pair{0, 0}}) {
        Image im(std::max(w, 1), std::max(h, 1), 150);
        EXPECT_EQ(img::measure_background(im.pixels.data(), w, h), 0) << w << " x " << h;
    }
    // At exactly 200 pixels the areas fit, the far ones starting at 200 - 72 = 128, and a flat 150
    // image reads 150.
    Image im(200, 200, 150);
    EXPECT_EQ(img::measure_background(im.pixels.data(), 200, 200), 150);
}

// ---- shading header ----------------------------------------------------------------------------------

std::array<uint8_t, 16> shading_header(uint16_t w, uint16_t h, uint16_t bw, uint16_t bh, uint8_t reference) {
    // Sixteen bytes: the four-byte magic, then image width, image height, block width and block
    // height as little-endian 16-bit values at offsets 4, 6, 8 and 10, the reference level at 12
    // and zeros after; 640 is stored as 0x80, 0x02.
    std::array<uint8_t, 16> b{'B', 'K', '1', '0'};
    auto put = [&](size_t at, uint16_t v) {
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
    };
    put(4, w);
    put(6, h);
    put(8, bw);
    put(10, bh);
    b[12] = reference;
    return b;
}

TEST(ShadingHeader, AcceptedValues) {
    struct Case {
        const char* what;
        std::array<uint8_t, 16> bytes;
        bool accepted;
    };
    auto wrong_magic = shading_header(640, 640, 8, 8, 200);
    wrong_magic[3] = '1';
    // Only a 640 x 640 image is accepted, with block sides from 1 to 640 and the exact magic; the
    // reference may be any byte.
    const Case cases[] = {
        {"factory layout", shading_header(640, 640, 8, 8, 200), true},
        {"one block per image", shading_header(640, 640, 640, 640, 0), true},
        {"one-pixel blocks", shading_header(640, 640, 1, 1, 255), true},
        {"block width 0", shading_header(640, 640, 0, 8, 200), false},
        {"block height 0", shading_header(640, 640, 8, 0, 200), false},
        {"block width 641", shading_header(640, 640, 641, 8, 200), false},
        {"image width 600", shading_header(600, 640, 8, 8, 200), false},
        {"image height 672", shading_header(640, 672, 8, 8, 200), false},
        {"magic BK11", wrong_magic, false},
    };
    for (const Case& c : cases) EXPECT_EQ(img::decode_shading_header(c.bytes.data()).has_value(), c.accepted) << c.what;
    const auto h = img::decode_shading_header(shading_header(640, 640, 8, 16, 201).data());
    ASSERT_TRUE(h);
    EXPECT_EQ(h->reference, 201);
    // 8 x 16 blocks over 640 x 640 give 640 / 8 = 80 columns and 640 / 16 = 40 rows.
    EXPECT_EQ(img::shading_table_entries(*h), 80u * 40u);
    const auto odd = img::decode_shading_header(shading_header(640, 640, 600, 7, 201).data());
    ASSERT_TRUE(odd);
    // 640 / 600 rounds up to 2 and 640 / 7 = 91.4 rounds up to 92.
    EXPECT_EQ(img::shading_table_entries(*odd), 2u * 92u) << "ceil(640 / bw) x ceil(640 / bh)";
}

// ---- adapting the working table -------------------------------------------------------------------------

// Five blocks of 128 x 640: the whole table is adapted.
img::ShadingTables five_entry_tables(int reference) {
    // 128-pixel blocks give 640 / 128 = 5 columns in one row, so the five base entries, which
    // include both int8 extremes, are the whole table.
    img::ShadingTables t;
    // An EXPECT in a helper records its failure against the calling test.
    EXPECT_TRUE(img::allocate_shading_tables(*img::decode_shading_header(shading_header(640, 640, 128, 640, uint8_t(reference)).data()), t));
    t.base = {20, -20, 0, 127, -128};
    return t;
}

TEST(ShadingAdaptation, FollowsTheBackgroundLevel) {
    struct Case {
        const char* what;
        int reference;
        int level;
        std::vector<int8_t> working;
    };
    const std::vector<int8_t> base{20, -20, 0, 127, -128};
    // Scaling truncates toward zero: at level 190 the gain sqrt(0.95) ≈ 0.975 turns -128 into
    // -124.8 and then -124, and 127 into 123.8 and then 123. Above the reference the ratios use
    // the distance to 255, 52 = 255 - 203 over 55 = 255 - 200.
    const Case cases[] = {
        {"9 below the reference: unchanged", 200, 191, base},
        {"10 below: scaled by sqrt(190/200), truncated", 200, 190, {19, -19, 0, 123, -124}},
        {"2 above: unchanged", 200, 202, base},
        {"3 above: offset 0, dark entries scaled by sqrt(52/55)", 200, 203, {20, -19, 0, 127, -124}},
        {"40 above: positive entries + 5 with 8-bit wrap, others x sqrt(15/55) + 5", 200, 240, {25, -5, 5, -124, -61}},
        {"black image: every entry 0", 200, 0, {0, 0, 0, 0, 0}},
        {"reference 255 counts as 254: 245 is within 9", 255, 245, base},
        {"reference 255 counts as 254: 244 scales by sqrt(244/254)", 255, 244, {19, -19, 0, 124, -125}},
        {"reference 0 and level 0: unchanged, no division by zero", 0, 0, base},
    };
    // Each case gets fresh tables, so one adaptation cannot feed the next.
    for (const Case& c : cases) {
        img::ShadingTables t = five_entry_tables(c.reference);
        img::adapt_shading(t, c.level);
        EXPECT_EQ(t.working, c.working) << c.what;
        // Adaptation rewrites only the working table; the base table is kept for the next level.
        EXPECT_EQ(t.base, base) << c.what;
    }
}

// ---- applying the table -----------------------------------------------------------------------------------

TEST(ShadingApplication, AddsEachBlockEntryInsideTheWindowWithClamping) {
    // 8 x 8 blocks over 640 pixels make a table of 80 x 80 entries, row stride 80.
    img::ShadingTables t;
    ASSERT_TRUE(img::allocate_shading_tables(*img::decode_shading_header(shading_header(640, 640, 8, 8, 200).data()), t));
    const int stride = 80;
    // Window at (16, 8), 244 x 244: block row 0 of the image uses table row 1, column 0 uses column 2.
    t.working[1 * stride + 2] = 10;
    t.working[1 * stride + 2 + 30] = -20;  // the last, partial block of the row: image columns 240-243
    t.working[(1 + 30) * stride + 2] = 7;  // image rows 240-243 are no whole block row: never used
    t.working[2 * stride + 3] = -3;        // image rows 8-15, columns 8-15
    // Two pixels are set near the extremes so clamping shows at both ends.
    Image im(244, 244, 100);
    im.at(0, 0) = 250;
    im.at(241, 1) = 5;
    img::apply_shading(t, im.pixels.data(), 16, 8, 244, 244);

    // 250 + 10 = 260 clamps to 255; 5 - 20 = -15 clamps to 0; (243, 7) is 100 - 20 = 80 and (9, 9)
    // is 100 - 3 = 97.
    EXPECT_EQ(im.at(0, 0), 255) << "clamped at 255";
    EXPECT_EQ(im.at(7, 7), 110);
    EXPECT_EQ(im.at(8, 7), 100) << "entry 0";
    EXPECT_EQ(im.at(241, 1), 0) << "clamped at 0";
    EXPECT_EQ(im.at(243, 7), 80);
    EXPECT_EQ(im.at(239, 7), 100);
    EXPECT_EQ(im.at(9, 9), 97);
    // 244 = 30 x 8 + 4, so only 30 whole block rows, image rows 0 to 239, are shaded.
    EXPECT_EQ(im.at(0, 240), 100) << "rows past the last whole block row are not shaded";
    EXPECT_EQ(im.at(0, 243), 100);
}

// The block rule written out pixel by pixel, against the row-wise application, for block shapes from
// single pixels to the whole image and windows anywhere in the image.
TEST(ShadingApplication, MatchesThePixelByPixelRule) {
    // Reference rule: only rows within whole block rows are shaded, table entries past the table's
    // last column count as 0, and the window's position picks the table's starting row and column.
    struct Case {
        int bw, bh, x, y, width, height;
    };
    const Case cases[] = {{8, 8, 0, 0, 640, 640},
                          {8, 8, 16, 8, 244, 244},
                          {1, 1, 3, 5, 77, 40},
                          {7, 5, 1, 2, 639, 200},
                          {600, 7, 0, 33, 640, 100},
                          {640, 640, 0, 0, 640, 640},
                          {13, 640, 5, 0, 300, 640},
                          {33, 9, 100, 400, 539, 240},
                          // The table's last columns, and a window reaching past the image's right edge.
                          {8, 8, 624, 0, 32, 16},
                          {8, 8, 100, 16, 600, 64}};
    std::mt19937 rng(17);
    for (const Case& c : cases) {
        img::ShadingTables t;
        ASSERT_TRUE(img::allocate_shading_tables(
            *img::decode_shading_header(shading_header(640, 640, uint16_t(c.bw), uint16_t(c.bh), 200).data()),
            t));
        // Random entries of both signs and random pixels, so clamping happens at both ends.
        for (auto& e : t.working) e = int8_t(rng());
        Image im(c.width, c.height, 0);
        for (auto& p : im.pixels) p = uint8_t(rng());
        Image expected = im;
        const int stride = t.stride();
        const int table_columns = (640 + c.bw - 1) / c.bw;
        const int table_rows = (640 + c.bh - 1) / c.bh;
        for (int r = 0; r < c.bh * (c.height / c.bh); ++r) {
            // The window's y rounded down to a block plus this row's start within its block, in
            // blocks: with bh 8, y 8 and r 13, (8 + 8) / 8 gives table row 2.
            const int table_row = (c.bh * (c.y / c.bh) + r - r % c.bh) / c.bh;
            if (table_row >= table_rows) break;
            for (int col = 0; col < c.width; ++col) {
                const int table_col = c.x / c.bw + col / c.bw;
                const size_t at = size_t(table_row) * size_t(stride) + size_t(table_col);
                // Columns past the table add nothing, as in the window from x 100 with width 600,
                // whose last columns reach table column 12 + 599 / 8 = 86 of 80.
                const int e = table_col < table_columns && at < t.working.size() ? t.working[at] : 0;
                expected.at(col, r) = uint8_t(std::clamp(expected.at(col, r) + e, 0, 255));
            }
        }
        img::apply_shading(t, im.pixels.data(), c.x, c.y, c.width, c.height);
        EXPECT_EQ(im.pixels, expected.pixels) << c.bw << " x " << c.bh << " blocks, window " << c.x << ","
                                              << c.y << " " << c.width << " x " << c.height;
    }
}

// Images at every kind of place in memory: rows of whole cache lines start their shading at the first line
// boundary, so the first and last columns of each row go through partial steps that begin anywhere
// inside a block.
TEST(ShadingApplication, ImagesAnywhereInMemory) {
    img::ShadingTables t;
    ASSERT_TRUE(
        img::allocate_shading_tables(*img::decode_shading_header(shading_header(640, 640, 8, 8, 200).data()), t));
    std::mt19937 rng(23);
    for (auto& e : t.working) e = int8_t(rng());
    struct Case {
        int offset, x, width;
    };
    const Case cases[] = {{0, 0, 640}, {1, 0, 640}, {8, 0, 640}, {13, 0, 640}, {37, 0, 640}, {63, 0, 640},
                          {5, 24, 576}, {29, 0, 600}, {48, 8, 40}};
    for (const Case& c : cases) {
        const int height = 24;
        std::vector<uint8_t> memory(size_t(c.width) * size_t(height) + 128);
        const auto misalignment = reinterpret_cast<uintptr_t>(memory.data()) % 64;
        // First move to a 64-byte boundary, then add the offset: with data() at 10 past a boundary
        // the image starts 54 + offset bytes in; the 128 spare bytes cover both moves, at most 63
        // each.
        uint8_t* image = memory.data() + (64 - misalignment) % 64 + size_t(c.offset);
        std::vector<uint8_t> expected(size_t(c.width) * size_t(height));
        for (size_t i = 0; i < expected.size(); ++i) image[i] = expected[i] = uint8_t(rng());
        for (int r = 0; r < height; ++r)
            for (int col = 0; col < c.width; ++col) {
                // Window y is 0 and the height is 24, three whole block rows, so each row uses
                // table row r / 8; every window ends at or before column 640, so the column stays
                // within the 80 entries.
                const int e = t.working[size_t(r / 8) * 80 + size_t(c.x / 8 + col / 8)];
                uint8_t& p = expected[size_t(r) * size_t(c.width) + size_t(col)];
                p = uint8_t(std::clamp(p + e, 0, 255));
            }
        img::apply_shading(t, image, c.x, 0, c.width, height);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image))
            << "offset " << c.offset << ", window x " << c.x << ", width " << c.width;
    }
}

// lift and drop split a signed entry from -128 to 127 into two non-negative bytes, so the expected
// value is the clamped sum row + lift - drop; counts 0 to 130 cover every remainder after the wide
// steps.
TEST(ShadingApplication, SaturatingRowAdditionMatchesClampedSums) {
    std::mt19937 rng(7);
    for (int count = 0; count <= 130; ++count) {  // every mix of 64-, 32- and 16-byte steps and single pixels
        std::vector<uint8_t> row(static_cast<size_t>(count)), lift(row.size()), drop(row.size());
        for (int i = 0; i < count; ++i) {
            row[size_t(i)] = uint8_t(rng());
            const int e = int(rng() % 256) - 128;
            lift[size_t(i)] = uint8_t(e > 0 ? e : 0);
            drop[size_t(i)] = uint8_t(e < 0 ? -e : 0);
        }
        std::vector<uint8_t> expected = row;
        for (int i = 0; i < count; ++i)
            expected[size_t(i)] = uint8_t(std::clamp(row[size_t(i)] + lift[size_t(i)] - drop[size_t(i)], 0, 255));
        img::add_saturating(row.data(), lift.data(), drop.data(), count);
        EXPECT_EQ(row, expected) << count << " pixels";
    }
}

// ---- image mark -------------------------------------------------------------------------------------------

TEST(ImageMark, CarriesTheTagInBitZeroOfTheFirst64PixelsOnly) {
    // Fills 0x00, 0xFF and 0x5A so that bit 0 must be both set and cleared, while bits 1 to 7 and
    // the pixels from 64 on stay as filled.
    for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x5A}}) {
        std::vector<uint8_t> pixels(100, fill);
        img::write_mark(pixels.data());
        for (size_t k = 0; k < pixels.size(); ++k) {
            if (k < 64)
                EXPECT_EQ(pixels[k] & 0xFE, fill & 0xFE) << "pixel " << k;
            else
                EXPECT_EQ(pixels[k], fill) << "pixel " << k;
        }
        // The tag is eight bytes, one bit from each of the first 64 pixels.
        uint8_t tag[8];
        img::read_mark(pixels.data(), tag);
        EXPECT_EQ(0, std::memcmp(tag, img::kMarkTag, sizeof tag));
    }
}

// ---- raw frame fix-ups and cuts ------------------------------------------------------------------------------

TEST(FrameLayout, RightEdgeRepairCopiesTheThirdPixelFromTheRight) {
    // Values i x 7 differ along each row, so copying from the wrong column would show.
    const int width = 672;
    std::vector<uint8_t> frame(size_t(width) * 3);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 7);
    std::vector<uint8_t> expected = frame;
    for (int r = 0; r < 3; ++r) {
        uint8_t* row = expected.data() + size_t(r) * width;
        row[width - 1] = row[width - 2] = row[width - 3];
    }
    img::repair_right_edge(frame.data(), width, 3);
    EXPECT_EQ(frame, expected);

    std::vector<uint8_t> narrow{1, 2, 3, 4};
    img::repair_right_edge(narrow.data(), 2, 2);
    EXPECT_EQ(narrow, (std::vector<uint8_t>{1, 2, 3, 4})) << "rows under three pixels stay";
}

TEST(FrameLayout, InversionAndCuts) {
    // Inversion is 255 - v for each value.
    std::vector<uint8_t> px{0, 1, 128, 255};
    img::invert_pixels(px.data(), px.size());
    EXPECT_EQ(px, (std::vector<uint8_t>{255, 254, 127, 0}));

    std::vector<uint8_t> source(10 * 6);
    for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i);
    std::vector<uint8_t> out(6, 0xEE);
    // The rectangle is given as x, y, width, height: {7, 4, 3, 2} takes columns 7 to 9 of rows 4
    // and 5, whose values are their indexes 47 to 49 and 57 to 59.
    ASSERT_TRUE(img::cut_rect(source.data(), 10, 6, {7, 4, 3, 2}, out.data()));
    EXPECT_EQ(out, (std::vector<uint8_t>{47, 48, 49, 57, 58, 59}));
    std::vector<uint8_t> untouched(6, 0xEE);
    // Rejected rectangles: 8 + 3 passes the 10 columns, 5 + 2 passes the 6 rows, x is negative,
    // and the width is 0; each returns false and writes nothing.
    for (img::PixelRect outside : {img::PixelRect{8, 4, 3, 2}, img::PixelRect{7, 5, 3, 2}, img::PixelRect{-1, 0, 3, 2},
                                    img::PixelRect{0, 0, 0, 2}}) {
        EXPECT_FALSE(img::cut_rect(source.data(), 10, 6, outside, untouched.data()));
        EXPECT_EQ(untouched, std::vector<uint8_t>(6, 0xEE));
    }
}

}  // namespace
