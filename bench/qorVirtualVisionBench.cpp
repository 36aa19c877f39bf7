// qorVirtualVisionBench.cpp (bench)
// The virtual-vision operation rendering one panel with a 10 x 10 model grid (gently warped)
// over a 2000 x 2000 photograph from a 2000 x 2000 design, against vips_mapim with bilinear
// interpolation mapping the design to the same size. "ratio" is ours over the baseline's time.

#include "QorBenchSupport.h"
#include "QorOperations.h"
#include "qorVirtualVision.h"

#include <vips/vips.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace
{

const int kSide = 2000;
const int kPoints = 10;

VipsImage* at72(VipsImage* image, double perInch)
{
    VipsImage* out = nullptr;
    vips_copy(image, &out, "xres", 72 / perInch, "yres", 72 / perInch, nullptr);
    g_object_unref(image);
    return out;
}

// One panel: a 10 x 10 model grid over the photograph with its inner points moved a little,
// and a regular texture grid over the design.
std::string modelFile()
{
    std::ostringstream model;
    std::ostringstream texture;
    const double step = double(kSide) / (kPoints - 1);
    for (int r = 0; r < kPoints; ++r)
        for (int c = 0; c < kPoints; ++c) {
            const bool inner = r > 0 && c > 0 && r < kPoints - 1 && c < kPoints - 1;
            const double wobble = inner ? ((r + c) % 3 - 1) * step * 0.1 : 0;
            if (r || c) {
                model << ';';
                texture << ';';
            }
            model << c * step + wobble << ',' << r * step - wobble;
            texture << c * step << ',' << r * step;
        }
    const std::string grid = "<Grid Rows=\"10\" Columns=\"10\">";
    const std::string path = scratchFolder("qorVirtualVisionBench") + "/model.xvm";
    std::ofstream(path) << "<VirtualVisionModel Resolution=\"72\" SizeX=\"2000\" SizeY=\"2000\">"
                           "<Panel Light=\"0\"><Texture Resolution=\"72\"/><ModelGrid>"
                        << grid << model.str() << "</Grid></ModelGrid><TextureGrid>" << grid
                        << texture.str() << "</Grid></TextureGrid></Panel></VirtualVisionModel>";
    return path;
}

void BM_OnePanel(benchmark::State& state)
{
    startVips("qorVirtualVisionBench", {qorVV_install});
    VipsImage* photo = at72(pattern(kSide, kSide, 3), 25.399999618530273);
    VipsImage* design = at72(pattern(kSide, kSide, 3), 25.4);
    const std::string path = modelFile();
    vvTxtrPrms record;
    std::memset(&record, 0, sizeof(record));
    record.mode = 1;
    record.scale = 1.0;
    VipsImage* index = nullptr;
    if (vips_xyz(&index, kSide, kSide, nullptr))
        vips_error_exit("xyz");

    compare(
        state,
        [&] {
            VipsImage* out = vips_image_new();
            VipsImage* textures[1] = {design};
            if (qor_virtualvision(photo, out, 1, textures, &record, path.c_str(), 0, 0, 0, 1.0,
                                  0, 0, 0x2))
                vips_error_exit("qor_virtualvision");
            readWhole(out);
            g_object_unref(out);
        },
        [&] {
            VipsImage* out = nullptr;
            if (vips_mapim(design, &out, index, "interpolate",
                           vips_interpolate_bilinear_static(), nullptr))
                vips_error_exit("mapim");
            readWhole(out);
            g_object_unref(out);
        });
    for (VipsImage* image : {photo, design, index})
        g_object_unref(image);
}

} // namespace

BENCHMARK(BM_OnePanel)->Unit(benchmark::kMillisecond)->Iterations(4);
