/*
 * Hands the arguments to run_server; its result is the exit status.
 */
#include "server/server.h"

int main(int argc, char** argv) { return run_server(argc, argv); }
