// NRipCodeTransformTest.cpp (qorRipEngine tests)

#include "NRipCodeTransform.h"

#include "NRipTransformManager.h"
#include "TransformTestSupport.h"

#include "NDuvEVE.h"
#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipJob.h"
#include "NRipOutput.h"
#include "NRipVariable.h"
#include "NRipVariables.h"

#include <zbar.h>

#include <memory>
#include <string>

namespace
{

// A "code" transform on a placed object of a job; the object's box and output resolution
// are the test's.
struct CodeScene
{
    // Hangs the transform under manager, object and job, so that it can find its box and
    // resolution through its parents. If the element does not load, the transform pointer stays
    // null, which is why the tests assert it before going on.
    CodeScene(const std::string& element, const std::string& box, double dpi) : object(box)
    {
        object.resolutionX = object.resolutionY = dpi;
        object.SetParent(&job);
        manager.SetParent(&object);
        std::unique_ptr<NXML> xml(makeXML(element));
        transform = new NRipCodeTransform;
        if (transform->SetData(xml.get()) != 0) {
            // The manager does not have the transform yet at this point, so it must be deleted
            // here. Once added, it is no longer deleted by the scene.
            delete transform;
            transform = nullptr;
            return;
        }
        transform->SetParent(&manager);
        manager.AddTransform(transform, -1);
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // manager goes before the object it points to, and the object before the job.
    NRipJob job;
    TestObject object;
    NRipTransformManager manager;
    NRipCodeTransform* transform = nullptr;
};

// The texts of the QR symbols zbar finds in a one-band 8-bit image.
std::vector<std::string> decoded(const QorVImage& grey)
{
    using namespace zbar;
    // zbar reads this buffer in place, so it has to outlive the image. The null clean-up handler
    // below leaves the memory to the vector.
    std::vector<unsigned char> pixels = pixelsOf(grey);
    zbar_image_scanner_t* scanner = zbar_image_scanner_create();
    // ZBAR_NONE addresses every symbology at once. Switching them off has to come before QR is
    // switched on, or it would undo that.
    zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    zbar_image_t* image = zbar_image_create();
    // Y800 means one grey byte per pixel, so the data size must equal width times height; an image
    // with more bands would not fit this.
    zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image, unsigned(grey.Xsize()), unsigned(grey.Ysize()));
    zbar_image_set_data(image, pixels.data(), pixels.size(), nullptr);
    std::vector<std::string> texts;
    // The scan returns the number of symbols, 0 for none and a negative value on error, so both of
    // the latter give an empty list.
    if (zbar_scan_image(scanner, image) > 0)
        for (const zbar_symbol_t* s = zbar_image_first_symbol(image); s;
             s = zbar_symbol_next(s))
            texts.push_back(zbar_symbol_get_data(s));
    // The symbols belong to the image, so their texts must have been copied into strings before it
    // goes.
    zbar_image_destroy(image);
    zbar_image_scanner_destroy(scanner);
    return texts;
}

QorVImage inputOf(int bands, VipsInterpretation type, VipsBandFormat format)
{
    QorVImage in = rampImage(8, 8);
    for (int b = 1; b < bands; ++b)
        in = in.bandjoin(rampImage(8, 8));
    // The samples are brought to the wanted format first; the interpretation is then set as a tag,
    // without a colour conversion.
    return in.clip2fmt(format).copy_set(type, 1, 1, 0, 0);
}

// The two sides differ so that a test can tell which one rules: the square symbol follows the
// shorter, 1 inch.
const char* const kBox = "width=\"2in\" height=\"1in\"";

} // namespace

class NRipCodeTransformTest : public TransformTest
{
};

// A variable is replaced during the refactor, from the scope passed to it. Without a scope the
// placeholder text itself is what gets encoded.
TEST_F(NRipCodeTransformTest, VariablesOfTheScopeAreEncoded)
{
    for (bool withScope : {true, false}) {
        SCOPED_TRACE(withScope);
        CodeScene scene("<code type=\"qr\" value=\"${order}\" frame=\"2mm\"/>", kBox, 300);
        ASSERT_TRUE(scene.transform);
        NRipVariables variables("Variables", nullptr);
        auto* order = new NRipVariable();
        order->SetAttributeForKey("name", "order", 0);
        order->SetAttributeForKey("value", "42", 0);
        variables.PushBack(order);
        NRipBasePtrArray scope;
        scope.push_back(new NRipBaseDirectPtr(&variables));
        ASSERT_EQ(scene.transform->Refactor(0, withScope ? &scope : nullptr), 0);
        // A second refactor keeps the working copy.
        ASSERT_EQ(scene.transform->Refactor(0, nullptr), 0);
        QorVImage out;
        ASSERT_EQ(scene.transform->Link(inputOf(1, VIPS_INTERPRETATION_B_W, VIPS_FORMAT_UCHAR),
                                        out), 0);
        // Reading "42" after a second refactor without a scope shows that the value resolved by
        // the first one was kept.
        EXPECT_EQ(decoded(out), std::vector<std::string>{withScope ? "42" : "${order}"});
    }
}

