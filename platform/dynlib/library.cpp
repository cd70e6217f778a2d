/*
 * Owns one dlopen handle and closes it on destruction or on move-assignment. A move takes over the
 * handle and the error text and leaves the source empty. Lookup by number goes through
 * ordinal_symbol_name and then the ordinary name lookup.
 */
#include "platform/dynlib/library.h"

#include <dlfcn.h>

#include <utility>

namespace cvp {

// For example, 4 gives "ordinal_4".
std::string ordinal_symbol_name(unsigned number) { return "ordinal_" + std::to_string(number); }

Library::~Library() {
    if (handle_ != nullptr) {
        ::dlclose(handle_);
    }
}

Library::Library(Library&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_)) {}

Library& Library::operator=(Library&& other) noexcept {
    if (this != &other) {
        // The handle already held is closed before the other object's handle is taken.
        if (handle_ != nullptr) {
            ::dlclose(handle_);
        }
        handle_ = std::exchange(other.handle_, nullptr);
        error_ = std::move(other.error_);
    }
    return *this;
}

Library Library::load(const std::string& path) {
    Library library;
    if (path.empty()) {
        library.error_ = "empty library path";
        return library;
    }
    library.handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library.handle_ == nullptr) {
        const char* text = ::dlerror();
        // The loader's own message is preferred; "cannot load <path>" is used only when it gives
        // none.
        library.error_ = text ? text : "cannot load " + path;
    }
    return library;
}

void* Library::symbol(const char* name) const {
    // An empty Library or a null name gives null without calling dlsym.
    if (handle_ == nullptr || name == nullptr) {
        return nullptr;
    }
    return ::dlsym(handle_, name);
}

void* Library::symbol(unsigned number) const { return symbol(ordinal_symbol_name(number).c_str()); }

}  // namespace cvp
