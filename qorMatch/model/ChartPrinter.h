// ChartPrinter.h (qormatch_model)
// The print flow after the save panel: chart pages as TIFF images, the References file, and on
// request the CIELab job run through the RIP program and the CTI3 file.

#pragma once

#include "DeltaColor.h"

#include <functional>
#include <string>

class qorMatchDocument;

class ChartPrinter
{
public:
    // Draws the chart image of the colours (rows numbered from firstRow) and writes it to the
    // path as TIFF at the document's dpi; false when nothing could be written (already reported).
    using PageWriter = std::function<bool(qorMatchDocument& document, const DeltaColorList& colors,
                                          int code, size_t firstRow, const std::string& path)>;

    // The colours of the export: the arranged references, filtered for codes 0 and 1, expanded
    // to the mega references for code 3.
    static DeltaColorList chartList(qorMatchDocument& document, int code);

    // Prints to the chosen path P; false when a file could not be written or the chart
    // settings were refused. The RIP program's result does not change the answer.
    static bool printMeasurement(qorMatchDocument& document, const DeltaColorList& list, int code,
                                 const std::string& path, const PageWriter& writePage);
};
