/*
 * Reads correction data from the scanner's system area into LibraryState and runs the per-frame
 * image steps on it. Each loader builds its result in locals and installs it under
 * frame_work_mutex in one move. load_shading installs the shading tables and load_calibration
 * installs the warp map together with its correction plan. correct_frame and
 * correct_and_shade_frame use the installed map and a plan that plan_for rebuilds when the raw
 * frame size changes. shade_image adapts the shading to each image's background level.
 * finger_region runs the region analysis under its own mutex.
 */
#include "api/image_processing.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "api/engine_tuning.h"
#include "api/imaging/imaging_tuning.h"
#include "api/imaging/shaded_correction.h"
#include "api/imaging/spot_means.h"
#include "api/imaging/warp_map.h"
#include "api/storage_access.h"
#include "device/return_codes.h"
#include "protocol/lyra_protocol.h"

namespace scancore {

namespace proto = lyra::proto;

namespace {

bool read_area(LibraryState& state, int channel, uint8_t* buffer, uint32_t address, size_t length) {
    // Success means exactly kOk; address and length are narrowed to int for read_system_area.
    return read_system_area(state, channel, buffer, static_cast<int>(address), static_cast<int>(length)) == kOk;
}

std::shared_ptr<const imaging::WarpMap> build_map(const imaging::CalibrationHeader& header,
                                                  const imaging::CalibrationGrid& grid) {
    // Running out of memory is treated like a map that cannot be built: the caller sees no map
    // either way.
    try {
        auto map = std::make_shared<imaging::WarpMap>();
        if (!imaging::build_warp_map(grid, header.mapWidth, header.mapHeight, *map)) return nullptr;
        return map;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// The correction plan pays off only through a vector loop; without one the map-driven loop is as fast,
// so no plan is built and frames are corrected straight from the map.
bool correction_plan_pays_off() {
    return imaging::correction_kernel_available(imaging::CorrectionKernel::kAvx2);
}

}  // namespace

bool ensure_buffer(std::vector<uint8_t>& buffer, size_t bytes) {
    // Large enough already: left untouched. A failed resize leaves the buffer as it was.
    if (buffer.size() >= bytes) return true;
    try {
        buffer.resize(bytes);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool load_shading(LibraryState& state, int channel) {
    {
        // Cleared first, so every early return below leaves empty tables installed rather than the
        // previous ones.
        std::lock_guard lock(state.frame_work_mutex);
        state.shading = imaging::ShadingTables{};
    }
    std::array<uint8_t, imaging::kShadingHeaderBytes> bytes{};
    if (!read_area(state, channel, bytes.data(), proto::kShadingHeaderAddress, bytes.size())) return false;
    const std::optional<imaging::ShadingHeader> header = imaging::decode_shading_header(bytes.data());
    if (!header) return false;
    // Filled outside the lock; only the final move below holds frame work up.
    imaging::ShadingTables tables;
    if (!imaging::allocate_shading_tables(*header, tables)) return false;
    // As the scanner's own loader does, a base table that cannot be read stays as allocated (all zero).
    read_area(state, channel, reinterpret_cast<uint8_t*>(tables.base.data()), proto::kShadingTableAddress,
              tables.base.size());
    std::lock_guard lock(state.frame_work_mutex);
    state.shading = std::move(tables);
    // The result reflects the tables' own check, not whether the base-table read succeeded.
    return state.shading.usable();
}

bool load_calibration(LibraryState& state, int channel) {
    std::array<uint8_t, imaging::kCalibrationHeaderBytes> bytes{};
    if (!read_area(state, channel, bytes.data(), proto::kCalibrationHeaderAddress, bytes.size())) return false;
    const imaging::CalibrationHeader header = imaging::decode_calibration_header(bytes.data());
    // An unreadable or invalid header returns here without touching `calibrated`.
    if (!imaging::calibration_header_valid(header)) return false;

    std::shared_ptr<const imaging::WarpMap> map;
    try {
        // Sized from the header; a failed allocation here is caught below and ends with no map.
        std::vector<uint8_t> table(header.tableBytes);
        imaging::CalibrationGrid grid;
        if (read_area(state, channel, table.data(), proto::kCalibrationTableAddress, table.size()) &&
            imaging::decode_calibration_table(header, table.data(), table.size(), grid) ==
                imaging::CalibrationResult::kOk)
            map = build_map(header, grid);
    } catch (const std::bad_alloc&) {
        map.reset();
    }
    // Success leaves `calibrated` untouched here.
    if (!map) {
        state.calibrated = false;
        return false;
    }
    imaging::CorrectionPlan plan;
    if (correction_plan_pays_off())
        imaging::build_correction_plan(*map, kRawCopyBytes, plan);  // the raw frame size capture start sets up
    std::lock_guard lock(state.frame_work_mutex);
    // Map and plan are replaced together, so correction never pairs a plan with a different map.
    state.warp_map = std::move(map);
    state.correction_plan = std::move(plan);
    return true;
}

namespace {

// The plan for frames of raw_bytes, made again when the frame size changed; empty when there is none
// (no vector loop, or a frame size the plan cannot serve, which is remembered too so that it is not
// tried again every frame).
const imaging::CorrectionPlan& plan_for(LibraryState& state, const imaging::WarpMap& map, size_t raw_bytes) {
    imaging::CorrectionPlan& plan = state.correction_plan;
    // Example: a 672-wide map and 451584 raw bytes give 672 rows.
    const size_t rows = raw_bytes / static_cast<size_t>(map.width);
    // Rebuilt only when width or row count differ from what the plan was made for. Without a
    // vector loop the plan is returned as it is.
    if (correction_plan_pays_off() && (plan.rawWidth != map.width || static_cast<size_t>(plan.rawRows) != rows)) {
        if (!imaging::build_correction_plan(map, raw_bytes, plan)) {
            // The failed build left the plan empty; stamping it with this size makes later frames
            // of the same size skip the rebuild.
            plan.rawWidth = map.width;
            plan.rawRows = static_cast<int>(std::min<size_t>(rows, INT32_MAX));
        }
    }
    return plan;
}

}  // namespace

bool correct_frame(LibraryState& state, const uint8_t* raw, size_t raw_bytes, uint8_t* out) {
    const imaging::WarpMap* map = state.warp_map.get();
    // No map before a successful load_calibration.
    if (map == nullptr || raw == nullptr || out == nullptr) return false;
    const imaging::CorrectionPlan& plan = plan_for(state, *map, raw_bytes);
    // An empty plan means every frame is corrected straight from the map.
    if (!plan.empty())
        imaging::apply_correction_plan(plan, raw, out);
    else
        imaging::correct_geometry(*map, raw, raw_bytes, out);
    return true;
}

bool correct_and_shade_frame(LibraryState& state, const uint8_t* raw, size_t raw_bytes, uint8_t* out) {
    const imaging::WarpMap* map = state.warp_map.get();
    if (map == nullptr || raw == nullptr || out == nullptr) return false;
    const imaging::CorrectionPlan& plan = plan_for(state, *map, raw_bytes);
    // No plan: the caller falls back to correct_frame followed by shade_image.
    if (plan.empty()) return false;
    // The last level goes in and the new one is stored back, so a later shade_image compares
    // against what this pass left.
    int level = state.last_background_level;
    imaging::correct_and_shade(plan, raw, state.shading, level, out);
    state.last_background_level = level;
    return true;
}

void shade_image(LibraryState& state, uint8_t* image, const CaptureWindow& window) {
    const int level = imaging::measure_background(image, window.width, window.height);
    // The working table is rebuilt only on a change; the same level reuses the adapted table.
    if (level != state.last_background_level) {
        imaging::adapt_shading(state.shading, level);
        state.last_background_level = level;
    }
    imaging::apply_shading(state.shading, image, window.x, window.y, window.width, window.height);
}

imaging::FingerRegion finger_region(LibraryState& state, const uint8_t* image, int width, int height) {
    // A lock of its own, not frame_work_mutex; the background is stored under it, so it always
    // belongs to the latest analysis.
    std::lock_guard lock(state.finger_region_mutex);
    const imaging::FingerRegion region = state.finger_region.analyse(image, width, height);
    state.finger_background = region.background;
    return region;
}

}  // namespace scancore
