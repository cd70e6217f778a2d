/*
 * Picks and copies the library's error and description texts. row_of maps a return code to a row
 * of the English or Chinese list, and error_text_utf8 reads the text from that row, falling back
 * to the invalid-error-code row. error_info and describe convert the text to code page 936 when
 * Chinese is wanted, then copy it truncated and terminated into the caller's buffer.
 */
#include "api/library_texts.h"

#include <algorithm>
#include <cstring>

#include "device/return_codes.h"
#include "platform/text/codepage.h"
#include "platform/text/language.h"

namespace scancore {

namespace {

inline constexpr unsigned kPrimaryLanguageMask = 0x3FF;
inline constexpr unsigned kLangChinese = 0x04;
inline constexpr unsigned kSubLangShift = 10;
inline constexpr unsigned kSubLangChineseSimplified = 0x02;

// Rows of the two text lists; rows 10 and 11 of the English list are reached by no code.
constexpr const char* kEnglishRows[] = {
    "Invalid parameter",     "Not enough memory",          "Function isn't achieved",
    "Device not found",      "Device not initialized",     "Invalid error code",
    "No authorization",      "Device access denied",       "Device access error",
    "DirectShow initialization failed", "DirectShow not initialized", "No enough bandwidth",
};
constexpr const char* kChineseRows[] = {
    "参数错误", "内存分配失败", "功能未实现", "设备不存在",   "设备未初始化",
    "非法的错误号", "没有授权", "未知错误", "设备访问错误", "没有足够USB带宽",
};
// The row used for any code that row_of does not know, in both lists.
inline constexpr int kUnknownCodeRow = 5;

constexpr const char* kDescriptionEnglish = "API for image capturing of live scan device";
constexpr const char* kDescriptionChinese = "活体指纹采集设备应用程序接口, 符合公安部标准 GA/T 626.1-2010. ";

// Row of a code: -1..-7 -> 0..6, -101..-103 -> 7..9; -1 for codes without a row.
int row_of(int code) {
    // Example: -3 gives -1 - (-3) = 2, the row that says the function isn't achieved.
    if (code <= -1 && code >= -7) return -1 - code;
    // Example: -102 gives -94 + 102 = 8, the device access error row.
    if (code <= -101 && code >= -103) return -94 - code;
    return -1;
}

std::string localised(const char* utf8, bool chinese) {
    return chinese ? cvp::utf8_to_cp936(utf8) : std::string(utf8);
}

void copy_truncated(const std::string& text, char* destination, size_t capacity) {
    // Precondition: capacity is at least 1. A text longer than capacity - 1 bytes is cut, and the
    // terminator still fits.
    const size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(destination, text.data(), n);
    destination[n] = '\0';
}

}  // namespace

bool is_chinese_simplified_language(unsigned language_id) {
    // Example: 0x0804 has primary language 0x0804 & 0x3FF = 4 and sublanguage 0x0804 >> 10 = 2, so
    // it counts as Chinese (Simplified).
    return (language_id & kPrimaryLanguageMask) == kLangChinese &&
           ((language_id >> kSubLangShift) & 0x3F) == kSubLangChineseSimplified;
}

bool use_chinese_texts() { return is_chinese_simplified_language(cvp::system_default_language()); }

std::string error_text_utf8(int code, bool chinese, bool* known) {
    const int row = row_of(code);
    if (known != nullptr) *known = row >= 0;
    const int index = row >= 0 ? row : kUnknownCodeRow;
    return chinese ? kChineseRows[index] : kEnglishRows[index];
}

int error_info(int code, char* text, bool chinese) {
    if (text == nullptr) return kErrParameter;
    bool known = false;
    const std::string utf8 = error_text_utf8(code, chinese, &known);
    // Conversion happens before truncation, so the 256-byte limit counts GBK bytes, not UTF-8
    // bytes.
    copy_truncated(localised(utf8.c_str(), chinese), text, kErrorTextBytes);
    return known ? kOk : kErrUnknownCode;
}

int describe(char* text, bool chinese) {
    // A null destination copies nothing and still returns success.
    if (text == nullptr) return kOk;
    copy_truncated(localised(chinese ? kDescriptionChinese : kDescriptionEnglish, chinese), text,
                   kDescriptionBytes);
    return kOk;
}

}  // namespace scancore
