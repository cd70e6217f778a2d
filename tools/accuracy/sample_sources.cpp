/*
 * Builds the list of Samples for an accuracy run, either by rendering seeded synthetic impressions
 * or by loading every PGM and BMP image of a folder. Both paths append to the caller's vector and
 * report failure through a false return and a reason. Synthetic output can be reproduced from the
 * seed. Folder output follows the sorted file names, and finger numbers are handed out in that
 * order.
 */
#include "sample_sources.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>

#include "image_files.h"

#if __has_include("impression.h") && __has_include("master_print.h")
#include "impression.h"
#include "master_print.h"
// Set only when both generator headers are on the include path; otherwise synthetic_samples
// compiles to a stub that always fails.
#define ACCURACY_HAVE_SYNTH 1
#endif

namespace accuracy {

bool synthetic_samples(int fingers, int impressions, int side, uint64_t seed, const Variation& variation,
                       std::vector<Sample>& samples, std::string& error) {
#ifdef ACCURACY_HAVE_SYNTH
    for (int f = 0; f < fingers; ++f) {
        // Each group of ten fingers shares one person number: with seed 7, finger 23 is person
        // 7002 with finger index 3.
        const uint64_t person = seed * 1000 + static_cast<uint64_t>(f / 10);
        const auto master = lyra::synth::make_master_print(person, f % 10);
        if (!master) return error = "the generator gave no master print", false;
        for (int k = 0; k < impressions; ++k) {
            // A fresh generator per impression makes each impression's parameters independent of
            // how many fingers or impressions are drawn. The draws below must stay in this order,
            // because reordering them changes every value for a given seed.
            std::mt19937_64 rng(seed * 1000003u + static_cast<uint64_t>(f) * 101u + static_cast<uint64_t>(k));
            const auto uniform = [&](double lo, double hi) {
                return std::uniform_real_distribution<double>(lo, hi)(rng);
            };
            lyra::synth::ImpressionParams p;
            p.dx = uniform(-variation.maxShift, variation.maxShift);
            p.dy = uniform(-variation.maxShift, variation.maxShift);
            p.rotationDeg = uniform(-variation.maxRotation, variation.maxRotation);
            p.distortion = uniform(2, 8);
            p.pressure = uniform(0.4, 0.9);
            p.dryness = uniform(0.0, 0.5);
            p.noise = uniform(0.1, 0.6);
            p.partial = uniform(0.0, variation.maxPartial);
            p.partialAngleDeg = uniform(0, 360);
            // The renderer's own seed is drawn last, from the same stream.
            p.seed = rng();
            const lyra::synth::GrayImage image = lyra::synth::render_impression(*master, p, side, side);
            Sample s;
            s.finger = f;
            s.name = "finger" + std::to_string(f) + "_" + std::to_string(k);
            s.pixels = image.data;
            samples.push_back(std::move(s));
        }
    }
    return true;
#else
    (void)fingers, (void)impressions, (void)side, (void)seed, (void)variation, (void)samples;
    error = "this build has no synthetic print generator (sim/synth)";
    return false;
#endif
}

bool folder_samples(const std::string& folder, int side, std::vector<Sample>& samples, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<fs::path> files;
    // When the folder cannot be read, the iterator yields nothing and ec is set; that error is
    // reported after the loop.
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
        const std::string ext = e.path().extension().string();
        // Only these exact spellings of the extension count, so a file ending in .Bmp is skipped.
        if (e.is_regular_file() && (ext == ".pgm" || ext == ".bmp" || ext == ".PGM" || ext == ".BMP"))
            files.push_back(e.path());
    }
    if (ec) return error = folder + ": " + ec.message(), false;
    // Sorting fixes the sample order and the finger numbering whatever order the directory lists
    // its files in.
    std::sort(files.begin(), files.end());
    std::map<std::string, int> fingerOf;
    for (const fs::path& path : files) {
        GreyImage image;
        std::string why;
        // One unreadable file stops the whole load, and samples from earlier files stay appended.
        if (!read_grey_image(path.string(), image, why)) {
            error = path.string() + ": " + why;
            return false;
        }
        const std::string stem = path.stem().string();
        const size_t cut = stem.rfind('_');
        const std::string finger = cut == std::string::npos ? stem : stem.substr(0, cut);
        // A new finger name gets the next number and a repeated name keeps its first number:
        // 101_1, 101_2 and 102_1 give fingers 0, 0 and 1.
        const auto [it, added] = fingerOf.emplace(finger, static_cast<int>(fingerOf.size()));
        Sample s;
        s.finger = it->second;
        s.name = stem;
        s.pixels = to_square(image, side);
        samples.push_back(std::move(s));
    }
    // The check looks at the whole vector, so samples already in it before the call count too.
    if (samples.empty()) return error = folder + ": no PGM or BMP images", false;
    return true;
}

}  // namespace accuracy
