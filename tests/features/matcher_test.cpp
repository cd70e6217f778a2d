// The whole matcher on hand-made and generated templates: argument checks, self-match, moved copies
// and second impressions, unrelated fingers, cores, and the delivered score.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "case_name.h"
#include "features/match/matcher.h"
#include "synthetic_templates.h"

namespace {

namespace f = scancore::features;
using synthetic::Finger;
using synthetic::TemplateBytes;

constexpr float kUntouchedScore = -7.0f;

float match(const TemplateBytes& a, const TemplateBytes& b) {
    float score = kUntouchedScore;
    EXPECT_EQ(f::match_templates(a.data(), b.data(), &score), 1);
    return score;
}

Finger finger(uint32_t seed, int count) {
    std::mt19937 rng(seed);
    return synthetic::random_finger(rng, count);
}

// ---- Arguments ------------------------------------------------------------------------------------

TEST(Matcher, RefusesNullPointersAndCountBytesAbove100) {
    const TemplateBytes good = synthetic::to_template(finger(1, 30));
    TemplateBytes count101 = good;
    count101[0] = 101;
    TemplateBytes count100 = synthetic::to_template(finger(2, 100));
    float score = kUntouchedScore;
    EXPECT_EQ(f::match_templates(nullptr, good.data(), &score), -1);
    EXPECT_EQ(f::match_templates(good.data(), nullptr, &score), -1);
    EXPECT_EQ(f::match_templates(good.data(), good.data(), nullptr), -1);
    EXPECT_EQ(f::match_templates(count101.data(), good.data(), &score), -1);
    EXPECT_EQ(f::match_templates(good.data(), count101.data(), &score), -1);
    EXPECT_EQ(score, kUntouchedScore);
    EXPECT_EQ(f::match_templates(count100.data(), good.data(), &score), 1);
}

TEST(Matcher, FewerThanTwoMinutiaeScoreZero) {
    const TemplateBytes other = synthetic::to_template(finger(3, 40));
    for (const int count : {0, 1}) {
        const TemplateBytes tiny = synthetic::to_template(finger(4, count));
        EXPECT_EQ(match(tiny, other), 0.0f) << count;
        EXPECT_EQ(match(other, tiny), 0.0f) << count;
        EXPECT_EQ(match(tiny, tiny), 0.0f) << count;
    }
}

// Only the low byte of the count is checked, and only it is used: a negative count reads as its low
// byte (as an 8-bit count would hold it), and so does a count of 256 or more, which would otherwise
// ask for records beyond the 808 bytes.
TEST(Matcher, CountFieldIsReadAsItsLowByte) {
    const TemplateBytes other = synthetic::to_template(finger(5, 50));
    const TemplateBytes full = synthetic::to_template(finger(6, 100));
    TemplateBytes eighty = full;
    f::write_le16(eighty.data(), 80);
    const float expected = match(eighty, other);
    for (const int16_t count : {int16_t{0x0150}, int16_t{-176}, int16_t{0x7F50}}) {
        TemplateBytes odd = full;
        f::write_le16(odd.data(), count);
        // A heap copy of exactly 808 bytes, so that a read past it is caught by the address sanitizer.
        const auto exact = std::make_unique<uint8_t[]>(f::kTemplateBytes);
        std::memcpy(exact.get(), odd.data(), f::kTemplateBytes);
        float score = kUntouchedScore;
        EXPECT_EQ(f::match_templates(exact.get(), other.data(), &score), 1) << count;
        EXPECT_EQ(score, expected) << count;
    }
}

// ---- Same finger ----------------------------------------------------------------------------------

class SelfMatch : public ::testing::TestWithParam<int> {};

TEST_P(SelfMatch, ScoresTheTopShortCut) {
    const TemplateBytes t = synthetic::to_template(finger(10 + static_cast<uint32_t>(GetParam()), GetParam()));
    EXPECT_FLOAT_EQ(match(t, t), 0.99f);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SelfMatch, ::testing::Values(12, 40, 80, 100));

struct Movement {
    double degrees;
    int dx;
    int dy;
};

class MovedCopy : public ::testing::TestWithParam<Movement> {};

TEST_P(MovedCopy, StillScoresTheTopShortCut) {
    const Movement m = GetParam();
    const Finger original = finger(20, 60);
    EXPECT_FLOAT_EQ(match(synthetic::to_template(original), synthetic::to_template(synthetic::moved(original, m.degrees, m.dx, m.dy))),
                    0.99f);
}

INSTANTIATE_TEST_SUITE_P(Movements, MovedCopy,
                         ::testing::Values(Movement{0, 150, -120}, Movement{25, 0, 0}, Movement{-25, 0, 0},
                                           Movement{18, -90, 60}, Movement{-12, 40, 140}));

TEST(Matcher, SecondImpressionsScoreHigh) {
    std::mt19937 rng(30);
    for (int trial = 0; trial < 10; ++trial) {
        const Finger original = synthetic::random_finger(rng, 40 + 4 * trial);
        // Shifted by up to 3 pixels and turned by up to 8 degrees, a sixth lost, a sixth spurious.
        const int share = static_cast<int>(original.minutiae.size()) / 6;
        const Finger again = synthetic::moved(synthetic::second_impression(rng, original, 3, 8, share, share),
                                              -15 + 3 * trial, 50 - 10 * trial, 5 * trial);
        EXPECT_GE(match(synthetic::to_template(original), synthetic::to_template(again)), 0.89f) << "trial " << trial;
    }
}

// ---- Different fingers ----------------------------------------------------------------------------

TEST(Matcher, UnrelatedFingersScoreLow) {
    std::mt19937 rng(40);
    std::uniform_int_distribution<int> count(40, 80);
    double sum = 0;
    constexpr int kPairs = 40;
    for (int pair = 0; pair < kPairs; ++pair) {
        const float score = match(synthetic::to_template(synthetic::random_finger(rng, count(rng))),
                                  synthetic::to_template(synthetic::random_finger(rng, count(rng))));
        EXPECT_LT(score, 0.5f) << "pair " << pair;
        sum += score;
    }
    EXPECT_LT(sum / kPairs, 0.1);
}

// ---- Cores ----------------------------------------------------------------------------------------

struct CoreCase {
    const char* name;
    bool first_core;
    bool second_core;
    int second_core_turn;  // degrees the second core is turned against the finger
    float expected;
};

class Cores : public ::testing::TestWithParam<CoreCase> {};

// A copy moved 300 pixels is out of the 200-pixel box, so it matches only through the cores.
TEST_P(Cores, AreUsedOnlyWhenBothTemplatesHaveOne) {
    const CoreCase& c = GetParam();
    Finger first = finger(50, 50);
    first.core_x = 320;
    first.core_y = 300;
    first.core_direction = 90;
    Finger second = synthetic::moved(first, 0, 300, 0);
    second.core_direction = synthetic::wrap_direction(second.core_direction + c.second_core_turn);
    if (!c.first_core) first.core_x = 0;
    if (!c.second_core) second.core_x = 0;
    EXPECT_FLOAT_EQ(match(synthetic::to_template(first), synthetic::to_template(second)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Presence, Cores,
    ::testing::Values(CoreCase{"Both", true, true, 0, 0.99f}, CoreCase{"FirstOnly", true, false, 0, 0.0f},
                      CoreCase{"SecondOnly", false, true, 0, 0.0f}, CoreCase{"Neither", false, false, 0, 0.0f},
                      CoreCase{"BothButTurnedApart", true, true, 120, 0.0f}),
    case_name<CoreCase>);

// ---- The delivered score --------------------------------------------------------------------------

TEST(Matcher, ScoresAreNonNegativeMultiplesOf00001) {
    std::mt19937 rng(60);
    std::uniform_int_distribution<int> count(2, 100);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int pair = 0; pair < 60; ++pair) {
        const Finger a = synthetic::random_finger(rng, count(rng), 6);
        Finger b = pair % 2 == 0 ? synthetic::random_finger(rng, count(rng), 6)
                                 : synthetic::second_impression(rng, a, 4 + pair % 5, 5 * (pair % 6), pair % 20, pair % 15);
        TemplateBytes tb = synthetic::to_template(b);
        if (pair % 5 == 4) {  // anything at all after a valid count: coordinates, directions, cores
            for (std::size_t i = 2; i < tb.size(); ++i) tb[i] = static_cast<uint8_t>(byte(rng));
        }
        const float score = match(synthetic::to_template(a), tb);
        EXPECT_GE(score, 0.0f) << "pair " << pair;
        EXPECT_LE(score, 1.0f) << "pair " << pair;
        const double steps = static_cast<double>(score) * 10000.0;
        EXPECT_NEAR(steps, std::round(steps), 1e-3) << "pair " << pair << " score " << score;
        EXPECT_EQ(score, static_cast<float>(std::round(steps) / 10000.0)) << "pair " << pair;
    }
}

TEST(Matcher, DeliveredScoreRoundsToFourDecimals) {
    EXPECT_EQ(f::deliver_score(-1.0), 0.0f);
    EXPECT_EQ(f::deliver_score(0.0), 0.0f);
    EXPECT_EQ(f::deliver_score(0.99), 0.99f);
    EXPECT_EQ(f::deliver_score(0.123449), 0.1234f);
    EXPECT_EQ(f::deliver_score(0.12345), 0.1235f);
    EXPECT_EQ(f::deliver_score(0.374), 0.374f);
}

// ---- Prepared templates ---------------------------------------------------------------------------

// The candidate screens of a prepared gallery only skip work: the score is the same bit for bit.
TEST(PreparedTemplates, ScreensChangeNoScore) {
    std::mt19937 rng(70);
    auto screened_a = std::make_unique<f::PreparedTemplate>();
    auto screened_b = std::make_unique<f::PreparedTemplate>();
    auto plain_a = std::make_unique<f::PreparedTemplate>();
    auto plain_b = std::make_unique<f::PreparedTemplate>();
    for (int pair = 0; pair < 60; ++pair) {
        // Ordinary; crowded (100 minutiae within 100 pixels: more than 64 near neighbours, no screen);
        // sparse (spread six times wider: full descriptors).
        const int kind = pair % 3;
        const int count = kind == 1 ? 100 : 20 + pair;
        Finger a = kind == 1 ? synthetic::random_finger(rng, count, 3, 50, 50) : synthetic::random_finger(rng, count);
        if (kind == 2) {
            for (auto& m : a.minutiae) {
                m.x = static_cast<int16_t>(m.x * 6 - 1600);
                m.y = static_cast<int16_t>(m.y * 6 - 1600);
            }
        }
        const Finger b = pair % 2 == 0 ? synthetic::second_impression(rng, a, 3, 10, count / 5, count / 5)
                                       : synthetic::random_finger(rng, count);
        const TemplateBytes ta = synthetic::to_template(a);
        const TemplateBytes tb = synthetic::to_template(b);
        ASSERT_TRUE(f::prepare_template(ta.data(), *screened_a, f::Screening::With));
        ASSERT_TRUE(f::prepare_template(tb.data(), *screened_b, f::Screening::With));
        ASSERT_TRUE(f::prepare_template(ta.data(), *plain_a, f::Screening::Without));
        ASSERT_TRUE(f::prepare_template(tb.data(), *plain_b, f::Screening::Without));
        if (kind == 1) {
            ASSERT_FALSE(screened_a->screen[0].usable);  // the crowded case takes the unscreened path
        }
        const float screened = f::similarity(*screened_a, *screened_b);
        EXPECT_EQ(screened, f::similarity(*plain_a, *plain_b)) << "pair " << pair;
        EXPECT_EQ(screened, match(ta, tb)) << "pair " << pair;
        // The single comparison prepares its probe with only what a probe reads, whichever side it is.
        EXPECT_EQ(f::similarity(*plain_b, *plain_a), match(tb, ta)) << "pair " << pair << " swapped";
    }
}

// The 1:N case: probes against a gallery prepared once with screens give, pair by pair, the scores of
// templates prepared without them (which run the plain candidate search on every pair). Random
// fingers, second impressions and fingers with cores, at the benchmark's sizes. Galleries with byte
// planes (the vector screen, where the processor has it) and with the scalar screens alone (what a
// processor without the vector screen runs) both take part.
TEST(PreparedTemplates, GallerySearchScoresMatchThePlainSearch) {
    std::mt19937 rng(71);
    std::uniform_int_distribution<int> count(30, 90);
    std::vector<Finger> fingers;
    for (int i = 0; i < 48; ++i) {
        Finger finger = synthetic::random_finger(rng, count(rng));
        if (i % 4 == 3) {
            finger.core_x = 320;
            finger.core_y = 300;
            finger.core_direction = static_cast<int16_t>(10 * i - 179);
        }
        fingers.push_back(finger);
    }
    for (int i = 0; i < 16; ++i) {
        const Finger& original = fingers[static_cast<std::size_t>(i)];
        const int share = static_cast<int>(original.minutiae.size()) / 5;
        fingers.push_back(synthetic::second_impression(rng, original, 4, 12, share, share));
    }
    std::vector<std::unique_ptr<f::PreparedTemplate>> with_planes;
    std::vector<std::unique_ptr<f::PreparedTemplate>> scalar_screens;
    std::vector<std::unique_ptr<f::PreparedTemplate>> plain;
    for (const Finger& finger : fingers) {
        const TemplateBytes bytes = synthetic::to_template(finger);
        with_planes.push_back(std::make_unique<f::PreparedTemplate>());
        scalar_screens.push_back(std::make_unique<f::PreparedTemplate>());
        plain.push_back(std::make_unique<f::PreparedTemplate>());
        ASSERT_TRUE(f::prepare_template(bytes.data(), *with_planes.back(), f::Screening::With));
        ASSERT_TRUE(f::prepare_template(bytes.data(), *scalar_screens.back(), f::Screening::WithoutPlanes));
        ASSERT_TRUE(f::prepare_template(bytes.data(), *plain.back(), f::Screening::Without));
        ASSERT_TRUE(scalar_screens.back()->planes.empty());
    }
    const std::pair<const char*, const std::vector<std::unique_ptr<f::PreparedTemplate>>*> galleries[] = {
        {"with planes", &with_planes},
        {"scalar screens", &scalar_screens},
    };
    int above_zero = 0;
    for (std::size_t a = 0; a < fingers.size(); a += 3) {
        for (std::size_t b = 0; b < fingers.size(); ++b) {
            const float expected = f::similarity(*plain[a], *plain[b]);
            for (const auto& [name, gallery] : galleries) {
                ASSERT_EQ(f::similarity(*(*gallery)[a], *(*gallery)[b]), expected) << name << ": " << a << " against " << b;
            }
            above_zero += expected > 0.0f;
        }
    }
    EXPECT_GT(above_zero, 40);  // the genuine pairs and the mean of the five best both take part
}

// Four clusters of three, 250 pixels apart: no representative has four near neighbours, so each is
// described by all the other minutiae. A cluster then agrees with itself in two pairs out of 11
// neighbours: h = 3/10 + 0.12 = 0.42 (norm (3^2 + 12^2) / 15 = 10), no short-cut, and the score is the
// mean of the five best.
TEST(PreparedTemplates, SparseTemplatesDescribeRepresentativesByAllTheirNeighbours) {
    Finger sparse;
    for (int i = 0; i < 4; ++i) {
        const int16_t x = static_cast<int16_t>(200 + 250 * (i % 2));
        const int16_t y = static_cast<int16_t>(200 + 250 * (i / 2));
        sparse.minutiae.push_back({x, y, static_cast<int16_t>(80 * i - 179), 1});
        sparse.minutiae.push_back({static_cast<int16_t>(x + 40), static_cast<int16_t>(y + 30), static_cast<int16_t>(170 - 70 * i), 1});
        sparse.minutiae.push_back({static_cast<int16_t>(x - 30), static_cast<int16_t>(y + 50), static_cast<int16_t>(45 * i), 1});
    }
    const TemplateBytes t = synthetic::to_template(sparse);
    auto prepared = std::make_unique<f::PreparedTemplate>();
    ASSERT_TRUE(f::prepare_template(t.data(), *prepared));
    EXPECT_TRUE(prepared->full_representatives);
    const float self = match(t, t);
    EXPECT_NEAR(self, 0.42f, 1e-4f);
    EXPECT_EQ(self, f::similarity(*prepared, *prepared));
}

// Comparisons share only the tolerance tables; each thread has its own scratch.
TEST(Matcher, ConcurrentComparisonsGiveTheSameScores) {
    std::vector<TemplateBytes> templates;
    for (uint32_t seed = 0; seed < 8; ++seed) templates.push_back(synthetic::to_template(finger(80 + seed, 50)));
    std::vector<float> expected;
    for (std::size_t i = 0; i < templates.size(); ++i) expected.push_back(match(templates[i], templates[(i + 1) % templates.size()]));

    std::vector<std::vector<float>> seen(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t i = 0; i < templates.size(); ++i) {
                float score = kUntouchedScore;
                f::match_templates(templates[i].data(), templates[(i + 1) % templates.size()].data(), &score);
                seen[t].push_back(score);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::vector<float>& scores : seen) EXPECT_EQ(scores, expected);
}

}  // namespace
