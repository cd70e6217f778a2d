// Everything the matcher derives from one template on its own: its minutia set, a near descriptor and
// a distance index for every minutia, its representative grid and the representatives' descriptors,
// and (for templates compared many times) the candidate screens. None of it depends on the other
// template, so a template compared many times is prepared once.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "features/match/candidate_screen.h"
#include "features/match/distance_index.h"
#include "features/match/gallery_memory.h"
#include "features/match/local_similarity.h"
#include "features/match/minutia_screen.h"
#include "features/match/minutia_set.h"
#include "features/match/neighbour_descriptor.h"
#include "features/match/representative_grid.h"
#include "features/match/vector_screen.h"

namespace scancore::features {

// Candidate screens cost more to build than they save in a single comparison on the probe side, and
// pay for themselves within one search on the gallery side; their byte planes (vector_screen.h) pay
// only for a template compared many times (a gallery held in memory).
enum class Screening {
    ProbeOnly,      // nothing a gallery needs either (distance indexes, minutia screen): the probe of a
                    // single comparison, which must not be compared as a gallery
    Without,
    WithoutPlanes,  // the screens alone: the gallery of a single comparison
    With,           // screens and, where the processor runs the vector screen, their planes
};

struct PreparedTemplate {
    MinutiaSet set;
    DescriptorStore near;                // near[i] describes minutia i
    std::vector<DistanceIndex> index;    // index[i] indexes near[i]
    std::vector<CandidateScreen> screen; // screen[i] screens near[i]; unusable screens when prepared without
    // screen[i] cut into byte planes for the vector screen: planes[plane_span[i].first ...]. Empty
    // spans where the screen is unusable or the processor has no vector screen.
    GalleryVector<ScreenPlane> planes;
    std::vector<PlaneSpan> plane_span;
    GalleryVector<PlaneIndex> plane_index;  // plane_index[i]: index[i] as the vector screen reads it; empty without planes
    MinutiaScreen minutia_screen;        // as a gallery: which minutiae are worth visiting
    RepresentativeGrid grid;
    // When no representative has 4 near neighbours, representatives are described by full
    // descriptors instead of their near descriptors: full[full_number[cell]].
    bool full_representatives = false;
    DescriptorStore full;
    std::array<int8_t, kGridCellCount> full_number{};
    // The screen keys of each cell's representative descriptor (length 0 for empty cells), read by
    // the quick screen of every comparison this template takes part in as the probe.
    std::array<ProbeScreenKeys, kGridCellCount> representative_keys{};

    // The descriptor that stands for grid cell `cell` (not empty) when this template is the probe.
    NeighbourDescriptor representative(int cell) const {
        const auto at = static_cast<std::size_t>(cell);
        return full_representatives ? full[full_number[at]] : near[grid.cells[at]];
    }

    // Gallery minutia `g` with what the candidate search needs of it.
    GalleryNeighbourhood neighbourhood(int g) const {
        const auto at = static_cast<std::size_t>(g);
        return GalleryNeighbourhood{near[g], index[at], screen[at]};
    }
};

// Fills `prepared` from an 808-byte template. Returns false, leaving `prepared` unspecified, when the
// template's count byte exceeds 100. A reused PreparedTemplate allocates nothing once it has grown.
bool prepare_template(const uint8_t* feature_template, PreparedTemplate& prepared,
                      Screening screening = Screening::With);

}  // namespace scancore::features
