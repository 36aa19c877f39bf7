// NRipObjectImage.cpp (qorRipEngine)
// The placed object's image: its working transform chain over its cached source, or over a
// one-pixel blank of the output space.

#include "NRipObject.h"

#include "NErrorHandler.h"
#include "NException.h"
#include "NRImage.h"
#include "NRipCache.h"
#include "NRipJob.h"
#include "NRipCodeTransform.h"
#include "NRipGradientTransform.h"
#include "NRipPage.h"
#include "NRipRuleTransform.h"
#include "NRipTextTransform.h"
#include "NRipTransformManager.h"
#include "NUnitConvert.h"
#include "QorAffineArea.h"
#include "QorRipEngineExceptions.h"
#include "NRUrl.h"
#include "QorVImage.h"
#include "VError.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

namespace
{

// A factor counts as 1 when it is 1 at four decimals (halves away from zero).
bool isUnitAtFourDecimals(double factor)
{
    return std::round(factor * 10000) / 10000 == 1;
}

// The whole pixels a reduction by `factor` averages before its fractional step, as the image
// layer's placement makes it.
double boxReduction(double factor)
{
    return factor > 0 && factor < 1 ? std::floor(1 / factor) : 1;
}

// The move, in zoomed pixels, that maps pixel centres of the page rendered whole to those of
// the page zoomed by `zoom`, for an image resampled by `placed` at full size and by `placed`
// times `zoom` when zoomed: a whole-pixel reduction averages about its pixels' centres, the
// fractional step maps corners.
double centreMove(double placed, double zoom)
{
    const double zoomed = placed * zoom;
    return -0.5 * (1 - zoom) + zoomed / 2 * (boxReduction(zoomed) - boxReduction(placed));
}

// The part of a pixel that the page drops when it puts an object at `points` on its canvas
// of `resolution`, in whole pixels as it does.
double placeLoss(double points, double resolution)
{
    return points * resolution / 72 -
           cut_to_int32(NUnitConvert::unit2unit(points, resolution, kUnitPoint, kUnitPixel));
}

// A move held under half a pixel: the placed image's area starts at the pixel the move rounds
// to, and the page puts the image's first pixel where the object starts.
double withinHalf(double move)
{
    return std::max(-0.49, std::min(0.49, move));
}

// Thrown for the failures that end the call without a report.
struct Unreported
{
};

// Why a source gives the object no image.
std::string skipReason(const NString& sourceId, NRObject* source)
{
    const std::string id = sourceId.Data(4);
    if (!source)
        return "no source has the Id " + id;
    auto* file = dynamic_cast<NRUrl*>(source);
    const std::string path = file ? file->GetFileName().Data(4) : std::string();
    if (path.empty())
        return "source " + id + " is not an image";
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return "source " + id + " (" + path + ") does not exist";
    if (S_ISDIR(st.st_mode))
        return "source " + id + " (" + path + ") is a folder";
    if (!S_ISREG(st.st_mode))
        return "source " + id + " (" + path + ") is not a regular file";
    return "source " + id + " (" + path + ") is not a readable image file";
}

// The file of a source that gives no image when it is a regular file, which then fails the
// render; empty otherwise.
std::string unreadableFile(NRObject* source)
{
    auto* file = dynamic_cast<NRUrl*>(source);
    const std::string path = file ? file->GetFileName().Data(4) : std::string();
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::string();
    return path;
}

} // namespace

void NRipObject::_refuseUnreadable(const NString& sourceId, NRObject* source)
{
    const std::string path = unreadableFile(source);
    if (path.empty())
        return;
    struct stat st;
    const bool empty = ::stat(path.c_str(), &st) == 0 && st.st_size == 0;
    throw QorImageFormatNotSupportedException(
        path + ": source " + sourceId.Data(4) + " is not an image: " +
            (empty ? "the file is empty" : "no image loader reads it"),
        QorImageFormatNotSupportedException::eCode);
}

void NRipObject::_warnSkipped(const NString& sourceId, NRObject* source)
{
    auto* job = dynamic_cast<NRipJob*>(ParentKindOf(NRipJob::GetThisClass()));
    if (!job)
        return;
    auto* page = dynamic_cast<NRipPage*>(ParentKindOf(NRipPage::GetThisClass()));
    std::string text = "object " + GetId().Data(4);
    NString pageId;
    if (page && page->AttributeForKey("Id", pageId, 1) && !pageId.Empty())
        text += " of page " + pageId.Data(4);
    job->Warn(text + " left out: " + skipReason(sourceId, source));
}

QorVTransform NRipObject::ZoomedPlacement()
{
    return Zoomed(localMatrix);
}

