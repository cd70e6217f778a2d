// Run-time loading of shared libraries and lookup of their exports by name or by number.
//
// ELF has no export numbers: a library exports its function or data item number N under the symbol
// name "ordinal_N" (see ordinal_export.h), and symbol(N) looks that name up.
#pragma once

#include <string>
#include <string_view>

namespace cvp {

// "ordinal_N", the symbol under which export number N is found.
std::string ordinal_symbol_name(unsigned number);

class Library {
public:
    Library() = default;
    ~Library();  // unloads, unless release() was called
    Library(Library&& other) noexcept;
    Library& operator=(Library&& other) noexcept;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Loads the library at `path` with every symbol bound now and its symbols kept private to it. An
    // empty Library on failure; error() then says why.
    static Library load(const std::string& path);

    bool loaded() const { return handle_ != nullptr; }
    explicit operator bool() const { return loaded(); }
    // Why the last load failed ("" when it did not).
    const std::string& error() const { return error_; }

    // Address of the export `name` (function or data), or null when the library lacks it.
    void* symbol(const char* name) const;
    // Address of export number `number`, or null.
    void* symbol(unsigned number) const;

    // The same, typed as a function pointer: lib.function<int (*)(int)>("LIVESCAN_Init").
    template <typename FunctionPointer>
    FunctionPointer function(const char* name) const {
        return reinterpret_cast<FunctionPointer>(symbol(name));
    }
    template <typename FunctionPointer>
    FunctionPointer function(unsigned number) const {
        return reinterpret_cast<FunctionPointer>(symbol(number));
    }

    // Keeps the library loaded for the rest of the process: the object forgets it without unloading.
    void release() { handle_ = nullptr; }

    void* native_handle() const { return handle_; }

private:
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace cvp
