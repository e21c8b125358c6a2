#include "server/params.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct params_case {
    std::vector<const char*> args;
    const char* expect[PARAM_COUNT];
    uint16_t timer;
};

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
    {{"/-sr", "/-br:", "/timercount:"}, {"1091 (Default for 1 / min.)", "44100", "128000", "No", "No", "Yes", "Yes"}, 1091},
    // Values start at a fixed position, whatever stands before them.
    {{"/-srX8000", "/timXXXXXXXX0"}, {"0", "8000", "128000", "No", "No", "Yes", "Yes"}, 0},
    // A timer text that is no number keeps its text but ticks as the default.
    {{"/timercount:fast"}, {"fast", "44100", "128000", "No", "No", "Yes", "Yes"}, 1091},
    {{"/timercount:65536"}, {"65536", "44100", "128000", "No", "No", "Yes", "Yes"}, 1091},
    {{"/timercount:65535"}, {"65535", "44100", "128000", "No", "No", "Yes", "Yes"}, 65535},
};

TEST(Params, Table) {
    for (const params_case& c : params_cases) {
        std::vector<const char*> argv = {"pellitor"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        timer_count = 7;
        parse_parameters((int)argv.size(), argv.data());
        for (int i = 0; i < PARAM_COUNT; i++)
            EXPECT_EQ(server_params.text[i], c.expect[i]) << "setting " << i << " of case " << (c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(timer_count, c.timer) << (c.args.empty() ? "" : c.args[0]);
    }
}

TEST(Params, LongValueIsCutTo255) {
    std::string arg = "/-br:" + std::string(400, '9');
    const char* argv[] = {"pellitor", arg.c_str()};
    parse_parameters(2, argv);
    EXPECT_EQ(server_params.text[P_BITRATE], std::string(255, '9'));
}

TEST(Params, TimerCountOf) {
    const struct {
        const char* text;
        uint16_t value;
    } cases[] = {{"0", 0}, {"1091", 1091}, {"00200", 200}, {"65535", 65535}, {"65536", 1091},
                 {"123456", 1091}, {"", 1091}, {"-5", 1091}, {"12a", 1091}, {" 12", 1091}};
    for (const auto& c : cases) EXPECT_EQ(timer_count_of(c.text), c.value) << c.text;
}

}  // namespace
