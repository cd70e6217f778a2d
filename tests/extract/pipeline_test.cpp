// The whole extraction on small images: when it stops, and what it leaves in the image.
#include <gtest/gtest.h>

#include <thread>

#include "features/extract/extract_pipeline.h"
#include "features/extract/extract_stages.h"
#include "fixtures.h"

namespace extract_test {
namespace {

using scancore::features::DetectedMinutia;
using scancore::features::extract_minutiae;
using scancore::features::ExtractStatus;

// The minutiae vector starts with three entries, so the empty result shows that it is cleared on
// NoForeground. The pixels must be left exactly as they were.
TEST(ExtractionPipeline, UniformImageHasNoForegroundAndStaysUnchanged) {
    for (const uint8_t grey : {0, 128, 255}) {
        Image image(128, grey);
        std::vector<DetectedMinutia> minutiae(3);
        EXPECT_EQ(extract_minutiae(image.pixels.data(), 128, minutiae), ExtractStatus::NoForeground);
        EXPECT_TRUE(minutiae.empty());
        EXPECT_EQ(image.pixels, Image(128, grey).pixels);
    }
}

// A side of 31 is just below the size limit and gives NoForeground with the image unchanged. A
// null pixel pointer gives the same status.
TEST(ExtractionPipeline, ImagesBelowThirtyTwoPixelsAreNotExtracted) {
    Image image = ridge_rings(31, 9.0, 15);
    const Image before = image;
    std::vector<DetectedMinutia> minutiae;
    EXPECT_EQ(extract_minutiae(image.pixels.data(), 31, minutiae), ExtractStatus::NoForeground);
    EXPECT_EQ(image.pixels, before.pixels);
    EXPECT_EQ(extract_minutiae(nullptr, 64, minutiae), ExtractStatus::NoForeground);
}

// Rings with a few breaks and a crossing scratch, so that there are minutiae to find.
Image broken_rings(int side) {
    Image image = ridge_rings(side, 9.0, side * 0.42);
    for (int r = 0; r < side; ++r) {
        for (int c = 0; c < side; ++c) {
            // Inside every fifth block of 23 × 29, thin diagonal bands are set to 220, which
            // breaks the rings.
            if ((r / 23 + c / 29) % 5 == 0 && (r + 2 * c) % 31 < 3) image.at(r, c) = 220;
        }
    }
    return image;
}

TEST(ExtractionPipeline, SmallAndOddSidesRunThroughEveryStage) {
    // Windows wider than the image and kernels reaching past it: every stage clips.
    for (const int side : {32, 33, 47, 66, 101}) {
        Image image = ridge_rings(side, 7.0, side * 0.45);
        std::vector<DetectedMinutia> minutiae;
        const ExtractStatus status = extract_minutiae(image.pixels.data(), side, minutiae);
        // Only a successful run must leave a binary image; other statuses are allowed for these
        // small sides.
        if (status == ExtractStatus::Ok) {
            for (const uint8_t v : image.pixels) ASSERT_TRUE(v == 0 || v == 255) << "side " << side;
        }
        for (const DetectedMinutia& m : minutiae) {
            // Every returned minutia must keep a margin of 9 pixels from each edge, whatever the
            // status.
            EXPECT_TRUE(m.x >= 9 && m.y >= 9 && m.x < side - 9 && m.y < side - 9) << "side " << side;
        }
    }
}

TEST(ExtractionPipeline, LeavesTheThinnedRidgeImageAndPlausibleMinutiae) {
    const int side = 256;
    Image image = broken_rings(side);
    std::vector<DetectedMinutia> minutiae;
    ASSERT_EQ(extract_minutiae(image.pixels.data(), side, minutiae), ExtractStatus::Ok);
    EXPECT_LE(minutiae.size(), static_cast<size_t>(scancore::features::kMaxDetectedMinutiae));
    EXPECT_FALSE(minutiae.empty());
    for (int r = 0; r < side; ++r) {
        for (int c = 0; c < side; ++c) {
            // After extraction the image holds only black ridges (0) and white (255).
            ASSERT_TRUE(image.at(r, c) == 0 || image.at(r, c) == 255);
            if (r + 1 < side && c + 1 < side) {
                // A 2 × 2 black block would mean that thinning left a ridge wider than one pixel.
                const bool block = image.at(r, c) == 0 && image.at(r + 1, c) == 0 &&
                                   image.at(r, c + 1) == 0 && image.at(r + 1, c + 1) == 0;
                ASSERT_FALSE(block) << "ridge wider than one pixel at " << r << "," << c;
            }
        }
    }
    for (const DetectedMinutia& m : minutiae) {
        // Each minutia must lie on a black pixel of the thinned image. Its direction must lie in
        // −179..180 and its clarity in 1..8.
        EXPECT_EQ(image.at(m.y, m.x), 0) << "minutia off the thinned ridges at " << m.x << "," << m.y;
        EXPECT_TRUE(m.direction >= -179 && m.direction <= 180) << m.direction;
        EXPECT_TRUE(m.clarity >= 1 && m.clarity <= 8) << m.clarity;
    }
}

TEST(ExtractionPipeline, ReusedWorkspaceGivesTheSameResultAsAFreshCall) {
    const int side = 160;
    Image first = broken_rings(side), second = ridge_stripes(side, 8.5, 40.0, 70), again = first;
    std::vector<DetectedMinutia> fresh, reused;
    ASSERT_EQ(extract_minutiae(first.pixels.data(), side, fresh), ExtractStatus::Ok);
    scancore::features::extract::ExtractionWorkspace workspace(side);
    // The workspace is first used on a different image, and that result is discarded, so leftover
    // state would show up in the next run.
    scancore::features::extract::run_extraction(second.pixels.data(), side, reused, workspace, {});
    ASSERT_EQ(scancore::features::extract::run_extraction(again.pixels.data(), side, reused, workspace, {}),
              ExtractStatus::Ok);
    // The reused run must match the fresh one in both the thinned pixels and every minutia's
    // position and direction.
    EXPECT_EQ(again.pixels, first.pixels);
    ASSERT_EQ(reused.size(), fresh.size());
    for (size_t i = 0; i < fresh.size(); ++i) {
        EXPECT_EQ(reused[i].x, fresh[i].x);
        EXPECT_EQ(reused[i].y, fresh[i].y);
        EXPECT_EQ(reused[i].direction, fresh[i].direction);
    }
}

TEST(ExtractionPipeline, CallsOnDifferentThreadsGiveTheSameResults) {
    // The constant tables are built on first use; two first calls may race to build them.
    const int side = 128;
    const Image input = broken_rings(side);
    Image a = input, b = input;
    std::vector<DetectedMinutia> ma, mb;
    std::thread first([&] { extract_minutiae(a.pixels.data(), side, ma); });
    std::thread second([&] { extract_minutiae(b.pixels.data(), side, mb); });
    first.join();
    second.join();
    EXPECT_EQ(a.pixels, b.pixels);
    // The pixels are compared in full, but for the minutiae only the counts are compared.
    EXPECT_EQ(ma.size(), mb.size());
}

}  // namespace
}  // namespace extract_test
