// ChartPrinter.cpp (qormatch_model)

#include "ChartPrinter.h"

#include "AtomicFileWriter.h"
#include "ChartJob.h"
#include "ChartLayout.h"
#include "ColorFileExport.h"
#include "ColorGeneration.h"
#include "RipRunner.h"
#include "qorMatchDocument.h"

#include <cstdio>

// Picks the colours of a chart, then prints them to files around one chosen path. chartList yields
// the list that printMeasurement later receives along with the same kind of code. printMeasurement
// draws through the caller's PageWriter, collects the matching references text page by page, and
// only then writes that text and the optional exports. A failed file turns the answer false, but
// the remaining steps still run.
DeltaColorList ChartPrinter::chartList(qorMatchDocument& document, int code)
{
    DeltaColorList list = document.views().arrangedReferences(document.references());
    if (code == 0 || code == 1)
        list = ColorFileExport::filterByMinimumDelta(list);
    else if (code == 3)
        list = ColorGeneration::megaReferencesForDeltaColors(list);
    return list;
}

bool ChartPrinter::printMeasurement(qorMatchDocument& document, const DeltaColorList& list,
                                    int code, const std::string& path,
                                    const PageWriter& writePage)
{
    if (!ChartLayout::checkSettings(document))
        return false;
    // Must come before the row and column counts are read, so that the reads below see any change
    // it makes to the document.
    ChartLayout::lowerNumberOfRows(document, list.size());
    const int columns = document.numberOfColumns();
    const int rows = document.numberOfRows();
    bool written = true;
    std::string references;
    // Both values mean one unpaged chart: the image goes to the chosen path itself, with rows
    // numbered from 1.
    if (rows == 0 || rows == -1) {
        ChartReferences text(list.size(), rows, columns, 1);
        text.addPage(1, path, list, code);
        written = writePage(document, list, code, 1, path) && written;
        references = text.text();
    } else {
        const size_t pages = ChartLayout::numberOfPages(list.size(), rows, columns);
        ChartReferences text(list.size(), rows, columns, pages);
        for (size_t page = 1; page <= pages; ++page) {
            char suffix[32];
            std::snprintf(suffix, sizeof suffix, "_%zu", page);
            // With two pages, chart.tif becomes chart_1.tif and chart_2.tif; the chosen path
            // itself gets no image.
            const std::string pagePath = pathWithoutExtension(path) + suffix + ".tif";
            const DeltaColorList colors =
                ChartLayout::referencesForPage(list, columns, rows, long(page));
            text.addPage(page, pagePath, colors, code);
            // writePage stands left of && so that later pages are still drawn after one fails.
            // With 20 rows, page 3 starts at row 20 * 2 + 1 = 41.
            written = writePage(document, colors, code, size_t(rows) * (page - 1) + 1, pagePath) &&
                      written;
        }
        references = text.text();
    }

    const std::string referencesPath = pathWithExtension(path, "ref");
    std::string reason;
    // The document remembers the references path only once that file exists.
    if (AtomicFileWriter::write(referencesPath, references, reason)) {
        document.setLastReference(referencesPath);
    } else {
        AtomicFileWriter::alertWriteFailure(referencesPath, reason);
        written = false;
    }

    if (document.exportInLabFormat()) {
        const std::string job = pathWithoutExtension(path) + "_CIELab.xml";
        if (ChartJob::exportJobForDeltaColors(document, list, code, columns, 0, job))
            RipRunner::performJob(job, pathWithExtension(job, "tif"), false);
        else
            written = false;
    }
    if (document.exportInCIT3Format())
        written = ColorFileExport::exportCTI3(document, list, code, pathWithExtension(path, "ti3")) &&
                  written;
    return written;
}
