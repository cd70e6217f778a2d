#include "ridge_growth.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "synth_rng.h"
#include "tuning.h"

namespace lyra::synth {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int R = tuning::kGaborRadius;
constexpr int K = 2 * R + 1;
constexpr int KP = 16;  // kernel rows padded to 16 taps so that the sums vectorise
static_assert(K < KP);

thread_local int g_lastIterations = 0;

// Even-symmetric Gabor kernels for every quantised orientation and period, zero mean, scaled so that a
// unit cosine of the tuned period and orientation comes back with amplitude 1.
class GaborBank {
public:
    GaborBank() : taps_(static_cast<size_t>(tuning::kGaborOrientations * tuning::kGaborPeriods * K * KP), 0.0f) {
        for (int p = 0; p < tuning::kGaborPeriods; ++p) {
            const double period = tuning::kGaborPeriodLow + p * tuning::kGaborPeriodStep;
            for (int o = 0; o < tuning::kGaborOrientations; ++o) build(p, o, period, o * kPi / tuning::kGaborOrientations);
        }
    }
    const float* kernel(int index) const { return taps_.data() + static_cast<size_t>(index) * K * KP; }
    static uint16_t index_for(float theta, float period) {
        int o = static_cast<int>(std::lround(theta / kPi * tuning::kGaborOrientations)) % tuning::kGaborOrientations;
        if (o < 0) o += tuning::kGaborOrientations;
        const int p = std::clamp(static_cast<int>(std::lround((period - tuning::kGaborPeriodLow) / tuning::kGaborPeriodStep)),
                                 0, tuning::kGaborPeriods - 1);
        return static_cast<uint16_t>(p * tuning::kGaborOrientations + o);
    }

private:
    void build(int p, int o, double period, double theta) {
        float* k = taps_.data() + static_cast<size_t>(p * tuning::kGaborOrientations + o) * K * KP;
        const double sa = tuning::kGaborSigmaAlong;
        const double sc = std::min(tuning::kGaborSigmaAcrossPerPeriod * period, tuning::kGaborSigmaAcrossMax);
        const double c = std::cos(theta), s = std::sin(theta);
        std::vector<double> env(K * K), wave(K * K);
        double envSum = 0, waveSum = 0;
        for (int dy = -R; dy <= R; ++dy) {
            for (int dx = -R; dx <= R; ++dx) {
                const double along = dx * c + dy * s;
                const double across = -dx * s + dy * c;
                const double e = std::exp(-along * along / (2 * sa * sa) - across * across / (2 * sc * sc));
                const size_t i = static_cast<size_t>((dy + R) * K + dx + R);
                env[i] = e;
                wave[i] = e * std::cos(2 * kPi * across / period);
                envSum += e;
                waveSum += wave[i];
            }
        }
        // Remove the mean, then normalise the response to the tuned cosine.
        double response = 0;
        std::vector<double> g(K * K);
        for (int dy = -R; dy <= R; ++dy) {
            for (int dx = -R; dx <= R; ++dx) {
                const size_t i = static_cast<size_t>((dy + R) * K + dx + R);
                g[i] = wave[i] - env[i] * (waveSum / envSum);
                const double across = -dx * s + dy * c;
                response += g[i] * std::cos(2 * kPi * across / period);
            }
        }
        for (int dy = 0; dy < K; ++dy)
            for (int dx = 0; dx < K; ++dx) k[dy * KP + dx] = static_cast<float>(g[static_cast<size_t>(dy * K + dx)] / response);
    }

