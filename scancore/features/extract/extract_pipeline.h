// The extraction pipeline with its options: a stage observer for debugging dumps and stage timing, and
// a workspace that callers extracting many images can keep between calls.
#pragma once

#include <cstdint>
#include <vector>

#include "features/extract/extract_stages.h"
#include "features/extract/image_plane.h"
#include "features/extract/stages.h"

namespace scancore::features::extract {

// Called after each stage with the stage's name and the image it produced (side x side bytes, valid only
// during the call). Must not throw.
using StageObserver = void (*)(void* context, const char* stage, const uint8_t* pixels, int side) noexcept;

struct ExtractOptions {
    StageObserver observer = nullptr;  // null: no observation, no cost
    void* context = nullptr;
};

// Reusable buffers of one extraction at a given side.
struct ExtractionWorkspace {
    explicit ExtractionWorkspace(int side) : images(side) {}
    Workspace images;
    CounterSmoothingScratch counters;
};

// extract_minutiae with options, on a workspace of the same side as the image.
ExtractStatus run_extraction(uint8_t* image, int side, std::vector<DetectedMinutia>& minutiae,
                             ExtractionWorkspace& workspace, const ExtractOptions& options) noexcept;

}  // namespace scancore::features::extract
