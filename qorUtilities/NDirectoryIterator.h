// NDirectoryIterator.h (qorUtilities)
// Walks a folder, to a given depth, and hands every file found to a callback.

#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

class NFile;

// Contract:
// - Folders are never passed to the callback; symbolic links are followed (folder links only
//   while SetFollowFolderLinks is on, the default). A link to a file hands over its target,
//   or, with SetResolveFileLinks off, its own path as listed.
// - Entries come in the order the system lists them, or, with SetSortedEntries, each
//   folder's entries sorted by the bytes of their UTF-8 names (files and folders together).
// - Depth 0 is the folder's own files, 1 one level of subfolders; negative is unlimited.
// - The first non-zero callback result ends the whole walk and is the result; -1 when a
//   folder cannot be walked. A folder already entered during one walk (a link back to an
//   ancestor) is not entered again.
class NDirectoryIterator
{
public:
    using Callback = int (*)(const NFile&, void*);

    NDirectoryIterator();
    explicit NDirectoryIterator(Callback callback);
    virtual ~NDirectoryIterator();

    int Iterate(const NFile& folder, bool recursive, void* userData, int depth);

    void SetSortedEntries(bool sorted) { mSorted = sorted; }
    bool SortedEntries() const { return mSorted; }
    void SetFollowFolderLinks(bool follow) { mFollowFolderLinks = follow; }
    bool FollowFolderLinks() const { return mFollowFolderLinks; }
    void SetResolveFileLinks(bool resolve) { mResolveFileLinks = resolve; }
    bool ResolveFileLinks() const { return mResolveFileLinks; }

private:
    using Visited = std::set<std::pair<unsigned long long, unsigned long long>>;
    // A folder entry as the system lists it: its name and its kind (DT_*).
    struct Entry
    {
        std::string name;
        unsigned char type;
    };

    // The entries of `path`, without "." and ".."; false when it cannot be listed.
    static bool _list(const std::string& path, std::vector<Entry>& entries);

    int _iterate(const NFile& folder, bool recursive, void* userData, int depth,
                 Visited& visited);

    Callback mCallback = nullptr;
    bool mSorted = false;
    bool mFollowFolderLinks = true;
    bool mResolveFileLinks = true;
};
