// qorVirtualVisionBench.cpp (bench)
// The virtual-vision operation rendering one panel with a 10 x 10 model grid (gently warped)
// over a 2000 x 2000 photograph from a 2000 x 2000 design, against vips_mapim with bilinear
// interpolation mapping the design through the same grid, blended over the same photograph
// where the panel covers it. "ratio" is ours over the baseline's time; "ours_cpu_s" and
// "plain_cpu_s" are the processor seconds each side used per run, over all threads.

#include "QorBenchSupport.h"
#include "QorOperations.h"
#include "qorVirtualVision.h"

#include <vips/vips.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

const double kStep = double(kSide) / (kPoints - 1);

double processorSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Runs work and adds the processor seconds it took to total.
template <class Work>
void counted(double& total, int& runs, Work work)
{
    const double start = processorSeconds();
    work();
    total += processorSeconds() - start;
    ++runs;
}

// A point of the model grid: the inner points are moved a little.
void modelPoint(int r, int c, double& x, double& y)
{
    const bool inner = r > 0 && c > 0 && r < kPoints - 1 && c < kPoints - 1;
    const double wobble = inner ? ((r + c) % 3 - 1) * kStep * 0.1 : 0;
    x = c * kStep + wobble;
    y = r * kStep - wobble;
}

// One panel: a 10 x 10 model grid over the photograph with its inner points moved a little,
// and a regular texture grid over the design.
std::string modelFile()
{
    std::ostringstream model;
    std::ostringstream texture;
    for (int r = 0; r < kPoints; ++r)
        for (int c = 0; c < kPoints; ++c) {
            if (r || c) {
                model << ';';
                texture << ';';
            }
            double x = 0, y = 0;
            modelPoint(r, c, x, y);
            model << x << ',' << y;
            texture << c * kStep << ',' << r * kStep;
        }
    const std::string grid = "<Grid Rows=\"10\" Columns=\"10\">";
    const std::string path = scratchFolder("qorVirtualVisionBench") + "/model.xvm";
    std::ofstream(path) << "<VirtualVisionModel Resolution=\"72\" SizeX=\"2000\" SizeY=\"2000\">"
                           "<Panel Light=\"0\"><Texture Resolution=\"72\"/><ModelGrid>"
                        << grid << model.str() << "</Grid></ModelGrid><TextureGrid>" << grid
                        << texture.str() << "</Grid></TextureGrid></Panel></VirtualVisionModel>";
    return path;
}

// Where (x, y) lies in the quadrilateral p (top-left, top-right, bottom-right, bottom-left) as
// bilinear coordinates; false when it lies outside.
bool inverseBilinear(const double (*p)[2], double x, double y, double& u, double& v)
{
    u = 0.5;
    v = 0.5;
    for (int i = 0; i < 12; ++i) {
        double f[2], du[2], dv[2];
        for (int k = 0; k < 2; ++k) {
            f[k] = (1 - u) * (1 - v) * p[0][k] + u * (1 - v) * p[1][k] + u * v * p[2][k]
                   + (1 - u) * v * p[3][k] - (k ? y : x);
            du[k] = (1 - v) * (p[1][k] - p[0][k]) + v * (p[2][k] - p[3][k]);
            dv[k] = (1 - u) * (p[3][k] - p[0][k]) + u * (p[2][k] - p[1][k]);
        }
        const double det = du[0] * dv[1] - du[1] * dv[0];
        if (det == 0)
            return false;
        u -= (f[0] * dv[1] - f[1] * dv[0]) / det;
        v -= (du[0] * f[1] - du[1] * f[0]) / det;
    }
    const double e = 1e-9;
    return u >= -e && u <= 1 + e && v >= -e && v <= 1 + e;
}

