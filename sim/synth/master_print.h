// The master print of one finger of one person: the whole unrolled skin surface of the fingertip at
// 500 dpi, deterministic for (person, finger). Also the skin texture laid over it (pores, fine creases),
// which every impression of that finger shares.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "finger_pattern.h"
#include "gray_image.h"

namespace lyra::synth {

struct MasterPrint {
    uint64_t person = 0;
    int finger = 0;
    FingerPattern pattern;
    GrayImage ridges;   // ridge height 0-255 (255 on a crest), 0 off the finger
    GrayImage skin;     // ridges with pores and creases: what touches the platen
    int growthIterations = 0;
};

// Null only when `cancel` was raised during the work. creaseCount -1 lets the seed choose.
std::shared_ptr<const MasterPrint> make_master_print(uint64_t person, int finger, int creaseCount = -1,
                                                     const std::atomic<bool>* cancel = nullptr);

// Dry skin touches the platen in patches: lowers the ridges where a fine noise field says so.
// dryness 0 (moist) ... 1 (very dry, broken ridges).
void apply_dryness(GrayImage& heights, double dryness, uint64_t seed);

}  // namespace lyra::synth
