/*
 * Maps driver control codes and vendor request numbers to short and long names through one table,
 * kNames, which all three public functions scan in order. parse_request tries the names first,
 * ignoring case, and falls back to a number in any base strtoul reads. request_name goes the other
 * way and prints unknown numbers in hex, and request_name_list formats every row for help text.
 * Adding a request means adding one row. The row order is the listing order, and when two rows
 * share a number, request_name returns the first row's name.
 */
#include "request_names.h"

#include <lyra_protocol.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace lyrasim {

namespace p = lyra::proto;

namespace {

// One table row: the number plus the short and long spellings that parse_request accepts.
struct RequestName {
    uint32_t number;
    const char* shortName;
    const char* longName;
};

constexpr RequestName kNames[] = {
    {p::kCmdStreamStart, "stream-start", "CMD_STREAM_START"},
    {p::kCmdStreamStop, "stream-stop", "CMD_STREAM_STOP"},
    {p::kCmdSetFrameRate, "set-frame-rate", "CMD_SET_FRAME_RATE"},
    {p::kCmdGetFrameRate, "get-frame-rate", "CMD_GET_FRAME_RATE"},
    {p::kCmdSetBrightness, "set-brightness", "CMD_SET_BRIGHTNESS"},
    {p::kCmdGetBrightness, "get-brightness", "CMD_GET_BRIGHTNESS"},
    {p::kCmdSetContrast, "set-contrast", "CMD_SET_CONTRAST"},
    {p::kCmdGetContrast, "get-contrast", "CMD_GET_CONTRAST"},
    {p::kCmdSetExposure, "set-exposure", "CMD_SET_EXPOSURE"},
    {p::kCmdGetExposure, "get-exposure", "CMD_GET_EXPOSURE"},
    {p::kCmdImageWindow, "image-window", "CMD_IMAGE_WINDOW"},
    {p::kCmdGetHardwareInfo, "hardware-info", "CMD_GET_HARDWARE_INFO"},
    {p::kCmdGetAttributeRanges, "attribute-ranges", "CMD_GET_ATTRIBUTE_RANGES"},
    {p::kCmdGetProductInfo, "product-info", "CMD_GET_PRODUCT_INFO"},
    {p::kCmdDefaultAttributes, "default-attributes", "CMD_DEFAULT_ATTRIBUTES"},
    {p::kCmdStorageAccess, "storage", "CMD_STORAGE_ACCESS"},
    {p::kCmdBootStorage, "boot-storage", "CMD_BOOT_STORAGE"},
    {p::kCmdReadSensorRegister, "sensor-register", "CMD_READ_SENSOR_REGISTER"},
    {p::kIoctlGetPipeTable, "pipe-table", "LINK_IOCTL_GET_PIPE_TABLE"},
    {p::kIoctlGetDeviceDescriptor, "device-descriptor", "LINK_IOCTL_GET_DEVICE_DESCRIPTOR"},
    {p::kIoctlGetConfigDescriptor, "config-descriptor", "LINK_IOCTL_GET_CONFIG_DESCRIPTOR"},
    {p::kIoctlStandardRequest, "standard-request", "LINK_IOCTL_STANDARD_REQUEST"},
    {p::kIoctlResetPipe, "reset-pipe", "LINK_IOCTL_RESET_PIPE"},
    {p::kIoctlAbortPipe, "abort-pipe", "LINK_IOCTL_ABORT_PIPE"},
    {p::kIoctlSelectAltSetting, "select-alt-setting", "LINK_IOCTL_SELECT_ALT_SETTING"},
    {p::kIoctlGetStringDescriptor, "string-descriptor", "LINK_IOCTL_GET_STRING_DESCRIPTOR"},
    {p::kIoctlPipeRead, "pipe-read", "LINK_IOCTL_PIPE_READ"},
    {p::kIoctlPipeWrite, "pipe-write", "LINK_IOCTL_PIPE_WRITE"},
    {p::kIoctlControlTransfer, "control-transfer", "LINK_IOCTL_CONTROL_TRANSFER"},
    {p::kIoctlIsoRead, "iso-read", "LINK_IOCTL_ISO_READ"},
    {p::kIoctlIsoWrite, "iso-write", "LINK_IOCTL_ISO_WRITE"},
    {p::kIoctlGetDriverVersion, "driver-version", "LINK_IOCTL_GET_DRIVER_VERSION"},
};

// Compares byte by byte after tolower; the unsigned char cast keeps bytes above 127 from reaching
// tolower as negative values.
bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

std::optional<uint32_t> parse_request(std::string_view text) {
    for (const RequestName& n : kNames)
        if (equal_nocase(text, n.shortName) || equal_nocase(text, n.longName)) return n.number;
    // Text longer than 12 characters is refused before conversion; 12 is enough for the largest
    // 32-bit value in octal, a leading 0 plus 11 digits.
    if (text.empty() || text.size() > 12) return std::nullopt;
    const std::string s(text);
    char* end = nullptr;
    // Base 0 lets strtoul read 0x hex, leading-0 octal and plain decimal, so "180", "0xB4" and
    // "0264" all give the same number.
    const unsigned long v = std::strtoul(s.c_str(), &end, 0);
    // end equal to the start means no digits were read. Trailing text after the digits is refused
    // too, and the bound matters where unsigned long is 64 bits.
    if (end == s.c_str() || *end != '\0' || v > 0xFFFFFFFFul) return std::nullopt;
    return static_cast<uint32_t>(v);
}

std::string request_name(uint32_t request) {
    for (const RequestName& n : kNames)
        if (n.number == request) return n.shortName;
    char buf[16];
    // Sixteen bytes hold "0x", up to eight hex digits and the terminator.
    std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(request));
    return buf;
}

std::string request_name_list() {
    std::string out;
    for (const RequestName& n : kNames) {
        char buf[96];
        // Columns are padded to fixed widths. A name longer than its width pushes the rest of the
        // line right rather than being cut.
        std::snprintf(buf, sizeof buf, "  %-20s %-34s 0x%X\n", n.shortName, n.longName, static_cast<unsigned>(n.number));
        out += buf;
    }
    return out;
}

}  // namespace lyrasim
