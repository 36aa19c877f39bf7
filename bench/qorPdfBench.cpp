// qorPdfBench.cpp (benchmarks)
// An A4 page at 300 dpi through "qorpdfload" (16-row strips from 2 MiB bands) against one
// whole-page pixmap of the interpreter at the same resolution, in the same process; reports
// ours / plain as "ratio"; its shapes filled, or each a clip that a rectangle fills. The memory benchmark reports the growth of peak resident memory of a
// 160 x 100 cm CMYK page drained through the loader ("peak_MiB", and per MiB of band memory as
// "budget_x"), against the interpreter drawing the same bands behind the same strip image and
// tile cache ("plain_MiB"; ours / plain as "ratio"). Two image pages at 600 dpi in 2 MiB bands
// against one whole-page pixmap: one image repeated 3 600 times at one size, and one image
// drawn at two sizes; the repeated image also with the copies along the edges cut by them; and
// one image drawn in a pattern's cells and large plain. Strips read from the library top-down,
// bottom-up and out of turn at a large budget against the same reading at 2 MiB. Many pages of
// one PDF read in turn: the peak growth of 300 pages against that of 10 ("ratio", target 2),
// each page's image dropped once read, or all kept open as a job's page collection keeps them.
// The 10 pages of the row run second find the library and libvips already set up by the first
// row: for its ratio, run that row in a process of its own (--benchmark_filter=...kept:1).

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

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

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

// A page of many shapes, so that both renderers have drawing to do; clipped, each shape is
// a clip that a rectangle fills.
std::string page(double width, double height, const char* name, bool clipped = false)
{
    FixturePage p;
    p.width = width;
    p.height = height;
    for (int i = 0; i < 400; ++i) {
        char shape[200];
        std::snprintf(shape, sizeof shape,
                      clipped ? "q %g %g %g rg %g %g m %g %g l %g %g l W n 0 0 %d %d re f Q "
                              : "%g %g %g rg %g %g m %g %g l %g %g l f ",
                      (i % 7) / 7.0, (i % 5) / 5.0, (i % 3) / 3.0,
                      double((i * 37) % int(width)), double((i * 53) % int(height)),
                      double((i * 91) % int(width)), double((i * 13) % int(height)),
                      double((i * 29) % int(width)), double((i * 71) % int(height)), int(width),
                      int(height));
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
    const bool clipped = state.range(0) != 0;
    const std::string path = page(595, 842, clipped ? "a4-clipped.pdf" : "a4.pdf", clipped);
    const std::string settings = "<RenderPdfSettings><Dpi>300</Dpi><MaxBandMemory>2"
                                 "</MaxBandMemory></RenderPdfSettings>";
    compare(state, [&] {
        VipsImage* image = load(path, settings);
        drain(image);
        g_object_unref(image);
    }, [&] { plainPixmap(path, 300); });
}
BENCHMARK(BM_PdfLoadA4)->Arg(0)->Arg(1)->ArgName("clipped")->Iterations(3)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A page that draws one image object: an RGB image of w x h pixels, its samples a smooth
// pattern with some noise, placed as content says (named /I); cell, when given, is the content
// of a tiling pattern of 24 x 18 points (named /P) that may draw the image too.
std::string imagePage(double width, double height, int w, int h, const std::string& content,
                      const char* name, const std::string& cell = "")
{
    std::string samples(size_t(w) * size_t(h) * 3, '\0');
    uint32_t noise = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) {
                noise = noise * 1103515245u + 12345u;
                samples[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(k)] =
                    char((x * (k + 1) + y * (3 - k) + int(noise >> 28)) & 0xFF);
            }
    FixturePage p;
    p.width = width;
    p.height = height;
    p.content = content;
    p.resources = "/XObject << /I 5 0 R >>";
    if (!cell.empty())
        p.resources += " /Pattern << /P 6 0 R >>";
    const std::string image = "<< /Type /XObject /Subtype /Image /Width " + std::to_string(w) +
                              " /Height " + std::to_string(h) +
                              " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length " +
                              std::to_string(samples.size()) + " >>\nstream\n" + samples +
                              "\nendstream";
    const std::string path = scratchFolder(kProgram) + "/" + name;
    std::vector<std::string> objects = {image};
    if (!cell.empty())
        objects.push_back("<< /Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 "
                          "0 24 18] /XStep 24 /YStep 18 /Resources << /XObject << /I 5 0 R >> "
                          ">> /Length " + std::to_string(cell.size()) + " >>\nstream\n" +
                          cell + "\nendstream");
    std::ofstream(path, std::ios::binary) << pdfText({p}, "", objects);
    return path;
}

