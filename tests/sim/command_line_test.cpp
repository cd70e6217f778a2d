// lyrasim's command line: links and their options, the control form, and what is refused.
#include <gtest/gtest.h>

#include "command_line.h"

namespace lyrasim {
namespace {

// Reports the parser's error text on failure, but returns the partly filled result anyway.
CommandLine parse_ok(const std::vector<std::string>& args) {
    CommandLine cl;
    std::string error;
    EXPECT_TRUE(parse_command_line(args, cl, error)) << error;
    return cl;
}

TEST(LyrasimCommandLine, NoArgumentsServeOneLinkOf0x1008) {
    const CommandLine cl = parse_ok({});
    EXPECT_EQ(cl.mode, CommandLine::Mode::Serve);
    ASSERT_EQ(cl.links.size(), 1u);
    // With no arguments: one configured link with product 0x1008, the Kernel64 pipe table and no
    // sensor type.
    EXPECT_EQ(cl.links[0].productId, 0x1008);
    EXPECT_EQ(cl.links[0].pipeTable, PipeTableLayout::Kernel64);
    EXPECT_FALSE(cl.links[0].startUnconfigured);
    EXPECT_FALSE(cl.links[0].sensorType.has_value());
}

TEST(LyrasimCommandLine, GlobalOptionsAreTheDefaultsOfEachLink) {
    // With --links 3, each of the three links takes the global product and storage.
    CommandLine cl = parse_ok({"--links", "3", "--product", "0x100A", "--storage", "65536"});
    ASSERT_EQ(cl.links.size(), 3u);
    for (const LinkOptions& l : cl.links) {
        EXPECT_EQ(l.productId, 0x100A);
        EXPECT_EQ(l.storageBytes, 65536u);
    }
    // Each --link adds one link that starts from the global options, so the first link gets pipe
    // table 32 and sensor type 3, while the second overrides both.
    cl = parse_ok({"--pipe-table", "32", "--sensor-type", "3", "--link", "product=0x1004,unconfigured",
                   "--link", "storage=8192,pipe-table=64,sensor-type=2,serial=5,hardware-level=0x200"});
    ASSERT_EQ(cl.links.size(), 2u);
    EXPECT_EQ(cl.links[0].productId, 0x1004);
    EXPECT_EQ(cl.links[0].pipeTable, PipeTableLayout::Kernel32);
    EXPECT_EQ(cl.links[0].sensorType, 3);
    EXPECT_TRUE(cl.links[0].startUnconfigured);
    EXPECT_EQ(cl.links[1].productId, 0x1008);
    EXPECT_EQ(cl.links[1].pipeTable, PipeTableLayout::Kernel64);
    EXPECT_EQ(cl.links[1].storageBytes, 8192u);
    EXPECT_EQ(cl.links[1].sensorType, 2);
    EXPECT_EQ(cl.links[1].serial, 5u);
    EXPECT_EQ(cl.links[1].hardwareLevel, 0x200);
}

TEST(LyrasimCommandLine, ControlForm) {
    // Words after ctl are joined with single spaces, and options given before ctl still apply.
    CommandLine cl = parse_ok({"ctl", "link", "1", "fail", "0xE4", "2"});
    EXPECT_EQ(cl.mode, CommandLine::Mode::Control);
    EXPECT_EQ(cl.controlLine, "link 1 fail 0xE4 2");
    cl = parse_ok({"--link-dir", "/tmp/x", "ctl", "list"});
    EXPECT_EQ(cl.mode, CommandLine::Mode::Control);
    EXPECT_EQ(cl.controlLine, "list");
    EXPECT_EQ(cl.linkDirectory, "/tmp/x");
}

TEST(LyrasimCommandLine, RefusesWhatItCannotServe) {
    // The cases include link counts 0 and 9 and nine --link options, a pipe table other than 32 or
    // 64, a value given to the bare flag unconfigured, unknown keys, and ctl with no command.
    const std::vector<std::vector<std::string>> bad = {
        {"--links", "0"},
        {"--links", "9"},
        {"--links", "two"},
        {"--product"},
        {"--pipe-table", "48"},
        {"--serial", "-1"},
        {"--storage", "12kb"},
        {"--link", "bogus=1"},
        {"--link", "unconfigured=1"},
        {"--frobnicate"},
        {"ctl"},
        {"--link", "", "--link", "", "--link", "", "--link", "", "--link", "", "--link", "", "--link", "",
         "--link", "", "--link", ""},
    };
    for (const auto& args : bad) {
        CommandLine cl;
        std::string error;
        EXPECT_FALSE(parse_command_line(args, cl, error)) << (args.empty() ? "" : args[0]);
        // Every refusal must also explain itself in `error`.
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace lyrasim
