#include "server/server.h"

#include <cstdio>
#include <string>

#include "server/jobs.h"
#include "server/params.h"
#include "server/platform.h"
#include "server/screen.h"
#include "server/timer.h"

namespace {

const int KEY_ESC = 27;
const int BANNER_WAIT_MS = 20000;

int end_on_log_error()
{
    remove_timer();
    terminal_restore();
    fprintf(stderr, "pellitor: %s\n", log_error_text());
    return 1;
}

// The settings on one line, named as on the screen.
std::string settings_text()
{
    static const struct {
        const char* name;
        int setting;
    } shown[] = {{"TimerCount", P_TIMER},
                 {"Source rate (/-sr:)", P_SOURCE_RATE},
                 {"Output bitrate (/-br:)", P_BITRATE},
                 {"CRC", P_CRC},
                 {"High Quality", P_HIGH_QUALITY},
                 {"Delete files", P_DELETE},
                 {"Audio Indication", P_AUDIO}};
    std::string text;
    for (const auto& s : shown) {
        if (!text.empty()) text += ", ";
        text += std::string(s.name) + " " + server_params.text[s.setting];
    }
    if (jobs_given) text += ", Parallel jobs " + std::to_string(parallel_jobs);
    if (log_given) text += ", Log file " + printable(log_file_name);
    return text;
}

}  // namespace

int run_server(int argc, const char* const* argv)
{
    // Settings are checked before anything is shown or touched: a typing
    // error must not start a server that then deletes every source.
    if (asks_for_usage(argc, argv)) {
        fputs(USAGE_TEXT, stdout);
        return 0;
    }
    std::string message;
    if (check_parameters(argc, argv, &message) < 0) {
        fprintf(stderr, "pellitor: %s\n%s", message.c_str(), USAGE_TEXT);
        return 2;
    }
    if (!locate_program("Tovik")) {
        fprintf(stderr, "pellitor: the encoder Tovik is neither on PATH nor beside pellitor\n");
        return 2;
    }
    terminal_open();
    clear_screen();
    sound(2800);
    delay_ms(500);
    no_sound();
    show_banner();
    delay_ms(BANNER_WAIT_MS);
    if (stop_requested()) {
        terminal_restore();
        return 0;
    }

    parse_parameters(argc, argv);
    show_server_screen();
    if (log_server_start() < 0) return end_on_log_error();
    if (event_output()) event_line("Server started: " + settings_text());
    install_timer();

    bool done = false;
    while (!done && !stop_requested()) {
        if (wait_for_tick_or_key() < 0) return end_on_log_error();
        if (stop_asked_during_check()) break;
        while (key_available()) {
            if (read_key() == KEY_ESC) {
                done = true;
                break;
            }
        }
    }
    remove_timer();
    if (event_output()) event_line("Server stopped");
    terminal_restore();
    return 0;
}
