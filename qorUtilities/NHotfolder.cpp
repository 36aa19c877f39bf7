// NHotfolder.cpp (qorUtilities)
// A watched folder driven by a timer.

#include "NHotfolder.h"

#ifndef QOR_UT_COLOR_BUILD

#include "NDirectoryIterator.h"
#include "NFile.h"
#include "NLogMessage.h"
#include "NString.h"

#include <Poco/Mutex.h>
#include <Poco/Timestamp.h>

#include <algorithm>

namespace {

// Serialises the callbacks of every hot folder and guards the lists of known files.
Poco::Mutex gMutex;

// One delay for all hot folders, atomic because the timer's thread reads it while another thread
// may set it.
std::atomic<long> gSettleMilliseconds{5000};

// The record is written when the local message is destroyed on return, so it precedes whatever the
// caller does next. The format must take exactly one string argument.
void logRecord(const char* function, int line, const char* format, const std::string& path)
{
    NLogMessage message("NHotfolder", line, function, "INFO");
    message.messageSave(format, path.c_str());
}

}   // namespace

// Bridges the timer's plain callback to the object. The pointer must be the NHotfolder that a
// constructor registered, and the catch-all keeps exceptions out of the timer's code.
int _checkFolderModifications(void* hotfolder)
{
    try {
        return static_cast<NHotfolder*>(hotfolder)->CheckFolderChanges();
    }
    catch (...) {
        return -1;
    }
}

int _iterationProc(const NFile& file, void* files)
{
    if (files == nullptr)
        return -1;
    static_cast<std::vector<NFile>*>(files)->push_back(file);
    return 0;
}

NHotfolder::NHotfolder()
{
    mTimer.SetTimerNotifyCB(_checkFolderModifications, this);
}

NHotfolder::NHotfolder(NPath folder, long milliseconds, FileCallback callback, void* userData)
    : mFolder(folder), mInterval(milliseconds), mCallback(callback), mUserData(userData)
{
    mTimer.SetTimerNotifyCB(_checkFolderModifications, this);
}

// Delegating to the default constructor registers the timer callback with this object, not with
// the one copied. Clone then brings over the settings; the new timer stays idle until Start.
NHotfolder::NHotfolder(const NHotfolder& other) : NHotfolder()
{
    Clone(const_cast<NHotfolder&>(other));
}

NHotfolder::~NHotfolder()
{
    // Raising the flag before stopping the timer lets a pass in progress end at its next file
    // instead of working through the whole list.
    mStopped = true;
    mTimer.Stop();
}

// Copies the settings and the stopped flag only. The list of known files, the pending files and
// the timer remain the target's own, so a copied interval reaches its timer at the next Start.
NHotfolder& NHotfolder::operator=(const NHotfolder& other)
{
    if (this != &other) {
        mFolder = other.mFolder;
        mInterval = other.mInterval;
        mCallback = other.mCallback;
        mUserData = other.mUserData;
        mRecursive = other.mRecursive;
        mStopped = other.mStopped.load();
    }
    return *this;
}

void NHotfolder::Clone(NHotfolder& source)
{
    *this = source;
}

void NHotfolder::SetSettleMilliseconds(long milliseconds)
{
    gSettleMilliseconds = milliseconds;
}

long NHotfolder::SettleMilliseconds()
{
    return gSettleMilliseconds;
}

void NHotfolder::Start()
{
    mStopped = false;
    // The interval is handed to the timer only here; a later SetTimeMilliseconds has no effect
    // until Start is called again.
    mTimer.SetPeriodicInterval(static_cast<long>(mInterval));
    mTimer.Start();
}

void NHotfolder::Stop()
{
    mStopped = true;
    mTimer.Stop();
}

bool NHotfolder::_isKnown(const std::string& path)
{
    Poco::Mutex::ScopedLock lock(gMutex);
    for (const NPath& known : mKnown)
        if (known.Data(4) == path)
            return true;
    return false;
}

