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
    // The low byte of the template's count field (see usable_minutia_count).
    int count = 0;
    std::array<TemplateMinutia, kMaxTemplateMinutiae> minutiae{};
    Core core;  // as the template holds it; whether a comparison uses it is decided per pair
};

// The matcher refuses a template whose first byte (the low byte of its count) exceeds 100.
bool count_byte_acceptable(const uint8_t* feature_template);

// The count the matcher uses: the low byte of the count field, the byte the validity check looks at,
// at most 100. For every field the check lets through from -32768 to 100 this is min(count, 150)
// kept in 8 bits, as the set's count is defined; a field of 256 or more would ask for 150 records,
// beyond the 808 bytes of the template, and is read as its low byte instead.
int usable_minutia_count(const uint8_t* feature_template);

// Reads the 808-byte template into `set`.
void read_minutia_set(const uint8_t* feature_template, MinutiaSet& set);

}  // namespace scancore::features
