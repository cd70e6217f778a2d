// Fingers on the platen over time: nothing; a finger placed flat (contact grows, holds, lifts); a finger
// rolled nail to nail (touches on one side, the contact strip travels across while the skin is laid down
// without slipping, lifts on the other side); slips (the skin slides on the glass); lifting.
// Times are seconds on the frame clock. Pure state: the owner serialises calls.
#pragma once

namespace lyra::synth {

enum class MotionKind { kAbsent, kFlat, kRoll, kTarget };

struct FingerPose {
    MotionKind kind = MotionKind::kAbsent;
    int finger = 0;
    double level = 0;         // pressure, 0 ... 1
    double spread = 0;        // flat: contact size relative to full, 0 ... 1
    double stripOffset = 0;   // roll: strip centre relative to the finger axis, in rolled widths (-0.5 ... 0.5)
    double slipX = 0;         // the skin's slide on the glass so far, pixels
    double slipY = 0;
};

class FingerMotion {
public:
    void place(int finger, double now);
    void roll(int finger, bool leftToRight, double speed, double now);
    void show_target(double now);
    void slip(double pixels, double now);
    void lift(double now);

    FingerPose pose(double t) const;
    // True once everything placed has been lifted again (nothing on the platen from t on).
    bool idle(double t) const;

private:
    MotionKind kind_ = MotionKind::kAbsent;
    int finger_ = 0;
    double start_ = 0;
    double liftAt_ = -1;       // < 0: not lifting
    bool leftToRight_ = true;
    double speed_ = 1;
    double slipFrom_ = 0;      // slip already complete before the latest slip
    double slipAmount_ = 0;    // latest slip
    double slipAt_ = -1;
};

}  // namespace lyra::synth
