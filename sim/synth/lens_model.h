// The scanner's optics: where each sensor pixel looks on the platen (barrel distortion about an
// off-centre optical axis, a prism keystone and a slight anamorphic stretch) and how much light reaches
// it (vignetting, a tilted light source, a soft hot spot). Platen coordinates are the undistorted sensor
// coordinates, in sensor pixels of 1/500 inch.
#pragma once

#include "finger_pattern.h"

namespace lyra::synth {

class LensModel {
public:
    LensModel(int sensorWidth, int sensorHeight);

    int sensor_width() const { return width_; }
    int sensor_height() const { return height_; }
    Point2 optical_centre() const { return {cx_, cy_}; }

    // Where sensor pixel (sx, sy) looks on the platen.
    Point2 sensor_to_platen(double sx, double sy) const;
    // Where platen point (px, py) appears on the sensor (inverse of the above, by Newton steps).
    Point2 platen_to_sensor(double px, double py) const;
    // Relative illumination seen at sensor pixel (sx, sy), at most about 1.
    double illumination(double sx, double sy) const;

private:
    int width_;
    int height_;
    double cx_;
    double cy_;
};

}  // namespace lyra::synth
