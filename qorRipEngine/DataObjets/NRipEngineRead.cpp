// NRipEngineRead.cpp (qorRipEngine)
// The render engine's reads: rectangles of a page or of a transform's image into the host's
// buffer, and progressive tile delivery through NVImageArea.

#include "NRipEngine.h"

#include "NErrorHandler.h"
#include "NRipEngineGuard.h"
#include "NException.h"
#include "NLogMessage.h"
#include "NRipSourceReads.h"
#include "NRipTransform.h"
#include "NVImageArea.h"
#include "QorRipEngineExceptions.h"
#include "QorRipEngineMessages.h"
#include "VError.h"

#include <vips/vips.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using NRipEngineGuard::guarded;

const int kMemoryTile = 128;

// The rectangle on the image, as left, top, width, height: -1 in left or top is 0, -1 in right
// or bottom the full size, larger values are cut; no pixels gives an empty size. A left or top
// further out starts at the image's edge, as the progressive reads intersect with the image.
VipsRect clip(const QorVImage& image, const re_RECT* rect)
{
    const re_RECT whole = {-1, -1, -1, -1};
    const re_RECT& r = rect ? *rect : whole;
    const int left = std::max(0, r.left);
    const int top = std::max(0, r.top);
    const int right = r.right == -1 ? image.Xsize() : std::min(r.right, image.Xsize());
    const int bottom = r.bottom == -1 ? image.Ysize() : std::min(r.bottom, image.Ysize());
    const auto extent = [](int from, int to) {
        return int(std::max<int64_t>(0, int64_t(to) - int64_t(from)));
    };
    const int width = extent(left, right), height = extent(top, bottom);
    // A rectangle without pixels is empty in both directions.
    if (width == 0 || height == 0)
        return VipsRect{left, top, 0, 0};
    return VipsRect{left, top, width, height};
}

// A read whose source failed while the other workers took its rows as black fails as the read
// of that source does: with the loader's reason, which names the file, or naming it here.
[[noreturn]] void refuseDamaged(const NRipSourceReads::Failure& damaged)
{
    if (!damaged.reason.empty() && damaged.reason.find(damaged.file) != std::string::npos)
        throw vips::VError(damaged.reason);
    throw QorLoadException(damaged.Message(), QorLoadException::eCode);
}

// A failed write of the pixels: as the read of a damaged source when one failed, else with
// libvips' reason in one line.
[[noreturn]] void refuseWrite(const NRipSourceReads& reads)
{
    const std::vector<NRipSourceReads::Failure> damaged = reads.Failed();
    if (!damaged.empty())
        refuseDamaged(damaged.front());
    throw vips::VError(QorOneLine(vips_error_buffer()));
}

// Runs a progressive read on `area`. A read that fails once its tiles render fails as a
// synchronous read of its sources does, with the loader's reason naming the file.
int exposeArea(NVImageArea& area, VipsRect rect, const NRipSourceReads& reads,
               const NRipEngine& engine, const char* function, qorRE_EndFn endFn,
               void* userData)
{
    area.SetEndCallback(endFn);
    area.SetRenderUserData(userData);
    area.SetStopCheck([&engine] { return engine.AbortPending(); });
    area.SetFailCheck([&reads] { return !reads.Failed().empty(); });
    return int(guarded(-1L, function, "Unknown", true, [&]() -> long {
        try {
            area.Expose(&rect);
        }
        catch (const vips::VError&) {
            const std::vector<NRipSourceReads::Failure> damaged = reads.Failed();
            if (!damaged.empty())
                refuseDamaged(damaged.front());
            throw;
        }
        return 0;
    }));
}

void logRect(const re_RECT* rect)
{
    const re_RECT r = rect ? *rect : re_RECT{-1, -1, -1, -1};
    NLogMessage(__FILE__, __LINE__, "ReadRect", "ERROR")
        .messageSave("Error reading rect top:%d left:%d right:%d bottom:%d", r.left, r.top,
                     r.right, r.bottom);
}

} // namespace

void NRipEngine::SetDemandStyle(NDemandStyle style)
{
    demandStyle = style >= -1 && style <= 3 ? style : -1;
}

long NRipEngine::ReadRect(const QorVImage& source, const re_RECT* rect, long* size,
                          unsigned char* buffer, int* width, int* height)
{
    return guarded(-1L, "ReadRect", "Unknown", true, [&]() -> long {
        const NRipSourceReads reads(job, CacheCenter());
        const QorVImage image = demandStyle >= 0 && demandStyle <= 3
                                    ? source.qorDemandStyle(QorVipsDemandStyle(demandStyle))
                                    : source;
        const VipsRect area = clip(image, rect);
        // The cut refuses a rectangle with pixels that starts before the image; a refused
        // rectangle reads as one without pixels.
        if (rect && (rect->left < -1 || rect->top < -1) && area.width > 0) {
            if (width)
                *width = 0;
            if (height)
                *height = 0;
            if (size)
                *size = 0;
            throw vips::VError("extract_area: bad extract area");
        }
        if (width)
            *width = area.width;
        if (height)
            *height = area.height;
        // Without a size there is no capacity to check the buffer against.
        if (buffer && !size)
            return -1;
        const long needed = long(area.width) * area.height *
                            long(VIPS_IMAGE_SIZEOF_PEL(image.image()));
        const bool tooSmall = buffer && *size < needed;
        if (size)
            *size = needed;
        if (tooSmall)
            throw QorInvalidBufferException("Should be " + std::to_string(needed) +
                                                " bytes long",
                                            QorInvalidBufferException::eCode);
        if (!buffer || needed <= 0)
            return 0;

        const QorVImage cut = image.extract_area(area.left, area.top, area.width, area.height);
        // libvips' workers write straight into the host's buffer.
        VipsImage* memory =
            vips_image_new_from_memory(buffer, size_t(needed), area.width, area.height,
                                       cut.Bands(), VipsBandFormat(cut.BandFmt()));
        if (!memory)
            throw vips::VError(QorOneLine(vips_error_buffer()));
        const int failed = vips_image_write(cut.image(), memory);
        g_object_unref(memory);
        if (failed)
            refuseWrite(reads);
        const std::vector<NRipSourceReads::Failure> damaged = reads.Failed();
        if (!damaged.empty())
            refuseDamaged(damaged.front());
        return 0;
    });
}

