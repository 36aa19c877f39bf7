// NRipCodeTransform.cpp (qorRipEngine)

#include "NRipCodeTransform.h"

#include "NRipHSLTransform.h"
#include "NRipObject.h"
#include "NRipTransformKind.h"

#include "NDataContainer.h"
#include "NDuvEVE.h"
#include "NErrorHandler.h"
#include "NFile.h"
#include "NRipJob.h"
#include "NRipOutput.h"
#include "NRipPage.h"
#include "NRipSources.h"
#include "NRipSystem.h"
#include "NRipValidationManager.h"
#include "NRipValidator.h"
#include "NRipVariables.h"
#include "NUnitConvert.h"
#include "QorHeader.h"
#include "QorVImage.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <memory>
#include <strings.h>

// Draws a QR code in place of the image of the object that owns the transform. Refactor must run
// first: it makes the working copy and replaces the variables in it, and _link works from that
// copy through _params. _link takes the size from the object's bounds at its output resolution,
// then has coloured match the symbol to the input's colour, adjusts the depth and applies the
// object's placement. A failure on the way gives an empty image, which Link reports as 1.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipCodeTransform, NRipTransform)
QOR_IMPLEMENT_TRANSFORM_EXCEPTION(NRipCodeTransformException, "Code transformation error")

namespace
{

const char* const sCodeBars[] = {"qr", "ean13", nullptr};

// The elements of a refactor's scope that replace the text's variables.
const std::vector<NRipTransformKind::Provider>& codeProviders()
{
    static const std::vector<NRipTransformKind::Provider> providers = {
        {&NRipVariables::GetThisClass, 0}, {&NRipSources::GetThisClass, 0},
        {&NRipPage::GetThisClass, 0},      {&NRipJob::GetThisClass, 0},
        {&NRipSystem::GetThisClass, 0},
    };
    return providers;
}

// The colour-space code the symbol is converted to when the input has no embedded profile.
int spaceOfInterpretation(int type)
{
    // Lab variants give 2, RGB variants 0 and CMYK 4; the rest, such as B_W and MULTIBAND, fall to
    // 1.
    switch (type) {
    case VIPS_INTERPRETATION_LAB:
    case VIPS_INTERPRETATION_LABQ:
    case VIPS_INTERPRETATION_LABS:
        return 2;
    case VIPS_INTERPRETATION_RGB:
    case VIPS_INTERPRETATION_sRGB:
    case VIPS_INTERPRETATION_RGB16:
        return 0;
    case VIPS_INTERPRETATION_CMYK:
        return 4;
    default:
        return 1;
    }
}

// The symbol in the colour of `in`: through the outside colour module when the job's output
// selects it, else one working conversion into the input's profile or space.
QorVImage coloured(const QorVImage& symbol, const QorVImage& in, NRipJob& job)
{
    NDuvEVE* module = job.OutputAddr()->DuvEVEAddr();
    if (module) {
        // The copy only tells whether a refactored set exists.
        const int which = std::unique_ptr<NDataContainer>(module->GetData(1)) ? 1 : 0;
        NString flagsText, filename;
        const bool hasFlags = module->AttributeForKey("flags", flagsText, which);
        const unsigned long flags = hasFlags ? flagsText.UIntValue() : 0;
        // Bit 0 of the flags turns the module off: a value of 1 or 3 falls through to the working
        // conversion, while 0 or 2 uses the module, provided the chosen set is not empty.
        if (!module->Empty(which) && !(flags & 1)) {
            module->AttributeForKey("Filename", filename, which);
            return symbol.qorRipEngineCMM(filename.Data(4).c_str(), flags, nullptr);
        }
    }
    const TRipSourceColor source(in);
    char* profile[1] = {static_cast<char*>(source.data)};
    unsigned long size[1] = {source.size};
    int intent[1] = {2};
    // The source's own space goes with its profile data; without data the interpretation decides
    // alone.
    int space[1] = {source.data ? source.space : spaceOfInterpretation(in.Type())};
    QorVImage result = symbol.qorProfilesCMM(profile, size, intent, space, 1, 1, 0);
    const int type = in.Type();
    // For these two interpretations the converted symbol is repeated until it has enough bands,
    // then cut to the exact count. One band against an input of 4 is joined three times; 3 bands
    // against 5 become 6 and are cut to 5.
    if (result.Bands() < in.Bands() &&
        (type == VIPS_INTERPRETATION_MULTIBAND || type == VIPS_INTERPRETATION_B_W)) {
        const QorVImage one = result;
        for (int i = result.Bands(); i < in.Bands(); i += one.Bands())
            result = result.bandjoin(one);
        result = result.extract_bands(0, in.Bands());
        // Joining bands does not set the interpretation, so the input's own is put back while the
        // symbol's resolution is kept.
        result = result.copy_set(type, result.Xres(), result.Yres(), 0, 0);
    }
    return result;
}

} // namespace

