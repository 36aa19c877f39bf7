// NRipPageComposeTest.cpp (qorRipEngine tests)
// The page image: the canvas of each output space, the objects at their rounded places with
// their crops and blends, the batch insert, the repeat record and the page transforms.

#include "NRipPage.h"

#include "PagePassesTestSupport.h"
#include "PageTestSupport.h"

#include "NRipUtils.h"
#include "doubles/RsrcReaderDouble.h"
#include "QorVImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Composes small pages in memory and compares the resulting image with sizes, formats and pixel
// values worked out by hand or by plain image inserts. A PassJob carries the output settings, a
// page is loaded under it, its objects are pushed and the page is refactored before CreateImage
// composes it. The tests then read the image header or evaluate the pixels into a byte vector and
// probe it. Error reports collect in the fixture's handler over a whole test, so a test that
// provokes one clears it before counting the next. Most pages use 72 dpi, where a point is a pixel
// and places can be read straight from the attributes.
const char* const kRgb72 = "<ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
                           "<ResolutionUnits>dpi</ResolutionUnits><Space>RGB</Space>";

// A page under `job` with its working copy made, holding `objects` (refactored likewise).
std::unique_ptr<NRipPage> composedPage(NBaseObject* job, const std::string& attributes,
                                       const std::vector<PassObject*>& objects,
                                       const std::string& body = "")
{
    // The job is the page's parent from loading on, because the output resolution and colour space
    // come from it and not from the page's own attributes.
    auto page = loadedPage("<Page " + attributes + ">" + body + "</Page>", job);
    for (PassObject* object : objects)
        page->PushBack(object);
    // Objects must be pushed before this call, so that they get their working copies along with
    // the page. EXPECT is used because the ASSERT macros return void and cannot stand in a
    // function that returns a value.
    EXPECT_EQ(page->Refactor(0, nullptr), 0);
    return page;
}

PassObject* object(const std::string& attributes, const QorVImage& image)
{
    // The image is set separately from the attributes, so a test can give an object an image whose
    // size or band count differs from its frame, such as 20 pixels in a frame of 5.
    auto* made = new PassObject("Id=\"1\" " + attributes);
    made->image = image;
    return made;
}

// The first band of the pixel at (x, y) of an evaluated image of `bands` uchar bands.
int at(const std::vector<unsigned char>& pixels, int width, int bands, int x, int y)
{
    // Rows follow each other without padding and the bands of a pixel are interleaved: (15, 0) in
    // a 200 wide image of 3 bands is byte 45. Nothing checks the range, so width and bands must be
    // those of the evaluated image. The cast makes the product size_t arithmetic.
    return pixels[(static_cast<size_t>(y) * width + x) * bands];
}

// A page whose output space code can be forced; kOwnSpace keeps the one found above it.
const int kOwnSpace = -100;
// Page for the failure tests. Unlike composedPage it does not refactor, so a test can also compose
// a page that has no working copy yet.
class SpacePage : public NRipPage
{
public:
    // The parameter hides the field of the same name; the initialiser copies the one into the
    // other. The parent is set before the data is loaded. A constructor cannot use ASSERT either,
    // hence EXPECT.
    SpacePage(NBaseObject* job, const std::string& attributes, int space) : space(space)
    {
        std::unique_ptr<NXML> xml(makeXML("<Page " + attributes + "/>"));
        SetParent(job);
        EXPECT_EQ(SetData(xml.get()), 0);
    }
    // A forced code replaces the looked-up one completely, so a page can report a space that its
    // job's XML does not name.
    int OutputSpace() override { return space != kOwnSpace ? space : NRipPage::OutputSpace(); }

    // Left public and changeable so that a test can compose once with a good space and then force
    // a bad one on the same page.
    int space;
};

// How many images the last operation of `image` read: the canvas and each inserted image.
unsigned inputsOf(const QorVImage& image)
{
    // libvips links an image to the inputs of the operation that made it, and this list reaches
    // back one operation. Three objects inserted in one go therefore count 4 with the canvas,
    // while three inserts one after the other would leave 2 on the last image.
    return g_slist_length(image.image()->upstream);
}

// Adds nothing to its base, which supplies the handler whose reports the tests count; the separate
// name groups these tests.
class NRipPageComposeTest : public JobModelTest
{
};

} // namespace

