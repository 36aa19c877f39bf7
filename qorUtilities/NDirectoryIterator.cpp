// NDirectoryIterator.cpp (qorUtilities)
// A folder walk on readdir: kinds from the listing, links resolved as aliases.

#include "NDirectoryIterator.h"

#include "NFile.h"
#include "NPath.h"

#include <algorithm>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

// Walks a folder and hands its files to a callback, descending into subfolders on request. Iterate
// creates one set of visited folders and passes it down through the recursive _iterate, which
// lists a folder, sorts it if asked and then treats each entry by kind. A nonzero callback result
// ends the walk and travels up through all levels; a folder that cannot be listed or an exception
// does the same with -1.
NDirectoryIterator::NDirectoryIterator() = default;

NDirectoryIterator::NDirectoryIterator(Callback callback) : mCallback(callback) {}

NDirectoryIterator::~NDirectoryIterator() = default;

int NDirectoryIterator::Iterate(const NFile& folder, bool recursive, void* userData, int depth)
{
    Visited visited;
    return _iterate(folder, recursive, userData, depth, visited);
}

int NDirectoryIterator::_iterate(const NFile& folder, bool recursive, void* userData,
                                 int depth, Visited& visited)
{
    if (mCallback == nullptr)
        return 0;
    try {
        const std::string path = folder.Path().Data(4);
        if (path.empty())
            return 0;
        struct stat st;
        // Device and inode identify a folder whatever path led to it, so a link back to a parent
        // ends here with 0 instead of looping, and a folder reached twice is walked once. If stat
        // fails, opendir decides.
        if (::stat(path.c_str(), &st) == 0
            && !visited.insert({static_cast<unsigned long long>(st.st_dev),
                                static_cast<unsigned long long>(st.st_ino)}).second)
            return 0;

        std::vector<Entry> entries;
        // The listing is complete and closed before any callback runs, so deep recursion holds no
        // directories open and files the callback adds or removes do not disturb it.
        if (!_list(path, entries))
            return -1;
        // std::string compares as unsigned bytes.
        if (mSorted)
            std::sort(entries.begin(), entries.end(),
                      [](const Entry& a, const Entry& b) { return a.name < b.name; });

        const std::string prefix = path.back() == '/' ? path : path + "/";
        int result = 0;
        for (size_t i = 0; result == 0 && i < entries.size(); ++i) {
            const std::string full = prefix + entries[i].name;
            unsigned char type = entries[i].type;
            // Some file systems do not report a kind. lstat keeps a link recognisable as a link,
            // and an entry that has vanished meanwhile is skipped.
            if (type == DT_UNKNOWN) {
                struct stat entryStat;
                if (::lstat(full.c_str(), &entryStat) != 0)
                    continue;
                type = S_ISLNK(entryStat.st_mode) ? DT_LNK
                       : S_ISDIR(entryStat.st_mode) ? DT_DIR
                       : S_ISREG(entryStat.st_mode) ? DT_REG : DT_UNKNOWN;
            }
            if (type == DT_REG) {
                result = mCallback(NFile(full, 4), userData);
                continue;
            }
            if (type == DT_DIR) {
                // Depth 0 stays in this folder and 1 goes one level down; -1 counts away from 0
                // and so sets no limit.
                if (recursive && depth != 0)
                    result = _iterate(NFile(full, 4), true, userData, depth - 1, visited);
                continue;
            }
            // Sockets, pipes and devices are passed over.
            if (type != DT_LNK)
                continue;
            // A link (or alias) hands over its target.
            NFile entry(full, 4);
            if (entry.IsAlias()) {
                NPath target(entry.PathBOM());
                target.ResolveAlias();
                entry = target;
            }
            // The target's kind decides what happens, but the callback receives the link's own
            // path unless mResolveFileLinks is set.
            if (entry.IsFile())
                result = mCallback(mResolveFileLinks ? entry : NFile(full, 4), userData);
            else if (entry.IsDirectory() && recursive && depth != 0 && mFollowFolderLinks)
                result = _iterate(entry, true, userData, depth - 1, visited);
        }
        return result;
    }
    catch (...) {
        // Exceptions thrown by the callback also end up here as -1.
        return -1;
    }
}

bool NDirectoryIterator::_list(const std::string& path, std::vector<Entry>& entries)
{
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return false;
    while (const dirent* item = ::readdir(dir)) {
        const char* name = item->d_name;
        // Drops only the entries for the folder itself and its parent; other names starting with a
        // dot are kept.
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        entries.push_back({name, item->d_type});
    }
    ::closedir(dir);
    return true;
}
