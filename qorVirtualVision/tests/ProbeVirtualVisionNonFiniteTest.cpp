// ProbeVirtualVisionNonFiniteTest.cpp (qorVirtualVision tests)
// Grid points and angles that are no finite numbers, or finite but far beyond any image, given
// to the point mapping through the resource controller and to the model loader through a file.

#include "NVirtualVisionData.h"
#include "QorOperations.h"
#include "VirtualVisionFixtures.h"
#include "qorVirtualVision.h"

#include <vips/vips.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>
#include <limits>
#include <string>
#include <unistd.h>

namespace probe_vv_nonfinite
{

// A square panel of 100 pixels, with one point of either grid replaced by `odd`.
std::string model(const std::string& modelGrid, const std::string& textureGrid,
                  const std::string& angle = "0", const std::string& units = "pixels")
{
    return "<VirtualVisionModel Resolution=\"72\" SizeX=\"100\" SizeY=\"100\"><Panel Name=\"p\">"
           "<Texture Angle=\"" + angle + "\"/>"
           "<ModelGrid><Grid Rows=\"2\" Columns=\"2\" Units=\"" + units + "\">" + modelGrid +
           "</Grid></ModelGrid><TextureGrid><Grid Rows=\"2\" Columns=\"2\">" + textureGrid +
           "</Grid></TextureGrid></Panel></VirtualVisionModel>";
}

const char kSquareGrid[] = "0,0;100,0;0,100;100,100";

struct ModelController
{
    explicit ModelController(const std::string& xml) : image(vvtest::blankImage(8, 8, 3, 0))
    {
        vvtest::attach(image, vvtest::Block().add("XVM ", vvtest::Bytes(xml.begin(), xml.end())));
        handle = qor_RsrcCtrl_Init(image);
    }
    ~ModelController()
    {
        qor_RsrcCtrl_Dispose(handle);
        g_object_unref(image);
    }
    VipsImage* image;
    void* handle;
};

} // namespace probe_vv_nonfinite

using namespace probe_vv_nonfinite;

// Every odd point, in either grid, at any place of the text: the mapping answers without
// undefined behaviour, and a grid whose point was refused maps nothing (-1).
TEST(ProbeVirtualVisionNonFinite, OddGridPointsThroughTheController)
{
    struct Case
    {
        const char* points;
        bool refused;  // a number beyond the float range; texts that are no number read as 0
    };
    const Case cases[] = {
        {"1e39,0;100,0;0,100;100,100", true},  {"0,0;100,-1e39;0,100;100,100", true},
        {"0,0;100,0;0,100;100,3.5e38", true},  {"0,0;100,0;nan,100;100,100", false},
        {"0,0;100,0;0,100;inf,-inf", false},   {"0,0;100,0;0,100;100,1e400", false},
    };
    for (const Case& odd : cases)
        for (bool texture : {false, true}) {
            SCOPED_TRACE(std::string(texture ? "texture grid " : "model grid ") + odd.points);
            ModelController c(texture ? model(kSquareGrid, odd.points)
                                      : model(odd.points, kSquareGrid));
            long x = -5, y = -5;
            const int found = qor_RsrcCtrl_CalculateVirtualTexturePt(c.handle, 0, 50, 50, &x,
                                                                     &y, 0);
            if (!texture && odd.refused)
                EXPECT_EQ(found, -1) << "a refused model grid holds no panel area";
            else
                EXPECT_TRUE(found == -1 || found == 0) << found;
            vips_error_clear();
        }

    // Units whose conversion leaves the float range: 1e37 inches at 72 pixels per inch.
    ModelController inches(model("0,0;1e37,0;0,100;100,100", kSquareGrid, "0", "in"));
    long x = -5, y = -5;
    EXPECT_EQ(qor_RsrcCtrl_CalculateVirtualTexturePt(inches.handle, 0, 50, 50, &x, &y, 0), -1);

    // Finite points far out: an answer is either none or a point of the int range.
    for (const char* far : {"-1e38,-1e38;1e38,-1e38;-1e38,1e38;1e38,1e38",
                            "0,0;3e38,0;0,3e38;3e38,3e38"}) {
        SCOPED_TRACE(far);
        ModelController c(model(far, far, "180"));
        for (long p : {0L, 50L, 2147483647L, -2147483647L - 1}) {
            x = y = -5;
            const int found = qor_RsrcCtrl_CalculateVirtualTexturePt(c.handle, 0, p, p, &x, &y, 0);
            EXPECT_TRUE(found == -1 || found == 0) << found;
        }
    }
}

