// CoreTransformsJobTest.cpp (qorRipEngine tests)
// The repeat, strip cache and band addition transforms inside real jobs loaded from text and
// rendered by the engine: the values that reach the repeat operation on a zoomed page, the
// strip cache following the zoom, and bands taken from another source of the job, compared
// with plain libvips on the same files.

#include "NRipBandAdditionTransform.h"
#include "NRipBandCountTransform.h"
#include "NRipCacheTransform.h"
#include "NRipEngine.h"
#include "NRipJob.h"
#include "NRipTransform.h"
#include "TransformTestSupport.h"

#include "NPath.h"
#include "NXML.h"
#include "QorPackage.h"
#include "QorRipEngineExceptions.h"
#include "QorVImage.h"

#include <vips/vips.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{

// The engine makes a font registry: fontconfig reads a configuration of the test's own, so
// that the system's configuration and font cache stay untouched.
class FontConfigEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        std::string pattern = std::filesystem::temp_directory_path() / "qorJobFonts-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        std::ofstream(folder + "/fonts.conf")
            << "<?xml version=\"1.0\"?>\n<fontconfig><cachedir>" << folder
            << "/cache</cachedir></fontconfig>\n";
        setenv("FONTCONFIG_FILE", (folder + "/fonts.conf").c_str(), 1);
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

private:
    std::string folder;
};

testing::Environment* const gFontConfig =
    testing::AddGlobalTestEnvironment(new FontConfigEnvironment);

// ---- A recording stand-in for the repeat operation ------------------------------------------

// The values of one call of "qor_rapport", in the operation's order, and its tile (not owned:
// it lives as long as the pipeline built on it).
struct RapportCall
{
    int dir, fHigh, fLow, repX, repY, offsetX, offsetY, width, height, flags;
    VipsImage* tile;
};

std::mutex gCallsLock;
std::vector<RapportCall> gCalls;
im_function* gRealRapport = nullptr;

int recordRapport(im_object* argv)
{
    RapportCall call;
    int* fields = &call.dir;
    for (int i = 0; i < 10; ++i)
        fields[i] = *static_cast<int*>(argv[2 + i]);
    call.tile = static_cast<VipsImage*>(argv[0]);
    {
        std::lock_guard<std::mutex> lock(gCallsLock);
        gCalls.push_back(call);
    }
    return gRealRapport->disp(argv);
}

// Registers, while it lives, a package whose "qor_rapport" records its values and then runs
// the real operation; the package is searched before the system's own.
class RecordingRapport
{
public:
    RecordingRapport()
    {
        gRealRapport = qor_find_function("qor_rapport");
        if (!gRealRapport)
            return;
        function = *gRealRapport;
        function.disp = &recordRapport;
        table[0] = &function;
        package = {const_cast<char*>("recording"), 1, table};
        registered = qor_register_package("recording", &package) == &package;
        clear();
    }
    ~RecordingRapport()
    {
        for (GSList* p = qor_plugin_list; p; p = p->next) {
            auto* plugin = static_cast<qor_plugin*>(p->data);
            if (plugin->pack != &package)
                continue;
            qor_plugin_list = g_slist_remove(qor_plugin_list, plugin);
            vips_free(plugin->name);
            vips_free(plugin);
            break;
        }
    }

    bool ok() const { return registered; }
    static void clear()
    {
        std::lock_guard<std::mutex> lock(gCallsLock);
        gCalls.clear();
    }
    static std::vector<RapportCall> calls()
    {
        std::lock_guard<std::mutex> lock(gCallsLock);
        return gCalls;
    }

private:
    im_function function{};
    im_function* table[1] = {};
    im_package package{};
    bool registered = false;
};

// A three-band sRGB image at 72 ppi; band b of pixel i is min(i mod 256 + 70 * b, 255).
QorVImage rgbImage(int width, int height)
{
    const QorVImage ramp = rampImage(width, height);
    return ramp.bandjoin(ramp.lin(1, 70)).bandjoin(ramp.lin(1, 140)).clip2fmt(0)
        .copy_set(VIPS_INTERPRETATION_sRGB, 72 / 25.4, 72 / 25.4, 0, 0);
}

