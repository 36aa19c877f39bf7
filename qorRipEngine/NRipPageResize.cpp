// NRipPageResize.cpp (qorRipEngine)
// A new page size, and the page's objects moved and stretched by their own resize rules.

#include "NRipPage.h"

#include "NErrorHandler.h"
#include "NException.h"
#include "NRImage.h"
#include "NRipObject.h"
#include "NRipSourceSize.h"
#include "NUnitConvert.h"
#include "QorRipEngineExceptions.h"
#include "QorVImage.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace
{

// Gives a page its new size and carries the change over to its objects. Resize takes the old size,
// writes the new one and keeps old minus new as the change, so a shrink is positive and gets
// subtracted. Each object then passes through resizeObject: its attributes become Rules, its
// bounds a Box, moved works out the new box, and writeBox and resizeInside store it. Attributes
// are read at index 0 for the loaded values and 1 for the working copy, and written at index 0.
// Lengths are in points from the first conversion on.
enum ResizeBits : unsigned
{
    kTop = 1,
    kLeft = 2,
    kBottom = 4,
    kRight = 8, // read by no rule
    kWidth = 16,
    kHeight = 32,
};

// One row of a word table; maskOf sets the bit of the row whose word matches.
struct MaskWord
{
    const char* word;
    unsigned bit;
};

const MaskWord kResizeWords[] = {{"top", kTop},       {"left", kLeft},   {"bottom", kBottom},
                                 {"right", kRight},   {"width", kWidth}, {"height", kHeight}};
// The position mask knows just these two words, so "width" or "right" in it sets no bit.
const MaskWord kPositionWords[] = {{"top", kTop}, {"left", kLeft}};

std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    // A text of blanks alone has no first character to cut from and becomes empty.
    if (first == std::string::npos)
        return std::string();
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The result has at least one piece, even for an empty text, so callers may use front(). Empty
// pieces are kept.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        // With no further separator `at` is npos; the count is then larger than what is left, and
        // substr stops at the end of the text.
        pieces.push_back(trimmed(text.substr(start, at - start)));
        if (at == std::string::npos)
            return pieces;
        start = at + 1;
    }
}

bool sameWord(const std::string& a, const char* b)
{
    return NString(a, 4).CompareNoCase(NString(b, 4)) == 0;
}

// Words without a row are ignored, repeated ones change nothing, and letter case and blanks around
// a word don't matter: "top | Width" gives 1 + 16 = 17.
template <size_t N>
unsigned maskOf(const NString& text, const MaskWord (&words)[N])
{
    unsigned mask = 0;
    if (text.Empty())
        return 0;
    for (const std::string& piece : split(text.Data(4), '|'))
        for (const MaskWord& entry : words)
            if (sameWord(piece, entry.word))
                mask |= entry.bit;
    return mask;
}

// "3/4" 0.75, "2" 2, "1/2/2" 0.25, "" 0. A share that is no finite number (a zero divisor)
// is refused: it would write infinite lengths.
double _fraction2Proportion(NString& text)
{
    if (text.Empty())
        return 0;
    const std::vector<std::string> tokens = split(text.Data(4), '/');
    double value = NString::DoubleValue(tokens.front());
    // Divides from left to right. A zero divisor doesn't stop the loop but leaves an infinity or
    // NaN, which the check after it catches.
    for (size_t i = 1; i < tokens.size(); ++i)
        value /= NString::DoubleValue(tokens[i]);
    if (!std::isfinite(value))
        throw QorArgumentNotValidException("Invalid resize proportion: " + text.Data(4),
                                           QorArgumentNotValidException::eCode);
    return value;
}

// A missing attribute comes back as an empty text, so callers can't tell it from an empty one.
NString text(NRipBaseObject& element, const char* key, int which)
{
    NString value(std::string(), 4);
    if (!element.AttributeForKey(key, value, which))
        return NString(std::string(), 4);
    return value;
}

NString pointsText(double points)
{
    NString value(std::string(), 4);
    value.InitWithDoubleFP(points);
    value += "pt";
    return value;
}