// The baseline's map through the same grid: per photograph pixel the design position its
// cell's texture sector gives (2 float bands), and where the panel covers the photograph (255).
void gridMap(VipsImage** index, VipsImage** inside)
{
    std::vector<float> xy(size_t(kSide) * kSide * 2, 0.0f);
    std::vector<uint8_t> covered(size_t(kSide) * kSide, 0);
    for (int r = 0; r + 1 < kPoints; ++r)
        for (int c = 0; c + 1 < kPoints; ++c) {
            double p[4][2];
            modelPoint(r, c, p[0][0], p[0][1]);
            modelPoint(r, c + 1, p[1][0], p[1][1]);
            modelPoint(r + 1, c + 1, p[2][0], p[2][1]);
            modelPoint(r + 1, c, p[3][0], p[3][1]);
            double x0 = kSide, x1 = 0, y0 = kSide, y1 = 0;
            for (const auto& q : p) {
                x0 = std::min(x0, q[0]);
                x1 = std::max(x1, q[0]);
                y0 = std::min(y0, q[1]);
                y1 = std::max(y1, q[1]);
            }
            for (int y = std::max(0, int(y0)); y < std::min(kSide, int(std::ceil(y1))); ++y)
                for (int x = std::max(0, int(x0)); x < std::min(kSide, int(std::ceil(x1)));
                     ++x) {
                    const size_t at = size_t(y) * kSide + size_t(x);
                    double u = 0, v = 0;
                    if (covered[at] || !inverseBilinear(p, x + 0.5, y + 0.5, u, v))
                        continue;
                    covered[at] = 255;
                    xy[at * 2] = float((c + u) * kStep - 0.5);
                    xy[at * 2 + 1] = float((r + v) * kStep - 0.5);
                }
        }
    VipsImage* map = vips_image_new_from_memory_copy(xy.data(), xy.size() * sizeof(float), kSide,
                                                     kSide, 2, VIPS_FORMAT_FLOAT);
    VipsImage* mask = vips_image_new_from_memory_copy(covered.data(), covered.size(), kSide,
                                                      kSide, 1, VIPS_FORMAT_UCHAR);
    if (!map || !mask)
        vips_error_exit("grid map");
    *index = map;
    *inside = mask;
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
    // The photograph is held in memory on both sides, as the engine hands it over.
    VipsImage* photoMemory = vips_image_copy_memory(photo);
    VipsImage* designMemory = vips_image_copy_memory(design);
    if (!photoMemory || !designMemory)
        vips_error_exit("copy_memory");
    g_object_unref(photo);
    g_object_unref(design);
    photo = photoMemory;
    design = designMemory;
    VipsImage *index = nullptr, *inside = nullptr;
    gridMap(&index, &inside);

    auto ours = [&] {
        VipsImage* out = vips_image_new();
        VipsImage* textures[1] = {design};
        if (qor_virtualvision(photo, out, 1, textures, &record, path.c_str(), 0, 0, 0, 1.0, 0, 0,
                              0x2))
            vips_error_exit("qor_virtualvision");
        readWhole(out);
        g_object_unref(out);
    };
    auto plain = [&] {
        VipsImage *mapped = nullptr, *out = nullptr;
        if (vips_mapim(design, &mapped, index, "interpolate", vips_interpolate_bilinear_static(),
                       nullptr)
            || vips_ifthenelse(inside, mapped, photo, &out, "blend", TRUE, nullptr))
            vips_error_exit("mapim");
        readWhole(out);
        g_object_unref(out);
        g_object_unref(mapped);
    };
    double oursCpu = 0, plainCpu = 0;
    int oursRuns = 0, plainRuns = 0;
    compare(
        state, [&] { counted(oursCpu, oursRuns, ours); },
        [&] { counted(plainCpu, plainRuns, plain); });
    state.counters["ours_cpu_s"] = oursCpu / std::max(oursRuns, 1);
    state.counters["plain_cpu_s"] = plainCpu / std::max(plainRuns, 1);
    for (VipsImage* image : {photo, design, index, inside})
        g_object_unref(image);
}

} // namespace

BENCHMARK(BM_OnePanel)->Unit(benchmark::kMillisecond)->Iterations(4);
