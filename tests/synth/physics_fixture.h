// Small helpers for driving PlatenPhysics in-process: frames at chosen times, simple region statistics.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "contact_sheet.h"
#include "platen_physics.h"

namespace synthtest {

using namespace lyra::synth;

inline PhysicsOptions quiet_options(bool noise = false) {
    PhysicsOptions o;
    o.person = 11;
    o.prefetch = false;
    o.noise = noise;
    return o;
}

// Drives one physics object frame by frame on the frame clock.
class FrameClock {
public:
    FrameClock(PlatenPhysics& physics, lyrasim::SensorState state) : physics_(physics), state_(state) {
        frame_.assign(static_cast<size_t>(state_.windowWidth) * state_.windowHeight, 0);
        physics_.render(state_, index_, frame_.data());
    }
    bool command(const std::string& line) {
        std::vector<std::string> words;
        size_t i = 0;
        while (i < line.size()) {
            const size_t j = line.find(' ', i);
            words.push_back(line.substr(i, j == std::string::npos ? std::string::npos : j - i));
            i = j == std::string::npos ? line.size() : j + 1;
        }
        std::string reply;
        return physics_.control(words, reply);
    }
    // Advances by `seconds` of frames and returns the last one.
    const std::vector<uint8_t>& advance(double seconds) {
        const int rate = state_.frameRate ? state_.frameRate : 15;
        const int frames = std::max(1, static_cast<int>(seconds * rate + 0.5));
        for (int k = 0; k < frames; ++k) physics_.render(state_, ++index_, frame_.data());
        return frame_;
    }
    const std::vector<uint8_t>& frame() const { return frame_; }
    lyrasim::SensorState& state() { return state_; }

private:
    PlatenPhysics& physics_;
    lyrasim::SensorState state_;
    uint64_t index_ = 0;
    std::vector<uint8_t> frame_;
};

inline double region_mean(const std::vector<uint8_t>& f, int width, int x0, int y0, int w, int h) {
    long sum = 0;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) sum += f[static_cast<size_t>(y * width + x)];
    return static_cast<double>(sum) / (w * h);
}

// Pixels clearly darker than the blank background at the same place: where ridges touch the platen.
inline std::vector<uint8_t> contact_mask(const std::vector<uint8_t>& frame, const std::vector<uint8_t>& blank) {
    std::vector<uint8_t> m(frame.size());
    for (size_t i = 0; i < frame.size(); ++i) m[i] = frame[i] + 50 < blank[i];
    return m;
}

}  // namespace synthtest
