// Error rates of the accuracy harness.
#include <gtest/gtest.h>

#include "score_statistics.h"

namespace {

TEST(ErrorRates, SeparatedScoresHaveNoErrors) {
    const accuracy::ErrorRates r = accuracy::error_rates({0.7, 0.8, 0.99}, {0.0, 0.1, 0.3});
    EXPECT_DOUBLE_EQ(r.eer, 0.0);
    EXPECT_DOUBLE_EQ(r.fmr100, 0.0);
    EXPECT_DOUBLE_EQ(r.fmr1000, 0.0);
    EXPECT_GT(r.eerThreshold, 0.3);
    EXPECT_LE(r.eerThreshold, 0.7);
}

TEST(ErrorRates, OverlappingScoresCrossAtTheirEqualErrorRate) {
    const accuracy::ErrorRates r =
        accuracy::error_rates({0.1, 0.6, 0.7, 0.8, 0.9}, {0.0, 0.05, 0.2, 0.3, 0.65});
    EXPECT_DOUBLE_EQ(r.eer, 0.2);  // at 0.6: one genuine rejected, one impostor accepted
    EXPECT_DOUBLE_EQ(r.eerThreshold, 0.6);
    EXPECT_DOUBLE_EQ(r.fmr100, 0.4);  // no impostor accepted only from 0.7 on
    EXPECT_DOUBLE_EQ(r.fmr1000, 0.4);
}

TEST(ErrorRates, IndistinguishableScoresGiveOneHalf) {
    const accuracy::ErrorRates r = accuracy::error_rates({0.5, 0.5}, {0.5, 0.5, 0.5});
    EXPECT_DOUBLE_EQ(r.eer, 0.5);
    EXPECT_DOUBLE_EQ(r.fmr100, 1.0);
}

}  // namespace
