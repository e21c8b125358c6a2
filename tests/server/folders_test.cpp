/*
 * Runs the folder functions on real files: searching by extension, reporting skipped entries,
 * placing a name under another folder, moving without replacing, and writing under a free name.
 * The fixture makes a fresh temporary folder the working directory, so relative paths in the tests
 * land there. The search mode is kept outside the fixture, so a test sets it before searching and
 * teardown puts it back to the plain, non-recursive one.
 */
#include "server/folders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string make_temp(const char* base)
{
    // mkdtemp overwrites the X characters in place, so the pattern is copied into a writable
    // buffer with its own terminating null.
    std::string pattern = std::string(base) + "/folders_test.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    EXPECT_NE(nullptr, mkdtemp(name.data()));
    return name.data();
}

void put(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string get(const std::string& path)
{
    // A missing file and an empty one both come back as an empty string.
    std::stringstream s;
    s << std::ifstream(path).rdbuf();
    return s.str();
}

bool exists(const std::string& path)
{
    // lstat looks at the link itself, so a link whose target is gone still counts as existing.
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class FoldersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = make_temp("/tmp");
        ASSERT_EQ(0, getcwd(old_cwd, sizeof old_cwd) ? 0 : -1);
        ASSERT_EQ(0, chdir(dir.c_str()));
    }
    void TearDown() override
    {
        set_search_tree(false, {});
        // The working directory is left before it is deleted, and the next test starts from the
        // original one.
        ASSERT_EQ(0, chdir(old_cwd));
        std::string rm = "rm -rf '" + dir + "'";
        ASSERT_EQ(0, system(rm.c_str()));
    }
    std::vector<std::string> names(const char* ext)
    {
        std::vector<found_file> found;
        search_tree(ext, &found);
        std::vector<std::string> n;
        for (const found_file& f : found) n.push_back(f.name);
        // Folder order is up to the file system; sorting makes the lists comparable.
        std::sort(n.begin(), n.end());
        return n;
    }
    std::string dir;
    char old_cwd[4096];
};

}  // namespace

TEST_F(FoldersTest, TheTreeWithoutLinksOrExcludedFolders)
{
    ASSERT_EQ(0, mkdir("a", 0755));
    ASSERT_EQ(0, mkdir("a/b", 0755));
    ASSERT_EQ(0, mkdir("out", 0755));
    ASSERT_EQ(0, mkdir("FOLDER.WAV", 0755));
    put("TOP.WAV", "x");
    put("a/MID.wav", "x");
    put("a/b/LOW.WAV", "x");
    put("a/b/LOW.RAW", "x");
    put("out/DONE.WAV", "x");
    // The folder's own name matches the extension, but only the file inside it may be found, and
    // only when the whole tree is searched.
    put("FOLDER.WAV/IN.WAV", "x");
    // If this link were followed, MID.wav and LOW.WAV would turn up a second time under linked/.
    ASSERT_EQ(0, symlink("a", "linked"));
    ASSERT_EQ(0, symlink("TOP.WAV", "LINK.WAV"));
    ASSERT_EQ(0, mkfifo("PIPE.WAV", 0644));

    set_search_tree(false, {});
    EXPECT_EQ((std::vector<std::string>{"TOP.WAV"}), names("WAV"));
    std::vector<skipped_entry> skipped;
    take_skipped(&skipped);
    std::sort(
        skipped.begin(), skipped.end(), [](const skipped_entry& x, const skipped_entry& y) { return x.name < y.name; });
    // The folders a and out and the link named linked do not match the extension, so they are not
    // reported as skipped.
    ASSERT_EQ(3u, skipped.size());
    EXPECT_EQ("FOLDER.WAV", skipped[0].name);
    EXPECT_EQ("a folder", skipped[0].why);
    EXPECT_EQ("a symbolic link", skipped[1].why);
    EXPECT_EQ("PIPE.WAV", skipped[2].name);
    EXPECT_EQ("a FIFO", skipped[2].why);
    // Told once.
    names("WAV");
    skipped.clear();
    take_skipped(&skipped);
    EXPECT_TRUE(skipped.empty());

    set_search_tree(true, {"out"});
    // out/DONE.WAV is absent because out is excluded, and MID.wav shows that the extension matches
    // in either case. Capitals sort before small letters.
    EXPECT_EQ((std::vector<std::string>{"FOLDER.WAV/IN.WAV", "TOP.WAV", "a/MID.wav", "a/b/LOW.WAV"}), names("WAV"));
    EXPECT_EQ((std::vector<std::string>{"a/b/LOW.RAW"}), names("RAW"));
}

