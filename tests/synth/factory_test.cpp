// The factory data: stored formats, the absent and invalid variants, and above all that it describes
// this scanner: the calibration grid straightens a frame of a known dot grid to within 1 px, and the
// shading table flattens a blank frame's background at the reference level.
#include <gtest/gtest.h>

#include <cmath>

#include "api/imaging/warp_map.h"
#include "lyra_protocol.h"
#include "physics_fixture.h"

using namespace synthtest;
namespace img = scancore::imaging;
namespace proto = lyra::proto;

namespace {

// The scanner library's shading steps for a full 640 x 640 window: adapt the base table to the measured
// level, then add each block's entry.
std::vector<int8_t> adapt_shading(const std::vector<int8_t>& base, int reference, int level) {
    // A reference of 255 is handled as 254, so the divisor 255 - r in the brighter branch is at
    // least 1.
    const int r = reference == 255 ? 254 : reference;
    // The copy of base is what comes back unchanged whenever d works out to 0.
    std::vector<int8_t> working = base;
    int d;
    double g;
    int k = 0;
    // Brighter than the reference: k adds 1 per 8 levels above it, and g shrinks towards 0 as
    // level nears 255. For r = 200 and level = 216: k = 2, g = sqrt(39 / 55) ≈ 0.842, and d = -16
    // / 3 = -5 (integer division truncates toward zero).
    if (level > r) {
        k = (level - r) / 8;
        g = std::sqrt(static_cast<double>(255 - level) / (255 - r));
        d = (r - level) / 3;
    } else {
        // Darker than or at the reference: g = sqrt(level / r). For r = 200 and level = 180: g ≈
        // 0.949 and d = 2; for level = 195, d = 0.
        g = std::sqrt(static_cast<double>(level) / r);
        d = (r - level) / 10;
    }
    // d serves only as a dead band. Levels up to 9 below the reference, or 1 to 2 above it, leave
    // the base table as it is; the shading test relies on this band.
    if (d == 0) return working;
    // In the darker case each entry is scaled by g and truncated toward zero (-20 * 0.949 gives
    // -18). In the brighter case positive entries are shifted up by k, and zero or negative
    // entries are scaled by g and then shifted by k.
    for (size_t i = 0; i < base.size(); ++i) {
        const int b = base[i];
        if (level <= r) working[i] = static_cast<int8_t>(static_cast<int>(b * g));
        else if (b > 0) working[i] = static_cast<int8_t>(static_cast<uint8_t>(b + k));
        else working[i] = static_cast<int8_t>(static_cast<int>(b * g + k));
    }
    return working;
}

// The table is read row by row with 640 / bw entries per block row. The row loop stops at bh *
// (640 / bh), so rows below the last full block row are left alone. The column loop clips a
// partial last block at 640.
void apply_shading(std::vector<uint8_t>& image, const std::vector<int8_t>& table, int bw, int bh) {
    const int stride = 640 / bw;
    for (int r = 0; r < bh * (640 / bh); r += bh) {
        for (int x0 = 0, col = 0; x0 < 640; x0 += bw, ++col) {
            const int e = table[static_cast<size_t>((r / bh) * stride + col)];
            // A zero entry would change nothing, so its whole block is skipped.
            if (e == 0) continue;
            for (int y = r; y < r + bh; ++y)
                for (int x = x0; x < std::min(640, x0 + bw); ++x) {
                    uint8_t& p = image[static_cast<size_t>(y * 640 + x)];
                    // p + e is computed as an int and clamped before it is narrowed back: 250 + 10
                    // stays at 255 and 3 - 10 stays at 0.
                    p = static_cast<uint8_t>(std::clamp(p + e, 0, 255));
                }
        }
    }
}

// area is a zeroed system-area buffer that write_factory_data fills. read_factory decodes the
// other fields from it.
struct Factory {
    std::vector<uint8_t> area = std::vector<uint8_t>(proto::kSystemAreaBytes, 0);
    img::WarpMap map;
    int reference = 0;
    int blockW = 0, blockH = 0;
    std::vector<int8_t> base;
};

// Reads the factory data back the way the library does.
Factory read_factory(PlatenPhysics& physics, const lyrasim::SensorState& state) {
    Factory f;
    physics.write_factory_data(state, f.area);
    // The header, table, map and sizes are checked with EXPECT rather than ASSERT, so a failure is
    // recorded and f is still returned and used by the caller.
    const img::CalibrationHeader h = img::decode_calibration_header(f.area.data() + proto::kCalibrationHeaderAddress);
    EXPECT_TRUE(img::calibration_header_valid(h));
    img::CalibrationGrid grid;
    EXPECT_EQ(img::decode_calibration_table(h, f.area.data() + proto::kCalibrationTableAddress, h.tableBytes, grid),
              img::CalibrationResult::kOk);
    // If the table ran past the shading header's address, the two stored blocks would overlap.
    EXPECT_LE(proto::kCalibrationTableAddress + h.tableBytes, proto::kShadingHeaderAddress) << "the table ends before the shading header";
    EXPECT_TRUE(img::build_warp_map(grid, h.mapWidth, h.mapHeight, f.map));
    const uint8_t* sh = f.area.data() + proto::kShadingHeaderAddress;
    // Shading header fields as read here: a 4-byte tag at 0, the image width and height at 4 and
    // 6, the block width and height at 8 and 10, and the reference level in byte 12.
    f.blockW = proto::get_u16(sh + 8);
    f.blockH = proto::get_u16(sh + 10);
    f.reference = sh[12];
    // One entry per block, rounded up in each direction; with 8 x 8 blocks that is 80 * 80 = 6400
    // entries.
    const size_t entries = static_cast<size_t>(((640 + f.blockW - 1) / f.blockW) * ((640 + f.blockH - 1) / f.blockH));
    // Each stored byte is reinterpreted as int8_t, so byte values above 127 become negative
    // corrections.
    for (size_t i = 0; i < entries; ++i) f.base.push_back(static_cast<int8_t>(f.area[proto::kShadingTableAddress + i]));
    return f;
}

}  // namespace

