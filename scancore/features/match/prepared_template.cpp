/*
 * Turns one template into the matcher's per-template data in a fixed order. The minutia set is
 * read first. Every minutia then gets a near descriptor, a distance index and, depending on the
 * screening level, a candidate screen and byte planes. Last, the grid picks the probe-side
 * descriptors and their screen keys; this reads prepared.near, so choose_representatives must
 * follow describe_minutiae.
 */
#include "features/match/prepared_template.h"

#include <algorithm>

#include "features/feature_tuning.h"
#include "features/match/tolerance_tables.h"

namespace scancore::features {

namespace {

// Zero when every cell is empty. A representative's minutia index is also its near descriptor's
// number, because near is rebuilt from a cleared store.
int largest_representative_near_count(const PreparedTemplate& prepared) {
    int largest = 0;
    for (const int8_t representative : prepared.grid.cells) {
        if (representative == RepresentativeGrid::kEmpty) continue;
        largest = std::max(largest, prepared.near[representative].near_count);
    }
    return largest;
}

void describe_minutiae(PreparedTemplate& prepared, Screening screening, const ToleranceTables& tables) {
    const int count = prepared.set.count;
    prepared.near.clear();
    build_near_descriptors(prepared.set, prepared.near);
    // A probe reads only its representatives' descriptors; what the rest serves is left as it was.
    if (screening == Screening::ProbeOnly) return;
    prepared.index.resize(static_cast<std::size_t>(count));
    prepared.screen.resize(static_cast<std::size_t>(count));
    prepared.planes.clear();
    prepared.plane_span.assign(static_cast<std::size_t>(count), PlaneSpan{});
    // Planes need both the With level and a processor the vector screen runs on; otherwise
    // plane_index is emptied and every span stays empty.
    const bool with_planes = screening == Screening::With && vector_screen_available();
    prepared.plane_index.resize(with_planes ? static_cast<std::size_t>(count) : 0);
    const bool with_screens = screening != Screening::Without;
    for (int i = 0; i < count; ++i) {
        const auto at = static_cast<std::size_t>(i);
        const NeighbourDescriptor descriptor = prepared.near[i];
        // The index comes first because the candidate screen and the plane index both read it.
        build_distance_index(descriptor, prepared.index[at]);
        if (with_screens) {
            build_candidate_screen(descriptor, prepared.index[at], tables, prepared.screen[at]);
            if (with_planes) {
                prepared.plane_span[at] = add_screen_planes(prepared.screen[at], prepared.planes);
                prepared.plane_index[at] = plane_index(prepared.index[at]);
            }
        } else {
            prepared.screen[at].usable = false;
        }
    }
    build_minutia_screen(prepared.set, prepared.near, prepared.minutia_screen);
}

void choose_representatives(PreparedTemplate& prepared) {
    prepared.grid = build_representative_grid(prepared.set);
    prepared.full.clear();
    prepared.full_number.fill(RepresentativeGrid::kEmpty);
    // Decided once for all cells: a single representative at or above the threshold keeps near
    // descriptors for every cell.
    prepared.full_representatives = largest_representative_near_count(prepared) < tuning::kFullDescriptorsBelow;
    for (int cell = 0; cell < kGridCellCount; ++cell) {
        const auto at = static_cast<std::size_t>(cell);
        const int8_t representative = prepared.grid.cells[at];
        // Reset for every cell, so an empty cell reads length 0 even on a reused template.
        prepared.representative_keys[at].length = 0;
        if (representative == RepresentativeGrid::kEmpty) continue;
        if (prepared.full_representatives) {
            prepared.full_number[at] = static_cast<int8_t>(build_full_descriptor(prepared.set, representative, prepared.full));
        }
        // Must come after the full_number assignment above, because representative(cell) reads it
        // when full descriptors are in use.
        prepared.representative_keys[at] = probe_screen_keys(prepared.representative(cell));
    }
}

}  // namespace

bool prepare_template(const uint8_t* feature_template, PreparedTemplate& prepared, Screening screening) {
    // Checked before anything in prepared is written.
    if (!count_byte_acceptable(feature_template)) return false;
    read_minutia_set(feature_template, prepared.set);
    describe_minutiae(prepared, screening, tolerance_tables());
    choose_representatives(prepared);
    return true;
}

}  // namespace scancore::features
