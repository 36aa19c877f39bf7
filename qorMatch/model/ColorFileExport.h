// ColorFileExport.h (qormatch_model)
// Writing a document's colours for other programs: semicolon lists of Lab or RGB, the
// catalogue list, the colour-library XML and CGATS (CTI3) sheets, and the menu actions that
// ask for the file.

#pragma once

#include "DeltaColor.h"

#include <string>

class FilePanel;
class qorMatchDocument;

class ColorFileExport
{
public:
    // Export format codes: which Lab of a colour a writer takes.
    enum Format
    {
        kImprovedLab = 0, kImprovedRGB = 1, kImprovedExpanded = 3, kBestLab = 10, kBestRGB = 11,
        kReferences = 20, kMeasurements = 30
    };

    // ---- Menu actions: a save panel, then the writer on OK ----
    static void exportImprovedAsLab(qorMatchDocument& document, FilePanel& panel);
    static void exportImprovedAsRGB(qorMatchDocument& document, FilePanel& panel);
    static void exportBestAsLab(qorMatchDocument& document, FilePanel& panel);
    static void exportBestAsRGB(qorMatchDocument& document, FilePanel& panel);
    static void exportReferencesAsLab(qorMatchDocument& document, FilePanel& panel);
    static void exportMeasurementsAsLab(qorMatchDocument& document, FilePanel& panel);
    static void exportForQorCatalog(qorMatchDocument& document, FilePanel& panel);
    static void exportForQorColorBox(qorMatchDocument& document, FilePanel& panel);
    // The document's file name without extension (or the fallback), the suffix, the extension.
    static std::string proposedName(const qorMatchDocument& document, const std::string& fallback,
                                    const std::string& suffix, const std::string& extension);

    // ---- Writers: false (the user told why, no file left) when the file cannot be written ----
    static bool exportItems(const qorMatchDocument& document, const DeltaColorList& items,
                            const std::string& path, int format);
    static bool exportItemsForQorCatalog(const DeltaColorList& items, const std::string& path,
                                         int format);
    static bool exportItemsForQorColorBox(const DeltaColorList& items, const std::string& path,
                                          int format);
    static bool exportCTI3(const qorMatchDocument& document, const DeltaColorList& items,
                           int format, const std::string& path);
    static DeltaColorList filterByMinimumDelta(const DeltaColorList& items);

    // ---- Texts (also for tests) ----
    static std::string itemsText(const qorMatchDocument& document, const DeltaColorList& items,
                                 int format);
    static std::string qorCatalogText(const DeltaColorList& items);
    // The library is named after name; date is the creation date's text.
    static std::string qorColorBoxText(const DeltaColorList& items, int format,
                                       const std::string& name, const std::string& date);
    // The CGATS sheet; absent when lcms cannot make it, with what failed in reason.
    static std::optional<std::string> cti3Text(const qorMatchDocument& document,
                                               const DeltaColorList& items, int format,
                                               const std::string& created,
                                               std::string* reason = nullptr);
    // & < > " ' as entities.
    static std::string escapedXML(const std::string& text);
};
