/*
 * Drives the simulated finger on the scanner platen. Text commands from control calls, a scenario
 * script or the built-in demo move a motion model, and each rendered frame turns the current pose
 * and the finger's prebuilt assets into a PlatenScene for the renderer. Finger assets are built
 * lazily or by a background prefetch thread under assetsMutex_, where building_ flags let one
 * thread build a finger while others wait on assetsReady_. The simulation clock advances only from
 * frame indices inside render_frame, under mutex_, and that is where due scenario events and demo
 * steps are applied.
 */
#include "platen_physics.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

#include "synth_rng.h"
#include "tuning.h"

namespace lyra::synth {
namespace {

// The whole string must be an integer in [lo, hi], so "3x" and "" fail; out is left unchanged on
// failure.
bool parse_int(const std::string& s, int lo, int hi, int& out) {
    int v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size() || v < lo || v > hi) return false;
    out = v;
    return true;
}

bool parse_double(const std::string& s, double lo, double hi, double& out) {
    try {
        size_t used = 0;
        // stod throws when there are no digits or the value is out of range, and the catch turns
        // that into false; the negated range test also rejects NaN.
        const double v = std::stod(s, &used);
        if (used != s.size() || !(v >= lo && v <= hi)) return false;
        out = v;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<std::string> split_words(std::string_view line) {
    std::vector<std::string> words;
    std::istringstream in{std::string(line)};
    // Splits on any whitespace and never produces empty words.
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

const char* kind_name(MotionKind k) {
    switch (k) {
        case MotionKind::kAbsent: return "absent";
        case MotionKind::kFlat: return "flat";
        case MotionKind::kRoll: return "roll";
        case MotionKind::kTarget: return "target";
    }
    // Reached only for a value outside the four enumerators.
    return "?";
}

constexpr const char* kUsage =
    "finger place N | finger roll N [ltr|rtl] [speed] | finger slip [pixels] | finger lift | "
    "finger target | finger demo on|off | finger status";

}  // namespace

// Deterministic per (person, finger): for example dx lies within ±15 pixels and pressure within
// 0.5 to 0.85. noise stays 0, and p.seed uses a seed one above the Rng's, which gives an
// independent stream.
ImpressionParams placement_for(uint64_t person, int finger) {
    Rng rng(derive_seed(person, finger, tuning::kSeedPlacement));
    ImpressionParams p;
    p.dx = rng.uniform(-15, 15);
    p.dy = rng.uniform(-18, 18);
    p.rotationDeg = rng.uniform(-8, 8);
    p.distortion = rng.uniform(2.5, 6.0);
    p.pressure = rng.uniform(0.5, 0.85);
    p.dryness = rng.uniform(0.05, 0.4);
    p.noise = 0;
    p.seed = derive_seed(person, finger, tuning::kSeedPlacement + 1);
    return p;
}

// Returns null when the master print was cancelled. The flat image is placed once at kFlatSide
// square, and the roll uses the whole unrolled skin with dryness applied here, seeded from
// placement.seed + 7.
std::shared_ptr<const FingerAssets> make_finger_assets(uint64_t person, int finger, const std::atomic<bool>* cancel) {
    auto master = make_master_print(person, finger, -1, cancel);
    if (!master) return nullptr;
    auto a = std::make_shared<FingerAssets>();
    a->master = master;
    a->placement = placement_for(person, finger);
    a->flat = place_flat(*master, a->placement, kFlatSide, kFlatSide);
    a->roll = master->skin;
    apply_dryness(a->roll, a->placement.dryness, a->placement.seed + 7);
    return a;
}

bool parse_scenario(std::string_view text, std::vector<ScenarioEvent>& events, std::string& error) {
    events.clear();
    size_t lineNo = 0;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        // A last line without a newline is still read, because npos ends the loop after it.
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        // Blank and comment lines are counted too, so error messages give line numbers in the
        // text.
        ++lineNo;
        auto words = split_words(line);
        // words[0] is never empty because split_words drops empty words, so indexing [0] is in
        // bounds.
        if (words.empty() || words[0][0] == '#') continue;
        ScenarioEvent e;
        // A time from 0 to 1e6 seconds and at least one more word are required; the command itself
        // is only checked by apply when the event fires.
        if (!parse_double(words[0], 0.0, 1.0e6, e.time) || words.size() < 2) {
            error = "line " + std::to_string(lineNo) + ": expected '<seconds> finger <command>'";
            return false;
        }
        // The command, with "finger" in front whether or not the line wrote it.
        const bool named = words[1] == "finger";
        e.words.push_back("finger");
        e.words.insert(e.words.end(), words.begin() + (named ? 2 : 1), words.end());
        events.push_back(std::move(e));
    }
    // A stable sort keeps events with equal times in file order.
    std::stable_sort(events.begin(), events.end(), [](const ScenarioEvent& a, const ScenarioEvent& b) { return a.time < b.time; });
    return true;
}

PlatenPhysics::PlatenPhysics(PhysicsOptions options) : options_(std::move(options)) {
    renderer_.set_noise(options_.noise);
    demo_ = options_.demo;
    if (!options_.scenario.empty()) {
        std::string error;
        // load_scenario blocks until every finger the scenario places or rolls is built, so
        // construction can take as long as those builds.
        load_scenario(options_.scenario, error);
    }
    // The demo also needs the prefetch thread, because run_demo only waits for assets and never
    // builds them. The thread is started last, after the members it uses are set.
    if (options_.prefetch || options_.demo) prefetcher_ = std::thread([this] { prefetch_all(); });
}

PlatenPhysics::~PlatenPhysics() {
    // Setting stopping_ first makes prefetch_all end and makes any running build, which received
    // &stopping_ as its cancel flag, return early; notify_all wakes threads waiting on a finger
    // before the join.
    stopping_ = true;
    assetsReady_.notify_all();
    if (prefetcher_.joinable()) prefetcher_.join();
}

void PlatenPhysics::prefetch_all() {
    for (int f = 0; f < kFingerCount && !stopping_; ++f) assets_blocking(f);
}

// Never blocks on a build: returns null while the finger is still building or after its build
// failed.
std::shared_ptr<const FingerAssets> PlatenPhysics::assets_if_ready(int finger) {
    std::lock_guard lock(assetsMutex_);
    return assets_[finger];
}

std::shared_ptr<const FingerAssets> PlatenPhysics::assets_blocking(int finger) {
    std::unique_lock lock(assetsMutex_);
    // Waits only while another thread is building this same finger.
    assetsReady_.wait(lock, [&] { return !building_[finger] || stopping_; });
    // An already built finger, or shutdown, returns at once; during shutdown the result may be
    // null.
    if (assets_[finger] || stopping_) return assets_[finger];
    building_[finger] = true;
    // The mutex is released during the long build, so other fingers can be queried and
    // assets_if_ready does not stall frames.
    lock.unlock();
    std::shared_ptr<const FingerAssets> built;
    try {
        built = make_finger_assets(options_.person, finger, &stopping_);
    } catch (const std::exception&) {
        // Out of memory: the finger stays unavailable; the next request tries again.
    }
    lock.lock();
    // Clearing building_ and storing the result (null on failure or cancel) lets the next request
    // retry. The waiters woken here either take the result or start their own build.
    building_[finger] = false;
    assets_[finger] = built;
    assetsReady_.notify_all();
    return built;
}

// Builds every place or roll finger before taking mutex_, then replaces any earlier scenario.
bool PlatenPhysics::load_scenario(std::string_view text, std::string& error) {
    std::vector<ScenarioEvent> events;
    if (!parse_scenario(text, events, error)) return false;
    for (const auto& e : events) {
        int finger = 0;
        if (e.words.size() >= 3 && (e.words[1] == "place" || e.words[1] == "roll") && parse_int(e.words[2], 0, 9, finger))
            assets_blocking(finger);
    }
    std::lock_guard lock(mutex_);
    scenario_ = std::move(events);
    nextEvent_ = 0;
    // Event times are relative to the clock at load, so a scenario loaded mid-stream starts from
    // then.
    scenarioBase_ = clock_;
    return true;
}

double PlatenPhysics::clock() const {
    std::lock_guard lock(mutex_);
    return clock_;
}

FingerPose PlatenPhysics::pose() const {
    std::lock_guard lock(mutex_);
    return motion_.pose(clock_);
}

bool PlatenPhysics::control(const std::vector<std::string>& words, std::string& reply) {
    try {
        // Assets are built before taking mutex_, so frames keep rendering during a long build.
        // Only a null result rejects the command, and it is reported as shutting down. An invalid
        // finger skips this step and is rejected by apply.
        if (words.size() >= 3 && (words[1] == "place" || words[1] == "roll")) {
            int finger = 0;
            if (parse_int(words[2], 0, 9, finger) && !assets_blocking(finger)) {
                reply = "shutting down";
                return false;
            }
        }
        std::lock_guard lock(mutex_);
        return apply(words, reply);
    } catch (const std::exception& e) {
        reply = e.what();
        return false;
    }
}

// Must run with mutex_ held. On success the reply is the resulting pose kind, with the finger for
// flat and roll, for example "roll 3".
bool PlatenPhysics::apply(const std::vector<std::string>& w, std::string& reply) {
    auto fail = [&](const std::string& why) {
        reply = why + "; usage: " + kUsage;
        return false;
    };
    if (w.size() < 2 || w[0] != "finger") return fail("not a finger command");
    const std::string& verb = w[1];
    int finger = 0;
    if (verb == "place") {
        if (w.size() != 3 || !parse_int(w[2], 0, 9, finger)) return fail("finger place needs a finger 0-9");
        motion_.place(finger, clock_);
        // place, roll and target stop the demo; slip and lift leave it running.
        demo_ = false;
    } else if (verb == "roll") {
        if (w.size() < 3 || w.size() > 5 || !parse_int(w[2], 0, 9, finger)) return fail("finger roll needs a finger 0-9");
        bool ltr = true;
        double speed = 1.0;
        if (w.size() >= 4) {
            if (w[3] == "ltr") ltr = true;
            else if (w[3] == "rtl") ltr = false;
            else return fail("roll direction is ltr or rtl");
        }
        // Direction defaults to ltr and speed to 1.0 when those words are absent.
        if (w.size() == 5 && !parse_double(w[4], 0.1, 10.0, speed)) return fail("roll speed is 0.1 to 10");
        motion_.roll(finger, ltr, speed, clock_);
        demo_ = false;
    } else if (verb == "slip") {
        double px = tuning::kSlipPixels;
        if (w.size() > 3 || (w.size() == 3 && !parse_double(w[2], -200.0, 200.0, px))) return fail("slip is -200 to 200 pixels");
        motion_.slip(px, clock_);
    } else if (verb == "lift") {
        if (w.size() != 2) return fail("finger lift takes no argument");
        motion_.lift(clock_);
    } else if (verb == "target") {
        if (w.size() != 2) return fail("finger target takes no argument");
        motion_.show_target(clock_);
        demo_ = false;
    } else if (verb == "demo") {
        if (w.size() != 3 || (w[2] != "on" && w[2] != "off")) return fail("finger demo on|off");
        demo_ = w[2] == "on";
        // The demo restarts at its first step and may act on the very next frame.
        demoStep_ = 0;
        demoNextAt_ = clock_;
    } else if (verb == "status") {
        // status changes nothing and only falls through to report the pose.
        if (w.size() != 2) return fail("finger status takes no argument");
    } else {
        return fail("unknown finger command '" + verb + "'");
    }
    const FingerPose p = motion_.pose(clock_);
    reply = std::string(kind_name(p.kind));
    if (p.kind == MotionKind::kFlat || p.kind == MotionKind::kRoll) reply += " " + std::to_string(p.finger);
    return true;
}

void PlatenPhysics::advance(const lyrasim::SensorState& state, uint64_t frameIndex) {
    // A frame rate of 0 counts as 15 fps, so a period is always defined; 15 fps gives 1/15 s.
    const double period = 1.0 / std::max<int>(1, state.frameRate ? state.frameRate : 15);
    if (!clockStarted_) {
        // The first frame only records its index, so the clock starts at 0.
        clockStarted_ = true;
    } else if (frameIndex > lastFrame_) {
        // Skipped frames still advance time: going from frame 10 to frame 13 at 15 fps adds 3/15 =
        // 0.2 s.
        clock_ += static_cast<double>(frameIndex - lastFrame_) * period;
    } else {
        clock_ += period;  // the stream restarted: keep the clock running
    }
    lastFrame_ = frameIndex;

    // The 1e-9 tolerance fires an event whose time falls exactly on a frame time in that frame.
    // Replies are dropped, so a malformed event simply has no effect.
    while (nextEvent_ < scenario_.size() && scenarioBase_ + scenario_[nextEvent_].time <= clock_ + 1e-9) {
        std::string reply;
        apply(scenario_[nextEvent_].words, reply);
        ++nextEvent_;
    }
    if (demo_) run_demo();
}

// Cycles through place, hold, lift, pause and roll, alternating the direction each cycle, then
// waits until the motion is idle, pauses and moves to the next finger, wrapping after the last.
void PlatenPhysics::run_demo() {
    if (clock_ < demoNextAt_) return;
    switch (demoStep_) {
        case 0:  // place flat, once the finger is ready
            // Retries on every frame until the prefetch thread has built the finger, so a frame
            // never waits for a build.
            if (!assets_if_ready(demoFinger_)) return;
            motion_.place(demoFinger_, clock_);
            demoNextAt_ = clock_ + tuning::kPlaceTime + tuning::kDemoHoldTime;
            demoStep_ = 1;
            break;
        case 1:
            motion_.lift(clock_);
            demoNextAt_ = clock_ + tuning::kLiftTime + tuning::kDemoPauseTime;
            demoStep_ = 2;
            break;
        case 2:
            motion_.roll(demoFinger_, demoLeftToRight_, tuning::kDemoRollSpeed, clock_);
            demoLeftToRight_ = !demoLeftToRight_;
            // Step 3 leaves demoNextAt_ unchanged, so the default case runs on the next frame and
            // waits there until the roll finishes.
            demoStep_ = 3;
            break;
        default:
            if (!motion_.idle(clock_)) return;
            demoNextAt_ = clock_ + tuning::kDemoPauseTime;
            demoFinger_ = (demoFinger_ + 1) % kFingerCount;
            demoStep_ = 0;
            break;
    }
}

PlatenScene PlatenPhysics::scene_for(const FingerPose& pose, const FingerAssets* a, const lyrasim::SensorState& state) const {
    PlatenScene s;
    // Positions are relative to the sensor centre for the current state's size, so a change of
    // sensor mode recentres the scene.
    const double cx = sensor_width_of(state) / 2.0;
    const double cy = sensor_height_of(state) / 2.0;
    if (pose.kind == MotionKind::kTarget) {
        s.kind = PlatenScene::Kind::kTarget;
        s.targetX0 = cx;
        s.targetY0 = cy;
        return s;
    }
    // The default scene, with no finger, is used when assets are not ready, when no finger is
    // present, or when the pose level is zero or less.
    if (a == nullptr || pose.kind == MotionKind::kAbsent || pose.level <= 0.0) return s;
    const FingerPattern& f = a->master->pattern;
    if (pose.kind == MotionKind::kFlat) {
        s.kind = PlatenScene::Kind::kFlat;
        s.heights = &a->flat;
        // The flat image is centred on the sensor and then shifted by the slip.
        s.originX = cx - kFlatSide / 2.0 + pose.slipX;
        s.originY = cy - kFlatSide / 2.0 + pose.slipY;
        // The ellipse is computed in flat-image coordinates, moved into sensor coordinates, and
        // its axes are scaled by spread.
        s.ellipse = flat_contact(*a->master, a->placement, kFlatSide, kFlatSide);
        s.ellipse.cx += s.originX;
        s.ellipse.cy += s.originY;
        s.ellipse.rx *= pose.spread;
        s.ellipse.ry *= pose.spread;
        // Pressure scales the pose level between 0.35 and 1: a pressure of 0.5 gives 0.675 times
        // the pose level.
        s.level = pose.level * (0.35 + 0.65 * a->placement.pressure);
    } else {
        s.kind = PlatenScene::Kind::kRoll;
        s.heights = &a->roll;
        // The roll axis sits half the placement dx from the centre. The origin puts the finger's
        // centre column on that axis, 8 pixels above the flat image's top.
        const double axisX = cx + a->placement.dx * 0.5;
        s.originX = axisX - f.centreX + pose.slipX;
        s.originY = cy - kFlatSide / 2.0 - 8.0 + pose.slipY;
        // stripOffset moves the contact strip across in units of the rolled width.
        s.stripCentreX = axisX + pose.stripOffset * f.rolledWidth;
        s.stripHalfWidth = tuning::kRollStripRatio * f.rolledWidth;
        s.stripBottomY = s.originY + f.topY + tuning::kRollStripHeightRatio * f.rolledWidth;
        s.level = pose.level * (0.35 + 0.65 * a->placement.pressure);
    }
    return s;
}

void PlatenPhysics::render(const lyrasim::SensorState& state, uint64_t frameIndex, uint8_t* pixels) {
    try {
        render_frame(state, frameIndex, pixels);
    } catch (const std::exception&) {
        // Out of memory for the window tables: deliver a black frame rather than nothing.
        std::fill_n(pixels, static_cast<size_t>(state.windowWidth) * state.windowHeight, uint8_t{0});
    }
}

void PlatenPhysics::render_frame(const lyrasim::SensorState& state, uint64_t frameIndex, uint8_t* pixels) {
    FingerPose pose;
    {
        // The pose is copied under mutex_ and the lock is released before scene building and
        // rendering, so control commands are not held up by a frame.
        std::lock_guard lock(mutex_);
        advance(state, frameIndex);
        pose = motion_.pose(clock_);
    }
    std::shared_ptr<const FingerAssets> assets;
    // Uses only the non-blocking lookup, so a finger still building shows as absent; the
    // shared_ptr keeps the assets alive while the scene points into them.
    if (pose.kind == MotionKind::kFlat || pose.kind == MotionKind::kRoll) assets = assets_if_ready(pose.finger);
    const PlatenScene scene = scene_for(pose, assets.get(), state);
    // renderMutex_ serialises use of the single renderer_.
    std::lock_guard lock(renderMutex_);
    renderer_.render(state, scene, frameIndex, pixels);
}

void PlatenPhysics::write_factory_data(const lyrasim::SensorState& state, std::vector<uint8_t>& systemArea) {
    try {
        // The lens is built for the sensor size of the given state, matching the geometry the
        // frames use.
        const LensModel lens(sensor_width_of(state), sensor_height_of(state));
        synth::write_factory_data(lens, factory_reference(state), options_.factoryData, systemArea);
    } catch (const std::exception&) {
        // Without memory the scanner simply has no factory data, which the library tolerates.
    }
}

}  // namespace lyra::synth
