// QtRipProcessTest.cpp (qormatch_app tests)
// The RIP program started through QProcess: the fake program stands in for it under its name in
// a private folder.

#include "QtRipProcess.h"

#include "AlertPresenter.h"
#include "Logger.h"
#include "RipRunner.h"

#include <QGuiApplication>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// Runs RipRunner::performJob against a real child process and checks what it leaves behind: the
// job file, the image, the log lines and the alerts. The fixture registers its own process, alert
// recorder and log recorder as the shared ones, and steers the fake program through environment
// variables. Each test makes one performJob call and then reads the recorders. TearDown
// unregisters the pointers before the members they point to are destroyed.
class RecordingAlerts : public AlertPresenter
{
public:
    int runModal(const Alert& alert) override
    {
        alerts.push_back(alert);
        return 0;
    }
    std::vector<Alert> alerts;
};

class RecordingLog : public Logger
{
public:
    void log(const std::string& line) override { lines.push_back(line); }
    std::vector<std::string> lines;
};

class QtRipProcessTest : public testing::Test
{
protected:
    // The environment outlives a test, so status and error size go back to 0 here; otherwise the
    // failure test's 3 and 1048576 would reach later tests.
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "qormatch-rip-XXXXXX").string();
        // mkdtemp replaces the X's in place, so pattern must be writable and afterwards holds the
        // folder's real name.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        fs::copy_file(FAKE_RIP_PATH, dir + "/qorRipEngineCGI");
        RipRunner::setProgramFolder(dir);
        RipRunner::setProcess(&process);
        AlertPresenter::setShared(&alerts);
        Logger::setShared(&log);
        ::setenv("FAKE_RIP_ARGV", (dir + "/argv.txt").c_str(), 1);
        ::setenv("FAKE_RIP_STATUS", "0", 1);
        ::setenv("FAKE_RIP_STDERR", "0", 1);
        job = dir + "/P_CIELab.xml";
        output = dir + "/P_CIELab.tif";
        std::ofstream(job) << "<Job>\r</Job>\r";
    }

    void TearDown() override
    {
        RipRunner::setProcess(nullptr);
        RipRunner::setProgramFolder("");
        AlertPresenter::setShared(nullptr);
        Logger::setShared(nullptr);
        // With an error code, remove_all reports a failed cleanup there instead of throwing out of
        // TearDown.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // A file that can't be opened reads as an empty string, so a comparison fails instead of
    // throwing.
    std::string text(const std::string& path)
    {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // GoogleTest builds a new fixture for each test, so the recorders start empty and their counts
    // belong to one job.
    std::string dir, job, output;
    QtRipProcess process;
    RecordingAlerts alerts;
    RecordingLog log;
};
} // namespace

TEST_F(QtRipProcessTest, SuccessDeletesTheJobAndKeepsTheImage)
{
    EXPECT_TRUE(RipRunner::performJob(job, output, false));
    EXPECT_EQ(text(dir + "/argv.txt"), job + "\n-mem\n2048\n-cpu\n1\n-out\n" + output + "\n\n");
    EXPECT_FALSE(fs::exists(job));
    TIFF* tiff = TIFFOpen(output.c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    // TIFFGetField is variadic and writes through the pointer unchecked, so width has to be
    // exactly 32 bits.
    uint32_t width = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    EXPECT_EQ(width, 4u);
    TIFFClose(tiff);
    EXPECT_TRUE(alerts.alerts.empty());
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "qorRipEngineCGI " + job + " -mem 2048 -cpu 1 -out " + output);
}

TEST_F(QtRipProcessTest, FailureWithMuchDiagnosticTextKeepsTheJob)
{
    ::setenv("FAKE_RIP_STATUS", "3", 1);
    ::setenv("FAKE_RIP_STDERR", "1048576", 1);      // more than any pipe buffer
    EXPECT_FALSE(RipRunner::performJob(job, output, false));
    EXPECT_TRUE(fs::exists(job));
    ASSERT_EQ(log.lines.size(), 3u);
    // The whole error output is one log entry: 5 characters of "ERR: " plus 1048576 bytes, uncut,
    // unlike the alert's 20 lines.
    EXPECT_EQ(log.lines[1].size(), 5u + 1048576u);
    EXPECT_EQ(log.lines[1].rfind("ERR: fake rip diagnostic line\n", 0), 0u);
    EXPECT_EQ(log.lines[2], "fake rip done\n");
    ASSERT_EQ(alerts.alerts.size(), 1u);
    const std::string& message = alerts.alerts[0].text;
    EXPECT_NE(message.find("status 3"), std::string::npos);
    size_t lines = 0;
    for (char c : message)
        lines += c == '\n';
    EXPECT_EQ(lines, 2u + 20u);       // the status sentence, a blank line, 20 lines of errors
}

TEST_F(QtRipProcessTest, MissingProgramIsReported)
{
    // The program folder stays set, so the start itself fails and no exit status is involved.
    fs::remove(dir + "/qorRipEngineCGI");
    EXPECT_FALSE(RipRunner::performJob(job, output, false));
    EXPECT_TRUE(fs::exists(job));
    ASSERT_EQ(alerts.alerts.size(), 1u);
    EXPECT_NE(alerts.alerts[0].text.find("could not be started"), std::string::npos);
    EXPECT_NE(alerts.alerts[0].text.find(dir + "/qorRipEngineCGI"), std::string::npos);
}

int main(int argc, char** argv)
{
    // Constructed first, the application takes Qt's own options out of argv before GoogleTest
    // parses it, and it outlives every test's process object.
    QGuiApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
