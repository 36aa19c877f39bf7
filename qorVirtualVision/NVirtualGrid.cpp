// NVirtualGrid.cpp (qorVirtualVision)

#include "NVirtualGrid.h"

#include "NErrorHandler.h"
#include "NException.h"
#include "NString.h"
#include "NUnitConvert.h"

#include <cmath>
#include <list>
#include <string>

// Reads one grid of points from a document, holds it, and writes it back. _load takes the Grid
// child of the element and passes its text to _readPoints, which converts the numbers to pixels,
// fills a separate grid and assigns it only when complete. _save goes the other way and builds a
// new Grid child from the held points. The text puts x before y while a point takes its vertical
// value first, so both directions swap the pair.
NVirtualGrid& NVirtualGrid::operator=(const NVirtualGrid& other)
{
    if (&other != this)
        _copy(other);
    return *this;
}

void NVirtualGrid::_copy(const NVirtualGrid& other)
{
    NVirtualBaseXML::_copy(other);
    grid = other.grid;
}

// A document without a root name or without a Grid child leaves the held points alone. The
// resolution serves only to convert the text's units to pixels.
void NVirtualGrid::_load(NXML& xml, double resolution)
{
    try {
        element = xml;
        const std::string root = qorVV_rootName(element);
        if (root.empty())
            return;
        NXML child;
        if (element.GetObjectForKey(root + ".Grid", child, -1)) {
            std::string text;
            // Without Rows or Columns that count stays 0 and the grid is read as empty; without
            // Units the numbers count as pixels.
            int rows = 0;
            int columns = 0;
            int units = kUnitPixel;
            if (child.GetMainAttributeByName("Rows", text))
                rows = NString(text, 4).IntValue();
            if (child.GetMainAttributeByName("Columns", text))
                columns = NString(text, 4).IntValue();
            if (child.GetMainAttributeByName("Units", text))
                units = NUnitConvert::seeUnits(text);
            // A grid with a point that is no finite number is refused: the grid stays as it
            // was, and the handler hears why.
            try {
                _readPoints(child.GetMainValue(), rows, columns, units, resolution);
            }
            catch (const QorDataFormatException& e) {
                NErrorHandler::handle(e);
            }
        }
        // From here on the points live in grid alone, and _save builds the child anew. This also
        // happens after a refused grid, so a later save writes the points held before.
        element.RemoveObjectForKey(root, std::list<std::string>{"Grid"});
    }
    catch (...) {
    }
}

// Pairs "x,y" cut at ";", the i-th to row i / columns, column i % columns; a pair without ","
// gives its number to both. Points the text does not set are (0, 0).
void NVirtualGrid::_readPoints(const std::string& text, int rows, int columns, int units,
                               double resolution)
{
    // The product is taken in long because two int counts can overflow an int. For example, 1025
    // rows by 1024 columns make 1049600 points, above the limit, and both counts become 0.
    if (rows < 0 || columns < 0 || long(rows) * long(columns) > kMaxPoints)
        rows = columns = 0;
    NFGridSelection read;
    read.SetNumOfPoints(rows, columns);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            read.SetPoint(r, c, qorTypes::FPoint{0.0f, 0.0f});
    if (columns <= 0 || text.empty()) {
        grid = read;
        return;
    }
    auto toPixels = [&](const std::string& piece) {
        const float value = NString(piece, 4).FloatValue();
        const float pixels =
            float(NUnitConvert::unit2unit(value, resolution, UnitTypes(units), kUnitPixel));
        if (!std::isfinite(pixels))
            throw QorDataFormatException("Grid point \"" + piece.substr(0, 40)
                                         + "\" is no finite number of pixels");
        return pixels;
    };
    // A trailing ";" adds no pair, and pairs beyond rows * columns are ignored. With 2 columns the
    // third pair has index 2 and lands in row 1, column 0.
    size_t start = 0;
    long index = 0;
    while (start < text.size() && index < long(rows) * columns) {
        const size_t semicolon = text.find(';', start);
        const size_t end = semicolon == std::string::npos ? text.size() : semicolon;
        const std::string pair = text.substr(start, end - start);
        const size_t comma = pair.find(',');
        const std::string xs = comma == std::string::npos ? pair : pair.substr(0, comma);
        const std::string ys = comma == std::string::npos ? pair : pair.substr(comma + 1);
        // The vertical value comes first in a point: the pair "3,4" in pixels is stored as {4, 3}.
        read.SetPoint(int(index / columns), int(index % columns),
                      qorTypes::FPoint{toPixels(ys), toPixels(xs)});
        ++index;
        if (semicolon == std::string::npos)
            break;
        start = semicolon + 1;
    }
    grid = read;
}

void NVirtualGrid::_save(NXML& out)
{
    _saveBase(out, false);
    const std::string key = _rootKey(out);
    int rows = 0;
    int columns = 0;
    grid.GetNumOfPoints(&rows, &columns);
    std::string text;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            qorTypes::FPoint p{0.0f, 0.0f};
            grid.GetPoint(r, c, &p);
            if (!text.empty())
                text += ';';
            text += NString().InitWithFloatFP(p.h).Data();
            text += ',';
            text += NString().InitWithFloatFP(p.v).Data();
        }
    }
    NXML child;
    if (child.Create("Grid") != 0 || !child.SetValueForKey("Grid", text))
        return;
    // The attributes follow the text because setting a root's text replaces its element. Units is
    // a fixed word, as the points were converted on reading.
    if (!child.SetAttributeForKey("Grid", "Rows", NString().InitWithInt(rows).Data())
        || !child.SetAttributeForKey("Grid", "Columns", NString().InitWithInt(columns).Data())
        || !child.SetAttributeForKey("Grid", "Units", "pixels"))
        return;
    out.SetObjectForKey(key + ".Grid", child);
}
