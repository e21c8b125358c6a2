/*
 * Checks how command line arguments become settings. parse_parameters is lenient: it ignores what
 * it does not know, falls back to defaults and leaves its results in global variables, which the
 * tests read right after the call. check_parameters is strict about the same arguments and returns
 * -1 with a message for the operator. Smaller tests cover the conversion of the timer text and the
 * request for usage. In each argument list the first entry is the program name, which is not a
 * setting.
 */
#include "server/params.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct params_case {
    std::vector<const char*> args;
    // In index order: timer text, sampling rate, bit rate, then four Yes/No settings. The first
    // two of those turn to Yes with /-crc and /-hq, the last two turn to No with /nod and /sil.
    const char* expect[PARAM_COUNT];
    // Kept apart from the timer text because the two can differ: "fast" stays as text while the
    // count becomes 1091.
    uint16_t timer;
};

// A value is read from index 5 for /-sr and /-br and from index 12, the length of "/timercount:",
// for the timer. So "/-srX8000" gives 8000, and "/timXXXXXXXX0" gives 0, since "/tim" and eight X
// fill the indexes 0 to 11. "/-sr" ends before index 5 and gets the default.
const params_case params_cases[] = {
    {{}, {"1091 (Default for 1 / min.)", "44100", "128000", "No", "No", "Yes", "Yes"}, 1091},
    {{"/timercount:300", "/-sr:22050", "/-br:64000", "/-crc", "/-hq", "/nod", "/sil"},
     {"300", "22050", "64000", "Yes", "Yes", "No", "No"},
     300},
    // Only four characters count, case-sensitively; unknown ones are ignored.
    {{"/-cr", "/-hqx", "/nodelete", "/SIL", "/TIMercount:5", "-br:1", "junk", "/"},
     {"1091 (Default for 1 / min.)", "44100", "128000", "Yes", "Yes", "No", "Yes"},
     1091},
    // The last one wins.
    {{"/-br:64000", "/-br:96000", "/timercount:20", "/timercount:400"},
     {"400", "44100", "96000", "No", "No", "Yes", "Yes"},
     400},
    // Nothing behind the prefix: the default takes its place.
    {{"/-sr", "/-br:", "/timercount:"},
     {"1091 (Default for 1 / min.)", "44100", "128000", "No", "No", "Yes", "Yes"},
     1091},
    // Values start at a fixed position, whatever stands before them.
    {{"/-srX8000", "/timXXXXXXXX0"}, {"0", "8000", "128000", "No", "No", "Yes", "Yes"}, 0},
    // A timer text that is no number keeps its text but ticks as the default.
    {{"/timercount:fast"}, {"fast", "44100", "128000", "No", "No", "Yes", "Yes"}, 1091},
    {{"/timercount:65536"}, {"65536", "44100", "128000", "No", "No", "Yes", "Yes"}, 1091},
    {{"/timercount:65535"}, {"65535", "44100", "128000", "No", "No", "Yes", "Yes"}, 65535},
};

