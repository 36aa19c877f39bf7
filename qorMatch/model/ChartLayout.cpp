// ChartLayout.cpp (qormatch_model)

#include "ChartLayout.h"

#include "AlertPresenter.h"
#include "TextFormat.h"
#include "qorMatchDocument.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <locale.h>
#include <unistd.h>

namespace
{
// Turns the document's settings and a count of colours into patch sizes, pages and image geometry,
// and picks the colour each patch shows. Stored Lab values run from 0 to 1 and are brought to
// CIELAB here, a missing one counting as 0. Most functions only compute, but lowerNumberOfRows,
// and imageGeometry through it, write to the document. A geometry that cannot be laid out has zero
// or huge sides, which bitmapCanBeAllocated refuses, so it should be asked before anything is
// drawn.
ChartLab decoded(std::optional<float> L, std::optional<float> a, std::optional<float> b)
{
    return {double(L.value_or(0)) * 100, double(a.value_or(0)) * 255 - 128,
            double(b.value_or(0)) * 255 - 128};
}

bool usesBest(int code) { return code == 10 || code == 11; }

// The whole pixels of a size; LONG_MAX for sizes beyond a long, 0 for no size at all.
long truncated(float value)
{
    // Written as a negation so that NaN gives 0 too. Where long has 64 bits, float(LONG_MAX)
    // rounds up to 2^63, so the strict "<" below keeps the cast in range.
    if (!(value > 0))
        return 0;
    return value < float(LONG_MAX) ? long(value) : LONG_MAX;
}
} // namespace

// Reports the first problem only, columns before size. The negated test also refuses a size that
// is NaN.
bool ChartLayout::checkSettings(const qorMatchDocument& document)
{
    const char* problem = nullptr;
    if (document.numberOfColumns() < 1)
        problem = "The number of columns must be 1 or more.";
    else if (!(document.sizeOfSamples() > 0))
        problem = "The size of the samples must be above 0.";
    if (!problem)
        return true;
    runAlert(AlertStyle::Warning, "Chart Settings", problem, {"Ok"});
    return false;
}

int ChartLayout::patchSide(double sizeOfSamples)
{
    // 1.5 cm is 42.52 points and gives 43. A size below about 0.018 cm passes checkSettings but
    // rounds to 0; the image width is then 0 and the bitmap is refused.
    return int(std::lround(sizeOfSamples / 2.54 * 72));
}

int ChartLayout::labelHeight(bool showNames, bool showLabFormula)
{
    return (showNames ? 15 : 0) + (showLabFormula ? 15 : 0);
}

// The copy shares its colours with the list; only the blanks are new. Their empty, but set, name
// is what makes patchColor show them as white.
DeltaColorList ChartLayout::paddedList(const DeltaColorList& list, int columns)
{
    DeltaColorList padded = list;
    if (columns < 1 || list.size() % size_t(columns) == 0)
        return padded;
    const size_t blanks = size_t(columns) - list.size() % size_t(columns);
    for (size_t i = 0; i < blanks; ++i) {
        DeltaColorRef blank = DeltaColor::create();
        blank->setName(std::string());
        blank->setRefL(1.0f);
        blank->setRefA(0.5f);
        blank->setRefB(0.5f);
        blank->setPrintedL(1.0f);
        blank->setPrintedA(0.5f);
        blank->setPrintedB(0.5f);
        padded.push_back(blank);
    }
    return padded;
}

void ChartLayout::lowerNumberOfRows(qorMatchDocument& document, size_t count)
{
    if (document.numberOfColumns() < 1)
        return;
    // Divides by the document's own columns, not by a caller's, and rounds down: 10 colours in 4
    // columns lower 8 rows to 2.
    const size_t rows = count / size_t(document.numberOfColumns());
    // Stored rows compared as unsigned: 0 stays, -1 is lowered like any large value.
    if (uint32_t(document.numberOfRows()) > rows)
        document.setNumberOfRows(int32_t(rows));
}

size_t ChartLayout::numberOfPages(size_t count, int rows, int columns)
{
    if (rows <= 0 || columns <= 0)
        return 1;
    const size_t perPage = size_t(rows) * size_t(columns);
    // Rounds up without floating point: 10 colours at 8 per page give (10 + 7) / 8 = 2. No colours
    // give 0 pages.
    return (count + perPage - 1) / perPage;
}

DeltaColorList ChartLayout::referencesForPage(const DeltaColorList& list, int columns, int rows,
                                              long page)
{
    if (rows == -1 || page == -1 || rows <= 0 || columns <= 0 || page < 1)
        return list;
    // With 8 per page, page 2 of 10 colours runs from index 8 up to 10 and holds 2. A page past
    // the end is empty.
    const size_t perPage = size_t(rows) * size_t(columns);
    const size_t first = size_t(page - 1) * perPage;
    if (first >= list.size())
        return {};
    const size_t last = std::min(list.size(), first + perPage);
    return DeltaColorList(list.begin() + long(first), list.begin() + long(last));
}

