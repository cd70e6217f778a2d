#include "features/extract/extract_stages.h"

namespace scancore::features {

// Placeholder until the stages exist: no stage finds foreground yet, so nothing is extracted and the
// image stays as it was.
ExtractStatus extract_minutiae(uint8_t* /*image*/, int /*side*/, std::vector<DetectedMinutia>& minutiae) noexcept {
    minutiae.clear();
    return ExtractStatus::NoForeground;
}

}  // namespace scancore::features
