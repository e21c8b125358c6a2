// The server's figures as a Prometheus text-format file, for a collector
// that reads a folder of such files (/metrics:FILE).
#ifndef SERVER_METRICS_H
#define SERVER_METRICS_H

#include <cstdint>
#include <string>

struct server_metrics {
    uint64_t done;
    uint64_t failed;
    uint64_t retried;
    int running;             // encodes running now
    int queued;              // sources waiting for a job slot
    uint64_t bytes;          // of the sources encoded
    double encode_seconds;   // spent in encodes, failed ones too
    double last_check_unix;  // seconds since the epoch, 0 before the first check
    bool up;
};

std::string metrics_text(const server_metrics& m);

// Writes the file whole under a temporary name beside it and renames it
// into place, so that a reader never sees half of it. 0, or -1 with errno.
int write_metrics(const std::string& file, const server_metrics& m);

#endif
