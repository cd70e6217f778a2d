// The library frame against lyrasim: life cycle, discovery, channel checks, texts and identity.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>

#include "lyra_devlink_abi.h"
#include "sim_harness.h"

namespace scancore::testing {
namespace {

using LifeCycle = ScancoreSimTest;

TEST_F(LifeCycle, InitTwiceOpensOnceAndCloseTwiceIsMinusFive) {
    ASSERT_TRUE(sim.start());
    // Before Init, both Close and GetChannelCount answer -5.
    EXPECT_EQ(api.Close(), -5);
    EXPECT_EQ(api.GetChannelCount(), -5);
    EXPECT_EQ(api.Init(), 1);
    const int calls_after_first = sim.calls();
    EXPECT_GT(calls_after_first, 0);
    // A second Init while open is a no-op, which the simulator's unchanged call count confirms.
    EXPECT_EQ(api.Init(), 1);
    EXPECT_EQ(sim.calls(), calls_after_first);  // the second Init touched nothing
    EXPECT_EQ(api.GetChannelCount(), 1);
    EXPECT_EQ(api.Close(), 1);
    EXPECT_EQ(api.Close(), -5);
    EXPECT_EQ(api.GetChannelCount(), -5);
    // Close drops the link object, so the ordinal export returns null until the next Init builds a
    // fresh one.
    EXPECT_EQ(api.DeviceLinkObject(), nullptr);
    EXPECT_EQ(api.Init(), 1);  // a new link object after Close
    EXPECT_NE(api.DeviceLinkObject(), nullptr);
}

TEST_F(LifeCycle, UnloadingTheLibraryClosesTheScanner) {
    ASSERT_TRUE(sim.start());
    ASSERT_EQ(api.Init(), 1);
    // Closing sends the stream-stop request; make it visible as a failed call.
    sim.command("fail 0xB1 1");
    // Unloading the library must run its close path. The failed stream-stop then appears in the
    // stats as failed=1, which shows the request was sent.
    lib.unload();
    EXPECT_NE(sim.command("stats").find("failed=1"), std::string::npos);
}

TEST_F(LifeCycle, AnswersThatNeedNoScanner) {
    // None of these calls need a scanner. The capture-window and setup queries still demand Init
    // and answer -5.
    EXPECT_EQ(api.GetVersion(), 100);
    char version[6];
    std::memset(version, 'x', sizeof version);
    EXPECT_EQ(api.Get_Version(version), 1);
    // The 'x' fill means comparing all six bytes proves the terminator was written.
    EXPECT_EQ(std::string(version, 6), std::string("CV1.0\0", 6));
    EXPECT_EQ(api.Get_Version(nullptr), -1);
    EXPECT_EQ(api.GetDesc(nullptr), 1);
    EXPECT_EQ(api.IsSupportPreview(), 0);
    int w = 7, h = 7;
    // Preview is not supported, so the call returns -3 and leaves the outputs as they were, as w
    // still holding 7 shows.
    EXPECT_EQ(api.GetPreviewImageSize(0, &w, &h), -3);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(api.GetPreviewData(0, nullptr), -3);
    EXPECT_EQ(api.IsSupportCaptWindow(0), -5);
    EXPECT_EQ(api.IsSupportSetup(), -5);
    uint32_t length = 1;
    uint8_t byte = 0;
    EXPECT_EQ(api.DeviceCommand(1, 0xB5, 0, 0, &byte, &length), 0u);
    // load_tick is bound to a data symbol, so it is read rather than called.
    EXPECT_EQ(*api.load_tick, *api.load_tick);  // a data item, readable
}

TEST_F(LifeCycle, ErrorTextsFollowTheLocale) {
    struct Case {
        int code;
        int result;
        const char* english;
        const char* gbk;  // the Chinese text as code page 936 bytes
    };
    const Case cases[] = {
        {-7, 1, "No authorization", "\xC3\xBB\xD3\xD0\xCA\xDA\xC8\xA8"},
        {-101, 1, "Device access denied", "\xCE\xB4\xD6\xAA\xB4\xED\xCE\xF3"},
        {-103, 1, "DirectShow initialization failed", "\xC3\xBB\xD3\xD0\xD7\xE3\xB9\xBB" "USB\xB4\xF8\xBF\xED"},
        {-104, -6, "Invalid error code", "\xB7\xC7\xB7\xA8\xB5\xC4\xB4\xED\xCE\xF3\xBA\xC5"},
        {1, -6, "Invalid error code", "\xB7\xC7\xB7\xA8\xB5\xC4\xB4\xED\xCE\xF3\xBA\xC5"},
    };
    // GetErrorInfo takes its language from LC_ALL: en_US gives English and zh_CN gives the Chinese
    // text as code-page-936 bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        char text[256];
        {
            ScopedLocale english("en_US.UTF-8");
            EXPECT_EQ(api.GetErrorInfo(c.code, text), c.result);
            EXPECT_STREQ(text, c.english);
        }
        {
            ScopedLocale chinese("zh_CN.UTF-8");
            EXPECT_EQ(api.GetErrorInfo(c.code, text), c.result);
            EXPECT_STREQ(text, c.gbk);
        }
    }
    // A null buffer is refused with -1.
    EXPECT_EQ(api.GetErrorInfo(-1, nullptr), -1);
    ScopedLocale traditional("zh_TW.UTF-8");
    char text[256];
    // A traditional-Chinese locale falls back to the English text.
    api.GetErrorInfo(-4, text);
    EXPECT_STREQ(text, "Device not found");
}

// ---- discovery ------------------------------------------------------------------------------------

struct DiscoveryCase {
    const char* name;
    std::vector<std::string> args;  // empty: no simulator at all
    // Link numbers unplugged through the simulator's control channel before Init.
    std::vector<int> unplug;
    // The expected Init result: 1, or -4 when no scanner is found.
    int init;
    std::string identifier;  // the product identifier of the scanner left open
};

class Discovery : public ScancoreSimTest, public ::testing::WithParamInterface<DiscoveryCase> {};

TEST_P(Discovery, OpensTheHighestLinkOfTheUnbrokenRun) {
    // Init opens the highest link in the unbroken run from link 0. With links 0 to 2 and link 1
    // unplugged, only link 0 counts. With two links, the second (product 0x100A) is opened.
    const DiscoveryCase& c = GetParam();
    if (!c.args.empty()) {
        ASSERT_TRUE(sim.start(c.args));
    }
    for (int link : c.unplug) sim.command("unplug " + std::to_string(link));
    ASSERT_EQ(api.Init(), c.init);
    if (c.init != 1) {
        EXPECT_EQ(api.GetChannelCount(), -5);
        EXPECT_EQ(api.DeviceLinkObject(), nullptr);
        return;
    }
    EXPECT_EQ(api.GetChannelCount(), 1);
    CVLS_ProductInfo info{};
    ASSERT_EQ(api.GetProductInfo(0, reinterpret_cast<unsigned char*>(&info)), 1);
    // The identifier holds up to 16 bytes and is not always terminated, hence strnlen.
    EXPECT_EQ(std::string(info.identifier, strnlen(info.identifier, 16)), c.identifier);
    const auto* link = static_cast<const LyraDeviceLinkAbi*>(api.DeviceLinkObject());
    ASSERT_NE(link, nullptr);
    EXPECT_NE(link->control, nullptr);
    EXPECT_EQ(link->bulk_in, nullptr);  // setting 0 carries no image endpoint; capture selects it
}

// The unconfigured and 32-bit pipe-table cases must still open the first scanner, so Init handles
// both setups.
INSTANTIATE_TEST_SUITE_P(
    Links, Discovery,
    ::testing::Values(DiscoveryCase{"no_link", {}, {}, -4, ""},
                      DiscoveryCase{"one_link", {"--links", "1"}, {}, 1, "LYRA1008A210001"},
                      DiscoveryCase{"two_links", {"--link", "product=0x1004", "--link", "product=0x100A"}, {}, 1,
                                    "LYRA100AB210002"},
                      DiscoveryCase{"gap_after_link_0", {"--links", "3"}, {1}, 1, "LYRA1008A210001"},
                      DiscoveryCase{"unconfigured", {"--unconfigured"}, {}, 1, "LYRA1008A210001"},
                      DiscoveryCase{"kernel32_pipe_table", {"--pipe-table", "32"}, {}, 1, "LYRA1008A210001"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(LifeCycle, AFailedDescriptorReadLeavesNoScanner) {
    ASSERT_TRUE(sim.start());
    // One descriptor read is failed once, so Init reports -4. The next Init succeeds because the
    // fault has been used up.
    sim.command("fail 0x222004 1");
    EXPECT_EQ(api.Init(), -4);
    EXPECT_EQ(api.Init(), 1);  // the fault is used up
}

// ---- channel checks -------------------------------------------------------------------------------

TEST_F(LifeCycle, ChannelCheckedExportsRefuseOtherChannels) {
    ASSERT_TRUE(sim.start());
    int v = 0;
    unsigned char bmp[16];
    // Each export listed here takes a channel. Before Init they all answer -5. After Init only
    // channel 0 is accepted, and channels 1 and -1 give -4.
    const std::vector<std::pair<const char*, std::function<int(int)>>> exports{
        {"SetBright", [&](int ch) { return api.SetBright(ch, 100); }},
        {"SetContrast", [&](int ch) { return api.SetContrast(ch, 100); }},
        {"GetBright", [&](int ch) { return api.GetBright(ch, &v); }},
        {"GetContrast", [&](int ch) { return api.GetContrast(ch, &v); }},
        {"GetMaxImageSize", [&](int ch) { return api.GetMaxImageSize(ch, &v, &v); }},
        {"GetCaptWindow", [&](int ch) { return api.GetCaptWindow(ch, &v, &v, &v, &v); }},
        {"SetCaptWindow", [&](int ch) { return api.SetCaptWindow(ch, 0, 0, 640, 640); }},
        {"SetDefaultImageCapture", [&](int ch) { return api.SetDefaultImageCapture(ch); }},
        {"BeginCapture", [&](int ch) { return api.BeginCapture(ch); }},
        {"GetFPBmpData", [&](int ch) { return api.GetFPBmpData(ch, bmp); }},
    };
    for (const auto& [name, call] : exports) EXPECT_EQ(call(0), -5) << name << " before Init";
    ASSERT_EQ(api.Init(), 1);
    for (const auto& [name, call] : exports) {
        EXPECT_EQ(call(1), -4) << name << " channel 1";
        EXPECT_EQ(call(-1), -4) << name << " channel -1";
        // Channel 0's result depends on the export; only the channel and Init errors are ruled
        // out.
        const int r = call(0);
        EXPECT_NE(r, -4) << name;
        EXPECT_NE(r, -5) << name;
    }
}

TEST_F(LifeCycle, FramesNeedInitAndACaptureStart) {
    ASSERT_TRUE(sim.start());
    unsigned char pixel[640 * 640];
    // Frame reads and EndCapture answer -5 before Init. After Init they answer -7 while no capture
    // is running, including right after EndCapture.
    EXPECT_EQ(api.GetFPRawData(0, pixel), -5);
    EXPECT_EQ(api.EndCapture(0), -5);
    ASSERT_EQ(api.Init(), 1);
    EXPECT_EQ(api.GetFPRawData(0, pixel), -7);
    EXPECT_EQ(api.EndCapture(0), -7);
    EXPECT_EQ(api.EngineObject(), nullptr);  // the engine is created by the first capture start
    ASSERT_EQ(api.BeginCapture(0), 1);
    EXPECT_NE(api.EngineObject(), nullptr);
    EXPECT_EQ(api.EndCapture(0), 1);
    EXPECT_EQ(api.GetFPRawData(0, pixel), -7);
}

}  // namespace
}  // namespace scancore::testing
