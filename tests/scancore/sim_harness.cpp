/*
 * Prepares what the simulator tests need. SimScanner exports its link directory as
 * CVLYRA_LINK_DIR, starts lyrasim on that directory and sends it control lines. LoadedScancore
 * opens the built library and looks up its symbols. Exports binds each named and ordinal export to
 * a typed member, and ScopedLocale sets LC_ALL for one scope. Errors are recorded as gtest
 * expectation failures rather than thrown, so the caller keeps running and gets null, -1 or the
 * raw reply.
 */
#include "sim_harness.h"

#include <dlfcn.h>

#include <cstdlib>
#include <sstream>

namespace scancore::testing {

// The variable is set at construction, before any Init, and overwrites any earlier value, so the
// library reads this directory when it looks for links.
SimScanner::SimScanner() { setenv("CVLYRA_LINK_DIR", dir_.path().c_str(), 1); }

SimScanner::~SimScanner() {
    if (sim_) sim_->stop();
}

bool SimScanner::start(const std::vector<std::string>& args) {
    lyrasim::SimProcess::Options options;
    options.linkDirectory = dir_.path();
    options.args = args;
    // --quiet is always appended after the caller's own arguments.
    options.args.push_back("--quiet");
    std::string error;
    sim_ = lyrasim::SimProcess::start(options, &error);
    // A failed start records the error text as a test failure and leaves sim_ null, so the
    // destructor skips stop.
    EXPECT_NE(sim_, nullptr) << error;
    return sim_ != nullptr;
}

std::string SimScanner::command(const std::string& line) {
    const std::string reply = lyrasim::send_control(dir_.path(), line);
    // A reply that reply_ok rejects fails the test, but it is still returned so the caller can
    // inspect it.
    EXPECT_TRUE(lyrasim::reply_ok(reply)) << line << ": " << reply;
    return reply;
}

int SimScanner::calls(int link) {
    // Reads the integer that follows "calls=" in the link's stats reply. Returns -1 when that key
    // is missing.
    const std::string reply = command("link " + std::to_string(link) + " stats");
    const size_t at = reply.find("calls=");
    return at == std::string::npos ? -1 : std::atoi(reply.c_str() + at + 6);
}

std::string scancore_path() { return std::string(CVLYRA_DIST_DIR) + "/LyraDLL/scancore.so"; }

LoadedScancore::LoadedScancore() {
    // RTLD_NOW resolves every symbol at load time, so unresolved ones fail here. RTLD_LOCAL keeps
    // the library's symbols out of the global scope, so only dlsym through handle_ reaches them.
    handle_ = dlopen(scancore_path().c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle_, nullptr) << dlerror();
}

LoadedScancore::~LoadedScancore() { unload(); }

void LoadedScancore::unload() {
    // Nulling handle_ stops the destructor from closing the library a second time after an
    // explicit unload. It also makes symbol return null from then on.
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
}

void* LoadedScancore::symbol(const char* name) const {
    if (handle_ == nullptr) return nullptr;
    void* address = dlsym(handle_, name);
    EXPECT_NE(address, nullptr) << name;
    return address;
}

Exports::Exports(const LoadedScancore& lib) {
// The member's own declared type picks the function-pointer type for fn, so each export is bound
// and typed in one line. Exports with no name are looked up as "ordinal_N".
#define BIND(member, name) member = lib.fn<decltype(member)>(name)
    BIND(Init, "LIVESCAN_Init");
    BIND(Close, "LIVESCAN_Close");
    BIND(GetChannelCount, "LIVESCAN_GetChannelCount");
    BIND(GetErrorInfo, "LIVESCAN_GetErrorInfo");
    BIND(GetVersion, "LIVESCAN_GetVersion");
    BIND(Get_Version, "LIVESCAN_Get_Version");
    BIND(GetDesc, "LIVESCAN_GetDesc");
    BIND(IsSupportCaptWindow, "LIVESCAN_IsSupportCaptWindow");
    BIND(IsSupportSetup, "LIVESCAN_IsSupportSetup");
    BIND(IsSupportPreview, "LIVESCAN_IsSupportPreview");
    BIND(GetPreviewImageSize, "LIVESCAN_GetPreviewImageSize");
    BIND(GetPreviewData, "LIVESCAN_GetPreviewData");
    BIND(SetBright, "LIVESCAN_SetBright");
    BIND(SetContrast, "LIVESCAN_SetContrast");
    BIND(GetBright, "LIVESCAN_GetBright");
    BIND(GetContrast, "LIVESCAN_GetContrast");
    BIND(GetMaxImageSize, "LIVESCAN_GetMaxImageSize");
    BIND(GetCaptWindow, "LIVESCAN_GetCaptWindow");
    BIND(SetCaptWindow, "LIVESCAN_SetCaptWindow");
    BIND(SetDefaultImageCapture, "LIVESCAN_SetDefaultImageCapture");
    BIND(GetImageSize, "LIVESCAN_GetImageSize");
    BIND(BeginCapture, "LIVESCAN_BeginCapture");
    BIND(GetFPRawData, "LIVESCAN_GetFPRawData");
    BIND(EndCapture, "LIVESCAN_EndCapture");
    BIND(GetFPBmpData, "LIVESCAN_GetFPBmpData");
    BIND(Setup, "LIVESCAN_Setup");
    BIND(LiveScanGetProductInfo, "LIVESCAN_GetProductInfo");
    BIND(GetImgAttrib, "CVLS_GetImgAttrib");
    BIND(SetImgAttrib, "CVLS_SetImgAttrib");
    BIND(GetImgAttribRange, "CVLS_GetImgAttribRange");
    BIND(GetDefaultAttr, "CVLS_GetDefaultAttr");
    BIND(SetDefaultAttr, "CVLS_SetDefaultAttr");
    BIND(SetBlackLevel, "CVLS_SetBlackLevel");
    BIND(GetBlackLevel, "CVLS_GetBlackLevel");
    BIND(GetHardwareInfo, "CVLS_GetHardwareInfo");
    BIND(GetFPRawSize, "CVLS_GetFPRawSize");
    BIND(AccessImageSize, "CVLS_AccessImageSize");
    BIND(ReadUserData, "CVLS_ReadUserData");
    BIND(WriteUserData, "CVLS_WriteUserData");
    BIND(GetUserSpace, "CVLS_GetUserSpace");
    BIND(GetProductInfo, "CVLS_GetProductInfo");
    BIND(UpdateFirmware, "CVLS_UpdateFirmware");
    BIND(DeviceCommand, "ordinal_1");
    BIND(ReadSystemArea, "ordinal_2");
    BIND(WriteSystemArea, "ordinal_3");
    BIND(DeviceLinkObject, "ordinal_4");
    BIND(EngineObject, "ordinal_5");
    BIND(load_tick, "ordinal_6");
#undef BIND
}

ScopedLocale::ScopedLocale(const char* locale) {
    // Remembers whether LC_ALL was set and its old value, so the destructor can restore it or
    // unset it.
    if (const char* old = std::getenv("LC_ALL")) {
        had_ = true;
        saved_ = old;
    }
    setenv("LC_ALL", locale, 1);
}

ScopedLocale::~ScopedLocale() {
    if (had_)
        setenv("LC_ALL", saved_.c_str(), 1);
    else
        unsetenv("LC_ALL");
}

}  // namespace scancore::testing
