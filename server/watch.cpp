/*
 * Turns inotify events into the answer whether a job check is due. watch_start sets the watches,
 * watch_read drains the events and notes each changed source with a time, and watch_due takes off
 * those that have been quiet long enough. A caller reads first and then asks, with the same clock
 * value, as timer_tick does. The state is shared by the whole file, so there is one watch at a
 * time, and watch_start clears the previous one.
 */
#include "server/watch.h"

#include <cerrno>
#include <cstring>
#include <map>

#include <dirent.h>
#include <strings.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

const int MAX_FOLDERS = 10000;
const int MAX_CANDIDATES = 100000;
const int MAX_DEPTH = 32;

int inotify_fd = -1;
int mode = WATCH_POLLING;
bool recursive = false;
std::string root;
std::map<int, std::string> folder_of;       // watch descriptor -> folder relative to root
std::map<std::string, int64_t> candidates;  // path -> ms of its last change
// Asks for one full check. Set when the kernel queue overflows, when a new folder appears and when
// the candidate list is full; watch_due clears it.
bool overflowed = false;

std::string joined(const std::string& folder, const char* name)
{
    return folder == "." ? std::string(name) : folder + "/" + name;
}

std::string on_disk(const std::string& relative) { return relative == "." ? root : root + "/" + relative; }

// Milliseconds, so 5 s and 250000000 ns give 5250; -1 when the file is gone or cannot be examined.
int64_t modified_ms(const std::string& relative)
{
    struct stat st;
    if (lstat(on_disk(relative).c_str(), &st) != 0) return -1;
    return (int64_t)st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000L;
}

// The watch is set before the folder is listed: a subfolder made in between then shows up as an
// event or in the listing. A folder that cannot be watched is skipped with everything below it.
void add_folder(const std::string& relative, int depth)
{
    if ((int)folder_of.size() >= MAX_FOLDERS || depth > MAX_DEPTH) return;
    const uint32_t events = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                            IN_DONT_FOLLOW | IN_EXCL_UNLINK;
    int wd = inotify_add_watch(inotify_fd, on_disk(relative).c_str(), events);
    if (wd < 0) return;
    // inotify returns the same descriptor for a folder it already watches, so adding a folder
    // again after a move just replaces its path.
    folder_of[wd] = relative;
    if (!recursive) return;
    DIR* d = opendir(on_disk(relative).c_str());
    if (!d) return;
    // Collected first, so that the directory is closed before the descent and only one is open at
    // a time.
    std::vector<std::string> below;
    while (struct dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        std::string sub = joined(relative, e->d_name);
        struct stat st;
        // lstat: a link to a folder is not a folder of ours.
        if (lstat(on_disk(sub).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) below.push_back(sub);
    }
    closedir(d);
    for (const std::string& sub : below) add_folder(sub, depth + 1);
}

bool is_source_name(const char* name)
{
    size_t n = strlen(name);
    return n >= 4 && (strcasecmp(name + n - 4, ".wav") == 0 || strcasecmp(name + n - 4, ".raw") == 0);
}

int depth_of(const std::string& relative)
{
    int n = 0;
    for (char c : relative)
        if (c == '/') n++;
    return relative == "." ? 0 : n + 1;
}

}  // namespace

const char* network_file_system(const char* path)
{
    struct statfs fs;
    if (statfs(path, &fs) != 0) return nullptr;
    static const struct {
        unsigned long magic;
        const char* name;
    } kinds[] = {{0x6969, "nfs"},
                 {0x517B, "smb"},
                 {0xFF534D42, "cifs"},
                 {0xFE534D42, "smb2"},
                 {0x73757245, "coda"},
                 {0x5346414F, "afs"},
                 {0x6B414653, "afs"},
                 {0x00C36400, "ceph"},
                 {0x01021997, "9p"},
                 {0x564C, "ncp"},
                 {0x01161970, "gfs2"},
                 {0x7461636F, "ocfs2"},
                 {0x0BD00BD0, "lustre"},
                 // FUSE serves sshfs and other remote folders as well.
                 {0x65735546, "fuse"}};
    // Narrowed to 32 bits first: where f_type is signed, 0xFF534D42 would otherwise be
    // sign-extended and match nothing.
    for (const auto& k : kinds)
        if ((unsigned long)(uint32_t)fs.f_type == k.magic) return k.name;
    return nullptr;
}