    std::vector<float> taps_;
};

const GaborBank& bank() {
    static const GaborBank b;
    return b;
}

// One filter response. Each of the 16 lanes sums one kernel column, so the loop vectorises without
// reordering any sum; the lanes are added at the end. Reads one pixel beyond the kernel's right edge
// (its tap is zero), which callers keep inside the row.
inline float filter_at(const FloatPlane& img, const float* kern, int x, int y) {
    float lanes[KP] = {};
    for (int dy = 0; dy < K; ++dy) {
        const float* src = img.row(y + dy - R) + (x - R);
        const float* k = kern + dy * KP;
        for (int dx = 0; dx < KP; ++dx) lanes[dx] += k[dx] * src[dx];
    }
    float acc = 0.0f;
    for (int dx = 0; dx < KP; ++dx) acc += lanes[dx];
    return acc;
}

// Filled when every tile of the region holds ridges and valleys, not the empty start value.
bool region_filled(const FloatPlane& cur, const GrayImage& grow) {
    const int T = tuning::kGrowthTile;
    for (int ty = 0; ty < cur.height; ty += T) {
        for (int tx = 0; tx < cur.width; tx += T) {
            int inside = 0, taken = 0;
            for (int y = ty; y < std::min(cur.height, ty + T); ++y) {
                for (int x = tx; x < std::min(cur.width, tx + T); ++x) {
                    if (!grow.at(x, y)) continue;
                    ++inside;
                    taken += std::abs(cur.at(x, y)) > tuning::kGrowthFilled;
                }
            }
            if (inside > T && taken * 10 < inside * 4) return false;
        }
    }
    return true;
}

// A dislocation planted in the empty image: a disc of ridges of the local orientation and period whose
// phase turns once around the centre, so that exactly one ridge is added on one side. Depending on the
// phase offset the extra ridge ends at the centre (a ridge ending) or splits from its neighbour there (a
// bifurcation). The growth spreads the disc like any seed, and a phase singularity cannot be smoothed
// away by the filters: it survives as a minutia unless another one of the opposite sense meets it.
void plant_dislocation(FloatPlane& cur, const GrayImage& grow, const GrowthInput& in, int cx, int cy, Rng& rng) {
    const double theta = in.orientation->at(cx, cy);
    const double period = in.period->at(cx, cy);
    const double turn = rng.uniform() < 0.5 ? -1.0 : 1.0;
    const double offset = rng.uniform(0.0, 2 * kPi);
    const int r = static_cast<int>(std::lround(tuning::kPlantedMinutiaRadius * period));
    const double c = std::cos(theta), s = std::sin(theta);
    for (int dy = -r; dy <= r; ++dy) {
        for (int dx = -r; dx <= r; ++dx) {
            if (dx * dx + dy * dy > r * r || !grow.inside(cx + dx, cy + dy) || !grow.at(cx + dx, cy + dy)) continue;
            const double across = -dx * s + dy * c;
            const double phase = 2 * kPi * across / period + turn * std::atan2(dy, dx) + offset;
            cur.at(cx + dx, cy + dy) = std::cos(phase) < 0.0 ? -1.0f : 1.0f;
        }
    }
}

// Places up to `in.minutiaCount` dislocations at random region points, each at least kPlantedMinutiaGap
// from the others so that the extractor does not take neighbours for a broken ridge or a spur.
template <typename Activate>
void plant_dislocations(FloatPlane& cur, const GrayImage& grow, const GrowthInput& in,
                        const std::vector<std::pair<int, int>>& candidates, Rng& rng, Activate activate) {
    const int gap2 = tuning::kPlantedMinutiaGap * tuning::kPlantedMinutiaGap;
    std::vector<std::pair<int, int>> placed;
    for (int attempt = 0; attempt < tuning::kPlantedMinutiaAttempts * in.minutiaCount && static_cast<int>(placed.size()) < in.minutiaCount; ++attempt) {
        const auto [x, y] = candidates[static_cast<size_t>(rng.below(static_cast<int>(candidates.size())))];
        const bool crowded = std::any_of(placed.begin(), placed.end(), [&](const std::pair<int, int>& p) {
            return (p.first - x) * (p.first - x) + (p.second - y) * (p.second - y) < gap2;
        });
        if (crowded) continue;
        placed.emplace_back(x, y);
        plant_dislocation(cur, grow, in, x, y, rng);
        activate(x, y);
    }
}

}  // namespace

int last_growth_iterations() { return g_lastIterations; }

