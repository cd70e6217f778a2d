/*
 * Finds the per-user runtime folder. runtime_directory reads XDG_RUNTIME_DIR and builds the
 * fall-back name from the effective uid, runtime_directory_from tries the environment folder first
 * and the fall-back second, and private_directory makes every check. When both are refused, the
 * two reasons are joined with "; ", so the caller sees why each one failed.
 */
#include "platform/runtime/runtime_dir.h"

#include "platform/core/io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace cvp {

namespace {

constexpr mode_t kPrivateMode = 0700;

// Keeps a lone "/": "/run/user/1000//" becomes "/run/user/1000", and "/" stays "/".
std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

FolderResult refused(const std::string& path, const std::string& why) { return {{}, path + ": " + why}; }

}  // namespace

FolderResult private_directory(const std::string& rawPath, bool create) {
    const std::string path = without_trailing_slashes(rawPath);
    if (path.empty() || path.front() != '/') {
        return refused(path, "not an absolute path");
    }
    // EEXIST is not an error here. An existing folder goes on to the same checks below, so
    // `create` only matters when the folder is missing.
    if (create && ::mkdir(path.c_str(), kPrivateMode) != 0 && errno != EEXIST) {
        return refused(path, "cannot create: " + errno_text(errno));
    }
    struct stat st {};
    // lstat reports a symbolic link itself rather than its target, so S_ISDIR fails for a link and
    // it is refused as "not a directory".
    if (::lstat(path.c_str(), &st) != 0) {
        return refused(path, errno_text(errno));
    }
    if (!S_ISDIR(st.st_mode)) {
        return refused(path, "not a directory");
    }
    if (st.st_uid != ::geteuid()) {
        return refused(path, "owned by another user");
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return refused(path, "writable by group or others");
    }
    return {path, {}};
}

FolderResult runtime_directory_from(const char* xdgRuntimeDir, const std::string& fallback) {
    std::string xdgError;
    // An unset or empty variable goes straight to the fall-back, with no reason prefixed.
    if (xdgRuntimeDir != nullptr && xdgRuntimeDir[0] != '\0') {
        // create is false: the environment folder is only checked, never made.
        FolderResult xdg = private_directory(xdgRuntimeDir, false);
        if (xdg.ok()) {
            return xdg;
        }
        xdgError = xdg.error + "; ";
    }
    FolderResult result = private_directory(fallback, true);
    if (!result.ok()) {
        result.error = xdgError + result.error;
    }
    return result;
}

FolderResult runtime_directory() {
    return runtime_directory_from(std::getenv("XDG_RUNTIME_DIR"),
                                  "/tmp/cvlyra-run-" + std::to_string(::geteuid()));
}

}  // namespace cvp
