// ChartDrawing.cpp (qormatch_model)

#include "ChartDrawing.h"

#include "ChartJob.h"
#include "ColorMath.h"
#include "Defaults.h"
#include "Profile.h"
#include "TextFormat.h"
#include "qorMatchDocument.h"

#include <ctime>

namespace
{
using Item = ChartDrawItem;
// Builds a chart as a flat list of fills, pictures and texts, without painting anything itself.
// The y axis points up: the header sits at the top, the statistics at the bottom, and the rows of
// patches run downwards between them. Small helpers make the items, deviceColor converts a patch's
// Lab value to RGB, and patchesForDeltaColors fixes the geometry first because positions and sizes
// derive from it. The report of bad measurements uses the same path with two document settings
// changed for the time of the call.
const std::array<double, 3> kBlack{0, 0, 0}, kWhite{1, 1, 1}, kRed{1, 0, 0};

Item fill(double x, double y, double w, double h, const std::array<double, 3>& rgb)
{
    Item item;
    item.x = x, item.y = y, item.width = w, item.height = h, item.rgb = rgb;
    return item;
}

Item picture(Item::Picture which, double x, double y, double w, double h)
{
    // Starts from a fill for the rectangle; the black is just a filler, as the picture brings its
    // own colours.
    Item item = fill(x, y, w, h, kBlack);
    item.kind = Item::Kind::Picture;
    item.picture = which;
    return item;
}

Item text(const std::string& value, double x, double y, double size,
          const std::array<double, 3>& rgb = kBlack)
{
    // A text has a position but no size: width and height stay 0.
    Item item = fill(x, y, 0, 0, rgb);
    item.kind = Item::Kind::Text;
    item.text = value;
    item.fontSize = size;
    return item;
}

std::string lastComponent(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string currentDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's own struct, so threads do not share a result as they would
    // with localtime.
    localtime_r(&now, &local);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%d %m %Y %H:%M", &local);
    return buffer;
}

std::array<double, 3> deviceColor(const qorMatchDocument& document, const ChartLab& lab,
                                  const std::shared_ptr<const ColorSpace>& space)
{
    // Lab is scaled to 0..1 first: L 50 becomes 0.5, and a or b of 0 becomes 128/255, about 0.502.
    // The document's transform is used when there is one, else the colour module's general
    // conversion.
    const Color color =
        ColorMath::CIELabColorWithL(lab.L / 100, (lab.a + 128) / 255, (lab.b + 128) / 255);
    const Color rgb = document.profileTransform()
                          ? ColorMath::convertLab2RGBWithTransform(color, document.profileTransform(), space)
                          : ColorMath::qorCMMsRGBColor(color);
    return {rgb.component(0), rgb.component(1), rgb.component(2)};
}

void header(const qorMatchDocument& document, std::vector<Item>& items, double px, double py,
            int code, double s)
{
    // Lines are 10 units apart and each has a fixed slot, from 5·L down to L. A code without a
    // heading, or a document without a file, leaves its slot blank and moves no other line.
    const double L = 10 * s;
    items.push_back(picture(Item::Picture::ApplicationIcon, px, py, 64 * s, 64 * s));
    const double x = px + 64 * s + L;
    if (code == 0 || code == 1)
        items.push_back(text("Improved Colors", x, py + 5 * L, 8 * s));
    else if (code == 10 || code == 11)
        items.push_back(text("Best Colors", x, py + 5 * L, 8 * s));
    if (document.fileURL())
        items.push_back(text(lastComponent(*document.fileURL()), x, py + 4 * L, 8 * s));
    items.push_back(text(document.profileURL() ? lastComponent(*document.profileURL())
                                               : "WARNING! No profile selected",
                         x, py + 3 * L, 8 * s));
    items.push_back(text(currentDate(), x, py + 2 * L, 8 * s));
    items.push_back(text(ChartJob::noticeLine(), x, py + L, 8 * s));
}

void statistics(const qorMatchDocument& document, ChartDrawing& drawing, double px, double py,
                double s)
{
    const double L = 10 * s;
    drawing.items.push_back(picture(Item::Picture::ApplicationIcon, px, py + 24 * s, 32 * s, 32 * s));
    const double x1 = px + 32 * s + 8, x2 = x1 + 90 * s;
    // The zero colours count towards the total although they have no line of their own: with 1
    // zero and 3 good colours, Good shows 75.0 %.
    const float total = float(document.perfectColors()) + float(document.zeroColors()) +
                        float(document.goodColors()) + float(document.similarColors()) +
                        float(document.badColors());
    auto percent = [&](int32_t count) {
        // An empty document has a total of 0 and shows 0.0 % instead of dividing by it.
        return TextFormat::fixed(total == 0 ? 0.0 : double(float(count) * 100 / total), 1) + " %";
    };
    const struct { std::string value; double x, y; } lines[] = {
        {"Statistics", x1, 5 * L},
        {"Minimum " + TextFormat::fixed(document.minimumDelta(), 2), x1, 4 * L},
        {"Average " + TextFormat::fixed(document.averageDelta(), 2), x1, 3 * L},
        {"Maximum " + TextFormat::fixed(document.maximumDelta(), 2), x1, 2 * L},
        {"Perfect " + percent(document.perfectColors()), x2, 5 * L},
        {"Good " + percent(document.goodColors()), x2, 4 * L},
        {"Not Very Good " + percent(document.similarColors()), x2, 3 * L},
        {"Bad " + percent(document.badColors()), x2, 2 * L},
    };
    for (const auto& line : lines)
        drawing.items.push_back(text(line.value, line.x, py + line.y, 8 * s));
    // Only the place of the graph is recorded; no item is added for it.
    drawing.graphRect = {x1 + 170 * s, 10 * s, 100 * s, 50 * s};
}

void strips(std::vector<Item>& items, int kind, double x, double y, double h)
{
    // Widths are fixed and do not follow the scale. Kind 1 is one white strip of 4, kind 2 a white
    // and a black one of 4 each, and any other value, 0 included, a white and a black one of 2
    // each.
    if (kind == 1) {
        items.push_back(fill(x, y, 4, h, kWhite));
    } else if (kind == 2) {
        items.push_back(fill(x, y, 4, h, kWhite));
        items.push_back(fill(x + 4, y, 4, h, kBlack));
    } else {
        items.push_back(fill(x, y, 2, h, kWhite));
        items.push_back(fill(x + 2, y, 2, h, kBlack));
    }
}
} // namespace

