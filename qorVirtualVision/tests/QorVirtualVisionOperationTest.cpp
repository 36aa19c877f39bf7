// QorVirtualVisionOperationTest.cpp (qorVirtualVision tests)
// The image layer's virtual-vision operation over the real module.

#include "QorLayerServices.h"
#include "QorOperations.h"
#include "VirtualVisionFixtures.h"
#include "qorVirtualVision.h"

#include <vips/vips.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

// One panel over the whole 10 x 10 photograph, its texture grid over a 10 x 10 design, no
// light added, and shading off.
const char kWholeImage[] =
    "<VirtualVisionModel Resolution=\"72\" SizeX=\"10\" SizeY=\"10\">"
    "<Panel Light=\"0\"><Texture Resolution=\"72\"/>"
    "<ModelGrid><Grid Rows=\"2\" Columns=\"2\">0,0;10,0;0,10;10,10</Grid></ModelGrid>"
    "<TextureGrid><Grid Rows=\"2\" Columns=\"2\">0,0;10,0;0,10;10,10</Grid></TextureGrid>"
    "</Panel></VirtualVisionModel>";

// One panel over the left half only.
const char kLeftHalf[] =
    "<VirtualVisionModel Resolution=\"72\" SizeX=\"10\" SizeY=\"10\">"
    "<Panel Light=\"0\"><Texture Resolution=\"72\"/>"
    "<ModelGrid><Grid Rows=\"2\" Columns=\"2\">0,0;5,0;0,10;5,10</Grid></ModelGrid>"
    "<TextureGrid><Grid Rows=\"2\" Columns=\"2\">0,0;5,0;0,10;5,10</Grid></TextureGrid>"
    "</Panel></VirtualVisionModel>";

// Vips resolutions are in pixels per millimetre, so both constants stand for 72 pixels per inch,
// about 2.8346. The photograph's divides by 25.4 as a float holds it and the texture's by the
// double, which makes them differ by less than 0.0000001.
const double kPhotoXres = 72 / 25.399999618530273;
const double kTextureXres = 72 / 25.4;

// Takes over the caller's reference and returns a new image. Only the header changes; no pixels
// are resampled.
VipsImage* withResolution(VipsImage* image, double xres)
{
    VipsImage* out = nullptr;
    vips_copy(image, &out, "xres", xres, "yres", xres, nullptr);
    g_object_unref(image);
    return out;
}

// A texture whose band k at (x, y) is 20 x + k, and whose last band (when it has one past
// the colour channels) is 0 left of column 3 and 255 from there.
VipsImage* texture(int bands, VipsInterpretation type)
{
    // The largest value is 20 x 9 + 4 = 184, so nothing wraps in a byte, and the column a pixel
    // came from can be read back from its value.
    std::vector<uint8_t> pixels(size_t(10 * 10 * bands));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            for (int k = 0; k < bands; ++k)
                pixels[size_t((y * 10 + x) * bands + k)] = uint8_t(20 * x + k);
    if (bands == 5)
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x)
                pixels[size_t((y * 10 + x) * 5 + 4)] = x < 3 ? 0 : 255;
    // vips makes its own copy of the pixels, so the vector may end with this function.
    VipsImage* memory = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), 10, 10,
                                                        bands, VIPS_FORMAT_UCHAR);
    VipsImage* typed = nullptr;
    vips_copy(memory, &typed, "interpretation", type, nullptr);
    g_object_unref(memory);
    return withResolution(typed, kTextureXres);
}

// Renders a one-record job through qor_virtualvision in two ways: render() lets libvips pull the
// whole image, while renderBackwards() asks for tiles in reverse order. Both return the raw bytes
// so that tests can compare them.
class OperationTest : public testing::Test
{
protected:
    void SetUp() override
    {
        qorVV_install();
        char pattern[] = "/tmp/qorVVopXXXXXX";
        folder = mkdtemp(pattern);
    }
    void TearDown() override { std::system(("rm -rf '" + folder + "'").c_str()); }

    std::string model(const char* text)
    {
        // Every call reuses this one name, so a second model replaces the first on disk.
        const std::string path = folder + "/model.xvm";
        std::ofstream(path) << text;
        return path;
    }

