// FilesTestSupport.h (qormatch_model tests)
// What the colour-file, profile and token tests share: a private temporary folder, recorded
// alerts, a scripted file panel and the diagnostics these units log by design.

#pragma once

#include "AlertPresenter.h"
#include "DeltaColor.h"
#include "FilePanel.h"

#include "ModelTestSupport.h"

#include "../../../tests/support/ScratchRoot.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

class RecordingAlertPresenter : public AlertPresenter
{
public:
    int runModal(const Alert& alert) override
    {
        alerts.push_back(alert);
        return 0;
    }
    std::vector<Alert> alerts;
};

// Answers every panel with the scripted return code and path, and keeps the requests.
class ScriptedFilePanel : public FilePanel
{
public:
    void begin(const FilePanelRequest& request, Completion done) override
    {
        requests.push_back(request);
        done(returnCode, path);
    }
    int returnCode = 1;
    std::string path;
    std::vector<FilePanelRequest> requests;
};

namespace filestest {

// The program's folder, holding every test's folder (a death-test child's inside the parent's);
// empty when it cannot be made.
inline const std::string& root()
{
    static const ScratchRoot made("QORMATCH_FILES_TEST_ROOT", "qormatch-files",
                                  ScratchRoot::kNested);
    return made.path();
}

inline const std::string& gRootAtStart = root();

} // namespace filestest

class FilesTest : public ModelTest
{
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        const std::filesystem::path base = filestest::root().empty()
                                               ? std::filesystem::temp_directory_path()
                                               : std::filesystem::path(filestest::root());
        std::string pattern = base / "qormatch-files-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        AlertPresenter::setShared(&alerts);
    }

    void TearDown() override
    {
        AlertPresenter::setShared(nullptr);
        std::error_code ignored;
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(folder, ignored);
        EXPECT_TRUE(alerts.alerts.empty()) << "unexpected alert: " << alerts.alerts.front().title;
        dropDiagnostics();
        ModelTest::TearDown();
    }

    // The lines these units write on every run; what is left must be expected by a test.
    void dropDiagnostics()
    {
        static const char* const routine[] = {"Gradient Space ",
                                              "Ink Name ", "Header (", "CWMatchBitmap 0",
                                              "Loading qorColorBox", "Loading XCM"};
        std::vector<std::string> kept;
        for (const std::string& line : logger.lines) {
            bool drop = false;
            for (const char* prefix : routine)
                drop = drop || line.rfind(prefix, 0) == 0;
            if (!drop)
                kept.push_back(line);
        }
        logger.lines = kept;
    }

    std::string file(const std::string& name) const { return (folder / name).string(); }

    void write(const std::string& name, const std::string& text) const
    {
        std::ofstream(file(name), std::ios::binary) << text;
    }

    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static std::vector<uint8_t> bytes(const std::string& text)
    {
        return std::vector<uint8_t>(text.begin(), text.end());
    }

    std::filesystem::path folder;
    RecordingAlertPresenter alerts;
};

// A reference of decoded Lab values.
inline DeltaColorRef labReference(const std::string& name, double L, double a, double b,
                                  double order = 0)
{
    DeltaColorRef r = DeltaColor::create();
    r->setOrder(order);
    r->setName(name);
    r->setMeasurement(0);
    r->setRefL(float(L / 100));
    r->setRefA(float((a + 128) / 255));
    r->setRefB(float((b + 128) / 255));
    return r;
}

inline void setMeasured(DeltaColor& color, double L, double a, double b)
{
    color.setMeasuredL(float(L / 100));
    color.setMeasuredA(float((a + 128) / 255));
    color.setMeasuredB(float((b + 128) / 255));
}
