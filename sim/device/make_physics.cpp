#include "make_physics.h"

#include "test_pattern_physics.h"

namespace lyrasim {

// Every link streams the built-in test pattern (options.testPattern) until a fingerprint model is
// available; that model goes here for the other case.
std::unique_ptr<ScannerPhysics> make_physics(const LinkOptions& options) {
    (void)options;
    return std::make_unique<TestPatternPhysics>();
}

}  // namespace lyrasim
