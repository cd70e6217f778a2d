// The device link against scripted driver links: discovery, the open sequence, configuration parsing
// and the pipe tables.
#include <gtest/gtest.h>

#include <set>

#include "device/device_link.h"
#include "device/usb_configuration.h"
#include "fake_driver.h"
#include "protocol/lyra_protocol.h"

namespace scancore::testing {
namespace {

namespace proto = lyra::proto;
using device::DeviceLink;

// Builds the name a scanner is registered under in FakeProvider. The discovery tests expect the
// link to ask for exactly these names, so this prefix must match the one passed to open.
std::string link_name(int index) { return "CvLyra-" + std::to_string(index); }

// ---- discovery --------------------------------------------------------------------------------------

struct DiscoveryCase {
    const char* name;
    // Indices of the links that exist. Each one gets a scanner whose product id is 0x1000 plus its
    // index, so product_id shows which link was opened.
    std::set<int> present;
    // Expected device_count, which counts links that are present, not just the unbroken run from
    // zero.
    int device_count;
    int open_index;  // -1: the link stays closed
};

class LinkDiscovery : public ::testing::TestWithParam<DiscoveryCase> {};

// Discovery counts every present link, but it opens only the highest index of the run that starts
// at zero. With {0, 2} the count is 2 and link 0 is opened. With {1} the count is 1 and nothing is
// opened, because link 0 is absent.
TEST_P(LinkDiscovery, CountsTheLinksAndOpensTheHighestOfTheUnbrokenRun) {
    const DiscoveryCase& c = GetParam();
    FakeProvider provider;
    // For index 3 the product id is 0x1003, which is what the open branch compares against.
    for (int index : c.present) provider.devices[link_name(index)] = make_scanner(uint16_t(0x1000 + index));
    const auto link = DeviceLink::discover(provider);
    EXPECT_EQ(link->device_count, c.device_count);
    if (c.open_index < 0) {
        EXPECT_FALSE(link->is_open());
        EXPECT_EQ(link->control_endpoint, nullptr);
    } else {
        ASSERT_TRUE(link->is_open());
        EXPECT_EQ(link->open_index, c.open_index);
        EXPECT_EQ(link->product_id, 0x1000 + c.open_index);
        EXPECT_NE(link->control_endpoint, nullptr);
    }
}

// The "eight" case opens index 7 with product 0x1007, the largest run the discovery probes.
INSTANTIATE_TEST_SUITE_P(Links, LinkDiscovery,
                         ::testing::Values(DiscoveryCase{"none", {}, 0, -1}, DiscoveryCase{"one", {0}, 1, 0},
                                           DiscoveryCase{"two", {0, 1}, 2, 1},
                                           DiscoveryCase{"eight", {0, 1, 2, 3, 4, 5, 6, 7}, 8, 7},
                                           DiscoveryCase{"gap", {0, 2}, 2, 0},
                                           DiscoveryCase{"no_link_zero", {1}, 1, -1}),
                         [](const auto& p) { return std::string(p.param.name); });

// With no devices registered, every name the link tries is still logged by the provider. The first
// eight attempts must be indices 0 to 7, in order.
TEST(LinkDiscovery, TriesLinksZeroToSevenOnly) {
    FakeProvider provider;
    DeviceLink::discover(provider);
    ASSERT_GE(provider.opened.size(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(provider.opened[size_t(i)], link_name(i));
}

// An index of 128 must be rejected before the provider is asked for any name, so the opened log
// stays empty even though link 0 exists.
TEST(DeviceLinkOpen, RefusesIndicesAbove127WithoutOpeningAnything) {
    FakeProvider provider;
    provider.devices[link_name(0)] = make_scanner();
    DeviceLink link(provider);
    EXPECT_FALSE(link.open(128, "CvLyra-"));
    EXPECT_TRUE(provider.opened.empty());
}

// ---- the open sequence --------------------------------------------------------------------------------

TEST(DeviceLinkOpen, ReadsIdentityAndStrings) {
    FakeProvider provider;
    auto device = make_scanner(0x100A);
    // A non-zero index makes the link fetch string 1. The fake answers every string request with
    // {4, 3, 'A', 0}: length 4, type 3, then one UTF-16 unit 'A'. The manufacturer therefore
    // becomes "A" followed by a terminator.
    device->device_desc[14] = 1;  // iManufacturer
    provider.devices[link_name(0)] = device;
    DeviceLink link(provider);
    ASSERT_TRUE(link.open(0, "CvLyra-"));
    // Vendor 0x7D45 comes from make_scanner. The packet size of 64 comes from byte 7 of the device
    // descriptor, and driver version 1 from the fake's little-endian answer {1, 0, 0, 0}.
    EXPECT_EQ(link.vendor_id, 0x7D45);
    EXPECT_EQ(link.product_id, 0x100A);
    EXPECT_EQ(link.control_packet_size, 64);
    EXPECT_EQ(link.control_endpoint->max_packet_size, 64);
    EXPECT_EQ(link.driver_version, 1u);
    EXPECT_EQ(link.manufacturer[0], u'A');
    EXPECT_EQ(link.manufacturer[1], u'\0');
    EXPECT_EQ(link.configuration_value, 1);
    EXPECT_EQ(link.alternate_setting, 0);
}

struct BrokenDescriptorCase {
    const char* name;
    // Offset into the 18-byte device descriptor that gets overwritten.
    size_t byte;
    uint8_t value;
};

class DeviceLinkBrokenDescriptor : public ::testing::TestWithParam<BrokenDescriptorCase> {};

// A device descriptor whose length is not 18, or whose type is not 1, must fail the open. The link
// must reset its handle and must not go on to request the configuration descriptor.
TEST_P(DeviceLinkBrokenDescriptor, FailsTheOpenAndClosesTheHandle) {
    FakeProvider provider;
    auto device = make_scanner();
    device->device_desc[GetParam().byte] = GetParam().value;
    provider.devices[link_name(0)] = device;
    DeviceLink link(provider);
    EXPECT_FALSE(link.open(0, "CvLyra-"));
    EXPECT_FALSE(link.is_open());
    EXPECT_EQ(link.handle, device::kInvalidLinkHandle);
    EXPECT_EQ(device->count(proto::kIoctlGetConfigDescriptor), 0);
}

// Lengths 17 and 19 sit on either side of the required 18. Type 2 is the configuration descriptor
// type, not the device type.
INSTANTIATE_TEST_SUITE_P(Descriptor, DeviceLinkBrokenDescriptor,
                         ::testing::Values(BrokenDescriptorCase{"length_17", 0, 17},
                                           BrokenDescriptorCase{"length_19", 0, 19},
                                           BrokenDescriptorCase{"type_2", 1, 2}),
                         [](const auto& p) { return std::string(p.param.name); });

// Configuration 0 is what GET_CONFIGURATION reports for an unconfigured device. The link is
// expected to send SET_CONFIGURATION itself, and the fake stores the value it receives.
TEST(DeviceLinkOpen, ConfiguresAnUnconfiguredDeviceWithValueOne) {
    FakeProvider provider;
    auto device = make_scanner();
    device->configuration = 0;
    provider.devices[link_name(0)] = device;
    DeviceLink link(provider);
    ASSERT_TRUE(link.open(0, "CvLyra-"));
    EXPECT_EQ(link.configuration_index, 0);
    // The SET_CONFIGURATION request: code 9, value 1, no data.
    bool sent = false;
    // codes and inputs are appended together, so index i pairs each ioctl with its request block.
    // Byte 0 is the request code, bytes 2 to 3 hold the value and bytes 6 to 7 the data length.
    for (size_t i = 0; i < device->codes.size(); ++i) {
        if (device->codes[i] != proto::kIoctlStandardRequest || device->inputs[i][0] != proto::kStdSetConfiguration)
            continue;
        sent = true;
        EXPECT_EQ(proto::get_u16(&device->inputs[i][2]), 1);
        EXPECT_EQ(proto::get_u16(&device->inputs[i][6]), 0);
    }
    EXPECT_TRUE(sent);
}

TEST(DeviceLinkOpen, FailsWhenTheCurrentSettingDoesNotExist) {
    FakeProvider provider;
    auto device = make_scanner();
    // GET_INTERFACE now reports setting 3, but the configuration descriptor has only setting 0, so
    // the current setting cannot be found.
    device->alternate = 3;
    provider.devices[link_name(0)] = device;
    DeviceLink link(provider);
    EXPECT_FALSE(link.open(0, "CvLyra-"));
    EXPECT_FALSE(link.is_open());
}

// ---- pipe tables ----------------------------------------------------------------------------------------

struct PipeTableCase {
    const char* name;
    // Selects the 64-bit pipe-table layout instead of the 32-bit one. The link is expected to
    // detect which layout it received.
    bool layout64;
};

class LinkPipeTables : public ::testing::TestWithParam<PipeTableCase> {};

TEST_P(LinkPipeTables, MapPipesOntoEndpointsInTableOrder) {
    FakeProvider provider;
    // Descriptor order: interrupt IN, bulk IN 0x82, bulk OUT, bulk IN 0x84. The table lists 0x84 before
    // 0x82, so 0x84 becomes the bulk-IN endpoint.
    auto device = make_device({SettingSpec{0, 0, {{0x81, 3, 16, 8}, {0x82, 2, 512, 0}, {0x02, 2, 512, 0}, {0x84, 2, 64, 0}}}},
                              GetParam().layout64);
    // A record's position in the table is its pipe number: 0x84 gets 0, 0x81 gets 1, 0x82 gets 2
    // and 0x02 gets 3. Types follow the endpoint attribute codes, where 2 is bulk and 3 is
    // interrupt.
    const std::vector<PipeSpec> pipes{{0x84, 2}, {0x81, 3}, {0x82, 2}, {0x02, 2}};
    device->pipe_tables[0] = GetParam().layout64 ? pipe_table_64(pipes) : pipe_table_32(pipes);
    provider.devices[link_name(0)] = device;
    DeviceLink link(provider);
    ASSERT_TRUE(link.open(0, "CvLyra-"));
    EXPECT_EQ(link.pipe_table_64bit, GetParam().layout64);
    ASSERT_NE(link.bulk_in_endpoint, nullptr);
    EXPECT_EQ(link.bulk_in_endpoint->bEndpointAddress, 0x84);
    EXPECT_EQ(link.bulk_in_endpoint->pipe_number, 0);
    ASSERT_NE(link.interrupt_in_endpoint, nullptr);
    EXPECT_EQ(link.interrupt_in_endpoint->pipe_number, 1);
    ASSERT_NE(link.bulk_out_endpoint, nullptr);
    EXPECT_EQ(link.bulk_out_endpoint->pipe_number, 3);
    EXPECT_EQ(link.endpoints[2]->pipe_number, 2);  // 0x82 got its number though 0x84 won
    // The descriptor has no isochronous endpoint and no interrupt OUT endpoint, so these
    // references stay null.
    EXPECT_EQ(link.iso_in_endpoint, nullptr);
    EXPECT_EQ(link.interrupt_out_endpoint, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Layouts, LinkPipeTables,
                         ::testing::Values(PipeTableCase{"kernel32", false}, PipeTableCase{"kernel64", true}),
                         [](const auto& p) { return std::string(p.param.name); });

// The table's count field claims 17 records, one more than the link accepts, so the open fails.
TEST(LinkPipeTables, MoreThanSixteenPipesFailTheSelection) {
    FakeProvider provider;
    auto device = make_scanner();
    device->pipe_tables[0] = pipe_table_32(std::vector<PipeSpec>(17, PipeSpec{0x81, 2}));
    provider.devices[link_name(0)] = device;
    DeviceLink link(provider);
    EXPECT_FALSE(link.open(0, "CvLyra-"));
}

// 0x85 has no endpoint at all, and 0x81 is listed as interrupt although its descriptor says bulk.
// Pipe numbers are still assigned by address, but a typed reference is set only when the table
// type matches the descriptor, as 0x83 does.
TEST(LinkPipeTables, APipeWithoutEndpointOrOfAnotherTypeGetsNoReference) {
    FakeProvider provider;
    auto device = make_scanner();  // 0x81 bulk IN, 0x83 interrupt IN
    device->pipe_tables[0] = pipe_table_32({{0x85, 2}, {0x81, 3}, {0x83, 3}});
    provider.devices[link_name(0)] = device;
    DeviceLink link(provider);
    ASSERT_TRUE(link.open(0, "CvLyra-"));
    EXPECT_EQ(link.bulk_in_endpoint, nullptr);
    EXPECT_EQ(link.endpoints[1]->pipe_number, 1);
    ASSERT_NE(link.interrupt_in_endpoint, nullptr);
    EXPECT_EQ(link.interrupt_in_endpoint->bEndpointAddress, 0x83);
}

// Open leaves bulk_in null because setting 0 has no bulk IN endpoint. select_image_pipe must
// switch to setting 1 with exactly one SelectAltSetting call, and that call's input {0, 1} names
// interface 0 and alternate 1.
TEST(LinkImagePipe, SelectsTheFirstSettingWithABulkInEndpoint) {
    FakeProvider provider;
    // Setting 0 has only an interrupt endpoint; setting 1 adds the image endpoint.
    auto device = make_device({SettingSpec{0, 0, {{0x81, 3, 16, 8}}},
                               SettingSpec{0, 1, {{0x82, 2, 512, 0}, {0x81, 3, 16, 8}}}});
    provider.devices[link_name(0)] = device;
    DeviceLink link(provider);
    ASSERT_TRUE(link.open(0, "CvLyra-"));
    EXPECT_EQ(link.bulk_in_endpoint, nullptr);
    ASSERT_TRUE(link.select_image_pipe());
    EXPECT_EQ(link.alternate_setting, 1);
    ASSERT_NE(link.bulk_in_endpoint, nullptr);
    EXPECT_EQ(link.bulk_in_endpoint->max_packet_size, 512);
    EXPECT_EQ(device->count(proto::kIoctlSelectAltSetting), 1);
    // This finds the first SelectAltSetting in the code log. The same index addresses its input,
    // since both logs grow in step.
    const std::vector<uint8_t>& select = device->inputs[size_t(
        std::find(device->codes.begin(), device->codes.end(), proto::kIoctlSelectAltSetting) - device->codes.begin())];
    EXPECT_EQ(select, (std::vector<uint8_t>{0, 1}));
}

// A second close must be harmless. After closing, every endpoint reference and configuration slot
// is null.
TEST(DeviceLinkClose, ForgetsEveryEndpointAndIsRepeatable) {
    FakeProvider provider;
    provider.devices[link_name(0)] = make_scanner();
    DeviceLink link(provider);
    ASSERT_TRUE(link.open(0, "CvLyra-"));
    link.close();
    link.close();
    EXPECT_FALSE(link.is_open());
    EXPECT_EQ(link.endpoints, nullptr);
    EXPECT_EQ(link.control_endpoint, nullptr);
    EXPECT_EQ(link.bulk_in_endpoint, nullptr);
    EXPECT_EQ(link.configurations[0], nullptr);
}

// ---- configuration descriptors --------------------------------------------------------------------------

TEST(UsbConfiguration, EndpointClassAndPacketSizeFollowTheDescriptor) {
    struct Case {
        uint8_t attributes;
        uint16_t wMaxPacketSize;
        device::EndpointKind kind;
        uint16_t max_packet;
    };
    // The low 11 bits of wMaxPacketSize give the size, and for isochronous endpoints bits 11 to 12
    // give the extra transactions. For 0x1400 that is size 1024 with 2 extra, so 1024 × 3 = 3072.
    // For 0x0900 it is 256 with 1 extra, so 512. The attribute's low two bits pick the kind: 0
    // control, 1 isochronous, 2 bulk, 3 interrupt.
    const Case cases[] = {
        {1, 0x1400, device::EndpointKind::Isochronous, 3072},  // two extra transactions of 1024
        {1, 0x0800 | 0x0100, device::EndpointKind::Isochronous, 512},  // one extra of 256,
        {2, 0x0200, device::EndpointKind::Bulk, 512},
        {3, 0x0040, device::EndpointKind::Interrupt, 64},
        {0, 0x0008, device::EndpointKind::Control, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wMaxPacketSize);
        // The single descriptor endpoint lands in slot 1 of the setting. Handle 7 is copied onto
        // it, and its transfer size is eight packets.
        const auto bytes = configuration_descriptor({SettingSpec{0, 0, {{0x81, c.attributes, c.wMaxPacketSize, 1}}}});
        std::unique_ptr<device::LinkConfiguration> config(device::parse_configuration(bytes.data(), bytes.size(), 7));
        ASSERT_NE(config, nullptr);
        const device::CCyUSBEndPoint* e = config->settings[0]->endpoints[1];
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->kind(), c.kind);
        EXPECT_EQ(e->max_packet_size, c.max_packet);
        EXPECT_EQ(e->transfer_size, c.max_packet * 8u);
        EXPECT_EQ(e->handle, 7);
        EXPECT_EQ(e->timeout_ms, 10000u);
        EXPECT_EQ(e->is_in, 1);
    }
}

TEST(UsbConfiguration, ASettingStopsAtTheFirstDescriptorThatIsNoEndpoint) {
    auto bytes = configuration_descriptor({SettingSpec{0, 0, {{0x81, 2, 512, 0}, {0x82, 2, 512, 0}}},
                                           SettingSpec{0, 1, {{0x83, 2, 512, 0}}}});
    // 9 bytes of configuration header, plus 9 of interface, plus 7 of the first endpoint, plus 1
    // reaches the second endpoint's type byte. 0x21 is not the endpoint type 5, so setting 0 stops
    // after one endpoint.
    bytes[9 + 9 + 7 + 1] = 0x21;  // the second endpoint descriptor of setting 0 becomes class-specific
    std::unique_ptr<device::LinkConfiguration> config(device::parse_configuration(bytes.data(), bytes.size(), 1));
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->settings[0]->endpoint_count(), 1);
    ASSERT_EQ(config->setting_count, 2);  // the next setting is still found where it is expected
    EXPECT_EQ(config->settings[1]->endpoints[1]->bEndpointAddress, 0x83);
    EXPECT_EQ(config->settings[0]->setting_count, 2);
    // Parsing still walks the whole buffer, so the bytes consumed equal the full descriptor
    // length, and each setting records the total setting count.
    EXPECT_EQ(config->settings[0]->bytes_consumed, bytes.size());
}

TEST(UsbConfiguration, NeverReadsPastTheDataOrTheSlots) {
    // Claims 20 endpoints and more bytes than there are: only what exists is parsed, at most 15 slots.
    std::vector<EndpointSpec> many(20, EndpointSpec{0x81, 2, 64, 0});
    // The interface descriptor claims 20 endpoints and all 20 are present, but only 15 fit the
    // slots.
    auto bytes = configuration_descriptor({SettingSpec{0, 0, many}});
    std::unique_ptr<device::LinkConfiguration> full(device::parse_configuration(bytes.data(), bytes.size(), 1));
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->settings[0]->endpoint_count(), 15);

    const size_t cut = 9 + 9 + 7 * 3 + 3;  // three whole endpoint descriptors and part of a fourth
    // long converts the size for iterator arithmetic.
    std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + long(cut));
    std::unique_ptr<device::LinkConfiguration> part(device::parse_configuration(truncated.data(), cut, 1));
    ASSERT_NE(part, nullptr);
    // The partial fourth descriptor is ignored rather than read past the cut.
    EXPECT_EQ(part->settings[0]->endpoint_count(), 3);

    // The buffer starts with an interface descriptor (type 4) where a configuration descriptor
    // (type 2) is required, so parsing yields null.
    const uint8_t not_a_config[9] = {9, 4, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(device::parse_configuration(not_a_config, sizeof not_a_config, 1), nullptr);
}

TEST(UsbConfiguration, ParsesAtMostEightSettings) {
    std::vector<SettingSpec> settings;
    // Ten settings of one bulk endpoint each. Only the first eight are kept.
    for (uint8_t i = 0; i < 10; ++i) settings.push_back(SettingSpec{0, i, {{0x81, 2, 64, 0}}});
    const auto bytes = configuration_descriptor(settings);
    std::unique_ptr<device::LinkConfiguration> config(device::parse_configuration(bytes.data(), bytes.size(), 1));
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->setting_count, 8);
}

}  // namespace
}  // namespace scancore::testing
