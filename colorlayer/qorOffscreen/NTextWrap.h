// NTextWrap.h (qorOffscreen)
// Cuts a text into the lines that fit a width, the way the drawer wraps text in a rectangle.

#pragma once

#include <functional>
#include <string>
#include <vector>

struct NWrappedLine
{
    std::string text;   // Mac OS Roman bytes, tabs already replaced by four spaces
    double width;
};

// Separators are 0x09-0x0D, 0x20 and 0xCA (the non-breaking space of Mac OS Roman); each is a
// token of its own, the text between two of them another. A tab measures and draws as four
// spaces; a newline breaks the line; empty lines are dropped; a token wider than the width is
// broken between characters. advance gives the width of one byte.
std::vector<NWrappedLine> NWrapText(const std::string& text, double width,
                                    const std::function<double(unsigned char)>& advance);

// The left edge of a line of width w in [left, right) for a justification.
double NWrapLineLeft(int justification, double left, double right, double w);

// Whether a layout text is UTF-8: it is valid UTF-8 and holds a character beyond ASCII (a
// leading byte-order mark counts, and is skipped when drawn). Any other text is Mac OS Roman,
// so texts written on the older platform read as before.
bool NIsUTF8Text(const std::string& text);
