#include "server/platform.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include "server/jobs.h"

namespace {

TEST(Platform, MatchesExtension)
{
    const struct {
        const char* name;
        int match;
    } cases[] = {{"A.WAV", 1},
                 {"a.wav", 1},
                 {"b.WaV", 1},
                 {"x y.wav", 1},
                 {"a.b.wav", 1},
                 {".wav", 1},
                 {"wav", 0},
                 {"a.wave", 0},
                 {"awav", 0},
                 {"a.wav.txt", 0},
                 {"", 0},
                 {"a.RAW", 0}};
    for (const auto& c : cases) EXPECT_EQ(matches_extension(c.name, "WAV"), c.match) << c.name;
    EXPECT_EQ(matches_extension("z.raw", "RAW"), 1);
}

// The command interpreter is $COMSPEC when set, else /bin/sh; the exit
// status comes back, and a child killed by a signal counts as failed.
TEST(Platform, CommandInterpreter)
{
    unsetenv("COMSPEC");
    EXPECT_EQ(system_command("exit 7"), 7);
    EXPECT_EQ(system_command("true"), 0);
    EXPECT_EQ(system_command("kill -9 $$"), SIGNAL_STATUS + SIGKILL);

    char tmpl[] = "/tmp/srv_shell_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    std::string shell = dir + "/myshell";
    std::ofstream(shell) << "#!/bin/sh\necho \"$1 $2\" > " << dir << "/used\nexec /bin/sh \"$@\"\n";
    chmod(shell.c_str(), 0755);
    setenv("COMSPEC", shell.c_str(), 1);
    EXPECT_EQ(system_command("exit 3"), 3);
    std::ifstream used(dir + "/used");
    std::string line;
    std::getline(used, line);
    EXPECT_EQ(line, "-c exit 3");
    setenv("COMSPEC", (dir + "/missing").c_str(), 1);
    EXPECT_EQ(system_command("true"), 127);
    setenv("COMSPEC", "", 1);
    EXPECT_EQ(system_command("exit 4"), 4);
    unsetenv("COMSPEC");
    std::string rm = "rm -rf " + dir;
    EXPECT_EQ(system(rm.c_str()), 0);
}

// The server ignores SIGPIPE; its children start with the default action,
// so a command whose reader has gone ends as it would from a shell.
TEST(Platform, ChildrenDoNotInheritAnIgnoredSigpipe)
{
    unsetenv("COMSPEC");
    void (*was)(int) = signal(SIGPIPE, SIG_IGN);
    const char* const self_pipe = "kill -PIPE $$; exit 0";
    EXPECT_EQ(system_command(self_pipe), SIGNAL_STATUS + SIGPIPE);
    int64_t id = system_start(self_pipe);
    ASSERT_GT(id, 0);
    int status = 0;
    while (!system_poll(id, &status)) usleep(1000);
    EXPECT_EQ(status, SIGNAL_STATUS + SIGPIPE);
    signal(SIGPIPE, was);
}

// A started command, and whatever it starts, ends with the server however
// the server ends: here a server killed outright while its encoder (a
// grandchild of the interpreter) runs.
TEST(Platform, CommandsDieWithTheirServer)
{
    char tmpl[] = "/tmp/srv_orphan_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    std::string pid_file = dir + "/pid";
    unsetenv("COMSPEC");
    pid_t server = fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        std::string command =
            "sleep 60 & echo $! > " + pid_file + ".tmp; mv " + pid_file + ".tmp " + pid_file + "; wait";
        if (system_start(command.c_str()) < 0) _exit(1);
        for (int i = 0; i < 500 && access(pid_file.c_str(), F_OK) != 0; i++) usleep(10000);
        kill(getpid(), SIGKILL);
        _exit(2);
    }
    int status = 0;
    waitpid(server, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    long encoder = 0;
    std::ifstream(pid_file) >> encoder;
    ASSERT_GT(encoder, 0);
    bool gone = false;
    for (int i = 0; i < 500 && !gone; i++) {
        // A zombie whose parent has gone too is reaped by init at once.
        gone = kill((pid_t)encoder, 0) != 0;
        if (!gone) usleep(10000);
    }
    EXPECT_TRUE(gone);
    if (!gone) kill((pid_t)encoder, SIGKILL);
    std::string rm = "rm -rf " + dir;
    EXPECT_EQ(system(rm.c_str()), 0);
}

// A file that a process holds open for writing is seen as such; one open
// for reading only is not.
TEST(Platform, WritersAreSeen)
{
    char tmpl[] = "/tmp/srv_writer_XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(held_for_writing(tmpl), 1);
    close(fd);
    forget_writers();
    EXPECT_EQ(held_for_writing(tmpl), 0);
    int reader = open(tmpl, O_RDONLY);
    forget_writers();
    EXPECT_EQ(held_for_writing(tmpl), 0);
    close(reader);
    unlink(tmpl);
    EXPECT_GT(process_start_time(getpid()), 0);
    EXPECT_EQ(process_start_time(-5), -1);
}

// Tick times stay exact however long the server runs: 596591 ticks of the
// PC timer are 32768 s, and a server checks for days on end.
TEST(Platform, TickTimes)
{
    const struct {
        int64_t ticks;
        int64_t ns;
    } cases[] = {{0, 0},
                 {1, 54925401},
                 {18, 988657220},
                 {596591, 32768000000000LL},
                 {140738, 7730091107643LL},
                 {596591LL * 30 + 1, 30 * 32768000000000LL + 54925401}};
    for (const auto& c : cases) EXPECT_EQ(tick_offset_ns(c.ticks), c.ns) << c.ticks;
}

TEST(Platform, KeepSourceOfAMissingFile)
{
    std::string kept = "unchanged";
    EXPECT_EQ(keep_source("/nonexistent/dir/X.WAV", "wac", &kept), 0);
    EXPECT_EQ(kept, "unchanged");
}

// A program dropped into the working folder (the watched one) never runs in
// place of the encoder: relative PATH entries are neither searched nor kept.
TEST(Platform, LocateProgramSkipsRelativePathEntries)
{
    char scratch[] = "/tmp/locate.XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    const std::string dir = scratch;
    ASSERT_EQ(mkdir((dir + "/bin").c_str(), 0755), 0);
    for (const char* planted : {"/planted-tool", "/bin/planted-tool"}) {
        std::ofstream(dir + planted) << "#!/bin/sh\n";
        ASSERT_EQ(chmod((dir + planted).c_str(), 0755), 0);
    }
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    const char* old_path = getenv("PATH");
    const std::string saved = old_path ? old_path : "";
    ASSERT_EQ(chdir(scratch), 0);

    const struct {
        const char* path;
        const char* name;
        int found;
        const char* kept;
    } cases[] = {
        {".:bin::/usr/bin", "planted-tool", 0, "/usr/bin"},
        {"", "planted-tool", 0, ""},
        {"/usr/bin:.", "sh", 1, "/usr/bin"},
        {"/usr/bin:/bin", "sh", 1, "/usr/bin:/bin"},
    };
    for (const auto& c : cases) {
        setenv("PATH", c.path, 1);
        EXPECT_EQ(locate_program(c.name), c.found) << c.path;
        const char* now = getenv("PATH");
        EXPECT_EQ(std::string(now ? now : ""), c.kept) << c.path;
    }
    setenv("PATH", saved.c_str(), 1);
    ASSERT_EQ(chdir(before), 0);
    std::remove((dir + "/planted-tool").c_str());
    std::remove((dir + "/bin/planted-tool").c_str());
    rmdir((dir + "/bin").c_str());
    rmdir(scratch);
}

}  // namespace
