// The banner and the status screen.
#ifndef SERVER_SCREEN_H
#define SERVER_SCREEN_H

#include <string>

void show_banner();
void show_server_screen();

// Kept for every redraw: the time of the last check (row 14) and the
// result of the last job (row 3).
void set_last_check(const std::string& time);
void set_last_result(const std::string& text);
const int LAST_RESULT_ROW = 3;

// Without a terminal: one line, behind the time of day.
void event_line(const std::string& text);

// Where the job check writes the time of the last check.
const int LAST_CHECK_COLUMN = 40;
const int LAST_CHECK_ROW = 14;

#endif
