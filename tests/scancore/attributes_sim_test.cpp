// Image attributes, default blocks and the capture window against lyrasim.
#include <gtest/gtest.h>

#include "sim_harness.h"

namespace scancore::testing {
namespace {

// Before each test, this fixture starts the simulated scanner and initialises the API. Its helpers
// read channel 0 brightness and contrast, and return -1 when the call does not fill the value.
class Attributes : public ScancoreSimTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.start());
        ASSERT_EQ(api.Init(), 1);
    }
    int bright() {
        int v = -1;
        EXPECT_EQ(api.GetBright(0, &v), 1);
        return v;
    }
    int contrast() {
        int v = -1;
        EXPECT_EQ(api.GetContrast(0, &v), 1);
        return v;
    }
};

TEST_F(Attributes, RangesAndTheFirstReadComeFromTheScanner) {
    CVLS_AttributeRanges r{};
    ASSERT_EQ(api.GetImgAttribRange(0, &r), 1);
    // These ranges, frame rate 6 to 15 and exposure 1 to 255, come from the simulated scanner.
    EXPECT_EQ(r.frame_rate_min, 6);
    EXPECT_EQ(r.frame_rate_max, 15);
    EXPECT_EQ(r.exposure_min, 1);
    EXPECT_EQ(r.exposure_max, 255);
    // A null pointer gives -1 here, but GetImgAttrib with a null pointer gives 0. The two calls
    // report the same mistake with different codes.
    EXPECT_EQ(api.GetImgAttribRange(0, nullptr), -1);
    CVLS_ImageAttributes a{};
    ASSERT_EQ(api.GetImgAttrib(0, &a), 1);  // the factory defaults Init applied
    EXPECT_EQ(a.frame_rate, 15);
    EXPECT_EQ(a.brightness, 128);
    EXPECT_EQ(a.contrast, 128);
    EXPECT_EQ(a.exposure, 64);
    EXPECT_EQ(api.GetImgAttrib(0, nullptr), 0);
}

TEST_F(Attributes, SetClampsToTheRangesAndWritesTheClampedValuesBack) {
    struct Case {
        CVLS_ImageAttributes wanted;
        CVLS_ImageAttributes sent;
    };
    // Each field is clamped on its own. In the first case the frame rate goes from 20 to 15,
    // brightness from 300 to 255, contrast from -5 to 0, and exposure from 0 to 1. The third case
    // is already inside the ranges and passes unchanged.
    const Case cases[] = {
        {{20, 300, -5, 0}, {15, 255, 0, 1}},
        {{5, 10, 20, 300}, {6, 10, 20, 255}},
        {{12, 100, 200, 64}, {12, 100, 200, 64}},
    };
    CVLS_ImageAttributes cached{};
    ASSERT_EQ(api.GetImgAttrib(0, &cached), 1);  // fills the cache the set compares against
    for (const Case& c : cases) {
        CVLS_ImageAttributes a = c.wanted;
        ASSERT_EQ(api.SetImgAttrib(0, &a), 1);
        EXPECT_EQ(a.frame_rate, c.sent.frame_rate);
        EXPECT_EQ(a.brightness, c.sent.brightness);
        EXPECT_EQ(a.contrast, c.sent.contrast);
        EXPECT_EQ(a.exposure, c.sent.exposure);
        // The brightness and contrast read back afterwards are the clamped values, not the ones
        // asked for.
        EXPECT_EQ(bright(), c.sent.brightness);
        EXPECT_EQ(contrast(), c.sent.contrast);
    }
}

