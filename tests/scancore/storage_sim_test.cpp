// Storage, product information and firmware update against lyrasim, through the library's exports.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "lyra_protocol.h"
#include "sim_harness.h"

namespace scancore::testing {
namespace {

namespace proto = lyra::proto;

// Every test here starts lyrasim with its default arguments, and Init must return 1 before any
// storage export is called.
class Storage : public ScancoreSimTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.start());
        ASSERT_EQ(api.Init(), 1);
    }
    // The bytes storage holds at `address`, as they cross the wire (untransformed).
    std::vector<uint8_t> wire_bytes(uint32_t address, uint32_t length) {
        std::vector<uint8_t> bytes(length);
        uint32_t moved = length;
        // Bypasses the storage exports: the address is split into value (low 16 bits) and index
        // (high bits) as in the storage requests, and the raw bytes come back untransformed.
        EXPECT_EQ(api.DeviceCommand(1, 0xE4, address & 0xFFFF, address >> 16, bytes.data(), &moved), 1u);
        return bytes;
    }
};

// Consecutive bytes step by 31 (mod 256), so neighbouring bytes differ.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + 31 * i);
    return v;
}

TEST_F(Storage, SystemAreaRoundTripTravelsTransformed) {
    std::vector<uint8_t> data = pattern(5000, 7);
    // The arguments are channel, buffer, start address and length: 5000 bytes starting at address
    // 5000.
    ASSERT_EQ(api.WriteSystemArea(0, data.data(), 5000, 5000), 1);
    std::vector<uint8_t> back(5000);
    ASSERT_EQ(api.ReadSystemArea(0, back.data(), 5000, 5000), 1);
    EXPECT_EQ(back, data);
    const std::vector<uint8_t> wire = wire_bytes(5000, 64);
    EXPECT_NE(wire, std::vector<uint8_t>(data.begin(), data.begin() + 64));
    // The wire bytes at 5000.. match the encoding of the written data at their absolute addresses.
    for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(wire[i], proto::storage_encode(data[i], 5000 + i));
}

TEST_F(Storage, FactoryDataReadsBackThroughTheTransform) {
    std::vector<uint8_t> area(10240);
    ASSERT_EQ(api.ReadSystemArea(0, area.data(), 0, 10240), 1);
    // Bytes 128..143 of the decoded system area must hold something other than zeros.
    EXPECT_GT(std::count_if(area.begin() + 128, area.begin() + 144, [](uint8_t b) { return b != 0; }), 0);
}

TEST_F(Storage, RangesOutsideTheAreaAreRefused) {
    struct Case {
        int address, length, result;
    };
    std::vector<uint8_t> buffer(10240);
    // 10000 + 240 ends exactly at 10240 and is accepted, while one more byte is refused. A zero
    // length passes the range check and ends in -102 rather than -1.
    for (const Case& c : {Case{10000, 241, -1}, Case{10000, 240, 1}, Case{-1, 10, -1}, Case{0, -1, -1},
                          Case{0, 0, -102}, Case{10240, 1, -1}}) {
        EXPECT_EQ(api.ReadSystemArea(0, buffer.data(), c.address, c.length), c.result) << c.address << "+" << c.length;
    }
    EXPECT_EQ(api.ReadSystemArea(0, nullptr, 0, 10), -1);
}

TEST_F(Storage, ARequestThatFailsTwiceIsRetriedAndThreeFailuresGiveUp) {
    const std::vector<uint8_t> data = pattern(300, 99);
    std::vector<uint8_t> copy = data;
    ASSERT_EQ(api.WriteSystemArea(0, copy.data(), 9000, 300), 1);

    // Two failures of request 0xE4 leave a third attempt that succeeds, so the read still returns
    // the written data.
    sim.command("fail 0xE4 2");
    std::vector<uint8_t> back(300);
    EXPECT_EQ(api.ReadSystemArea(0, back.data(), 9000, 300), 1);
    EXPECT_EQ(back, data);

    // Three failures use up every attempt, for reads and writes alike.
    sim.command("fail 0xE4 3");
    EXPECT_EQ(api.ReadSystemArea(0, back.data(), 9000, 300), -102);
    sim.command("fail 0xE4 3");
    EXPECT_EQ(api.WriteSystemArea(0, copy.data(), 9000, 300), -102);
}

