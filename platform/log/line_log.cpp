/*
 * Appends one line per call: text and ending are joined into one buffer, then under a process-wide
 * mutex the file is opened, written once and closed. LineLog only stores a path and an ending and
 * forwards to append_line.
 */
#include "platform/log/line_log.h"

#include "platform/core/io.h"
#include "platform/core/unique_fd.h"

#include <fcntl.h>

#include <mutex>

namespace cvp {

namespace {

constexpr mode_t kLogFileMode = 0644;  // less the umask

std::mutex& append_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

bool append_line(const std::string& path, std::string_view text, std::string_view lineEnd) {
    std::string line;
    line.reserve(text.size() + lineEnd.size());
    line.append(text);
    line.append(lineEnd);

    std::lock_guard lock(append_mutex());
    // O_APPEND puts each write at the file's current end, even while other processes append.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogFileMode));
    if (!fd) {
        return false;
    }
    return write_all(fd.get(), line.data(), line.size());
}

LineLog::LineLog(std::string path, std::string lineEnd) : path_(std::move(path)), lineEnd_(std::move(lineEnd)) {}

bool LineLog::append(std::string_view text) const { return append_line(path_, text, lineEnd_); }

}  // namespace cvp
