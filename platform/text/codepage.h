// Code page 936 (Simplified Chinese, GBK) texts: converted at the boundary, UTF-8 inside.
//
// Input that cannot be converted never fails the call: an invalid UTF-8 sequence or a character that
// code page 936 lacks becomes '?', an invalid or cut-off GBK sequence becomes U+FFFD. The *_checked forms
// say whether anything had to be replaced.
#pragma once

#include <string>
#include <string_view>

namespace cvp {

std::string utf8_to_cp936(std::string_view utf8);
std::string cp936_to_utf8(std::string_view cp936);

// The same conversions; true when every character converted exactly.
bool utf8_to_cp936_checked(std::string_view utf8, std::string* cp936);
bool cp936_to_utf8_checked(std::string_view cp936, std::string* utf8);

}  // namespace cvp
