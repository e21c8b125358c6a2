/*
 * Exercises the folder watch on a scratch folder. watch_start chooses inotify or polling,
 * watch_read turns pending events into waiting candidates, and watch_due tells whether a candidate
 * has been left alone long enough. The tests pass the time in, so the quiet time goes by without
 * sleeping. The watch is state shared by the whole process, which is why the fixture stops it
 * after each test.
 */
#include "server/watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int64_t QUIET = 10000;

// Wall clock time in milliseconds, because it has to be comparable with the modification times of
// files.
int64_t now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000L;
}

class WatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/watch_test.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(name));
        dir = name;
    }
    void TearDown() override
    {
        watch_stop();
        std::string rm = "rm -rf '" + dir + "'";
        ASSERT_EQ(0, system(rm.c_str()));
    }
    void write_file(const std::string& name)
    {
        int fd = open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(4, write(fd, "RIFF", 4));
        close(fd);
    }
    std::string dir;
};

}  // namespace

TEST_F(WatchTest, AClosedOrMovedInFileIsDueAfterTheQuietTime)
{
    std::string how;
    ASSERT_EQ(WATCH_INOTIFY, watch_start(dir, false, &how));
    EXPECT_EQ("inotify", how);
    // Still open for writing: no candidate yet.
    int open_fd = open((dir + "/OPEN.WAV").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(open_fd, 0);
    ASSERT_EQ(1, write(open_fd, "x", 1));
    write_file("A.WAV");
    // Written elsewhere, then moved in.
    std::string outside = dir + ".B.WAV";
    // The name lies beside the watched folder, on the same file system, so the rename is a real
    // move and the watch sees only the finished file arrive.
    FILE* f = fopen(outside.c_str(), "w");
    ASSERT_NE(nullptr, f);
    fclose(f);
    ASSERT_EQ(0, rename(outside.c_str(), (dir + "/B.WAV").c_str()));
    // Other names start nothing.
    write_file("pellitor.log");
    write_file("A.MP3");
    write_file("lower.raw");
    int64_t t = now_ms();
    watch_read(t);
    // A.WAV, B.WAV and lower.raw; OPEN.WAV has not been closed yet.
    EXPECT_EQ(3, watch_waiting());
    EXPECT_EQ(0, watch_due(t, QUIET));
    // The result is a yes or no and not a count: one call answers 1 for all three candidates and
    // takes them off the list.
    EXPECT_EQ(1, watch_due(t + QUIET + 1000, QUIET));
    EXPECT_EQ(0, watch_waiting());
    close(open_fd);
    watch_read(now_ms());
    EXPECT_EQ(1, watch_waiting());
    // A candidate that is gone by its time starts nothing.
    unlink((dir + "/OPEN.WAV").c_str());
    EXPECT_EQ(0, watch_due(now_ms() + QUIET + 1000, QUIET));
}

TEST_F(WatchTest, ACandidateChangedAgainWaitsAgain)
{
    std::string how;
    ASSERT_EQ(WATCH_INOTIFY, watch_start(dir, false, &how));
    write_file("A.WAV");
    int64_t t = now_ms();
    watch_read(t);
    // Written again later, without a close event read yet.
    struct timespec later[2] = {{(time_t)((t + 5000) / 1000), 0}, {(time_t)((t + 5000) / 1000), 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, (dir + "/A.WAV").c_str(), later, 0));
    // The file's own time is now about t + 5000, so at t + 10100 it has been quiet for only some 5
    // to 6 seconds of the 10 and stays waiting. At t + 16000 at least 11 seconds have passed.
    EXPECT_EQ(0, watch_due(t + QUIET + 100, QUIET));
    EXPECT_EQ(1, watch_waiting());
    EXPECT_EQ(1, watch_due(t + 5000 + QUIET + 1000, QUIET));
}

TEST_F(WatchTest, SubfoldersWithoutLinks)
{
    ASSERT_EQ(0, mkdir((dir + "/sub").c_str(), 0755));
    ASSERT_EQ(0, mkdir((dir + "/sub/deeper").c_str(), 0755));
    // Following this link would lead back to the top folder without end.
    ASSERT_EQ(0, symlink(dir.c_str(), (dir + "/loop").c_str()));
    ASSERT_EQ(0, symlink((dir + "/sub").c_str(), (dir + "/sub/link").c_str()));
    std::string how;
    ASSERT_EQ(WATCH_INOTIFY, watch_start(dir, true, &how));
    EXPECT_EQ("inotify, on the folder and the 2 folders below it", how);
    std::vector<std::string> folders = watched_folders();
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ((std::vector<std::string>{".", "sub", "sub/deeper"}), folders);
    // A folder made later is watched too, and looked through at once.
    ASSERT_EQ(0, mkdir((dir + "/sub/new").c_str(), 0755));
    watch_read(now_ms());
    // Due without any quiet time: files put into the new folder before its watch was in place
    // cause no event, so only a look through it finds them.
    EXPECT_EQ(1, watch_due(now_ms(), QUIET));
    write_file("sub/new/C.WAV");
    write_file("sub/deeper/D.WAV");
    int64_t t = now_ms();
    watch_read(t);
    EXPECT_EQ(2, watch_waiting());
    EXPECT_EQ(1, watch_due(t + QUIET + 1000, QUIET));
    // Without recurse only the folder itself.
    ASSERT_EQ(WATCH_INOTIFY, watch_start(dir, false, &how));
    EXPECT_EQ((std::vector<std::string>{"."}), watched_folders());
}

TEST(Watch, AFolderThatCannotBeWatchedIsPolled)
{
    std::string how;
    EXPECT_EQ(WATCH_POLLING, watch_start("/nonexistent/folder", false, &how));
    // Only the start is compared, since the reason in the brackets comes from the system.
    EXPECT_EQ(0u, how.find("polling: the folder cannot be watched ("));
    EXPECT_EQ(WATCH_POLLING, watch_mode());
    EXPECT_EQ(0, watch_due(0, 0));
}

TEST(Watch, LocalFileSystemsAreNoNetwork)
{
    EXPECT_EQ(nullptr, network_file_system("/tmp"));
    EXPECT_EQ(nullptr, network_file_system("/proc"));
    // A missing folder gives nullptr too, so that result does not prove that the folder exists.
    EXPECT_EQ(nullptr, network_file_system("/nonexistent/folder"));
}