TEST_F(Storage, UserAreaNeedsACaptureStart) {
    // -5 is returned both before any capture start and, below, after Close; for user data with the
    // library open, the read is refused with -1 instead.
    EXPECT_EQ(api.GetUserSpace(0), -5);
    std::vector<uint8_t> buffer(16);
    EXPECT_EQ(api.ReadUserData(0, buffer.data(), 0, 16), -1);  // no user area without the engine
    ASSERT_EQ(api.Close(), 1);
    EXPECT_EQ(api.ReadUserData(0, buffer.data(), 0, 16), -5);
    EXPECT_EQ(api.ReadSystemArea(0, buffer.data(), 0, 16), -5);
}

TEST_F(Storage, ProductInformation) {
    CVLS_ProductInfo info{};
    ASSERT_EQ(api.GetProductInfo(0, reinterpret_cast<unsigned char*>(&info)), 1);
    EXPECT_EQ(std::string(info.identifier, strnlen(info.identifier, 16)), "LYRA1008A210001");
    EXPECT_EQ(info.year, 2021);
    EXPECT_EQ(info.month, 6);
    EXPECT_EQ(info.day, 15);
    CVLS_ProductInfo same{};
    ASSERT_EQ(api.LiveScanGetProductInfo(0, reinterpret_cast<unsigned char*>(&same)), 1);
    EXPECT_EQ(std::memcmp(&info, &same, sizeof info), 0);
    EXPECT_EQ(api.GetProductInfo(0, nullptr), -1);
    // A single failure of 0xE1 already gives -102, unlike the storage requests above, which are
    // attempted three times.
    sim.command("fail 0xE1 1");
    EXPECT_EQ(api.GetProductInfo(0, reinterpret_cast<unsigned char*>(&info)), -102);
}

// ---- firmware ------------------------------------------------------------------------------------

