// ProbePreviewPageTest.cpp (qorRipEngine interface tests)
// Previews from outside, through the shared library, as a host draws them before it reads or
// exports the page: after previews of any size into memory, into a file or into a packed job,
// the page read and the page exported on that handle are, pixel for pixel, those of a fresh
// handle. Sources are pyramid, plain, scaled and clipped; fixtures are written by libvips.

#include "LifeTestSupport.h"
#include "PatternTestSupport.h"

#include "qorRipEngine.h"

#include <vips/vips.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

using lifetest::TempFolder;

// Detail of a few pixels, which a reduced level or a shrink blurs.
unsigned char detail(int x, int y, int b)
{
    return static_cast<unsigned char>(128 + 100 * std::sin(x * 0.7 + 2 * b) *
                                                std::cos(y * 0.45 - b));
}

int savePyramid(VipsImage* image, const char* path)
{
    return vips_tiffsave(image, path, "tile", TRUE, "tile_width", 64, "tile_height", 64,
                         "pyramid", TRUE, nullptr);
}

int saveJpegPyramid(VipsImage* image, const char* path)
{
    return vips_tiffsave(image, path, "tile", TRUE, "tile_width", 64, "tile_height", 64,
                         "pyramid", TRUE, "compression", VIPS_FOREIGN_TIFF_COMPRESSION_JPEG,
                         nullptr);
}

// A 72 dpi RGB job whose one page of pw x ph holds one object of `source` with `attributes`
// and, if any, a chain of transformations.
std::string job(const std::string& source, int pw, int ph, const std::string& attributes,
                const std::string& transforms = "")
{
    return "<Job><Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
           "<Space>RGB</Space></Output><Sources><Source Id=\"1\" URL=\"" + source +
           "\"/></Sources><Layout><Page Id=\"1\" width=\"" + std::to_string(pw) +
           "\" height=\"" + std::to_string(ph) +
           "\"><Objects><Object Id=\"1\" SourceID=\"1\" " + attributes +
           (transforms.empty()
                ? "/>"
                : "><Transformations>" + transforms + "</Transformations></Object>") +
           "</Objects></Page></Layout></Job>";
}

// The page read whole, as a host reads it.
std::vector<unsigned char> readPage(CRipEngineData* h)
{
    long size = 0;
    EXPECT_EQ(qorRE_GetRect(h, nullptr, nullptr, &size, nullptr, nullptr, 0), 0);
    std::vector<unsigned char> pixels(size_t(size > 0 ? size : 0), 0);
    EXPECT_EQ(qorRE_GetRect(h, nullptr, pixels.data(), &size, nullptr, nullptr, 0), 0);
    return pixels;
}

// The pixels of an image file, decoded by libvips.
std::vector<unsigned char> pixelsOf(const std::string& path)
{
    std::vector<unsigned char> pixels;
    VipsImage* image = vips_image_new_from_file(path.c_str(), nullptr);
    EXPECT_NE(image, nullptr) << path << ": " << vips_error_buffer();
    if (!image)
        return pixels;
    size_t bytes = 0;
    auto* data = static_cast<unsigned char*>(vips_image_write_to_memory(image, &bytes));
    if (data)
        pixels.assign(data, data + bytes);
    g_free(data);
    g_object_unref(image);
    return pixels;
}

// The page exported to a TIFF file, decoded again.
std::vector<unsigned char> exportPage(CRipEngineData* h, const std::string& target)
{
    EXPECT_EQ(qorRE_ExportToDisk(h, target.c_str(), 0, 0), 0) << target;
    return pixelsOf(target);
}

// Counts the pixels two pictures differ in, and their largest difference.
struct Difference
{
    size_t samples = 0;
    int largest = 0;
};

Difference differenceOf(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b)
{
    Difference d;
    if (a.size() != b.size()) {
        d.samples = std::max(a.size(), b.size());
        d.largest = 255;
        return d;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        const int step = std::abs(int(a[i]) - int(b[i]));
        if (step != 0) {
            ++d.samples;
            d.largest = std::max(d.largest, step);
        }
    }
    return d;
}

class ProbePreviewPageTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(qorRE_InitLibrary(nullptr, nullptr, nullptr), 0); }
    void TearDown() override
    {
        for (CRipEngineData*& h : handles)
            qorRE_CloseJob(&h);
        qorRE_DoneLibrary();
    }

    CRipEngineData* open(const std::string& jobFile)
    {
        CRipEngineData* h =
            qorRE_CreateJob(jobFile.c_str(), nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                            nullptr);
        EXPECT_NE(h, nullptr) << jobFile;
        handles.push_back(h);
        return h;
    }

    // A preview of the page fitted into box x box, the way a host draws one.
    enum class Kind { memory, file, packedJob };
    void preview(CRipEngineData* h, Kind kind, int box, const std::string& name)
    {
        if (kind == Kind::memory) {
            int width = box;
            int height = box;
            const long bytes = qorRE_PreviewToMemEx(h, &width, &height, nullptr, 0, 0x1, 0);
            ASSERT_GT(bytes, 0);
            std::vector<unsigned char> pixels(size_t(bytes), 0);
            width = height = box;
            ASSERT_EQ(qorRE_PreviewToMemEx(h, &width, &height, pixels.data(), bytes, 0x1, 0),
                      bytes);
        }
        else if (kind == Kind::file) {
            ASSERT_EQ(qorRE_PreviewToDiskEx(h, box, box, folder.file(name + ".png").c_str(), 0x1,
                                            0),
                      0);
        }
        else {
            // A packed job's stored preview of 128 pixels, composed from the page.
            ASSERT_EQ(qorRE_ExportJob(h, (folder.path + "/").c_str(), name.c_str(), 0x08), 0);
        }
    }

    TempFolder folder;
    std::vector<CRipEngineData*> handles;
};

} // namespace

