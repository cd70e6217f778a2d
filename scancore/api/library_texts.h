// The texts the library hands out: error texts, the interface description and the version text.
// English, or Chinese as GBK (code page 936) bytes when the system default language is Chinese
// (Simplified).
#pragma once

#include <cstddef>
#include <string>

namespace scancore {

inline constexpr size_t kErrorTextBytes = 256;
inline constexpr size_t kDescriptionBytes = 1024;
inline constexpr int kInterfaceVersion = 100;
inline constexpr char kVersionText[] = "CV1.0";

// A language identifier is Chinese (Simplified) when its primary language (low 10 bits) is 4 and its
// sublanguage (bits 10-15) is 2.
bool is_chinese_simplified_language(unsigned language_id);
// The rule applied to the system default language.
bool use_chinese_texts();

// LIVESCAN_GetErrorInfo: copies the text of `code` (truncated to 256 bytes with its terminator) into
// `text`. Returns 1 for a code with a text, -6 (with the "invalid error code" text) for any other code,
// -1 when `text` is null.
int error_info(int code, char* text, bool chinese);

// The UTF-8 text of a code in one language, and whether the code has one.
std::string error_text_utf8(int code, bool chinese, bool* known = nullptr);

// LIVESCAN_GetDesc: copies the description (at most 1024 bytes with the terminator); null is allowed.
int describe(char* text, bool chinese);

}  // namespace scancore