void imageBands(benchmark::State& state, const std::string& path)
{
    startCodecs();
    const std::string settings = "<RenderPdfSettings><Dpi>600</Dpi><MaxBandMemory>2"
                                 "</MaxBandMemory></RenderPdfSettings>";
    compare(state, [&] {
        VipsImage* image = load(path, settings);
        drain(image);
        g_object_unref(image);
    }, [&] { plainPixmap(path, 600); });
}

// One image repeated at one size, 60 x 60 times: the repeating design; with an offset of half
// a copy, the copies along the page's edges are cut by it.
void BM_PdfRepeatedImage(benchmark::State& state)
{
    const bool cut = state.range(0) != 0;
    std::string content;
    for (int row = 0; row < 60 + cut; ++row)
        for (int column = 0; column < 60 + cut; ++column) {
            char place[96];
            std::snprintf(place, sizeof place, "q 6 0 0 6 %d %d cm /I Do Q ",
                          column * 6 - 3 * cut, row * 6 - 3 * cut);
            content += place;
        }
    imageBands(state, imagePage(360, 360, 200, 200, content,
                                cut ? "repeated-image-cut.pdf" : "repeated-image.pdf"));
}
BENCHMARK(BM_PdfRepeatedImage)->Arg(0)->Arg(1)->ArgName("cut")->Iterations(3)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One image drawn small twelve times, then large twice: two subsampling levels.
void BM_PdfImageAtTwoSizes(benchmark::State& state)
{
    std::string content;
    for (int i = 0; i < 12; ++i) {
        char place[96];
        std::snprintf(place, sizeof place, "q 24 0 0 18 %d %d cm /I Do Q ", 6 + (i % 6) * 30,
                      6 + (i / 6) * 24);
        content += place;
    }
    content += "q 72 0 0 54 10 60 cm /I Do Q q 72 0 0 54 100 60 cm /I Do Q";
    imageBands(state, imagePage(190, 120, 1200, 900, content, "image-two-sizes.pdf"));
}
BENCHMARK(BM_PdfImageAtTwoSizes)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// The image in the cells of a pattern that fills the page, then drawn large twice plain.
void BM_PdfImageInPatternAndPlain(benchmark::State& state)
{
    const std::string content = "/Pattern cs /P scn 0 0 190 120 re f "
                                "q 72 0 0 54 10 60 cm /I Do Q q 72 0 0 54 100 60 cm /I Do Q";
    imageBands(state, imagePage(190, 120, 1200, 900, content, "image-in-pattern.pdf",
                                "q 20 0 0 15 2 1.5 cm /I Do Q"));
}
BENCHMARK(BM_PdfImageInPatternAndPlain)->Iterations(3)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Strips read straight from the library: rows of `rows` at a time, top-down, bottom-up or
// with each group of four strips in another turn (as four threads ask for them); each reading
// at the budget against the same reading at 2 MiB in the same process ("ratio").
enum StripTurn { kTopDown, kBottomUp, kFourThreads };