TEST_F(Attributes, SetSendsOnlyWhatChangedInItsOrder) {
    CVLS_ImageAttributes a{};
    ASSERT_EQ(api.GetImgAttrib(0, &a), 1);
    // Every contrast change now fails at the scanner.
    sim.command("fail 0xB6 always");
    CVLS_ImageAttributes same = a;
    EXPECT_EQ(api.SetImgAttrib(0, &same), 1);  // nothing differs: no request at all
    CVLS_ImageAttributes changed = a;
    changed.exposure = 100;
    changed.contrast = 90;
    changed.brightness = 90;
    // The changes go out in the order exposure, contrast, brightness. The set returns 0 at the
    // first request that fails and sends nothing after it.
    EXPECT_EQ(api.SetImgAttrib(0, &changed), 0);
    sim.command("reset-faults");
    CVLS_ImageAttributes now{};
    ASSERT_EQ(api.GetImgAttrib(0, &now), 1);
    EXPECT_EQ(now.exposure, 100);              // sent before contrast
    EXPECT_EQ(now.contrast, a.contrast);       // failed
    EXPECT_EQ(now.brightness, a.brightness);   // never reached
    EXPECT_EQ(bright(), a.brightness);
    uint8_t exposure = 0;
    uint32_t length = 1;
    // This reads the exposure straight from the scanner with a one-byte vendor request 0xB9,
    // without going through the attribute calls.
    ASSERT_EQ(api.DeviceCommand(1, 0xB9, 0, 0, &exposure, &length), 1u);
    EXPECT_EQ(exposure, 100);  // on the scanner too
}

TEST_F(Attributes, StandardBrightnessAndContrastTakeZeroTo255Unclamped) {
    struct Case {
        int value;
        int result;
    };
    // The standard setters reject values outside 0 to 255 with -1 instead of clamping them, and
    // both ends of the range are accepted.
    for (const Case& c : {Case{256, -1}, Case{-1, -1}, Case{255, 1}, Case{0, 1}}) {
        EXPECT_EQ(api.SetBright(0, c.value), c.result) << c.value;
        EXPECT_EQ(api.SetContrast(0, c.value), c.result) << c.value;
    }
    EXPECT_EQ(api.SetBright(1, 300), -1);  // the value is checked before the channel
    EXPECT_EQ(api.GetBright(0, nullptr), -1);
    sim.command("fail 0xB4 1");
    // A failure of request 0xB4 at the scanner comes back from SetBright as -102.
    EXPECT_EQ(api.SetBright(0, 10), -102);
}

TEST_F(Attributes, InitAppliesTheFactoryDefaultsAgainAfterClose) {
    ASSERT_EQ(api.SetBright(0, 200), 1);
    ASSERT_EQ(api.Close(), 1);
    ASSERT_EQ(api.Init(), 1);
    // After Close and Init, brightness is the factory value 128 again, not the 200 set earlier.
    EXPECT_EQ(bright(), 128);
}

TEST_F(Attributes, DefaultBlocks) {
    unsigned char block[23] = {};
    EXPECT_EQ(api.GetDefaultAttr(0, nullptr, 1), -1);
    ASSERT_EQ(api.GetDefaultAttr(0, block, 7), 1);  // any non-zero set reads the factory set
    EXPECT_EQ(block[CVLS_DEFATTR_BRIGHTNESS], 128);
    EXPECT_EQ(block[CVLS_DEFATTR_FRAME_RATE], 15);
    // The sensor width is stored in two bytes, low byte first: 720 is 0x02D0, so the bytes are
    // 0xD0 and then 0x02.
    EXPECT_EQ(block[CVLS_DEFATTR_SENSOR_WIDTH] | (block[CVLS_DEFATTR_SENSOR_WIDTH + 1] << 8), 720);
    EXPECT_EQ(api.SetDefaultAttr(0, nullptr, 0), 0);
    EXPECT_EQ(api.SetDefaultAttr(0, block, 0), -5);  // capture never begun
    EXPECT_EQ(api.SetBlackLevel(0, 10), 0);
    EXPECT_EQ(api.GetBlackLevel(0), -1);
}

TEST_F(Attributes, AfterCloseTheExtensionsAnswerNotInitialised) {
    ASSERT_EQ(api.Close(), 1);
    CVLS_ImageAttributes a{};
    // After Close, GetImgAttrib answers 0, while the other extensions answer -5.
    EXPECT_EQ(api.GetImgAttrib(0, &a), 0);
    CVLS_AttributeRanges r{};
    EXPECT_EQ(api.GetImgAttribRange(0, &r), -5);
    unsigned char block[23];
    EXPECT_EQ(api.GetDefaultAttr(0, block, 1), -5);
}

// ---- capture window --------------------------------------------------------------------------------