// Angles given by the caller and by the texture's "Angle": none that is no number, or whose
// difference is no number, yields a texture point; equal angles map the square onto itself.
TEST(ProbeVirtualVisionNonFinite, OddAnglesGiveNoTexturePoint)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double big = std::numeric_limits<double>::max();
    struct Case
    {
        const char* textureAngle;
        double angle;
        int expected;
    };
    const Case cases[] = {
        {"0", nan, -1},         {"0", inf, -1},        {"0", -inf, -1},
        {"1.7e308", -big, -1},  {"-1.7e308", big, -1}, {"0", 0, 0},
        {"90", 90, 0},          {"1e6", 1e6, 0},
        // Texts that are no number read as angle 0.
        {"nan", 0, 0},          {"inf", 0, 0},         {"1e400", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.textureAngle << " and " << c.angle);
        ModelController ctl(model(kSquareGrid, kSquareGrid, c.textureAngle));
        long x = -5, y = -5;
        EXPECT_EQ(qor_RsrcCtrl_CalculateVirtualTexturePt(ctl.handle, 0, 50, 50, &x, &y, c.angle),
                  c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(x, 49);
            EXPECT_EQ(y, 49);
        }
    }
}

// A model file whose grid holds a point without a finite value: the grid is refused, the
// file still loads, and the panel's texture point cannot be found.
TEST(ProbeVirtualVisionNonFinite, ModelFileWithAnInfinitePointLoadsWithoutThatGrid)
{
    char folder[] = "/tmp/vvnonfiniteXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/m.xvm";
    const std::string xml = model("1e39,0;100,0;0,100;100,100", kSquareGrid);
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(xml.data(), 1, xml.size(), f);
    std::fclose(f);

    void* holder = qor_InitVirtualVisionData();
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(qor_LoadVirtualVisionData(holder, path.c_str()), 0);
    EXPECT_EQ(qor_CountPanelsVirtualVisionData(holder), 1);
    auto* loaded = static_cast<NVirtualVisionData*>(qor_GetModelVirtualVisionData(holder));
    ASSERT_NE(loaded, nullptr);
    int rows = -1, columns = -1;
    (*loaded)[0].ModelGrid().GridAddr()->GetNumOfPoints(&rows, &columns);
    EXPECT_EQ(rows * columns, 0) << "the grid with the infinite point is refused";
    (*loaded)[0].TextureGrid().GridAddr()->GetNumOfPoints(&rows, &columns);
    EXPECT_EQ(rows * columns, 4) << "the other grid is read";
    qor_EndVirtualVisionData(holder);
    std::remove(path.c_str());
    rmdir(folder);
}

