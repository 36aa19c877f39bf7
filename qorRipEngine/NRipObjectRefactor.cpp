// NRipObjectRefactor.cpp (qorRipEngine)
// The placed object's refactor: variables, usable source, inside box, transform lists and the
// box resolved into points. The output transforms and the placement follow in
// NRipObjectOutput.cpp.

#include "NRipObject.h"

#include "NRImage.h"
#include "NRipObjectLengths.h"

#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipJob.h"
#include "NRipLocator.h"
#include "NRipPage.h"
#include "NRipScope.h"
#include "NRipSources.h"
#include "NRipTransform.h"
#include "NRipTransformManager.h"
#include "NRipVariable.h"
#include "NRipVariables.h"

#include "NDataContainer.h"
#include "NErrorHandler.h"
#include "NException.h"
#include "NUnitConvert.h"
#include "NXML.h"
#include "QorRipEngineExceptions.h"
#include "QorVImage.h"
#include "VError.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace NRipObjectLengths
{

// Brings a placed object from its loaded form to a working copy whose lengths are in points.
// NRipObject::Refactor guards the pass and undoes a failed one; _refactor runs the steps on state
// 1, the working copy, while state 0 keeps the loaded data. Variables are replaced first, then
// sub-elements and transform lists are refactored, the source image or a blank is fetched, and
// _refactorBox and _refactorInsideBox turn lengths into points from that image's size and
// resolution. The order matters, since later steps read attributes that earlier ones wrote.
// Helpers signal failure by throwing, which _refactor turns into -1.
std::string pointsText(double value, bool single)
{
    // A double in fixed notation needs at most some 330 characters, even near the ends of its
    // range, so the conversion cannot run out of room.
    char buffer[512];
    // Without a precision, to_chars gives the shortest digits that read back as the same value of
    // that type. A size computed as float 0.1 therefore becomes "0.1", where the same value
    // widened to double would give "0.10000000149011612".
    const std::to_chars_result r =
        single ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value),
                               std::chars_format::fixed)
               : std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, r.ptr) + " points";
}

} // namespace NRipObjectLengths

