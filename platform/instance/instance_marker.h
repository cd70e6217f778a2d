// Single-instance markers: the stand-in for named mutexes that programs create only to tell whether
// another copy (or another program using the same name) is running.
//
// A marker is an exclusive lock (flock) on the file of the marker's name in the per-user runtime folder.
// The lock belongs to the process: it is released when the InstanceMarker is destroyed or the process
// ends in any way, so a crashed holder never leaves a stale marker. A second acquire of a held name
// reports HeldElsewhere, also within the same process. Executed child programs do not inherit it.
#pragma once

#include "platform/core/unique_fd.h"

#include <string>
#include <string_view>

namespace cvp {

class InstanceMarker {
public:
    enum class State {
        Acquired,       // this object holds the marker
        HeldElsewhere,  // another holder (process or object) has it
        Failed,         // no runtime folder, a bad name, or the file could not be opened
        Released,       // this object held the marker and gave it up
    };

    // Takes the marker `name` ("Finger_Lyra"): letters, digits and "_-." only, not starting with '.',
    // at most 200 characters, so that a name can never point outside the runtime folder.
    static InstanceMarker acquire(std::string_view name);

    InstanceMarker() = default;
    InstanceMarker(InstanceMarker&&) noexcept = default;
    InstanceMarker& operator=(InstanceMarker&&) noexcept = default;

    State state() const { return state_; }
    bool acquired() const { return state_ == State::Acquired; }
    bool held_elsewhere() const { return state_ == State::HeldElsewhere; }
    const std::string& error() const { return error_; }

    // Gives the marker up now (the process keeps running).
    void release();

    static bool valid_name(std::string_view name);

private:
    State state_ = State::Failed;
    UniqueFd fd_;
    std::string error_;
};

}  // namespace cvp
