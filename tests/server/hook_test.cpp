/*
 * Starts real shell scripts as hooks and checks what they receive, how their end is reported, the
 * time limit and the queue. A test writes a script into its temporary folder, passes it to
 * hook_run, which returns while the hook may still be running, and then collects the reports
 * through finish(). Pending hooks are state shared by the whole process, so the fixture's tests
 * drain them before teardown deletes the folder. Scripts leave their results beside themselves,
 * under names built from $0.
 */
#include "server/hook.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class HookTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An array rather than a pointer to a literal, because mkdtemp writes the final name into
        // it.
        char name[] = "/tmp/hook_test.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(name));
        dir = name;
    }
    void TearDown() override
    {
        std::string rm = "rm -rf '" + dir + "'";
        ASSERT_EQ(0, system(rm.c_str()));
    }
    std::string script(const std::string& name, const std::string& body)
    {
        std::string path = dir + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        chmod(path.c_str(), 0755);
        return path;
    }
    // Polls until every hook has ended; the reports in the order they ended.
    std::vector<hook_report> finish()
    {
        std::vector<hook_report> all;
        // At most 3000 pauses of 10 ms, about 30 s, so a hook that never ends fails the check
        // below instead of blocking the run.
        for (int i = 0; i < 3000 && hook_poll(&all) > 0; i++) {
            struct timespec pause = {0, 10000000L};
            nanosleep(&pause, nullptr);
        }
        EXPECT_EQ(0, hooks_pending());
        return all;
    }
    std::string read(const std::string& name)
    {
        std::ifstream in(dir + "/" + name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string dir;
};

hook_job job_of(const std::string& source)
{
    hook_job j;
    j.source = source;
    j.result = "";
    j.status = "failed";
    j.reason = "not a WAV file";
    j.seconds = 1.5;
    j.bytes = 1234;
    return j;
}

}  // namespace

TEST_F(HookTest, GetsTheJobInItsEnvironmentAndNoCommandLine)
{
    // Quotes, a command substitution, backquotes, a newline and non-ASCII bytes: the name must
    // reach the hook unchanged, with nothing in it run by a shell.
    const std::string awkward = "a 'b' \"c\"; $(touch x) `id`\nd \xC3\xA9.WAV";
    // $# prints the number of arguments, and the last expansion prints unset only if the variable
    // does not exist at all.
    std::string hook = script("hook",
                              "printf '%s\\n' \"$#\" \"$PELLITOR_SOURCE\" \"$PELLITOR_RESULT\" "
                              "\"$PELLITOR_STATUS\" \"$PELLITOR_REASON\" \"$PELLITOR_SECONDS\" "
                              "\"$PELLITOR_BYTES\" \"${PELLITOR_OTHER-unset}\" > \"$0.env\"\n");
    // Set in the calling process to show that the hook does not inherit it.
    setenv("PELLITOR_OTHER", "from the server", 1);
    hook_report dropped;
    ASSERT_EQ(1, hook_run(hook, job_of(dir + "/" + awkward), HOOK_LIMIT_MS, &dropped));
    unsetenv("PELLITOR_OTHER");
    std::vector<hook_report> r = finish();
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ("exit 0", r[0].ended);
    // The source takes two lines because of its own newline, the empty result leaves a blank line,
    // and 1.5 seconds arrives as 1.50.
    EXPECT_EQ("0\n" + dir + "/" + awkward + "\n\nfailed\nnot a WAV file\n1.50\n1234\nunset\n", read("hook.env"));
    struct stat st;
    EXPECT_NE(0, stat((dir + "/x").c_str(), &st));
}

TEST_F(HookTest, EndsAreReported)
{
    // A hook ended by a signal has exit status -1. A null first_line marks the large output, whose
    // line of 5000000 x is expected cut to 200. The tab in the second case comes back as a
    // question mark.
    struct {
        const char* body;
        const char* ended;
        const char* first_line;
        int exit_status;
    } cases[] = {
        {"echo 'first line'; echo second; exit 3\n", "exit 3", "first line", 3},
        {"printf 'no newline\\tat all'\n", "exit 0", "no newline?at all", 0},
        {"echo to stderr >&2; kill -SEGV $$\n", "killed by SIGSEGV", "to stderr", -1},
        // Far more than a pipe holds: the hook is never stuck on its output.
        {"head -c 5000000 /dev/zero | tr '\\0' x; echo; echo done\n", "exit 0", nullptr, 0},
    };
    for (const auto& c : cases) {
        hook_report dropped;
        // The script h is rewritten each round, which is fine only because finish() has waited for
        // the previous hook.
        ASSERT_EQ(1, hook_run(script("h", c.body), job_of("S.WAV"), HOOK_LIMIT_MS, &dropped));
        std::vector<hook_report> r = finish();
        ASSERT_EQ(1u, r.size()) << c.body;
        EXPECT_EQ(c.ended, r[0].ended) << c.body;
        EXPECT_EQ(c.exit_status, r[0].exit_status) << c.body;
        if (c.first_line)
            EXPECT_EQ(c.first_line, r[0].first_line) << c.body;
        else
            EXPECT_EQ(std::string(200, 'x'), r[0].first_line);
        EXPECT_EQ("S.WAV", r[0].job.source);
    }
}

