// qorPageComposeBench.cpp (benchmarks)
// The page image against one plain many-image insert of the same object images onto the same
// canvas: building the pipeline of a 1 000-object page, and computing a 4000 x 4000 page of 200
// objects. The objects answer prepared images, so what is measured is the composition.
// Then one source placed many times, through real jobs: a 5000 x 5000 page of 1 000 placements
// of one 500 x 500 TIFF against the same placements of 50 distinct sources, and 2 000
// placements against 1 000, at the source's own size and scaled. Last, placements of a source
// with transparency against the same placements of its opaque flatten, time and peak memory:
// 100 at its own size and reduced, 300 and 2 000 enlarged and turned, 300 of 60 sizes or 60
// angles. And 2 000 tiny opaque placements on a small page against 100 of them.

#include "NPath.h"
#include "NRipEngine.h"
#include "NRipJob.h"
#include "NRipObject.h"
#include "NRipPage.h"
#include "NXML.h"
#include "QorBenchSupport.h"
#include "QorCodecs.h"
#include "QorPackage.h"
#include "QorPeakRss.h"
#include "QorVImage.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const int kSide = 4000;
const int kObjectSide = 64;

// libvips with the system's own operations and loaders, once.
void startBench()
{
    startVips("qorPageComposeBench", {
        [] { qor_load_plugin("ondrel"); },
        [] {
            qor_codecs_install();
            qor_codecs_register();
        },
    });
}

// A placed object whose refactor only makes its working copy and whose image is given.
class BenchObject : public NRipObject
{
public:
    BenchObject(NDataContainer* data, const QorVImage& image) : NRipObject(data, nullptr),
        image(image)
    {
    }
    using NRipObject::CreateImage;
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override
    {
        return _getById(1) ? 0 : NRipBaseObject::Refactor(flags, scope);
    }
    QorVImage CreateImage(QorVTransform*) override { return image; }

private:
    QorVImage image;
};

// A 4000 x 4000 RGB page at 72 dpi under a real job, with `count` objects of 64 x 64 pixels
// on a grid, and the same images and places for the plain insert.
struct Scene
{
    explicit Scene(int count)
    {
        startBench();
        NXML description;
        description.SetAsString("<Job><Output><ResolutionX>72</ResolutionX>"
                                "<ResolutionY>72</ResolutionY><ResolutionUnits>dpi"
                                "</ResolutionUnits><Space>RGB</Space></Output></Job>");
        job = std::make_unique<NRipJob>(&description, folder, nullptr, nullptr, nullptr);
        job->OutputAddr()->Refactor(0, nullptr);

        NXML pageXML;
        pageXML.SetAsString("<Page width=\"4000\" height=\"4000\"/>");
        page = std::make_unique<NRipPage>();
        page->SetParent(job.get());
        page->SetData(&pageXML);

        const int perRow = kSide / kObjectSide;
        for (int i = 0; i < count; ++i) {
            const int x = (i % perRow) * kObjectSide;
            const int y = (i / perRow % perRow) * kObjectSide;
            NXML objectXML;
            objectXML.SetAsString("<Object Id=\"" + std::to_string(i + 1) + "\" left=\"" +
                                  std::to_string(x) + "\" top=\"" + std::to_string(y) +
                                  "\" width=\"64\" height=\"64\"/>");
            // Each object's image in memory, as a cached source is: both sides read them.
            VipsImage* detail = pattern(kObjectSide, kObjectSide, 3);
            const QorVImage image = QorVImage(detail).write();
            g_object_unref(detail);
            page->PushBack(new BenchObject(&objectXML, image));
            images.push_back(image);
            xs.push_back(x);
            ys.push_back(y);
        }
        page->Refactor(0, nullptr);
    }

    QorVImage plain() const
    {
        QorVImage canvas;
        canvas = canvas.qorWhiteRgb(kSide, kSide, 3, 72 / 25.4, 72 / 25.4, 8);
        return canvas.qorInsertMany(const_cast<QorVImage*>(images.data()),
                                    const_cast<int*>(xs.data()), const_cast<int*>(ys.data()),
                                    static_cast<int>(images.size()));
    }

    NPath folder;
    std::unique_ptr<NRipJob> job;
    std::unique_ptr<NRipPage> page;
    std::vector<QorVImage> images;
    std::vector<int> xs;
    std::vector<int> ys;
};

