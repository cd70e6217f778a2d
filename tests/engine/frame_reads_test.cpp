// The frame reads over a stand-in engine: when they wait and for how long, the checks that come before
// any wait, the raw frame fix-ups, the paths of the standard image (correction, window, shading, mark)
// and the windowed read's choice of source.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/frame_reads.h"
#include "api/imaging/image_mark.h"
#include "api/imaging/imaging_tuning.h"
#include "api/library_state.h"
#include "device/return_codes.h"

namespace {

using namespace scancore;
using namespace std::chrono_literals;

// Link provider for a state that must not reach hardware: every open fails with file-not-found and
// gives no handle, while frames come from the scripted engine instead.
class NoLinks final : public device::LinkProvider {
public:
    std::unique_ptr<cvp::devlink::LinkHandle> open(std::string_view, uint32_t* error) override {
        if (error) *error = cvp::devlink::kErrFileNotFound;
        return nullptr;
    }
};

// An engine whose frame waits answer from a script (a frame when the script is empty) and whose frame is
// a fixed buffer.
class ScriptedEngine final : public AcquisitionEngine {
public:
    // Returned by sensor_type; RawFrameRepairAndInversion sets it from 0 to 4, and only 1 to 3
    // lead to the right-edge repair.
    uint8_t sensor = 0;
    // The bytes copy_frame hands out: a 640 x 640 ramp from the fixture, or 672 x 672 once
    // correction is set up.
    std::vector<uint8_t> frame;
    // Answers given by successive waits, front first; once it runs out every wait yields a frame,
    // so a test scripts only the failures before the frame it wants.
    std::deque<FrameWait> answers;
    // One record per wait_frame call, so tests can count the waits, check each 150 ms timeout and
    // tell a standard read from an extension read.
    struct Wait {
        FrameEvent event;
        std::chrono::milliseconds timeout;
    };
    std::vector<Wait> waits;

    uint8_t sensor_type() const override { return sensor; }
    void stop() override {}
    // The wait is recorded before it is answered, so timeouts and stops count as waits too.
    FrameWait wait_frame(FrameEvent event, std::chrono::milliseconds timeout) override {
        waits.push_back({event, timeout});
        if (answers.empty()) return FrameWait::Frame;
        const FrameWait a = answers.front();
        answers.pop_front();
        return a;
    }
    // Copies at most the requested bytes and reports how many were copied; a request larger than
    // the frame gets only the frame.
    size_t copy_frame(uint8_t* destination, size_t bytes) override {
        const size_t n = std::min(bytes, frame.size());
        std::memcpy(destination, frame.data(), n);
        return n;
    }
};

// A frame whose pixel (x, y) is (x + 3y) mod 251, so that every cut shows where it came from.
std::vector<uint8_t> ramp(int width, int height) {
    // Example: pixel (10, 2) holds 16 and pixel (250, 1) holds 253 % 251 = 2; the modulus keeps
    // every value within a byte.
    std::vector<uint8_t> f(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) f[size_t(y) * size_t(width) + size_t(x)] = uint8_t((x + 3 * y) % 251);
    return f;
}

// Copies a w x h rectangle whose top-left is (x, y) out of a row-major source with the given
// stride, row by row; the caller keeps the rectangle inside the source.
std::vector<uint8_t> cut(const std::vector<uint8_t>& src, int stride, int x, int y, int w, int h) {
    std::vector<uint8_t> out;
    for (int r = y; r < y + h; ++r)
        out.insert(out.end(), src.begin() + (size_t(r) * size_t(stride) + size_t(x)),
                   src.begin() + (size_t(r) * size_t(stride) + size_t(x + w)));
    return out;
}

// The first 64 pixels lose bit 0 to the mark: compare without it.
void clear_mark_bits(std::vector<uint8_t>& image) {
    // The size check lets images shorter than the mark through, clearing only the pixels they
    // have.
    for (int k = 0; k < imaging::kMarkPixels && size_t(k) < image.size(); ++k) image[size_t(k)] &= 0xFE;
}

// Reads the tag back out of the mark pixels and compares it byte for byte; the image must hold at
// least the mark pixels.
bool carries_mark(const std::vector<uint8_t>& image) {
    uint8_t tag[imaging::kMarkTagBytes];
    imaging::read_mark(image.data(), tag);
    return std::memcmp(tag, imaging::kMarkTag, sizeof tag) == 0;
}

// Each test starts from a state that is ready to read: initialised, channel 0 current, capture
// started, and the scripted engine installed with a 640 x 640 ramp frame.
class FrameReads : public ::testing::Test {
protected:
    // Declared before state so that it is constructed first, since the state is built from it.
    NoLinks links;
    LibraryState state{links};
    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();

