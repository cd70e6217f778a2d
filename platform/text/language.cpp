/*
 * Maps locale environment values to a Windows-style language ID. system_default_language reads the
 * variables with getenv, and is_simplified_chinese compares that result.
 */
#include "platform/text/language.h"

#include <cstdlib>
#include <string_view>

namespace cvp {

uint16_t language_of_locale(const char* lcAll, const char* lcMessages, const char* lang) {
    std::string_view locale;
    for (const char* value : {lcAll, lcMessages, lang}) {
        if (value != nullptr && value[0] != '\0') {
            locale = value;
            break;
        }
    }
    // When every value is unset, the view stays empty and English is returned; "zh_TW" or a bare
    // "zh" also give English.
    return locale.starts_with("zh_CN") ? kLangChineseSimplified : kLangEnglishUs;
}

uint16_t system_default_language() {
    return language_of_locale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

bool is_simplified_chinese() { return system_default_language() == kLangChineseSimplified; }

}  // namespace cvp