TEST_F(FoldersTest, PlacedInKeepsTheLayout)
{
    EXPECT_EQ("A.WAV", placed_in("", "A.WAV"));
    EXPECT_EQ("/srv/out/A.WAV", placed_in("/srv/out", "A.WAV"));
    // A slash at the end of the folder is not doubled, and the subfolders x/y are kept.
    EXPECT_EQ("/srv/out/x/y/A.WAV", placed_in("/srv/out/", "x/y/A.WAV"));
    // The last part of the path is the file's name: deep and deep/er are created, A.MP3 is not.
    ASSERT_EQ(0, make_parent_folders(dir + "/deep/er/A.MP3"));
    struct stat st;
    EXPECT_EQ(0, stat((dir + "/deep/er").c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    put("file", "x");
    EXPECT_EQ(-1, make_parent_folders("file/A.MP3"));
    ASSERT_EQ(0, symlink("/tmp", "link"));
    EXPECT_EQ(-1, make_parent_folders("link/A.MP3"));
    // The link leads to an existing folder, yet it is refused as a parent.
    EXPECT_EQ(ENOTDIR, errno);
}

TEST_F(FoldersTest, MovesNeverReplaceAndCrossFileSystems)
{
    // /dev/shm is another file system than /tmp where both exist.
    std::string other = make_temp("/dev/shm");
    struct stat a, b;
    ASSERT_EQ(0, stat(dir.c_str(), &a));
    ASSERT_EQ(0, stat(other.c_str(), &b));
    // The first round moves within one file system, the second to another device; the second is
    // left out when both folders are on the same device.
    for (const std::string& target : {dir + "/kept", other}) {
        SCOPED_TRACE(target);
        if (target != dir + "/kept") {
            if (a.st_dev == b.st_dev) continue;
        } else {
            ASSERT_EQ(0, mkdir(target.c_str(), 0755));
        }
        std::string data(300000, '\0');
        // The pattern runs through all 256 byte values, zero included, so a copy that is cut short
        // or stops at a null byte compares unequal.
        for (size_t i = 0; i < data.size(); i++) data[i] = (char)(i * 7);
        put("S.WAV", data);
        put(target + "/S.WAV", "an older file");
        std::string to;
        ASSERT_EQ(0, move_to_free_name_of("S.WAV", target + "/S.WAV", &to));
        EXPECT_EQ(target + "/S.WAV.1", to);
        EXPECT_EQ(data, get(to));
        EXPECT_EQ("an older file", get(target + "/S.WAV"));
        EXPECT_FALSE(exists("S.WAV"));
        put("T.WAV", "t");
        EXPECT_EQ(-1, move_no_replace("T.WAV", target + "/S.WAV"));
        EXPECT_EQ(EEXIST, errno);
        EXPECT_EQ("t", get("T.WAV"));
        // Nothing else is left beside the moved file.
        std::string ls = "ls -A '" + target + "' | wc -l > count";
        ASSERT_EQ(0, system(ls.c_str()));
        // The two are S.WAV and S.WAV.1. ls -A also counts hidden leftovers, while count itself is
        // written to the working directory, outside the target.
        EXPECT_EQ("2\n", get("count"));
    }
    // This folder lies outside dir, so teardown does not remove it.
    std::string rm = "rm -rf '" + other + "'";
    ASSERT_EQ(0, system(rm.c_str()));
}

TEST_F(FoldersTest, WriteBesideTakesAFreeName)
{
    std::string written;
    ASSERT_EQ(0, write_beside("A.WAV.reason.txt", "first\n", &written));
    EXPECT_EQ("A.WAV.reason.txt", written);
    ASSERT_EQ(0, write_beside("A.WAV.reason.txt", "second\n", &written));
    EXPECT_EQ("A.WAV.reason.txt.1", written);
    EXPECT_EQ("first\n", get("A.WAV.reason.txt"));
    EXPECT_EQ("second\n", get("A.WAV.reason.txt.1"));
}
