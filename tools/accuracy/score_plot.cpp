/*
 * Draws the genuine and impostor histograms as two stacked panels of one greyscale picture and
 * saves it as PNG when the PNG writer is built in; otherwise it fails with a reason. A single
 * lambda draws each panel's bars, axes, ticks and threshold line, given the panel's top row and
 * its bar shade.
 */
#include "score_plot.h"

#include <algorithm>
#include <array>
#include <cmath>

#if __has_include("png_writer.h")
#include "png_writer.h"
#define ACCURACY_HAVE_PNG 1
#endif

namespace accuracy {
namespace {

constexpr int kBins = 50;
constexpr int kBinWidth = 12;
constexpr int kMargin = 20;
constexpr int kPanelHeight = 180;
// The picture is 640 x 420 pixels: 50 bins of 12 pixels between the side margins, and two
// 180-pixel panels with margins above, between and below them.
constexpr int kWidth = 2 * kMargin + kBins * kBinWidth;
constexpr int kHeight = 3 * kMargin + 2 * kPanelHeight;

std::array<int, kBins> histogram(const std::vector<double>& scores) {
    std::array<int, kBins> bins{};
    for (const double s : scores)
        bins[static_cast<size_t>(std::clamp(static_cast<int>(s * kBins), 0, kBins - 1))]++;
    return bins;
}

}  // namespace

bool write_score_plot(const std::string& path, const std::vector<double>& genuine,
                      const std::vector<double>& impostor, double threshold, std::string& error) {
#ifdef ACCURACY_HAVE_PNG
    lyra::synth::GrayImage image(kWidth, kHeight, 255);
    const auto draw_panel = [&](const std::vector<double>& scores, int top, uint8_t shade) {
        const std::array<int, kBins> bins = histogram(scores);
        // At least 1, so an empty list gives zero-height bars instead of a division by zero.
        const int highest = std::max(1, *std::max_element(bins.begin(), bins.end()));
        const int base = top + kPanelHeight;
        for (int b = 0; b < kBins; ++b) {
            // A bin holding a hundredth of the highest count gets 0.1 of the panel height, which
            // is 18 pixels.
            const int h = static_cast<int>(
                std::sqrt(static_cast<double>(bins[static_cast<size_t>(b)]) / highest) * kPanelHeight);
            for (int y = base - h; y < base; ++y) {
                // Bars are 10 pixels wide, leaving a 1-pixel gap on each side of the bin.
                for (int x = kMargin + b * kBinWidth + 1; x < kMargin + (b + 1) * kBinWidth - 1; ++x)
                    image.at(x, y) = shade;
            }
        }
        for (int x = kMargin; x < kWidth - kMargin; ++x) image.at(x, base) = 0;  // score axis
        for (int y = top; y <= base; ++y) image.at(kMargin, y) = 0;
        for (int tick = 0; tick <= 10; ++tick) {
            // Ticks fall every 5 bins, a score step of 0.1. The last tick would land at 620, one
            // past the end of the axis, so it is pulled back to 619. Ticks 0, 5 and 10 are drawn
            // longer.
            const int x = std::min(kWidth - kMargin - 1, kMargin + tick * kBins * kBinWidth / 10);
            for (int y = base; y < base + (tick % 5 == 0 ? 8 : 4); ++y) image.at(x, y) = 0;
        }
        const int tx = kMargin + static_cast<int>(std::clamp(threshold, 0.0, 1.0) * kBins * kBinWidth);
        for (int y = top; y < base; y += 6) {
            // Dashes 3 pixels long, starting every 6 rows.
            for (int d = 0; d < 3 && y + d < base; ++d) image.at(std::min(tx, kWidth - 1), y + d) = 0;
        }
    };
    // The impostor panel goes at the top and the genuine panel below it, in a darker shade.
    draw_panel(impostor, kMargin, 150);
    draw_panel(genuine, 2 * kMargin + kPanelHeight, 60);
    return lyra::synth::write_png(path, image, error);
#else
    (void)path, (void)genuine, (void)impostor, (void)threshold;
    error = "this build has no PNG writer (sim/synth)";
    return false;
#endif
}

}  // namespace accuracy
