// Test helpers: a private scratch folder removed afterwards, and environment variables set for the
// length of a test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace cvp::testing {

// ScratchDir makes a new directory under /tmp when constructed and deletes it with all its
// contents when destroyed. Copying is disabled, so only one object ever removes a given directory.
class ScratchDir {
public:
    ScratchDir() {
        // mkdtemp overwrites the trailing XXXXXX in place, so the pattern must be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/cvp-test.XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (made == nullptr) {
            // ADD_FAILURE marks the test as failed but lets it go on, and path_ then stays empty.
            ADD_FAILURE() << "mkdtemp failed";
            return;
        }
        path_ = made;
    }
    ~ScratchDir() {
        // The error_code overload keeps remove_all from throwing inside a destructor, and any
        // failure to delete is dropped.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    // For example, dir / "a.txt" gives path_ followed by "/a.txt". The name is joined as given.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// ScopedEnv sets one environment variable, or unsets it when the value is null, and puts back its
// earlier state when destroyed.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string before setenv or unsetenv runs, because those
        // calls may invalidate the pointer getenv returned.
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        if (value == nullptr) {
            ::unsetenv(name);
        } else {
            ::setenv(name, value, 1);
        }
    }
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv() {
        // A variable that was set but empty before comes back as empty rather than unset, because
        // old_ holds an empty string in that case.
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace cvp::testing