TEST(FactoryData, HeadersAreInTheStoredFormats) {
    PlatenPhysics physics(quiet_options());
    const Factory f = read_factory(physics, default_sensor_state());
    const uint8_t* sh = f.area.data() + proto::kShadingHeaderAddress;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sh), 4), "BK10");
    EXPECT_EQ(proto::get_u16(sh + 4), 640);
    EXPECT_EQ(proto::get_u16(sh + 6), 640);
    EXPECT_EQ(f.blockW, 8);
    EXPECT_EQ(f.blockH, 8);
    // The reference must lie strictly between 150 and 250.
    EXPECT_GT(f.reference, 150);
    EXPECT_LT(f.reference, 250);
    // The map is 672 wide, the raw window width that the calibration tests correct from.
    EXPECT_EQ(f.map.width, 672);
}

TEST(FactoryData, AbsentWritesNothingAndInvalidIsRejected) {
    PhysicsOptions absent = quiet_options();
    absent.factoryData = FactoryDataMode::kAbsent;
    PlatenPhysics none(absent);
    // The buffer is pre-filled with 0xA5 rather than zero, so any byte the absent mode wrote would
    // show up in the count.
    std::vector<uint8_t> area(proto::kSystemAreaBytes, 0xA5);
    none.write_factory_data(default_sensor_state(), area);
    EXPECT_EQ(std::count(area.begin(), area.end(), 0xA5), static_cast<long>(area.size()));

    PhysicsOptions invalid = quiet_options();
    invalid.factoryData = FactoryDataMode::kInvalid;
    PlatenPhysics broken(invalid);
    // The same buffer is reused; whatever the invalid mode does not write still holds 0xA5.
    broken.write_factory_data(default_sensor_state(), area);
    EXPECT_FALSE(img::calibration_header_valid(img::decode_calibration_header(area.data() + proto::kCalibrationHeaderAddress)));
    // A shading width other than 640 marks the shading header as unusable.
    EXPECT_NE(proto::get_u16(area.data() + proto::kShadingHeaderAddress + 4), 640) << "shading image width";
}