// The pages hold no objects, so what is checked is the bare canvas: its size, its format and its
// resolution.
TEST_F(NRipPageComposeTest, CanvasFollowsTheOutputSpace)
{
    // A value of -1 for format or type means that the case does not check it. Coding is compared
    // in each case.
    struct Case { const char* output; int bands; int format; int coding; int type; };
    // Bit depth and space act together: 8-bit Lab is packed into the 4 bytes of LABQ, while 16-bit
    // Lab has 3 uncoded bands. One bit per component still gives a uchar canvas, and an explicit
    // channel count overrides the 3 bands of RGB.
    const Case cases[] = {
        {"<Space>RGB</Space>", 3, VIPS_FORMAT_UCHAR, 0, VIPS_INTERPRETATION_RGB},
        {"<Space>RGB</Space><NumChannels>4</NumChannels>", 4, VIPS_FORMAT_UCHAR, 0, -1},
        {"<Space>RGB</Space><BitsPerComponent>16</BitsPerComponent>", 3, VIPS_FORMAT_USHORT, 0,
         -1},
        {"<Space>RGB</Space><BitsPerComponent>1</BitsPerComponent>", 3, VIPS_FORMAT_UCHAR, 0, -1},
        {"<Space>LAB</Space>", 4, VIPS_FORMAT_UCHAR, VIPS_CODING_LABQ, -1},
        {"<Space>LAB</Space><BitsPerComponent>16</BitsPerComponent>", 3, -1, 0, -1},
        {"<Space>CMYK</Space>", 4, VIPS_FORMAT_UCHAR, 0, VIPS_INTERPRETATION_CMYK},
        {"<Space>GRAY</Space>", 1, VIPS_FORMAT_UCHAR, 0, -1},
        {"<Space>NCHA5</Space>", 5, VIPS_FORMAT_UCHAR, 0, -1},
        {"<Space>NCHA6</Space>", 6, VIPS_FORMAT_UCHAR, 0, -1},
        {"<Space>MULTICHANNEL</Space>", 1, VIPS_FORMAT_UCHAR, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        // The two resolutions differ so that swapped axes would show: 72 pt is one inch and gives
        // 254 pixels across, 36 pt is half an inch and gives 63.5 down. No unit is given, and the
        // sizes expected are those of dots per inch.
        PassJob job(std::string("<ResolutionX>254</ResolutionX><ResolutionY>127</ResolutionY>") +
                    c.output);
        auto page = composedPage(&job, "width=\"72pt\" height=\"36pt\"", {});
        // The cast gives the null a pointer type, so the call can only match a CreateImage that
        // takes a QorVTransform pointer.
        QorVImage image = page->CreateImage(static_cast<QorVTransform*>(nullptr));
        ASSERT_TRUE(image.isValid());
        EXPECT_EQ(image.Xsize(), 254);
        EXPECT_EQ(image.Ysize(), 64);                           // 63.5 rounds away from zero
        EXPECT_EQ(image.Bands(), c.bands);
        if (c.format >= 0)
            EXPECT_EQ(image.BandFmt(), c.format);
        EXPECT_EQ(image.Coding(), c.coding);
        if (c.type >= 0)
            EXPECT_EQ(image.image()->Type, c.type);
        // libvips keeps resolution in pixels per millimetre, so 254 dpi is expected as 10 and 127
        // dpi as 5.
        EXPECT_FLOAT_EQ(image.Xres(), static_cast<float>(254 / 25.4));
        EXPECT_FLOAT_EQ(image.Yres(), static_cast<float>(127 / 25.4));
        ASSERT_NE(page->GetImage(), nullptr);
        EXPECT_EQ(page->GetImage()->Xsize(), 254) << "the cached image is the result";
    }
}

TEST_F(NRipPageComposeTest, SizeFromUnitsZoomAndTinyPages)
{
    // The zoom is the scale put into the page's view; width and height are the canvas pixels
    // expected after it.
    struct Case { const char* output; const char* page; double zoom; int width; int height; };
    // With pixel/cm, one inch is 2.54 cm x 10 = 25.4, which gives 25, and two inches are 5.08 cm x
    // 20 = 101.6, which gives 102. A height of 0.2 pixels would round to 0, but a canvas needs at
    // least one row. The zoomed page is 100 x 0.5 by 50 x 0.5.
    const Case cases[] = {
        {kRgb72, "width=\"1in\" height=\"0.2px\"", 1, 72, 1},             // 0.2 px gives 1
        {"<ResolutionX>10</ResolutionX><ResolutionY>20</ResolutionY><Space>RGB</Space>"
         "<ResolutionUnits>pixel/cm</ResolutionUnits>", "width=\"1in\" height=\"2in\"", 1, 25, 102},
        {kRgb72, "width=\"30px\" height=\"20px\"", 1, 30, 20},
        {kRgb72, "width=\"100pt\" height=\"50pt\"", 0.5, 50, 25},       // the page view zoom
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        PassJob job(c.output);
        auto page = composedPage(&job, c.page, {});
        // A zoom of 1 makes this the identity, so each case takes the same path. The view is set
        // after the refactor and before composing, and it changes the size of the canvas.
        QorVTransform zoom;
        zoom.qorScale(c.zoom, c.zoom);
        page->SetTransformation(zoom);
        QorVImage image = page->CreateImage(static_cast<QorVTransform*>(nullptr));
        ASSERT_TRUE(image.isValid());
        EXPECT_EQ(image.Xsize(), c.width);
        EXPECT_EQ(image.Ysize(), c.height);
    }
}

TEST_F(NRipPageComposeTest, FailuresGiveAnEmptyImageAndKeepTheCachedOne)
{
    // A null report means that the composition must fail without a word; otherwise the text is the
    // start of the single report expected.
    struct Case { const char* output; int space; bool refactor; const char* page;
                  const char* report; };
    // The silent failures are a page that was not refactored and a job without a resolution. Codes
    // 2 and 5 are refused although the job asks for RGB, which shows that the page's own answer
    // decides; XYZ is refused when looked up normally. The last width comes to 10^12 pixels at 72
    // dpi, far above what a 32-bit int holds, and the error comes from libvips.
    const Case cases[] = {
        {kRgb72, kOwnSpace, false, "width=\"1pt\" height=\"1pt\"", nullptr},  // no manager 1
        {"<Space>RGB</Space>", kOwnSpace, true, "width=\"1pt\" height=\"1pt\"", nullptr},
        {kRgb72, 2, true, "width=\"1pt\" height=\"1pt\"",
         "Invalid color space: Space not supported"},
        {kRgb72, 5, true, "width=\"1pt\" height=\"1pt\"",
         "Invalid color space: Space not supported"},
        {"<ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY><Space>XYZ</Space>",
         kOwnSpace, true, "width=\"1pt\" height=\"1pt\"",
         "Invalid color space: Space not supported"},
        {kRgb72, kOwnSpace, true, "width=\"1000000000000pt\" height=\"1pt\"", "VIPS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.output << " space " << c.space);
        PassJob job(c.output);
        SpacePage page(&job, c.page, c.space);
        if (c.refactor)
            ASSERT_EQ(page.Refactor(0, nullptr), 0);
        EXPECT_FALSE(page.CreateImage(static_cast<QorVTransform*>(nullptr)).isValid());
        // Silent cases end here, since the checks below read the first report and there is none.
        if (!c.report) {
            EXPECT_TRUE(handler.reports.empty());
            continue;
        }
        ASSERT_EQ(handler.reports.size(), 1u);
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix and ignores the rest of the message.
        EXPECT_EQ(handler.reports[0].rfind(c.report, 0), 0u) << handler.reports[0];
        // The handler outlives the case, so without this the next one would count two reports.
        handler.reports.clear();
    }

    // A failure leaves the image of the last composition in place.
    PassJob job(kRgb72);
    SpacePage page(&job, "width=\"3pt\" height=\"2pt\"", kOwnSpace);
    ASSERT_EQ(page.Refactor(0, nullptr), 0);
    ASSERT_TRUE(page.CreateImage(static_cast<QorVTransform*>(nullptr)).isValid());
    // The page keeps its attributes and its working copy; the space alone turns the second
    // composition into a failure.
    page.space = 2;
    EXPECT_FALSE(page.CreateImage(static_cast<QorVTransform*>(nullptr)).isValid());
    handler.reports.clear();
    ASSERT_NE(page.GetImage(), nullptr);
    // The width of 3 comes from the first composition, 3 pt at 72 dpi, so the failed one has
    // neither cleared nor replaced the cached image.
    EXPECT_EQ(page.GetImage()->Xsize(), 3);
}

TEST_F(NRipPageComposeTest, ObjectsSitAtTheirRoundedPlacesWithTheLastColumnKept)
{
    // 100 ppi: 10.8 pt is 15 px, 72.432 pt is 100.6 px, which rounds to the image's 101.
    PassJob job("<ResolutionX>100</ResolutionX><ResolutionY>100</ResolutionY>"
                "<ResolutionUnits>dpi</ResolutionUnits><Space>RGB</Space>");
    // At 100 ppi 7.2 pt is 10 pixels, so the second object starts at row 50 and the third at (190,
    // 90), where it exactly fills the bottom right corner of the 200 by 100 canvas.
    auto page = composedPage(&job, "width=\"144pt\" height=\"72pt\"", {
        object("left=\"10.8\" top=\"0\" width=\"72.432\" height=\"7.2\"",
               solidImage(101, 10, 3, 0)),
        object("left=\"0\" top=\"36\" width=\"7.2\" height=\"7.2\"", solidImage(10, 10, 3, 40)),
        object("left=\"136.8\" top=\"64.8\" width=\"7.2\" height=\"7.2\"",
               solidImage(10, 10, 3, 80)),
    });
    QorVImage image = page->CreateImage(static_cast<QorVTransform*>(nullptr));
    ASSERT_TRUE(image.isValid());
    ASSERT_EQ(image.Xsize(), 200);
    ASSERT_EQ(image.Ysize(), 100);
    EXPECT_EQ(inputsOf(image), 4u) << "one insert of all three objects";
    const std::vector<unsigned char> pixels = pixelsOf(image);
    struct Probe { int x, y, value; };
    // The probes come in pairs on either side of an edge. The first object covers columns 15 to
    // 115, since 15 + 101 - 1 = 115; cutting its 100.6 pixel frame down to 100 would leave column
    // 115 white. Row 10 and column 116 must already be paper.
    const Probe probes[] = {
        {14, 0, 255}, {15, 0, 0}, {115, 9, 0}, {116, 0, 255}, {15, 10, 255},
        {0, 50, 40}, {9, 59, 40}, {10, 50, 255}, {0, 49, 255},
        {190, 90, 80}, {199, 99, 80}, {189, 99, 255},
    };
    for (const Probe& p : probes)
        EXPECT_EQ(at(pixels, 200, 3, p.x, p.y), p.value) << p.x << ", " << p.y;
}

TEST_F(NRipPageComposeTest, FrameCropAndCanvasClip)
{
    // firstX and lastX are the first and last black columns, both included; the columns outside
    // them must be white.
    struct Case { const char* box; double shift; int firstX; int lastX; };
    // Each object has a black image 20 wide. A frame of 5 at left 2 leaves columns 2 to 6. The
    // repeating one would reach column 44 from 25, but the canvas ends at 29. Shifted by -15, the
    // last covers -15 to 4, of which 0 to 4 remain.
    const Case cases[] = {
        // A clipped object larger than its frame is cut to it from the top-left.
        {"left=\"0\" top=\"0\" width=\"5\" height=\"5\" scale=\"clip\"", 0, 0, 4},
        // Not repeating: the frame crop applies too.
        {"left=\"2\" top=\"0\" width=\"5\" height=\"5\"", 0, 2, 6},
        // A repeating object keeps its image; the canvas clips it.
        {"left=\"25\" top=\"0\" width=\"5\" height=\"5\" repeat=\"rapport\"", 0, 25, 29},
        // Moved to x -15 by the page view: only the part on the canvas shows, at the left edge.
        {"left=\"0\" top=\"0\" width=\"20\" height=\"5\"", -15, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        PassJob job(kRgb72);
        // The shifted page is 15 wider because the shift takes that much off its right end: 45 -
        // 15 = 30, the same canvas width as in the other cases.
        auto page = composedPage(&job, c.shift != 0 ? "width=\"45\" height=\"5\""
                                                    : "width=\"30\" height=\"5\"",
                                 {object(c.box, solidImage(20, 5, 3, 0))});
        QorVTransform view;
        view.qorTranslate(c.shift, 0);
        page->SetTransformation(view);
        QorVImage image = page->CreateImage(static_cast<QorVTransform*>(nullptr));
        ASSERT_TRUE(image.isValid());
        ASSERT_EQ(image.Xsize(), 30);
        ASSERT_EQ(image.Ysize(), 5);
        const std::vector<unsigned char> pixels = pixelsOf(image);
        // Row 2 lies inside the 5 rows of the object and of the canvas, so a single row is enough
        // to show the horizontal crop.
        for (int x = 0; x < 30; ++x)
            EXPECT_EQ(at(pixels, 30, 3, x, 2), x >= c.firstX && x <= c.lastX ? 0 : 255)
                << "x " << x;
    }
}

TEST_F(NRipPageComposeTest, BlendsGoOnTheirOwnAndMasksBlendInTheBatch)
{
    // Black, opaque on the left half and transparent on the right.
    QorVImage rgba = madeImage(4, 2, 4, [](int x, int, int b) { return b < 3 ? 0 : x < 2 ? 255 : 0; });
    // The mark is what makes the fourth band count as a mask; the page has 3 bands and the object
    // 4.
    markTransparency(rgba);

    // The input count tells batches from single inserts. Left and right are the values expected at
    // (0, 0) and (3, 1), inside the first object.
    struct Case { const char* first; QorVImage firstImage; unsigned inputs; int left; int right; };
    // Two plain objects and the canvas make 3 inputs. A half opaque multiply cannot join the
    // batch: it is blended first, and the second object then goes onto that result alone, which
    // makes 2. Black at half opacity over white gives 255 / 2 = 127.5. The transparent object
    // brings two images, hence 4, and its right half leaves the paper white.
    const Case cases[] = {
        {"left=\"0\" top=\"0\" width=\"4\" height=\"2\"", solidImage(4, 2, 3, 0), 3, 0, 0},
        {"left=\"0\" top=\"0\" width=\"4\" height=\"2\" blendMode=\"multiply\" alpha=\"50\"",
         solidImage(4, 2, 3, 0), 2, 127, 127},
        {"left=\"0\" top=\"0\" width=\"4\" height=\"2\" blendMode=\"multiply\"",
         solidImage(4, 2, 3, 0), 3, 0, 0},                      // full alpha: still one batch
        // Colour and mask of the transparent object, and the other object: one batch.
        {"left=\"0\" top=\"0\" width=\"4\" height=\"2\"", rgba, 4, 0, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        PassJob job(kRgb72);
        auto page = composedPage(&job, "width=\"10\" height=\"2\"", {
            object(c.first, c.firstImage),
            object("left=\"8\" top=\"0\" width=\"2\" height=\"2\"", solidImage(2, 2, 3, 0)),
        });
        QorVImage image = page->CreateImage(static_cast<QorVTransform*>(nullptr));
        ASSERT_TRUE(image.isValid());
        // The object's transparency is used up by the insert and does not become a band of the
        // page.
        EXPECT_EQ(image.Bands(), 3);
        EXPECT_EQ(inputsOf(image), c.inputs);
        const std::vector<unsigned char> pixels = pixelsOf(image);
        // One level of tolerance, because 127.5 may come out as 127 or 128.
        EXPECT_NEAR(at(pixels, 10, 3, 0, 0), c.left, 1);
        EXPECT_NEAR(at(pixels, 10, 3, 3, 1), c.right, 1);
        // The second object is drawn whatever happened to the first, and column 5 in the gap
        // between them stays paper.
        EXPECT_EQ(at(pixels, 10, 3, 9, 1), 0);
        EXPECT_EQ(at(pixels, 10, 3, 5, 0), 255);
    }
}

// Grey and ink pages blend a multiplied object under an opacity band by band, as RGB pages do,
// and so do RGB and CMYK pages with inks past their colours. Objects converted to inks may keep
// their source's tag.
TEST_F(NRipPageComposeTest, MultipliedObjectsUnderAnOpacityOnGreyAndInkPages)
{
    // type tags the lower object and objectType the multiplied one; the two may differ while the
    // band count has to be the same.
    struct Case { const char* space; int bands; VipsInterpretation type, objectType; };
    const Case cases[] = {
        {"<Space>GRAY</Space>", 1, VIPS_INTERPRETATION_B_W, VIPS_INTERPRETATION_B_W},
        {"<Space>NCHA5</Space>", 5, VIPS_INTERPRETATION_MULTIBAND, VIPS_INTERPRETATION_MULTIBAND},
        {"<Space>NCHA5</Space>", 5, VIPS_INTERPRETATION_MULTIBAND, VIPS_INTERPRETATION_sRGB},
        {"<Space>NCHA6</Space>", 6, VIPS_INTERPRETATION_MULTIBAND, VIPS_INTERPRETATION_B_W},
        // Pages of more inks than their space has colours: the inks past them are inks.
        {"<Space>CMYK</Space><InkSet NumChannels=\"5\"/>", 5, VIPS_INTERPRETATION_CMYK,
         VIPS_INTERPRETATION_CMYK},
        {"<Space>CMYK</Space><InkSet NumChannels=\"6\"/>", 6, VIPS_INTERPRETATION_CMYK,
         VIPS_INTERPRETATION_MULTIBAND},
        {"<Space>RGB</Space><InkSet NumChannels=\"4\"/>", 4, VIPS_INTERPRETATION_sRGB,
         VIPS_INTERPRETATION_sRGB}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.space << " object type " << c.objectType);
        PassJob job(std::string("<ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
                                "<ResolutionUnits>dpi</ResolutionUnits>") + c.space);
        // Each band gets its own value, so a band that was skipped, swapped or treated as
        // transparency would show. With 6 bands these run from 100 up to 200 and the ones above
        // them from 200 down to 50, all within a uchar.
        const auto under = [](int, int, int b) { return 100 + 20 * b; };
        const auto over = [](int, int, int b) { return 200 - 30 * b; };
        // The lower object covers columns 0 to 3 and the multiplied one 2 to 5. Column 0 thus
        // shows the lower one alone, column 3 the overlap and column 5 the upper one on bare
        // paper.
        auto page = composedPage(&job, "width=\"6\" height=\"2\"", {
            object("left=\"0\" top=\"0\" width=\"4\" height=\"2\"",
                   madeImage(4, 2, c.bands, under, c.type)),
            object("left=\"2\" top=\"0\" width=\"4\" height=\"2\" blendMode=\"multiply\" "
                   "alpha=\"50\"", madeImage(4, 2, c.bands, over, c.objectType)),
        });
        QorVImage image = page->CreateImage(static_cast<QorVTransform*>(nullptr));
        ASSERT_TRUE(image.isValid());
        ASSERT_EQ(image.Bands(), c.bands);
        const std::vector<unsigned char> pixels = pixelsOf(image);
        for (int b = 0; b < c.bands; ++b) {
            SCOPED_TRACE(testing::Message() << "band " << b);
            // In band 0 the base is 100 and the ink 200. Their product is 100 x 200 / 255 = 78.4,
            // so the overlap should be near 89.2, and over paper 255 - 55 / 2 = 227.5.
            const double base = under(0, 0, b), ink = over(0, 0, b);
            EXPECT_EQ(pixels[b], base);
            // Over the base: half way to the product; over white paper: half way to the ink.
            EXPECT_NEAR(pixels[3 * c.bands + b], base + (base * ink / 255 - base) / 2, 1.5);
            EXPECT_NEAR(pixels[5 * c.bands + b], 255 + (ink - 255) / 2, 1.5);
        }
    }
}

// 16-bit Lab of `bands` bands (the fourth a transparency band) whose pixel (x, y) has
// `value(x, y, band)` as L in 0-100, a and b in -128-127, transparency in 0-1.
template <class Value>
QorVImage labImage(int width, int height, int bands, Value value)
{
    const std::vector<double> scale = {327.67, 256, 256, 32767};
    // The values are first squeezed into 0 to 255, which madeImage can hold, and stretched
    // afterwards. L 80 becomes 204, an a of 10 becomes 138 and a b of -30 becomes 98; -128 to 127
    // maps onto the whole byte range.
    QorVImage lab = madeImage(width, height, bands, [&](int x, int y, int b) {
        return int(value(x, y, b) * (b == 0 ? 2.55 : b == 3 ? 255 : 1) + (b == 1 || b == 2 ? 128 : 0));
    });
    std::vector<double> a(scale.begin(), scale.begin() + bands), c(size_t(bands), 0);
    for (int b = 0; b < bands; ++b) {
        // L and transparency stretch 255 to 32767, the top of a short. For a and b the factor of
        // 256 and the offset of -32768 undo the shift by 128: 138 x 256 - 32768 = 2560, which is
        // 10 x 256.
        a[size_t(b)] = b == 0 ? 32767.0 / 255 : b == 3 ? 32767.0 / 255 : 256;
        c[size_t(b)] = b == 1 || b == 2 ? -128 * 256 : 0;
    }
    // The scaled values are brought to signed 16 bit before the image is tagged LABS, as that
    // interpretation describes shorts. 72 / 25.4 is 72 dpi in pixels per millimetre.
    lab = lab.lin(a, c).clip2fmt(VIPS_FORMAT_SHORT).copy_set(VIPS_INTERPRETATION_LABS, 72 / 25.4,
                                                             72 / 25.4, 0, 0);
    if (bands == 4)
        markTransparency(lab);
    return lab;
}

// Lab pages put a multiplied object under an opacity through its transparency band: where the
// object is opaque the page is what the same object without the band gives, where it is
// transparent the page under it.
TEST_F(NRipPageComposeTest, MultipliedLabObjectsWithTransparencyOnLabPages)
{
    // The two colours differ widely in L, a and b, so that each of the three bands can show a
    // wrong blend.
    const auto under = [](int, int, int b) { return b == 0 ? 80 : b == 1 ? 10 : -30; };
    // The transparency band is opaque in the object's columns 0 and 1. The object is placed at
    // left 2, so these are columns 2 and 3 of the page, and columns 4 and 5 must show the page
    // beneath.
    const auto over = [](int x, int, int b) {
        return b == 0 ? 40 : b == 1 ? -20 : b == 2 ? 50 : x < 2 ? 1 : 0;
    };
    for (const char* space : {"<Space>LAB</Space>",
                              "<Space>LAB</Space><BitsPerComponent>16</BitsPerComponent>"}) {
        SCOPED_TRACE(space);
        // Opaque objects reach an 8-bit page in its coding.
        const bool coded = std::string(space).find("16") == std::string::npos;
        // Used for images without transparency. The four-band object stays in 16-bit form even for
        // the 8-bit page, as the packed coding has no place for a transparency band.
        const auto opaqueLab = [&](int width, auto value) {
            const QorVImage lab = labImage(width, 2, 3, value);
            return coded ? lab.qorLabS2LabQ() : lab;
        };
        PassJob job(std::string("<ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
                                "<ResolutionUnits>dpi</ResolutionUnits>") + space);
        // Renders one variant: 4 bands for the object with transparency, 3 for the same object
        // without it, or the lower object alone. The objects are made anew for each call because
        // each page is given its own.
        const auto render = [&](int bands, bool withObject) {
            std::vector<PassObject*> objects = {
                object("left=\"0\" top=\"0\" width=\"6\" height=\"2\"",
                       opaqueLab(6, under))};
            if (withObject)
                objects.push_back(object("left=\"2\" top=\"0\" width=\"4\" height=\"2\" "
                                         "blendMode=\"multiply\" alpha=\"50\"",
                                         bands == 4 ? labImage(4, 2, 4, over)
                                                    : opaqueLab(4, over)));
            auto page = composedPage(&job, "width=\"6\" height=\"2\"", objects);
            QorVImage image = page->CreateImage(static_cast<QorVTransform*>(nullptr));
            EXPECT_TRUE(image.isValid());
            // The lambda returns a value, so it cannot use ASSERT. An empty vector goes back
            // instead, and the size checks after the three renders stop the test.
            if (!image.isValid())
                return std::vector<int16_t>();
            // Packed pixels are unpacked to shorts, so that both bit depths are compared as 3
            // samples per pixel on one scale.
            if (coded)
                image = image.qorLabQ2LabS();
            const std::vector<unsigned char> bytes = pixelsOf(image);
            // The evaluated image comes as raw bytes; copying them into shorts avoids reading a
            // byte buffer through a pointer of another type.
            std::vector<int16_t> samples(bytes.size() / 2);
            std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
            return samples;
        };
        const std::vector<int16_t> page = render(4, true), opaque = render(3, true),
                                   bare = render(3, false);
        // 6 columns x 2 rows x 3 bands make 36 samples. The loop below indexes all three vectors
        // together and relies on it.
        ASSERT_EQ(page.size(), 36u);
        ASSERT_EQ(bare.size(), 36u);
        ASSERT_EQ(opaque.size(), 36u);
        // half a unit of L, a unit of a and b: on an 8-bit page the object without the band is
        // coded before its blend, the one with it after
        const int steps[] = {164, 256, 256};
        // The samples run band by band, then along the row: index 25 is band 1 at column 25 / 3 %
        // 6 = 2 of row 25 / 18 = 1.
        for (size_t i = 0; i < page.size(); ++i) {
            const size_t x = i / 3 % 6;
            SCOPED_TRACE(testing::Message() << "at " << x << "," << i / 18 << " band " << i % 3);
            EXPECT_NEAR(page[i], x == 2 || x == 3 ? opaque[i] : bare[i], steps[i % 3]);
        }
        // Sample 6 is the L of column 2 in row 0, under the object. Without a clear difference
        // here, about 3 units of L, the loop would also pass if the object had no effect at all.
        EXPECT_GT(std::abs(opaque[6] - bare[6]), 1000);
    }
}

TEST_F(NRipPageComposeTest, BandsThatDoNotFitFailAndDisabledObjectsAreSkipped)
{
    PassJob job(kRgb72);
    // An image of 2 bands without a transparency mark fits no 3 band canvas. The whole page fails,
    // with one report, instead of leaving the object out.
    auto bad = composedPage(&job, "width=\"4\" height=\"2\"",
                            {object("width=\"4\" height=\"2\"", solidImage(4, 2, 2, 0))});
    EXPECT_FALSE(bad->CreateImage(static_cast<QorVTransform*>(nullptr)).isValid());
    ASSERT_EQ(handler.reports.size(), 1u);
    handler.reports.clear();

    // The same unsuitable image, now on a disabled object. The page can only succeed if the object
    // is passed over before its bands are looked at, which the count of 0 below confirms.
    auto* disabled = object("width=\"4\" height=\"2\" enable=\"no\"", solidImage(4, 2, 2, 0));
    auto skipped = composedPage(&job, "width=\"4\" height=\"2\"",
                                {disabled, object("width=\"1\" height=\"1\"",
                                                  solidImage(1, 1, 3, 0))});
    QorVImage image = skipped->CreateImage(static_cast<QorVTransform*>(nullptr));
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(disabled->images, 0);
    const std::vector<unsigned char> pixels = pixelsOf(image);
    // The small object behind the disabled one is still drawn. Neither object gives a left or top,
    // so it sits at (0, 0).
    EXPECT_EQ(at(pixels, 4, 3, 0, 0), 0);
    EXPECT_EQ(at(pixels, 4, 3, 3, 1), 255);
}

TEST_F(NRipPageComposeTest, RepeatRecordUnlessDefault)
{
    // The refactor marks a repeat description "default" when it had to fill in a value.
    struct Case { const char* rapport; bool written; };
    // The second description lacks fraction_low, so the refactor has to supply it and no record
    // may be written; the first is complete.
    const Case cases[] = {
        {"<RapportInfo direction=\"H\" fraction_high=\"2\" fraction_low=\"3\"/>", true},
        {"<RapportInfo direction=\"H\" fraction_high=\"2\"/>", false},
    };
    // Stays installed for the whole loop, as the record is read back from each composed image.
    RsrcReaderDouble::Installed reader;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rapport);
        PassJob job(kRgb72);
        auto page = composedPage(&job, "width=\"6\" height=\"6\"", {}, c.rapport);
        QorVImage image = page->CreateImage(static_cast<QorVTransform*>(nullptr));
        ASSERT_TRUE(image.isValid());
        // The lookup takes these variables by name and fills them in; width and height start at
        // the page's 6 by 6 pixels.
        long direction = 0, high = 0, low = 0, x = 0, y = 0, w = 6, h = 6;
        const long found =
            NRipUtils::_getRsrcRapportInfo(image, direction, high, low, x, y, w, h);
        // A result of -1 means that no record was found. The values are compared only where one is
        // expected; direction H is read back as 1.
        EXPECT_EQ(found != -1, c.written);
        if (c.written) {
            EXPECT_EQ(direction, 1);
            EXPECT_EQ(high, 2);
            EXPECT_EQ(low, 3);
        }
    }
}

// The quarter turn swaps the sides of the finished canvas, so 30 by 10 becomes 10 by 30. A
// rotation applied to the objects alone would leave the canvas as it was.
TEST_F(NRipPageComposeTest, PageTransformsComeLast)
{
    PassJob job(kRgb72);
    auto page = composedPage(&job, "width=\"30\" height=\"10\"",
                             {object("width=\"2\" height=\"2\"", solidImage(2, 2, 3, 0))},
                             "<Transformations><Rotate degrees=\"90\"/></Transformations>");
    QorVImage image = page->CreateImage(static_cast<QorVTransform*>(nullptr));
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.Xsize(), 10);
    EXPECT_EQ(image.Ysize(), 30);
}