TEST_F(HookTest, AHookThatHangsIsKilledWithWhatItStarted)
{
    // The shell records the pid of its background sleep and then waits for it, so the limit has to
    // end two processes, not one.
    std::string hook = script("hang", "sleep 300 &\necho $! > \"$0.child\"\necho waiting\nwait\n");
    hook_report dropped;
    ASSERT_EQ(1, hook_run(hook, job_of("S.WAV"), 500, &dropped));
    // The server goes on at once: the hook is still running.
    EXPECT_EQ(1, hooks_pending());
    std::vector<hook_report> r = finish();
    ASSERT_EQ(1u, r.size());
    // The limit of 500 ms is printed in whole seconds, hence 0.
    EXPECT_EQ("killed after the time limit of 0 s", r[0].ended);
    EXPECT_EQ("waiting", r[0].first_line);
    pid_t child = (pid_t)atoi(read("hang.child").c_str());
    // atoi gives 0 for an empty file, so this also catches a script killed before it wrote the
    // pid.
    ASSERT_GT(child, 0);
    // Gone, or a zombie that nobody has reaped yet.
    std::ifstream stat_file("/proc/" + std::to_string(child) + "/stat");
    std::string pid_field, comm, state;
    // The first three fields are pid, command and state. If the process is gone the file cannot be
    // read and there is nothing to check.
    if (stat_file >> pid_field >> comm >> state) {
        EXPECT_EQ("Z", state);
    }
}

TEST_F(HookTest, AProgramThatCannotRun)
{
    hook_report dropped;
    // hook_run still returns 1 here: the failure shows up later, as exit status 127 with the
    // message as first line.
    ASSERT_EQ(1, hook_run(dir + "/missing", job_of("S.WAV"), HOOK_LIMIT_MS, &dropped));
    std::string text = dir + "/text";
    // Written without script(), so the file exists but has no execute permission.
    std::ofstream(text) << "echo not a program\n";
    ASSERT_EQ(1, hook_run(text, job_of("S.WAV"), HOOK_LIMIT_MS, &dropped));
    std::vector<hook_report> r = finish();
    ASSERT_EQ(2u, r.size());
    for (const hook_report& h : r) {
        EXPECT_EQ("exit 127", h.ended);
        // Position 0 means the line begins with this text. Only the shared folder is compared, as
        // either hook may end first.
        EXPECT_EQ(0u, h.first_line.find("pellitor: cannot run " + dir + "/")) << h.first_line;
    }
}

TEST_F(HookTest, ManyJobsWaitTheirTurn)
{
    std::string hook = script("count", "echo \"$PELLITOR_SOURCE\" >> \"$0.list\"\n");
    // Eight more than may run at once, so some have to queue; hook_run accepts those too.
    const int n = MAX_RUNNING_HOOKS + 8;
    for (int i = 0; i < n; i++) {
        hook_report dropped;
        ASSERT_EQ(1, hook_run(hook, job_of("S" + std::to_string(i)), HOOK_LIMIT_MS, &dropped));
    }
    EXPECT_EQ((size_t)n, finish().size());
    std::string list = read("count.list");
    // Hooks may end in any order, so the lines are counted, not compared.
    EXPECT_EQ(n, (int)std::count(list.begin(), list.end(), '\n'));
}

TEST(HookLog, Entry)
{
    hook_report r;
    // The newline in the name must become a question mark, or it would break the entry's line
    // layout.
    r.job = job_of("A\nB.WAV");
    r.ended = "exit 2";
    r.first_line = "curl: (7) Failed to connect";
    r.exit_status = 2;
    EXPECT_EQ(
        "Hook: A?B.WAV\n"
        "      Job       : failed\n"
        "      Hook      : exit 2\n"
        "      First line: curl: (7) Failed to connect\n\n",
        hook_log_text(r));
}
