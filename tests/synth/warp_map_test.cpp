// The geometric correction rule: calibration header acceptance, table decoding, the bilinear mesh and
// the fixed-point resampling.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "api/imaging/warp_map.h"

namespace img = scancore::imaging;

namespace {

// Builds a header that calibration_header_valid accepts. tableBytes comes from
// calibration_table_values, so it agrees with the 13 x 13 grid, and each test case breaks one
// field of it.
img::CalibrationHeader good_header() {
    img::CalibrationHeader h;
    h.magic = img::kCalibrationMagic;
    h.version = 256;
    h.columns = 13;
    h.rows = 13;
    h.tableBytes = static_cast<uint16_t>(img::calibration_table_values(h) * 2);
    h.mapWidth = 672;
    h.mapHeight = 672;
    return h;
}

// A grid whose measured points sit exactly on the ideal points, shifted by (sx, sy).
img::CalibrationGrid shifted_grid(int n, float pitch, float sx, float sy) {
    // With n = 13 and a pitch of 56, the last ideal coordinate is 672. Measured points are stored
    // row by row, as entry r * n + c.
    img::CalibrationGrid g;
    g.columns = g.rows = n;
    for (int k = 0; k < n; ++k) {
        g.idealX.push_back(k * pitch);
        g.idealY.push_back(k * pitch);
    }
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            g.measuredX.push_back(c * pitch + sx);
            g.measuredY.push_back(r * pitch + sy);
        }
    return g;
}

std::vector<uint8_t> ramp_frame(int w, int h) {
    // Pixel (x, y) is (7x + 13y) mod 256, so neighbouring columns differ and a half-and-half blend
    // shows in the output.
    std::vector<uint8_t> f(static_cast<size_t>(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) f[static_cast<size_t>(y * w + x)] = static_cast<uint8_t>((x * 7 + y * 13) & 0xFF);
    return f;
}

}  // namespace

TEST(CalibrationHeader, AcceptsTheFactoryLayoutAndRejectsEachBrokenField) {
    ASSERT_TRUE(img::calibration_header_valid(good_header()));
    struct Case {
        const char* what;
        void (*breakIt)(img::CalibrationHeader&);
    };
    // Each case breaks one field of an otherwise valid header. Versions 255 and 257 bracket the
    // accepted 256, and a tableBytes one below the 390-byte minimum, 2 * (13 + 13 * 14), must
    // fail, while 390 itself passes below.
    const Case cases[] = {
        {"magic", [](img::CalibrationHeader& h) { h.magic = 0x4242; }},
        {"version 255", [](img::CalibrationHeader& h) { h.version = 255; }},
        {"version 257", [](img::CalibrationHeader& h) { h.version = 257; }},
        {"3 columns", [](img::CalibrationHeader& h) { h.columns = 3; }},
        {"100 rows", [](img::CalibrationHeader& h) { h.rows = 100; }},
        {"table length 5000", [](img::CalibrationHeader& h) { h.tableBytes = 5000; }},
        {"table shorter than the minimum", [](img::CalibrationHeader& h) { h.tableBytes = 2 * (13 + 13 * 14) - 1; }},
        {"map width 500", [](img::CalibrationHeader& h) { h.mapWidth = 500; }},
        {"map width 1025", [](img::CalibrationHeader& h) { h.mapWidth = 1025; }},
        {"map height 500", [](img::CalibrationHeader& h) { h.mapHeight = 500; }},
        {"map height 60000", [](img::CalibrationHeader& h) { h.mapHeight = 60000; }},
    };
    for (const auto& c : cases) {
        img::CalibrationHeader h = good_header();
        c.breakIt(h);
        EXPECT_FALSE(img::calibration_header_valid(h)) << c.what;
    }
    img::CalibrationHeader minimum = good_header();
    minimum.tableBytes = 2 * (13 + 13 * 14);
    EXPECT_TRUE(img::calibration_header_valid(minimum)) << "the header's own lower bound is accepted";
}

TEST(CalibrationHeader, RoundTripsThroughItsSixteenBytes) {
    uint8_t bytes[16];
    // Encoding writes the 16 bytes, and decoding them must give back the same table length and map
    // width.
    img::encode_calibration_header(good_header(), bytes);
    EXPECT_EQ(bytes[0], 0x41);
    EXPECT_EQ(bytes[1], 0x42);
    EXPECT_EQ(bytes[2], 0x00);
    EXPECT_EQ(bytes[3], 0x01);
    const img::CalibrationHeader back = img::decode_calibration_header(bytes);
    EXPECT_EQ(back.tableBytes, good_header().tableBytes);
    EXPECT_EQ(back.mapWidth, 672);
}

