// The template matcher: two 808-byte templates in, a similarity from 0 to 1 out.
#pragma once

#include <cstdint>

#include "features/match/prepared_template.h"

namespace scancore::features {

// Whether the second template of a comparison is the probe: the smaller one is (the first on equal
// counts); the other is the gallery.
bool second_is_probe(int first_count, int second_count);

// Raw score of two prepared templates, `first` and `second` in call order: -1 when either has fewer
// than two minutiae, else the global search's score. Cores are used when both templates have one.
double compare_prepared(const PreparedTemplate& first, const PreparedTemplate& second);

// The delivered score: raw score clamped below at 0 and rounded to a multiple of 0.0001.
float deliver_score(double raw);

// compare_prepared() as delivered. Throws nothing.
float similarity(const PreparedTemplate& first, const PreparedTemplate& second) noexcept;

// The whole matching call minus the channel check: -1 (score untouched) when a pointer is null or a
// template's count byte exceeds 100; otherwise writes the score and returns 1. A fault inside the
// comparison (scratch allocation) gives score 0 and 1. Uses per-thread scratch: no allocation per
// comparison once a thread's scratch has grown. Only the gallery side gets candidate screens, without
// their planes: the screens pay for themselves within one search, the planes do not. The probe side
// gets only what a probe reads (Screening::ProbeOnly).
int match_templates(const uint8_t* first, const uint8_t* second, float* score) noexcept;

}  // namespace scancore::features