    // Runs the operation; the pixels of the result, or empty when the build failed.
    std::vector<uint8_t> render(VipsImage* photo, VipsImage* design, const std::string& path,
                                int flags, int* bands = nullptr, int* result = nullptr)
    {
        vvTxtrPrms record;
        // Zeroing also sets the panel id to 0, the first panel.
        std::memset(&record, 0, sizeof(record));
        // With a design the record draws it; without one it fills the panel with the colour 9, 9,
        // 9 set below.
        record.mode = design ? 1 : 2;
        record.scale = 1.0;
        record.color[0] = 9;
        record.color[1] = 9;
        record.color[2] = 9;
        VipsImage* textures[1] = {design};
        VipsImage* out = vips_image_new();
        const int built = qor_virtualvision(photo, out, 1, textures, &record, path.c_str(), 0, 0,
                                            0, 1.0, 0, 0, flags);
        if (result)
            *result = built;
        std::vector<uint8_t> pixels;
        if (built == 0) {
            size_t size = 0;
            // The pixels are computed here and not in the build, so a rendering failure returns an
            // empty vector although *result is 0.
            void* memory = vips_image_write_to_memory(out, &size);
            if (memory) {
                const uint8_t* bytes = static_cast<const uint8_t*>(memory);
                pixels.assign(bytes, bytes + size);
                g_free(memory);
            }
            if (bands)
                *bands = out->Bands;
        }
        vips_error_clear();
        g_object_unref(out);
        return pixels;
    }

    // Runs the operation and reads its result tile by tile from the bottom-right corner
    // backwards through one region; empty when the build failed.
    std::vector<uint8_t> renderBackwards(VipsImage* photo, VipsImage* design,
                                         const std::string& path, int flags, int tile)
    {
        vvTxtrPrms record;
        std::memset(&record, 0, sizeof(record));
        record.mode = 1;
        record.scale = 1.0;
        VipsImage* textures[1] = {design};
        VipsImage* out = vips_image_new();
        std::vector<uint8_t> pixels;
        if (qor_virtualvision(photo, out, 1, textures, &record, path.c_str(), 0, 0, 0, 1.0, 0,
                              0, flags)
            == 0) {
            // The results are 8-bit, so the band count is also the number of bytes in a pixel.
            const size_t pixel = size_t(out->Bands);
            pixels.assign(size_t(out->Xsize) * size_t(out->Ysize) * pixel, 0);
            VipsRegion* region = vips_region_new(out);
            // Rounding down to a multiple of tile finds where the last tile starts, and that tile
            // is cut to the image: for 300 pixels and a tile of 37, 299 / 37 * 37 = 296, which
            // leaves 4 pixels.
            for (int top = (out->Ysize - 1) / tile * tile; top >= 0; top -= tile)
                for (int left = (out->Xsize - 1) / tile * tile; left >= 0; left -= tile) {
                    VipsRect r{left, top, std::min(tile, out->Xsize - left),
                               std::min(tile, out->Ysize - top)};
                    if (vips_region_prepare(region, &r)) {
                        pixels.clear();
                        break;
                    }
                    // Rows are copied one at a time because a region's lines need not lie as far
                    // apart as those of the output.
                    for (int y = 0; y < r.height; ++y)
                        std::memcpy(&pixels[(size_t(top + y) * size_t(out->Xsize) + size_t(left))
                                            * pixel],
                                    VIPS_REGION_ADDR(region, left, top + y),
                                    size_t(r.width) * pixel);
                }
            g_object_unref(region);
        }
        vips_error_clear();
        g_object_unref(out);
        return pixels;
    }

    std::string folder;
};

} // namespace

TEST_F(OperationTest, CmykPhotographMasksByTheFifthTextureBand)
{
    VipsImage* photo = withResolution(vvtest::blankImage(10, 10, 4, 77), kPhotoXres);
    VipsImage* design = texture(5, VIPS_INTERPRETATION_CMYK);
    int bands = 0;
    const std::vector<uint8_t> out = render(photo, design, model(kWholeImage), 0x2, &bands);
    // Four bands of 100 pixels: the texture's fifth band only masks and is not written out.
    ASSERT_EQ(out.size(), 400u);
    EXPECT_EQ(bands, 4);
    auto at = [&](int x, int y, int k) { return out[size_t((y * 10 + x) * 4 + k)]; };
    EXPECT_EQ(at(1, 5, 0), 77) << "texture mask 0 keeps the photograph";
    // Texture alpha 255 gives the opacity (255 x 255) >> 8 = 254 over the photograph.
    EXPECT_EQ(at(6, 5, 0), 119);
    // At column 6 the texture holds 20 x 6 = 120 in band 0 and 123 in band 3; at opacity 254 the
    // 77 underneath still pulls each down by one, to 119 and 122.
    EXPECT_EQ(at(6, 5, 3), 122);
    g_object_unref(design);
    g_object_unref(photo);
}

