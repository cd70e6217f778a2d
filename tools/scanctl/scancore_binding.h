// scancore.so loaded at run time, with the exports scanctl calls, looked up by name and by number as any
// program would.
#pragma once

#include <string>

#include "livescan.h"
#include "platform/dynlib/library.h"

namespace scanctl {

struct ScancoreFunctions {
    int(CVLYRA_CALL* Init)(void) = nullptr;
    int(CVLYRA_CALL* Close)(void) = nullptr;
    int(CVLYRA_CALL* GetChannelCount)(void) = nullptr;
    int(CVLYRA_CALL* GetErrorInfo)(int, char*) = nullptr;
    int(CVLYRA_CALL* GetVersion)(void) = nullptr;
    int(CVLYRA_CALL* Get_Version)(char*) = nullptr;
    int(CVLYRA_CALL* GetDesc)(char*) = nullptr;
    int(CVLYRA_CALL* GetMaxImageSize)(int, int*, int*) = nullptr;
    int(CVLYRA_CALL* GetCaptWindow)(int, int*, int*, int*, int*) = nullptr;
    int(CVLYRA_CALL* BeginCapture)(int) = nullptr;
    int(CVLYRA_CALL* GetFPRawData)(int, unsigned char*) = nullptr;
    int(CVLYRA_CALL* EndCapture)(int) = nullptr;
    int(CVLYRA_CALL* GetHardwareInfo)(int, unsigned char*) = nullptr;
    int(CVLYRA_CALL* GetProductInfo)(int, unsigned char*) = nullptr;
    int(CVLYRA_CALL* GetFPRawSize)(int, int*, int*) = nullptr;
    int(CVLYRA_CALL* GetImgAttrib)(int, CVLS_ImageAttributes*) = nullptr;
    int(CVLYRA_CALL* SetImgAttrib)(int, CVLS_ImageAttributes*) = nullptr;
    int(CVLYRA_CALL* GetImgAttribRange)(int, void*) = nullptr;
    int(CVLYRA_CALL* GetDefaultAttr)(int, unsigned char*, int) = nullptr;
    int(CVLYRA_CALL* GetUserSpace)(int) = nullptr;
    int(CVLYRA_CALL* ReadUserData)(int, unsigned char*, int, int) = nullptr;
    int(CVLYRA_CALL* WriteUserData)(int, unsigned char*, int, int) = nullptr;
    int(CVLYRA_CALL* UpdateFirmware)(int, const unsigned char*, int) = nullptr;
    void*(CVLYRA_CALL* DeviceLinkObject)(void) = nullptr;  // export 4
};

class Scancore {
public:
    // Loads the library at `path`; on failure `error()` says why.
    explicit Scancore(const std::string& path);
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const ScancoreFunctions& fn() const { return fn_; }

    // The library's text for `code`, as UTF-8.
    std::string error_text(int code) const;

private:
    cvp::Library library_;
    ScancoreFunctions fn_;
    std::string error_;
};

// Where scanctl looks for the library: the program folder's dist/LyraDLL beside bin/, then the
// installed library folder.
std::string default_library_path();

}  // namespace scanctl
