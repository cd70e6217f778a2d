// The pool that holds the vector screen's planes: what comes out of it is aligned, separate and kept
// across growth, blocks too large to pool come and go, and threads may use it at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "features/match/gallery_memory.h"
#include "features/match/vector_screen.h"

namespace f = scancore::features;

namespace {

// Fills every plane of `planes` with a byte that names the vector and the plane.
void mark(f::GalleryVector<f::ScreenPlane>& planes, int owner) {
    for (std::size_t i = 0; i < planes.size(); ++i) {
        planes[i].direction.fill(static_cast<uint8_t>(owner * 31 + int(i)));
        planes[i].angle.fill(static_cast<uint8_t>(owner * 17 + int(i)));
    }
}

bool marked(const f::GalleryVector<f::ScreenPlane>& planes, int owner) {
    for (std::size_t i = 0; i < planes.size(); ++i) {
        for (uint8_t b : planes[i].direction)
            if (b != static_cast<uint8_t>(owner * 31 + int(i))) return false;
        for (uint8_t b : planes[i].angle)
            if (b != static_cast<uint8_t>(owner * 17 + int(i))) return false;
    }
    return true;
}

TEST(GalleryMemory, VectorsOfManySizesStayAlignedSeparateAndIntact) {
    // Sizes from one plane to more than a pooled block holds (planes of 128 bytes: 5,000 are 640 KB).
    const std::size_t sizes[] = {1, 2, 7, 8, 63, 64, 65, 300, 1000, 2047, 5000};
    std::vector<f::GalleryVector<f::ScreenPlane>> vectors;
    int owner = 0;
    for (int round = 0; round < 3; ++round) {
        for (std::size_t size : sizes) {
            f::GalleryVector<f::ScreenPlane> planes;
            // Grown a plane at a time, so that every capacity on the way is allocated and given back.
            for (std::size_t i = 0; i < size; ++i) planes.emplace_back();
            mark(planes, owner++);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(planes.data()) % alignof(f::ScreenPlane), 0u) << size;
            vectors.push_back(std::move(planes));
        }
    }
    for (std::size_t v = 0; v < vectors.size(); ++v) EXPECT_TRUE(marked(vectors[v], int(v))) << "vector " << v;
    // Half of them given back and taken again: the survivors are untouched.
    for (std::size_t v = 0; v < vectors.size(); v += 2) vectors[v] = f::GalleryVector<f::ScreenPlane>(sizes[v % 11]);
    for (std::size_t v = 1; v < vectors.size(); v += 2) EXPECT_TRUE(marked(vectors[v], int(v))) << "vector " << v;
}

TEST(GalleryMemory, ThreadsMayAllocateAtOnce) {
    auto work = [](int seed) {
        for (int round = 0; round < 200; ++round) {
            f::GalleryVector<f::PlaneIndex> indexes(static_cast<std::size_t>(1 + (round * 7 + seed) % 90));
            for (auto& index : indexes) index.first_at.fill(static_cast<uint8_t>(seed));
            for (const auto& index : indexes) ASSERT_EQ(index.first_at[0], static_cast<uint8_t>(seed));
        }
    };
    std::thread a(work, 1);
    std::thread b(work, 2);
    a.join();
    b.join();
}

}  // namespace
