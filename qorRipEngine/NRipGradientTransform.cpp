// NRipGradientTransform.cpp (qorRipEngine)

#include "NRipGradientTransform.h"

#include "NRipMarkLabel.h"
#include "NRipObject.h"
#include "NRipTransformKind.h"
#include "NRipTransformManager.h"

#include "NColor.h"
#include "NDataContainer.h"
#include "NErrorHandler.h"
#include "NGradient.h"
#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipFonts.h"
#include "NRipJob.h"
#include "NRipValidationManager.h"
#include "NRipValidator.h"
#include "NRipVariables.h"
#include "NStringTokenizer.h"
#include "NXML.h"
#include "QorHeader.h"
#include "QorVImage.h"
#include "qorCMM.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstring>
#include <memory>
#include <strings.h>

// Paints a strip of colour patches from a gradient into the page, after bringing page and gradient
// to a common colour description. `Refactor` has to come first, because `_params` refuses to work
// until entry 1 exists. `Link` goes through `_link`, which reads the attributes into a record and
// hands it to `_linkColor`, or to `_linkComposition` when "composition" is not empty. `_linkColor`
// settles the profiles, lets `_strip` paint one row and repeat it, has `_opaque` add an alpha band
// where the page has one, and inserts the outcome at left, top. An empty image stands for failure,
// and `Link` then returns 1.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipGradientTransform, NRipTransform)
QOR_IMPLEMENT_TRANSFORM_EXCEPTION(NRipGradientTransformException, "Gradient transformation error")

