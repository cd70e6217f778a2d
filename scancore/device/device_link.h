// DeviceLink: the library's connection to the scanner through the driver's link ("CvLyra-N").
//
// Discovery tries links 0 to 7, counts those that open and leaves the highest link of the unbroken run
// from 0 open. Opening a link reads the device, string and configuration descriptors, makes sure the
// device is configured, selects the current alternate setting and maps the driver's pipe table onto the
// endpoint objects.
//
// The fields up to the six typed endpoint references are read by other libraries through export 4 and
// keep the order of include/lyra_devlink_abi.h; the struct stays standard-layout so that holds.
// A DeviceLink is not guarded by itself: the owner (DeviceAccess) keeps opening and closing apart from
// transfers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "device/link_provider.h"
#include "device/pipe_table.h"
#include "device/usb_configuration.h"
#include "device/usb_endpoints.h"

namespace scancore::device {

inline constexpr int kMaxLinks = 8;                 // links 0-7 are tried
inline constexpr unsigned kMaxLinkIndex = 127;      // higher indices fail at once
inline constexpr const char* kLinkNamePrefix = "CvLyra-";
inline constexpr size_t kLinkPathChars = 64;        // "\\.\" + prefix + index character + terminator
inline constexpr size_t kLinkPathPrefixChars = 4;   // the "\\.\" part of a Windows link path
inline constexpr size_t kNameChars = 256;
inline constexpr uint8_t kNoAlternateSetting = 0xFF;

struct DeviceLink {
    // ---- read by other libraries: keep this order ----
    CCyUSBEndPoint** endpoints = nullptr;
    CCyControlEndPoint* control_endpoint = nullptr;
    CCyIsocEndPoint* iso_in_endpoint = nullptr;
    CCyIsocEndPoint* iso_out_endpoint = nullptr;
    CCyBulkEndPoint* bulk_in_endpoint = nullptr;
    CCyBulkEndPoint* bulk_out_endpoint = nullptr;
    CCyInterruptEndPoint* interrupt_in_endpoint = nullptr;
    CCyInterruptEndPoint* interrupt_out_endpoint = nullptr;
    // ---- scancore's own ----
    uint32_t last_error = 0;      // link error code of the last failed descriptor or string read
    uint32_t driver_version = 0;
    char link_name_prefix[kNameChars] = {};
    char16_t manufacturer[kNameChars] = {};
    char16_t product[kNameChars] = {};
    char16_t serial_number[kNameChars] = {};
    uint16_t usb_version = 0;
    uint16_t vendor_id = 0;
    uint16_t product_id = 0;
    uint8_t device_class = 0;
    uint8_t device_subclass = 0;
    uint8_t device_protocol = 0;
    uint8_t control_packet_size = 0;
    uint16_t device_release = 0;
    uint8_t configuration_value = 0;
    uint8_t configuration_attributes = 0;
    uint8_t max_power = 0;
    uint8_t device_descriptor[kDeviceDescriptorLength] = {};
    std::vector<uint8_t> configuration_descriptors[kMaxConfigurations];
    LinkConfiguration* configurations[kMaxConfigurations] = {};
    intptr_t handle = kInvalidLinkHandle;
    uint8_t device_count = 0;
    uint8_t open_index = 0;
    uint8_t interface_count = 0;
    uint8_t setting_count = 0;
    uint8_t configuration_count = 0;
    uint8_t configuration_index = 0;
    uint8_t interface_number = 0;
    uint8_t alternate_setting = kNoAlternateSetting;
    // Layout of the last pipe table the driver gave (true: the 64-bit kernel layout).
    bool pipe_table_64bit = false;
    LinkProvider* provider = nullptr;
    // The open link, owned (deleted by close()). A plain pointer keeps the struct standard-layout with
    // every standard library.
    cvp::devlink::LinkHandle* link = nullptr;

    explicit DeviceLink(LinkProvider& link_provider) : provider(&link_provider) {}
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;
    ~DeviceLink() { close(); }

    // Construction with discovery. device_count is 0 (and the link closed) when no link opened.
    static std::unique_ptr<DeviceLink> discover(LinkProvider& link_provider);

    // Closes whatever is open, then opens link `index` under `prefix` and runs the open sequence.
    bool open(unsigned index, const char* prefix);
    // Closes the link and frees every configuration and endpoint object. Closing a closed link is a no-op.
    void close();
    bool is_open() const { return handle != kInvalidLinkHandle; }

    // Selects alternate setting `n` of the active configuration and maps its pipe table.
    bool select_alternate_setting(uint8_t n);

    // The image pipe: selects the first setting (over all configurations read) that has a bulk IN
    // endpoint with a non-zero max packet size. False only when that selection fails; when no setting
    // has one, the current setting is kept and the result is true.
    bool select_image_pipe();

    // Configuration `index` (0 or 1); out of range or a closed link gives configuration 0 (may be null).
    const LinkConfiguration* configuration(int index) const;

    // Cancels every driver call in flight on this link (they fail at once).
    void cancel_transfers();
    // Aborts the transfers of one pipe at the driver.
    bool abort_pipe(const CCyUSBEndPoint& endpoint);

private:
    bool run_open_sequence();
    bool read_device_descriptor();
    void read_strings();
    void read_string(uint8_t index, char16_t (&target)[kNameChars]);
    void read_driver_version();
    bool read_configurations();
    bool choose_configuration();
    bool choose_interface();
    void clear_endpoint_references();
    void map_pipes(const PipeTable& table, InterfaceSetting& setting);
};

}  // namespace scancore::device