TEST_F(OperationTest, Backgrounds)
{
    VipsImage* photo = withResolution(vvtest::blankImage(10, 10, 3, 77), kPhotoXres);
    VipsImage* design = texture(3, VIPS_INTERPRETATION_sRGB);
    const std::string path = model(kLeftHalf);
    struct Case { int flags; int outside; };
    // Beyond the panel, 0x2 alone keeps the photograph's 77, adding 0x80 gives 0, and adding 0x40
    // and 0x80 together gives 255.
    for (const Case& c : {Case{0x2, 77}, Case{0x2 | 0x40 | 0x80, 255}, Case{0x2 | 0x80, 0}}) {
        SCOPED_TRACE(c.flags);
        const std::vector<uint8_t> out = render(photo, design, path, c.flags);
        ASSERT_EQ(out.size(), 300u);
        // The panel ends at x = 5, so column 8 shows the background and column 2 the texture, 20 x
        // 2 = 40.
        EXPECT_EQ(out[size_t((5 * 10 + 8) * 3)], c.outside);
        EXPECT_EQ(out[size_t((5 * 10 + 2) * 3)], 40);
    }
    g_object_unref(design);
    g_object_unref(photo);
}

TEST_F(OperationTest, ExtraBandColourFillAndFailures)
{
    VipsImage* four = vvtest::blankImage(10, 10, 4, 50);
    VipsImage* rgba = nullptr;
    // Tagged as sRGB, the four-band image has three colour bands and one extra, which is the band
    // that 0x200 carries into the result.
    vips_copy(four, &rgba, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
    g_object_unref(four);
    rgba = withResolution(rgba, kPhotoXres);
    int bands = 0;
    const std::vector<uint8_t> out = render(rgba, nullptr, model(kLeftHalf), 0x2 | 0x200, &bands);
    ASSERT_EQ(out.size(), 400u);
    EXPECT_EQ(bands, 4);
    EXPECT_EQ(out[size_t((5 * 10 + 8) * 4 + 3)], 50) << "the fourth band is copied";
    // Without the extra band the photograph's first three bands are the background.
    const std::vector<uint8_t> three = render(rgba, nullptr, model(kLeftHalf), 0x2, &bands);
    ASSERT_EQ(three.size(), 300u);
    EXPECT_EQ(bands, 3);
    for (int x : {2, 8})
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(three[size_t((5 * 10 + x) * 3 + k)], x < 5 ? 9 : 50) << x << " " << k;
    EXPECT_EQ(out[size_t((5 * 10 + 2) * 4 + 0)], 9) << "colour fill";

    int result = 0;
    // The result code tells a refused build, -1, from an empty vector caused by a failed
    // computation.
    EXPECT_TRUE(render(rgba, nullptr, folder + "/missing.xvm", 0x2, nullptr, &result).empty());
    EXPECT_EQ(result, -1);

    VipsImage* lab = nullptr;
    // Only the tag differs from the photograph rendered above, so the refusal comes from the
    // colour space.
    vips_copy(rgba, &lab, "interpretation", VIPS_INTERPRETATION_LAB, nullptr);
    EXPECT_TRUE(render(lab, nullptr, model(kLeftHalf), 0x2, nullptr, &result).empty());
    EXPECT_EQ(result, -1);
    g_object_unref(lab);
    g_object_unref(rgba);
}

TEST_F(OperationTest, ManyThreadsDrawWhatOneDraws)
{
    // A warped 5 x 5 grid over a 300 x 300 photograph, from a design with detail and a
    // part-transparent alpha band, so that pixels on shared sector edges are blended twice:
    // rows rendered in slices on several threads give the pixels one thread gives.
    const int side = 300;
    std::ostringstream model;
    std::ostringstream grid;
    model << "<VirtualVisionModel Resolution=\"72\" SizeX=\"300\" SizeY=\"300\">"
             "<Panel Light=\"20\"><Texture Resolution=\"72\"/><ModelGrid>"
             "<Grid Rows=\"5\" Columns=\"5\">";
    grid << "<Grid Rows=\"5\" Columns=\"5\">";
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) {
            // Only inner points move, so the panel's outline stays the 300 x 300 square. The
            // factor runs from -2 to 2, which limits the shift to 12.6 against a spacing of 75 and
            // keeps the points in order. For r = 1, c = 1 it is -2, giving x = 75 - 12.6 = 62.4
            // and y = 75 + 8.82 = 83.82.
            const bool inner = r > 0 && c > 0 && r < 4 && c < 4;
            const double wobble = inner ? ((r * 7 + c * 3) % 5 - 2) * 6.3 : 0;
            if (r || c) {
                model << ';';
                grid << ';';
            }
            model << c * 75 + wobble << ',' << r * 75 - wobble * 0.7;
            // The texture grid stays regular, so the warp comes from the model grid alone.
            grid << c * 75 << ',' << r * 75;
        }
    model << "</Grid></ModelGrid><TextureGrid>" << grid.str()
          << "</Grid></TextureGrid></Panel></VirtualVisionModel>";
    const std::string path = folder + "/warped.xvm";
    std::ofstream(path) << model.str();

    std::vector<uint8_t> photoPixels(size_t(side) * side * 3);
    std::vector<uint8_t> designPixels(size_t(side) * side * 4);
    for (size_t i = 0; i < photoPixels.size(); ++i)
        photoPixels[i] = uint8_t((i * 2654435761u) >> 24);
    // Every fourth byte is alpha between 128 and 227, so no design pixel is fully opaque or fully
    // clear.
    for (size_t i = 0; i < designPixels.size(); ++i)
        designPixels[i] = i % 4 == 3 ? uint8_t(128 + (i / 4) % 100) : uint8_t((i * 40503u) >> 8);
    auto image = [](const std::vector<uint8_t>& pixels, int bands, double xres) {
        VipsImage* memory = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), 300,
                                                            300, bands, VIPS_FORMAT_UCHAR);
        VipsImage* typed = nullptr;
        vips_copy(memory, &typed, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
        g_object_unref(memory);
        return withResolution(typed, xres);
    };
    VipsImage* photo = image(photoPixels, 3, kPhotoXres);
    VipsImage* design = image(designPixels, 4, kTextureXres);

    // The thread count is a setting for the whole process, so it is saved here and put back at the
    // end.
    const int threads = vips_concurrency_get();
    vips_concurrency_set(1);
    const std::vector<uint8_t> one = render(photo, design, path, 0x2);
    vips_concurrency_set(8);
    const std::vector<uint8_t> many = render(photo, design, path, 0x2);
    ASSERT_EQ(one.size(), photoPixels.size());
    // Without this check a panel that drew nothing would make the comparisons below pass.
    EXPECT_NE(one, photoPixels) << "the panel is drawn";
    EXPECT_TRUE(one == many);

    // Regions in any order, through one region, in tiles that cut sectors.
    EXPECT_TRUE(renderBackwards(photo, design, path, 0x2, 37) == one);
    // Two runs at the same time, one with the design already in memory (used where it is).
    VipsImage* designMemory = vips_image_copy_memory(design);
    ASSERT_NE(designMemory, nullptr);
    // launch::async forces a real second thread; a deferred call would run only at get(), after
    // the other rendering had finished.
    auto other = std::async(std::launch::async,
                            [&] { return render(photo, designMemory, path, 0x2); });
    const std::vector<uint8_t> alongside = render(photo, design, path, 0x2);
    // get() also waits, so the second thread is done with the design copy before that is released.
    EXPECT_TRUE(other.get() == one);
    EXPECT_TRUE(alongside == one);
    vips_concurrency_set(threads);
    g_object_unref(designMemory);
    g_object_unref(design);
    g_object_unref(photo);
}

