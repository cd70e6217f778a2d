/*
 * Takes a single-instance marker by opening the name's file in the runtime folder and placing a
 * non-blocking exclusive flock on it. A contended lock sets HeldElsewhere; any other failure
 * leaves Failed with error() set. While Acquired the descriptor lives in fd_, and release closes
 * it.
 */
#include "platform/instance/instance_marker.h"

#include "platform/core/io.h"
#include "platform/runtime/runtime_dir.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace cvp {

namespace {
constexpr size_t kMaxMarkerName = 200;
}

bool InstanceMarker::valid_name(std::string_view name) {
    // A leading '.' rules out "." and "..", and '/' is outside the allowed set, so the name stays
    // one entry of the folder.
    if (name.empty() || name.size() > kMaxMarkerName || name.front() == '.') {
        return false;
    }
    for (const char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '_' || c == '-' || c == '.';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

InstanceMarker InstanceMarker::acquire(std::string_view name) {
    InstanceMarker marker;
    if (!valid_name(name)) {
        marker.error_ = "bad marker name";
        return marker;
    }
    const FolderResult folder = runtime_directory();
    if (!folder.ok()) {
        marker.error_ = folder.error;
        return marker;
    }
    const std::string path = folder.path + "/" + std::string(name);
    // O_NOFOLLOW fails on a symbolic link at the path; without O_EXCL an existing file is reused.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        marker.error_ = path + ": " + errno_text(errno);
        return marker;
    }
    int rc;
    do {
        rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // flock locks of separate opens conflict even within one process, so a second acquire here
        // also gets EWOULDBLOCK.
        if (errno == EWOULDBLOCK) {
            marker.state_ = State::HeldElsewhere;
        } else {
            marker.error_ = path + ": " + errno_text(errno);
        }
        return marker;
    }
    marker.fd_ = std::move(fd);
    marker.state_ = State::Acquired;
    return marker;
}

void InstanceMarker::release() {
    if (state_ == State::Acquired) {
        fd_.reset();  // closing the only descriptor drops the lock; the file stays for the next holder
        state_ = State::Released;
    }
}

}  // namespace cvp