TEST_F(NRipPageComposeTest, SeededPagesMatchOnePlainInsertOfTheClippedImages)
{
    // At 72 dpi a point is a pixel: each page must equal the canvas with every object's visible
    // part inserted at once, in order, by the plain many-image insert.
    PassJob job(kRgb72);
    uint32_t seed = 2024;
    // A small generator with a fixed seed, so each run builds the same pages. The multiplication
    // wraps at 32 bits, which is well defined for unsigned values. The low 8 bits are dropped
    // because they repeat soonest in this kind of generator. The range must be positive; results
    // go from 0 to range - 1.
    auto next = [&seed](int range) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 8) % static_cast<uint32_t>(range));
    };
    for (int round = 0; round < 6; ++round) {
        // The draws depend on their order: adding, removing or moving a call to next changes all
        // the pages after it. Widths run from 40 to 119 and heights from 30 to 89.
        const int width = 40 + next(80), height = 30 + next(60);
        const int count = 2 + next(30);
        std::vector<PassObject*> objects;
        std::vector<QorVImage> images;
        std::vector<int> xs, ys;
        for (int i = 0; i < count; ++i) {
            const int w = 1 + next(30), h = 1 + next(30);
            // Places reach up to 9 pixels past the right and bottom edges, so some objects are cut
            // and some lie wholly outside.
            const int x = next(width + 10), y = next(height + 10);
            // The pattern changes with object, column, row and band, so a wrong stacking order or
            // a shift by one pixel shows up in the comparison.
            const QorVImage image = madeImage(w, h, 3, [i](int px, int py, int band) {
                return (i * 37 + px * 5 + py * 3 + band * 11) % 256;
            });
            objects.push_back(object("left=\"" + std::to_string(x) + "\" top=\""
                                         + std::to_string(y) + "\" width=\"" + std::to_string(w)
                                         + "\" height=\"" + std::to_string(h) + "\"",
                                     image));
            const int left = x, top = y;
            // Places are never negative, so objects can be cut only at the right and the bottom.
            // On a page 40 wide, an object 10 wide at x 35 ends at 40 and keeps its first 5
            // columns.
            const int right = std::min(x + w, width), bottom = std::min(y + h, height);
            // An object without a visible part is left out of the expected image but stays on the
            // page, so the composition has to cope with it by itself.
            if (left >= right || top >= bottom)
                continue;
            images.push_back(image.extract_area(left - x, top - y, right - left, bottom - top));
            xs.push_back(left);
            ys.push_back(top);
        }
        auto page = composedPage(&job,
                                 "width=\"" + std::to_string(width) + "\" height=\""
                                     + std::to_string(height) + "\"",
                                 objects);
        const QorVImage composed = page->CreateImage(static_cast<QorVTransform*>(nullptr));
        ASSERT_TRUE(composed.isValid()) << "round " << round;
        QorVImage plain;
        // The empty image serves merely to call the method; the white canvas is what it returns.
        // Size, bands and resolution match what the page makes for this job.
        plain = plain.qorWhiteRgb(width, height, 3, 72 / 25.4, 72 / 25.4, 8);
        // With nothing visible the white canvas itself is the expected page, and no insert of zero
        // images is asked for.
        if (!images.empty())
            plain = plain.qorInsertMany(images.data(), xs.data(), ys.data(),
                                        static_cast<int>(images.size()));
        ASSERT_EQ(composed.Xsize(), width);
        ASSERT_EQ(composed.Ysize(), height);
        EXPECT_EQ(pixelsOf(composed), pixelsOf(plain)) << "round " << round << ", " << count
                                                        << " objects";
    }
}

