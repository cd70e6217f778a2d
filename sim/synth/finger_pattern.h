// What kind of finger a (person, finger) pair has: its pattern class chosen in natural proportions for
// that finger, the outline of its unrolled skin, and where its cores and deltas lie.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace lyra::synth {

enum class PatternClass { kArch, kTentedArch, kLeftLoop, kRightLoop, kWhorl };

std::string_view pattern_name(PatternClass c);

struct Point2 {
    double x = 0;
    double y = 0;
};

// Fingers are numbered as the capture program numbers them: 0 left thumb ... 4 left little,
// 5 right thumb ... 9 right little.
inline constexpr int kFingerCount = 10;
inline bool is_right_hand(int finger) { return finger >= 5; }
inline int finger_kind(int finger) { return finger % 5; }  // 0 thumb ... 4 little

// Probabilities of arch, tented arch, left loop, right loop, whorl for one finger.
struct PatternOdds {
    double p[5];
};
PatternOdds pattern_odds(int finger);

struct FingerPattern {
    PatternClass pattern = PatternClass::kArch;
    double centreX = 0;       // axis of the finger on the master canvas
    double topY = 0;          // fingertip edge
    double rolledWidth = 0;   // nail to nail
    std::vector<Point2> cores;
    std::vector<Point2> deltas;

    double half_width_at(double y) const;  // half width of the outline at canvas row y (0 above the tip)
    // Signed distance to the outline, positive inside (approximate, in pixels).
    double inside_distance(double x, double y) const;
};

FingerPattern make_finger_pattern(uint64_t person, int finger);

}  // namespace lyra::synth
