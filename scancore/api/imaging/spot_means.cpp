#include "api/imaging/spot_means.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>

#include "api/imaging/imaging_tuning.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define CVLYRA_SPOTS_AVX2 1
#endif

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

using AreaMeans = std::array<int, kBackgroundBlocksPerSide * kBackgroundBlocksPerSide>;

// The spot means of the 64 blocks of one 64 x 64 area, block row by block row.
void area_means_portable(const uint8_t* image, int width, int x, int y, AreaMeans& means) {
    size_t k = 0;
    for (int by = 0; by < kBackgroundBlocksPerSide; ++by)
        for (int bx = 0; bx < kBackgroundBlocksPerSide; ++bx)
            means[k++] = spot_mean(image, width, x + bx * kSpotRows, y + by * kSpotRows);
}

#if defined(CVLYRA_SPOTS_AVX2)
static_assert(kBackgroundAreaSide == 64 && kSpotRows == 8 && kSpotColumns == 4 && kSpotColumnStep == 2 &&
                  kSpotShift == 5,
              "the vector loop reads the even columns of 64-pixel rows, eight rows per spot");

// The same means, eight blocks at a time: the even bytes of each 64-pixel row are summed over the eight
// rows of a block row as 16-bit lanes (at most 8 x 255), then every four neighbouring lanes (one block)
// are added. The means come out in another order, which taking the largest does not mind.
__attribute__((target("avx2"))) void area_means_avx2(const uint8_t* image, int width, int x, int y,
                                                     AreaMeans& means) {
    const __m256i even = _mm256_set1_epi16(0x00FF);
    const __m256i ones = _mm256_set1_epi16(1);
    for (int by = 0; by < kBackgroundBlocksPerSide; ++by) {
        const uint8_t* row = image + static_cast<ptrdiff_t>(y + by * kSpotRows) * width + x;
        __m256i left = _mm256_setzero_si256();
        __m256i right = _mm256_setzero_si256();
        for (int r = 0; r < kSpotRows; ++r, row += width) {
            left = _mm256_add_epi16(
                left, _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row)), even));
            right = _mm256_add_epi16(
                right,
                _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 32)), even));
        }
        const __m256i sums = _mm256_hadd_epi32(_mm256_madd_epi16(left, ones), _mm256_madd_epi16(right, ones));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(means.data() + by * kBackgroundBlocksPerSide),
                            _mm256_srli_epi32(sums, kSpotShift));
    }
}
#endif

// One 64 x 64 background area: the mean of the 8 brightest of its 64 block spot means. Every pixel read
// lies inside the area (its last column is never needed, but a 64-byte row read includes it).
int area_level(const uint8_t* image, int width, int x, int y) {
    AreaMeans means{};
#if defined(CVLYRA_SPOTS_AVX2)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        area_means_avx2(image, width, x, y, means);
    else
        area_means_portable(image, width, x, y, means);
#else
    area_means_portable(image, width, x, y, means);
#endif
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

std::array<BackgroundArea, kBackgroundAreas> background_areas(int width, int height) {
    const int near = kBackgroundNearInset;
    const int right = width - kBackgroundFarInset;
    const int bottom = height - kBackgroundFarInset;
    return {{{near, near}, {right, height / 2}, {right, bottom}, {near, height / 2}, {width / 2, near}}};
}

int measure_background(const uint8_t* image, int width, int height) {
    if (image == nullptr || width < kBackgroundMinSide || height < kBackgroundMinSide) return 0;
    const std::array<BackgroundArea, kBackgroundAreas> corners = background_areas(width, height);
    std::array<int, kBackgroundAreas> areas{};
    for (size_t a = 0; a < areas.size(); ++a) areas[a] = area_level(image, width, corners[a].x, corners[a].y);
    return mean_of_largest(areas, kBackgroundAreasAveraged);
}

}  // namespace scancore::imaging
