/*
 * Draws the server's status page from a fixed table of rows and writes event lines that carry the
 * time. The last check and last result are kept here as texts: the setters only store them, and
 * they show up when show_server_screen next draws the page. All output goes through the text
 * screen functions of the platform code, which decide between terminal, plain output and capture.
 */
#include "server/screen.h"

#include "server/jobs.h"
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

// Both lie below -1, so they can be taken neither for a row without a value nor for an index into
// server_params.text, which needs 0 or more.
const int ROW_LAST_RESULT = -2;
const int ROW_LAST_CHECK = -3;
const size_t MAX_ROW_TEXT = 79;

std::string last_check;
std::string last_result;

struct screen_row {
    const char* label;
    int setting;  // -1: no value behind the label; below: kept texts
};

const screen_row screen_rows[] = {
    {"     Tovik Dedicated Compression Server for Audio Mpeg Layer 3 ", -1},
    {"     Press <ESC> to Kill server ( When no jobs only )", -1},
    {"     Last Job                        : ", ROW_LAST_RESULT},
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
    {"     Last Check at                   : ", ROW_LAST_CHECK},
};

}  // namespace

// There is no event_output check here, so the banner also reaches a plain file or a service's
// output.
void show_banner()
{
    new_line();
    for (const char* line : banner_lines) {
        write_text(line);
        new_line();
    }
}

void set_last_check(const std::string& time) { last_check = time; }
void set_last_result(const std::string& text) { last_result = text; }

void event_line(const std::string& text)
{
    clock_reading now;
    // Read through the hook, so a replaced clock also sets the time printed here.
    hooks()->read_clock(&now);
    write_text(clock_text(now) + " " + text);
    new_line();
}

void show_server_screen()
{
    // A capture still gets the page, since event_output is 0 while one is set.
    if (event_output()) return;
    clear_screen();
    for (const screen_row& row : screen_rows) {
        std::string line = row.label;
        if (row.setting >= 0) line += server_params.text[row.setting];
        // With no check yet the label stands alone, while an empty last result blanks its whole
        // row; that row is still written, so the ones below keep their places.
        if (row.setting == ROW_LAST_CHECK) line += last_check;
        // The row has no label until a job has run, as before.
        if (row.setting == ROW_LAST_RESULT) line = last_result.empty() ? "" : line + last_result;
        // A long name must not push the rows below out of place.
        if (line.size() > MAX_ROW_TEXT) line.resize(MAX_ROW_TEXT);
        // The "Last Job" label takes 39 characters, so a result text keeps at most its first 40.
        write_text(line);
        new_line();
    }
    // Settings that the fixed rows have no place for, when they were given.
    if (jobs_given) {
        write_text("     Parallel jobs           (/jobs:): " + std::to_string(parallel_jobs));
        new_line();
    }
    if (log_given) {
        // This row is built outside the loop and needs its own cut to MAX_ROW_TEXT.
        std::string line = "     Log file                 (/log:): " + printable(log_file_name);
        if (line.size() > MAX_ROW_TEXT) line.resize(MAX_ROW_TEXT);
        write_text(line);
        new_line();
    }
}