TEST_F(OperationTest, EachThreadFiltersWithWhatItPrefiltered)
{
    // One simulation, two threads: each prefilters the panel with its own texture band, the
    // other thread prefilters before the first one filters, and each still draws its own.
    VipsImage* photo = withResolution(vvtest::blankImage(10, 10, 3, 0), kPhotoXres);
    VipsImage* design = texture(3, VIPS_INTERPRETATION_sRGB);
    vvTxtrPrms record;
    std::memset(&record, 0, sizeof(record));
    record.mode = 1;
    record.scale = 1.0;
    void* holder = qor_InitVirtualVisionData();
    ASSERT_EQ(qor_LoadVirtualVisionData(holder, model(kWholeImage).c_str()), 0);
    void* simulation = qor_InitVirtualVisionSimulation();
    ASSERT_EQ(qor_SetModelVirtualVisionSimulation(simulation,
                                                  qor_GetModelVirtualVisionData(holder)),
              0);
    // The calls follow a fixed order: the model, then the parameters, then the textures, and only
    // then prefilter and filter for a panel.
    ASSERT_EQ(qor_DoParametersVirtualVisionSimulation(simulation, photo, &record, 1, 1.0, 0, 0,
                                                      0x2),
              0);
    VipsImage* textures[1] = {design};
    ASSERT_EQ(qor_DoPrepareVirtualVisionSimulation(simulation, textures, &record, 1, 0x2), 0);

    // Takes the vector by reference because the band keeps a pointer into it; the vector must
    // outlive the band and must not be resized meanwhile.
    auto band = [](std::vector<uint8_t>& pixels) {
        qorTypes::TImageRect b{};
        b.version = 2;
        b.bounds = {0, 0, 10, 10};
        b.lastChannel = 2;
        b.stepCols = 3;
        b.stepRows = 30;
        b.stepPlanes = 1;
        for (int k = 0; k < 32; ++k)
            b.planeMap[k] = int16_t(k);
        b.data = pixels.data();
        return b;
    };
    std::vector<uint8_t> source(300, 0), designA(300, 40), designB(300, 200);
    qorTypes::TImageRect sourceBand = band(source);
    qorTypes::TImageRect textureA = band(designA);
    qorTypes::TImageRect textureB = band(designB);
    // The filter call is given no texture: it draws with what the prefilter call on the same
    // thread left ready.
    auto pair = [&](qorTypes::TImageRect& texture, std::vector<uint8_t>& out) {
        qorTypes::TImageRect outBand = band(out);
        EXPECT_EQ(qor_DoPrefilterVirtualVisionSimulation(simulation, 0, &sourceBand, &texture, 3,
                                                         72, 0, 0, 0),
                  0);
        EXPECT_EQ(qor_DoFilterVirtualVisionSimulation(simulation, 0, &sourceBand, &outBand), 0);
    };
    std::vector<uint8_t> aloneA(300, 0), aloneB(300, 0);
    pair(textureA, aloneA);
    pair(textureB, aloneB);
    // If the flat 40 and 200 designs gave equal output, a mix-up between the threads could not be
    // noticed.
    ASSERT_NE(aloneA, aloneB);

    std::vector<uint8_t> outA(300, 0), outB(300, 0);
    // The promises force the order prefilter A, prefilter B, filter A, filter B. With one
    // prefiltered state shared by both threads, A would be drawn with B's texture.
    std::promise<void> aPrefiltered, bPrefiltered;
    std::thread a([&] {
        qorTypes::TImageRect outBand = band(outA);
        // This is EXPECT and not ASSERT because an early return here would leave the promise unset
        // and the main thread waiting for ever.
        EXPECT_EQ(qor_DoPrefilterVirtualVisionSimulation(simulation, 0, &sourceBand, &textureA,
                                                         3, 72, 0, 0, 0),
                  0);
        aPrefiltered.set_value();
        bPrefiltered.get_future().wait();
        EXPECT_EQ(qor_DoFilterVirtualVisionSimulation(simulation, 0, &sourceBand, &outBand), 0);
    });
    aPrefiltered.get_future().wait();
    qorTypes::TImageRect outBand = band(outB);
    EXPECT_EQ(qor_DoPrefilterVirtualVisionSimulation(simulation, 0, &sourceBand, &textureB, 3,
                                                     72, 0, 0, 0),
              0);
    bPrefiltered.set_value();
    // Joining first finishes outA and keeps the two filter calls from overlapping.
    a.join();
    EXPECT_EQ(qor_DoFilterVirtualVisionSimulation(simulation, 0, &sourceBand, &outBand), 0);
    EXPECT_TRUE(outA == aloneA);
    EXPECT_TRUE(outB == aloneB);

    // The simulation was given the holder's model, so it is ended before the holder.
    EXPECT_EQ(qor_EndVirtualVisionSimulation(simulation), 0);
    qor_EndVirtualVisionData(holder);
    g_object_unref(design);
    g_object_unref(photo);
}
