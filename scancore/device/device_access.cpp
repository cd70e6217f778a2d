/*
 * Creates, closes and destroys the DeviceLink under the exclusive link guard, reads its identity
 * under the shared guard, and sends vendor requests on the link's control endpoint. close_link and
 * destroy_link cancel the calls in flight before they take the exclusive guard, so a transfer
 * holding the shared guard ends and lets go of it.
 */
#include "device/device_access.h"

#include <exception>
#include <new>

#include "device/endpoint_transfer.h"

namespace scancore::device {

DeviceAccess::DeviceAccess(LinkProvider& provider) : provider_(&provider) {}

DeviceAccess::~DeviceAccess() { destroy_link(); }

bool DeviceAccess::create_link() {
    std::unique_lock lock(link_guard_);
    // An existing link object is kept, so a second call does not run discovery again.
    if (link_) return true;
    try {
        link_ = DeviceLink::discover(*provider_);
    } catch (const std::exception&) {
        link_.reset();
    }
    return link_ != nullptr;
}

void DeviceAccess::close_link() {
    // Cancel first, without the exclusive guard: a long image read holding the shared guard would
    // otherwise keep the close waiting until the read ended.
    cancel_transfers();
    std::unique_lock lock(link_guard_);
    if (link_) link_->close();
}

void DeviceAccess::destroy_link() {
    cancel_transfers();
    std::unique_lock lock(link_guard_);
    link_.reset();
}

void DeviceAccess::cancel_transfers() {
    // Runs under the shared guard: the calls being cancelled hold it too.
    std::shared_lock lock(link_guard_);
    if (link_) link_->cancel_transfers();
}

LinkIdentity DeviceAccess::identity() const {
    std::shared_lock lock(link_guard_);
    LinkIdentity id;
    if (!link_) return id;
    id.present = true;
    id.open = link_->is_open();
    id.device_count = link_->device_count;
    id.vendor_id = link_->vendor_id;
    id.product_id = link_->product_id;
    return id;
}

bool DeviceAccess::has_link() const {
    std::shared_lock lock(link_guard_);
    return link_ != nullptr;
}

DeviceLink* DeviceAccess::link_object() const {
    std::shared_lock lock(link_guard_);
    return link_.get();
}

bool DeviceAccess::send(const VendorRequest& request, void* data, uint32_t* length) {
    if (length == nullptr) return false;
    // A null buffer is accepted only with a zero-length data stage.
    if (data == nullptr && *length != 0) return false;
    std::shared_lock guard(link_guard_);
    if (!link_) return false;
    // Checked before the command mutex is taken, so a refused request never waits behind another.
    if (firmware_busy() && request.code != lyra::proto::kCmdBootStorage) return false;
    CCyControlEndPoint* control = link_->control_endpoint;
    // close clears the control endpoint, which is how a request on a closed link is refused.
    if (control == nullptr) return false;

    // The control endpoint object is shared by every request; holding the mutex from loading its
    // fields to the end of the transfer keeps two requests from mixing their fields.
    std::lock_guard command(command_mutex_);
    control->command_word = 0;
    control->request_code = request.code;
    control->direction = request.direction;
    control->value = request.value;
    control->index = request.index;
    control->timeout_ms = kCommandTimeoutMs;
    control->request_type = lyra::proto::kRequestTypeVendor;
    return endpoint_transfer(control, static_cast<uint8_t*>(data), length);
}

}  // namespace scancore::device
