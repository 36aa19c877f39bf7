// ProbeVirtualVisionOperationTest.cpp (qorVirtualVision tests)
// The model holder, the simulation's plain functions and the image operation on bad input.

#include "NVirtualVisionData.h"
#include "QorLayerServices.h"
#include "QorOperations.h"
#include "VirtualVisionFixtures.h"
#include "qorTypes.h"
#include "qorVirtualVision.h"

#include <vips/vips.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{

using vvtest::Block;
using vvtest::Bytes;

// The grid points run row by row as x,y pairs, so the two 2 x 2 grids tie the corners of the 10 x
// 10 photograph to the same corners of the texture. There is a single panel, which makes 0 the one
// valid panel index for the range checks below.
const char kWhole[] =
    "<VirtualVisionModel Resolution=\"72\" SizeX=\"10\" SizeY=\"10\">"
    "<Panel Light=\"0\" MaskName=\"Mask\" ShadowsName=\"Shadow\"><Texture Resolution=\"72\"/>"
    "<ModelGrid><Grid Rows=\"2\" Columns=\"2\">0,0;10,0;0,10;10,10</Grid></ModelGrid>"
    "<TextureGrid><Grid Rows=\"2\" Columns=\"2\">0,0;10,0;0,10;10,10</Grid></TextureGrid>"
    "</Panel></VirtualVisionModel>";

// Each test gets a fresh temporary folder for its model files, and run() sends a photograph
// through the whole operation and tells a refused build from a failed computation.
class ProbeOperation : public testing::Test
{
protected:
    void SetUp() override
    {
        qorVV_install();
        // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array;
        // the name it returns is copied into folder before the array goes out of scope.
        char pattern[] = "/tmp/qorVVprobeXXXXXX";
        folder = mkdtemp(pattern);
    }
    void TearDown() override
    {
        // libvips collects its error text in one buffer for the process, and the failures expected
        // here add to it; emptying it keeps them out of the next test.
        vips_error_clear();
        std::system(("rm -rf '" + folder + "'").c_str());
    }
    std::string write(const std::string& name, const std::string& text)
    {
        const std::string path = folder + "/" + name;
        // The stream is a temporary that ends with this statement, so the file is flushed and
        // closed before the caller gets its path.
        std::ofstream(path) << text;
        return path;
    }
    static vvTxtrPrms record(int panel, int mode)
    {
        vvTxtrPrms r;
        std::memset(&r, 0, sizeof(r));
        r.id = panel;
        r.mode = mode;
        r.scale = 1.0;
        r.color[0] = r.color[1] = r.color[2] = 9;
        return r;
    }
    // The build's result; on success *written tells whether the pixels could be computed.
    int run(VipsImage* photo, std::vector<VipsImage*> textures, std::vector<vvTxtrPrms> records,
            const std::string& path, int flags, bool* written)
    {
        // libvips computes lazily, so a build result of 0 says only that the pipeline was set up.
        // The count passed on comes from records, so textures must hold at least as many entries.
        VipsImage* out = vips_image_new();
        const int built = qor_virtualvision(photo, out, int(records.size()), textures.data(),
                                            records.data(), path.c_str(), 0, 0, 0, 1.0, 0, 0,
                                            flags);
        *written = false;
        if (built == 0) {
            size_t size = 0;
            // Writing to memory makes the pixels get computed, so a rendering error shows here as
            // a null pointer, which g_free accepts.
            void* memory = vips_image_write_to_memory(out, &size);
            *written = memory != nullptr;
            g_free(memory);
        }
        vips_error_clear();
        g_object_unref(out);
        return built;
    }
    std::string folder;
};

// Takes over the caller's reference to image and returns a new one. The cast changes the sample
// format, while the copy only relabels the colour space, so an image tagged Lab still holds the
// blank image's numbers.
VipsImage* typed(VipsImage* image, VipsInterpretation type, VipsBandFormat format)
{
    VipsImage* cast = nullptr;
    VipsImage* out = nullptr;
    vips_cast(image, &cast, format, nullptr);
    vips_copy(cast, &out, "interpretation", type, nullptr);
    g_object_unref(cast);
    g_object_unref(image);
    return out;
}

} // namespace

