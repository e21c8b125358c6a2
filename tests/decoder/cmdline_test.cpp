/*
 * Runs the command line parser on word lists and checks what it stores, returns and prints. The
 * registered tables point at the variables below, so a parse leaves its results there; the fixture
 * registers the tables before each test and clears them afterwards. Mistakes in the words come
 * back as an error value with messages, while values that are too long or out of range, and
 * requests for help, end the process, so those cases run as death tests.
 */
#include "decoder/decoder_internal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The longest accepted word has CMDLINE_TEXT_SIZE - 1 characters, which leaves room for the
// terminator.
char in_name[CMDLINE_TEXT_SIZE], out_name[CMDLINE_TEXT_SIZE], file_name[CMDLINE_TEXT_SIZE];
int32_t number;
int32_t f_num, f_plain, f_file, f_hidden;

// Words that are not switches fill these in order. The brackets are only text for the usage line.
const argument_entry arguments[] = {
    {in_name, "%s", "bitstream"},
    {out_name, "%s", "[output]"},
};
// An entry without a format takes no argument word. The empty description of -sh keeps it out of
// the usage text, though it still parses and counts as a switch.
const switch_entry switches[] = {
    {"fb", &f_num, &number, "%u", "begin decoding with frame xxx"},
    {"sa", &f_plain, nullptr, nullptr, "search again"},
    {"a", &f_file, file_name, "%s", "file xxx"},
    {"sh", &f_hidden, nullptr, nullptr, ""},
};

struct parsed {
    int errors, positional, switches;
    std::string messages;
};

// Takes the words by value because argv needs writable characters; the pointers stay good until
// the return. Death tests pass capture = false, since EXPECT_EXIT reads the child's standard error
// itself and a capture here would keep the message from it.
parsed parse(std::vector<std::string> words, bool capture = true)
{
    std::vector<char*> argv;
    std::string prog = "C:\\TOOLS\\nadri.exe";
    argv.push_back(prog.data());
    for (std::string& w : words) argv.push_back(w.data());
    parsed p{};
    if (capture) testing::internal::CaptureStderr();
    p.errors = parse_command_line(static_cast<int>(argv.size()), argv.data(), &p.positional, &p.switches, 1);
    if (capture) p.messages = testing::internal::GetCapturedStderr();
    return p;
}

class CmdlineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clearing comes first so that entries left by other code cannot mix with these. Both add
        // calls take the table size in bytes. The flags are not reset here, because each parse has
        // to do that itself.
        clear_command_line_tables();
        ASSERT_EQ(add_arguments(arguments, sizeof arguments), 0);
        ASSERT_EQ(add_switches(switches, sizeof switches), 0);
        in_name[0] = out_name[0] = file_name[0] = '\0';
        number = 0;
    }
    void TearDown() override { clear_command_line_tables(); }
};

using CmdlineDeathTest = CmdlineTest;

}  // namespace

TEST_F(CmdlineTest, SwitchesAndPositionals)
{
    // A stale value: the flag must end at exactly 1, whatever it held before.
    f_plain = 7;
    parsed p = parse({"-fb", "12", "in.bit", "-sa", "out.raw", "-sh"});
    EXPECT_EQ(p.errors, 0);
    EXPECT_EQ(p.positional, 2);
    EXPECT_EQ(p.switches, 3);
    EXPECT_EQ(p.messages, "");
    EXPECT_EQ(number, 12);
    EXPECT_EQ(f_num, 1);
    EXPECT_EQ(f_plain, 1);
    EXPECT_EQ(f_hidden, 1);
    EXPECT_EQ(f_file, 0);
    EXPECT_STREQ(in_name, "in.bit");
    EXPECT_STREQ(out_name, "out.raw");
}

TEST_F(CmdlineTest, FlagsAreClearedBeforeParsing)
{
    f_plain = 1;
    f_file = 1;
    parse({"x"});
    EXPECT_EQ(f_plain, 0);
    EXPECT_EQ(f_file, 0);
}

TEST_F(CmdlineTest, ErrorsAreReportedAndParsingGoesOn)
{
    // The error value is not a count: a missing switch argument gives 1, an unknown switch 2, too
    // many arguments 4. The last row has one of each, 1 + 2 + 4 = 7, with the messages in word
    // order. Switch names must match in full and in case, so neither -FB nor -help is known.
    struct {
        std::vector<std::string> words;
        int errors;
        std::string messages;
    } cases[] = {
        {{"-FB", "x"}, 2, "\n*** Error in command line: switch -FB doesn't exist"},
        {{"-help"}, 2, "\n*** Error in command line: switch -help doesn't exist"},
        {{"x", "-fb"}, 1, "\n*** Error in command line: argument of switch -fb not found"},
        {{"a", "b", "c"}, 4, "\n*** Error in command line: too many arguments "},
        {{"-q", "a", "b", "c", "-fb"},
         7,
         "\n*** Error in command line: switch -q doesn't exist"
         "\n*** Error in command line: too many arguments "
         "\n*** Error in command line: argument of switch -fb not found"},
    };
    for (auto& c : cases) {
        parsed p = parse(c.words);
        EXPECT_EQ(p.errors, c.errors);
        EXPECT_EQ(p.messages, c.messages);
    }
    parsed p = parse({"x", "-fb"});
    // A switch whose argument is missing counts as not given: its flag stays 0 although the name
    // was recognised.
    EXPECT_EQ(f_num, 0);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(p.positional, 1);
}