namespace
{

// The validator range shared by the lengths, "percentbase" and "fontsize": negative values fall
// outside it, and there is no practical upper limit.
const std::pair<double, double> kReal(0, DBL_MAX);
// The attributes that get a second substitution pass in `_refactor`, against the variables sets
// found in the scope.
const char* const kLengthKeys[] = {"left", "top", "width", "height"};

struct Word
{
    const char* word;
    int value;
};
// Matched without regard to case by `_params`; a word that is not here leaves the alignment at 0,
// which is left.
const Word kAlignments[] = {{"right", 2}, {"center", 1}, {"left", 0}};
// Matched without regard to case against the owner's output intent; `_linkColor` keeps its
// starting value of 2 for a word that is not here.
const Word kIntents[] = {{"absolute", 3}, {"perceptual", 0}, {"saturation", 1}, {"match", 4}};

// The strip's pixel layout by the gradient's space: bands (0: W's), LabQ coding, and the
// interpretation at 8 and at 16 bits and on float pages (-1: W's).
struct StripLayout
{
    unsigned space;
    int bands8;
    int bands16;
    bool labq8;
    int type8;
    int type16;
    int type32;
};
// Lab takes four bands at 8 bits because LabQ packs one colour into four bytes, and three bands at
// the other depths. A gradient space without a row here keeps the page's own band count and
// interpretation, see `_strip`.
const StripLayout kLayouts[] = {
    {1, 3, 3, false, VIPS_INTERPRETATION_RGB, VIPS_INTERPRETATION_RGB16, VIPS_INTERPRETATION_sRGB},
    {2, 1, 1, false, VIPS_INTERPRETATION_B_W, VIPS_INTERPRETATION_GREY16, VIPS_INTERPRETATION_B_W},
    {3, 4, 3, true, VIPS_INTERPRETATION_LABQ, VIPS_INTERPRETATION_LABS, VIPS_INTERPRETATION_LAB},
    {4, 4, 4, false, VIPS_INTERPRETATION_CMYK, VIPS_INTERPRETATION_CMYK, VIPS_INTERPRETATION_CMYK},
};

// Full opacity by band format: float pages hold 8-bit values.
struct Opaque
{
    vips::VImage::TBandFmt format;
    // Bytes in one sample, used by `_opaque` to size and step through its alpha row.
    size_t bytes;
    double value;
};
const Opaque kOpaque[] = {
    {vips::VImage::FMTUCHAR, 1, 255},
    {vips::VImage::FMTUSHORT, 2, 65535},
    {vips::VImage::FMTSHORT, 2, 32767},
    {vips::VImage::FMTFLOAT, 4, 255},
};

// Null means the format has no known full opacity. Callers use that as the test for whether an
// alpha band can be handled at all, so adding a row to the table also widens what `throughProfile`
// and `_opaque` accept.
const Opaque* opaqueOf(vips::VImage::TBandFmt format)
{
    for (const Opaque& o : kOpaque)
        if (o.format == format)
            return &o;
    return nullptr;
}

// One sample of `o`'s format.
void putSample(const Opaque& o, double value, unsigned char* out)
{
    // The value must already lie in the format's range, since the casts neither clamp nor round.
    // The wider samples go through memcpy, so `out` needs no particular alignment.
    if (o.format == vips::VImage::FMTUCHAR) {
        *out = uint8_t(value);
    }
    else if (o.format == vips::VImage::FMTUSHORT) {
        const uint16_t v = uint16_t(value);
        memcpy(out, &v, 2);
    }
    else if (o.format == vips::VImage::FMTSHORT) {
        const int16_t v = int16_t(value);
        memcpy(out, &v, 2);
    }
    else {
        const float v = float(value);
        memcpy(out, &v, 4);
    }
}

// Does not return. `alphaIn` depends on this: it dereferences both table rows right after the
// check that calls it.
void fail(const char* text)
{
    throw NRipGradientTransformException(text, NRipGradientTransformException::eCode);
}

// The stop a percentage selects: percentbase the first stop, 0 the last, clamped to the
// gradient; a base of 0 or less selects the first stop.
unsigned stopIndex(double value, double base, unsigned steps)
{
    // The test for zero steps also keeps the unsigned `steps - 1` from wrapping round to a huge
    // number.
    if (base <= 0 || steps == 0)
        return 0;
    // With 256 steps and a base of 100, a value of 100 gives 0, a value of 40 gives 255 * 60 / 100
    // = 153, and a value of 0 gives 255.
    const int index = NRipMarkLabel::Round(double(steps - 1) * (base - value) / base);
    // A value above the base gives a negative index and one below 0 an index past the end: with
    // 256 steps and a base of 100, 120 gives -51 and becomes 0, while -20 gives 306 and becomes
    // 255.
    return unsigned(std::clamp(index, 0, int(steps - 1)));
}

// A colour in the strip's samples: 8 or 16 bits, or floats (Lab as L*, a*, b*, every other
// space on the 8-bit scale), inks inverted, Lab packed as the strip codes it.
struct Encoding
{
    int bands;
    int bits;
    int type;
    bool labq;
};

// Writes exactly one pixel, `bands` samples of `bits` each, so `out` must have room for that many
// bytes. The three branches follow the same order: read the components, invert inks, convert Lab,
// copy.
void encode(const NColor& colour, const Encoding& e, unsigned char* out)
{
    const unsigned space = colour.Space();
    const bool inks = space == 4 || (space >= 10 && space <= 13);
    // Lab is read as three components whatever the band count, because a packed LabQ pixel has
    // four bytes but still only three components. Elsewhere the smaller of the two counts keeps
    // the read within what the colour has.
    const unsigned count = space == 3 ? 3 : std::min<unsigned>(e.bands, colour.Components());
    if (e.bits == 32) {
        uint16_t v[16] = {};
        colour.Value(count, v);
        if (inks)
            for (unsigned i = 0; i < count; ++i)
                v[i] = uint16_t(65535 - v[i]);
        // Zeroed first, so that bands beyond the colour's components are written as 0 and not as
        // leftover memory. The 16-bit and 8-bit branches clear `v` for the same reason.
        float f[16] = {};
        if (space == 3)
            qorCMM_ConvertLab2Lab(v, 27, f, 25, 1);
        else
            for (unsigned i = 0; i < count; ++i)
                f[i] = float(v[i]) / 257.0f;
        // The components were read at 16 bits and divided by 257, which puts 65535 at exactly 255,
        // the top of the scale that float pages use.
        memcpy(out, f, size_t(e.bands) * 4);
    }
    else if (e.bits == 16) {
        uint16_t v[16] = {};
        colour.Value(count, v);
        if (inks)
            for (unsigned i = 0; i < count; ++i)
                v[i] = uint16_t(65535 - v[i]);
        // Only a LabS strip needs signed Lab samples; the conversion works in place, and `_strip`
        // picks the signed short format under the same condition.
        if (space == 3 && e.type == VIPS_INTERPRETATION_LABS)
            qorCMM_ConvertLab2Lab(v, 27, v, 29, 1);
        memcpy(out, v, size_t(e.bands) * 2);
    }
    else {
        uint8_t v[16] = {};
        colour.Value(count, v);
        if (inks)
            for (unsigned i = 0; i < count; ++i)
                v[i] = uint8_t(255 - v[i]);
        // Packing happens only for a strip that will be marked as LabQ. Plain 8-bit Lab keeps its
        // three bytes as read.
        if (space == 3 && e.labq)
            qorCMM_ConvertLab2Lab(v, 26, v, 28, 1);
        memcpy(out, v, size_t(e.bands));
    }
}

int informationInt(void* profile, int item)
{
    // Preset so that a query which writes nothing reads as -1.
    int32_t value = -1;
    qorCMM_GetProfileInformation(profile, item, &value, sizeof value);
    return value;
}

// The gradient's profile, or the working profile of its space; a new reference or null.
void* profileOf(const NGradient& gradient)
{
    // The gradient's own profile wins over the working one. Whichever is returned, the caller has
    // to close it with `qorCMM_CloseProfile`.
    if (void* own = gradient.ProfileAddr(true))
        return own;
    return qorCMM_GetWorkingProfile(int(NColor::SpaceNative2CMM(gradient.Space())));
}

// The page's alpha band, rescaled from the page's full opacity to that of `format`, rounded.
QorVImage alphaIn(const QorVImage& page, vips::VImage::TBandFmt format)
{
    // Alpha is taken to be the last band, the same assumption `throughProfile` makes when it cuts
    // the colour bands out.
    QorVImage alpha = page.extract_band(page.Bands() - 1);
    const Opaque* from = opaqueOf(page.BandFmt());
    const Opaque* to = opaqueOf(format);
    if (!from || !to)
        fail("Unsupported alpha format");
    if (page.BandFmt() == format)
        return alpha;
    // The cast truncates: integer samples are rounded first.
    const double half = format == vips::VImage::FMTFLOAT ? 0 : 0.5;
    // From 16 to 8 bits, 32768 becomes 32768 * 255 / 65535 = 127.502; adding the half gives
    // 128.002, which truncates to 128 where the bare value would give 127. Float output keeps its
    // fraction and gets no half.
    return alpha.lin(to->value / from->value, half).clip2fmt(int(format));
}

// The page converted into a profile; the conversion takes the colour bands only, so a page's
// alpha band is joined back, at the converted depth. A converted page packed as LabQ cannot
// hold it and is unpacked to plain 8-bit Lab first.
QorVImage throughProfile(const QorVImage& page, char** data, unsigned long* size, int* intent,
                         int* space, int engine)
{
    // Alpha is split off only from an uncoded page with at least one band beside it and a format
    // `opaqueOf` knows. Any other page is converted whole.
    const bool alpha = page.Coding() == VIPS_CODING_NONE && page.Bands() > 1 &&
                       vips_image_hasalpha(page.image()) && opaqueOf(page.BandFmt());
    if (!alpha)
        return page.qorProfilesCMM(data, size, intent, space, 1, 1, engine);
    // Keeps bands 0 to Bands() - 2 over the full area, which drops just the last band.
    const QorVImage colour =
        page.extract_areabands(0, 0, page.Xsize(), page.Ysize(), 0, page.Bands() - 1);
    QorVImage converted = colour.qorProfilesCMM(data, size, intent, space, 1, 1, engine);
    // bandjoin works on plain samples, so the packed form has to be opened before alpha can be
    // attached.
    if (converted.Coding() == VIPS_CODING_LABQ)
        converted = converted.qorLabQ2LabPS();
    // A result that is still coded, or whose format has no known opacity, goes back without its
    // alpha. `_opaque` then sees that the band counts do not fit and leaves the strip without
    // alpha too.
    if (converted.Coding() != VIPS_CODING_NONE || !opaqueOf(converted.BandFmt()))
        return converted;
    return converted.bandjoin(alphaIn(page, converted.BandFmt()));
}

} // namespace

