// Every tuning constant of the synthetic prints, the fingers' motion and the optics, named once.
// Lengths are pixels at 500 dpi unless a name says otherwise; times are seconds on the frame clock.
#pragma once

#include <cstdint>

namespace lyra::synth::tuning {

// ---- Random streams (purpose numbers for derive_seed) --------------------------------------------
inline constexpr uint32_t kSeedPattern = 1;
inline constexpr uint32_t kSeedShape = 2;
inline constexpr uint32_t kSeedFrequency = 3;
inline constexpr uint32_t kSeedGrowth = 4;
inline constexpr uint32_t kSeedSkin = 5;
inline constexpr uint32_t kSeedPlacement = 6;
inline constexpr uint32_t kSeedLens = 7;

// ---- Master print canvas and finger outline --------------------------------------------------------
inline constexpr int kMasterWidth = 640;
inline constexpr int kMasterHeight = 704;
inline constexpr double kFingerTopY = 36.0;            // fingertip edge of the unrolled skin
// Nail-to-nail width of the unrolled skin per finger kind (thumb, index, middle, ring, little).
inline constexpr double kRolledWidth[5] = {590.0, 540.0, 550.0, 520.0, 470.0};
inline constexpr double kRolledWidthSpread = 0.04;     // relative, per person and finger
inline constexpr double kTipCapRatio = 0.62;           // height of the rounded tip / half width
inline constexpr double kOutlineFade = 7.0;            // soft edge of the skin
inline constexpr double kCoreDepth = 0.50;             // core below the tip, in rolled widths
inline constexpr double kCoreJitter = 0.04;            // in rolled widths

// ---- Orientation field ------------------------------------------------------------------------------
inline constexpr double kArchStrengthTop = 1.25;       // slope of the arch field above the core
inline constexpr double kArchStrengthBottom = 0.15;    // ... and near the crease
inline constexpr double kArchWidth = 0.30;             // Gaussian width of the arch bump, in rolled widths
inline constexpr double kPlainArchStrength = 1.9;      // plain arches rise more steeply

// ---- Ridge period ----------------------------------------------------------------------------------
inline constexpr double kPeriodMean = 9.0;
inline constexpr double kPeriodPersonSpread = 0.45;
inline constexpr double kPeriodLocalSpread = 1.2;      // amplitude of the smooth local variation
inline constexpr double kPeriodTipIncrease = 0.9;      // slightly wider ridges at the tip
inline constexpr double kPeriodMin = 6.0;
inline constexpr double kPeriodMax = 13.0;
inline constexpr int kPeriodNoiseGrid = 6;             // control points per side of the smooth variation

// ---- Ridge growth by Gabor filtering ---------------------------------------------------------------
inline constexpr int kGaborRadius = 7;
inline constexpr int kGaborOrientations = 36;
inline constexpr double kGaborPeriodLow = 5.5;
inline constexpr double kGaborPeriodStep = 0.5;
inline constexpr int kGaborPeriods = 17;               // 5.5 ... 13.5
inline constexpr double kGaborSigmaAlong = 4.2;
inline constexpr double kGaborSigmaAcrossPerPeriod = 0.40;
inline constexpr double kGaborSigmaAcrossMax = 3.6;
inline constexpr float kGrowthGain = 3.0f;
inline constexpr float kGrowthChange = 0.03f;          // a tile stays active while values move this much
inline constexpr int kGrowthTile = 16;
inline constexpr int kGrowthMaxIterations = 60;
inline constexpr int kGrowthSettleIterations = 1;  // after the region is filled
inline constexpr float kGrowthFilled = 0.5f;       // a pixel has taken a side beyond this
inline constexpr double kSeedSpacing = 55.0;           // about one seed per this many pixels squared
inline constexpr double kGrowthMargin = 10.0;          // growth reaches this far beyond the outline
inline constexpr float kProfileGain = 0.85f;           // final smooth ridge profile
inline constexpr double kPlantedMinutiaSpacing = 66.0; // about one planted minutia per this many pixels squared
inline constexpr int kPlantedMinutiaGap = 26;          // least distance between two planted minutiae
inline constexpr double kPlantedMinutiaRadius = 1.3;   // radius of a planted dislocation, in ridge periods
inline constexpr int kPlantedMinutiaAttempts = 4;      // random places tried per planted minutia

// ---- Skin surface -----------------------------------------------------------------------------------
inline constexpr double kPoreSpacing = 14.0;           // mean spacing of sweat pores along ridges
inline constexpr int kPoreDepth = 70;                  // how much a pore lowers the ridge height
inline constexpr int kCreaseCountMax = 3;              // fine creases (scratches) across the skin
inline constexpr double kDrynessBlobScale = 5.0;       // size of the patches a dry finger misses

// ---- Impression geometry ------------------------------------------------------------------------------
inline constexpr double kFlatWidthRatio = 0.62;        // flat contact width / rolled width
inline constexpr double kFlatHeightRatio = 1.42;       // flat contact height / flat contact width
inline constexpr double kFlatCentreDepth = 0.52;       // flat contact centre below the tip, in rolled widths
inline constexpr double kRigidRadius = 70.0;           // undistorted centre of the contact
inline constexpr double kDistortionRamp = 180.0;       // distance over which distortion reaches full
inline constexpr int kDistortionGrid = 5;

// ---- Pressure to ink --------------------------------------------------------------------------------
// A pixel is in contact where the ridge height exceeds a threshold that falls with pressure.
inline constexpr double kInkThresholdLight = 290.0;    // height needed at the lightest touch (above any crest)
inline constexpr double kInkThresholdFirm = 95.0;      // height needed at full pressure
inline constexpr double kInkLightTouch = 0.55;         // ink of a crest barely touching, relative to full
inline constexpr double kInkSoftness = 34.0;           // height range over which contact fades in
inline constexpr int kPressureLevels = 64;

// ---- Fingers on the platen --------------------------------------------------------------------------
inline constexpr double kPlaceTime = 0.35;             // contact grows
inline constexpr double kLiftTime = 0.30;              // contact shrinks
inline constexpr double kRollTouchTime = 0.25;
inline constexpr double kRollLiftTime = 0.25;
inline constexpr double kRollTimeAtSpeed1 = 2.6;       // nail to nail at speed 1
inline constexpr double kRollStripRatio = 0.18;        // half width of the contact strip / rolled width
inline constexpr double kRollStripHeightRatio = 1.25;  // vertical reach of the strip / rolled width
inline constexpr double kSlipPixels = 14.0;            // default slip
inline constexpr double kSlipTime = 0.12;
inline constexpr double kDemoHoldTime = 2.0;
inline constexpr double kDemoPauseTime = 0.8;
inline constexpr double kDemoRollSpeed = 1.0;

// ---- Optics -----------------------------------------------------------------------------------------
inline constexpr double kLensRadial = 0.010;           // barrel term at the normalised radius 1 (336 px)
inline constexpr double kLensRadial2 = 0.0025;
inline constexpr double kLensKeystone = 0.006;         // x scale change per normalised y (prism tilt)
inline constexpr double kLensAspect = 1.004;           // platen y per sensor y
inline constexpr double kLensCentreX = 3.0;            // optical axis offset from the sensor centre
inline constexpr double kLensCentreY = -2.0;
inline constexpr double kLensNormRadius = 336.0;
inline constexpr double kVignetting = 0.17;            // illumination loss at the normalised radius 1
inline constexpr double kIlluminationTilt = 0.05;      // left-right gradient of the light source
inline constexpr double kHotSpotGain = 0.05;
inline constexpr double kHotSpotRadius = 180.0;
inline constexpr double kHotSpotX = -60.0;             // from the sensor centre
inline constexpr double kHotSpotY = -40.0;

// ---- Sensor response --------------------------------------------------------------------------------
inline constexpr double kDarkLevel = 8.0;              // output with no light at brightness 128
inline constexpr double kFullScale = 220.0;            // brightest light at default gain and exposure
inline constexpr double kBrightnessStep = 0.9;         // grey levels per brightness step
inline constexpr double kContrastOctave = 80.0;        // contrast steps that double the gain
inline constexpr double kExposureBias = 8.0;           // exposure e integrates (e + bias) / (reference + bias)
inline constexpr int kReferenceExposure = 64;          // the scanner's factory default exposure
inline constexpr double kRidgeReflectance = 0.16;      // light left where a ridge touches the platen
inline constexpr double kNoiseSigma = 1.6;
inline constexpr uint8_t kEdgeDefectLevel = 14;        // the two dead columns of sensor types 1-3
inline constexpr int kDefaultSensorSide = 720;         // sensor area when the device model gives none

// ---- Factory data -----------------------------------------------------------------------------------
inline constexpr int kCalibrationGridSide = 13;        // 13 x 13 points fit before the shading header
inline constexpr int kCalibrationMapSide = 672;
inline constexpr int kShadingBlock = 8;

}  // namespace lyra::synth::tuning
