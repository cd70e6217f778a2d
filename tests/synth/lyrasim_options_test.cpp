// lyrasim's options for the platen: whose fingers, which factory data, which finger scenario.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "command_line.h"

using lyrasim::CommandLine;
using lyrasim::FactoryData;

// Every one of the 2 links must get the same person, factory data mode and scenario. The scenario
// arrives as the file's text, not its path.
TEST(LyrasimPlatenOptions, PersonFactoryDataAndScenarioReachEveryLink) {
    const std::string path = ::testing::TempDir() + "lyrasim_scenario.txt";
    {
        std::ofstream f(path);
        f << "0.5 finger place 2\n2.0 finger lift\n";
    }
    CommandLine cl;
    std::string error;
    ASSERT_TRUE(lyrasim::parse_command_line({"--links", "2", "--person", "42", "--factory-data", "invalid",
                                             "--finger-scenario", path},
                                            cl, error))
        << error;
    ASSERT_EQ(cl.links.size(), 2u);
    for (const auto& link : cl.links) {
        EXPECT_EQ(link.person, 42u);
        EXPECT_EQ(link.factoryData, FactoryData::Invalid);
        EXPECT_EQ(link.fingerScenario, "0.5 finger place 2\n2.0 finger lift\n");
    }
    CommandLine plain;
    // With no arguments there is still a first link, defaulting to person 1 with factory data
    // present.
    ASSERT_TRUE(lyrasim::parse_command_line({}, plain, error));
    EXPECT_EQ(plain.links.at(0).person, 1u);
    EXPECT_EQ(plain.links.at(0).factoryData, FactoryData::Present);
    std::remove(path.c_str());
}

TEST(LyrasimPlatenOptions, BadValuesAreRefusedWithAReason) {
    // The cases are a missing value, a negative number, a non-numeric person, an unknown factory
    // data mode and an unreadable scenario file.
    const std::vector<std::vector<std::string>> bad = {
        {"--person"}, {"--person", "-3"}, {"--person", "many"}, {"--factory-data", "maybe"},
        {"--finger-scenario", "/nonexistent/scenario.txt"}};
    for (const auto& args : bad) {
        CommandLine cl;
        std::string error;
        // args.back() labels which case failed.
        EXPECT_FALSE(lyrasim::parse_command_line(args, cl, error)) << args.back();
        EXPECT_FALSE(error.empty()) << args.back();
    }
}