// "percentages" is a list: a real row would refuse every list of two or more, so its tokens
// are left to the strip (out-of-range ones select the end stops).
NRipValidationManager NRipGradientTransform::validations[] = {
    {"Gradient", "MaxIndex", kValidatorReserved, std::pair<int, int>(0, INT_MAX),
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Gradient", "Space", kValidatorReserved, sSpace,
     QorArgumentNotValidException(QorArgumentNotValidException::eCode)},
    {"Gradient", "ProfileName", kValidatorReserved | kValidatorNotEmpty | kValidatorFileExists,
     NFile(), QorArgumentNotValidException(QorArgumentNotValidException::eCode)},
    {"Gradient", "Alias", kValidatorReserved | kValidatorNotEmpty, NFile(),
     QorArgumentNotValidException(QorArgumentNotValidException::eCode)},
    {"Gradient", "UseProfile", kValidatorReserved, sYesNo,
     QorArgumentNotValidException(QorArgumentNotValidException::eCode)},
    {"Gradient", "left", kValidatorReserved | kValidatorUnits, kReal,
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Gradient", "top", kValidatorReserved | kValidatorUnits, kReal,
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Gradient", "width", kValidatorReserved | kValidatorUnits, kReal,
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Gradient", "height", kValidatorReserved | kValidatorUnits, kReal,
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Gradient", "percentbase", kValidatorReserved, kReal,
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Gradient", "arrange", kValidatorReserved, sDirection,
     QorArgumentNotValidException(QorArgumentNotValidException::eCode)},
    {"Gradient", "fontsize", kValidatorReserved, kReal,
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Gradient", "alignment", kValidatorReserved, sAlignment,
     QorArgumentNotValidException(QorArgumentNotValidException::eCode)},
    {"Gradient", "invert", kValidatorReserved, sYesNo,
     QorArgumentNotValidException(QorArgumentNotValidException::eCode)},
    {},
};

