// For tests against the simulated scanner: a lyrasim of the test's own on a private link directory, and
// a fresh load of the built scancore.so, looked up by name and number as a program would.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "livescan.h"
#include "sim_control.h"

namespace scancore::testing {

// The link directory of the test, exported as CVLYRA_LINK_DIR, and the lyrasim serving it (if any).
class SimScanner {
public:
    SimScanner();
    ~SimScanner();
    // Starts lyrasim with `args`; false (with a test failure) when it does not come up.
    bool start(const std::vector<std::string>& args = {});
    // A control command; the reply must start with "ok".
    std::string command(const std::string& line);
    // The "calls=N" figure of link `link`'s statistics.
    int calls(int link = 0);
    const std::string& directory() const { return dir_.path(); }

private:
    lyrasim::TempLinkDir dir_;
    std::unique_ptr<lyrasim::SimProcess> sim_;
};

// scancore.so from the program folder of this build, loaded for one test and unloaded after it.
class LoadedScancore {
public:
    LoadedScancore();
    ~LoadedScancore();
    LoadedScancore(const LoadedScancore&) = delete;
    LoadedScancore& operator=(const LoadedScancore&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    void* symbol(const char* name) const;
    template <class F>
    F fn(const char* name) const {
        return reinterpret_cast<F>(symbol(name));
    }
    // Unloads now (runs the library's unload handling).
    void unload();

private:
    void* handle_ = nullptr;
};

std::string scancore_path();

// The exports the tests call, bound by name.
struct Exports {
    explicit Exports(const LoadedScancore& lib);
    int (*Init)();
    int (*Close)();
    int (*GetChannelCount)();
    int (*GetErrorInfo)(int, char*);
    int (*GetVersion)();
    int (*Get_Version)(char*);
    int (*GetDesc)(char*);
    int (*IsSupportCaptWindow)(int);
    int (*IsSupportSetup)();
    int (*IsSupportPreview)();
    int (*GetPreviewImageSize)(int, int*, int*);
    int (*GetPreviewData)(int, unsigned char*);
    int (*SetBright)(int, int);
    int (*SetContrast)(int, int);
    int (*GetBright)(int, int*);
    int (*GetContrast)(int, int*);
    int (*GetMaxImageSize)(int, int*, int*);
    int (*GetCaptWindow)(int, int*, int*, int*, int*);
    int (*SetCaptWindow)(int, int, int, int, int);
    int (*SetDefaultImageCapture)(int);
    int (*GetImageSize)(int*, int*);
    int (*BeginCapture)(int);
    int (*GetFPRawData)(int, unsigned char*);
    int (*EndCapture)(int);
    int (*GetFPBmpData)(int, unsigned char*);
    int (*Setup)();
    int (*LiveScanGetProductInfo)(int, unsigned char*);
    int (*GetImgAttrib)(int, CVLS_ImageAttributes*);
    int (*SetImgAttrib)(int, CVLS_ImageAttributes*);
    int (*GetImgAttribRange)(int, void*);
    int (*GetDefaultAttr)(int, unsigned char*, int);
    int (*SetDefaultAttr)(int, unsigned char*, int);
    int (*SetBlackLevel)(int, int);
    int (*GetBlackLevel)(int);
    int (*GetHardwareInfo)(int, unsigned char*);
    int (*GetFPRawSize)(int, int*, int*);
    int (*AccessImageSize)(int, int*, int*, int*, int*, int);
    int (*ReadUserData)(int, unsigned char*, int, int);
    int (*WriteUserData)(int, unsigned char*, int, int);
    int (*GetUserSpace)(int);
    int (*GetProductInfo)(int, unsigned char*);
    int (*UpdateFirmware)(int, const unsigned char*, int);
    uint32_t (*DeviceCommand)(uint32_t, uint32_t, uint32_t, uint32_t, void*, uint32_t*);  // ordinal_1
    int (*ReadSystemArea)(int, unsigned char*, int, int);                               // ordinal_2
    int (*WriteSystemArea)(int, unsigned char*, int, int);                              // ordinal_3
    void* (*DeviceLinkObject)();                                                        // ordinal_4
    void* (*EngineObject)();                                                            // ordinal_5
    const uint32_t* load_tick;                                                          // ordinal_6
};

// A test with its own link directory and its own load of the library.
class ScancoreSimTest : public ::testing::Test {
protected:
    SimScanner sim;
    LoadedScancore lib;
    Exports api{lib};
};

// Sets LC_ALL for the scope of one check.
class ScopedLocale {
public:
    explicit ScopedLocale(const char* locale);
    ~ScopedLocale();

private:
    std::string saved_;
    bool had_ = false;
};

}  // namespace scancore::testing