namespace
{

NBaseObject* heldObject(NRipBasePtr* holder)
{
    return holder ? holder->Ptr() : nullptr;
}

// The variables sets and sources lists of a scope, in scope order, each replacing with flags 0.
std::vector<NRipScope::Provider> providersOf(NRipBasePtrArray& scope)
{
    std::vector<NRipScope::Provider> providers;
    for (NRipBasePtr* holder : scope) {
        NBaseObject* object = heldObject(holder);
        if (object && (object->IsKindOf(NRipVariables::GetThisClass()) ||
                       object->IsKindOf(NRipSources::GetThisClass())))
            providers.push_back({static_cast<NRipBaseObject*>(object), 0});
    }
    return providers;
}

// The first locator in scope order wins; null when the scope holds none, which leaves the later
// output step without one.
NRipLocator* locatorOf(NRipBasePtrArray& scope)
{
    for (NRipBasePtr* holder : scope) {
        NBaseObject* object = heldObject(holder);
        if (object && object->IsKindOf(NRipLocator::GetThisClass()))
            return static_cast<NRipLocator*>(object);
    }
    return nullptr;
}

// Without a scope no set can be found, so an object that names a source set is then hidden by
// _refactor.
bool scopeHasSet(NRipBasePtrArray* scope, NString& setId)
{
    if (!scope)
        return false;
    for (NRipBasePtr* holder : *scope) {
        NBaseObject* object = heldObject(holder);
        if (object && object->IsKindOf(NRipVariables::GetThisClass()) &&
            static_cast<NRipVariables*>(object)->ExistSet(setId))
            return true;
    }
    return false;
}

std::string pointsText(double value)
{
    return NRipObjectLengths::pointsText(value, false);
}

// A length's number or points: pixels, repeats and percentages keep their bare number.
double lengthValue(const std::string& text)
{
    return NUnitConvert::unit2eps(text, kUnitNone);
}

// At 90 and 270 degrees width and height change places; at 0 and 180 they do not.
bool quarterTurn(int rotation)
{
    return rotation == 90 || rotation == 270;
}

// One direction of the box: the output resolution and the source's size in that direction.
struct Axis
{
    double resolution;          // output pixels per inch
    double imagePixels;         // the source image's size in pixels
    double dpi;                 // the source image's pixels per inch
};

// A box length in points: pixels are output pixels, repeats and percentages of the source.
double boxPoints(const std::string& text, const Axis& axis)
{
    // Worked on a source of 600 pixels at 300 ppi and an output of 150 ppi: 300 pixels give 300 /
    // 150 * 72 = 144 points, 2 repeats give 2 * 600 / 300 * 72 = 288, and 50 percent gives half of
    // the natural 144, which is 72. Other units arrive here already in points.
    const double v = lengthValue(text);
    switch (NUnitConvert::seeUnits(text)) {
    case kUnitPixel: return v / axis.resolution * 72;
    case kUnitRepeat: return v * axis.imagePixels / axis.dpi * 72;
    case kUnitPercent: return v / 100 * static_cast<float>(axis.imagePixels / axis.dpi * 72);
    default: return v;
    }
}

// An inside length in points: pixels and repeats are of the source; percentages stay numbers.
double insidePoints(const std::string& text, const Axis& axis)
{
    // Unlike in boxPoints, a pixel here is one of the source image: 150 pixels of a 300 ppi source
    // are 36 points, whatever the output resolution. The axis's output resolution is not used, so
    // callers may leave it 0.
    const double v = lengthValue(text);
    switch (NUnitConvert::seeUnits(text)) {
    case kUnitPixel: return v / axis.dpi * 72;
    case kUnitRepeat: return v * axis.imagePixels / axis.dpi * 72;
    default: return v;
    }
}

// The blank of an output space: its maker and the channels it takes when the output gives 0.
struct BlankKind
{
    int space;
    QorVImage (QorVImage::*make)(int, int, int, double, double, int) const;
    int channels;               // 0: as the output gives them
};

// The channel count in a row is used when the object's output reports 0. For space 6, an output
// count of 0 becomes 3, while a reported 4 is passed on as 4. A space that is neither here nor
// kSpaceLab makes blankImage throw.
const BlankKind kBlankKinds[] = {
    {0, &QorVImage::qorWhite, 0},     {1, &QorVImage::qorWhiteBW, 0},
    {4, &QorVImage::qorWhiteCmyk, 4}, {6, &QorVImage::qorWhiteRgb, 3},
    {14, &QorVImage::qorWhite, 5},    {15, &QorVImage::qorWhite, 6},
    {16, &QorVImage::qorWhite, 7},    {17, &QorVImage::qorWhite, 8},
};

const int kSpaceLab = 3;

// The one-pixel white of the object's output space at the output resolution.
QorVImage blankImage(NRipObject& object, double resX, double resY)
{
    const int space = object.OutputSpace();
    const int bits = object.OutputBPC();
    const int channels = object.OutputChannels();
    // Image resolutions are held in pixels per millimetre, hence the division by 25.4. A
    // resolution of 0 falls back to 72 ppi, where the one pixel measures exactly one point.
    const double xres = (resX == 0 ? 72 : resX) / 25.4;
    const double yres = (resY == 0 ? 72 : resY) / 25.4;
    const QorVImage maker;
    if (space == kSpaceLab)
        return maker.qorWhiteLab(1, 1, xres, yres, bits == 8 ? 2 : 0, bits);
    for (const BlankKind& kind : kBlankKinds)
        if (kind.space == space)
            return (maker.*kind.make)(1, 1, channels == 0 ? kind.channels : channels, xres,
                                      yres, bits);
    // The bare int is caught by the catch-all in _refactor, which returns -1 without a report.
    throw -1;
}

// A source image without a positive resolution has no natural size in points.
void checkResolution(const NString& sourceId, const QorVImage& source)
{
    // Computed with the same rounding to float as in _refactorBox and _refactorInsideBox, so the
    // values tested are the ones later used as divisors. The finite test also turns away NaN and
    // infinity.
    const double dpiX = static_cast<float>(source.Xres() * 25.4);
    const double dpiY = static_cast<float>(source.Yres() * 25.4);
    if (std::isfinite(dpiX) && dpiX > 0 && std::isfinite(dpiY) && dpiY > 0)
        return;
    throw QorNotValidIDException("Source " + sourceId.Data(4) + ": resolution " +
                                     NString::StringWithDoubleFP(dpiX) + " x " +
                                     NString::StringWithDoubleFP(dpiY) + " ppi",
                                 QorNotValidIDException::eCode);
}

} // namespace