FloatPlane grow_ridges(const GrowthInput& in, const std::atomic<bool>* cancel) {
    const int w = in.region->width;
    const int h = in.region->height;
    const GaborBank& gb = bank();

    // Kernel choice per pixel; pixels closer than R to the canvas edge never grow.
    Plane<uint16_t> kidx(w, h);
    GrayImage grow(w, h, 0);
    for (int y = R; y < h - R; ++y) {
        for (int x = R; x < w - R - 1; ++x) {
            if (!in.region->at(x, y)) continue;
            grow.at(x, y) = 1;
            kidx.at(x, y) = GaborBank::index_for(in.orientation->at(x, y), in.period->at(x, y));
        }
    }

    const int T = tuning::kGrowthTile;
    const int tw = (w + T - 1) / T, th = (h + T - 1) / T;
    std::vector<uint8_t> active(static_cast<size_t>(tw * th), 0), changed(active.size(), 0);
    auto activate_around = [&](std::vector<uint8_t>& flags, int tx, int ty) {
        for (int j = std::max(0, ty - 1); j <= std::min(th - 1, ty + 1); ++j)
            for (int i = std::max(0, tx - 1); i <= std::min(tw - 1, tx + 1); ++i) flags[static_cast<size_t>(j * tw + i)] = 1;
    };

    FloatPlane cur(w, h, 0.0f), next(w, h, 0.0f);
    Rng rng(in.seed);
    std::vector<std::pair<int, int>> candidates;
    for (int y = R + 8; y < h - R - 8; y += 4)
        for (int x = R + 8; x < w - R - 8; x += 4)
            if (grow.at(x, y)) candidates.emplace_back(x, y);
    for (int s = 0; s < in.seedCount && !candidates.empty(); ++s) {
        const auto [sx, sy] = candidates[static_cast<size_t>(rng.below(static_cast<int>(candidates.size())))];
        const float v = rng.uniform() < 0.5 ? -1.0f : 1.0f;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) cur.at(sx + dx, sy + dy) = v;
        activate_around(active, sx / T, sy / T);
    }
    if (!candidates.empty())
        plant_dislocations(cur, grow, in, candidates, rng, [&](int x, int y) { activate_around(active, x / T, y / T); });

    // Grow until every pixel of the region has taken a side, then let the pattern settle a little.
    int iterations = 0;
    int settleLeft = tuning::kGrowthSettleIterations;
    for (; iterations < tuning::kGrowthMaxIterations; ++iterations) {
        if (cancel && cancel->load(std::memory_order_relaxed)) return FloatPlane{};
        if (std::find(active.begin(), active.end(), 1) == active.end()) break;
        if (region_filled(cur, grow) && settleLeft-- == 0) break;
        std::fill(changed.begin(), changed.end(), 0);
        for (int ty = 0; ty < th; ++ty) {
            for (int tx = 0; tx < tw; ++tx) {
                if (!active[static_cast<size_t>(ty * tw + tx)]) continue;
                bool moved = false;
                for (int y = ty * T; y < std::min(h, ty * T + T); ++y) {
                    for (int x = tx * T; x < std::min(w, tx * T + T); ++x) {
                        if (!grow.at(x, y)) continue;
                        const float v = std::clamp(tuning::kGrowthGain * filter_at(cur, gb.kernel(kidx.at(x, y)), x, y), -1.0f, 1.0f);
                        next.at(x, y) = v;
                        moved |= std::abs(v - cur.at(x, y)) > tuning::kGrowthChange;
                    }
                }
                changed[static_cast<size_t>(ty * tw + tx)] = moved;
            }
        }
        for (int ty = 0; ty < th; ++ty) {
            for (int tx = 0; tx < tw; ++tx) {
                if (!active[static_cast<size_t>(ty * tw + tx)]) continue;
                for (int y = ty * T; y < std::min(h, ty * T + T); ++y)
                    std::copy(next.row(y) + tx * T, next.row(y) + std::min(w, tx * T + T), cur.row(y) + tx * T);
            }
        }
        std::fill(active.begin(), active.end(), 0);
        for (int ty = 0; ty < th; ++ty)
            for (int tx = 0; tx < tw; ++tx)
                if (changed[static_cast<size_t>(ty * tw + tx)]) activate_around(active, tx, ty);
    }
    g_lastIterations = iterations;

    // One last unclipped pass turns the clipped square wave into a smooth ridge profile.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            next.at(x, y) = grow.at(x, y)
                                ? std::clamp(tuning::kProfileGain * filter_at(cur, gb.kernel(kidx.at(x, y)), x, y), -1.0f, 1.0f)
                                : 0.0f;
        }
    }
    return next;
}

}  // namespace lyra::synth