long NRipEngine::ReadLine(const QorVImage& image, long line, long count, long* size,
                          unsigned char* buffer, int* width, int* height)
{
    const re_RECT rect = {0, int32_t(line), -1, int32_t(line + count)};
    return ReadRect(image, &rect, size, buffer, width, height);
}

long NRipEngine::ReadRect(int page, const re_RECT* rect, long* size, unsigned char* buffer,
                          int* width, int* height)
{
    if (_preprocess() != 0)
        return -1;
    const QorVImage image = _getPageImage(page);
    if (!image.isValid())
        return -1;
    const long result = ReadRect(image, rect, size, buffer, width, height);
    if (result != 0)
        logRect(rect);
    return result;
}

long NRipEngine::ReadLine(int page, long line, long count, long* size, unsigned char* buffer,
                          int* width, int* height)
{
    const re_RECT rect = {0, int32_t(line), -1, int32_t(line + count)};
    return ReadRect(page, &rect, size, buffer, width, height);
}

long NRipEngine::ReadRect(int page, int object, int transform, int after, const re_RECT* rect,
                          long* size, unsigned char* buffer, int* width, int* height,
                          int* interpretation, int* bands, int* bits)
{
    if (_preprocess() != 0)
        return -1;
    NRipTransform* found = _getTransformAddr(page, object, transform);
    if (!found)
        return -1;
    QorVImage* image = after ? found->GetPostImage() : found->GetPreImage();
    if (!image || !image->isValid())
        return -1;
    if (interpretation)
        *interpretation = int(vips_image_get_interpretation(image->image()));
    if (bands)
        *bands = image->Bands();
    if (bits)
        *bits = 8 * int(vips_format_sizeof(VipsBandFormat(image->BandFmt())));
    const long result = ReadRect(*image, rect, size, buffer, width, height);
    if (result != 0)
        logRect(rect);
    return result;
}

int NRipEngine::ReadRectAsync(int page, const re_RECT* rect, qorRE_TileFn tileFn,
                              qorRE_EndFn endFn, void* userData)
{
    if (_preprocess() != 0)
        return -1;
    const QorVImage image = _getPageImage(page);
    if (!image.isValid())
        return -1;
    return ReadRectAsync(image, rect, tileFn, endFn, userData);
}

int NRipEngine::ReadRectAsync(const QorVImage& image, const re_RECT* rect, qorRE_TileFn tileFn,
                              qorRE_EndFn endFn, void* userData)
{
    const NRipSourceReads reads(job, CacheCenter());
    NVImageArea renderer(image, kMemoryTile, kMemoryTile);
    renderer.SetRenderCallback(tileFn);
    return exposeArea(renderer, clip(image, rect), reads, *this, "ReadRectAsync", endFn,
                      userData);
}

int NRipEngine::ReadRectAsyncToDisk(int page, const re_RECT* rect, qorRE_FileTileFn fileFn,
                                    qorRE_EndFn endFn, const NPath& folder,
                                    const NPath& baseName, const NString& extension,
                                    int tileWidth, int tileHeight, void* userData)
{
    if (_preprocess() != 0)
        return -1;
    const QorVImage image = _getPageImage(page);
    if (!image.isValid())
        return -1;
    return ReadRectAsyncToDisk(image, rect, fileFn, endFn, folder, baseName, extension,
                               tileWidth, tileHeight, userData);
}

int NRipEngine::ReadRectAsyncToDisk(const QorVImage& image, const re_RECT* rect,
                                    qorRE_FileTileFn fileFn, qorRE_EndFn endFn,
                                    const NPath& folder, const NPath& baseName,
                                    const NString& extension, int tileWidth, int tileHeight,
                                    void* userData)
{
    if (tileWidth <= 0 || tileHeight <= 0)
        return int(guarded(-1L, "ReadRectAsyncToDisk", "Unknown", true, []() -> long {
            throw QorArgumentNotValidException("Tile size must be positive",
                                               QorArgumentNotValidException::eCode);
        }));
    const NRipSourceReads reads(job, CacheCenter());
    NVImageArea renderer(image, tileWidth, tileHeight);
    renderer.SetRenderCallback(fileFn);
    renderer.SetFolder(folder);
    renderer.SetFileName(baseName);
    renderer.SetExtension(extension);
    return exposeArea(renderer, clip(image, rect), reads, *this, "ReadRectAsyncToDisk", endFn,
                      userData);
}
