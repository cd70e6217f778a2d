// lyra_accuracy: extraction and matching accuracy over a set of fingerprint images.
//
//   lyra_accuracy [--fingers F] [--impressions N] [--seed S]    synthetic prints (default 20 x 8)
//                 [--max-shift PX] [--max-rotation DEG] [--max-partial P]   per-impression variation
//   lyra_accuracy --images DIR                                  a folder of PGM / 8-bit BMP files
//   common: [--side 640] [--out DIR] [--dump-stages]
//
// Every image is extracted into a template; every pair of templates is matched; pairs of the same finger
// are genuine, the others impostor. Prints EER, FMR100, FMR1000, minutia counts and extraction and
// matching times (processor time of one core), and writes DIR/report.txt, DIR/scores.csv and
// DIR/scores.png.
#include <time.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "features/extract/extract_pipeline.h"
#include "features/extract/extract_stages.h"
#include "image_files.h"
#include "sample_sources.h"
#include "score_plot.h"
#include "score_statistics.h"

#if __has_include("features/match/matcher.h") && __has_include("features/template_format.h")
#include "features/match/matcher.h"
#include "features/template_format.h"
// Defined only when both the matcher header and the template format header exist. Without it,
// templates are not assembled and the report says matching is unavailable.
#define ACCURACY_HAVE_MATCHER 1
#endif

namespace {

// Processor time of this thread, so that other work on the machine does not inflate the times.
double thread_cpu_ms() {
    // Converts the reading to milliseconds, so 2 s and 500 000 ns give 2000.5 ms. Only differences
    // between two readings are used.
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}
namespace ex = scancore::features::extract;
using scancore::features::DetectedMinutia;

// Byte size of each template buffer that assemble_template fills.
constexpr size_t kTemplateSize = 808;

struct Options {
    int fingers = 20;
    int impressions = 8;
    uint64_t seed = 1;
    int side = 640;
    std::string images;
    std::string out = "accuracy-report";
    bool dumpStages = false;
    accuracy::Variation variation;
};

// Walks argv once. An option that needs a value consumes the next argument, and any unknown option
// or failed check stops parsing, so main exits with 2.
bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Reads argv[i + 1] into field with operator>>. It fails when no argument follows or when
        // nothing of the field's type can be read, and a string field takes the text up to the
        // first whitespace.
        const auto value = [&](auto& field) {
            if (i + 1 >= argc) return false;
            std::istringstream in(argv[++i]);
            in >> field;
            return static_cast<bool>(in);
        };
        bool ok = true;
        // Ranges are checked after reading: fingers above 0, at least 2 impressions so that
        // same-finger pairs exist, side from 32 to 2500, non-negative shift and rotation, and
        // partial from 0 to 0.7.
        if (a == "--fingers")
            ok = value(o.fingers) && o.fingers > 0;
        else if (a == "--impressions")
            ok = value(o.impressions) && o.impressions > 1;
        else if (a == "--seed")
            ok = value(o.seed);
        else if (a == "--side")
            ok = value(o.side) && o.side >= 32 && o.side <= 2500;
        else if (a == "--images")
            ok = value(o.images);
        else if (a == "--out")
            ok = value(o.out);
        else if (a == "--max-shift")
            ok = value(o.variation.maxShift) && o.variation.maxShift >= 0;
        else if (a == "--max-rotation")
            ok = value(o.variation.maxRotation) && o.variation.maxRotation >= 0;
        else if (a == "--max-partial")
            ok =
                value(o.variation.maxPartial) && o.variation.maxPartial >= 0 && o.variation.maxPartial <= 0.7;
        else if (a == "--dump-stages")
            o.dumpStages = true;
        else
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "bad argument: %s\n", a.c_str());
            return false;
        }
    }
    return true;
}

// Holds where stage images go and the running number that prefixes each file, so the dump sorts in
// call order.
struct StageDump {
    std::string folder;
    int index = 0;
};

// Callback for ExtractOptions whose context is the StageDump. Index 1 and stage name s give
// folder/01_s.pgm, and the index then moves on.
void dump_stage(void* context, const char* stage, const uint8_t* pixels, int side) noexcept {
    auto* d = static_cast<StageDump*>(context);
    char name[64];
    std::snprintf(name, sizeof name, "%02d_", d->index++);
    accuracy::write_pgm(d->folder + "/" + name + stage + ".pgm", pixels, side);
}

// The thinned image with a grey ring around every ending and a grey square around every bifurcation.
void write_minutia_overlay(const std::string& path, std::vector<uint8_t> image, int side,
                           const std::vector<DetectedMinutia>& minutiae) {
    // Endings get the ring of pixels at squared distance 9 to 16 (radius 3 to 4), and bifurcations
    // get the border of the 9 x 9 square. Pixels off the image are skipped, and image is a copy,
    // so the sample's own pixels stay unmarked.
    for (const DetectedMinutia& m : minutiae) {
        const bool ending = m.type == scancore::features::MinutiaType::Ending;
        for (int dr = -4; dr <= 4; ++dr) {
            for (int dc = -4; dc <= 4; ++dc) {
                const int r = m.y + dr, c = m.x + dc;
                const bool edge = ending ? (dr * dr + dc * dc >= 9 && dr * dr + dc * dc <= 16)
                                         : (std::abs(dr) == 4 || std::abs(dc) == 4);
                if (edge && r >= 0 && c >= 0 && r < side && c < side)
                    image[static_cast<size_t>(r) * side + c] = 128;
            }
        }
    }
    accuracy::write_pgm(path, image.data(), side);
}

