// DeviceAccess: the library's one path to the scanner. It owns the DeviceLink object and carries every
// vendor request (DeviceCommand).
//
// Locking:
// - link_guard: shared by every transfer (commands, and the image stream through with_link), exclusive
//   while the link object is created, closed or destroyed; so a link is never closed under a transfer.
// - command_mutex: one vendor request at a time on the control endpoint, from loading its request
//   fields to the end of the transfer.
// - firmware_busy: atomic; while set, every request except the boot-storage request is refused.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "device/command_port.h"
#include "device/device_link.h"
#include "device/link_provider.h"

namespace scancore::device {

inline constexpr uint32_t kCommandTimeoutMs = 2000;

struct LinkIdentity {
    bool present = false;  // a link object exists
    bool open = false;     // and its link is open
    int device_count = 0;
    uint16_t vendor_id = 0;
    uint16_t product_id = 0;
};

class DeviceAccess final : public CommandPort {
public:
    explicit DeviceAccess(LinkProvider& provider);
    ~DeviceAccess() override;
    DeviceAccess(const DeviceAccess&) = delete;
    DeviceAccess& operator=(const DeviceAccess&) = delete;

    // Creates the link object (running discovery) when there is none. False when it cannot be created.
    bool create_link();
    // Closes the link; the object (and its device count) stays.
    void close_link();
    // Closes and destroys the link object.
    void destroy_link();
    // Cancels the driver calls in flight on the link (a long image read ends at once).
    void cancel_transfers();

    LinkIdentity identity() const;
    bool has_link() const;
    // The link object itself, for other libraries (export 4); null when there is none.
    DeviceLink* link_object() const;

    // DeviceCommand: refused (false, no transfer) without a link object, while a firmware update runs
    // (except the boot-storage request) and while the link is closed.
    bool send(const VendorRequest& request, void* data, uint32_t* length) override;

    void set_firmware_busy(bool busy) { firmware_busy_.store(busy, std::memory_order_release); }
    bool firmware_busy() const { return firmware_busy_.load(std::memory_order_acquire); }

    // Runs `use(DeviceLink*)` (null when there is no link object) while the link cannot be closed.
    template <class Use>
    auto with_link(Use&& use) const {
        std::shared_lock lock(link_guard_);
        return use(link_.get());
    }

    LinkProvider& provider() const { return *provider_; }

private:
    LinkProvider* provider_;
    mutable std::shared_mutex link_guard_;
    std::mutex command_mutex_;
    std::unique_ptr<DeviceLink> link_;
    std::atomic<bool> firmware_busy_{false};
};

}  // namespace scancore::device
