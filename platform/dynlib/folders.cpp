/*
 * Finds the folders of the running program and of the shared object that holds a given address.
 * Both results pass through folder_of, which cuts the path at its last '/'. program_folder reads
 * the /proc/self/exe link; library_path asks dladdr and then makes the name absolute with
 * realpath.
 */
#include "platform/dynlib/folders.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

namespace cvp {

// Examples: "/usr/lib/x.so" gives "/usr/lib", "/x" gives "/", and "x" gives ".".
std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

std::string program_folder() {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        // readlink neither adds a NUL nor reports truncation. A result that fills the whole buffer
        // may have been cut, so the buffer doubles and the read repeats.
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return {};
        }
        if (static_cast<size_t>(n) < buffer.size()) {
            return folder_of(std::string(buffer.data(), static_cast<size_t>(n)));
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string library_path(const void* addressInLibrary) {
    Dl_info info{};
    if (addressInLibrary == nullptr || ::dladdr(addressInLibrary, &info) == 0 || info.dli_fname == nullptr ||
        info.dli_fname[0] == '\0') {
        return {};
    }
    // dladdr reports the name the object was loaded under; make it absolute when it is not.
    char* real = ::realpath(info.dli_fname, nullptr);
    if (real == nullptr) {
        // When realpath fails, the unresolved name is returned, and that name may be relative.
        return info.dli_fname;
    }
    std::string path(real);
    ::free(real);
    return path;
}

std::string library_folder(const void* addressInLibrary) {
    const std::string path = library_path(addressInLibrary);
    return path.empty() ? std::string() : folder_of(path);
}

}  // namespace cvp
