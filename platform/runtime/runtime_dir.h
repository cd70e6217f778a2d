// The per-user runtime folder: single-instance markers and message endpoints live here.
//
// It is $XDG_RUNTIME_DIR when that is set and is a private folder of ours, else /tmp/cvlyra-run-<uid>,
// created with mode 0700 when missing. A folder is private when it is a real directory (not a symbolic
// link) owned by the effective user and not writable by group or others; any other folder is refused,
// because whoever can write into it could plant markers or stand in for our message endpoints.
#pragma once

#include <string>

namespace cvp {

struct FolderResult {
    std::string path;   // the folder, without a trailing slash; empty on failure
    std::string error;  // why it was refused
    bool ok() const { return !path.empty(); }
};

// The runtime folder as described above.
FolderResult runtime_directory();

// The same rule with the environment value and the fall-back folder given (runtime_directory() passes
// getenv("XDG_RUNTIME_DIR") and /tmp/cvlyra-run-<uid>).
FolderResult runtime_directory_from(const char* xdgRuntimeDir, const std::string& fallback);

// Checks that `path` is a private folder of ours (see above). With `create`, a missing folder is made
// with mode 0700 (its parent must exist).
FolderResult private_directory(const std::string& path, bool create);

}  // namespace cvp