TEST_F(NRipCodeTransformTest, SymbolFillsTheBoxAtTheOutputResolution)
{
    struct Case { double dpi; const char* box; int size; };
    // The side is the shorter box side times the resolution: 1 inch at 300 dpi gives 300 pixels. A
    // resolution of 0 falls back to 72. In the last case the width is the shorter side, so 1 inch
    // at 72 dpi gives 72.
    const Case cases[] = {
        {300, kBox, 300}, {0, kBox, 72}, {72, "width=\"1in\" height=\"3in\"", 72}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        // The frame of 2.54 mm is a tenth of an inch, 30 pixels at 300 dpi. It lies inside the
        // box, as the expected size does not grow by it.
        CodeScene scene("<code type=\"qr\" value=\"1234567890123456789012345678901234\" "
                        "frame=\"2.54mm\"/>",
                        c.box, c.dpi);
        ASSERT_TRUE(scene.transform);
        ASSERT_EQ(scene.transform->Refactor(0, nullptr), 0);
        QorVImage out;
        ASSERT_EQ(scene.transform->Link(inputOf(1, VIPS_INTERPRETATION_B_W, VIPS_FORMAT_UCHAR),
                                        out), 0);
        EXPECT_EQ(out.Xsize(), c.size);
        EXPECT_EQ(out.Ysize(), c.size);
        // libvips keeps resolution in pixels per millimetre, hence the division by 25.4; 300 dpi
        // becomes about 11.81.
        EXPECT_NEAR(out.Xres(), (c.dpi ? c.dpi : 72) / 25.4, 1e-4);
    }
}

// The input image supplies the interpretation, the number of bands and the sample format of the
// result, while its 8 x 8 size plays no part.
TEST_F(NRipCodeTransformTest, SymbolTakesTheSpaceBandsAndDepthOfTheInput)
{
    struct Case { int bands; VipsInterpretation type; VipsBandFormat format; int outBands; };
    const Case cases[] = {
        {4, VIPS_INTERPRETATION_CMYK, VIPS_FORMAT_UCHAR, 4},
        {6, VIPS_INTERPRETATION_MULTIBAND, VIPS_FORMAT_UCHAR, 6},
        {1, VIPS_INTERPRETATION_GREY16, VIPS_FORMAT_USHORT, 1},
        {3, VIPS_INTERPRETATION_sRGB, VIPS_FORMAT_UCHAR, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bands);
        CodeScene scene("<code type=\"qr\" value=\"abc\"/>", kBox, 300);
        ASSERT_TRUE(scene.transform);
        ASSERT_EQ(scene.transform->Refactor(0, nullptr), 0);
        QorVImage out;
        ASSERT_EQ(scene.transform->Link(inputOf(c.bands, c.type, c.format), out), 0);
        EXPECT_EQ(out.Bands(), c.outBands);
        EXPECT_EQ(out.image()->BandFmt, c.format);
        // For channels without a known colour space the symbol is repeated in all of them, so the
        // six samples of a pixel must be equal.
        if (c.type == VIPS_INTERPRETATION_MULTIBAND) {
            const std::vector<unsigned char> pixels = pixelsOf(out);
            for (size_t i = 0; i < pixels.size(); i += 6)
                for (size_t b = 1; b < 6; ++b)
                    ASSERT_EQ(pixels[i + b], pixels[i]) << i;
        }
    }
}

TEST_F(NRipCodeTransformTest, RefusedCodesAndModulesAreReported)
{
    struct Case { const char* element; const char* box; std::string report; };
    // An unsupported kind of code loads and refactors normally and is refused first by Link. In
    // the second case 10 points at 72 dpi are 10 pixels, fewer than the 21 modules along the side
    // of the smallest QR symbol, so the modules cannot get a whole pixel each.
    const Case cases[] = {
        {"<code type=\"EAN13\" value=\"4006381333931\"/>", kBox,
         "Runtime exception: There's no support to EAN13 code bar"},
        {"<code type=\"qr\" value=\"abc\"/>", "width=\"10pt\" height=\"10pt\"", "VIPS error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        CodeScene scene(c.element, c.box, 72);
        ASSERT_TRUE(scene.transform);
        ASSERT_EQ(scene.transform->Refactor(0, nullptr), 0);
        QorVImage out;
        EXPECT_EQ(scene.transform->Link(inputOf(1, VIPS_INTERPRETATION_B_W, VIPS_FORMAT_UCHAR),
                                        out), 1);
        ASSERT_EQ(handler.reports.size(), 1u);
        EXPECT_EQ(handler.reports[0].rfind(c.report, 0), 0u) << handler.reports[0];
        handler.reports.clear();
    }
}

TEST_F(NRipCodeTransformTest, AnActiveOutsideModuleIsRefused)
{
    CodeScene scene("<code type=\"qr\" value=\"abc\"/>", kBox, 72);
    ASSERT_TRUE(scene.transform);
    std::unique_ptr<NXML> xml(makeXML("<DuvEVE engine=\"qorvorsa\" Filename=\"m.xml\" "
                                      "flags=\"2\"/>"));
    NDuvEVE module(xml.get(), nullptr);
    // The module is set on the output of the job, not on the transform or its object, and before
    // the refactor; Link has to refuse it from there.
    scene.job.OutputAddr()->SetDuvEVE(module);
    ASSERT_EQ(scene.transform->Refactor(0, nullptr), 0);
    QorVImage out;
    EXPECT_EQ(scene.transform->Link(inputOf(1, VIPS_INTERPRETATION_B_W, VIPS_FORMAT_UCHAR), out),
              1);
    ASSERT_EQ(handler.reports.size(), 1u);
    // The text is searched for anywhere in the report, so what stands around it is left open.
    EXPECT_NE(handler.reports[0].find("NSCMM support disabled"), std::string::npos)
        << handler.reports[0];
    handler.reports.clear();
}