// A three-band sRGB image at 72 ppi of one smooth period across and down, which repeats
// without an edge.
QorVImage periodicImage(int width, int height)
{
    // The pixels must outlive every image made from them: kept until the process ends.
    static std::list<std::vector<unsigned char>> buffers;
    std::vector<unsigned char>& pixels = buffers.emplace_back(size_t(width) * height * 3);
    const double turn = 2 * 3.14159265358979;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int b = 0; b < 3; ++b)
                pixels[(size_t(y) * width + x) * 3 + b] = static_cast<unsigned char>(
                    120 + 60 * std::sin(turn * x / width + b) * std::cos(turn * y / height));
    return QorVImage(pixels.data(), width, height, 3, vips::VImage::FMTUCHAR)
        .copy_set(VIPS_INTERPRETATION_sRGB, 72 / 25.4, 72 / 25.4, 0, 0);
}

// A three-band sRGB image at 72 ppi that varies slowly: band b of (x, y) is 4x + 5y + 40b.
QorVImage gradientImage(int width, int height)
{
    // The pixels must outlive every image made from them: kept until the process ends.
    static std::list<std::vector<unsigned char>> buffers;
    std::vector<unsigned char>& pixels = buffers.emplace_back(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int b = 0; b < 3; ++b)
                pixels[(size_t(y) * width + x) * 3 + b] =
                    static_cast<unsigned char>(4 * x + 5 * y + 40 * b);
    return QorVImage(pixels.data(), width, height, 3, vips::VImage::FMTUCHAR)
        .copy_set(VIPS_INTERPRETATION_sRGB, 72 / 25.4, 72 / 25.4, 0, 0);
}

// Plain libvips through its C interface, on files.
using VipsRef = std::unique_ptr<VipsImage, void (*)(VipsImage*)>;

VipsRef held(VipsImage* image)
{
    EXPECT_NE(image, nullptr) << vips_error_buffer();
    return VipsRef(image, [](VipsImage* i) {
        if (i)
            g_object_unref(i);
    });
}

VipsRef openFile(const std::string& file)
{
    return held(vips_image_new_from_file(file.c_str(), nullptr));
}

VipsRef extractBands(VipsImage* in, int first, int count)
{
    VipsImage* out = nullptr;
    vips_extract_band(in, &out, first, "n", count, nullptr);
    return held(out);
}

// The band stretched by the factors that bring it to width x height, bilinear, area at 0, 0.
VipsRef stretched(VipsImage* in, int width, int height)
{
    VipsImage* out = nullptr;
    VipsArrayInt* area = vips_array_int_newv(4, 0, 0, width, height);
    vips_affine(in, &out, double(width) / in->Xsize, 0, 0, double(height) / in->Ysize,
                "interpolate", vips_interpolate_bilinear_static(), "oarea", area, nullptr);
    vips_area_unref(VIPS_AREA(area));
    return held(out);
}

VipsRef resized(VipsImage* in, double scale)
{
    VipsImage* out = nullptr;
    vips_resize(in, &out, scale, "kernel", VIPS_KERNEL_LINEAR, nullptr);
    return held(out);
}

VipsRef joined(VipsImage* a, VipsImage* b)
{
    VipsImage* out = nullptr;
    vips_bandjoin2(a, b, &out, nullptr);
    return held(out);
}

