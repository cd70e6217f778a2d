/*
 * Renders a deterministic diagonal stripe pattern through a tone table built from brightness and
 * contrast, and supplies empty factory data and no finger commands.
 */
#include "test_pattern_physics.h"

#include <algorithm>
#include <array>

namespace lyrasim {

namespace {

constexpr int kStripePeriod = 64;
// A period of 64 pixels covers 0 to 252 in steps of 4, so stripe_value always indexes inside the
// 256-entry tone table.
constexpr int kStripeStep = 256 / kStripePeriod;
constexpr uint64_t kPixelsPerFrame = 2;
constexpr uint16_t kInvertedProduct = 0x100A;

// Brightness shifts and contrast scales around mid-grey; 128 leaves a value as it is.
std::array<uint8_t, 256> tone_table(const SensorState& s) {
    std::array<uint8_t, 256> t{};
    for (int v = 0; v < 256; ++v) {
        // With contrast 64 and brightness 128, input 0 maps to -128·64/128 + 128 = 64 and 255 to
        // 191. Out-of-range results are clamped before inversion.
        int out = (v - 128) * s.contrast / 128 + 128 + (s.brightness - 128);
        out = std::clamp(out, 0, 255);
        if (s.productId == kInvertedProduct) out = 255 - out;
        t[static_cast<size_t>(v)] = static_cast<uint8_t>(out);
    }
    return t;
}

int stripe_value(const SensorState& s, uint64_t frameIndex, int x, int y) {
    // Adding the window origin keeps the stripes fixed in sensor coordinates when the window
    // moves.
    const uint64_t phase = uint64_t(x + s.windowX) + uint64_t(y + s.windowY) + kPixelsPerFrame * frameIndex;
    return static_cast<int>(phase % kStripePeriod) * kStripeStep;
}

}  // namespace

uint8_t test_pattern_pixel(const SensorState& s, uint64_t frameIndex, int x, int y) {
    // Builds the whole table for a single pixel; render builds it once per frame instead.
    return tone_table(s)[static_cast<size_t>(stripe_value(s, frameIndex, x, y))];
}

void TestPatternPhysics::render(const SensorState& s, uint64_t frameIndex, uint8_t* pixels) {
    const auto tone = tone_table(s);
    for (int y = 0; y < s.windowHeight; ++y) {
        uint8_t* row = pixels + size_t(y) * s.windowWidth;
        // Rows are packed with stride windowWidth, so pixels must hold windowWidth × windowHeight
        // bytes.
        for (int x = 0; x < s.windowWidth; ++x)
            row[x] = tone[static_cast<size_t>(stripe_value(s, frameIndex, x, y))];
    }
}

void TestPatternPhysics::write_factory_data(const SensorState&, std::vector<uint8_t>& systemArea) {
    std::fill(systemArea.begin(), systemArea.end(), uint8_t{0});
}

bool TestPatternPhysics::control(const std::vector<std::string>&, std::string& reply) {
    reply = "the test pattern has no fingers";
    return false;
}

}  // namespace lyrasim
