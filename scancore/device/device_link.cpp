/*
 * Finds the scanner's link, opens it and builds the DeviceLink's view of the device from the
 * driver's answers: device descriptor, strings, driver version, configuration descriptors, current
 * configuration and interface, then the pipe table that numbers the endpoints and fills the typed
 * endpoint references. open runs these steps in order and closes again on the first required step
 * that fails. close frees the configurations and the link and clears every endpoint pointer, so
 * those pointers are only meaningful while the link stays open. The layout checks tie the fields
 * other libraries read to the public C structures.
 */
#include "device/device_link.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "device/link_ioctl.h"
#include "device/link_requests.h"
#include "lyra_devlink_abi.h"
#include "protocol/lyra_protocol.h"

namespace scancore::device {

namespace proto = lyra::proto;

// Other libraries read these fields through export 4; their places must match the public C layout.
static_assert(std::is_standard_layout_v<DeviceLink>);
static_assert(std::is_standard_layout_v<CCyUSBEndPoint>);
// Each field read through the public layout has its own check, so reordering DeviceLink or
// CCyUSBEndPoint fails to compile instead of moving what other libraries read.
static_assert(offsetof(DeviceLink, endpoints) == offsetof(LyraDeviceLinkAbi, endpoints));
static_assert(offsetof(DeviceLink, control_endpoint) == offsetof(LyraDeviceLinkAbi, control));
static_assert(offsetof(DeviceLink, iso_in_endpoint) == offsetof(LyraDeviceLinkAbi, iso_in));
static_assert(offsetof(DeviceLink, iso_out_endpoint) == offsetof(LyraDeviceLinkAbi, iso_out));
static_assert(offsetof(DeviceLink, bulk_in_endpoint) == offsetof(LyraDeviceLinkAbi, bulk_in));
static_assert(offsetof(DeviceLink, bulk_out_endpoint) == offsetof(LyraDeviceLinkAbi, bulk_out));
static_assert(offsetof(DeviceLink, interrupt_in_endpoint) == offsetof(LyraDeviceLinkAbi, interrupt_in));
static_assert(offsetof(DeviceLink, interrupt_out_endpoint) == offsetof(LyraDeviceLinkAbi, interrupt_out));
static_assert(offsetof(CCyUSBEndPoint, transfer_size) == offsetof(LyraEndpointAbi, transfer_size));
static_assert(offsetof(CCyUSBEndPoint, pipe_number) == offsetof(LyraEndpointAbi, pipe_number));
static_assert(offsetof(CCyUSBEndPoint, handle) == offsetof(LyraEndpointAbi, handle));
static_assert(offsetof(CCyUSBEndPoint, bLength) == offsetof(LyraEndpointAbi, bLength));
static_assert(offsetof(CCyUSBEndPoint, bDescriptorType) == offsetof(LyraEndpointAbi, bDescriptorType));
static_assert(offsetof(CCyUSBEndPoint, bEndpointAddress) == offsetof(LyraEndpointAbi, bEndpointAddress));
static_assert(offsetof(CCyUSBEndPoint, bmAttributes) == offsetof(LyraEndpointAbi, bmAttributes));
static_assert(offsetof(CCyUSBEndPoint, max_packet_size) == offsetof(LyraEndpointAbi, max_packet_size));

// Tries every link index, counts the ones that open as device_count, then reopens the highest
// index of the unbroken run from 0; each open closes the one before it. e.g. with links 0, 1 and 3
// present, opened is 3, contiguous is 2 and link 1 is left open.
std::unique_ptr<DeviceLink> DeviceLink::discover(LinkProvider& link_provider) {
    auto device = std::make_unique<DeviceLink>(link_provider);
    int opened = 0;
    int contiguous = 0;  // links 0 .. contiguous-1 all opened
    for (int index = 0; index < kMaxLinks; ++index) {
        if (device->open(static_cast<unsigned>(index), kLinkNamePrefix)) {
            ++opened;
            if (contiguous == index) contiguous = index + 1;
        }
    }
    device->device_count = static_cast<uint8_t>(opened);
    // With no link at all the index wraps to 255, which open() refuses: the link stays closed.
    device->open(static_cast<uint8_t>(contiguous - 1), kLinkNamePrefix);
    return device;
}

bool DeviceLink::open(unsigned index, const char* prefix) {
    // Closing first means a refused or failed open always leaves the link closed.
    close();
    if (index > kMaxLinkIndex || prefix == nullptr) return false;
    const size_t prefix_chars = std::strlen(prefix);
    // The name prefix plus 2 more characters must fit in kLinkPathChars beside the path prefix.
    if (kLinkPathPrefixChars + prefix_chars + 2 > kLinkPathChars) return false;
    // A caller may pass link_name_prefix itself; clearing it before the copy would erase the
    // source, so that case keeps the stored prefix as it is.
    if (prefix != link_name_prefix) {
        std::memset(link_name_prefix, 0, sizeof link_name_prefix);
        std::memcpy(link_name_prefix, prefix, prefix_chars);
    }
    std::string name(link_name_prefix);
    name.push_back(static_cast<char>('0' + index));

    uint32_t error = 0;
    try {
        // The handle is released into the raw link pointer, which close deletes.
        link = provider->open(name, &error).release();
    } catch (const std::exception&) {
        link = nullptr;
    }
    if (link == nullptr) return false;
    handle = handle_value(link);
    open_index = static_cast<uint8_t>(index);
    // A link that opens but fails a required step is closed again, so an open link always has its
    // descriptors, a configuration and an interface chosen.
    if (!run_open_sequence()) {
        close();
        return false;
    }
    return true;
}

// The strings and driver version are best effort; the descriptor, configurations, configuration
// and interface steps must each succeed.
bool DeviceLink::run_open_sequence() {
    if (!read_device_descriptor()) return false;
    read_strings();
    read_driver_version();
    if (!read_configurations()) return false;
    if (!choose_configuration()) return false;
    return choose_interface();
}

bool DeviceLink::read_device_descriptor() {
    std::memset(device_descriptor, 0, sizeof device_descriptor);
    const IoctlResult r = link_ioctl(handle, proto::kIoctlGetDeviceDescriptor, nullptr, 0, device_descriptor,
                                     sizeof device_descriptor, kDescriptorTimeoutMs);
    if (!r.ok) last_error = r.error;
    // A full standard device descriptor is required before the fields are read at their fixed
    // offsets.
    if (!r.ok || r.bytesReturned < kDeviceDescriptorLength ||
        !is_device_descriptor(device_descriptor, sizeof device_descriptor))
        return false;
    const uint8_t* d = device_descriptor;
    usb_version = proto::get_u16(d + 2);
    device_class = d[4];
    device_subclass = d[5];
    device_protocol = d[6];
    control_packet_size = d[7];
    vendor_id = proto::get_u16(d + 8);
    product_id = proto::get_u16(d + 10);
    device_release = proto::get_u16(d + 12);
    configuration_count = d[17];
    return true;
}

void DeviceLink::read_strings() {
    // Bytes 14, 15 and 16 of the device descriptor hold the string indexes; index 0 leaves the
    // target unchanged.
    read_string(device_descriptor[14], manufacturer);
    read_string(device_descriptor[15], product);
    read_string(device_descriptor[16], serial_number);
}

void DeviceLink::read_string(uint8_t index, char16_t (&target)[kNameChars]) {
    if (index == 0) return;
    const auto request = string_descriptor_request(index, proto::kLanguageEnUs);
    uint8_t buffer[proto::kStringDescriptorBytes] = {};
    const IoctlResult r = link_ioctl(handle, proto::kIoctlGetStringDescriptor, request.data(),
                                     static_cast<uint32_t>(request.size()), buffer, sizeof buffer,
                                     kDescriptorTimeoutMs);
    if (!r.ok) {
        last_error = r.error;
        return;
    }
    // bLength - 2 bytes of UTF-16 follow the two header bytes; keep what the buffer and the string hold.
    const size_t declared = buffer[0] >= 2 ? buffer[0] - 2u : 0u;
    const size_t available = r.bytesReturned >= 2 ? r.bytesReturned - 2u : 0u;
    // The smallest of the declared, received and buffer lengths wins; e.g. bLength 20 with 12
    // bytes returned gives min(18, 10, ...) / 2 = 5 characters.
    const size_t chars = std::min({declared, available, sizeof buffer - 2}) / 2;
    // One place is kept for the terminator, so a longer string is cut to kNameChars - 1
    // characters.
    const size_t kept = std::min(chars, kNameChars - 1);
    for (size_t i = 0; i < kept; ++i) target[i] = static_cast<char16_t>(proto::get_u16(buffer + 2 + 2 * i));
    target[kept] = u'\0';
}

void DeviceLink::read_driver_version() {
    uint8_t version[4] = {};
    const IoctlResult r = link_ioctl(handle, proto::kIoctlGetDriverVersion, nullptr, 0, version, sizeof version,
                                     kDescriptorTimeoutMs);
    // A failed or short answer leaves driver_version as it was.
    if (r.ok && r.bytesReturned >= sizeof version) driver_version = proto::get_u32(version);
}

bool DeviceLink::read_configurations() {
    // At most kMaxConfigurations descriptors are read, however many the device reports.
    const int count = std::min<int>(configuration_count, kMaxConfigurations);
    for (int i = 0; i < count; ++i) {
        // Each configuration is read twice: the fixed header first to learn the total length, then
        // the whole descriptor of that length.
        uint8_t header[kConfigDescriptorLength] = {};
        IoctlResult r = link_ioctl(handle, proto::kIoctlGetConfigDescriptor, nullptr, 0, header, sizeof header,
                                   kDescriptorTimeoutMs);
        if (!r.ok) last_error = r.error;
        if (!r.ok || r.bytesReturned < sizeof header || !is_config_descriptor_header(header, sizeof header))
            return false;
        const uint16_t total = proto::get_u16(header + 2);
        // A total shorter than the header is refused before it sizes the buffer.
        if (total < kConfigDescriptorLength) return false;
        std::vector<uint8_t>& bytes = configuration_descriptors[i];
        try {
            bytes.assign(total, 0);
        } catch (const std::bad_alloc&) {
            return false;
        }
        r = link_ioctl(handle, proto::kIoctlGetConfigDescriptor, nullptr, 0, bytes.data(), total,
                       kDescriptorTimeoutMs);
        if (!r.ok) last_error = r.error;
        if (!r.ok) return false;
        // Only the bytes actually received are parsed, never past the buffer.
        const size_t received = std::min<size_t>(r.bytesReturned, total);
        configurations[i] = parse_configuration(bytes.data(), received, handle);
        if (configurations[i] == nullptr) return false;
    }
    return true;
}

bool DeviceLink::choose_configuration() {
    const auto get = standard_request(proto::kStdGetConfiguration, 0);
    uint8_t answer = 0;
    IoctlResult r = link_ioctl(handle, proto::kIoctlStandardRequest, get.data(), static_cast<uint32_t>(get.size()),
                               &answer, 1, kDescriptorTimeoutMs);
    if (!r.ok || r.bytesReturned < 1) return false;
    if (answer == 0) {
        // Unconfigured device: configure it with its first configuration.
        const auto set = standard_request(proto::kStdSetConfiguration, 1);
        r = link_ioctl(handle, proto::kIoctlStandardRequest, set.data(), static_cast<uint32_t>(set.size()), nullptr,
                       0, kDescriptorTimeoutMs);
        if (!r.ok) return false;
        configuration_index = 0;
    } else {
        // A configured device answering value n is taken to use index n - 1; e.g. an answer of 1
        // gives index 0.
        configuration_index = static_cast<uint8_t>(answer - 1);
    }
    // Answers up to 255 give indexes up to 254, so this bound keeps the array access in range.
    if (configuration_index >= kMaxConfigurations) return false;
    const LinkConfiguration* config = configurations[configuration_index];
    if (config == nullptr || config->setting_count == 0) return false;
    configuration_value = config->bConfigurationValue;
    configuration_attributes = config->bmAttributes;
    max_power = config->MaxPower;
    interface_count = config->bNumInterfaces;
    setting_count = config->setting_count;
    // alternate_setting starts at 0; choose_interface then asks the driver to switch only when the
    // device reports another setting.
    interface_number = config->settings[0]->bInterfaceNumber;
    alternate_setting = 0;
    return true;
}

bool DeviceLink::choose_interface() {
    const auto get = standard_request(proto::kStdGetInterface, 0);
    uint8_t answer = 0;
    const IoctlResult r = link_ioctl(handle, proto::kIoctlStandardRequest, get.data(),
                                     static_cast<uint32_t>(get.size()), &answer, 1, kDescriptorTimeoutMs);
    // The reported setting must exist in the chosen configuration.
    if (!r.ok || r.bytesReturned < 1 || answer >= setting_count) return false;
    InterfaceSetting* setting = configurations[configuration_index]->settings[answer];
    endpoints = setting->endpoints;
    // Slot 0 of the setting is taken as the control endpoint, and its packet size comes from byte
    // 7 of the device descriptor.
    control_endpoint = static_cast<CCyControlEndPoint*>(setting->endpoints[0]);
    control_endpoint->max_packet_size = control_packet_size;
    return select_alternate_setting(answer);
}

void DeviceLink::clear_endpoint_references() {
    iso_in_endpoint = nullptr;
    iso_out_endpoint = nullptr;
    bulk_in_endpoint = nullptr;
    bulk_out_endpoint = nullptr;
    interrupt_in_endpoint = nullptr;
    interrupt_out_endpoint = nullptr;
}

bool DeviceLink::select_alternate_setting(uint8_t n) {
    if (!is_open() || configurations[configuration_index] == nullptr || n >= setting_count) return false;
    // The driver is asked to switch only when the setting changes; the pipe table is read again
    // either way.
    if (n != alternate_setting) {
        const uint8_t request[2] = {interface_number, n};
        const IoctlResult r = link_ioctl(handle, proto::kIoctlSelectAltSetting, request, sizeof request, nullptr, 0,
                                         kDescriptorTimeoutMs);
        if (!r.ok) return false;
    }
    alternate_setting = n;
    // The typed references are cleared first, so after a failed step below none still points into
    // the previous setting.
    clear_endpoint_references();

    uint8_t bytes[proto::kPipeTableBytes] = {};
    const IoctlResult r = link_ioctl(handle, proto::kIoctlGetPipeTable, nullptr, 0, bytes, sizeof bytes,
                                     kDescriptorTimeoutMs);
    if (!r.ok) return false;
    const size_t size = std::min<size_t>(r.bytesReturned, sizeof bytes);
    const PipeLayout layout = detect_pipe_layout(bytes, size);
    // The layout is detected from the table's own bytes and remembered in pipe_table_64bit.
    pipe_table_64bit = layout == PipeLayout::Bits64;
    PipeTable table;
    if (!parse_pipe_table(bytes, size, layout, table)) return false;
    InterfaceSetting& setting = *configurations[configuration_index]->settings[n];
    endpoints = setting.endpoints;
    map_pipes(table, setting);
    return true;
}

// Gives each endpoint the index of its pipe-table entry as its pipe number, matching by endpoint
// address over slots 1 onward, and fills each typed reference with the first endpoint of that kind
// and direction. Entries whose address matches no endpoint are skipped.
void DeviceLink::map_pipes(const PipeTable& table, InterfaceSetting& setting) {
    for (uint32_t i = 0; i < table.count; ++i) {
        const PipeEntry& pipe = table.pipes[i];
        CCyUSBEndPoint* endpoint = nullptr;
        for (int slot = 1; slot < kEndpointSlots && endpoint == nullptr; ++slot) {
            CCyUSBEndPoint* candidate = setting.endpoints[slot];
            if (candidate != nullptr && candidate->bEndpointAddress == pipe.endpoint_address) endpoint = candidate;
        }
        if (endpoint == nullptr) continue;
        endpoint->pipe_number = static_cast<uint8_t>(i);
        // A typed reference only ever points at an object of that class: a pipe whose type disagrees with
        // its endpoint descriptor is numbered but not referenced.
        if (static_cast<uint32_t>(endpoint->kind()) != pipe.pipe_type) continue;
        // Bit 7 of the endpoint address set means an IN endpoint.
        const bool in = (pipe.endpoint_address & 0x80) != 0;
        switch (endpoint->kind()) {
            case EndpointKind::Isochronous: {
                auto*& slot = in ? iso_in_endpoint : iso_out_endpoint;
                if (slot == nullptr) slot = static_cast<CCyIsocEndPoint*>(endpoint);
                break;
            }
            case EndpointKind::Bulk: {
                auto*& slot = in ? bulk_in_endpoint : bulk_out_endpoint;
                if (slot == nullptr) slot = static_cast<CCyBulkEndPoint*>(endpoint);
                break;
            }
            case EndpointKind::Interrupt: {
                auto*& slot = in ? interrupt_in_endpoint : interrupt_out_endpoint;
                if (slot == nullptr) slot = static_cast<CCyInterruptEndPoint*>(endpoint);
                break;
            }
            // The control endpoint keeps its own reference, set in choose_interface.
            case EndpointKind::Control:
                break;
        }
    }
}

// Switches to the first setting index, searching configurations and their settings in order, that
// has a bulk IN endpoint with a non-zero packet size. When none has one, nothing changes and the
// result is true.
bool DeviceLink::select_image_pipe() {
    const int configs = std::min<int>(configuration_count, kMaxConfigurations);
    for (int c = 0; c < configs; ++c) {
        const LinkConfiguration* config = configurations[c];
        if (config == nullptr) continue;
        for (int j = 0; j < config->setting_count; ++j) {
            const InterfaceSetting* setting = config->settings[j];
            for (int slot = 1; slot < kEndpointSlots; ++slot) {
                const CCyUSBEndPoint* e = setting->endpoints[slot];
                if (e != nullptr && e->kind() == EndpointKind::Bulk && e->is_in && e->max_packet_size != 0)
                    return select_alternate_setting(static_cast<uint8_t>(j));
            }
        }
    }
    return true;
}

const LinkConfiguration* DeviceLink::configuration(int index) const {
    // An out-of-range index or a closed link falls back to index 0; on a closed link every entry
    // is null, so the result is then null.
    if (!is_open() || index < 0 || index >= kMaxConfigurations) index = 0;
    return configurations[index];
}

void DeviceLink::cancel_transfers() {
    // Ends every call in flight on the library's own handle; the image stream reads through a
    // handle of its own.
    if (link != nullptr) link->cancel_all();
}

bool DeviceLink::abort_pipe(const CCyUSBEndPoint& endpoint) {
    uint8_t pipe[4];
    // The pipe number goes to the driver as a 4-byte value, as in a pipe read.
    proto::put_u32(pipe, endpoint.pipe_number);
    return link_ioctl(handle, proto::kIoctlAbortPipe, pipe, sizeof pipe, nullptr, 0, kDescriptorTimeoutMs).ok;
}

void DeviceLink::close() {
    // Every endpoint pointer is cleared together with the configurations it was taken from.
    endpoints = nullptr;
    control_endpoint = nullptr;
    clear_endpoint_references();
    for (int i = 0; i < kMaxConfigurations; ++i) {
        delete configurations[i];
        configurations[i] = nullptr;
        configuration_descriptors[i].clear();
    }
    // A closed link records no chosen setting; the next open sets it again in
    // choose_configuration.
    alternate_setting = kNoAlternateSetting;
    handle = kInvalidLinkHandle;
    // The link was released from its owner in open, so it is deleted here; on a closed link it is
    // already null.
    delete link;
    link = nullptr;
}

}  // namespace scancore::device
