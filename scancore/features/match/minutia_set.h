// The minutiae of one template as the matcher reads them.
#pragma once

#include <array>
#include <cstdint>

#include "features/template_format.h"

namespace scancore::features {

struct Core {
    int16_t x = 0;
    int16_t y = 0;
    int16_t direction = 0;
    bool present() const { return x != 0; }
};

struct MinutiaSet {
    // The template's count read as a signed 16-bit value and bounded to 0..100, the records an
    // 808-byte template holds; a larger or negative count never makes the matcher read past them.
    int count = 0;
    std::array<TemplateMinutia, kMaxTemplateMinutiae> minutiae{};
    Core core;  // as the template holds it; whether a comparison uses it is decided per pair
};

// The matcher refuses a template whose first byte (the low byte of its count) exceeds 100.
bool count_byte_acceptable(const uint8_t* feature_template);

// The count the matcher uses: the template's count field read as a signed 16-bit value and bounded
// to 0..100.
int usable_minutia_count(const uint8_t* feature_template);

// Reads the 808-byte template into `set`.
void read_minutia_set(const uint8_t* feature_template, MinutiaSet& set);

}  // namespace scancore::features
