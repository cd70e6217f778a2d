/*
 * Tests the file-backed registry. It covers where the root folder comes from in the environment
 * and case-insensitive key and value names kept in a .values text file per key folder. It also
 * covers DWORD and string values with type checks, refusal of key paths that could leave the root,
 * tolerance of damaged lines, and two processes writing one key at once. Keys are made with create
 * or opened with open, under either the environment's root or an explicit root folder. Values are
 * then read and written through the RegistryKey.
 */
#include "platform/core/io.h"
#include "platform/registry/registry.h"

#include "child_process.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace cvp {
namespace {

using testing::ChildProcess;
using testing::ScopedEnv;
using testing::ScratchDir;

// Backslash-separated key path; on disk each component becomes a lowercase folder under the root.
constexpr const char* kScannerKey = "SOFTWARE\\Corvane\\Scanner\\LyraE";

// CVLYRA_REGISTRY_DIR wins when set and non-empty. Otherwise an absolute XDG_CONFIG_HOME plus
// cvlyra/registry is used, and failing that HOME/.config/cvlyra/registry.
TEST(PlatformRegistry, RootComesFromTheEnvironment) {
    const struct {
        const char* registryDir;
        const char* configHome;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/tmp/reg", "/cfg", "/home/u", "/tmp/reg"},
        {nullptr, "/cfg", "/home/u", "/cfg/cvlyra/registry"},
        {"", "/cfg", "/home/u", "/cfg/cvlyra/registry"},
        {nullptr, nullptr, "/home/u", "/home/u/.config/cvlyra/registry"},
        {nullptr, "relative", "/home/u", "/home/u/.config/cvlyra/registry"},  // XDG wants absolute paths
    };
    for (const auto& c : cases) {
        // The three variables are set for this case only and restored when the loop body ends.
        ScopedEnv registryDir("CVLYRA_REGISTRY_DIR", c.registryDir);
        ScopedEnv configHome("XDG_CONFIG_HOME", c.configHome);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(registry_root(), c.expected);
    }
}

TEST(PlatformRegistry, DwordValuesRoundTripUnderTheRootFromTheEnvironment) {
    ScratchDir dir;
    ScopedEnv registryDir("CVLYRA_REGISTRY_DIR", dir / "registry");
    RegistryKey key;
    ASSERT_EQ(RegistryKey::create(kScannerKey, &key), RegStatus::Ok);
    ASSERT_EQ(key.set_dword("AdjustState", 0xFFFFFFFFu), RegStatus::Ok);
    ASSERT_EQ(key.set_dword("Brightness", 160), RegStatus::Ok);
    ASSERT_EQ(key.set_dword("brightness", 170), RegStatus::Ok);  // the same value, other spelling

    RegistryKey reopened;
    // A differently cased path reaches the same key because the folders are stored lowercase.
    ASSERT_EQ(RegistryKey::open("software\\CORVANE\\scanner\\lyrae", &reopened), RegStatus::Ok);
    uint32_t value = 0;
    ASSERT_EQ(reopened.query_dword("ADJUSTSTATE", &value), RegStatus::Ok);
    EXPECT_EQ(value, 0xFFFFFFFFu);
    ASSERT_EQ(reopened.query_dword("Brightness", &value), RegStatus::Ok);
    EXPECT_EQ(value, 170u);
    EXPECT_EQ(reopened.query_dword("Contrast", &value), RegStatus::NotFound);

    std::string file;
    ASSERT_TRUE(read_whole_file(dir / "registry/software/corvane/scanner/lyrae/.values", &file));
    // The first spelling of a name is kept, Brightness rather than brightness, while the later
    // value 170 replaces 160. DWORDs are written as eight hex digits, so 170 becomes 0x000000aa.
    EXPECT_EQ(file, "dword AdjustState=0xffffffff\ndword Brightness=0x000000aa\n");

    RegistryKey missing;
    EXPECT_EQ(RegistryKey::open("SOFTWARE\\Corvane\\Scanner\\Other", &missing), RegStatus::NotFound);
}

TEST(PlatformRegistry, StringsKeepEveryCharacterAndTypesAreChecked) {
    ScratchDir dir;
    RegistryKey key;
    ASSERT_EQ(RegistryKey::create(dir.path(), kScannerKey, &key), RegStatus::Ok);
    // 18 bytes keep the embedded NUL, which a C string would cut. The other characters are
    // separators and line breaks that the line format has to survive.
    const std::string tricky = std::string("a=b\\c\nd\re\0f 中文", 18);
    ASSERT_EQ(key.set_string("Na=me\\", tricky), RegStatus::Ok);
    ASSERT_EQ(key.set_dword("Number", 7), RegStatus::Ok);

    std::string text;
    ASSERT_EQ(key.query_string("na=ME\\", &text), RegStatus::Ok);
    EXPECT_EQ(text, tricky);
    uint32_t number = 0;
    // Reading a string as a DWORD, or the reverse, is WrongType rather than NotFound.
    EXPECT_EQ(key.query_dword("Na=me\\", &number), RegStatus::WrongType);
    EXPECT_EQ(key.query_string("Number", &text), RegStatus::WrongType);
    EXPECT_EQ(key.delete_value("NUMBER"), RegStatus::Ok);
    EXPECT_EQ(key.query_dword("Number", &number), RegStatus::NotFound);
    // A second delete of the same value finds nothing.
    EXPECT_EQ(key.delete_value("Number"), RegStatus::NotFound);
}

TEST(PlatformRegistry, KeyPathsCannotLeaveTheRoot) {
    ScratchDir dir;
    const std::string root = dir / "registry";
    // Each path is empty, has an empty or dot-leading component, uses a slash, or contains a
    // newline. Every one must be BadPath for both create and open.
    const char* refused[] = {
        "",
        "..",
        "SOFTWARE\\..\\..\\escape",
        "\\SOFTWARE\\Corvane",       // leading backslash
        "SOFTWARE\\",                // trailing backslash
        "SOFTWARE\\\\Corvane",       // empty component
        "/etc/passwd",
        "SOFTWARE/../../escape",
        ".hidden",
        "SOFTWARE\\.values",
        "SOFTWARE\\a\nb",
    };
    for (const char* path : refused) {
        RegistryKey key;
        EXPECT_EQ(RegistryKey::create(root, path, &key), RegStatus::BadPath) << path;
        EXPECT_EQ(RegistryKey::open(root, path, &key), RegStatus::BadPath) << path;
    }
    // Refusal happens before anything is made, so not even the root folder exists afterwards.
    EXPECT_FALSE(std::filesystem::exists(root));
    EXPECT_FALSE(std::filesystem::exists(dir / "escape"));
}

TEST(PlatformRegistry, DamagedLinesCostOnlyThemselves) {
    ScratchDir dir;
    RegistryKey key;
    ASSERT_EQ(RegistryKey::create(dir.path(), "K", &key), RegStatus::Ok);
    // Bad lines sit between good ones: a line without a type, a non-hex number, and a string with
    // an unknown escape.
    ASSERT_TRUE(replace_file_atomically(key.folder() + "/.values",
                                        "dword A=0x00000001\ngarbage\ndword B=0xZZ\nsz C=bad\\q\ndword D=0x10\n", 0600,
                                        nullptr));
    uint32_t value = 0;
    EXPECT_EQ(key.query_dword("A", &value), RegStatus::Ok);
    // Each bad line is skipped on its own, so the entries before and after it still read.
    EXPECT_EQ(key.query_dword("B", &value), RegStatus::NotFound);
    std::string text;
    EXPECT_EQ(key.query_string("C", &text), RegStatus::NotFound);
    EXPECT_EQ(key.query_dword("D", &value), RegStatus::Ok);
    EXPECT_EQ(value, 0x10u);
}

TEST(PlatformRegistry, ConcurrentWritersOfTwoProcessesLoseNothing) {
    ScratchDir dir;
    RegistryKey key;
    ASSERT_EQ(RegistryKey::create(dir.path(), kScannerKey, &key), RegStatus::Ok);
    constexpr int kValuesEach = 40;
    const auto write_values = [&](char prefix) {
        for (int i = 0; i < kValuesEach; ++i) {
            if (key.set_dword(prefix + std::to_string(i), static_cast<uint32_t>(i)) != RegStatus::Ok) {
                return 1;
            }
        }
        return 0;
    };
    int childResult = -1;
    {
        // The child writes c0 to c39 while this process writes p0 to p39 into the same key.
        // Afterwards all 80 values must be present with their numbers.
        ChildProcess child([&] { return write_values('c'); });
        EXPECT_EQ(write_values('p'), 0);
        childResult = child.wait();
    }
    EXPECT_EQ(childResult, 0);
    for (const char prefix : {'c', 'p'}) {
        for (int i = 0; i < kValuesEach; ++i) {
            uint32_t value = 0;
            EXPECT_EQ(key.query_dword(prefix + std::to_string(i), &value), RegStatus::Ok) << prefix << i;
            EXPECT_EQ(value, static_cast<uint32_t>(i));
        }
    }
}

}  // namespace
}  // namespace cvp
