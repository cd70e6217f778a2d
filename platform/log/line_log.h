// Appending whole lines to log files from several threads.
//
// Each line (text and line ending) is assembled first and then appended with one write to a descriptor
// opened with O_APPEND, under one lock of the process, so lines of different threads never mix and each
// stands in the file whole. The file is opened and closed for each line, which creates it on the first
// line and lets the caller switch files (a daily log) between lines.
#pragma once

#include <string>
#include <string_view>

namespace cvp {

class LineLog {
public:
    explicit LineLog(std::string path, std::string lineEnd = "\r\n");

    // Appends `text` and the line ending; false when the file cannot be opened or written (the line is
    // then lost; nothing else happens).
    bool append(std::string_view text) const;

    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string lineEnd_;
};

// One line to the file at `path`, as LineLog::append.
bool append_line(const std::string& path, std::string_view text, std::string_view lineEnd = "\r\n");

}  // namespace cvp
