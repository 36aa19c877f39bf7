// NLog.cpp (qorUtilities)
// The library's log over POCO's file, asynchronous and formatting channels.

#include "NLog.h"

#include "NFile.h"

#include <Poco/AsyncChannel.h>
#include <Poco/AutoPtr.h>
#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/FileChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/Mutex.h>
#include <Poco/PatternFormatter.h>
#include <Poco/SingletonHolder.h>

#include <cstdio>
#include <string>

#include <limits.h>
#include <unistd.h>

namespace {

const char* const kVendorFolder = "Ondrel Software";

// Serialises the starting of logs.
Poco::FastMutex gStartMutex;

// The main executable's file name without its extension.
std::string executableName()
{
    std::string path(PATH_MAX, '\0');
    ssize_t n = ::readlink("/proc/self/exe", &path[0], path.size());
    if (n <= 0)
        return std::string();
    path.resize(static_cast<size_t>(n));
    std::string name = path.substr(path.find_last_of('/') + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

NPath vendorFolder()
{
    NPath folder(NPath::Logs(), kVendorFolder);
    folder.MakeDirectory();
    return folder;
}

std::string sizedText(long n, const char* word)
{
    char text[64];
    std::snprintf(text, sizeof text, "%d %s", static_cast<int>(n), word);
    return text;
}

}   // namespace

std::atomic<NLog*> NLog::_pLog{nullptr};

NLog::NLog()
    : mName(executableName(), 4),
      mPath(vendorFolder()),
      mRotation("10 M", 4),
      mArchive("number", 4),
      mPurgeAge("24 hours", 4),
      mPriority(8),
      mStarted(false)
{
    NFile(mPath).CreateFolder();
}

// A log that goes while installed must not stay the current log.
NLog::~NLog()
{
    NLog* self = this;
    _pLog.compare_exchange_strong(self, nullptr);
}

void NLog::SetName(const NString& name)
{
    mName = name;
}

void NLog::SetPath(const NPath& path)
{
    mPath = path;
}

void NLog::SetPriority(int priority)
{
    mPriority = priority;
}

void NLog::SetRotation(long n, int kind)
{
    static const char* const words[] = {"never", "daily", "weekly", "monthly", "hours",
                                        "days", "weeks", "months", "", "K", "M"};
    const char* word = kind >= -1 && kind <= 9 ? words[kind + 1] : "days";
    mRotation = NString(sizedText(n, word), 4);
}

void NLog::SetNameCreation(int kind)
{
    mArchive = NString(kind == 1 ? "timestamp" : "number", 4);
}

void NLog::SetPurgeData(long n, int kind)
{
    static const char* const words[] = {"seconds", "minutes", "hours", "days", "weeks",
                                        "months"};
    const char* word = kind >= -1 && kind <= 4 ? words[kind + 1] : "days";
    mPurgeAge = NString(sizedText(n, word), 4);
}

std::string NLog::_filePath() const
{
    NPath folder = mPath.Empty() ? vendorFolder() : mPath;
    folder.MakeDirectory();
    return folder.Data(4) + mName.Data(4) + ".log";
}

void NLog::Start()
{
    Poco::FastMutex::ScopedLock lock(gStartMutex);
    if (mStarted)
        return;

    Poco::AutoPtr<Poco::FileChannel> file(new Poco::FileChannel);
    Poco::AutoPtr<Poco::AsyncChannel> async(new Poco::AsyncChannel(file));
    file->setProperty("path", _filePath());
    file->setProperty("rotation", mRotation.Data(4));
    file->setProperty("archive", mArchive.Data(4));
    file->setProperty("purgeAge", mPurgeAge.Data(4));

    Poco::AutoPtr<Poco::PatternFormatter> formatter(new Poco::PatternFormatter);
    formatter->setProperty("pattern", "%t");
    Poco::AutoPtr<Poco::FormattingChannel> formatting(
        new Poco::FormattingChannel(formatter, async));

    const Poco::DateTime now;
    mLoggerName = mName.Data(4);
    Poco::Logger::root().setChannel(formatting);
    Poco::Logger& logger = Poco::Logger::get(mLoggerName);
    mLogger = &logger;

    char line[128];
    logger.information(std::string(53, '*'));
    logger.information("* - Log System -\t\t\t\t\t\t\t\t\t ");
    std::snprintf(line, sizeof line, "* Creation date: %d/%d/%d at %d:%d:%d", now.day(),
                  now.month(), now.year(), now.hour(), now.minute(), now.second());
    logger.information(line);
    logger.information("* Name: " + mLoggerName);
    logger.information("*" + std::string(52, ' '));
    logger.information(std::string(53, '*'));

    logger.setLevel(mPriority);
    formatter->setProperty("pattern", "%Y/%n/%e - [%w] - %H:%M:%S - %t");
    mStarted = true;
}

NLog* NLog::set(NLog* log)
{
    if (log == nullptr)
        throw Poco::NullPointerException();
    return _pLog.exchange(log);
}

NLog* NLog::get()
{
    return _pLog.load();
}

NLog* NLog::defaultLog()
{
    static Poco::SingletonHolder<NLog> holder;
    return holder.get();
}

void NLog::_write(int priority, const std::string& text)
{
    NLog* log = _pLog.load();
    if (log == nullptr)
        return;
    if (!log->mStarted)
        log->Start();
    Poco::Logger& logger = *log->mLogger;
    if (logger.getLevel() < priority)
        return;
    Poco::Channel* channel = logger.getChannel();
    if (channel != nullptr)
        channel->log(Poco::Message(logger.name(), text,
                                   static_cast<Poco::Message::Priority>(priority)));
}

void NLog::Fatal(const std::string& text) { _write(Poco::Message::PRIO_FATAL, text); }
void NLog::Critical(const std::string& text) { _write(Poco::Message::PRIO_CRITICAL, text); }
void NLog::Error(const std::string& text) { _write(Poco::Message::PRIO_ERROR, text); }
void NLog::Warning(const std::string& text) { _write(Poco::Message::PRIO_WARNING, text); }
void NLog::Notice(const std::string& text) { _write(Poco::Message::PRIO_NOTICE, text); }
void NLog::Information(const std::string& text)
{
    _write(Poco::Message::PRIO_INFORMATION, text);
}
void NLog::Debug(const std::string& text) { _write(Poco::Message::PRIO_DEBUG, text); }
void NLog::Trace(const std::string& text) { _write(Poco::Message::PRIO_TRACE, text); }

void NLog::BroadcastMessage(const std::string& level, const std::string& text)
{
    using Writer = void (*)(const std::string&);
    static const struct { const char* level; Writer write; } table[] = {
        {"INFO", Information}, {"INFORMATION", Information}, {"WARNING", Warning},
        {"FATAL", Fatal},      {"ERROR", Error},             {"CRITICAL", Critical},
        {"NOTICE", Notice},    {"TRACE", Trace},
    };
    for (const auto& row : table) {
        if (level == row.level) {
            row.write(text);
            return;
        }
    }
}
