// ChartDrawing.h (qormatch_model)
// The chart image as a list of drawing steps in pixels (origin at the bottom left): filled
// rectangles, the two bundle pictures and text lines. The desktop shell paints the list into a
// bitmap; tests read it directly.

#pragma once

#include "ChartLayout.h"
#include "Color.h"
#include "DeltaColor.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

class qorMatchDocument;

struct ChartDrawItem
{
    enum class Kind { Fill, Picture, Text };
    enum class Picture { ApplicationIcon, Warning };

    Kind kind = Kind::Fill;
    double x = 0, y = 0, width = 0, height = 0;     // Text: x, y is the start of the baseline
    std::array<double, 3> rgb{0, 0, 0};             // 0 to 1 in the image's colour space
    Picture picture = Picture::ApplicationIcon;
    std::string text;                                // UTF-8
    double fontSize = 0;                             // "Helvetica", in pixels
};

struct ChartDrawing
{
    ChartImageGeometry geometry;
    // The profile's colour space, or null for sRGB.
    std::shared_ptr<const ColorSpace> colorSpace;
    std::vector<ChartDrawItem> items;
    // The rectangle the statistics graph goes into (drawn by the statistics view).
    std::array<double, 4> graphRect{0, 0, 0, 0};
};

namespace ChartDrawingBuilder
{
// The drawing of a chart; rows numbered from firstRow. The settings are checked by the caller.
ChartDrawing patchesForDeltaColors(qorMatchDocument& document, const DeltaColorList& list,
                                   int code, int columns, double dpi, size_t firstRow);
// The report of the out-of-tolerance colours: code 11, names on, 2 cm patches; the document's
// own two settings are put back afterwards.
ChartDrawing reportForBadMeasurements(qorMatchDocument& document);
}
