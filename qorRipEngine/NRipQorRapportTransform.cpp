// NRipQorRapportTransform.cpp (qorRipEngine)

#include "NRipQorRapportTransform.h"

#include "NColorConversion.h"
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
// The most periods of the tile a zoomed tile takes in to be a whole number of pixels, and the
// most pixels across it then has.
const int kMostPeriods = 8;
const double kMostTilePixels = 65536;
// Tiles of a reduced tile kept in memory; further ones go to a temporary file.
const int kCachedTiles = 512;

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

        if (zoomed)
            result = ResampleKeepingTransparency(in, [&](const QorVImage& tile) {
                return _zoomedRepeat(*object, tile, p, jobFlag, left, top, right, bottom);
            });
        else
            result = in.qorRapport(p.direction, p.fractionHigh, p.fractionLow, p.repX, p.repY,
                                   p.offsetX, p.offsetY, p.width, p.height, jobFlag);
    }
    catch (...) {
        _linkFailed();
    }
    _postLink(result);
    return result;
}

QorVImage NRipQorRapportTransform::_zoomedRepeat(NRipObject& object, const QorVImage& tile,
                                                 const TRipRapportParams& p, int jobFlag,
                                                 double left, double top, double right,
                                                 double bottom)
{
    // The zoomed box.
    const QorVTransform pageView = object.GetGlobalMatrix();
    pageView.qorTransPt(&left, &top);
    pageView.qorTransPt(&right, &bottom);
    const double resX = object.OutputResolutionX(), resY = object.OutputResolutionY();
    // Whole pixels as the page reckons them, and the exact position of the box's corner.
    auto px = [](double v, double res) {
        return std::trunc(NUnitConvert::unit2unit(v, res, kUnitPoint, kUnitPixel));
    };
    const int width = std::max(1, int(px(right, resX) - px(left, resX)));
    const int height = std::max(1, int(px(bottom, resY) - px(top, resY)));
    double zoomX = 1, zoomY = 1;
    pageView.qorIsScaled(&zoomX, &zoomY);
    // Without a drop, several periods make one tile as well as one.
    const bool dropless = p.fractionLow != 0 ? p.fractionHigh % p.fractionLow == 0
                                             : p.fractionHigh == 0;
    const Axis x =
        _axis(tile.Xsize(), zoomX, left * resX / 72 - px(left, resX), p.offsetX, dropless);
    const Axis y =
        _axis(tile.Ysize(), zoomY, top * resY / 72 - px(top, resY), p.offsetY, dropless);

    // The tile zoomed to whole pixels, sampled from its repeat so that its edges take their
    // neighbours, and starting where the zoomed page's pixel centres fall in it.
    const QorVImage around = tile.qorRapport(p.direction, p.fractionHigh, p.fractionLow, p.repX,
                                             p.repY, -x.margin, -y.margin, x.around, y.around,
                                             jobFlag);
    // Two resamplings of the detail: bicubic keeps it where two bilinear ones would blur it;
    // nearest stays nearest.
    const int mode = object.GetInterpolationMethod() == 1 ? 1 : 3;
    QorVTransform toSmall;
    toSmall.qorScale(x.tileScale, y.tileScale);
    toSmall.qorTranslate(x.tileMove, y.tileMove);
    QorVImage small = around.qorAffine(toSmall, 0, 0, x.tile, y.tile, mode);
    // A reduced tile is read many times over: each of its pixels is made once.
    if (x.tileScale < 1 || y.tileScale < 1)
        small = small.qorCache(std::min(x.tile, 128), std::min(y.tile, 128), kCachedTiles);

    // A drop in pixels goes with the tile's zoom.
    int high = p.fractionHigh;
    if (p.fractionLow == 0)
        high = int(std::lround(high * (p.direction != 0 ? x.tileScale : y.tileScale)));
    const bool exact = x.rest == 1 && y.rest == 1;
    QorVImage repeat = small.qorRapport(
        p.direction, high, p.fractionLow, p.repX, p.repY, x.offset, y.offset,
        exact ? width : int(std::ceil(width / x.rest)) + 2,
        exact ? height : int(std::ceil(height / y.rest)) + 2, jobFlag);
    if (exact)
        return repeat;
    // The rest of the zoom, close to 1, once over the repeat.
    QorVTransform rest;
    rest.qorScale(x.rest, y.rest);
    rest.qorTranslate(_reductionMove(x.rest), _reductionMove(y.rest));
    return repeat.qorAffine(rest, 0, 0, width, height, mode);
}

NRipQorRapportTransform::Axis NRipQorRapportTransform::_axis(int size, double zoom,
                                                            double dropped, int offset,
                                                            bool periods)
{
    Axis a;
    // The fewest periods that zoom to a whole number of pixels, when they can be taken
    // together: the repeat then keeps the page's own pixel grid.
    a.span = size;
    for (int n = 1; periods && n <= kMostPeriods; ++n) {
        const double zoomed = double(size) * n * zoom;
        if (zoomed > kMostTilePixels)
            break;
        if (std::fabs(zoomed - std::round(zoomed)) < 1e-6) {
            a.span = size * n;
            break;
        }
    }
    a.tile = std::max(1, int(std::lround(a.span * zoom)));
    a.tileScale = double(a.tile) / a.span;
    a.rest = zoom / a.tileScale;
    if (std::fabs(a.rest - 1) < 1e-9)
        a.rest = 1;
    // Zoomed pixel v of the box lies at position (v + 0.5 - dropped) / zoom - 0.5 of the box
    // rendered whole, pixel centres at whole positions; there the repeat shows the tile at
    // that position plus `offset`. Zoomed tile pixel j samples the tile at start + j / scale,
    // and the repeat of the zoomed tile, moved by a whole a.offset, is read at v / rest.
    const double at = (0.5 - dropped) / a.rest - a.tileScale * (0.5 - offset);
    a.offset = int(std::floor(at));
    const double start = (at - a.offset) / a.tileScale;
    // The reduction averages whole pixels: the margin keeps their groups on the tile's grid
    // where it can.
    const int group = a.tileScale < 1 ? int(std::floor(1 / a.tileScale)) : 1;
    a.margin = 3 * group + 4;
    const double phase = start + a.margin - (group - 1) / 2.0;
    a.margin += int(((-std::lround(phase)) % group + group) % group);
    a.around = (a.span + 2 * a.margin + 1 + group - 1) / group * group;
    a.tileMove = -a.tileScale * (a.margin + start) + _reductionMove(a.tileScale);
    return a;
}

double NRipQorRapportTransform::_reductionMove(double scale)
{
    // The image layer averages whole pixels of a reduction before its fractional step, about
    // the group's centre.
    const double group = scale > 0 && scale < 1 ? std::floor(1 / scale) : 1;
    return scale / 2 * (group - 1);
}

int NRipQorRapportTransform::Link(const QorVImage& in, QorVImage& out)
{
    out = _link(in);
    return out.isValid() ? 0 : 1;
}
