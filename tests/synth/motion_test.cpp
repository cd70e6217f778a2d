// Fingers on the platen: flat placement over time, rolls across the sensor without slipping, slips,
// control commands, scenarios and the endless demo.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>

#include "physics_fixture.h"

using namespace synthtest;

namespace {

// Mask entries are 0 or 1, so the sum counts contact pixels; the 0L seed makes the accumulator a
// long.
long count(const std::vector<uint8_t>& mask) { return std::accumulate(mask.begin(), mask.end(), 0L); }

// Columns (0 ... 639) that hold contact.
std::vector<int> contact_columns(const std::vector<uint8_t>& mask) {
    std::vector<int> cols;
    for (int x = 0; x < 640; ++x) {
        int n = 0;
        for (int y = 0; y < 640; ++y) n += mask[static_cast<size_t>(y * 640 + x)];
        // A column counts only with more than 20 contact pixels, so a few stray pixels do not
        // widen the strip.
        if (n > 20) cols.push_back(x);
    }
    return cols;
}

// Tests that only follow the pose over time render a tiny window.
lyrasim::SensorState tiny_window() {
    lyrasim::SensorState s = default_sensor_state();
    // Only 16 x 16 pixels are rendered per frame; these tests read pose() rather than the image.
    s.windowWidth = s.windowHeight = 16;
    return s;
}

class Motion : public ::testing::Test {
protected:
    // blank_ is captured before any command, so each contact mask compares against the empty
    // platen at the same sensor state.
    Motion() : physics_(quiet_options()), clock_(physics_, default_sensor_state()) { blank_ = clock_.advance(0.1); }
    PlatenPhysics physics_;
    FrameClock clock_;
    std::vector<uint8_t> blank_;
};

}  // namespace

TEST_F(Motion, FlatFingerGrowsHoldsAndLifts) {
    ASSERT_TRUE(clock_.command("finger place 4"));
    // The finger is sampled 0.14 s after placing, then 0.6 s later, then 2 s later. The contact
    // must grow by more than half and then hold within 5%.
    const long touching = count(contact_mask(clock_.advance(0.14), blank_));
    const long pressed = count(contact_mask(clock_.advance(0.6), blank_));
    const long held = count(contact_mask(clock_.advance(2.0), blank_));
    EXPECT_GT(touching, 500);
    EXPECT_GT(pressed, touching * 3 / 2);
    EXPECT_NEAR(static_cast<double>(held), static_cast<double>(pressed), pressed * 0.05);
    ASSERT_TRUE(clock_.command("finger lift"));
    EXPECT_LT(count(contact_mask(clock_.advance(0.14), blank_)), held);
    // Half a second after the lift, no contact may remain and the pose must be absent.
    EXPECT_EQ(count(contact_mask(clock_.advance(0.5), blank_)), 0);
    EXPECT_EQ(physics_.pose().kind, MotionKind::kAbsent);
}

TEST_F(Motion, RollSweepsTheStripAcrossMostOfTheWidthInItsDirection) {
    for (const char* dir : {"ltr", "rtl"}) {
        ASSERT_TRUE(clock_.command(std::string("finger roll 2 ") + dir + " 1.0"));
        std::vector<uint8_t> covered(640, 0);
        std::vector<double> centres;
        // At most 60 frames of 1/15 s (4 s) are taken, stopping as soon as the roll has lifted.
        for (int k = 0; k < 60 && physics_.pose().kind != MotionKind::kAbsent; ++k) {
            const auto cols = contact_columns(contact_mask(clock_.advance(1.0 / 15), blank_));
            if (cols.empty()) continue;
            for (int c : cols) covered[static_cast<size_t>(c)] = 1;
            // The strip's centre is the midpoint between its first and last contact column.
            centres.push_back((cols.front() + cols.back()) / 2.0);
            EXPECT_LT(cols.back() - cols.front(), 320) << "a strip, not the whole finger";
        }
        EXPECT_EQ(physics_.pose().kind, MotionKind::kAbsent) << "the roll ends by lifting";
        // The columns touched over the whole roll must cover more than 384 of the 640.
        EXPECT_GT(std::accumulate(covered.begin(), covered.end(), 0), 640 * 6 / 10) << dir;
        ASSERT_GT(centres.size(), 20u);
        const double travel = centres.back() - centres.front();
        // Travel is negated for rtl, so both directions need more than 250 px of movement their
        // own way.
        EXPECT_GT(std::string(dir) == "ltr" ? travel : -travel, 250.0) << dir;
        clock_.advance(0.5);
    }
}