QorVTransform NRipObject::Zoomed(QorVTransform matrix, double factorX, double factorY,
                                 const int* area)
{
    double zoomX = 1, zoomY = 1;
    globalMatrix.qorIsScaled(&zoomX, &zoomY);
    if (isUnitAtFourDecimals(zoomX) && isUnitAtFourDecimals(zoomY))
        return matrix;
    double placedX = 1, placedY = 1;
    matrix.qorIsScaled(&placedX, &placedY);
    double top = 0, left = 0;
    GetBounds(&top, &left, nullptr, nullptr, 1);
    // Where the area's placed corner lies at full size, and the whole pixel the placement
    // starts its image at: a turned area's corner is rarely at a whole pixel.
    double cornerX = 0, cornerY = 0, startX = 0, startY = 0;
    if (area) {
        const VipsRect rect{area[0], area[1], area[2], area[3]};
        const VipsRect placed = qor_affine_forward_rect(matrix, rect);
        cornerX = std::numeric_limits<double>::max();
        cornerY = cornerX;
        for (const auto& [x0, y0] : {std::pair<int, int>{rect.left, rect.top},
                                     {rect.left + rect.width, rect.top},
                                     {rect.left, rect.top + rect.height},
                                     {rect.left + rect.width, rect.top + rect.height}}) {
            double x = x0, y = y0;
            matrix.qorTransPt(&x, &y);
            cornerX = std::min(cornerX, x);
            cornerY = std::min(cornerY, y);
        }
        startX = placed.left;
        startY = placed.top;
    }
    matrix.qorScale(zoomX, zoomY);
    matrix.qorTranslate(-zoomX * cornerX +
                            withinHalf(zoomX * (cornerX - startX) +
                                       centreMove(placedX * factorX, zoomX) +
                                       placeLoss(left * zoomX, OutputResolutionX())),
                        -zoomY * cornerY +
                            withinHalf(zoomY * (cornerY - startY) +
                                       centreMove(placedY * factorY, zoomY) +
                                       placeLoss(top * zoomY, OutputResolutionY())));
    return matrix;
}

std::string NRipObject::ImageKey()
{
    const NString sourceId = GetSourceId();
    NRipTransformManager* manager = GetTransformationManager(1);
    if (sourceId.Empty() || !manager || !globalMatrix.qorIsIdentity())
        return std::string();
    for (const NRuntimeClass* marks :
         {NRipTextTransform::GetThisClass(), NRipCodeTransform::GetThisClass(),
          NRipGradientTransform::GetThisClass(), NRipRuleTransform::GetThisClass()})
        if (manager->Find(marks))
            return std::string();
    const std::unique_ptr<NDataContainer> data(GetData(1));
    if (!data)
        return std::string();
    const std::string root = data->GetMainKey();
    for (const char* place : {"Id", "left", "top"})
        data->RemoveAttributeForKey(root, place);
    std::string key = sourceId.Data(4) + '\n' + data->GetAsString(0) + '\n';
    char text[32];
    QorVTransform matrix = ZoomedPlacement();
    for (int i = 0; i < 9; ++i) {
        std::snprintf(text, sizeof text, "%a ", matrix[i]);
        key += text;
    }
    // The elements between the object and its page may give it settings of their own.
    for (NBaseObject* above = Parent(); above && !above->IsKindOf(NRipPage::GetThisClass());) {
        std::snprintf(text, sizeof text, " %p", static_cast<void*>(above));
        key += text;
        auto* element = dynamic_cast<NRipBaseObject*>(above);
        above = element ? element->Parent() : nullptr;
    }
    return key;
}

void NRipObject::ShareImage(const QorVImage& image)
{
    _disposeImage();
    cachedImage = new QorVImage(image);
}

QorVImage NRipObject::CreateImage(QorVTransform* transform)
{
    try {
        NRipTransformManager* manager = GetTransformationManager(1);
        auto* job = dynamic_cast<NRipBaseObject*>(ParentKindOf(NRipJob::GetThisClass()));
        if (!manager || !job)
            throw Unreported();
        if (GetId().Empty())
            throw QorNotValidIDException("Empty ID", QorNotValidIDException::eCode);

        // The source: a blank of the output space that this call owns, or the cached one.
        std::unique_ptr<NRImage> blank;
        NRObject* source = nullptr;
        const NString sourceId = GetSourceId();
        if (sourceId.Empty()) {
            const std::string profile = job->OutputProfileFilename().Data(4);
            blank = std::make_unique<NRImage>(
                job->OutputSpace(), 1, 1, job->OutputChannels(),
                static_cast<float>(job->OutputResolutionX()),
                static_cast<float>(job->OutputResolutionY()), job->OutputBPC(),
                profile.c_str());
            source = blank.get();
        }
        else {
            // The job's own cache: a nested job's Ids are its own.
            auto* realJob = dynamic_cast<NRipJob*>(job);
            NRipCache* cache = realJob ? realJob->CacheAddr() : job->CacheCenter();
            source = cache ? cache->ObjectCacheByID(sourceId) : nullptr;
            // A PDF or PostScript source is drawn with this object's page and settings.
            if (NRObject* own = source ? _ownPdfSource(sourceId) : nullptr)
                source = own;
            if (!source || !source->IsKindOf(NRImage::GetThisClass())) {
                _refuseUnreadable(sourceId, source);
                _warnSkipped(sourceId, source);
                throw Unreported();
            }
        }

        // The placement, drawn at the page view's zoom.
        QorVTransform matrix = ZoomedPlacement();

        QorVImage result;
        if (manager->Apply(source, result, transform ? transform : &matrix) != 0)
            throw Unreported();
        _disposeImage();
        cachedImage = new QorVImage(result);
        return result;
    }
    catch (const vips::VError&) {
        NErrorHandler::handle(QorVipsException(QorVipsException::eCode));
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return QorVImage();
}
