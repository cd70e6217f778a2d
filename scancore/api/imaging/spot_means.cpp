#include "api/imaging/spot_means.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>

#include "api/imaging/imaging_tuning.h"

namespace scancore::imaging {

namespace {

// Mean of the `count` largest values, which are moved to the front.
template <size_t N>
int mean_of_largest(std::array<int, N>& values, int count) {
    std::partial_sort(values.begin(), values.begin() + count, values.end(), std::greater<int>());
    int sum = 0;
    for (int k = 0; k < count; ++k) sum += values[static_cast<size_t>(k)];
    return sum / count;
}

// One 64 x 64 background area: the mean of the 8 brightest of its 64 block spot means.
int area_level(const uint8_t* image, int width, int x, int y) {
    std::array<int, kBackgroundBlocksPerSide * kBackgroundBlocksPerSide> means{};
    size_t k = 0;
    for (int by = 0; by < kBackgroundBlocksPerSide; ++by)
        for (int bx = 0; bx < kBackgroundBlocksPerSide; ++bx)
            means[k++] = spot_mean(image, width, x + bx * kSpotRows, y + by * kSpotRows);
    return mean_of_largest(means, kBackgroundBlocksAveraged);
}

}  // namespace

int spot_mean(const uint8_t* image, int width, int x, int y) {
    int sum = 0;
    const uint8_t* row = image + static_cast<ptrdiff_t>(y) * width + x;
    for (int r = 0; r < kSpotRows; ++r, row += width) {
        for (int c = 0; c < kSpotColumns; ++c) sum += row[c * kSpotColumnStep];
    }
    return sum >> kSpotShift;
}

int spot_brightness(const uint8_t* image, int width, int height) {
    if (image == nullptr || width < kBrightnessMinSide || height < kBrightnessMinSide) return 0;
    const int near = kBrightnessInset;
    const int right = width - kBrightnessInset;
    const int bottom = height - kBrightnessInset;
    const int spots[kBrightnessSpots][2] = {{near, near},       {right, near},       {near, bottom},
                                            {right, bottom},    {near, height / 2},  {right, height / 2},
                                            {width / 2, height / 2}};
    std::array<int, kBrightnessSpots> means{};
    for (size_t s = 0; s < means.size(); ++s) means[s] = spot_mean(image, width, spots[s][0], spots[s][1]);
    return mean_of_largest(means, kBrightnessSpotsAveraged);
}

int measure_background(const uint8_t* image, int width, int height) {
    if (image == nullptr || width < kBackgroundMinSide || height < kBackgroundMinSide) return 0;
    const int near = kBackgroundNearInset;
    const int right = width - kBackgroundFarInset;
    const int bottom = height - kBackgroundFarInset;
    const int corners[kBackgroundAreas][2] = {
        {near, near}, {right, height / 2}, {right, bottom}, {near, height / 2}, {width / 2, near}};
    std::array<int, kBackgroundAreas> areas{};
    for (size_t a = 0; a < areas.size(); ++a) areas[a] = area_level(image, width, corners[a][0], corners[a][1]);
    return mean_of_largest(areas, kBackgroundAreasAveraged);
}

}  // namespace scancore::imaging
