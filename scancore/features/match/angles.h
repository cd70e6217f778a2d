// Angle differences brought into one turn the way the matcher does it: by adding or subtracting a full
// turn once (differences of values already within one turn then land in range).
#pragma once

#include <numbers>

namespace scancore::features {

// Into -179..180 degrees.
inline int wrap_degrees(int degrees) {
    if (degrees > 180) return degrees - 360;
    if (degrees < -179) return degrees + 360;
    return degrees;
}

// Into -pi..pi radians, in single precision.
inline float wrap_radians(float radians) {
    constexpr float pi = std::numbers::pi_v<float>;
    if (radians > pi) return radians - 2.0f * pi;
    if (radians < -pi) return radians + 2.0f * pi;
    return radians;
}

}  // namespace scancore::features
