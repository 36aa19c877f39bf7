// ChartLayout.h (qormatch_model)
// Geometry of a colour chart shared by the chart job and the chart image: patch side, label
// height, padding to full rows, lowering of the rows per page, paging, the job's resolution and
// the colour a patch shows for an export code.

#pragma once

#include "DeltaColor.h"

#include <cstddef>
#include <string>

class qorMatchDocument;

struct ChartLab
{
    double L = 0;
    double a = 0;
    double b = 0;
};

// Pixel geometry of the chart image; the origin is at the bottom left, rows go downwards.
struct ChartImageGeometry
{
    size_t rows = 0;
    long width = 0;
    long height = 0;
    long cellWidth = 0;
    long cellHeight = 0;
    double firstX = 0;
    double firstY = 0;
    double scale = 1;
};

class ChartLayout
{
public:
    // Refuses a chart that cannot be laid out (no columns, no patch size) with an alert;
    // true when the document's settings can be drawn.
    static bool checkSettings(const qorMatchDocument& document);

    // Patch side in points: the whole number nearest to sizeOfSamples / 2.54 * 72.
    static int patchSide(double sizeOfSamples);
    // 15 for the name line plus 15 for the Lab line.
    static int labelHeight(bool showNames, bool showLabFormula);

    // The list with blank colours appended up to full rows of the given columns.
    static DeltaColorList paddedList(const DeltaColorList& list, int columns);
    // Lowers numberOfRows to n / columns when larger, comparing the stored value as unsigned.
    static void lowerNumberOfRows(qorMatchDocument& document, size_t count);

    // 1 when rows <= 0, else ceil(count / (rows * columns)).
    static size_t numberOfPages(size_t count, int rows, int columns);
    // The colours of a page (from 1); the whole list when rows or page is -1.
    static DeltaColorList referencesForPage(const DeltaColorList& list, int columns, int rows,
                                            long page);

    // The image of n colours (before padding) in the document's settings at a resolution;
    // numberOfRows is lowered first.
    static ChartImageGeometry imageGeometry(qorMatchDocument& document, size_t count,
                                            int columns, double dpi);
    // True when a bitmap of the geometry's size (32-bit pixels, rows indexed by int) can be
    // made: both sides above 0 and within the bitmap's limits, the bytes within the memory.
    static bool bitmapCanBeAllocated(const ChartImageGeometry& geometry);

    // The sample size as the settings field shows it ("1.50"), and back: "," is read as ".",
    // a text that is not a number stores 0.
    static std::string sizeOfSamplesAsString(const qorMatchDocument& document);
    static void setSizeOfSamplesAsString(qorMatchDocument& document, const std::string& text);

    // max(72, 72 * round(dpi / 72)).
    static double resolution(double dpi);

    // The CIELAB colour a patch shows for an export code; a colour without a name is white.
    static ChartLab patchColor(DeltaColor& color, int code);
    // The record whose name, order and printed Lab the References file lists for the code.
    static DeltaColorRef listedColor(DeltaColor& color, int code);
};