std::vector<unsigned char> pixelsOf(const VipsRef& image)
{
    std::vector<unsigned char> pixels;
    size_t size = 0;
    void* data = image ? vips_image_write_to_memory(image.get(), &size) : nullptr;
    if (data)
        pixels.assign(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
    g_free(data);
    return pixels;
}

// A repeating object filling a page of that size from source 1, with its repeat description.
std::string rapportObject(int width, int height, const std::string& direction,
                          const std::string& high, const std::string& low)
{
    return "<Object Id=\"1\" SourceID=\"1\" left=\"0\" top=\"0\" width=\"" +
           std::to_string(width) + "\" height=\"" + std::to_string(height) +
           "\" repeat=\"rapport\"><RapportInfo direction=\"" + direction +
           "\" fraction_high=\"" + high + "\" fraction_low=\"" + low + "\"/></Object>";
}

// The class names of the object's chain on the engine's first page.
std::vector<std::string> chainOf(NRipEngine& engine)
{
    std::vector<std::string> names;
    while (NRipTransform* t = engine._getTransformAddr(0, 0, int(names.size())))
        names.push_back(t->GetRuntimeClass()->name);
    return names;
}

// An object showing source 1 at its natural size with one written transform.
std::string objectWith(const std::string& transform, int width, int height)
{
    return "<Object Id=\"1\" SourceID=\"1\" left=\"0\" top=\"0\" width=\"" +
           std::to_string(width) + "\" height=\"" + std::to_string(height) +
           "\"><Transformations>" + transform + "</Transformations></Object>";
}

std::string attribute(NRipBaseObject& element, const char* key)
{
    NString value;
    if (!element.AttributeForKey(key, value, 1))
        return "(absent)";
    return value.Data(4);
}

} // namespace

