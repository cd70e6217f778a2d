/*
 * Tests for SharedMemory, a named memory block that one process creates and other processes open
 * by name. The first test checks that create zero-fills the block, that another process run
 * through ChildProcess sees the creator's bytes and can write back into them, and that the
 * creator's close removes the name while a mapping that is already open stays usable. The other
 * tests check that a create over a block left under the same name takes it over and grows it with
 * its contents kept, and that bad names and zero sizes are refused. Each name has the process id
 * appended, so that concurrent test runs use separate blocks.
 */
#include "platform/shm/shared_memory.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

namespace cvp {
namespace {

using testing::ChildProcess;

// A name of this test process alone, so that parallel runs do not meet.
std::string unique_name(const char* base) { return std::string(base) + "_" + std::to_string(::getpid()); }

TEST(PlatformSharedMemory, CreatorPublishesOthersOpenAndTheNameGoesWithTheCreator) {
    const std::string name = unique_name("FINGER_COLLECT_FILE");
    SharedMemory created = SharedMemory::create(name, 20);
    ASSERT_TRUE(created.valid()) << created.error();
    EXPECT_FALSE(created.existed());
    ASSERT_EQ(created.size(), 20u);
    for (size_t i = 0; i < created.size(); ++i) {
        ASSERT_EQ(created.data()[i], 0) << i;  // a new block is zero-filled
    }
    // This copies eight bytes: the seven digits and the terminating NUL, so the child can compare
    // the block with strcmp.
    std::memcpy(created.data(), "4194305", 8);

    // Another process opens it, reads what the creator wrote and answers through it.
    ChildProcess reader([&] {
        SharedMemory opened = SharedMemory::open(name);
        // A non-zero return tells the parent, through reader.wait(), that the child could not see
        // the block as written.
        if (!opened.valid() || opened.size() != 20 || std::strcmp(reinterpret_cast<char*>(opened.data()), "4194305") != 0) {
            return 1;
        }
        opened.data()[10] = 'k';
        return 0;
    });
    EXPECT_EQ(reader.wait(), 0);
    // The child's write at offset 10 shows up through the creator's own mapping, so both processes
    // map the same memory.
    EXPECT_EQ(created.data()[10], 'k');

    SharedMemory opened = SharedMemory::open("/" + name);  // the leading slash is optional
    ASSERT_TRUE(opened.valid());
    EXPECT_FALSE(opened.is_creator());
    created.close();
    // After the creator's close, opening by name gives NotFound, even though another handle is
    // still open.
    EXPECT_EQ(SharedMemory::open(name).status(), SharedMemory::Status::NotFound);
    EXPECT_EQ(opened.data()[10], 'k');  // a mapping outlives the name
}

TEST(PlatformSharedMemory, ABlockLeftBehindIsTakenOverAndGrown) {
    const std::string name = unique_name("FINGER_LEFT_BEHIND");
    SharedMemory old = SharedMemory::create(name, 8);
    ASSERT_TRUE(old.valid());
    std::memcpy(old.data(), "old", 4);

    // A second create on a name whose block still exists succeeds with existed() true. The block
    // grows from 8 to 20 bytes: "old" is kept, and byte 19, which lies past the old end, reads as
    // zero.
    SharedMemory taken = SharedMemory::create(name, 20);
    ASSERT_TRUE(taken.valid()) << taken.error();
    EXPECT_TRUE(taken.existed());
    EXPECT_EQ(taken.size(), 20u);
    EXPECT_STREQ(reinterpret_cast<const char*>(taken.data()), "old");
    EXPECT_EQ(taken.data()[19], 0);
    taken.close();
    EXPECT_EQ(SharedMemory::open(name).status(), SharedMemory::Status::NotFound);
}

TEST(PlatformSharedMemory, BadNamesAndMissingBlocksAreReported) {
    // Both create and open refuse these names: empty, a bare slash, a name with an inner slash,
    // and the dot names.
    for (const char* name : {"", "/", "a/b", "/a/b", "..", "."}) {
        EXPECT_EQ(SharedMemory::create(name, 20).status(), SharedMemory::Status::BadName) << name;
        EXPECT_EQ(SharedMemory::open(name).status(), SharedMemory::Status::BadName) << name;
    }
    // A zero size is also reported as BadName and not as a separate status.
    EXPECT_EQ(SharedMemory::create(unique_name("ZERO"), 0).status(), SharedMemory::Status::BadName);
    EXPECT_EQ(SharedMemory::open(unique_name("FINGER_ACTIVEX_FILE")).status(), SharedMemory::Status::NotFound);
}

}  // namespace
}  // namespace cvp
