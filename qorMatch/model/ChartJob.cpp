// ChartJob.cpp (qormatch_model)

#include "ChartJob.h"

#include "AtomicFileWriter.h"
#include "ChartLayout.h"
#include "ColorFileExport.h"
#include "ColorMath.h"
#include "Defaults.h"
#include "TextFormat.h"
#include "qorMatchDocument.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace
{
// Builds two texts about a chart: the job description for the renderer and the References list of
// its patches. jobForDeltaColors refuses what cannot be laid out, pads the list to full rows,
// walks it once while appending elements to a single string, and ends with the header, a second
// icon, the statistics and the output settings. Positions are points counted from the top of the
// enclosing object, so the walk keeps an object's top apart from the row's offset in it.
// ChartReferences works independently of the job. gResourceFolder is shared by the path functions
// and, once set, decides where they point.
std::string gResourceFolder;

std::string esc(const std::string& text) { return ColorFileExport::escapedXML(text); }

// A "&" that begins a reference ("&name;", "&#60;", "&#x3c;").
bool startsReference(const std::string& text, size_t at)
{
    // Steps over "#" and an optional x, then over the digits or the name, and asks for at least
    // one such character before a ";". So "&D;" and "&#60;" count, while "&;", "&#x;" and a "&D"
    // that ends the text do not.
    size_t i = at + 1;
    const bool numeric = i < text.size() && text[i] == '#';
    bool hex = false;
    if (numeric) {
        ++i;
        hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
        if (hex)
            ++i;
    }
    const size_t first = i;
    for (; i < text.size(); ++i) {
        // The character tests are undefined for negative values, which the bytes of UTF-8 letters
        // would be where char is signed.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool part = numeric ? (hex ? std::isxdigit(c) : std::isdigit(c))
                                  : (std::isalnum(c) || c == '_');
        if (!part)
            break;
    }
    return i > first && i < text.size() && text[i] == ';';
}

// A Text element's value is markup, in which the renderer escapes a bare "&" itself. Plain
// text goes in as written: "<" becomes a reference and an "&" that would begin one is
// escaped here, so no name or file name is read as a tag or an entity (">" is plain text).
std::string markup(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
        case '<': out += "&lt;"; break;
        // "R&D" keeps its "&" as it is, but in "R&D;" the same character would begin a reference
        // and is escaped.
        case '&': out += startsReference(text, i) ? "&amp;" : "&"; break;
        default: out += text[i]; break;
        }
    }
    return out;
}

// The text of a Text element's "value" attribute.
std::string textValue(const std::string& text) { return esc(markup(text)); }

std::string f6(double value) { return TextFormat::fixed(value, 6); }

