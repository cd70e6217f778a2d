/*
 * Creates and destroys the endpoint objects of a setting. make_endpoint takes the transfer type
 * from bits 0-1 of the descriptor's bmAttributes, allocates the matching subclass and fills in the
 * shared descriptor fields. destroy_endpoint reads the same bits back through kind() and deletes
 * through the concrete class, since CCyUSBEndPoint has no virtual destructor.
 */
#include "device/usb_endpoints.h"

#include "protocol/lyra_protocol.h"

namespace scancore::device {

namespace {

template <class Endpoint>
CCyUSBEndPoint* new_endpoint() {
    return new Endpoint();
}

}  // namespace

uint16_t decode_max_packet_size(uint16_t wMaxPacketSize) {
    // Example: 0x1400 has bits 11-12 equal to 2, giving 3 transactions, and bits 0-10 equal to
    // 0x400 (1024), so the result is 3072.
    const unsigned transactions = ((wMaxPacketSize >> 11) & 0x03u) + 1u;
    const unsigned bytes = wMaxPacketSize & 0x07FFu;
    return static_cast<uint16_t>(transactions * bytes);
}

CCyUSBEndPoint* make_endpoint(const uint8_t* descriptor, intptr_t handle) {
    // The two-bit mask makes every value one of the four enumerators, so the switch always assigns
    // `endpoint`.
    const auto kind = static_cast<EndpointKind>(descriptor[3] & 0x03);
    CCyUSBEndPoint* endpoint = nullptr;
    switch (kind) {
        case EndpointKind::Control: endpoint = new_endpoint<CCyControlEndPoint>(); break;
        case EndpointKind::Isochronous: endpoint = new_endpoint<CCyIsocEndPoint>(); break;
        case EndpointKind::Bulk: endpoint = new_endpoint<CCyBulkEndPoint>(); break;
        case EndpointKind::Interrupt: endpoint = new_endpoint<CCyInterruptEndPoint>(); break;
    }
    endpoint->handle = handle;
    endpoint->bLength = descriptor[0];
    endpoint->bDescriptorType = descriptor[1];
    endpoint->bEndpointAddress = descriptor[2];
    // Stored unchanged so that kind() later names the same class that was allocated here.
    endpoint->bmAttributes = descriptor[3];
    endpoint->max_packet_size = decode_max_packet_size(lyra::proto::get_u16(descriptor + 4));
    endpoint->bInterval = descriptor[6];
    // For example, a max packet size of 512 gives a transfer size of 512 x 8 = 4096.
    endpoint->transfer_size = static_cast<uint32_t>(endpoint->max_packet_size) * kTransferPacketsAtCreation;
    // Bit 7 of the endpoint address gives the direction; 1 means IN (device to host).
    endpoint->is_in = (descriptor[2] & 0x80) ? 1 : 0;
    return endpoint;
}

CCyControlEndPoint* make_control_endpoint(intptr_t handle) {
    // bmAttributes stays 0, so kind() reports Control and destroy_endpoint deletes this object as
    // CCyControlEndPoint.
    auto* endpoint = new CCyControlEndPoint();
    endpoint->handle = handle;
    return endpoint;
}

void destroy_endpoint(CCyUSBEndPoint* endpoint) {
    if (endpoint == nullptr) return;
    switch (endpoint->kind()) {
        case EndpointKind::Control: delete static_cast<CCyControlEndPoint*>(endpoint); break;
        case EndpointKind::Isochronous: delete static_cast<CCyIsocEndPoint*>(endpoint); break;
        case EndpointKind::Bulk: delete static_cast<CCyBulkEndPoint*>(endpoint); break;
        case EndpointKind::Interrupt: delete static_cast<CCyInterruptEndPoint*>(endpoint); break;
    }
}

}  // namespace scancore::device
