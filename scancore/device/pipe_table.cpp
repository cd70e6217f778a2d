/*
 * Works out whether a driver pipe table is in the 32-bit or the 64-bit kernel layout, then reads
 * its pipe records into a PipeTable. detect_pipe_layout compares the table's leading u16 length
 * with the total each layout would give for its own pipe count. parse_pipe_table uses the chosen
 * layout's offsets and checks the count and the record span before it copies each record's
 * endpoint address and pipe type.
 */
#include "device/pipe_table.h"

namespace scancore::device {

namespace {

using lyra::proto::PipeTableLayout;

const PipeTableLayout& layout_of(PipeLayout layout) {
    return layout == PipeLayout::Bits64 ? lyra::proto::kPipeTable64 : lyra::proto::kPipeTable32;
}

// True only when the count can be read, is at most kMaxPipes, and the leading u16 equals
// firstRecordOffset + recordBytes x count. For example, with the header's 32-bit sizes, three
// pipes must declare 16 + 20 x 3 = 76.
bool length_matches(const uint8_t* bytes, size_t size, const PipeTableLayout& layout) {
    if (size < layout.countOffset + 4) return false;
    const uint32_t declared = lyra::proto::get_u16(bytes);
    const uint32_t count = lyra::proto::get_u32(bytes + layout.countOffset);
    return count <= lyra::proto::kMaxPipes && declared == layout.firstRecordOffset + layout.recordBytes * count;
}

}  // namespace

PipeLayout detect_pipe_layout(const uint8_t* bytes, size_t size) {
    const bool fits32 = length_matches(bytes, size, lyra::proto::kPipeTable32);
    const bool fits64 = length_matches(bytes, size, lyra::proto::kPipeTable64);
    return fits64 && !fits32 ? PipeLayout::Bits64 : PipeLayout::Bits32;
}

bool parse_pipe_table(const uint8_t* bytes, size_t size, PipeLayout layout, PipeTable& table) {
    const PipeTableLayout& l = layout_of(layout);
    if (size < l.countOffset + 4) return false;
    const uint32_t count = lyra::proto::get_u32(bytes + l.countOffset);
    // The cap keeps the loop inside table.pipes, which has exactly kMaxPipes entries.
    if (count > lyra::proto::kMaxPipes) return false;
    if (l.firstRecordOffset + l.recordBytes * count > size) return false;
    // Every failure returns before this line, so a rejected table leaves `table` unchanged.
    table.count = count;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* record = bytes + l.firstRecordOffset + l.recordBytes * i;
        table.pipes[i].endpoint_address = record[lyra::proto::kPipeRecordAddressOffset];
        table.pipes[i].pipe_type = lyra::proto::get_u32(record + lyra::proto::kPipeRecordTypeOffset);
    }
    return true;
}

}  // namespace scancore::device
