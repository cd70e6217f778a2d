// scanctl against lyrasim: what an integrator sees on the terminal.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <sstream>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "sim_harness.h"

namespace scancore::testing {
namespace {

struct ToolRun {
    int status = -1;
    std::string output;  // stdout and stderr together
};

ToolRun scanctl(const std::string& arguments, const std::string& environment = "") {
    // The environment assignments go in front of the command, and stderr is merged into stdout.
    const std::string command = environment + " " + CVLYRA_BIN_DIR "/scanctl " + arguments + " 2>&1";
    ToolRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    std::array<char, 4096> chunk{};
    size_t n = 0;
    while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) run.output.append(chunk.data(), n);
    const int raw = pclose(pipe);
    // status is the exit code, or -1 if popen failed or the tool did not exit normally.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

class Scanctl : public ::testing::Test {
protected:
    SimScanner sim;
};

TEST_F(Scanctl, ListAndInfoShowTheScanner) {
    ASSERT_TRUE(sim.start());
    // Uses the single default simulated scanner. Lines are matched as substrings, so extra output
    // does no harm.
    const ToolRun list = scanctl("list");
    EXPECT_EQ(list.status, 0) << list.output;
    EXPECT_NE(list.output.find("1 scanner"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("LYRA1008A210001"), std::string::npos) << list.output;
    const ToolRun info = scanctl("info");
    EXPECT_EQ(info.status, 0) << info.output;
    for (const char* line : {"interface version: 100 (CV1.0)", "raw frame: 640 x 640", "capture window: 0, 0, 640 x 640",
                             "ranges: frame rate 6-15", "factory defaults:"})
        EXPECT_NE(info.output.find(line), std::string::npos) << line << "\n" << info.output;
}

TEST_F(Scanctl, AttributesAreClampedByTheLibrary) {
    ASSERT_TRUE(sim.start());
    // Out-of-range values are clamped, not refused: rate 3 becomes 6 and contrast 300 becomes 255,
    // with exit status 0. An unknown attribute name gives status 2.
    const ToolRun set = scanctl("attr set contrast=300 rate=3");
    EXPECT_EQ(set.status, 0) << set.output;
    EXPECT_NE(set.output.find("frame rate 6, brightness 128, contrast 255"), std::string::npos) << set.output;
    EXPECT_EQ(scanctl("attr set colour=1").status, 2);
}

TEST_F(Scanctl, FailuresShowTheCodeAndTheTextInTheTerminalLanguage) {
    // No simulator is started, so Init fails with -4 and the tool exits with 1. The text is
    // printed in the language LC_ALL selects. A library path that does not exist also exits with
    // 1.
    const ToolRun english = scanctl("list", "LC_ALL=en_US.UTF-8");
    EXPECT_EQ(english.status, 1);
    EXPECT_NE(english.output.find("LIVESCAN_Init failed: -4 Device not found"), std::string::npos) << english.output;
    const ToolRun chinese = scanctl("info", "LC_ALL=zh_CN.UTF-8");
    EXPECT_EQ(chinese.status, 1);
    EXPECT_NE(chinese.output.find("-4 设备不存在"), std::string::npos) << chinese.output;
    EXPECT_EQ(scanctl("--lib /nonexistent/scancore.so list").status, 1);
}

TEST_F(Scanctl, FirmwareFromAFile) {
    ASSERT_TRUE(sim.start());
    // The image is 220 bytes. Bytes 0 to 3 hold vendor 0x7D45 and product 0x1008, low byte first.
    // Bytes 8 to 11 hold the sum of bytes 12 onward, also low byte first.
    std::vector<unsigned char> image(20 + 200);
    image[0] = 0x45;
    image[1] = 0x7D;
    image[2] = 0x08;
    image[3] = 0x10;
    uint32_t sum = 0;
    for (size_t i = 12; i < image.size(); ++i) sum += image[i] = static_cast<unsigned char>(i);
    for (int i = 0; i < 4; ++i) image[8 + size_t(i)] = static_cast<unsigned char>(sum >> (8 * i));
    const std::string good = sim.directory() + "/good.bin";
    std::ofstream(good, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), long(image.size()));
    const ToolRun ok = scanctl("firmware " + good);
    EXPECT_EQ(ok.status, 0) << ok.output;
    // Changing the product to 0x100A no longer matches the scanner, so the library answers -1.
    // Under LC_ALL=C the test expects the English text.
    image[2] = 0x0A;  // another product
    const std::string bad = sim.directory() + "/bad.bin";
    std::ofstream(bad, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), long(image.size()));
    const ToolRun refused = scanctl("firmware " + bad, "LC_ALL=C");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("CVLS_UpdateFirmware failed: -1 Invalid parameter"), std::string::npos)
        << refused.output;
}

TEST_F(Scanctl, CaptureWritesTheFrameAsAPicture) {
    ASSERT_TRUE(sim.start());
    const std::string picture = sim.directory() + "/frame.pgm";
    const ToolRun run = scanctl("capture " + picture + " 2");
    ASSERT_EQ(run.status, 0) << run.output;
    std::ostringstream content;
    content << std::ifstream(picture, std::ios::binary).rdbuf();
    const std::string bytes = content.str();
    // A binary PGM: this header followed by 640 x 640 one-byte pixels.
    const std::string header = "P5\n640 640\n255\n";
    ASSERT_EQ(bytes.size(), header.size() + 640u * 640u);
    EXPECT_EQ(bytes.compare(0, header.size(), header), 0);
    // Pixels are compared as unsigned bytes because char may be signed.
    const auto [low, high] = std::minmax_element(bytes.begin() + long(header.size()), bytes.end(),
                                                 [](char a, char b) { return uint8_t(a) < uint8_t(b); });
    EXPECT_LT(uint8_t(*low), uint8_t(*high)) << "a captured frame is not one flat grey";
    // Giving 0 instead of 2 as the last argument is a usage error, status 2.
    EXPECT_EQ(scanctl("capture " + picture + " 0").status, 2);
}

}  // namespace
}  // namespace scancore::testing
