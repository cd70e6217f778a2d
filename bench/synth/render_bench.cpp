// Frame rendering of the simulated scanner (goal: at most 5 ms per frame) and the one-off cost of
// building a finger.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "contact_sheet.h"
#include "platen_physics.h"

using namespace lyra::synth;

namespace {

// Renders frames with a finger in the given motion; the argument 1 selects the 672 x 672 raw window.
void render_with(benchmark::State& state, const std::vector<std::string>& command) {
    PhysicsOptions o;
    o.person = 3;
    o.prefetch = false;
    PlatenPhysics physics(o);
    lyrasim::SensorState s = default_sensor_state(state.range(0) == 1);
    std::vector<uint8_t> frame(static_cast<size_t>(s.windowWidth) * s.windowHeight);
    uint64_t index = 0;
    physics.render(s, index, frame.data());
    std::string reply;
    if (!command.empty()) physics.control(command, reply);
    for (int k = 0; k < 20; ++k) physics.render(s, ++index, frame.data());  // contact fully grown
    for (auto _ : state) {
        physics.render(s, ++index, frame.data());
        benchmark::DoNotOptimize(frame.data());
        if (command.size() > 1 && command[1] == "roll" && physics.pose().kind == MotionKind::kAbsent) {
            state.PauseTiming();
            physics.control(command, reply);
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RenderBlank(benchmark::State& state) { render_with(state, {}); }
void BM_RenderFlatFinger(benchmark::State& state) { render_with(state, {"finger", "place", "2"}); }
void BM_RenderRollingFinger(benchmark::State& state) { render_with(state, {"finger", "roll", "2", "ltr", "1.0"}); }

void BM_BuildFinger(benchmark::State& state) {
    uint64_t person = 100;
    for (auto _ : state) benchmark::DoNotOptimize(make_finger_assets(person++, 1, nullptr));
}

}  // namespace

BENCHMARK(BM_RenderBlank)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderFlatFinger)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderRollingFinger)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildFinger)->Unit(benchmark::kMillisecond)->Iterations(3);