// The word after -a is its argument even when it is the name of another switch, so -sa sets no
// flag here.
TEST_F(CmdlineTest, ArgumentWordIsTakenWhateverItBeginsWith)
{
    parsed p = parse({"-a", "-sa", "in"});
    EXPECT_EQ(p.errors, 0);
    EXPECT_STREQ(file_name, "-sa");
    EXPECT_EQ(f_file, 1);
    EXPECT_EQ(f_plain, 0);
    EXPECT_EQ(p.positional, 1);
}

// A word without a number is no error; the variable keeps its old value, so the flag alone does
// not show that a number was read.
TEST_F(CmdlineTest, UnscannableValueSetsFlagOnly)
{
    number = 5;
    parsed p = parse({"-fb", "abc"});
    EXPECT_EQ(p.errors, 0);
    EXPECT_EQ(f_num, 1);
    EXPECT_EQ(number, 5);
    parse({"-fb", "3", "-fb", "9"});
    EXPECT_EQ(number, 9);  // last one wins
}

TEST_F(CmdlineDeathTest, LongestNameFitsAndLongerIsRefused)
{
    std::string fits(CMDLINE_TEXT_SIZE - 1, 'n');
    parse({fits});
    EXPECT_EQ(std::string(in_name), fits);
    std::string too_long(CMDLINE_TEXT_SIZE, 'n');
    // The exit happens in a child process, so the tables and variables of this process stay as
    // they were.
    EXPECT_EXIT(parse({too_long}, false),
                testing::ExitedWithCode(1),
                "argument of 1024 characters is too long \\(at most 1023 allowed\\)");
    EXPECT_EXIT(parse({"-a", too_long}, false), testing::ExitedWithCode(1), "too long");
}

TEST_F(CmdlineDeathTest, NumberThatDoesNotFitIsRefused)
{
    // Leading blanks, a plus sign and trailing text pass, as in scanf. The upper limit is that of
    // int32_t, and the check must see the number before it wraps: 4294967301 is 2^32 + 5 and would
    // otherwise be taken as 5.
    struct {
        const char* word;
        int32_t value;  // -1: refused
    } cases[] = {
        {"0", 0},
        {"-0", 0},
        {"+17", 17},
        {" 42", 42},
        {"12abc", 12},
        {"2147483647", 2147483647},
        {"002147483647", 2147483647},
        {"2147483648", -1},
        {"4294967295", -1},
        {"4294967301", -1},
        {"99999999999999999999999", -1},
        {"-1", -1},
        {"-2147483648", -1},
    };
    for (const auto& c : cases) {
        if (c.value >= 0) {
            // No accepted row expects -5, so a row that expects 0 also proves that the variable
            // was written.
            number = -5;
            parsed p = parse({"-fb", c.word});
            EXPECT_EQ(number, c.value) << c.word;
            EXPECT_EQ(p.messages, "") << c.word;
        } else {
            // The word goes into the pattern unescaped, which works because refused words hold
            // only digits and a minus sign.
            EXPECT_EXIT(
                parse({"-fb", c.word}, false),
                testing::ExitedWithCode(1),
                std::string("argument ") + c.word + " of switch -fb is out of range \\(0 to 2147483647 allowed\\)")
                << c.word;
        }
    }
}

// Neither -h nor -? is in the switch table; the parser knows both itself.
TEST_F(CmdlineDeathTest, HelpEndsWithStatusOne)
{
    EXPECT_EXIT(parse({"-sa", "-h"}, false), testing::ExitedWithCode(1), "usage:    nadri bitstream");
    EXPECT_EXIT(parse({"-?"}, false), testing::ExitedWithCode(1), "display this help message");
}

TEST_F(CmdlineTest, UsageText)
{
    std::string prog = "/usr/local/bin/nadri.exe";
    char* argv[] = {prog.data(), nullptr};
    testing::internal::CaptureStderr();
    print_usage(argv);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\nusage:    nadri bitstream [output] -switches "
              "\nswitches:  -h         display this help message"
              "\n           -fb xxx    begin decoding with frame xxx"
              "\n           -sa        search again"
              "\n           -a xxx     file xxx"
              "\n");
}

// The name starts after the last slash, backslash or colon and ends at the first dot behind that,
// so "./x.y.z" gives "x" while the dot in "dir.d/prog" cuts nothing.
TEST(ProgramName, StripsDirectoryAndExtension)
{
    struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"nadri", "nadri"},
        {"build/nadri", "nadri"},
        {"C:\\BIN\\NADRI.EXE", "NADRI"},
        {"A:nadri.exe", "nadri"},
        {"./x.y.z", "x"},
        {"dir.d/prog", "prog"},
        {"", ""},
    };
    for (const auto& c : cases) {
        char out[64];
        program_name(c.path, out, sizeof out);
        EXPECT_STREQ(out, c.name) << c.path;
    }
    // Four bytes hold three characters and the terminator; a longer name is cut, not refused.
    char small[4];
    program_name("abcdefgh", small, sizeof small);
    EXPECT_STREQ(small, "abc");
}
