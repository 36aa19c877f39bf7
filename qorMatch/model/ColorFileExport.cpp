// ColorFileExport.cpp (qormatch_model)

#include "ColorFileExport.h"

#include "AlertPresenter.h"
#include "AtomicFileWriter.h"
#include "Defaults.h"
#include "FilePanel.h"
#include "IT8Context.h"
#include "Logger.h"
#include "Profile.h"
#include "TextFormat.h"
#include "qorMatchDocument.h"

#include <lcms2.h>

#include <algorithm>
#include <clocale>
#include <ctime>
#include <locale.h>
#include <utility>
#include <vector>

namespace {

// Turns lists of colours into text for other programs and saves the result. A menu action hands
// its ExportAction constant to runExport, which checks for a profile, opens the save panel and,
// once a path is chosen, gathers the colours and calls the matching writer. Each writer builds its
// whole text in memory before writeText touches the file, so a sheet that cannot be built leaves
// the path alone. CGATS sheets are made by lcms: a refused call throws SheetFailure, which
// cti3Text turns into an absent result with a reason.
struct Lab
{
    double L, a, b;
};

Lab decoded(const std::optional<float>& L, const std::optional<float>& a,
            const std::optional<float>& b)
{
    // Undoes the normalised storage: L 0.5 becomes 50, and a stored as 128 / 255 becomes 0. An
    // absent component counts as 0 before scaling, so an absent L gives 0 and an absent a or b
    // gives -128.
    return {double(L.value_or(0)) * 100, double(a.value_or(0)) * 255 - 128,
            double(b.value_or(0)) * 255 - 128};
}

// The Lab a code selects (21 reads as 20, 31 as 30).
Lab labForFormat(DeltaColor& color, int format)
{
    // Setting the lowest bit folds each even code onto its odd neighbour: 10 and 11 both give 11.
    // Codes 0, 1 and 3 reach the default, which reads the printed values of the colour itself
    // rather than those of its best measurement.
    switch (format | 1) {
    case 11: {
        const DeltaColorRef best = color.bestMeasurement();
        return decoded(best->printedL(), best->printedA(), best->printedB());
    }
    case 21:
        return decoded(color.refL(), color.refA(), color.refB());
    case 31: {
        const DeltaColorRef best = color.bestMeasurement();
        return decoded(best->measuredL(), best->measuredA(), best->measuredB());
    }
    default:
        return decoded(color.printedL(), color.printedA(), color.printedB());
    }
}

std::string lastComponent(const std::string& path)
{
    // A path without a slash is already a name and comes back whole; one that ends in a slash
    // gives an empty name.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string withoutExtension(const std::string& name)
{
    // Only the last extension goes, so "a.b.csv" gives "a.b", and a name whose only dot comes
    // first, such as ".oak", stays whole. Pass a bare name: in a full path, a dot in a folder name
    // could be taken for the extension.
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string timeText(const char* format, bool utc)
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    if (utc)
        gmtime_r(&now, &parts);
    else
        localtime_r(&now, &parts);
    char text[64];
    // strftime returns the length written, or 0 when the text does not fit in the 64 bytes, so a
    // format that is too long gives an empty string.
    return std::string(text, std::strftime(text, sizeof text, format, &parts));
}

// Runs the body with the C numeric conventions on this thread (lcms formats with printf).
template <class Body>
auto underCLocale(Body body)
{
    // Made once, on first use, and kept for the life of the process. uselocale switches the
    // calling thread only, so other threads keep their own number format.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    const locale_t previous = uselocale(c);
    // The destructor puts the old locale back whether the body returns or throws.
    struct Restore
    {
        locale_t previous;
        ~Restore() { uselocale(previous); }
    } restore{previous};
    return body();
}

bool writeText(const std::string& path, const std::string& text)
{
    // The user is told of a failure here, so callers just pass the false on without an alert of
    // their own.
    std::string reason;
    if (AtomicFileWriter::write(path, text, reason))
        return true;
    AtomicFileWriter::alertWriteFailure(path, reason);
    return false;
}

// A name as a CGATS cell. lcms writes a cell as it stands and quotes it only when it holds a
// space, so any other name is quoted here: digits, "#", tabs and non-ASCII letters then read back
// as written. A CGATS text cannot hold a line break, nor its own quote mark inside quotes.
std::string cti3Name(std::string name)
{
    if (name.empty())
        return "\"\"";
    std::replace(name.begin(), name.end(), '\n', ' ');
    std::replace(name.begin(), name.end(), '\r', ' ');
    // lcms will wrap this name in double quotes, so it must not be quoted here and inner double
    // quotes become single ones: 12" roll turns into 12' roll. Names that held a line break also
    // end up here, since the break is a space by now.
    if (name.find(' ') != std::string::npos) {
        std::replace(name.begin(), name.end(), '"', '\'');
        return name;
    }
    // A name with double quotes but no single ones keeps them by being wrapped in single quotes:
    // 5" becomes '5"'. If it holds both kinds, the double ones are changed and the wrapping is
    // double: a"b'c becomes "a'b'c".
    const bool single = name.find('"') != std::string::npos && name.find('\'') == std::string::npos;
    if (!single)
        std::replace(name.begin(), name.end(), '"', '\'');
    const char quote = single ? '\'' : '"';
    return quote + name + quote;
}

// ---- CGATS sheets ----

struct SheetFailure
{
    std::string reason;
};

// An lcms IT8 handle in a context of its own, which keeps the last error lcms reported.
class IT8Sheet
{
public:
    IT8Sheet()
    {
        // lcms takes a null context to mean its global one, so nothing is allocated when the
        // private context is absent. The check below then covers both a missing context and a
        // failed allocation.
        if (mLcms.context())
            mLcms.adopt(cmsIT8Alloc(mLcms.context()));
        check(mLcms.handle() != nullptr, "a sheet");
    }

    cmsHANDLE handle() const { return mLcms.handle(); }

    // Throws when lcms refused what: the reason names it and what lcms said.
    void check(bool ok, const std::string& what)
    {
        if (ok)
            return;
        std::string reason = "lcms could not set " + what;
        // The last lcms error is added only if there is one; otherwise the reason just names the
        // item that was refused.
        if (!mLcms.error().empty())
            reason += ": " + mLcms.error();
        throw SheetFailure{reason};
    }

    std::string text()
    {
        cmsUInt32Number size = 0;
        // With a null buffer lcms only reports the size it needs; the second call fills a buffer
        // of that size.
        check(cmsIT8SaveToMem(mLcms.handle(), nullptr, &size) && size > 0, "the sheet's text");
        std::string bytes(size, '\0');
        check(cmsIT8SaveToMem(mLcms.handle(), bytes.data(), &size), "the sheet's text");
        bytes.resize(std::min<size_t>(size, bytes.size()));
        // The size lcms reports includes a closing zero byte, which must not end up in the file.
        while (!bytes.empty() && bytes.back() == '\0')
            bytes.pop_back();
        return bytes;
    }

private:
    IT8Context mLcms;
};

void writeCTI3Header(IT8Sheet& sheet, const qorMatchDocument& document,
                     const std::string& created)
{
    cmsHANDLE it8 = sheet.handle();
    // Stays empty for a document that has no file yet; the branch below handles that case.
    const std::string descriptor =
        document.fileURL() ? lastComponent(*document.fileURL()) : std::string();
    sheet.check(cmsIT8SetPropertyStr(it8, "ORIGINATOR", "qorMatch"), "ORIGINATOR");
    // lcms leaves out an empty text: an untitled document writes the empty one itself.
    if (descriptor.empty())
        sheet.check(cmsIT8SetPropertyUncooked(it8, "DESCRIPTOR", "\"\""), "DESCRIPTOR");
    else
        sheet.check(cmsIT8SetPropertyStr(it8, "DESCRIPTOR", descriptor.c_str()), "DESCRIPTOR");
    const std::pair<const char*, const char*> properties[] = {
        {"CREATED", created.c_str()},
        {"DEVICE_CLASS", "OUTPUT"},
        {"ILLUMINATION_NAME", "D50"},
        {"OBSERVER_ANGLE", "2"},
    };
    // The first property refused throws from check, so no later part of the sheet is attempted.
    for (const auto& [key, value] : properties)
        sheet.check(cmsIT8SetPropertyStr(it8, key, value), key);
}

// The fields of the sheet, spectral ones as long as the longest reference spectrum; sets
// the field and set counts.
std::vector<std::string> writeCTI3Format(IT8Sheet& sheet, const DeltaColorList& items)
{
    cmsHANDLE it8 = sheet.handle();
    size_t spectral = 0;
    for (const DeltaColorRef& color : items)
        if (color->refSpectrum() && !color->refSpectrum()->empty())
            spectral = color->refSpectrum()->size();
    std::vector<std::string> fields = {"SAMPLE_ID", "SAMPLE_NAME", "LAB_L", "LAB_A", "LAB_B"};
    // Field names start at 380 and rise by 10: the third is SPECTRAL_400, and 36 values end at
    // SPECTRAL_730.
    for (size_t i = 0; i < spectral; ++i)
        fields.push_back("SPECTRAL_" + std::to_string(380 + 10 * i));
    // Has to be set before the first cmsIT8SetDataFormat, because lcms sizes its table of field
    // names from this property.
    sheet.check(cmsIT8SetPropertyDbl(it8, "NUMBER_OF_FIELDS", double(fields.size())),
                "NUMBER_OF_FIELDS");
    for (size_t i = 0; i < fields.size(); ++i)
        sheet.check(cmsIT8SetDataFormat(it8, int(i), fields[i].c_str()), "field " + fields[i]);
    // lcms sizes the cell table from this count and the field count, so both must be in place
    // before writeCTI3Rows stores its first cell.
    sheet.check(cmsIT8SetPropertyDbl(it8, "NUMBER_OF_SETS", double(items.size())),
                "NUMBER_OF_SETS");
    return fields;
}

// Every cell by its row and column: finding a row by its name would make the whole sheet
// quadratic in the number of colours.
void writeCTI3Rows(IT8Sheet& sheet, const DeltaColorList& items,
                   const std::vector<std::string>& fields, int format)
{
    cmsHANDLE it8 = sheet.handle();
    // Names the colour counting from one, as SAMPLE_ID does: row 0 of 24 reads "colour 1 of 24".
    auto failed = [&](size_t row) {
        return "colour " + std::to_string(row + 1) + " of " + std::to_string(items.size());
    };
    for (size_t row = 0; row < items.size(); ++row) {
        DeltaColor& color = *items[row];
        const int r = int(row);
        const std::string id = std::to_string(row + 1);
        const std::string name = color.name().value_or("");
        // lcms stores its own copy of a cell's text, so the temporary strings passed here and
        // below need not outlive the call.
        sheet.check(cmsIT8SetDataRowCol(it8, r, 0, id.c_str()), failed(row));
        // An empty cell would shift the fields after it when the sheet is read.
        sheet.check(cmsIT8SetDataRowCol(it8, r, 1, cti3Name(name).c_str()), failed(row));
        // The padding colour of a chart has no name: white.
        const Lab lab = name.empty() ? Lab{100, 0, 0} : labForFormat(color, format);
        // Columns 2 to 4 must match the places of LAB_L, LAB_A and LAB_B in the list built by
        // writeCTI3Format.
        sheet.check(cmsIT8SetDataRowColDbl(it8, r, 2, lab.L), failed(row));
        sheet.check(cmsIT8SetDataRowColDbl(it8, r, 3, lab.a), failed(row));
        sheet.check(cmsIT8SetDataRowColDbl(it8, r, 4, lab.b), failed(row));
        const std::optional<std::vector<float>>& measured = color.measuredSpectrum();
        // The five fixed fields come first, so value i goes to column 5 + i. Adding 5 on the left
        // avoids an unsigned subtraction. A spectrum longer than the sheet's fields is cut off,
        // and a shorter or absent one leaves the remaining cells unset.
        for (size_t i = 0; i + 5 < fields.size() && measured && i < measured->size(); ++i)
            sheet.check(cmsIT8SetDataRowColDbl(it8, r, int(5 + i), (*measured)[i]),
                        failed(row));
    }
}

std::shared_ptr<const ColorSpace> outputSpace(const qorMatchDocument& document)
{
    // Both the location and the loaded profile are required; with either absent the RGB texts are
    // made with a null space.
    if (!document.profileURL() || !document.profile())
        return nullptr;
    return document.profile()->colorspace();
}

// ---- Colour-library gradients ----

struct OpenGradient
{
    // The part of the colour name before the first '@', kept unescaped so that it can be compared
    // with the next colour's base; gradientOpening escapes it on output.
    std::string base;
    // Finished "colour@position" texts in list order, with the position already escaped.
    std::vector<std::string> stops;
};

std::string gradientOpening(const std::string& name)
{
    return "<Gradient Space=\"LAB32\" GradientName=\"" + ColorFileExport::escapedXML(name) + "\">";
}

std::string gradientText(const OpenGradient& gradient)
{
    std::string text = gradientOpening(gradient.base);
    // The semicolon goes in front of every stop but the first, so two stops read "x@0;y@100" with
    // none trailing.
    for (size_t i = 0; i < gradient.stops.size(); ++i)
        text += (i ? ";" : "") + gradient.stops[i];
    return text + "</Gradient>\n";
}

// ---- Actions ----

enum class Writer { List, Catalog, ColorBox };

// Describes one menu export as plain data. Its text pointers refer to string literals, so the copy
// held by the panel callback stays valid for as long as needed.
struct ExportAction
{
    const char* fallback;
    const char* suffix;
    const char* extension;
    const char* profileMessage;     // null when no profile is needed
    // True takes the colours as the view arranges them, false in the document's own order.
    bool tableOrder;
    bool filtered;
    Writer writer;
    // Passed on to the writer; the catalogue writer ignores it.
    int format;
};

void runExport(qorMatchDocument& document, FilePanel& panel, const ExportAction& action)
{
    // Checked before the panel opens, so the user is not asked for a file that could not be
    // filled. Only the profile's location is tested here.
    if (action.profileMessage && !document.profileURL()) {
        runAlert(AlertStyle::Warning, "Profile Missing", action.profileMessage, {"Ok"});
        return;
    }
    FilePanelRequest request;
    request.kind = FilePanelRequest::Kind::Save;
    request.extensions = {action.extension};
    request.proposedName = ColorFileExport::proposedName(document, action.fallback,
                                                         action.suffix, action.extension);
    // The document is captured by reference and must still exist when the panel answers, while the
    // action is copied. The colours are gathered inside the callback, so the export shows the
    // document as it is once the path is chosen.
    panel.begin(request, [&document, action](int returnCode, const std::string& path) {
        if (returnCode != 1)
            return;
        DeltaColorList items = action.tableOrder
                                   ? document.views().arrangedReferences(document.references())
                                   : document.references();
        if (action.filtered)
            items = ColorFileExport::filterByMinimumDelta(items);
        switch (action.writer) {
        case Writer::List:
            ColorFileExport::exportItems(document, items, path, action.format);
            break;
        case Writer::Catalog:
            ColorFileExport::exportItemsForQorCatalog(items, path, action.format);
            break;
        case Writer::ColorBox:
            ColorFileExport::exportItemsForQorColorBox(items, path, action.format);
            break;
        }
    });
}

// Values are positional and must follow the field order of ExportAction; here a null message means
// no profile is needed, then come table order and filtering, both on.
const ExportAction kImprovedAsLab{"ImprovedAsLab", "_ImprovementsAsLab", "csv", nullptr, true,
                                  true, Writer::List, ColorFileExport::kImprovedLab};
const ExportAction kImprovedAsRGB{
    "ImprovedAsRGB", "_ImprovementsAsRGB", "csv",
    "In order to export one image, you must assign before one profile to the match.", true, true,
    Writer::List, ColorFileExport::kImprovedRGB};
const ExportAction kBestAsLab{"BestAsLab", "_BestAsLab", "csv", nullptr, false, false,
                              Writer::List, ColorFileExport::kBestLab};
const ExportAction kBestAsRGB{
    "BestAsRGB", "_BestAsRGB", "csv",
    "In order to export in RGB, you must assign before one profile to the match.", false, false,
    Writer::List, ColorFileExport::kBestRGB};
const ExportAction kReferencesAsLab{"ReferencesAsLab", "_ReferencesAsLab", "csv", nullptr, true,
                                    false, Writer::List, ColorFileExport::kReferences};
const ExportAction kMeasurementsAsLab{"MeasurementsAsLab", "_MeasurementsAsLab", "csv", nullptr,
                                      true, false, Writer::List, ColorFileExport::kMeasurements};
const ExportAction kForQorCatalog{"qorCatalog", "_qorCatalog", "csv", nullptr, false, false,
                                  Writer::Catalog, ColorFileExport::kBestLab};
const ExportAction kForQorColorBox{"qorColorLibrary", "_qorCatalog", "xml", nullptr, false, false,
                                   Writer::ColorBox, ColorFileExport::kBestLab};

} // namespace

// ---- Actions ----------------------------------------------------------------------------------

void ColorFileExport::exportImprovedAsLab(qorMatchDocument& d, FilePanel& p) { runExport(d, p, kImprovedAsLab); }
void ColorFileExport::exportImprovedAsRGB(qorMatchDocument& d, FilePanel& p) { runExport(d, p, kImprovedAsRGB); }
void ColorFileExport::exportBestAsLab(qorMatchDocument& d, FilePanel& p) { runExport(d, p, kBestAsLab); }
void ColorFileExport::exportBestAsRGB(qorMatchDocument& d, FilePanel& p) { runExport(d, p, kBestAsRGB); }
void ColorFileExport::exportReferencesAsLab(qorMatchDocument& d, FilePanel& p) { runExport(d, p, kReferencesAsLab); }
void ColorFileExport::exportMeasurementsAsLab(qorMatchDocument& d, FilePanel& p) { runExport(d, p, kMeasurementsAsLab); }
void ColorFileExport::exportForQorCatalog(qorMatchDocument& d, FilePanel& p) { runExport(d, p, kForQorCatalog); }
void ColorFileExport::exportForQorColorBox(qorMatchDocument& d, FilePanel& p) { runExport(d, p, kForQorColorBox); }

std::string ColorFileExport::proposedName(const qorMatchDocument& document,
                                          const std::string& fallback, const std::string& suffix,
                                          const std::string& extension)
{
    // For "/jobs/Oak.qm" with suffix "_BestAsLab" and extension "csv" the result is
    // "Oak_BestAsLab.csv"; a document without a file gives "BestAsLab_BestAsLab.csv".
    const std::string base = document.fileURL()
                                 ? withoutExtension(lastComponent(*document.fileURL()))
                                 : fallback;
    return base + suffix + "." + extension;
}

// ---- Texts --------------------------------------------------------------------------------

std::string ColorFileExport::escapedXML(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    // Each input character is handled once, so the ampersand of an entity just added is not
    // escaped again. The bytes of multi-byte UTF-8 letters pass through unchanged.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string ColorFileExport::itemsText(const qorMatchDocument& document,
                                       const DeltaColorList& items, int format)
{
    // One flag picks both the heading and whether an output space is looked up, so the column
    // titles agree with the kind of values in the rows.
    const bool rgb = format == kImprovedRGB || format == kBestRGB;
    std::string text = rgb ? "ORDER;NAME;R;G;B;DELTA_E\n" : "ORDER;NAME;L;A;B;DELTA_E\n";
    const std::shared_ptr<const ColorSpace> space = rgb ? outputSpace(document) : nullptr;
    for (const DeltaColorRef& color : items) {
        std::string line;
        switch (format) {
        case kImprovedRGB:
            line = color->improvedColorRGBAsStringWithProfie(document.profileTransform(), space);
            break;
        case kBestLab: line = color->bestColorAsString(); break;
        case kBestRGB:
            line = color->bestColorRGBAsStringWithProfile(document.profileTransform(), space);
            break;
        case kReferences: line = color->refColorAsString(); break;
        case kMeasurements: line = color->measuredColorAsString(); break;
        // Takes kImprovedLab and any code without a case of its own, such as kImprovedExpanded.
        default: line = color->improvedColorAsString(); break;
        }
        // Only the delta is added here, so the line from the colour must already hold the five
        // columns before DELTA_E in the heading's order.
        text += line + ";" + TextFormat::fixed(color->delta(), 2) + "\n";
    }
    return text;
}

std::string ColorFileExport::qorCatalogText(const DeltaColorList& items)
{
    std::string text = "ORDER;L;A;B;NAME;DELTA_E\n";
    for (const DeltaColorRef& color : items)
        text += color->refColorForQorCatalogAsString() + ";" + TextFormat::fixed(color->delta(), 2)
                + "\n";
    return text;
}

// Colours named "base@position" that follow one another with the same base share one gradient; any
// other colour becomes a gradient with a single stop at 0. The names Sky@0, Sky@100, Red give a
// Sky gradient with two stops and then Red. The list is not sorted, so Sky@0, Red, Sky@100 gives
// two separate Sky gradients.
std::string ColorFileExport::qorColorBoxText(const DeltaColorList& items, int format,
                                             const std::string& name, const std::string& date)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ColorLibraries>\n";
    text += "<ColorLibrary Name=\"" + escapedXML(name)
            + "\" maxColumns=\"6\" maxRows=\"1\" iccProfilePath=\"\" keywordRestrictions=\"\" "
              "kindOfLibrary=\"ColorLibrary\" creationDate=\""
            + escapedXML(date) + "\">\n";
    std::optional<OpenGradient> open;
    for (const DeltaColorRef& color : items) {
        // Codes 30 and 31 take the measured colour; every other code, 10 included, takes the
        // reference.
        const std::string stop = (format | 1) == 31 ? color->measuredColorForQorColorBoxAsString()
                                                    : color->refColorForQorColorBoxAsString();
        const std::string colorName = color->name().value_or("");
        const size_t at = colorName.find('@');
        if (at == std::string::npos) {
            // The pending gradient is written before this colour so that the output keeps the
            // order of the list.
            if (open && !open->stops.empty())
                text += gradientText(*open);
            open.reset();
            text += gradientOpening(colorName) + stop + "@0</Gradient>\n";
            continue;
        }
        const std::string base = colorName.substr(0, at);
        const size_t second = colorName.find('@', at + 1);
        // Takes the text between the first and second '@', or to the end if there is no second:
        // "Sky@50@x" gives position 50 and drops the rest.
        const std::string position = colorName.substr(
            at + 1, second == std::string::npos ? std::string::npos : second - at - 1);
        // A new base closes the gradient collected so far; the same base leaves it open to receive
        // this stop.
        if (open && open->base != base) {
            if (!open->stops.empty())
                text += gradientText(*open);
            open.reset();
        }
        if (!open)
            open = OpenGradient{base, {}};
        open->stops.push_back(stop + "@" + escapedXML(position));
    }
    // Gradients are otherwise written only when a later colour ends them, so one still open after
    // the last colour is written here.
    if (open && !open->stops.empty())
        text += gradientText(*open);
    return text + "</ColorLibrary>\n</ColorLibraries>\n";
}

