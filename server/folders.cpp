/*
 * Finds source files in the watched folder tree and moves or writes results without replacing an
 * existing name. set_search_tree stores the recursion flag and excluded folders that later
 * search_tree calls use. A search also collects entries that only look like sources, and
 * take_skipped hands them over and empties the list. Moves try a rename first and fall back to a
 * synced copy across file systems; the numbered-name functions rely on a taken name failing with
 * EEXIST.
 */
#include "server/folders.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int MAX_DEPTH = 32;
const int MAX_FREE_SUFFIX = 9999;

bool tree_recurse = false;
std::vector<std::pair<dev_t, ino_t>> excluded_folders;
std::vector<skipped_entry> skipped_now;

// Device and inode are part of the key, so another file under an old name counts as new while the
// same one stays silent on later searches.
struct told_key {
    std::string name;
    dev_t device;
    ino_t inode;
    bool operator<(const told_key& o) const
    {
        if (name != o.name) return name < o.name;
        if (device != o.device) return device < o.device;
        return inode < o.inode;
    }
};
std::set<told_key> told;

const char* kind_of(mode_t m)
{
    if (S_ISLNK(m)) return "a symbolic link";
    if (S_ISFIFO(m)) return "a FIFO";
    if (S_ISDIR(m)) return "a folder";
    if (S_ISSOCK(m)) return "a socket";
    if (S_ISCHR(m) || S_ISBLK(m)) return "a device";
    return "not a regular file";
}

// Comparing device and inode matches a folder however its path was spelled when it was excluded.
bool is_excluded(const struct stat& st)
{
    for (const auto& e : excluded_folders)
        if (e.first == st.st_dev && e.second == st.st_ino) return true;
    return false;
}

// Subfolders are gathered first and searched after closedir, so only one directory is open at a
// time whatever the depth, and a folder's own files come before those below it. A folder that
// cannot be opened adds nothing.
void search_folder(const std::string& folder, const char* extension, int depth, std::vector<found_file>* out)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> below;
    while (struct dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        std::string path = folder == "." ? std::string(name) : folder + "/" + name;
        bool source_name = matches_extension(name, extension) != 0;
        // Some file systems report DT_UNKNOWN for every entry, so the lstat below decides. It does
        // not follow links, which keeps linked folders out of the search.
        bool maybe_folder = tree_recurse && (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN);
        if (!source_name && !maybe_folder) continue;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode) && tree_recurse && depth < MAX_DEPTH && !is_excluded(st)) below.push_back(path);
        if (!source_name) continue;
        if (S_ISREG(st.st_mode)) {
            found_file f;
            f.name = path;
            f.size = (uint64_t)st.st_size;
            // Whole milliseconds: 5 s and 123456789 ns give 5123.
            f.modified_ms = (int64_t)st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000L;
            out->push_back(f);
        } else if (told.insert({path, st.st_dev, st.st_ino}).second) {
            skipped_now.push_back({path, kind_of(st.st_mode)});
        }
    }
    closedir(dir);
    for (const std::string& sub : below) search_folder(sub, extension, depth + 1, out);
}

}  // namespace

int fsync_folder_of(const std::string& path)
{
    // "A.WAV" gives ".", "/A.WAV" gives "/", and "sub/A.WAV" gives "sub".
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    int r = fsync(fd);
    // Some file systems cannot sync a folder; the data is synced already.
    if (r != 0 && (errno == EINVAL || errno == EROFS || errno == ENOTSUP)) r = 0;
    close(fd);
    return r;
}

