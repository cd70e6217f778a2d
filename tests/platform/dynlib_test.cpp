/*
 * These tests load a shared library built as a fixture and resolve its exports both by name and by
 * export number, including data and unnamed functions. Missing symbols and libraries that fail to
 * load come back as null pointers with loaded() false and a non-empty error(), so nothing aborts.
 * The folder helpers are checked as well: the fixture reports the folder it was loaded from, the
 * test binary's folder is compared with a build-time path, and folder_of is checked on plain
 * strings.
 */
#include "platform/dynlib/folders.h"
#include "platform/dynlib/library.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace cvp {
namespace {

using AddFn = int (*)(int, int);
using TimesTenFn = int (*)(int);
using FolderFn = int (*)(char*, int);

// The fixture's path comes from a build-time definition.
const std::string kFixture = PLATFORM_ORDINAL_FIXTURE;

TEST(PlatformLibrary, LooksUpExportsByNameAndByNumber) {
    Library lib = Library::load(kFixture);
    ASSERT_TRUE(lib.loaded()) << lib.error();

    const auto byName = lib.function<AddFn>("fixture_add");
    // Export number 3 resolves to the same address as the name fixture_add.
    const auto byNumber = lib.function<AddFn>(3u);
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byNumber, byName);  // both symbols are the same function
    EXPECT_EQ(byNumber(2, 3), 5);

    // Export number 5 is reached by number only and multiplies its argument by ten.
    const auto unnamed = lib.function<TimesTenFn>(5u);
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(unnamed(4), 40);

    // Export number 6 is data, not a function, so it is read through symbol().
    const auto* data = static_cast<const uint32_t*>(lib.symbol(6u));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(*data, 0x1234u);
}

TEST(PlatformLibrary, MissingExportsAndLibrariesAreReportedNotFatal) {
    Library lib = Library::load(kFixture);
    ASSERT_TRUE(lib.loaded());
    EXPECT_EQ(lib.symbol("no_such_export"), nullptr);
    // Export number 4 is not present, so the lookup gives null.
    EXPECT_EQ(lib.symbol(4u), nullptr);
    EXPECT_EQ(lib.symbol("fixture_hidden"), nullptr);  // hidden symbols are not exports

    // An empty path, a missing folder and a missing file each fail to load; a lookup on the failed
    // library still gives null.
    for (const std::string& path : {std::string(), std::string("/nonexistent/scancore.so"), kFixture + ".missing"}) {
        Library missing = Library::load(path);
        EXPECT_FALSE(missing.loaded()) << path;
        EXPECT_FALSE(missing.error().empty()) << path;
        EXPECT_EQ(missing.symbol("fixture_add"), nullptr);
    }
}

TEST(PlatformLibrary, LibraryFindsItsOwnFolder) {
    Library lib = Library::load(kFixture);
    ASSERT_TRUE(lib.loaded());
    char folder[4096] = {};
    // The fixture's own function fills the buffer with its folder and returns 1, and that folder
    // must equal folder_of applied to the path it was loaded from.
    ASSERT_EQ(lib.function<FolderFn>("fixture_own_folder")(folder, sizeof folder), 1);
    EXPECT_EQ(std::string(folder), folder_of(kFixture));
}

TEST(PlatformFolders, ProgramFolderIsTheFolderOfThisTest) {
    EXPECT_EQ(program_folder(), PLATFORM_TEST_BINARY_DIR);
    // library_folder(nullptr) gives an empty string.
    EXPECT_EQ(library_folder(nullptr), "");
}

TEST(PlatformFolders, FolderOfPath) {
    const struct {
        const char* path;
        const char* folder;
    } cases[] = {
        {"/opt/app/LyraDLL/scanstd.so", "/opt/app/LyraDLL"},
        {"/scancore.so", "/"},
        {"scancore.so", "."},
        {"a/b", "a"},
    };
    // A path with no slash gives ".", and a file in the root gives "/".
    for (const auto& c : cases) {
        EXPECT_EQ(folder_of(c.path), c.folder) << c.path;
    }
}

}  // namespace
}  // namespace cvp
