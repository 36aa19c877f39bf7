// NDirectoryIterator.cpp (qorUtilities)
// A folder walk on Poco::DirectoryIterator.

#include "NDirectoryIterator.h"

#include "NFile.h"
#include "NPath.h"

#include <Poco/DirectoryIterator.h>

#include <string>

#include <sys/stat.h>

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
        if (::stat(path.c_str(), &st) == 0
            && !visited.insert({static_cast<unsigned long long>(st.st_dev),
                                static_cast<unsigned long long>(st.st_ino)}).second)
            return 0;

        int result = 0;
        Poco::DirectoryIterator end;
        for (Poco::DirectoryIterator it(path); result == 0 && it != end; ++it) {
            NFile entry(it->path(), 4);
            if (entry.IsAlias()) {
                NPath target(entry.PathBOM());
                target.ResolveAlias();
                entry = target;
            }
            if (entry.IsFile())
                result = mCallback(entry, userData);
            else if (entry.IsDirectory() && recursive && depth != 0)
                result = _iterate(entry, true, userData, depth - 1, visited);
        }
        return result;
    }
    catch (...) {
        return -1;
    }
}
