/*
 * Turns one server_metrics snapshot into Prometheus text and puts it on disk in a single step.
 * metrics_text builds the whole text in memory, and write_metrics writes that text to a temporary
 * file in the target's folder, then renames it over the target. No state is kept between calls, so
 * the figures have to be complete in the struct passed in.
 */
#include "server/metrics.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Called once per metric name, ahead of its samples: the format allows one HELP and one TYPE line
// per name, so the three status samples share one call.
void family(std::string* text, const char* name, const char* type, const char* help)
{
    *text += std::string("# HELP ") + name + " " + help + "\n";
    *text += std::string("# TYPE ") + name + " " + type + "\n";
}

std::string number(double v)
{
    // Ample for the values used here: an epoch time such as 1700000000.000 takes 14 characters.
    char s[64];
    // Milliseconds are as fine as the server's clock goes.
    snprintf(s, sizeof s, "%.3f", v);
    return s;
}

}  // namespace

std::string metrics_text(const server_metrics& m)
{
    std::string t;
    family(&t, "pellitor_jobs_total", "counter", "Jobs ended since the server started, by how they ended.");
    t += "pellitor_jobs_total{status=\"done\"} " + std::to_string(m.done) + "\n";
    t += "pellitor_jobs_total{status=\"failed\"} " + std::to_string(m.failed) + "\n";
    t += "pellitor_jobs_total{status=\"retried\"} " + std::to_string(m.retried) + "\n";
    family(&t, "pellitor_jobs_running", "gauge", "Encodes running now.");
    t += "pellitor_jobs_running " + std::to_string(m.running) + "\n";
    family(&t, "pellitor_queue_length", "gauge", "Sources waiting for a free job slot.");
    t += "pellitor_queue_length " + std::to_string(m.queued) + "\n";
    family(&t, "pellitor_bytes_total", "counter", "Bytes of the sources encoded since the server started.");
    t += "pellitor_bytes_total " + std::to_string(m.bytes) + "\n";
    family(&t, "pellitor_encode_seconds_total", "counter", "Seconds spent in encodes since the server started.");
    t += "pellitor_encode_seconds_total " + number(m.encode_seconds) + "\n";
    family(&t,
           "pellitor_last_check_timestamp_seconds",
           "gauge",
           "When the server last looked for new sources, in seconds since the epoch.");
    t += "pellitor_last_check_timestamp_seconds " + number(m.last_check_unix) + "\n";
    family(&t, "pellitor_up", "gauge", "1 while the server runs, 0 once it has stopped.");
    t += std::string("pellitor_up ") + (m.up ? "1" : "0") + "\n";
    return t;
}

int write_metrics(const std::string& file, const server_metrics& m)
{
    // Hidden, and without the file's ending: a collector that reads the
    // folder's *.prom files never takes it.
    size_t slash = file.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
    // "/m/p.prom" in process 42 gives "/m/.p.prom.42.tmp". Staying in the target's folder keeps
    // the rename within one file system.
    std::string temp = dir + "." + base + "." + std::to_string((long)getpid()) + ".tmp";
    // O_TRUNC empties a leftover of the same name; O_NOFOLLOW makes the open fail when that name
    // is a symbolic link.
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    std::string text = metrics_text(m);
    size_t done = 0;
    while (done < text.size()) {
        // write may take fewer bytes than offered, so the loop goes on from done.
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so EIO stands in. The value is saved first because
            // close and unlink may overwrite it.
            int e = n < 0 ? errno : EIO;
            close(fd);
            unlink(temp.c_str());
            errno = e;
            return -1;
        }
        done += (size_t)n;
    }
    // Some file systems report a failed write only at close. The rename is then skipped and the
    // previous file stays in place.
    if (close(fd) != 0 || rename(temp.c_str(), file.c_str()) != 0) {
        int e = errno;
        unlink(temp.c_str());
        errno = e;
        return -1;
    }
    return 0;
}
