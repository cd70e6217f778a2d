/*
 * Sizes a Workspace for side x side images: kPlanes pixel planes plus kCacheLine spare bytes,
 * scratch lines and per-pixel directions.
 */
#include "features/extract/image_plane.h"

namespace scancore::features::extract {

Workspace::Workspace(int side)
    : side_(side),
      area_(static_cast<size_t>(side) * static_cast<size_t>(side)),
      pixels_(area_ * kPlanes + kCacheLine),
      lines_(side),
      directions_(area_) {}

}  // namespace scancore::features::extract
