// An INI text with the rules of Windows profile files.
//
// - A section starts at a line "[name]"; a key line is "key=value"; a line whose first non-blank
//   character is ';' is a comment. Lines before the first section and lines without '=' are not keys.
// - Section and key names compare without regard to ASCII case and to blanks around them; values are
//   read without surrounding blanks, and a value wholly enclosed in matching quotes (" or ') loses them.
// - The first section of a name is the one used, and in it the first key of a name.
// - Writing a key changes only its own line, or inserts one line (after the section's last key), or
//   appends the section; every other line stays byte for byte, line endings included.
//
// The text is held as code page 936 bytes as it stands on disk; names and values in this interface are
// UTF-8. This class does no file I/O (see ini_file.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvp {

class IniDocument {
public:
    enum class SetResult { Ok, BadSection, BadKey, BadValue };

    // Splits code page 936 bytes into lines and classifies them; never fails.
    static IniDocument parse(std::string_view cp936Bytes);

    // The text as code page 936 bytes.
    std::string bytes() const;

    // Value of `key` in `section` (UTF-8), or nothing when the section or the key is absent.
    std::optional<std::string> get(std::string_view section, std::string_view key) const;

    // Writes `value` under `key` in `section`, creating either when missing. Names must be non-empty and
    // hold no line break or NUL; a section name no ']', a key no '=' and no leading '[' or ';'; a value no
    // line break or NUL (each would change other lines' meaning, so such input is refused).
    SetResult set(std::string_view section, std::string_view key, std::string_view value);

private:
    enum class Kind { Other, Section, Key };
    struct Line {
        std::string raw;  // bytes of the line without its ending
        std::string end;  // "\r\n", "\n", or "" for a last line without one
        Kind kind = Kind::Other;
        std::string name;   // section or key name, UTF-8, blanks trimmed
        std::string value;  // key value, UTF-8, trimmed and unquoted
    };

    static Line classify(std::string raw, std::string end);
    // Index of the first section line named `section`, or lines_.size().
    size_t find_section(std::string_view section) const;
    // One past the last line of the section starting at `header`.
    size_t section_end(size_t header) const;

    std::vector<Line> lines_;
    std::string newline_ = "\r\n";  // ending for new lines: that of the first line, else CR LF
};

// Whether two names are equal under the profile rules (ASCII case-insensitive).
bool profile_names_equal(std::string_view a, std::string_view b);

// Integer value of a profile text as the Windows profile reader takes it: optional blanks and sign, then
// the leading decimal digits ("12abc" is 12); `defaultValue` when there are no digits. Out-of-range
// values saturate.
int profile_int_value(std::string_view text, int defaultValue);

}  // namespace cvp