double ChartLayout::resolution(double dpi)
{
    // Whole multiples of 72 keep the scale of a point a whole number: 300 becomes 288, and 100
    // becomes 72.
    return std::max(72.0, 72.0 * std::round(dpi / 72.0));
}

DeltaColorRef ChartLayout::listedColor(DeltaColor& color, int code)
{
    // shared_from_this needs a colour that is already held by a shared pointer.
    return usesBest(code) ? color.bestMeasurement() : color.shared_from_this();
}

ChartLab ChartLayout::patchColor(DeltaColor& color, int code)
{
    // Decoding a blank's 0.5 would give a = 0.5 * 255 - 128 = -0.5, so exact white is returned
    // instead. A name that is not set at all takes the normal path.
    if (color.name() && color.name()->empty())
        return {100, 0, 0};
    switch (code) {
    case 10:
    case 11: {
        const DeltaColorRef best = color.bestMeasurement();
        return decoded(best->printedL(), best->printedA(), best->printedB());
    }
    case 20:
    case 21:
        return decoded(color.refL(), color.refA(), color.refB());
    case 30:
    case 31: {
        const DeltaColorRef best = color.bestMeasurement();
        return decoded(best->measuredL(), best->measuredA(), best->measuredB());
    }
    default:
        return decoded(color.printedL(), color.printedA(), color.printedB());
    }
}

ChartImageGeometry ChartLayout::imageGeometry(qorMatchDocument& document, size_t count,
                                              int columns, double dpi)
{
    ChartImageGeometry g;
    if (columns < 1)
        return g;
    // Must come before the rows are counted. With 10 colours in 4 columns, 8 stored rows become 2,
    // and as 2 * 4 is below 10 the third, partly filled row is added.
    lowerNumberOfRows(document, count);
    const float D = float(patchSide(document.sizeOfSamples()));
    const float T = float(labelHeight(document.showNames(), document.showLabFormula()));
    const float s = float(dpi / 72);
    g.scale = s;
    g.rows = count / size_t(columns);
    if (size_t(uint32_t(document.numberOfRows())) * size_t(columns) < count)
        g.rows += 1;
    const float R = float(g.rows);
    // The 5 extra widths are 2 on the left and 3 on the right: 4 columns of 43 points make 387, or
    // 774 pixels at scale 2. The 144 points in the height are 72 above and 72 below the rows.
    g.width = truncated(float(truncated(float(int64_t(columns) + 5) * D)) * s);
    g.height = truncated(float(truncated(R * D + R * T + 144)) * s);
    g.cellWidth = truncated(D * s);
    g.cellHeight = truncated(T * s + D * s);
    g.firstX = 2.0 * double(g.cellWidth);
    // The bottom edge of the top row, since y grows upwards; later rows lie one cellHeight lower
    // each.
    g.firstY = 72.0 * s + (R - 1) * double(g.cellHeight);
    return g;
}

bool ChartLayout::bitmapCanBeAllocated(const ChartImageGeometry& geometry)
{
    // Rows of 32-bit pixels are measured in bits in an int; the rows are counted in an int.
    constexpr long kWidestRow = (INT_MAX - 31) / 32;
    if (geometry.width <= 0 || geometry.height <= 0 || geometry.width > kWidestRow ||
        geometry.height > INT_MAX)
        return false;
    const uint64_t bytes = uint64_t(geometry.width) * 4 * uint64_t(geometry.height);
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    // Compares with the installed memory, not the free part; if the system does not tell its size,
    // the bitmap is accepted.
    return pages <= 0 || pageSize <= 0 || bytes <= uint64_t(pages) * uint64_t(pageSize);
}

std::string ChartLayout::sizeOfSamplesAsString(const qorMatchDocument& document)
{
    return TextFormat::fixed(double(float(document.sizeOfSamples())), 2);
}

void ChartLayout::setSizeOfSamplesAsString(qorMatchDocument& document, const std::string& text)
{
    std::string decimal = text;
    for (char& c : decimal)
        if (c == ',')
            c = '.';
    // Created once and kept. With it "." is the decimal sign whatever locale the program runs in.
    static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", locale_t(0));
    const char* begin = decimal.c_str();
    char* end = nullptr;
    double value = strtod_l(begin, &end, c);
    while (end && (*end == ' ' || *end == '\t'))
        ++end;
    // The whole text must be a number, apart from blanks around it: "1,50" stores 1.5, "1.5 cm"
    // stores 0, which checkSettings later refuses.
    if (end == begin || !end || *end != '\0')
        value = 0;
    document.setSizeOfSamples(value);
}
