// Every constant of the frame image processing, named once: spot means, background level, shading,
// the image mark and the finger-region analysis. (The calibration format's own limits are in
// warp_map.h.)
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/lyra_protocol.h"

namespace scancore::imaging {

// ---- spot means ------------------------------------------------------------------------------------
// A spot mean adds the 32 pixels of rows y .. y+7 at columns x, x+2, x+4, x+6 and shifts right by 5.
inline constexpr int kSpotRows = 8;
inline constexpr int kSpotColumns = 4;
inline constexpr int kSpotColumnStep = 2;
inline constexpr int kSpotShift = 5;
inline constexpr int kSpotReachX = (kSpotColumns - 1) * kSpotColumnStep;  // last column read, from x

// spot_brightness: seven spots 32 px in from the edges; the three brightest are averaged.
inline constexpr int kBrightnessInset = 32;
inline constexpr int kBrightnessSpots = 7;
inline constexpr int kBrightnessSpotsAveraged = 3;
// Smallest image the seven spots fit into (the analysis is only ever run on windows of 240 and more).
inline constexpr int kBrightnessMinSide = 2 * kBrightnessInset;

// measure_background: five 64 x 64 areas; per area the 8 brightest of its 64 block means, then the
// 4 brightest areas.
inline constexpr int kBackgroundMinSide = 200;
inline constexpr int kBackgroundAreaSide = 64;
inline constexpr int kBackgroundBlocksPerSide = kBackgroundAreaSide / kSpotRows;  // 8
inline constexpr int kBackgroundNearInset = 8;
inline constexpr int kBackgroundFarInset = 72;
inline constexpr int kBackgroundAreas = 5;
inline constexpr int kBackgroundBlocksAveraged = 8;
inline constexpr int kBackgroundAreasAveraged = 4;

// ---- shading ---------------------------------------------------------------------------------------
inline constexpr size_t kShadingHeaderBytes = 16;
inline constexpr uint8_t kShadingMagic[4] = {0x42, 0x4B, 0x31, 0x30};  // B K 1 0
inline constexpr int kShadingImageSide = lyra::proto::kImageSide;  // the only image size a table may describe
inline constexpr int kShadingMaxBlock = 640;
inline constexpr int kShadingReferenceCeiling = 254;  // a reference level of 255 is used as 254
inline constexpr int kShadingBrighterOffsetDivisor = 8;
inline constexpr int kShadingBrighterChangeDivisor = 3;
inline constexpr int kShadingDarkerChangeDivisor = 10;
// A full corrected image is made and shaded in bands of about this many rows (whole block rows), so that
// the shading finds the band's rows in the first-level cache (16 rows of 640 pixels: 10 KB).
inline constexpr int kShadedBandRows = 16;

// ---- image mark --------------------------------------------------------------------------------------
// The maker tag carried in bit 0 of the first 64 pixels of every delivered image; the same in every build.
inline constexpr size_t kMarkTagBytes = 8;
inline constexpr uint8_t kMarkTag[kMarkTagBytes] = {'C', 'V', 'L', 'Y', 'R', 'A', '2', '4'};
inline constexpr int kMarkPixels = 64;

// ---- finger region -------------------------------------------------------------------------------------
inline constexpr int kCellSide = 8;            // the finger map is made of 8 x 8 cells
inline constexpr int kCoarseBlockSide = 32;    // the coarse pass tests one cell per 32 x 32 block
inline constexpr int kCoarseFirst = 16;        // first coarse row and column
inline constexpr int kCoarseBorder = 32;       // coarse cells stop this far before the image end
inline constexpr int kCellsPerCoarseBlock = kCoarseBlockSide / kCellSide;
inline constexpr int kRidgeSamplesPerSide = 4;  // 4 x 4 samples per ridge test
inline constexpr int kRidgeSampleStep = 2;
inline constexpr int kRidgeNearInset = 4;       // sample origin kept 4 .. size-13
inline constexpr int kRidgeFarInset = 13;
inline constexpr int kRidgeNearOffset = 2;      // directional sums use pixels 2 and 4 away
inline constexpr int kRidgeFarOffset = 4;
inline constexpr int kRidgeDirections = 4;
inline constexpr int kRidgeContrastFactor = 17;  // a sample votes when (S - U) x 17 >= S
inline constexpr int kRidgeValleyLeft = 8;       // 8 x (U + 4 x centre + S) < 3 x T: vote for U
inline constexpr int kRidgeCentreWeight = 4;
inline constexpr int kRidgeValleyRight = 3;
inline constexpr int kRidgeVotesNeeded = 2;      // a direction needs more than this many votes
inline constexpr int kCellBrightMargin = 10;     // a fine hit brighter than background - 10 is cleared
inline constexpr int kFingerMinSpanCells = 11;   // the box must span more than this in both directions
inline constexpr int kFingerMinCells = 20;

}  // namespace scancore::imaging
