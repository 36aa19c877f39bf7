// NRipEnginePreview.cpp (qorRipEngine)
// The render engine's previews: a page fitted into a box and proofed to sRGB, into the host's
// memory or into a file, or the stored preview of a packed job.

#include "NRipEngine.h"

#include "NFile.h"
#include "NRipEngineGuard.h"
#include "NRipJob.h"
#include "QorRipEngineExceptions.h"
#include "QorVips.h"
#include "TProofingInfo.h"

#include <vips/vips.h>
#include <vips/vips7compat.h>

#include <algorithm>
#include <string>

namespace {

using NRipEngineGuard::guarded;

// Flags bit 24: the stored preview must not be used.
const unsigned long kNoStoredPreview = 0x1000000;
const char* const kPreprocessFailed = "RipEngine preview error. Can't do the job pre-process";

// Colour-management engine names by the job's working engine code; any other code is "native".
const char* const kPreviewEngines[] = {"lcms", "adobe", "native"};

TProofingInfo previewProofing(int workingCMM)
{
    const char* engine = workingCMM >= 0 && workingCMM <= 2 ? kPreviewEngines[workingCMM]
                                                            : "native";
    return TProofingInfo("@sRGB", engine, "relative", true, false, false, "@sRGB");
}

// The page image reduced to its most significant bytes, typed as the 8-bit form of its space.
QorVImage eightBit(const QorVImage& image)
{
    const VipsBandFormat format = VipsBandFormat(image.BandFmt());
    if (format != VIPS_FORMAT_USHORT && format != VIPS_FORMAT_SHORT)
        return image;
    const QorVImage reduced = image.msb();
    return reduced.copy_set(QorVips::GetType(image.Type(), 8), image.Xres(), image.Yres(),
                            image.image()->Xoffset, image.image()->Yoffset);
}

int passGenerate(VipsRegion* out, void* seq, void*, void*, gboolean*)
{
    auto* in = static_cast<VipsRegion*>(seq);
    if (vips_region_prepare(in, &out->valid))
        return -1;
    return vips_region_region(out, in, &out->valid, out->valid.left, out->valid.top);
}

// The preview with the same pixels, asked for in rows as wide as itself. The page asks for small
// tiles; under a large reduction every tile would read whole rows of a file-backed source, which
// libvips maps in row windows, so each of the source's rows would be mapped several times.
QorVImage inRows(const QorVImage& preview)
{
    QorVImage out;
    VipsImage* in = preview.image();
    if (im_cp_desc(out.image(), in) ||
        im_demand_hint(out.image(), VIPS_DEMAND_STYLE_THINSTRIP, nullptr) ||
        vips_image_generate(out.image(), vips_start_one, passGenerate, vips_stop_one, in,
                            nullptr))
        vips::verror();
    out.addref(preview);
    return out;
}

long pixelBytes(const QorVImage& image)
{
    return long(image.Xsize()) * image.Ysize() * long(VIPS_IMAGE_SIZEOF_PEL(image.image()));
}

} // namespace

void NRipEngine::SetHostProofing(const TProofingInfo* info)
{
    hostProofing = info ? std::make_shared<TProofingInfo>(*info) : nullptr;
}

// Posts the host's request again, or the removal of the preview's when the host made none.
void NRipEngine::_restoreHostProofing()
{
    SetProofing(hostProofing ? *hostProofing : TProofingInfo());
}

QorVImage NRipEngine::_preview(int page, int width, int height, const NString&)
{
    return guarded(QorVImage(), "_preview", "Unknown", true, [&] {
        RestoreDefaultMatrix();
        if (_preprocess() != 0)
            throw QorRuntimeException(kPreprocessFailed, 0);
        const QorVImage plain = _getPageImage(page);
        if (!plain.isValid())
            throw QorRuntimeException("RipEngine preview error. Invalid image data", 0);
        const double zoom = std::min(double(width) / plain.Xsize(),
                                     double(height) / plain.Ysize());
        if (zoom != 1.0)
            SetZoom(zoom, zoom);
        SetProofing(previewProofing(job ? job->WorkingCMM() : 0));
        if (_preprocess() != 0)
            throw QorRuntimeException(kPreprocessFailed, 0);
        const QorVImage preview = _getPageImage(page);
        return preview.isValid() ? inRows(eightBit(preview)) : preview;
    });
}

