// Square 8-bit working images addressed by row, and the scratch lines the window filters run on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "features/extract/extract_tuning.h"

namespace scancore::features::extract {

// One side x side image of bytes, rows of `side` bytes one after the other. Non-owning.
struct Plane {
    uint8_t* px = nullptr;
    int side = 0;

    uint8_t* row(int r) const { return px + static_cast<ptrdiff_t>(r) * side; }
    uint8_t& at(int r, int c) const { return row(r)[c]; }
    size_t size() const { return static_cast<size_t>(side) * static_cast<size_t>(side); }
};

// Buffers start on a cache line (kCacheLine bytes): a 64-byte vector access to an aligned line or row then
// touches one cache line instead of two.
inline constexpr size_t kCacheLine = 64;

template <typename T>
T* cache_line_aligned(std::vector<T>& storage) {
    const auto address = reinterpret_cast<uintptr_t>(storage.data());
    return reinterpret_cast<T*>((address + kCacheLine - 1) & ~(uintptr_t{kCacheLine} - 1));
}

// Offset of a line of prefix sums within its buffer so that its values from index 1 on, the ones the
// prefix loops store, start on a cache line (the buffer itself starting on one).
inline constexpr size_t kPrefixLineOffset = kCacheLine / sizeof(uint16_t) - 1;

// Elements of T that fill whole cache lines and hold at least `count`.
template <typename T>
constexpr size_t whole_cache_lines(size_t count) {
    constexpr size_t perLine = kCacheLine / sizeof(T);
    return (count + perLine - 1) / perLine * perLine;
}

// Per-row scratch of the window filters: a few lines of at least side + 1 32-bit values, each starting on
// a cache line.
class ScratchLines {
  public:
    static constexpr int kLines = 16;

    explicit ScratchLines(int side)
        : stride_(whole_cache_lines<uint32_t>(static_cast<size_t>(side) + 1)),
          data_(stride_ * kLines + kCacheLine / sizeof(uint32_t)),
          differences_(static_cast<size_t>(kDifferenceRowsAtLeast) * static_cast<size_t>(side) + 1 +
                       kPrefixLineOffset + kCacheLine / sizeof(uint16_t)) {}
    uint32_t* line(int i) { return cache_line_aligned(data_) + static_cast<size_t>(i) * stride_; }

    // `count` 16-bit values for the ring of row sums a window filter keeps while rows are inside its
    // window; allocated up front for the largest window the pipeline uses, grown only for larger ones.
    uint16_t* ring_rows(size_t count) {
        const size_t needed = count + kCacheLine / sizeof(uint16_t);
        if (differences_.size() < needed) differences_.resize(needed);
        return cache_line_aligned(differences_);
    }

  private:
    // The orientation field's four rows of window sums for each row of the 41 x 41 window and the one
    // entering, and its four difference rows and prefix line; the 65 x 65 box mean's 66 rows and its prefix
    // line fit in the same.
    static constexpr int kDifferenceRowsAtLeast = 4 * (2 * kOrientationRadius + 2) + 5;

    size_t stride_;
    std::vector<uint32_t> data_;
    std::vector<uint16_t> differences_;
};

// Images and scratch of one extraction, allocated once per call (or once per owner when reused).
// W: working image, H: second image (local mean, normalised image, binary image, ridge density),
// A: anisotropy, O/O2: loose/strict orientation maps, T1..T3: temporaries of single stages.
class Workspace {
  public:
    explicit Workspace(int side);

    int side() const { return side_; }
    Plane W() { return plane(0); }
    Plane H() { return plane(1); }
    Plane A() { return plane(2); }
    Plane O() { return plane(3); }
    Plane O2() { return plane(4); }
    Plane T1() { return plane(5); }
    Plane T2() { return plane(6); }
    Plane T3() { return plane(7); }
    ScratchLines& lines() { return lines_; }
    std::vector<int16_t>& directions() { return directions_; }  // per-pixel minutia directions

  private:
    static constexpr int kPlanes = 8;
    Plane plane(int i) { return Plane{cache_line_aligned(pixels_) + static_cast<size_t>(i) * area_, side_}; }

    int side_;
    size_t area_;
    std::vector<uint8_t> pixels_;
    ScratchLines lines_;
    std::vector<int16_t> directions_;
};

}  // namespace scancore::features::extract
