// Resolution and checking of the link directory.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "link_client.h"
#include "link_paths.h"

namespace cvp::devlink {

namespace {

std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

}  // namespace

// The directory must be a real directory (not a symbolic link), owned by this user and not writable
// by anyone else: other users must not be able to place or replace link sockets in it.
bool directory_is_ours(const std::string& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != ::getuid()) return false;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
    return true;
}

bool is_valid_link_name(std::string_view name) {
    if (name.empty() || name.size() > 64 || name.front() == '.') return false;
    for (char c : name)
        if (c == '/' || c == '\0') return false;
    return true;
}

std::string link_directory_candidate() {
    std::string dir = env_or_empty("CVLYRA_LINK_DIR");
    if (dir.empty()) {
        const std::string runtime = env_or_empty("XDG_RUNTIME_DIR");
        if (!runtime.empty())
            dir = runtime + "/cvlyra";
        else
            dir = "/tmp/cvlyra-" + std::to_string(::getuid());
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

std::string link_directory(bool create) {
    const std::string dir = link_directory_candidate();
    if (create && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
    if (!directory_is_ours(dir)) return {};
    return dir;
}

}  // namespace cvp::devlink
