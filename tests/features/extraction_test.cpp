// Feature extraction through its C++ entry point: the checks on the bitmap, the paths that leave the
// image alone, and what a real fingerprint turns into.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "case_name.h"
#include "bitmap_fixture.h"
#include "features/extraction.h"
#include "features/template_format.h"

namespace {

namespace f = scancore::features;

// Fill byte for template buffers; any byte that no longer holds it afterwards was written by
// extract_template.
constexpr uint8_t kUntouched = 0xA5;

using TemplateBuffer = std::array<uint8_t, f::kTemplateBytes>;

// Returned by value with every byte set to kUntouched, so each test starts from a buffer where
// writes are visible.
TemplateBuffer fresh_template() {
    TemplateBuffer buffer;
    buffer.fill(kUntouched);
    return buffer;
}

// True when every byte in [from, to) still holds kUntouched; an empty range gives true.
bool all_untouched(const uint8_t* from, const uint8_t* to) {
    return std::all_of(from, to, [](uint8_t b) { return b == kUntouched; });
}

// ---- Rejected calls: -1, nothing written --------------------------------------------------------

struct Rejection {
    const char* name;
    // Side of the square uniform bitmap built before spoil runs.
    int side;
    // Breaks one thing about an otherwise valid call: a header field, the length passed, or which
    // of the two pointers becomes null.
    void (*spoil)(std::vector<uint8_t>& bitmap, int64_t& length, bool& null_image, bool& null_template);
};

class RejectedBitmap : public ::testing::TestWithParam<Rejection> {};

// The snapshot is taken after spoil, so the check is that a rejected call leaves the spoiled
// bitmap exactly as it was and writes no template byte at all.
TEST_P(RejectedBitmap, AnswersMinusOneAndTouchesNothing) {
    const Rejection& c = GetParam();
    std::vector<uint8_t> bitmap = fixture::uniform_bitmap(c.side, 200);
    int64_t length = static_cast<int64_t>(bitmap.size());
    bool null_image = false;
    bool null_template = false;
    c.spoil(bitmap, length, null_image, null_template);
    const std::vector<uint8_t> before = bitmap;
    TemplateBuffer templ = fresh_template();

    EXPECT_EQ(f::extract_template(null_image ? nullptr : bitmap.data(), length, null_template ? nullptr : templ.data()), -1);
    EXPECT_TRUE(all_untouched(templ.begin(), templ.end()));
    EXPECT_EQ(bitmap, before);
}

// Offset 28 is the bitmap header's bits-per-pixel field, 18 its width and byte 1 the second
// signature letter; 5173 is one byte short of the 5174 a 64-side bitmap occupies, which
// UnscoredBitmap shows is accepted.
INSTANTIATE_TEST_SUITE_P(
    Checks, RejectedBitmap,
    ::testing::Values(
        Rejection{"NullImage", 64, [](auto&, int64_t&, bool& image, bool&) { image = true; }},
        Rejection{"NullTemplate", 64, [](auto&, int64_t&, bool&, bool& templ) { templ = true; }},
        Rejection{"TwentyFourBitsPerPixel", 64, [](auto& b, int64_t&, bool&, bool&) { fixture::put16(b, 28, 24); }},
        Rejection{"NotBM", 64, [](auto& b, int64_t&, bool&, bool&) { b[1] = 'A'; }},
        Rejection{"Length5173", 64, [](auto&, int64_t& length, bool&, bool&) { length = 5173; }},
        Rejection{"LengthAbove6251078", 64, [](auto&, int64_t& length, bool&, bool&) { length = 6251079; }},
        Rejection{"NegativeLength", 64, [](auto&, int64_t& length, bool&, bool&) { length = -5174; }},
        // The width promises more pixels than the buffer holds: reading them would run past it.
        Rejection{"PixelsBeyondLength", 160, [](auto&, int64_t& length, bool&, bool&) { --length; }},
        Rejection{"WidthBeyondAnyLength", 64, [](auto& b, int64_t&, bool&, bool&) { fixture::put32(b, 18, 2501); }}),
    case_name<Rejection>);

// ---- Accepted calls that extract nothing ----------------------------------------------------------

// Sides the quality score does not cover still get a template: count and core x zero, the rest as
// supplied, the image unchanged.
struct Unscored {
    const char* name;
    int buffer_side;   // the bitmap's real size
    int32_t width;     // what its width field says
};

class UnscoredBitmap : public ::testing::TestWithParam<Unscored> {};

// Accepted calls still answer -1 here, yet write the count and core-x fields as 0; since every
// byte past the first 4 stays untouched, those two fields must lie within them.
TEST_P(UnscoredBitmap, GetsAnEmptyTemplateAndMinusOne) {
    const Unscored& c = GetParam();
    std::vector<uint8_t> bitmap = fixture::uniform_bitmap(c.buffer_side, 255);
    fixture::put32(bitmap, 18, c.width);
    const std::vector<uint8_t> before = bitmap;
    TemplateBuffer templ = fresh_template();

    EXPECT_EQ(f::extract_template(bitmap.data(), static_cast<int64_t>(bitmap.size()), templ.data()), -1);
    EXPECT_EQ(f::read_le16(templ.data() + f::kCountOffset), 0);
    EXPECT_EQ(f::read_le16(templ.data() + f::kCoreXOffset), 0);
    EXPECT_TRUE(all_untouched(templ.begin() + 4, templ.end()));
    EXPECT_EQ(bitmap, before);
}

// Sides 100 and 159 fall below the 160 that the later tests score; in SideBelow32, ZeroWidth and
// NegativeWidth the buffer still holds a 64-side image, so the width field alone decides.
INSTANTIATE_TEST_SUITE_P(Checks, UnscoredBitmap,
                         ::testing::Values(Unscored{"Length5174Side64", 64, 64}, Unscored{"Side100", 100, 100},
                                           Unscored{"Side159", 159, 159}, Unscored{"SideBelow32", 64, 31},
                                           Unscored{"ZeroWidth", 64, 0}, Unscored{"NegativeWidth", 64, -64}),
                         case_name<Unscored>);

TEST(Extraction, UniformWhiteImageHasNoForegroundAndKeepsItsPixels) {
    std::vector<uint8_t> bitmap = fixture::uniform_bitmap(640, 255);
    const std::vector<uint8_t> before = bitmap;
    TemplateBuffer templ = fresh_template();

    // White everywhere: no dark pixel, light term 10, nothing else.
    EXPECT_EQ(f::extract_template(bitmap.data(), static_cast<int64_t>(bitmap.size()), templ.data()), 10);
    EXPECT_EQ(f::read_le16(templ.data() + f::kCountOffset), 0);
    EXPECT_EQ(f::read_le16(templ.data() + f::kCoreXOffset), 0);
    EXPECT_TRUE(all_untouched(templ.begin() + 4, templ.end()));
    EXPECT_EQ(bitmap, before);
}

// Offset 22 is the height field; zeroing it changes neither the answer nor any template byte, so
// the result does not depend on it.
TEST(Extraction, HeightFieldIsNotConsulted) {
    std::vector<uint8_t> square = fixture::uniform_bitmap(160, 255);
    std::vector<uint8_t> odd = square;
    fixture::put32(odd, 22, 0);
    TemplateBuffer a = fresh_template();
    TemplateBuffer b = fresh_template();
    EXPECT_EQ(f::extract_template(square.data(), static_cast<int64_t>(square.size()), a.data()),
              f::extract_template(odd.data(), static_cast<int64_t>(odd.size()), b.data()));
    EXPECT_EQ(a, b);
}

// 100 trailing zero bytes beyond the pixels still give 10, so the length passed acts as a bound
// that must cover the pixels, not an exact size.
TEST(Extraction, LongerBufferThanThePixelsIsAccepted) {
    std::vector<uint8_t> bitmap = fixture::uniform_bitmap(160, 255);
    bitmap.resize(bitmap.size() + 100, 0);
    TemplateBuffer templ = fresh_template();
    EXPECT_EQ(f::extract_template(bitmap.data(), static_cast<int64_t>(bitmap.size()), templ.data()), 10);
}

}  // namespace