TEST(Params, Table)
{
    for (const params_case& c : params_cases) {
        std::vector<const char*> argv = {"pellitor"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // No case expects 7, so a parse that left the count untouched would fail, also where the
        // default is expected.
        timer_count = 7;
        parse_parameters((int)argv.size(), argv.data());
        for (int i = 0; i < PARAM_COUNT; i++)
            EXPECT_EQ(server_params.text[i], c.expect[i])
                << "setting " << i << " of case " << (c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(timer_count, c.timer) << (c.args.empty() ? "" : c.args[0]);
    }
}

TEST(Params, LongValueIsCutTo255)
{
    // The 400 digits are the value alone; the prefix does not count towards the 255 characters
    // that are kept.
    std::string arg = "/-br:" + std::string(400, '9');
    const char* argv[] = {"pellitor", arg.c_str()};
    parse_parameters(2, argv);
    EXPECT_EQ(server_params.text[P_BITRATE], std::string(255, '9'));
}

// Only a text made up wholly of digits with a value up to 65535 is taken; everything else here
// gives the default 1091. Leading zeros are fine ("00200" is 200), but a sign, a leading space or
// a trailing letter is not skipped as strtol would do. 0 is a valid result here, although
// check_parameters refuses /timercount:0.
TEST(Params, TimerCountOf)
{
    const struct {
        const char* text;
        uint16_t value;
    } cases[] = {{"0", 0},
                 {"1091", 1091},
                 {"00200", 200},
                 {"65535", 65535},
                 {"65536", 1091},
                 {"123456", 1091},
                 {"", 1091},
                 {"-5", 1091},
                 {"12a", 1091},
                 {" 12", 1091}};
    for (const auto& c : cases) EXPECT_EQ(timer_count_of(c.text), c.value) << c.text;
}

}  // namespace

namespace {

// Strictness matters where the lenient parser would quietly take something else. "/tim:1234567890"
// has its value read from index 12, which would give 890, so the check insists on the full
// spelling. 130000 lies within the bit rate limits and is still refused, because it is not one of
// the Layer III rates. Where a message shows two colons, as after "/timercount:", the first
// belongs to the argument. The path cases rely on the machine: /tmp must be a writable folder,
// /bin/true a program, and /etc/passwd neither a folder nor executable.
TEST(Params, CheckedAsTyped)
{
    const struct {
        std::vector<const char*> args;
        const char* message;  // nullptr: accepted
    } cases[] = {
        {{}, nullptr},
        {{"/timercount:1", "/-sr:22050", "/-br:64000", "/-crc", "/-hq", "/nod", "/sil"}, nullptr},
        {{"/timercount:65535", "/-br:320000", "/-br:8000", "/-sr:8000", "/-sr:192000"}, nullptr},
        // The flags still count by their first four characters.
        {{"/-cr", "/-hqx", "/nodelete", "/silent"}, nullptr},
        {{"/NOD"}, "unknown parameter: /NOD"},
        {{"/-crc", "/SIL"}, "unknown parameter: /SIL"},
        {{"-nod"}, "unknown parameter: -nod"},
        {{"--help"}, "unknown parameter: --help"},
        {{""}, "unknown parameter: "},
        {{"/tim:200"}, "parameter not written as /timercount:VALUE: /tim:200"},
        {{"/tim:1234567890"}, "parameter not written as /timercount:VALUE: /tim:1234567890"},
        {{"/-srX8000"}, "parameter not written as /-sr:VALUE: /-srX8000"},
        {{"/-br"}, "parameter not written as /-br:VALUE: /-br"},
        {{"/timercount:abc"}, "bad value in /timercount:abc: needs a whole number from 1 to 65535"},
        {{"/timercount:0"}, "bad value in /timercount:0: needs a whole number from 1 to 65535"},
        {{"/timercount:100000"}, "bad value in /timercount:100000: needs a whole number from 1 to 65535"},
        {{"/timercount:"}, "bad value in /timercount:: needs a whole number from 1 to 65535"},
        {{"/timercount:-5"}, "bad value in /timercount:-5: needs a whole number from 1 to 65535"},
        {{"/-br:128"}, "bad value in /-br:128: needs a Layer III bit rate in bit/s (8000..320000, e.g. 128000)"},
        {{"/-br:130000"}, "bad value in /-br:130000: needs a Layer III bit rate in bit/s (8000..320000, e.g. 128000)"},
        {{"/-br:384000"}, "bad value in /-br:384000: needs a Layer III bit rate in bit/s (8000..320000, e.g. 128000)"},
        {{"/-br:128k"}, "bad value in /-br:128k: needs a Layer III bit rate in bit/s (8000..320000, e.g. 128000)"},
        {{"/-sr:44.1"}, "bad value in /-sr:44.1: needs a sampling rate in Hz from 8000 to 192000"},
        {{"/-sr:7999"}, "bad value in /-sr:7999: needs a sampling rate in Hz from 8000 to 192000"},
        // Leading zeros: the shell's arithmetic in Tovik reads them as octal,
        // and six or more digits are no timer count or job number.
        {{"/-br:0128000"},
         "bad value in /-br:0128000: needs a Layer III bit rate in bit/s (8000..320000, e.g. 128000)"},
        {{"/-sr:044100"}, "bad value in /-sr:044100: needs a sampling rate in Hz from 8000 to 192000"},
        {{"/timercount:000200"}, "bad value in /timercount:000200: needs a whole number from 1 to 65535"},
        {{"/jobs:000004"}, "bad value in /jobs:000004: needs a whole number from 1 to 64"},
        {{"/jobs:1", "/jobs:64", "/log:b.log", "/log:/var/log/pellitor/b.txt"}, nullptr},
        {{"/jobs:0"}, "bad value in /jobs:0: needs a whole number from 1 to 64"},
        {{"/jobs:65"}, "bad value in /jobs:65: needs a whole number from 1 to 64"},
        {{"/jobs:four"}, "bad value in /jobs:four: needs a whole number from 1 to 64"},
        {{"/job:4"}, "parameter not written as /jobs:VALUE: /job:4"},
        {{"/log:"}, "bad value in /log:: needs a file name that does not end in .WAV, .RAW or .MP3"},
        {{"/log:take.wav"}, "bad value in /log:take.wav: needs a file name that does not end in .WAV, .RAW or .MP3"},
        {{"/out:/tmp",
          "/failed:.",
          "/recurse",
          "/retries:0",
          "/retries:20",
          "/onjob:/bin/true",
          "/onjob:true",
          "/metrics:/tmp/pellitor.prom",
          "/metrics:p.prom",
          "/quiet:0",
          "/quiet:86400",
          "/vbr:0",
          "/vbr:9"},
         nullptr},
        {{"/out:/nonexistent"}, "bad value in /out:/nonexistent: needs a folder that exists and can be written to"},
        {{"/out:"}, "bad value in /out:: needs a folder that exists and can be written to"},
        {{"/out"}, "parameter not written as /out:VALUE: /out"},
        {{"/failed:/etc/passwd"}, "bad value in /failed:/etc/passwd: needs a folder that exists and can be written to"},
        {{"/fail:/tmp"}, "parameter not written as /failed:VALUE: /fail:/tmp"},
        {{"/retries:21"}, "bad value in /retries:21: needs a whole number from 0 to 20"},
        {{"/retries:-1"}, "bad value in /retries:-1: needs a whole number from 0 to 20"},
        {{"/retry:2"}, "parameter not written as /retries:VALUE: /retry:2"},
        {{"/onjob:/nonexistent/hook"},
         "bad value in /onjob:/nonexistent/hook: needs a program that exists and may be run"},
        {{"/onjob:/etc/passwd"}, "bad value in /onjob:/etc/passwd: needs a program that exists and may be run"},
        {{"/onjob:"}, "bad value in /onjob:: needs a program that exists and may be run"},
        {{"/metrics:m.wav"},
         "bad value in /metrics:m.wav: needs a file name in a folder that can be written to, not ending in .WAV, .RAW "
         "or .MP3"},
        {{"/metrics:/nonexistent/m.prom"},
         "bad value in /metrics:/nonexistent/m.prom: needs a file name in a folder that can be written to, not ending "
         "in .WAV, .RAW or .MP3"},
        {{"/quiet:86401"}, "bad value in /quiet:86401: needs a whole number of seconds from 0 to 86400"},
        {{"/quiet:1.5"}, "bad value in /quiet:1.5: needs a whole number of seconds from 0 to 86400"},
        {{"/vbr:10"}, "bad value in /vbr:10: needs a VBR quality from 0 (best) to 9"},
        {{"/vbr:"}, "bad value in /vbr:: needs a VBR quality from 0 (best) to 9"},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"pellitor"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // Fresh for each case, so a text left by the one before cannot pass for this one's
        // message.
        std::string message;
        int r = check_parameters((int)argv.size(), argv.data(), &message);
        if (c.message) {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(message, c.message);
        } else {
            // The message is printed only when an argument list that should pass is refused, to
            // show which argument was at fault.
            EXPECT_EQ(r, 0) << message;
        }
    }
}

TEST(Params, JobsAndLogName)
{
    const char* argv[] = {"pellitor", "/jobs:4", "/log:a.log"};
    parse_parameters(3, argv);
    EXPECT_EQ(parallel_jobs, 4);
    EXPECT_EQ(log_file_name, "a.log");
    EXPECT_TRUE(jobs_given && log_given);
    // A count of 1 hides the arguments still in the array. The second parse must put the defaults
    // back, so nothing carries over from an earlier call.
    parse_parameters(1, argv);
    EXPECT_EQ(parallel_jobs, 1);
    EXPECT_EQ(log_file_name, "pellitor.log");
    EXPECT_FALSE(jobs_given || log_given);
}

TEST(Params, OperatorsSettings)
{
    const char* argv[] = {"pellitor",
                          "/out:/tmp",
                          "/failed:/var/tmp",
                          "/recurse",
                          "/retries:3",
                          "/onjob:true",
                          "/metrics:m.prom",
                          "/quiet:2",
                          "/vbr:4"};
    // The count is the program name plus eight arguments.
    parse_parameters(9, argv);
    EXPECT_EQ("/tmp", out_folder);
    EXPECT_EQ("/var/tmp", failed_folder);
    EXPECT_TRUE(recurse_folders);
    EXPECT_EQ(3, retries);
    // The bare name "true" is turned into a full path. Its folder differs between systems, so only
    // the leading slash and the last five characters, "/true", are compared.
    EXPECT_EQ('/', onjob_program[0]);
    EXPECT_EQ("/true", onjob_program.substr(onjob_program.size() - 5));
    // Unlike the program name, a relative file name is kept as typed.
    EXPECT_EQ("m.prom", metrics_file);
    EXPECT_EQ(2, quiet_seconds);
    EXPECT_TRUE(quiet_given);
    EXPECT_EQ(4, vbr_quality);
    parse_parameters(1, argv);
    EXPECT_EQ("", out_folder);
    EXPECT_EQ("", failed_folder);
    EXPECT_FALSE(recurse_folders);
    EXPECT_EQ(0, retries);
    EXPECT_EQ("", onjob_program);
    EXPECT_EQ("", metrics_file);
    EXPECT_EQ(DEFAULT_QUIET_SECONDS, quiet_seconds);
    // Tells a quiet time that was typed from the default, which the number alone could not do if
    // the operator typed the default value.
    EXPECT_FALSE(quiet_given);
    // 0 is a valid quality, the best one, so "not given" has to be -1.
    EXPECT_EQ(-1, vbr_quality);
}

// The argument must be exactly "-h" or "/?", at whatever position after the program name. Near
// misses such as "-help", "/h" and "-?" do not count.
TEST(Params, UsageAsked)
{
    const struct {
        std::vector<const char*> args;
        int asked;
    } cases[] = {{{"-h"}, 1}, {{"/?"}, 1}, {{"/nod", "-h"}, 1}, {{}, 0}, {{"-help"}, 0}, {{"/h"}, 0}, {{"-?"}, 0}};
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"pellitor"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(asks_for_usage((int)argv.size(), argv.data()), c.asked);
    }
}

}  // namespace
