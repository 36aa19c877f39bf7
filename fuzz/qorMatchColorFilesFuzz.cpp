// qorMatchColorFilesFuzz.cpp (fuzz)
// Outside bytes as the colour files the measurement application reads. The first byte picks
// the reader: semicolon text, CGATS sheet, colour-box XML, ink-set XML or coloration XML; the
// records read are then written out again as the application's texts.

#include "AlertPresenter.h"
#include "ColorFileExport.h"
#include "ColorFileImport.h"
#include "Logger.h"
#include "ParsingExtensions.h"
#include "qorMatchDocument.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

class QuietLogger : public Logger
{
public:
    void log(const std::string&) override {}
};

class QuietAlerts : public AlertPresenter
{
public:
    int runModal(const Alert&) override { return 0; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QuietLogger quiet;
    static QuietAlerts alerts;
    Logger::setShared(&quiet);
    AlertPresenter::setShared(&alerts);
    if (size == 0)
        return 0;
    const std::vector<uint8_t> bytes(data + 1, data + size);
    qorMatchDocument document;
    switch (data[0] % 5) {
    case 0: {
        const std::string text(bytes.begin(), bytes.end());
        if (ParsingExtensions::isValidUTF8(text))
            document.setReferences(
                ColorFileImport::referencesFromRows(ParsingExtensions::csvRows(text)));
        break;
    }
    case 1:
        document.setReferences(
            ColorFileImport::referencesFromRows(ColorFileImport::importFromCIT3(bytes)));
        break;
    case 2:
        ColorFileImport::readFromQorColorBoxDocument(document, bytes);
        break;
    case 3:
        if (auto rows = ColorFileImport::importFromXML(bytes))
            document.setReferences(ColorFileImport::referencesFromRows(*rows));
        break;
    default:
        ColorFileImport::readFromXCMDocument(document, bytes);
        break;
    }
    const DeltaColorList& list = document.references();
    ColorFileExport::itemsText(document, list, ColorFileExport::kImprovedLab);
    ColorFileExport::qorColorBoxText(list, ColorFileExport::kBestLab, "fuzz", "now");
    ColorFileExport::cti3Text(document, list, ColorFileExport::kMeasurements, "now");
    return 0;
}
