// NRipQorRapportTransform.cpp (qorRipEngine)

#include "NRipQorRapportTransform.h"

#include "NRImage.h"
#include "NRipObject.h"
#include "NRipTransformKind.h"
#include "NRipTransformManager.h"

#include "NErrorHandler.h"
#include "NRipJob.h"
#include "NRipValidationManager.h"
#include "NRipValidator.h"
#include "NUnitConvert.h"
#include "QorRipEngineExceptions.h"
#include "QorVImage.h"
#include "QorVTransform.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

QOR_IMPLEMENT_CREATABLE_CLASS(NRipQorRapportTransform, NRipTransform)
QOR_IMPLEMENT_TRANSFORM_EXCEPTION(NRipQorRapportTransformException, "Rapport transformation error")

namespace
{

const std::pair<double, double> kAnyReal(-DBL_MAX, DBL_MAX);
const std::pair<double, double> kPositive(0, DBL_MAX);
const double kDegree = 57.29577951308;

// The direction words; other texts are read as integers.
int _direction(const NString& text)
{
    if (text.CompareNoCase("H") == 0 || text.CompareNoCase("horizontal") == 0)
        return 1;
    if (text.CompareNoCase("V") == 0 || text.CompareNoCase("vertical") == 0)
        return 0;
    return text.IntValue();
}

// A size of the image in points, truncated.
double _pointsOf(int pixels, double dpi)
{
    return std::trunc(NUnitConvert::unit2unit(pixels, dpi, kUnitPixel, kUnitPoint));
}

// Resolutions of the image class are in pixels per millimetre.
double _dpi(double pixelsPerMm)
{
    return double(float(pixelsPerMm) * 25.4f);
}

} // namespace

