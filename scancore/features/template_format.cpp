/*
 * Writes detected minutiae into the fixed little-endian template layout declared alongside.
 */
#include "features/template_format.h"

#include <algorithm>

namespace scancore::features {

void assemble_template(std::span<const DetectedMinutia> found, int side, uint8_t* feature_template) {
    // Minutiae beyond kMaxTemplateMinutiae are dropped, and the count field holds the clamped
    // number.
    const int count = static_cast<int>(std::min<std::size_t>(found.size(), kMaxTemplateMinutiae));
    write_le16(feature_template + kCountOffset, count);
    write_le16(feature_template + kCoreXOffset, 0);
    write_le16(feature_template + kCoreYOffset, 0);
    write_le16(feature_template + kCoreDirectionOffset, 0);
    for (int i = 0; i < count; ++i) {
        const DetectedMinutia& m = found[static_cast<std::size_t>(i)];
        uint8_t* record = feature_template + record_offset(i);
        write_le16(record + kRecordXOffset, m.x);
        // The row is stored as side - y, which flips the vertical axis into template coordinates.
        write_le16(record + kRecordYOffset, side - m.y);
        write_le16(record + kRecordDirectionOffset, m.direction);
        write_le16(record + kRecordClarityOffset, m.clarity);
    }
    // record_offset(99) is 800 and record_offset(100) is 808. The trailing field is therefore
    // written for up to 99 records and skipped for 100, where it would overwrite record 99.
    if (record_offset(count) <= kTrailingFieldOffset) {
        write_le16(feature_template + kTrailingFieldOffset, 0);
    }
}

}  // namespace scancore::features