// Uses the element name "Gradient" and no parent; both constructors hand the same validation table
// to the base class.
NRipGradientTransform::NRipGradientTransform() : NRipTransform("Gradient", nullptr, validations)
{
}

NRipGradientTransform::NRipGradientTransform(const std::string& elementName, NBaseObject* parent)
    : NRipTransform(elementName, parent, validations)
{
}

NRipGradientTransform::~NRipGradientTransform() = default;

// Assignment is a `Clone` of the source; assigning an object to itself is skipped, so it is never
// cloned from itself.
NRipGradientTransform& NRipGradientTransform::operator=(NRipGradientTransform& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

// ---- Refactor and parameters ----------------------------------------------------------------

int NRipGradientTransform::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    // Entry 1 already present means an earlier call did the work. A repeat returns success without
    // substituting variables or registering the font a second time.
    if (_getById(1))
        return 0;
    // The base class goes first, since everything in `_refactor` reads and writes entry 1. A
    // non-zero result is passed on unchanged and stops the work here.
    const int result = NRipBaseObject::Refactor(flags, scope);
    if (result != 0)
        return result;
    return _refactor(flags, scope);
}

// Returns 0 on success and -1 on any failure. No exception leaves it: an `NException` is reported
// to the error handler, others are dropped, and both end in -1. Variables are replaced before
// "composition" is read, so that the font decision sees the final text. A null scope skips only
// the variables.
int NRipGradientTransform::_refactor(unsigned long, NRipBasePtrArray* scope)
{
    try {
        if (scope) {
            NRipTransformKind::VariablePass(*this, scope);
            for (const char* key : kLengthKeys) {
                NString text;
                if (!AttributeForKey(key, text, 1))
                    continue;
                // The text runs through the scope's variables sets in order, each working on what
                // the one before produced, so a variable whose value names another can be resolved
                // by a later set.
                std::string value = text.Data(4);
                for (NRipBasePtr* holder : *scope) {
                    NBaseObject* object = holder ? holder->Ptr() : nullptr;
                    if (!object || !object->IsKindOf(NRipVariables::GetThisClass()))
                        continue;
                    // The replacement is done on a copy, which is kept only when the call returns
                    // 0; a failing set leaves the text as the previous one left it.
                    std::string replaced = value;
                    if (static_cast<NRipBaseObject*>(object)->ReplaceStringVariables(
                            &replaced, -1, 0) == 0)
                        value = replaced;
                }
                SetAttributeForKey(key, value.c_str(), 1);
            }
        }
        // Manager and owner are required even for a plain colour strip, where no font is
        // registered.
        NRipTransformManager* manager = _manager();
        NRipBaseObject* owner = _owner();
        if (!manager || !owner || !owner->IsKindOf(NRipObject::GetThisClass()))
            return -1;
        NString composition;
        AttributeForKey("composition", composition, 1);
        // Only the label form draws text, so only a non-empty "composition" needs the owner's
        // fonts.
        if (!composition.Data(4).empty()) {
            NRipFonts* fonts = owner->FontsCenter();
            if (!fonts)
                return -1;
            const std::string failure = NRipMarkLabel::RegisterFont(*this, *manager, *fonts);
            if (!failure.empty())
                fail(failure.c_str());
        }
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

// Fills the record with defaults first and then lets attributes replace them. Returns -1, with the
// record untouched, when entry 1 does not exist. Most results of `AttributeForKey` are ignored, so
// the defaults have to be in place before the reads.
int NRipGradientTransform::_params(void* record)
{
    if (!_getById(1))
        return -1;
    // Value initialisation also sets the members that get no explicit default below: alignment
    // becomes 0 and invert false.
    auto* p = static_cast<TRipGradientTParams*>(record);
    *p = TRipGradientTParams{};
    p->Space = NString("RGB", 4);
    p->UseProfile = NString("N", 4);
    p->percentages = NString("100", 4);
    p->percentbase = 100.0;
    p->arrange = NString("horizontal", 4);
    p->left = NString("0px", 4);
    p->top = NString("0px", 4);
    p->width = NString("1px", 4);
    p->height = NString("1px", 4);
    p->fontname = NString("Arial", 4);
    p->fontface = NString("Normal", 4);
    p->fontsize = 12.0;
    NString text;
    ValueForKey("Gradient", p->gradient, 1);
    AttributeForKey("name", p->name, 1);
    AttributeForKey("MaxIndex", p->MaxIndex, 1);
    AttributeForKey("Space", p->Space, 1);
    AttributeForKey("ProfileName", p->ProfileName, 1);
    if (AttributeForKey("Alias", text, 1))
        p->Alias = NPath(text.Data(4));
    AttributeForKey("UseProfile", p->UseProfile, 1);
    AttributeForKey("left", p->left, 1);
    AttributeForKey("top", p->top, 1);
    AttributeForKey("width", p->width, 1);
    AttributeForKey("height", p->height, 1);
    AttributeForKey("percentages", p->percentages, 1);
    if (AttributeForKey("percentbase", text, 1))
        p->percentbase = text.DoubleValue();
    if (AttributeForKey("borderColor", text, 1)) {
        // Only the part before the first '@' is kept, so "10,20,30@x" becomes "10,20,30"; without
        // an '@' the whole text stays. An empty result means no border to `_strip`.
        const std::string border = text.Data(4);
        p->borderColor = NString(border.substr(0, border.find('@')), 4);
    }
    AttributeForKey("composition", p->composition, 1);
    AttributeForKey("formater", p->formater, 1);
    AttributeForKey("arrange", p->arrange, 1);
    AttributeForKey("fontname", p->fontname, 1);
    AttributeForKey("fontface", p->fontface, 1);
    if (AttributeForKey("fontsize", text, 1))
        p->fontsize = text.DoubleValue();
    if (AttributeForKey("alignment", text, 1))
        for (const Word& a : kAlignments)
            if (strcasecmp(text.Data(4).c_str(), a.word) == 0)
                p->alignment = a.value;
    if (AttributeForKey("invert", text, 1))
        p->invert = NRipTransformKind::IsTrue(text);
    return 0;
}

// ---- Link -----------------------------------------------------------------------------------

QorVImage NRipGradientTransform::_link(const QorVImage& in)
{
    // `_preLink` and `_postLink` bracket the work; the second receives the result even when it is
    // empty.
    _preLink(in);
    QorVImage result;
    NRipTransformKind::GuardLink(NRipTransformKind::kDropOthers, [&] {
        TRipGradientTParams p;
        // A missing entry 1 is raised as an exception so that it takes the same way out as
        // failures deeper in the link.
        if (_params(&p) != 0)
            throw -1;
        result = p.composition.Data(4).empty() ? _linkColor(&p, in) : _linkComposition(&p, in);
    });
    _postLink(result);
    return result;
}

// The validity of the image is the only sign of success that `_link` gives: 0 for a valid one, 1
// otherwise.
int NRipGradientTransform::Link(const QorVImage& in, QorVImage& out)
{
    out = _link(in);
    return out.isValid() ? 0 : 1;
}

// Parses the gradient anew on each call, so the caller may convert or replace it without touching
// the element. The cast yields null both for absent data and for data that is not XML, and either
// one throws.
std::unique_ptr<NGradient> NRipGradientTransform::_gradient(int engine)
{
    std::unique_ptr<NDataContainer> data(GetData(1));
    auto* xml = dynamic_cast<NXML*>(data.get());
    if (!xml)
        throw -1;
    return std::make_unique<NGradient>(*xml, nullptr, nullptr, engine);
}

// ---- Colour strip ---------------------------------------------------------------------------

QorVImage NRipGradientTransform::_linkColor(void* record, const QorVImage& in)
{
    QorVImage result;
    NRipTransformKind::GuardLink(NRipTransformKind::kDropOthers, [&] {
        const TRipGradientTParams& p = *static_cast<TRipGradientTParams*>(record);
        NRipBaseObject* owner = _owner();
        if (!owner || !owner->IsKindOf(NRipObject::GetThisClass()))
            throw -1;
        auto* object = static_cast<NRipObject*>(owner);
        NRipJob* job = NRipMarkLabel::JobOf(object);
        // An owner without a resolution counts as 72 dots per inch, separately for each axis; a
        // zero would otherwise reach the length conversion and the strip's header.
        const double rx = object->OutputResolutionX() != 0 ? object->OutputResolutionX() : 72.0;
        const double ry = object->OutputResolutionY() != 0 ? object->OutputResolutionY() : 72.0;
        int left = NRipMarkLabel::Pixels(p.left, rx);
        int width = NRipMarkLabel::Pixels(p.width, rx);
        int top = NRipMarkLabel::Pixels(p.top, ry);
        int height = NRipMarkLabel::Pixels(p.height, ry);
        const QorVTransform global = object->GetGlobalMatrix();
        // Lengths follow the owner's scale: a width of 10 pixels at a horizontal scale of 1.5
        // becomes 15. The size test comes afterwards, so a strip that shrinks below one pixel is
        // caught as well.
        if (!global.qorIsIdentity()) {
            double sx = 1, sy = 1;
            global.qorIsScaled(&sx, &sy);
            left = NRipMarkLabel::Truncate(left * sx);
            width = NRipMarkLabel::Truncate(width * sx);
            top = NRipMarkLabel::Truncate(top * sy);
            height = NRipMarkLabel::Truncate(height * sy);
        }
        // Nothing to draw is not an error: the page is handed back unchanged, before the gradient
        // is parsed or any profile is opened.
        if (width < 1 || height < 1) {
            result = in;
            return;
        }
        const int cmm = object->WorkingCMM();
        std::unique_ptr<NGradient> gradient = _gradient(cmm);
        std::vector<double> tokens;
        NStringTokenizer pieces(p.percentages.Data(4), ",");
        for (auto t = pieces.Begin(); t != pieces.End(); ++t)
            tokens.push_back(NString::DoubleValue(*t));
        // Substitution needs a host function and a named gradient. It runs before the conversions
        // below, so that the host's colours are the ones being converted.
        if (job && job->GetColorSustitutionFn() && !p.name.Data(4).empty())
            _substitute(*gradient, p, tokens, *job, cmm);

        int intent = 2;
        const std::string intentWord = object->OutputProfileIntent().Data(4);
        for (const Word& w : kIntents)
            if (strcasecmp(intentWord.c_str(), w.word) == 0)
                intent = w.value;

        // Page and gradient are matched in one of three ways. A tagged page stays as it is and the
        // gradient is converted to it; an untagged float RGB page does the same with the working
        // profile; any other untagged page is converted into the gradient's profile. Multiband
        // pages are left out, and so is a tagged page whose profile is not in the cache.
        QorVImage working = in;
        void* cached = nullptr;
        int checksum = 0;
        // The type is asked for first because reading an absent field counts as an error in
        // libvips.
        const bool tagged = vips_image_get_typeof(in.image(), "qor-icc-checksum") != 0 &&
                            vips_image_get_int(in.image(), "qor-icc-checksum", &checksum) == 0;
        if (tagged) {
            // The checksum is stored in the header as a signed int, so it is cast back to unsigned
            // for the lookup. The reference obtained is held until the strip is painted and is
            // released on the failing path too.
            cached = qorCMM_GetProfileFromCache(uint32_t(checksum));
            if (cached) {
                const void* chain[] = {cached};
                int intents[] = {intent};
                gradient->Convert(chain, intents, 1, 1, cmm, nullptr);
            }
        }
        else if (in.BandFmt() == vips::VImage::FMTFLOAT && in.Coding() == VIPS_CODING_NONE &&
                 qor_is_rgb(in.Type())) {
            // The conversion reads no float RGB: the gradient goes into the page's working
            // profile instead, and the page stays as it is.
            cached = qorCMM_GetWorkingProfile(0);
            if (cached) {
                const void* chain[] = {cached};
                int intents[] = {intent};
                gradient->Convert(chain, intents, 1, 1, cmm, nullptr);
            }
        }
        else if (in.Type() != VIPS_INTERPRETATION_MULTIBAND) {
            if (void* profile = profileOf(*gradient)) {
                // Space, length and address of the profile data are read out of the open profile,
                // which is why it is closed only after `throughProfile` returns or throws.
                int space = informationInt(profile, 1);
                int64_t bytes = 0;
                void* address = nullptr;
                qorCMM_GetProfileInformation(profile, 2, &bytes, sizeof bytes);
                qorCMM_GetProfileInformation(profile, 3, &address, sizeof address);
                char* data = static_cast<char*>(address);
                unsigned long size = static_cast<unsigned long>(bytes);
                try {
                    working = throughProfile(in, &data, &size, &intent, &space, cmm);
                }
                catch (...) {
                    qorCMM_CloseProfile(&profile);
                    throw;
                }
                qorCMM_CloseProfile(&profile);
            }
        }
        QorVImage strip;
        try {
            // Painted against `working`, not `in`: the conversion may have changed the depth,
            // coding or interpretation that the strip must follow.
            strip = _strip(*gradient, p, tokens, working, width, height, rx, ry);
        }
        catch (...) {
            if (cached)
                qorCMM_CloseProfile(&cached);
            throw;
        }
        if (cached)
            qorCMM_CloseProfile(&cached);

        // Interpretations still differ when no conversion brought the two together. The strip is
        // then sent through the job's output module, if there is one and bit 0 of its flags is
        // clear; otherwise it is inserted as it is.
        if (strip.Type() != working.Type()) {
            if (!job)
                fail("Missing job");
            unsigned long flags = 0;
            std::string file;
            if (NRipMarkLabel::OutputModule(*job, flags, file) && !(flags & 1)) {
                if (void* profile = profileOf(*gradient)) {
                    // The tag has to be on the strip before the next conversion, since it
                    // identifies the profile in which the strip's colours are expressed.
                    vips_image_set_int(strip.image(), "qor-icc-checksum",
                                       int(qorCMM_ChecksumProfile(profile)));
                    qorCMM_CloseProfile(&profile);
                }
                strip = strip.qorRipEngineCMM(file.c_str(), flags, nullptr);
            }
        }
        // Alpha is added last, because `_opaque` compares band count and format, and the output
        // module may have changed both.
        result = working.qorInsert(_opaque(strip, working), left, top);
    });
    return result;
}

// A page with an alpha band gets an opaque strip: the strip's bands and one band at the
// format's maximum, held as one row in memory owned by the page and repeated to the height.
QorVImage NRipGradientTransform::_opaque(const QorVImage& strip, const QorVImage& working)
{
    VipsImage* page = working.image();
    // The strip is returned untouched unless both images are uncoded, share a format, and the page
    // has exactly one band more, which is its alpha. An RGB strip on an RGBA page qualifies, 3 + 1
    // = 4.
    if (working.Coding() != VIPS_CODING_NONE || strip.Coding() != VIPS_CODING_NONE ||
        strip.Bands() + 1 != working.Bands() || strip.BandFmt() != working.BandFmt() ||
        !vips_image_hasalpha(page))
        return strip;
    const Opaque* o = opaqueOf(working.BandFmt());
    if (!o)
        return strip;
    const int width = strip.Xsize();
    // Tied to the page image and not freed here, because the band built on it is read when pixels
    // are computed, after this method has returned.
    auto* memory =
        static_cast<unsigned char*>(vips_malloc(VIPS_OBJECT(page), size_t(width) * o->bytes));
    if (!memory)
        throw -1;
    for (int x = 0; x < width; ++x)
        putSample(*o, o->value, memory + size_t(x) * o->bytes);
    const QorVImage band = QorVImage(memory, width, 1, 1, o->format).replicate(1, strip.Ysize());
    return strip.bandjoin(band);
}

// The strip: one row of patches in memory owned by `working`, repeated to the height; a border
// is a full row at the top and bottom and the end columns of the repeated row.
QorVImage NRipGradientTransform::_strip(const NGradient& gradient, const TRipGradientTParams& p,
                                        const std::vector<double>& tokens,
                                        const QorVImage& working, int width, int height,
                                        double rx, double ry)
{
    // Float pages take a float strip.
    const bool real = working.Coding() == VIPS_CODING_NONE &&
                      working.BandFmt() == vips::VImage::FMTFLOAT;
    // Every depth other than float and 16 bits is painted at 8 bits.
    const int bits = real ? 32 : qor_bits(working.image()) == 16 ? 16 : 8;
    // Starts from the page's own layout, which remains in force when the gradient's space has no
    // row in the table.
    Encoding e{working.Bands(), bits, working.Type(), false};
    for (const StripLayout& l : kLayouts)
        if (l.space == gradient.Space()) {
            // Float strips share the 16-bit band count: Lab then has three separate bands, while
            // four apply only to packed 8-bit Lab.
            e.bands = bits == 8 ? l.bands8 : l.bands16;
            e.type = bits == 8 ? l.type8 : bits == 16 ? l.type16 : l.type32;
            e.labq = bits == 8 && l.labq8;
        }
    // An 8-bit Lab page that is not packed holds plain 8-bit Lab: so does its strip.
    if (e.labq && working.Coding() == VIPS_CODING_NONE &&
        working.Type() == VIPS_INTERPRETATION_LAB && working.BandFmt() == vips::VImage::FMTUCHAR) {
        e.bands = 3;
        e.type = VIPS_INTERPRETATION_LAB;
        e.labq = false;
    }
    // Bytes per pixel: 4 * 1 = 4 for LabQ, 3 * 4 = 12 for float Lab.
    const size_t pixel = size_t(e.bands) * size_t(bits / 8);
    const size_t rowBytes = size_t(width) * pixel;
    const bool border = !p.borderColor.Data(4).empty();
    // A border needs a second row behind the first. The memory belongs to the page image, as the
    // strip still reads it after this method returns.
    auto* memory = static_cast<unsigned char*>(
        vips_malloc(VIPS_OBJECT(working.image()), rowBytes * (border ? 2 : 1)));
    if (!memory)
        throw -1;

    const unsigned steps = gradient.Steps();
    // Without percentages a single patch of the first stop fills the width.
    const size_t n = std::max<size_t>(tokens.size(), 1);
    const double q = double(width) / double(n);
    std::vector<unsigned char> colour(pixel);
    for (size_t i = 0; i < n; ++i) {
        const unsigned index =
            tokens.empty() ? 0 : stopIndex(tokens[i], p.percentbase, steps);
        encode(gradient[index], e, colour.data());
        // Both edges come from the same rounded products, so neighbours meet without gap or
        // overlap. A width of 10 with three patches gives q = 3.33 and edges 0, 3, 7 and 10, so
        // patches of 3, 4 and 3 pixels. With more patches than pixels some come out empty.
        const int first = std::max(NRipMarkLabel::Round(double(i) * q), 0);
        const int end = std::min(NRipMarkLabel::Round(double(i + 1) * q), width);
        for (int x = first; x < end; ++x)
            memcpy(memory + size_t(x) * pixel, colour.data(), pixel);
    }
    // Without a border this points just past the allocation and must not be read or written.
    unsigned char* borderRow = memory + rowBytes;
    if (border) {
        // The text is read in the space the gradient has by now, after any conversion, so that the
        // border matches the layout of the patches.
        encode(NColor(gradient.Space(), 8, p.borderColor.Data(4).c_str()), e, colour.data());
        for (int x = 0; x < width; ++x)
            memcpy(borderRow + size_t(x) * pixel, colour.data(), pixel);
        // Written after the patches so that the border covers their outer pixels; at a width of 1
        // both copies hit the same pixel.
        memcpy(memory, colour.data(), pixel);
        memcpy(memory + size_t(width - 1) * pixel, colour.data(), pixel);
    }

    // LabS samples are signed: a 16-bit Lab strip is short, as a 16-bit Lab image is.
    auto format = bits == 32   ? vips::VImage::FMTFLOAT
                  : bits == 16 ? vips::VImage::FMTUSHORT
                               : vips::VImage::FMTUCHAR;
    if (bits == 16 && e.type == VIPS_INTERPRETATION_LABS)
        format = vips::VImage::FMTSHORT;
    // The header is set on the fresh row itself: a copy in between would be run again for
    // every row the replicate reads.
    auto rowImage = [&](unsigned char* bytes) {
        QorVImage row(bytes, width, 1, e.bands, format);
        VipsImage* image = row.image();
        // The coding must be in the header, or the four packed bytes would be taken for four
        // separate bands.
        if (e.labq)
            image->Coding = VIPS_CODING_LABQ;
        image->Type = VipsInterpretation(e.type);
        // libvips keeps resolution in pixels per millimetre: 300 dots per inch becomes about
        // 11.81.
        image->Xres = float(rx / 25.4);
        image->Yres = float(ry / 25.4);
        image->Xoffset = 0;
        image->Yoffset = 0;
        return row;
    };
    QorVImage strip = rowImage(memory).replicate(1, height);
    if (border) {
        const QorVImage line = rowImage(borderRow);
        // At a height of 1 both lines land on the same row.
        strip = strip.insert(line, 0, 0).insert(line, 0, height - 1);
    }
    return strip;
}

// Replaces `gradient` with one that has passed through the host's substitution function. Any
// failure throws before the final assignment, so the caller's gradient is either replaced
// completely or not changed.
void NRipGradientTransform::_substitute(NGradient& gradient, const TRipGradientTParams& p,
                                        const std::vector<double>& tokens, NRipJob& job,
                                        int engine)
{
    int format = NColor::FormatColorFromSpace(gradient.Space(), 8);
    void* profile = profileOf(gradient);
    if (!profile)
        throw -1;
    // Closes the profile on every way out, including the throws below. The lambda is needed
    // because the close function takes the address of the handle.
    std::unique_ptr<void, void (*)(void*)> closer(profile, [](void* h) {
        qorCMM_CloseProfile(&h);
    });
    char path[512] = {};
    if (qorCMM_GetProfileInformation(profile, 10, path, sizeof path) != 0)
        fail("Get profile path error");
    if (format == 0)
        fail("Invalid color space");
    unsigned long value = 0;
    // This first call passes no colours. It gives the host the format and the profile path by
    // address, so both may come back changed, and the new gradient is built from what they hold
    // afterwards.
    if (job.GetColorSustitutionFn()(nullptr, 0, &format, path, sizeof path, nullptr, 0, &value,
                                    job.GetColorSustitutionFnUserData()) < 0)
        fail("Color substitution error");
    // The host may have filled the buffer to its last byte, so the end is forced before it is read
    // as a string.
    path[sizeof path - 1] = '\0';
    NPath target(NString(std::string(path), 4));
    NGradient substituted(256, target, engine);
    // Only stops selected by a percentage are copied over, each converted for the target profile;
    // the position is worked out from the step count of the incoming gradient.
    for (double token : tokens) {
        const unsigned index = stopIndex(token, p.percentbase, gradient.Steps());
        substituted.SetColor(index, gradient[index], engine);
    }
    // A copy, because the call takes the name by modifiable reference and the parameters are
    // const.
    NString name = p.name;
    if (substituted.ColorSubstitution(name, format, target, job.GetColorSustitutionFn(),
                                      job.GetColorSustitutionFnUserData(), engine, 0) < 0)
        fail("Gradient substitution error");
    gradient = substituted;
}
