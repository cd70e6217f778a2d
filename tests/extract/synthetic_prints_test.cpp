// Extraction on synthetic prints from the print generator: full prints pressed flat in the middle.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "features/extract/extract_pipeline.h"
#include "features/extract/extract_stages.h"
#include "features/extract/wide_vectors.h"
#include "impression.h"
#include "master_print.h"

namespace {

using scancore::features::DetectedMinutia;
using scancore::features::ExtractStatus;

constexpr int kSide = 640;

class SyntheticFullPrint : public ::testing::TestWithParam<int> {};

// Every finger of one person (whorls, loops and an arch among them), pressed flat in the middle: each
// print yields as many minutiae as a real full print does, 20 to 100, both endings and bifurcations, all
// of them away from the border and on the thinned ridges.
TEST_P(SyntheticFullPrint, YieldsARealisticNumberOfMinutiaeAwayFromTheBorder) {
    const auto master = lyra::synth::make_master_print(4242, GetParam());
    ASSERT_TRUE(master);
    lyra::synth::ImpressionParams p;
    p.seed = static_cast<uint64_t>(GetParam()) + 1;
    lyra::synth::GrayImage image = lyra::synth::render_impression(*master, p, kSide, kSide);
    std::vector<DetectedMinutia> minutiae;
    ASSERT_EQ(scancore::features::extract_minutiae(image.data.data(), kSide, minutiae), ExtractStatus::Ok);
    EXPECT_GE(minutiae.size(), 20u);
    EXPECT_LE(minutiae.size(), 100u);
    int bifurcations = 0;
    for (const DetectedMinutia& m : minutiae) {
        EXPECT_TRUE(m.x >= 9 && m.y >= 9 && m.x < kSide - 9 && m.y < kSide - 9);
        EXPECT_EQ(image.data[static_cast<size_t>(m.y) * kSide + m.x], 0);  // on the thinned ridges
        bifurcations += m.type == scancore::features::MinutiaType::Bifurcation;
    }
    // Real prints carry both kinds, neither much rarer than a fifth of the whole.
    EXPECT_GE(bifurcations * 5, static_cast<int>(minutiae.size())) << "bifurcations";
    EXPECT_GE((static_cast<int>(minutiae.size()) - bifurcations) * 5, static_cast<int>(minutiae.size())) << "endings";
}

// The AVX2 forms of the row kernels (on processors that have them) and the SSE2 forms give the same
// thinned image, the same image after every stage and the same minutiae.
TEST(SyntheticFullPrintVectorForms, WideAndNarrowRowKernelsGiveIdenticalStagesAndMinutiae) {
    namespace ex = scancore::features::extract;
    const auto master = lyra::synth::make_master_print(4242, 1);
    ASSERT_TRUE(master);
    const lyra::synth::GrayImage input = lyra::synth::render_impression(*master, {}, kSide, kSide);
    using Stages = std::vector<std::pair<std::string, std::vector<uint8_t>>>;
    const auto keep = [](void* context, const char* stage, const uint8_t* pixels, int side) noexcept {
        static_cast<Stages*>(context)->emplace_back(
            stage, std::vector<uint8_t>(pixels, pixels + static_cast<size_t>(side) * static_cast<size_t>(side)));
    };
    Stages stages[2];
    std::vector<DetectedMinutia> minutiae[2];
    std::vector<uint8_t> images[2];
    for (int form = 0; form < 2; ++form) {
        ex::allow_wide_vectors(form == 0);
        images[form] = input.data;
        ex::ExtractionWorkspace workspace(kSide);
        const ExtractStatus status =
            ex::run_extraction(images[form].data(), kSide, minutiae[form], workspace, {keep, &stages[form]});
        ex::allow_wide_vectors(true);
        ASSERT_EQ(status, ExtractStatus::Ok);
    }
    ASSERT_EQ(stages[0].size(), stages[1].size());
    for (size_t i = 0; i < stages[0].size(); ++i) {
        EXPECT_EQ(stages[0][i].first, stages[1][i].first);
        EXPECT_TRUE(stages[0][i].second == stages[1][i].second) << stages[0][i].first;
    }
    EXPECT_EQ(images[0], images[1]);
    ASSERT_EQ(minutiae[0].size(), minutiae[1].size());
    for (size_t i = 0; i < minutiae[0].size(); ++i) {
        const DetectedMinutia &a = minutiae[0][i], &b = minutiae[1][i];
        EXPECT_TRUE(a.x == b.x && a.y == b.y && a.direction == b.direction && a.clarity == b.clarity &&
                    a.type == b.type)
            << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Fingers, SyntheticFullPrint, ::testing::Range(0, 10));

}  // namespace
