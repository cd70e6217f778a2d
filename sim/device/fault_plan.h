// Faults injected into the requests of one simulated link: the next N calls of a named request fail
// (the device refuses them) or stall (they never complete; the caller's time-out ends them).
// Not thread-safe: the owning ScannerDevice guards it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace lyrasim {

enum class FaultKind { Fail, Stall };

class FaultPlan {
public:
    static constexpr int kForever = -1;

    // Adds `count` faults of `kind` for request number `request` (a vendor request code below 0x100 or a
    // driver control code); kForever keeps failing until cleared. A count of 0 removes the entry.
    void add(uint32_t request, FaultKind kind, int count);
    void clear();

    // The fault to apply to a call with this driver control code and, for a control transfer, this
    // vendor request code; uses it up. Vendor request entries win over the control-transfer entry.
    std::optional<FaultKind> take(uint32_t driverCode, std::optional<uint8_t> vendorRequest);

    bool empty() const { return entries_.empty(); }

private:
    struct Entry {
        uint32_t request;
        FaultKind kind;
        int remaining;
    };
    std::optional<FaultKind> take_one(uint32_t request);
    std::vector<Entry> entries_;
};

}  // namespace lyrasim
