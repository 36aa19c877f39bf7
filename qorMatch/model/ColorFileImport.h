// ColorFileImport.h (qormatch_model)
// Reading colour lists of other programs: colour-box, ink-set and coloration XML, the
// semicolon text and CGATS text, either as a new document or merged into an open one.

#pragma once

#include "DeltaColor.h"
#include "ParsingExtensions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class FilePanel;
class qorMatchDocument;

class ColorFileImport
{
public:
    // Installs the readers of the foreign document types into the document class.
    static void registerReaders();

    // ---- Whole documents (replace the references) ----
    static bool readFromQorColorBoxDocument(qorMatchDocument& document,
                                            const std::vector<uint8_t>& data);
    static bool readFromXMLDocument(qorMatchDocument& document, const std::vector<uint8_t>& data);
    static bool readFromXCMDocument(qorMatchDocument& document, const std::vector<uint8_t>& data);

    // ---- Row tables (row 0 is the header) ----
    // Empty (no header) when the sheet cannot be loaded, has no Lab fields or no colour data;
    // then reason says which.
    static CSVTable importFromCIT3(const std::vector<uint8_t>& data,
                                   std::string* reason = nullptr);
    // Absent after a download error; only the header when the XML does not parse.
    static std::optional<CSVTable> importFromXML(const std::vector<uint8_t>& data);
    // Records of a table read as a document of its own.
    static DeltaColorList referencesFromRows(const CSVTable& rows);

    // ---- Into an open document ----
    static void importMeasurements(qorMatchDocument& document, FilePanel& panel);
    static void findBetterMeasurements(qorMatchDocument& document, FilePanel& panel);
    // Best-match mode when bestMatch is set.
    static void importMeasurementsWithURL(qorMatchDocument& document, const std::string& path,
                                          bool bestMatch);
};
