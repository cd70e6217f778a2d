// lyrasynth: renders the simulated scanner's synthetic prints and frames to PNG files for people to
// look at. Run without arguments for the list of commands.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "contact_sheet.h"
#include "png_writer.h"

namespace {

using namespace lyra::synth;

// Printed when parsing fails or the command is unknown.
constexpr const char* kHelp =
    "usage: lyrasynth COMMAND [--option value ...] -o FILE.png\n"
    "  master      --person P --finger F            the finger's master print (ridges dark)\n"
    "  rolled      --person P --finger F            the finger's complete rolled print\n"
    "  impression  --person P --finger F [--dx --dy --rotation --distortion --pressure --dryness\n"
    "              --noise --scratches --partial --partial-angle --seed]\n"
    "  frame       --person P [--command 'finger roll 3 ltr 1'] [--time S] [--raw672 1] [--brightness B]\n"
    "              [--contrast C] [--exposure E] [--fps R] [--product 0x1008] [--sensor-type T]\n"
    "  sheet       --person P                       the contact sheet\n";

// Options are stored without their leading dashes, and the output path is kept apart from them.
struct Args {
    std::string command;
    std::map<std::string, std::string> values;
    std::string out;
};

// After the command, arguments must come in pairs: -o sets the output and --name stores a value
// under name, while any other key rejects the whole line. A repeated key keeps its last value. A
// trailing key with no value makes argc odd, so the final check fails. A missing -o also fails.
bool parse(int argc, char** argv, Args& a) {
    if (argc < 2) return false;
    a.command = argv[1];
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "-o") a.out = argv[i + 1];
        else if (key.rfind("--", 0) == 0) a.values[key.substr(2)] = argv[i + 1];
        else return false;
    }
    return !a.out.empty() && (argc % 2 == 0);
}

// The stored text goes through strtod, so text that is present but not a number yields 0 rather
// than the fallback.
double number(const Args& a, const std::string& key, double fallback) {
    const auto it = a.values.find(key);
    return it == a.values.end() ? fallback : std::strtod(it->second.c_str(), nullptr);
}

// Splits on spaces and skips runs of them: "finger  roll 3" gives "finger", "roll", "3", because
// the inner loop moves i past both spaces before the next find.
std::vector<std::string> words_of(const std::string& s) {
    std::vector<std::string> w;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        const size_t j = s.find(' ', i);
        if (i < s.size()) w.push_back(s.substr(i, j == std::string::npos ? std::string::npos : j - i));
        i = j == std::string::npos ? s.size() : j;
    }
    return w;
}

int run(const Args& a) {
    // person defaults to 1 and finger to 0; the finger range is checked for every command,
    // including those that never use it.
    const auto person = static_cast<uint64_t>(number(a, "person", 1));
    const int finger = static_cast<int>(number(a, "finger", 0));
    if (finger < 0 || finger >= kFingerCount) {
        std::fprintf(stderr, "lyrasynth: finger is 0 to 9\n");
        return 2;
    }
    GrayImage picture;
    if (a.command == "master") {
        auto m = make_master_print(person, finger);
        picture = m->skin;
        // Skin heights have crests at 255, so inverting them gives dark ridges on a light ground.
        for (auto& v : picture.data) v = static_cast<uint8_t>(255 - v);
        std::printf("%s\n", std::string(pattern_name(m->pattern.pattern)).c_str());
    } else if (a.command == "rolled") {
        picture = render_rolled_print(*make_finger_assets(person, finger, nullptr));
    } else if (a.command == "impression") {
        // Starts from the finger's own placement and lets each option override it. noise,
        // scratches, partial and partial-angle use fixed defaults instead of placement values, so
        // noise is 0.3 unless it is given.
        ImpressionParams p = placement_for(person, finger);
        p.dx = number(a, "dx", p.dx);
        p.dy = number(a, "dy", p.dy);
        p.rotationDeg = number(a, "rotation", p.rotationDeg);
        p.distortion = number(a, "distortion", p.distortion);
        p.pressure = number(a, "pressure", p.pressure);
        p.dryness = number(a, "dryness", p.dryness);
        p.noise = number(a, "noise", 0.3);
        p.scratches = static_cast<int>(number(a, "scratches", 0));
        p.partial = number(a, "partial", 0);
        p.partialAngleDeg = number(a, "partial-angle", 0);
        p.seed = static_cast<uint64_t>(number(a, "seed", static_cast<double>(p.seed)));
        picture = render_impression(*make_master_print(person, finger), p);
    } else if (a.command == "frame") {
        PhysicsOptions o;
        o.person = person;
        // With prefetch off and no demo, no background thread is started to build the other
        // fingers.
        o.prefetch = false;
        PlatenPhysics physics(o);
        FrameRequest r;
        r.state = default_sensor_state(number(a, "raw672", 0) != 0);
        r.state.brightness = static_cast<uint8_t>(number(a, "brightness", 128));
        r.state.contrast = static_cast<uint8_t>(number(a, "contrast", 128));
        r.state.exposure = static_cast<uint8_t>(number(a, "exposure", r.state.exposure));
        r.state.frameRate = static_cast<uint8_t>(number(a, "fps", 15));
        // Base 0 accepts both hex such as 0x1008 and decimal product ids.
        r.state.productId = static_cast<uint16_t>(std::strtol(a.values.count("product") ? a.values.at("product").c_str() : "0x1008", nullptr, 0));
        r.state.sensorType = static_cast<uint8_t>(number(a, "sensor-type", 2));
        // The command text is split into words in the same form as a control line.
        if (a.values.count("command")) r.command = words_of(a.values.at("command"));
        r.time = number(a, "time", 1.0);
        picture = render_frame(physics, r);
    } else if (a.command == "sheet") {
        picture = make_contact_sheet(person);
    } else {
        std::fputs(kHelp, stderr);
        return 2;
    }
    std::string error;
    if (!write_png(a.out, picture, error)) {
        std::fprintf(stderr, "lyrasynth: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Args a;
    if (!parse(argc, argv, a)) {
        std::fputs(kHelp, stderr);
        return 2;
    }
    // Failures inside a command become exit code 1 with their message; usage errors exit with 2
    // before this point.
    try {
        return run(a);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lyrasynth: %s\n", e.what());
        return 1;
    }
}
