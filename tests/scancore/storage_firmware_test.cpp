// Storage transfers, product information and firmware update over a scripted command port.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <numeric>
#include <vector>

#include "device/firmware_update.h"
#include "device/product_info.h"
#include "device/return_codes.h"
#include "device/storage_transfer.h"
#include "protocol/lyra_protocol.h"

namespace scancore::testing {
namespace {

namespace proto = lyra::proto;
using device::StorageArea;
using device::StorageDirection;
using device::VendorRequest;

// A scanner's storage and boot storage behind vendor requests, with a log of every request and a rule
// that decides which requests fail.
class FakePort final : public device::CommandPort {
public:
    // One logged request: the request as passed and the length the caller asked for on entry,
    // recorded before the failure rule runs.
    struct Sent {
        VendorRequest request;
        uint32_t length;
    };
    // Requests with code kCmdStorageAccess read and write here. The bytes are kept as they would
    // cross the wire, so tests compare them against proto::storage_encode rather than against the
    // plain data.
    std::vector<uint8_t> storage = std::vector<uint8_t>(32768, 0);  // wire bytes
    // Every request whose code is not kCmdStorageAccess lands here. It starts as 0xFF so that
    // bytes a firmware write never touched stay visibly different from written ones.
    std::vector<uint8_t> boot = std::vector<uint8_t>(65536, 0xFF);
    // Each call is appended, failing ones included, so an index into `sent` equals the request
    // number that `fails` was given.
    std::vector<Sent> sent;
    // Takes the zero-based number of the request and the request itself; returning true makes
    // `send` fail without touching memory. By default no request fails.
    std::function<bool(size_t request_number, const VendorRequest&)> fails = [](size_t, const VendorRequest&) {
        return false;
    };

