/*
 * Tests the runtime folder choice and the per-name instance marker. runtime_directory_from takes
 * the given XDG folder only if it is a private directory, and otherwise makes a 0700 fall-back.
 * private_directory refuses symlinks, non-folders, group- or world-writable folders, relative
 * paths and, when run as root, folders owned by another user. The marker tests point
 * XDG_RUNTIME_DIR at a scratch folder. They check that a held name is refused to others until its
 * holder releases it, exits or is killed.
 */
#include "platform/instance/instance_marker.h"
#include "platform/runtime/runtime_dir.h"

#include "child_process.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace cvp {
namespace {

using testing::ChildProcess;
using testing::Pipe;
using testing::ScopedEnv;
using testing::ScratchDir;

constexpr uid_t kNobody = 65534;

// lstat reports a symlink's own mode rather than its target's; the mask keeps the permission and
// special bits.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(PlatformRuntimeDir, UsesXdgRuntimeDirOnlyWhenItIsPrivate) {
    ScratchDir dir;
    const std::string xdg = dir / "xdg";
    const std::string fallback = dir / "fallback";
    ASSERT_EQ(::mkdir(xdg.c_str(), 0700), 0);

    EXPECT_EQ(runtime_directory_from(xdg.c_str(), fallback).path, xdg);
    // A trailing slash is dropped from the accepted path.
    EXPECT_EQ(runtime_directory_from((xdg + "/").c_str(), fallback).path, xdg);

    // 0777 lets others write, so the folder is refused and the fall-back is made instead.
    ASSERT_EQ(::chmod(xdg.c_str(), 0777), 0);
    const FolderResult refusedXdg = runtime_directory_from(xdg.c_str(), fallback);
    EXPECT_EQ(refusedXdg.path, fallback);
    EXPECT_EQ(mode_of(fallback), 0700u);  // created private

    EXPECT_EQ(runtime_directory_from(nullptr, fallback).path, fallback);
    EXPECT_EQ(runtime_directory_from("", fallback).path, fallback);
    // Unset, empty and missing XDG values all lead to the fall-back.
    EXPECT_EQ(runtime_directory_from((dir / "missing").c_str(), fallback).path, fallback);
}

TEST(PlatformRuntimeDir, RefusesFoldersThatOthersCouldWriteOrSwap) {
    ScratchDir dir;
    const std::string target = dir / "target";
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    const std::string link = dir / "link";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    const std::string file = dir / "file";
    ASSERT_EQ(::close(::creat(file.c_str(), 0600)), 0);
    const std::string groupWritable = dir / "group";
    ASSERT_EQ(::mkdir(groupWritable.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(groupWritable.c_str(), 0770), 0);
    const std::string worldWritable = dir / "world";
    ASSERT_EQ(::mkdir(worldWritable.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(worldWritable.c_str(), 01777), 0);

    // A symlink, a plain file, 0770, 01777 with the sticky bit, and a relative path must each fail
    // with an error text.
    for (const std::string& path : {link, file, groupWritable, worldWritable, std::string("relative/dir")}) {
        const FolderResult result = private_directory(path, true);
        EXPECT_FALSE(result.ok()) << path;
        EXPECT_FALSE(result.error.empty()) << path;
    }
    EXPECT_TRUE(private_directory(target, false).ok());

    // Only root can give a folder another owner.
    if (::geteuid() == 0) {
        const std::string foreign = dir / "foreign";
        ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
        ASSERT_EQ(::chown(foreign.c_str(), kNobody, kNobody), 0);
        EXPECT_FALSE(private_directory(foreign, false).ok());
        // The fall-back folder is refused the same way: no usable folder at all.
        EXPECT_FALSE(runtime_directory_from(nullptr, foreign).ok());
    }
}

class PlatformInstanceMarker : public ::testing::Test {
protected:
    ScratchDir dir;
    ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path()};
};

TEST_F(PlatformInstanceMarker, HeldByAnotherProcessUntilThatProcessEnds) {
    // The name must come free both when the holder exits and when it is killed, so freeing it
    // cannot depend on the holder's own cleanup running.
    enum class Ending { Exits, IsKilled };
    for (const Ending ending : {Ending::Exits, Ending::IsKilled}) {
        Pipe ready;
        Pipe finish;
        ChildProcess holder([&] {
            InstanceMarker marker = InstanceMarker::acquire("Finger_Lyra");
            // The child closes its copy of finish's write end, so its get() returns only once the
            // parent closes its end as well.
            finish.close_write();
            ready.put(marker.acquired() ? 'y' : 'n');
            finish.get();  // until the parent closes its end
            return 0;
        });
        // With the child's write end gone, the parent's write end is the last one, and closing it
        // is what lets the child finish.
        finish.close_read();
        ASSERT_EQ(ready.get(), 'y');

        // The child answered y, so another process now holds the name.
        InstanceMarker second = InstanceMarker::acquire("Finger_Lyra");
        EXPECT_EQ(second.state(), InstanceMarker::State::HeldElsewhere);
        EXPECT_TRUE(InstanceMarker::acquire("Finger_Vega").acquired());  // other names are free

        if (ending == Ending::Exits) {
            finish.close_write();
        } else {
            // kill_now ends the child without running its destructors, so the name must come free
            // from the process ending alone.
            holder.kill_now();
        }
        holder.wait();
        EXPECT_TRUE(InstanceMarker::acquire("Finger_Lyra").acquired());
    }
}

TEST_F(PlatformInstanceMarker, SecondHolderInTheSameProcessIsToldAndReleaseFreesIt) {
    InstanceMarker first = InstanceMarker::acquire("Finger_Rigel");
    ASSERT_TRUE(first.acquired()) << first.error();
    // Within one process a second acquire is refused as well and reported as held elsewhere.
    EXPECT_TRUE(InstanceMarker::acquire("Finger_Rigel").held_elsewhere());
    first.release();
    EXPECT_EQ(first.state(), InstanceMarker::State::Released);
    {
        InstanceMarker again = InstanceMarker::acquire("Finger_Rigel");
        EXPECT_TRUE(again.acquired());
    }
    EXPECT_TRUE(InstanceMarker::acquire("Finger_Rigel").acquired());  // the destructor released it
}

TEST_F(PlatformInstanceMarker, NamesCannotPointOutsideTheRuntimeFolder) {
    // Empty names, path separators, dot-leading names, a backslash and a space are all refused, so
    // a name stays one plain file name in the runtime folder.
    for (const char* name : {"", "../Finger_Lyra", "a/b", ".hidden", "..", "Global\\Finger_Lyra", "a b"}) {
        const InstanceMarker marker = InstanceMarker::acquire(name);
        EXPECT_EQ(marker.state(), InstanceMarker::State::Failed) << name;
    }
}

}  // namespace
}  // namespace cvp
