/*
 * Loads the scanner library at run time and fills a table of function pointers from its exports,
 * one of them found by export number rather than by name. A missing export does not stop
 * construction: every export that can be bound is bound, the missing names are listed in error_,
 * and ok() turns false. A slot whose export is missing stays null, so callers check ok() before
 * calling through fn(). default_library_path picks the first readable of a few places relative to
 * the program folder.
 */
#include "scancore_binding.h"

#include <unistd.h>

#include "platform/dynlib/folders.h"
#include "platform/text/codepage.h"
#include "platform/text/language.h"

namespace scanctl {

namespace {

inline constexpr int kDeviceLinkExport = 4;

template <class F>
void bind(const cvp::Library& library, F& slot, const char* name, std::string& missing) {
    // A failed lookup leaves the slot null and adds the name to a comma-separated list, such as
    // "LIVESCAN_Init, CVLS_GetUserSpace".
    slot = library.function<F>(name);
    if (slot == nullptr) missing += std::string(missing.empty() ? "" : ", ") + name;
}

}  // namespace

std::string default_library_path() {
    const std::string bin = cvp::program_folder();
    const std::string candidates[] = {
        bin + "/../dist/LyraDLL/scancore.so",  // build tree: build/<preset>/bin/scanctl
        bin + "/LyraDLL/scancore.so",          // beside a program in its program folder
        bin + "/../lib/cvlyra/scancore.so",    // installed
    };
    for (const std::string& path : candidates)
        if (access(path.c_str(), R_OK) == 0) return path;
    // When none of the candidates is readable, the first is returned, so the load error names the
    // build-tree path.
    return candidates[0];
}

Scancore::Scancore(const std::string& path) : library_(cvp::Library::load(path)) {
    // On a load failure every slot stays null and no export is looked up.
    if (!library_) {
        error_ = "cannot load " + path + ": " + library_.error();
        return;
    }
    std::string missing;
    bind(library_, fn_.Init, "LIVESCAN_Init", missing);
    bind(library_, fn_.Close, "LIVESCAN_Close", missing);
    bind(library_, fn_.GetChannelCount, "LIVESCAN_GetChannelCount", missing);
    bind(library_, fn_.GetErrorInfo, "LIVESCAN_GetErrorInfo", missing);
    bind(library_, fn_.GetVersion, "LIVESCAN_GetVersion", missing);
    bind(library_, fn_.Get_Version, "LIVESCAN_Get_Version", missing);
    bind(library_, fn_.GetDesc, "LIVESCAN_GetDesc", missing);
    bind(library_, fn_.GetMaxImageSize, "LIVESCAN_GetMaxImageSize", missing);
    bind(library_, fn_.GetCaptWindow, "LIVESCAN_GetCaptWindow", missing);
    bind(library_, fn_.BeginCapture, "LIVESCAN_BeginCapture", missing);
    bind(library_, fn_.GetFPRawData, "LIVESCAN_GetFPRawData", missing);
    bind(library_, fn_.EndCapture, "LIVESCAN_EndCapture", missing);
    bind(library_, fn_.GetHardwareInfo, "CVLS_GetHardwareInfo", missing);
    bind(library_, fn_.GetProductInfo, "CVLS_GetProductInfo", missing);
    bind(library_, fn_.GetFPRawSize, "CVLS_GetFPRawSize", missing);
    bind(library_, fn_.GetImgAttrib, "CVLS_GetImgAttrib", missing);
    bind(library_, fn_.SetImgAttrib, "CVLS_SetImgAttrib", missing);
    bind(library_, fn_.GetImgAttribRange, "CVLS_GetImgAttribRange", missing);
    bind(library_, fn_.GetDefaultAttr, "CVLS_GetDefaultAttr", missing);
    bind(library_, fn_.GetUserSpace, "CVLS_GetUserSpace", missing);
    bind(library_, fn_.ReadUserData, "CVLS_ReadUserData", missing);
    bind(library_, fn_.WriteUserData, "CVLS_WriteUserData", missing);
    bind(library_, fn_.UpdateFirmware, "CVLS_UpdateFirmware", missing);
    // This export is looked up by number, so its entry in the missing list is written out by hand.
    fn_.DeviceLinkObject = library_.function<decltype(fn_.DeviceLinkObject)>(kDeviceLinkExport);
    if (fn_.DeviceLinkObject == nullptr) missing += std::string(missing.empty() ? "" : ", ") + "ordinal_4";
    if (!missing.empty()) error_ = path + " lacks " + missing;
}

std::string Scancore::error_text(int code) const {
    // The buffer is zeroed so the text ends even if the library writes nothing. It is converted
    // from code page 936 only when cvp::is_simplified_chinese() says so.
    char text[LIVESCAN_ERROR_TEXT_BYTES] = {};
    fn_.GetErrorInfo(code, text);
    return cvp::is_simplified_chinese() ? cvp::cp936_to_utf8(text) : std::string(text);
}

}  // namespace scanctl
