// NRipTextTransform.cpp (qorRipEngine)

#include "NRipTextTransform.h"

#include "NRipMarkLabel.h"
#include "NRipObject.h"
#include "NRipPage.h"
#include "NRipTransformKind.h"
#include "NRipTransformManager.h"

#include "NErrorHandler.h"
#include "NRipFonts.h"
#include "NRipJob.h"
#include "NRipSources.h"
#include "NRipSystem.h"
#include "NRipValidationManager.h"
#include "NRipValidator.h"
#include "NRipVariables.h"
#include "NUnitConvert.h"
#include "QorVImage.h"

#include <algorithm>
#include <cfloat>
#include <strings.h>

// Renders a text with the owner's fonts and inserts it into the input image, or returns the text
// image itself when there is no valid input. Refactor comes first: it replaces variables and
// registers the font, and leaves the element that _params later looks up. _link then reads the
// settings, scales them to the owner's resolution and zoom, renders through _label, cuts the label
// where it starts outside the image and aligns it. The reading of settings is shared with the rule
// transform, which derives from this class.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipTextTransform, NRipTransform)
QOR_IMPLEMENT_TRANSFORM_EXCEPTION(NRipTextTransformException, "Text transformation error")

namespace
{

const std::pair<double, double> kReal(0.0, 999999.999);

// Variables sets, sources lists, pages, jobs and the system set replace the text's variables.
const std::vector<NRipTransformKind::Provider>& textProviders()
{
    // Built on the first call and kept, so the returned reference stays valid for later callers.
    static const std::vector<NRipTransformKind::Provider> providers = {
        {&NRipVariables::GetThisClass, 0}, {&NRipSources::GetThisClass, 0},
        {&NRipPage::GetThisClass, 0},      {&NRipJob::GetThisClass, 0},
        {&NRipSystem::GetThisClass, 0},
    };
    return providers;
}

struct AlignmentWord
{
    const char* word;
    int alignment;
};
// The numbers are passed on to the text renderer and tested again in _link, so both uses must
// agree with this table.
const AlignmentWord kAlignments[] = {{"right", 2}, {"center", 1}, {"left", 0}};

void fail(const std::string& text)
{
    throw NRipTextTransformException(text, NRipTextTransformException::eCode);
}

} // namespace

