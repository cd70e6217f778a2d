/*
 * Computes the pose of one finger on the platen at any time t from a few stored events. place,
 * roll and show_target start a motion, and slip and lift add to it. pose rebuilds level, spread,
 * strip position and slip from those stored times on every call. Every transition goes through the
 * same smooth ramp, so poses change continuously with t. A roll ends by itself when its travel is
 * done, even if lift is never called.
 */
#include "finger_motion.h"

#include <algorithm>
#include <cmath>

#include "tuning.h"

namespace lyra::synth {
namespace {

// Smoothstep from 0 before t0 to 1 after t1, flat at both ends; halfway gives x = 0.5 and a result
// of 0.5. t0 and t1 must differ.
double ramp(double t0, double t1, double t) {
    const double x = std::clamp((t - t0) / (t1 - t0), 0.0, 1.0);
    return x * x * (3 - 2 * x);
}

// Speed is floored at 0.05, so a zero or negative speed gives 20 times the speed-1 roll time
// instead of dividing by zero.
double roll_duration(double speed) { return tuning::kRollTimeAtSpeed1 / std::max(0.05, speed); }

// Where the strip is at the moment of touch and at the moment of lift, in rolled widths from the axis.
constexpr double kStripTravel = 0.5 - tuning::kRollStripRatio * 0.55;

}  // namespace

void FingerMotion::place(int finger, double now) {
    kind_ = MotionKind::kFlat;
    finger_ = finger;
    start_ = now;
    liftAt_ = -1;
    slipFrom_ = slipAmount_ = 0;
    slipAt_ = -1;
}

void FingerMotion::roll(int finger, bool leftToRight, double speed, double now) {
    place(finger, now);
    kind_ = MotionKind::kRoll;
    leftToRight_ = leftToRight;
    speed_ = speed;
}

void FingerMotion::show_target(double now) {
    place(0, now);
    kind_ = MotionKind::kTarget;
}

void FingerMotion::slip(double pixels, double now) {
    if (kind_ == MotionKind::kAbsent) return;
    // A new slip during an unfinished one banks only the part already done, so the pose does not
    // jump. The rest of the earlier slip is dropped.
    if (slipAt_ >= 0) slipFrom_ += slipAmount_ * ramp(slipAt_, slipAt_ + tuning::kSlipTime, now);
    slipAmount_ = pixels;
    slipAt_ = now;
}

void FingerMotion::lift(double now) {
    if (kind_ == MotionKind::kAbsent) return;
    // An existing lift time is replaced only by an earlier one.
    if (liftAt_ < 0 || liftAt_ > now) liftAt_ = now;
}

bool FingerMotion::idle(double t) const {
    if (kind_ == MotionKind::kAbsent) return true;
    return pose(t).kind == MotionKind::kAbsent;
}

FingerPose FingerMotion::pose(double t) const {
    FingerPose p;
    if (kind_ == MotionKind::kAbsent || t < start_) return p;
    p.finger = finger_;
    p.kind = kind_;
    const double slip = slipFrom_ + (slipAt_ >= 0 ? slipAmount_ * ramp(slipAt_, slipAt_ + tuning::kSlipTime, t) : 0.0);

    double liftAt = liftAt_;
    double rollT = 0;  // 0 ... 1 across the finger
    if (kind_ == MotionKind::kRoll) {
        const double touchEnd = start_ + tuning::kRollTouchTime;
        const double rollEnd = touchEnd + roll_duration(speed_);
        // A roll lifts at rollEnd at the latest.
        if (liftAt < 0 || liftAt > rollEnd) liftAt = rollEnd;
        rollT = ramp(touchEnd, rollEnd, t);
        const double dir = leftToRight_ ? 1.0 : -1.0;
        p.stripOffset = dir * (-kStripTravel + 2.0 * kStripTravel * rollT);
        p.slipX = dir * slip;
        p.level = ramp(start_, touchEnd, t);
        p.spread = 1.0;
    } else {
        p.level = ramp(start_, start_ + tuning::kPlaceTime, t);
        p.spread = 0.45 + 0.55 * p.level;
        p.slipX = slip;
    }
    if (liftAt >= 0 && t >= liftAt) {
        const double lifting = 1.0 - ramp(liftAt, liftAt + (kind_ == MotionKind::kRoll ? tuning::kRollLiftTime : tuning::kLiftTime), t);
        if (lifting <= 0.0) return FingerPose{};
        p.level *= lifting;
        if (kind_ != MotionKind::kRoll) p.spread = 0.45 + 0.55 * p.level;
    }
    if (kind_ == MotionKind::kTarget) p.level = 1.0;
    return p;
}

}  // namespace lyra::synth
