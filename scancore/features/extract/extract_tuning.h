// Every tuning constant and constant table of the minutia extraction pipeline, named once.
// Window sizes are given as radii: a window of radius k is (2k+1) x (2k+1) pixels, clipped at the borders.
#pragma once

#include <array>
#include <cstdint>

namespace scancore::features::extract {

// ---- Pixel values and map codes --------------------------------------------------------------------
inline constexpr uint8_t kWhite = 255;  // background and valleys of the binary image
inline constexpr uint8_t kRidge = 0;    // ridge pixels of the binary and thinned image

inline constexpr int kDirectionCodes = 120;      // ridge directions 0..119, 1.5 degrees a step
inline constexpr uint8_t kNoDirection = 127;     // flat or undefined neighbourhood
inline constexpr uint8_t kBackground = 255;      // orientation maps: outside the foreground mask
inline constexpr uint8_t kBackgroundBit = 0x80;  // bit 7 of an orientation value marks background
inline constexpr uint8_t kDirectionBits = 0x7F;
inline constexpr uint8_t kFlatAnisotropy = 255;  // anisotropy of a flat or undefined neighbourhood

// ---- Preparation: smoothing, local normalisation ------------------------------------------------
inline constexpr int kPreSmoothRadius = 1;         // 3 x 3 box means
inline constexpr int kLocalMeanRadius = 12;        // 25 x 25 local mean
inline constexpr int kDeviationRadius = 32;        // 65 x 65 mean absolute deviation
inline constexpr int kNormalisedSmoothPasses = 2;  // 3 x 3 passes over the normalised image
inline constexpr int kFlatSpreadLimit = 4;         // spread w at or below which a bright pixel turns white

// Threshold e of the local normalisation, chosen by the upper bound hi of the local range.
constexpr uint8_t normalisation_threshold(int hi) {
    return hi <= 90 ? 70 : static_cast<uint8_t>(80 + 10 * ((hi - 91) / 10));
}

// ---- Orientation field and foreground masks ----------------------------------------------------
inline constexpr int kOrientationRadius = 20;        // 41 x 41 directional sums of the front end
inline constexpr int kDiagonalScalePercent = 71;     // diagonal differences span sqrt(2) pixels
inline constexpr uint32_t kFlatEnergyLimit = 63878;  // largest directional sum at or below which A = 255
inline constexpr int kBaseCode0_30 = 15;             // base codes of the four adjacent direction pairs
inline constexpr int kBaseCode30_60 = 45;
inline constexpr int kBaseCode60_90 = 75;
inline constexpr int kBaseCode90_120 = 105;
inline constexpr int kInterpolationSpan = 15;  // half the step between two sampled directions

inline constexpr int kMaskRadius = 24;  // 49 x 49 foreground counts
inline constexpr uint8_t kLooseMaskAnisotropy = 230;
inline constexpr uint8_t kStrictMaskAnisotropy = 190;
inline constexpr int kMaskMaxFlatPixels = 480;      // Q at most this
inline constexpr int kMaskMinCountedPixels = 1200;  // P + Q above this
inline constexpr int kForegroundSampleStep = 8;     // grid of the background level of the usable test

// ---- Ridge enhancement and binarisation ----------------------------------------------------------
inline constexpr int kKernelWeightSum = 112211;   // every kernel row sums to this
inline constexpr int kKernelUnitWeight = 10201;   // weight of one whole pixel on the sampled line
inline constexpr double kKernelHalfLength = 5.5;  // line of half-length 5, each end covering half a pixel
inline constexpr double kKernelHalfWidth = 0.5;
inline constexpr int kKernelMaxTaps = 18;        // tap pairs a row may hold
inline constexpr int kKernelReach = 6;           // largest row or column offset of a tap
inline constexpr int kKernelInteriorMargin = 6;  // pixels at least this far from every border use fixed sums
inline constexpr int kPartialBlockAtLeast = 3;    // shortest run smoothed as one masked AVX-512 block

inline constexpr int kBinariseNearRadius = 3;  // two-window binarisation: 7 x 7 and 15 x 15
inline constexpr int kBinariseFarRadius = 7;
inline constexpr int kDensityRadius = 16;        // 33 x 33 ridge density counts
inline constexpr int kNearRidgeLimit = 2277;     // 3 x 3 weighted test: fails only for nine white pixels
inline constexpr int kDensitySmoothRadius = 16;  // 33 x 33 box mean of the density map
inline constexpr int kDenseRadius = 3;           // density-adaptive binarisation windows
inline constexpr int kMediumRadius = 5;
inline constexpr int kSparseRadius = 7;
inline constexpr int kDenseAbove = 129;      // density above this: 7 x 7 window
inline constexpr int kSparseAtMost = 114;    // density at most this: 15 x 15 window
inline constexpr int kRidgeFlowRadius = 12;  // 25 x 25 orientation fields of the binary image
inline constexpr int kRidgeFlowRounds = 2;
inline constexpr uint8_t kCounterBits = 0x07;  // low bits of the density map hold smoothing counters
inline constexpr int kCounterFullAbove = 30;   // anisotropy above this: full counter
inline constexpr int kCounterRampStart = 20;
inline constexpr int kCounterRampTop = 10;
inline constexpr int kMajorityWhiteSum = 1152;  // five or more white pixels of nine

// Direction factor (percent) of the ridge density, by direction code 0..127.
inline constexpr std::array<uint8_t, 128> kDirectionFactor = [] {
    constexpr uint8_t firstHalf[60] = {100, 100, 100, 99, 99, 99, 98, 97, 96, 95, 95, 93, 92, 91,  90,
                                       89,  88,  87,  86, 85, 84, 83, 82, 81, 80, 79, 79, 79, 78,  78,
                                       78,  78,  78,  79, 79, 79, 80, 81, 82, 83, 84, 85, 86, 87,  88,
                                       89,  90,  91,  92, 93, 95, 95, 96, 97, 98, 99, 99, 99, 100, 100};
    std::array<uint8_t, 128> table{};
    for (int i = 0; i < 60; ++i) {
        table[i] = firstHalf[i];
        table[i + 60] = firstHalf[i];
    }
    table[120] = 90;  // 121..127 stay 0: no direction contributes no density
    return table;
}();

// ---- Thinning --------------------------------------------------------------------------------------
// Neighbour index: bit set when that neighbour is white.
inline constexpr int kUpLeftBit = 1, kUpBit = 2, kUpRightBit = 4, kLeftBit = 8, kRightBit = 16,
                     kDownLeftBit = 32, kDownBit = 64, kDownRightBit = 128;

// 1 deletes the ridge pixel with that neighbour index.
inline constexpr std::array<uint8_t, 256> kDeletionTable = {
    0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 0, 1, 1, 1, 0, 1,  // 0-15
    1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1,  // 16-31
    0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 0, 1, 1, 1, 0, 1,  // 32-47
    1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1,  // 48-63
    1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 64-79
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 80-95
    1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 1, 1, 1, 0, 1,  // 96-111
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 112-127
    0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 0, 1, 1, 1, 0, 1,  // 128-143
    1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1,  // 144-159
    0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 0, 1, 1, 1, 0, 1,  // 160-175
    1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0,  // 176-191
    1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 192-207
    1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0,  // 208-223
    1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 1, 1, 1, 0, 0,  // 224-239
    1, 1, 0, 0, 1, 1, 1, 0, 1, 1, 0, 0, 1, 0, 0, 0,  // 240-255
};

// ---- Gap bridging ----------------------------------------------------------------------------------
inline constexpr int kBridgeTraceSteps = 10;      // trace of each ridge end
inline constexpr int kBridgeMinTraceSteps = 3;    // traces must take more steps than this
inline constexpr int kBridgeSearchRadius = 15;    // partner ends searched within +-15 rows and columns
inline constexpr int kBridgeMinOpposition = 164;  // the two traces must run apart by more than this (degrees)
inline constexpr int kArctanTableSize = 50;       // arctangent table of the angle function

// ---- Minutia detection -------------------------------------------------------------------------------
enum SkeletonCode : uint8_t { kNoRidge = 0, kRidgePixel = 1, kEnding = 2, kBifurcation = 3, kVisited = 4 };
enum MinutiaFlag : uint8_t {
    kFlagNone = 0,
    kFlagPairedEnding = 4,
    kFlagRejected = 5,
    kFlagCloseBranches = 6,
    kFlagNearJunction = 8,
};
inline constexpr uint8_t kLastAcceptedFlag = 3;  // flags above this reject the minutia

inline constexpr int kBorderMargin = 9;  // no minutia closer than this to a border
inline constexpr int kScreenRadius = 9;  // O2 samples at offsets -9, -7, ..., 9
inline constexpr int kScreenStep = 2;
inline constexpr uint8_t kScreenUndirectedAbove = 120;
inline constexpr int kScreenMaxUndirected = 20;
inline constexpr int kSpurTraceSteps = 10;
inline constexpr int kSpurMaxSteps = 9;  // a branch ending in fewer steps is a spur
inline constexpr int kEndingTraceSteps = 15;
inline constexpr int kEndingMinSteps = 9;  // the trace must take more steps than this
inline constexpr int kBranchTraceSteps = 15;
inline constexpr int kBranchMinSteps = 9;    // every branch must take at least this many steps
inline constexpr int kBranchMinSpread = 24;  // squared distance of the two closest branch ends
inline constexpr int kFacingMargin = 15;
inline constexpr int kFacingRadius = 15;
inline constexpr int kFacingFlagSumLimit = 8;
inline constexpr int kFacingAlignmentLimit = 210;
inline constexpr int kFacingOppositionTolerance = 30;
inline constexpr int kCloseBranchTraceSteps = 35;

inline constexpr int kClarityRowsAbove = 8, kClarityRowsBelow = 8;  // rows y-8..y+8
inline constexpr int kClarityColsLeft = 8, kClarityColsRight = 7;   // columns x-8..x+7
inline constexpr int kClarityFirstLimit = 110;  // mean below 110: class 1, each class 20 wider
inline constexpr int kClarityClassStep = 20;
inline constexpr int kClarityClasses = 8;

}  // namespace scancore::features::extract