TEST_F(NRipPageComposeTest, SeededPagesWithTransparencyMatchOneInsertPerObject)
{
    // Objects with transparency, grey with transparency (tagged for the RGB page), multiplied
    // ones with and without transparency, at full and half opacity, and opaque ones, overlapping
    // and partly off the page: each page equals the canvas with each object's visible part
    // inserted on its own, in order, as its kind asks.
    PassJob job(kRgb72);
    uint32_t seed = 77;
    // The same generator as in the previous test with another seed; here too the order of the
    // draws fixes the pages.
    auto next = [&seed](int range) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 8) % static_cast<uint32_t>(range));
    };
    // kKinds is not a kind but their number, used as the range of the draw, so a new kind has to
    // go before it.
    enum Kind { kOpaque, kRgba, kGreyAlpha, kMultiply, kRgbaMultiply, kRgbaMultiplyHalf, kKinds };
    for (int round = 0; round < 6; ++round) {
        const int width = 60 + next(200), height = 40 + next(160);
        const int count = 2 + next(24);
        std::vector<PassObject*> objects;
        QorVImage plain;
        plain = plain.qorWhiteRgb(width, height, 3, 72 / 25.4, 72 / 25.4, 8);
        for (int i = 0; i < count; ++i) {
            const int w = 1 + next(90), h = 1 + next(90);
            const int x = next(width + 10), y = next(height + 10);
            // The first object has transparency, so that no page is one plain insert.
            const Kind kind = i == 0 ? kRgba : static_cast<Kind>(next(kKinds));
            const bool rgba = kind == kRgba || kind == kRgbaMultiply || kind == kRgbaMultiplyHalf;
            const int bands = rgba ? 4 : kind == kGreyAlpha ? 2 : 3;
            // 0 makes the object wholly transparent, 1 wholly opaque and 2 varies from pixel to
            // pixel. It is drawn for the kinds without transparency too, where it has no effect.
            const int opacity = next(3);
            QorVImage image = madeImage(
                w, h, bands,
                [=](int px, int py, int band) {
                    // Transparency is the last band, the fourth for RGB and the second for grey;
                    // the other bands carry the pattern.
                    if (band == bands - 1 && (rgba || kind == kGreyAlpha))
                        return opacity == 0 ? 0 : opacity == 1 ? 255 : (px * 29 + py * 7) % 256;
                    return (i * 37 + px * 5 + py * 3 + band * 11) % 256;
                });
            if (rgba || kind == kGreyAlpha)
                markTransparency(image);
            const std::string place = "left=\"" + std::to_string(x) + "\" top=\"" +
                std::to_string(y) + "\" width=\"" + std::to_string(w) + "\" height=\"" +
                std::to_string(h) + "\"";
            // A multiply without alpha has full opacity and is expected below to equal a plain
            // insert through the mask, which is why kRgbaMultiply shares the branch of kRgba.
            const char* const blend = kind == kMultiply || kind == kRgbaMultiplyHalf
                                          ? " blendMode=\"multiply\" alpha=\"50\""
                                      : kind == kRgbaMultiply ? " blendMode=\"multiply\""
                                                              : "";
            objects.push_back(object(place + blend, image));
            const int left = x, top = y;
            const int right = std::min(x + w, width), bottom = std::min(y + h, height);
            if (left >= right || top >= bottom)
                continue;
            const QorVImage part = image.extract_area(0, 0, right - left, bottom - top);
            // Each branch spells out one insert. The masks are inverted because the insert shows
            // the object where its mask is 0, while the transparency band has 255 there. The grey
            // object repeats its single colour band three times to match the page.
            if (kind == kOpaque)
                plain = plain.qorInsert(part, left, top);
            else if (kind == kMultiply)
                plain = plain.qorInsert(part, left, top, 1, 50);
            else if (kind == kRgba || kind == kRgbaMultiply)
                plain = plain.qorInsert(part.extract_bands(0, 3), left, top, 0,
                                        part.extract_bands(3, 1).invert());
            else if (kind == kRgbaMultiplyHalf) {
                // The multiply is first worked out as if the object were opaque, on a copy of the
                // page, and the object's area is cut from that. The next insert lays this area
                // through the mask, so transparent pixels keep the page as it was before the
                // multiply.
                const QorVImage blended =
                    plain.qorInsert(part.extract_bands(0, 3), left, top, 1, 50)
                        .extract_area(left, top, part.Xsize(), part.Ysize());
                plain = plain.qorInsert(blended, left, top, 0, part.extract_bands(3, 1).invert());
            }
            else
                plain = plain.qorInsert(
                    QorVImage::gbandjoin(std::vector<QorVImage>(3, part.extract_bands(0, 1))),
                    left, top, 0, part.extract_bands(1, 1).invert());
        }
        auto page = composedPage(&job,
                                 "width=\"" + std::to_string(width) + "\" height=\"" +
                                     std::to_string(height) + "\"",
                                 objects);
        const QorVImage composed = page->CreateImage(static_cast<QorVTransform*>(nullptr));
        ASSERT_TRUE(composed.isValid()) << "round " << round;
        ASSERT_EQ(composed.Xsize(), width);
        ASSERT_EQ(composed.Ysize(), height);
        // Compared byte for byte without tolerance: batching may change how the page is computed,
        // not one pixel of the result.
        EXPECT_EQ(pixelsOf(composed), pixelsOf(plain)) << "round " << round << ", " << count
                                                        << " objects";
    }
}

