/*
 * These tests cover the profile-file layer. IniDocument parses text into sections and keys, with
 * lookups that ignore case and surrounding blanks, where the first matching section and key win.
 * set() rewrites or inserts one line and leaves every other byte alone, and it refuses names or
 * values that would change other lines. profile_int_value reads the leading integer of a value.
 * The on-disk ini_read and ini_write functions store Chinese text as GBK, fall back to the
 * caller's default, keep the file's mode and report failures. ScratchDir gives each on-disk test
 * its own folder.
 */
#include "platform/core/io.h"
#include "platform/ini/ini_document.h"
#include "platform/ini/ini_file.h"
#include "platform/text/codepage.h"

#include "scratch.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

namespace cvp {
namespace {

using testing::ScratchDir;

// A failed read is recorded as a test failure, and whatever was read, possibly nothing, is still
// returned.
std::string file_bytes(const std::string& path) {
    std::string bytes;
    EXPECT_TRUE(read_whole_file(path, &bytes)) << path;
    return bytes;
}

// The file is written through replace_file_atomically with mode 0644. Because this is a void
// helper, the ASSERT ends only the helper on failure.
void put_file(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(replace_file_atomically(path, bytes, 0644, nullptr));
}

// One document exercising the reading rules.
const std::string kProfile =
    "; settings of the capture program\r\n"
    "orphan=before any section\r\n"
    "[Lyra]\r\n"
    "  RollMode = 2  \r\n"
    "FQuality=60\r\n"
    "fquality=99\r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Half=\"open\r\n"
    "Empty=\r\n"
    ";Bright=7\r\n"
    "NoEquals\r\n"
    "Inner=a=b\r\n"
    "[ lyra ]\r\n"
    "PQuality=75\r\n"
    "[Other]\r\n"
    "RollMode=9\r\n";

TEST(PlatformIniDocument, ReadsWithTheProfileRules) {
    // The cases check case-insensitive, blank-trimmed lookup, that the first section or key of a
    // repeated name is the one found, quote stripping, and lines that hold no key at all.
    const IniDocument doc = IniDocument::parse(kProfile);
    const struct {
        const char* section;
        const char* key;
        std::optional<std::string> expected;
    } cases[] = {
        {"Lyra", "RollMode", "2"},            // blanks around names and values dropped
        {"LYRA", "rollmode", "2"},            // case-insensitive
        {" Lyra ", " RollMode ", "2"},
        {"Lyra", "FQuality", "60"},           // first of two keys
        {"Lyra", "PQuality", std::nullopt},   // only in the second [lyra]: the first section is the one
        {"Lyra", "Quoted", "  spaced  "},     // quotes removed, inner blanks kept
        {"Lyra", "Single", "x"},
        {"Lyra", "Half", "\"open"},           // unmatched quote kept
        {"Lyra", "Empty", ""},
        {"Lyra", "Bright", std::nullopt},     // commented out
        {"Lyra", ";Bright", std::nullopt},
        {"Lyra", "NoEquals", std::nullopt},
        {"Lyra", "Inner", "a=b"},
        {"Lyra", "orphan", std::nullopt},
        {"Other", "RollMode", "9"},
        {"Missing", "RollMode", std::nullopt},
        {"Lyra", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(doc.get(c.section, c.key), c.expected) << "[" << c.section << "] " << c.key;
    }
    // Parsing keeps the original bytes exactly, including the CRLF line endings and any lines that
    // cannot be read as keys.
    EXPECT_EQ(doc.bytes(), kProfile);  // parsing alone changes nothing
}

TEST(PlatformIniDocument, WritesChangeOnlyTheirOwnLine) {
    const struct {
        const char* name;
        std::string before;
        const char* section;
        const char* key;
        const char* value;
        std::string after;
    } cases[] = {
        {"replace keeps the file's key spelling and the line ending",
         "; c\r\n[Lyra]\r\n  fquality = 1 \r\nBright=1\r\n[x]\r\nFQuality=2\r\n", "LYRA", "FQuality", "50",
         "; c\r\n[Lyra]\r\nfquality=50\r\nBright=1\r\n[x]\r\nFQuality=2\r\n"},
        {"new key goes after the section's last key, before a comment of the next section",
         "[Lyra]\nA=1\n\n; about Other\n[Other]\nB=2\n", "lyra", "C", "3",
         "[Lyra]\nA=1\nC=3\n\n; about Other\n[Other]\nB=2\n"},
        {"new key in a section without keys", "[Lyra]\n[Other]\n", "Lyra", "A", "1", "[Lyra]\nA=1\n[Other]\n"},
        {"new section appended after a blank line, in the file's line ending", "[Other]\nB=2\n", "Lyra", "A",
         "1", "[Other]\nB=2\n\n[Lyra]\nA=1\n"},
        {"file without a last line ending", "[Lyra]\nA=1", "Lyra", "B", "2", "[Lyra]\nA=1\nB=2\n"},
        {"empty file", "", "Lyra", "IsQuality", "0", "[Lyra]\r\nIsQuality=0\r\n"},
        {"only the first of two keys changes", "[Lyra]\r\nA=1\r\na=2\r\n", "Lyra", "A", "3",
         "[Lyra]\r\nA=3\r\na=2\r\n"},
    };
    // Each case checks the exact bytes after set() and then parses them again, to show the new
    // value reads back under the same section and key.
    for (const auto& c : cases) {
        IniDocument doc = IniDocument::parse(c.before);
        EXPECT_EQ(doc.set(c.section, c.key, c.value), IniDocument::SetResult::Ok) << c.name;
        EXPECT_EQ(doc.bytes(), c.after) << c.name;
        // The file's own key spelling, fquality, is kept on replace even though the key was given
        // as FQuality, so the readback relies on case-insensitive lookup.
        EXPECT_EQ(IniDocument::parse(doc.bytes()).get(c.section, c.key), c.value) << c.name;
    }
}

// Values with a line break or a NUL are refused. Keys containing '=', starting with '[' or ';',
// containing a newline, or made only of blanks are refused. Sections containing ']' or a newline,
// or left empty, are refused.
TEST(PlatformIniDocument, RefusesNamesAndValuesThatWouldChangeOtherLines) {
    const struct {
        const char* section;
        const char* key;
        std::string value;
        IniDocument::SetResult expected;
    } cases[] = {
        {"Lyra", "Bright", "1\r\n[Evil]\r\nX=1", IniDocument::SetResult::BadValue},
        {"Lyra", "Bright", std::string("1\0", 2), IniDocument::SetResult::BadValue},
        {"Lyra", "Bri=ght", "1", IniDocument::SetResult::BadKey},
        {"Lyra", "[Evil]", "1", IniDocument::SetResult::BadKey},
        {"Lyra", ";x", "1", IniDocument::SetResult::BadKey},
        {"Lyra", "a\nb", "1", IniDocument::SetResult::BadKey},
        {"Lyra", "  ", "1", IniDocument::SetResult::BadKey},
        {"Ly]ra", "Bright", "1", IniDocument::SetResult::BadSection},
        {"Ly\nra", "Bright", "1", IniDocument::SetResult::BadSection},
        {"", "Bright", "1", IniDocument::SetResult::BadSection},
    };
    const std::string before = "[Lyra]\r\nBright=5\r\n";
    for (const auto& c : cases) {
        IniDocument doc = IniDocument::parse(before);
        EXPECT_EQ(doc.set(c.section, c.key, c.value), c.expected) << c.key << " " << c.section;
        // A refused set() leaves the document's bytes exactly as they were.
        EXPECT_EQ(doc.bytes(), before);
    }
}

// The text is trimmed, one sign and the leading digits are read, and the number stops at the first
// non-digit. Text with no leading digit gives the default, so "x12" gives -1, while "0x10" gives
// 0. Values outside the int range clamp to INT_MAX or INT_MIN.
TEST(PlatformIniDocument, IntegerValuesTakeTheLeadingDigits) {
    const struct {
        const char* text;
        int expected;
    } cases[] = {
        {"42", 42}, {" 42 ", 42}, {"12abc", 12}, {"-7", -7}, {"+8", 8}, {"007", 7},
        {"abc", -1}, {"", -1}, {"-", -1}, {"x12", -1}, {"0x10", 0},
        {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(profile_int_value(c.text, -1), c.expected) << "'" << c.text << "'";
    }
}

TEST(PlatformIniFile, ChineseValuesRoundTripAsGbkOnDisk) {
    ScratchDir dir;
    const std::string path = dir / "Config.ini";
    // The keys and values are passed as UTF-8 strings and are expected on disk as GBK bytes.
    ASSERT_TRUE(ini_write_string(path, "Lyra", "姓名", "张三"));
    ASSERT_TRUE(ini_write_int(path, "Lyra", "FQuality", 50));
    ASSERT_TRUE(ini_write_string(path, "采集", "提示", "已经运行"));

    // The first write to a missing file starts it with CRLF endings, and the new section is
    // appended after a blank line.
    EXPECT_EQ(file_bytes(path),
              "[Lyra]\r\n\xD0\xD5\xC3\xFB=\xD5\xC5\xC8\xFD\r\nFQuality=50\r\n\r\n"
              "[\xB2\xC9\xBC\xAF]\r\n\xCC\xE1\xCA\xBE=\xD2\xD1\xBE\xAD\xD4\xCB\xD0\xD0\r\n");
    // Reading converts the GBK bytes back, and section and key lookups ignore case.
    EXPECT_EQ(ini_read_string(path, "lyra", "姓名", "1"), "张三");
    EXPECT_EQ(ini_read_string(path, "采集", "提示", "1"), "已经运行");
    EXPECT_EQ(ini_read_int(path, "LYRA", "fquality", 1), 50);
}

TEST(PlatformIniFile, AbsentFileSectionOrKeyGivesTheDefault) {
    ScratchDir dir;
    const std::string missing = dir / "none.ini";
    EXPECT_EQ(ini_read_string(missing, "Lyra", "RollMode", "1"), "1");
    EXPECT_EQ(ini_read_int(missing, "Lyra", "RollMode", 1), 1);

    const std::string path = dir / "Config.ini";
    put_file(path, "[Lyra]\r\nFQuality=abc\r\nPQuality=\r\n");
    EXPECT_EQ(ini_read_string(path, "Lyra", "Bright", "1"), "1");
    EXPECT_EQ(ini_read_string(path, "Other", "FQuality", "1"), "1");
    EXPECT_EQ(ini_read_string(path, "Lyra", "FQuality", "1"), "abc");
    // A value that is not a number, or is empty, makes ini_read_int return the default, while
    // ini_read_string returns the text as stored.
    EXPECT_EQ(ini_read_int(path, "Lyra", "FQuality", 1), 1);
    EXPECT_EQ(ini_read_string(path, "Lyra", "PQuality", "1"), "");
    EXPECT_EQ(ini_read_int(path, "Lyra", "PQuality", 1), 1);
}

TEST(PlatformIniFile, WriteKeepsOtherLinesByteForByteAndTheFileMode) {
    ScratchDir dir;
    const std::string path = dir / "Config.ini";
    // Other lines hold bytes that are not valid GBK: they must survive untouched.
    const std::string before = "; \xFF\xFE odd bytes\r\n[Lyra]\r\nBright=1\r\nNote=\x81\r\n[Other]\r\nK=v\r\n";
    put_file(path, before);
    // The mode is changed to 0640 before writing, so the check afterwards shows the write kept the
    // file's mode and did not impose its own.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(ini_write_int(path, "Lyra", "Bright", 200));
    EXPECT_EQ(file_bytes(path), "; \xFF\xFE odd bytes\r\n[Lyra]\r\nBright=200\r\nNote=\x81\r\n[Other]\r\nK=v\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Only the permission bits are compared.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(PlatformIniFile, WriteFailsCleanlyWithoutTheFolderOrOnBadInput) {
    ScratchDir dir;
    std::string error;
    // A write into a missing folder fails and sets a non-empty error message.
    EXPECT_FALSE(ini_write_string(dir / "no-such-folder/Config.ini", "Lyra", "A", "1", &error));
    EXPECT_FALSE(error.empty());

    const std::string path = dir / "Config.ini";
    put_file(path, "[Lyra]\r\nA=1\r\n");
    // A value with a line break is refused and the file on disk stays unchanged.
    EXPECT_FALSE(ini_write_string(path, "Lyra", "A", "2\n[B]", &error));
    EXPECT_EQ(file_bytes(path), "[Lyra]\r\nA=1\r\n");
    // A folder given as the file path makes the write fail.
    EXPECT_FALSE(ini_write_string(dir.path(), "Lyra", "A", "1", &error));  // a folder, not a file
}

}  // namespace
}  // namespace cvp
