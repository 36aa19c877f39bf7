// NLogTest.cpp (qorUtilities tests)

#include "NLog.h"

#include "NFile.h"
#include "NLogMessage.h"
#include "NProcess.h"
#include "ServicesTestSupport.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace services_test;

namespace {

// Matches what stands in front of a message: date, weekday and time. Hours, minutes and seconds
// need two digits each, so "09:05:01" matches and "9:05:01" does not, while the two numbers after
// the year may have one digit.
const char* const kPrefix =
    "\\d{4}/\\d{1,2}/\\d{1,2} - \\[(Sun|Mon|Tue|Wed|Thu|Fri|Sat)\\] - \\d\\d:\\d\\d:\\d\\d - ";

// Text after the last newline is dropped, so a line that is still being written is not counted:
// "a\nb" gives just "a". Empty lines are kept.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            result.push_back(line);
            line.clear();
        }
        else {
            line += c;
        }
    }
    return result;
}

class NLogTest : public ServicesTest
{
protected:
    void SetUp() override
    {
        ServicesTest::SetUp();
        // The test name and the process id keep the log file and the Poco logger of one test apart
        // from those of other tests and of parallel runs.
        name = "svc-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name())
               + "-" + std::to_string(::getpid());
    }

    // The log's lines once `last` has been written.
    std::vector<std::string> waitForLine(const std::string& file, const std::string& last)
    {
        // EXPECT, not ASSERT, because an ASSERT cannot be used in a function that returns a value.
        // After a timeout the caller still gets the lines written so far.
        EXPECT_TRUE(eventually([&] { return readFile(file).find(last) != std::string::npos; }))
            << "no line " << last;
        return lines(readFile(file));
    }

    std::string name;
};

}   // namespace

TEST_F(NLogTest, BannerAndMessageLines)
{
    NLog log;
    log.SetName(NString(name, 4));
    // Poco numbers its priorities from 1 for fatal upwards, so a limit of 3 passes fatal, critical
    // and error and drops warning (4) and information (6).
    log.SetPriority(3);
    NLog::set(&log);
    NLog::Warning("dropped warning");
    NLog::Information("dropped information");
    {
        // The two saves build one text, and the line is written when the message object goes. The
        // inner block therefore puts it ahead of the critical text.
        NLogMessage message("src/qor/NLogTest.cpp", 42, "TestBody", "ERROR");
        message.messageSave("value %d", 7);
        message.messageSave(" and %s", "more");
    }
    NLog::Critical("critical text");
    NLog::Fatal("last");

    const std::string file = tmp / ("state/Ondrel Software/" + name + ".log");
    const std::vector<std::string> got = waitForLine(file, " - last");
    // Six banner lines and three messages; the two dropped messages leave no trace. ASSERT,
    // because the checks below index up to got[8].
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(got[0], std::string(53, '*'));
    EXPECT_EQ(got[1], "* - Log System -\t\t\t\t\t\t\t\t\t ");
    EXPECT_TRUE(std::regex_match(got[2], std::regex(
        "\\* Creation date: \\d{1,2}/\\d{1,2}/\\d{4} at \\d{1,2}:\\d{1,2}:\\d{1,2}")))
        << got[2];
    EXPECT_EQ(got[3], "* Name: " + name);
    EXPECT_EQ(got[4], "*" + std::string(52, ' '));
    EXPECT_EQ(got[5], std::string(53, '*'));
    // The folders are cut from the file name, and an ERROR line leaves out the function name
    // "TestBody".
    EXPECT_TRUE(std::regex_match(got[6], std::regex(std::string(kPrefix)
        + "ERROR \\[File: NLogTest.cpp Line: 42\\]\t\"value 7 and more\"")))
        << got[6];
    EXPECT_TRUE(std::regex_match(got[7], std::regex(std::string(kPrefix) + "critical text")));
    EXPECT_TRUE(std::regex_match(got[8], std::regex(std::string(kPrefix) + "last")));
}

