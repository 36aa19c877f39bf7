// NHotfolder.h (qorUtilities)
// A watched folder: at every tick of its timer it walks the folder, and every new file that
// is ready to be read is handed once to a plain callback.

#pragma once

#ifndef QOR_UT_COLOR_BUILD

#include "NBaseObject.h"
#include "NPath.h"
#include "NTimer.h"

#include <atomic>
#include <map>
#include <string>
#include <utility>
#include <vector>

class NFile;

// Contract:
// - The callback gets the path as UTF-8 with the byte-order mark in front and its length in
//   bytes (mark included), on the timer's thread, under one process-wide mutex shared by all
//   hot folders. It may call Remove; it must not call Stop or destroy its hot folder.
// - A file is reported when it is available (NFile::IsAvailable) and has settled: its
//   modification time is at least the settle delay old, or its size and time did not change
//   since the previous check.
// - A reported file is not reported again until Remove takes it off the list.
class NHotfolder : public NBaseObject
{
public:
    using FileCallback = int (*)(const char*, int, void*);

    NHotfolder();
    NHotfolder(NPath folder, long milliseconds, FileCallback callback, void* userData);
    NHotfolder(const NHotfolder& other);
    ~NHotfolder() override;

    virtual NHotfolder& operator=(const NHotfolder& other);
    using NBaseObject::Clone;
    virtual void Clone(NHotfolder& source);

    void SetPath(const NPath& folder) { mFolder = folder; }
    void SetTimeMilliseconds(long milliseconds) { mInterval = milliseconds; }
    void SetHolfolderCbFunction(FileCallback callback) { mCallback = callback; }
    void SetUserData(void* userData) { mUserData = userData; }
    void SetRecursive(bool recursive) { mRecursive = recursive; }

    void Start();
    void Stop();
    int CheckFolderChanges();
    int Remove(const NFile& file, bool keep);

    // How old a file's modification time must be before it is reported (5 000 ms).
    static void SetSettleMilliseconds(long milliseconds);
    static long SettleMilliseconds();

private:
    bool _isKnown(const std::string& path);
    bool _hasSettled(const NFile& file, const std::string& path);

    std::vector<NPath> mKnown;
    NPath mFolder;
    long long mInterval = 10000;
    FileCallback mCallback = nullptr;
    void* mUserData = nullptr;
    NTimer mTimer;
    bool mRecursive = false;
    std::atomic<bool> mStopped{false};
    // Files seen available but not yet settled: size and modification time.
    std::map<std::string, std::pair<unsigned long long, long long>> mPending;
};

// The check of the hot folder given; -1 when it threw.
int _checkFolderModifications(void* hotfolder);
// Appends the file to the std::vector<NFile> given; -1 without a list.
int _iterationProc(const NFile& file, void* files);

#endif
