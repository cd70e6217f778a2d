// The setup dialog's link to the library: while the dialog is open it publishes a sink here, and the
// attribute functions announce every change they make on the scanner through it, so that the sliders
// follow changes from other threads (auto-adjust). LIVESCAN_Close closes an open dialog through it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace scancore {

inline constexpr int kWindowMessageUser = 0x0400;
// The private message a dialog receives for an attribute change: wParam slider, lParam value.
inline constexpr int kAttributeChangedMessage = kWindowMessageUser + 98;
// wParam of the close request LIVESCAN_Close sends an open dialog.
inline constexpr int kCloseByLibrary = 1;
inline constexpr std::chrono::milliseconds kDialogCloseWait{5000};

enum Slider : int { kSliderExposure = 0, kSliderContrast = 1, kSliderBrightness = 2, kSliderFrameRate = 3 };

class SetupDialogSink {
public:
    virtual ~SetupDialogSink() = default;
    // An attribute changed on the scanner (the attribute-changed message). Must not block: queue it.
    virtual void post_attribute_changed(int slider, int value) noexcept = 0;
    // Close as the close box would (restoring the starting values), `reason` as wParam. Must not block.
    virtual void post_close(int reason) noexcept = 0;
};

// Guarded by its own mutex; the sink is only called with that mutex held, so an unpublished sink is
// never called again.
class SetupDialogHook {
public:
    void publish(SetupDialogSink* sink);
    // Called by the dialog when it has ended.
    void unpublish(SetupDialogSink* sink);
    bool is_open() const;

    void notify_attribute(int slider, int value);

    // Asks an open dialog to close and waits until it has unpublished itself, at most `timeout`; then the
    // dialog is forgotten either way. True when no dialog was open or it ended in time.
    bool close_and_wait(int reason, std::chrono::milliseconds timeout);

private:
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    SetupDialogSink* sink_ = nullptr;
};

}  // namespace scancore
