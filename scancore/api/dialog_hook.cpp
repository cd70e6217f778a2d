/*
 * Holds at most one published setup-dialog sink under one mutex and calls it only while that mutex
 * is held. close_and_wait posts a close, then waits on ended_ until unpublish clears the sink or
 * the timeout passes.
 */
#include "api/dialog_hook.h"

namespace scancore {

void SetupDialogHook::publish(SetupDialogSink* sink) {
    std::lock_guard lock(mutex_);
    sink_ = sink;
}

void SetupDialogHook::unpublish(SetupDialogSink* sink) {
    {
        std::lock_guard lock(mutex_);
        // A different or stale sink leaves the current one in place.
        if (sink_ != sink) return;
        sink_ = nullptr;
    }
    ended_.notify_all();
}

bool SetupDialogHook::is_open() const {
    std::lock_guard lock(mutex_);
    return sink_ != nullptr;
}

void SetupDialogHook::notify_attribute(int slider, int value) {
    std::lock_guard lock(mutex_);
    if (sink_ != nullptr) sink_->post_attribute_changed(slider, value);
}

bool SetupDialogHook::close_and_wait(int reason, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (sink_ == nullptr) return true;
    sink_->post_close(reason);
    const bool ended = ended_.wait_for(lock, timeout, [this] { return sink_ == nullptr; });
    sink_ = nullptr;
    return ended;
}

}  // namespace scancore
