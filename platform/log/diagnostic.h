// Diagnostic lines of the platform layer on standard error ("cvlyra[pid]: text"), each written with
// one write so that lines of several threads and processes do not mix.
#pragma once

#include <string_view>

namespace cvp {

void diagnostic(std::string_view text);

}  // namespace cvp
