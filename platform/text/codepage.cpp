#include "platform/text/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

namespace cvp {

namespace {

constexpr const char* kCp936 = "CP936";
constexpr const char* kUtf8 = "UTF-8";
constexpr std::string_view kCp936Replacement = "?";
constexpr std::string_view kUtf8Replacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the bad sequence at `s` that iconv stopped on, so that conversion can go on after it.
using SkipRule = size_t (*)(const unsigned char* s, size_t left);

// A UTF-8 sequence: as long as its lead byte says when its continuation bytes are there, else one byte.
size_t skip_utf8(const unsigned char* s, size_t left) {
    size_t length = 1;
    if (s[0] >= 0xC2 && s[0] <= 0xDF) {
        length = 2;
    } else if (s[0] >= 0xE0 && s[0] <= 0xEF) {
        length = 3;
    } else if (s[0] >= 0xF0 && s[0] <= 0xF4) {
        length = 4;
    }
    if (length > left) {
        return 1;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80) {
            return 1;
        }
    }
    return length;
}

// A GBK sequence: a lead byte with a byte in the trail range is one (unknown) character, else one byte.
size_t skip_gbk(const unsigned char* s, size_t left) {
    if (s[0] >= 0x81 && s[0] <= 0xFE && left >= 2 && s[1] >= 0x40 && s[1] <= 0xFE && s[1] != 0x7F) {
        return 2;
    }
    return 1;
}

bool convert(std::string_view in, const char* to, const char* from, std::string_view replacement,
             SkipRule skip, std::string* out) {
    out->clear();
    // ASCII reads the same in both encodings: no converter needed (most INI and log lines).
    if (std::all_of(in.begin(), in.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        out->assign(in);
        return true;
    }
    iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // Without the converter, pass ASCII through and replace the rest.
        for (const char c : in) {
            if (static_cast<unsigned char>(c) < 0x80) {
                out->push_back(c);
            } else {
                out->append(replacement);
            }
        }
        return false;
    }
    bool exact = true;
    out->resize(in.size() * 2 + 16);
    char* inPtr = const_cast<char*>(in.data());  // iconv's interface is not const-correct
    size_t inLeft = in.size();
    size_t produced = 0;
    while (inLeft > 0) {
        char* outPtr = out->data() + produced;
        size_t outLeft = out->size() - produced;
        const size_t rc = ::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        produced = out->size() - outLeft;
        if (rc != static_cast<size_t>(-1)) {
            continue;
        }
        if (errno == E2BIG) {
            out->resize(out->size() * 2);
            continue;
        }
        // EILSEQ (a bad or unmappable sequence): replace it and go on. EINVAL (a sequence cut off at
        // the end): replace the rest.
        exact = false;
        const size_t bad = errno == EINVAL ? inLeft : skip(reinterpret_cast<const unsigned char*>(inPtr), inLeft);
        inPtr += bad;
        inLeft -= bad;
        out->resize(produced);
        out->append(replacement);
        produced = out->size();
        out->resize(produced + inLeft * 2 + 16);
    }
    out->resize(produced);
    ::iconv_close(cd);
    return exact;
}

}  // namespace

bool utf8_to_cp936_checked(std::string_view utf8, std::string* cp936) {
    return convert(utf8, kCp936, kUtf8, kCp936Replacement, skip_utf8, cp936);
}

bool cp936_to_utf8_checked(std::string_view cp936, std::string* utf8) {
    return convert(cp936, kUtf8, kCp936, kUtf8Replacement, skip_gbk, utf8);
}

std::string utf8_to_cp936(std::string_view utf8) {
    std::string out;
    utf8_to_cp936_checked(utf8, &out);
    return out;
}

std::string cp936_to_utf8(std::string_view cp936) {
    std::string out;
    cp936_to_utf8_checked(cp936, &out);
    return out;
}

}  // namespace cvp