TEST_F(Motion, RolledSkinDoesNotSlipUnlessToldTo) {
    // The horizontal shift that best matches two frames where both touch: 0 while the skin is laid down
    // without slipping, the slip once the finger slides.
    auto best_shift = [&](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        const auto ma = contact_mask(a, blank_), mb = contact_mask(b, blank_);
        int best = 0;
        double bestDiff = 1e9;
        // Shifts of -8 to 8 are tried. Columns 10 to 629 keep x + shift inside the row. A shift
        // with 500 or fewer pixels touching in both frames scores 1e9 and cannot win. With the
        // strict < a tie keeps the first, more negative shift.
        for (int shift = -8; shift <= 8; ++shift) {
            long diff = 0, n = 0;
            for (int y = 0; y < 640; ++y)
                for (int x = 10; x < 630; ++x) {
                    const size_t i = static_cast<size_t>(y * 640 + x), j = i + static_cast<size_t>(shift);
                    if (!ma[i] || !mb[j]) continue;
                    diff += std::abs(a[i] - b[j]);
                    ++n;
                }
            const double mean = n > 500 ? static_cast<double>(diff) / n : 1e9;
            if (mean < bestDiff) {
                bestDiff = mean;
                best = shift;
            }
        }
        return best;
    };
    ASSERT_TRUE(clock_.command("finger roll 5 ltr 1.0"));
    // After 1 s of rolling, two consecutive frames must line up with no shift.
    clock_.advance(1.0);
    const auto before = clock_.advance(1.0 / 15);
    const auto rolled = clock_.advance(1.0 / 15);
    EXPECT_EQ(best_shift(before, rolled), 0);
    ASSERT_TRUE(clock_.command("finger slip 5"));
    const auto slipped = clock_.advance(2.0 / 15);
    // Two frames after slip 5, the skin must appear moved by 5 px.
    EXPECT_EQ(best_shift(rolled, slipped), 5);
}

// This drives FingerMotion directly with no rendering. The two rolls differ only in the third
// argument. The loop records the first 0.01 s step at which each reports idle, with 0 meaning not
// yet found.
TEST(MotionTimeline, FasterRollsEndSooner) {
    FingerMotion slow, fast;
    slow.roll(0, true, 1.0, 0.0);
    fast.roll(0, true, 2.0, 0.0);
    double tSlow = 0, tFast = 0;
    for (double t = 0; t < 10; t += 0.01) {
        if (tSlow == 0 && slow.idle(t)) tSlow = t;
        if (tFast == 0 && fast.idle(t)) tFast = t;
    }
    EXPECT_GT(tSlow, 2.0);
    EXPECT_LT(tFast, tSlow * 0.7);
    // stripOffset must grow between 0.5 s and 1.0 s into the roll.
    EXPECT_GT(slow.pose(1.0).stripOffset, slow.pose(0.5).stripOffset);
}

TEST(Control, AcceptsTheFingerCommandsAndRejectsMalformedOnes) {
    PlatenPhysics physics(quiet_options());
    struct Case {
        std::vector<std::string> words;
        bool ok;
    };
    // The cases show that finger numbers 10 and -1 are refused, the direction is ltr or rtl, a
    // speed of 0 or a word is refused, slip works with or without an amount but not 9000, and lift
    // takes no argument.
    const Case cases[] = {
        {{"finger", "place", "3"}, true},        {{"finger", "roll", "3"}, true},
        {{"finger", "roll", "3", "rtl", "2.5"}, true}, {{"finger", "slip"}, true},
        {{"finger", "slip", "-8"}, true},        {{"finger", "lift"}, true},
        {{"finger", "target"}, true},            {{"finger", "demo", "off"}, true},
        {{"finger", "status"}, true},            {{"finger", "place", "10"}, false},
        {{"finger", "place", "-1"}, false},      {{"finger", "place", "3x"}, false},
        {{"finger", "place"}, false},            {{"finger", "roll", "3", "up"}, false},
        {{"finger", "roll", "3", "ltr", "0"}, false}, {{"finger", "roll", "3", "ltr", "fast"}, false},
        {{"finger", "slip", "9000"}, false},     {{"finger", "lift", "now"}, false},
        {{"finger", "dance"}, false},            {{"finger"}, false},
        {{"place", "3"}, false},                 {{"finger", "demo", "maybe"}, false},
    };
    for (const auto& c : cases) {
        std::string reply;
        // The message prints the word count and the second word to identify the failing case.
        EXPECT_EQ(physics.control(c.words, reply), c.ok) << c.words.size() << " words: " << (c.words.size() > 1 ? c.words[1] : "");
        // Every refusal must put a reason in reply.
        EXPECT_TRUE(c.ok || !reply.empty()) << "a refusal says why";
    }
}

