// The extraction pipeline: the list of stages from the grey image to the minutiae.
#include "features/extract/extract_stages.h"

#include <cstring>

#include "features/extract/extract_pipeline.h"
#include "features/extract/extract_tuning.h"
#include "features/extract/stages.h"
#include "features/extract/window_sums.h"

namespace scancore::features {
namespace extract {
namespace {

// Both entry points share this smallest side; smaller images report NoForeground without touching
// the image.
inline constexpr int kMinimumSide = 32;

// Runs the stages in a fixed order over one workspace: W carries the image being transformed, H
// the intermediate maps, T1 to T3 scratch, A the anisotropy, O the loose mask and O2 the strict
// one. It holds references into the caller's workspace and options, so it must not outlive them.
class Pipeline {
  public:
    Pipeline(ExtractionWorkspace& workspace, const ExtractOptions& options)
        : ws_(workspace.images), counters_(workspace.counters), options_(options) {}

    // Runs every stage on W; false when the image has no usable foreground.
    bool run(std::vector<DetectedMinutia>& minutiae) {
        // Returning here skips enhancement and thinning; the caller then never copies W back.
        if (!prepare()) return false;
        enhance_and_binarise();
        thin();
        detect_minutiae(W(), ws_.O2(), ws_.A(), ws_.T1(), ws_.T2(), ws_.directions(), minutiae);
        return true;
    }

  private:
    Plane W() { return ws_.W(); }
    Plane H() { return ws_.H(); }
    ScratchLines& lines() { return ws_.lines(); }

    // Later stages overwrite the plane handed over, so the observer sees each stage's result only
    // during this call.
    void done(const char* stage, const Plane& image) {
        if (options_.observer != nullptr) options_.observer(options_.context, stage, image.px, image.side);
    }

    bool prepare() {
        box_mean_in_place(W(), ws_.T1(), kPreSmoothRadius, lines());
        done("smoothed", W());
        box_mean(W(), H(), kLocalMeanRadius, lines());
        done("local_mean", H());
        normalise_locally(W(), H(), ws_.T1(), ws_.T2(), lines());
        done("normalised", H());
        // The normalised image lives in H, so the smoothing passes run there and the result is
        // copied into W, which the orientation stage reads.
        for (int pass = 0; pass < kNormalisedSmoothPasses; ++pass)
            box_mean_in_place(H(), ws_.T1(), kPreSmoothRadius, lines());
        std::memcpy(W().px, H().px, W().size());
        done("normalised_smoothed", W());
        const Plane anisotropy = ws_.A();
        orientation_field(W(), kOrientationRadius, ws_.O(), &anisotropy, true, lines());
        done("orientation", ws_.O());
        done("anisotropy", ws_.A());
        // O2 starts as a copy of O so the loose threshold (230) and the strict one (190) each mask
        // their own copy of one orientation field; the usable test reads the strict one.
        std::memcpy(ws_.O2().px, ws_.O().px, W().size());
        mask_background(ws_.A(), ws_.O(), kLooseMaskAnisotropy, lines());
        done("loose_mask", ws_.O());
        mask_background(ws_.A(), ws_.O2(), kStrictMaskAnisotropy, lines());
        done("strict_mask", ws_.O2());
        return has_usable_foreground(W(), ws_.A(), ws_.O2());
    }

    void enhance_and_binarise() {
        smooth_along(W(), ws_.T1(), ws_.O());
        // smooth_along writes its result into T1, so it is copied back into W before binarisation.
        std::memcpy(W().px, ws_.T1().px, W().size());
        done("oriented_smoothing", W());
        binarise_two_windows(W(), H(), ws_.T1(), ws_.T2(), lines());
        done("two_window_binary", H());
        // H changes meaning here: the two-window binary becomes a ridge density map, which
        // binarise_by_density reads to choose each pixel's window.
        measure_ridge_density(H(), ws_.O(), ws_.T1(), lines());
        box_mean_in_place(H(), ws_.T1(), kDensitySmoothRadius, lines());
        done("ridge_density", H());
        binarise_by_density(W(), H(), ws_.T1(), ws_.T2(), ws_.T3(), lines());
        done("density_binary", W());
        smooth_along_ridge_flow(W(), ws_.T1(), ws_.T2(), lines());
        done("ridge_flow_smoothing", W());
        refresh_orientation_and_counters(W(), ws_.O(), H(), ws_.T1(), ws_.T2(), lines());
        smooth_by_counters(W(), ws_.O(), H(), counters_);
        done("counter_smoothing", W());
        binarise_by_density(W(), H(), ws_.T1(), ws_.T2(), ws_.T3(), lines());
        done("second_density_binary", W());
        clean_by_majority(W(), ws_.T1());
        // Background pixels of the loose mask O have bit 7 set, which forces them white after the
        // majority clean-up.
        mask_to_foreground(W(), ws_.O());
        done("clean_binary", W());
    }

    void thin() {
        thin_ridges(W(), ws_.T1());
        done("thinned", W());
        bridge_gaps(W(), ws_.O());
        done("bridged", W());
    }

    Workspace& ws_;
    CounterSmoothingScratch& counters_;
    const ExtractOptions& options_;
};

}  // namespace

ExtractStatus run_extraction(uint8_t* image, int side, std::vector<DetectedMinutia>& minutiae,
                             ExtractionWorkspace& workspace, const ExtractOptions& options) noexcept {
    try {
        minutiae.clear();
        // Every plane of a workspace built for another side would have the wrong size, so such a
        // workspace is rejected like a too-small image.
        if (image == nullptr || side < kMinimumSide || workspace.images.side() != side)
            return ExtractStatus::NoForeground;
        // Reserving can throw, which the catch below turns into NoForeground.
        minutiae.reserve(kMaxDetectedMinutiae);
        Plane W = workspace.images.W();
        std::memcpy(W.px, image, W.size());
        // The stages work only on the workspace copy; the caller's image is overwritten only after
        // a successful run.
        if (!Pipeline(workspace, options).run(minutiae)) {
            minutiae.clear();
            return ExtractStatus::NoForeground;
        }
        std::memcpy(image, W.px, W.size());
        return ExtractStatus::Ok;
    } catch (...) {  // allocation failure: nothing extracted, the image as it was
        minutiae.clear();
        return ExtractStatus::NoForeground;
    }
}

}  // namespace extract

ExtractStatus extract_minutiae(uint8_t* image, int side, std::vector<DetectedMinutia>& minutiae) noexcept {
    try {
        minutiae.clear();
        if (image == nullptr || side < extract::kMinimumSide) return ExtractStatus::NoForeground;
        // Each call builds and frees a fresh workspace, so its allocation can throw and is caught
        // below.
        extract::ExtractionWorkspace workspace(side);
        return extract::run_extraction(image, side, minutiae, workspace, extract::ExtractOptions{});
    } catch (...) {  // the working buffers could not be allocated
        minutiae.clear();
        return ExtractStatus::NoForeground;
    }
}

}  // namespace scancore::features
