// Fuzzes the device link's open sequence with a driver whose every answer comes from the input, then
// the parsers of the blocks the scanner sends and the firmware-image checks.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <memory>
#include <vector>

#include "device/device_link.h"
#include "device/firmware_update.h"
#include "device/pipe_table.h"
#include "device/product_info.h"
#include "device/usb_configuration.h"
#include "protocol/lyra_protocol.h"

namespace {

namespace proto = lyra::proto;

// A link whose answers (success, byte count, bytes) are taken from the fuzz input.
class FuzzedLink final : public cvp::devlink::LinkHandle {
public:
    // Runs one of two paths, chosen by the first input byte: device discovery through a provider
    // and link whose every answer comes from the input, or the parsers of scanner blocks and the
    // firmware check applied to whatever bytes are left. The provider and each link it opens share
    // one FuzzedDataProvider, so the input is consumed in exactly the order the discovery code
    // makes its calls.
    explicit FuzzedLink(FuzzedDataProvider& data) : data_(data) {}
    cvp::devlink::IoctlResult ioctl(uint32_t, const void*, uint32_t, void* out, uint32_t outLen, uint32_t) override {
        // A false flag or exhausted input makes the request fail with kErrGenFailure.
        if (data_.remaining_bytes() == 0 || !data_.ConsumeBool()) return {false, 0, cvp::devlink::kErrGenFailure};
        const uint32_t n = data_.ConsumeIntegralInRange<uint32_t>(0, outLen);
        // ConsumeBytes can return fewer than n bytes near the end of the input, so the reported
        // count is the real size, which never exceeds outLen.
        const std::vector<uint8_t> bytes = data_.ConsumeBytes<uint8_t>(n);
        if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
        return {true, static_cast<uint32_t>(bytes.size()), 0};
    }
    void cancel_all() override {}
    int calls_in_flight() const override { return 0; }

private:
    FuzzedDataProvider& data_;
};

class FuzzedProvider final : public scancore::device::LinkProvider {
public:
    explicit FuzzedProvider(FuzzedDataProvider& data) : data_(data) {}
    std::unique_ptr<cvp::devlink::LinkHandle> open(std::string_view, uint32_t* error) override {
        // Opening fails the same way, so discovery also sees a missing device.
        if (data_.remaining_bytes() == 0 || !data_.ConsumeBool()) {
            *error = cvp::devlink::kErrFileNotFound;
            return nullptr;
        }
        return std::make_unique<FuzzedLink>(data_);
    }

private:
    FuzzedDataProvider& data_;
};

void fuzz_link(FuzzedDataProvider& data) {
    FuzzedProvider provider(data);
    auto link = scancore::device::DeviceLink::discover(provider);
    if (link->is_open()) {
        link->select_image_pipe();
        // The alternate setting byte is taken after discovery, from whatever input the link calls
        // left.
        link->select_alternate_setting(data.ConsumeIntegral<uint8_t>());
    }
}

void fuzz_blocks(FuzzedDataProvider& data) {
    // The same bytes are read in turn as a configuration, a pipe table, product information and a
    // firmware image.
    std::vector<uint8_t> bytes = data.ConsumeRemainingBytes<uint8_t>();
    std::unique_ptr<scancore::device::LinkConfiguration> config(
        scancore::device::parse_configuration(bytes.data(), bytes.size(), 1));
    scancore::device::PipeTable table;
    scancore::device::parse_pipe_table(bytes.data(), bytes.size(),
                                       scancore::device::detect_pipe_layout(bytes.data(), bytes.size()), table);
    // validate_product_info reads a fixed-size block, so shorter inputs skip it.
    if (bytes.size() >= proto::kProductInfoBytes) {
        uint8_t info[proto::kProductInfoBytes];
        scancore::device::validate_product_info(bytes.data(), info);
    }
    scancore::device::check_firmware(bytes.data(), static_cast<uint32_t>(bytes.size()), proto::kVendorId,
                                     proto::kProductId1008, 0x0120);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    if (data.ConsumeBool())
        fuzz_link(data);
    else
        fuzz_blocks(data);
    return 0;
}
