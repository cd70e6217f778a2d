// Extraction on synthetic prints from the print generator: full prints pressed flat in the middle.
#include <gtest/gtest.h>

#include "features/extract/extract_stages.h"
#include "impression.h"
#include "master_print.h"

namespace {

using scancore::features::DetectedMinutia;
using scancore::features::ExtractStatus;

constexpr int kSide = 640;

class SyntheticFullPrint : public ::testing::TestWithParam<int> {};

// The generator's prints carry about 17 to 31 minutiae each that survive the detection rules (counted on
// their noise-free binarised ridges), fewer than a real finger's 40 or more.
TEST_P(SyntheticFullPrint, YieldsAPlausibleNumberOfMinutiaeAwayFromTheBorder) {
    const auto master = lyra::synth::make_master_print(4242, GetParam());
    ASSERT_TRUE(master);
    lyra::synth::ImpressionParams p;
    p.seed = static_cast<uint64_t>(GetParam()) + 1;
    lyra::synth::GrayImage image = lyra::synth::render_impression(*master, p, kSide, kSide);
    std::vector<DetectedMinutia> minutiae;
    ASSERT_EQ(scancore::features::extract_minutiae(image.data.data(), kSide, minutiae), ExtractStatus::Ok);
    EXPECT_GE(minutiae.size(), 12u);
    EXPECT_LE(minutiae.size(), 100u);
    int bifurcations = 0;
    for (const DetectedMinutia& m : minutiae) {
        EXPECT_TRUE(m.x >= 9 && m.y >= 9 && m.x < kSide - 9 && m.y < kSide - 9);
        EXPECT_EQ(image.data[static_cast<size_t>(m.y) * kSide + m.x], 0);  // on the thinned ridges
        bifurcations += m.type == scancore::features::MinutiaType::Bifurcation;
    }
    EXPECT_GT(bifurcations, 0);
    EXPECT_LT(bifurcations, static_cast<int>(minutiae.size()));
}

INSTANTIATE_TEST_SUITE_P(Fingers, SyntheticFullPrint, ::testing::Values(0, 3, 6));

}  // namespace