TEST(Scenario, ParsesTimedCommandsAndReportsTheBadLine) {
    std::vector<ScenarioEvent> events;
    std::string error;
    // Comment and blank lines are skipped, finger is supplied when a command omits it, and events
    // come out ordered by time (0.5 before 2.0).
    ASSERT_TRUE(parse_scenario("# a test\n\n2.0 lift\n0.5 finger place 2\n", events, error));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].time, 0.5);
    EXPECT_EQ(events[0].words, (std::vector<std::string>{"finger", "place", "2"}));
    EXPECT_EQ(events[1].words, (std::vector<std::string>{"finger", "lift"}));
    EXPECT_FALSE(parse_scenario("1.0 place 1\nsoon lift\n", events, error));
    EXPECT_NE(error.find("line 2"), std::string::npos);
    // A line with a time but no command is refused.
    EXPECT_FALSE(parse_scenario("3.0\n", events, error));
}

TEST(Scenario, RunsOnTheFrameClock) {
    PhysicsOptions o = quiet_options();
    o.scenario = "0.5 place 2\n1.5 lift\n2.5 roll 2 rtl 2\n";
    PlatenPhysics physics(o);
    FrameClock clock(physics, tiny_window());
    // The cumulative times checked are 0.4 s (before the place), 0.7 s (placed), 2.0 s (after the
    // lift at 1.5) and 2.6 s (rolling since 2.5).
    clock.advance(0.4);
    EXPECT_EQ(physics.pose().kind, MotionKind::kAbsent);
    clock.advance(0.3);
    EXPECT_EQ(physics.pose().kind, MotionKind::kFlat);
    EXPECT_EQ(physics.pose().finger, 2);
    clock.advance(1.3);
    EXPECT_EQ(physics.pose().kind, MotionKind::kAbsent);
    clock.advance(0.6);
    EXPECT_EQ(physics.pose().kind, MotionKind::kRoll);
}

TEST(Demo, PlacesAndRollsFingersOnItsOwn) {
    PhysicsOptions o = quiet_options();
    o.demo = true;
    PlatenPhysics physics(o);
    FrameClock clock(physics, tiny_window());
    bool sawFlat = false, sawRoll = false, sawSecondFinger = false;
    // The demo goes on to a finger once it is built (in the background); wait for that in real time,
    // bounded generously for slow sanitizer builds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    // The loop runs until a flat pose, a roll and finger 1 have all been seen, or until 4 minutes
    // have passed.
    while (!(sawFlat && sawRoll && sawSecondFinger) && std::chrono::steady_clock::now() < deadline) {
        const FingerPose before = physics.pose();
        clock.advance(1.0 / 15);
        const FingerPose p = physics.pose();
        sawFlat |= p.kind == MotionKind::kFlat;
        sawRoll |= p.kind == MotionKind::kRoll;
        sawSecondFinger |= p.kind != MotionKind::kAbsent && p.finger == 1;
        // The thread sleeps only while the platen stayed empty across the step, giving the
        // background build time without slowing steps that have a finger down.
        if (before.kind == MotionKind::kAbsent && p.kind == MotionKind::kAbsent)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(sawFlat);
    EXPECT_TRUE(sawRoll);
    EXPECT_TRUE(sawSecondFinger);
}

TEST(Concurrency, CommandsWhileFramesAreRendered) {
    // The frame clock renders on one thread while control commands arrive on another (as in lyrasim);
    // the sanitizer builds check the locking.
    PhysicsOptions o = quiet_options();
    o.demo = true;  // the prefetch thread runs too
    PlatenPhysics physics(o);
    std::atomic<bool> done{false};
    std::thread frames([&] {
        lyrasim::SensorState s = tiny_window();
        std::vector<uint8_t> frame(16 * 16);
        // Each render gets the next frame index, and the loop ends once done is set.
        for (uint64_t i = 0; !done; ++i) physics.render(s, i, frame.data());
    });
    const std::vector<std::vector<std::string>> commands = {
        {"finger", "place", "0"}, {"finger", "slip", "3"}, {"finger", "lift"}, {"finger", "roll", "0", "rtl", "3"},
        {"finger", "status"},     {"finger", "target"},    {"finger", "demo", "on"}};
    // Three rounds of seven commands must all be accepted while frames are rendered concurrently.
    for (int round = 0; round < 3; ++round) {
        for (const auto& c : commands) {
            std::string reply;
            EXPECT_TRUE(physics.control(c, reply)) << reply;
        }
    }
    done = true;
    // The render thread is joined before physics goes out of scope, since the thread holds a
    // reference to it.
    frames.join();
}