namespace {

// EINVAL and ENOSYS mean the file system or kernel lacks the no-replace rename. link is the
// fallback because it also fails with EEXIST on a taken name, whereas plain rename would overwrite
// it. Other errors go back unchanged, as callers act on EEXIST and EXDEV.
int rename_no_replace(const char* from, const char* to)
{
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    if (link(from, to) == 0) {
        unlink(from);
        return 0;
    }
    return -1;
}

// Copies from into a new file beside to, syncs it and gives it the name to.
int copy_across(const std::string& from, const std::string& to)
{
    int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return -1;
    struct stat st;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        int e = S_ISREG(st.st_mode) ? errno : EINVAL;
        close(in);
        errno = e;
        return -1;
    }
    size_t slash = to.rfind('/');
    // The temporary file sits in the target's folder, so giving it the final name is a rename
    // within one file system.
    std::string temp = (slash == std::string::npos ? std::string() : to.substr(0, slash + 1)) + ".pellitor-copy." +
                       std::to_string((long)getpid()) + "." + std::to_string((long long)st.st_ino);
    int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        int e = errno;
        close(in);
        errno = e;
        return -1;
    }
    char buffer[1 << 16];
    int e = 0;
    for (;;) {
        ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            e = errno;
            break;
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buffer + done, (size_t)(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                e = w < 0 ? errno : EIO;
                break;
            }
            done += w;
        }
        if (e) break;
    }
    close(in);
    // The data is synced before the rename, so the final name does not appear on an incomplete
    // file. close can also report a late write error, so its result counts too.
    if (!e && fsync(out) != 0) e = errno;
    if (close(out) != 0 && !e) e = errno;
    if (!e) {
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        utimensat(AT_FDCWD, temp.c_str(), times, AT_SYMLINK_NOFOLLOW);
        if (rename_no_replace(temp.c_str(), to.c_str()) != 0) e = errno;
    }
    if (e) {
        unlink(temp.c_str());
        errno = e;
        return -1;
    }
    // On failure here both the finished copy and the original exist, since move_no_replace stops
    // before its unlink.
    if (fsync_folder_of(to) != 0) return -1;
    return 0;
}

}  // namespace

void set_search_tree(bool recurse, const std::vector<std::string>& excluded)
{
    tree_recurse = recurse;
    excluded_folders.clear();
    for (const std::string& dir : excluded) {
        struct stat st;
        // stat follows links, so the folder a link leads to is the one excluded. A folder must
        // already exist at this call to be recorded.
        if (!dir.empty() && stat(dir.c_str(), &st) == 0) excluded_folders.push_back({st.st_dev, st.st_ino});
    }
}

int search_tree(const char* extension, std::vector<found_file>* out)
{
    size_t before = out->size();
    search_folder(".", extension, 0, out);
    return (int)(out->size() - before);
}

void take_skipped(std::vector<skipped_entry>* out)
{
    // Only the pending list is emptied; told keeps its keys, so the same entries do not come back
    // with the next search.
    out->insert(out->end(), skipped_now.begin(), skipped_now.end());
    skipped_now.clear();
}

std::string placed_in(const std::string& dir, const std::string& path)
{
    if (dir.empty()) return path;
    return dir.back() == '/' ? dir + path : dir + "/" + path;
}

int make_parent_folders(const std::string& path)
{
    // Starting at 1 skips the slash of an absolute path. "/srv/out/A.WAV" makes "/srv" and then
    // "/srv/out"; the part after the last slash is not created.
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        std::string folder = path.substr(0, at);
        if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return -1;
        struct stat st;
        // A link in the way would put the file somewhere else.
        if (lstat(folder.c_str(), &st) != 0) return -1;
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return -1;
        }
    }
    return 0;
}

int move_no_replace(const std::string& from, const std::string& to)
{
    if (rename_no_replace(from.c_str(), to.c_str()) == 0) {
        fsync_folder_of(to);
        return 0;
    }
    if (errno != EXDEV) return -1;
    struct stat st;
    // This avoids copying a whole file for a name already taken. A name taken during the copy is
    // still refused by the rename at its end.
    if (lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    if (copy_across(from, to) != 0) return -1;
    if (unlink(from.c_str()) != 0) return -1;
    return fsync_folder_of(from);
}

int move_to_free_name_of(const std::string& from, const std::string& base, std::string* to)
{
    // The move itself tests whether a name is free, so no other process can take it between a
    // check and the move. Errors other than a taken name end the search, as another suffix would
    // not help.
    for (int n = 0; n <= MAX_FREE_SUFFIX; n++) {
        std::string candidate = n == 0 ? base : base + "." + std::to_string(n);
        if (move_no_replace(from, candidate) == 0) {
            *to = candidate;
            return 0;
        }
        if (errno != EEXIST && errno != ENOTEMPTY) return -1;
    }
    errno = EEXIST;
    return -1;
}

int write_beside(const std::string& path, const std::string& text, std::string* written)
{
    for (int n = 0; n <= MAX_FREE_SUFFIX; n++) {
        std::string candidate = n == 0 ? path : path + "." + std::to_string(n);
        // O_EXCL makes creation fail on a taken name, even a dangling link, and the loop then
        // tries the next suffix.
        int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return -1;
        // A short write counts as a failure, and the partial file is removed below.
        bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
        ok = fsync(fd) == 0 && ok;
        int e = errno;
        close(fd);
        if (!ok) {
            unlink(candidate.c_str());
            errno = e ? e : EIO;
            return -1;
        }
        *written = candidate;
        return 0;
    }
    errno = EEXIST;
    return -1;
}