TEST_F(NLogTest, ComposedLines)
{
    struct Case { const char* file; const char* level; const char* expected; };
    // The file name is what follows the last slash, backslash or opening bracket. Of these levels
    // just FATAL adds the function name; the "f" messages below show that a missing separator is
    // not the reason.
    const Case cases[] = {
        {"a/b/c", "ERROR", "ERROR [File: c Line: 9]\t"},
        {"a\\b", "INFO", "INFO [File: b Line: 9]\t"},
        {"a(b", "INFO", "INFO [File: b Line: 9]\t"},
        {"plain", "FATAL", "FATAL [File: plain at: Run Line: 9]\t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        NLogMessage message(c.file, 9, "Run", c.level);
        // Without a saved text the line ends at the tab and has no quotes.
        EXPECT_EQ(message.Compose(), c.expected);
    }

    NLogMessage exact("f", 1, "g", "INFO");
    exact.messageSave("%s", std::string(2048, 'x').c_str());
    // 2047 characters are kept, so a text of exactly 2048 loses its last one without a mark.
    EXPECT_EQ(exact.Compose(), "INFO [File: f Line: 1]\t\"" + std::string(2047, 'x') + "\"");
    NLogMessage longer("f", 1, "g", "INFO");
    // A text of 3000 characters is also cut to 2047, but here the number 2048 follows it as a sign
    // of the cut.
    longer.messageSave("%s", std::string(3000, 'y').c_str());
    EXPECT_EQ(longer.Compose(),
              "INFO [File: f Line: 1]\t\"" + std::string(2047, 'y') + "2048\"");
    NLogMessage empty("f", 1, "g", "INFO");
    // A format that yields no characters is reported as a failure, inside the usual quotes.
    empty.messageSave("%s", "");
    EXPECT_EQ(empty.Compose(), "INFO [File: f Line: 1]\t\"\n\tERROR LOG MSG NOTIFICATION: "
                               "Failure to parse successfully the message\"%s\"\n\"");
}

TEST_F(NLogTest, SettingTexts)
{
    NLog log;
    EXPECT_EQ(log.Rotation().Data(), "10 M");
    EXPECT_EQ(log.Archive().Data(), "number");
    EXPECT_EQ(log.PurgeAge().Data(), "24 hours");
    EXPECT_EQ(log.Priority(), 8);
    // Constructing the log is enough to create its default folder; no message has been sent yet.
    EXPECT_TRUE(NFile(tmp / "state/Ondrel Software/").IsDirectory());
    EXPECT_FALSE(log.Name().Empty());

    struct Case { long n; int kind; const char* rotation; const char* purge; };
    // The same kind means different things to the two setters: 0 is "daily" for rotation but
    // "minutes" for purging, and 4 is "days" against "months". For purging, 7, 9 and 42 all end up
    // as days.
    const Case cases[] = {
        {1000, 7, "1000 ", "1000 days"}, {5, 0, "5 daily", "5 minutes"},
        {30, -1, "30 never", "30 seconds"}, {2, 9, "2 M", "2 days"},
        {3, 42, "3 days", "3 days"}, {4, 4, "4 days", "4 months"},
    };
    for (const Case& c : cases) {
        // The cases share one log, so each call must replace the previous setting completely.
        log.SetRotation(c.n, c.kind);
        log.SetPurgeData(c.n, c.kind);
        EXPECT_EQ(log.Rotation().Data(), c.rotation);
        EXPECT_EQ(log.PurgeAge().Data(), c.purge);
    }
    log.SetNameCreation(1);
    EXPECT_EQ(log.Archive().Data(), "timestamp");
    log.SetNameCreation(2);
    EXPECT_EQ(log.Archive().Data(), "number");
}

TEST_F(NLogTest, NothingWithoutALogAndUnknownLevels)
{
    {
        // The log is destroyed while it is the current one, which must reset the current log to
        // null.
        NLog gone;
        NLog::set(&gone);
    }
    EXPECT_EQ(NLog::get(), nullptr);
    // Without a current log a message is dropped quietly, whereas setting a null log throws.
    NLog::Error("nowhere");
    EXPECT_THROW(NLog::set(nullptr), Poco::NullPointerException);

    NLog log;
    log.SetName(NString(name, 4));
    log.SetPath(NPath(tmp.path + "/"));
    NLog::set(&log);
    NLog::BroadcastMessage("info", "lower-case level");
    NLog::BroadcastMessage("DEBUG", "debug level");
    NLog::BroadcastMessage("INFORMATION", "end");
    const std::vector<std::string> got = waitForLine(tmp / (name + ".log"), " - end");
    // Six banner lines and "end". The default priority of 8 would let the other two through, so it
    // is their level names that are not accepted.
    EXPECT_EQ(got.size(), 7u);
}

TEST_F(NLogTest, ConcurrentFirstMessagesStartOnce)
{
    NLog log;
    log.SetName(NString(name, 4));
    NLog::set(&log);
    std::vector<std::thread> threads;
    // Eight threads race to send the first message, which is the one that starts the log and
    // writes the banner.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([i] { NLog::Error("thread " + std::to_string(i)); });
    for (std::thread& t : threads)
        t.join();
    const std::string file = tmp / ("state/Ondrel Software/" + name + ".log");
    EXPECT_TRUE(eventually([&] { return lines(readFile(file)).size() >= 14; }));
    const std::vector<std::string> got = lines(readFile(file));
    EXPECT_EQ(std::count(got.begin(), got.end(), "* - Log System -\t\t\t\t\t\t\t\t\t "), 1);
    // Six banner lines plus one line for each of the eight threads: nothing lost, nothing doubled.
    // The order of the threads is left open.
    EXPECT_EQ(got.size(), 14u);
}

TEST_F(NLogTest, DeletingTheLogWritesOutItsQueueAndDetachesIt)
{
    const std::string file = tmp / (name + ".log");
    {
        NLog log;
        log.SetName(NString(name, 4));
        log.SetPath(NPath(tmp.path + "/"));
        NLog::set(&log);
        for (int i = 0; i < 200; ++i)
            NLog::Error("line " + std::to_string(i));
        NLog::Error("last");
    }
    // No waiting: the queue was written out when the log went.
    const std::vector<std::string> got = lines(readFile(file));
    // Six banner lines, 200 numbered lines and "last".
    ASSERT_EQ(got.size(), 207u);
    EXPECT_TRUE(std::regex_match(got.back(), std::regex(std::string(kPrefix) + "last")));
    // Neither the root logger nor the named one may keep a channel after its log has gone, as
    // Poco's loggers live on in a registry.
    EXPECT_TRUE(Poco::Logger::root().getChannel().isNull());
    EXPECT_TRUE(Poco::Logger::get(name).getChannel().isNull());

    // A new log of the same name writes again.
    NLog again;
    again.SetName(NString(name, 4));
    again.SetPath(NPath(tmp.path + "/"));
    NLog::set(&again);
    NLog::Error("again");
    // The file is appended to: the 207 lines from before, a second banner of six and one message.
    EXPECT_EQ(waitForLine(file, " - again").size(), 214u);
}

TEST_F(NLogTest, AFileThatCannotBeWrittenLosesItsMessages)
{
    // A folder where the file should be: every write fails.
    ASSERT_TRUE(NFile(tmp / (name + ".log/")).CreateFolder());
    {
        NLog log;
        log.SetName(NString(name, 4));
        log.SetPath(NPath(tmp.path + "/"));
        NLog::set(&log);
        for (int i = 0; i < 50; ++i)
            NLog::Error("lost " + std::to_string(i));
    }
    // Reaching this line shows that the destructor returns although its queue could not be
    // written.
    EXPECT_TRUE(NFile(tmp / (name + ".log/")).IsDirectory());

    NLog other;
    other.SetName(NString(name + "-other", 4));
    other.SetPath(NPath(tmp.path + "/"));
    NLog::set(&other);
    NLog::Error("written");
    // The failed log does not disturb the next one, which writes its banner and its message.
    EXPECT_EQ(waitForLine(tmp / (name + "-other.log"), " - written").size(), 7u);
}

TEST(NProcess, Identifiers)
{
    EXPECT_EQ(NProcess::Id(), ::getpid());
    void* here = NProcess::ThreadId();
    void* there = nullptr;
    // The join makes the write to "there" visible before it is read. The calling thread stays
    // alive meanwhile, so its id cannot be reused for the new one.
    std::thread([&] { there = NProcess::ThreadId(); }).join();
    EXPECT_NE(here, there);
    EXPECT_EQ(here, NProcess::ThreadId());
}
