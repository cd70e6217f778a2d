/*
 * Computes the quality score of a square 8-bit image in three steps that must run in this order.
 * background_level samples seven blocks and averages the brightest few. grey_statistics then makes
 * one pass over every pixel, building a histogram and sums and marking as dark each pixel more
 * than kDarkMargin below that background. quality_terms turns the statistics into four bounded
 * terms whose sum is the score. Because the dark split depends on the background, statistics from
 * a different background give a different area, dark and light term.
 */
#include "features/quality_score.h"

#include <algorithm>
#include <functional>

#include "features/feature_tuning.h"

namespace scancore::features {

namespace t = tuning;

namespace {

// Mean (truncated) of the 32 samples of the block whose top-left corner is (column, row).
int block_value(const uint8_t* pixels, int side, int column, int row) {
    // Reads kBackgroundBlockRows rows of kBackgroundBlockColumns samples, each
    // kBackgroundBlockStep bytes apart. The sum is divided by a right shift, so the mean is
    // truncated.
    int sum = 0;
    for (int r = 0; r < t::kBackgroundBlockRows; ++r) {
        // The row offset is computed in 64 bits before being added to the pixel pointer.
        const uint8_t* line = pixels + static_cast<int64_t>(row + r) * side + column;
        for (int c = 0; c < t::kBackgroundBlockColumns; ++c) sum += line[c * t::kBackgroundBlockStep];
    }
    return sum >> t::kBackgroundBlockShift;
}

// The spread runs from the lowest to the highest grey level whose count exceeds kHistogramFloor,
// so a few stray pixels do not widen it. If no level passes the floor, lo and hi both stay 0 and
// the term is 0.
int range_term(const std::array<int64_t, 256>& histogram) {
    int lo = 0;
    int hi = 0;
    for (int level = 0; level < 256; ++level) {
        if (histogram[static_cast<std::size_t>(level)] > t::kHistogramFloor) {
            lo = level;
            break;
        }
    }
    for (int level = 255; level >= 0; --level) {
        if (histogram[static_cast<std::size_t>(level)] > t::kHistogramFloor) {
            hi = level;
            break;
        }
    }
    // The spread is scaled linearly and capped, so any spread of kRangeTermSpan * kRangeTermMax /
    // kRangeTermScale or more scores the maximum.
    return std::min((hi - lo) * t::kRangeTermScale / t::kRangeTermSpan, t::kRangeTermMax);
}

// Averages the pixels that are not dark. When every pixel is dark there is no such mean, and the
// first pixel of the image is used instead.
int light_term(const GreyStatistics& stats, int64_t pixel_count, uint8_t first_pixel) {
    const int64_t light_count = pixel_count - stats.dark_count;
    const int light_mean =
        light_count > 0 ? static_cast<int>(((stats.total_sum - stats.dark_sum) / light_count) & 0xFF) : first_pixel;
    const int term = (light_mean - t::kLightBase) * t::kLightTermScale / t::kLightTermSpan;
    // A light mean below kLightBase would give a negative term; the clamp turns it into 0 and caps
    // bright images at kLightTermMax.
    return std::clamp(term, 0, t::kLightTermMax);
}

// Averages the dark pixels, falling back to the background level when there are none. With that
// fallback the term is usually 0, since the background rarely lies below kDarkCeiling.
int dark_term(const GreyStatistics& stats, int background) {
    const int dark_mean =
        stats.dark_count > 0 ? static_cast<int>((stats.dark_sum / stats.dark_count) & 0xFF) : background;
    if (dark_mean > t::kDarkCeiling) return 0;
    return (t::kDarkCeiling - dark_mean) * t::kDarkTermScale / t::kDarkTermSpan;
}

// The term grows linearly with the dark pixel count and saturates once kAreaFullCount pixels are
// dark. The product is taken in 64 bits, so large counts cannot overflow before the division.
int area_term(int64_t dark_count) {
    if (dark_count >= t::kAreaFullCount) return t::kAreaTermMax;
    return static_cast<int>(dark_count * t::kAreaTermScale / t::kAreaFullCount);
}

}  // namespace

// Seven blocks are sampled: the four corners inset by kBackgroundInset, the middle of the left and
// right edges, and the centre. Each tuple gives a block's top-left corner as (column, row).
int background_level(const uint8_t* pixels, int side) {
    const int inset = t::kBackgroundInset;
    const int far = side - inset;
    const int half = side / 2;
    const int corners[7][2] = {{inset, inset}, {far, inset}, {inset, far}, {far, far},
                               {inset, half},  {far, half},  {half, half}};
    std::array<int, 7> values{};
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = block_value(pixels, side, corners[i][0], corners[i][1]);
    }
    // The descending partial sort moves the kBackgroundBlocksKept brightest block means to the
    // front. Only they are averaged, so dark blocks covered by the print do not pull the
    // background down.
    std::partial_sort(values.begin(), values.begin() + t::kBackgroundBlocksKept, values.end(), std::greater<>());
    int sum = 0;
    for (int i = 0; i < t::kBackgroundBlocksKept; ++i) sum += values[static_cast<std::size_t>(i)];
    return sum / t::kBackgroundBlocksKept;
}

GreyStatistics grey_statistics(const uint8_t* pixels, int side, int background) {
    GreyStatistics stats;
    const int64_t count = static_cast<int64_t>(side) * side;
    for (int64_t i = 0; i < count; ++i) {
        const int v = pixels[i];
        ++stats.histogram[static_cast<std::size_t>(v)];
        stats.total_sum += v;
        // A pixel is dark only when it lies strictly more than kDarkMargin below the background. A
        // pixel exactly kDarkMargin below it counts as light.
        if (v + t::kDarkMargin < background) {
            stats.dark_sum += v;
            ++stats.dark_count;
        }
    }
    return stats;
}

QualityTerms quality_terms(const GreyStatistics& stats, int side, int background, uint8_t first_pixel) {
    QualityTerms terms;
    terms.area = area_term(stats.dark_count);
    terms.dark = dark_term(stats, background);
    // The pixel count is formed in 64 bits, matching the 64-bit dark count that it is reduced by.
    terms.light = light_term(stats, static_cast<int64_t>(side) * side, first_pixel);
    terms.range = range_term(stats.histogram);
    return terms;
}

int image_quality_score(const uint8_t* pixels, int side) {
    // Rejected images return before any pixel is read, so a null pointer is never dereferenced.
    if (pixels == nullptr || side < t::kQualityMinSide || side > t::kQualityMaxSide) return t::kQualityRejected;
    const int background = background_level(pixels, side);
    const GreyStatistics stats = grey_statistics(pixels, side, background);
    // The first pixel is passed along only as light_term's fallback for an image with no light
    // pixels.
    return quality_terms(stats, side, background, pixels[0]).total();
}

}  // namespace scancore::features
