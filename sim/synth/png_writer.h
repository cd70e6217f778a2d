// A tiny PNG writer for 8-bit grey pictures (zlib for the compressed stream).
#pragma once

#include <cstdint>
#include <string>

#include "gray_image.h"

namespace lyra::synth {

// Writes `image` as an 8-bit greyscale PNG. Returns false with a reason in `error` on failure.
bool write_png(const std::string& path, const GrayImage& image, std::string& error);

}  // namespace lyra::synth