int NRipEngine::PreviewToMem(int page, int width, int height, long* size,
                             unsigned char* buffer, int* outWidth, int* outHeight,
                             const NString& space, unsigned long flags)
{
    return guarded(-1, "PreviewToMem", "Unknown", true, [&]() -> int {
        if (_preprocess() != 0)
            return -1;
        const NPath stored = job && !(flags & kNoStoredPreview) ? job->PreviewFile(page)
                                                               : NPath();
        if (!stored.Empty() && NFile(stored).Exists())
            return _storedPreviewToMem(stored, size, buffer, outWidth, outHeight);

        const QorVImage preview = _preview(page, width, height, space);
        const re_RECT rect = {0, 0, -1, height};
        if (!buffer) {
            long measured = 0;
            int w = 0;
            int h = 0;
            if (preview.isValid())
                ReadRect(preview, &rect, &measured, nullptr, &w, &h);
            if (size)
                *size = measured;
            if (outWidth)
                *outWidth = w;
            if (outHeight)
                *outHeight = h;
            _endPreview();
            return _preprocess() != 0 ? -1 : 0;
        }
        if (!size) {
            _endPreview();
            _preprocess();
            return -1;
        }
        long result = 0;
        if (preview.isValid())
            result = ReadRect(preview, &rect, size, buffer, outWidth, outHeight);
        _endPreview();
        return int(result);
    });
}

int NRipEngine::_storedPreviewToMem(const NPath& stored, long* size, unsigned char* buffer,
                                    int* outWidth, int* outHeight)
{
    // Decoded once, entirely, into memory.
    const QorVImage decoded = QorVImage(stored.Data().c_str(), "r").write();
    const long needed = pixelBytes(decoded);
    if (!buffer) {
        if (size)
            *size = needed;
        if (outWidth)
            *outWidth = decoded.Xsize();
        if (outHeight)
            *outHeight = decoded.Ysize();
        return 0;
    }
    const long capacity = size ? *size : 0;
    if (capacity <= 0 || capacity < needed)
        throw QorInvalidBufferException("Should be " + std::to_string(needed) + " bytes long",
                                        QorInvalidBufferException::eCode);
    if (decoded.copy2mem(reinterpret_cast<char*>(buffer), (unsigned long)needed) != needed)
        return -1;
    return 0;
}

int NRipEngine::PreviewToDisk(int page, int width, int height, const NPath& folder,
                              const NString& fileName, const NString& extension,
                              const NString& space, unsigned long flags)
{
    return guarded(-1, "PreviewToDisk", "Unknown", true, [&]() -> int {
        if (_preprocess() != 0)
            return -1;
        const NPath stored = job && !(flags & kNoStoredPreview) ? job->PreviewFile(page)
                                                               : NPath();
        if (!stored.Empty() && NFile(stored).Exists()) {
            // The stored JPEG bytes, whatever the extension says.
            NPath target(folder, fileName.Data());
            target.MakeFile();
            target.SetExtension(extension);
            NFile(stored).CopyTo(target.Data());
            return 0;
        }
        const QorVImage preview = _preview(page, width, height, space);
        if (!preview.isValid()) {
            _endPreview();
            throw QorRuntimeException("RipEngine preview to disk error. Invalid image object", 0);
        }
        NPath where(folder);
        NString name(fileName);
        NString suffix(extension);
        int result = -1;
        try {
            result = ExportToDisk(preview, page, where, name, suffix, false);
        }
        catch (...) {
            _endPreview();
            throw;
        }
        _endPreview();
        return result;
    });
}

// After a composed preview: the default view and the host's proofing, recomposed lazily.
void NRipEngine::_endPreview()
{
    RestoreDefaultMatrix();
    _restoreHostProofing();
}