// A path without a slash comes back whole; one that ends in a slash gives an empty string.
std::string lastComponent(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string programFolder()
{
    char buffer[4096];
    // readlink writes no terminating zero, so the string is built from the returned length. On
    // failure the current folder stands in for the program's.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return ".";
    std::string path(buffer, size_t(length));
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The build tree keeps the resources beside the program, an installation in share/qormatch.
std::string resourceFolder()
{
    if (!gResourceFolder.empty())
        return gResourceFolder;
    // Only the icon is looked for: its presence decides for the whole folder, and the font and the
    // warning picture are then expected in the same place. The test runs again at each call, as
    // the result is not kept.
    const std::string beside = programFolder() + "/resources";
    if (access((beside + "/qorMatchIcon.tiff").c_str(), F_OK) == 0)
        return beside;
    return programFolder() + "/../share/qormatch";
}

// The value is escaped twice by textValue, for the renderer's markup and then for the attribute,
// whereas a gradient's name is a plain attribute and takes esc alone. maxwidth goes in unescaped,
// so it must be a plain number.
std::string text(const std::string& value, int font, int size, const std::string& maxwidth,
                 double top, double left)
{
    return "<Text value = \"" + textValue(value) + "\" fontID = \"" + std::to_string(font) +
           "\" fontsize = \"" + std::to_string(size) + "\" maxwidth = \"" + maxwidth +
           " points\" top = \"" + f6(top) + " points\" left = \"" + f6(left) + " points\"/>\r";
}

// Takes L from 0 to 100 and a and b around 0, as ChartLab holds them; the 0 to 1 values of a
// DeltaColor must go through ChartLayout::patchColor first.
std::string gradient(const std::string& name, double width, double height, double top,
                     double left, const ChartLab& lab)
{
    return "<Gradient Space=\"LAB32\" name=\"" + esc(name) + "\" alias=\"@CIELAB\" width = \"" +
           f6(width) + " points\" height = \"" + f6(height) + " points\" top = \"" + f6(top) +
           " points\" left = \"" + f6(left) + " points\">" + f6(lab.L) + "," + f6(lab.a) + "," +
           f6(lab.b) + ",0</Gradient>\r";
}

// The separator at the left edge x of a patch: kind 1 is white and 4 points wide, kind 2 is 4
// white and 4 black, and any other value gives 2 white and 2 black. The strips start at x itself,
// so they lie within the patch's width and do not move the next patch.
std::string strips(int kind, const std::string& name, double x, double y, double height)
{
    const ChartLab white{100, 0, 0}, black{0, 0, 0};
    switch (kind) {
    case 1:
        return gradient(name, 4, height, y, x, white);
    case 2:
        return gradient(name, 4, height, y, x, white) + gradient(name, 4, height, y, x + 4, black);
    default:
        return gradient(name, 2, height, y, x, white) + gradient(name, 2, height, y, x + 2, black);
    }
}

// The format's own "points" sits inside the quotes: top = "80.000000 points".
std::string objectHeadPoints(int id, double top)
{
    return "<Object Id = \"" + std::to_string(id) + "\" top = \"" + f6(top) +
           " points\" left = \"0.000000 points\" >\r<Transformations>\r";
}

// Closes both elements that an object head leaves open, so a head must be followed by one of these
// before the next head is written.
const char* kObjectEnd = "</Transformations>\r</Object>\r";

std::string currentDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%d %m %Y %H:%M", &local);
    return buffer;
}

// Sizes in points for the walk over the patches: W is the patch side, T the label height under it
// and H the step from one row to the next. Samples of 1.5 cm with names alone give 43, 15 and 58.
struct PatchWalk
{
    int W, T, H, kind, columns;
    bool names, lab;
    float maximum;
};

std::string labels(DeltaColor& color, const PatchWalk& w, double x, double y)
{
    std::string out;
    if (!w.names && !w.lab)
        return out;
    const double left = color.delta() > w.maximum ? x + 14 : x;
    double top = y + 4 + (w.H - w.T);
    if (w.names && w.lab)
        top -= 3;
    const std::string name = w.names ? color.name().value_or(std::string()) : std::string();
    out += text(name, 3, 8, f6(w.W), top, left);
    if (w.lab)
        out += text(color.measuredColorFormulaAsString(), 3, 8, f6(w.W),
                    w.names ? top + 10 : top, left);
    return out;
}
} // namespace

std::string ChartJob::iconPath() { return resourceFolder() + "/qorMatchIcon.tiff"; }
std::string ChartJob::fontPath() { return resourceFolder() + "/DejaVuSansMono.ttf"; }
std::string ChartJob::warningIconPath() { return resourceFolder() + "/WarningIcon.tiff"; }
// The folder is taken as given, without a look inside; an empty one brings back the search in
// resourceFolder.
void ChartJob::setResourceFolder(const std::string& folder) { gResourceFolder = folder; }

const char* ChartJob::noticeLine()
{
    return "Colour chart made with qorMatch. Measure it under the light it was made for.";
}

