// NLog.h (qorUtilities)
// The library's log: one text file per program in the user's Logs folder, written
// asynchronously through POCO's logging, rotated, archived and purged.

#pragma once

#include "NBaseObject.h"
#include "NPath.h"
#include "NString.h"

#include <Poco/AutoPtr.h>

#include <atomic>
#include <string>

namespace Poco {
class AsyncChannel;
class FormattingChannel;
class Logger;
}

// Contract:
// - The setters only store text; they take effect when the log starts.
// - The first message written through the current log starts it; starting happens once.
// - Callers never wait for the file; a file that cannot be written loses its messages.
// - set(nullptr) raises Poco::NullPointerException.
// - A started log owns its channels: deleting it, or unloading the library, writes out what is
//   queued, stops the writer thread and detaches the channels from every logger.
class NLog : public NBaseObject
{
public:
    NLog();
    NLog(const NLog&) = delete;
    NLog& operator=(const NLog&) = delete;
    ~NLog() override;

    void SetName(const NString& name);
    void SetPath(const NPath& path);
    void SetPriority(int priority);
    // "n word": -1 never, 0 daily, 1 weekly, 2 monthly, 3 hours, 4 days, 5 weeks, 6 months,
    // 7 bytes (empty word), 8 K, 9 M; anything else days.
    void SetRotation(long n, int kind);
    // "timestamp" for 1, "number" otherwise.
    void SetNameCreation(int kind);
    // "n word": -1 seconds, 0 minutes, 1 hours, 2 days, 3 weeks, 4 months; else days.
    void SetPurgeData(long n, int kind);
    void Start();

    const NString& Name() const { return mName; }
    const NPath& Folder() const { return mPath; }
    const NString& Rotation() const { return mRotation; }
    const NString& Archive() const { return mArchive; }
    const NString& PurgeAge() const { return mPurgeAge; }
    int Priority() const { return mPriority; }
    bool IsStarted() const { return mStarted; }

    // Installs the current log and returns the one it replaces (still the caller's).
    static NLog* set(NLog* log);
    static NLog* get();
    // The process-wide instance with the defaults; not installed by this call.
    static NLog* defaultLog();

    static void Fatal(const std::string& text);
    static void Critical(const std::string& text);
    static void Error(const std::string& text);
    static void Warning(const std::string& text);
    static void Notice(const std::string& text);
    static void Information(const std::string& text);
    static void Debug(const std::string& text);
    static void Trace(const std::string& text);
    // By the level name, case-sensitive; "DEBUG" and unknown names write nothing.
    static void BroadcastMessage(const std::string& level, const std::string& text);

private:
    static void _write(int priority, const std::string& text);
    std::string _filePath() const;
    void _close();

    friend struct NLogRegistry;

    NString mName;
    NPath mPath;
    NString mRotation;
    NString mArchive;
    NString mPurgeAge;
    int mPriority;
    std::atomic<bool> mStarted;
    // Fixed when the log starts; writers read them from any thread. POCO's registry keeps the
    // logger until the process ends.
    std::string mLoggerName;
    Poco::Logger* mLogger = nullptr;
    Poco::AutoPtr<Poco::AsyncChannel> mAsync;
    Poco::AutoPtr<Poco::FormattingChannel> mChannel;

    static std::atomic<NLog*> _pLog;
};