// The share of the page's change that one side takes: its own, else its place on the page.
double share(double own, double place, double pageSize)
{
    // An own share of 0 counts as none. A width of 100 on a page of 400 then takes 0.25 of the
    // change, which keeps its proportion to the page.
    return own != 0 ? own : place / pageSize;
}

// A length of the new page size in points: pixels at the output resolution, percent of the
// old size.
double newPageLength(const NString& given, double resolution, double oldSize)
{
    const double value = NUnitConvert::unit2eps(given, kUnitNone);
    // 300 pixels at a resolution of 150 make 144 points; 50 percent of an old 800 points makes
    // 400.
    switch (NUnitConvert::seeUnits(given)) {
    case kUnitPixel: return value / resolution * 72;
    case kUnitPercent: return value / 100 * oldSize;
    default: return value;
    }
}

// An inside length in points: pixels at the source resolution, repeats of the source's size.
double insideLength(const NString& given, float resolution, double sourcePixels)
{
    const double value = NUnitConvert::unit2eps(given, kUnitNone);
    // Two repeats of a 600-pixel source at 300 make 288 points. Without a source the pixel count
    // is 0, so repeats give 0, which resizeInside doesn't write.
    switch (NUnitConvert::seeUnits(given)) {
    case kUnitPixel: return value / resolution * 72;
    case kUnitRepeat: return value * sourcePixels / resolution * 72;
    default: return value;
    }
}

// Old size and change are in points, the resolutions in pixels per inch. dW and dH are old minus
// new: 800 to 600 gives 200, and a growing page gives a negative change.
struct PageChange
{
    double oldW, oldH, dW, dH, resX, resY;
};

// What an object as loaded says about its resize.
struct Rules
{
    unsigned mask = 0;
    unsigned position = 0;
    double left = 0, top = 0, width = 0, height = 0; // shares, 0 for none
    bool insideFollows = true;
};

struct Box
{
    double top = 0, left = 0, width = 0, height = 0;
};

Rules rulesOf(NRipObject& object)
{
    Rules rules;
    rules.mask = maskOf(text(object, "autoResizeMask", 0), kResizeWords);
    rules.position = maskOf(text(object, "autoPositionMask", 0), kPositionWords);
    const std::pair<const char*, double*> shares[] = {
        {"autoResizePropLeft", &rules.left},
        {"autoResizePropTop", &rules.top},
        {"autoResizePropWidth", &rules.width},
        {"autoResizePropHeight", &rules.height},
    };
    // A refused proportion throws here, before anything of this object is written.
    for (const auto& entry : shares) {
        NString given = text(object, entry.first, 0);
        *entry.second = _fraction2Proportion(given);
    }
    // Only the word "none", in any letter case, keeps the inside size; a missing attribute lets it
    // follow. The box itself is resized either way.
    rules.insideFollows =
        text(object, "autoResizeMethod", 0).CompareNoCase(NString("none", 4)) != 0;
    return rules;
}

// The box as loaded, each value that is 0 there taken from the working copy.
Box boxOf(NRipObject& object)
{
    Box loaded, working;
    object.GetBounds(&loaded.top, &loaded.left, &loaded.width, &loaded.height, 0);
    object.GetBounds(&working.top, &working.left, &working.width, &working.height, 1);
    double Box::*const sides[] = {&Box::top, &Box::left, &Box::width, &Box::height};
    // Each side falls back on its own, so a loaded width can stand beside a working height.
    for (double Box::*side : sides)
        if (loaded.*side == 0)
            loaded.*side = working.*side;
    // resizeInside divides by the old width and height, so a box still without one of them ends
    // the resize of the page.
    if (loaded.width == 0 || loaded.height == 0)
        throw -1;
    return loaded;
}