TEST(CalibrationTable, RejectsShortTablesAndValuesOutsideTheMap) {
    const img::CalibrationHeader h = good_header();
    const img::CalibrationGrid grid = shifted_grid(13, 56.0f, 0.0f, 0.0f);
    std::vector<uint8_t> table(h.tableBytes);
    img::encode_calibration_table(grid, table.data());

    img::CalibrationGrid out;
    // From a zero-shift grid, measuredX[1] is column 1 of row 0, that is 1 * 56, and idealY[12] is
    // 12 * 56 = 672.
    EXPECT_EQ(img::decode_calibration_table(h, table.data(), table.size(), out), img::CalibrationResult::kOk);
    EXPECT_FLOAT_EQ(out.measuredX[1], 56.0f);
    EXPECT_FLOAT_EQ(out.idealY[12], 672.0f);

    // A table as short as the header's minimum length does not hold every point.
    EXPECT_EQ(img::decode_calibration_table(h, table.data(), 2 * (13 + 13 * 14), out), img::CalibrationResult::kTableTooShort);

    // -1 and 6721 are written little-endian into the sixth value (bytes 10 and 11) and must be
    // rejected. 6720, ten times the map width of 672, is accepted in the first value.
    for (int16_t bad : {int16_t{-1}, int16_t{6721}}) {
        std::vector<uint8_t> broken = table;
        broken[2 * 5] = static_cast<uint8_t>(bad);
        broken[2 * 5 + 1] = static_cast<uint8_t>(static_cast<uint16_t>(bad) >> 8);
        EXPECT_EQ(img::decode_calibration_table(h, broken.data(), broken.size(), out), img::CalibrationResult::kValueOutOfRange)
            << bad;
    }
    std::vector<uint8_t> edge = table;
    edge[0] = static_cast<uint8_t>(6720 & 0xFF);
    edge[1] = static_cast<uint8_t>(6720 >> 8);
    EXPECT_EQ(img::decode_calibration_table(h, edge.data(), edge.size(), out), img::CalibrationResult::kOk) << "10 x map width is inside";
}

TEST(WarpMap, ShiftedGridMovesEveryOutputPixelByTheShift) {
    // Measured points 2.5 px right and 1 px down of the ideal ones: output (i, j) samples raw
    // (16 + j + 1.5 - 1 ...), i.e. map entry (15 + i, 15 + j) shifted by (2.5, 1).
    img::WarpMap map;
    ASSERT_TRUE(img::build_warp_map(shifted_grid(13, 56.0f, 2.5f, 1.0f), 672, 672, map));
    // Map entries count in 256ths of a pixel. 200 * 256 + 640 is x = 202.5, which is 200 plus the
    // 2.5 shift, and y is 100 plus the 1 px shift.
    EXPECT_EQ(map.sourceX[static_cast<size_t>(100 * 672 + 200)], (200 * 256 + 640));
    EXPECT_EQ(map.sourceY[static_cast<size_t>(100 * 672 + 200)], (100 * 256 + 256));

    const std::vector<uint8_t> raw = ramp_frame(672, 672);
    std::vector<uint8_t> out(640 * 640);
    img::correct_geometry(map, raw.data(), raw.size(), out.data());
    for (int i : {0, 17, 320, 600}) {
        for (int j : {0, 33, 320, 630}) {
            // x = 15 + j + 2.5 blends columns 17 + j and 18 + j equally; y = 16 + i exactly.
            const int y = 16 + i, x = 17 + j;
            const int a = raw[static_cast<size_t>(y * 672 + x)], b = raw[static_cast<size_t>(y * 672 + x + 1)];
            // Both columns weigh 128 of 256. For example, a = 10 and b = 17 give (1280 + 2176) >>
            // 8 = 13, the half-way value rounded down.
            EXPECT_EQ(out[static_cast<size_t>(i * 640 + j)], (128 * a + 128 * b) >> 8) << i << "," << j;
        }
    }
}

TEST(WarpMap, BordersAreClosedAsTheRuleSays) {
    img::WarpMap map;
    ASSERT_TRUE(img::build_warp_map(shifted_grid(13, 56.0f, 1.0f, 1.0f), 672, 672, map));
    const size_t w = 672;
    // In the last column, sourceX is pinned to 671 and sourceY is copied from column 670. With the
    // 1 px shift it would otherwise reach 672, one past the frame's last column.
    for (size_t row : {size_t{0}, size_t{300}, size_t{671}}) {
        EXPECT_EQ(map.sourceX[row * w + 671], 671 * 256) << row;
        EXPECT_EQ(map.sourceY[row * w + 671], map.sourceY[row * w + 670]) << row;
    }
    // The last row is closed the same way: sourceY is pinned to 671 and sourceX is copied from row
    // 670.
    for (size_t col : {size_t{0}, size_t{300}}) {
        EXPECT_EQ(map.sourceY[671 * w + col], 671 * 256);
        EXPECT_EQ(map.sourceX[671 * w + col], map.sourceX[670 * w + col]);
    }
}

TEST(WarpMap, SamplingStaysInsideTheFrameWhateverTheMapSays) {
    // Measured points far outside the frame on every side, a map narrower than the output, and a raw
    // frame shorter than the map: nothing may be read outside the buffers (the sanitizers watch this).
    img::CalibrationGrid wild = shifted_grid(5, 130.0f, 0.0f, 0.0f);
    // The measured points of the 5 x 5 grid alternate between places far outside both sides of the
    // frame, in x and in y.
    for (size_t k = 0; k < wild.measuredX.size(); ++k) {
        wild.measuredX[k] = (k % 2) ? -500.0f : 5000.0f;
        wild.measuredY[k] = (k % 3) ? 9000.0f : -40.0f;
    }
    // Width 501 gives a map narrower than the 640-wide output, and the raw frame has only 100 rows
    // against a map 600 tall. out is prefilled with 7 to show that it was written.
    for (int width : {672, 501}) {
        img::WarpMap map;
        ASSERT_TRUE(img::build_warp_map(wild, width, 600, map));
        const std::vector<uint8_t> raw = ramp_frame(width, 100);
        std::vector<uint8_t> out(640 * 640, 7);
        img::correct_geometry(map, raw.data(), raw.size(), out.data());
        EXPECT_NE(out[0], 7) << "the output is written";
    }
    // With a default WarpMap, correct_geometry must leave the output untouched.
    img::WarpMap empty;
    std::vector<uint8_t> out(640 * 640, 7);
    const std::vector<uint8_t> raw = ramp_frame(672, 672);
    img::correct_geometry(empty, raw.data(), raw.size(), out.data());
    EXPECT_EQ(out[1000], 7) << "without a map nothing is done";
}
