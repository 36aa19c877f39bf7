// ChartPainter.h (qormatch_app)
// Paints a chart's draw list into a bitmap (premultiplied RGBA, origin at the bottom left) and
// writes it as a TIFF page at the document's resolution with the profile's ICC bytes.

#pragma once

#include "ChartDrawing.h"

#include <QImage>

#include <string>

class qorMatchDocument;

namespace ChartPainter
{
// A null image when the bitmap cannot be allocated.
QImage paint(const ChartDrawing& drawing);
// The chart of the colours written to the path; false (reported) when nothing was written.
bool writePage(qorMatchDocument& document, const DeltaColorList& colors, int code,
               size_t firstRow, const std::string& path);
// The TIFF report of the out-of-tolerance colours; false (reported) when nothing was written.
bool exportReport(qorMatchDocument& document, const std::string& path);
// A bundle picture read through libtiff (Qt has no TIFF reader here): the first image of the
// file, premultiplied. A null image when the file is missing or unreadable.
QImage bundlePicture(const std::string& path);
}
