// The two feature exports of the standard interface: the channel check, the caller's buffers, then
// the C++ call.
#include "api/channel_check.h"
#include "api/writable_memory.h"
#include "features/bitmap_input.h"
#include "features/extraction.h"
#include "features/match/matcher.h"
#include "features/template_format.h"
#include "livescan.h"

namespace {

namespace f = scancore::features;

int checked_channel() noexcept {
    try {
        return scancore::select_channel(scancore::active_channel());
    } catch (...) {
        return LIVESCAN_ERR_PARAMETER;
    }
}

// The template is a fixed-size output and the image is rewritten in place: both must be writable
// (a bad pointer gives -1 rather than a crash). Lengths out of range are left to the extraction's
// own checks, so nothing is probed for them.
bool extraction_buffers_writable(unsigned char* image, int length, unsigned char* feature_template) {
    if (!scancore::is_writable(feature_template, f::kTemplateBytes)) return false;
    if (length < f::kMinBitmapLength || length > f::kMaxBitmapLength) return true;
    return scancore::is_writable(image, static_cast<size_t>(length));
}

}  // namespace

CVLYRA_API int CVLYRA_CALL LIVESCAN_FeatureExtractMem(unsigned char* image, int length,
                                                      unsigned char* feature_template) {
    const int channel = checked_channel();
    if (channel != LIVESCAN_SUCCESS) return channel;
    if (!extraction_buffers_writable(image, length, feature_template)) return LIVESCAN_ERR_PARAMETER;
    return f::extract_template(image, length, feature_template);
}

CVLYRA_API int CVLYRA_CALL LIVESCAN_FeatureMatchMem(unsigned char* first, unsigned char* second, float* score) {
    const int channel = checked_channel();
    if (channel != LIVESCAN_SUCCESS) return channel;
    if (!scancore::is_writable(score, sizeof *score)) return LIVESCAN_ERR_PARAMETER;
    return f::match_templates(first, second, score);
}