class CoreTransformsJobTest : public TransformTest
{
protected:
    void SetUp() override
    {
        TransformTest::SetUp();
        std::string pattern =
            std::filesystem::temp_directory_path() / "qorCoreTransformsJob-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override
    {
        engine.reset();
        job.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        TransformTest::TearDown();
    }

    std::string path(const std::string& name) const { return folder + "/" + name; }

    // Writes the image as a libvips file in the test's folder and gives its path.
    std::string source(const std::string& name, const QorVImage& image)
    {
        const std::string file = path(name);
        EXPECT_EQ(vips_image_write_to_file(image.image(), file.c_str(), nullptr), 0)
            << vips_error_buffer();
        return file;
    }

    // A job at 72 dpi in RGB of the given sources (Id, file) and one page of that size in
    // points holding the object element; rendered by an engine of the fixture.
    NRipEngine& render(const std::vector<std::pair<int, std::string>>& sources, int width,
                       int height, const std::string& object, unsigned long flags = 0)
    {
        std::string list;
        for (const auto& [id, file] : sources)
            list += "<Source Id=\"" + std::to_string(id) + "\" URL=\"" + file + "\"/>";
        const std::string text =
            "<Job><Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
            "<Space>RGB</Space></Output><Sources>" + list + "</Sources><Layout>"
            "<Page Id=\"1\" width=\"" + std::to_string(width) + "\" height=\"" +
            std::to_string(height) + "\"><Objects>" + object + "</Objects></Page></Layout></Job>";
        engine.reset();
        job.reset();
        std::unique_ptr<NXML> xml(makeXML(text));
        NPath base(folder + "/", 4);
        job = std::make_unique<NRipJob>(xml.get(), base, nullptr, nullptr, nullptr);
        job->SetFlags(flags);
        engine = std::make_unique<NRipEngine>(job.get(), nullptr);
        return *engine;
    }

    // The first transform of that kind in the object's chain of the engine's first page.
    template <class Kind>
    Kind* transformOf()
    {
        for (int i = 0;; ++i) {
            NRipTransform* t = engine->_getTransformAddr(0, 0, i);
            if (!t)
                return nullptr;
            if (auto* kind = dynamic_cast<Kind*>(t))
                return kind;
        }
    }

    std::string folder;
    std::unique_ptr<NRipJob> job;
    std::unique_ptr<NRipEngine> engine;
};

// A zoomed page repeats the tile zoomed to whole pixels, never the box at full size: one repeat
// reads the source at its own size just around the tile, the other fills the zoomed box with
// the zoomed tile, its drop in pixels zoomed with it and the job's flag passed on. The page is
// the repeat rendered whole brought to the zoomed box, although the zoomed period is rarely a
// whole number of pixels. Unzoomed, the repeat fills the box at full size.
TEST_F(CoreTransformsJobTest, ZoomedPageRepeatsTheZoomedTile)
{
    struct Case
    {
        const char* name;
        double zoom;
        const char* direction;
        const char* high;
        const char* low;
        unsigned long jobFlags;
        int zoomedHigh;
    };
    const Case cases[] = {
        {"unzoomed", 1, "0", "10", "0", 0, 10},
        {"global scale 2", 2, "0", "10", "0", 0, 20},
        {"global scale 0.5", 0.5, "1", "10", "0", 0, 5},
        {"global scale 0.3", 0.3, "1", "10", "0", 0, 3},
        {"global scale 0.3, no drop", 0.3, "0", "1", "1", 0, 1},
        {"a fraction of the tile", 2, "1", "1", "2", 0, 1},
        {"job flag", 0.5, "0", "10", "0", kJobRapportCache, 5},
    };
    RecordingRapport recording;
    ASSERT_TRUE(recording.ok());
    const int tileWidth = 300, tileHeight = 200, boxWidth = 1200, boxHeight = 800;
    const QorVImage source = periodicImage(tileWidth, tileHeight);
    const std::string tile = this->source("tile.v", source);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NRipEngine& e =
            render({{1, tile}}, boxWidth, boxHeight,
                   rapportObject(boxWidth, boxHeight, c.direction, c.high, c.low), c.jobFlags);
        ASSERT_TRUE(e.GetFromCollection(0).isValid());
        RecordingRapport::clear();
        ASSERT_EQ(e.SetZoom(c.zoom, c.zoom), 0);
        const QorVImage page = e.GetFromCollection(0);
        ASSERT_TRUE(page.isValid());
        const int width = int(boxWidth * c.zoom), height = int(boxHeight * c.zoom);
        ASSERT_EQ(page.Xsize(), width);
        ASSERT_EQ(page.Ysize(), height);

        const std::vector<RapportCall> calls = RecordingRapport::calls();
        const int dir = std::atoi(c.direction), high = std::atoi(c.high), low = std::atoi(c.low);
        const int flags = int(c.jobFlags);
        if (c.zoom == 1) {
            ASSERT_EQ(calls.size(), 1u);
            const RapportCall& call = calls[0];
            EXPECT_EQ(std::vector<int>({call.dir, call.fHigh, call.fLow, call.offsetX,
                                        call.offsetY, call.width, call.height, call.flags}),
                      std::vector<int>({dir, high, low, 0, 0, boxWidth, boxHeight, flags}));
            EXPECT_EQ(call.tile->Xsize, tileWidth);
        }
        else {
            ASSERT_EQ(calls.size(), 2u);
            // Around the tile, at the source's own size.
            const RapportCall& around = calls[0];
            EXPECT_EQ(std::vector<int>({around.dir, around.fHigh, around.fLow, around.flags}),
                      std::vector<int>({dir, high, low, flags}));
            EXPECT_EQ(around.tile->Xsize, tileWidth);
            EXPECT_LT(around.width, 2 * tileWidth);
            EXPECT_LT(around.height, 2 * tileHeight);
            // The zoomed box, of the zoomed tile.
            const RapportCall& repeat = calls[1];
            EXPECT_EQ(std::vector<int>({repeat.dir, repeat.fHigh, repeat.fLow, repeat.flags}),
                      std::vector<int>({dir, c.zoomedHigh, low, flags}));
            EXPECT_EQ(repeat.tile->Xsize, int(std::lround(tileWidth * c.zoom)));
            EXPECT_EQ(repeat.tile->Ysize, int(std::lround(tileHeight * c.zoom)));
            EXPECT_LE(repeat.width, width + 3);
            EXPECT_LE(repeat.height, height + 3);
        }

        const QorVImage whole =
            source.qorRapport(dir, low == 0 && high == 0 ? 1 : high, low, 0, 0, 0, 0, boxWidth,
                              boxHeight, 0)
                .write();
        VipsImage* resized = nullptr;
        ASSERT_EQ(vips_resize(whole.image(), &resized, c.zoom, nullptr), 0);
        const std::vector<unsigned char> want = pixelsOf(QorVImage(resized));
        g_object_unref(resized);
        const std::vector<unsigned char> got = pixelsOf(page);
        ASSERT_EQ(got.size(), want.size());
        double sum = 0;
        for (size_t i = 0; i < got.size(); ++i)
            sum += std::abs(int(got[i]) - int(want[i]));
        EXPECT_LE(sum / double(got.size()), 3.0);
    }
}

