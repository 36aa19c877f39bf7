// ChartPainterTest.cpp (qormatch_app tests)
// The chart's draw list painted and written as a TIFF page.

#include "ChartPainter.h"

#include "ChartJob.h"
#include "ColorMath.h"
#include "Defaults.h"
#include "Profile.h"
#include "qorMatchDocument.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <tiffio.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace
{
// Builds a chart for four known Lab colours and checks it as a draw list, as painted pixels and as
// a written TIFF page. Each test gets a fresh temporary folder with an sRGB profile, whose raw
// bytes are kept for comparison, and a document set to 144 dpi, three columns and names on. The
// tests let ChartDrawingBuilder describe the page, then compare that description with what
// ChartPainter paints or writes. The resource folder set in SetUp belongs to ChartJob and not to
// the fixture, so TearDown resets it.
class ChartPainterTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so the pattern must be a writable string
        // that ends with them.
        std::string pattern = (fs::temp_directory_path() / "qormatch-chart-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        ChartJob::setResourceFolder(QORMATCH_RESOURCES);
        const std::string profile = dir + "/rgb.icc";
        cmsHPROFILE p = cmsCreate_sRGBProfile();
        cmsSaveProfileToFile(p, profile.c_str());
        cmsCloseProfile(p);
        std::ifstream in(profile, std::ios::binary);
        icc.assign(std::istreambuf_iterator<char>(in), {});
        document.setProfileURL(profile);
        document.setSizeOfSamples(1);
        document.setDpi(144);
        document.setNumberOfColumns(3);
        document.setNumberOfRows(0);
        document.setShowNames(true);
        document.setShowLabFormula(false);
        const double labs[][3] = {{50, 60, 20}, {80, -30, 40}, {30, 10, -50}, {70, 0, 0}};
        for (const auto& lab : labs) {
            DeltaColorRef c = DeltaColor::create();
            c->setName("N" + std::to_string(list.size()));
            c->setRefL(float(lab[0] / 100));
            // References are stored scaled to 0..1: L is divided by 100, a and b are shifted by
            // 128 and divided by 255. The first colour's a of 60 becomes 188 / 255, about 0.737.
            c->setRefA(float((lab[1] + 128) / 255));
            c->setRefB(float((lab[2] + 128) / 255));
            list.push_back(c);
        }
    }

    void TearDown() override
    {
        ChartJob::setResourceFolder("");
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    std::string dir;
    std::vector<char> icc;
    qorMatchDocument document;
    DeltaColorList list;
};
} // namespace

TEST_F(ChartPainterTest, PatchesPaddingResolutionAndProfile)
{
    const std::string path = dir + "/P.tif";
    ASSERT_TRUE(ChartPainter::writePage(document, list, 20, 1, path));
    // Built from the same list, 20 and 1 as the page above, with the fixture's 3 columns and 144
    // dpi, so its geometry and fills can be held against the file.
    const ChartDrawing drawing = ChartDrawingBuilder::patchesForDeltaColors(
        document, list, 20, 3, 144, 1);

    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    uint32_t width = 0, height = 0, iccLength = 0;
    float xres = 0;
    void* iccData = nullptr;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &xres);
    EXPECT_EQ(long(width), drawing.geometry.width);
    EXPECT_EQ(long(height), drawing.geometry.height);
    EXPECT_FLOAT_EQ(xres, 144);
    // libtiff keeps ownership of the profile data, so it is compared before TIFFClose.
    ASSERT_TRUE(TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &iccLength, &iccData));
    EXPECT_EQ(std::vector<char>(static_cast<char*>(iccData), static_cast<char*>(iccData) + iccLength),
              icc);
    std::vector<uint32_t> raster(size_t(width) * height);
    ASSERT_TRUE(TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_BOTLEFT, 0));
    TIFFClose(tiff);

    // Each colour area's centre (bottom-left coordinates) carries the profile's device colour.
    const qorCMMTransform transform = document.profileTransform();
    size_t checked = 0;
    for (const ChartDrawItem& item : drawing.items) {
        // Only fills as wide as a cell and more than 30 high count as colour areas; smaller fills
        // are skipped.
        if (item.kind != ChartDrawItem::Kind::Fill || item.width != drawing.geometry.cellWidth ||
            item.height <= 30)
            continue;
        const uint32_t px = raster[size_t(item.y + item.height / 2) * width +
                                   size_t(item.x + item.width / 2)];
        const int rgb[3] = {int(TIFFGetR(px)), int(TIFFGetG(px)), int(TIFFGetB(px))};
        std::array<double, 3> expected{1, 1, 1};
        // Fills are matched to colours by their order in the draw list. Once the four colours are
        // used up, the expected value stays white for the padding cells.
        if (checked < list.size()) {
            const DeltaColor& c = *list[checked];
            const Color lab = ColorMath::CIELabColorWithL(*c.refL(), *c.refA(), *c.refB());
            const Color device = ColorMath::convertLab2RGBWithTransform(
                lab, transform, document.profile() ? document.profile()->colorspace() : nullptr);
            expected = {device.component(0), device.component(1), device.component(2)};
        }
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(rgb[k], std::lround(expected[k] * 255), 1) << "patch " << checked;
        ++checked;
    }
    EXPECT_EQ(checked, 6u);     // four colours and two white paddings
}

TEST_F(ChartPainterTest, MissingPicturesDrawNothing)
{
    ChartJob::setResourceFolder(dir + "/none");
    const ChartDrawing drawing = ChartDrawingBuilder::patchesForDeltaColors(
        document, list, 1, 3, 72, 1);
    const QImage image = ChartPainter::paint(drawing);
    ASSERT_FALSE(image.isNull());
    // The header icon's place stays white.
    EXPECT_EQ(image.pixel(10, 10), qRgb(255, 255, 255));
}

TEST_F(ChartPainterTest, ReportDrawsOnlyTheBadColours)
{
    // The second colour measured far from its reference (delta E at least "maximumDeltaE" 4).
    list[1]->setMeasuredL(0.2f);
    // A stored 0.5 is -0.5 in a and b, so N1 measures about L 20 against a reference of 80, -30,
    // 40: a distance near 78. N2 measures exactly its reference, and N0 has no measurement.
    list[1]->setMeasuredA(0.5f);
    list[1]->setMeasuredB(0.5f);
    list[2]->setMeasuredL(*list[2]->refL());
    list[2]->setMeasuredA(*list[2]->refA());
    list[2]->setMeasuredB(*list[2]->refB());
    document.setReferences(list);
    Defaults::standard().setObject("maximumDeltaE", 4.0);
    document.setShowNames(false);

    const ChartDrawing report = ChartDrawingBuilder::reportForBadMeasurements(document);
    bool named = false, other = false;
    for (const ChartDrawItem& item : report.items) {
        named = named || item.text == "N1";
        other = other || item.text == "N2" || item.text == "N0";
    }
    EXPECT_TRUE(named);
    EXPECT_FALSE(other);
    // 2 cm at 72 dpi is 56.7 pixels, rounded to 57 and then doubled to 114; rounding at 144 dpi
    // would give 113. The document's own settings, 1 cm and hidden names, must survive the report.
    EXPECT_EQ(report.geometry.cellWidth, 57 * 2);       // 2 cm at 144 dpi
    EXPECT_FALSE(document.showNames());
    EXPECT_EQ(document.sizeOfSamples(), 1);
    EXPECT_TRUE(ChartPainter::exportReport(document, dir + "/R.tif"));
    EXPECT_TRUE(fs::exists(dir + "/R.tif"));
}
