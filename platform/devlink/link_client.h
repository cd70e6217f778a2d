// Client end of the scanner link: the user-mode stand-in for opening the kernel driver's link
// ("\\.\CvLyra-N") and issuing driver control calls on it. A link is a Unix socket named like the
// link ("CvLyra-0") in the link directory. The wire format is described in docs/LINK_PROTOCOL.md.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace cvp::devlink {

// Windows-style error codes reported by failed link calls (kept in the link's "last error").
enum LinkError : uint32_t {
    kErrNone = 0,
    kErrFileNotFound = 2,          // no such link
    kErrAccessDenied = 5,          // link directory or socket not ours
    kErrGenFailure = 31,           // the device failed the request
    kErrNotSupported = 50,         // unknown control code
    kErrInvalidParameter = 87,     // malformed request
    kErrSemTimeout = 121,          // the call did not complete within its time-out (it was cancelled)
    kErrOperationAborted = 995,    // cancelled by cancel_all()
    kErrDeviceNotConnected = 1167, // the device was unplugged, or the link closed
};

// Resolves the link directory: $CVLYRA_LINK_DIR, else $XDG_RUNTIME_DIR/cvlyra, else /tmp/cvlyra-<uid>.
// With create = true the directory is made with mode 0700 when missing; its owner is checked either way.
// Returns an empty string when the directory is unusable (wrong owner, not a directory).
std::string link_directory(bool create = false);

struct IoctlResult {
    bool ok = false;
    uint32_t bytesReturned = 0;  // bytes written to the output buffer (or sent, for write codes)
    uint32_t error = kErrNone;   // LinkError when !ok
};

// One open link. Thread-safe: calls from several threads proceed independently; a long call (a bulk
// read waiting for a frame) never holds back another call.
class LinkHandle {
public:
    virtual ~LinkHandle() = default;

    // One driver control call. `in` is sent to the driver; `out` (outLen bytes) is the output buffer:
    // filled by read-type codes, sent as data by write-type codes (pipe write, host-to-device control
    // transfers). Blocks until the driver answers, the time-out passes (the call is cancelled on both
    // ends, error kErrSemTimeout) or cancel_all() runs (kErrOperationAborted).
    virtual IoctlResult ioctl(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                              uint32_t timeoutMs) = 0;

    // Cancels every call in flight on this handle (CancelIo); they fail with kErrOperationAborted.
    virtual void cancel_all() = 0;

    // Number of calls currently in flight.
    virtual int calls_in_flight() const = 0;
};

// Opens the link named `name` ("CvLyra-0") in the link directory. On failure returns null and sets
// *error (kErrFileNotFound when no simulator or driver serves that name).
std::unique_ptr<LinkHandle> open_link(std::string_view name, uint32_t* error);

}  // namespace cvp::devlink
