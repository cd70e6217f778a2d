// A scripted stand-in for the scanner's driver link, for unit tests of the device link: each fake
// device answers the descriptor, configuration, setting and pipe-table calls from its fields, counts the
// calls it gets, and hands vendor requests to a test-supplied handler.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/link_provider.h"
#include "platform/devlink/link_client.h"

namespace scancore::testing {

struct EndpointSpec {
    uint8_t address = 0x81;
    uint8_t attributes = 2;  // bits 0-1: 1 iso, 2 bulk, 3 interrupt
    uint16_t wMaxPacketSize = 512;
    uint8_t interval = 0;
};

struct SettingSpec {
    uint8_t interface_number = 0;
    uint8_t alternate = 0;
    std::vector<EndpointSpec> endpoints;
};

// Descriptor bytes.
std::vector<uint8_t> device_descriptor(uint16_t vendor, uint16_t product, uint8_t configurations = 1);
std::vector<uint8_t> configuration_descriptor(const std::vector<SettingSpec>& settings);
struct PipeSpec {
    uint8_t address = 0x81;
    uint32_t type = 2;
};
std::vector<uint8_t> pipe_table_32(const std::vector<PipeSpec>& pipes);
std::vector<uint8_t> pipe_table_64(const std::vector<PipeSpec>& pipes);

struct VendorCall {
    uint8_t direction = 0;
    uint8_t code = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    std::vector<uint8_t> data;  // the data stage sent (host to device) or answered
};

// Answers one vendor request: fill or read `data` (`length` bytes), set `*moved`, return success.
using VendorHandler = std::function<bool(const VendorCall& call, uint8_t* data, uint32_t length, uint32_t* moved)>;

struct FakeDevice {
    std::vector<uint8_t> device_desc = device_descriptor(0x7D45, 0x1008);
    std::vector<uint8_t> config_desc;
    std::map<uint8_t, std::vector<uint8_t>> pipe_tables;  // by alternate setting
    uint8_t configuration = 1;                            // GET_CONFIGURATION answer; 0 = unconfigured
    uint8_t alternate = 0;                                // GET_INTERFACE answer
    VendorHandler vendor;

    // What the device saw (guarded by `mutex`).
    std::mutex mutex;
    std::vector<uint32_t> codes;                 // every driver control code, in order
    std::vector<std::vector<uint8_t>> inputs;    // the input bytes of each call
    std::vector<VendorCall> vendor_calls;
    int count(uint32_t code);
};

// A device with one configuration of the given settings, each with a pipe table in `layout64` or 32.
std::shared_ptr<FakeDevice> make_device(const std::vector<SettingSpec>& settings, bool layout64 = false);
// The usual scanner: one setting with a bulk IN image endpoint (512) and an interrupt IN endpoint.
std::shared_ptr<FakeDevice> make_scanner(uint16_t product = 0x1008);

class FakeLink final : public cvp::devlink::LinkHandle {
public:
    explicit FakeLink(std::shared_ptr<FakeDevice> device) : device_(std::move(device)) {}
    cvp::devlink::IoctlResult ioctl(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                                    uint32_t timeoutMs) override;
    void cancel_all() override {}
    int calls_in_flight() const override { return 0; }

private:
    std::shared_ptr<FakeDevice> device_;
};

// Serves links by name ("CvLyra-0" ...).
class FakeProvider final : public device::LinkProvider {
public:
    std::map<std::string, std::shared_ptr<FakeDevice>> devices;
    std::vector<std::string> opened;  // names asked for, in order
    std::unique_ptr<cvp::devlink::LinkHandle> open(std::string_view name, uint32_t* error) override;
};

}  // namespace scancore::testing
