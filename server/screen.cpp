#include "server/screen.h"

#include "server/params.h"
#include "server/platform.h"

namespace {

const char* const banner_lines[] = {
    " *************************************************************** ",
    " *                                                             * ",
    " *                                                             * ",
    " *       This is the final beta vertion of pellitor.exe        * ",
    " *     See the pellitor.txt for parameters and installing      * ",
    " *                                                             * ",
    " *                                                             * ",
    " *     ( starting in 20 sec. )                                 * ",
    " *************************************************************** ",
};

struct screen_row {
    const char* label;
    int setting;  // -1: no value behind the label
};

const screen_row screen_rows[] = {
    {"     Tovik Dedicated Compression Server for Audio Mpeg Layer 3 ", -1},
    {"     Press <ESC> to Kill server ( When no jobs only )", -1},
    {"", -1},
    {"", -1},
    {"     Server parameters :", -1},
    {"", -1},
    {"     TimerCount:         (200..65535): ", P_TIMER},
    {"     Source bitrate for *.RAW (/-sr:): ", P_SOURCE_RATE},
    {"     Output bitrate for *.WAV (/-br:): ", P_BITRATE},
    {"     CRC check                (/-crc): ", P_CRC},
    {"     High Quality Compress    (/-hq) : ", P_HIGH_QUALITY},
    {"     Delete files after comp.        : ", P_DELETE},
    {"     Audio Indication                : ", P_AUDIO},
    {"     Last Check at                   : ", -1},
};

}  // namespace

void show_banner() {
    new_line();
    for (const char* line : banner_lines) {
        write_text(line);
        new_line();
    }
}

void show_server_screen() {
    clear_screen();
    for (const screen_row& row : screen_rows) {
        std::string line = row.label;
        if (row.setting >= 0) line += server_params.text[row.setting];
        write_text(line);
        new_line();
    }
}
