#include "features/match/gallery_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define CVLYRA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CVLYRA_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef CVLYRA_ADDRESS_SANITIZER
#define CVLYRA_ADDRESS_SANITIZER 0
#endif

namespace scancore::features {

#if !CVLYRA_ADDRESS_SANITIZER
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t whole_huge_pages(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

// A run of whole huge pages starting on a 2 MB boundary, straight from the kernel; nullptr when the
// kernel has no memory.
void* map_huge_pages(std::size_t size) {
    // Map one huge page more than needed and trim both ends, so that the run starts on a 2 MB boundary.
    void* mapped = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start) munmap(mapped, aligned - start);
    const std::uintptr_t end = start + size + kHugePage;
    if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    // Only advice: where the kernel has no huge page to give, these stay ordinary pages.
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

// The pool's chunks, packed one after another into huge pages. The pool asks for a chunk only when a
// block size runs out and gives chunks back only when it is destroyed, which this one never is; blocks
// too large to pool come and go on their own runs of huge pages. `lock_` guards the packing position.
class HugePageChunks final : public std::pmr::memory_resource {
public:
    static constexpr std::size_t kOwnRun = kHugePage / 4;  // larger requests get a run of their own

private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override {
        if (alignment > kHugePage) throw std::bad_alloc();
        if (bytes > kOwnRun) {
            void* run = map_huge_pages(whole_huge_pages(bytes));
            if (run == nullptr) throw std::bad_alloc();
            return run;
        }
        const std::lock_guard lock(lock_);
        std::uintptr_t at = (next_ + alignment - 1) & ~(alignment - 1);
        if (next_ == 0 || at + bytes > end_) {
            void* block = map_huge_pages(kHugePage);
            if (block == nullptr) throw std::bad_alloc();
            next_ = reinterpret_cast<std::uintptr_t>(block);
            end_ = next_ + kHugePage;
            at = next_;
        }
        next_ = at + bytes;
        return reinterpret_cast<void*>(at);
    }
    void do_deallocate(void* p, std::size_t bytes, std::size_t) override {
        if (bytes > kOwnRun) munmap(p, whole_huge_pages(bytes));
        // Chunks packed into shared huge pages are never given back (see above).
    }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    std::mutex lock_;
    std::uintptr_t next_ = 0;  // guarded by lock_
    std::uintptr_t end_ = 0;   // guarded by lock_
};

}  // namespace
#endif

std::pmr::memory_resource& gallery_memory() {
#if CVLYRA_ADDRESS_SANITIZER
    // Under AddressSanitizer every vector keeps its own heap block, so that a read past one is caught.
    return *std::pmr::new_delete_resource();
#else
    // Never destroyed, so that templates that outlive static destruction (thread-local scratch, a
    // gallery in a static) can still give their memory back.
    static HugePageChunks* const chunks = new HugePageChunks;
    static std::pmr::synchronized_pool_resource* const pool = new std::pmr::synchronized_pool_resource(
        std::pmr::pool_options{0, HugePageChunks::kOwnRun}, chunks);
    return *pool;
#endif
}

}  // namespace scancore::features
