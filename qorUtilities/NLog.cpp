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
#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <vector>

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

// The file under the asynchronous channel. A message the file cannot take is lost: an
// exception would end the writer thread with messages still queued, and closing the
// asynchronous channel would then wait for that queue for ever.
class LosingFileChannel : public Poco::Channel
{
public:
    explicit LosingFileChannel(const Poco::AutoPtr<Poco::FileChannel>& file) : mFile(file) {}

    void open() override
    {
        try {
            mFile->open();
        }
        catch (const std::exception&) {
        }
    }
    void close() override { mFile->close(); }
    void log(const Poco::Message& message) override
    {
        try {
            mFile->log(message);
        }
        catch (const std::exception&) {
        }
    }
    void setProperty(const std::string& name, const std::string& value) override
    {
        mFile->setProperty(name, value);
    }
    std::string getProperty(const std::string& name) const override
    {
        return mFile->getProperty(name);
    }

private:
    ~LosingFileChannel() override = default;

    Poco::AutoPtr<Poco::FileChannel> mFile;
};

std::string sizedText(long n, const char* word)
{
    char text[64];
    std::snprintf(text, sizeof text, "%d %s", static_cast<int>(n), word);
    return text;
}

}   // namespace

// The started logs of this copy of the library. Its storage is never freed, so logs that go
// during static destruction can still leave it.
struct NLogRegistry
{
    std::mutex mutex;
    std::set<NLog*> logs;

    static NLogRegistry& instance()
    {
        static NLogRegistry* registry = new NLogRegistry;
        return *registry;
    }

    void add(NLog* log)
    {
        std::lock_guard<std::mutex> lock(mutex);
        logs.insert(log);
    }

    bool remove(NLog* log)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return logs.erase(log) != 0;
    }

    // Closes the logs still open while this copy of the library unloads or the program ends:
    // POCO's own clean-up comes later and must find no writer thread left to stop.
    void closeAll()
    {
        std::set<NLog*> open;
        {
            std::lock_guard<std::mutex> lock(mutex);
            open.swap(logs);
        }
        for (NLog* log : open)
            log->_close();
    }
};

namespace {

// Built before any log starts, so destroyed after the function statics that hold logs.
struct CloseLogsAtExit
{
    CloseLogsAtExit() { NLogRegistry::instance(); }
    ~CloseLogsAtExit() { NLogRegistry::instance().closeAll(); }
} gCloseLogsAtExit;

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
    if (NLogRegistry::instance().remove(this))
        _close();
}

// Detaches the channels from every logger that uses them, then writes out the queue and joins
// the writer thread.
void NLog::_close()
{
    if (mChannel.isNull())
        return;
    std::vector<std::string> names;
    Poco::Logger::names(names);
    for (const std::string& name : names) {
        Poco::Logger::Ptr logger = Poco::Logger::has(name);
        if (!logger.isNull() && logger->getChannel().get() == mChannel.get())
            logger->setChannel(nullptr);
    }
    Poco::Logger& root = Poco::Logger::root();
    if (root.getChannel().get() == mChannel.get())
        root.setChannel(nullptr);
    mAsync->close();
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
    Poco::AutoPtr<Poco::Channel> losing(new LosingFileChannel(file));
    Poco::AutoPtr<Poco::AsyncChannel> async(new Poco::AsyncChannel(losing));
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
    // A logger of that name made earlier keeps the channel it was made with.
    logger.setChannel(formatting);
    mLogger = &logger;
    mAsync = async;
    mChannel = formatting;
    NLogRegistry::instance().add(this);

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
    Poco::Channel::Ptr channel = logger.getChannel();
    if (!channel.isNull())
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
