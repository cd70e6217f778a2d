// Every tuning constant of feature extraction, the image quality score and the matcher, named once.
// Layout facts of the bitmap input and the template live in bitmap_input.h and template_format.h.
#pragma once

#include <cstdint>

namespace scancore::features::tuning {

// ---- Extraction ---------------------------------------------------------------------------------
inline constexpr int kMinExtractSide = 32;  // smaller images are not extracted at all

// ---- Image quality score ------------------------------------------------------------------------
inline constexpr int kQualityMinSide = 160;
inline constexpr int kQualityMaxSide = 2500;
inline constexpr int kQualityRejected = -1;

// Background level: seven 8-row sample blocks, every second column of the first eight.
inline constexpr int kBackgroundInset = 32;        // block corners sit this far from the image edges
inline constexpr int kBackgroundBlockRows = 8;
inline constexpr int kBackgroundBlockColumns = 4;  // columns 0, 2, 4, 6 right of the corner
inline constexpr int kBackgroundBlockStep = 2;
inline constexpr int kBackgroundBlockShift = 5;    // 32 samples: sum >> 5 is their mean
inline constexpr int kBackgroundBlocksKept = 3;    // mean of the three brightest blocks

inline constexpr int kDarkMargin = 30;             // v + 30 < background makes a pixel dark
inline constexpr int kHistogramFloor = 25;         // a grey level counts for the range above this

inline constexpr int kRangeTermScale = 10;
inline constexpr int kRangeTermSpan = 180;
inline constexpr int kRangeTermMax = 10;

inline constexpr int kLightBase = 160;
inline constexpr int kLightTermScale = 10;
inline constexpr int kLightTermSpan = 60;
inline constexpr int kLightTermMax = 10;

inline constexpr int kDarkCeiling = 220;
inline constexpr int kDarkTermScale = 30;
inline constexpr int kDarkTermSpan = 170;

inline constexpr int kAreaTermScale = 50;
inline constexpr int kAreaFullCount = 51200;       // this many dark pixels give the full area term
inline constexpr int kAreaTermMax = 50;

// ---- Matcher: tolerance tables ------------------------------------------------------------------
inline constexpr int kDistanceRows = 350;          // rows of T1 and T2, distances 0..349
inline constexpr int kRadialSteps = 20;            // columns of T2, radial steps 0..19

struct DistanceBand {
    int below;      // distances under this ...
    int tolerance;  // ... get this tolerance in pixels
};
inline constexpr DistanceBand kDistanceBands[] = {
    {25, 8}, {50, 9}, {75, 10}, {100, 11}, {150, 12}, {200, 13},
};
inline constexpr int kFarDistanceTolerance = 14;

inline constexpr float kMaxAngularTolerance = 0.7854f;  // pi/4
inline constexpr float kMinAngularTolerance = 1e-7f;

// ---- Matcher: minutia sets and descriptors ------------------------------------------------------
inline constexpr int kNearRadiusSquared = 14400;   // neighbours closer than 120 pixels are near
// The candidate search keeps per-neighbour storage for 59 neighbours plus the centre, and indexes
// the distance index with D + T1[D]. A full descriptor therefore keeps only its 59 nearest neighbours,
// and stores distances capped so that D + T1[D] stays inside the index (349 - T1[349]).
inline constexpr int kMaxProbeNeighbours = 59;
inline constexpr int kMaxIndexedDistance = kDistanceRows - 1 - kFarDistanceTolerance;  // 335

// ---- Matcher: representative grid and global search ---------------------------------------------
inline constexpr int kGridCells = 8;               // 8 x 8 cells over the probe's bounding box
inline constexpr int kMinRepresentativeNear = 2;   // representatives need 2..59 near neighbours
inline constexpr int kMaxRepresentativeNear = 59;
inline constexpr int kFullDescriptorsBelow = 4;    // largest near count under this: full descriptors
inline constexpr int kMinGalleryNear = 2;          // gallery minutiae need more than one near neighbour

inline constexpr int kCoreDirectionLimit = 90;     // degrees, pre-filter with cores
inline constexpr int kCorePositionLimit = 100;     // pixels, city-block distance of core offsets
inline constexpr int kBoxLimit = 200;              // pixels, pre-filter without cores
inline constexpr int kDirectionLimit = 30;         // degrees, pre-filter without cores

inline constexpr int kTopCount = 5;
inline constexpr double kShortCutA = 1.0;          // one local similarity above this ...
inline constexpr double kStrongSimilarity = 0.8;   // ... or two above this ...
inline constexpr int kStrongForShortCutB = 2;
inline constexpr double kTopEntry = 0.2;           // top-five entries must exceed this
inline constexpr double kShortCutC = 0.65;         // ... or the fifth best above this stop the search
inline constexpr double kMeanFloor = 0.3;          // a mean counts only if a top value exceeds this
inline constexpr double kScoreA = 0.99;
inline constexpr double kScoreB = 0.94;
inline constexpr double kScoreC = 0.89;

// ---- Matcher: local similarity ------------------------------------------------------------------
inline constexpr int kMaxCandidates = 5;           // candidates kept per probe neighbour
inline constexpr int kCandidateDirectionLimit = 30;
inline constexpr float kAngleMargin = 0.13962634f; // 8 degrees in radians
inline constexpr int kVoteBins = 21;
inline constexpr int kVoteBinCentre = 10;          // a candidate votes into v + 9, v + 10, v + 11
inline constexpr int kVoteBinCapacity = 60;        // further entries of a full bin are dropped
inline constexpr int kVoteFirstBin = 7;
inline constexpr int kVoteLastBin = 13;
inline constexpr int kMinVotes = 2;
inline constexpr int kVoteStep = 10;               // degrees of relative direction per vote step
inline constexpr int kPairDirectionLimit = 15;
inline constexpr int kMinPairs = 2;
inline constexpr double kPairBonus = 0.04;
inline constexpr double kUnpairedPenalty = 0.02;

// ---- Matcher: candidate pre-screen ------------------------------------------------------------
// Relative directions and angles are sorted into buckets of 6 degrees so that a bitmask per bucket
// can tell which gallery neighbours could possibly agree with a probe neighbour. The screen only
// ever lets through more than the exact test, never less: its angular reach for a gallery neighbour
// is the largest acceptance bound any probe neighbour examining it can have, plus a slack that
// covers single-precision rounding.
// (60 buckets, the any-bucket and an agree-with-nothing key fit the 64-entry, one-register tables of
// the vector screen: half the bytes a large gallery streams in per comparison of what 3-degree
// buckets need, for a few more neighbours let through.)
inline constexpr int kScreenBuckets = 60;
inline constexpr int kScreenBucketDegrees = 6;
inline constexpr double kScreenAngleSlack = 0.005;  // radians

// ---- Matcher: minutia pre-screen ----------------------------------------------------------------
// Gallery minutiae by direction in buckets of 3 degrees (minutia_screen.h).
inline constexpr int kMinutiaScreenBuckets = 120;
inline constexpr int kMinutiaScreenBucketDegrees = 3;

// ---- Score delivery -----------------------------------------------------------------------------
inline constexpr int kScoreSteps = 10000;          // scores are multiples of 0.0001

}  // namespace scancore::features::tuning
