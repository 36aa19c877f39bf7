// NDirectoryIterator.h (qorUtilities)
// Walks a folder, to a given depth, and hands every file found to a callback.

#pragma once

#include <set>
#include <utility>

class NFile;

// Contract:
// - Folders are never passed to the callback; symbolic links are followed.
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

private:
    using Visited = std::set<std::pair<unsigned long long, unsigned long long>>;

    int _iterate(const NFile& folder, bool recursive, void* userData, int depth,
                 Visited& visited);

    Callback mCallback = nullptr;
};
