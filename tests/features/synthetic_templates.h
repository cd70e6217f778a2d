// Hand-made and random feature templates for the matcher's tests and benchmark, and the rigid
// transform of a finger moved on the platen.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "features/template_format.h"

namespace synthetic {

using scancore::features::TemplateMinutia;

struct Finger {
    std::vector<TemplateMinutia> minutiae;
    int16_t core_x = 0;
    int16_t core_y = 0;
    int16_t core_direction = 0;
};

using TemplateBytes = std::array<uint8_t, scancore::features::kTemplateBytes>;

// The 808-byte template of `finger` (at most 100 minutiae are written; the count field says how many).
inline TemplateBytes to_template(const Finger& finger) {
    namespace f = scancore::features;
    TemplateBytes bytes{};
    const int count = std::min<int>(static_cast<int>(finger.minutiae.size()), f::kMaxTemplateMinutiae);
    f::write_le16(bytes.data() + f::kCountOffset, count);
    f::write_le16(bytes.data() + f::kCoreXOffset, finger.core_x);
    f::write_le16(bytes.data() + f::kCoreYOffset, finger.core_y);
    f::write_le16(bytes.data() + f::kCoreDirectionOffset, finger.core_direction);
    for (int i = 0; i < count; ++i) {
        const TemplateMinutia& m = finger.minutiae[static_cast<std::size_t>(i)];
        uint8_t* record = bytes.data() + f::record_offset(i);
        f::write_le16(record + f::kRecordXOffset, m.x);
        f::write_le16(record + f::kRecordYOffset, m.y);
        f::write_le16(record + f::kRecordDirectionOffset, m.direction);
        f::write_le16(record + f::kRecordClarityOffset, m.clarity);
    }
    return bytes;
}

inline int16_t wrap_direction(double degrees) {
    int d = static_cast<int>(std::lround(degrees));
    while (d > 180) d -= 360;
    while (d < -179) d += 360;
    return static_cast<int16_t>(d);
}

// A finger of `count` minutiae spread over an elliptic print area (half-axes `half_width` and
// `half_height`) centred in a 640 x 640 image, at least `spacing` pixels apart, with random directions.
inline Finger random_finger(std::mt19937& rng, int count, int spacing = 12, int half_width = 170, int half_height = 230) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<int> direction(-179, 180);
    std::uniform_int_distribution<int> clarity(1, 8);
    Finger finger;
    while (static_cast<int>(finger.minutiae.size()) < count) {
        const double u = unit(rng);
        const double v = unit(rng);
        if (u * u + v * v > 1.0) continue;
        const auto x = static_cast<int16_t>(320 + std::lround(u * half_width));
        const auto y = static_cast<int16_t>(320 + std::lround(v * half_height));
        const bool crowded = std::any_of(finger.minutiae.begin(), finger.minutiae.end(), [&](const TemplateMinutia& m) {
            const int dx = m.x - x;
            const int dy = m.y - y;
            return dx * dx + dy * dy < spacing * spacing;
        });
        if (crowded) continue;
        finger.minutiae.push_back(TemplateMinutia{x, y, static_cast<int16_t>(direction(rng)),
                                                  static_cast<int16_t>(clarity(rng))});
    }
    return finger;
}

// The same finger turned by `degrees` counter-clockwise (as seen in the picture, y growing downwards)
// about (centre_x, centre_y) and then shifted by (dx, dy); the core, when present, moves with it.
inline Finger moved(const Finger& finger, double degrees, int dx, int dy, int centre_x = 320, int centre_y = 320) {
    const double a = degrees * std::numbers::pi / 180.0;
    auto place = [&](int16_t& x, int16_t& y) {
        const double u = x - centre_x;
        const double w = centre_y - y;  // up is positive
        const double u2 = u * std::cos(a) - w * std::sin(a);
        const double w2 = u * std::sin(a) + w * std::cos(a);
        x = static_cast<int16_t>(centre_x + std::lround(u2) + dx);
        y = static_cast<int16_t>(centre_y - std::lround(w2) + dy);
    };
    Finger out = finger;
    for (TemplateMinutia& m : out.minutiae) {
        place(m.x, m.y);
        m.direction = wrap_direction(m.direction + degrees);
    }
    if (out.core_x != 0) {
        place(out.core_x, out.core_y);
        out.core_direction = wrap_direction(out.core_direction + degrees);
    }
    return out;
}

// A second impression of the same finger: every minutia shifted by up to `jitter` pixels and turned
// by up to `turn` degrees, `lost` of them missing and `spurious` new ones added.
inline Finger second_impression(std::mt19937& rng, const Finger& finger, int jitter, int turn, int lost, int spurious) {
    std::uniform_int_distribution<int> shift(-jitter, jitter);
    std::uniform_int_distribution<int> bend(-turn, turn);
    Finger out = finger;
    std::shuffle(out.minutiae.begin(), out.minutiae.end(), rng);
    out.minutiae.resize(out.minutiae.size() - static_cast<std::size_t>(std::min<int>(lost, static_cast<int>(out.minutiae.size()))));
    for (TemplateMinutia& m : out.minutiae) {
        m.x = static_cast<int16_t>(m.x + shift(rng));
        m.y = static_cast<int16_t>(m.y + shift(rng));
        m.direction = wrap_direction(m.direction + bend(rng));
    }
    const Finger extra = random_finger(rng, spurious);
    out.minutiae.insert(out.minutiae.end(), extra.minutiae.begin(), extra.minutiae.end());
    std::shuffle(out.minutiae.begin(), out.minutiae.end(), rng);
    return out;
}

}  // namespace synthetic
