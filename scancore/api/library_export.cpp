// C exports of the library frame: life cycle, texts, identity, support queries, the numbered object
// exports, and what loading and unloading the library do.
#include <cstdint>
#include <cstring>

#include "api/export_guard.h"
#include "api/lifecycle.h"
#include "api/library_texts.h"
#include "api/storage_access.h"
#include "api/writable_memory.h"
#include "device/link_provider.h"
#include "device/return_codes.h"
#include "livescan.h"
#include "platform/dynlib/folders.h"
#include "platform/dynlib/ordinal_export.h"
#include "platform/sync/clock.h"

using namespace scancore;

// Export 6: a data item, the tick count (ms) shifted right by 10 when the library was loaded.
CVP_EXPORT_ORDINAL_DATA(6, uint32_t, 0);

namespace {

inline constexpr unsigned kLoadTickShift = 10;

// Loading the library creates its state; unloading closes everything and frees it. These run from the
// ELF initialisation and finalisation lists, before and after every static object of the library.
__attribute__((constructor)) void library_loaded() {
    CVP_ORDINAL(6) = cvp::tick_count_ms() >> kLoadTickShift;
    try {
        auto* state = new LibraryState(device::system_link_provider());
        state->module_path = cvp::library_path(reinterpret_cast<const void*>(&library_loaded));
        state->calibrated = false;
        set_library_instance(state);
    } catch (...) {
        set_library_instance(nullptr);
    }
}

__attribute__((destructor)) void library_unloading() {
    LibraryState* state = library_instance();
    if (state == nullptr) return;
    try {
        on_unload(*state);
    } catch (...) {
    }
    set_library_instance(nullptr);
    delete state;
}

}  // namespace


CVLYRA_API int CVLYRA_CALL LIVESCAN_Init(void) {
    return guarded(kErrNoDevice, [](LibraryState& s) { return init(s); });
}

CVLYRA_API int CVLYRA_CALL LIVESCAN_Close(void) {
    return guarded(kErrNotInitialised, [](LibraryState& s) { return scancore::close(s); });
}

CVLYRA_API int CVLYRA_CALL LIVESCAN_GetChannelCount(void) {
    return guarded(kErrNotInitialised, [](LibraryState& s) { return channel_count(s); });
}

CVLYRA_API int CVLYRA_CALL LIVESCAN_GetErrorInfo(int code, char* text) {
    try {
        return error_info(code, text, use_chinese_texts());
    } catch (...) {
        return kErrParameter;
    }
}

CVLYRA_API int CVLYRA_CALL LIVESCAN_GetVersion(void) { return kInterfaceVersion; }

CVLYRA_API int CVLYRA_CALL LIVESCAN_Get_Version(char* buffer) {
    if (!is_writable(buffer, sizeof kVersionText)) return kErrParameter;
    std::memcpy(buffer, kVersionText, sizeof kVersionText);
    return kOk;
}

CVLYRA_API int CVLYRA_CALL LIVESCAN_GetDesc(char* text) {
    try {
        return describe(text, use_chinese_texts());
    } catch (...) {
        return kOk;
    }
}

CVLYRA_API int CVLYRA_CALL LIVESCAN_IsSupportCaptWindow(int /*channel*/) {
    return guarded(kErrNotInitialised, [](LibraryState& s) { return s.initialised ? kOk : kErrNotInitialised; });
}

CVLYRA_API int CVLYRA_CALL LIVESCAN_IsSupportSetup(void) {
    return guarded(kErrNotInitialised, [](LibraryState& s) { return s.initialised ? kOk : kErrNotInitialised; });
}

CVLYRA_API int CVLYRA_CALL LIVESCAN_IsSupportPreview(void) { return 0; }

CVLYRA_API int CVLYRA_CALL LIVESCAN_GetPreviewImageSize(int /*channel*/, int* /*width*/, int* /*height*/) {
    return kErrNotProvided;
}

CVLYRA_API int CVLYRA_CALL LIVESCAN_GetPreviewData(int /*channel*/, unsigned char* /*buffer*/) {
    return kErrNotProvided;
}

CVLYRA_API int CVLYRA_CALL LIVESCAN_GetProductInfo(int channel, unsigned char* info) {
    return guarded(kErrNotInitialised, [&](LibraryState& s) { return get_product_info(s, channel, info); });
}

// Export 4: the device link object (include/lyra_devlink_abi.h), or null.
CVLYRA_API void* CVLYRA_CALL CVP_ORDINAL(4)(void) {
    return guarded<void*>(nullptr, [](LibraryState& s) -> void* { return s.device.link_object(); });
}

// Export 5: the acquisition engine object, or null.
CVLYRA_API void* CVLYRA_CALL CVP_ORDINAL(5)(void) {
    return guarded<void*>(nullptr, [](LibraryState& s) -> void* {
        std::lock_guard lock(s.lifecycle_mutex);
        return s.engine.get();
    });
}
