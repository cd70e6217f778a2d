// Every driver control code and every vendor request of the simulated scanner, through the link
// socket, with the byte layouts the scanner library relies on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>

#include "device_facts.h"
#include "sim_fixture.h"

namespace simtest {
namespace {

namespace p = lyra::proto;
namespace facts = lyrasim::facts;
using namespace cvp::devlink;

// Runs one driver control call with a 1000 ms time-out and returns only the bytes the device
// reported. The buffer starts filled with 0xEE, so bytes the device did not write stand out. When
// the caller passes `result`, a failure is expected and does not fail the test. On failure the
// returned vector is empty.
std::vector<uint8_t> ioctl_out(LinkHandle& link, uint32_t code, std::vector<uint8_t> in, uint32_t outLen,
                               IoctlResult* result = nullptr) {
    std::vector<uint8_t> out(outLen, 0xEE);
    const IoctlResult r = link.ioctl(code, in.data(), static_cast<uint32_t>(in.size()), out.data(), outLen, 1000);
    if (result) *result = r;
    // Checks success only when no `result` pointer was given; tests that expect an error pass one
    // and check `error` themselves.
    EXPECT_TRUE(r.ok || result) << std::hex << code << " error " << std::dec << r.error;
    out.resize(r.ok ? r.bytesReturned : 0);
    return out;
}

// Reads the text of a string descriptor. It skips the two leading bytes (length and type) and
// joins each following byte pair low byte first. A trailing odd byte is dropped.
std::u16string utf16(const std::vector<uint8_t>& d) {
    std::u16string s;
    for (size_t i = 2; i + 1 < d.size(); i += 2) s.push_back(static_cast<char16_t>(d[i] | (d[i + 1] << 8)));
    return s;
}

// Widens each char on its own, which is right for ASCII text only.
std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class SimRequests : public SimTest {
protected:
    void SetUp() override {
        start_sim();
        link_ = open();
        ASSERT_TRUE(link_);
    }
    std::unique_ptr<LinkHandle> link_;
};

TEST_F(SimRequests, DeviceDescriptorAndDriverVersion) {
    // Asking for exactly 18 bytes; the comparison covers every byte the device returned.
    const auto d = ioctl_out(*link_, p::kIoctlGetDeviceDescriptor, {}, 18);
    const std::vector<uint8_t> expected = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x45, 0x7D, 0x08, 0x10,
                                           0x00, 0x02, 1, 2, 3, 1};
    EXPECT_EQ(d, expected);
    const auto v = ioctl_out(*link_, p::kIoctlGetDriverVersion, {}, 4);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(p::get_u32(v.data()), facts::kDriverVersion);
}

TEST_F(SimRequests, ConfigurationDescriptorHasTwoSettingsOnlyTheSecondWithBulkIn) {
    // Reads only the first 9 bytes to learn the total length at bytes 2..3, then asks again for
    // exactly that many.
    const auto head = ioctl_out(*link_, p::kIoctlGetConfigDescriptor, {}, 9);
    ASSERT_EQ(head.size(), 9u);
    EXPECT_EQ(head[0], 9);
    EXPECT_EQ(head[1], 2);
    const uint16_t total = p::get_u16(&head[2]);
    const auto all = ioctl_out(*link_, p::kIoctlGetConfigDescriptor, {}, total);
    ASSERT_EQ(all.size(), total);
    const std::vector<uint8_t> expected = {
        9, 2, 48, 0, 1, 1, 0, 0x80, 0xFA,         // configuration 1, one interface
        9, 4, 0, 0, 1, 0xFF, 0, 0, 0,             // interface 0 setting 0: one endpoint
        7, 5, 0x81, 3, 16, 0, 8,                  //   interrupt IN 0x81
        9, 4, 0, 1, 2, 0xFF, 0, 0, 0,             // interface 0 setting 1: two endpoints
        7, 5, 0x82, 2, 0x00, 0x02, 0,             //   bulk IN 0x82, 512 bytes
        7, 5, 0x81, 3, 16, 0, 8,                  //   interrupt IN 0x81
    };
    EXPECT_EQ(all, expected);
}

TEST_F(SimRequests, StringDescriptorsInUtf16) {
    struct Case {
        uint8_t index;
        std::u16string text;
    };
    const Case cases[] = {
        {1, u"Corvane"},
        {2, u"Lyra LS1008 Fingerprint Scanner"},
        {3, u16(facts::serial_string(0x1008, facts::kFirstSerial))},
    };
    for (const Case& c : cases) {
        // The input carries the string index in byte 0 and a language ID in bytes 2..3,
        // little-endian; 260 bytes leaves room for any descriptor, since its length must fit in
        // one byte.
        const auto d = ioctl_out(*link_, p::kIoctlGetStringDescriptor, {c.index, 0, 0x09, 0x04}, 260);
        ASSERT_GE(d.size(), 2u);
        // The first byte of a string descriptor is its own total length, so it must match what was
        // returned.
        EXPECT_EQ(d[0], d.size());
        EXPECT_EQ(d[1], 3);
        EXPECT_EQ(utf16(d), c.text);
    }
    // Index 0 is the language list: 4 bytes in total, type 3, then the one language ID that the
    // other requests use.
    EXPECT_EQ(ioctl_out(*link_, p::kIoctlGetStringDescriptor, {0, 0, 0, 0}, 260),
              (std::vector<uint8_t>{4, 3, 0x09, 0x04}));
    IoctlResult r;
    // No string exists at index 9, so the request fails instead of returning an empty descriptor.
    ioctl_out(*link_, p::kIoctlGetStringDescriptor, {9, 0, 0x09, 0x04}, 260, &r);
    EXPECT_EQ(r.error, kErrGenFailure);
}

TEST_F(SimRequests, ConfigurationAndInterfaceRequests) {
    uint8_t b = 0xEE;
    ASSERT_TRUE(standard_request(*link_, p::kStdGetConfiguration, 0, &b, 1).ok);
    EXPECT_EQ(b, 1);
    ASSERT_TRUE(standard_request(*link_, p::kStdGetInterface, 0, &b, 1).ok);
    EXPECT_EQ(b, 0);
    ASSERT_TRUE(select_alt(*link_, 1).ok);
    ASSERT_TRUE(standard_request(*link_, p::kStdGetInterface, 0, &b, 1).ok);
    EXPECT_EQ(b, 1);
    // Only settings 0 and 1 exist, so setting 2 is refused.
    EXPECT_EQ(select_alt(*link_, 2).error, kErrGenFailure);
    // SET_CONFIGURATION selects setting 0 again; configuration 0 unconfigures the device.
    ASSERT_TRUE(standard_request(*link_, p::kStdSetConfiguration, 1, nullptr, 0).ok);
    ASSERT_TRUE(standard_request(*link_, p::kStdGetInterface, 0, &b, 1).ok);
    EXPECT_EQ(b, 0);
    ASSERT_TRUE(standard_request(*link_, p::kStdSetConfiguration, 0, nullptr, 0).ok);
    ASSERT_TRUE(standard_request(*link_, p::kStdGetConfiguration, 0, &b, 1).ok);
    EXPECT_EQ(b, 0);
    // While unconfigured, no interface is selected, so GET_INTERFACE fails instead of reporting 0.
    EXPECT_EQ(standard_request(*link_, p::kStdGetInterface, 0, &b, 1).error, kErrGenFailure);
    // The device has configuration 1 only; 0 means unconfigured and 2 is refused.
    EXPECT_EQ(standard_request(*link_, p::kStdSetConfiguration, 2, nullptr, 0).error, kErrGenFailure);
    EXPECT_EQ(standard_request(*link_, 6, 0, &b, 1).error, kErrGenFailure);  // GET_DESCRIPTOR is not offered
}

TEST_F(SimRequests, PipesOfTheSelectedSetting) {
    IoctlResult r;
    std::vector<uint8_t> buf(64);
    // Setting 0: pipe 0 is the interrupt endpoint, nothing to read; abort ends a waiting read.
    ioctl_out(*link_, p::kIoctlResetPipe, {0, 0, 0, 0}, 0);
    // With a time-out of 0 and nothing queued, the read ends at once with a time-out.
    EXPECT_EQ(pipe_read(*link_, 0, buf, 0).error, kErrSemTimeout);
    // Setting 0 has one pipe only, so pipe index 1 does not exist yet.
    ioctl_out(*link_, p::kIoctlResetPipe, {1, 0, 0, 0}, 0, &r);
    EXPECT_EQ(r.error, kErrInvalidParameter);
    // Setting 1: pipe 0 is bulk IN.
    ASSERT_TRUE(select_alt(*link_, 1).ok);
    // After selecting setting 1 there are two pipes, so index 1 is now valid.
    ioctl_out(*link_, p::kIoctlResetPipe, {1, 0, 0, 0}, 0);
    // Abort ends a read waiting on the pipe (the stream is off, so it would wait 10 s).
    auto waiting = std::async(std::launch::async, [&] {
        std::vector<uint8_t> frame(4096);
        return pipe_read(*link_, 0, frame, 10000);
    });
    IoctlResult aborted{};
    // At most 1000 rounds of about 5 ms each, so the test gives up after roughly 5 s, well before
    // the read's own 10 s time-out would end it with a different error.
    for (int i = 0; i < 1000 && waiting.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready; ++i) {
        // Repeated until the read has reached the device (an abort before it arrives aborts nothing).
        ioctl_out(*link_, p::kIoctlAbortPipe, {0, 0, 0, 0}, 0);
        waiting.wait_for(std::chrono::milliseconds(5));
    }
    // get() blocks until the read returns; after an abort that has landed, this is immediate.
    aborted = waiting.get();
    EXPECT_EQ(aborted.error, kErrOperationAborted);
    // Setting 1 has pipes 0 and 1 only.
    EXPECT_EQ(pipe_read(*link_, 2, buf, 0).error, kErrInvalidParameter);
    // No OUT and no isochronous pipe exists; unknown codes are not supported.
    ioctl_out(*link_, p::kIoctlPipeWrite, {0, 0, 0, 0}, 8, &r);
    EXPECT_EQ(r.error, kErrInvalidParameter);
    std::vector<uint8_t> iso(20, 0);
    iso[4] = 16;
    iso[8] = 1;
    ioctl_out(*link_, p::kIoctlIsoRead, iso, 16 + 12, &r);
    EXPECT_EQ(r.error, kErrInvalidParameter);
    ioctl_out(*link_, p::kIoctlIsoWrite, iso, 16 + 12, &r);
    EXPECT_EQ(r.error, kErrInvalidParameter);
    ioctl_out(*link_, 0x222FFC, {}, 4, &r);
    EXPECT_EQ(r.error, kErrNotSupported);
}

TEST_F(SimRequests, AttributesSetGetAndClampToTheirRanges) {
    struct Case {
        uint8_t set, get;
        uint16_t value;
        uint8_t expected;
    };
    const Case cases[] = {
        {p::kCmdSetBrightness, p::kCmdGetBrightness, 200, 200},
        {p::kCmdSetBrightness, p::kCmdGetBrightness, 0x1FF, 255},  // only the low byte counts
        {p::kCmdSetContrast, p::kCmdGetContrast, 17, 17},
        {p::kCmdSetExposure, p::kCmdGetExposure, 90, 90},
        {p::kCmdSetExposure, p::kCmdGetExposure, 0, facts::kExposureMin},
        {p::kCmdSetFrameRate, p::kCmdGetFrameRate, 10, 10},
        {p::kCmdSetFrameRate, p::kCmdGetFrameRate, 30, 15},  // 0x1008 streams at 6 to 15
        {p::kCmdSetFrameRate, p::kCmdGetFrameRate, 1, 6},
    };
    for (const Case& c : cases) {
        // Frame rate is sent with its value in wValue and two zero data bytes. Every other
        // attribute sends its value as a single data byte. The value also rides in wValue in both
        // cases.
        const std::vector<uint8_t> data = c.set == p::kCmdSetFrameRate ? std::vector<uint8_t>{0, 0}
                                                                      : std::vector<uint8_t>{uint8_t(c.value)};
        const IoctlResult r = vendor_out(*link_, c.set, c.value, 0, data);
        ASSERT_TRUE(r.ok) << std::hex << int(c.set);
        // A successful OUT transfer reports the number of data bytes it took.
        EXPECT_EQ(r.bytesReturned, data.size());
        // Every attribute is read back as one byte, which is how a 16-bit value such as 0x1FF ends
        // up as 255.
        const Vendor g = vendor_in(*link_, c.get, 0, 0, 1);
        ASSERT_EQ(g.data.size(), 1u);
        EXPECT_EQ(g.data[0], c.expected) << std::hex << int(c.set) << " " << std::dec << c.value;
    }
    // Direction matters: a get sent host-to-device is refused.
    EXPECT_EQ(vendor_out(*link_, p::kCmdGetBrightness, 0, 0, {0}).error, kErrGenFailure);
    EXPECT_EQ(vendor_in(*link_, 0xC7, 0, 0, 4).r.error, kErrGenFailure);  // unknown request
}

TEST_F(SimRequests, HardwareAndProductInformation) {
    // The hardware block is 12 bytes: sensor type at byte 3, hardware level little-endian at bytes
    // 5..6, storage size at bytes 7..10.
    const Vendor hw = vendor_in(*link_, p::kCmdGetHardwareInfo, 0, 0, 12);
    ASSERT_EQ(hw.data.size(), 12u);
    EXPECT_EQ(hw.data[3], 2);  // sensor type of 0x1008
    EXPECT_EQ(p::get_u16(&hw.data[5]), facts::product_facts(0x1008)->hardwareLevel);
    EXPECT_EQ(p::get_u32(&hw.data[7]), facts::kDefaultStorageBytes);

    const Vendor pi = vendor_in(*link_, p::kCmdGetProductInfo, 0, 0, 24);
    ASSERT_EQ(pi.data.size(), 24u);
    // The block starts with a zero-terminated text; std::string stops at the first zero byte, so
    // its 15 characters plus the terminator fit before the date at byte 16.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pi.data.data())), "LYRA1008A210001");
    EXPECT_EQ(p::get_u16(&pi.data[16]), facts::kProductionYear);
    EXPECT_EQ(pi.data[18], facts::kProductionMonth);
    EXPECT_EQ(pi.data[19], facts::kProductionDay);
    EXPECT_EQ(pi.data[20], 'B');
    EXPECT_EQ(pi.data[21], '7');
    // The last two bytes of the 24-byte block are zero.
    EXPECT_EQ(p::get_u16(&pi.data[22]), 0);

    // A shorter data stage gets the start of the block.
    EXPECT_EQ(vendor_in(*link_, p::kCmdGetHardwareInfo, 0, 0, 4).data, std::vector<uint8_t>(hw.data.begin(), hw.data.begin() + 4));
}

TEST_F(SimRequests, DefaultSetsAndImageWindow) {
    // wValue 1 selects the factory set and 0 the saved set; before anything is saved the two are
    // equal.
    const Vendor factory = vendor_in(*link_, p::kCmdDefaultAttributes, 1, 0, 23);
    ASSERT_EQ(factory.data.size(), 23u);
    EXPECT_EQ(p::get_u16(&factory.data[0]), 0);
    EXPECT_EQ(factory.data[8], facts::kDefaultBrightness);
    EXPECT_EQ(factory.data[9], facts::kDefaultContrast);
    EXPECT_EQ(factory.data[10], facts::kDefaultExposure);
    EXPECT_EQ(factory.data[12], 15);
    EXPECT_EQ(p::get_u16(&factory.data[13]), facts::kSensorWidth);
    EXPECT_EQ(p::get_u16(&factory.data[15]), facts::kSensorHeight);
    EXPECT_EQ(vendor_in(*link_, p::kCmdDefaultAttributes, 0, 0, 23).data, factory.data);

    // Only byte 8 is changed, so the read-back shows that the saved set took the whole 23-byte
    // block and the factory set stayed as it was.
    std::vector<uint8_t> saved = factory.data;
    saved[8] = 99;
    ASSERT_TRUE(vendor_out(*link_, p::kCmdDefaultAttributes, 0, 0, saved).ok);
    EXPECT_EQ(vendor_in(*link_, p::kCmdDefaultAttributes, 0, 0, 23).data, saved);
    EXPECT_EQ(vendor_in(*link_, p::kCmdDefaultAttributes, 1, 0, 23).data, factory.data);
    // wValue 2 names no set.
    EXPECT_EQ(vendor_in(*link_, p::kCmdDefaultAttributes, 2, 0, 23).r.error, kErrGenFailure);

    // The power-on window is the centred 640 x 640.
    const Vendor w = vendor_in(*link_, p::kCmdImageWindow, 0, 0, 8);
    // Four little-endian 16-bit fields: 40, 40, then 0x0280 = 640 twice.
    EXPECT_EQ(w.data, (std::vector<uint8_t>{40, 0, 40, 0, 0x80, 2, 0x80, 2}));
    // The new window is 24, 24 and 0x02A0 = 672 twice, and reads back unchanged.
    ASSERT_TRUE(vendor_out(*link_, p::kCmdImageWindow, 0, 0, {24, 0, 24, 0, 0xA0, 2, 0xA0, 2}).ok);
    EXPECT_EQ(vendor_in(*link_, p::kCmdImageWindow, 0, 0, 8).data, (std::vector<uint8_t>{24, 0, 24, 0, 0xA0, 2, 0xA0, 2}));
}

TEST_F(SimRequests, StorageBytesCrossTheWireTransformed) {
    // Write plain bytes the way the library does: transformed by address.
    const uint32_t address = 12000;
    std::vector<uint8_t> plain(300), wire(300);
    for (uint32_t i = 0; i < plain.size(); ++i) {
        plain[i] = static_cast<uint8_t>(i);
        // The encoding depends on the byte's address, so plain byte i is encoded with address
        // 12000 + i. The same value at two addresses can therefore cross the wire differently.
        wire[i] = p::storage_encode(plain[i], address + i);
    }
    ASSERT_TRUE(vendor_out(*link_, p::kCmdStorageAccess, address & 0xFFFF, address >> 16, wire).ok);
    const Vendor back = vendor_in(*link_, p::kCmdStorageAccess, address & 0xFFFF, address >> 16, 300);
    // The device keeps the wire bytes as sent and returns them unchanged; only the host encodes
    // and decodes.
    EXPECT_EQ(back.data, wire);
    // Shows that the encoding changes at least one of these 300 bytes, so the round trip proves
    // more than a plain copy.
    EXPECT_NE(back.data, plain);
    for (uint32_t i = 0; i < plain.size(); ++i) EXPECT_EQ(p::storage_decode(back.data[i], address + i), plain[i]);

    // Chunks and addresses: a whole 4096-byte chunk reads; one byte more, or past the end, is refused.
    EXPECT_EQ(vendor_in(*link_, p::kCmdStorageAccess, 4096, 0, 4096).data.size(), 4096u);
    EXPECT_EQ(vendor_in(*link_, p::kCmdStorageAccess, 0, 0, 4097).r.error, kErrGenFailure);
    // A read may end exactly at byte 32768 (32668 + 100) but not one byte past it.
    EXPECT_EQ(vendor_in(*link_, p::kCmdStorageAccess, 32768 - 100, 0, 100).data.size(), 100u);
    EXPECT_EQ(vendor_in(*link_, p::kCmdStorageAccess, 32768 - 100, 0, 101).r.error, kErrGenFailure);
    // wIndex 1 with wValue 0 gives (1 << 16) | 0 = 65536, beyond the storage.
    EXPECT_EQ(vendor_in(*link_, p::kCmdStorageAccess, 0, 1, 16).r.error, kErrGenFailure);  // address 65536
}

TEST_F(SimRequests, BootStoreKeepsWhatIsWritten) {
    const Vendor header = vendor_in(*link_, p::kCmdBootStorage, 0, 0, 8);
    EXPECT_EQ(header.data, (std::vector<uint8_t>{facts::kBootHeaderLoad, 0x45, 0x7D, 0x08, 0x10, 0x01, 0xA0, 0x00}));
    // Its byte 3 differs from the power-on header, so reading it back proves the write replaced
    // the header.
    const std::vector<uint8_t> placeholder = {0xC0, 0x45, 0x7D, 0x07, 0x10, 0x01, 0xA0, 0x00};
    ASSERT_TRUE(vendor_out(*link_, p::kCmdBootStorage, 0, 0, placeholder).ok);
    std::vector<uint8_t> chunk(64);
    // Bytes 0x30, 0x31, … make each position distinct, so a shifted or truncated read-back shows
    // up.
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(0x30 + i);
    // The chunk goes at offset 8, right after the 8-byte header, and leaves the header untouched.
    ASSERT_TRUE(vendor_out(*link_, p::kCmdBootStorage, 8, 0, chunk).ok);
    EXPECT_EQ(vendor_in(*link_, p::kCmdBootStorage, 0, 0, 8).data, placeholder);
    EXPECT_EQ(vendor_in(*link_, p::kCmdBootStorage, 8, 0, 64).data, chunk);
    // The same read one byte longer is refused.
    EXPECT_EQ(vendor_in(*link_, p::kCmdBootStorage, 8, 0, 65).r.error, kErrGenFailure);
    // 0xFFF0 + 17 = 0x10001, one past the end of a 16-bit offset range.
    EXPECT_EQ(vendor_in(*link_, p::kCmdBootStorage, 0xFFF0, 0, 17).r.error, kErrGenFailure);
}

TEST_F(SimRequests, SensorRegisters) {
    struct Case {
        uint16_t reg, value;
    };
    const Case cases[] = {{p::kSensorReg60, facts::kReg60Default},
                          {p::kSensorReg62, facts::kReg62Default},
                          {p::kSensorReg63, facts::kReg63Default}};
    for (const Case& c : cases) {
        // The register number goes in wIndex; each value comes back as two little-endian bytes.
        const Vendor v = vendor_in(*link_, p::kCmdReadSensorRegister, 0, c.reg, 2);
        ASSERT_EQ(v.data.size(), 2u);
        EXPECT_EQ(p::get_u16(v.data.data()), c.value) << std::hex << c.reg;
    }
    // Register 0x100 is refused.
    EXPECT_EQ(vendor_in(*link_, p::kCmdReadSensorRegister, 0, 0x100, 2).r.error, kErrGenFailure);
}

class SimProducts : public SimTest, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(SimProducts, RangesAndIdentityFollowTheProduct) {
    char pid[8];
    // Formats the product as, for example, "0x1008": six characters plus the terminator fit in 8
    // bytes.
    std::snprintf(pid, sizeof pid, "0x%04X", GetParam());
    start_sim({"--product", pid});
    auto link = open();
    ASSERT_TRUE(link);
    // Dereferenced without a check, so every parameter must be a product that product_facts knows.
    const facts::ProductFacts& f = *facts::product_facts(GetParam());
    const auto d = ioctl_out(*link, p::kIoctlGetDeviceDescriptor, {}, 18);
    // Bytes 10..11 of the device descriptor carry the product number that was chosen on the
    // command line.
    EXPECT_EQ(p::get_u16(&d[10]), GetParam());
    // The 18-byte range block holds one byte each for the lowest and highest frame rate, then
    // 16-bit little-endian pairs: brightness 0..255 from byte 2, contrast 0..255 from byte 6,
    // exposure from byte 10.
    const Vendor r = vendor_in(*link, p::kCmdGetAttributeRanges, 0, 0, 18);
    ASSERT_EQ(r.data.size(), 18u);
    EXPECT_EQ(r.data[0], f.frameRateMin);
    EXPECT_EQ(r.data[1], f.frameRateMax);
    EXPECT_EQ(p::get_u16(&r.data[2]), 0);
    EXPECT_EQ(p::get_u16(&r.data[4]), 255);
    EXPECT_EQ(p::get_u16(&r.data[6]), 0);
    EXPECT_EQ(p::get_u16(&r.data[8]), 255);
    EXPECT_EQ(p::get_u16(&r.data[10]), facts::kExposureMin);
    EXPECT_EQ(p::get_u16(&r.data[12]), facts::kExposureMax);
    EXPECT_EQ(vendor_in(*link, p::kCmdGetFrameRate, 0, 0, 1).data[0], f.defaultFrameRate);
    EXPECT_EQ(vendor_in(*link, p::kCmdGetHardwareInfo, 0, 0, 12).data[3], f.sensorType);
}
INSTANTIATE_TEST_SUITE_P(Products, SimProducts, ::testing::Values(0x1004, 0x1008, 0x100A));

// Pipe tables in both kernel layouts: setting 0 has the interrupt pipe only, setting 1 has the bulk-IN
// pipe first.
struct Layout {
    // Passed to --pipe-table as is, and used in the test's name and printout.
    const char* option;
    // Byte offsets of the pipe count and of the first record, and the size of one record, taken
    // from the library's table layouts.
    size_t countAt, firstAt, recordBytes;
};
// Lets gtest print a parameter as, for example, "64-bit kernel" instead of raw bytes.
void PrintTo(const Layout& l, std::ostream* os) { *os << l.option << "-bit kernel"; }
class SimPipeTable : public SimTest, public ::testing::WithParamInterface<Layout> {};

TEST_P(SimPipeTable, BothSettingsInTheKernelsLayout) {
    const Layout L = GetParam();
    start_sim({"--pipe-table", L.option});
    auto link = open();
    ASSERT_TRUE(link);
    struct Pipe {
        uint8_t address;
        uint32_t type;
        uint16_t maxPacket;
    };
    // Expected pipes per setting, in table order: address, type, maximum packet size.
    const std::vector<Pipe> settings[2] = {{{0x81, 3, 16}}, {{0x82, 2, 512}, {0x81, 3, 16}}};
    for (uint8_t alt = 0; alt < 2; ++alt) {
        ASSERT_TRUE(select_alt(*link, alt).ok);
        const auto t = ioctl_out(*link, p::kIoctlGetPipeTable, {}, 1024);
        // The table size is exactly header plus records. For two records in setting 1, that is
        // firstAt + 2 × recordBytes.
        ASSERT_EQ(t.size(), L.firstAt + L.recordBytes * settings[alt].size());
        // The first 16-bit field holds the table's own length.
        EXPECT_EQ(p::get_u16(&t[0]), t.size());
        // Byte 3 holds the setting the table describes.
        EXPECT_EQ(t[3], alt);
        ASSERT_EQ(p::get_u32(&t[L.countAt]), settings[alt].size());
        for (size_t i = 0; i < settings[alt].size(); ++i) {
            const uint8_t* r = &t[L.firstAt + i * L.recordBytes];
            EXPECT_EQ(p::get_u16(r), settings[alt][i].maxPacket);
            EXPECT_EQ(r[p::kPipeRecordAddressOffset], settings[alt][i].address);
            EXPECT_EQ(p::get_u32(r + p::kPipeRecordTypeOffset), settings[alt][i].type);
        }
    }
}
INSTANTIATE_TEST_SUITE_P(Kernels, SimPipeTable,
                         ::testing::Values(Layout{"32", p::kPipeTable32.countOffset, p::kPipeTable32.firstRecordOffset,
                                                  p::kPipeTable32.recordBytes},
                                           Layout{"64", p::kPipeTable64.countOffset, p::kPipeTable64.firstRecordOffset,
                                                  p::kPipeTable64.recordBytes}),
                         [](const auto& param) { return std::string("Kernel") + param.param.option; });

class SimUnconfigured : public SimTest {};

TEST_F(SimUnconfigured, StartsUnconfiguredUntilSetConfiguration) {
    // With --unconfigured the device begins at configuration 0 instead of 1.
    start_sim({"--unconfigured"});
    auto link = open();
    ASSERT_TRUE(link);
    uint8_t b = 0xEE;
    ASSERT_TRUE(standard_request(*link, p::kStdGetConfiguration, 0, &b, 1).ok);
    EXPECT_EQ(b, 0);
    IoctlResult r;
    // No pipes exist until a configuration is set, so the pipe table is refused.
    ioctl_out(*link, p::kIoctlGetPipeTable, {}, 1024, &r);
    EXPECT_EQ(r.error, kErrGenFailure);
    ASSERT_TRUE(standard_request(*link, p::kStdSetConfiguration, 1, nullptr, 0).ok);
    ASSERT_TRUE(standard_request(*link, p::kStdGetConfiguration, 0, &b, 1).ok);
    EXPECT_EQ(b, 1);
    // Passing no result pointer here also requires the call to succeed.
    EXPECT_FALSE(ioctl_out(*link, p::kIoctlGetPipeTable, {}, 1024).empty());
}

}  // namespace
}  // namespace simtest