// What a composition read of its objects is read again once they change: a page composed
// again after each change shows the object where, and as, its working copy now says.
TEST_F(NRipPageComposeTest, AComposedPageFollowsChangesOfItsObjects)
{
    PassJob job(kRgb72);
    // The pointer is kept after the object has gone onto the page, so that the steps below can
    // change it in place.
    auto* moved = object("left=\"0\" top=\"0\" width=\"2\" height=\"2\"", solidImage(2, 2, 3, 0));
    auto page = composedPage(&job, "width=\"8\" height=\"4\"",
                             {moved, object("left=\"6\" top=\"2\" width=\"2\" height=\"2\"",
                                            solidImage(2, 2, 3, 90))});
    // One attribute change and one pixel to look at afterwards; a null key composes the page
    // without changing anything.
    struct Step
    {
        const char* key;
        const char* value;
        int x, y, expected;
    };
    // The changes add up. After left 4 and top 2 the object covers columns 4 and 5 of rows 2 and
    // 3. A width of 1 then cuts column 5, repeat brings it back and clip cuts it again, so (5, 3)
    // goes white, black, white. Reordering the steps would change the values expected.
    const Step steps[] = {
        {nullptr, nullptr, 0, 0, 0},  // as loaded
        {"left", "4", 4, 0, 0},       // moved right
        {"left", "4", 0, 0, 255},     // and gone from where it was
        {"top", "2", 4, 2, 0},        // moved down
        {"width", "1", 5, 3, 255},    // a narrower frame cuts the image
        {"repeat", "rapport", 5, 3, 0}, // but not a repeating object's
        {"scale", "clip", 5, 3, 255}, // unless it clips
        {"enable", "no", 4, 2, 255},  // left out
        {"enable", "yes", 4, 2, 0},   // back
    };
    for (const Step& step : steps) {
        if (step.key) {
            NString value(step.value);
            ASSERT_TRUE(moved->SetAttributeForKey(step.key, value, 1)) << step.key;
        }
        QorVImage image = page->CreateImage(static_cast<QorVTransform*>(nullptr));
        ASSERT_TRUE(image.isValid());
        const std::vector<unsigned char> pixels = pixelsOf(image);
        EXPECT_EQ(at(pixels, 8, 3, step.x, step.y), step.expected)
            << (step.key ? step.key : "loaded") << "=" << (step.value ? step.value : "");
        // The second object is not touched by any step, so composing again must keep it at its
        // place with its own value.
        EXPECT_EQ(at(pixels, 8, 3, 6, 2), 90);
    }
}