TEST_F(ProbeOperation, ModelFilesByPathAndExtension)
{
    void* holder = qor_InitVirtualVisionData();
    mkdir((folder + "/dir.xvm").c_str(), 0700);
    struct Case { std::string path; int result; };
    // The cases separate two refusals: -43 when the name does not end in .xvm, and -36 when it
    // does but no model can be read from it. The ending is matched in any case, as binary.XvM gets
    // as far as -36 and ok.XVM loads. The good file comes last so that the holder has its model
    // after the loop.
    const Case cases[] = {
        {"", 0},                                  // equals the holder's empty path
        {folder + "/noextension", -43},
        {folder + "/model.xvm.xml", -43},
        {folder + "/missing.xvm", -36},
        {folder + "/dir.xvm", -36},
        {write("empty.xvm", ""), -36},
        {write("binary.XvM", std::string("\0\1\2", 3)), -36},
        {write("ok.XVM", kWhole), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(qor_LoadVirtualVisionData(holder, c.path.c_str()), c.result);
    }
    EXPECT_EQ(qor_CountPanelsVirtualVisionData(holder), 1);
    EXPECT_NE(qor_LoadVirtualVisionData(holder, nullptr), 0) << "a null path is refused";
    EXPECT_EQ(qor_EndVirtualVisionData(holder), 0);
    EXPECT_EQ(qor_EndVirtualVisionData(nullptr), 0);
    EXPECT_EQ(qor_EndVirtualVisionSimulation(nullptr), 0);
}

TEST_F(ProbeOperation, ChannelNamesStopAtTheEndOfTheirResource)
{
    // The second name claims 40 bytes but the resource ends after 4; an RGB image with three
    // extra channels: Mask is channel 3, nothing more may be matched.
    VipsImage* photo = vvtest::blankImage(6, 6, 6, 0);
    // Each name is a length byte followed by its characters. The four letters left after the 40
    // begin the panel's Shadow name, so a loose prefix match would show up as channel 4, the
    // second extra one.
    const Bytes names{4, 'M', 'a', 's', 'k', 40, 'S', 'h', 'a', 'd'};
    Block block;
    block.add("XVM ", Bytes(kWhole, kWhole + sizeof(kWhole) - 1));
    block.add(1006, names);
    vvtest::attach(photo, block);
    void* holder = qor_InitVirtualVisionData();
    ASSERT_EQ(qor_RsrcVirtualVisionData(holder, photo, 72, 6, 6), 0);
    auto* model = static_cast<NVirtualVisionData*>(qor_GetModelVirtualVisionData(holder));
    ASSERT_EQ(model->Size(), 1u);
    EXPECT_EQ((*model)[0].MaskNo(), 3);
    EXPECT_EQ((*model)[0].ShadowsNo(), -2) << "a cut name matches nothing";
    qor_EndVirtualVisionData(holder);
    g_object_unref(photo);
}

TEST_F(ProbeOperation, SimulationPanelIndicesOutOfRange)
{
    const std::string path = write("m.xvm", kWhole);
    void* holder = qor_InitVirtualVisionData();
    ASSERT_EQ(qor_LoadVirtualVisionData(holder, path.c_str()), 0);
    void* simulation = qor_InitVirtualVisionSimulation();
    ASSERT_EQ(qor_SetModelVirtualVisionSimulation(simulation,
                                                  qor_GetModelVirtualVisionData(holder)),
              0);
    VipsImage* photo = vvtest::blankImage(10, 10, 3, 0);
    // Only the last record names the model's panel, yet the calls below expect 0, so the four bad
    // ids must not make them fail. The lowest int is written as a subtraction because 2147483648
    // does not fit an int.
    const vvTxtrPrms records[] = {record(-1, 2), record(1, 2), record(2147483647, 1),
                                  record(-2147483647 - 1, 1), record(0, 2)};
    EXPECT_EQ(qor_DoParametersVirtualVisionSimulation(simulation, photo, records, 5, 1.0, 0, 0,
                                                      0x2),
              0);
    VipsImage* textures[5] = {};
    EXPECT_EQ(qor_DoPrepareVirtualVisionSimulation(simulation, textures, records, 5, 0x2), 0);
    EXPECT_EQ(qor_DoParametersVirtualVisionSimulation(simulation, photo, records, -3, 1.0, 0, 0,
                                                      0x2),
              0);

    std::vector<uint8_t> source(300, 1), destination(300, 0);
    qorTypes::TImageRect band;
    std::memset(&band, 0, sizeof(band));
    band.version = 2;
    band.bounds = {0, 0, 10, 10};
    // lastChannel is an index, so 2 means three channels. They are interleaved: 3 bytes to the
    // next column, 10 x 3 = 30 to the next row and 1 to the next channel, which together span the
    // 300 bytes of the buffer.
    band.lastChannel = 2;
    band.stepCols = 3;
    band.stepRows = 30;
    band.stepPlanes = 1;
    for (int k = 0; k < 32; ++k)
        band.planeMap[k] = int16_t(k);
    band.data = source.data();
    qorTypes::TImageRect out = band;
    out.data = destination.data();
    // The codes -887 and -888 tell which of the two steps refused the index. Index 1 is the first
    // past the end of the one-panel model.
    for (int panel : {-1, 1, -2147483647 - 1}) {
        SCOPED_TRACE(panel);
        EXPECT_EQ(qor_DoPrefilterVirtualVisionSimulation(simulation, panel, &band, &band, 3, 72,
                                                         0, 0, 0),
                  -887);
        EXPECT_EQ(qor_DoFilterVirtualVisionSimulation(simulation, panel, &band, &out), -888);
    }
    // Bands of different sizes are refused (panel 0 made active again first).
    ASSERT_EQ(qor_DoParametersVirtualVisionSimulation(simulation, photo, records, 5, 1.0, 0, 0,
                                                      0x2),
              0);
    // The prefilter has to succeed first, so that the -1 below comes from the band sizes and not
    // from a panel with nothing prepared.
    ASSERT_EQ(qor_DoPrefilterVirtualVisionSimulation(simulation, 0, &band, &band, 3, 72, 0, 0, 0),
              0);
    qorTypes::TImageRect smaller = out;
    smaller.bounds = {0, 0, 5, 10};
    EXPECT_EQ(qor_DoFilterVirtualVisionSimulation(simulation, 0, &band, &smaller), -1);
    EXPECT_EQ(qor_EndVirtualVisionSimulation(simulation), 0);
    qor_EndVirtualVisionData(holder);
    g_object_unref(photo);
}

TEST_F(ProbeOperation, UnsupportedInputsAndTexturesFail)
{
    const std::string path = write("m.xvm", kWhole);
    bool written = false;
    // Photographs: 16-bit, float, Lab and a 2-band grey image with a panel record.
    struct Case { VipsInterpretation type; VipsBandFormat format; int bands; };
    const Case photos[] = {
        {VIPS_INTERPRETATION_RGB16, VIPS_FORMAT_USHORT, 3},
        {VIPS_INTERPRETATION_sRGB, VIPS_FORMAT_FLOAT, 3},
        {VIPS_INTERPRETATION_LAB, VIPS_FORMAT_UCHAR, 3},
        {VIPS_INTERPRETATION_MULTIBAND, VIPS_FORMAT_UCHAR, 2},
    };
    for (const Case& c : photos) {
        SCOPED_TRACE(testing::Message() << "photo " << c.type << " " << c.format);
        // The record asks for a colour fill and needs no texture, and the model file is valid, so
        // a failure points to the photograph.
        VipsImage* photo = typed(vvtest::blankImage(10, 10, c.bands, 5), c.type, c.format);
        EXPECT_EQ(run(photo, {nullptr}, {record(0, 2)}, path, 0x2, &written), -1);
        g_object_unref(photo);
    }

    // Textures that the start refuses: the pixels cannot be computed.
    VipsImage* photo = vvtest::blankImage(10, 10, 3, 5);
    const Case textures[] = {
        {VIPS_INTERPRETATION_sRGB, VIPS_FORMAT_USHORT, 3},
        {VIPS_INTERPRETATION_LAB, VIPS_FORMAT_UCHAR, 3},
    };
    for (const Case& c : textures) {
        SCOPED_TRACE(testing::Message() << "texture " << c.type << " " << c.format);
        VipsImage* design = typed(vvtest::blankImage(10, 10, c.bands, 5), c.type, c.format);
        const int built = run(photo, {design}, {record(0, 1)}, path, 0x2, &written);
        // The refusal may come from the build or only once the pixels are computed; either counts,
        // but a finished picture does not.
        EXPECT_TRUE(built != 0 || !written) << "built " << built << ", written " << written;
        g_object_unref(design);
    }

    // A record naming no panel of the model fails the rendering, not the process.
    const int built = run(photo, {nullptr}, {record(7, 2)}, path, 0x2, &written);
    EXPECT_TRUE(built != 0 || !written);
    // No textures at all: the photograph only.
    EXPECT_EQ(run(photo, {}, {}, path, 0x2, &written), 0);
    EXPECT_TRUE(written);
    // A model file that does not load.
    EXPECT_EQ(run(photo, {nullptr}, {record(0, 2)}, folder + "/none.xvm", 0x2, &written), -1);
    g_object_unref(photo);
}

TEST_F(ProbeOperation, ExtraBandFlagOnAPhotographWithoutOne)
{
    // 0x200 asks for the band after the colour channels; this photograph has none, so the
    // operation either refuses or fills it, but never reads past the pixel.
    const std::string path = write("m.xvm", kWhole);
    VipsImage* photo = vvtest::blankImage(10, 10, 3, 5);
    VipsImage* out = vips_image_new();
    vvTxtrPrms r = record(0, 2);
    VipsImage* textures[1] = {nullptr};
    // Called directly instead of through run() because the byte count is needed: at one byte a
    // sample, three output bands must give 300 bytes and four must give 400.
    const int built = qor_virtualvision(photo, out, 1, textures, &r, path.c_str(), 0, 0, 0, 1.0,
                                        0, 0, 0x200 | 0x20);
    if (built == 0) {
        size_t size = 0;
        void* memory = vips_image_write_to_memory(out, &size);
        EXPECT_TRUE(memory == nullptr || size == 10u * 10u * size_t(out->Bands));
        g_free(memory);
    }
    vips_error_clear();
    g_object_unref(out);
    g_object_unref(photo);
}