Box moved(Box box, const Rules& rules, const PageChange& change)
{
    // Both factors come from the box before any change to it. On a page going from 800 to 600, a
    // box at 400 with height 200 moves up by 0.5 * 200 = 100 for "top", and by 0.75 * 200 = 150
    // for "bottom", where its lower edge sets the share.
    const double topFactor = rules.top != 0 ? rules.top : box.top / change.oldH;
    const double bottomFactor =
        rules.top != 0 ? rules.top : (box.top + box.height) / change.oldH;
    if (rules.mask & kTop)
        box.top -= topFactor * change.dH;
    if (rules.mask & kBottom)
        box.top -= bottomFactor * change.dH;
    // With an own share of "1/2", a page 100 points narrower takes 50 points off the width.
    if (rules.mask & kWidth)
        box.width -= share(rules.width, box.width, change.oldW) * change.dW;
    if (rules.mask & kHeight)
        box.height -= share(rules.height, box.height, change.oldH) * change.dH;
    if (rules.mask & kLeft)
        box.left -= share(rules.left, box.left, change.oldW) * change.dW;
    return box;
}

// A size the position mask keeps the object from having stays absent.
void writeBox(NRipObject& object, const Rules& rules, const Box& box)
{
    NString present;
    // The width is left out only when the mask has "left" and the object has no loaded width; one
    // already there is updated. The height follows "top" in the same way.
    if (!((rules.position & kLeft) && !object.AttributeForKey("width", present, 0)))
        object.SetAttributeForKey("width", pointsText(box.width).Data().c_str(), 0);
    if (!((rules.position & kTop) && !object.AttributeForKey("height", present, 0)))
        object.SetAttributeForKey("height", pointsText(box.height).Data().c_str(), 0);
    // The position is written whatever the masks say.
    object.SetAttributeForKey("left", pointsText(box.left).Data().c_str(), 0);
    object.SetAttributeForKey("top", pointsText(box.top).Data().c_str(), 0);
}

// The inside size of the placed image follows the box; an unknown source keeps it.
void resizeInside(NRipPage& page, NRipObject& object, const Rules& rules,
                  const PageChange& change, const Box& before, const Box& after)
{
    // The page's output resolution serves objects without a source ID; a source image replaces it
    // with its own.
    float resX = static_cast<float>(change.resX);
    float resY = static_cast<float>(change.resY);
    double sourceWidth = 0, sourceHeight = 0;
    const NString sourceId = text(object, "SourceID", 1);
    if (!sourceId.Empty()) {
        NRObject* source = page.GetSourceObjectByID(sourceId);
        // Returning here also leaves "insideFP" unset.
        if (!source)
            return;
        auto* imageSource = dynamic_cast<NRImage*>(source);
        QorVImage* image = imageSource ? imageSource->GetImage(nullptr) : nullptr;
        if (!image)
            throw QorNotValidIDException(NRImage::WithLoadFailure(sourceId.Data(4), source),
                                         QorNotValidIDException::eCode);
        // The image counts pixels per millimetre, so 25.4 turns them into pixels per inch: about
        // 11.81 becomes 300.
        resX = static_cast<float>(image->Xres() * 25.4);
        resY = static_cast<float>(image->Yres() * 25.4);
        sourceWidth = image->Xsize();
        sourceHeight = image->Ysize();
    }

    NRipSourceSize* sourceSize = object.SourceSizeAddr();
    // The inside size is read from and written back to one holder: the source size element if it
    // has loaded content, else the object's own attributes. The keys differ between the two.
    const bool fromSourceSize = !sourceSize->Empty(0);
    NRipBaseObject& holder = fromSourceSize ? static_cast<NRipBaseObject&>(*sourceSize)
                                            : static_cast<NRipBaseObject&>(object);
    const char* widthKey = fromSourceSize ? "h" : "insideWidth";
    const char* heightKey = fromSourceSize ? "v" : "insideHeight";
    double width = insideLength(text(holder, widthKey, 0), resX, sourceWidth);
    double height = insideLength(text(holder, heightKey, 0), resY, sourceHeight);
    // The inside size grows by the ratio of the boxes: a width going from 200 to 150 takes an
    // inside width of 400 to 300.
    if ((rules.mask & kWidth) && width != 0)
        width *= after.width / before.width;
    if ((rules.mask & kHeight) && height != 0)
        height *= after.height / before.height;
    // A zero length is not written, so a missing one stays missing. A length the mask doesn't
    // stretch is still rewritten in points.
    if (width != 0)
        holder.SetAttributeForKey(widthKey, pointsText(width).Data().c_str(), 0);
    if (height != 0)
        holder.SetAttributeForKey(heightKey, pointsText(height).Data().c_str(), 0);
    object.SetAttributeForKey("insideFP", "true", 0);
}

