// Capture from end to end through the exports, against lyrasim: frame rates with and without the
// geometric correction (a dot target comes out straight only with it), the image mark, the capture
// state, buffer checks, one thread per engine, and the windowed read.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "api/imaging/image_mark.h"
#include "api/imaging/imaging_tuning.h"
#include "capture_session.h"
#include "sim_harness.h"

namespace scancore::testing {
namespace {

using Image = std::vector<uint8_t>;

// The dot target lies every 32 px from the sensor centre (360, 360). Image pixel j shows sensor column
// origin + j: 40 for the plain 640 x 640 window, 39 through the correction (the map's first output
// pixel is one inside its 16-pixel margin). Returns the largest distance of a dot's centroid from where
// the dot belongs.
double worst_dot_offset(const Image& im, int origin) {
    // The 19 x 19 candidates put k = -9 at image column 360 - 288 - 40 = 32 and k = 9 at 608
    // (origin 40). Any candidate nearer than 16 px to an edge is skipped so that its ±12 box stays
    // inside the 640 image; here all 361 candidates pass.
    double worst = 0;
    int dots = 0;
    for (int k = -9; k <= 9; ++k) {
        for (int l = -9; l <= 9; ++l) {
            const int ej = 360 + 32 * k - origin;
            const int ei = 360 + 32 * l - origin;
            if (ej < 16 || ei < 16 || ej > 623 || ei > 623) continue;
            // The brightest pixel in the box stands for the light background around the dot.
            int light = 0;
            for (int i = ei - 12; i <= ei + 12; ++i)
                for (int j = ej - 12; j <= ej + 12; ++j) light = std::max<int>(light, im[size_t(i) * 640 + size_t(j)]);
            double w = 0, sj = 0, si = 0;
            for (int i = ei - 12; i <= ei + 12; ++i)
                for (int j = ej - 12; j <= ej + 12; ++j) {
                    // Only pixels more than 12 levels darker than the background weigh in, so
                    // background noise adds nothing and the centroid follows the dark dot.
                    const double d = std::max(0, light - 12 - im[size_t(i) * 640 + size_t(j)]);
                    w += d;
                    sj += d * j;
                    si += d * i;
                }
            // A box with no pixel 12 levels below its brightest has no dot; it is left out of both
            // the offset and the count.
            if (w <= 0) continue;
            worst = std::max(worst, std::hypot(sj / w - ej, si / w - ei));
            ++dots;
        }
    }
    // At least 300 of the 361 candidates must give a centroid, or the frame did not show the
    // target.
    EXPECT_GT(dots, 300);
    return worst;
}

bool carries_mark(const Image& im) {
    uint8_t tag[imaging::kMarkTagBytes];
    // The tag is read out of the image pixels and compared byte for byte with the library's mark
    // tag.
    imaging::read_mark(im.data(), tag);
    return std::memcmp(tag, imaging::kMarkTag, sizeof tag) == 0;
}

struct RateCase {
    const char* name;
    const char* product;
    int fps;
    bool factory_data;
};

class CaptureRates : public ScancoreSimTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(CaptureRates, FramesComeCorrectedOnlyWithTheFactoryCalibration) {
    const RateCase& c = GetParam();
    ASSERT_TRUE(sim.start({"--product", c.product, "--factory-data", c.factory_data ? "present" : "absent"}));
    ASSERT_EQ(api.Init(), 1);
    CVLS_ImageAttributes a{};
    ASSERT_EQ(api.GetImgAttrib(0, &a), 1);
    a.frame_rate = int16_t(c.fps);
    ASSERT_EQ(api.SetImgAttrib(0, &a), 1);
    ASSERT_EQ(api.BeginCapture(0), 1);
    sim.command("finger target");

    Image image(640 * 640);
    // Each read overwrites `image`, so only the fourth frame is measured.
    for (int frame = 0; frame < 4; ++frame) ASSERT_EQ(api.GetFPRawData(0, image.data()), 1) << "frame " << frame;
    EXPECT_TRUE(carries_mark(image));
    const double worst = worst_dot_offset(image, c.factory_data ? 39 : 40);
    // The offset goes into the test's XML report, so a passing run still shows how close it came.
    RecordProperty("worst_dot_offset", std::to_string(worst));
    if (c.factory_data)
        EXPECT_LE(worst, 1.5) << "the corrected image shows the target's grid";
    else
        EXPECT_GT(worst, 3.0) << "without calibration the lens distortion stays";

