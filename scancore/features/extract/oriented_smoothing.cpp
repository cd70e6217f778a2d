#include "features/extract/oriented_smoothing.h"

#include <algorithm>

#include "features/extract/stages.h"

namespace scancore::features::extract {
namespace {

inline int direction_code(uint8_t direction) {
    const int code = direction & kDirectionBits;
    return code < kDirectionCodes ? code : -1;
}

}  // namespace

DirectionalSmoother::DirectionalSmoother(int side) : side_(side), kernels_(smoothing_kernels()) {
    for (int code = 0; code < kDirectionCodes; ++code) {
        const KernelRow& k = kernels_[static_cast<size_t>(code)];
        for (int i = 0; i < k.taps; ++i) {
            const KernelTap& t = k.tap[static_cast<size_t>(i)];
            offsets_[static_cast<size_t>(code)][static_cast<size_t>(i)] = t.dr * side + t.dc;
        }
    }
}

uint8_t DirectionalSmoother::interior_pixel(const uint8_t* p, uint8_t direction) const {
    const int code = direction_code(direction);
    if (code < 0) {
        const int s = side_;
        const int sum = p[-s - 1] + p[-s] + p[-s + 1] + p[-1] + p[0] + p[1] + p[s - 1] + p[s] + p[s + 1];
        return static_cast<uint8_t>(sum / 9);
    }
    const KernelRow& k = kernels_[static_cast<size_t>(code)];
    const auto& offsets = offsets_[static_cast<size_t>(code)];
    int acc = k.centre * p[0];
    for (int i = 0; i < k.taps; ++i) {
        const int off = offsets[static_cast<size_t>(i)];
        acc += k.tap[static_cast<size_t>(i)].weight * (p[off] + p[-off]);
    }
    return static_cast<uint8_t>(acc / kKernelWeightSum);
}

uint8_t DirectionalSmoother::border_pixel(const Plane& src, int r, int c, uint8_t direction) const {
    const int n = side_;
    const auto inside = [n](int rr, int cc) { return rr >= 0 && cc >= 0 && rr < n && cc < n; };
    const int code = direction_code(direction);
    if (code < 0) {
        int sum = 0, count = 0;
        for (int dr = -1; dr <= 1; ++dr) {
            for (int dc = -1; dc <= 1; ++dc) {
                if (inside(r + dr, c + dc)) sum += src.at(r + dr, c + dc), ++count;
            }
        }
        return static_cast<uint8_t>(sum / count);
    }
    const KernelRow& k = kernels_[static_cast<size_t>(code)];
    int acc = k.centre * src.at(r, c);
    int weights = k.centre;
    for (int i = 0; i < k.taps; ++i) {
        const KernelTap& t = k.tap[static_cast<size_t>(i)];
        if (inside(r + t.dr, c + t.dc)) acc += t.weight * src.at(r + t.dr, c + t.dc), weights += t.weight;
        if (inside(r - t.dr, c - t.dc)) acc += t.weight * src.at(r - t.dr, c - t.dc), weights += t.weight;
    }
    return static_cast<uint8_t>(acc / weights);
}

uint8_t DirectionalSmoother::pixel(const Plane& src, int r, int c, uint8_t direction) const {
    if (interior(r, c)) return interior_pixel(src.row(r) + c, direction);
    return border_pixel(src, r, c, direction);
}

namespace {

constexpr int kRunBlock = 16;

// 3 x 3 means of kRunBlock consecutive pixels; the row pointers point one pixel left of the first.
void mean_block(const uint8_t* __restrict up, const uint8_t* __restrict mid, const uint8_t* __restrict down,
                uint8_t* __restrict out) {
    for (int j = 0; j < kRunBlock; ++j) {
        const int sum = up[j] + up[j + 1] + up[j + 2] + mid[j] + mid[j + 1] + mid[j + 2] + down[j] +
                        down[j + 1] + down[j + 2];
        out[j] = static_cast<uint8_t>(static_cast<uint16_t>(sum) / 9);
    }
}

void start_block(const uint8_t* __restrict centre, int16_t weight, int32_t* __restrict acc) {
    for (int j = 0; j < kRunBlock; ++j) acc[j] = int32_t{weight} * int16_t{centre[j]};
}

void add_tap_block(const uint8_t* __restrict a, const uint8_t* __restrict b, int16_t weight,
                   int32_t* __restrict acc) {
    for (int j = 0; j < kRunBlock; ++j) acc[j] += int32_t{weight} * static_cast<int16_t>(a[j] + b[j]);
}

void finish_block(const int32_t* __restrict acc, uint8_t* __restrict out) {
    for (int j = 0; j < kRunBlock; ++j) out[j] = static_cast<uint8_t>(acc[j] / kKernelWeightSum);
}

}  // namespace

// Smooths a run of interior pixels that share one direction code: taps outermost, so the inner loops run
// over consecutive pixels in fixed-size blocks the compiler can vectorise.
void DirectionalSmoother::interior_run(const uint8_t* in, uint8_t* out, int length, uint8_t direction) const {
    const int code = direction_code(direction);
    int k = 0;
    if (code < 0) {
        for (; k + kRunBlock <= length; k += kRunBlock) {
            mean_block(in + k - side_ - 1, in + k - 1, in + k + side_ - 1, out + k);
        }
    } else {
        const KernelRow& kernel = kernels_[static_cast<size_t>(code)];
        const auto& offsets = offsets_[static_cast<size_t>(code)];
        for (; k + kRunBlock <= length; k += kRunBlock) {
            int32_t acc[kRunBlock];
            const uint8_t* p = in + k;
            start_block(p, static_cast<int16_t>(kernel.centre), acc);
            for (int t = 0; t < kernel.taps; ++t) {
                const int off = offsets[static_cast<size_t>(t)];
                add_tap_block(p + off, p - off,
                              static_cast<int16_t>(kernel.tap[static_cast<size_t>(t)].weight), acc);
            }
            finish_block(acc, out + k);
        }
    }
    for (; k < length; ++k) out[k] = interior_pixel(in + k, direction);
}

void DirectionalSmoother::plane(const Plane& src, const Plane& dst, const Plane& directions) const {
    const int n = side_;
    for (int r = 0; r < n; ++r) {
        const uint8_t* dir = directions.row(r);
        uint8_t* out = dst.row(r);
        if (r < kKernelInteriorMargin || r >= n - kKernelInteriorMargin) {
            for (int c = 0; c < n; ++c) out[c] = border_pixel(src, r, c, dir[c]);
            continue;
        }
        const int first = std::min(kKernelInteriorMargin, n);
        const int last = std::max(first, n - kKernelInteriorMargin);
        for (int c = 0; c < first; ++c) out[c] = border_pixel(src, r, c, dir[c]);
        const uint8_t* in = src.row(r);
        for (int c = first; c < last;) {
            const int code = direction_code(dir[c]);
            int end = c + 1;
            while (end < last && direction_code(dir[end]) == code) ++end;
            interior_run(in + c, out + c, end - c, dir[c]);
            c = end;
        }
        for (int c = last; c < n; ++c) out[c] = border_pixel(src, r, c, dir[c]);
    }
}

void smooth_along(const Plane& src, const Plane& dst, const Plane& directions) {
    DirectionalSmoother(src.side).plane(src, dst, directions);
}

}  // namespace scancore::features::extract