std::optional<std::string> ColorFileExport::cti3Text(const qorMatchDocument& document,
                                                     const DeltaColorList& items, int format,
                                                     const std::string& created,
                                                     std::string* reason)
{
    // The locale scope spans the building and the saving, because lcms may turn numbers into text
    // in either.
    return underCLocale([&]() -> std::optional<std::string> {
        try {
            IT8Sheet sheet;
            writeCTI3Header(sheet, document, created);
            const std::vector<std::string> fields = writeCTI3Format(sheet, items);
            writeCTI3Rows(sheet, items, fields, format);
            sheet.check(cmsIT8SetSheetType(sheet.handle(), "CTI3"), "the sheet type");
            return sheet.text();
        } catch (const SheetFailure& failure) {
            // The failure ends here as an absent result, so SheetFailure does not reach callers;
            // they may pass null if they do not want the reason.
            if (reason)
                *reason = failure.reason;
            return std::nullopt;
        }
    });
}

// ---- Writers ------------------------------------------------------------------------------

bool ColorFileExport::exportItems(const qorMatchDocument& document, const DeltaColorList& items,
                                  const std::string& path, int format)
{
    return writeText(path, itemsText(document, items, format));
}

bool ColorFileExport::exportItemsForQorCatalog(const DeltaColorList& items,
                                               const std::string& path, int)
{
    return writeText(path, qorCatalogText(items));
}