// The whole operation over panels whose grids lie far out, are degenerate or were refused:
// flat colour and texture records render a 12 x 12 photograph without undefined behaviour.
TEST(ProbeVirtualVisionNonFinite, OperationOverFarAndDegenerateGrids)
{
    qorVV_install();
    char folder[] = "/tmp/vvnonfiniteopXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const char* grids[] = {
        "-1e38,-1e38;1e38,-1e38;-1e38,1e38;1e38,1e38",
        "0,0;3e38,0;0,3e38;3e38,3e38",
        "0,0;1e39,0;0,10;10,10",
        "5,5;5,5;5,5;5,5",
        "0,0;10,0;0,1e-45;10,1e-45",
        "2147483647,0;-2147483648,0;0,2147483647;10,-2147483648",
    };
    VipsImage* photo = vvtest::blankImage(12, 12, 3, 100);
    VipsImage* texture = vvtest::blankImage(12, 12, 3, 200);
    int n = 0, rendered = 0;
    for (const char* modelGrid : grids)
        for (const char* textureGrid : {kSquareGrid, modelGrid})
            for (int mode : {1, 2}) {
                SCOPED_TRACE(testing::Message() << modelGrid << " | " << textureGrid << " mode "
                                                << mode);
                const std::string path =
                    std::string(folder) + "/m" + std::to_string(n++) + ".xvm";
                std::ofstream(path) << model(modelGrid, textureGrid);
                vvTxtrPrms record;
                std::memset(&record, 0, sizeof(record));
                record.id = 0;
                record.mode = mode;
                record.scale = 1.0;
                record.color[0] = record.color[1] = record.color[2] = 9;
                VipsImage* textures[1] = {mode == 1 ? texture : nullptr};
                VipsImage* out = vips_image_new();
                const int built = qor_virtualvision(photo, out, 1, textures, &record,
                                                    path.c_str(), 0, 0, 0, 1.0, 0, 0, 0x2);
                if (built == 0) {
                    size_t size = 0;
                    void* memory = vips_image_write_to_memory(out, &size);
                    EXPECT_NE(memory, nullptr);
                    rendered += memory != nullptr;
                    g_free(memory);
                }
                g_object_unref(out);
                vips_error_clear();
                std::remove(path.c_str());
            }
    EXPECT_GT(rendered, 0) << "the operation ran over some of the grids";
    g_object_unref(texture);
    g_object_unref(photo);
    rmdir(folder);
}

// Texture resolutions far from any real one, in the image and in the model, with an offset:
// the texture grid is rescaled and moved without undefined behaviour.
TEST(ProbeVirtualVisionNonFinite, OperationWithOddTextureResolutions)
{
    qorVV_install();
    char folder[] = "/tmp/vvnonfiniteresXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    VipsImage* photo = vvtest::blankImage(12, 12, 3, 100);
    int n = 0, rendered = 0;
    for (const char* modelRes : {"72", "0", "-72", "1e300", "1e-300", "nan"})
        for (double xres : {2.834645669, 0.0, 1e-300, 1e6, 1e-3}) {
            SCOPED_TRACE(testing::Message() << "model " << modelRes << " image " << xres);
            std::string xml = model("0,0;10,0;0,10;10,10", "0,0;10,0;0,10;10,10");
            xml.replace(xml.find("<Texture "), 9,
                        std::string("<Texture Resolution=\"") + modelRes + "\" ");
            const std::string path = std::string(folder) + "/r" + std::to_string(n++) + ".xvm";
            std::ofstream(path) << xml;
            VipsImage* blank = vvtest::blankImage(12, 12, 3, 200);
            VipsImage* texture = nullptr;
            ASSERT_EQ(vips_copy(blank, &texture, "xres", xres, "yres", xres, nullptr), 0);
            g_object_unref(blank);
            vvTxtrPrms record;
            std::memset(&record, 0, sizeof(record));
            record.mode = 1;
            record.scale = 1.0;
            record.offsetX = 5;
            record.offsetY = -2147483647 - 1;
            VipsImage* textures[1] = {texture};
            VipsImage* out = vips_image_new();
            if (qor_virtualvision(photo, out, 1, textures, &record, path.c_str(), 0, 0, 0, 1.0,
                                  0, 0, 0x2) == 0) {
                size_t size = 0;
                void* memory = vips_image_write_to_memory(out, &size);
                rendered += memory != nullptr;
                g_free(memory);
            }
            g_object_unref(out);
            g_object_unref(texture);
            vips_error_clear();
            std::remove(path.c_str());
        }
    EXPECT_GT(rendered, 0);
    g_object_unref(photo);
    rmdir(folder);
}
