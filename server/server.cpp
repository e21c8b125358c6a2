/*
 * Takes the server from its command line to its exit status. Once the settings pass, the watch,
 * the log and the tick handler are started in that order, and the loop then waits for ticks and
 * keys until ESC, a stop request or a log failure. The loop starts no job checks itself:
 * timer_tick, put in force by install_timer, does that. On a normal end the ticks stop first, then
 * running hooks are waited for, and the terminal is restored last.
 */
#include "server/server.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "server/folders.h"
#include "server/job_events.h"
#include "server/jobs.h"
#include "server/params.h"
#include "server/watch.h"
#include "server/platform.h"
#include "server/screen.h"
#include "server/timer.h"

namespace {

const int KEY_ESC = 27;
const int BANNER_WAIT_MS = 20000;

// Gives back the tick handler and the terminal before printing, so that the message lands on a
// normal screen; the result is the exit status.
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
    if (!out_folder.empty()) text += ", Results in " + printable(out_folder);
    if (!failed_folder.empty()) text += ", Failed sources in " + printable(failed_folder);
    if (recurse_folders) text += ", Subfolders too";
    if (retries > 0) text += ", Retries " + std::to_string(retries);
    if (!onjob_program.empty()) text += ", Hook " + printable(onjob_program);
    if (!metrics_file.empty()) text += ", Metrics " + printable(metrics_file);
    if (quiet_given) text += ", Quiet " + std::to_string(quiet_seconds) + " s";
    // Quality 0 is a setting of its own, so only a negative value leaves this out.
    if (vbr_quality >= 0) text += ", VBR quality " + std::to_string(vbr_quality);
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
    // Only the terminal has been taken over so far, so a stop during the banner has nothing else
    // to undo.
    if (stop_requested()) {
        terminal_restore();
        return 0;
    }

    parse_parameters(argc, argv);
    show_server_screen();
    // The result and failure folders are never searched for sources.
    set_search_tree(recurse_folders, {out_folder, failed_folder});
    hooks()->search_files = search_tree;
    std::string pickup;
    int way = watch_start(".", recurse_folders, &pickup);
    if (way == WATCH_POLLING) pickup += ", a check every " + std::to_string(timer_count) + " ticks";
    // The watch is started before the log because its outcome, in pickup, is passed on here.
    if (log_server_start(pickup) < 0) return end_on_log_error();
    if (event_output()) event_line("Server started: " + settings_text());
    if (event_output()) event_line("Pickup: " + pickup);
    write_metrics_now(true);
    // Comes last because ticks lead to checks, which need the settings, the search and the log.
    // The counter starts at 1050, so with a timer_count of 1051 or less the first tick is already
    // due.
    install_timer();

    bool done = false;
    while (!done && !stop_requested()) {
        if (wait_for_tick_or_key() < 0) return end_on_log_error();
        if (stop_asked_during_check()) break;
        // Empties the key queue at each wake-up; keys before an ESC are dropped.
        while (key_available()) {
            if (read_key() == KEY_ESC) {
                done = true;
                break;
            }
        }
    }
    remove_timer();
    watch_stop();
    // Hooks still running end within their time limit, and are logged.
    while (hooks_still_running() > 0) {
        if (look_after_hooks(log_entry) < 0) break;
        struct timespec pause = {0, 20000000L};
        nanosleep(&pause, nullptr);
    }
    write_metrics_now(false);
    if (event_output()) event_line("Server stopped");
    terminal_restore();
    return 0;
}