bool ColorFileExport::exportItemsForQorColorBox(const DeltaColorList& items,
                                                const std::string& path, int format)
{
    // The library takes its name from the chosen file, so "/jobs/Oak.xml" is named "Oak". The time
    // is asked for in UTC to agree with the fixed "+0000" in the format.
    return writeText(path, qorColorBoxText(items, format, withoutExtension(lastComponent(path)),
                                           timeText("%Y-%m-%d %H:%M:%S +0000", true)));
}

bool ColorFileExport::exportCTI3(const qorMatchDocument& document, const DeltaColorList& items,
                                 int format, const std::string& path)
{
    std::string reason;
    const std::optional<std::string> text =
        cti3Text(document, items, format, timeText("%d %m %Y %H:%M", false), &reason);
    // An absent text comes with the reason from lcms, while an empty one has none and is reported
    // as size 0. Either way nothing is written, so a file already at the path stays as it was.
    if (!text || text->empty()) {
        AtomicFileWriter::alertWriteFailure(
            path, "the CGATS sheet could not be made (" + (text ? "size 0" : reason) + ")");
        return false;
    }
    return writeText(path, *text);
}

DeltaColorList ColorFileExport::filterByMinimumDelta(const DeltaColorList& items)
{
    // With this setting off the list comes back unchanged and the minimum is not consulted.
    if (!Defaults::standard().boolForKey("dontImproveMinimum"))
        return items;
    const double minimum = Defaults::standard().doubleForKey("minimumDeltaE");
    DeltaColorList kept;
    for (const DeltaColorRef& color : items) {
        const bool improved = color->improvements() && !color->improvements()->empty();
        // Drops a colour only when it has improvements and its delta is at or below the minimum.
        // With a minimum of 1.0, an improved colour at 0.8 or exactly 1.0 goes, one at 1.5 stays,
        // and one at 0.8 without improvements stays. The order is kept.
        if (color->delta() > minimum || !improved)
            kept.push_back(color);
    }
    return kept;
}
