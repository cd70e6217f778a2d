// Named shared memory: the stand-in for named file mappings backed by the paging file.
//
// A block is a POSIX shared memory object, "/" + name ("FINGER_COLLECT_FILE" is
// /dev/shm/FINGER_COLLECT_FILE), mode 0600, mapped read and write. The creator owns the name: when its
// SharedMemory goes away the name is removed (those who have it mapped keep their mapping), so a later
// open fails as it would once the last handle of a mapping is closed. A block left behind by a process
// that ended without removing it is taken over by the next create(). Blocks owned by another user are
// refused: their content would come from outside this user's programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cvp {

class SharedMemory {
public:
    enum class Status {
        Ok,
        NotFound,  // open(): no block of that name
        BadName,   // empty, too long, or holding '/' other than a leading one
        Refused,   // owned by another user, or not a usable block
        Failed,    // the system call failed (error() says which)
    };

    // Creates the block `name` of `size` bytes, zero-filled, or takes over an existing one of that name
    // (existed() then answers true; it is grown to `size` when smaller, its content is kept).
    static SharedMemory create(std::string_view name, size_t size);
    // Opens an existing block and maps all of it.
    static SharedMemory open(std::string_view name);

    SharedMemory() = default;
    ~SharedMemory();
    SharedMemory(SharedMemory&& other) noexcept;
    SharedMemory& operator=(SharedMemory&& other) noexcept;
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    Status status() const { return status_; }
    bool valid() const { return status_ == Status::Ok; }
    const std::string& error() const { return error_; }
    bool existed() const { return existed_; }
    bool is_creator() const { return creator_; }

    uint8_t* data() { return static_cast<uint8_t*>(address_); }
    const uint8_t* data() const { return static_cast<const uint8_t*>(address_); }
    size_t size() const { return size_; }

    // Unmaps; the creator also removes the name.
    void close();

    // "/NAME" for a valid name, "" otherwise.
    static std::string object_name(std::string_view name);

private:
    Status status_ = Status::Failed;
    std::string error_;
    std::string objectName_;
    void* address_ = nullptr;
    size_t size_ = 0;
    bool creator_ = false;
    bool existed_ = false;
};

}  // namespace cvp
