#include "make_physics.h"

#include "platen_physics.h"
#include "test_pattern_physics.h"

namespace lyrasim {

// The synthetic fingers, optics and factory data of lyra_synth, or the built-in test pattern.
std::unique_ptr<ScannerPhysics> make_physics(const LinkOptions& options) {
    if (options.testPattern) return std::make_unique<TestPatternPhysics>();
    lyra::synth::PhysicsOptions o;
    o.person = options.person;
    o.demo = options.demo;
    o.scenario = options.fingerScenario;
    o.prefetch = options.demo;  // otherwise a finger is built when it is first placed
    o.factoryData = options.factoryData == FactoryData::Absent    ? lyra::synth::FactoryDataMode::kAbsent
                    : options.factoryData == FactoryData::Invalid ? lyra::synth::FactoryDataMode::kInvalid
                                                                  : lyra::synth::FactoryDataMode::kPresent;
    return std::make_unique<lyra::synth::PlatenPhysics>(o);
}

}  // namespace lyrasim