template <class Make>
double timed(Make make, bool evaluate)
{
    const Clock::time_point t0 = Clock::now();
    QorVImage image = make();
    if (evaluate)
        image = image.write();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!image.isValid())
        throw std::runtime_error("no image");
    return seconds;
}

void compare(benchmark::State& state, int count, bool evaluate)
{
    Scene scene(count);
    // libvips makes its operation classes on their first call, once a process: made here, so
    // that the side that happens to go first is not charged for both. What the page keeps of
    // its objects is still made in its first turn.
    if (!scene.plain().isValid())
        throw std::runtime_error("no image");
    const auto result = takeTurns(
        state,
        [&] {
            // The page keeps its last image; dropped untimed, as the plain side drops its own.
            scene.page->DisposeImage();
            return timed(
                [&] { return scene.page->CreateImage(static_cast<QorVTransform*>(nullptr)); },
                evaluate);
        },
        [&] { return timed([&] { return scene.plain(); }, evaluate); });
    const double n = double(state.iterations());
    state.counters["page_ms"] = result.first / n * 1e3;
    state.counters["insert_ms"] = result.second / n * 1e3;
    state.counters["ratio"] = result.first / result.second;
}

// The pipeline alone, 1 000 objects: at most 1.5 times the plain insert.
void BM_PagePipelineBuild(benchmark::State& state)
{
    compare(state, 1000, false);
}
BENCHMARK(BM_PagePipelineBuild)->Unit(benchmark::kMillisecond)->Iterations(20);

// Every pixel of a 4000 x 4000 page of 200 objects: at most 1.1 times the plain insert.
void BM_PageEvaluate(benchmark::State& state)
{
    compare(state, 200, true);
}
BENCHMARK(BM_PageEvaluate)->Unit(benchmark::kMillisecond)->Iterations(6);

// ---- one source placed many times ----------------------------------------------------------

const int kPlacedPage = 5000;
const int kPlacedSource = 500;
const int kDistinctSources = 50;

// The k-th source: a 500 x 500 RGB TIFF at 72 dpi, so that it shows at its own size.
std::string placedSource(int k)
{
    const std::string path =
        scratchFolder("qorPageComposeBench") + "/placed-" + std::to_string(k) + ".tif";
    return writtenOnce(
        path,
        [] {
            VipsImage* image = pattern(kPlacedSource, kPlacedSource);
            image->Xres = image->Yres = 72 / 25.4;
            return image;
        },
        [](VipsImage* image, const char* file) { return vips_tiffsave(image, file, nullptr); });
}

// A one-page job of `placements` objects on `sources` sources in turn, spread over the page and
// overlapping; scaled objects are drawn at 0.8 of their source's size.
std::string placedJob(int placements, int sources, bool scaled)
{
    std::string text = "<Job><Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
                       "<Space>RGB</Space></Output><Sources>";
    for (int k = 0; k < sources; ++k)
        text += "<Source Id=\"" + std::to_string(k + 1) + "\" URL=\"" + placedSource(k) +
                "\"/>";
    text += "</Sources><Layout><Page Id=\"1\" width=\"" + std::to_string(kPlacedPage) +
            "\" height=\"" + std::to_string(kPlacedPage) + "\"><Objects>";
    const std::string size = scaled ? " width=\"400\" height=\"400\"" : "";
    for (int i = 0; i < placements; ++i) {
        const int shift = i / 100 * 37 % 450;
        text += "<Object Id=\"" + std::to_string(i + 1) + "\" SourceID=\"" +
                std::to_string(i % sources + 1) + "\" left=\"" +
                std::to_string(i % 10 * 450 + shift) + "\" top=\"" +
                std::to_string(i / 10 % 10 * 450 + shift) + "\"" + size + "/>";
    }
    return text + "</Objects></Page></Layout></Job>";
}

