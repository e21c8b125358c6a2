// How new sources are noticed: inotify on the watched folders where the
// kernel can see every change, else polling at the check interval alone.
#ifndef SERVER_WATCH_H
#define SERVER_WATCH_H

#include <cstdint>
#include <string>
#include <vector>

enum { WATCH_POLLING = 0, WATCH_INOTIFY = 1 };

// The name of the network file system that path lies on ("nfs", "smb",
// ...), or null for a local one. Changes made on other machines never
// reach inotify there.
const char* network_file_system(const char* path);

// Starts watching folder (and, with recurse, every folder below it, links
// to folders not followed). WATCH_INOTIFY or WATCH_POLLING, with *how
// saying which and why, for the log.
int watch_start(const std::string& folder, bool recurse, std::string* how);
void watch_stop();
int watch_mode();

// Takes the events that are there without waiting. A *.WAV or *.RAW file
// (any case) closed after writing or moved in becomes a candidate, due quiet_ms after its last
// change. Paths are relative to the watched folder ("sub/NAME.WAV").
void watch_read(int64_t now_ms);
// 1 when a candidate has come due, or the kernel dropped events (then
// only a full look finds everything); the due ones are taken off.
int watch_due(int64_t now_ms, int64_t quiet_ms);
// The candidates still waiting, for the queue figures and tests.
int watch_waiting();
// The folders under watch, relative to the watched one ("." first).
std::vector<std::string> watched_folders();

#endif
