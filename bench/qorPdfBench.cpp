// qorPdfBench.cpp (benchmarks)
// An A4 page at 300 dpi through "qorpdfload" (16-row strips from 2 MiB bands) against one
// whole-page pixmap of the interpreter at the same resolution, in the same process; reports
// ours / plain as "ratio". The memory benchmark reports the growth of peak resident memory of a
// 160 x 100 cm CMYK page drained through the loader.

#include "../qorPDF/tests/PdfFixtures.h"
#include "QorBenchSupport.h"
#include "QorCodecs.h"
#include "QorPdf.h"
#include "QorPeakRss.h"
#include "QorVips.h"

extern "C" {
#include <mupdf/fitz.h>
}

#include <vips/vips.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace
{

const char kProgram[] = "qorPdf_bench";

void startCodecs()
{
    startVips(kProgram, {qor_codecs_install, qor_codecs_register});
    static const bool bound = [] {
        qor_pdf_set_library_folders({QOR_PDF_FOLDER});
        return qor_pdf_bind();
    }();
    if (!bound)
        vips_error_exit("libqorPDF.so not found");
}

// A page of many shapes, so that both renderers have drawing to do.
std::string page(double width, double height, const char* name)
{
    FixturePage p;
    p.width = width;
    p.height = height;
    for (int i = 0; i < 400; ++i) {
        char shape[160];
        std::snprintf(shape, sizeof shape, "%g %g %g rg %g %g m %g %g l %g %g l f ",
                      (i % 7) / 7.0, (i % 5) / 5.0, (i % 3) / 3.0,
                      double((i * 37) % int(width)), double((i * 53) % int(height)),
                      double((i * 91) % int(width)), double((i * 13) % int(height)),
                      double((i * 29) % int(width)), double((i * 71) % int(height)));
        p.content += shape;
    }
    const std::string path = scratchFolder(kProgram) + "/" + name;
    std::ofstream(path, std::ios::binary) << pdfText({p});
    return path;
}

VipsImage* load(const std::string& path, const std::string& settings)
{
    VipsImage* image = nullptr;
    if (vips_call("qorpdfload", path.c_str(), &image, "xmlSettings", settings.c_str(), nullptr))
        vips_error_exit("qorpdfload");
    return image;
}

void plainPixmap(const std::string& path, double dpi)
{
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    fz_register_document_handlers(ctx);
    fz_set_aa_level(ctx, 0);
    fz_document* doc = fz_open_document(ctx, path.c_str());
    fz_page* pg = fz_load_page(ctx, doc, 0);
    fz_pixmap* pix = fz_new_pixmap_from_page(ctx, pg, fz_scale(float(dpi / 72), float(dpi / 72)),
                                             fz_device_rgb(ctx), 1);
    benchmark::DoNotOptimize(pix->samples);
    fz_drop_pixmap(ctx, pix);
    fz_drop_page(ctx, pg);
    fz_drop_document(ctx, doc);
    fz_drop_context(ctx);
}

void BM_PdfLoadA4(benchmark::State& state)
{
    startCodecs();
    const std::string path = page(595, 842, "a4.pdf");
    const std::string settings = "<RenderPdfSettings><Dpi>300</Dpi><MaxBandMemory>2"
                                 "</MaxBandMemory></RenderPdfSettings>";
    compare(state, [&] {
        VipsImage* image = load(path, settings);
        drain(image);
        g_object_unref(image);
    }, [&] { plainPixmap(path, 300); });
}
BENCHMARK(BM_PdfLoadA4)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PeakPdfLoadLarge(benchmark::State& state)
{
    startCodecs();
    const std::string path = page(160 / 2.54 * 72, 100 / 2.54 * 72, "large.pdf");
    const int bandMiB = int(state.range(0));
    const std::string settings = "<RenderPdfSettings><Dpi>300</Dpi><Colorspace>CMYK"
                                 "</Colorspace><MaxBandMemory>" + std::to_string(bandMiB) +
                                 "</MaxBandMemory></RenderPdfSettings>";
    QorVips::SetMaxMemory(64UL * 1024 * 1024);
    qor_measure_peaks(state, bandMiB <= 2 ? 160 : 256, [&] {
        VipsImage* image = load(path, settings);
        drain(image);
        g_object_unref(image);
    });
    QorVips::SetMaxMemory(0);
}
BENCHMARK(BM_PeakPdfLoadLarge)->Arg(2)->Arg(96)->ArgNames({"bandMiB"})->Iterations(1)
    ->UseRealTime()->Unit(benchmark::kSecond);

} // namespace
