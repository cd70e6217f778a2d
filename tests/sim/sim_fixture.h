// Test fixture that starts a lyrasim of its own on a private link directory and opens its links.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <link_client.h>
#include <lyra_protocol.h>

#include "sim_control.h"

namespace simtest {

using cvp::devlink::IoctlResult;
using cvp::devlink::LinkHandle;

// Sets CVLYRA_LINK_DIR for this process for the fixture's lifetime.
class ScopedLinkDir {
public:
    explicit ScopedLinkDir(const std::string& dir);
    ~ScopedLinkDir();

private:
    std::string previous_;
    bool hadPrevious_ = false;
};

class SimTest : public ::testing::Test {
protected:
    // Starts lyrasim with these options; fails the test when it does not start.
    void start_sim(const std::vector<std::string>& args = {});
    void TearDown() override;

    std::unique_ptr<LinkHandle> open(const std::string& name = "CvLyra-0");
    std::string command(const std::string& line) { return sim_->command(line); }
    const std::string& dir() const { return dir_.path(); }

    lyrasim::TempLinkDir dir_;
    std::unique_ptr<ScopedLinkDir> env_;
    std::unique_ptr<lyrasim::SimProcess> sim_;
};

// Vendor request helpers over a link handle.
struct Vendor {
    IoctlResult r;
    std::vector<uint8_t> data;
};
Vendor vendor_in(LinkHandle& link, uint8_t request, uint16_t value, uint16_t index, uint32_t length,
                 uint32_t timeoutMs = 2000);
IoctlResult vendor_out(LinkHandle& link, uint8_t request, uint16_t value, uint16_t index,
                       std::vector<uint8_t> data, uint32_t timeoutMs = 2000);
IoctlResult standard_request(LinkHandle& link, uint8_t code, uint16_t value, uint8_t* out, uint32_t outLen);
IoctlResult pipe_read(LinkHandle& link, uint32_t pipe, std::vector<uint8_t>& buffer, uint32_t timeoutMs);
IoctlResult select_alt(LinkHandle& link, uint8_t alt);

}  // namespace simtest
