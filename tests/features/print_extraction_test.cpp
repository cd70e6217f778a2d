// Extraction of synthetic fingerprints end to end: the template a real print gives, its coordinate
// conventions, and matching two impressions of one finger against another finger's.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "bitmap_fixture.h"
#include "features/extract/extract_stages.h"
#include "features/extraction.h"
#include "features/match/matcher.h"
#include "features/template_format.h"
#include "impression.h"
#include "master_print.h"

namespace {

namespace f = scancore::features;

// The crop is taken from the middle of the rendered picture, so a 448 crop starts (640 - 448) / 2
// = 96 pixels in from each edge.
constexpr int kSide = 640;        // the rendered impression
constexpr int kCropSide = 448;    // what the matching test extracts: the centre, to keep it quick

// Impression `k` of finger `finger` as a bottom-up bitmap (stored row 0 is the picture's bottom row).
std::vector<uint8_t> print_bitmap(int finger, int k, int side = kCropSide) {
    // One master per finger index is built on first use and kept for the whole run, so every
    // impression of a finger comes from the same master. The array has three slots, so `finger`
    // must be 0, 1 or 2.
    static std::shared_ptr<const lyra::synth::MasterPrint> masters[3];
    auto& master = masters[finger];
    if (!master) master = lyra::synth::make_master_print(7, finger);
    lyra::synth::ImpressionParams p;
    // Impression k is shifted by (12k, -9k), turned by 6k degrees and given its own seed. For
    // example, k = 2 gives dx 24, dy -18, 12 degrees and seed 102, while k = 0 is the master with
    // no shift or turn.
    p.dx = 12.0 * k;
    p.dy = -9.0 * k;
    p.rotationDeg = 6.0 * k;
    p.seed = 100 + static_cast<uint64_t>(k);
    const lyra::synth::GrayImage picture = lyra::synth::render_impression(*master, p, kSide, kSide);
    // The offset is 96 for side 448, 0 for side 640 and 270 for side 100.
    const int offset = (kSide - side) / 2;
    // Bitmap row r reads picture row offset + side - 1 - r, which turns the picture upside down.
    // With side 640, stored row 0 is picture row 639.
    return fixture::bitmap(side, [&](int column, int row) { return picture.at(offset + column, offset + side - 1 - row); });
}

// The bitmap is taken by non-const reference because extraction writes into its pixels. The
// quality score comes back through `score` and the template is the return value.
std::array<uint8_t, f::kTemplateBytes> extract(std::vector<uint8_t>& bitmap, int& score) {
    std::array<uint8_t, f::kTemplateBytes> templ{};
    score = f::extract_template(bitmap.data(), static_cast<int64_t>(bitmap.size()), templ.data());
    return templ;
}

TEST(PrintExtraction, TemplateFollowsTheStagesWithYCountedFromTheTop) {
    std::vector<uint8_t> bitmap = print_bitmap(0, 0, kSide);
    const std::vector<uint8_t> original = bitmap;
    // Only the pixel data after the bitmap header is copied, so the stages can run on it directly
    // and their output can be compared with what extract_template leaves.
    std::vector<uint8_t> working(original.begin() + f::kPixelDataOffset, original.end());
    std::vector<f::DetectedMinutia> found;
    ASSERT_EQ(f::extract_minutiae(working.data(), kSide, found), f::ExtractStatus::Ok);
    ASSERT_GT(found.size(), 0U);

    int score = 0;
    const auto templ = extract(bitmap, score);
    EXPECT_GE(score, 0);
    EXPECT_LE(score, 108);
    const int count = f::read_le16(templ.data() + f::kCountOffset);
    // The template keeps at most 100 records, in the order the stages found them.
    ASSERT_EQ(count, static_cast<int>(std::min<std::size_t>(found.size(), 100)));
    // The template's core fields stay zero.
    EXPECT_EQ(f::read_le16(templ.data() + f::kCoreXOffset), 0);
    EXPECT_EQ(f::read_le16(templ.data() + f::kCoreYOffset), 0);
    EXPECT_EQ(f::read_le16(templ.data() + f::kCoreDirectionOffset), 0);
    for (int i = 0; i < count; ++i) {
        const uint8_t* record = templ.data() + f::record_offset(i);
        const f::DetectedMinutia& m = found[static_cast<std::size_t>(i)];
        EXPECT_EQ(f::read_le16(record + f::kRecordXOffset), m.x);
        // The stored y counts from the top of the picture: a detected y of 20 is written as 640 -
        // 20 = 620.
        EXPECT_EQ(f::read_le16(record + f::kRecordYOffset), kSide - m.y);
        EXPECT_EQ(f::read_le16(record + f::kRecordDirectionOffset), m.direction);
        EXPECT_EQ(f::read_le16(record + f::kRecordClarityOffset), m.clarity);
    }
    // The caller's pixels now hold the thinned ridge image the stages left.
    EXPECT_TRUE(std::equal(working.begin(), working.end(), bitmap.begin() + f::kPixelDataOffset));
    // This shows that extraction changed the caller's buffer and did not work on a copy.
    EXPECT_NE(bitmap, original);
}

// The 100-pixel crop still gets a template of 0 to 100 records, but its score is -1.
TEST(PrintExtraction, SmallPrintGetsATemplateButNoScore) {
    std::vector<uint8_t> bitmap = print_bitmap(0, 0, 100);
    int score = 0;
    const auto templ = extract(bitmap, score);
    EXPECT_EQ(score, -1);
    EXPECT_GE(f::read_le16(templ.data() + f::kCountOffset), 0);
    EXPECT_LE(f::read_le16(templ.data() + f::kCountOffset), 100);
}

TEST(PrintExtraction, ImpressionsOfOneFingerMatchBetterThanAnotherFinger) {
    // `score` is shared by the three extractions and its value is not checked here.
    int score = 0;
    // Impressions 0 and 2 of finger 1 differ by a shift of (24, -18) and a 12-degree turn. The
    // other print is impression 1 of finger 2.
    std::vector<uint8_t> a = print_bitmap(1, 0);
    std::vector<uint8_t> b = print_bitmap(1, 2);
    std::vector<uint8_t> other = print_bitmap(2, 1);
    const auto ta = extract(a, score);
    const auto tb = extract(b, score);
    const auto tother = extract(other, score);

    float genuine = -1;
    float impostor = -1;
    // A return of 1 from match_templates is required before the similarity it wrote is used.
    ASSERT_EQ(f::match_templates(ta.data(), tb.data(), &genuine), 1);
    ASSERT_EQ(f::match_templates(ta.data(), tother.data(), &impostor), 1);
    // The genuine pair must score at least 0.89 and also beat the impostor pair.
    EXPECT_GE(genuine, 0.89f);
    EXPECT_GT(genuine, impostor);
}

}  // namespace
