// Memory for what a one-to-many search streams through in every gallery template (the vector screen's
// planes and plane indexes). A large gallery touches a few pages of each of hundreds of templates per
// probe, so with 4 KB pages the search spends much of its time on address translation, and how the pages
// happen to be placed changes its speed from run to run. These parts are therefore kept in a pool carved
// from 2 MB blocks that the kernel is asked to back with transparent huge pages.
#pragma once

#include <cstddef>
#include <memory_resource>
#include <vector>

namespace scancore::features {

// The pool (thread-safe, never released: blocks freed by one template are reused by the next).
std::pmr::memory_resource& gallery_memory();

// A standard allocator over gallery_memory().
template <class T>
struct GalleryAllocator {
    using value_type = T;
    GalleryAllocator() = default;
    template <class U>
    GalleryAllocator(const GalleryAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(gallery_memory().allocate(n * sizeof(T), alignof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { gallery_memory().deallocate(p, n * sizeof(T), alignof(T)); }
    template <class U>
    bool operator==(const GalleryAllocator<U>&) const noexcept { return true; }
};

template <class T>
using GalleryVector = std::vector<T, GalleryAllocator<T>>;

}  // namespace scancore::features