// The simulated scanner: vendor 0x7D45, product 0x1008, hardware level 0x0120.
std::vector<uint8_t> firmware_image(uint16_t vendor, uint16_t product, uint16_t level, size_t payload = 300) {
    std::vector<uint8_t> image(20 + payload);
    proto::put_u16(&image[0], vendor);
    proto::put_u16(&image[2], product);
    proto::put_u16(&image[6], level);
    for (size_t i = 12; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
    // The checksum is a plain 32-bit sum of bytes 12 onward, written to byte 8 after the sum is
    // taken.
    uint32_t sum = 0;
    for (size_t i = 12; i < image.size(); ++i) sum += image[i];
    proto::put_u32(&image[8], sum);
    return image;
}

using Firmware = Storage;

TEST_F(Firmware, AcceptsImagesForThisScannerOnly) {
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        int result;
    };
    auto bad_sum = firmware_image(0x7D45, 0x1008, 0x0100);
    bad_sum[8] += 1;
    // The simulated scanner accepts products 0x1008 and 0x1007 but refuses 0x1009. Level 0x0120 is
    // accepted and 0x0121 refused.
    const Case cases[] = {
        {"same_product", firmware_image(0x7D45, 0x1008, 0x0100), 1},
        {"product_one_less", firmware_image(0x7D45, 0x1007, 0x0120), 1},
        {"product_one_more", firmware_image(0x7D45, 0x1009, 0x0100), -1},
        {"other_vendor", firmware_image(0x7D46, 0x1008, 0x0100), -1},
        {"level_too_high", firmware_image(0x7D45, 0x1008, 0x0121), -1},
        {"checksum_off_by_one", bad_sum, -1},
        {"too_short", std::vector<uint8_t>(19, 0), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(api.UpdateFirmware(0, c.image.data(), int(c.image.size())), c.result);
        if (c.result != 1) continue;
        // The boot storage holds the image from its byte 12 on.
        std::vector<uint8_t> boot(c.image.size() - 12);
        for (uint32_t at = 0; at < boot.size(); at += 64) {
            // The last read is shorter: for the 320-byte image, 308 boot bytes are read as four
            // reads of 64 and one of 52.
            uint32_t length = std::min<uint32_t>(64, uint32_t(boot.size()) - at);
            ASSERT_EQ(api.DeviceCommand(1, 0xE5, at, 0, boot.data() + at, &length), 1u);
        }
        EXPECT_TRUE(std::equal(boot.begin(), boot.end(), c.image.begin() + 12));
    }
    EXPECT_EQ(api.UpdateFirmware(0, nullptr, 100), -1);
    const auto image = firmware_image(0x7D45, 0x1008, 0x0100);
    // The buffer holds only image.size() bytes, so success also shows that nothing past them is
    // read.
    EXPECT_EQ(api.UpdateFirmware(0, image.data(), 0x10000 + int(image.size())), 1);  // low 16 bits of the length
}

TEST_F(Firmware, FailedWritesEndInDeviceError) {
    const auto image = firmware_image(0x7D45, 0x1008, 0x0100);
    sim.command("fail 0xE5 always");
    EXPECT_EQ(api.UpdateFirmware(0, image.data(), int(image.size())), -102);
    sim.command("reset-faults");
    // This comes after reset-faults, so the earlier "always" rule is gone and only these two
    // failures apply.
    sim.command("fail 0xE5 2");  // two attempts fail, the third succeeds
    EXPECT_EQ(api.UpdateFirmware(0, image.data(), int(image.size())), 1);
}

TEST_F(Firmware, OtherRequestsAreRefusedWhileAnUpdateRuns) {
    const auto image = firmware_image(0x7D45, 0x1008, 0x0100);
    // The first boot-storage request of the first two attempts never completes: the update waits for
    // two time-outs, then its third attempt succeeds. Two stalls keep the update busy even when this
    // thread's own first request waited behind the first stalled transfer.
    sim.command("stall 0xE5 2");
    std::atomic<bool> finished{false};
    // Written by the update thread and read only after join, which orders the two accesses.
    int result = 0;
    std::thread update([&] {
        result = api.UpdateFirmware(0, image.data(), int(image.size()));
        finished = true;
    });
    bool busy_seen = false;
    while (!finished && !busy_seen) {
        uint8_t info[12];
        uint32_t length = sizeof info;
        // Request 0xBB answers 0 while the update holds the device and answers otherwise when it
        // is free.
        busy_seen = api.DeviceCommand(1, 0xBB, 0, 0, info, &length) == 0;
        if (!busy_seen) std::this_thread::yield();
    }
    if (!busy_seen) {
        // Joined before failing so that the thread is never destroyed while still joinable.
        update.join();
        FAIL() << "the update ended before it was seen running";
    }
    // While busy, setting, reading hardware info and system-area reads all give -102.
    EXPECT_EQ(api.SetBright(0, 50), -102);
    unsigned char info[12];
    EXPECT_EQ(api.GetHardwareInfo(0, info), -102);
    std::vector<uint8_t> buffer(16);
    EXPECT_EQ(api.ReadSystemArea(0, buffer.data(), 0, 16), -102);
    // That boot-storage requests still pass while busy is shown against the fake driver; here one
    // would race the update for the stalls it is waiting out.
    update.join();
    EXPECT_EQ(result, 1);
    // Once the update has finished, the same call succeeds again.
    EXPECT_EQ(api.SetBright(0, 50), 1);
}

}  // namespace
}  // namespace scancore::testing
