// The banner and the status screen.
#ifndef SERVER_SCREEN_H
#define SERVER_SCREEN_H

void show_banner();
void show_server_screen();

// Where the job check writes the time of the last check.
const int LAST_CHECK_COLUMN = 40;
const int LAST_CHECK_ROW = 14;

#endif
