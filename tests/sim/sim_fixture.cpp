/*
 * Helpers for tests that run the simulator. ScopedLinkDir points CVLYRA_LINK_DIR at a directory
 * and restores the old value on destruction. SimTest starts lyrasim in the fixture's directory and
 * requires a zero exit status at teardown. The free functions build the input bytes for vendor
 * control, standard request, pipe read and alternate-setting calls on a LinkHandle. start_sim sets
 * the variable, so open_link called after it resolves the simulator's directory.
 */
#include "sim_fixture.h"

#include <sys/wait.h>

#include <cstdlib>

namespace simtest {

namespace p = lyra::proto;

ScopedLinkDir::ScopedLinkDir(const std::string& dir) {
    if (const char* v = std::getenv("CVLYRA_LINK_DIR")) {
        previous_ = v;
        hadPrevious_ = true;
    }
    setenv("CVLYRA_LINK_DIR", dir.c_str(), 1);
}

ScopedLinkDir::~ScopedLinkDir() {
    if (hadPrevious_)
        setenv("CVLYRA_LINK_DIR", previous_.c_str(), 1);
    else
        unsetenv("CVLYRA_LINK_DIR");
}

void SimTest::start_sim(const std::vector<std::string>& args) {
    ASSERT_FALSE(dir_.path().empty());
    // The variable is set before the simulator starts, so client and simulator use the same
    // directory. --quiet and --pattern always follow the caller's arguments.
    env_ = std::make_unique<ScopedLinkDir>(dir_.path());
    lyrasim::SimProcess::Options o;
    o.linkDirectory = dir_.path();
    o.args = args;
    o.args.push_back("--quiet");
    o.args.push_back("--pattern");  // the link tests need frames, not fingerprints
    std::string error;
    sim_ = lyrasim::SimProcess::start(o, &error);
    ASSERT_TRUE(sim_) << error;
}

void SimTest::TearDown() {
    // Tests that never started a simulator, or whose start failed, skip the exit-status check.
    if (!sim_ || sim_->pid() <= 0) return;
    // A clean shutdown is part of every test (a sanitizer report also ends the simulator otherwise).
    const int status = sim_->stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "lyrasim ended with status " << status;
}

std::unique_ptr<LinkHandle> SimTest::open(const std::string& name) {
    uint32_t error = 0;
    auto link = cvp::devlink::open_link(name, &error);
    // A failed open is recorded as a non-fatal failure with its error code, and the null handle is
    // still returned.
    EXPECT_TRUE(link) << "open_link(" << name << ") error " << error;
    return link;
}

namespace {
// Byte 0 is the direction, byte 1 the vendor type, byte 4 the request, value at offset 6 and index
// at offset 8. Every other byte stays zero.
std::vector<uint8_t> setup_bytes(uint8_t dir, uint8_t request, uint16_t value, uint16_t index) {
    std::vector<uint8_t> s(p::kControlRequestBytes, 0);
    s[0] = dir;
    s[1] = p::kRequestTypeVendor;
    s[4] = request;
    p::put_u16(&s[6], value);
    p::put_u16(&s[8], index);
    return s;
}
}  // namespace

Vendor vendor_in(LinkHandle& link, uint8_t request, uint16_t value, uint16_t index, uint32_t length,
                 uint32_t timeoutMs) {
    const auto setup = setup_bytes(p::kDirDeviceToHost, request, value, index);
    Vendor v;
    // The buffer is prefilled with 0xEE, then cut to bytesReturned on success or emptied on
    // failure.
    v.data.assign(length, 0xEE);
    v.r = link.ioctl(p::kIoctlControlTransfer, setup.data(), static_cast<uint32_t>(setup.size()), v.data.data(),
                     length, timeoutMs);
    v.data.resize(v.r.ok ? v.r.bytesReturned : 0);
    return v;
}

IoctlResult vendor_out(LinkHandle& link, uint8_t request, uint16_t value, uint16_t index, std::vector<uint8_t> data,
                       uint32_t timeoutMs) {
    const auto setup = setup_bytes(p::kDirHostToDevice, request, value, index);
    return link.ioctl(p::kIoctlControlTransfer, setup.data(), static_cast<uint32_t>(setup.size()), data.data(),
                      static_cast<uint32_t>(data.size()), timeoutMs);
}

// The code goes in byte 0, the value at offset 2 and outLen at offset 6, truncated to 16 bits. The
// timeout is fixed at 1000 ms.
IoctlResult standard_request(LinkHandle& link, uint8_t code, uint16_t value, uint8_t* out, uint32_t outLen) {
    uint8_t req[p::kStandardRequestBytes] = {};
    req[0] = code;
    p::put_u16(&req[2], value);
    p::put_u16(&req[6], static_cast<uint16_t>(outLen));
    return link.ioctl(p::kIoctlStandardRequest, req, sizeof req, out, outLen, 1000);
}

IoctlResult pipe_read(LinkHandle& link, uint32_t pipe, std::vector<uint8_t>& buffer, uint32_t timeoutMs) {
    uint8_t in[4];
    p::put_u32(in, pipe);
    return link.ioctl(p::kIoctlPipeRead, in, sizeof in, buffer.data(), static_cast<uint32_t>(buffer.size()),
                      timeoutMs);
}

IoctlResult select_alt(LinkHandle& link, uint8_t alt) {
    // Byte 0 is zero and byte 1 holds the alternate setting. The call passes no output buffer.
    const uint8_t in[2] = {0, alt};
    return link.ioctl(p::kIoctlSelectAltSetting, in, sizeof in, nullptr, 0, 1000);
}

}  // namespace simtest