    // Serves a request entirely from memory and never changes `*length`, so every successful reply
    // covers the full length that was asked for.
    bool send(const VendorRequest& r, void* data, uint32_t* length) override {
        sent.push_back({r, *length});
        // The push above comes first, so the very first request is number 0.
        if (fails(sent.size() - 1, r)) return false;
        auto* bytes = static_cast<uint8_t*>(data);
        std::vector<uint8_t>& memory = r.code == proto::kCmdStorageAccess ? storage : boot;
        // The 16-bit value carries the low part of the address and the index carries the part
        // above it; for example, value 0x2345 with index 1 gives 0x12345.
        const size_t address = r.value | (size_t{r.index} << 16);
        // A range past the end fails like a refused request and leaves memory as it was.
        if (address + *length > memory.size()) return false;
        // Device-to-host is a read: the memory is copied into the caller's buffer.
        if (r.direction == proto::kDirDeviceToHost)
            std::memcpy(bytes, memory.data() + address, *length);
        else
            std::memcpy(memory.data() + address, bytes, *length);
        return true;
    }
};

// Consecutive bytes step by 7 (mod 256), for example 3, 10, 17 from seed 3, so a wrong offset or a
// missing transform changes what is compared.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

// ---- storage -------------------------------------------------------------------------------------------

TEST(StorageTransfer, LongRangesGoInRequestsOf4096) {
    FakePort port;
    std::vector<uint8_t> buffer(5000);
    ASSERT_EQ(device::transfer_storage(port, buffer.data(), 0, 5000, StorageDirection::Read), kOk);
    // 5000 bytes split as 4096 + 904. The second request starts at value 4096, so chunks follow
    // one another with no gap and no overlap.
    ASSERT_EQ(port.sent.size(), 2u);
    EXPECT_EQ(port.sent[0].request.value, 0);
    EXPECT_EQ(port.sent[0].length, 4096u);
    EXPECT_EQ(port.sent[1].request.value, 4096);
    EXPECT_EQ(port.sent[1].length, 904u);
    for (const auto& s : port.sent) EXPECT_EQ(s.request.code, proto::kCmdStorageAccess);
}

TEST(StorageTransfer, AddressesAbove64KiBSplitIntoValueAndIndex) {
    FakePort port;
    // The fake storage is grown so that 0x12345 lies inside it; otherwise `send` would refuse the
    // range and the split could not be observed.
    port.storage.resize(0x20000);
    uint8_t byte = 0;
    ASSERT_EQ(device::transfer_storage(port, &byte, 0x12345, 1, StorageDirection::Read), kOk);
    EXPECT_EQ(port.sent[0].request.value, 0x2345);
    EXPECT_EQ(port.sent[0].request.index, 0x0001);
}

TEST(StorageTransfer, BytesCrossTheWireTransformedAndComeBackPlain) {
    FakePort port;
    const std::vector<uint8_t> data = pattern(600, 3);
    std::vector<uint8_t> copy = data;
    // The write starts at 10340 (10240 + 100), the address the checks below use.
    ASSERT_EQ(device::transfer_storage(port, copy.data(), 10240 + 100, 600, StorageDirection::Write), kOk);
    EXPECT_EQ(copy, data);  // the caller's buffer is left as it was
    size_t differing = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        const uint32_t address = uint32_t(10340 + i);
        // The expected wire byte depends on both the plain byte and its absolute address, so the
        // same value encodes differently at different addresses.
        EXPECT_EQ(port.storage[address], proto::storage_encode(data[i], address));
        differing += port.storage[address] != data[i];
    }
    // More than half must change on the wire, so a transform that passed bytes through unchanged
    // would fail here.
    EXPECT_GT(differing, data.size() / 2);
    std::vector<uint8_t> back(600);
    ASSERT_EQ(device::transfer_storage(port, back.data(), 10340, 600, StorageDirection::Read), kOk);
    EXPECT_EQ(back, data);
}

TEST(StorageTransfer, AFailedRequestRestartsTheWholeRange) {
    struct Case {
        const char* name;
        std::vector<size_t> failing;  // request numbers that fail
        int result;
        std::vector<uint16_t> values;  // wValue of every request sent
    };
    // Traced for the first case: request 0 (value 0) succeeds and 1 (4096) fails, so the range
    // restarts from 0. Request 2 succeeds and 3 fails, so it restarts again, and 4 and 5 succeed.
    // In the last case three failing attempts give kErrDevice after six requests, with no fourth
    // attempt.
    const Case cases[] = {
        {"second_chunk_fails_twice", {1, 3}, kOk, {0, 4096, 0, 4096, 0, 4096}},
        {"first_chunk_fails_twice", {0, 1}, kOk, {0, 0, 0, 4096}},
        {"every_attempt_fails", {1, 3, 5}, kErrDevice, {0, 4096, 0, 4096, 0, 4096}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePort port;
        // Captures `c` by reference; the lambda is used only inside this iteration, while `c` is
        // alive.
        port.fails = [&](size_t n, const VendorRequest&) {
            return std::find(c.failing.begin(), c.failing.end(), n) != c.failing.end();
        };
        const std::vector<uint8_t> data = pattern(5000, 9);
        std::vector<uint8_t> copy = data;
        EXPECT_EQ(device::transfer_storage(port, copy.data(), 0, 5000, StorageDirection::Write), c.result);
        std::vector<uint16_t> values;
        for (const auto& s : port.sent) values.push_back(s.request.value);
        EXPECT_EQ(values, c.values);
    }
}

TEST(StorageTransfer, ALengthOfZeroMovesNothingAndFails) {
    FakePort port;
    uint8_t byte = 0;
    // A zero length is refused before any request is sent, and it returns the same code as a
    // device failure.
    EXPECT_EQ(device::transfer_storage(port, &byte, 0, 0, StorageDirection::Read), kErrDevice);
    EXPECT_TRUE(port.sent.empty());
}

TEST(StorageRange, MustLieInsideTheAreaAndTheStorage) {
    // Case addresses are relative to the area's start: user_last_100 ends at 22428 + 100 = 22528,
    // exactly the user area's length.
    const StorageArea system{0, 10240};
    const StorageArea user{10240, 22528};  // storage of 32768 bytes
    const StorageArea none{10240, -5};
    struct Case {
        const char* name;
        StorageArea area;
        int64_t address, length;
        uint32_t storage;
        bool ok;
    };
    // system_past_end ends at 10241, one byte past the area. system_in_small_storage ends at 4100,
    // past a storage of 4096. Areas with a negative or zero length accept nothing.
    const Case cases[] = {
        {"system_whole", system, 0, 10240, 32768, true},
        {"system_past_end", system, 10000, 241, 32768, false},
        {"system_in_small_storage", system, 4000, 100, 4096, false},
        {"user_last_100", user, 22428, 100, 32768, true},
        {"user_past_end", user, 22500, 100, 32768, false},
        {"negative_address", user, -1, 10, 32768, false},
        {"negative_length", user, 10, -1, 32768, false},
        {"no_user_area", none, 0, 1, 32768, false},
        {"empty_user_area", StorageArea{10240, 0}, 0, 1, 10240, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(device::storage_range_ok(c.address, c.length, c.area, c.storage), c.ok);
    }
}

// ---- product information --------------------------------------------------------------------------------

TEST(ProductInfoValidation, KeepsOnlyValidFields) {
    struct Case {
        const char* name;
        const char* identifier;
        uint16_t year;
        uint8_t month, day;
        char code0, code1;
        const char* want_identifier;
        bool date_kept;
        bool code_kept;
    };
    // The year cases bracket the accepted span: 2007 and 2200 drop the date, while 2199 keeps it.
    // A bad month or day also drops the whole date, a blank in the code drops the code, and the
    // identifier ends at the first hyphen.
    const Case cases[] = {
        {"all_valid", "LYRA1008A210001", 2021, 6, 15, 'B', '7', "LYRA1008A210001", true, true},
        {"hyphen_cuts_identifier", "AB12-XYZ", 2021, 6, 15, 'B', '7', "AB12", true, true},
        {"year_2007", "X1", 2007, 6, 15, 'B', '7', "X1", false, true},
        {"year_2199", "X1", 2199, 12, 31, 'B', '7', "X1", true, true},
        {"year_2200", "X1", 2200, 12, 31, 'B', '7', "X1", false, true},
        {"month_13", "X1", 2020, 13, 1, 'B', '7', "X1", false, true},
        {"day_0", "X1", 2020, 1, 0, 'B', '7', "X1", false, true},
        {"code_with_blank", "X1", 2020, 1, 1, 'B', ' ', "X1", true, false},
        {"identifier_of_16", "ABCDEFGHIJKLMNOP", 2020, 1, 1, 'a', 'z', "ABCDEFGHIJKLMNOP", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The layout is: identifier in bytes 0..15, year at 16, month at 18, day at 19, two code
        // bytes at 20..21. Bytes 22..23 keep the filler.
        uint8_t device_block[24];
        std::memset(device_block, 0x5A, sizeof device_block);  // filler that is itself a letter
        const size_t id_len = std::strlen(c.identifier);
        std::memcpy(device_block, c.identifier, id_len);
        // An identifier of 16 letters gets no terminator, so validation must stop at 16 bytes
        // rather than read into the year.
        if (id_len < 16) device_block[id_len] = 0;
        proto::put_u16(device_block + 16, c.year);
        device_block[18] = c.month;
        device_block[19] = c.day;
        device_block[20] = uint8_t(c.code0);
        device_block[21] = uint8_t(c.code1);
        uint8_t out[24];
        // `out` is prefilled with 0xCC while `want` is zero outside the kept fields, so rejected
        // fields and bytes 22..23 must be zeroed, not merely left untouched.
        std::memset(out, 0xCC, sizeof out);
        device::validate_product_info(device_block, out);
        std::vector<uint8_t> want(24, 0);
        std::memcpy(want.data(), c.want_identifier, std::strlen(c.want_identifier));
        if (c.date_kept) std::memcpy(want.data() + 16, device_block + 16, 4);
        if (c.code_kept) std::memcpy(want.data() + 20, device_block + 20, 2);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 24), want);
    }
}

// ---- firmware --------------------------------------------------------------------------------------------

std::vector<uint8_t> firmware_image(uint16_t vendor, uint16_t product, uint16_t level, size_t payload) {
    // The header is 20 bytes: vendor at 0, product at 2, level at 6, checksum at 8. Bytes 4..5
    // stay zero, and from byte 12 on the bytes are filled, header bytes 12..19 included.
    std::vector<uint8_t> image(20 + payload);
    proto::put_u16(&image[0], vendor);
    proto::put_u16(&image[2], product);
    proto::put_u16(&image[6], level);
    for (size_t i = 12; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + 1);
    // The checksum comes from the library's own firmware_checksum, computed while bytes 8..11 are
    // still zero, so a valid image agrees with check_firmware by construction.
    proto::put_u32(&image[8], device::firmware_checksum(image.data(), uint32_t(image.size())));
    return image;
}

TEST(FirmwareCheck, AcceptsOnlyImagesForThisScanner) {
    // The scanner: vendor 0x7D45, product 0x1005, hardware level 0x0120.
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        device::FirmwareCheck result;
    };
    // Changing byte 8 alters the stored checksum by at least one bit, while the bytes it was
    // computed over stay the same.
    auto off_by_one = firmware_image(0x7D45, 0x1005, 0x0100, 100);
    off_by_one[8] += 1;
    // For scanner product 0x1005, products 0x1005 and 0x1004 fit, while 0x1003 and 0x1006 do not.
    // Level 0x0120 fits and 0x0121 does not. A bare 20-byte header fits, but 19 bytes are too
    // short.
    const Case cases[] = {
        {"same_product", firmware_image(0x7D45, 0x1005, 0x0100, 100), device::FirmwareCheck::Fits},
        {"product_one_less", firmware_image(0x7D45, 0x1004, 0x0100, 100), device::FirmwareCheck::Fits},
        {"product_two_less", firmware_image(0x7D45, 0x1003, 0x0100, 100), device::FirmwareCheck::WrongProduct},
        {"product_one_more", firmware_image(0x7D45, 0x1006, 0x0100, 100), device::FirmwareCheck::WrongProduct},
        {"other_vendor", firmware_image(0x7D46, 0x1005, 0x0100, 100), device::FirmwareCheck::WrongVendor},
        {"same_level", firmware_image(0x7D45, 0x1005, 0x0120, 100), device::FirmwareCheck::Fits},
        {"level_above", firmware_image(0x7D45, 0x1005, 0x0121, 100), device::FirmwareCheck::LevelTooHigh},
        {"checksum_off_by_one", off_by_one, device::FirmwareCheck::BadChecksum},
        {"header_only", firmware_image(0x7D45, 0x1005, 0x0100, 0), device::FirmwareCheck::Fits},
        {"shorter_than_header", std::vector<uint8_t>(19, 0), device::FirmwareCheck::TooShort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(device::check_firmware(c.image.data(), uint32_t(c.image.size()), 0x7D45, 0x1005, 0x0120), c.result);
    }
}

TEST(FirmwareWrite, PlaceholderPayloadReadBackThenTheRealHeader) {
    FakePort port;
    const auto image = firmware_image(0x7D45, 0x1007, 0x0100, 150);  // payload addresses 8..157
    ASSERT_TRUE(device::write_firmware(port, image.data(), uint32_t(image.size()), 0x7D45));
    // placeholder, 3 payload writes (64, 64, 22), 3 payload reads, header
    ASSERT_EQ(port.sent.size(), 8u);
    // Pairs of (value, length). The placeholder covers boot bytes 0..7, then the 150 payload bytes
    // follow in writes of at most 64 (64 + 64 + 22 = 150).
    const std::vector<std::pair<uint16_t, uint32_t>> writes{{0, 8}, {8, 64}, {72, 64}, {136, 22}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(port.sent[i].request.direction, proto::kDirHostToDevice);
        EXPECT_EQ(port.sent[i].request.value, writes[i].first);
        EXPECT_EQ(port.sent[i].length, writes[i].second);
    }
    // Requests 4..6 read the payload back for comparison before the header is committed.
    for (size_t i = 4; i < 7; ++i) EXPECT_EQ(port.sent[i].request.direction, proto::kDirDeviceToHost);
    // The last request rewrites boot bytes 0..7; together with the check below it holds image
    // bytes 12..19, the real header.
    EXPECT_EQ(port.sent[7].request.value, 0);
    EXPECT_EQ(port.sent[7].length, 8u);
    // The boot storage ends up holding the image from offset 12.
    EXPECT_TRUE(std::equal(image.begin() + 12, image.end(), port.boot.begin()));
}

TEST(FirmwareWrite, PlaceholderHeaderNamesVendorAndImageProduct) {
    FakePort port;
    const auto image = firmware_image(0x7D45, 0x1007, 0x0100, 10);
    // Every read-back fails, so the update stops before the final header and the placeholder
    // written first stays in boot bytes 0..7.
    port.fails = [](size_t, const VendorRequest& r) { return r.direction == proto::kDirDeviceToHost; };
    EXPECT_FALSE(device::write_firmware(port, image.data(), uint32_t(image.size()), 0x7D45));
    // Vendor 0x7D45 and the image's product 0x1007 appear low byte first at offsets 1..4; the
    // other bytes are as listed.
    const std::vector<uint8_t> placeholder{0xC0, 0x45, 0x7D, 0x07, 0x10, 0x01, 0xA0, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(port.boot.begin(), port.boot.begin() + 8), placeholder);
}

TEST(FirmwareWrite, AMismatchingReadBackIsRetriedThreeTimesAndNeverCommitsTheHeader) {
    FakePort port;
    const auto image = firmware_image(0x7D45, 0x1007, 0x0100, 100);
    // Boot address 8 loses what was written to it: the read-back differs every time.
    port.fails = [&](size_t, const VendorRequest& r) {
        // Each read-back of boot address 8, where the first payload byte image[20] was written,
        // first replaces that byte with its complement, so every comparison fails.
        if (r.direction == proto::kDirDeviceToHost && r.value == 8) port.boot[8] = uint8_t(~image[20]);
        return false;
    };
    EXPECT_FALSE(device::write_firmware(port, image.data(), uint32_t(image.size()), 0x7D45));
    size_t header_writes = 0;
    for (const auto& s : port.sent)
        header_writes += s.request.direction == proto::kDirHostToDevice && s.request.value == 0;
    // Each attempt begins with a placeholder, so three header writes mean three attempts. Boot
    // byte 0 still holding 0xC0 shows the real header never landed.
    EXPECT_EQ(header_writes, 3u);  // three placeholders, no final header
    EXPECT_EQ(port.boot[0], 0xC0);
}

}  // namespace
}  // namespace scancore::testing
