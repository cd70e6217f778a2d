/*
 * Provides a scripted USB driver for the device-link tests. Helpers build little-endian device and
 * configuration descriptors and pipe tables from setting specs. FakeDevice holds the state those
 * bytes describe, and FakeLink answers each ioctl from that state after logging the code and input
 * under the device mutex, so tests can count and inspect calls. FakeProvider maps link names to
 * shared devices and records every name requested, including missing ones.
 */
#include "fake_driver.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "protocol/lyra_protocol.h"

namespace scancore::testing {

namespace proto = lyra::proto;
using cvp::devlink::IoctlResult;

// Standard 18-byte layout: bcdUSB 2.00, control packet size 64 at byte 7, vendor and product at 8
// and 10, device release at 12, and the configuration count last.
std::vector<uint8_t> device_descriptor(uint16_t vendor, uint16_t product, uint8_t configurations) {
    std::vector<uint8_t> d(18, 0);
    d[0] = 18;
    d[1] = 1;
    proto::put_u16(&d[2], 0x0200);
    d[7] = 64;
    proto::put_u16(&d[8], vendor);
    proto::put_u16(&d[10], product);
    proto::put_u16(&d[12], 0x0100);
    d[17] = configurations;
    return d;
}

// Each setting adds a 9-byte interface descriptor with class 0xFF, followed by 7 bytes per
// endpoint. One setting with two endpoints gives 9 + 9 + 14 = 32 bytes. The endpoint count is cut
// to 8 bits, and the header always claims one interface.
std::vector<uint8_t> configuration_descriptor(const std::vector<SettingSpec>& settings) {
    std::vector<uint8_t> d(9, 0);
    d[0] = 9;
    d[1] = 2;
    d[4] = 1;  // interfaces
    d[5] = 1;  // configuration value
    // Self-powered attribute bit, and a power value of 50 in 2 mA units.
    d[7] = 0x80;
    d[8] = 50;
    for (const SettingSpec& s : settings) {
        const uint8_t interface_desc[9] = {9, 4, s.interface_number, s.alternate,
                                           static_cast<uint8_t>(s.endpoints.size()), 0xFF, 0, 0, 0};
        d.insert(d.end(), interface_desc, interface_desc + 9);
        for (const EndpointSpec& e : s.endpoints) {
            const uint8_t endpoint_desc[7] = {7, 5, e.address, e.attributes, static_cast<uint8_t>(e.wMaxPacketSize),
                                              static_cast<uint8_t>(e.wMaxPacketSize >> 8), e.interval};
            d.insert(d.end(), endpoint_desc, endpoint_desc + 7);
        }
    }
    // The total length is written last, once every descriptor has been appended.
    proto::put_u16(&d[2], static_cast<uint16_t>(d.size()));
    return d;
}

namespace {

// The size and count fields describe every pipe, even when the fixed kPipeTableBytes buffer cannot
// hold them all. Records are written only while a whole record fits, and the result is trimmed to
// the smaller of the two sizes. Each record starts with 512, then the address and type at the
// protocol's offsets.
std::vector<uint8_t> pipe_table(const std::vector<PipeSpec>& pipes, const proto::PipeTableLayout& layout) {
    const size_t size = layout.firstRecordOffset + layout.recordBytes * pipes.size();
    std::array<uint8_t, proto::kPipeTableBytes> t{};
    proto::put_u16(t.data(), static_cast<uint16_t>(size));
    proto::put_u32(t.data() + layout.countOffset, static_cast<uint32_t>(pipes.size()));
    for (size_t i = 0; i < pipes.size() && layout.firstRecordOffset + (i + 1) * layout.recordBytes <= t.size(); ++i) {
        uint8_t* r = t.data() + layout.firstRecordOffset + i * layout.recordBytes;
        proto::put_u16(r, 512);
        r[proto::kPipeRecordAddressOffset] = pipes[i].address;
        proto::put_u32(r + proto::kPipeRecordTypeOffset, pipes[i].type);
    }
    return std::vector<uint8_t>(t.begin(), t.begin() + static_cast<long>(std::min(size, t.size())));
}

}  // namespace

std::vector<uint8_t> pipe_table_32(const std::vector<PipeSpec>& pipes) { return pipe_table(pipes, proto::kPipeTable32); }
std::vector<uint8_t> pipe_table_64(const std::vector<PipeSpec>& pipes) { return pipe_table(pipes, proto::kPipeTable64); }

int FakeDevice::count(uint32_t code) {
    std::lock_guard lock(mutex);
    return static_cast<int>(std::count(codes.begin(), codes.end(), code));
}

// Creates one pipe table per setting, keyed by alternate number. It lists the endpoints in
// descriptor order and takes each type from the attributes' low two bits.
std::shared_ptr<FakeDevice> make_device(const std::vector<SettingSpec>& settings, bool layout64) {
    auto device = std::make_shared<FakeDevice>();
    device->config_desc = configuration_descriptor(settings);
    for (const SettingSpec& s : settings) {
        std::vector<PipeSpec> pipes;
        for (const EndpointSpec& e : s.endpoints) pipes.push_back({e.address, uint32_t(e.attributes & 3u)});
        device->pipe_tables[s.alternate] = layout64 ? pipe_table_64(pipes) : pipe_table_32(pipes);
    }
    return device;
}

// One setting with a bulk IN endpoint 0x81 and an interrupt IN endpoint 0x83, plus a device
// descriptor with vendor 0x7D45.
std::shared_ptr<FakeDevice> make_scanner(uint16_t product) {
    auto device = make_device({SettingSpec{0, 0, {{0x81, 2, 512, 0}, {0x83, 3, 16, 8}}}});
    device->device_desc = device_descriptor(0x7D45, product);
    return device;
}

IoctlResult FakeLink::ioctl(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                            uint32_t /*timeoutMs*/) {
    FakeDevice& d = *device_;
    const auto* input = static_cast<const uint8_t*>(in);
    auto* output = static_cast<uint8_t*>(out);
    {
        // Logs every call before it is answered, including calls that fail, so counts reflect what
        // the link attempted.
        std::lock_guard lock(d.mutex);
        d.codes.push_back(code);
        d.inputs.emplace_back(input, input + inLen);
    }
    // Copies at most outLen bytes and reports how many were copied as the transfer length.
    auto answer = [&](const std::vector<uint8_t>& bytes) {
        const uint32_t n = std::min<uint32_t>(outLen, static_cast<uint32_t>(bytes.size()));
        if (n > 0) std::memcpy(output, bytes.data(), n);
        return IoctlResult{true, n, 0};
    };
    const IoctlResult failed{false, 0, cvp::devlink::kErrGenFailure};
    switch (code) {
        case proto::kIoctlGetDeviceDescriptor: return answer(d.device_desc);
        case proto::kIoctlGetConfigDescriptor: return answer(d.config_desc);
        // Every string index gets the same one-character string "A".
        case proto::kIoctlGetStringDescriptor: return answer({4, 3, 'A', 0});
        case proto::kIoctlGetDriverVersion: return answer({1, 0, 0, 0});
        case proto::kIoctlStandardRequest:
            // Byte 0 of the request block is the standard request code.
            if (input[0] == proto::kStdGetConfiguration) return answer({d.configuration});
            if (input[0] == proto::kStdGetInterface) return answer({d.alternate});
            if (input[0] == proto::kStdSetConfiguration) {
                // Only the low byte of the value field is kept as the configuration.
                d.configuration = input[2];
                return IoctlResult{true, 0, 0};
            }
            return failed;
        case proto::kIoctlSelectAltSetting:
            // Byte 1 is the alternate setting. Only settings with a pipe table can be selected.
            if (d.pipe_tables.count(input[1]) == 0) return failed;
            d.alternate = input[1];
            return IoctlResult{true, 0, 0};
        case proto::kIoctlGetPipeTable: {
            // Answers with the table of whichever setting is currently selected.
            auto it = d.pipe_tables.find(d.alternate);
            return it == d.pipe_tables.end() ? failed : answer(it->second);
        }
        case proto::kIoctlControlTransfer: {
            VendorCall call{input[0], input[4], proto::get_u16(input + 6), proto::get_u16(input + 8), {}};
            // Outgoing data is taken from the output buffer, which holds it for host-to-device
            // calls. Incoming data is recorded after the callback, limited to the bytes it reports
            // moved. Without a callback, the transfer fails.
            if (call.direction == proto::kDirHostToDevice) call.data.assign(output, output + outLen);
            uint32_t moved = 0;
            const bool ok = d.vendor && d.vendor(call, output, outLen, &moved);
            if (call.direction == proto::kDirDeviceToHost && ok) call.data.assign(output, output + moved);
            {
                std::lock_guard lock(d.mutex);
                d.vendor_calls.push_back(call);
            }
            return ok ? IoctlResult{true, moved, 0} : failed;
        }
        // Any other code succeeds and returns no data.
        default: return IoctlResult{true, 0, 0};
    }
}

// The name is logged before the lookup, so failed probes during discovery are visible too. Each
// successful open wraps the same shared device in a new FakeLink.
std::unique_ptr<cvp::devlink::LinkHandle> FakeProvider::open(std::string_view name, uint32_t* error) {
    opened.emplace_back(name);
    auto it = devices.find(std::string(name));
    if (it == devices.end()) {
        *error = cvp::devlink::kErrFileNotFound;
        return nullptr;
    }
    return std::make_unique<FakeLink>(it->second);
}

}  // namespace scancore::testing