void readStrips(const std::string& path, const std::string& look, int bandMiB, int rows,
                StripTurn turn)
{
    const QorPdfFunctions* pdf = qor_pdf_library();
    const std::string settings = "<RenderPdfSettings>" + look + "<MaxBandMemory>" +
                                 std::to_string(bandMiB) + "</MaxBandMemory></RenderPdfSettings>";
    qorPDF_RENDERER* r = pdf->createRenderer(path.c_str(), settings.c_str(), 0);
    int model = 0, channels = 0, bits = 0, width = 0, height = 0;
    float rx = 0, ry = 0;
    size_t rowBytes = 0;
    if (!r || pdf->getSizes(r, &model, &channels, &bits, &rx, &ry, &width, &height, &rowBytes))
        vips_error_exit("no renderer");
    std::vector<int> starts;
    for (int y = 0; y < height; y += rows)
        starts.push_back(y);
    if (turn == kBottomUp)
        std::reverse(starts.begin(), starts.end());
    if (turn == kFourThreads)
        for (size_t i = 0; i + 4 <= starts.size(); i += 4) {
            std::swap(starts[i], starts[i + 2]);
            std::swap(starts[i + 1], starts[i + 3]);
            std::swap(starts[i + 2], starts[i + 3]);
        }
    std::vector<uint8_t> strip(size_t(rows) * rowBytes);
    for (int y : starts)
        if (pdf->getRect(r, 0, y, width, std::min(rows, height - y), strip.data()))
            vips_error_exit("strip at %d", y);
    benchmark::DoNotOptimize(strip.data());
    pdf->closeRenderer(&r);
}

void BM_PdfStrips(benchmark::State& state)
{
    startCodecs();
    const bool large = state.range(0) != 0;
    const int bandMiB = int(state.range(1));
    const auto turn = StripTurn(state.range(2));
    const int rows = turn == kBottomUp ? 7 : 16;
    const std::string path = large ? page(160 / 2.54 * 72, 100 / 2.54 * 72, "strips-large.pdf")
                                   : page(595, 842, "strips-a4.pdf");
    const std::string look = large ? "<Dpi>150</Dpi><Colorspace>CMYK</Colorspace>"
                                   : "<Dpi>200</Dpi>";
    compare(state, [&] { readStrips(path, look, bandMiB, rows, turn); },
            [&] { readStrips(path, look, 2, rows, turn); });
}
BENCHMARK(BM_PdfStrips)
    ->Args({0, 96, kTopDown})->Args({0, 96, kBottomUp})->Args({0, 96, kFourThreads})
    ->Args({0, 8, kBottomUp})
    ->Args({1, 96, kTopDown})->Args({1, 96, kBottomUp})->Args({1, 96, kFourThreads})
    ->Args({1, 16, kBottomUp})->Args({1, 16, kFourThreads})
    ->ArgNames({"large", "bandMiB", "turn"})->Iterations(3)->UseRealTime()
    ->Unit(benchmark::kSecond);

const int kStripRows = 16;

// The plain path of the memory benchmark: the interpreter draws the page in bands as high as
// ours into one band pixmap (CMYK and coverage, 8 bits), and 16-row strips are cut from it,
// inverted (and widened to 16 bits) as the loader does.
class PlainBands
{
public:
    PlainBands(const std::string& path, double dpi, int bits, int64_t bandMemory)
        : mBits(bits)
    {
        mContext = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
        fz_register_document_handlers(mContext);
        fz_set_aa_level(mContext, 0);
        mDocument = fz_open_document(mContext, path.c_str());
        fz_page* page = fz_load_page(mContext, mDocument, 0);
        const fz_rect bounds = fz_bound_page(mContext, page);
        mList = fz_new_display_list_from_page(mContext, page);
        fz_drop_page(mContext, page);
        const double zoom = std::ceil(dpi) / 72.0;
        mWidth = int(std::floor((bounds.x1 - bounds.x0) / 72.0 * std::ceil(dpi) + 0.5));
        mHeight = int(std::floor((bounds.y1 - bounds.y0) / 72.0 * std::ceil(dpi) + 0.5));
        mCtm = fz_concat(fz_translate(-bounds.x0, -bounds.y0), fz_scale(float(zoom), float(zoom)));
        const int64_t rows = bandMemory / (int64_t(mWidth) * kBands * (bits / 8));
        mBandRows = int(std::max<int64_t>(64, rows - rows % 64));
    }
    ~PlainBands()
    {
        fz_drop_pixmap(mContext, mBand);
        fz_drop_display_list(mContext, mList);
        fz_drop_document(mContext, mDocument);
        fz_drop_context(mContext);
    }