// Stands in for the copying date other systems give a file being copied: a file is taken
// once its modification time is old enough, or once it stayed unchanged for one interval.
bool NHotfolder::_hasSettled(const NFile& file, const std::string& path)
{
    const unsigned long long size = file.GetSize();
    const long long modified = file.GetLastModified().EpochMicroseconds();
    const long long age = Poco::Timestamp().epochMicroseconds() - modified;
    // The delay is in milliseconds and the age in microseconds: with 5000 the limit is 5000000, so
    // a file modified six seconds ago passes on its first check.
    if (age >= static_cast<long long>(gSettleMilliseconds.load()) * 1000) {
        mPending.erase(path);
        return true;
    }
    const auto seen = mPending.find(path);
    // Covers files whose time is too recent, or even ahead of the clock: the same size and time in
    // two checks count as settled.
    if (seen != mPending.end() && seen->second == std::make_pair(size, modified)) {
        mPending.erase(seen);
        return true;
    }
    // A first sighting or a changed file stores the current values, which the next check compares
    // against.
    mPending[path] = {size, modified};
    return false;
}

int NHotfolder::CheckFolderChanges()
{
    try {
        NPath folder(mFolder);
        folder.Convert(4);
        folder = folder.Absolute();
        // The walk only collects files; callbacks run after it, so a callback that deletes files
        // does not disturb the iteration.
        std::vector<NFile> files;
        NDirectoryIterator walk(_iterationProc);
        walk.Iterate(NFile(folder), mRecursive, &files, -1);

        for (const NFile& file : files) {
            if (mStopped)
                break;
            const std::string path = file.Path().Data(4);
            logRecord("CheckFolderChanges", __LINE__, "Checking file %s", path);
            if (_isKnown(path)) {
                logRecord("CheckFolderChanges", __LINE__, "File %s found in the list", path);
                continue;
            }
            if (!file.IsAvailable(true, true)) {
                logRecord("CheckFolderChanges", __LINE__, "File %s is not available", path);
                // Forgetting the earlier size and time makes a file that becomes available again
                // start its settling anew.
                mPending.erase(path);
                continue;
            }
            if (!_hasSettled(file, path))
                continue;
            logRecord("CheckFolderChanges", __LINE__, "Adding %s to the list", path);
            // Held to the end of this iteration, callback included. Poco::Mutex is recursive, so a
            // callback may call Remove on the same thread without blocking itself.
            Poco::Mutex::ScopedLock lock(gMutex);
            // Listed before the callback runs, because Remove acts only on listed files. If the
            // callback throws, the file stays listed and is not reported again.
            mKnown.push_back(NPath(path, 4));
            if (mCallback != nullptr) {
                logRecord("CheckFolderChanges", __LINE__, "Calling callback for file %s", path);
                const std::string text = NString(path, 4).DataBOM(4);
                mCallback(text.c_str(), static_cast<int>(text.size()), mUserData);
            }
        }
        return 0;
    }
    catch (...) {
        // An exception abandons the rest of the pass. Files not yet listed are looked at again on
        // the next tick.
        return -1;
    }
}

// Takes the file off the list and, unless keep is set, deletes it from disk. A file that is not
// listed is left untouched and gives 0. A kept file that is still in the folder becomes new again
// and can be reported by a later pass.
int NHotfolder::Remove(const NFile& file, bool keep)
{
    Poco::Mutex::ScopedLock lock(gMutex);
    const std::string path = file.Path().Data(4);
    logRecord("Remove", __LINE__, "Removing %s", path);
    const auto matches = [&](const NPath& known) { return known.Absolute().Data(4) == path; };
    if (std::find_if(mKnown.begin(), mKnown.end(), matches) == mKnown.end())
        return 0;
    logRecord("Remove", __LINE__, "Removing %s, found in the list", path);
    // The entry goes before the deletion is tried, so after a failed deletion the file can be
    // reported again.
    mKnown.erase(std::remove_if(mKnown.begin(), mKnown.end(), matches), mKnown.end());
    if (keep)
        return 0;
    try {
        logRecord("Remove", __LINE__, "Deleting %s", path);
        NFile(NPath(path, 4)).Remove(false);
        return 0;
    }
    catch (...) {
        logRecord("Remove", __LINE__, "Error deleting file %s", path);
        return -1;
    }
}

#endif