TEST(FactoryData, CalibrationStraightensAKnownDotGridToWithinOnePixel) {
    lyrasim::SensorState state = default_sensor_state();  // the library's 640 window at capture start
    PlatenPhysics physics(quiet_options(true));
    const Factory f = read_factory(physics, state);
    const FactoryReference ref = factory_reference(state);

    lyrasim::SensorState raw = state;  // the 672 window 16 px further up and left
    raw.windowX = static_cast<uint16_t>(state.windowX - 16);
    raw.windowY = static_cast<uint16_t>(state.windowY - 16);
    // 672 = 640 + 2 * 16: the 16 px extra on the left and top, plus 16 on the right and bottom.
    raw.windowWidth = raw.windowHeight = 672;
    FrameClock clock(physics, raw);
    // The target command puts the dot grid on the platen.
    ASSERT_TRUE(clock.command("finger target"));
    const std::vector<uint8_t> frame = clock.advance(0.1);
    std::vector<uint8_t> corrected(640 * 640);
    // The warp map resamples the 672 x 672 raw frame into the 640 x 640 image.
    img::correct_geometry(f.map, frame.data(), frame.size(), corrected.data());

    // The target's dots lie every 32 px from the sensor centre on the platen.
    const double pitch = 32.0, cx = ref.sensorWidth / 2.0, cy = ref.sensorHeight / 2.0;
    // Subtracting the platen position of corrected pixel (0, 0) turns a dot's platen position into
    // its expected image coordinates.
    const Point2 origin = corrected_pixel_on_platen(ref, 0, 0);
    double worstCorrected = 0, worstRaw = 0;
    int dots = 0;
    // This covers a 19 x 19 grid of 361 dot positions, from -9 to +9 pitches about the centre.
    for (double py = cy - 9 * pitch; py <= cy + 9 * pitch; py += pitch) {
        for (double px = cx - 9 * pitch; px <= cx + 9 * pitch; px += pitch) {
            const double ej = px - origin.x, ei = py - origin.y;  // where the dot belongs in the image
            // The 12 px margin keeps the ±10 window inside the 640 image (up to column 637). At
            // +15 in the raw frame it also stays inside 672 (up to 652).
            if (ej < 12 || ei < 12 || ej > 627 || ei > 627) continue;
            // The centroid first takes the brightest pixel in the 21 x 21 window as the light
            // level. It then weights each pixel by how far it falls more than 12 below that level,
            // so background pixels weigh 0 and the dark dot decides the weighted mean.
            auto centroid = [&](const std::vector<uint8_t>& im, int width, double j0, double i0, double& cj, double& ci) {
                int light = 0;
                for (int i = int(i0) - 10; i <= int(i0) + 10; ++i)
                    for (int j = int(j0) - 10; j <= int(j0) + 10; ++j) light = std::max<int>(light, im[static_cast<size_t>(i * width + j)]);
                double w = 0, sj = 0, si = 0;
                for (int i = int(i0) - 10; i <= int(i0) + 10; ++i)
                    for (int j = int(j0) - 10; j <= int(j0) + 10; ++j) {
                        const double d = std::max(0, light - 12 - im[static_cast<size_t>(i * width + j)]);
                        w += d;
                        sj += d * j;
                        si += d * i;
                    }
                cj = sj / w;
                ci = si / w;
            };
            double cj, ci;
            centroid(corrected, 640, ej, ei, cj, ci);
            worstCorrected = std::max(worstCorrected, std::hypot(cj - ej, ci - ei));
            // Without correction the same dot sits elsewhere in the raw frame (the optics distort).
            centroid(frame, 672, ej + 15, ei + 15, cj, ci);
            // The raw distance is measured against the same expected spot shifted into the
            // 672-wide frame.
            worstRaw = std::max(worstRaw, std::hypot(cj - (ej + 15), ci - (ei + 15)));
            ++dots;
        }
    }
    // More than 300 of the 361 positions must fall inside the margins and be measured.
    EXPECT_GT(dots, 300);
    EXPECT_LE(worstCorrected, 1.0);
    // The raw frame must miss by more than 3 px while the corrected one misses by at most 1 px,
    // which shows the map does real work.
    EXPECT_GT(worstRaw, 3.0) << "the raw frame is visibly distorted";
}

TEST(FactoryData, ShadingFlattensABlankFrameAtTheReferenceLevel) {
    lyrasim::SensorState state = default_sensor_state();
    PlatenPhysics physics(quiet_options(true));
    const Factory f = read_factory(physics, state);
    lyrasim::SensorState raw = state;
    raw.windowX = static_cast<uint16_t>(state.windowX - 16);
    raw.windowY = static_cast<uint16_t>(state.windowY - 16);
    raw.windowWidth = raw.windowHeight = 672;
    // Sensor type 0 has no dark right-hand columns (types 1 to 3 do, per the optics tests), so
    // they cannot widen the spread.
    raw.sensorType = 0;
    FrameClock clock(physics, raw);
    // No finger command is given, so this is a blank frame.
    const std::vector<uint8_t> frame = clock.advance(0.1);
    std::vector<uint8_t> image(640 * 640);
    img::correct_geometry(f.map, frame.data(), frame.size(), image.data());

    const int level = background_level(image.data(), 640, 640);
    // -9 to +2 is exactly the band in which adapt_shading returns the base table unchanged.
    EXPECT_GE(level, f.reference - 9);
    EXPECT_LE(level, f.reference + 2) << "the base table applies unchanged at the reference settings";
    // The 80 x 80 means of 8 x 8 blocks match the shading table's block grid. The lambda returns
    // the lowest and highest block mean.
    const auto spreadOf = [](const std::vector<uint8_t>& im) {
        double lo = 255, hi = 0;
        for (int by = 0; by < 80; ++by)
            for (int bx = 0; bx < 80; ++bx) {
                const double m = region_mean(im, 640, bx * 8, by * 8, 8, 8);
                lo = std::min(lo, m);
                hi = std::max(hi, m);
            }
        return std::pair<double, double>{lo, hi};
    };
    const auto before = spreadOf(image);
    EXPECT_GT(before.second - before.first, 40.0) << "the light is uneven before shading";

    // The adapted table is applied per block. Afterwards every block mean must lie within ±3 of
    // the reference.
    apply_shading(image, adapt_shading(f.base, f.reference, level), f.blockW, f.blockH);
    const auto after = spreadOf(image);
    EXPECT_GE(after.first, f.reference - 3.0);
    EXPECT_LE(after.second, f.reference + 3.0);
}