// Seconds to compose the job's page and compute every pixel of it; the job is loaded untimed.
double placedSeconds(const std::string& text, int side = kPlacedPage)
{
    NXML document;
    if (!document.SetAsString(text))
        throw std::runtime_error("job text");
    NPath folder(scratchFolder("qorPageComposeBench") + "/");
    NRipJob job(&document, folder, nullptr, nullptr, nullptr);
    NRipEngine engine(&job, nullptr);
    const Clock::time_point t0 = Clock::now();
    QorVImage page = engine.GetFromCollection(0);
    if (!page.isValid() || page.Xsize() != side || page.Ysize() != side)
        throw std::runtime_error("no page");
    readWhole(page.image());
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Ours against plain in turns, after one untimed run of each.
void placedTurns(benchmark::State& state, const std::string& ours, const std::string& plain)
{
    placedSeconds(ours);
    placedSeconds(plain);
    const auto [oursTotal, plainTotal] = takeTurns(
        state, [&] { return placedSeconds(ours); }, [&] { return placedSeconds(plain); });
    const double n = double(state.iterations());
    state.counters["ours_s"] = oursTotal / n;
    state.counters["plain_s"] = plainTotal / n;
    state.counters["ratio"] = oursTotal / plainTotal;
}

// 1 000 placements of one source against the same placements of 50 distinct sources: at most
// 1.5 (argument 1 scales the placements).
void BM_OneSourcePlacedMany(benchmark::State& state)
{
    startBench();
    const bool scaled = state.range(0) != 0;
    placedTurns(state, placedJob(1000, 1, scaled), placedJob(1000, kDistinctSources, scaled));
}
BENCHMARK(BM_OneSourcePlacedMany)->Arg(0)->Arg(1)->Iterations(4)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// 2 000 placements of one source against 1 000: at most 2.5.
void BM_OneSourcePlacedManyGrowth(benchmark::State& state)
{
    startBench();
    const bool scaled = state.range(0) != 0;
    placedTurns(state, placedJob(2000, 1, scaled), placedJob(1000, 1, scaled));
}
BENCHMARK(BM_OneSourcePlacedManyGrowth)->Arg(0)->Arg(1)->Iterations(4)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// ---- placements with transparency --------------------------------------------------------

// A 500 x 500 PNG at 72 dpi with a transparency ramp across it, or its flatten on white.
std::string transparencySource(bool alpha)
{
    const std::string path = scratchFolder("qorPageComposeBench") + "/ramp" +
                             (alpha ? "" : "-flat") + ".png";
    return writtenOnce(
        path,
        [alpha] {
            VipsImage* colour = pattern(kPlacedSource, kPlacedSource, 3);
            VipsImage *xyz = nullptr, *x = nullptr, *ramp = nullptr, *joined = nullptr;
            if (vips_xyz(&xyz, kPlacedSource, kPlacedSource, nullptr) ||
                vips_extract_band(xyz, &x, 0, nullptr) ||
                vips_linear1(x, &ramp, 255.0 / (kPlacedSource - 1), 0, "uchar", TRUE,
                             nullptr) ||
                vips_bandjoin2(colour, ramp, &joined, nullptr))
                vips_error_exit("ramp");
            joined->Type = VIPS_INTERPRETATION_sRGB;
            joined->Xres = joined->Yres = 72 / 25.4;
            VipsImage* out = joined;
            if (!alpha) {
                VipsArrayDouble* white = vips_array_double_newv(1, 255.0);
                if (vips_flatten(joined, &out, "background", white, nullptr))
                    vips_error_exit("flatten");
                vips_area_unref(VIPS_AREA(white));
                g_object_unref(joined);
            }
            for (VipsImage* im : {colour, xyz, x, ramp})
                g_object_unref(im);
            return out;
        },
        [](VipsImage* image, const char* file) { return vips_pngsave(image, file, nullptr); });
}

// How the placements are drawn: at the source's own size, reduced to 333 x 333, enlarged 1.1
// times, enlarged 1.1 times and turned 30 degrees, in 60 sizes from 300 to 595 in turn, or
// enlarged 1.1 times and turned by 60 angles from 5 to 300 degrees in turn.
enum PlacedSize { kOwnSize, kReduced, kEnlarged, kTurned, kMixed, kAngles };

// `placements` overlapping placements of one source on a 5000 x 5000 page.
std::string transparencyJob(int placements, bool alpha, PlacedSize size)
{
    std::string text = "<Job><Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
                       "<Space>RGB</Space></Output><Sources><Source Id=\"1\" URL=\"" +
                       transparencySource(alpha) + "\"/></Sources><Layout><Page Id=\"1\" width=\"" +
                       std::to_string(kPlacedPage) + "\" height=\"" +
                       std::to_string(kPlacedPage) + "\"><Objects>";
    const int sides[] = {kPlacedSource, 333, 550, 550, 0, 550};
    for (int i = 0; i < placements; ++i) {
        const std::string side = std::to_string(size == kMixed ? 300 + i % 60 * 5 : sides[size]);
        text += "<Object Id=\"" + std::to_string(i + 1) + "\" SourceID=\"1\" left=\"" +
                std::to_string(i * 37 % 4500) + "\" top=\"" + std::to_string(i * 53 % 4500) +
                "\" width=\"" + side + "\" height=\"" + side + "\">";
        if (size != kOwnSize)
            text += "<Transformations><Scale width=\"" + side + "\" height=\"" + side +
                    "\"/>" +
                    (size == kTurned   ? "<Rotate degrees=\"30\"/>"
                     : size == kAngles ? "<Rotate degrees=\"" + std::to_string(5 + i % 60 * 5) +
                                             "\"/>"
                                       : "") +
                    "</Transformations>";
        text += "</Object>";
    }
    return text + "</Objects></Page></Layout></Job>";
}

// Placements of a source with transparency against the same placements of its opaque flatten:
// time at most 3 times, peak memory at most twice plus 64 MiB ("peak_limit_MiB"), whatever the
// number of placements. Arguments: placements, PlacedSize.
void BM_TransparentPlacements(benchmark::State& state)
{
    startBench();
    const int placements = int(state.range(0));
    const auto size = PlacedSize(state.range(1));
    const std::string ours = transparencyJob(placements, true, size);
    const std::string plain = transparencyJob(placements, false, size);
    placedTurns(state, ours, plain);
    const double peak = qor_mib(qor_peak_rss_growth([&] { placedSeconds(ours); }));
    const double plainPeak = qor_mib(qor_peak_rss_growth([&] { placedSeconds(plain); }));
    state.counters["peak_MiB"] = peak;
    state.counters["plain_MiB"] = plainPeak;
    state.counters["peak_limit_MiB"] = 2 * plainPeak + 64;
    state.counters["peak_ratio"] = plainPeak > 0 ? peak / plainPeak : 0;
}
BENCHMARK(BM_TransparentPlacements)
    ->Args({100, kOwnSize})
    ->Args({100, kReduced})
    ->Args({300, kEnlarged})
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransparentPlacements)
    ->Args({300, kTurned})
    ->Args({300, kMixed})
    ->Args({300, kAngles})
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransparentPlacements)
    ->Args({2000, kEnlarged})
    ->Args({2000, kTurned})
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// ---- many tiny placements ------------------------------------------------------------------

