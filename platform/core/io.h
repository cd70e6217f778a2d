// Small POSIX I/O helpers shared by the platform services.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cvp {

// Text of errno value `err` ("No such file or directory").
std::string errno_text(int err);

// Writes all of `data` to `fd`, retrying after interruptions and short writes. False on error (errno set).
bool write_all(int fd, const void* data, size_t size);

// Reads a whole regular file into `out`. False when it cannot be opened or read (errno set; ENOENT when
// the file is missing).
bool read_whole_file(const std::string& path, std::string* out);

// Replaces the file at `path` with `data` so that a crash never leaves half a file: the bytes go to a
// new file in the same folder, are flushed to disk, and the new file is renamed over the old one. The
// new file keeps the old file's permission bits, or gets `newFileMode` (less the umask) when there was
// none. A symbolic link at `path` is followed: its target is replaced. False on error (*error says why).
bool replace_file_atomically(const std::string& path, std::string_view data, unsigned newFileMode,
                             std::string* error);

}  // namespace cvp
