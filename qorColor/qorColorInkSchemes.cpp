// qorColorInkSchemes.cpp (qorColor)
// The ink-scheme functions of the interface and the process-wide ink-scheme list they fill.

#include "qorColor.h"

#include "NDirectoryIterator.h"
#include "NFile.h"
#include "NInkScheme.h"
#include "NString.h"
#include "qorColorText.h"

#include <Poco/Mutex.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

namespace {

// The list, filled by folder loads and read by lookups from any thread.
Poco::Mutex _gInkSchemeMutex;
// The list owns its schemes. Lookups hand out copies, so clearing it leaves schemes already given
// to callers intact.
std::vector<std::unique_ptr<NInkScheme>> _gInkSchemes;

// Carries the caller's engine through the iterator's untyped user data; it lives on the loader's
// stack for the length of the walk.
struct FolderWalk
{
    int engine;
};

int appendScheme(const NFile& file, void* userData)
{
    const FolderWalk* walk = static_cast<const FolderWalk*>(userData);
    try {
        const NPath& path = file.Path();
        // Extensions are compared without regard to case, so "A.XML" is loaded too.
        if (path.GetExtension().CompareNoCase("xml") != 0)
            return 0;
        // The lock is taken per file and held while the scheme is read, so lookups can run between
        // two files but wait during one.
        Poco::Mutex::ScopedLock lock(_gInkSchemeMutex);
        NInkScheme scheme(path, walk->engine);
        if (scheme.Valid())
            _gInkSchemes.push_back(std::make_unique<NInkScheme>(scheme));
    }
    catch (...) {
    }
    // Skipped, invalid and throwing files all answer 0, the same as a loaded one.
    return 0;
}

}   // namespace

int qorColor_LoadInkSchemeFolder(const char* folder, int engine)
{
    if (folder == nullptr)
        return -109;
    try {
        {
            // The old list goes before the path is even built, so a failed walk leaves it empty or
            // partly filled. The lock ends with this block, and the callback takes it again for
            // each file.
            Poco::Mutex::ScopedLock lock(_gInkSchemeMutex);
            _gInkSchemes.clear();
        }
        FolderWalk walk{engine};
        NDirectoryIterator walker(appendScheme);
        // Failures of the path or the walk give -1; a null folder or a failure outside this block
        // gives -109.
        try {
            const NPath path(NString(utf8FromRoman(folder, std::strlen(folder)), 4));
            return walker.Iterate(NFile(path), true, &walk, -1);
        }
        catch (...) {
            return -1;
        }
    }
    catch (...) {
        return -109;
    }
}

void* qorColor_LoadInkSchemeFromStream(const char* text, unsigned long length, int engine)
{
    if (text == nullptr)
        return nullptr;
    try {
        // A trial parse rejects text that is not XML before a scheme is built from the same bytes.
        // The scheme goes to the caller and does not enter the list.
        std::istringstream stream(std::string(text, length));
        NXML test;
        if (!test.LoadFromStream(stream))
            return nullptr;
        return new NInkScheme(text, static_cast<unsigned>(length), nullptr, engine);
    }
    catch (...) {
        return nullptr;
    }
}

void* qorColor_GetInkSchemeByName(const char* name)
{
    if (name == nullptr)
        return nullptr;
    try {
        Poco::Mutex::ScopedLock lock(_gInkSchemeMutex);
        // The first match wins when two schemes share a name. The copy is made while the lock is
        // held, because a folder load could otherwise destroy the entry meanwhile.
        for (const std::unique_ptr<NInkScheme>& scheme : _gInkSchemes) {
            NString schemeName;
            if (scheme->AttributeForKey("Name", schemeName)
                && schemeName.CompareNoCase(utf8FromRoman(name, std::strlen(name)), 4) == 0)
                return new NInkScheme(*scheme);
        }
    }
    catch (...) {
    }
    return nullptr;
}

void qorColor_DeleteInkScheme(void** scheme)
{
    if (scheme == nullptr || *scheme == nullptr)
        return;
    try {
        delete static_cast<NInkScheme*>(*scheme);
    }
    catch (...) {
    }
    *scheme = nullptr;
}