// The page's working size in points and its output resolutions; the changes are filled later.
PageChange workingSizeOf(NRipPage& page)
{
    PageChange change{};
    const NString width = text(page, "width", 1);
    const NString height = text(page, "height", 1);
    // The unit is taken from the text itself, so the working size may be in other units than
    // points.
    change.oldW = NUnitConvert::unit2eps(width, NUnitConvert::seeUnits(width));
    change.oldH = NUnitConvert::unit2eps(height, NUnitConvert::seeUnits(height));
    change.resX = page.OutputResolutionX();
    change.resY = page.OutputResolutionY();
    // Without a working size the objects' shares are of nothing: write nothing.
    if (!(change.oldW > 0) || !(change.oldH > 0))
        throw QorRuntimeException("Can't resize a page without a refactored size", 0);
    return change;
}

void resizeObject(NRipPage& page, NRipObject& object, const PageChange& change)
{
    const Rules rules = rulesOf(object);
    // The old box is kept beside the new one because resizeInside needs their ratio.
    const Box before = boxOf(object);
    const Box after = moved(before, rules, change);
    writeBox(object, rules, after);
    if (rules.insideFollows)
        resizeInside(page, object, rules, change, before, after);
}

} // namespace

// No exception gets out: an NException goes to the error handler, others are dropped, and the
// caller gets no result either way.
void NRipPage::Resize(const NString& width, const NString& height, unsigned long flags)
{
    try {
        if (text(*this, "autoResizeMethod", 0).CompareNoCase(NString("none", 4)) == 0)
            return;

        // A page with rapport data passes the size on to it as given. With no flags the work ends
        // there, and neither the page's own size nor its objects are written.
        if (!rapportInfo.Empty(0)) {
            rapportInfo.SetAttributeForKey("width", width.Data(4).c_str(), 0);
            rapportInfo.SetAttributeForKey("height", height.Data(4).c_str(), 0);
            if (flags == 0) {
                Unrefactor(0);
                return;
            }
        }

        // Must come before the page's size is written: the changes are measured from the old size,
        // and a page without one is refused with its width and height untouched.
        PageChange change = workingSizeOf(*this);

        SetAttributeForKey("width", width.Data(4).c_str(), 0);
        SetAttributeForKey("height", height.Data(4).c_str(), 0);

        if (NUnitConvert::seeUnits(width) == kUnitRepeat ||
            NUnitConvert::seeUnits(height) == kUnitRepeat)
            throw QorRuntimeException("Repeats units are not allowed", 0);

        // The resolution and old size come from before the write, so pixels and percentages
        // resolve against the old page.
        const double newW = newPageLength(width, change.resX, change.oldW);
        const double newH = newPageLength(height, change.resY, change.oldH);
        change.dW = change.oldW - newW;
        change.dH = change.oldH - newH;
        // A percentage is of the old size, which the next refactor no longer knows: the page
        // keeps the size it resolves to, in points as the objects are written.
        if (NUnitConvert::seeUnits(width) == kUnitPercent)
            SetAttributeForKey("width", pointsText(newW).Data().c_str(), 0);
        if (NUnitConvert::seeUnits(height) == kUnitPercent)
            SetAttributeForKey("height", pointsText(newH).Data().c_str(), 0);

        // The objects are gathered first and changed afterwards, so the iteration is over before
        // any is written.
        std::vector<NRipBaseObject*> objects;
        if (IterateObjects("Object", &NRipBaseObject::_iterateObjects, 0, &objects) != 0)
            throw -1;
        for (NRipBaseObject* element : objects) {
            auto* object = dynamic_cast<NRipObject*>(element);
            if (!object)
                throw -1;
            resizeObject(*this, *object, change);
        }
        // Comes last, once the page and all its objects carry their new values; an exception from
        // one object skips it.
        Unrefactor(0);
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
}