NRipValidationManager NRipTextTransform::validations[] = {
    {"Text", "fontsize", kValidatorReserved, kReal,
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Text", "alignment", kValidatorReserved, sAlignment,
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Text", "invert", kValidatorReserved, sYesNo,
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Text", "left", kValidatorReserved | kValidatorUnits, kReal,
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Text", "top", kValidatorReserved | kValidatorUnits, kReal,
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Text", "maxwidth", kValidatorReserved | kValidatorUnits, kReal,
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {},
};

NRipTextTransform::NRipTextTransform() : NRipTransform("Text", nullptr, validations) {}

NRipTextTransform::NRipTextTransform(const std::string& elementName, NBaseObject* parent)
    : NRipTransform(elementName, parent, validations)
{
}

NRipTextTransform::~NRipTextTransform() = default;

NRipTextTransform& NRipTextTransform::operator=(NRipTextTransform& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

int NRipTextTransform::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    // An element that already exists makes a repeated call do nothing. Otherwise the base class
    // runs first, and a result other than 0 from it stops the work.
    if (_getById(1))
        return 0;
    const int result = NRipBaseObject::Refactor(flags, scope);
    if (result != 0)
        return result;
    return _refactor(flags, scope);
}

int NRipTextTransform::_refactor(unsigned long, NRipBasePtrArray* scope)
{
    try {
        // Variables are replaced before the font is registered, so that RegisterFont works on the
        // transform after the pass.
        if (NRipTransformKind::VariablePass(*this, scope, textProviders(), 3) != 0)
            return -1;
        NRipTransformManager* manager = _manager();
        NRipBaseObject* owner = _owner();
        // The owner must be an NRipObject, the same kind that _link insists on.
        if (!manager || !owner || !owner->IsKindOf(NRipObject::GetThisClass()))
            return -1;
        NRipFonts* fonts = owner->FontsCenter();
        if (!fonts)
            return -1;
        // An empty string means success. Any other text becomes the message of an exception, which
        // is handled below and turned into -1.
        const std::string failure = NRipMarkLabel::RegisterFont(*this, *manager, *fonts);
        if (!failure.empty())
            fail(failure);
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

// Starts from defaults (Arial Normal at 12 points, left aligned, not inverted, at 0,0 and 500
// points wide) and overwrites those for which an attribute exists. Lengths are left in points,
// since the resolution is applied later by the link.
int NRipTextTransform::_params(void* record)
{
    if (!_getById(1))
        return -1;
    try {
        auto* p = static_cast<TRipTextParams*>(record);
        *p = TRipTextParams{NString(), NString("Arial", 4), NString("Normal", 4), 12.0, 0,
                            false, 0.0, 0.0, 500.0};
        NString text;
        AttributeForKey("value", p->value, 1);
        AttributeForKey("fontname", p->fontName, 1);
        AttributeForKey("fontface", p->fontFace, 1);
        if (AttributeForKey("fontsize", text, 1))
            p->fontSize = text.DoubleValue();
        // The comparison ignores case; a word outside the table leaves the alignment at 0.
        if (AttributeForKey("alignment", text, 1))
            for (const AlignmentWord& a : kAlignments)
                if (strcasecmp(text.Data(4).c_str(), a.word) == 0)
                    p->alignment = a.alignment;
        if (AttributeForKey("invert", text, 1))
            p->invert = NRipTransformKind::IsTrue(text);
        if (AttributeForKey("left", text, 1))
            p->left = NUnitConvert::unit2eps(text, kUnitPoint);
        if (AttributeForKey("top", text, 1))
            p->top = NUnitConvert::unit2eps(text, kUnitPoint);
        if (AttributeForKey("maxwidth", text, 1))
            p->maxWidth = NUnitConvert::unit2eps(text, kUnitPoint);
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

// Takes two resolutions: dpiX and dpiY set the size at which the text is drawn, resX and resY are
// merely recorded in the image. They differ when the owner is zoomed.
QorVImage NRipTextTransform::_label(const std::string& text, const std::string& font, int width,
                                    int alignment, double dpiX, double dpiY, double resX,
                                    double resY, void* fontMap, bool invert)
{
    // Writable copies, because the renderer takes non-const character pointers.
    std::string value = text;
    std::string description = font;
    QorVImage rendered =
        QorVImage::qorText(&value[0], &description[0], width, alignment, dpiX, dpiY, fontMap);
    rendered = rendered.copy_set(rendered.Type(), float(resX / 25.4), float(resY / 25.4), 0, 0);
    // The text is rendered bright on dark, so the plain setting inverts it and "invert" returns it
    // as drawn.
    return invert ? rendered : rendered.qorInvert(0, rendered.Bands());
}

QorVImage NRipTextTransform::_link(const QorVImage& in)
{
    _preLink(in);
    QorVImage result;
    NRipTransformKind::GuardLink(NRipTransformKind::kDropOthers, [&] {
        TRipTextParams p;
        if (_params(&p) != 0)
            throw -1;
        NRipBaseObject* owner = _owner();
        if (!owner || !owner->IsKindOf(NRipObject::GetThisClass()))
            throw -1;
        auto* object = static_cast<NRipObject*>(owner);
        NRipFonts* fonts = object->FontsCenter();
        void* fontMap = fonts ? fonts->FontMap() : nullptr;
        // Without a font map nothing can be rendered, so this fails even for an empty text.
        if (!fontMap)
            throw -1;
        const double rx = object->OutputResolutionX() != 0 ? object->OutputResolutionX() : 72.0;
        const double ry = object->OutputResolutionY() != 0 ? object->OutputResolutionY() : 72.0;
        double sx = 1, sy = 1;
        // The zoom is taken from the global matrix as two factors; they start at 1 for an unscaled
        // owner.
        object->GetGlobalMatrix().qorIsScaled(&sx, &sy);
        // Zoom and resolution are multiplied before the conversion: 36 points at 300 dpi and a
        // zoom of 0.5 are 36 * 150 / 72 = 75 pixels.
        const int left = NRipMarkLabel::Round(
            NUnitConvert::unit2unit(p.left, sx * rx, kUnitPoint, kUnitPixel));
        const int top = NRipMarkLabel::Round(
            NUnitConvert::unit2unit(p.top, sy * ry, kUnitPoint, kUnitPixel));
        const int width = NRipMarkLabel::Round(
            NUnitConvert::unit2unit(p.maxWidth, sx * rx, kUnitPoint, kUnitPixel));
        if (p.value.Data(4).empty()) {
            result = in;
            return;
        }
        // The size keeps its fraction here, while the rule transform uses a whole number.
        const std::string font = p.fontName.Data(4) + ", " + p.fontFace.Data(4) + " " +
                                 NString::StringWithDoubleFP(p.fontSize);
        // A reduced text is drawn 2 percent smaller than its box: 300 dpi at a zoom of 0.5 gives
        // 147 dpi, whereas left and width are still counted at 150.
        const double dpiX = rx * sx * (sx < 1.0 ? 0.98 : 1.0);
        const double dpiY = ry * sy * (sy < 1.0 ? 0.98 : 1.0);
        QorVImage label =
            _label(NRipMarkLabel::EscapeAmpersands(p.value.Data(4)), font, width, p.alignment,
                   dpiX, dpiY, rx, ry, fontMap, p.invert);
        // Without a valid input there is no image to adapt to, and the label stays as rendered.
        if (in.isValid()) {
            NRipJob* job = NRipMarkLabel::JobOf(object);
            if (!job)
                throw -1;
            label = NRipMarkLabel::IntoInput(label, in, *job);
        }
        int boxTop = 0, boxLeft = 0, W = 0, H = 0;
        object->GetBounds(&boxTop, &boxLeft, &W, &H, sx * rx, sy * ry, 1);
        // Summed in 64 bits so that a large offset plus the label's size can't overflow.
        const int64_t right = int64_t(left) + label.Xsize();
        const int64_t bottom = int64_t(top) + label.Ysize();
        // The area grows to hold the label: with a box of 400, left 300 and a label of 200, it
        // becomes 500 wide. Text is therefore cut at the top and left edges, not where it runs
        // past the box.
        W = int(std::max<int64_t>(W, right));
        H = int(std::max<int64_t>(H, bottom));
        // A negative start is moved to 0: left -20 with a label of 100 gives x0 = 0 and x1 = 80,
        // so 80 columns remain.
        const int x0 = std::max(left, 0), y0 = std::max(top, 0);
        const int x1 = int(std::min<int64_t>(W, right)), y1 = int(std::min<int64_t>(H, bottom));
        // Nothing is left to show, for example at left -120 with a label of 100, where x1 is -20.
        // The input goes out unchanged.
        if (x1 <= x0 || y1 <= y0) {
            result = in;
            return;
        }
        QorVImage placed = label;
        // The label is set into the whole area at its own position and the visible part is cut out
        // of it; a label that fits skips both steps.
        if (x0 != left || y0 != top || x1 != right || y1 != bottom)
            placed = label.embed(0, left, top, W, H).extract_area(x0, y0, x1 - x0, y1 - y0);
        // The renderer aligns lines within the label, so the label itself still has to be moved
        // within the wanted width. With x0 = 100, a width of 400 and a label of 100, centred text
        // starts at 250 and right-aligned text at 400.
        int x = x0;
        if (p.alignment == 1)
            x = x0 + width / 2 - label.Xsize() / 2;
        else if (p.alignment == 2)
            x = x0 + width - label.Xsize();
        result = in.isValid() ? in.qorInsert(placed, x, y0) : placed;
    });
    // Reached after the early returns above as well, since those leave just the lambda.
    _postLink(result);
    return result;
}

int NRipTextTransform::Link(const QorVImage& in, QorVImage& out)
{
    out = _link(in);
    return out.isValid() ? 0 : 1;
}
