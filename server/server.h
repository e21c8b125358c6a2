// The server's run from the banner to ESC.
#ifndef SERVER_SERVER_H
#define SERVER_SERVER_H

// Returns the exit status: 0 after ESC or a stop signal, 1 after a log error.
int run_server(int argc, const char* const* argv);

#endif
