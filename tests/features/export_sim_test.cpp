// The feature exports of the built scancore.so, loaded as a program loads it, against a simulated
// scanner of the test's own: not initialised before LIVESCAN_Init and after LIVESCAN_Close, working
// in between.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bitmap_fixture.h"
#include "features/template_format.h"
#include "sim_control.h"
#include "synthetic_templates.h"

namespace {

namespace f = scancore::features;

using Lifecycle = int (*)();
using ExtractMem = int (*)(unsigned char*, int, unsigned char*);
using MatchMem = int (*)(unsigned char*, unsigned char*, float*);

// Opens the library when constructed and closes it when destroyed, but only if loading worked.
// Copying is deleted so dlclose runs once. fn returns nullptr for any name when loading failed.
class ScancoreLibrary {
public:
    // RTLD_NOW resolves every symbol when the library is opened, and RTLD_LOCAL keeps its symbols
    // out of the global lookup.
    ScancoreLibrary() : handle_(dlopen(CVLYRA_DIST_DIR "/LyraDLL/scancore.so", RTLD_NOW | RTLD_LOCAL)) {}
    ~ScancoreLibrary() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    ScancoreLibrary(const ScancoreLibrary&) = delete;
    ScancoreLibrary& operator=(const ScancoreLibrary&) = delete;
    template <class F>
    F fn(const char* name) const {
        return handle_ != nullptr ? reinterpret_cast<F>(dlsym(handle_, name)) : nullptr;
    }

private:
    void* handle_;
};

TEST(FeatureExportsWithScanner, AnswerOnlyWhileInitialised) {
    lyrasim::TempLinkDir links;
    // The variable is set before the simulator starts and before the library is loaded, so both
    // use the same link directory.
    ASSERT_EQ(setenv("CVLYRA_LINK_DIR", links.path().c_str(), 1), 0);
    std::string error;
    std::unique_ptr<lyrasim::SimProcess> sim = lyrasim::SimProcess::start({links.path(), {}}, &error);
    ASSERT_NE(sim, nullptr) << error;

    const ScancoreLibrary library;
    const auto init = library.fn<Lifecycle>("LIVESCAN_Init");
    const auto close = library.fn<Lifecycle>("LIVESCAN_Close");
    const auto extract = library.fn<ExtractMem>("LIVESCAN_FeatureExtractMem");
    const auto match = library.fn<MatchMem>("LIVESCAN_FeatureMatchMem");
    // A missing library and a missing export both end up here as a null pointer, and dlerror gives
    // the last dl failure.
    ASSERT_TRUE(init && close && extract && match) << dlerror();

    std::vector<uint8_t> white = fixture::uniform_bitmap(640, 255);
    const int white_length = static_cast<int>(white.size());
    std::array<uint8_t, f::kTemplateBytes> out{};
    std::mt19937 rng(5);
    synthetic::TemplateBytes templ = synthetic::to_template(synthetic::random_finger(rng, 50));
    float score = -7.0f;

    // Before LIVESCAN_Init, both exports return -5 and do no other work.
    EXPECT_EQ(extract(white.data(), white_length, out.data()), -5);
    EXPECT_EQ(match(templ.data(), templ.data(), &score), -5);

    ASSERT_EQ(init(), 1);
    EXPECT_EQ(extract(white.data(), white_length, out.data()), 10);
    // For a plain white image, the first little-endian 16-bit field of the output is 0.
    EXPECT_EQ(f::read_le16(out.data()), 0);
    std::vector<uint8_t> colour = white;
    // Offset 28 holds the bits-per-pixel field that the fixture writes as 8. Changing it to 24
    // makes extraction return -1.
    fixture::put16(colour, 28, 24);
    EXPECT_EQ(extract(colour.data(), white_length, out.data()), -1);
    EXPECT_EQ(match(templ.data(), templ.data(), &score), 1);
    // A template matched against itself scores exactly 0.99 here.
    EXPECT_FLOAT_EQ(score, 0.99f);
    synthetic::TemplateBytes too_many = templ;
    // With the first byte set to 101, the match returns -1 instead of a score.
    too_many[0] = 101;
    EXPECT_EQ(match(too_many.data(), templ.data(), &score), -1);
    EXPECT_EQ(close(), 1);

    // After LIVESCAN_Close, both exports return -5 again, as they did before LIVESCAN_Init.
    EXPECT_EQ(extract(white.data(), white_length, out.data()), -5);
    EXPECT_EQ(match(templ.data(), templ.data(), &score), -5);
    sim->stop();
}

}  // namespace
