#include "features/extraction.h"

#include <algorithm>
#include <vector>

#include "features/bitmap_input.h"
#include "features/extract/extract_stages.h"
#include "features/feature_tuning.h"
#include "features/quality_score.h"
#include "features/template_format.h"

namespace scancore::features {

void extract_features(uint8_t* pixels, int side, uint8_t* feature_template) noexcept {
    if (side < tuning::kMinExtractSide) return;
    try {
        const std::size_t pixel_count = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
        // The stages work on a copy so that a run that ends early leaves the caller's pixels untouched.
        std::vector<uint8_t> working(pixels, pixels + pixel_count);
        std::vector<DetectedMinutia> found;
        found.reserve(kMaxDetectedMinutiae);
        if (extract_minutiae(working.data(), side, found) != ExtractStatus::Ok) return;
        assemble_template(found, side, feature_template);
        std::copy(working.begin(), working.end(), pixels);
    } catch (...) {
        // Allocation failure: the template keeps what step 3 wrote (count and core x zero).
    }
}

int extract_template(uint8_t* bitmap, int64_t length, uint8_t* feature_template) noexcept {
    if (feature_template == nullptr) return tuning::kQualityRejected;
    const std::optional<BitmapPixels> input = accept_bitmap(bitmap, length);
    if (!input) return tuning::kQualityRejected;
    write_le16(feature_template + kCountOffset, 0);
    write_le16(feature_template + kCoreXOffset, 0);
    extract_features(input->pixels, input->side, feature_template);
    return image_quality_score(input->pixels, input->side);
}

}  // namespace scancore::features
