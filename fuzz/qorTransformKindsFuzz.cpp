// qorTransformKindsFuzz.cpp (fuzz)
// Outside text as the "Transformations" of a placed object of a job: loaded, refactored with a
// variables set, sorted and applied to small 8- and 16-bit images (a 16 x 16 one among them),
// whose pixels are then computed; every other image with a scaling placement matrix. Text that
// starts with "<Object" is taken as the whole object, so that its box, rotation and repeat vary
// too. The job holds two image sources, a 3-band and a 1-band file, and a curve file (source
// 3), written once per process. The variables "${w}", "${id}" and "${n}" give "50%", "1"
// and "-5px".

#include "NErrorHandler.h"
#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipJob.h"
#include "NRipObject.h"
#include "NRipTransformManager.h"
#include "NRipVariables.h"
#include "NXML.h"
#include "QorFuzzFolder.h"
#include "QorPackage.h"
#include "QorVImage.h"
#include "QorVTransform.h"
#include "QuietHandler.h"

#include <vips/vips.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Outputs with more samples are linked but not computed, so that each input runs quickly.
const int64_t kMaxSamples = 1 << 20;

// A placed object with the output resolution of its job given directly.
class FuzzObject : public NRipObject
{
public:
    FuzzObject() : NRipObject("Object", nullptr) {}
    double OutputResolutionX() override { return 72; }
    double OutputResolutionY() override { return 72; }
};

// A variables set that answers three names.
class FuzzVariables : public NRipVariables
{
public:
    FuzzVariables() : NRipVariables("Variables", nullptr) {}
    int ReplaceStringVariables(std::string* text, int, unsigned long) override
    {
        const std::pair<const char*, const char*> values[] = {
            {"${w}", "50%"}, {"${id}", "1"}, {"${n}", "-5px"}};
        for (const auto& v : values)
            for (size_t p; (p = text->find(v.first)) != std::string::npos;)
                text->replace(p, std::string(v.first).size(), v.second);
        return 0;
    }
};

// Three two-point Photoshop curves.
const unsigned char kCurves[] = {0, 4, 0, 3, 0, 2, 0, 255, 0, 0, 0, 0, 0, 255,
                                 0, 2, 0, 0, 0, 0, 0, 255, 0, 255, 0, 2, 0, 40,
                                 0, 0, 0, 200, 0, 255};

// An image of `bands` bands of `format` whose samples vary with place and band.
QorVImage sampleImage(int width, int height, int bands, VipsBandFormat format,
                      VipsInterpretation type)
{
    VipsImage* ramp = nullptr;
    VipsImage* joined = nullptr;
    VipsImage* cast = nullptr;
    std::vector<VipsImage*> planes;
    if (vips_xyz(&ramp, width, height, nullptr))
        return QorVImage();
    for (int b = 0; b < bands; ++b) {
        VipsImage* plane = nullptr;
        VipsImage* band = nullptr;
        vips_extract_band(ramp, &band, b % 2, nullptr);
        vips_linear1(band, &plane, 7.0 + b, 13.0 * b, nullptr);
        g_object_unref(band);
        planes.push_back(plane);
    }
    g_object_unref(ramp);
    vips_bandjoin(planes.data(), &joined, int(planes.size()), nullptr);
    for (VipsImage* plane : planes)
        g_object_unref(plane);
    vips_cast(joined, &cast, format, nullptr);
    g_object_unref(joined);
    VipsImage* out = nullptr;
    vips_copy(cast, &out, "interpretation", type, "xres", 2.0, "yres", 2.0, nullptr);
    g_object_unref(cast);
    return QorVImage(out);
}

struct World
{
    std::string folder;
    std::unique_ptr<NRipJob> job;
    std::vector<QorVImage> inputs;
};

// libvips, the own operations, the job with its sources and the input images, made once.
World* world()
{
    static World* made = [] {
        if (vips_init("qorTransformKindsFuzz") || !qor_load_plugin("ondrel"))
            return static_cast<World*>(nullptr);
        vips_cache_set_max(0);
        auto* w = new World;
        w->folder = makeTempFolder("qorTransformKindsFuzz");
        if (w->folder.empty())
            return static_cast<World*>(nullptr);
        static std::string folder = w->folder;
        // The engine's own temporary files (the default font of text) go into this folder too,
        // and the whole folder goes with the process.
        setenv("TMPDIR", folder.c_str(), 1);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
        const QorVImage three =
            sampleImage(6, 4, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB);
        const QorVImage one = sampleImage(3, 2, 1, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W);
        if (vips_image_write_to_file(three.image(), (w->folder + "/three.tif").c_str(),
                                     nullptr) ||
            vips_image_write_to_file(one.image(), (w->folder + "/one.tif").c_str(), nullptr))
            return static_cast<World*>(nullptr);
        std::ofstream(w->folder + "/tone.acv", std::ios::binary)
            .write(reinterpret_cast<const char*>(kCurves), sizeof kCurves);
        const std::string text = "<Job><Sources><Source Id=\"1\" URL=\"" + w->folder +
                                 "/three.tif\"/><Source Id=\"2\" URL=\"" + w->folder +
                                 "/one.tif\"/><Source Id=\"3\" URL=\"" + w->folder +
                                 "/tone.acv\"/></Sources></Job>";
        NXML xml;
        if (!xml.SetAsString(text))
            return static_cast<World*>(nullptr);
        NPath where(w->folder + "/");
        w->job = std::make_unique<NRipJob>(&xml, where, nullptr, nullptr, nullptr);
        w->job->OutputAddr()->Refactor(0, nullptr);
        w->job->SourcesAddr()->Refactor(0, nullptr);
        w->job->CacheAddr()->Start(w->job->SourcesAddr(), 0, 0, nullptr);
        w->inputs = {
            sampleImage(6, 4, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB),
            sampleImage(5, 3, 4, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_CMYK),
            sampleImage(6, 4, 3, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_RGB16),
            sampleImage(4, 5, 6, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_MULTIBAND),
            sampleImage(16, 16, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB),
        };
        return w;
    }();
    return made;
}

void compute(const QorVImage& image)
{
    if (!image.isValid())
        return;
    const int64_t samples = int64_t(image.Xsize()) * image.Ysize() * image.Bands();
    if (samples > kMaxSamples)
        return;
    size_t size = 0;
    g_free(vips_image_write_to_memory(image.image(), &size));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QuietHandler handler;
    NErrorHandler::set(&handler);
    World* w = world();
    if (!w)
        return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    if (text.rfind("<Object", 0) != 0)
        text = "<Object Id=\"1\"><Transformations>" + text + "</Transformations></Object>";
    NXML xml;
    if (!xml.SetAsString(text))
        return 0;
    for (size_t i = 0; i < w->inputs.size(); ++i) {
        const QorVImage& in = w->inputs[i];
        FuzzObject object;
        object.SetParent(w->job.get());
        // Every other image goes through a placement that scales, as a zoomed page does.
        if (i % 2)
            object.SetGlobalMatrix(QorVTransform(1.5, 0, 0, 1.5, 0, 0));
        NRipBasePtrArray scope;
        scope.push_back(new NRipBaseSharedPtr(new FuzzVariables));
        if (object.SetData(&xml) != 0 || object.Refactor(0, &scope) != 0)
            break;
        NRipTransformManager* manager = object.GetTransformationManager(1);
        if (!manager)
            break;
        manager->Sort();
        QorVImage out;
        if (manager->Apply(in, out, nullptr) == 0)
            compute(out);
        vips_error_clear();
    }
    return 0;
}