// Each source kind: a fresh handle gives the page read and exported; a second handle draws
// previews of 32, 64 and 128 pixels and of a packed job, each followed by the page read and
// exported, which must equal the fresh handle's to the last sample.
TEST_F(ProbePreviewPageTest, PreviewsLeaveThePageAsAFreshHandleMakesIt)
{
    const std::string pyramid = folder.file("pyramid.tif");
    interfacetest::writePattern(pyramid, 384, 288, detail, savePyramid);
    const std::string jpegPyramid = folder.file("jpeg-pyramid.tif");
    interfacetest::writePattern(jpegPyramid, 768, 576, detail, saveJpegPyramid);
    const std::string plain = folder.file("plain.tif");
    interfacetest::writePattern(plain, 384, 288, detail, interfacetest::saveByName);

    struct Case
    {
        const char* name;
        std::string source;
        int pw, ph;
        std::string attributes;
        std::string transforms;
    };
    const Case cases[] = {
        {"pyramid at its size", pyramid, 384, 288,
         "left=\"0\" top=\"0\" width=\"384\" height=\"288\"", ""},
        {"pyramid with JPEG tiles", jpegPyramid, 768, 576,
         "left=\"0\" top=\"0\" width=\"768\" height=\"576\"", ""},
        {"pyramid at half size", pyramid, 200, 150,
         "left=\"4\" top=\"3\" width=\"192\" height=\"144\"", ""},
        {"pyramid moved", pyramid, 384, 288,
         "left=\"9\" top=\"5\" width=\"384\" height=\"288\"", ""},
        {"pyramid turned", pyramid, 288, 384,
         "left=\"0\" top=\"0\" width=\"384\" height=\"288\"", "<Rotate degrees=\"90\"/>"},
        {"pyramid clipped", pyramid, 300, 200,
         "left=\"7\" top=\"5\" width=\"384\" height=\"288\" scale=\"clip\"", ""},
        {"pyramid scaled", pyramid, 200, 150, "left=\"0\" top=\"0\" width=\"200\" height=\"150\"",
         "<Scale width=\"200\" height=\"150\"/>"},
        {"plain at its size", plain, 384, 288,
         "left=\"0\" top=\"0\" width=\"384\" height=\"288\"", ""},
        {"plain enlarged", plain, 768, 576,
         "left=\"0\" top=\"0\" width=\"768\" height=\"576\"", ""},
        {"plain scaled", plain, 192, 144, "left=\"0\" top=\"0\" width=\"192\" height=\"144\"",
         "<Scale width=\"192\" height=\"144\"/>"},
        {"plain clipped", plain, 300, 200,
         "left=\"7\" top=\"5\" width=\"384\" height=\"288\" scale=\"clip\"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string jobFile =
            folder.write("job.xml", job(c.source, c.pw, c.ph, c.attributes, c.transforms));
        CRipEngineData* fresh = open(jobFile);
        ASSERT_NE(fresh, nullptr);
        const std::vector<unsigned char> read = readPage(fresh);
        ASSERT_EQ(read.size(), size_t(c.pw) * c.ph * 3);
        const std::vector<unsigned char> exported = exportPage(fresh, folder.file("fresh.tif"));
        ASSERT_FALSE(exported.empty());

        CRipEngineData* h = open(jobFile);
        ASSERT_NE(h, nullptr);
        struct Step { Kind kind; int box; };
        const Step steps[] = {{Kind::memory, 32}, {Kind::file, 64}, {Kind::memory, 128},
                              {Kind::packedJob, 128}};
        int n = 0;
        for (const Step& s : steps) {
            SCOPED_TRACE(testing::Message() << "preview " << int(s.kind) << " of " << s.box);
            ASSERT_NO_FATAL_FAILURE(preview(h, s.kind, s.box, "preview" + std::to_string(n++)));
            const Difference afterRead = differenceOf(readPage(h), read);
            EXPECT_EQ(afterRead.samples, 0u) << "largest " << afterRead.largest;
            const Difference afterExport =
                differenceOf(exportPage(h, folder.file("after.tif")), exported);
            EXPECT_EQ(afterExport.samples, 0u) << "largest " << afterExport.largest;
        }
        for (CRipEngineData*& handle : handles)
            qorRE_CloseJob(&handle);
        handles.clear();
    }
}
