/*
 * Keeps at most one fault entry per request code and hands faults out call by call, counting
 * finite entries down and removing each one once it is used up.
 */
#include "fault_plan.h"

#include <algorithm>

namespace lyrasim {

void FaultPlan::add(uint32_t request, FaultKind kind, int count) {
    // Adding a request again replaces its entry instead of adding to its count.
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return e.request == request; }),
                   entries_.end());
    if (count != 0) entries_.push_back({request, kind, count});
}

void FaultPlan::clear() { entries_.clear(); }

std::optional<FaultKind> FaultPlan::take_one(uint32_t request) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->request != request) continue;
        const FaultKind kind = it->kind;
        // A count of 3 serves three calls and then removes the entry; a negative count such as
        // kForever never counts down, so that entry stays until it is cleared or re-added with a
        // count of 0.
        if (it->remaining > 0 && --it->remaining == 0) entries_.erase(it);
        return kind;
    }
    return std::nullopt;
}

std::optional<FaultKind> FaultPlan::take(uint32_t driverCode, std::optional<uint8_t> vendorRequest) {
    if (vendorRequest) {
        // A vendor request entry is checked first; when it has none, the driver code entry
        // applies.
        if (auto k = take_one(*vendorRequest)) return k;
    }
    return take_one(driverCode);
}

}  // namespace lyrasim
