/*
 * Checks the line log in two ways. Eight threads share one LineLog and append 200 long lines each.
 * The file is then split at every CRLF, and each expected line must be there exactly once, whole.
 * A second test checks append_line: the first line creates the file, a missing folder fails only
 * that call, and a custom line ending is honoured.
 */
#include "platform/core/io.h"
#include "platform/log/line_log.h"

#include "scratch.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace cvp {
namespace {

using testing::ScratchDir;

// Each line is unique per thread and line number, and its filler length differs per thread. Thread
// 2, for example, gets 374 copies of 'c', so two mixed writes cannot match any expected line.
std::string line_text(int thread, int line) {
    // Long lines make a torn or interleaved write likely to show.
    return "thread " + std::to_string(thread) + " line " + std::to_string(line) + " " +
           std::string(300 + thread * 37, static_cast<char>('a' + thread));
}

TEST(PlatformLineLog, LinesFromSeveralThreadsStandWholeAndOnce) {
    ScratchDir dir;
    const LineLog log(dir / "FINGER20240101.txt");
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value so each thread keeps its own number. log is shared by reference
        // and outlives the threads because all are joined before reading.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                EXPECT_TRUE(log.append(line_text(t, i)));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }

    std::string content;
    ASSERT_TRUE(read_whole_file(log.path(), &content));
    std::set<std::string> expected;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kLines; ++i) {
            expected.insert(line_text(t, i));
        }
    }
    std::multiset<std::string> found;
    size_t start = 0;
    while (start < content.size()) {
        // Every record must end in CRLF, so a final fragment without one fails here instead of
        // being counted.
        const size_t end = content.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "last line without its ending";
        found.insert(content.substr(start, end - start));
        start = end + 2;
    }
    // There are 1600 expected lines. A multiset larger than the set reveals a line written twice,
    // even if the set comparison below still matches.
    EXPECT_EQ(found.size(), expected.size());
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), expected);
}

TEST(PlatformLineLog, FirstLineCreatesTheFileAndAMissingFolderLosesTheLineOnly) {
    ScratchDir dir;
    const std::string path = dir / "day.txt";
    EXPECT_TRUE(append_line(path, "2024-01-01 10:00:00 : 第一"));
    std::string content;
    ASSERT_TRUE(read_whole_file(path, &content));
    EXPECT_EQ(content, "2024-01-01 10:00:00 : 第一\r\n");

    EXPECT_FALSE(append_line(dir / "LogFiles/day.txt", "lost"));
    // The third argument replaces the default CRLF, so this line ends in a bare LF.
    EXPECT_TRUE(append_line(path, "next", "\n"));
    ASSERT_TRUE(read_whole_file(path, &content));
    EXPECT_EQ(content, "2024-01-01 10:00:00 : 第一\r\nnext\n");
}

}  // namespace
}  // namespace cvp
