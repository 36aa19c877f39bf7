// qorTiffPageBench.cpp (benchmarks)
// A small page of a large striped TIFF through the engine: a 5000 x 5000 page showing the
// middle of a 20000 x 20000 deflate-strip RGB source, and a page of one pixel of it, read with
// qorRE_GetRect, against libvips' own reader cropping the same pixels as `vips crop` does
// (sequential) and writing them to memory. Each reports ours / plain as "ratio".

#include "QorEngineBenchSupport.h"

#include "qorRipEngine.h"

#include <string>
#include <vector>

namespace {

const char* const kProgram = "qorTiffPageBench";
const int kSource = 20000;
const int kOffset = 7500;

// The source: x * y mod 251, x + y and y, each mod 256, in deflate strips of 128 rows written by
// libvips, at 72 dpi stored in inches (exactly the page's resolution, so never resampled).
std::string source()
{
    return writtenOnce(
        scratchFolder(kProgram) + "/strips20000.tif",
        [] {
            VipsImage *xy = nullptr, *x = nullptr, *y = nullptr, *product = nullptr,
                      *wrappedProduct = nullptr, *sum = nullptr, *joined = nullptr,
                      *wrapped = nullptr, *out = nullptr;
            if (vips_xyz(&xy, kSource, kSource, nullptr) ||
                vips_extract_band(xy, &x, 0, nullptr) || vips_extract_band(xy, &y, 1, nullptr) ||
                vips_multiply(x, y, &product, nullptr) ||
                vips_remainder_const1(product, &wrappedProduct, 251, nullptr) ||
                vips_add(x, y, &sum, nullptr))
                vips_error_exit("source");
            VipsImage* bands[] = {wrappedProduct, sum, y};
            if (vips_bandjoin(bands, &joined, 3, nullptr) ||
                vips_remainder_const1(joined, &wrapped, 256, nullptr) ||
                vips_cast(wrapped, &out, VIPS_FORMAT_UCHAR, nullptr))
                vips_error_exit("source");
            for (VipsImage* image : {xy, x, y, product, wrappedProduct, sum, joined, wrapped})
                g_object_unref(image);
            out->Type = VIPS_INTERPRETATION_sRGB;
            out->Xres = out->Yres = 72 / 25.4;
            return out;
        },
        [](VipsImage* image, const char* path) {
            return vips_tiffsave(image, path, "compression",
                                 VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE, "resunit",
                                 VIPS_FOREIGN_TIFF_RESUNIT_INCH, nullptr);
        });
}

// A job at 72 dpi with one page of side x side pixels showing the source's pixels from
// (kOffset, kOffset), cut out by a Crop of the object.
CRipEngineData* pageOf(const std::string& path, int side)
{
    const std::string s = std::to_string(side) + "px", at = std::to_string(kOffset) + "px";
    const std::string text =
        "<Job><Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
        "<Space>RGB</Space><BitsPerComponent>8</BitsPerComponent></Output><Sources>"
        "<Source Id=\"1\" URL=\"" + path + "\"/></Sources><Layout><Page Id=\"1\" width=\"" + s +
        "\" height=\"" + s + "\"><Objects><Object Id=\"1\" SourceID=\"1\" left=\"0\" top=\"0\" "
        "width=\"" + s + "\" height=\"" + s + "\"><Transformations><Crop left=\"" + at +
        "\" top=\"" + at + "\" width=\"" + s + "\" height=\"" + s +
        "\"/></Transformations></Object></Objects></Page></Layout></Job>";
    CRipEngineData* handle =
        qorRE_CreateJob(text.c_str(), nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
    if (!handle)
        vips_error_exit("qorRE_CreateJob");
    return handle;
}

void readPage(CRipEngineData* handle, std::vector<unsigned char>& buffer)
{
    const re_RECT whole = {-1, -1, -1, -1};
    long size = long(buffer.size());
    int width = 0, height = 0;
    if (qorRE_GetRect(handle, &whole, buffer.data(), &size, &width, &height, 0) != 0)
        vips_error_exit("qorRE_GetRect");
    benchmark::DoNotOptimize(buffer.data());
}

// libvips' reader as `vips crop` runs it: the same pixels written to memory, kept in `keep`
// when given.
void plainCrop(const std::string& path, int side, std::vector<unsigned char>* keep = nullptr)
{
    VipsImage *in = nullptr, *cut = nullptr;
    if (vips_tiffload(path.c_str(), &in, "access", VIPS_ACCESS_SEQUENTIAL, nullptr) ||
        vips_crop(in, &cut, kOffset, kOffset, side, side, nullptr))
        vips_error_exit("crop");
    size_t size = 0;
    auto* pixels = static_cast<unsigned char*>(vips_image_write_to_memory(cut, &size));
    if (!pixels)
        vips_error_exit("crop");
    benchmark::DoNotOptimize(pixels);
    if (keep)
        keep->assign(pixels, pixels + size);
    g_free(pixels);
    g_object_unref(cut);
    g_object_unref(in);
}

// Each turn opens the job afresh, so that the source is opened and read as a render does.
void BM_SmallPageOfStripTiff(benchmark::State& state)
{
    startEngine(kProgram);
    const std::string path = source();
    const int side = int(state.range(0));
    std::vector<unsigned char> buffer(size_t(side) * side * 3), plain;
    auto ours = [&] {
        CRipEngineData* handle = pageOf(path, side);
        readPage(handle, buffer);
        qorRE_CloseJob(&handle);
    };
    // The page is the source's pixels, every sample, before anything is timed.
    ours();
    plainCrop(path, side, &plain);
    if (buffer != plain)
        vips_error_exit("the page is not the source's middle");
    compare(state, ours, [&] { plainCrop(path, side); });
    state.counters["target_ratio"] = 2;
}
BENCHMARK(BM_SmallPageOfStripTiff)->Arg(5000)->Arg(1)->ArgNames({"side"})->Iterations(3)
    ->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
