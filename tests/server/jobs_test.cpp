/*
 * Exercises a job server's directory check, log, claims and source disposal in a scratch
 * directory, with a clock set by hand and a shell function answering to the encoder's name. The
 * Jobs fixture moves into a fresh temporary directory, routes clock and commands through hooks()
 * and starts a log; a test then makes files of a chosen age, calls check_for_jobs() and compares
 * the directory, the log, the captured screen and the recorded commands. Pure text and time rules
 * are tested without the fixture. The helpers and tests share namespace-level variables such as
 * fake_now, commands and encoder_body, which SetUp puts back, so a test changes them after the
 * fixture is up. File ages are counted from fake_now, so the clock must be right before a file is
 * made.
 */
#include "server/jobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <fstream>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "server/params.h"
#include "server/platform.h"
#include "server/screen.h"
#include "server/timer.h"

namespace {

// --- fixed clock ------------------------------------------------------------
const int64_t DAY_START_MS = 1700000000000LL;  // the fixed day's midnight
// Read by fixed_clock() and by the helpers that date files. A file written without set_age() or
// make_file() carries the machine's real time instead, which lies after this clock, so the server
// sees a negative age and does not count it as settled.
clock_reading fake_now;

void set_time(int h, int m, int s, int cc)
{
    fake_now.year = 2024;
    fake_now.month = 3;
    fake_now.day = 7;
    fake_now.day_of_week = 4;
    fake_now.hour = h;
    fake_now.minute = m;
    fake_now.second = s;
    fake_now.hundredths = cc;
    fake_now.epoch_ms = DAY_START_MS + (int64_t)seconds_of_day(h, m, s) * 1000 + cc * 10;
}

// Moves the clock through the seconds elapsed since DAY_START_MS rather than through the hour
// field, so a step may cross midnight: 23:59:58 plus 4 gives second 86402, which shows as
// 00:00:02. The date fields do not move on.
void advance(int seconds)
{
    int64_t t = (fake_now.epoch_ms - DAY_START_MS) / 1000 + seconds;
    set_time((int)(t / 3600 % 24), (int)(t / 60 % 60), (int)(t % 60), fake_now.hundredths);
    // set_time() has just computed epoch_ms from the wrapped hour, which after midnight would lie
    // a day too early. Writing it again from the unwrapped seconds keeps durations and file ages
    // growing.
    fake_now.epoch_ms = DAY_START_MS + t * 1000 + fake_now.hundredths * 10;
}

void fixed_clock(clock_reading* now) { *now = fake_now; }

// --- stand-in encoder ---------------------------------------------------------
// The command goes through the real shell with Tovik defined as a function
// that records its arguments, so quoting is tested where it matters.
std::vector<std::string> commands;
std::vector<bool> handler_out;  // whether the tick handler was out during each job
// How far the fake clock moves while one command runs; zero makes a job start and end at the same
// time.
int encode_seconds = 0;
std::string encoder_body = "";  // extra shell code after the recording
// Name of a file to unlink as a command starts, for a source that vanishes after the search has
// found it. Empty means none.
std::string remove_during_job;

// Stands behind the run_command hook. It first records the command and the state of the timer,
// then lets the encode time pass, and at last runs the command in the shell; the shell's status
// goes back to the server, so a failing encoder_body is seen as a failing encoder.
int stand_in_command(const char* command)
{
    commands.push_back(command);
    // Sampled here because the handler is in place again once check_for_jobs() returns; from
    // inside the command is the one time a test can see it taken out.
    handler_out.push_back(get_tick_handler() == saved_tick_handler);
    advance(encode_seconds);
    if (!remove_during_job.empty()) unlink(remove_during_job.c_str());
    // The output name is the fourth argument when -sr and a rate stand behind the input, otherwise
    // the second. Two frames of 4 header bytes and 413 zeros are written, 417 bytes each.
    // encoder_body runs inside the function after that, so it can use $1 and $o and end with
    // return; it must close with a semicolon because a brace follows.
    std::string script =
        "Tovik() { for a in \"$@\"; do printf '[%s]' \"$a\"; done >> args.txt; echo >> args.txt; "
        "if [ \"$2\" = -sr ]; then o=$4; else o=$2; fi; "
        "for f in 1 2; do printf '\\377\\373\\220\\000'; head -c 413 /dev/zero; done > \"$o\"; " +
        encoder_body + " }; " + command;
    return system_command(script.c_str());
}

// A directory search in an order of the test's choosing.
std::vector<std::string> listed;
// Filters the names in listed by extension and by whether the file can be probed, so a name that
// is gone is dropped without an error. It appends to out without clearing it and returns the
// number it added.
int listed_search(const char* extension, std::vector<found_file>* out)
{
    int n = 0;
    for (const std::string& name : listed) {
        found_file f;
        if (matches_extension(name.c_str(), extension) && system_probe(name.c_str(), &f)) {
            out->push_back(f);
            n++;
        }
    }
    return n;
}

// A missing file reads as an empty string, the same as an empty one, so tests for which the
// difference matters call exists() as well.
std::string read_file(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// access() follows symbolic links, so a link that points nowhere counts as absent here. Tests that
// care about the link itself use lstat().
bool exists(const std::string& name) { return access(name.c_str(), F_OK) == 0; }

// Declared ahead because LeftoversOfADeadServerAreSetStraight uses it before its definition. An
// empty host stands for this machine's own name.
std::string claim_of(long pid, long long start, const std::string& source, const std::string& host = "");

// The encoder writes a temporary result of a name that holds the server's
// process id; the tests read it as PART.
std::string named_parts(const std::string& text)
{
    // Matches the prefix, 16 hex digits and two decimal numbers, so
    // .pellitor-part.0123456789abcdef.4711.1 becomes PART. Without this no expected text could be
    // written down, as the process id differs from run to run.
    return std::regex_replace(text, std::regex("\\.pellitor-part\\.[0-9a-f]{16}\\.[0-9]+\\.[0-9]+"), "PART");
}

// Appends the value with its low byte first, as RIFF files want it: 1000 becomes E8 03 00 00.
void put32(std::string* s, uint32_t v)
{
    for (int i = 0; i < 4; i++) s->push_back((char)(v >> (8 * i) & 0xFF));
}

// What make_file writes: a WAV name gets a 44.1 kHz stereo WAV header of
// its own in front of the bytes, in the same total size.
std::string content_of(const std::string& name, size_t size)
{
    // The header takes 44 bytes and one stereo 16-bit sample pair 4 more, so below 48 there is no
    // room for audio. A smaller WAV name therefore gets plain x bytes, which
    // ResultAndFailureFolders uses to make a source that is not a WAV file.
    if (size < 48 || !matches_extension(name.c_str(), "WAV")) return std::string(size, 'x');
    std::string s = "RIFF";
    // The RIFF size leaves out its own 8 leading bytes: a file of 1000 bytes says 992 here and 956
    // in the data chunk below. Both must match the real length, or the server would take the file
    // for an unfinished upload.
    put32(&s, (uint32_t)size - 8);
    s += "WAVEfmt ";
    put32(&s, 16);
    // Two 16-bit fields packed into one little-endian word: format 1 (PCM) in the low half and 2
    // channels in the high half. The word with 4 and 16 further down packs bytes per sample pair
    // and bits per sample in the same way.
    put32(&s, 1 | 2 << 16);
    put32(&s, 44100);
    // Bytes per second: 44100 pairs of two 16-bit samples, 176400 in all. ShortResultFails builds
    // exactly one second from this number.
    put32(&s, 44100 * 4);
    put32(&s, 4 | 16 << 16);
    s += "data";
    put32(&s, (uint32_t)size - 44);
    return s + std::string(size - 44, 'x');
}

// Changes the times of an existing file and leaves its content alone. It has to come after the
// last write, since writing sets the modification time to the real clock.
void set_age(const std::string& name, int64_t age_ms)
{
    int64_t t = fake_now.epoch_ms - age_ms;
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = (time_t)(t / 1000);
    times[0].tv_nsec = times[1].tv_nsec = (long)(t % 1000) * 1000000L;
    // AT_SYMLINK_NOFOLLOW dates the link itself, not its target; LINKED.WAV depends on this to
    // look settled in its own right.
    utimensat(AT_FDCWD, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// A file of the given size, last modified age_ms before the fixed clock.
void make_file(const std::string& name, size_t size, int64_t age_ms)
{
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file. Were it still open at utimensat() below, the late write would replace the chosen time
    // with the real one. An existing file of the name is truncated.
    std::ofstream(name, std::ios::binary) << content_of(name, size);
    int64_t t = fake_now.epoch_ms - age_ms;
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = (time_t)(t / 1000);
    times[0].tv_nsec = times[1].tv_nsec = (long)(t % 1000) * 1000000L;
    utimensat(AT_FDCWD, name.c_str(), times, 0);
}

// Gives a test its own directory, default parameters, fixed time, installed timer and a log that
// has already been started. The working directory and the hooks belong to the process, so tests of
// this fixture cannot run side by side in one process.
class Jobs : public ::testing::Test {
protected:
    // Where TearDown goes back to; the scratch directory has to be left before it is deleted.
    std::string old_dir;
    std::string dir;
    // Collects screen output from SetUp onward, so a test that compares the whole text clears it
    // first.
    std::string screen;

    // The order matters: the directory comes before the log and the files, which have relative
    // names; reset_hooks() comes before the hooks set here, or it would undo them; and the clock
    // is set before log_server_start(), which writes the time into the log's first line.
    void SetUp() override
    {
        char cwd[4096];
        old_dir = getcwd(cwd, sizeof cwd) ? cwd : "/";
        // mkdtemp() writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/srv_jobs_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_EQ(chdir(dir.c_str()), 0);
        reset_hooks();
        hooks()->read_clock = fixed_clock;
        hooks()->run_command = stand_in_command;
        // With this pair of hooks a started job still goes through run_command. That is why
        // LogByteForByte needs to replace that one hook to change how long its jobs take.
        hooks()->start_command = start_by_run_command;
        hooks()->poll_command = poll_finished;
        screen_capture(&screen);
        set_silent_platform(1);
        commands.clear();
        handler_out.clear();
        encode_seconds = 0;
        encoder_body = "";
        remove_during_job.clear();
        listed.clear();
        set_params({});
        set_time(13, 5, 7, 25);
        // Clears what an earlier test may have left, so that install_timer() starts from a known
        // handler, the one stand_in_command() later expects to see while a job runs.
        set_tick_handler(nullptr);
        install_timer();
        ASSERT_EQ(log_server_start(), 0);
    }
    // The capture points at a member of this object, so it is switched off before the object goes
    // away. The hooks go back to their defaults here too, so the tests without the fixture do not
    // run with them.
    void TearDown() override
    {
        remove_timer();
        screen_capture(nullptr);
        reset_hooks();
        // If the way back fails, the process is still inside the scratch directory, and the
        // directory is then left on disk rather than deleted from under it.
        if (chdir(old_dir.c_str()) != 0) return;
        std::filesystem::remove_all(dir);
    }
    // Puts a program name in front, because parse_parameters() takes an argument vector whose
    // first entry is skipped as such. A call starts from the defaults again: in EncoderCommands
    // the -crc and 64000 of one case do not show up in the next.
    static void set_params(std::vector<const char*> args)
    {
        args.insert(args.begin(), "pellitor");
        parse_parameters((int)args.size(), args.data());
    }
};

// Two digits are a minimum width, not a cut: 100 keeps all three.
TEST(JobText, TwoDigits)
{
    const struct {
        int n;
        const char* text;
    } cases[] = {{0, "00"}, {5, "05"}, {9, "09"}, {10, "10"}, {59, "59"}, {99, "99"}, {100, "100"}};
    for (const auto& c : cases) EXPECT_EQ(two_digits(c.n), c.text) << c.n;
}

// The range of a day is 0 to 86399. 12:34:56 is 43200 + 2040 + 56 = 45296.
TEST(JobText, SecondsOfDay)
{
    const struct {
        int h, m, s;
        int32_t value;
    } cases[] = {{0, 0, 0, 0}, {0, 0, 59, 59}, {1, 0, 0, 3600}, {12, 34, 56, 45296}, {23, 59, 59, 86399}};
    for (const auto& c : cases) EXPECT_EQ(seconds_of_day(c.h, c.m, c.s), c.value);
}

// The weekday is taken from its own field and not computed from the date, so a caller that fills a
// clock_reading has to set both. The second half shows it by pairing a date with a weekday of the
// test's choosing.
TEST(JobText, ClockAndDate)
{
    set_time(9, 5, 3, 7);
    EXPECT_EQ(clock_text(fake_now), "09:05:03.07");
    EXPECT_EQ(date_text(fake_now), "Thursday, 3/7/2024");
    fake_now.day_of_week = 0;
    fake_now.month = 12;
    fake_now.day = 31;
    EXPECT_EQ(date_text(fake_now), "Sunday, 12/31/2024");
}

// The extension is replaced whatever its case, and the rest of the name, blanks included, is kept.
// printable() turns the newline, the escape character and DEL into question marks, so a file name
// cannot move the cursor or break a log line.
TEST(JobText, Names)
{
    EXPECT_EQ(output_name_of("FOO.WAV"), "FOO.MP3");
    EXPECT_EQ(output_name_of("a b.raw"), "a b.MP3");
    EXPECT_EQ(renamed_name_of("FOO.WAV", "wac"), "FOO.wac");
    EXPECT_EQ(renamed_name_of("x.RAW", "rac"), "x.rac");
    EXPECT_EQ(printable("a\nb\x1b[2Jc\x7f"), "a?b?[2Jc?");
}

// Every name survives the shell unchanged and runs nothing.
TEST(JobText, ShellQuoteRoundTrip)
{
    const char* names[] = {"plain",
                           "a b",
                           "it's",
                           "$(touch pwned)",
                           "`touch pwned`",
                           "a;b|c&d>e<f",
                           "\"q\"",
                           "back\\slash",
                           "new\nline",
                           "*?[a]",
                           "-x",
                           "",
                           "~root",
                           "!!",
                           "''",
                           "$HOME"};
    for (const char* name : names) {
        // printf %s adds nothing of its own, so what comes back through the pipe is exactly the
        // word the shell made of the quoted name, embedded newline included.
        std::string cmd = "printf %s " + shell_quote(name);
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string got;
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) got.append(buf, n);
        // A zero status shows that the quoted text was also complete shell syntax; an unbalanced
        // quote would fail here.
        EXPECT_EQ(pclose(p), 0);
        EXPECT_EQ(got, name);
    }
    // The two touch names would have left this file behind had their substitutions been run.
    EXPECT_FALSE(exists("pwned"));
}

// Checks both forms of a command: shown is for the screen and leaves names bare, run goes to the
// shell and quotes names and numbers. Raw input needs its sample rate, which stands between input
// and output. A quote inside a name closes the quoted word, adds an escaped quote and opens the
// word again, as in 'it'\''s.wav'.
TEST_F(Jobs, EncoderCommands)
{
    const struct {
        std::vector<const char*> args;
        const char* input;
        int raw;
        const char* shown;
        const char* run;
    } cases[] = {
        {{}, "FOO.WAV", 0, "Tovik FOO.WAV FOO.MP3 -br 128000", "Tovik 'FOO.WAV' 'FOO.MP3' -br '128000'"},
        {{},
         "BAR.RAW",
         1,
         "Tovik BAR.RAW -sr 44100 BAR.MP3 -br 128000",
         "Tovik 'BAR.RAW' -sr '44100' 'BAR.MP3' -br '128000'"},
        {{"/-crc", "/-hq", "/-br:64000", "/-sr:22050"},
         "x.raw",
         1,
         "Tovik x.raw -sr 22050 x.MP3 -br 64000 -crc -hq",
         "Tovik 'x.raw' -sr '22050' 'x.MP3' -br '64000' -crc -hq"},
        {{"/-hq"},
         "it's.wav",
         0,
         "Tovik it's.wav it's.MP3 -br 128000 -hq",
         "Tovik 'it'\\''s.wav' 'it'\\''s.MP3' -br '128000' -hq"},
        {{"/-crc"},
         "a;b.WAV",
         0,
         "Tovik a;b.WAV a;b.MP3 -br 128000 -crc",
         "Tovik 'a;b.WAV' 'a;b.MP3' -br '128000' -crc"},
    };
    for (const auto& c : cases) {
        set_params(c.args);
        encoder_command cmd;
        // None of these inputs exists in the directory, so no tag switches follow.
        // VbrAndTagsInTheCommand builds a command for a file that carries tags.
        build_encoder_command(c.input, output_name_of(c.input), c.raw, &cmd);
        EXPECT_EQ(cmd.shown, c.shown);
        EXPECT_EQ(cmd.run, c.run);
    }
}

// The limit is inclusive: 9999 ms is too fresh and 10000 ms is settled. A modification time in the
// future gives a negative age and never counts as settled here, however far ahead it lies.
TEST(JobRules, SettledAfterTenQuietSeconds)
{
    const struct {
        int64_t age_ms;
        int settled;
    } cases[] = {{0, 0}, {1, 0}, {9999, 0}, {10000, 1}, {10001, 1}, {3600000, 1}, {-5000, 0}, {-3600000, 0}};
    for (const auto& c : cases) {
        found_file f{"A.WAV", 1, 1000000 - c.age_ms};
        EXPECT_EQ(is_settled(f, 1000000), c.settled) << c.age_ms;
    }
}

// Compares the whole log, so a changed blank, column or line order fails this test. The clock goes
// from 13:05:07 to 13:06:00 before the check, and 1000 bytes in 5 seconds make the rate of 200.00.
TEST_F(Jobs, LogByteForByte)
{
    set_time(13, 5, 7, 25);
    make_file("FOO.WAV", 1000, 60000);
    make_file("SAME.WAV", 60, 60000);
    listed = {"FOO.WAV", "SAME.WAV"};
    hooks()->search_files = listed_search;
    // FOO takes 5 s; SAME starts and ends in the same second.
    advance(53);
    encode_seconds = 5;
    // A static member of a local struct converts to the plain function pointer the hook takes. It
    // sets encode_seconds to zero after the first command, so the first job lasts 5 seconds and
    // the second none.
    struct local {
        static int command(const char* c)
        {
            int r = stand_in_command(c);
            encode_seconds = 0;
            return r;
        }
    };
    hooks()->run_command = local::command;
    ASSERT_EQ(check_for_jobs(), 0);
    // The expected text begins with the start line written by SetUp. SAME.WAV has no Bytes/sec.
    // line, because zero seconds leave nothing to divide by.
    EXPECT_EQ(read_file(LOG_NAME),
              "Server started : Thursday, 3/7/2024 At  13:05:07.25\n"
              "\n"
              "Job:  FOO.WAV\n"
              "      Date      : Thursday, 3/7/2024\n"
              "      Size      : 1000\n"
              "      Start     : 13:06:00.25\n"
              "      End       : 13:06:05.25\n"
              "      Total time: 5 sec.\n"
              "      Bytes/sec.: 200.00\n"
              "      Output    : FOO.MP3, 44100 Hz, 128000 bit/s\n"
              "\n"
              "Job:  SAME.WAV\n"
              "      Date      : Thursday, 3/7/2024\n"
              "      Size      : 60\n"
              "      Start     : 13:06:05.25\n"
              "      End       : 13:06:05.25\n"
              "      Total time: 0 sec.\n"
              "      Output    : SAME.MP3, 44100 Hz, 128000 bit/s\n"
              "\n");
    EXPECT_FALSE(exists("FOO.WAV"));
    EXPECT_FALSE(exists("SAME.WAV"));
    EXPECT_NE(screen.find("     Last Check at                   : "), std::string::npos);
    EXPECT_NE(screen.find("13:06:00.25\n"), std::string::npos);
    screen = named_parts(screen);
    EXPECT_NE(screen.find("\n     Found new job                   : FOO.WAV\n"
                          "     Started Job                     : 13:06:00.25\n"
                          "\n\n\n"
                          "     Now executing: Tovik FOO.WAV PART -br 128000\n"),
              std::string::npos);
}

// Calls the log functions directly, without files or an encoder, to reach sizes and times a real
// job could not give cheaply. 1 byte in 3 s rounds to 0.33, and 123456789 bytes in 2 s give
// 61728394.50.
TEST_F(Jobs, RateLineAndMidnight)
{
    const struct {
        int h, m, s;
        int seconds;
        uint64_t size;
        const char* tail;
    } cases[] = {
        {10, 0, 0, 3, 1, "      Total time: 3 sec.\n      Bytes/sec.: 0.33\n\n"},
        {10, 0, 0, 2, 123456789, "      Total time: 2 sec.\n      Bytes/sec.: 61728394.50\n\n"},
        {23, 59, 58, 4, 400, "      End       : 00:00:02.25\n      Total time: 4 sec.\n      Bytes/sec.: 100.00\n\n"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(log_server_start(), 0);
        set_time(c.h, c.m, c.s, 25);
        found_file f{"A.WAV", c.size, 0};
        ASSERT_EQ(log_job_start(f), 0);
        // In the last case this crosses midnight: the end shows 00:00:02 and the duration must
        // still be 4 s, where a difference of times of day would be negative.
        advance(c.seconds);
        ASSERT_EQ(log_job_end(nullptr), 0);
        std::string log = read_file(LOG_NAME);
        ASSERT_GE(log.size(), strlen(c.tail));
        // The same log grows through all cases, so the comparison is with its last characters.
        EXPECT_EQ(log.substr(log.size() - strlen(c.tail)), c.tail);
    }
}

// The list names the raw file first, yet the recorded arguments must show both WAV files before
// it, in the order of the list. a.wav sits exactly on the 10 second limit and is taken,
// GROWING.WAV is 2 seconds old and passed over without a word on the screen, and notes.txt is
// never a source.
TEST_F(Jobs, WavBeforeRawAndSettledRule)
{
    make_file("B.WAV", 100, 30000);
    make_file("c.raw", 10, 30000);
    make_file("GROWING.WAV", 100, 2000);
    make_file("a.wav", 100, 10000);
    make_file("notes.txt", 10, 30000);
    listed = {"c.raw", "B.WAV", "GROWING.WAV", "a.wav", "notes.txt"};
    hooks()->search_files = listed_search;
    ASSERT_EQ(check_for_jobs(), 0);
    EXPECT_EQ(named_parts(read_file("args.txt")),
              "[B.WAV][PART][-br][128000]\n"
              "[a.wav][PART][-br][128000]\n"
              "[c.raw][-sr][44100][PART][-br][128000]\n");
    EXPECT_TRUE(exists("B.MP3"));
    EXPECT_TRUE(exists("a.MP3"));
    EXPECT_TRUE(exists("c.MP3"));
    for (bool out : handler_out) EXPECT_TRUE(out);
    // The timer's handler must be back once the check is over, or the server's clock display would
    // have stopped after its first job.
    EXPECT_EQ(get_tick_handler(), &timer_tick);
    EXPECT_FALSE(exists("B.WAV"));
    EXPECT_FALSE(exists("a.wav"));
    EXPECT_FALSE(exists("c.raw"));
    EXPECT_TRUE(exists("GROWING.WAV"));
    EXPECT_EQ(screen.find("GROWING"), std::string::npos);

    // Still too fresh 7 s later, taken once it has been quiet for 10 s.
    advance(7);
    ASSERT_EQ(check_for_jobs(), 0);
    EXPECT_EQ(commands.size(), 3u);
    // GROWING.WAV was 2 s old at the first check. With encode_seconds at zero only advance() moves
    // the clock, so it was 9 s old at the second check and is 10 s old now.
    advance(1);
    ASSERT_EQ(check_for_jobs(), 0);
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(named_parts(commands[3]), "Tovik 'GROWING.WAV' 'PART' -br '128000'");
    EXPECT_FALSE(exists("GROWING.WAV"));
}

// Uses the real search in place of the list. The extension matches in mixed case; a name without a
// dot, a longer extension and a directory with a fitting name are left out.
TEST_F(Jobs, RealDirectorySearch)
{
    make_file("one.WAV", 100, 30000);
    make_file("Two.Wav", 100, 30000);
    make_file("three.RAW", 10, 30000);
    make_file("wav", 10, 30000);
    make_file("x.wave", 10, 30000);
    mkdir("dir.wav", 0755);
    std::vector<found_file> found;
    EXPECT_EQ(system_search("WAV", &found), 2);
    std::vector<std::string> names;
    for (const found_file& f : found) names.push_back(f.name);
    // The order in which a directory is read is not defined, so the names are sorted before they
    // are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Two.Wav", "one.WAV"}));
    ASSERT_EQ(check_for_jobs(), 0);
    EXPECT_EQ(commands.size(), 3u);
    EXPECT_TRUE(exists("wav"));
    EXPECT_TRUE(exists("x.wave"));
}

TEST_F(Jobs, FileGoneBeforeItsJob)
{
    ASSERT_EQ(log_server_start(), 0);
    make_file("A.WAV", 100, 30000);
    make_file("B.WAV", 100, 30000);
    listed = {"A.WAV", "B.WAV"};
    hooks()->search_files = listed_search;
    // B.WAV is unlinked while the command for A.WAV starts, after the search has already returned
    // both. A source is therefore looked at again right before its own job, and one that is gone
    // gives neither a command nor a log entry.
    remove_during_job = "B.WAV";
    ASSERT_EQ(check_for_jobs(), 0);
    EXPECT_EQ(commands.size(), 1u);
    std::string log = read_file(LOG_NAME);
    EXPECT_NE(log.find("Job:  A.WAV\n"), std::string::npos);
    EXPECT_EQ(log.find("B.WAV"), std::string::npos);
}

TEST_F(Jobs, RenameNeverOverwrites)
{
    // With /nod a converted source is kept under another extension. FOO.wac and FOO.wac.1 are
    // taken, so the source must become FOO.wac.2, and the two older files keep their 5 and 6
    // bytes.
    set_params({"/nod"});
    make_file("FOO.WAV", 100, 30000);
    make_file("FOO.wac", 5, 30000);
    make_file("FOO.wac.1", 6, 30000);
    make_file("BAR.RAW", 10, 30000);
    listed = {"FOO.WAV", "BAR.RAW"};
    hooks()->search_files = listed_search;
    ASSERT_EQ(log_server_start(), 0);
    ASSERT_EQ(check_for_jobs(), 0);
    EXPECT_FALSE(exists("FOO.WAV"));
    EXPECT_EQ(read_file("FOO.wac"), std::string(5, 'x'));
    EXPECT_EQ(read_file("FOO.wac.1"), std::string(6, 'x'));
    EXPECT_EQ(read_file("FOO.wac.2"), content_of("FOO.WAV", 100));
    EXPECT_TRUE(exists("BAR.rac"));
    EXPECT_EQ(read_file(LOG_NAME).find("Result"), std::string::npos);
}

TEST_F(Jobs, FailedEncoderKeepsTheSource)
{
    // A bad exit status, a missing result, and a result that does not divide into whole frames all
    // count as failures. The garbage follows the second complete frame, while 100 bytes end inside
    // the first frame of 417. The source loses its WAV extension in each case, so the next check
    // does not pick it up again.
    const struct {
        const char* body;
        std::vector<const char*> args;
        const char* kept;
        const char* result;
    } cases[] = {
        {"return 3;", {}, "FOO.wac", "encoder failed"},
        {"rm -f \"$o\";", {}, "FOO.wac", "result removed during the encode"},
        {"return 1;", {"/nod"}, "FOO.wac", "encoder failed"},
        {"printf garbage >> \"$o\";", {}, "FOO.wac", "encoder failed: result damaged between frames"},
        {"head -c 100 \"$o\" > x; cat x > \"$o\";", {}, "FOO.wac", "encoder failed: result ends inside a frame"},
    };
    for (const auto& c : cases) {
        set_params(c.args);
        ASSERT_EQ(log_server_start(), 0);
        make_file("FOO.WAV", 100, 30000);
        encoder_body = c.body;
        ASSERT_EQ(check_for_jobs(), 0);
        EXPECT_FALSE(exists("FOO.WAV"));
        EXPECT_EQ(read_file(c.kept), content_of("FOO.WAV", 100));
        std::string log = read_file(LOG_NAME);
        std::string tail = std::string("      Total time: 0 sec.\n      Result    : ") + c.result +
                           ", source kept as " + c.kept + "\n\n";
        ASSERT_GE(log.size(), tail.size());
        EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
        // Frees the name for the next case; otherwise its source would be kept under a numbered
        // name and the expected text would not fit.
        unlink(c.kept);
        unlink("FOO.MP3");
    }
}

// A log that takes no entry stops new jobs, says so, and the server goes
// on: once the log can be written, the jobs follow.
TEST_F(Jobs, LogErrorStopsNewJobsUntilTheLogIsBack)
{
    make_file("FOO.WAV", 100, 30000);
    // The log was removed while the server runs.
    unlink(LOG_NAME);
    // The return value stays 0, so a caller does not take the missing log for a reason to stop.
    // The second call shows that the state holds while the log is still missing.
    EXPECT_EQ(check_for_jobs(), 0);
    EXPECT_EQ(check_for_jobs(), 0);
    EXPECT_TRUE(commands.empty());
    EXPECT_TRUE(exists("FOO.WAV"));
    EXPECT_NE(std::string(log_error_text()).find("pellitor.log"), std::string::npos);
    EXPECT_NE(screen.find("no new jobs until it can be written"), std::string::npos);
    // An empty file is enough to bring the log back. The server does not create the log itself in
    // the middle of a run, which is why the two checks above could not get going.
    std::ofstream(LOG_NAME) << "";
    EXPECT_EQ(check_for_jobs(), 0);
    EXPECT_EQ(commands.size(), 1u);
    EXPECT_FALSE(exists("FOO.WAV"));
    EXPECT_TRUE(exists("FOO.MP3"));
    EXPECT_NE(read_file(LOG_NAME).find("Job:  FOO.WAV"), std::string::npos);
}

// A result whose log entry cannot be written keeps its source, claimed,
// until the entry is in the log; only then does the source go.
TEST_F(Jobs, SourceOfAnUnloggedResultStays)
{
    make_file("FOO.WAV", 100, 30000);
    // Runs inside the encoder, after the job has started and its result is written, so the log
    // disappears between the two halves of one job.
    encoder_body = "rm -f pellitor.log;";
    EXPECT_EQ(check_for_jobs(), 0);
    EXPECT_TRUE(exists("FOO.MP3"));
    EXPECT_TRUE(exists("FOO.WAV"));
    EXPECT_TRUE(exists(claim_name_of("FOO.WAV")));
    encoder_body = "";
    // The log is still missing: the finished job stays pending, and its source must not be encoded
    // a second time.
    EXPECT_EQ(check_for_jobs(), 0);
    EXPECT_EQ(commands.size(), 1u);
    EXPECT_TRUE(exists("FOO.WAV"));
    std::ofstream(LOG_NAME) << "";
    EXPECT_EQ(check_for_jobs(), 0);
    // Still one command after the log came back. The waiting entry was written and the source and
    // claim removed without a new encode, which the absence of FOO.1.MP3 confirms.
    EXPECT_EQ(commands.size(), 1u);
    EXPECT_FALSE(exists("FOO.WAV"));
    EXPECT_FALSE(exists("FOO.1.MP3"));
    EXPECT_FALSE(exists(claim_name_of("FOO.WAV")));
    EXPECT_NE(read_file(LOG_NAME).find("Output    : FOO.MP3"), std::string::npos);
}

TEST_F(Jobs, EmptyFolderOnlyShowsTheTime)
{
    ASSERT_EQ(log_server_start(), 0);
    std::string before = read_file(LOG_NAME);
    screen.clear();
    ASSERT_EQ(check_for_jobs(), 0);
    // The time stands alone behind 39 blanks, the width of the label column, so an idle check
    // rewrites the time and nothing else.
    EXPECT_EQ(screen, std::string(39, ' ') + "13:05:07.25\n");
    EXPECT_EQ(read_file(LOG_NAME), before);
}

}  // namespace

namespace {

std::string log_text() { return read_file(LOG_NAME); }

// The Output/Result/Note lines of the log entry of one source, in one text.
std::string entry_of(const std::string& name)
{
    std::string log = log_text();
    // Finds the first entry of the name, so a test whose source is logged twice sees the earlier
    // one here.
    size_t at = log.find("Job:  " + name + "\n");
    if (at == std::string::npos) return "(no entry)";
    // A blank line ends an entry. If there is none, the length below is a huge number and substr()
    // stops at the end of the log.
    size_t end = log.find("\n\n", at);
    std::string entry = log.substr(at, end - at);
    std::string tail;
    size_t pos = 0;
    while ((pos = entry.find("\n      ", pos)) != std::string::npos) {
        // Steps over the newline and the six blanks of the indent, to the first letter of the
        // line's label. The search then goes on from there, so each line is looked at once.
        pos += 7;
        std::string line = entry.substr(pos, entry.find('\n', pos) - pos);
        if (line.compare(0, 6, "Output") == 0 || line.compare(0, 6, "Result") == 0 || line.compare(0, 4, "Note") == 0)
            tail += (tail.empty() ? "" : " | ") + line;
    }
    return tail;
}

// Several sources compete for one result name: x.WAV and x.wav, song.wav and song.raw. The first
// to run gets the plain name and the next a number before the extension. It needs a file system
// that tells upper from lower case.
TEST_F(Jobs, ResultsNeverOverwriteAnything)
{
    make_file("song.wav", 100, 30000);
    make_file("song.raw", 100, 30000);
    make_file("x.WAV", 100, 30000);
    make_file("x.wav", 200, 30000);
    make_file("LONG.WAV", 100, 30000);
    make_file("LONG.MP3", 7, 30000);
    make_file("LINK.WAV", 100, 30000);
    make_file("outside", 5, 30000);
    // Links count as taken names whether or not they lead anywhere. Writing through the first
    // would change outside, and writing through the second would create nowhere, so LINK.WAV has
    // to end up as LINK.2.MP3.
    ASSERT_EQ(symlink("outside", "LINK.MP3"), 0);
    ASSERT_EQ(symlink("nowhere", "LINK.1.MP3"), 0);
    listed = {"song.wav", "x.WAV", "x.wav", "LONG.WAV", "LINK.WAV", "song.raw"};
    hooks()->search_files = listed_search;
    ASSERT_EQ(check_for_jobs(), 0);
    const char* const expect[][2] = {
        {"song.wav", "Output    : song.MP3, 44100 Hz, 128000 bit/s"},
        {"x.WAV", "Output    : x.MP3, 44100 Hz, 128000 bit/s"},
        {"x.wav", "Output    : x.1.MP3, 44100 Hz, 128000 bit/s"},
        {"LONG.WAV", "Output    : LONG.1.MP3, 44100 Hz, 128000 bit/s"},
        {"LINK.WAV", "Output    : LINK.2.MP3, 44100 Hz, 128000 bit/s"},
        {"song.raw", "Output    : song.1.MP3, 44100 Hz, 128000 bit/s"},
    };
    for (const auto& e : expect) EXPECT_EQ(entry_of(e[0]), e[1]) << e[0];
    EXPECT_EQ(read_file("LONG.MP3"), std::string(7, 'x'));
    EXPECT_EQ(read_file("outside"), std::string(5, 'x'));
    EXPECT_FALSE(exists("nowhere"));
    for (const char* n : {"song.MP3", "x.MP3", "x.1.MP3", "LONG.1.MP3", "LINK.2.MP3", "song.1.MP3"})
        EXPECT_EQ(read_file(n).size(), 2u * 417) << n;
    // The encoder writes a temporary name; the result's name comes after.
    screen = named_parts(screen);
    EXPECT_NE(screen.find("Now executing: Tovik x.wav PART -br 128000\n"), std::string::npos);
    EXPECT_NE(screen.find("Now executing: Tovik song.raw -sr 44100 PART -br 128000\n"), std::string::npos);
    // The server's temporary results, claims and hidden sources have names that begin with a dot;
    // after a check in which all jobs finished none may remain.
    std::vector<std::string> hidden;
    for (const auto& e : std::filesystem::directory_iterator("."))
        if (e.path().filename().string()[0] == '.') hidden.push_back(e.path().filename().string());
    // The message is evaluated only when the expectation fails, so hidden[0] is not read from an
    // empty vector.
    EXPECT_TRUE(hidden.empty()) << hidden[0];
}

TEST_F(Jobs, SourcesThatAreNoAudioFail)
{
    // Each case is refused for a reason of its own, before an encoder is started. HEAD.WAV stops
    // after 30 of the 44 header bytes, and DAMAGED.WAV has its format chunk's name, at offset 12,
    // overwritten.
    const struct {
        const char* name;
        std::string content;
        const char* result;
    } cases[] = {
        {"TEXT.WAV", "These are my notes, not a recording.\n", "Result    : not a WAV file, source kept as TEXT.wac"},
        {"EMPTY.WAV", "", "Result    : empty file, source kept as EMPTY.wac"},
        {"HEAD.WAV",
         content_of("H.WAV", 100).substr(0, 30),
         "Result    : incomplete for 10 minutes, source kept as HEAD.wac"},
        {"DAMAGED.WAV",
         content_of("H.WAV", 100).replace(12, 4, "junk"),
         "Result    : damaged WAV header, source kept as DAMAGED.wac"},
        {"EMPTY.RAW", "", "Result    : empty file, source kept as EMPTY.rac"},
    };
    for (const auto& c : cases) {
        std::ofstream(c.name, std::ios::binary) << c.content;
        // 700 seconds is past the ten minutes an incomplete file is given, so HEAD.WAV is judged
        // now instead of being left to wait.
        set_age(c.name, 700000);
    }
    make_file("target", 100, 30000);
    ASSERT_EQ(symlink("target", "LINKED.WAV"), 0);
    set_age("LINKED.WAV", 30000);
    // Opening a pipe for reading blocks until a writer comes, so a source that is no plain file
    // has to be passed over before it is opened. It stays, and gets no log entry, as does the
    // link.
    ASSERT_EQ(mkfifo("PIPE.WAV", 0644), 0);
    set_age("PIPE.WAV", 30000);
    ASSERT_EQ(check_for_jobs(), 0);
    EXPECT_TRUE(commands.empty());
    for (const auto& c : cases) EXPECT_EQ(entry_of(c.name), c.result) << c.name;
    EXPECT_EQ(read_file("TEXT.wac"), cases[0].content);
    EXPECT_TRUE(exists("LINKED.WAV"));
    EXPECT_TRUE(exists("PIPE.WAV"));
    EXPECT_EQ(entry_of("LINKED.WAV"), "(no entry)");
    EXPECT_EQ(entry_of("PIPE.WAV"), "(no entry)");
    // Cut at the screen's width.
    EXPECT_NE(screen.find("\n     Last Job                        : EMPTY.RAW: empty file, source kept as EM\n"),
              std::string::npos);
}

TEST_F(Jobs, StalledUploadWaitsThenIsEncodedAsFarAsItGoes)
{
    std::string whole = content_of("S.WAV", 4044);
    // The header promises 4000 bytes of audio, but the file ends after 2000 bytes in all. At 60
    // seconds it is settled by age, and the size in the header is what holds the job back.
    std::ofstream("S.WAV", std::ios::binary) << whole.substr(0, 2000);
    set_age("S.WAV", 60000);
    ASSERT_EQ(check_for_jobs(), 0);
    EXPECT_TRUE(commands.empty());
    EXPECT_EQ(log_text().find("S.WAV"), std::string::npos);
    // The rest arrives: the whole file becomes one job.
    std::ofstream("S.WAV", std::ios::binary | std::ios::app) << whole.substr(2000);
    set_age("S.WAV", 60000);
    ASSERT_EQ(check_for_jobs(), 0);
    EXPECT_EQ(entry_of("S.WAV"), "Output    : S.MP3, 44100 Hz, 128000 bit/s");
    EXPECT_FALSE(exists("S.WAV"));
    // One that stays short for ten minutes is encoded as far as its data
    // goes, and the log says why.
    std::ofstream("T.WAV", std::ios::binary) << whole.substr(0, 2000);
    // One second short of the limit the file still waits without an entry; at exactly STALL_MS it
    // is taken.
    set_age("T.WAV", STALL_MS - 1000);
    ASSERT_EQ(check_for_jobs(), 0);
    EXPECT_EQ(entry_of("T.WAV"), "(no entry)");
    set_age("T.WAV", STALL_MS);
    ASSERT_EQ(check_for_jobs(), 0);
    EXPECT_EQ(entry_of("T.WAV"),
              "Output    : T.MP3, 44100 Hz, 128000 bit/s | Note      : the header held placeholder sizes; encoded as "
              "far as its data goes");
    EXPECT_EQ(commands.size(), 2u);
    // A recorder's placeholder sizes: never taken while they stand fresh,
    // nor while a process writes the file, however old it is.
    std::string streamed = content_of("U.WAV", 4044);
    // Sets the RIFF size at offset 4 to all ones and the data size at offset 40 to zero. The zeros
    // need the counted string constructor, because a literal of zero bytes would end at the first
    // one.
    streamed.replace(4, 4, "\xFF\xFF\xFF\xFF").replace(40, 4, std::string(4, '\0'));
    std::ofstream("U.WAV", std::ios::binary) << streamed;
    set_age("U.WAV", 60000);
    ASSERT_EQ(check_for_jobs(), 0);
    EXPECT_EQ(commands.size(), 2u);
    // Holds the file open for writing without writing to it. The age set next is well past
    // STALL_MS, so the open descriptor is the one thing that keeps the file from being taken, and
    // closing it below is enough to release it.
    int writer = open("U.WAV", O_WRONLY | O_APPEND);
    set_age("U.WAV", STALL_MS + 60000);
    ASSERT_EQ(check_for_jobs(), 0);
    EXPECT_EQ(commands.size(), 2u);
    close(writer);
    ASSERT_EQ(check_for_jobs(), 0);
    EXPECT_EQ(commands.size(), 3u);
    EXPECT_NE(entry_of("U.WAV").find("the header held placeholder sizes"), std::string::npos);
    EXPECT_FALSE(exists("U.WAV"));
}

TEST_F(Jobs, SourceChangedDuringTheEncodeStays)
{
    make_file("GROW.WAV", 100, 30000);
    make_file("SELF.WAV", 100, 30000);
    listed = {"GROW.WAV", "SELF.WAV"};
    hooks()->search_files = listed_search;
    // The copy goes on while the encoder runs; the other source goes away.
    encoder_body = "if [ \"$1\" = GROW.WAV ]; then printf more >> GROW.WAV; else rm -f \"$1\"; fi;";
    ASSERT_EQ(check_for_jobs(), 0);
    // The result for GROW.WAV lacks the bytes that came later, so it is thrown away and the grown
    // source stays. The result for SELF.WAV is kept, because with its source removed there is
    // nothing left to encode again.
    EXPECT_EQ(entry_of("GROW.WAV"),
              "Result    : source changed during the encode, result discarded; it waits for a later check");
    EXPECT_EQ(read_file("GROW.WAV"), content_of("GROW.WAV", 100) + "more");
    EXPECT_FALSE(exists("GROW.MP3"));
    EXPECT_EQ(entry_of("SELF.WAV"),
              "Output    : SELF.MP3, 44100 Hz, 128000 bit/s | Note      : source removed during the encode");
    EXPECT_TRUE(exists("SELF.MP3"));
}

// A rewrite in place that puts the old modification time back still
// changes the status change time, and the result of the old data goes.
TEST_F(Jobs, RewriteWithTheOldTimeIsSeen)
{
    make_file("SAME.WAV", 100, 30000);
    // dd overwrites 4 bytes in place without truncating and touch restores the saved time, so
    // name, size and modification time are all as before.
    encoder_body =
        "touch -r SAME.WAV ref; printf zzzz | dd of=SAME.WAV bs=1 seek=60 conv=notrunc 2>/dev/null; "
        "touch -r ref SAME.WAV; rm -f ref;";
    ASSERT_EQ(check_for_jobs(), 0);
    EXPECT_EQ(entry_of("SAME.WAV"),
              "Result    : source changed during the encode, result discarded; it waits for a later check");
    EXPECT_FALSE(exists("SAME.MP3"));
    EXPECT_TRUE(exists("SAME.WAV"));
    encoder_body = "";
    // The restored modification time is still 30 seconds old, so the source counts as settled and
    // the very next check can encode it.
    ASSERT_EQ(check_for_jobs(), 0);
    EXPECT_TRUE(exists("SAME.MP3"));
    EXPECT_FALSE(exists("SAME.WAV"));
}

// An encoder killed by a signal is named by it and tried again; its
// source is no format error and keeps its name.
TEST_F(Jobs, KilledEncoderIsTriedAgain)
{
    make_file("K.WAV", 100, 30000);
    // $$ is the shell that runs the whole command, so the process the server waits for dies by the
    // signal itself instead of returning an exit status.
    encoder_body = "kill -KILL $$;";
    ASSERT_EQ(check_for_jobs(), 0);
    EXPECT_EQ(entry_of("K.WAV"), "Result    : encoder killed by SIGKILL; it waits for a new encode");
    EXPECT_TRUE(exists("K.WAV"));
    EXPECT_FALSE(exists("K.wac"));
    EXPECT_FALSE(exists("K.MP3"));
    encoder_body = "";
    ASSERT_EQ(check_for_jobs(), 0);
    EXPECT_TRUE(exists("K.MP3"));
    EXPECT_FALSE(exists("K.WAV"));
    for (const auto& e : std::filesystem::directory_iterator("."))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

// What a server left that died in the middle of a job: a temporary result
// and a hidden source before the result had its name (the source is put
// back and encoded again), or a result with its name and the source not
// yet gone (the source goes; no second result).
TEST_F(Jobs, LeftoversOfADeadServerAreSetStraight)
{
    // A child that ends at once and has been waited for gives a process id that no longer belongs
    // to a running process. _exit() keeps the child from running the test program's own cleanup.
    pid_t dead = fork();
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);
    const std::string a = claim_name_of("A.WAV");
    const std::string b = claim_name_of("B.WAV");
    make_file("A.WAV", 100, 30000);
    // The .done name beside a claim is where a source is hidden while it is disposed of. rename()
    // keeps the modification time, so a source that is put back is settled at once and can be
    // encoded in the same check.
    ASSERT_EQ(rename("A.WAV", (a + ".done").c_str()), 0);
    std::ofstream(a) << claim_of((long)dead, 1, "A.WAV");
    // The temporary result shares the tail of the claim's name, which is how the two are matched;
    // substr(16) cuts off the prefix that differs.
    std::string a_part = ".pellitor-part." + a.substr(16) + "." + std::to_string((long)dead) + ".1";
    std::ofstream(a_part) << "\xFF\xFB half a frame";
    make_file("B.WAV", 100, 30000);
    ASSERT_EQ(rename("B.WAV", (b + ".done").c_str()), 0);
    std::ofstream("B.MP3") << "the result";
    struct stat st;
    ASSERT_EQ(stat("B.MP3", &st), 0);
    // The commit line holds device, inode and size of the result. It is what tells B.WAV, whose
    // result is finished, from A.WAV, whose claim has no such line and must be encoded again.
    std::ofstream(b) << claim_of((long)dead, 1, "B.WAV") << "commit " << st.st_dev << " " << st.st_ino << " "
                     << st.st_size << "\n";
    // A claim of an earlier release, "HOST.PID NAME", and its hidden source.
    const std::string c = claim_name_of("C.WAV");
    make_file("C.WAV", 100, 30000);
    ASSERT_EQ(rename("C.WAV", (c + ".done").c_str()), 0);
    std::ofstream(c) << "deadhost.1 C.WAV\n";
    // The older form names a host that cannot be asked whether its process lives, so the claim
    // must have reached the stale age before it is broken.
    set_age(c, CLAIM_STALE_MS);
    ASSERT_EQ(check_for_jobs(), 0);
    // Two encodes, for A.WAV and C.WAV. A third would mean that B.WAV was encoded although its
    // result was there.
    EXPECT_EQ(commands.size(), 2u);
    EXPECT_TRUE(exists("C.MP3"));
    EXPECT_FALSE(exists("C.WAV"));
    EXPECT_TRUE(exists("A.MP3"));
    EXPECT_FALSE(exists("A.WAV"));
    EXPECT_FALSE(exists(a_part));
    EXPECT_EQ(read_file("B.MP3"), "the result");
    EXPECT_FALSE(exists("B.1.MP3"));
    EXPECT_FALSE(exists("B.WAV"));
    for (const auto& e : std::filesystem::directory_iterator("."))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
    std::string log = log_text();
    EXPECT_NE(log.find("Recovered: A.WAV\n      Found     : claim of "), std::string::npos) << log;
    EXPECT_NE(log.find("temporary result " + a_part + ", source hidden as " + a + ".done\n"), std::string::npos);
    EXPECT_NE(log.find("      Done      : removed " + a_part +
                       "; source put back as A.WAV; the source waits for a "
                       "new encode\n"),
              std::string::npos);
    EXPECT_NE(log.find("Recovered: B.WAV\n"), std::string::npos);
    EXPECT_NE(log.find("result B.MP3 complete, source hidden as " + b + ".done\n      Done      : source deleted\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Job:  A.WAV"), std::string::npos);
    EXPECT_EQ(log.find("Job:  B.WAV"), std::string::npos);
}

TEST_F(Jobs, ShortResultFails)
{
    make_file("LONG.WAV", 44 + 44100 * 4, 30000);  // one second; the stand-in writes two frames
    ASSERT_EQ(check_for_jobs(), 0);
    // Two frames of 1152 samples at 44100 Hz last 0.05 s. The largest source whose result passes
    // in other tests holds 1000 sample pairs, less than two frames, so the length check does not
    // get in their way.
    EXPECT_EQ(entry_of("LONG.WAV"),
              "Result    : encoder failed: result holds 0.05 s of 1.00 s, source kept as LONG.wac");
    EXPECT_FALSE(exists("LONG.MP3"));
}

TEST_F(Jobs, SourceThatCannotBeRenamedIsTriedOnce)
{
    // 251 characters and the extension make 255, the usual limit for a file name. The plain .wac
    // name is taken and a numbered one would be two characters longer, so no name is left for the
    // source.
    std::string name = std::string(251, 'n') + ".WAV";
    std::string kept = std::string(251, 'n') + ".wac";
    std::ofstream(name, std::ios::binary) << "not audio";
    set_age(name, 30000);
    make_file(kept, 3, 30000);  // and NAME.wac.1 is too long for the folder
    for (int n = 0; n < 3; n++) ASSERT_EQ(check_for_jobs(), 0);
    std::string log = log_text();
    // The first and the last match are the same place, so three checks have produced one entry: a
    // source that cannot be moved is remembered and not judged again each time.
    EXPECT_EQ(log.find("Job:  " + name), log.rfind("Job:  " + name));
    EXPECT_EQ(entry_of(name),
              "Result    : not a WAV file, source kept as " + name + " | Note      : cannot rename " + name +
                  ": File name too long; it stays and is skipped until the next start");
    EXPECT_TRUE(exists(name));
    // Replaced by a new file, it is a new source.
    std::ofstream(name, std::ios::binary) << "still no audio";
    set_age(name, 30000);
    ASSERT_EQ(check_for_jobs(), 0);
    log = log_text();
    EXPECT_NE(log.find("Job:  " + name), log.rfind("Job:  " + name));
}

// A start appends to the log, however often the server starts (a service
// that fails at once restarts many times); the log moves up once it has
// grown past its size, between two entries, and nine earlier ones stay.
TEST_F(Jobs, LogsMoveUpBySizeNotAtStart)
{
    for (int start = 0; start < 12; start++) ASSERT_EQ(log_server_start(), 0);
    EXPECT_FALSE(exists(std::string(LOG_NAME) + ".1"));
    for (int run = 1; run <= 11; run++) {
        // Puts a numbered marker and enough filler into the log to take it past LOG_ROTATE_BYTES,
        // so the next job finds it due to move. The marker tells later which run a moved log came
        // from.
        std::ofstream(LOG_NAME, std::ios::app) << "run " << run << "\n" << std::string(LOG_ROTATE_BYTES, '.') << "\n";
        make_file("A.WAV", 100, 30000);
        ASSERT_EQ(check_for_jobs(), 0);
        // The entry that found the log due begins the new one.
        std::string log = log_text();
        EXPECT_EQ(log.compare(0, 16, "Log continued  :"), 0);
        EXPECT_NE(log.find("Job:  A.WAV\n"), std::string::npos);
        unlink("A.MP3");
    }
    // After 11 moves the place n holds run 12 - n: place 1 has run 11 and place 9 has run 3. Runs
    // 1 and 2 have dropped off the end, and a tenth place is never made.
    for (int n = 1; n <= 9; n++)
        EXPECT_NE(
            read_file(std::string(LOG_NAME) + "." + std::to_string(n)).find("run " + std::to_string(12 - n) + "\n"),
            std::string::npos)
            << n;
    EXPECT_FALSE(exists(std::string(LOG_NAME) + ".10"));
}

// A place that is no plain file (a link, a folder) is left alone, and no
// earlier log is lost for it: those below it stay, and the log goes on
// at the end of the last one.
TEST_F(Jobs, EarlierLogsStayBelowAPlaceThatIsNoFile)
{
    const std::string one = std::string(LOG_NAME) + ".1";
    const std::string two = std::string(LOG_NAME) + ".2";
    std::ofstream(LOG_NAME, std::ios::app) << "run 2\n" << std::string(LOG_ROTATE_BYTES, '.') << "\n";
    std::ofstream(one) << "run 1\n";
    // Moving the log up would push .1 into .2, which is a link. As that place cannot be used, .1
    // has to stay, and so the log has nowhere to go and grows past its size instead.
    ASSERT_EQ(symlink("elsewhere", two.c_str()), 0);
    make_file("A.WAV", 100, 30000);
    ASSERT_EQ(check_for_jobs(), 0);
    EXPECT_EQ(read_file(one), "run 1\n");
    std::string log = log_text();
    EXPECT_LT(log.find("run 2\n"), log.rfind("Job:  A.WAV"));
    struct stat st;
    EXPECT_TRUE(lstat(two.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    EXPECT_FALSE(exists("elsewhere"));
}

TEST_F(Jobs, ScreenKeepsTheLastCheckAndResult)
{
    make_file("FOO.WAV", 100, 30000);
    ASSERT_EQ(check_for_jobs(), 0);
    // Drops what the check itself printed, so the lines found below come from the redraw and show
    // that the last job and time are remembered.
    screen.clear();
    show_server_screen();
    EXPECT_NE(screen.find("\n     Last Job                        : FOO.WAV: ok, FOO.MP3\n"), std::string::npos);
    EXPECT_NE(screen.find("\n     Last Check at                   : 13:05:07.25\n"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(Jobs, ParallelJobsWriteWholeEntries)
{
    set_params({"/jobs:3"});
    ASSERT_EQ(log_server_start(), 0);
    for (const char* n : {"A.WAV", "B.WAV", "C.WAV", "D.WAV"}) make_file(n, 100, 30000);
    make_file("E.RAW", 100, 30000);
    listed = {"A.WAV", "B.WAV", "C.WAV", "D.WAV", "E.RAW"};
    hooks()->search_files = listed_search;
    ASSERT_EQ(check_for_jobs(), 0);
    std::string log = log_text();
    // The search for one entry starts where the last one ended, so the entries must also follow
    // each other in the order of the list.
    size_t pos = 0;
    for (const char* n : {"A.WAV", "B.WAV", "C.WAV", "D.WAV", "E.RAW"}) {
        // Each entry runs from its Job line to its blank line untouched.
        size_t at = log.find(std::string("Job:  ") + n + "\n", pos);
        ASSERT_NE(at, std::string::npos) << n;
        size_t end = log.find("\n\n", at);
        std::string entry = log.substr(at, end - at);
        // Starts behind the entry's own first letter. A second Job line before the blank line
        // would mean that two parallel jobs had mixed their lines.
        EXPECT_EQ(entry.find("Job:", 1), std::string::npos) << entry;
        EXPECT_NE(entry.find("      End       : "), std::string::npos) << entry;
        EXPECT_NE(entry.find("      Output    : "), std::string::npos) << entry;
        pos = end;
    }
    for (const char* n : {"A.WAV", "B.WAV", "C.WAV", "D.WAV", "E.RAW"}) EXPECT_FALSE(exists(n)) << n;
    EXPECT_NE(screen.find("     Parallel jobs           (/jobs:): 3\n"), std::string::npos);
    // Every running job is listed under the settings.
    EXPECT_NE(screen.find("     Running since 13:05:07.25        : A.WAV\n"
                          "     Running since 13:05:07.25        : B.WAV\n"
                          "     Running since 13:05:07.25        : C.WAV\n"),
              std::string::npos);
    EXPECT_FALSE(exists(claim_name_of("A.WAV")));
}

TEST_F(Jobs, ClaimsKeepOtherServersOut)
{
    make_file("MINE.WAV", 100, 30000);
    make_file("THEIRS.WAV", 100, 30000);
    make_file("DEAD.WAV", 100, 30000);
    // Another server works on THEIRS; the one that claimed DEAD died long ago.
    make_file(claim_name_of("THEIRS.WAV"), 5, CLAIM_STALE_MS - 1000);
    make_file(claim_name_of("DEAD.WAV"), 5, CLAIM_STALE_MS);
    listed = {"MINE.WAV", "THEIRS.WAV", "DEAD.WAV"};
    hooks()->search_files = listed_search;
    ASSERT_EQ(check_for_jobs(), 0);
    EXPECT_EQ(commands.size(), 2u);
    EXPECT_TRUE(exists("THEIRS.WAV"));
    EXPECT_TRUE(exists(claim_name_of("THEIRS.WAV")));
    EXPECT_FALSE(exists("DEAD.WAV"));
    EXPECT_FALSE(exists(claim_name_of("DEAD.WAV")));
    EXPECT_EQ(entry_of("THEIRS.WAV"), "(no entry)");
    EXPECT_EQ(entry_of("DEAD.WAV"), "Output    : DEAD.MP3, 44100 Hz, 128000 bit/s");
    // Fixed-length claim names, also for the longest source names.
    EXPECT_EQ(claim_name_of(std::string(255, 'x')).size(), claim_name_of("A.WAV").size());
    EXPECT_NE(claim_name_of("a.wav"), claim_name_of("A.WAV"));
}

// The text of a claim made by process pid of this host (start: its start
// time), as a server writes it.
std::string claim_of(long pid, long long start, const std::string& source, const std::string& host)
{
    // The buffer starts zeroed and gethostname() gets one byte less, so the name is terminated
    // even if it is cut short.
    char name[256] = "";
    gethostname(name, sizeof name - 1);
    std::string boot = boot_identity();
    return "pellitor claim\nhost " + (host.empty() ? std::string(name) : host) + "\nboot " + boot + "\npid " +
           std::to_string(pid) + "\nstart " + std::to_string(start) + "\nsource " + source + "\npart .pellitor-part." +
           claim_name_of(source).substr(16) + "." + std::to_string(pid) + ".1\n";
}

// A claim of this host's name made in another boot, on the given machine.
std::string rebooted_claim(const std::string& source, const std::string& machine)
{
    std::string text = claim_of((long)getppid(), 1, source);
    // Puts a machine line in front of the boot line and an x before the real boot identity, so the
    // claim cannot match the running system's boot even if that identity is empty.
    text.replace(text.find("\nboot "), 6, "\nmachine " + machine + "\nboot x");
    return text;
}

// The ticket that gives the right to break one claim file.
std::string ticket_of(const std::string& claim)
{
    struct stat st;
    if (lstat(claim.c_str(), &st) != 0) return "";
    char id[96];
    // The name carries the claim's inode, modification time and status change time in hex, the
    // times in nanoseconds. A refreshed or replaced claim thus leads to another ticket name. A
    // claim that does not exist gives an empty string.
    snprintf(id,
             sizeof id,
             ".break.%llx.%llx.%llx",
             (unsigned long long)st.st_ino,
             (unsigned long long)st.st_mtim.tv_sec * 1000000000ULL + (unsigned long long)st.st_mtim.tv_nsec,
             (unsigned long long)st.st_ctim.tv_sec * 1000000000ULL + (unsigned long long)st.st_ctim.tv_nsec);
    return claim + id;
}

// A claim of this host is released as soon as its maker is gone, and one
// of a live process stays however old it is. Claims of other hosts wait
// for three missed refreshes.
TEST_F(Jobs, ClaimsOfGoneServersAreReleasedAtOnce)
{
    pid_t dead = fork();
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);
    // The parent process lives as long as the test, so it serves as a live claim holder. Its start
    // time has to be readable, or the cases that depend on it would prove nothing.
    long long parent_start = (long long)process_start_time((long)getppid());
    ASSERT_GT(parent_start, 0);
    // REUSED.WAV has a live process id with a start time one off, so the id belongs to a newer
    // process and the claim is dead. ALIVE.WAV matches in both and stays at ten times the stale
    // age. REBOOTED.WAV can be decided at once only where the machine has an identity, so its
    // expectation depends on that.
    const struct {
        const char* source;
        std::string claim;
        int64_t age_ms;
        bool taken;
    } cases[] = {
        {"GONE.WAV", claim_of((long)dead, 12345, "GONE.WAV"), 1000, true},
        {"REUSED.WAV", claim_of((long)getppid(), parent_start + 1, "REUSED.WAV"), 1000, true},
        {"ALIVE.WAV", claim_of((long)getppid(), parent_start, "ALIVE.WAV"), CLAIM_STALE_MS * 10, false},
        {"FAR.WAV", claim_of(1, 1, "FAR.WAV", "elsewhere"), CLAIM_STALE_MS - 1000, false},
        {"FARGONE.WAV", claim_of(1, 1, "FARGONE.WAV", "elsewhere"), CLAIM_STALE_MS, true},
        // This host's name with another boot: this machine rebooted since, or
        // another machine of the same name, which has to miss its refreshes.
        {"REBOOTED.WAV", rebooted_claim("REBOOTED.WAV", machine_identity()), 1000, !machine_identity().empty()},
        {"TWIN.WAV", rebooted_claim("TWIN.WAV", "another-machine"), 1000, false},
    };
    for (const auto& c : cases) {
        make_file(c.source, 100, 30000);
        std::ofstream(claim_name_of(c.source)) << c.claim;
        // The claim was written with the real time, so its age has to be set explicitly; the age
        // is what decides for claims of another host.
        set_age(claim_name_of(c.source), c.age_ms);
    }
    ASSERT_EQ(check_for_jobs(), 0);
    for (const auto& c : cases) {
        EXPECT_EQ(exists(c.source), !c.taken) << c.source;
        EXPECT_EQ(exists(output_name_of(c.source)), c.taken) << c.source;
        EXPECT_EQ(log_text().find("Recovered: " + std::string(c.source)) != std::string::npos, c.taken) << c.source;
    }
}

TEST_F(Jobs, StaleClaimsAreBrokenByOneServerAtATime)
{
    // BUSY: another server holds the ticket to break its stale claim right
    // now; OLD: a server died holding the ticket of OLD's stale claim.
    make_file("BUSY.WAV", 100, 30000);
    make_file("OLD.WAV", 100, 30000);
    make_file(claim_name_of("BUSY.WAV"), 5, CLAIM_STALE_MS);
    // Made after the claim has been written and dated, because both change the times that the
    // ticket's name is built from. At one second old the ticket still belongs to a working server.
    make_file(ticket_of(claim_name_of("BUSY.WAV")), 0, 1000);
    make_file(claim_name_of("OLD.WAV"), 5, CLAIM_STALE_MS);
    // A ticket of this age is taken for abandoned, so it does not block OLD.WAV for good.
    make_file(ticket_of(claim_name_of("OLD.WAV")), 0, TICKET_STALE_MS);
    listed = {"BUSY.WAV", "OLD.WAV"};
    hooks()->search_files = listed_search;
    ASSERT_EQ(check_for_jobs(), 0);
    // BUSY is left to the ticket's holder; OLD is broken one level up.
    EXPECT_EQ(commands.size(), 1u);
    EXPECT_TRUE(exists(claim_name_of("BUSY.WAV")));
    EXPECT_TRUE(exists("BUSY.WAV"));
    EXPECT_FALSE(exists("OLD.WAV"));
    EXPECT_FALSE(exists(claim_name_of("OLD.WAV")));
    // A claim that changed since it was judged stale (refreshed, or made
    // anew) is not broken: its ticket no longer fits.
    std::string ticket = ticket_of(claim_name_of("BUSY.WAV"));
    // Dating the claim anew makes it fresh and changes the times in its ticket name. The old
    // ticket was computed beforehand so that it can still be found and removed below.
    set_age(claim_name_of("BUSY.WAV"), 0);
    ASSERT_EQ(check_for_jobs(), 0);
    EXPECT_EQ(commands.size(), 1u);
    std::remove(ticket.c_str());
    // Stale once more and with no ticket left, the claim can now be broken in the ordinary way,
    // and BUSY.WAV gets its encode.
    set_age(claim_name_of("BUSY.WAV"), CLAIM_STALE_MS);
    ASSERT_EQ(check_for_jobs(), 0);
    EXPECT_EQ(commands.size(), 2u);
    EXPECT_FALSE(exists("BUSY.WAV"));
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator("."))
        if (e.path().filename().string()[0] == '.') left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << left[0];
}

// A server stopped for longer than CLAIM_STALE_MS finds its claim taken
// over when its job ends: the claim under the name is the other server's
// now, and stays.
TEST_F(Jobs, ClaimTakenOverMeanwhileStays)
{
    make_file("X.WAV", 100, 30000);
    std::ofstream("theirs") << "other.1 X.WAV\n";
    // mv replaces the claim file in the middle of the encode, so a different file lies under the
    // claim's name by the time the job ends. The server has to compare it with its own before it
    // names a result or removes a claim.
    encoder_body = "mv -f theirs " + claim_name_of("X.WAV") + ";";
    ASSERT_EQ(check_for_jobs(), 0);
    EXPECT_EQ(commands.size(), 1u);
    EXPECT_EQ(read_file(claim_name_of("X.WAV")), "other.1 X.WAV\n");
    // Its result would be a second one: the other server encodes the source.
    EXPECT_EQ(entry_of("X.WAV"), "Result    : claim taken over by another server during the encode, result discarded");
    // The source is left for the new holder of the claim; removing it here would take away what
    // that server is encoding.
    EXPECT_TRUE(exists("X.WAV"));
    EXPECT_FALSE(exists("X.MP3"));
}

// A temporary result whose claim is gone was left by a server that ended
// between the two; it is removed, and the log says so.
TEST_F(Jobs, TemporaryResultWithoutAClaimGoes)
{
    // Built from the claim name of a source that does not exist, and no claim file is made beside
    // it, which is what marks it as abandoned.
    std::string part = ".pellitor-part." + claim_name_of("Y.WAV").substr(16) + ".77.1";
    std::ofstream(part) << "partial";
    ASSERT_EQ(check_for_jobs(), 0);
    EXPECT_FALSE(exists(part));
    EXPECT_NE(log_text().find("Recovered: " + part +
                              "\n      Found     : temporary result without a claim\n"
                              "      Done      : removed\n"),
              std::string::npos);
}

// Calls dispose_source() directly. A result of 1 means that the encoded source was deleted or
// renamed, and -1 that another file has taken its name, in which case that file stays and is
// reported as what was kept.
TEST_F(Jobs, OnlyTheEncodedSourceIsDisposedOf)
{
    struct {
        const char* ext;  // null: deleted
        bool replaced;    // a new upload renamed into place after the encode
        int result;
        const char* left;  // what is under the source's name afterwards
        const char* kept;
    } cases[] = {
        {nullptr, false, 1, nullptr, ""},
        {"wac", false, 1, nullptr, "S.wac"},
        {nullptr, true, -1, "new", "S.WAV"},
        {"wac", true, -1, "new", "S.WAV"},
    };
    for (const auto& c : cases) {
        make_file("S.WAV", 100, 30000);
        // Taken before the possible replacement, so it describes the file that was encoded. The
        // rename below puts a different file under the same name, which the comparison with this
        // state must reveal.
        source_state was = state_of("S.WAV");
        if (c.replaced) {
            std::ofstream("upload.tmp") << "new";
            ASSERT_EQ(rename("upload.tmp", "S.WAV"), 0);
        }
        std::string kept;
        EXPECT_EQ(dispose_source("S.WAV", was, c.ext, &kept), c.result);
        EXPECT_EQ(kept, c.kept);
        if (c.left) {
            std::ifstream in("S.WAV");
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(text, c.left);
        } else {
            EXPECT_FALSE(exists("S.WAV"));
        }
        // The hidden name is a step on the way, so it must be free again both after a disposal and
        // after a file was put back.
        EXPECT_FALSE(exists(claim_name_of("S.WAV") + ".done"));
        std::remove("S.WAV");
        std::remove("S.wac");
    }
}

// What a server that died while disposing of a source left under the name
// of pellitor's own stays, and does not stop the next source of that name
// from going.
TEST_F(Jobs, LeftoverOfAnEarlierDisposalStays)
{
    // The name under which a source would be hidden is already in use, and there is no claim
    // beside it that would let recovery deal with it.
    const std::string left = claim_name_of("S.WAV") + ".done";
    const struct {
        const char* param;
        const char* kept;  // null: deleted
    } cases[] = {{"/sil", nullptr}, {"/nod", "S.wac"}};
    for (const auto& c : cases) {
        set_params({c.param});
        std::ofstream(left) << "earlier";
        make_file("S.WAV", 100, 30000);
        ASSERT_EQ(check_for_jobs(), 0);
        EXPECT_FALSE(exists("S.WAV")) << c.param;
        if (c.kept) {
            EXPECT_EQ(read_file(c.kept), content_of("S.WAV", 100));
        }
        EXPECT_EQ(read_file(left), "earlier");
        // Getting around the occupied name is no event for the log: the disposal works as usual,
        // so no Note line appears.
        EXPECT_EQ(log_text().find("Note"), std::string::npos) << log_text();
        std::remove("S.wac");
        std::remove("S.MP3");
    }
}

TEST_F(Jobs, LogOfItsOwnName)
{
    // With /log: the named file takes over starts, entries and moved logs alike. The default log
    // keeps the start line from SetUp and must not mention A.WAV.
    set_params({"/log:server-b.log"});
    for (int run = 1; run <= 3; run++) {
        ASSERT_EQ(log_server_start(), 0);
        std::ofstream("server-b.log", std::ios::app) << "run " << run << "\n";
    }
    make_file("A.WAV", 100, 30000);
    ASSERT_EQ(check_for_jobs(), 0);
    // The marker of run 3 stands right before the entry, so neither three starts nor the first job
    // has moved or cut the log.
    EXPECT_NE(read_file("server-b.log").find("run 3\nJob:  A.WAV\n"), std::string::npos);
    std::ofstream("server-b.log", std::ios::app) << std::string(LOG_ROTATE_BYTES, '.') << "\n";
    make_file("B.WAV", 100, 30000);
    ASSERT_EQ(check_for_jobs(), 0);
    EXPECT_NE(read_file("server-b.log.1").find("run 1\n"), std::string::npos);
    EXPECT_NE(read_file("server-b.log").find("Job:  B.WAV\n"), std::string::npos);
    EXPECT_EQ(read_file(LOG_NAME).find("A.WAV"), std::string::npos);
    set_params({});
}

}  // namespace

// --- operators' settings --------------------------------------------------------

TEST_F(Jobs, VbrAndTagsInTheCommand)
{
    set_params({"/vbr:3"});
    encoder_command cmd;
    build_encoder_command("FOO.WAV", "FOO.MP3", 0, &cmd);
    EXPECT_EQ(cmd.shown, "Tovik FOO.WAV FOO.MP3 -vbr 3");
    EXPECT_EQ(cmd.run, "Tovik 'FOO.WAV' 'FOO.MP3' -vbr 3");
    build_encoder_command("BAR.RAW", "BAR.MP3", 1, &cmd);
    EXPECT_EQ(cmd.run, "Tovik 'BAR.RAW' -sr '44100' 'BAR.MP3' -vbr 3");

    // A WAV with an INFO list: each text one quoted word behind the switches.
    std::string items;
    for (const auto& item :
         {std::make_pair("INAM", std::string("It's; a\nb $(x)")), std::make_pair("ITRK", std::string("7"))}) {
        // A RIFF list item is its four-letter id, the length with the terminating zero, the text
        // and the zero, padded to an even length. The first text has 14 characters, so its length
        // is 15 and one pad byte follows that the length does not count.
        items += item.first;
        put32(&items, (uint32_t)item.second.size() + 1);
        items += item.second + '\0';
        if (items.size() & 1) items += '\0';
    }
    std::string list = "LIST";
    // The list's size covers the word INFO and the items with their padding: 34 bytes of items
    // make 38.
    put32(&list, (uint32_t)(items.size() + 4));
    list += "INFO" + items;
    std::ofstream("TAGGED.WAV", std::ios::binary) << content_of("TAGGED.WAV", 100) << list;
    set_params({"/-hq"});
    build_encoder_command("TAGGED.WAV", "TAGGED.MP3", 0, &cmd);
    EXPECT_EQ(cmd.run, "Tovik 'TAGGED.WAV' 'TAGGED.MP3' -br '128000' -hq -tt 'It'\\''s; a\nb $(x)' -tn '7'");
    // Run through the real shell, the text arrives as one word.
    make_file("TAGGED.WAV", 100, 30000);
    std::ofstream("TAGGED.WAV", std::ios::binary | std::ios::app) << list;
    // Appending has changed the modification time to the real clock, so the age is set again;
    // otherwise the file would not count as settled.
    set_age("TAGGED.WAV", 30000);
    hooks()->search_files = listed_search;
    listed = {"TAGGED.WAV"};
    ASSERT_EQ(check_for_jobs(), 0);
    EXPECT_EQ(named_parts(read_file("args.txt")),
              "[TAGGED.WAV][PART][-br][128000][-hq][-tt][It's; a\nb $(x)][-tn][7]\n");
}

TEST_F(Jobs, RetriesWaitOneTwoFourChecks)
{
    // Two retries make three tries in all. The wait doubles after each failure: after try 1 the
    // source is due at the next check, after try 2 at the second check from then, so check 3
    // passes without an encode.
    set_params({"/retries:2"});
    ASSERT_EQ(log_server_start(), 0);
    make_file("FOO.WAV", 100, 30000);
    make_file("TEXT.WAV", 100, 30000);
    // Overwrites the valid WAV content with plain x bytes. Such a source fails for what it is, so
    // a further try could not help and it gets one.
    std::ofstream("TEXT.WAV", std::ios::binary) << std::string(100, 'x');
    set_age("TEXT.WAV", 30000);
    hooks()->search_files = listed_search;
    listed = {"FOO.WAV", "TEXT.WAV"};
    encoder_body = "kill -KILL $$;";
    std::vector<size_t> encodes;
    for (int check = 1; check <= 5; check++) {
        ASSERT_EQ(check_for_jobs(), 0);
        // Counts the encodes of FOO.WAV so far, so an unchanged number in the vector is a check at
        // which the source was left waiting.
        encodes.push_back(std::count_if(
            commands.begin(), commands.end(), [](const std::string& c) { return c.find("FOO") != std::string::npos; }));
    }
    // Tries at checks 1, 2 and 4; then it failed for good.
    EXPECT_EQ(encodes, (std::vector<size_t>{1, 2, 2, 3, 3}));
    EXPECT_FALSE(exists("FOO.WAV"));
    EXPECT_TRUE(exists("FOO.wac"));
    std::string log = read_file(LOG_NAME);
    EXPECT_NE(log.find("      Result    : encoder killed by SIGKILL; it waits for a new encode\n"
                       "      Note      : try 1 of 3, tried again after 1 check\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("      Note      : try 2 of 3, tried again after 2 checks\n"), std::string::npos);
    EXPECT_NE(log.find("      Result    : encoder killed by SIGKILL, source kept as FOO.wac\n"
                       "      Note      : try 3 of 3, the last\n"),
              std::string::npos)
        << log;
    // Not audio: one try.
    EXPECT_TRUE(exists("TEXT.wac"));
    EXPECT_EQ(log.find("Job:  TEXT.WAV"), log.rfind("Job:  TEXT.WAV"));
}

TEST_F(Jobs, ResultAndFailureFolders)
{
    ASSERT_EQ(mkdir("out", 0755), 0);
    ASSERT_EQ(mkdir("failed", 0755), 0);
    // A result goes to one folder, and with /nod its source goes with it under the .wac name. A
    // failed source goes to the other folder and keeps its full name there, as nothing will look
    // for sources in it.
    set_params({"/out:out", "/failed:failed", "/nod"});
    ASSERT_EQ(log_server_start(), 0);
    make_file("A.WAV", 100, 30000);
    // 10 bytes are too few for make_file() to write a header, so this source fails as not a WAV
    // file.
    make_file("B.WAV", 10, 30000);
    hooks()->search_files = listed_search;
    listed = {"A.WAV", "B.WAV"};
    ASSERT_EQ(check_for_jobs(), 0);
    EXPECT_TRUE(exists("out/A.MP3"));
    EXPECT_EQ(read_file("out/A.wac"), content_of("A.WAV", 100));
    EXPECT_EQ(read_file("failed/B.WAV"), content_of("B.WAV", 10));
    std::string log = read_file(LOG_NAME);
    std::string reason = read_file("failed/B.WAV.reason.txt");
    // The whole entry of the job, as the log has it.
    ASSERT_EQ(reason.compare(0, 16, "Job:  B.WAV\n    "), 0) << reason;
    // The reason file must be found word for word in the log, so both hold the same entry.
    EXPECT_NE(log.find(reason), std::string::npos);
    EXPECT_NE(reason.find("      Result    : not a WAV file, source moved to failed/B.WAV\n"), std::string::npos);
    EXPECT_NE(log.find("      Output    : out/A.MP3, "), std::string::npos);
    EXPECT_FALSE(exists("A.WAV") || exists("B.WAV") || exists("A.MP3"));
}

// A dead server's result already in the result folder: found by its
// names there, and the source goes without a second encode.
TEST_F(Jobs, LeftoverResultInTheResultFolder)
{
    pid_t dead = fork();
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);
    ASSERT_EQ(mkdir("out", 0755), 0);
    set_params({"/out:out"});
    const std::string b = claim_name_of("B.WAV");
    make_file("B.WAV", 100, 30000);
    ASSERT_EQ(rename("B.WAV", (b + ".done").c_str()), 0);
    // Two candidates lie in the folder. The claim's commit line gives the inode of B.1.MP3, so
    // that one is recognized as the finished result and the older B.MP3 is not mistaken for it.
    std::ofstream("out/B.MP3") << "an older result";
    std::ofstream("out/B.1.MP3") << "the result";
    struct stat st;
    ASSERT_EQ(stat("out/B.1.MP3", &st), 0);
    std::ofstream(b) << claim_of((long)dead, 1, "B.WAV") << "commit " << st.st_dev << " " << st.st_ino << " "
                     << st.st_size << "\n";
    ASSERT_EQ(check_for_jobs(), 0);
    EXPECT_TRUE(commands.empty());
    EXPECT_FALSE(exists("out/B.2.MP3"));
    EXPECT_FALSE(exists("B.WAV"));
    EXPECT_FALSE(exists(b + ".done"));
    std::string log = log_text();
    EXPECT_NE(
        log.find("result out/B.1.MP3 complete, source hidden as " + b + ".done\n      Done      : source deleted\n"),
        std::string::npos)
        << log;
}
