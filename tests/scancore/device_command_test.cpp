// DeviceCommand (DeviceAccess::send) and EndpointTransfer against scripted driver links.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "device/device_access.h"
#include "device/endpoint_transfer.h"
#include "device/link_ioctl.h"
#include "fake_driver.h"
#include "protocol/lyra_protocol.h"

namespace scancore::testing {
namespace {

namespace proto = lyra::proto;
using device::DeviceAccess;
using device::VendorRequest;

// A scanner whose vendor handler answers every read with the request's value and accepts every write.
std::shared_ptr<FakeDevice> echo_scanner() {
    // The scanner's vendor handler makes read byte i equal to the low byte of value + i. A read
    // with value 0x1234 therefore returns 0x34, 0x35 and so on. Writes are accepted, and the whole
    // length always counts as moved.
    auto device = make_scanner();
    device->vendor = [](const VendorCall& call, uint8_t* data, uint32_t length, uint32_t* moved) {
        if (call.direction == proto::kDirDeviceToHost)
            for (uint32_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(call.value + i);
        *moved = length;
        return true;
    };
    return device;
}

// OpenScanner's members are initialised in declaration order, so provider and device exist before
// access takes the provider. The device is registered under "CvLyra-0" before create_link is
// called.
struct OpenScanner {
    FakeProvider provider;
    std::shared_ptr<FakeDevice> device = echo_scanner();
    DeviceAccess access{provider};
    OpenScanner() {
        provider.devices["CvLyra-0"] = device;
        access.create_link();
    }
};

TEST(DeviceCommand, RefusedWithoutALinkObjectOrWithTheLinkClosed) {
    FakeProvider provider;
    DeviceAccess access(provider);
    uint8_t byte = 0;
    uint32_t length = 1;
    // Without create_link there is no link object, and send fails.
    EXPECT_FALSE(access.send(device::read_request(proto::kCmdGetBrightness), &byte, &length));

    OpenScanner scanner;
    scanner.access.close_link();
    length = 1;
    EXPECT_FALSE(scanner.access.send(device::read_request(proto::kCmdGetBrightness), &byte, &length));
    // Once the link is closed, send fails without any call reaching the device.
    EXPECT_TRUE(scanner.device->vendor_calls.empty());
}

TEST(DeviceCommand, SendsTheRequestAsOneControlTransfer) {
    OpenScanner scanner;
    uint8_t data[4] = {};
    uint32_t length = sizeof data;
    // The VendorRequest fields are direction, code, value and index, in the order the recorded
    // call shows them. data[0] is 0x34, the low byte of the value 0x1234.
    ASSERT_TRUE(scanner.access.send(VendorRequest{1, 0xE4, 0x1234, 0x0002}, data, &length));
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(data[0], 0x34);
    ASSERT_EQ(scanner.device->vendor_calls.size(), 1u);
    const VendorCall& call = scanner.device->vendor_calls[0];
    EXPECT_EQ(call.direction, 1);
    EXPECT_EQ(call.code, 0xE4);
    EXPECT_EQ(call.value, 0x1234);
    EXPECT_EQ(call.index, 0x0002);
    // After the send, the control endpoint holds a 2000 ms timeout and request type 2.
    const device::CCyControlEndPoint* control = scanner.access.link_object()->control_endpoint;
    EXPECT_EQ(control->timeout_ms, 2000u);
    EXPECT_EQ(control->request_type, 2u);
}

TEST(DeviceCommand, OnlyTheBootStorageRequestPassesDuringAFirmwareUpdate) {
    OpenScanner scanner;
    scanner.access.set_firmware_busy(true);
    uint8_t data[8] = {};
    // While the firmware is busy, each of these codes is refused before reaching the device. Only
    // a write of kCmdBootStorage goes through, and clearing the flag lets ordinary requests
    // through again.
    for (uint8_t code : {proto::kCmdSetBrightness, proto::kCmdGetHardwareInfo, proto::kCmdStorageAccess,
                         proto::kCmdStreamStop}) {
        uint32_t length = 1;
        EXPECT_FALSE(scanner.access.send(device::read_request(code), data, &length)) << int(code);
    }
    EXPECT_TRUE(scanner.device->vendor_calls.empty());
    uint32_t length = 8;
    EXPECT_TRUE(scanner.access.send(device::write_request(proto::kCmdBootStorage), data, &length));
    scanner.access.set_firmware_busy(false);
    length = 1;
    EXPECT_TRUE(scanner.access.send(device::read_request(proto::kCmdGetBrightness), data, &length));
}

TEST(DeviceCommand, CommandsFromManyThreadsNeverMixTheirFields) {
    OpenScanner scanner;
    constexpr int kThreads = 4;
    constexpr int kCommands = 200;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCommands; ++i) {
                // Each value is unique to one thread and one command. For thread 2, command 5, the
                // value is 2005, which is 0x07D5, so the expected bytes are 0xD5 and 0xD6.
                const auto value = static_cast<uint16_t>(t * 1000 + i);
                uint8_t data[2] = {};
                uint32_t length = sizeof data;
                const bool ok = scanner.access.send(VendorRequest{1, uint8_t(0xB0 + t), value, uint16_t(t)}, data,
                                                    &length);
                // The answer is derived from the value the device saw: another thread's fields would show.
                if (!ok || data[0] != uint8_t(value) || data[1] != uint8_t(value + 1)) ++mismatches;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
    // Every recorded call pairs code 0xB0 + t with index t, so the code and index from different
    // threads never end up in one call.
    for (const VendorCall& call : scanner.device->vendor_calls) EXPECT_EQ(call.code, 0xB0 + call.index);
}

TEST(DeviceCommand, RejectsAMissingLengthOrData) {
    OpenScanner scanner;
    uint8_t byte = 0;
    // A null length or null data pointer is refused.
    EXPECT_FALSE(scanner.access.send(device::read_request(proto::kCmdGetBrightness), &byte, nullptr));
    uint32_t length = 1;
    EXPECT_FALSE(scanner.access.send(device::read_request(proto::kCmdGetBrightness), nullptr, &length));
}

// ---- EndpointTransfer ---------------------------------------------------------------------------------

TEST(EndpointIsoPacking, CutsLengthsIntoPackets) {
    struct Case {
        uint32_t length;
        uint16_t max_packet;
        bool ok;
        uint32_t packet_size;
        uint32_t packets;
    };
    // 4096 bytes with a 1024-byte maximum give 16 packets of 256 bytes. 65536 bytes give 64
    // packets of 1024, and 32 bytes with a 1-byte maximum give 32 packets of 1. A length of 1000,
    // a zero length and a zero maximum give no packing.
    const Case cases[] = {
        {4096, 1024, true, 256, 16}, {1000, 1024, false, 0, 0}, {0, 1024, false, 0, 0},
        {4096, 0, false, 0, 0},      {65536, 1024, true, 1024, 64}, {32, 1, true, 1, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const auto packing = device::iso_packing(c.length, c.max_packet);
        ASSERT_EQ(packing.has_value(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(packing->packet_size, c.packet_size);
        EXPECT_EQ(packing->packets, c.packets);
    }
}

// A link that answers isochronous reads with numbered packets, bad status on odd packets.
class IsoLink final : public cvp::devlink::LinkHandle {
public:
    std::vector<uint32_t> codes;
    // Each call's code is recorded. The request carries the packet size at byte 4 and the packet
    // count at byte 8. The output holds the packets back to back, each filled with its own index,
    // followed by one 12-byte record per packet, with the received length at offset 4 and the
    // status at offset 8. Any other code succeeds without moving data.
    cvp::devlink::IoctlResult ioctl(uint32_t code, const void* in, uint32_t, void* out, uint32_t outLen,
                                    uint32_t) override {
        codes.push_back(code);
        if (code != proto::kIoctlIsoRead) return {true, 0, 0};
        const auto* request = static_cast<const uint8_t*>(in);
        const uint32_t size = proto::get_u32(request + 4);
        const uint32_t packets = proto::get_u32(request + 8);
        auto* area = static_cast<uint8_t*>(out);
        for (uint32_t i = 0; i < packets; ++i) {
            std::fill(area + i * size, area + (i + 1) * size, uint8_t(i));
            uint8_t* record = area + packets * size + i * 12;
            proto::put_u32(record + 4, size / 2);  // half of each packet arrived
            proto::put_u32(record + 8, i % 2);
        }
        return {true, outLen, 0};
    }
    void cancel_all() override {}
    int calls_in_flight() const override { return 0; }
};

TEST(EndpointTransfer, IsochronousReadKeepsTheGoodPacketsBackToBack) {
    IsoLink link;
    device::CCyIsocEndPoint endpoint;
    endpoint.bmAttributes = 1;
    endpoint.is_in = 1;
    endpoint.max_packet_size = 1024;
    endpoint.handle = device::handle_value(&link);
    std::vector<uint8_t> buffer(4096, 0xEE);
    uint32_t length = 4096;
    // Of the 16 packets of 256 bytes, the 8 even ones have status 0 and each contributes 128
    // bytes. That gives 1024 bytes, packed together from the start of the buffer.
    ASSERT_TRUE(device::endpoint_transfer(&endpoint, buffer.data(), &length));
    EXPECT_EQ(length, 8u * 128u);  // 8 good packets of the 16, 128 of their 256 bytes each
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[128], 2);  // packet 1 was bad, packet 2 follows packet 0
    // A pipe reset is sent before the isochronous read.
    EXPECT_EQ(link.codes, (std::vector<uint32_t>{proto::kIoctlResetPipe, proto::kIoctlIsoRead}));
}

TEST(EndpointTransfer, BulkAndInterruptUseTheirPipeInTheirDirection) {
    struct Case {
        uint8_t attributes;
        uint8_t is_in;
        uint32_t code;
    };
    // Attributes 2 and 3 are the bulk and interrupt cases. is_in alone chooses the read ioctl or
    // the write ioctl.
    for (const Case& c : {Case{2, 1, proto::kIoctlPipeRead}, Case{2, 0, proto::kIoctlPipeWrite},
                          Case{3, 1, proto::kIoctlPipeRead}, Case{3, 0, proto::kIoctlPipeWrite}}) {
        auto device = make_scanner();
        FakeLink link(device);
        device::CCyUSBEndPoint endpoint;
        endpoint.bmAttributes = c.attributes;
        endpoint.is_in = c.is_in;
        endpoint.pipe_number = 3;
        endpoint.timeout_ms = 1234;
        endpoint.handle = device::handle_value(&link);
        uint8_t buffer[16] = {};
        uint32_t length = sizeof buffer;
        ASSERT_TRUE(device::endpoint_transfer(&endpoint, buffer, &length));
        ASSERT_EQ(device->codes, std::vector<uint32_t>{c.code});
        // The ioctl input is the pipe number 3, as a four-byte value with its low byte first.
        EXPECT_EQ(device->inputs[0], (std::vector<uint8_t>{3, 0, 0, 0}));
    }
}

TEST(EndpointTransfer, FailsWithZeroBytesWhereItCannotTransfer) {
    IsoLink link;
    device::CCyIsocEndPoint iso;
    iso.bmAttributes = 1;
    iso.max_packet_size = 1024;
    iso.handle = device::handle_value(&link);
    std::vector<uint8_t> buffer(1000);
    uint32_t length = 1000;
    // A length of 1000 cannot be cut into packets, so the transfer fails after the pipe reset and
    // sets length to 0.
    EXPECT_FALSE(device::endpoint_transfer(&iso, buffer.data(), &length));
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(link.codes, (std::vector<uint32_t>{proto::kIoctlResetPipe}));  // only the reset was sent

    // This bulk endpoint has no handle set, and the transfer fails with length set to 0.
    device::CCyBulkEndPoint closed;
    closed.bmAttributes = 2;
    length = 16;
    EXPECT_FALSE(device::endpoint_transfer(&closed, buffer.data(), &length));
    EXPECT_EQ(length, 0u);
}

}  // namespace
}  // namespace scancore::testing
