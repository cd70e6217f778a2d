// The device model in-process, where a frame clock under the test's control makes the stream exact:
// frame layouts and corruptions, dropping, partial reads, power cycles, black level and window rules.
#include <gtest/gtest.h>

#include <lyra_protocol.h>

#include <cstring>
#include <memory>

#include "device_facts.h"
#include "scanner_device.h"
#include "test_pattern_physics.h"
#include "vendor_requests.h"

namespace lyrasim {
namespace {

namespace p = lyra::proto;
using namespace cvp::devlink;

// Physics that writes a recognisable system area and renders frames whose every pixel is the low
// byte of the frame number.
class MarkerPhysics final : public ScannerPhysics {
public:
    // Fills the whole window with the frame number's low byte, so frame 2's pixels are all 2.
    void render(const SensorState& s, uint64_t frameIndex, uint8_t* pixels) override {
        std::memset(pixels, static_cast<int>(frameIndex & 0xFF), size_t{s.windowWidth} * s.windowHeight);
    }
    void write_factory_data(const SensorState&, std::vector<uint8_t>& area) override {
        // Gives each area byte i * 7 (mod 256); FactoryDataIsStoredTransformed checks against
        // this.
        for (size_t i = 0; i < area.size(); ++i) area[i] = static_cast<uint8_t>(i * 7);
    }
    bool control(const std::vector<std::string>& words, std::string& reply) override {
        // Echoes the last word, so the test can see which words reached the physics.
        reply = "seen " + words.back();
        return true;
    }
};

DeviceIdentity identity(uint16_t product = 0x1008, uint32_t storage = 32768) {
    LinkOptions o;
    o.productId = product;
    o.storageBytes = storage;
    std::string error;
    // Resolves the identity for link 0 and dereferences it unchecked, so a refused product or
    // storage size would make the fixture itself fail.
    return *resolve_identity(o, 0, error);
}

class DeviceModel : public ::testing::Test {
protected:
    explicit DeviceModel(uint16_t product = 0x1008)
        : dev_(identity(product), std::make_unique<MarkerPhysics>(), FrameStream::FrameClock::Manual) {}

    CallResult vendor(uint8_t dir, uint8_t request, uint16_t value, uint16_t index, std::vector<uint8_t>& data) {
        // Setup block: direction, vendor type, two zero bytes, the request and a zero, then value
        // at 6 and index at 8.
        uint8_t setup[p::kControlRequestBytes] = {dir, p::kRequestTypeVendor, 0, 0, request, 0};
        p::put_u16(setup + 6, value);
        p::put_u16(setup + 8, index);
        return dev_.call(p::kIoctlControlTransfer, setup, data, 1000, {});
    }
    std::vector<uint8_t> get(uint8_t request, uint16_t value, uint16_t index, size_t length) {
        std::vector<uint8_t> d(length);
        const CallResult r = vendor(p::kDirDeviceToHost, request, value, index, d);
        EXPECT_TRUE(r.ok()) << std::hex << int(request);
        // Trims to the bytes the device actually returned.
        d.resize(r.bytes);
        return d;
    }
    CallResult set(uint8_t request, uint16_t value, std::vector<uint8_t> data = {0}) {
        return vendor(p::kDirHostToDevice, request, value, 0, data);
    }
    void start_stream() {
        // Alternate setting 1 is selected before the start command; StoppedStreamHasNothingToRead
        // shows frames are not produced without a running stream.
        const uint8_t alt[2] = {0, 1};
        ASSERT_TRUE(dev_.call(p::kIoctlSelectAltSetting, alt, {}, 1000, {}).ok());
        get(p::kCmdStreamStart, 0, 0, 1);
    }
    // A bulk read of `length` bytes that does not wait (time-out 0).
    CallResult read(std::vector<uint8_t>& buf, size_t length) {
        // Prefilled with 0xEE so that bytes the device did not write stay recognisable.
        buf.assign(length, 0xEE);
        const uint8_t pipe[4] = {0, 0, 0, 0};
        return dev_.call(p::kIoctlPipeRead, pipe, buf, 0, {});
    }