// With the job's flag, a zoom sets the strip cache before the repeat to automatic when zoomed
// out and switches it off otherwise; the page's pixels are those of the same job without it.
TEST_F(CoreTransformsJobTest, ZoomSwitchesTheStripCacheOfARepeat)
{
    struct Case
    {
        double zoom;
        const char* tiles;
        bool cached;
    };
    const Case cases[] = {{0.5, "-1", true}, {2, "0", false}, {1, "0", false}, {0.25, "-1", true}};
    const std::string tile = source("tile.v", rgbImage(60, 40));
    const std::string object = rapportObject(120, 80, "0", "10", "0");

    std::vector<std::vector<unsigned char>> plain;
    {
        NRipEngine& e = render({{1, tile}}, 120, 80, object);
        ASSERT_TRUE(e.GetFromCollection(0).isValid());
        EXPECT_EQ(chainOf(e), std::vector<std::string>{"NRipQorRapportTransform"});
        for (const Case& c : cases) {
            ASSERT_EQ(e.SetZoom(c.zoom, c.zoom), 0);
            const QorVImage page = e.GetFromCollection(0);
            ASSERT_TRUE(page.isValid());
            plain.push_back(pixelsOf(page));
        }
    }

    NRipEngine& e = render({{1, tile}}, 120, 80, object, kJobRapportCache);
    ASSERT_TRUE(e.GetFromCollection(0).isValid());
    EXPECT_EQ(chainOf(e),
              (std::vector<std::string>{"NRipCacheTransform", "NRipQorRapportTransform"}));
    // Until a zoom the count is automatic.
    ASSERT_NE(transformOf<NRipCacheTransform>(), nullptr);
    EXPECT_EQ(attribute(*transformOf<NRipCacheTransform>(), "Tiles"), "(absent)");
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.zoom);
        ASSERT_EQ(e.SetZoom(c.zoom, c.zoom), 0);
        const QorVImage page = e.GetFromCollection(0);
        ASSERT_TRUE(page.isValid());
        EXPECT_EQ(pixelsOf(page), plain[i]);

        NRipCacheTransform* cache = transformOf<NRipCacheTransform>();
        ASSERT_NE(cache, nullptr);
        EXPECT_EQ(attribute(*cache, "Tiles"), c.tiles);
        // The job's cache links by that count: a cache, or the input itself.
        const QorVImage in = rgbImage(60, 40);
        QorVImage out;
        ASSERT_EQ(cache->Link(in, out), 0);
        EXPECT_EQ(out.image() != in.image(), c.cached);
        EXPECT_EQ(pixelsOf(out), pixelsOf(in));
    }
}

// A band addition naming another source of the job appends its bands: what the transform
// made in the rendered job equals the object's file joined with those bands of the other
// file, taken and stretched by plain libvips.
TEST_F(CoreTransformsJobTest, BandsFromAnotherSourceMatchPlainLibvips)
{
    struct Case
    {
        const char* name;
        const char* element;
        int source;
        int first, count;
    };
    const Case cases[] = {
        {"one band", "<BandAddition SourceID=\"2\" channel=\"1\"/>", 2, 1, 1},
        {"a channel past the bands takes them all", "<BandAddition SourceID=\"2\" channel=\"5\"/>",
         2, 0, 3},
        {"no channel takes them all", "<BandAddition SourceID=\"2\">3</BandAddition>", 2, 0, 3},
        {"a grey one-band source", "<BandAddition SourceID=\"3\" channel=\"0\"/>", 3, 0, 1},
        {"a smaller source is stretched", "<BandAddition SourceID=\"4\" channel=\"2\"/>", 4, 2,
         1},
        {"a smaller source, all bands", "<BandAddition SourceID=\"4\"/>", 4, 0, 3},
        {"band count takes it the same way",
         "<BandCount SourceID=\"2\" channel=\"0\">2</BandCount>", 2, 0, 1},
    };
    const std::vector<std::pair<int, std::string>> files = {
        {1, source("object.v", gradientImage(40, 30))},
        {2, source("other.v", rgbImage(40, 30))},
        {3, source("grey.v", rampImage(40, 30))},
        {4, source("small.v", gradientImage(16, 12))},
    };
    const VipsRef object = openFile(files[0].second);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NRipEngine& e = render(files, 40, 30, objectWith(c.element, 40, 30));
        const QorVImage page = e.GetFromCollection(0);
        ASSERT_TRUE(page.isValid());
        NRipTransform* added = e._getTransformAddr(0, 0, 0);
        ASSERT_TRUE(dynamic_cast<NRipBandAdditionTransform*>(added) ||
                    dynamic_cast<NRipBandCountTransform*>(added));
        ASSERT_TRUE(added->GetPostImage() && added->GetPostImage()->isValid());
        const QorVImage& made = *added->GetPostImage();
        ASSERT_EQ(made.Bands(), 3 + c.count);
        ASSERT_EQ(made.Xsize(), 40);
        ASSERT_EQ(made.Ysize(), 30);

        VipsRef band = extractBands(openFile(files[size_t(c.source - 1)].second).get(),
                                    c.first, c.count);
        if (band && band->Xsize != 40)
            band = stretched(band.get(), 40, 30);
        EXPECT_EQ(pixelsOf(made), pixelsOf(joined(object.get(), band.get())));
    }
}