// Formats one fixed-width report line from a summary, and snprintf cuts anything beyond 199
// characters.
std::string describe(const char* what, const accuracy::Summary& s, const char* unit) {
    char line[200];
    std::snprintf(line, sizeof line, "%-22s min %8.3f  mean %8.3f  median %8.3f  p95 %8.3f  max %8.3f %s\n",
                  what, s.min, s.mean, s.median, s.p95, s.max, unit);
    return line;
}

}  // namespace

// Loads the samples, extracts each into a template, matches every pair and writes the report.
// Returns 2 on a bad argument and 1 when loading fails.
int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) return 2;
    std::vector<accuracy::Sample> samples;
    std::string error;
    // Uses synthetic prints unless --images gave a folder.
    const bool loaded = o.images.empty() ? accuracy::synthetic_samples(o.fingers, o.impressions, o.side,
                                                                       o.seed, o.variation, samples, error)
                                         : accuracy::folder_samples(o.images, o.side, samples, error);
    if (!loaded) {
        std::fprintf(stderr, "lyra_accuracy: %s\n", error.c_str());
        return 1;
    }
    std::filesystem::create_directories(o.out);

    // Extraction, one core, buffers reused as a capture station would.
    ex::ExtractionWorkspace workspace(o.side);
    std::vector<std::array<uint8_t, kTemplateSize>> templates(samples.size());
    std::vector<double> extractMs, minutiaCounts;
    std::vector<DetectedMinutia> minutiae;
    int noForeground = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        // Stage images are written only for the first sample: 00_input.pgm here, then the stages
        // from index 1 on, then the minutia overlay.
        StageDump dump{o.out + "/stages", 0};
        ex::ExtractOptions options;
        if (o.dumpStages && i == 0) {
            std::filesystem::create_directories(dump.folder);
            accuracy::write_pgm(dump.folder + "/00_input.pgm", samples[i].pixels.data(), o.side);
            dump.index = 1;
            options = {dump_stage, &dump};
        }
        const double t0 = thread_cpu_ms();
        const auto status =
            ex::run_extraction(samples[i].pixels.data(), o.side, minutiae, workspace, options);
        extractMs.push_back(thread_cpu_ms() - t0);
        // Any status other than Ok counts as no foreground, but the image's time and minutia count
        // are still recorded.
        if (status != scancore::features::ExtractStatus::Ok) ++noForeground;
        if (o.dumpStages && i == 0)
            write_minutia_overlay(dump.folder + "/minutiae.pgm", samples[i].pixels, o.side, minutiae);
        minutiaCounts.push_back(static_cast<double>(minutiae.size()));
#ifdef ACCURACY_HAVE_MATCHER
        // The buffer is zeroed first, so any bytes that assemble_template does not write are
        // defined.
        templates[i].fill(0);
        scancore::features::assemble_template(minutiae, o.side, templates[i].data());
#endif
    }

    std::ostringstream report;
    report << "images: " << samples.size() << ", side " << o.side << ", no foreground: " << noForeground
           << "\n";
    if (o.images.empty()) {
        report << "synthetic: " << o.fingers << " fingers x " << o.impressions << " impressions, seed "
               << o.seed << ", shift <= " << o.variation.maxShift
               << " px, rotation <= " << o.variation.maxRotation
               << " deg, partial <= " << o.variation.maxPartial << "\n";
    } else {
        report << "images from " << o.images << "\n";
    }
    report << describe("minutiae per image", accuracy::summarise(minutiaCounts), "");
    report << describe("extraction", accuracy::summarise(extractMs), "ms of processor time");

#ifdef ACCURACY_HAVE_MATCHER
    std::vector<double> genuine, impostor, matchMs;
    std::ofstream csv(o.out + "/scores.csv");
    csv << "first,second,genuine,score\n";
    // Matches each unordered pair once. With 160 samples, as 20 fingers x 8 impressions, that
    // makes 12 720 pairs, of which 20 * 28 = 560 are genuine and 12 160 impostor.
    for (size_t a = 0; a < samples.size(); ++a) {
        for (size_t b = a + 1; b < samples.size(); ++b) {
            float score = 0;
            const double t0 = thread_cpu_ms();
            scancore::features::match_templates(templates[a].data(), templates[b].data(), &score);
            matchMs.push_back(thread_cpu_ms() - t0);
            // A pair is genuine when both samples carry the same finger value.
            const bool same = samples[a].finger == samples[b].finger;
            (same ? genuine : impostor).push_back(score);
            csv << samples[a].name << "," << samples[b].name << "," << (same ? 1 : 0) << "," << score << "\n";
        }
    }
    // EER, its threshold, FMR100 and FMR1000 come from the two score lists, and the EER threshold
    // also marks the plot.
    const accuracy::ErrorRates rates = accuracy::error_rates(genuine, impostor);
    report << describe("matching", accuracy::summarise(matchMs), "ms of processor time");
    report << "pairs: " << genuine.size() << " genuine, " << impostor.size() << " impostor\n";
    report << describe("genuine scores", accuracy::summarise(genuine), "");
    report << describe("impostor scores", accuracy::summarise(impostor), "");
    char line[200];
    std::snprintf(line, sizeof line, "EER %.2f %% (threshold %.4f)   FMR100 %.2f %%   FMR1000 %.2f %%\n",
                  100 * rates.eer, rates.eerThreshold, 100 * rates.fmr100, 100 * rates.fmr1000);
    report << line;
    // A failed plot is noted in the report but does not fail the run.
    if (!accuracy::write_score_plot(o.out + "/scores.png", genuine, impostor, rates.eerThreshold, error)) {
        report << "no plot: " << error << "\n";
    }
#else
    report << "matching: not available in this build (no template matcher yet)\n";
#endif
    // The output folder was created before extraction, so report.txt goes next to scores.csv, and
    // the same text also goes to stdout.
    std::ofstream(o.out + "/report.txt") << report.str();
    std::fputs(report.str().c_str(), stdout);
    return 0;
}
