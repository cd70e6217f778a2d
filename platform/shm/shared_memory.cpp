/*
 * Creates or opens POSIX shared memory blocks and maps them for reading and writing. create and
 * open both normalise the name with object_name, open the object with shm_open, check its owner
 * and type with check_block, then mmap it. Failures are not thrown; they are stored in the
 * returned object's status_ and error_. The object owns its mapping and, after a successful
 * create, also the name. close unmaps and unlinks, and it runs from the destructor and from move
 * assignment. A move empties the source, so each mapping is closed once.
 */
#include "platform/shm/shared_memory.h"

#include "platform/core/io.h"
#include "platform/core/unique_fd.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace cvp {

namespace {

constexpr mode_t kBlockMode = 0600;

// Writes "what: reason" into *error and returns Failed, so a caller can set its status and message
// in one statement.
SharedMemory::Status fail(std::string* error, const std::string& what, int err) {
    *error = what + ": " + errno_text(err);
    return SharedMemory::Status::Failed;
}

// Checks the owner of an opened block and reports its size.
SharedMemory::Status check_block(int fd, const std::string& name, size_t* size, std::string* error) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return fail(error, name, errno);
    }
    if (st.st_uid != ::geteuid()) {
        *error = name + ": owned by another user";
        return SharedMemory::Status::Refused;
    }
    // Refusing a negative st_size keeps the size_t cast below from turning it into a huge size.
    if (!S_ISREG(st.st_mode) || st.st_size < 0) {
        *error = name + ": not a shared memory block";
        return SharedMemory::Status::Refused;
    }
    *size = static_cast<size_t>(st.st_size);
    return SharedMemory::Status::Ok;
}

}  // namespace

// Takes one optional leading '/' off and then validates the rest. "A" and "/A" both give "/A",
// while "", "A/B", "." and ".." give "". The limit keeps "/" plus the name within NAME_MAX.
std::string SharedMemory::object_name(std::string_view name) {
    if (!name.empty() && name.front() == '/') {
        name.remove_prefix(1);
    }
    if (name.empty() || name.size() >= NAME_MAX || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos || name == "." || name == "..") {
        return {};
    }
    return "/" + std::string(name);
}

SharedMemory SharedMemory::create(std::string_view name, size_t size) {
    SharedMemory block;
    block.objectName_ = object_name(name);
    if (block.objectName_.empty() || size == 0) {
        block.status_ = Status::BadName;
        block.error_ = "bad shared memory name or size";
        return block;
    }
    const std::string& objectName = block.objectName_;
    // O_EXCL lets this first attempt succeed only for a new object, which tells creation from
    // takeover. A new object starts at size zero and is zero-filled by the ftruncate below.
    UniqueFd fd(::shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kBlockMode));
    if (!fd && errno == EEXIST) {
        block.existed_ = true;
        // Opens the existing object without O_CREAT. If it was removed between the two calls, fd
        // stays empty and this call's errno is reported.
        fd.reset(::shm_open(objectName.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0));
    }
    if (!fd) {
        block.status_ = fail(&block.error_, objectName, errno);
        return block;
    }
    size_t current = 0;
    block.status_ = check_block(fd.get(), objectName, &current, &block.error_);
    if (block.status_ != Status::Ok) {
        return block;
    }
    // Only grows the block. For an existing 8192-byte block and size 4096, nothing is truncated
    // and only the first 4096 bytes are mapped.
    if (current < size && ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
        block.status_ = fail(&block.error_, objectName, errno);
        // Unlinks only a name this call created, so a failed takeover leaves the earlier block in
        // place.
        if (!block.existed_) {
            ::shm_unlink(objectName.c_str());
        }
        return block;
    }
    void* address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (address == MAP_FAILED) {
        block.status_ = fail(&block.error_, objectName, errno);
        if (!block.existed_) {
            ::shm_unlink(objectName.c_str());
        }
        return block;
    }
    block.address_ = address;
    block.size_ = size;
    // Set for new and taken-over blocks alike, so close() will unlink the name in both cases.
    block.creator_ = true;
    return block;
}

SharedMemory SharedMemory::open(std::string_view name) {
    SharedMemory block;
    block.objectName_ = object_name(name);
    if (block.objectName_.empty()) {
        block.status_ = Status::BadName;
        block.error_ = "bad shared memory name";
        return block;
    }
    const std::string& objectName = block.objectName_;
    UniqueFd fd(::shm_open(objectName.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0));
    if (!fd) {
        const int err = errno;
        // ENOENT becomes NotFound with its own message; any other errno goes through fail() as
        // Failed.
        block.status_ = err == ENOENT ? Status::NotFound : fail(&block.error_, objectName, err);
        if (err == ENOENT) {
            block.error_ = objectName + ": no such shared memory";
        }
        return block;
    }
    size_t size = 0;
    block.status_ = check_block(fd.get(), objectName, &size, &block.error_);
    if (block.status_ != Status::Ok) {
        return block;
    }
    // A zero-length mapping cannot be made, so an empty block is refused before mmap.
    if (size == 0) {
        block.status_ = Status::Refused;
        block.error_ = objectName + ": empty";
        return block;
    }
    // Maps the block's whole current size, whatever size its creator asked for.
    void* address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (address == MAP_FAILED) {
        block.status_ = fail(&block.error_, objectName, errno);
        return block;
    }
    block.address_ = address;
    block.size_ = size;
    return block;
}

SharedMemory::~SharedMemory() { close(); }

// The source is left with status Failed, no mapping and no ownership, so its destructor's close()
// touches nothing.
SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : status_(std::exchange(other.status_, Status::Failed)),
      error_(std::move(other.error_)),
      objectName_(std::move(other.objectName_)),
      address_(std::exchange(other.address_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      creator_(std::exchange(other.creator_, false)),
      existed_(std::exchange(other.existed_, false)) {}

// Without the self-check, close() would unmap and unlink the block and the exchanges would then
// lose it.
SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
    if (this != &other) {
        close();
        status_ = std::exchange(other.status_, Status::Failed);
        error_ = std::move(other.error_);
        objectName_ = std::move(other.objectName_);
        address_ = std::exchange(other.address_, nullptr);
        size_ = std::exchange(other.size_, 0);
        creator_ = std::exchange(other.creator_, false);
        existed_ = std::exchange(other.existed_, false);
    }
    return *this;
}

// Can be called more than once: a second call finds address_ null and creator_ false. An Ok status
// becomes Failed with "closed", so valid() turns false; an earlier error is kept.
void SharedMemory::close() {
    if (address_ != nullptr) {
        ::munmap(address_, size_);
        address_ = nullptr;
    }
    if (creator_) {
        ::shm_unlink(objectName_.c_str());
        creator_ = false;
    }
    size_ = 0;
    if (status_ == Status::Ok) {
        status_ = Status::Failed;
        error_ = "closed";
    }
}

}  // namespace cvp
