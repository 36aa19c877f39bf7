// ChartJob.h (qormatch_model)
// The chart as text: the job description the RIP program renders in CIELab, and the References
// file that lists every patch of every page. Lines end in "\r"; every interpolated name, order
// and path is XML-escaped.

#pragma once

#include "DeltaColor.h"

#include <string>

class qorMatchDocument;

class ChartJob
{
public:
    // The bundle files the job names as sources 1 and 3; by default in the "resources" folder
    // beside the running program.
    static std::string iconPath();
    static std::string fontPath();
    static std::string warningIconPath();
    static void setResourceFolder(const std::string& folder);

    // The fixed notice line of the chart's header, the same in job and image.
    static const char* noticeLine();

    static std::string jobForDeltaColors(qorMatchDocument& document, const DeltaColorList& list,
                                         int code, int columns, float dpi, size_t startRow);
    // The job at the document's own dpi written to the path; false (with an alert naming the
    // file) when it cannot be written.
    static bool exportJobForDeltaColors(qorMatchDocument& document, const DeltaColorList& list,
                                        int code, int columns, size_t startRow,
                                        const std::string& path);
    static void drawHeaderAsJob(const qorMatchDocument& document, std::string& job, int code,
                                int objectId, double left, double top, int fontID, int fontSize);
    static void drawStatisticsAsJob(const qorMatchDocument& document, std::string& job,
                                    int objectId, double left, double top, int fontID,
                                    int fontSize, double lineOffset, double scalingFactor);
};

// The References file, built page by page.
class ChartReferences
{
public:
    ChartReferences(size_t count, int numberOfRows, int numberOfColumns, size_t pages);
    void addPage(size_t number, const std::string& imagePath, const DeltaColorList& colors,
                 int code);
    // The closed text.
    std::string text() const { return mText + "</References>\r"; }

private:
    std::string mText;
};
