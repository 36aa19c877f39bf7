// VirtualVisionEngineTest.cpp (qorVirtualVision tests)
// A virtual-vision transform rendered through the engine's image layer over a real model: the
// module registered as at the engine's start-up, the model and its panels read from the
// photograph's resources.

#include "NRipTransformManager.h"
#include "NRipVirtualVisionTransform.h"
#include "QorLayerServices.h"
#include "TransformKindsTestSupport.h"
#include "VirtualVisionFixtures.h"
#include "qorVirtualVision.h"

#include <vips/vips.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace
{

// Two panels over a 20 x 10 photograph: the left half and the right half, no light added.
const char kModel[] =
    "<VirtualVisionModel Resolution=\"72\" SizeX=\"20\" SizeY=\"10\">"
    "<Panel Name=\"left\" Light=\"0\"><Texture Resolution=\"72\"/>"
    "<ModelGrid><Grid Rows=\"2\" Columns=\"2\">0,0;10,0;0,10;10,10</Grid></ModelGrid>"
    "<TextureGrid><Grid Rows=\"2\" Columns=\"2\">0,0;10,0;0,10;10,10</Grid></TextureGrid>"
    "</Panel>"
    "<Panel Name=\"right\" Light=\"0\" GroupID=\"1\">"
    "<ModelGrid><Grid Rows=\"2\" Columns=\"2\">10,0;20,0;10,10;20,10</Grid></ModelGrid>"
    "<TextureGrid><Grid Rows=\"2\" Columns=\"2\">0,0;10,0;0,10;10,10</Grid></TextureGrid>"
    "</Panel></VirtualVisionModel>";

// Serves images by source id from a map that the test fills. An unknown id yields nullptr, and the
// pointer returned is still owned by the map, so an entry must stay in place for as long as a
// transform may use it.
class VisionJob : public KindJob
{
public:
    using KindJob::KindJob;
    NRObject* GetSourceObjectByID(const NString& id) override
    {
        const auto found = sources.find(id.Data(4));
        return found == sources.end() ? nullptr : found->second.get();
    }

    std::map<std::string, std::unique_ptr<TestImageSource>> sources;
};

// Stamps 72 dpi on an image. libvips counts pixels per millimetre, hence 72 / 25.4, about 2.83.
// The function takes over the caller's reference: the copy keeps what it needs of its input, so
// the input is released here and must not be used afterwards.
QorVImage at72(VipsImage* image)
{
    VipsImage* out = nullptr;
    vips_copy(image, &out, "xres", 72 / 25.4, "yres", 72 / 25.4, nullptr);
    g_object_unref(image);
    return QorVImage(out);
}

} // namespace

class VirtualVisionEngine : public TransformTest
{
protected:
    // The base fixture is set up first, then the module is registered, and only then is the chain
    // of parents built: the manager under the object, the object under the job.
    void SetUp() override
    {
        TransformTest::SetUp();
        qorVV_install();
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/qorVVEngineXXXXXX";
        folder = mkdtemp(pattern);
        std::unique_ptr<NXML> data(makeXML("<Job><Sources/></Job>"));
        NPath where(folder + "/");
        job = std::make_unique<VisionJob>(data.get(), where);
        object = std::make_unique<TestObject>("SourceID=\"1\"");
        object->SetParent(job.get());
        manager.SetParent(object.get());
    }
    // The job is aborted before its folder goes. rmdir removes only an empty directory, so files
    // left in it would keep it on disk.
    void TearDown() override
    {
        job->Abort();
        rmdir(folder.c_str());
        TransformTest::TearDown();
    }

    std::string folder;
    // Members are destroyed in reverse order of declaration, so the manager goes before the object
    // and the object before the job, each child ahead of its parent.
    std::unique_ptr<VisionJob> job;
    std::unique_ptr<TestObject> object;
    NRipTransformManager manager;
};

TEST_F(VirtualVisionEngine, ATextureAndAColourRenderIntoTheModelsPanels)
{
    // Shows that qorVV_install in SetUp has filled the engine's service slot; without it the
    // render below would have no module to call.
    ASSERT_NE(qor_layer_services().virtualVision.initData, nullptr);
    VipsImage* blank = vvtest::blankImage(20, 10, 3, 60);
    // The minus one drops the literal's closing zero, which is not part of the XML.
    const vvtest::Bytes model(kModel, kModel + sizeof(kModel) - 1);
    // The model has to be attached before at72, which releases this image and returns a copy
    // carrying its metadata.
    vvtest::attach(blank, vvtest::Block().add("XVM ", model));
    QorVImage photo = at72(blank);
    std::vector<uint8_t> ramp;
    // Red grows by 20 per column and green by 10 per row, so a rendered pixel tells which texture
    // pixel it came from. The largest values, 180 and 90, fit in a byte.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            ramp.insert(ramp.end(), {uint8_t(20 * x), uint8_t(10 * y), uint8_t(77)});
    QorVImage design = typedImage<uint8_t>(ramp, 10, 10, 3, VIPS_INTERPRETATION_sRGB);
    // vips_image_copy_memory returns a reference of its own, which is the one at72 releases.
    design = at72(vips_image_copy_memory(design.image()));
    // Id 1 is the SourceID of the object made in SetUp, and id 3 is the textureID named by panel 0
    // below.
    job->sources["1"] = std::make_unique<TestImageSource>(photo);
    job->sources["3"] = std::make_unique<TestImageSource>(design);

    std::unique_ptr<NXML> xml(makeXML(
        R"(<VirtualVision previewMode="normal">)"
        R"(<Panel Id="0" mode="image" textureID="3"/>)"
        R"(<Panel Id="1" mode="color"><Color Space="RGB">9,99,199</Color></Panel>)"
        R"(</VirtualVision>)"));
    NRipVirtualVisionTransform transform;
    ASSERT_EQ(transform.SetData(xml.get()), 0);
    transform.SetParent(&manager);
    ASSERT_EQ(transform.Refactor(0, nullptr), 0);
    QorVImage out;
    ASSERT_EQ(transform.Link(photo, out), 0);
    const std::vector<unsigned char> pixels = pixelsOf(out);
    ASSERT_EQ(pixels.size(), 20u * 10 * 3);
    // Pixels are interleaved in rows of 20. Red at (14, 5) is at (5 * 20 + 14) * 3 = 342.
    auto px = [&](int x, int y, int k) { return int(pixels[size_t((y * 20 + x) * 3 + k)]); };
    // The samples stay off the panels' outer columns and rows. At (4, 5) the left panel should
    // show red 80 and green 50, while (14, 5) in the right panel should show the flat colour 9,
    // 99, 199. The photograph's uniform 60 must not show through in either.
    for (int y : {1, 5, 8})
        for (int x : {1, 4, 8}) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            EXPECT_NEAR(px(x, y, 0), 20 * x, 2);
            EXPECT_NEAR(px(x, y, 1), 10 * y, 2);
            EXPECT_NEAR(px(x + 10, y, 0), 9, 2);
            EXPECT_NEAR(px(x + 10, y, 1), 99, 2);
            EXPECT_NEAR(px(x + 10, y, 2), 199, 2);
        }
}