int watch_start(const std::string& folder, bool recurse, std::string* how)
{
    watch_stop();
    root = folder;
    recursive = recurse;
    const char* network = network_file_system(folder.c_str());
    if (network) {
        *how = std::string("polling: the folder is on a network file system (") + network +
               "), where changes made elsewhere never show";
        return mode;
    }
    inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd < 0) {
        *how = std::string("polling: inotify is not available (") + strerror(errno) + ")";
        return mode;
    }
    add_folder(".", 0);
    // Only a failure on the root leaves the map empty. Its errno is turned into text before
    // watch_stop, whose close could change it.
    if (folder_of.empty()) {
        *how = std::string("polling: the folder cannot be watched (") + strerror(errno) + ")";
        watch_stop();
        return mode;
    }
    mode = WATCH_INOTIFY;
    *how = recurse ? "inotify, on the folder and the " + std::to_string(folder_of.size() - 1) + " folders below it"
                   : "inotify";
    return mode;
}

void watch_stop()
{
    if (inotify_fd >= 0) close(inotify_fd);
    inotify_fd = -1;
    mode = WATCH_POLLING;
    folder_of.clear();
    candidates.clear();
    overflowed = false;
}

int watch_mode() { return mode; }

void watch_read(int64_t now_ms)
{
    if (inotify_fd < 0) return;
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
        ssize_t n = read(inotify_fd, buffer, sizeof buffer);
        if (n <= 0) return;
        for (ssize_t at = 0; at < n;) {
            const struct inotify_event* e = (const struct inotify_event*)(buffer + at);
            // Moved on before the tests below, so that each continue goes to the next event.
            // e->len includes the padding after the name.
            at += (ssize_t)(sizeof(struct inotify_event) + e->len);
            // Tested before the folder lookup, because an overflow event belongs to no watch and
            // would be dropped there.
            if (e->mask & IN_Q_OVERFLOW) {
                overflowed = true;
                continue;
            }
            auto folder = folder_of.find(e->wd);
            if (folder == folder_of.end()) continue;
            // The kernel has ended this watch, for instance because the folder was deleted.
            if (e->mask & IN_IGNORED) {
                folder_of.erase(folder);
                continue;
            }
            if (e->len == 0) continue;
            std::string path = joined(folder->second, e->name);
            if (e->mask & IN_ISDIR) {
                // A folder made or moved in below: watched from now on, and
                // looked through once, for what arrived before the watch.
                if (recursive && (e->mask & (IN_CREATE | IN_MOVED_TO))) {
                    add_folder(path, depth_of(path));
                    overflowed = true;
                }
                continue;
            }
            if (!(e->mask & (IN_CLOSE_WRITE | IN_MOVED_TO))) continue;
            // Only sources start checks: not the log, results or claims.
            if (!is_source_name(e->name)) continue;
            if ((int)candidates.size() >= MAX_CANDIDATES) {
                overflowed = true;
                continue;
            }
            // The file's own time counts if it lies in the past. At 10000, a file changed at 7000
            // is noted with 7000, so an old file moved in may be due at once; a future or
            // unreadable time becomes 10000.
            int64_t changed = modified_ms(path);
            candidates[path] = changed >= 0 && changed < now_ms ? changed : now_ms;
        }
    }
}

int watch_due(int64_t now_ms, int64_t quiet_ms)
{
    int due = overflowed ? 1 : 0;
    overflowed = false;
    for (auto c = candidates.begin(); c != candidates.end();) {
        // With quiet_ms 5000, a change at 7000 still waits at 10000 and comes due at 12000.
        if (now_ms - c->second < quiet_ms) {
            ++c;
            continue;
        }
        // Changed since the event (another writer, a touch): due later.
        int64_t changed = modified_ms(c->first);
        if (changed > c->second && now_ms - changed < quiet_ms) {
            c->second = changed;
            ++c;
            continue;
        }
        // A file that has vanished is taken off without causing a check.
        if (changed >= 0) due = 1;
        c = candidates.erase(c);
    }
    return due;
}

int watch_waiting() { return (int)candidates.size(); }

std::vector<std::string> watched_folders()
{
    std::vector<std::string> all;
    for (const auto& f : folder_of) all.push_back(f.second);
    return all;
}
