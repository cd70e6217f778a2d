/*
 * Runs one scanctl command against the scanner library. run_command checks the command name, opens
 * the library with Init, hands a Context to one command function and calls Close afterwards.
 * Context carries the function table, the channel and the two output streams, and turns library
 * codes into printed failures with the library's own text. The show_ helpers each print one block
 * of device facts and are shared by list, info and attr. The command functions return the process
 * exit code, and every device call they make happens between Init and Close.
 */
#include "scanctl_commands.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "lyra_devlink_abi.h"
#include "platform/text/codepage.h"
#include "platform/text/language.h"

namespace scanctl {

namespace {

inline constexpr int kProductIdentifierBytes = 16;

// Passed by const reference to every command. It holds only references, so it must not outlive
// run_command's arguments.
struct Context {
    const ScancoreFunctions& fn;
    const Scancore& scancore;
    int channel;
    std::ostream& out;
    std::ostream& err;

    // Prints a failure of `what` with the library's code and text; false for convenience.
    bool failed(const std::string& what, int code) const {
        // Failures go to err rather than out, so a command's normal output stays separate from
        // them.
        err << what << " failed: " << code << " " << scancore.error_text(code) << "\n";
        return false;
    }
    // `code` is 1 (success) or a library code.
    bool check(const std::string& what, int code) const { return code == LIVESCAN_SUCCESS || failed(what, code); }
};

// Digits are zero-padded and upper case: hex(26, 4) gives 0x001A.
std::string hex(unsigned value, int digits) {
    std::ostringstream s;
    s << "0x" << std::uppercase << std::hex << std::setw(digits) << std::setfill('0') << value;
    return s.str();
}

// Reads the little-endian fields of the device blocks; u32 reads bytes 00 10 00 00 as 4096.
uint16_t u16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const unsigned char* p) { return uint32_t(u16(p)) | (uint32_t(u16(p + 2)) << 16); }

std::string text_for_terminal(const char* library_text) {
    return cvp::is_simplified_chinese() ? cvp::cp936_to_utf8(library_text) : std::string(library_text);
}

bool show_hardware(const Context& c) {
    unsigned char hw[CVLS_HARDWARE_INFO_BYTES] = {};
    if (!c.check("CVLS_GetHardwareInfo", c.fn.GetHardwareInfo(c.channel, hw))) return false;
    c.out << "hardware: sensor type " << int(hw[CVLS_HWINFO_SENSOR_TYPE]) << ", level "
          << hex(u16(hw + CVLS_HWINFO_LEVEL), 4) << ", storage " << u32(hw + CVLS_HWINFO_STORAGE_SIZE)
          << " bytes, bytes";
    // Then prints every byte as two hex digits, with the 0x stripped.
    for (unsigned char b : hw) c.out << " " << hex(b, 2).substr(2);
    c.out << "\n";
    return true;
}

bool show_product(const Context& c) {
    CVLS_ProductInfo info{};
    if (!c.check("CVLS_GetProductInfo", c.fn.GetProductInfo(c.channel, reinterpret_cast<unsigned char*>(&info))))
        return false;
    // strnlen bounds the scan, so an identifier that fills all 16 bytes without a terminator is
    // cut at 16.
    const std::string id(info.identifier, strnlen(info.identifier, kProductIdentifierBytes));
    c.out << "product: " << (id.empty() ? "(none)" : id);
    // The date is printed only when a year is set. setw(2) lasts for one field, so it is given for
    // both month and day, and the fill goes back to a space afterwards because the fill setting
    // sticks.
    if (info.year != 0)
        c.out << ", made " << info.year << "-" << std::setw(2) << std::setfill('0') << int(info.month) << "-"
              << std::setw(2) << int(info.day) << std::setfill(' ');
    if (info.code[0] != 0) c.out << ", code " << info.code[0] << info.code[1];
    c.out << "\n";
    return true;
}

void show_link(const Context& c) {
    // The export returns the device link object or null. A link without a control handle is
    // reported as closed, and one without a bulk-in endpoint has not chosen its image endpoint.
    const auto* link = static_cast<const LyraDeviceLinkAbi*>(c.fn.DeviceLinkObject());
    if (link == nullptr) {
        c.out << "link: none\n";
        return;
    }
    c.out << "link: " << (link->control != nullptr ? "open" : "closed");
    if (link->bulk_in != nullptr)
        c.out << ", image endpoint " << hex(link->bulk_in->bEndpointAddress, 2) << " (pipe "
              << int(link->bulk_in->pipe_number) << ", " << link->bulk_in->max_packet_size << "-byte packets)";
    else
        c.out << ", image endpoint not selected";
    c.out << "\n";
}

void show_attributes(const Context& c) {
    CVLS_ImageAttributes a{};
    // The two queries are independent: a failure of the first is printed and the second still
    // runs. Nothing is returned, so these failures never change an exit code.
    if (c.fn.GetImgAttrib(c.channel, &a) == 1)
        c.out << "attributes: frame rate " << a.frame_rate << ", brightness " << a.brightness << ", contrast "
              << a.contrast << ", exposure " << a.exposure << "\n";
    else
        c.err << "CVLS_GetImgAttrib failed: 0\n";
    CVLS_AttributeRanges r{};
    const int code = c.fn.GetImgAttribRange(c.channel, &r);
    if (code == LIVESCAN_SUCCESS)
        c.out << "ranges: frame rate " << int(r.frame_rate_min) << "-" << int(r.frame_rate_max) << ", brightness "
              << r.brightness_min << "-" << r.brightness_max << ", contrast " << r.contrast_min << "-"
              << r.contrast_max << ", exposure " << r.exposure_min << "-" << r.exposure_max << "\n";
    else
        c.failed("CVLS_GetImgAttribRange", code);
}

void show_defaults(const Context& c, int set, const char* name) {
    unsigned char block[CVLS_DEFAULT_ATTR_BYTES] = {};
    // The callers pass set 1 for the factory defaults and set 0 for the saved ones.
    const int code = c.fn.GetDefaultAttr(c.channel, block, set);
    if (code != LIVESCAN_SUCCESS) {
        c.failed(std::string("CVLS_GetDefaultAttr (") + name + ")", code);
        return;
    }
    c.out << name << " defaults: frame rate " << int(block[CVLS_DEFATTR_FRAME_RATE]) << ", brightness "
          << int(block[CVLS_DEFATTR_BRIGHTNESS]) << ", contrast " << int(block[CVLS_DEFATTR_CONTRAST])
          << ", exposure " << int(block[CVLS_DEFATTR_EXPOSURE]) << ", sensor "
          << u16(block + CVLS_DEFATTR_SENSOR_WIDTH) << " x " << u16(block + CVLS_DEFATTR_SENSOR_HEIGHT) << "\n";
}

int command_list(const Context& c) {
    const int count = c.fn.GetChannelCount();
    // A negative count is a library error code; the comma form prints the failure and then returns
    // kExitFailed.
    if (count < 0) return c.failed("LIVESCAN_GetChannelCount", count), kExitFailed;
    c.out << count << (count == 1 ? " scanner" : " scanners") << "\n";
    // With no scanner present, nothing else is queried.
    if (count == 0) return kExitOk;
    c.out << "channel 0:\n";
    const bool product = show_product(c);
    // Both results are kept in variables so each query runs even if the other fails; the link
    // state does not affect the exit code.
    const bool hardware = show_hardware(c);
    show_link(c);
    return product && hardware ? kExitOk : kExitFailed;
}

int command_info(const Context& c) {
    char version[LIVESCAN_VERSION_TEXT_BYTES] = {};
    // The buffers start zeroed, so one the library leaves unfilled prints as empty text.
    c.fn.Get_Version(version);
    char description[LIVESCAN_DESC_BYTES] = {};
    c.fn.GetDesc(description);
    c.out << "interface version: " << c.fn.GetVersion() << " (" << version << ")\n";
    c.out << "description: " << text_for_terminal(description) << "\n";
    bool ok = show_product(c);
    // show_hardware is written first so that the && never skips it once ok is already false.
    ok = show_hardware(c) && ok;
    show_link(c);
    int width = 0, height = 0;
    if (c.check("CVLS_GetFPRawSize", c.fn.GetFPRawSize(c.channel, &width, &height)))
        c.out << "raw frame: " << width << " x " << height << "\n";
    else
        ok = false;
    // Failures of the image-size and capture-window queries are printed but leave ok unchanged;
    // width and height are reused for each query.
    if (c.check("LIVESCAN_GetMaxImageSize", c.fn.GetMaxImageSize(c.channel, &width, &height)))
        c.out << "image: " << width << " x " << height << "\n";
    int x = 0, y = 0;
    if (c.check("LIVESCAN_GetCaptWindow", c.fn.GetCaptWindow(c.channel, &x, &y, &width, &height)))
        c.out << "capture window: " << x << ", " << y << ", " << width << " x " << height << "\n";
    show_attributes(c);
    show_defaults(c, 1, "factory");
    show_defaults(c, 0, "saved");
    return ok ? kExitOk : kExitFailed;
}

bool parse_attribute(const std::string& word, CVLS_ImageAttributes& a, std::string& error) {
    const size_t eq = word.find('=');
    int value = 0;
    // Values must fit an int16_t, -32768 to 32767. brightness=300 sets the brightness to 300 and
    // leaves the other fields as they were.
    if (eq == std::string::npos || !parse_int(word.substr(eq + 1), value) || value < INT16_MIN || value > INT16_MAX) {
        error = "expected NAME=VALUE with a 16-bit value, got '" + word + "'";
        return false;
    }
    const std::string name = word.substr(0, eq);
    const auto v = static_cast<int16_t>(value);
    // 'rate' is a short form of frame-rate.
    if (name == "frame-rate" || name == "rate") a.frame_rate = v;
    else if (name == "brightness") a.brightness = v;
    else if (name == "contrast") a.contrast = v;
    else if (name == "exposure") a.exposure = v;
    else {
        error = "unknown attribute '" + name + "' (frame-rate, brightness, contrast, exposure)";
        return false;
    }
    return true;
}

int command_attr(const Context& c, const std::vector<std::string>& words) {
    if (words.size() == 2 && words[1] == "get") {
        show_attributes(c);
        return kExitOk;
    }
    if (words.size() < 3 || words[1] != "set") {
        c.err << "usage: scanctl attr get | attr set NAME=VALUE...\n";
        return kExitUsage;
    }
    // Starts from the device's current attributes, so fields not named on the command line are
    // written back unchanged.
    CVLS_ImageAttributes a{};
    if (c.fn.GetImgAttrib(c.channel, &a) != 1) {
        c.err << "CVLS_GetImgAttrib failed: 0\n";
        return kExitFailed;
    }
    // Every word is parsed before anything is sent, so a single bad word leaves the device
    // untouched.
    for (size_t i = 2; i < words.size(); ++i) {
        std::string error;
        if (!parse_attribute(words[i], a, error)) {
            c.err << error << "\n";
            return kExitUsage;
        }
    }
    if (c.fn.SetImgAttrib(c.channel, &a) != 1) {
        c.err << "CVLS_SetImgAttrib failed: 0\n";
        return kExitFailed;
    }
    // Reads the attributes back to show what the device now holds.
    show_attributes(c);
    return kExitOk;
}

// The user area is there once capture has been begun.
int user_space(const Context& c) {
    const int begun = c.fn.BeginCapture(c.channel);
    // A failed begin is printed but the size is still asked for; only a negative size is returned
    // to the caller as a failure.
    if (begun != LIVESCAN_SUCCESS) c.failed("LIVESCAN_BeginCapture", begun);
    const int space = c.fn.GetUserSpace(c.channel);
    if (space < 0) c.failed("CVLS_GetUserSpace", space);
    return space;
}

int command_user(const Context& c, const std::vector<std::string>& words) {
    // read takes FILE and an optional ADDR and LEN, write takes FILE and an optional ADDR;
    // words[3] and words[4] are parsed only when present.
    const bool read = words.size() >= 3 && words.size() <= 5 && words[1] == "read";
    const bool write = words.size() >= 3 && words.size() <= 4 && words[1] == "write";
    int address = 0;
    int length = -1;
    if ((!read && !write) || (words.size() > 3 && !parse_int(words[3], address)) ||
        (words.size() > 4 && !parse_int(words[4], length))) {
        c.err << "usage: scanctl user read FILE [ADDR [LEN]] | user write FILE [ADDR]\n";
        return kExitUsage;
    }
    const std::string& file = words[2];
    const int space = user_space(c);
    if (space < 0) return kExitFailed;
    if (read) {
        // Without LEN, the rest of the area from ADDR is read: space 1024 and address 1000 give 24
        // bytes, and an address at or past the end gives 0.
        if (length < 0) length = space > address ? space - address : 0;
        std::vector<unsigned char> data(size_t(length > 0 ? length : 0));
        const int code = c.fn.ReadUserData(c.channel, data.data(), address, length);
        if (!c.check("CVLS_ReadUserData", code)) return kExitFailed;
        std::ofstream f(file, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        if (!f) {
            c.err << "cannot write " << file << "\n";
            return kExitFailed;
        }
        c.out << "read " << data.size() << " bytes from user address " << address << " into " << file << "\n";
        return kExitOk;
    }
    std::ifstream f(file, std::ios::binary);
    if (!f) {
        c.err << "cannot read " << file << "\n";
        return kExitFailed;
    }
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The whole file goes to the device in one call, at the given address.
    const int code = c.fn.WriteUserData(c.channel, data.data(), address, static_cast<int>(data.size()));
    if (!c.check("CVLS_WriteUserData", code)) return kExitFailed;
    c.out << "wrote " << data.size() << " bytes to user address " << address << " (user area " << space
          << " bytes)\n";
    return kExitOk;
}

int command_firmware(const Context& c, const std::vector<std::string>& words) {
    if (words.size() != 2) {
        c.err << "usage: scanctl firmware FILE\n";
        return kExitUsage;
    }
    std::ifstream f(words[1], std::ios::binary);
    if (!f) {
        c.err << "cannot read " << words[1] << "\n";
        return kExitFailed;
    }
    std::vector<unsigned char> image((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // A file over 65535 bytes is refused before the library is called.
    if (image.size() > 0xFFFF) {
        c.err << words[1] << " is " << image.size() << " bytes; a firmware image has at most 65535\n";
        return kExitFailed;
    }
    const int code = c.fn.UpdateFirmware(c.channel, image.data(), static_cast<int>(image.size()));
    if (!c.check("CVLS_UpdateFirmware", code)) return kExitFailed;
    c.out << "firmware updated and verified (" << image.size() << " bytes)\n";
    return kExitOk;
}

// Captures FRAMES frames (default 1) of the capture window and writes the last one as a PGM picture.
int command_capture(const Context& c, const std::vector<std::string>& words) {
    int frames = 1;
    // FRAMES, when given, must parse as a whole number of at least 1.
    if (words.size() < 2 || words.size() > 3 || (words.size() == 3 && (!parse_int(words[2], frames) || frames < 1))) {
        c.err << "usage: scanctl capture FILE [FRAMES]\n";
        return kExitUsage;
    }
    int x = 0, y = 0, width = 0, height = 0;
    if (!c.check("LIVESCAN_GetCaptWindow", c.fn.GetCaptWindow(c.channel, &x, &y, &width, &height))) {
        return kExitFailed;
    }
    if (!c.check("LIVESCAN_BeginCapture", c.fn.BeginCapture(c.channel))) return kExitFailed;
    // A single buffer the size of the capture window; each frame overwrites it, so only the last
    // one is kept.
    std::vector<unsigned char> image(size_t(width) * size_t(height));
    int code = LIVESCAN_SUCCESS;
    // Stops at the first failed frame and keeps that frame's code.
    for (int i = 0; i < frames && code == LIVESCAN_SUCCESS; ++i) code = c.fn.GetFPRawData(c.channel, image.data());
    // Capture is ended before the code is checked, so it also ends when a frame fails.
    c.fn.EndCapture(c.channel);
    if (!c.check("LIVESCAN_GetFPRawData", code)) return kExitFailed;
    std::ofstream f(words[1], std::ios::binary | std::ios::trunc);
    // A binary PGM header with maxval 255, followed by the raw bytes row by row.
    f << "P5\n" << width << " " << height << "\n255\n";
    f.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    if (!f) {
        c.err << "cannot write " << words[1] << "\n";
        return kExitFailed;
    }
    c.out << "captured " << frames << " frame(s) of " << width << " x " << height << "; the last is in " << words[1]
          << "\n";
    return kExitOk;
}

}  // namespace

int run_command(const Scancore& scancore, const Options& options, std::ostream& out, std::ostream& err) {
    const std::vector<std::string>& words = options.words;
    // Usage errors are caught before Init, so a mistyped command never opens the device.
    if (words.empty()) {
        err << usage_text();
        return kExitUsage;
    }
    const std::string& name = words[0];
    if (name != "list" && name != "info" && name != "attr" && name != "user" && name != "firmware" &&
        name != "capture") {
        err << "unknown command '" << name << "'\n" << usage_text();
        return kExitUsage;
    }
    const ScancoreFunctions& fn = scancore.fn();
    const Context c{fn, scancore, options.channel, out, err};
    const int opened = fn.Init();
    if (opened != LIVESCAN_SUCCESS) {
        c.failed("LIVESCAN_Init", opened);
        // list still prints its count line, so its output keeps the same shape when Init fails.
        if (name == "list") out << "0 scanners\n";
        return kExitFailed;
    }
    int status = kExitOk;
    if (name == "list") status = command_list(c);
    else if (name == "info") status = command_info(c);
    else if (name == "attr") status = command_attr(c, words);
    else if (name == "user") status = command_user(c, words);
    else if (name == "capture") status = command_capture(c, words);
    else status = command_firmware(c, words);
    // Close runs after every command that got past Init, whatever its status.
    fn.Close();
    return status;
}

}  // namespace scanctl