const int kTinyPage = 400;

// `placements` placements of the opaque source reduced to 20 x 20 on a 400 x 400 page.
std::string tinyJob(int placements)
{
    std::string text = "<Job><Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
                       "<Space>RGB</Space></Output><Sources><Source Id=\"1\" URL=\"" +
                       transparencySource(false) + "\"/></Sources><Layout><Page Id=\"1\" width=\"" +
                       std::to_string(kTinyPage) + "\" height=\"" + std::to_string(kTinyPage) +
                       "\"><Objects>";
    for (int i = 0; i < placements; ++i)
        text += "<Object Id=\"" + std::to_string(i + 1) + "\" SourceID=\"1\" left=\"" +
                std::to_string(i * 37 % 390) + "\" top=\"" + std::to_string(i * 53 % 390) +
                "\" width=\"20\" height=\"20\"><Transformations><Scale width=\"20\" "
                "height=\"20\"/></Transformations></Object>";
    return text + "</Objects></Page></Layout></Job>";
}

// 2 000 tiny opaque placements against 100 of them on the same page: the peak stays within
// twice plus 64 MiB ("peak_limit_MiB"), as it grows with the page and not with its placements.
void BM_TinyPlacements(benchmark::State& state)
{
    startBench();
    const std::string ours = tinyJob(int(state.range(0)));
    const std::string plain = tinyJob(100);
    placedSeconds(ours, kTinyPage);
    placedSeconds(plain, kTinyPage);
    const auto [oursTotal, plainTotal] = takeTurns(
        state, [&] { return placedSeconds(ours, kTinyPage); },
        [&] { return placedSeconds(plain, kTinyPage); });
    const double n = double(state.iterations());
    state.counters["ours_s"] = oursTotal / n;
    state.counters["plain_s"] = plainTotal / n;
    const double peak = qor_mib(qor_peak_rss_growth([&] { placedSeconds(ours, kTinyPage); }));
    const double plainPeak =
        qor_mib(qor_peak_rss_growth([&] { placedSeconds(plain, kTinyPage); }));
    state.counters["peak_MiB"] = peak;
    state.counters["plain_MiB"] = plainPeak;
    state.counters["peak_limit_MiB"] = 2 * plainPeak + 64;
}
BENCHMARK(BM_TinyPlacements)->Arg(2000)->Iterations(2)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