TEST_F(Attributes, CaptureWindowRules) {
    struct Case {
        int x, y, width, height;
        int result;
    };
    // x 400 with width 240 ends at 640 and is accepted, while x 401 would end at 641 and is
    // rejected. A height of 239, a negative x and a width of 644 are rejected as well.
    const Case cases[] = {
        {0, 0, 242, 300, -1}, {400, 0, 240, 240, 1}, {401, 0, 240, 240, -1}, {0, 0, 240, 239, -1},
        {0, 0, 640, 640, 1},  {-4, 0, 240, 240, -1}, {0, 0, 644, 640, -1},
    };
    for (const Case& c : cases) {
        int before[4];
        api.GetCaptWindow(0, &before[0], &before[1], &before[2], &before[3]);
        EXPECT_EQ(api.SetCaptWindow(0, c.x, c.y, c.width, c.height), c.result) << c.x << "," << c.width;
        int after[4];
        ASSERT_EQ(api.GetCaptWindow(0, &after[0], &after[1], &after[2], &after[3]), 1);
        const int expected[4] = {c.x, c.y, c.width, c.height};
        // A rejected set leaves the window exactly as it was before.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(after[i], c.result == 1 ? expected[i] : before[i]);
    }
}

TEST_F(Attributes, DefaultImageCaptureAndImageSize) {
    ASSERT_EQ(api.SetDefaultImageCapture(0), 1);
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(api.GetCaptWindow(0, &x, &y, &w, &h), 1);
    // SetDefaultImageCapture sets a 400 by 400 window at (120, 200), and GetImageSize reports the
    // same width and height.
    EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{120, 200, 400, 400}));
    ASSERT_EQ(api.GetImageSize(&w, &h), 1);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 400);
    ASSERT_EQ(api.GetCaptWindow(0, nullptr, &y, nullptr, nullptr), 1);  // null pointers are skipped
    ASSERT_EQ(api.GetMaxImageSize(0, &w, nullptr), 1);
    EXPECT_EQ(w, 640);
    ASSERT_EQ(api.Close(), 1);
    ASSERT_EQ(api.Init(), 1);
    ASSERT_EQ(api.GetCaptWindow(0, &x, &y, &w, &h), 1);
    // Close followed by Init puts the window back to 640 by 640 at the origin, the size
    // GetMaxImageSize reports.
    EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{0, 0, 640, 640}));
}

// ---- the scanner's image window ---------------------------------------------------------------------

TEST_F(Attributes, ImageWindowReadAndWrite) {
    int w = 0, h = 0;
    ASSERT_EQ(api.GetFPRawSize(0, &w, &h), 1);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 640);
    int x = 40, y = 24, width = 400, height = 360;
    // The last argument chooses the direction: 0 writes the window to the scanner and 1 reads it
    // back. GetFPRawSize then reports the written width and height.
    ASSERT_EQ(api.AccessImageSize(0, &x, &y, &width, &height, 0), 1);
    int rx = 0, ry = 0, rw = 0, rh = 0;
    ASSERT_EQ(api.AccessImageSize(0, &rx, &ry, &rw, &rh, 1), 1);
    EXPECT_EQ((std::vector<int>{rx, ry, rw, rh}), (std::vector<int>{40, 24, 400, 360}));
    ASSERT_EQ(api.GetFPRawSize(0, &w, &h), 1);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 360);
    // A write with a null width pointer is refused with -1.
    EXPECT_EQ(api.AccessImageSize(0, &x, &y, nullptr, &height, 0), -1);
    sim.command("fail image-window 1");
    // The fault is set again before the second call. GetFPRawSize reports it as -101, and
    // AccessImageSize as -102.
    EXPECT_EQ(api.GetFPRawSize(0, &w, &h), -101);
    sim.command("fail image-window 1");
    EXPECT_EQ(api.AccessImageSize(0, &rx, &ry, &rw, &rh, 1), -102);
}

TEST_F(Attributes, HardwareInformation) {
    unsigned char info[12] = {};
    ASSERT_EQ(api.GetHardwareInfo(0, info), 1);
    // The sensor type byte, 2, comes from the simulated scanner.
    EXPECT_EQ(info[CVLS_HWINFO_SENSOR_TYPE], 2);
    EXPECT_EQ(api.GetHardwareInfo(0, nullptr), -1);
    sim.command("fail 0xBB 1");
    EXPECT_EQ(api.GetHardwareInfo(0, info), -102);
}

}  // namespace
}  // namespace scancore::testing