NRipValidationManager NRipQorRapportTransform::validations[] = {
    {"Rapport", "direction", kValidatorRequired | kValidatorReserved, sDirection,
     QorArgumentNotValidException(QorArgumentNotValidException::eCode)},
    {"Rapport", "fraction_high", kValidatorReserved, kAnyReal,
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Rapport", "fraction_low", kValidatorReserved, kAnyReal,
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Rapport", "offsetX", kValidatorReserved, kAnyReal,
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Rapport", "offsetY", kValidatorReserved, kAnyReal,
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Rapport", "width", kValidatorUnits | kValidatorReserved, kPositive,
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Rapport", "height", kValidatorUnits | kValidatorReserved, kPositive,
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Rapport", "repX", kValidatorReserved, kPositive,
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Rapport", "repY", kValidatorReserved, kPositive,
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Rapport", "sourceWidth", kValidatorUnits | kValidatorReserved, kPositive,
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Rapport", "sourceHeight", kValidatorUnits | kValidatorReserved, kPositive,
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {},
};

NRipQorRapportTransform::NRipQorRapportTransform()
    : NRipTransform("Rapport", nullptr, validations)
{
}

NRipQorRapportTransform::NRipQorRapportTransform(const std::string& elementName,
                                                 NBaseObject* parent)
    : NRipTransform(elementName, parent, validations)
{
}

NRipQorRapportTransform::~NRipQorRapportTransform() = default;

NRipQorRapportTransform& NRipQorRapportTransform::operator=(NRipQorRapportTransform& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

int NRipQorRapportTransform::_params(void* record)
{
    if (!_getById(1))
        return -1;
    try {
        auto* p = static_cast<TRipRapportParams*>(record);
        *p = {};
        p->direction = 1;
        auto text = [this](const char* key) {
            NString value;
            if (!AttributeForKey(key, value, 1))
                value = "";
            return value;
        };
        p->direction = _direction(text("direction"));
        p->fractionHigh = text("fraction_high").IntValue();
        p->fractionLow = text("fraction_low").IntValue();
        if (p->fractionHigh == 0)
            p->fractionHigh = p->fractionLow = 1;
        p->offsetX = int32_t(std::ceil(text("offsetX").DoubleValue()));
        p->offsetY = int32_t(std::ceil(text("offsetY").DoubleValue()));
        const struct { const char* key; int32_t* field; } sizes[] = {
            {"width", &p->width},     {"height", &p->height},
            {"repX", &p->repX},       {"repY", &p->repY},
            {"sourceWidth", &p->sourceWidth}, {"sourceHeight", &p->sourceHeight},
        };
        for (const auto& s : sizes) {
            const NString value = text(s.key);
            if (!value.Empty())
                *s.field = value.IntValue();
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

QorVImage NRipQorRapportTransform::_link(const QorVImage& in)
{
    _preLink(in);
    QorVImage result;
    try {
        TRipRapportParams p;
        if (_params(&p) != 0)
            throw -1;
        NRipTransformManager* manager = _manager();
        NRipBaseObject* owner = _owner();
        if (!owner || !owner->IsKindOf(NRipObject::GetThisClass()))
            throw -1;
        auto* object = static_cast<NRipObject*>(owner);

        auto* job = static_cast<NRipJob*>(object->ParentKindOf(NRipJob::GetThisClass()));
        const int jobFlag = job ? int(job->Flags() & kJobRapportCache) : 0;

        const double resX = object->OutputResolutionX(), resY = object->OutputResolutionY();
        const int r = object->GetRotation();
        double top = 0, left = 0, width = 0, height = 0;
        object->GetBounds(&top, &left, &width, &height, 1);
        double right = left + width, bottom = top + height;
        double insideTop = object->GetInsideTop(), insideLeft = object->GetInsideLeft();

        QorVImage source = in;
        const NString sourceId = object->GetSourceId();
        if (!sourceId.Empty()) {
            NRObject* found = manager->GetSourceObjectByID(sourceId);
            if (!found || !found->IsKindOf(NRImage::GetThisClass()))
                throw -1;
            QorVImage* image = static_cast<NRImage*>(found)->GetImage(nullptr);
            if (!image)
                throw -1;
            source = *image;
        }

        const double wPx = NUnitConvert::unit2unit(width, resX, kUnitPoint, kUnitPixel);
        const double hPx = NUnitConvert::unit2unit(height, resY, kUnitPoint, kUnitPixel);
        const QorVTransform local = object->GetLocalMatrix();
        // Under the page view's zoom the tile arrives as at full size (the transform manager
        // places it so): the box is repeated as at full size, then zoomed once, since the
        // zoomed period is rarely a whole number of pixels.
        const QorVTransform pageView = object->GetGlobalMatrix();
        double zoomX = 1, zoomY = 1;
        pageView.qorIsScaled(&zoomX, &zoomY);
        const bool zoomed =
            std::round(zoomX * 10000) != 10000 || std::round(zoomY * 10000) != 10000;
        const QorVTransform global = zoomed ? QorVTransform() : pageView;
        double lsx = 1, lsy = 1;
        local.qorIsScaled(&lsx, &lsy);
        const double inDpiX = _dpi(in.Xres()), inDpiY = _dpi(in.Yres());

        if (!local.qorIsIdentity() && r != 0) {
            QorVTransform turn;
            turn.qorRotate(0, 0, (360 - (r % 360)) / kDegree);
            turn.qorTransPt(&insideLeft, &insideTop);
            if (r == 90 || r == 180)
                insideLeft += _pointsOf(in.Xsize(), inDpiX) - width / lsx;
            if (r == 180 || r == 270)
                insideTop += _pointsOf(in.Ysize(), inDpiY) - height / lsy;
        }
        if (r == 90 || r == 270) {
            p.direction = p.direction == 0 ? 1 : 0;
            const int whole = p.fractionLow != 0 ? p.fractionLow : source.Ysize();
            p.fractionHigh = whole - p.fractionHigh;
        }
        if (!local.qorIsIdentity() && p.fractionLow == 0)
            p.fractionHigh = int32_t(p.fractionHigh * lsx);

        if (global.qorIsIdentity()) {
            p.width = int32_t(wPx);
            p.height = int32_t(hPx);
        }
        else {
            double gsx = 1, gsy = 1;
            global.qorIsScaled(&gsx, &gsy);
            global.qorTransPt(&left, &top);
            global.qorTransPt(&right, &bottom);
            auto px = [](double v, double res) {
                return std::trunc(NUnitConvert::unit2unit(v, res, kUnitPoint, kUnitPixel));
            };
            if (p.fractionLow == 0)
                p.fractionHigh = int32_t(p.fractionHigh * gsx);
            if (std::fabs(lsx - 1) <= 1e-7 && std::fabs(lsy - 1) <= 1e-7)
                global.qorTransPt(&insideLeft, &insideTop);
            p.width = int32_t(px(right, resX) - px(left, resX));
            p.height = int32_t(px(bottom, resY) - px(top, resY));
        }
        p.offsetX = int32_t(NUnitConvert::unit2unit(insideLeft, inDpiX, kUnitPoint, kUnitPixel));
        p.offsetY = int32_t(NUnitConvert::unit2unit(insideTop, inDpiY, kUnitPoint, kUnitPixel));
        if (p.width == 0)
            p.width = source.Xsize();
        if (p.height == 0)
            p.height = source.Ysize();
        if (r == 0 && p.offsetX < 0)
            p.offsetX = p.offsetX % in.Xsize() + in.Xsize();
        if (r == 0 && p.offsetY < 0)
            p.offsetY = p.offsetY % in.Ysize() + in.Ysize();

        result = in.qorRapport(p.direction, p.fractionHigh, p.fractionLow, p.repX, p.repY,
                               p.offsetX, p.offsetY, p.width, p.height, jobFlag);
        if (zoomed)
            result = _zoomedRepeat(*object, result, left, top, right, bottom);
    }
    catch (...) {
        _linkFailed();
    }
    _postLink(result);
    return result;
}

QorVImage NRipQorRapportTransform::_zoomedRepeat(NRipObject& object, const QorVImage& repeat,
                                                 double left, double top, double right,
                                                 double bottom)
{
    // The zoomed box, in whole pixels as the page puts it.
    const QorVTransform pageView = object.GetGlobalMatrix();
    pageView.qorTransPt(&left, &top);
    pageView.qorTransPt(&right, &bottom);
    auto px = [](double v, double res) {
        return std::trunc(NUnitConvert::unit2unit(v, res, kUnitPoint, kUnitPixel));
    };
    const double resX = object.OutputResolutionX(), resY = object.OutputResolutionY();
    const int width = std::max(1, int(px(right, resX) - px(left, resX)));
    const int height = std::max(1, int(px(bottom, resY) - px(top, resY)));
    // The zoom maps pixel centres of the page rendered whole to those of the zoomed page.
    return repeat.qorAffine(object.Zoomed(QorVTransform()), 0, 0, width, height,
                            object.GetInterpolationMethod());
}

int NRipQorRapportTransform::Link(const QorVImage& in, QorVImage& out)
{
    out = _link(in);
    return out.isValid() ? 0 : 1;
}