// Away from the far edges, where the stretch reads past the last source pixel, the stretched
// band agrees with libvips' own resize: they differ only in where they sample (the resize at
// pixel centres), by at most 5 levels on this gradient.
TEST_F(CoreTransformsJobTest, AStretchedSourceBandAgreesWithLibvipsResize)
{
    const std::vector<std::pair<int, std::string>> files = {
        {1, source("object.v", gradientImage(40, 30))},
        {2, source("small.v", gradientImage(16, 12))},
    };
    NRipEngine& e = render(files, 40, 30,
                           objectWith("<BandAddition SourceID=\"2\" channel=\"1\"/>", 40, 30));
    ASSERT_TRUE(e.GetFromCollection(0).isValid());
    NRipTransform* added = e._getTransformAddr(0, 0, 0);
    ASSERT_NE(dynamic_cast<NRipBandAdditionTransform*>(added), nullptr);
    ASSERT_TRUE(added->GetPostImage() && added->GetPostImage()->isValid());
    const std::vector<unsigned char> made = pixelsOf(added->GetPostImage()->extract_band(3));
    const std::vector<unsigned char> plain =
        pixelsOf(resized(extractBands(openFile(files[1].second).get(), 1, 1).get(), 2.5));
    ASSERT_EQ(made.size(), 40u * 30u);
    ASSERT_EQ(plain.size(), made.size());
    // Output pixel (x, y) reads source (x / 2.5, y / 2.5); the source is 16 x 12.
    for (int y = 0; y / 2.5 <= 11; ++y)
        for (int x = 0; x / 2.5 <= 15; ++x)
            EXPECT_NEAR(made[size_t(y) * 40 + x], plain[size_t(y) * 40 + x], 5)
                << x << ", " << y;
}

// An Id the job does not hold is reported with the Id; the object then has no image and the
// engine serves no page.
TEST_F(CoreTransformsJobTest, AnUnknownSourceIdIsReportedWithTheId)
{
    const std::vector<std::pair<int, std::string>> files = {
        {1, source("object.v", gradientImage(40, 30))},
        {2, source("other.v", rgbImage(40, 30))},
    };
    for (const char* element : {"<BandAddition SourceID=\"7\" channel=\"1\"/>",
                                "<BandCount SourceID=\"7\">4</BandCount>"}) {
        SCOPED_TRACE(element);
        NRipEngine& e = render(files, 40, 30, objectWith(element, 40, 30));
        EXPECT_THROW(e.GetFromCollection(0), QorRuntimeException);
        ASSERT_FALSE(handler.reports.empty());
        const std::string kind = std::string(element).find("Count") != std::string::npos
                                     ? "Band count" : "Band addition";
        EXPECT_EQ(handler.reports[0], kind + " transformation error: Invalid id 7");
        handler.reports.clear();
    }
}
