/*
 * Constructs the process-wide LibraryState, whose device-removal notice posts
 * kDeviceRemovalComplete through the platform sender. It keeps the instance pointer in an atomic
 * and copies the geometry under geometry_mutex.
 */
#include "api/library_state.h"

#include "api/engine_tuning.h"
#include "platform/msg/sender.h"

namespace scancore {

namespace {

std::atomic<LibraryState*> g_instance{nullptr};

}  // namespace

LibraryState::LibraryState(device::LinkProvider& provider)
    : device(provider), device_removal_notice([] { cvp::notify_device_change(kDeviceRemovalComplete, 0); }) {}

Geometry LibraryState::geometry_snapshot() const {
    std::lock_guard lock(geometry_mutex);
    // The geometry is returned by value, so the caller keeps a consistent copy after the lock is
    // released.
    return geometry;
}

LibraryState* library_instance() { return g_instance.load(std::memory_order_acquire); }

void set_library_instance(LibraryState* state) { g_instance.store(state, std::memory_order_release); }

}  // namespace scancore
