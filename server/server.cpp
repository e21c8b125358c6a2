#include "server/server.h"

#include <cstdio>

#include "server/jobs.h"
#include "server/params.h"
#include "server/platform.h"
#include "server/screen.h"
#include "server/timer.h"

namespace {

const int KEY_ESC = 27;
const int BANNER_WAIT_MS = 20000;

int end_on_log_error() {
    remove_timer();
    terminal_restore();
    fprintf(stderr, "pellitor: %s\n", log_error_text());
    return 1;
}

}  // namespace

int run_server(int argc, const char* const* argv) {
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
    install_timer();

    bool done = false;
    while (!done && !stop_requested()) {
        if (wait_for_tick_or_key() < 0) return end_on_log_error();
        while (key_available()) {
            if (read_key() == KEY_ESC) {
                done = true;
                break;
            }
        }
    }
    remove_timer();
    terminal_restore();
    return 0;
}
