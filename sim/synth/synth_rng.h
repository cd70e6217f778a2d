// Deterministic random numbers for the print generator and the sensor noise: SplitMix64 to derive
// independent streams from (person, finger, purpose), xoshiro128+ style generator for bulk draws.
#pragma once

#include <cmath>
#include <cstdint>

namespace lyra::synth {

constexpr uint64_t splitmix64(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A seed for one purpose of one finger of one person; purposes are small constants in tuning.h.
constexpr uint64_t derive_seed(uint64_t person, int finger, uint32_t purpose) {
    uint64_t s = person * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(finger + 1) * 0xD1B54A32D192ED03ull +
                 static_cast<uint64_t>(purpose) * 0xABC98388FB8FAC03ull;
    splitmix64(s);
    return splitmix64(s);
}

class Rng {
public:
    explicit Rng(uint64_t seed) {
        uint64_t s = seed;
        a_ = splitmix64(s);
        b_ = splitmix64(s);
        if (a_ == 0 && b_ == 0) b_ = 1;
    }
    // xorshift128+
    uint64_t next() {
        uint64_t x = a_;
        const uint64_t y = b_;
        a_ = y;
        x ^= x << 23;
        b_ = x ^ y ^ (x >> 17) ^ (y >> 26);
        return b_ + y;
    }
    // Uniform in [0, 1).
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    int below(int n) { return static_cast<int>(uniform() * n); }
    // Standard normal (Box-Muller; one value per call is plenty here).
    double normal() {
        double u = uniform();
        if (u < 1e-300) u = 1e-300;
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * uniform());
    }

private:
    uint64_t a_ = 0;
    uint64_t b_ = 0;
};

// 32-bit xorshift for per-pixel noise in the frame loop: a handful of instructions, no state but a word.
struct FastNoise {
    uint32_t state = 0x12345678u;
    uint32_t next() {
        uint32_t x = state;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        state = x;
        return x;
    }
};

}  // namespace lyra::synth