    // Loaded as the loader does: a strip image behind a tile cache, read straight through.
    VipsImage* Load()
    {
        VipsImage* strips = vips_image_new();
        vips_image_init_fields(strips, mWidth, mHeight, kBands,
                               mBits == 16 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR,
                               VIPS_CODING_NONE, VIPS_INTERPRETATION_CMYK, 1, 1);
        VipsImage* cached = nullptr;
        const int64_t stripBytes = int64_t(kStripRows) * mWidth * kBands * (mBits / 8);
        const int tiles = qor_pdf_cache_tiles(mWidth, mHeight, kBands * (mBits / 8), stripBytes,
                                              qor_codecs_budget(), 2 * vips_concurrency_get());
        if (vips_image_pipelinev(strips, VIPS_DEMAND_STYLE_FATSTRIP, nullptr) ||
            vips_image_generate(strips, _start, _fill, _stop, this, nullptr) ||
            vips_tilecache(strips, &cached, "tile_width", mWidth, "tile_height", kStripRows,
                           "max_tiles", tiles, "threaded", FALSE, "persistent", TRUE, nullptr))
            vips_error_exit("plain strips");
        g_object_unref(strips);
        return cached;
    }

private:
    static const int kBands = 5;

    static void* _start(VipsImage*, void* a, void*)
    {
        const auto* p = static_cast<const PlainBands*>(a);
        return g_malloc(size_t(kStripRows) * size_t(p->mWidth) * kBands * size_t(p->mBits / 8));
    }
    static int _stop(void* seq, void*, void*)
    {
        g_free(seq);
        return 0;
    }
    static int _fill(VipsRegion* region, void* seq, void* a, void*, gboolean*)
    {
        auto* p = static_cast<PlainBands*>(a);
        const VipsRect& r = region->valid;
        const size_t pixelBytes = size_t(kBands) * size_t(p->mBits / 8);
        const size_t rowBytes = size_t(p->mWidth) * pixelBytes;
        auto* strip = static_cast<uint8_t*>(seq);
        for (int y = r.top / kStripRows * kStripRows; y < VIPS_RECT_BOTTOM(&r); y += kStripRows) {
            const int rows = std::min(kStripRows, p->mHeight - y);
            p->_strip(y, rows, strip);
            for (int row = std::max(r.top, y); row < std::min(VIPS_RECT_BOTTOM(&r), y + rows);
                 ++row) {
                const uint8_t* src = strip + size_t(row - y) * rowBytes;
                VipsPel* dst = VIPS_REGION_ADDR(region, 0, row);
                for (size_t i = 0; i < rowBytes; ++i)
                    dst[i] = VipsPel(src[i] ^ 0xFF);
            }
        }
        return 0;
    }

    // Rows [y, y + rows) at the output depth, from the band that holds them.
    void _strip(int y, int rows, uint8_t* out)
    {
        if (!mBand || y < mBandY || y + rows > mBandY + mBandRows) {
            mBandY = y;
            if (!mBand)
                mBand = fz_new_pixmap_with_bbox(mContext, fz_device_cmyk(mContext),
                                                {0, y, mWidth, y + mBandRows}, nullptr, 1);
            fz_pixmap* band = mBand;
            band->x = 0;
            band->y = y;
            fz_clear_pixmap(mContext, band);
            fz_device* dev = fz_new_draw_device(mContext, fz_identity, band);
            fz_run_display_list(mContext, mList, dev, mCtm,
                                fz_rect_from_irect({0, y, mWidth, y + mBandRows}), nullptr);
            fz_close_device(mContext, dev);
            fz_drop_device(mContext, dev);
        }
        const size_t count = size_t(rows) * size_t(mWidth) * kBands;
        const uint8_t* src = mBand->samples + size_t(y - mBandY) * size_t(mBand->stride);
        if (mBits == 16) {
            auto* wide = reinterpret_cast<uint16_t*>(out);
            for (size_t i = 0; i < count; ++i)
                wide[i] = uint16_t(src[i] * 257);
        }
        else
            std::memcpy(out, src, count);
    }