    // The raw frame is 672 px square when the factory calibration is in use and 640 without it,
    // and its buffer is sized to match.
    const int raw_side = c.factory_data ? 672 : 640;
    int w = 0, h = 0;
    ASSERT_EQ(api.GetFPRawSize(0, &w, &h), 1);
    EXPECT_EQ(w, raw_side);
    EXPECT_EQ(h, raw_side);
    Image raw(size_t(raw_side) * raw_side);
    EXPECT_EQ(api.GetFPRawData(0, raw.data()), 1);
    ASSERT_EQ(api.GetImgAttrib(0, &a), 1);
    EXPECT_EQ(a.frame_rate, c.fps);
    EXPECT_EQ(api.Close(), 1);
}

// Each case's name becomes its test name; the 30 fps cases run on product 0x1004.
INSTANTIATE_TEST_SUITE_P(
    RatesAndCalibration, CaptureRates,
    ::testing::Values(RateCase{"fps6_corrected", "0x1008", 6, true}, RateCase{"fps6_plain", "0x1008", 6, false},
                      RateCase{"fps15_corrected", "0x1008", 15, true}, RateCase{"fps15_plain", "0x1008", 15, false},
                      RateCase{"fps30_corrected", "0x1004", 30, true}, RateCase{"fps30_plain", "0x1004", 30, false}),
    [](const auto& p) { return std::string(p.param.name); });

using Capture = ScancoreSimTest;

TEST_F(Capture, RawDataNeedsABegunCapture) {
    ASSERT_TRUE(sim.start());
    Image image(640 * 640);
    // -5 means the library is not initialised, and -7 means it is initialised but no capture is
    // running. EndCapture without a capture also answers -7.
    EXPECT_EQ(api.GetFPRawData(0, image.data()), -5);
    ASSERT_EQ(api.Init(), 1);
    EXPECT_EQ(api.GetFPRawData(0, image.data()), -7) << "after Init";
    ASSERT_EQ(api.BeginCapture(0), 1);
    EXPECT_EQ(api.GetFPRawData(0, image.data()), 1);
    EXPECT_EQ(api.EndCapture(0), 1);
    EXPECT_EQ(api.GetFPRawData(0, image.data()), -7) << "after End";
    EXPECT_EQ(api.EndCapture(0), -7);
    // Begin works straight after End, with no pause between them.
    ASSERT_EQ(api.BeginCapture(0), 1) << "again, at once";
    EXPECT_EQ(api.GetFPRawData(0, image.data()), 1);
    EXPECT_EQ(api.Close(), 1);
    EXPECT_EQ(api.GetFPRawData(0, image.data()), -5);
}

TEST_F(Capture, ATooSmallBufferIsRefusedBeforeAnyWait) {
    ASSERT_TRUE(sim.start());
    ASSERT_EQ(api.Init(), 1);
    ASSERT_EQ(api.BeginCapture(0), 1);
    // 640 x 640 - 1 writable bytes, then an inaccessible page.
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // The whole pages needed for a 640 x 640 frame, plus one guard page. With 4096-byte pages,
    // 409600 bytes is exactly 100 pages, so `pages` is 101.
    const size_t pages = (640 * 640 + page - 1) / page + 1;
    auto* area = static_cast<uint8_t*>(mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(area, MAP_FAILED);
    // Any access to the last page faults, so a write past the end of the buffer would crash the
    // test instead of passing quietly.
    ASSERT_EQ(mprotect(area + (pages - 1) * page, page, PROT_NONE), 0);
    // `almost` leaves exactly 640 x 640 - 1 bytes before the guard page, so writing a full frame
    // would touch the guard. The -1 therefore has to come from a check made before any write.
    uint8_t* almost = area + (pages - 1) * page - (640 * 640 - 1);
    EXPECT_EQ(api.GetFPRawData(0, almost), -1);
    EXPECT_EQ(api.GetFPRawData(0, nullptr), -1);
    EXPECT_EQ(api.GetFPRawData(0, almost - 1), 1) << "one byte more and the window fits";
    ASSERT_EQ(api.SetCaptWindow(0, 0, 0, 400, 400), 1);
    // With the window at 400 x 400, a buffer of exactly 160000 bytes ending at the guard page is
    // enough.
    EXPECT_EQ(api.GetFPRawData(0, area + (pages - 1) * page - 400 * 400), 1) << "the window's size counts";
    munmap(area, pages * page);
    EXPECT_EQ(api.Close(), 1);
}

TEST_F(Capture, BeginTwiceStartsOneThread) {
    ASSERT_TRUE(sim.start());
    ASSERT_EQ(api.Init(), 1);
    EXPECT_EQ(acquisition_threads(), 0);
    ASSERT_EQ(api.BeginCapture(0), 1);
    void* engine = api.EngineObject();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(acquisition_threads(), 1);
    ASSERT_EQ(api.BeginCapture(0), 1);
    EXPECT_EQ(acquisition_threads(), 1);
    // A second Begin keeps the same engine object as well as the single thread.
    EXPECT_EQ(api.EngineObject(), engine);
    ASSERT_EQ(api.EndCapture(0), 1);
    ASSERT_EQ(api.BeginCapture(0), 1);
    // End followed by Begin reuses the engine rather than building a new one.
    EXPECT_EQ(api.EngineObject(), engine);
    EXPECT_EQ(acquisition_threads(), 1);
    EXPECT_EQ(api.Close(), 1);
    EXPECT_EQ(acquisition_threads(), 0) << "Close ended the acquisition thread";
    EXPECT_EQ(api.EngineObject(), nullptr);
}

TEST_F(Capture, InvalidFactoryDataLeavesPlainFrames) {
    // With invalid factory data the frame stays at 640 px, as with absent data, and still carries
    // the mark.
    ASSERT_TRUE(sim.start({"--factory-data", "invalid"}));
    ASSERT_EQ(api.Init(), 1);
    ASSERT_EQ(api.BeginCapture(0), 1);
    int w = 0, h = 0;
    ASSERT_EQ(api.GetFPRawSize(0, &w, &h), 1);
    EXPECT_EQ(w, 640);
    Image image(640 * 640);
    EXPECT_EQ(api.GetFPRawData(0, image.data()), 1);
    EXPECT_TRUE(carries_mark(image));
}

TEST_F(Capture, WindowedReadsAndTheCaptureWindow) {
    ASSERT_TRUE(sim.start());
    ASSERT_EQ(api.Init(), 1);
    // A 400 x 400 window at offset 120, 200; a standard read then fills only 400 x 400 bytes.
    ASSERT_EQ(api.SetCaptWindow(0, 120, 200, 400, 400), 1);
    ASSERT_EQ(api.BeginCapture(0), 1);
    Image window(400 * 400);
    EXPECT_EQ(api.GetFPRawData(0, window.data()), 1);
    EXPECT_TRUE(carries_mark(window));
    // The extended read is looked up by its export name, with the signature the calls below use.
    const auto windowed = lib.fn<int (*)(int, unsigned char*, int, int, int, int)>("LIVESCAN_GetFPRawDataEx");
    ASSERT_NE(windowed, nullptr);
    Image part(100 * 100);
    // The part at 130, 210 with size 100 x 100 lies within the window that starts at 120, 200 and
    // is 400 x 400.
    EXPECT_EQ(windowed(0, part.data(), 130, 210, 100, 100), 1);
    EXPECT_EQ(windowed(0, part.data(), 0, 0, 100, 100), -1) << "outside the capture window";
    // 600 + 100 runs past the 640-pixel image.
    EXPECT_EQ(windowed(0, part.data(), 600, 600, 100, 100), -1) << "outside the image";
    ASSERT_EQ(api.SetCaptWindow(0, 0, 0, 640, 640), 1);
    // After the window is widened to the full image, the part at 0, 0 that was refused earlier is
    // accepted.
    EXPECT_EQ(windowed(0, part.data(), 0, 0, 100, 100), 1);
}


TEST_F(Capture, ExtensionsThatNeedACaptureStart) {
    ASSERT_TRUE(sim.start());  // product 0x1008: sensor type 2, 32768 bytes of storage
    ASSERT_EQ(api.Init(), 1);
    unsigned char block[23] = {};
    ASSERT_EQ(api.GetDefaultAttr(0, block, 0), 1);
    // GetDefaultAttr works after Init alone, but user space and SetDefaultAttr need a begun
    // capture. Before capture, the black level gets 0 from the setter and -1 from the getter.
    EXPECT_EQ(api.GetUserSpace(0), -5);
    EXPECT_EQ(api.SetDefaultAttr(0, block, 0), -5);
    EXPECT_EQ(api.SetBlackLevel(0, 20), 0);
    EXPECT_EQ(api.GetBlackLevel(0), -1);

    ASSERT_EQ(api.BeginCapture(0), 1);
    // The user space reported is 32768 - 10240 = 22528 bytes.
    EXPECT_EQ(api.GetUserSpace(0), 32768 - 10240);
    unsigned char data[4] = {1, 2, 3, 4}, back[4] = {};
    // Four bytes are written at offset 100, and the read must return them unchanged.
    EXPECT_EQ(api.WriteUserData(0, data, 100, 4), 1);
    EXPECT_EQ(api.ReadUserData(0, back, 100, 4), 1);
    EXPECT_EQ(0, std::memcmp(data, back, 4));
    EXPECT_EQ(api.SetDefaultAttr(0, block, 0), 1);
    EXPECT_EQ(api.SetBlackLevel(0, 44), 1);
    EXPECT_EQ(api.GetBlackLevel(0), 44);

    ASSERT_EQ(api.Close(), 1);
    ASSERT_EQ(api.Init(), 1);
    // After a new Init, the engine-bound calls fail again until a capture begins.
    EXPECT_EQ(api.GetUserSpace(0), -5) << "the engine went with Close";
    EXPECT_EQ(api.GetBlackLevel(0), -1);
}

TEST_F(Capture, BlackLevelNeedsSensorTypeTwo) {
    ASSERT_TRUE(sim.start({"--product", "0x1004"}));
    ASSERT_EQ(api.Init(), 1);
    ASSERT_EQ(api.BeginCapture(0), 1);
    // Product 0x1004 is sensor type 1, so the black level is refused even during capture, with the
    // same codes as before a capture on 0x1008.
    EXPECT_EQ(api.GetBlackLevel(0), -1);
    EXPECT_EQ(api.SetBlackLevel(0, 20), 0);
}

struct ProductCase {
    const char* name;
    std::vector<std::string> args;
};

class RawFrames : public ScancoreSimTest, public ::testing::WithParamInterface<ProductCase> {};

// Sensor types 1-3 deliver their last two columns dark and 0x100A every pixel inverted; the raw frames
// the library hands out show neither, on either pipe-table layout.
TEST_P(RawFrames, AreRepairedAndUpright) {
    ASSERT_TRUE(sim.start(GetParam().args));
    ASSERT_EQ(api.Init(), 1);
    ASSERT_EQ(api.BeginCapture(0), 1);
    Image raw(672 * 672);
    ASSERT_EQ(api.GetFPRawData(0, raw.data()), 1);
    // The raw export overwrites the buffer the standard read just filled, so only the raw 672 x
    // 672 frame is checked.
    ASSERT_EQ(reinterpret_cast<int (*)(int, unsigned char*)>(lib.symbol("CVLS_GetFPRawData"))(0, raw.data()), 1);
    long centre = 0;
    for (int y = 300; y < 372; ++y)
        for (int x = 300; x < 372; ++x) centre += raw[size_t(y) * 672 + size_t(x)];
    // The integer mean of the central 72 x 72 block must be above 150; a frame left inverted on a
    // light platen would fail this.
    EXPECT_GT(centre / (72 * 72), 150) << "a light, blank platen";
    // Columns 670 and 671 must equal column 669 on every row, which a dark pair of edge columns
    // would fail.
    for (int y = 0; y < 672; ++y) {
        const uint8_t* row = raw.data() + size_t(y) * 672;
        ASSERT_EQ(row[671], row[669]) << "row " << y;
        ASSERT_EQ(row[670], row[669]) << "row " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Products, RawFrames,
    ::testing::Values(ProductCase{"p1004_sensor1", {"--product", "0x1004"}},
                      ProductCase{"p1008_sensor2_kernel32", {"--product", "0x1008", "--pipe-table", "32"}},
                      ProductCase{"p100A_sensor3_inverted", {"--product", "0x100A"}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace scancore::testing
