/*
 * Builds, once per process, the table of directional smoothing kernels that smoothing_kernels()
 * returns. Each row keeps only the taps in the upper half of the window (dr < 0, or dr == 0 with
 * dc < 0). Each tap is applied at both (dr, dc) and (-dr, -dc), so the centre weight is whatever
 * keeps the row's total at kKernelWeightSum. Rows 0, 15 and 30 are written by hand. The other rows
 * up to 30 come from line_coverage, which measures how much of each pixel square lies inside a
 * thin rectangle along the code's angle. Rows past 30 are swapped or mirrored copies of rows
 * 0..30.
 */
#include "features/extract/smoothing_kernels.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace scancore::features::extract {
namespace {

KernelRow fixed_row(int centre, std::initializer_list<KernelTap> taps) {
    KernelRow row;
    row.centre = centre;
    for (const KernelTap& t : taps) row.tap[static_cast<size_t>(row.taps++)] = t;
    return row;
}

// The rows along the rows (0), between rows and falling diagonal (15) and along the falling diagonal (30).
KernelRow fixed_row_0() {
    // All eleven pixels of the row, the five taps counted twice plus the centre, get the same
    // weight 10201.
    return fixed_row(10201, {{0, -5, 10201}, {0, -4, 10201}, {0, -3, 10201}, {0, -2, 10201}, {0, -1, 10201}});
}
KernelRow fixed_row_15() {
    return fixed_row(9523, {{-3, -5, 64},
                            {-2, -5, 5968},
                            {-2, -4, 7120},
                            {-2, -3, 2896},
                            {-2, -2, 72},
                            {-1, -5, 386},
                            {-1, -4, 3923},
                            {-1, -3, 8144},
                            {-1, -2, 8800},
                            {-1, -1, 4645},
                            {-1, 0, 759},
                            {0, -2, 2171},
                            {0, -1, 6396}});
}
KernelRow fixed_row_30() {
    return fixed_row(9343, {{-4, -4, 3106},
                            {-4, -3, 2550},
                            {-3, -4, 2550},
                            {-3, -3, 9242},
                            {-3, -2, 2550},
                            {-2, -3, 2550},
                            {-2, -2, 9343},
                            {-2, -1, 2550},
                            {-1, -2, 2550},
                            {-1, -1, 9343},
                            {-1, 0, 2550},
                            {0, -1, 2550}});
}

struct Point {
    double r, c;
};

// Keeps the part of a convex polygon where a*r + b*c <= limit.
std::vector<Point> clip(const std::vector<Point>& poly, double a, double b, double limit) {
    std::vector<Point> out;
    for (size_t i = 0; i < poly.size(); ++i) {
        const Point p = poly[i], q = poly[(i + 1) % poly.size()];
        const double fp = a * p.r + b * p.c - limit, fq = a * q.r + b * q.c - limit;
        if (fp <= 0) out.push_back(p);
        if ((fp < 0 && fq > 0) || (fp > 0 && fq < 0)) {
            const double t = fp / (fp - fq);
            out.push_back({p.r + t * (q.r - p.r), p.c + t * (q.c - p.c)});
        }
    }
    return out;
}

// Shoelace formula; the absolute value makes the result independent of the vertices' winding
// order.
double area(const std::vector<Point>& poly) {
    double twice = 0;
    for (size_t i = 0; i < poly.size(); ++i) {
        const Point p = poly[i], q = poly[(i + 1) % poly.size()];
        twice += p.r * q.c - p.c * q.r;
    }
    return std::abs(twice) / 2;
}

// One tap per pixel pair on the line; the centre takes what rounding leaves of the weight sum.
KernelRow computed_row(int code) {
    // The loops visit only the canonical half: the break at dr == 0, dc >= 0 ends the scan, since
    // dr cannot go past 0.
    KernelRow row;
    int tapSum = 0;
    for (int dr = -kKernelReach; dr <= 0; ++dr) {
        for (int dc = -kKernelReach; dc <= kKernelReach; ++dc) {
            if (dr == 0 && dc >= 0) break;
            // Coverage is scaled to integer weight units and rounded; pixels that round to 0 get
            // no tap.
            const int weight = static_cast<int>(std::lround(line_coverage(code, dr, dc) * kKernelUnitWeight));
            if (weight == 0) continue;
            if (row.taps == kKernelMaxTaps) continue;  // never reached at this line width and length
            row.tap[static_cast<size_t>(row.taps++)] = {dr, dc, weight};
            tapSum += weight;
        }
    }
    // Each tap counts twice, so the centre absorbs the rounding. With a tap sum T, the centre is
    // kKernelWeightSum - 2T and the row's total stays exact.
    row.centre = kKernelWeightSum - 2 * tapSum;
    return row;
}

template <class Map>
KernelRow transformed(const KernelRow& source, Map map) {
    KernelRow row = source;
    for (int i = 0; i < row.taps; ++i) {
        KernelTap& t = row.tap[static_cast<size_t>(i)];
        map(t);
        // Mirroring (0, -2) gives (0, 2); negating it back to (0, -2) names the same symmetric
        // pair.
        if (t.dr > 0 || (t.dr == 0 && t.dc > 0)) t.dr = -t.dr, t.dc = -t.dc;  // same pair, canonical half
    }
    return row;
}

KernelTable build_table() {
    KernelTable table{};
    for (int code = 0; code <= 30; ++code) table[static_cast<size_t>(code)] = computed_row(code);
    table[0] = fixed_row_0();
    table[15] = fixed_row_15();
    table[30] = fixed_row_30();
    const auto swap = [](KernelTap& t) { std::swap(t.dr, t.dc); };                      // code c -> 60 - c
    const auto mirror = [](KernelTap& t) { t.dc = -t.dc; };                             // code c -> 120 - c
    const auto swapMirror = [](KernelTap& t) { std::swap(t.dr, t.dc), t.dc = -t.dc; };  // c -> 60 + c
    // Row 30 swapped is row 30 again, so it is skipped. Row 0 is not mirrored: row 60 already
    // comes from swapping row 0.
    for (int c = 0; c <= 30; ++c) {
        const KernelRow& base = table[static_cast<size_t>(c)];
        if (c < 30) table[static_cast<size_t>(60 - c)] = transformed(base, swap);
        if (c > 0) {
            table[static_cast<size_t>(120 - c)] = transformed(base, mirror);
            table[static_cast<size_t>(60 + c)] = transformed(base, swapMirror);
        }
    }
    return table;
}

}  // namespace

