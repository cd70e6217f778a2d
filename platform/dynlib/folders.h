// Folders of the running program and of a loaded library.
#pragma once

#include <string>

namespace cvp {

// Folder of the program file (the directory of /proc/self/exe), without a trailing slash; "" when it
// cannot be found.
std::string program_folder();

// Folder of the shared object (or program) that contains `addressInLibrary`, without a trailing slash;
// pass the address of a function or variable of the library itself. "" when the address belongs to no
// loaded object.
std::string library_folder(const void* addressInLibrary);

// Full path of that shared object; "" when unknown.
std::string library_path(const void* addressInLibrary);

// The folder part of `path`: everything before its last '/' ("/" for a file in the root, "." for a bare
// file name).
std::string folder_of(const std::string& path);

}  // namespace cvp
