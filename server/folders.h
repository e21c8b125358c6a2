// Where sources are looked for and where what comes of them goes: the
// watched folder and, with /recurse, the folders below it; /out:DIR and
// /failed:DIR, which keep the layout below the watched folder; moves that
// may cross file systems.
#ifndef SERVER_FOLDERS_H
#define SERVER_FOLDERS_H

#include <string>
#include <vector>

#include "server/platform.h"

// The search of the folder tree that replaces the plain directory search:
// *.ext files of the watched folder ("."), then, with recurse, of each
// folder below it, paths relative to it ("sub/NAME.WAV"). Links to folders
// are not followed, and the folders in excluded (the result and failure
// folders, when they lie inside) are not searched.
void set_search_tree(bool recurse, const std::vector<std::string>& excluded);
int search_tree(const char* extension, std::vector<found_file>* out);

// Entries named like sources that are no regular file, each told once per
// run (a new file under the name is told again).
struct skipped_entry {
    std::string name;
    std::string why;  // "a symbolic link", "a FIFO", "a folder", ...
};
void take_skipped(std::vector<skipped_entry>* out);

// path placed below dir as it lies below the watched folder: "sub/A.WAV"
// and "/srv/out" give "/srv/out/sub/A.WAV". An empty dir leaves it.
std::string placed_in(const std::string& dir, const std::string& path);
// Makes the missing folders above path. 0, or -1 with errno.
int make_parent_folders(const std::string& path);

// Moves a file to a name that is not taken, never replacing anything.
// Across file systems it is copied under a hidden name beside to, the copy
// fsynced and given its name, the folder fsynced, and only then is the
// original removed: a crash leaves the original, never a lost file. 0, or
// -1 with errno (EEXIST: to is taken).
int move_no_replace(const std::string& from, const std::string& to);
// The same to the first free name of base, base.1, base.2, ...
int move_to_free_name_of(const std::string& from, const std::string& base, std::string* to);

// Syncs the folder that holds path, so that its names are durable. 0, or
// -1 with errno; a file system that cannot sync a folder counts as done.
int fsync_folder_of(const std::string& path);

// Writes text as the file path, under the first free name of it (a name
// taken gives path.1, ...). 0, or -1 with errno.
int write_beside(const std::string& path, const std::string& text, std::string* written);

#endif
