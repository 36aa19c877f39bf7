// SwatchCell.h (qormatch_app)
// A colour record's styled string shown in a table cell: its spaces as the text, its colour as
// the cell's background and its warning mark, drawn from the bundle image, in front.

#pragma once

#include "DeltaColor.h"

#include <QImage>
#include <QVariant>

#include <string>

namespace SwatchCell
{
// The value of the styled string for a display, background or decoration role; nothing for
// other roles, and no decoration when the string has no image or the image is missing.
QVariant data(const StyledString& styled, int role);
// The bundle image of that name at the string's image size, read once per file and size.
QImage mark(const std::string& image, double width, double height);
}