// An existing working copy means the object is already refactored, and the call returns 0 at once.
// Otherwise the base class prepares state 1 and _refactor fills it in.
int NRipObject::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    if (_getById(1))
        return 0;
    const int made = NRipBaseObject::Refactor(flags, scope);
    if (made != 0)
        return made;
    const int result = _refactor(flags, scope);
    if (result != 0) {
        // A failed pass is not a refactored object: the next call runs it again. The parent
        // is not told.
        NRipBaseObject::Unrefactor(0);
        NRipBaseObject* const subs[] = {&sourceSize, &sourceOffset, &rapportInfo};
        // The qualified call bypasses any override in the sub-element's class, so just the base
        // part of the undo runs, as for the object itself one line earlier.
        for (NRipBaseObject* sub : subs)
            sub->NRipBaseObject::Unrefactor(0);
    }
    return result;
}

// Returns 0 on success, including for a hidden object, and nonzero on failure. Exceptions of the
// steps end here, so callers see just the code.
int NRipObject::_refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    try {
        // Step 1: the locator and the variables of the scope.
        NRipLocator* locator = nullptr;
        // Without a scope the text keeps its placeholders and the locator stays null.
        if (scope) {
            locator = locatorOf(*scope);
            NDataContainer* working = _getById(1);
            if (!working)
                return -1;
            // Replacement works on the saved text of the whole working copy, so one pass covers
            // each attribute in it. The text is parsed back just when it holds something to
            // replace.
            const std::string text = NRipScope::SaveText(*working);
            if (NeedStringReplace(const_cast<std::string*>(&text)))
                NRipScope::LoadText(*working,
                                    NRipScope::ReplacedText(text, providersOf(*scope)));
        }

        // Step 2: an object whose source is no usable image is hidden.
        const NString sourceId = GetSourceId();
        // An object without a source id skips this test and is given a blank in step 8. With an
        // id, it is hidden when the source has neither a URL nor a provider, or when it names a
        // source set that no variables set in the scope knows.
        if (!sourceId.Empty()) {
            NString setId = GetSourceSetId();
            const bool noImage = GetSourceUrl().Empty() && !GetSourceProvider();
            if (noImage || (!setId.Empty() && !scopeHasSet(scope, setId))) {
                if (noImage) {
                    NRObject* source = GetSourceObjectByID(sourceId);
                    _refuseUnreadable(sourceId, source);
                    _warnSkipped(sourceId, source);
                }
                // Hiding is a success: the attribute changes in the working copy alone, the later
                // steps are left out, and as the working copy stays, a second Refactor returns 0
                // without repeating the work.
                SetAttributeForKey("enable", "no", 1);
                return 0;
            }
        }

        // Step 3: the box as written, for the source image's own variables.
        NRipVariables automatic("Variables", nullptr);
        const std::pair<const char*, const char*> autoNames[] = {
            {"width", "__auto_parentWidth__"}, {"height", "__auto_parentHeight__"}};
        for (const auto& name : autoNames) {
            NString value;
            if (!AttributeForKey(name.first, value, 1))
                continue;
            NXML variable;
            variable.Create("Variable");
            variable.SetAttributeForKey("Variable", "name", name.second);
            variable.SetAttributeForKey("Variable", "value", value.Data(4));
            automatic.PushBack(new NRipVariable(&variable, nullptr));
        }
        NRipBasePtrArray localScope;
        if (!automatic.Empty(0))
            localScope.push_back(new NRipBaseDirectPtr(&automatic));

        // Step 4: the sub-elements.
        NRipBaseObject* const subs[] = {&sourceSize, &sourceOffset, &rapportInfo};
        // Refactored before their values are read: _refactorInsideFromSubElements takes them from
        // state 1.
        for (NRipBaseObject* sub : subs)
            if (const int result = sub->Refactor(flags, scope))
                return result;

        _refactorInsideFromSubElements();
        _refactorTransformLists(flags, scope);

        // Step 7: the output resolution.
        float resX = 0;
        float resY = 0;
        // The box cannot be resolved without an output resolution, so a missing one fails the
        // pass.
        if (!ParentAttributeForKey("ResolutionX", &resX, 1) ||
            !ParentAttributeForKey("ResolutionY", &resY, 1))
            throw -1;
        NString units;
        // Later steps count in pixels per inch: 118.11 pixels per centimetre become 118.11 * 2.54,
        // about 300. Any other unit text, or none, is taken as per inch.
        if (ParentAttributeForKey("ResolutionUnits", units, 1) &&
            units.CompareNoCase("pixel/cm") == 0) {
            resX *= 2.54f;
            resY *= 2.54f;
        }

        // Step 8: the source image, or the blank of the output space.
        QorVImage source;
        // Three outcomes: no source id gives the one-pixel blank, a source that cannot be fetched
        // is reported with its reason, and a fetched one must have a usable resolution before the
        // box divides by it.
        if (sourceId.Empty())
            source = blankImage(*this, resX, resY);
        else if (!SourceImagebyID(sourceId, source, &localScope))
            throw QorNotValidIDException(
                NRImage::WithLoadFailure(sourceId.Data(4), GetSourceObjectByID(sourceId)),
                QorNotValidIDException::eCode);
        else
            checkResolution(sourceId, source);
        // The box goes first because the inside box builds on it: in rapport mode an empty inside
        // length takes the box length just written, and with a full rapport _refactorBox has
        // written the inside size itself.
        _refactorBox(source, resX, resY);
        _refactorInsideBox(source);

        return _refactorOutput(flags, scope, locator);
    }
    catch (const vips::VError& e) {
        // Library errors are wrapped in the engine's own exception type, so the handler gets them
        // like other engine errors.
        NErrorHandler::handle(QorVipsException(e.what(), QorVipsException::eCode));
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

// Step 5: the inside box from "SourceSize" and "SourceOffset".
void NRipObject::_refactorInsideFromSubElements()
{
    struct Field
    {
        const char* key;
        NString text;
        bool present;
    };
    Field fields[] = {{"insideWidth", {}, false}, {"insideHeight", {}, false},
                      {"insideTop", {}, false},   {"insideLeft", {}, false},
                      {"repeat", {}, false}};
    for (Field& field : fields)
        field.present = AttributeForKey(field.key, field.text, 1);
    // The references follow the order of the fields array, so the two must be changed together.
    Field& width = fields[0];
    Field& height = fields[1];
    Field& top = fields[2];
    Field& left = fields[3];
    Field& repeat = fields[4];

    const auto take = [&](NRipBaseObject& sub, Field& first, const char* firstKey, Field& second,
                          const char* secondKey) {
        if (sub.Empty(1))
            return;
        // Both values are dropped before the sub-element is read, so old and new never mix. With
        // insideHeight "20 mm" and a "SourceSize" that has just h="50 mm", the width becomes "50
        // mm" and the height ends up empty instead of keeping "20 mm".
        first.text = NString();
        second.text = NString();
        sub.AttributeForKey(firstKey, first.text, 1);
        sub.AttributeForKey(secondKey, second.text, 1);
        // A sub-element implies rapport repetition, but a repeat mode already written on the
        // object wins.
        if (repeat.text.Empty())
            repeat.text = NString("rapport", 4);
    };
    take(sourceSize, width, "h", height, "v");
    take(sourceOffset, left, "x", top, "y");

    // An attribute that is absent and stays empty is not written as an empty one.
    const auto write = [&](Field& field) {
        if (field.present || !field.text.Empty())
            SetAttributeForKey(field.key, field.text, 1);
    };
    // With a full rapport the inside size comes from the image's natural size in _refactorBox, so
    // nothing is written for it here.
    if (!GetFullRapport()) {
        write(width);
        write(height);
    }
    write(top);
    write(left);
    if (!repeat.text.Empty())
        SetAttributeForKey("repeat", repeat.text, 1);
}

// Step 6: manager 1 anew from manager 0, its main, pre and post lists refactored.
void NRipObject::_refactorTransformLists(unsigned long flags, NRipBasePtrArray* scope)
{
    ResetTransformationManager(1);
    if (!transformManager1)
        return;
    NRipTransformManager::List* const lists[] = {transformManager1->GetTransformationsPtr(),
                                                 transformManager1->GetPreTransformationsPtr(),
                                                 transformManager1->GetPostTransformationsPtr()};
    // Null entries are skipped. The first transform that fails stops the loop, and the throw makes
    // _refactor return -1.
    for (NRipTransformManager::List* list : lists)
        for (NRipTransform* transform : *list)
            if (transform && transform->Refactor(flags, scope) != 0)
                throw -1;
}

// Step 9: "left", "top", "width" and "height" in points.
void NRipObject::_refactorBox(const QorVImage& source, double resX, double resY)
{
    const double dpiX = static_cast<float>(source.Xres() * 25.4);
    const double dpiY = static_cast<float>(source.Yres() * 25.4);
    // The size at which the image prints at its own resolution: 600 pixels at 300 ppi are 144
    // points.
    const double naturalWidth =
        NUnitConvert::unit2unit(source.Xsize(), dpiX, kUnitPixel, kUnitPoint);
    const double naturalHeight =
        NUnitConvert::unit2unit(source.Ysize(), dpiY, kUnitPixel, kUnitPoint);
    const Axis horizontal{resX, double(source.Xsize()), dpiX};
    const Axis vertical{resY, double(source.Ysize()), dpiY};
    const int rotation = GetRotation();

    if (GetFullRapport()) {
        // The tile takes the turned image's shape: a natural 144 x 72 turned by 90 degrees gives
        // an inside box of 72 x 144.
        const bool swap = quarterTurn(rotation);
        SetAttributeForKey("insideWidth", pointsText(swap ? naturalHeight : naturalWidth).c_str(),
                           1);
        SetAttributeForKey("insideHeight",
                           pointsText(swap ? naturalWidth : naturalHeight).c_str(), 1);
        SetAttributeForKey("MaintainAspectRatio", "true", 1);
    }

    struct Side
    {
        const char* key;
        const Axis* axis;
        double points;
        bool single;            // sized from the object's own image: single precision
    };
    Side sides[] = {{"left", &horizontal, 0, false},
                    {"top", &vertical, 0, false},
                    {"width", &horizontal, 0, false},
                    {"height", &vertical, 0, false}};
    for (Side& side : sides) {
        NString text;
        AttributeForKey(side.key, text, 1);
        side.points = boxPoints(text.Data(4), *side.axis);
    }
    double& left = sides[0].points;
    double& top = sides[1].points;
    double& width = sides[2].points;
    double& height = sides[3].points;

    // Position kept inside the page, from the mask as loaded.
    NString mask;
    int bits = 0;
    // The words are joined by bars, in any case and with spaces around them: "Top | left" sets 2
    // and 4, making 6. Other words are ignored.
    if (AttributeForKey("autoPositionMask", mask, 0)) {
        std::string words = mask.Data(4);
        size_t start = 0;
        while (start <= words.size()) {
            // A missing bar gives npos, which is cut to the text's length, so the last word runs
            // to the end and the next start lies past it, ending the loop.
            const size_t bar = std::min(words.find('|', start), words.size());
            NString word(words.substr(start, bar - start), 4);
            word.Trim();
            if (word.CompareNoCase("top") == 0)
                bits |= 2;
            else if (word.CompareNoCase("left") == 0)
                bits |= 4;
            start = bar + 1;
        }
    }
    auto* page = bits ? dynamic_cast<NRipBaseObject*>(ParentKindOf(NRipPage::GetThisClass()))
                      : nullptr;
    if (page) {
        NString pageWidthText;
        NString pageHeightText;
        page->AttributeForKey("width", pageWidthText, 1);
        page->AttributeForKey("height", pageHeightText, 1);
        // The page resolves its own size after its children, so these lengths are still as written
        // and have to be converted here.
        const double pageWidth = boxPoints(pageWidthText.Data(4), horizontal);
        const double pageHeight = boxPoints(pageHeightText.Data(4), vertical);
        // On a page 500 points wide, an image of natural width 144 at left 400 would reach 544, so
        // left becomes 500 - 144 = 356. A page length of 0 leaves the position alone.
        if ((bits & 4) && pageWidth != 0 && (left < 0 || pageWidth < naturalWidth + left))
            left = pageWidth - naturalWidth;
        if ((bits & 2) && pageHeight != 0 && (top < 0 || pageHeight < naturalHeight + top))
            top = pageHeight - naturalHeight;
    }

    // A length of 0 counts as missing here, and a given one is never replaced.
    if (width == 0 || height == 0) {
        if (!transformManager1)
            throw -1;
        if (!_holdsLayoutImageKind() && !GetSourceId().Empty())
            _automaticSize(width, height, naturalWidth, naturalHeight, rotation);
        // Tested again because _automaticSize is skipped for objects without a source id and for
        // layout image kinds.
        if (width == 0 || height == 0) {
            // The object's own picture (a blank, or a kind that draws itself) gives the size.
            QorVTransform identity;
            const QorVImage own = CreateImage(&identity);
            if (!own.isValid())
                throw -1;
            // The global matrix's scale is divided out of the measured size: a picture of 200
            // pixels at 100 ppi measures 144 points, and with a scale of 2 the width is stored as
            // 72.
            double sx = 1;
            double sy = 1;
            if (!globalMatrix.qorIsIdentity())
                globalMatrix.qorIsScaled(&sx, &sy);
            if (width == 0) {
                width = static_cast<float>(own.Xsize() / (own.Xres() * 25.4) * 72 / sx);
                sides[2].single = true;
            }
            if (height == 0) {
                height = static_cast<float>(own.Ysize() / (own.Yres() * 25.4) * 72 / sy);
                sides[3].single = true;
            }
        }
    }

    for (const Side& side : sides)
        SetAttributeForKey(side.key,
                           NRipObjectLengths::pointsText(side.points, side.single).c_str(), 1);
}

// Step 9.4 for a source object: a missing width or height from the source's natural size.
void NRipObject::_automaticSize(double& width, double& height, double naturalWidth,
                                double naturalHeight, int rotation)
{
    NString aspect;
    NString fit;
    AttributeForKey("MaintainAspectRatio", aspect, 1);
    AttributeForKey("fitMode", fit, 1);
    const bool keepAspect = IsOnWord(aspect);
    const bool fitAuto = fit.CompareNoCase("auto") == 0;
    // With both lengths missing on a turned object, the natural size is taken, its sides swapped
    // for a quarter turn in repeat mode 0. A natural 144 x 72 at 90 degrees gives 72 x 144, and at
    // 180 degrees stays 144 x 72.
    if (rotation != 0 && width == 0 && height == 0) {
        const bool swap = GetRepeatMode() == 0 && quarterTurn(rotation);
        width = swap ? naturalHeight : naturalWidth;
        height = swap ? naturalWidth : naturalHeight;
    }
    else if (keepAspect && fitAuto && (width == 0) != (height == 0)) {
        if (width == 0)
            width = height / naturalHeight * naturalWidth;
        else
            height = width / naturalWidth * naturalHeight;
    }
    else {
        if (width == 0)
            width = naturalWidth;
        if (height == 0)
            height = naturalHeight;
    }
}

// Step 10: the inside box in points, of the source image.
void NRipObject::_refactorInsideBox(const QorVImage& source)
{
    const double dpiX = static_cast<float>(source.Xres() * 25.4);
    const double dpiY = static_cast<float>(source.Yres() * 25.4);
    // The output resolution is left 0 because insidePoints measures pixels at the source's
    // resolution.
    const Axis horizontal{0, double(source.Xsize()), dpiX};
    const Axis vertical{0, double(source.Ysize()), dpiY};
    struct Inside
    {
        const char* key;
        const Axis* axis;
        const char* rapportDefault;     // the box length an empty one takes in rapport mode
        NString text;
    };
    Inside insides[] = {{"insideLeft", &horizontal, nullptr, {}},
                        {"insideTop", &vertical, nullptr, {}},
                        {"insideWidth", &horizontal, "width", {}},
                        {"insideHeight", &vertical, "height", {}}};
    const bool rapport = GetRepeatMode() == 1;
    for (Inside& inside : insides) {
        AttributeForKey(inside.key, inside.text, 1);
        // By now the box length is in points, so an empty insideWidth beside a width of "144
        // points" becomes 144 points as well. Left and top have no such default.
        if (rapport && inside.rapportDefault && inside.text.Empty())
            AttributeForKey(inside.rapportDefault, inside.text, 1);
    }
    for (Inside& inside : insides)
        SetAttributeForKey(inside.key,
                           pointsText(insidePoints(inside.text.Data(4), *inside.axis)).c_str(), 1);
}
