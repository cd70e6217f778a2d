// Plain image buffers used throughout the generator: width x height samples, rows top to bottom.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lyra::synth {

// Row-major samples. The sized constructor makes data hold width × height values, and a default
// one is empty.
template <typename T>
struct Plane {
    int width = 0;
    int height = 0;
    std::vector<T> data;

    Plane() = default;
    Plane(int w, int h, T fill = T{}) : width(w), height(h), data(static_cast<size_t>(w) * static_cast<size_t>(h), fill) {}

    // No bounds check; y must lie in 0 ... height − 1.
    T* row(int y) { return data.data() + static_cast<size_t>(y) * static_cast<size_t>(width); }
    const T* row(int y) const { return data.data() + static_cast<size_t>(y) * static_cast<size_t>(width); }
    T& at(int x, int y) { return row(y)[x]; }
    const T& at(int x, int y) const { return row(y)[x]; }
    // Call this before at() when coordinates may fall off the image.
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    bool empty() const { return data.empty(); }
};

using GrayImage = Plane<uint8_t>;
using FloatPlane = Plane<float>;

}  // namespace lyra::synth