// An empty string means the chart was refused. The document is not left untouched: its
// numberOfRows may be lowered, even on a refusal, because imageGeometry does so before the size is
// judged. An empty list is not refused and gives a job with header and statistics but no patches.
std::string ChartJob::jobForDeltaColors(qorMatchDocument& document, const DeltaColorList& list,
                                        int code, int columns, float dpi, size_t startRow)
{
    if (columns < 1)        // refused by ChartLayout::checkSettings before any caller gets here
        return std::string();
    // A page the renderer could not hold is refused as the bitmap is (the padding alone would
    // not end).
    if (!ChartLayout::bitmapCanBeAllocated(
            ChartLayout::imageGeometry(document, list.size(), columns,
                                        ChartLayout::resolution(dpi))))
        return std::string();
    const PatchWalk w{ChartLayout::patchSide(document.sizeOfSamples()),
                      ChartLayout::labelHeight(document.showNames(), document.showLabFormula()),
                      0,
                      document.stripLineKind(),
                      columns,
                      document.showNames(),
                      document.showLabFormula(),
                      Defaults::standard().floatForKey("maximumDeltaE")};
    // H is the sum of two other fields, so it starts as 0 and is filled in here; everything below
    // uses walk, not w.
    PatchWalk walk = w;
    walk.H = w.W + w.T;
    // The end of a row is handled only when the counter reaches a multiple of columns, so the last
    // row must be full. Ten colours in 4 columns get 2 blanks; without them the third row would
    // have no closing strip and no number, and its height would be missing from bottom. The rows
    // are lowered by the unpadded count.
    const DeltaColorList padded = ChartLayout::paddedList(list, columns);
    ChartLayout::lowerNumberOfRows(document, list.size());

    // The IDs given here are used again below: picture objects name the icon by sourceId 1 and the
    // texts name the font by fontID 3. A renumbered source must be changed in those places too.
    std::string job = "<Job>\r<Sources>\r<Source ID=\"0\" URL=\"@CIELab\"/>\r";
    job += "<Source ID=\"1\" URL=\"" + esc(iconPath()) + "\"/>\r";
    job += "<Source ID=\"2\" URL=\"@CIELab\"/>\r";
    job += "<Source ID=\"3\" URL=\"" + esc(fontPath()) + "\"/>\r</Sources>\r";
    job += "<Layout>\r<Page Id=\"1\">\r<Objects>\r";
    job += "<Object Id = \"0\" sourceId=\"1\" top = \"8.000000 points\" left = \"0.000000 "
           "points\" width = \"64.000000 points\" height = \"64.000000 points\" >\r</Object>\r";

    // Id 0 is the icon above, which ends at 8 + 64 = 72 points; the patches start at 80 with Id 1.
    int objectId = 1;
    double objectTop = 80;
    size_t objectRows = 0, rowsDone = 0, counter = 0;
    // Two patch widths stay free on the left for the order, which is written 1.5 widths before the
    // first patch of each row. With W = 43 the patches start at 86 and the order at 21.5.
    double x = 2 * walk.W, y = 0;
    job += objectHeadPoints(objectId, objectTop);
    for (const DeltaColorRef& color : padded) {
        const std::string name = color->name().value_or(std::string());
        if (counter % size_t(columns) == 0)
            job += text(TextFormat::object(color->order()), 3, 8, f6(walk.W), y + walk.H / 2.0,
                        x - 1.5 * walk.W);
        job += gradient(name, walk.W, walk.H - walk.T, y, x,
                        ChartLayout::patchColor(*color, code));
        job += strips(walk.kind, name, x, y, walk.H - walk.T);
        job += labels(*color, walk, x, y);
        x += walk.W;
        ++counter;
        if (counter % size_t(columns) != 0)
            continue;
        // x now stands behind the last patch. This strip closes the row and takes the full height
        // H, labels included, while those before the patches cover only the coloured part.
        job += strips(walk.kind, name, x, y, walk.H);
        ++rowsDone;
        ++objectRows;
        char number[32];
        // rowsDone is already raised, so a startRow of 0 numbers the first row 1. It counts on
        // across objects, unlike objectRows, which starts again in each.
        std::snprintf(number, sizeof number, "%zu", startRow + rowsDone);
        job += "<Text value = \"" + std::string(number) +
               "\" fontID = \"3\" fontsize = \"8\" maxwidth = \"62.000000 points\" top = \"" +
               f6(y + walk.H / 2.0) + " points\" left = \"" + f6(x + 2 * walk.W) + " points\"/>\r";
        x = 2 * walk.W;
        y += walk.H;
        // A new object begins when a finished row also brings the count to a multiple of 10, so a
        // row is never split: after every row with 10 columns, after every fifth with 4. In the
        // latter case, with H = 58, objectTop goes from 80 to 80 + 5 * 58 = 370 and y returns to
        // 0, as it counts from the object's top.
        if (counter % 10 == 0) {
            job += kObjectEnd;
            objectTop += double(objectRows) * walk.H;
            objectRows = 0;
            y = 0;
            job += objectHeadPoints(++objectId, objectTop);
        }
    }
    job += kObjectEnd;
    // Also right when the last row has just opened a new object: objectRows is then 0 and
    // objectTop already lies below all rows.
    const double bottom = objectTop + double(objectRows) * walk.H;

    drawHeaderAsJob(document, job, code, objectId, 80, 14, 3, 8);
    job += "<Object Id = \"" + std::to_string(objectId + 1) + "\" sourceId=\"1\" top = \"" +
           f6(bottom + 66) + " points\" left = \"0.000000 points\" width = \"32.000000 points\" "
           "height = \"32.000000 points\">\r</Object>\r";
    drawStatisticsAsJob(document, job, objectId + 2, 42, bottom + 66, 3, 8, 10, 1);

    // The same rounding as in the size check at the start, so the page that was checked is the
    // page that is asked for.
    const std::string resolution = f6(ChartLayout::resolution(dpi));
    const std::string bits = esc(Defaults::standard().stringForKey("bitsPerComponent"));
    job += "</Objects>\r</Page>\r</Layout>\r<Output>\r";
    job += "<ResolutionX>" + resolution + "</ResolutionX>\r";
    job += "<ResolutionY>" + resolution + "</ResolutionY>\r";
    job += "<ResolutionUnits>dpi</ResolutionUnits>\r<Space>LAB</Space>\r";
    job += "<OutputProfile Filename=\"@CIELab\" Space=\"LAB\" intent=\"" +
           ColorMath::humanRenderMethod() + "\" />\r";
    job += "<BitsPerComponent>" + bits + "</BitsPerComponent>\r</Output>\r</Job>\r";
    return job;
}

