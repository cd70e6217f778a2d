/*
 * Provides blocking POSIX file helpers: errno text, full writes, whole-file reads, and replacement
 * of a file by writing a sibling temporary file and renaming it over the target.
 * replace_file_atomically drives the others. It resolves a link at the path, creates a uniquely
 * named temporary file, fills it with write_all, copies the old permission bits, flushes it and
 * renames it. On any failure it unlinks the temporary file and reports the reason through
 * errno_text.
 */
#include "platform/core/io.h"

#include "platform/core/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace cvp {

std::string errno_text(int err) {
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not live in our buffer.
    const char* text = strerror_r(err, buffer, sizeof buffer);
    // Falls back to a numeric text such as "error 42" when no text is returned.
    return text ? std::string(text) : std::string("error ") + std::to_string(err);
}

bool write_all(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // After a short write, say 3000 of 5000 bytes, the pointer advances so the next write
        // sends the remaining 2000.
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool read_whole_file(const std::string& path, std::string* out) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return false;
    }
    out->clear();
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // End of file: out now holds every byte read.
        if (n == 0) {
            return true;
        }
        out->append(buffer, static_cast<size_t>(n));
    }
}

namespace {

std::string resolve_link(const std::string& path, std::string* error) {
    struct stat st {};
    // Only a path that is itself a symbolic link is resolved. Anything else, including a missing
    // file, passes through unchanged so a new file can be created there.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        return path;
    }
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) {
        *error = path + ": dangling link: " + errno_text(errno);
        // The empty string tells the caller that resolution failed; *error already holds the
        // reason.
        return {};
    }
    std::string resolved(real);
    std::free(real);
    return resolved;
}

std::string temp_name_for(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    // The pid keeps names from different processes apart, and the counter keeps apart those from
    // threads of one process. O_EXCL at open catches any remaining clash.
    return path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

}  // namespace

bool replace_file_atomically(const std::string& path, std::string_view data, unsigned newFileMode,
                             std::string* error) {
    std::string ignored;
    if (error == nullptr) {
        error = &ignored;
    }
    const std::string target = resolve_link(path, error);
    if (target.empty()) {
        return false;
    }
    struct stat old {};
    const bool hadFile = ::stat(target.c_str(), &old) == 0;
    if (hadFile && !S_ISREG(old.st_mode)) {
        *error = target + ": not a regular file";
        return false;
    }

    std::string temp;
    UniqueFd fd;
    // Retries only while the name is taken (EEXIST), up to 100 names; any other open error stops
    // the loop at once.
    for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
        temp = temp_name_for(target);
        fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                        static_cast<mode_t>(newFileMode)));
        if (!fd && errno != EEXIST) {
            break;
        }
    }
    if (!fd) {
        *error = temp + ": " + errno_text(errno);
        return false;
    }
    // fchmod sets the old mode bits exactly, whatever the umask. fsync makes the bytes durable
    // before the rename makes them visible.
    const bool written = write_all(fd.get(), data.data(), data.size()) &&
                         (!hadFile || ::fchmod(fd.get(), old.st_mode & 07777) == 0) &&
                         ::fsync(fd.get()) == 0;
    // errno is saved before closing, since close may overwrite it.
    const int writeErr = errno;
    fd.reset();
    if (!written) {
        ::unlink(temp.c_str());
        *error = temp + ": " + errno_text(writeErr);
        return false;
    }
    // The rename stays within one directory, so it replaces the target in one step and readers see
    // either the old or the new contents.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int renameErr = errno;
        ::unlink(temp.c_str());
        *error = target + ": " + errno_text(renameErr);
        return false;
    }
    return true;
}

}  // namespace cvp