double line_coverage(int code, int dr, int dc) {
    // Codes span half a turn, because a line and its reverse smooth the same pixels.
    const double angle = code * (std::numbers::pi / kDirectionCodes);
    const double alongR = -std::sin(angle), alongC = -std::cos(angle);  // code 30 runs through [r-1][c-1]
    // Only the unit square of pixel (dr, dc) is clipped. The rectangle is centred on the origin,
    // with half-length kKernelHalfLength along (alongR, alongC) and half-width kKernelHalfWidth
    // across it.
    std::vector<Point> poly = {
        {dr - 0.5, dc - 0.5}, {dr + 0.5, dc - 0.5}, {dr + 0.5, dc + 0.5}, {dr - 0.5, dc + 0.5}};
    poly = clip(poly, alongR, alongC, kKernelHalfLength);
    poly = clip(poly, -alongR, -alongC, kKernelHalfLength);
    poly = clip(poly, alongC, -alongR, kKernelHalfWidth);
    poly = clip(poly, -alongC, alongR, kKernelHalfWidth);
    // Fewer than three vertices means the square misses the rectangle, so its weight is 0.
    return poly.size() < 3 ? 0.0 : area(poly);
}

const KernelTable& smoothing_kernels() {
    static const KernelTable table = build_table();
    return table;
}

}  // namespace scancore::features::extract