ChartDrawing ChartDrawingBuilder::patchesForDeltaColors(qorMatchDocument& document,
                                                        const DeltaColorList& list, int code,
                                                        int columns, double dpi,
                                                        size_t firstRow)
{
    ChartDrawing drawing;
    const float maximum = Defaults::standard().floatForKey("maximumDeltaE");
    // Without a profile the colour space stays unset, and deviceColor is given it that way.
    if (document.profileURL() && document.profile())
        drawing.colorSpace = document.profile()->colorspace();
    drawing.geometry = ChartLayout::imageGeometry(document, list.size(), columns, dpi);
    const ChartImageGeometry& g = drawing.geometry;
    // Nothing to lay out, nor to pad, for a bitmap that cannot be made.
    if (!ChartLayout::bitmapCanBeAllocated(g))
        return drawing;
    const DeltaColorList padded = ChartLayout::paddedList(list, columns);
    const double s = g.scale;
    // T is the height of the label band at the foot of each cell; the patch takes the rest. With
    // Hp 60 and T 20, the label covers 0 to 20 and the patch 20 to 60.
    const double T = ChartLayout::labelHeight(document.showNames(), document.showLabFormula());
    const bool labels = document.showNames() || document.showLabFormula();

    header(document, drawing.items, 0, double(g.height) - 72 * s, code, s);
    statistics(document, drawing, 0, 0, s);

    const double Wp = double(g.cellWidth), Hp = double(g.cellHeight);
    double x = g.firstX, y = g.firstY;
    size_t row = firstRow, column = 0;
    for (const DeltaColorRef& color : padded) {
        if (column == 0)
            drawing.items.push_back(text(TextFormat::object(color->order()), x - 1.5 * Wp,
                                         y + Hp / 2, 8 * s));
        // The patch goes into the list before its strips, so that painting in list order leaves
        // the strips visible on its left edge.
        drawing.items.push_back(fill(x, y + T, Wp, Hp - T,
                                     deviceColor(document, ChartLayout::patchColor(*color, code),
                                                 drawing.colorSpace)));
        strips(drawing.items, document.stripLineKind(), x, y + T, Hp - T);
        if (labels) {
            drawing.items.push_back(fill(x, y, Wp, T, kWhite));
            // The limit itself still passes: with a maximum of 3, a delta of 3 stays black, while
            // 3.5 turns the text red and adds the warning picture.
            const bool warn = color->delta() > maximum;
            const auto& ink = warn ? kRed : kBlack;
            if (warn)
                drawing.items.push_back(picture(Item::Picture::Warning, x, y, 12, 12));
            // The warning picture is 12 wide, so the text moves 14 to clear it with a gap of 2.
            const double left = warn ? x + 14 : x;
            const std::string name =
                document.showNames() ? color->name().value_or(std::string()) : std::string();
            // The name sits 15 above the formula when both are shown, at y + 19 and y + 4; alone
            // it takes the lower place.
            drawing.items.push_back(
                text(name, left, y + 4 + (document.showLabFormula() ? 15 : 0), 8 * s, ink));
            if (document.showLabFormula())
                drawing.items.push_back(
                    text(color->measuredColorFormulaAsString(), left, y + 4, 8 * s, ink));
        }
        x += Wp;
        if (++column < size_t(columns))
            continue;
        // Reached once a row is full, when x has moved past the last patch, so these strips close
        // the right edge over the whole cell height. A last row that is not full would get neither
        // them nor its number, which is why the padded list is walked.
        strips(drawing.items, document.stripLineKind(), x, y, Hp);
        char number[32];
        std::snprintf(number, sizeof number, "%zu", row++);
        drawing.items.push_back(text(number, x + 2 * Wp, y + Hp / 2, 8 * s));
        x = g.firstX;
        // The y axis points up, so the next row lies one cell height lower.
        y -= Hp;
        column = 0;
    }
    return drawing;
}

ChartDrawing ChartDrawingBuilder::reportForBadMeasurements(qorMatchDocument& document)
{
    // Both settings feed the layout, so they are changed before the chart is built and put back
    // after it. The document is altered meanwhile and must not be used elsewhere during the call.
    // Code 11 gives the "Best Colors" heading, and rows count from 1.
    const bool showNames = document.showNames();
    const double sizeOfSamples = document.sizeOfSamples();
    document.setShowNames(true);
    document.setSizeOfSamples(2.0);
    ChartDrawing drawing = patchesForDeltaColors(document, document.badMeasurements(), 11,
                                                 document.numberOfColumns(), document.dpi(), 1);
    document.setShowNames(showNames);
    document.setSizeOfSamples(sizeOfSamples);
    return drawing;
}