NRipValidationManager NRipCodeTransform::validations[] = {
    {"code", "value", kValidatorRequired | kValidatorNotEmpty, NFile(),
     QorArgumentNotValidException(QorArgumentNotValidException::eCode)},
    {"code", "type", kValidatorRequired | kValidatorNotEmpty, sCodeBars,
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"code", "frame", kValidatorUnits | kValidatorReserved, std::pair<double, double>(0, DBL_MAX),
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {},
};

NRipCodeTransform::NRipCodeTransform() : NRipTransform("code", nullptr, validations)
{
}

NRipCodeTransform::NRipCodeTransform(const std::string& elementName, NBaseObject* parent)
    : NRipTransform(elementName, parent, validations)
{
}

NRipCodeTransform::~NRipCodeTransform() = default;

NRipCodeTransform& NRipCodeTransform::operator=(NRipCodeTransform& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

int NRipCodeTransform::_params(void* record)
{
    if (!_getById(1))
        return -1;
    auto* params = static_cast<TRipCodeParams*>(record);
    *params = TRipCodeParams();
    AttributeForKey("value", params->value, 1);
    AttributeForKey("frame", params->frame, 1);
    NString type;
    // Case is ignored, and a missing or different type leaves 0, the QR code.
    if (AttributeForKey("type", type, 1) && strcasecmp(type.Data(4).c_str(), "ean13") == 0)
        params->type = 1;
    return 0;
}

int NRipCodeTransform::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    // An existing working copy ends the call with success, so the variables are replaced once and
    // a second refactor does not redo them.
    if (_getById(1))
        return 0;
    const int result = NRipBaseObject::Refactor(flags, scope);
    if (result != 0)
        return result;
    return _refactor(flags, scope);
}

int NRipCodeTransform::_refactor(unsigned long, NRipBasePtrArray* scope)
{
    try {
        // Only a result of 0 is success. Another value is reported as an error and, like an
        // exception, ends in -1.
        if (NRipTransformKind::VariablePass(*this, scope, codeProviders(), 3) == 0)
            return 0;
        NErrorHandler::handle(
            NRipCodeTransformException("Code transform error. The replaced text does not load"));
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (const std::exception& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

QorVImage NRipCodeTransform::_link(const QorVImage& in)
{
    _preLink(in);
    QorVImage result;
    try {
        TRipCodeParams params;
        if (_params(&params) != 0)
            throw -1;
        NRipBaseObject* owner = _owner();
        // The kind check has to come before the static_cast, which checks nothing itself.
        if (!owner || !owner->IsKindOf(NRipObject::GetThisClass()))
            throw -1;
        auto* object = static_cast<NRipObject*>(owner);

        double rx = object->OutputResolutionX();
        double ry = object->OutputResolutionY();
        // At 72 pixels per inch a point is one pixel, so an unset resolution takes the bounds over
        // as they are.
        if (rx == 0)
            rx = 72;
        if (ry == 0)
            ry = 72;
        double top = 0, left = 0, width = 0, height = 0;
        object->GetBounds(&top, &left, &width, &height, 1);
        // A width of 72 points at a resolution of 300 becomes 300 pixels.
        const double w = NUnitConvert::unit2unit(width, rx, kUnitPoint, kUnitPixel);
        const double h = NUnitConvert::unit2unit(height, ry, kUnitPoint, kUnitPixel);
        QorVTransform placement;
        placement = object->GetLocalMatrix().mul(object->GetGlobalMatrix());
        if (params.value.Data(4).empty())
            throw -1;
        // The margin is first brought to points and then to pixels, using the horizontal
        // resolution alone. A frame of 36 points at 300 gives 150 pixels.
        const double margin = NUnitConvert::unit2unit(
            NUnitConvert::unit2eps(params.frame, kUnitNone), rx, kUnitPoint, kUnitPixel);

        if (params.type == 1)
            throw QorRuntimeException("There's no support to EAN13 code bar", 0);
        std::string text = params.value.Data(4);
        // Sizes out of the int range saturate (the operation then refuses them).
        auto toInt = [](double v) {
            // NaN is unequal to itself. It would also fail both range tests below and reach the
            // cast, so it becomes 0 here.
            if (!(v == v))
                return 0;
            return v >= double(INT_MAX) ? INT_MAX : v <= double(INT_MIN) ? INT_MIN : int(v);
        };
        // The symbol is square and takes the shorter side: a box of 600 by 400 pixels asks for
        // 400.
        QorVImage symbol =
            QorVImage::qorQR(&text[0], toInt(margin), std::min(toInt(w), toInt(h)));
        if (!symbol.isValid())
            throw -1;
        // libvips keeps resolution in pixels per millimetre, hence the division: 300 per inch is
        // stored as about 11.81.
        symbol = symbol.copy_set(symbol.Type(), rx / 25.4, ry / 25.4, 0, 0);
        // An invalid input is handed back without throwing, so _linkFailed is not called, yet Link
        // still returns 1.
        if (!in.isValid()) {
            result = in;
        }
        else {
            auto* job = dynamic_cast<NRipJob*>(owner->ParentKindOf(NRipJob::GetThisClass()));
            if (!job)
                throw -1;
            symbol = coloured(symbol, in, *job);
            // Depth is compared after the colour conversion, because that step may return a depth
            // other than the input's.
            const int bits = qor_bits(in.image());
            if (bits != qor_bits(symbol.image()))
                symbol = symbol.qorBpc(bits);
            if (!placement.qorIsIdentity())
                symbol = symbol.qorAffine(placement, 1);
            result = symbol;
        }
    }
    catch (...) {
        // Whatever was assigned before the throw is dropped, so a partly built symbol cannot pass
        // as success. _postLink below still runs, with the empty image.
        result = QorVImage();
        _linkFailed();
    }
    _postLink(result);
    return result;
}

int NRipCodeTransform::Link(const QorVImage& in, QorVImage& out)
{
    out = _link(in);
    return out.isValid() ? 0 : 1;
}
