// NRipUtilsTestSupport.h (qorRipEngine tests)
// The toolbox's test fixture: a recording error handler, a temporary folder of its own as the
// process's temporary folder, the resource-reader double, and small images.

#pragma once

#include "NErrorHandler.h"
#include "NException.h"
#include "QorVImage.h"
#include "doubles/RsrcReaderDouble.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class RecordingHandler : public NErrorHandler
{
public:
    struct Report
    {
        std::string name;
        int code;
        std::string message;
    };

    using NErrorHandler::exception;
    void exception(const NException& e) override
    {
        reports.push_back({e.name(), e.code(), e.message()});
    }
    void exception(const std::exception& e) override { reports.push_back({"std", 0, e.what()}); }
    void exception() override { reports.push_back({"unknown", 0, ""}); }

    std::vector<Report> reports;
};

class RipUtilsTest : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The test's own temporary folder, with a trailing "/".
    const std::string& temp() const { return _temp; }
    // A lazy black image with the interpretation set in its header.
    static QorVImage makeImage(int width, int height, int bands, VipsInterpretation type);
    // Writes the image to a file of the temporary folder and gives its path.
    std::string writeFile(const QorVImage& image, const std::string& name) const;
    // Expects exactly one report, with the code and message, and clears the list.
    void expectReport(int code, const std::string& message);
    // Expects exactly one report, with the code and the message followed by ": " and a reason
    // in the same line, and clears the list.
    void expectReportWithReason(int code, const std::string& message);

    RecordingHandler handler;
    std::unique_ptr<RsrcReaderDouble::Installed> reader;

private:
    NErrorHandler* _previous = nullptr;
    std::string _temp;
    std::string _savedTemp;
    bool _hadTemp = false;
};

std::string readAll(const std::string& path);