    fz_context* mContext = nullptr;
    fz_document* mDocument = nullptr;
    fz_display_list* mList = nullptr;
    fz_pixmap* mBand = nullptr;
    fz_matrix mCtm;
    int mWidth = 0, mHeight = 0, mBandRows = 0, mBandY = 0, mBits = 8;
};

void BM_PeakPdfLoadLarge(benchmark::State& state)
{
    startCodecs();
    const std::string path = page(160 / 2.54 * 72, 100 / 2.54 * 72, "large.pdf");
    const int bandMiB = int(state.range(0));
    const int bits = int(state.range(1));
    const std::string settings = "<RenderPdfSettings><Dpi>300</Dpi><Colorspace>CMYK"
                                 "</Colorspace><BitsPerComponent>" + std::to_string(bits) +
                                 "</BitsPerComponent><MaxBandMemory>" +
                                 std::to_string(bandMiB) + "</MaxBandMemory></RenderPdfSettings>";
    QorVips::SetMaxMemory(64UL * 1024 * 1024);
    qor_measure_peaks(state, bandMiB <= 2 ? 160 : 1.5 * bandMiB, [&] {
        VipsImage* image = load(path, settings);
        drain(image);
        g_object_unref(image);
    }, [&] {
        PlainBands plain(path, 300, bits, int64_t(bandMiB) << 20);
        VipsImage* image = plain.Load();
        drain(image);
        g_object_unref(image);
    });
    const double peak = state.counters["peak_MiB"].value;
    state.counters["budget_x"] = peak / bandMiB;
    state.counters["ratio"] = peak / state.counters["plain_MiB"].value;
    QorVips::SetMaxMemory(0);
}
BENCHMARK(BM_PeakPdfLoadLarge)->Args({2, 8})->Args({96, 8})->Args({96, 16})
    ->ArgNames({"bandMiB", "bits"})->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// One document of `pages` A4 pages of shapes.
std::string manyPages(int pages)
{
    FixturePage p;
    p.width = 595;
    p.height = 842;
    for (int i = 0; i < 60; ++i) {
        char shape[160];
        std::snprintf(shape, sizeof shape, "%g %g %g rg %d %d 120 90 re f ", (i % 7) / 7.0,
                      (i % 5) / 5.0, (i % 3) / 3.0, (i * 37) % 475, (i * 53) % 752);
        p.content += shape;
    }
    const std::string path = scratchFolder(kProgram) + "/pages" + std::to_string(pages) + ".pdf";
    std::ofstream(path, std::ios::binary) << pdfText(std::vector<FixturePage>(size_t(pages), p));
    return path;
}

// Every page read whole at 72 dpi through the loader, one page after another.
void readPages(const std::string& path, int pages, bool keep)
{
    const char settings[] = "<RenderPdfSettings><Dpi>72</Dpi><MaxBandMemory>2</MaxBandMemory>"
                            "</RenderPdfSettings>";
    std::vector<VipsImage*> kept;
    for (int i = 0; i < pages; ++i) {
        VipsImage* image = nullptr;
        if (vips_call("qorpdfload", path.c_str(), &image, "page", i, "xmlSettings", settings,
                      nullptr))
            vips_error_exit("qorpdfload");
        drain(image);
        if (keep)
            kept.push_back(image);
        else
            g_object_unref(image);
    }
    for (VipsImage* image : kept)
        g_object_unref(image);
}

void BM_PeakPdfManyPages(benchmark::State& state)
{
    startCodecs();
    const bool keep = state.range(0) != 0;
    const std::string few = manyPages(10), many = manyPages(300);
    for (auto _ : state) {
        const int64_t peakFew = qor_peak_rss_growth([&] { readPages(few, 10, keep); });
        const int64_t peakMany = qor_peak_rss_growth([&] { readPages(many, 300, keep); });
        state.counters["peak10_MiB"] = qor_mib(peakFew);
        state.counters["peak300_MiB"] = qor_mib(peakMany);
        state.counters["ratio"] = double(peakMany) / double(std::max<int64_t>(peakFew, 1));
        state.counters["target"] = 2;
    }
}
BENCHMARK(BM_PeakPdfManyPages)->Arg(0)->Arg(1)->ArgName("kept")->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kSecond);

} // namespace
