// The image quality score: 0..108 from the area, darkness, lightness and grey range of a square
// 8-bit image, or -1 for an image the score is not defined for.
#pragma once

#include <array>
#include <cstdint>

namespace scancore::features {

// The four terms of the score, kept apart so that callers and tests can see what drove it.
struct QualityTerms {
    int area = 0;   // 0..50: how much of the image is darker than the background
    int dark = 0;   // 0..38: how dark the dark pixels are
    int light = 0;  // 0..10: how light the remaining pixels are
    int range = 0;  // 0..10: spread of the grey levels in use
    int total() const { return area + dark + light + range; }
};

// Grey statistics of one pass over the image.
struct GreyStatistics {
    std::array<int64_t, 256> histogram{};
    int64_t total_sum = 0;
    int64_t dark_sum = 0;
    int64_t dark_count = 0;
};

// Background level: mean of the three brightest of seven sample blocks. Requires side >= 64.
int background_level(const uint8_t* pixels, int side);
GreyStatistics grey_statistics(const uint8_t* pixels, int side, int background);
QualityTerms quality_terms(const GreyStatistics& stats, int side, int background, uint8_t first_pixel);

// The score of `pixels` (side rows of side bytes); -1 when pixels is null or side is outside 160..2500.
int image_quality_score(const uint8_t* pixels, int side);

}  // namespace scancore::features
