// Chooses the physical model behind each link's platen.
#pragma once

#include <memory>

#include "link_options.h"
#include "scanner_physics.h"

namespace lyrasim {

std::unique_ptr<ScannerPhysics> make_physics(const LinkOptions& options);

}  // namespace lyrasim
