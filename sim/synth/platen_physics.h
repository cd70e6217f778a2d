// The physical scanner behind lyrasim's device model: a person's ten synthetic fingers, their motion on
// the platen driven by the frame clock (commands, a scenario file, or the endless demo), the optics and
// sensor, and the factory data that matches them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "factory_data.h"
#include "finger_motion.h"
#include "frame_renderer.h"
#include "impression.h"
#include "master_print.h"
#include "scanner_physics.h"

namespace lyra::synth {

struct PhysicsOptions {
    uint64_t person = 1;
    FactoryDataMode factoryData = FactoryDataMode::kPresent;
    bool demo = false;
    std::string scenario;  // scenario text (see parse_scenario)
    bool prefetch = true;  // build all ten fingers in the background at start
    bool noise = true;
};

// How one finger of the person is placed when put down flat; fixed per (person, finger).
ImpressionParams placement_for(uint64_t person, int finger);

// Everything precomputed for one finger: the master print, the flat impression's heights and the
// heights of the whole skin for rolling.
struct FingerAssets {
    std::shared_ptr<const MasterPrint> master;
    ImpressionParams placement;
    GrayImage flat;  // kFlatSide x kFlatSide, contact centre in the middle
    GrayImage roll;  // master canvas
};
inline constexpr int kFlatSide = 640;

std::shared_ptr<const FingerAssets> make_finger_assets(uint64_t person, int finger, const std::atomic<bool>* cancel);

// One timed command of a scenario: "2.5 finger roll 3 ltr 1.0" (the word "finger" may be left out;
// blank lines and lines starting with # are skipped).
struct ScenarioEvent {
    double time = 0;
    std::vector<std::string> words;  // starting with "finger"
};
bool parse_scenario(std::string_view text, std::vector<ScenarioEvent>& events, std::string& error);

class PlatenPhysics final : public lyrasim::ScannerPhysics {
public:
    explicit PlatenPhysics(PhysicsOptions options);
    ~PlatenPhysics() override;
    PlatenPhysics(const PlatenPhysics&) = delete;
    PlatenPhysics& operator=(const PlatenPhysics&) = delete;

    void render(const lyrasim::SensorState& state, uint64_t frameIndex, uint8_t* pixels) override;
    void write_factory_data(const lyrasim::SensorState& state, std::vector<uint8_t>& systemArea) override;
    bool control(const std::vector<std::string>& words, std::string& reply) override;

    // Replaces the scenario; its times count from the frame clock's current time.
    bool load_scenario(std::string_view text, std::string& error);
    double clock() const;
    FingerPose pose() const;

private:
    void render_frame(const lyrasim::SensorState& state, uint64_t frameIndex, uint8_t* pixels);
    std::shared_ptr<const FingerAssets> assets_if_ready(int finger);
    std::shared_ptr<const FingerAssets> assets_blocking(int finger);
    bool apply(const std::vector<std::string>& words, std::string& reply);  // mutex_ held
    void advance(const lyrasim::SensorState& state, uint64_t frameIndex);   // mutex_ held
    void run_demo();                                                        // mutex_ held
    PlatenScene scene_for(const FingerPose& pose, const FingerAssets* assets, const lyrasim::SensorState& state) const;
    void prefetch_all();

    const PhysicsOptions options_;
    mutable std::mutex mutex_;  // motion, clock, scenario, demo
    FingerMotion motion_;
    double clock_ = 0;
    bool clockStarted_ = false;
    uint64_t lastFrame_ = 0;
    std::vector<ScenarioEvent> scenario_;
    size_t nextEvent_ = 0;
    double scenarioBase_ = 0;
    bool demo_ = false;
    int demoFinger_ = 0;
    int demoStep_ = 0;
    double demoNextAt_ = 0;
    bool demoLeftToRight_ = true;

    std::mutex assetsMutex_;  // assets_, building_
    std::condition_variable assetsReady_;
    std::shared_ptr<const FingerAssets> assets_[10];
    bool building_[10] = {};
    std::atomic<bool> stopping_{false};
    std::thread prefetcher_;

    std::mutex renderMutex_;  // renderer_
    FrameRenderer renderer_;
};

}  // namespace lyra::synth
