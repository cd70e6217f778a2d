// The system default language, from the locale environment.
#pragma once

#include <cstdint>

namespace cvp {

inline constexpr uint16_t kLangChineseSimplified = 0x0804;
inline constexpr uint16_t kLangEnglishUs = 0x0409;

// 0x0804 (Chinese, Simplified) when the locale - the first non-empty of LC_ALL, LC_MESSAGES and LANG -
// starts with "zh_CN" ("zh_CN", "zh_CN.UTF-8", "zh_CN.GBK" ...), else 0x0409 (English).
uint16_t system_default_language();

bool is_simplified_chinese();

// The same rule for given values (null or "" counts as unset).
uint16_t language_of_locale(const char* lcAll, const char* lcMessages, const char* lang);

}  // namespace cvp
