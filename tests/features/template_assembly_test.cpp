// Template assembly: byte layout, y counted from the top, at most 100 records, and the trailing field.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "features/extract/extract_stages.h"
#include "features/template_format.h"

namespace {

namespace f = scancore::features;

// Every byte is filled with this value first, so any byte assemble_template does not write can be
// found afterwards.
constexpr uint8_t kUntouched = 0xA5;

// Minutia i gets x 3 + i, y 1 + 2i, a direction in -179..180 and a clarity in 1..8, and the type
// alternates. For i = 99 this gives x 102, y 199, direction 693 % 360 - 179 = 154 and clarity 4.
std::vector<f::DetectedMinutia> numbered_minutiae(int count) {
    std::vector<f::DetectedMinutia> found;
    for (int i = 0; i < count; ++i) {
        f::DetectedMinutia m;
        m.x = 3 + i;
        m.y = 1 + 2 * i;
        m.direction = (7 * i) % 360 - 179;
        m.clarity = 1 + i % 8;
        m.type = i % 2 == 0 ? f::MinutiaType::Ending : f::MinutiaType::Bifurcation;
        found.push_back(m);
    }
    return found;
}

TEST(TemplateAssembly, WritesLittleEndianFieldsWithYFromTheTop) {
    std::array<uint8_t, f::kTemplateBytes> templ;
    templ.fill(kUntouched);
    const std::vector<f::DetectedMinutia> found = {
        {10, 20, -179, 1, f::MinutiaType::Ending},
        {300, 0, 180, 8, f::MinutiaType::Bifurcation},
    };
    // The side is 640, so each record's y is written as 640 - y.
    f::assemble_template(found, 640, templ.data());

    // The expected bytes show 8 head bytes followed by 8-byte records, each field a little-endian
    // 16-bit value. A detected y of 0 becomes 640, not 639, and -179 is stored as 0xFF4D.
    const std::vector<uint8_t> expected_head = {
        2, 0,    0, 0,    0, 0,    0, 0,                        // count 2, core x, y, direction 0
        10, 0,   0x6C, 0x02,   0x4D, 0xFF,   1, 0,              // x 10, y 640 - 20 = 620, -179, class 1
        0x2C, 0x01,   0x80, 0x02,   0xB4, 0x00,   8, 0,         // x 300, y 640, 180, class 8
    };
    EXPECT_EQ(std::vector<uint8_t>(templ.begin(), templ.begin() + 24), expected_head);
    // With two records, the trailing 16-bit field at offset 800 is written as zero.
    EXPECT_EQ(templ[800], 0);
    EXPECT_EQ(templ[801], 0);
    // The record slots past the last record are left as they were; the assembler does not clear
    // them.
    for (std::size_t i = 24; i < 800; ++i) ASSERT_EQ(templ[i], kUntouched) << "byte " << i;
    for (std::size_t i = 802; i < 808; ++i) ASSERT_EQ(templ[i], kUntouched) << "byte " << i;
}

struct CountCase {
    int found;
    int written;
    bool trailing_field;  // 0 written at offset 800
};

class AssembledCount : public ::testing::TestWithParam<CountCase> {};

// A side of 500 makes each expected y equal to 500 - y.
TEST_P(AssembledCount, KeepsTheFirstHundredAndNeverOverwritesARecord) {
    const CountCase c = GetParam();
    const int side = 500;
    std::array<uint8_t, f::kTemplateBytes> templ;
    templ.fill(kUntouched);
    const std::vector<f::DetectedMinutia> found = numbered_minutiae(c.found);
    f::assemble_template(found, side, templ.data());

    ASSERT_EQ(f::read_le16(templ.data() + f::kCountOffset), c.written);
    for (int i = 0; i < c.written; ++i) {
        const uint8_t* record = templ.data() + f::record_offset(i);
        const f::DetectedMinutia& m = found[static_cast<std::size_t>(i)];
        ASSERT_EQ(f::read_le16(record + f::kRecordXOffset), m.x) << "record " << i;
        ASSERT_EQ(f::read_le16(record + f::kRecordYOffset), side - m.y) << "record " << i;
        ASSERT_EQ(f::read_le16(record + f::kRecordDirectionOffset), m.direction) << "record " << i;
        ASSERT_EQ(f::read_le16(record + f::kRecordClarityOffset), m.clarity) << "record " << i;
    }
    // Records start at offset 8 and take 8 bytes each, so 99 records end at 800, exactly where the
    // trailing field starts, and 100 records end at 808, the full template size.
    const std::size_t records_end = f::record_offset(c.written);
    if (c.trailing_field) {
        EXPECT_EQ(f::read_le16(templ.data() + f::kTrailingFieldOffset), 0);
        for (std::size_t i = records_end; i < f::kTrailingFieldOffset; ++i) ASSERT_EQ(templ[i], kUntouched) << "byte " << i;
        for (std::size_t i = f::kTrailingFieldOffset + 2; i < f::kTemplateBytes; ++i) ASSERT_EQ(templ[i], kUntouched);
    } else {
        // When 100 records fill the template, there is no room left for the trailing field, so it
        // is not written.
        EXPECT_EQ(records_end, f::kTemplateBytes);
    }
}

// The 150 case shows that only the first 100 found minutiae are kept. The 99 and 100 cases sit on
// each side of the point where the trailing field stops being written.
INSTANTIATE_TEST_SUITE_P(Counts, AssembledCount,
                         ::testing::Values(CountCase{0, 0, true}, CountCase{1, 1, true}, CountCase{99, 99, true},
                                           CountCase{100, 100, false}, CountCase{150, 100, false}));

}  // namespace
