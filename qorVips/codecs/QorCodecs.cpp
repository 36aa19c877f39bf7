// QorCodecs.cpp (qorVips codecs)
// The table of codec classes and the memory budget of the loaders' caches.

#include "QorCodecs.h"

#include "QorCallback.h"
#include "QorJpeg.h"
#include "QorLayerServices.h"
#include "QorPdf.h"
#include "QorPksp.h"
#include "QorPng.h"
#include "QorPsd.h"
#include "QorTiff.h"
#include "QorVips.h"

#include <vips/vips.h>

#include <atomic>
#include <cerrno>

namespace
{

// One row per class; later codecs add theirs.
GType (*const kClassTypes[])() = {
    vips_foreign_load_qor_tiff_get_type,
    vips_foreign_save_qor_tiff_get_type,
    vips_foreign_load_qor_jpeg_file_get_type,
    vips_foreign_load_qor_jpeg_buffer_get_type,
    vips_foreign_save_qor_jpeg_file_get_type,
    vips_foreign_save_qor_jpeg_buffer_get_type,
    vips_foreign_save_qor_jpeg_mime_get_type,
    vips_foreign_load_qor_callback_get_type,
    vips_format_qor_callback_get_type,
    vips_foreign_load_qor_png_get_type,
    vips_foreign_save_qor_png_file_get_type,
    vips_foreign_save_qor_png_buffer_get_type,
    vips_format_qor_png_get_type,
    vips_foreign_load_qor_pksp_get_type,
    vips_format_pksp_get_type,
    vips_foreign_load_psd_get_type,
    vips_foreign_save_psd_get_type,
    vips_foreign_load_qor_pdf_get_type,
};

const int64_t kDefaultBudget = 734003200;

// Passes the source's areas through and notes whether any failed.
int _watchGenerate(VipsRegion* out, void* seq, void*, void* b, gboolean*)
{
    VipsRegion* in = static_cast<VipsRegion*>(seq);
    if (vips_region_prepare(in, &out->valid) ||
        vips_region_region(out, in, &out->valid, out->valid.left, out->valid.top)) {
        static_cast<std::atomic<bool>*>(b)->store(true);
        return -1;
    }
    return 0;
}

// A saver's write function and its argument, for the sink.
struct Writer
{
    VipsRegionWrite write;
    void* a;
};

// libvips takes a write function's result for the errno of the failure and words it as such:
// a failure gives the errno of the call that failed (a full disk is "No space left on device",
// never "Unknown error -1"), or EIO when none is set.
int _writeWithErrno(VipsRegion* region, VipsRect* area, void* a)
{
    const Writer* writer = static_cast<const Writer*>(a);
    errno = 0;
    if (writer->write(region, area, writer->a) == 0)
        return 0;
    return errno > 0 ? errno : EIO;
}

} // namespace

void qor_codecs_register()
{
    for (auto type : kClassTypes)
        g_type_class_unref(g_type_class_ref(type()));
}

void qor_codecs_install()
{
    qor_layer_services().registerCodecClasses = qor_codecs_register;
    qor_layer_services().isPsd = qor_ispsd;
    qor_layer_services().bindPdfLibrary = qor_pdf_bind;
}

int64_t qor_codecs_budget()
{
    if (QorVips::GetMaxMemory() > 0)
        return QorVips::GetMaxMemory();
    if (QorVips::GetGlobalMemory() > 0)
        return QorVips::GetGlobalMemory();
    return kDefaultBudget;
}

int qor_sink_disc(VipsImage* image, VipsRegionWrite write, void* a)
{
    std::atomic<bool> failed{false};
    Writer writer{write, a};
    VipsImage* watched = vips_image_new();
    int result = -1;
    if (!vips_image_pipelinev(watched, VIPS_DEMAND_STYLE_ANY, image, nullptr) &&
        !vips_image_generate(watched, vips_start_one, _watchGenerate, vips_stop_one, image,
                             &failed))
        result = vips_sink_disc(watched, _writeWithErrno, &writer);
    g_object_unref(watched);
    return result || failed.load() ? -1 : 0;
}
