// First end-to-end check: open a link, read the device descriptor and one frame.
#include "sim_fixture.h"

namespace simtest {
namespace {

namespace p = lyra::proto;

class SimSmoke : public SimTest {};

TEST_F(SimSmoke, DescriptorAndOneFrame) {
    start_sim();
    auto link = open();
    ASSERT_TRUE(link);
    uint8_t d[18] = {};
    // No input is sent, so the input pointer is null with length 0.
    const IoctlResult r = link->ioctl(p::kIoctlGetDeviceDescriptor, nullptr, 0, d, sizeof d, 1000);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.bytesReturned, 18u);
    EXPECT_EQ(p::get_u16(d + 10), 0x1008);

    ASSERT_TRUE(select_alt(*link, 1).ok);
    // The stream must be started; otherwise the read below would only time out.
    ASSERT_TRUE(vendor_in(*link, p::kCmdStreamStart, 0, 0, 1).r.ok);
    // Exactly one transfer: 512 + 640 × 640 = 410112 bytes, which a frame fills completely.
    std::vector<uint8_t> buf(512 + 640 * 640);
    const IoctlResult f = pipe_read(*link, 0, buf, 5000);
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_EQ(f.bytesReturned, buf.size());
    EXPECT_EQ(buf[0], 0x07);
    EXPECT_EQ(p::get_u16(&buf[8]), 640);
}

}  // namespace
}  // namespace simtest
