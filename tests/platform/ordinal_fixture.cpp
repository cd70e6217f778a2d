// A small library that exports by name and by number, loaded by the library loader tests.
#include "platform/dynlib/folders.h"
#include "platform/dynlib/ordinal_export.h"

#include <cstdint>
#include <cstring>

CVLYRA_API int CVLYRA_CALL fixture_add(int a, int b) { return a + b; }
CVP_EXPORT_ORDINAL(3, fixture_add);

// Export number 5 has no name of its own.
CVLYRA_API int CVLYRA_CALL CVP_ORDINAL(5)(int a) { return a * 10; }

CVP_EXPORT_ORDINAL_DATA(6, uint32_t, 0x1234u);

// Where this library thinks it lives; copied into the caller's buffer.
CVLYRA_API int CVLYRA_CALL fixture_own_folder(char* buffer, int size) {
    const std::string folder = cvp::library_folder(reinterpret_cast<const void*>(&fixture_add));
    if (size <= 0 || folder.size() >= static_cast<size_t>(size)) {
        return 0;
    }
    std::memcpy(buffer, folder.c_str(), folder.size() + 1);
    return 1;
}

// Not exported: hidden like everything without CVLYRA_API.
extern "C" int fixture_hidden() { return 7; }
