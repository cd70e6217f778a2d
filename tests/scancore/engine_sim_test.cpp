// Library functions that need an acquisition engine (or correction tables), and the device link on the
// real link, called as C++ against lyrasim. The engine here is a stand-in that only reports its sensor
// type, as the real one does once capture has been started.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "api/attributes.h"
#include "api/device_queries.h"
#include "api/lifecycle.h"
#include "api/storage_access.h"
#include "device/device_link.h"
#include "device/link_provider.h"
#include "device/return_codes.h"
#include "device/vendor_commands.h"
#include "protocol/lyra_protocol.h"
#include "sim_harness.h"

namespace scancore::testing {
namespace {

namespace proto = lyra::proto;

// Reports a fixed sensor type to any library function that asks the engine. stop does nothing.
class StandInEngine final : public AcquisitionEngine {
public:
    explicit StandInEngine(uint8_t sensor) : sensor_(sensor) {}
    uint8_t sensor_type() const override { return sensor_; }
    void stop() override {}

private:
    uint8_t sensor_;
};

class WithEngine : public ::testing::Test {
protected:
    SimScanner sim;
    LibraryState state{device::system_link_provider()};

    // The simulator must be running before init so that the library finds it. Sensor type 2 is the
    // default because the black-level calls need it. The engine is assigned while lifecycle_mutex
    // is held.
    void start(const std::vector<std::string>& args, uint8_t sensor = 2) {
        ASSERT_TRUE(sim.start(args));
        ASSERT_EQ(init(state), kOk);
        std::lock_guard lock(state.lifecycle_mutex);
        state.engine = std::make_unique<StandInEngine>(sensor);
    }
    // This runs even when an ASSERT in start returns early, so every test releases the link.
    ~WithEngine() override { close(state); }
};

// ---- user area -------------------------------------------------------------------------------------

TEST_F(WithEngine, UserAreaOfA32KiBStorage) {
    start({"--storage", "32768"});
    // The first 10240 bytes are not user space: 32768 − 10240 = 22528. A 10240-byte storage
    // therefore has none.
    EXPECT_EQ(get_user_space(state, 0), 22528);
    std::vector<uint8_t> data(100);
    // 200 − i gives each of the 100 bytes a distinct value, so a shifted or misplaced copy would
    // show.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(200 - i);
    // 22500 + 100 runs past 22528. 22428 + 100 ends exactly at the limit, and user offset 22428
    // lands at storage address 22428 + 10240 = 32668.
    EXPECT_EQ(write_user_data(state, 0, data.data(), 22500, 100), kErrParameter);
    ASSERT_EQ(write_user_data(state, 0, data.data(), 22428, 100), kOk);
    // The bytes went to storage addresses 32668 to 32767.
    std::vector<uint8_t> wire(100);
    uint32_t length = 100;
    // This reads raw storage through the vendor command, bypassing the user-area calls. Each byte
    // comes back encoded with its own address, so it is decoded with 32668 + i.
    ASSERT_TRUE(state.device.send(device::read_request(proto::kCmdStorageAccess, 32668 & 0xFFFF, 0), wire.data(), &length));
    for (uint32_t i = 0; i < 100; ++i) EXPECT_EQ(proto::storage_decode(wire[i], 32668 + i), data[i]);
    std::vector<uint8_t> back(100);
    ASSERT_EQ(read_user_data(state, 0, back.data(), 22428, 100), kOk);
    EXPECT_EQ(back, data);
}

TEST_F(WithEngine, NoUserAreaInASystemSizedStorage) {
    start({"--storage", "10240"});
    EXPECT_EQ(get_user_space(state, 0), 0);
    uint8_t byte = 0;
    EXPECT_EQ(read_user_data(state, 0, &byte, 0, 1), kErrParameter);
    EXPECT_EQ(write_user_data(state, 0, &byte, 0, 1), kErrParameter);
}

// ---- black level -------------------------------------------------------------------------------------

TEST_F(WithEngine, BlackLevelIsStoredInTheSavedDefaultsAndReadFromTheSensor) {
    start({});
    uint16_t reg60 = 0, reg63 = 0;
    ASSERT_TRUE(device::read_sensor_register(state.device, 0x60, &reg60));
    ASSERT_TRUE(device::read_sensor_register(state.device, 0x63, &reg63));
    ASSERT_EQ(set_black_level(state, 0, 44), kOk);
    uint8_t block[23] = {};
    ASSERT_EQ(get_default_attributes(state, 0, block, 0), kOk);
    // Bytes 17 to 22 of the saved defaults hold the marker 0x1499, the value for register 0x60 (44
    // + 256 = 300), and register 0x63 moved by the same amount as 0x60.
    EXPECT_EQ(proto::get_u16(block + 17), 0x1499);
    EXPECT_EQ(proto::get_u16(block + 19), 300);
    EXPECT_EQ(proto::get_u16(block + 21), uint16_t(300 + reg63 - reg60));
    // The scanner now holds 300 in register 0x60 with bit 0 of 0x62 set: 300 - 256.
    EXPECT_EQ(get_black_level(state, 0), 44);

    // 257 and −1 are out of range and return 0 instead of kOk. 256 is the largest level accepted.
    EXPECT_EQ(set_black_level(state, 0, 257), 0);
    EXPECT_EQ(set_black_level(state, 0, -1), 0);
    EXPECT_EQ(set_black_level(state, 0, 256), kOk);
    EXPECT_EQ(get_black_level(state, 0), 256);
    // When the simulator fails the next 0xE7 command, the black-level read reports −1.
    sim.command("fail 0xE7 1");
    EXPECT_EQ(get_black_level(state, 0), -1);
}

TEST_F(WithEngine, BlackLevelNeedsSensorTypeTwo) {
    // The product is started with sensor type 1, so both black-level calls refuse: get returns −1
    // and set returns 0.
    start({"--product", "0x1004"}, 1);
    EXPECT_EQ(get_black_level(state, 0), -1);
    EXPECT_EQ(set_black_level(state, 0, 10), 0);
}

TEST_F(WithEngine, SavedDefaultsSetTheCache) {
    start({});
    uint8_t block[23] = {};
    // The attributes are read with flag 1 and saved back with flag 0. After saving, the cached
    // image attributes reflect the saved brightness and frame rate.
    ASSERT_EQ(get_default_attributes(state, 0, block, 1), kOk);
    block[proto::kDefBrightness] = 77;
    block[proto::kDefFrameRate] = 9;
    ASSERT_EQ(set_default_attributes(state, 0, block, 0), kOk);
    ImageAttributes a{};
    ASSERT_EQ(get_image_attributes(state, 0, &a), 1);
    EXPECT_EQ(a.brightness, 77);
    EXPECT_EQ(a.frame_rate, 9);
    sim.command("fail 0xE3 1");
    // A failed 0xE3 command turns the save into kErrDevice.
    EXPECT_EQ(set_default_attributes(state, 0, block, 0), kErrDevice);
}

// ---- the image window with correction tables -------------------------------------------------------

TEST_F(WithEngine, CorrectedWindowIsSixteenPixelsLargerOnEverySide) {
    start({});
    state.correction_tables = true;
    int x = 40, y = 30, width = 640, height = 640;  // the 720 x 720 sensor has room for it
    ASSERT_EQ(access_image_size(state, 0, &x, &y, &width, &height, 0), kOk);
    device::ImageWindow window;
    ASSERT_TRUE(device::read_image_window(state.device, window));
    // The margin is 16 on each side: 40 − 16 = 24, 30 − 16 = 14, and 640 + 32 = 672.
    EXPECT_EQ((std::vector<int>{window.x, window.y, window.width, window.height}),
              (std::vector<int>{24, 14, 672, 672}));
    int rx = 0, ry = 0, rw = 0, rh = 0;
    ASSERT_EQ(access_image_size(state, 0, &rx, &ry, &rw, &rh, 1), kOk);
    EXPECT_EQ((std::vector<int>{rx, ry, rw, rh}), (std::vector<int>{40, 30, 640, 640}));
    EXPECT_EQ(state.geometry_snapshot().raw_width, 672);
    // The raw copy buffer holds one byte per pixel of the enlarged window: 672 × 672.
    EXPECT_EQ(state.raw_copy.size(), 672u * 672u);

    // A window read as 672 x 672 at (8, 8) reads as the 640 x 640 part at (24, 24).
    ASSERT_TRUE(device::write_image_window(state.device, device::ImageWindow{8, 8, 672, 672}));
    ASSERT_EQ(access_image_size(state, 0, &rx, &ry, &rw, &rh, 1), kOk);
    // 8 + 16 = 24 on both axes, and 672 − 32 = 640.
    EXPECT_EQ((std::vector<int>{rx, ry, rw, rh}), (std::vector<int>{24, 24, 640, 640}));

    // 10 − 16 would be negative, so the request is refused.
    x = 10;  // no room for the margin
    EXPECT_EQ(access_image_size(state, 0, &x, &y, &width, &height, 0), kErrParameter);
}

// ---- the device link on the real link -------------------------------------------------------------------

struct PipeLayoutCase {
    const char* name;
    // Passed to the simulator as --pipe-table to choose the layout it reports.
    const char* layout;
    bool is64;
};

class RealPipeTables : public ::testing::TestWithParam<PipeLayoutCase> {
protected:
    SimScanner sim;
};

// This is discovery on the system provider against the simulator. Setting 0 has no bulk IN
// endpoint, so the image pipe appears only after select_image_pipe moves to setting 1.
TEST_P(RealPipeTables, ImagePipeIsTheBulkInEndpointOfSettingOne) {
    ASSERT_TRUE(sim.start({"--pipe-table", GetParam().layout}));
    const auto link = device::DeviceLink::discover(device::system_link_provider());
    ASSERT_EQ(link->device_count, 1);
    ASSERT_TRUE(link->is_open());
    EXPECT_EQ(link->pipe_table_64bit, GetParam().is64);
    EXPECT_EQ(link->bulk_in_endpoint, nullptr);
    ASSERT_NE(link->interrupt_in_endpoint, nullptr);
    ASSERT_TRUE(link->select_image_pipe());
    EXPECT_EQ(link->alternate_setting, 1);
    ASSERT_NE(link->bulk_in_endpoint, nullptr);
    EXPECT_EQ(link->bulk_in_endpoint->bEndpointAddress, 0x82);
    EXPECT_EQ(link->bulk_in_endpoint->max_packet_size, 512);
    EXPECT_EQ(link->bulk_in_endpoint->pipe_number, 0);
    ASSERT_NE(link->interrupt_in_endpoint, nullptr);
    EXPECT_EQ(link->interrupt_in_endpoint->pipe_number, 1);
    EXPECT_EQ(link->vendor_id, 0x7D45);
    EXPECT_EQ(link->manufacturer[0], u'C');
}

INSTANTIATE_TEST_SUITE_P(Layouts, RealPipeTables,
                         ::testing::Values(PipeLayoutCase{"kernel32", "32", false},
                                           PipeLayoutCase{"kernel64", "64", true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(RealLinkCalls, AStalledCallIsCancelledAfterItsTimeOut) {
    SimScanner sim;
    ASSERT_TRUE(sim.start());
    LibraryState state{device::system_link_provider()};
    ASSERT_EQ(init(state), kOk);
    // The simulator holds the next 0xB5 command without answering. The first query must fail once
    // its time-out expires, the second must succeed, and the simulator's statistics must record
    // one time-out.
    sim.command("stall 0xB5 1");
    uint8_t value = 0;
    EXPECT_FALSE(device::query_attribute(state.device, device::Attribute::Brightness, &value));
    EXPECT_TRUE(device::query_attribute(state.device, device::Attribute::Brightness, &value));
    EXPECT_NE(sim.command("stats").find("timedout=1"), std::string::npos);
    close(state);
}

}  // namespace
}  // namespace scancore::testing