bool ChartJob::exportJobForDeltaColors(qorMatchDocument& document, const DeltaColorList& list,
                                       int code, int columns, size_t startRow,
                                       const std::string& path)
{
    const std::string job =
        jobForDeltaColors(document, list, code, columns, float(document.dpi()), startRow);
    // A refused chart returns false without an alert from here; only a failed write shows one.
    if (job.empty())
        return false;
    std::string reason;
    if (AtomicFileWriter::write(path, job, reason))
        return true;
    AtomicFileWriter::alertWriteFailure(path, reason);
    return false;
}

// Writes up to five lines, 10 points apart, into an object of its own. A line that is left out
// keeps its place: for code 20 there is no title, yet the file name still stands at 10 and the
// colour space at 20.
void ChartJob::drawHeaderAsJob(const qorMatchDocument& document, std::string& job, int code,
                               int objectId, double left, double top, int fontID, int fontSize)
{
    std::string lines[5];
    if (code == 0 || code == 1)
        lines[0] = "Improved Colors";
    else if (code == 10 || code == 11)
        lines[0] = "Best Colors";
    if (document.fileURL())
        lines[1] = lastComponent(*document.fileURL());
    lines[2] = "CIELab/" + Defaults::standard().stringForKey("bitsPerComponent");
    lines[3] = currentDate();
    lines[4] = noticeLine();
    // The file name depends on whether the document has a file, not on whether the text is empty.
    const bool present[5] = {!lines[0].empty(), bool(document.fileURL()), true, true, true};

    job += "<Object Id = \"" + std::to_string(objectId) + "\" top = \"" + f6(top) +
           " points\" left = \"" + f6(left) + " points\">\r<Transformations>\r";
    for (int i = 0; i < 5; ++i) {
        if (!present[i])
            continue;
        job += "<Text value = \"" + textValue(lines[i]) + "\" fontID = \"" +
               std::to_string(fontID) + "\" fontsize = \"" + std::to_string(fontSize) +
               "\" maxwidth = \"4032.000000 points\" top = \"" + f6(10.0 * i) +
               " points\" left = \"0.0 points\"/>\r";
    }
    job += kObjectEnd;
}