    FrameReads() {
        state.initialised = true;
        state.current_channel = 0;
        state.capture_started = true;
        state.engine = engine;
        engine->frame = ramp(640, 640);
    }
    // Sets only the capture window; the standard read then returns that rectangle, and the
    // windowed read checks outer rectangles against it.
    void set_window(int x, int y, int w, int h) { state.geometry.window = CaptureWindow{x, y, w, h}; }
    // Correction active with a map that takes every pixel from the same place: the image is the 672 x 672
    // frame from (15, 15) on.
    void correct_with_identity_map() {
        // Each entry is the source coordinate times 256, so output pixel (5, 7) reads source
        // (1280, 1792) in those units, the same place.
        auto map = std::make_shared<imaging::WarpMap>();
        map->width = map->height = 672;
        for (int y = 0; y < 672; ++y)
            for (int x = 0; x < 672; ++x) {
                map->sourceX.push_back(x * 256);
                map->sourceY.push_back(y * 256);
            }
        // Correction takes the map, the calibrated flag and a 672-pixel raw geometry together; the
        // frame is replaced so copy_frame fills the whole 672 x 672 buffer.
        state.warp_map = map;
        state.calibrated = true;
        state.geometry.raw_width = state.geometry.raw_height = 672;
        state.geometry.frame_bytes = 672 * 672;
        engine->frame = ramp(672, 672);
    }
};

// Each read waits at most seven times: with seven timeouts scripted it gives up with a device
// error and leaves the buffer as it was, while three timeouts followed by a frame still succeed on
// the fourth wait and the result is marked.
TEST_F(FrameReads, NoFrameWithinSevenWaitsOf150MsIsADeviceError) {
    // The unary plus turns each capture-less lambda into a function pointer, so both fit one
    // braced list of the same type.
    for (auto read : {+[](LibraryState& s, uint8_t* b) { return get_fp_raw_data(s, 0, b); },
                      +[](LibraryState& s, uint8_t* b) { return get_raw_frame(s, 0, b); }}) {
        engine->waits.clear();
        engine->answers.assign(7, FrameWait::Timeout);
        // Filled with 0x55 so that any write at all would show in the comparison below.
        std::vector<uint8_t> buffer(640 * 640, 0x55);
        EXPECT_EQ(read(state, buffer.data()), kErrDevice);
        ASSERT_EQ(engine->waits.size(), 7u);
        for (const auto& w : engine->waits) EXPECT_EQ(w.timeout, 150ms);
        EXPECT_EQ(buffer, std::vector<uint8_t>(640 * 640, 0x55)) << "no frame, no mark";
    }
    engine->waits.clear();
    // The script runs out after three timeouts, so the fourth wait returns a frame.
    engine->answers = {FrameWait::Timeout, FrameWait::Timeout, FrameWait::Timeout};
    std::vector<uint8_t> buffer(640 * 640);
    EXPECT_EQ(get_fp_raw_data(state, 0, buffer.data()), kOk);
    EXPECT_EQ(engine->waits.size(), 4u);
    EXPECT_TRUE(carries_mark(buffer));
}

// A Stopped answer ends the read at once with not-initialised, after just the two scripted waits.
TEST_F(FrameReads, AnEngineThatStopsWhileWaitedForIsGone) {
    engine->answers = {FrameWait::Timeout, FrameWait::Stopped};
    std::vector<uint8_t> buffer(640 * 640);
    EXPECT_EQ(get_raw_frame(state, 0, buffer.data()), kErrNotInitialised);
    EXPECT_EQ(engine->waits.size(), 2u);
}

TEST_F(FrameReads, ChecksComeBeforeAnyWait) {
    // A buffer with 1000 writable bytes before an inaccessible page.
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // Two pages with the second made inaccessible, so the short buffer's 1000 bytes end at the
    // guard page and a larger write would fault; the expected codes show the reads refuse it
    // before touching it.
    auto* area = static_cast<uint8_t*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(area, MAP_FAILED);
    ASSERT_EQ(mprotect(area + page, page, PROT_NONE), 0);
    uint8_t* short_buffer = area + page - 1000;

    struct Case {
        const char* what;
        int expected;
        std::function<int()> call;
    };
    std::vector<uint8_t> big(640 * 640);
    // Windowed cases: 600 + 41 = 641 passes the 640-pixel image, and 100 x 100 = 10000 bytes
    // exceed the short buffer's 1000. The other channel gives not-capturing from the standard read
    // but not-initialised from the raw read.
    const Case cases[] = {
        {"standard read, short buffer", kErrParameter, [&] { return get_fp_raw_data(state, 0, short_buffer); }},
        {"standard read, null buffer", kErrParameter, [&] { return get_fp_raw_data(state, 0, nullptr); }},
        {"raw read, short buffer", kErrParameter, [&] { return get_raw_frame(state, 0, short_buffer); }},
        {"raw read, null buffer", kErrParameter, [&] { return get_raw_frame(state, 0, nullptr); }},
        {"raw read, channel -1", kErrParameter, [&] { return get_raw_frame(state, -1, big.data()); }},
        {"standard read, other channel", kErrNotCapturing, [&] { return get_fp_raw_data(state, 1, big.data()); }},
        {"raw read, other channel", kErrNotInitialised, [&] { return get_raw_frame(state, 1, big.data()); }},
        {"windowed read, x + width past the image", kErrParameter,
         [&] { return get_fp_raw_data_ex(state, 0, big.data(), 600, 0, 41, 10); }},
        {"windowed read, width 0", kErrParameter, [&] { return get_fp_raw_data_ex(state, 0, big.data(), 0, 0, 0, 10); }},
        {"windowed read, y < 0", kErrParameter, [&] { return get_fp_raw_data_ex(state, 0, big.data(), 0, -1, 10, 10); }},
        {"windowed read, short buffer", kErrParameter,
         [&] { return get_fp_raw_data_ex(state, 0, short_buffer, 0, 0, 100, 100); }},
    };
    for (const Case& c : cases) {
        engine->waits.clear();
        EXPECT_EQ(c.call(), c.expected) << c.what;
        // No case may reach the engine: every rejection happens before the first wait.
        EXPECT_TRUE(engine->waits.empty()) << c.what;
    }
    // The raw read works with capture stopped, but both reads need the library initialised.
    state.capture_started = false;
    EXPECT_EQ(get_fp_raw_data(state, 0, big.data()), kErrNotCapturing);
    EXPECT_EQ(get_raw_frame(state, 0, big.data()), kOk) << "the raw read needs no capture";
    state.initialised = false;
    EXPECT_EQ(get_fp_raw_data(state, 0, big.data()), kErrNotInitialised);
    EXPECT_EQ(get_raw_frame(state, 0, big.data()), kErrNotInitialised);
    // Unmaps both pages, the guard page included.
    munmap(area, 2 * page);
}

// Sensor types 1, 2 and 3 get their last two columns copied from the third from the right; 0 and 4
// come through as they are.
TEST_F(FrameReads, RawFrameRepairAndInversion) {
    struct Case {
        uint8_t sensor;
        bool repaired;
    };
    for (const Case c : {Case{0, false}, Case{1, true}, Case{2, true}, Case{3, true}, Case{4, false}}) {
        engine->sensor = c.sensor;
        std::vector<uint8_t> out(640 * 640);
        ASSERT_EQ(get_raw_frame(state, 0, out.data()), kOk);
        std::vector<uint8_t> expected = engine->frame;
        if (c.repaired)
            for (int y = 0; y < 640; ++y) expected[size_t(y) * 640 + 638] = expected[size_t(y) * 640 + 639] = expected[size_t(y) * 640 + 637];
        EXPECT_EQ(out, expected) << "sensor type " << int(c.sensor);
    }
    // A 672-pixel frame is repaired along its own rows.
    correct_with_identity_map();
    engine->sensor = 2;
    // Inversion is checked together with the repair: the expected frame is repaired and then each
    // value v becomes 255 - v.
    state.invert_pixels = true;
    std::vector<uint8_t> out(672 * 672);
    ASSERT_EQ(get_raw_frame(state, 0, out.data()), kOk);
    std::vector<uint8_t> expected = engine->frame;
    for (int y = 0; y < 672; ++y) {
        uint8_t* row = expected.data() + size_t(y) * 672;
        row[670] = row[671] = row[669];
    }
    for (auto& v : expected) v = uint8_t(255 - v);
    EXPECT_EQ(out, expected);
}

// Without correction the standard image is the engine's frame itself, or the capture window cut
// from it at stride 640, apart from bit 0 of the mark pixels.
TEST_F(FrameReads, StandardImageWithoutCorrection) {
    std::vector<uint8_t> full(640 * 640);
    ASSERT_EQ(get_fp_raw_data(state, 0, full.data()), kOk);
    EXPECT_TRUE(carries_mark(full));
    std::vector<uint8_t> expected = engine->frame;
    clear_mark_bits(full);
    clear_mark_bits(expected);
    EXPECT_EQ(full, expected);

    set_window(120, 200, 400, 400);
    std::vector<uint8_t> window(400 * 400);
    ASSERT_EQ(get_fp_raw_data(state, 0, window.data()), kOk);
    expected = cut(engine->frame, 640, 120, 200, 400, 400);
    clear_mark_bits(window);
    clear_mark_bits(expected);
    EXPECT_EQ(window, expected);
}

// With the identity map the image starts 15 pixels into the 672-pixel frame, so a window at (120,
// 200) comes from (135, 215) of the raw frame.
TEST_F(FrameReads, StandardImageWithCorrection) {
    correct_with_identity_map();
    std::vector<uint8_t> full(640 * 640);
    ASSERT_EQ(get_fp_raw_data(state, 0, full.data()), kOk);
    std::vector<uint8_t> expected = cut(engine->frame, 672, 15, 15, 640, 640);
    clear_mark_bits(full);
    clear_mark_bits(expected);
    EXPECT_EQ(full, expected);

    set_window(120, 200, 400, 400);
    std::vector<uint8_t> window(400 * 400);
    ASSERT_EQ(get_fp_raw_data(state, 0, window.data()), kOk);
    expected = cut(engine->frame, 672, 15 + 120, 15 + 200, 400, 400);
    clear_mark_bits(window);
    clear_mark_bits(expected);
    EXPECT_EQ(window, expected);
}

TEST_F(FrameReads, ShadingFollowsTheLevelOfEachImage) {
    // One 640 x 640 block whose entry is +5, reference 120: within 9 of the ramp's level nothing changes.
    imaging::ShadingHeader h{640, 640, 640, 640, 120};
    // A single 640 x 640 block means the one entry base[0] applies to every pixel.
    ASSERT_TRUE(imaging::allocate_shading_tables(h, state.shading));
    state.shading.base[0] = 5;
    state.shading_valid = true;
    engine->frame.assign(640 * 640, 118);
    std::vector<uint8_t> out(640 * 640);
    ASSERT_EQ(get_fp_raw_data(state, 0, out.data()), kOk);
    // The read records the level it measured in the state; a flat frame of 118 measures 118.
    EXPECT_EQ(state.last_background_level, 118);
    std::vector<uint8_t> expected(640 * 640, 118 + 5);
    clear_mark_bits(out);
    clear_mark_bits(expected);
    EXPECT_EQ(out, expected);
    // A much darker image: the entry is scaled by sqrt(60/120) to 3.
    engine->frame.assign(640 * 640, 60);
    ASSERT_EQ(get_fp_raw_data(state, 0, out.data()), kOk);
    EXPECT_EQ(state.last_background_level, 60);
    // Pixel 1000 lies past the 64 mark pixels, so it can be compared whole: 60 plus the scaled
    // entry 3.
    EXPECT_EQ(out[1000], 63);
}

// The windowed read waits once, for a standard image or an extension frame, and cuts from the raw
// frame or from the standard image depending on where the rectangle lies; sx, sy and stride say
// where the expected pixels sit in the engine's frame.
TEST_F(FrameReads, WindowedReadChoosesItsSource) {
    struct Case {
        const char* what;
        bool corrected;
        CaptureWindow window;
        int x, y, w, h;
        FrameEvent event;
        int sx, sy, stride;  // where the rectangle is found in the engine's frame
    };
    // Under correction the two paths use different offsets: the raw-frame path adds 16 to each
    // coordinate, (50, 50) coming from (66, 66), while the corrected image adds the map's 15, (10,
    // 50) coming from (25, 65).
    const Case cases[] = {
        {"x = 0 through the standard read", false, {0, 0, 640, 640}, 0, 10, 100, 60, FrameEvent::Standard, 0, 10, 640},
        {"inner rectangle from the raw frame", false, {0, 0, 640, 640}, 50, 50, 100, 60, FrameEvent::Extension, 50, 50, 640},
        {"inner rectangle ignores the capture window", false, {120, 200, 400, 400}, 60, 60, 100, 60,
         FrameEvent::Extension, 60, 60, 640},
        {"outer rectangle inside the capture window", false, {0, 0, 400, 400}, 10, 10, 100, 60, FrameEvent::Standard,
         10, 10, 640},
        {"inner rectangle while correcting: the raw frame past its margin", true, {0, 0, 640, 640}, 50, 50, 100, 60,
         FrameEvent::Extension, 66, 66, 672},
        {"outer rectangle while correcting: the corrected image", true, {0, 0, 640, 640}, 10, 50, 100, 60,
         FrameEvent::Standard, 25, 65, 672},
    };
    for (const Case& c : cases) {
        // Correction, once set, stays for the rest of the loop, which is why the uncorrected cases
        // come first.
        if (c.corrected) correct_with_identity_map();
        set_window(c.window.x, c.window.y, c.window.width, c.window.height);
        engine->waits.clear();
        std::vector<uint8_t> out(size_t(c.w) * size_t(c.h));
        ASSERT_EQ(get_fp_raw_data_ex(state, 0, out.data(), c.x, c.y, c.w, c.h), kOk) << c.what;
        // Exactly one wait per windowed read.
        ASSERT_EQ(engine->waits.size(), 1u) << c.what;
        EXPECT_EQ(engine->waits[0].event, c.event) << c.what;
        EXPECT_EQ(out, cut(engine->frame, c.stride, c.sx, c.sy, c.w, c.h)) << c.what;
    }
    // An outer rectangle must lie inside the capture window: 380 + 100 = 480 passes the window's
    // 400 rows.
    set_window(0, 0, 400, 400);
    std::vector<uint8_t> out(100 * 100);
    EXPECT_EQ(get_fp_raw_data_ex(state, 0, out.data(), 10, 380, 100, 100), kErrParameter)
        << "an outer rectangle reaching past the capture window";
    // Like the standard read, the windowed read needs a started capture.
    state.capture_started = false;
    EXPECT_EQ(get_fp_raw_data_ex(state, 0, out.data(), 10, 10, 100, 100), kErrNotCapturing);
}


// The removal notice set up by default writes a line to standard error; the test captures it and
// looks for the message it carries.
TEST(DeviceRemovalNotice, GoesToTheForegroundWindowAsDeviceChange) {
    NoLinks links;
    LibraryState state{links};
    // A new state comes with a notice already set.
    ASSERT_TRUE(state.device_removal_notice);
    ::testing::internal::CaptureStderr();
    state.device_removal_notice();
    const std::string line = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(line.find("WM_DEVICECHANGE wParam=0x8004 lParam=0x0"), std::string::npos) << line;
}

}  // namespace
