// Fuzz target: the bitmap handed to feature extraction. Half the inputs are taken as the whole bitmap
// (header included, length = input size); the other half get a valid header of a small side with the
// input as pixels, so that the extraction stages see images, and a length around the exact one.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "features/bitmap_input.h"
#include "features/extraction.h"
#include "features/template_format.h"

namespace {

namespace f = scancore::features;

void put32(uint8_t* at, int32_t value) { std::memcpy(at, &value, sizeof value); }

std::vector<uint8_t> built_bitmap(const uint8_t* data, size_t size, int64_t& length) {
    const int side = 32 + data[1] % 161;  // 32..192: small enough to fuzz quickly
    length = static_cast<int64_t>(f::kPixelDataOffset) + int64_t{side} * side + (data[2] % 3) - 1;
    length = std::max<int64_t>(length, f::kMinBitmapLength);
    std::vector<uint8_t> bytes(static_cast<size_t>(length), 0);
    bytes[0] = 'B';
    bytes[1] = 'M';
    put32(bytes.data() + f::kWidthOffset, side);
    put32(bytes.data() + 22, data[3] % 2 == 0 ? side : -side);
    bytes[f::kBitsPerPixelOffset] = 8;
    const uint8_t* pixels = data + 4;
    const size_t available = size - 4;
    for (size_t i = f::kPixelDataOffset; i < bytes.size() && available > 0; ++i) {
        bytes[i] = pixels[(i - f::kPixelDataOffset) % available];
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    int64_t length = 0;
    std::vector<uint8_t> bitmap;
    if (data[0] % 2 == 0) {
        bitmap.assign(data + 1, data + size);
        length = static_cast<int64_t>(bitmap.size());
    } else {
        bitmap = built_bitmap(data, size, length);
    }
    // Exact-size buffers, so that any read or write past them is caught.
    auto image = std::make_unique<uint8_t[]>(bitmap.size() + (bitmap.empty() ? 1 : 0));
    std::memcpy(image.get(), bitmap.data(), bitmap.size());
    auto templ = std::make_unique<uint8_t[]>(f::kTemplateBytes);
    std::memset(templ.get(), 0xA5, f::kTemplateBytes);

    const int score = f::extract_template(image.get(), length, templ.get());
    if (score < -1 || score > 108) std::abort();
    if (score >= 0 || templ[0] != 0xA5) {  // accepted: a template was started
        const int count = f::read_le16(templ.get() + f::kCountOffset);
        if (count < 0 || count > f::kMaxTemplateMinutiae) std::abort();
    }
    return 0;
}