    ScannerDevice dev_;
};

// One header packet; a normal transfer is this header followed by a 640 x 640 frame.
constexpr size_t kP = facts::kImageMaxPacket;
constexpr size_t kFrame = 640 * 640;

// The sync marker is at offset 0, the frame number at 4, the width at 8 and the height at 10.
bool header_at(const std::vector<uint8_t>& t, size_t at, uint16_t w, uint16_t h) {
    return std::memcmp(&t[at], p::kSyncMarker, 4) == 0 && p::get_u16(&t[at + 8]) == w &&
           p::get_u16(&t[at + 10]) == h;
}

TEST_F(DeviceModel, OneTransferPerFrameHeaderThenPixels) {
    start_stream();
    dev_.stream().produce_frame();
    std::vector<uint8_t> t;
    const CallResult r = read(t, kP + kFrame + 1000);  // asks for more than one frame
    ASSERT_TRUE(r.ok());
    // Even when more is asked, one transfer carries exactly one frame, and the header's bytes
    // after 12 are zero padding.
    ASSERT_EQ(r.bytes, kP + kFrame);
    EXPECT_TRUE(header_at(t, 0, 640, 640));
    EXPECT_EQ(p::get_u32(&t[4]), 0u);  // frame number
    EXPECT_TRUE(std::all_of(t.begin() + 12, t.begin() + kP, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(t[kP], 0);
    EXPECT_EQ(t[kP + kFrame - 1], 0);
}

TEST_F(DeviceModel, UnreadFramesAreDroppedForTheNewest) {
    start_stream();
    for (int i = 0; i < 3; ++i) dev_.stream().produce_frame();
    std::vector<uint8_t> t;
    ASSERT_EQ(read(t, kP + kFrame).bytes, kP + kFrame);
    // Of three unread frames, only the newest (2) is delivered and two are counted as dropped.
    EXPECT_EQ(p::get_u32(&t[4]), 2u);
    EXPECT_EQ(t[kP], 2);
    const StreamStats s = dev_.stats().stream;
    EXPECT_EQ(s.produced, 3u);
    EXPECT_EQ(s.dropped, 2u);
    EXPECT_EQ(s.delivered, 1u);
    EXPECT_EQ(read(t, kP + kFrame).status, kErrSemTimeout);  // nothing newer yet
}

TEST_F(DeviceModel, ShortReadsFinishTheirTransferBeforeANewOne) {
    start_stream();
    dev_.stream().produce_frame();
    std::vector<uint8_t> t;
    // This read takes the header and the first 1000 pixels; the next returns the remaining kFrame
    // - 1000 pixels of frame 0 before frame 1 is sent.
    ASSERT_EQ(read(t, kP + 1000).bytes, kP + 1000);
    dev_.stream().produce_frame();  // frame 1 waits behind the rest of frame 0
    ASSERT_EQ(read(t, kFrame).bytes, kFrame - 1000);
    EXPECT_EQ(t[0], 0);
    ASSERT_EQ(read(t, kP + kFrame).bytes, kP + kFrame);
    EXPECT_EQ(p::get_u32(&t[4]), 1u);
}

TEST_F(DeviceModel, StreamCorruptionsHaveTheirLayouts) {
    start_stream();
    std::vector<uint8_t> t;
    struct Case {
        const char* what;
        StreamFaults fault;
        size_t length, headerAt;
        uint16_t w, h;
    };
    // Half a frame rounded down to whole packets, the number of pixel bytes sent before the
    // misplaced header.
    const size_t lead = (kFrame / 2) / kP * kP;
    StreamFaults mid, end, size;
    mid.headerMid = 1;
    end.headerAtEnd = 1;
    size.headerSize = 1;
    size.headerWidth = 1280;
    size.headerHeight = 1024;
    // With the header in the middle, lead pixel bytes come first, then a header and a full frame.
    // With the header at the end, the pixels come before it. The size fault keeps 640 x 640 pixels
    // behind a header naming 1280 x 1024.
    const Case cases[] = {
        {"header in the middle", mid, lead + kP + kFrame, lead, 640, 640},
        {"header at the end", end, kFrame + kP, kFrame, 640, 640},
        {"header announcing another size", size, kP + kFrame, 0, 1280, 1024},
    };
    for (const Case& c : cases) {
        dev_.add_stream_faults(c.fault);
        dev_.stream().produce_frame();
        const CallResult r = read(t, 2 * kFrame);
        ASSERT_TRUE(r.ok()) << c.what;
        EXPECT_EQ(r.bytes, c.length) << c.what;
        EXPECT_TRUE(header_at(t, c.headerAt, c.w, c.h)) << c.what;
        // The next frame is normal again.
        dev_.stream().produce_frame();
        EXPECT_EQ(read(t, 2 * kFrame).bytes, kP + kFrame) << c.what;
        EXPECT_TRUE(header_at(t, 0, 640, 640)) << c.what;
    }
}

TEST_F(DeviceModel, EmptyReadsComeFirstThenFrames) {
    start_stream();
    // Two successful zero-byte reads come before the waiting frame is delivered.
    dev_.add_stream_faults({.emptyReads = 2});
    dev_.stream().produce_frame();
    std::vector<uint8_t> t;
    for (int i = 0; i < 2; ++i) {
        const CallResult r = read(t, kP + kFrame);
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(r.bytes, 0u);
    }
    EXPECT_EQ(read(t, kP + kFrame).bytes, kP + kFrame);
    EXPECT_EQ(dev_.stats().stream.emptyReads, 2u);
}

TEST_F(DeviceModel, StoppedStreamHasNothingToRead) {
    start_stream();
    dev_.stream().produce_frame();
    get(p::kCmdStreamStop, 1, 0, 1);
    dev_.stream().produce_frame();  // no frames while stopped
    std::vector<uint8_t> t;
    EXPECT_EQ(read(t, kP + kFrame).status, kErrSemTimeout);
    // The frame made before the stop is counted as dropped, and the call made while stopped is not
    // counted as produced.
    EXPECT_EQ(dev_.stats().stream.produced, 1u);
    EXPECT_EQ(dev_.stats().stream.dropped, 1u);
}

TEST_F(DeviceModel, StreamedFramesFollowTheWindow) {
    start_stream();
    std::vector<uint8_t> w(8);
    p::put_u16(&w[0], 24);
    p::put_u16(&w[2], 24);
    p::put_u16(&w[4], 672);
    p::put_u16(&w[6], 672);
    ASSERT_TRUE(set(p::kCmdImageWindow, 0, w).ok());
    dev_.stream().produce_frame();
    std::vector<uint8_t> t;
    // A 672 x 672 window at (24, 24) makes each transfer kP + 672 * 672 bytes.
    EXPECT_EQ(read(t, 2 * kFrame).bytes, kP + 672 * 672);
    EXPECT_TRUE(header_at(t, 0, 672, 672));
}

TEST_F(DeviceModel, WindowWritesAreClampedOrRefused) {
    struct Case {
        uint16_t x, y, w, h;
        bool accepted;
        uint16_t ex, ey;
    };
    // The origin is pulled back so the window fits the 720-pixel sensor: 100 with width 640
    // becomes 80 (80 + 640 = 720), and a wrapped origin with width 672 becomes 48. A size over 720
    // or of zero is refused.
    const Case cases[] = {
        {40, 40, 640, 640, true, 40, 40},
        {24, 24, 672, 672, true, 24, 24},
        {100, 90, 640, 640, true, 80, 80},         // moved back inside the 720 x 720 sensor
        {0xFFF0, 0xFFF0, 672, 672, true, 48, 48},  // an origin that wrapped below zero
        {0, 0, 720, 720, true, 0, 0},
        {0, 0, 721, 640, false, 0, 0},
        {0, 0, 640, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> w(8);
        p::put_u16(&w[0], c.x);
        p::put_u16(&w[2], c.y);
        p::put_u16(&w[4], c.w);
        p::put_u16(&w[6], c.h);
        const CallResult r = set(p::kCmdImageWindow, 0, w);
        EXPECT_EQ(r.ok(), c.accepted) << c.x << "," << c.y << " " << c.w << "x" << c.h;
        if (!c.accepted) {
            EXPECT_EQ(r.status, kErrGenFailure);
            continue;
        }
        const auto back = get(p::kCmdImageWindow, 0, 0, 8);
        EXPECT_EQ(p::get_u16(&back[0]), c.ex);
        EXPECT_EQ(p::get_u16(&back[2]), c.ey);
        // The width reads back as written; only the origin is ever moved.
        EXPECT_EQ(p::get_u16(&back[4]), c.w);
    }
}

TEST_F(DeviceModel, SavedBlackLevelReachesTheSensorAndSurvivesAPowerCycle) {
    auto block = get(p::kCmdDefaultAttributes, 0, 0, 23);
    const auto reg = [&](uint16_t r) { return p::get_u16(get(p::kCmdReadSensorRegister, 0, r, 2).data()); };
    const uint16_t r60 = reg(p::kSensorReg60), r63 = reg(p::kSensorReg63);
    const int level = 40;
    // What the library writes to set the black level.
    p::put_u16(&block[17], p::kBlackLevelMarker);
    // For level 40, bytes 19 and 21 get 296 and 296 + (r63 - r60), after the marker at 17.
    p::put_u16(&block[19], static_cast<uint16_t>(level + 256));
    p::put_u16(&block[21], static_cast<uint16_t>(level + 256 + r63 - r60));
    ASSERT_TRUE(set(p::kCmdDefaultAttributes, 0, block).ok());
    // What the library reads back: register 0x60, less 256 when bit 0 of register 0x62 is set.
    auto black = [&] { return (reg(p::kSensorReg62) & 1) ? reg(p::kSensorReg60) - 256 : reg(p::kSensorReg60); };
    EXPECT_EQ(black(), level);
    dev_.unplug();
    dev_.plug();
    // The level and the saved attribute block both outlast unplugging and plugging back in.
    EXPECT_EQ(black(), level);
    EXPECT_EQ(get(p::kCmdDefaultAttributes, 0, 0, 23), block);
}

TEST_F(DeviceModel, PowerCycleKeepsMemoriesAndResetsTheRest) {
    ASSERT_TRUE(set(p::kCmdSetBrightness, 200).ok());
    std::vector<uint8_t> data = {1, 2, 3, 4};
    ASSERT_TRUE(vendor(p::kDirHostToDevice, p::kCmdStorageAccess, 20000, 0, data).ok());
    ASSERT_TRUE(vendor(p::kDirHostToDevice, p::kCmdBootStorage, 100, 0, data).ok());
    start_stream();
    dev_.unplug();
    std::vector<uint8_t> t;
    // While unplugged, reads report the device as not connected.
    EXPECT_EQ(read(t, 16).status, kErrDeviceNotConnected);
    dev_.plug();
    // After replugging, the brightness is back to its default and streaming is off, while storage
    // and boot storage keep what was written.
    EXPECT_EQ(get(p::kCmdGetBrightness, 0, 0, 1)[0], facts::kDefaultBrightness);
    EXPECT_EQ(get(p::kCmdStorageAccess, 20000, 0, 4), data);
    EXPECT_EQ(get(p::kCmdBootStorage, 100, 0, 4), data);
    EXPECT_FALSE(dev_.snapshot().runtime.streaming);
}

TEST_F(DeviceModel, FactoryDataIsStoredTransformed) {
    const auto wireBytes = get(p::kCmdStorageAccess, 0, 0, 4096);
    ASSERT_EQ(wireBytes.size(), 4096u);
    bool differs = false;
    for (uint32_t a = 0; a < 4096; ++a) {
        const uint8_t plain = static_cast<uint8_t>(a * 7);
        // Decoding at the byte's own address must give i * 7 as MarkerPhysics wrote it, and at
        // least one wire byte must differ from it.
        ASSERT_EQ(p::storage_decode(wireBytes[a], a), plain) << a;
        differs = differs || wireBytes[a] != plain;
    }
    EXPECT_TRUE(differs);
    // The user area reads back as zeros.
    const auto user = get(p::kCmdStorageAccess, 10240 & 0xFFFF, 0, 16);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(p::storage_decode(user[i], 10240 + i), 0);
}

TEST_F(DeviceModel, InjectedFaultsCountDown) {
    dev_.add_fault(p::kCmdStorageAccess, FaultKind::Fail, 2);
    std::vector<uint8_t> d(16);
    // The fault count of 2 makes exactly two calls fail; the third succeeds.
    EXPECT_EQ(vendor(p::kDirDeviceToHost, p::kCmdStorageAccess, 0, 0, d).status, kErrGenFailure);
    EXPECT_EQ(vendor(p::kDirDeviceToHost, p::kCmdStorageAccess, 0, 0, d).status, kErrGenFailure);
    EXPECT_TRUE(vendor(p::kDirDeviceToHost, p::kCmdStorageAccess, 0, 0, d).ok());
    // A stall ends at the call's time-out (here 0) and counts as timed out.
    dev_.add_fault(p::kIoctlGetDriverVersion, FaultKind::Stall, 1);
    uint8_t v[4];
    EXPECT_EQ(dev_.call(p::kIoctlGetDriverVersion, {}, v, 0, {}).status, kErrSemTimeout);
    EXPECT_TRUE(dev_.call(p::kIoctlGetDriverVersion, {}, v, 0, {}).ok());
    const DeviceStats s = dev_.stats();
    EXPECT_EQ(s.failed, 2u);
    EXPECT_EQ(s.stalled, 1u);
    EXPECT_EQ(s.timedOut, 1u);
}

TEST_F(DeviceModel, StallEndsWhenTheCallerCancels) {
    dev_.add_fault(p::kCmdGetBrightness, FaultKind::Stall, 1);
    std::stop_source cancel;
    cancel.request_stop();
    std::vector<uint8_t> d(1);
    // The setup block here is written out by hand, with the request in byte 4.
    uint8_t setup[10] = {1, 2, 0, 0, p::kCmdGetBrightness};
    // The stop is requested before the call, so the stall ends as aborted instead of waiting out
    // the 60000 time-out.
    EXPECT_EQ(dev_.call(p::kIoctlControlTransfer, setup, d, 60000, cancel.get_token()).status, kErrOperationAborted);
    EXPECT_EQ(dev_.stats().cancelled, 1u);
}

TEST_F(DeviceModel, PhysicsGetsFingerCommands) {
    std::string reply;
    EXPECT_TRUE(dev_.physics_control({"finger", "lift"}, reply));
    EXPECT_EQ(reply, "seen lift");
}

TEST(TestPattern, DependsOnFrameToneAndProduct) {
    SensorState s;
    s.windowWidth = 8;
    s.windowHeight = 8;
    TestPatternPhysics physics;
    std::vector<uint8_t> a(64), b(64);
    physics.render(s, 0, a.data());
    physics.render(s, 1, b.data());
    EXPECT_NE(a, b);
    // Byte 9 of an 8-wide window is row 1, column 1.
    EXPECT_EQ(a[9], test_pattern_pixel(s, 0, 1, 1));
    SensorState bright = s;
    bright.brightness = 200;
    EXPECT_GT(test_pattern_pixel(bright, 0, 3, 0), test_pattern_pixel(s, 0, 3, 0));
    SensorState flat = s;
    flat.contrast = 0;
    // With contrast 0, every pixel of every frame has the same value.
    EXPECT_EQ(test_pattern_pixel(flat, 0, 0, 0), test_pattern_pixel(flat, 5, 9, 3));
    SensorState inverted = s;
    inverted.productId = 0x100A;
    // Product 0x100A renders the exact inverse of the default product's pixels.
    EXPECT_EQ(test_pattern_pixel(inverted, 0, 2, 5), 255 - test_pattern_pixel(s, 0, 2, 5));
    std::vector<uint8_t> area(10240, 0x55);
    physics.write_factory_data(s, area);
    // Unlike MarkerPhysics, this physics overwrites the area with zeros.
    EXPECT_TRUE(std::all_of(area.begin(), area.end(), [](uint8_t v) { return v == 0; }));
}

}  // namespace
}  // namespace lyrasim