// Two columns of four lines: the deltas at 8 points and the shares at 90 * s + 8, which is 98 for
// s = 1. The factor s moves only the second column; d alone sets the line distance.
void ChartJob::drawStatisticsAsJob(const qorMatchDocument& document, std::string& job,
                                   int objectId, double left, double top, int fontID,
                                   int fontSize, double d, double s)
{
    // Added as floats, so large counts cannot overflow an int32_t. zeroColors counts towards the
    // total but has no line of its own.
    const float total = float(document.perfectColors()) + float(document.zeroColors()) +
                        float(document.goodColors()) + float(document.similarColors()) +
                        float(document.badColors());
    auto percent = [&](int32_t count) {
        // A document without counted colours shows 0.0 % rather than the result of a division by
        // zero.
        return total == 0 ? 0.0 : double(float(count) * 100 / total);
    };
    struct Line { std::string value; double left, top; };
    const double second = 90 * s + 8;
    const Line lines[] = {
        {"Statistics", 8, 0},
        {"Minimum " + TextFormat::fixed(document.minimumDelta(), 2), 8, d},
        {"Average " + TextFormat::fixed(document.averageDelta(), 2), 8, 2 * d},
        {"Maximum " + TextFormat::fixed(document.maximumDelta(), 2), 8, 3 * d},
        {"Perfect " + TextFormat::fixed(percent(document.perfectColors()), 1) + " %", second, 0},
        {"Good " + TextFormat::fixed(percent(document.goodColors()), 1) + " %", second, d},
        {"Not Very Good " + TextFormat::fixed(percent(document.similarColors()), 1) + " %",
         second, 2 * d},
        {"Bad " + TextFormat::fixed(percent(document.badColors()), 1) + " %", second, 3 * d},
    };
    job += "<Object Id = \"" + std::to_string(objectId) + "\" top = \"" + f6(top) +
           " points\" left = \"" + f6(left) + " points\">\r<Transformations>\r";
    for (const Line& line : lines)
        job += "<Text value = \"" + textValue(line.value) + "\" fontID = \"" +
               std::to_string(fontID) + "\" fontsize = \"" + std::to_string(fontSize) +
               "\" maxwidth = \"4032.000000 points\" left = \"" + f6(line.left) +
               " points\" top = \"" + f6(line.top) + " points\"/>\r";
    job += kObjectEnd;
}

// ---- References file --------------------------------------------------------------------------

ChartReferences::ChartReferences(size_t count, int numberOfRows, int numberOfColumns,
                                 size_t pages)
{
    // Opens the root element, which text() closes on a copy; pages can therefore still be added
    // after the text has been read. The counts are written as passed and are not compared with the
    // pages added later.
    mText = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r<References count=\"" +
            std::to_string(count) + "\" numberOfRows=\"" + std::to_string(numberOfRows) +
            "\" numberOfColumns=\"" + std::to_string(numberOfColumns) + "\" pages=\"" +
            std::to_string(pages) + "\">\r";
}

void ChartReferences::addPage(size_t number, const std::string& imagePath,
                              const DeltaColorList& colors, int code)
{
    mText += "<Page number=\"" + std::to_string(number) + "\" imageURL=\"" + esc(imagePath) +
             "\" count=\"" + std::to_string(colors.size()) + "\">\r";
    for (const DeltaColorRef& color : colors) {
        // For codes 10 and 11 the name, order and values come from the best measurement, for
        // others from the colour itself. The printed values are written in their stored scale, not
        // converted as for a patch, and a missing one becomes 0.
        const DeltaColorRef listed = ChartLayout::listedColor(*color, code);
        mText += "<Reference name=\"" + esc(TextFormat::object(listed->name())) + "\" order=\"" +
                 esc(TextFormat::object(listed->order())) + "\" L=\"" +
                 f6(listed->printedL().value_or(0)) + "\" a=\"" +
                 f6(listed->printedA().value_or(0)) + "\" b=\"" +
                 f6(listed->printedB().value_or(0)) + "\"/>\r";
    }
    mText += "</Page>\r";
}
