// The minutia extraction pipeline: preparation, ridge enhancement and binarisation, thinning and
// minutia detection, run on one square working image.
#pragma once

#include <cstdint>
#include <vector>

namespace scancore::features {

inline constexpr int kMaxDetectedMinutiae = 150;

enum class MinutiaType : uint8_t { Ending = 0, Bifurcation = 1 };

struct DetectedMinutia {
    int x = 0;          // column, from the left, starting at 0
    int y = 0;          // index of the stored row (row r of the working image)
    int direction = 0;  // whole degrees, -179..180, counter-clockwise from +x, up = smaller row index
    int clarity = 0;    // 1..8, 1 the clearest
    MinutiaType type = MinutiaType::Ending;
};

enum class ExtractStatus { Ok, NoForeground };

// Runs every extraction stage on the side x side working image `image` (row-major, `side` bytes a row,
// row r = stored row r). On Ok the image holds the thinned ridge image and `minutiae` the detected
// minutiae in raster order (at most kMaxDetectedMinutiae). On NoForeground the image is unchanged and
// `minutiae` is empty. Requires side >= 32. Throws nothing; allocation failure reports NoForeground.
ExtractStatus extract_minutiae(uint8_t* image, int side, std::vector<DetectedMinutia>& minutiae) noexcept;

}  // namespace scancore::features
