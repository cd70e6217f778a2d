/*
 * Reads a raw template's count, core and minutia records into a MinutiaSet; the count byte is both
 * checked and capped at kMaxTemplateMinutiae.
 */
#include "features/match/minutia_set.h"

#include <algorithm>

namespace scancore::features {

bool count_byte_acceptable(const uint8_t* feature_template) {
    // Reads only the byte at kCountOffset, so the caller must pass a complete template.
    return feature_template[kCountOffset] <= kMaxTemplateMinutiae;
}

int usable_minutia_count(const uint8_t* feature_template) {
    // The cap keeps read_minutia_set within the minutiae array's kMaxTemplateMinutiae entries.
    return std::min<int>(feature_template[kCountOffset], kMaxTemplateMinutiae);
}

void read_minutia_set(const uint8_t* feature_template, MinutiaSet& set) {
    set.count = usable_minutia_count(feature_template);
    set.core.x = read_le16(feature_template + kCoreXOffset);
    set.core.y = read_le16(feature_template + kCoreYOffset);
    set.core.direction = read_le16(feature_template + kCoreDirectionOffset);
    // Entries past count keep whatever the set held before.
    for (int i = 0; i < set.count; ++i) {
        const uint8_t* record = feature_template + record_offset(i);
        TemplateMinutia& m = set.minutiae[static_cast<std::size_t>(i)];
        m.x = read_le16(record + kRecordXOffset);
        m.y = read_le16(record + kRecordYOffset);
        m.direction = read_le16(record + kRecordDirectionOffset);
        m.clarity = read_le16(record + kRecordClarityOffset);
    }
}

}  // namespace scancore::features
