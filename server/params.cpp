#include "server/params.h"

#include <cstring>

server_params_t server_params;
uint16_t timer_count = DEFAULT_TIMER_COUNT;

namespace {

struct param_row {
    const char* key;    // the first four characters of the parameter
    int setting;
    int value_from;     // 1-based position of the value; 0: fixed value
    const char* fixed;  // value when value_from is 0
    const char* fallback;
};

const param_row param_table[] = {
    {"/tim", P_TIMER, 13, nullptr, "1091 (Default for 1 / min.)"},
    {"/-sr", P_SOURCE_RATE, 6, nullptr, "44100"},
    {"/-br", P_BITRATE, 6, nullptr, "128000"},
    {"/-cr", P_CRC, 0, "Yes", "No"},
    {"/-hq", P_HIGH_QUALITY, 0, "Yes", "No"},
    {"/nod", P_DELETE, 0, "No", "Yes"},
    {"/sil", P_AUDIO, 0, "No", "Yes"},
};

}  // namespace

uint16_t timer_count_of(const std::string& text) {
    if (text.empty() || text.size() > 5) return DEFAULT_TIMER_COUNT;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return DEFAULT_TIMER_COUNT;
        value = value * 10 + (uint32_t)(c - '0');
    }
    if (value > 65535) return DEFAULT_TIMER_COUNT;
    return (uint16_t)value;
}

void parse_parameters(int argc, const char* const* argv) {
    for (int i = 0; i < PARAM_COUNT; i++) server_params.text[i].clear();
    for (int a = 1; a < argc; a++) {
        const char* arg = argv[a];
        if (!arg || strncmp(arg, "/", 1) != 0) continue;
        for (const param_row& row : param_table) {
            if (strncmp(arg, row.key, 4) != 0) continue;
            std::string value;
            if (row.value_from == 0) {
                value = row.fixed;
            } else {
                size_t len = strlen(arg);
                if (len >= (size_t)row.value_from) value.assign(arg + row.value_from - 1);
            }
            if (value.size() > (size_t)MAX_PARAM_TEXT) value.resize(MAX_PARAM_TEXT);
            server_params.text[row.setting] = value;
            if (row.setting == P_TIMER) timer_count = timer_count_of(value);
            break;
        }
    }
    for (const param_row& row : param_table) {
        if (!server_params.text[row.setting].empty()) continue;
        server_params.text[row.setting] = row.fallback;
        if (row.setting == P_TIMER) timer_count = DEFAULT_TIMER_COUNT;
    }
}

int param_is_yes(int which) { return server_params.text[which] == "Yes" ? 1 : 0; }
