// The sensor's answer to brightness, contrast and exposure, its noise, the uneven light, the dead
// right-hand columns of sensor types 1-3, the inverted pixels of product 0x100A and the streamed window.
#include <gtest/gtest.h>

#include <cmath>

#include "physics_fixture.h"

using namespace synthtest;

namespace {

// Each call uses a fresh physics object and gives no finger command, so the result is the blank
// platen after 0.1 s.
std::vector<uint8_t> blank_frame(lyrasim::SensorState state, bool noise = false) {
    PlatenPhysics physics(quiet_options(noise));
    FrameClock clock(physics, state);
    return clock.advance(0.1);
}

}  // namespace

TEST(Optics, BrightnessShiftsTheBackgroundFromDarkToSaturated) {
    double previous = -1;
    for (int b : {0, 50, 100, 150, 255}) {
        lyrasim::SensorState s = default_sensor_state();
        s.brightness = static_cast<uint8_t>(b);
        const auto f = blank_frame(s);
        // The mean of the central 80 x 80 patch must rise strictly at each of the five brightness
        // steps.
        const double centre = region_mean(f, 640, 280, 280, 80, 80);
        EXPECT_GT(centre, previous) << b;
        previous = centre;
        if (b == 0) {
            EXPECT_LT(centre, 130) << "a dark background at the lowest brightness";
        }
        if (b == 255) {
            // A mean of exactly 255.0 requires every pixel in the patch to be 255.
            EXPECT_EQ(centre, 255.0) << "saturated at the highest brightness";
        }
    }
}

TEST(Optics, ContrastAndExposureScaleTheLight) {
    for (const char* which : {"contrast", "exposure"}) {
        double previousSpan = -1;
        const bool contrast = std::string(which) == "contrast";
        // Contrast is tried at 60, 100 and 140, and exposure at 30, 50 and 70.
        for (int v : contrast ? std::vector<int>{60, 100, 140} : std::vector<int>{30, 50, 70}) {
            lyrasim::SensorState s = default_sensor_state();
            s.brightness = 90;  // keep the brightest light below saturation
            (contrast ? s.contrast : s.exposure) = static_cast<uint8_t>(v);
            PlatenPhysics physics(quiet_options());
            FrameClock clock(physics, s);
            const auto blank = clock.advance(0.1);
            ASSERT_TRUE(clock.command("finger target"));
            const auto dots = clock.advance(0.1);
            // Light minus the darkest dot in the centre: grows with the gain.
            const double light = region_mean(blank, 640, 300, 300, 40, 40);
            int darkest = 255;
            for (int y = 300; y < 340; ++y)
                for (int x = 300; x < 340; ++x) darkest = std::min<int>(darkest, dots[static_cast<size_t>(y * 640 + x)]);
            // Span is the blank frame's light over the 40 x 40 patch minus the darkest dot pixel
            // in the same patch.
            const double span = light - darkest;
            // Each step must widen the span by more than 10. Starting from -1, the first value
            // only needs to exceed 9.
            EXPECT_GT(span, previousSpan + 10) << which << " " << v;
            previousSpan = span;
        }
    }
}

TEST(Optics, IlluminationFallsOffTowardsTheCornersAndNoiseIsModest) {
    const auto f = blank_frame(default_sensor_state(), true);
    const double centre = region_mean(f, 640, 290, 290, 60, 60);
    const double corner = region_mean(f, 640, 0, 0, 40, 40);
    // The 40 x 40 corner must read between 40% and 85% of the 60 x 60 centre.
    EXPECT_LT(corner, centre * 0.85);
    EXPECT_GT(corner, centre * 0.4);

    // Noise: spread of the difference of two frames over a small flat patch.
    PlatenPhysics physics(quiet_options(true));
    FrameClock clock(physics, default_sensor_state());
    const auto a = clock.advance(0.07);
    const auto b = clock.advance(0.07);
    double sum2 = 0;
    int n = 0;
    for (int y = 300; y < 340; ++y)
        for (int x = 300; x < 340; ++x, ++n) {
            const double d = a[static_cast<size_t>(y * 640 + x)] - b[static_cast<size_t>(y * 640 + x)];
            sum2 += d * d;
        }
    // The difference of two frames with independent noise has variance 2σ², so halving the mean
    // square gives one frame's σ. It must lie between 0.7 and 3.0.
    const double sigma = std::sqrt(sum2 / n / 2.0);
    EXPECT_GT(sigma, 0.7);
    EXPECT_LT(sigma, 3.0);
}

TEST(Optics, SensorTypesOneToThreeHaveTwoDeadRightColumns) {
    for (int type = 0; type <= 4; ++type) {
        lyrasim::SensorState s = default_sensor_state();
        s.sensorType = static_cast<uint8_t>(type);
        const auto f = blank_frame(s);
        const bool defect = type >= 1 && type <= 3;
        for (int y : {10, 320, 630}) {
            const uint8_t* row = f.data() + y * 640;
            // Types 1 to 3 must show both of the last two columns below 40 at rows 10, 320 and
            // 630; types 0 and 4 must not.
            EXPECT_EQ(row[638] < 40 && row[639] < 40, defect) << "type " << type << " row " << y;
            EXPECT_GT(row[637], 100) << "the third column from the right is live";
        }
    }
}

TEST(Optics, Product100AInvertsItsPixels) {
    lyrasim::SensorState s = default_sensor_state();
    const auto normal = blank_frame(s);
    s.productId = 0x100A;
    const auto inverted = blank_frame(s);
    // Every 997th pixel is sampled, and the inverted value must be exactly 255 minus the normal
    // one.
    for (size_t i = 0; i < normal.size(); i += 997) ASSERT_EQ(inverted[i], 255 - normal[i]) << i;
}

TEST(Optics, The672WindowIsTheSameSensorAreaSixteenPixelsFurtherOut) {
    lyrasim::SensorState small = default_sensor_state();
    lyrasim::SensorState large = default_sensor_state(true);
    // Type 0 avoids the dead right-hand columns, so the comparison is not affected by them.
    small.sensorType = large.sensorType = 0;
    PlatenPhysics physics(quiet_options());
    FrameClock clockSmall(physics, small);
    ASSERT_TRUE(clockSmall.command("finger target"));
    const auto a = clockSmall.advance(0.1);
    // A second physics object renders the large window from the same starting state.
    PlatenPhysics physics2(quiet_options());
    FrameClock clockLarge(physics2, large);
    ASSERT_TRUE(clockLarge.command("finger target"));
    const auto b = clockLarge.advance(0.1);
    ASSERT_EQ(b.size(), 672u * 672u);
    // A sparse grid (every 37th row and 41st column) is checked: pixel (x, y) of the 640 frame
    // must equal (x + 16, y + 16) of the 672 frame.
    for (int y = 0; y < 640; y += 37)
        for (int x = 0; x < 640; x += 41)
            ASSERT_EQ(a[static_cast<size_t>(y * 640 + x)], b[static_cast<size_t>((y + 16) * 672 + x + 16)]) << x << "," << y;
}
