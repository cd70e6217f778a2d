/*
 * Tests for converting text between UTF-8 and code page 936, and for choosing the default language
 * from locale variables. Conversions are checked in both directions on exact pairs. Input that is
 * invalid, or that the target cannot hold, becomes "?" when converted to code page 936 and a fixed
 * three-byte replacement sequence when converted to UTF-8. The _checked variants return false in
 * that case but still fill their output. The language test sets LC_ALL, LC_MESSAGES and LANG
 * through ScopedEnv for each case and compares the chosen language.
 */
#include "platform/text/codepage.h"
#include "platform/text/language.h"

#include "scratch.h"

#include <gtest/gtest.h>

#include <string>

namespace cvp {
namespace {

using testing::ScopedEnv;

TEST(PlatformCodepage, ConvertsBothWays) {
    const struct {
        const char* utf8;
        const char* gbk;
    } cases[] = {
        {"", ""},
        {"Lyra 1.0", "Lyra 1.0"},
        {"提示", "\xCC\xE1\xCA\xBE"},
        {"张三$110", "\xD5\xC5\xC8\xFD$110"},
        {"已经有一个指纹采集窗口运行...",
         "\xD2\xD1\xBE\xAD\xD3\xD0\xD2\xBB\xB8\xF6\xD6\xB8\xCE\xC6\xB2\xC9\xBC\xAF\xB4\xB0\xBF\xDA\xD4\xCB\xD0\xD0..."},
    };
    for (const auto& c : cases) {
        // Each pair is checked in both directions, including the empty string and plain ASCII,
        // which pass through unchanged.
        EXPECT_EQ(utf8_to_cp936(c.utf8), c.gbk) << c.utf8;
        EXPECT_EQ(cp936_to_utf8(c.gbk), c.utf8) << c.utf8;
    }
}

TEST(PlatformCodepage, BadInputIsReplacedNotFatal) {
    const struct {
        std::string utf8;
        std::string gbk;  // what it becomes
    } toGbk[] = {
        {"a\xFF" "b", "a?b"},               // not UTF-8 at all
        {"a\xE5\xBC", "a?"},                // a character cut off at the end
        {"x\xF0\x9F\x98\x80y", "x?y"},      // an emoji: valid UTF-8 that GBK lacks
        {"\xC3\x28", "?("},                 // a lead byte followed by no continuation
    };
    for (const auto& c : toGbk) {
        std::string out;
        // The _checked form returns false whenever it replaces anything, yet out still holds the
        // replaced text, and the unchecked form gives the same text.
        EXPECT_FALSE(utf8_to_cp936_checked(c.utf8, &out));
        EXPECT_EQ(out, c.gbk);
        EXPECT_EQ(utf8_to_cp936(c.utf8), c.gbk);
    }
    const struct {
        std::string gbk;
        std::string utf8;
    } toUtf8[] = {
        {"ab\xD5", "ab\xEF\xBF\xBD"},            // a lead byte cut off at the end
        {"\xFF" "a", "\xEF\xBF\xBD" "a"},       // a byte that starts nothing
        {"\xD5\xC5\xFF", "张\xEF\xBF\xBD"},
    };
    // Each byte that cannot be decoded, or a lead byte cut off at the end, becomes one replacement
    // sequence. Decoding goes on at the next byte, which is why the "a" after "\xFF" survives.
    for (const auto& c : toUtf8) {
        std::string out;
        EXPECT_FALSE(cp936_to_utf8_checked(c.gbk, &out));
        EXPECT_EQ(out, c.utf8);
    }
    std::string exact;
    // Input that converts exactly returns true.
    EXPECT_TRUE(utf8_to_cp936_checked("提示", &exact));
}

TEST(PlatformLanguage, LocaleVariablesInOrderDecide) {
    const struct {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        uint16_t expected;
    } cases[] = {
        {nullptr, nullptr, nullptr, kLangEnglishUs},
        {nullptr, nullptr, "zh_CN.UTF-8", kLangChineseSimplified},
        {nullptr, nullptr, "zh_CN", kLangChineseSimplified},
        {nullptr, nullptr, "zh_CN.GBK", kLangChineseSimplified},
        {nullptr, nullptr, "zh_TW.UTF-8", kLangEnglishUs},
        {nullptr, nullptr, "en_US.UTF-8", kLangEnglishUs},
        {nullptr, nullptr, "C", kLangEnglishUs},
        {"en_US.UTF-8", "zh_CN.UTF-8", "zh_CN.UTF-8", kLangEnglishUs},   // LC_ALL first
        {"", "zh_CN.UTF-8", "en_US.UTF-8", kLangChineseSimplified},     // empty counts as unset
        {"", "", "zh_CN.GB18030", kLangChineseSimplified},
        {nullptr, "en_GB.UTF-8", "zh_CN.UTF-8", kLangEnglishUs},
    };
    // Taken together, the cases show the rule. The first non-empty variable of LC_ALL, LC_MESSAGES
    // and LANG decides. zh_CN, with or without an encoding suffix, gives Simplified Chinese, while
    // zh_TW, C, other locales and nothing set at all give English US.
    for (const auto& c : cases) {
        // The three ScopedEnv objects are destroyed at the end of each pass, so one case's
        // settings do not carry into the next. A null value unsets the variable.
        ScopedEnv lcAll("LC_ALL", c.lcAll);
        ScopedEnv lcMessages("LC_MESSAGES", c.lcMessages);
        ScopedEnv lang("LANG", c.lang);
        EXPECT_EQ(system_default_language(), c.expected)
            << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " " << (c.lang ? c.lang : "-");
        // is_simplified_chinese is true exactly when system_default_language picks Simplified
        // Chinese.
        EXPECT_EQ(is_simplified_chinese(), c.expected == kLangChineseSimplified);
    }
}

}  // namespace
}  // namespace cvp
