// RealRenderTest.cpp (qormatch_app tests)
// The chart job printed through the real RIP program, the one placed beside qorMatch under its
// bundle name: the CIELab image it renders, and how a failing job reaches the user.

#include "ChartJob.h"
#include "ChartPainter.h"
#include "ChartPrinter.h"
#include "QtRipProcess.h"
#include "RipRunner.h"
#include "qorMatchDocument.h"

#include "FilesTestSupport.h"

#include <tiffio.h>

#include <cmath>

namespace
{
namespace fs = std::filesystem;

const std::string kProgramFolder = QORMATCH_APP_DIR;

struct LabPixel
{
    double L = 0, a = 0, b = 0;
};

// A 16-bit CIELab TIFF read whole: the layout and the resolution it declares.
struct LabImage
{
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 0, photometric = 0;
    float xres = 0, yres = 0;
    std::vector<uint16_t> pixels;

    bool read(const std::string& path)
    {
        TIFF* tiff = TIFFOpen(path.c_str(), "r");
        if (!tiff)
            return false;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &xres);
        TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &yres);
        bool ok = bits == 16 && samples >= 3 && !TIFFIsTiled(tiff);
        if (ok) {
            pixels.resize(size_t(width) * height * samples);
            for (uint32_t y = 0; ok && y < height; ++y)
                ok = TIFFReadScanline(tiff, &pixels[size_t(y) * width * samples], y) >= 0;
        }
        TIFFClose(tiff);
        return ok;
    }

    // CIELab stores a and b as signed 16-bit (1/256), ICC Lab as unsigned (1/257 from -128).
    LabPixel at(uint32_t x, uint32_t y) const
    {
        const uint16_t* p = &pixels[(size_t(y) * width + x) * samples];
        LabPixel lab;
        lab.L = p[0] * 100.0 / 65535.0;
        if (photometric == PHOTOMETRIC_CIELAB) {
            lab.a = int16_t(p[1]) / 256.0;
            lab.b = int16_t(p[2]) / 256.0;
        } else {
            lab.a = p[1] / 257.0 - 128.0;
            lab.b = p[2] / 257.0 - 128.0;
        }
        return lab;
    }
};

class RealRenderTest : public FilesTest
{
protected:
    void SetUp() override
    {
        FilesTest::SetUp();
        if (!fs::exists(kProgramFolder + "/" + RipRunner::kProgramName))
            GTEST_SKIP() << "the RIP program is not built beside qorMatch";
        defaults.registerDefaults({{"bitsPerComponent", std::string("16")},
                                   {"qorCMM_Render_Method", int64_t(3)},
                                   {"maximumDeltaE", 4.0}});
        RipRunner::setProcess(&process);
        RipRunner::setProgramFolder(kProgramFolder);
        ChartJob::setResourceFolder(kProgramFolder + "/resources");
        document.setSizeOfSamples(1.0);
        document.setDpi(72);
        document.setNumberOfColumns(3);
        document.setNumberOfRows(0);
        document.setShowNames(true);
        document.setShowLabFormula(true);
        document.setStripLineKind(0);
        document.setExportInLabFormat(true);
        const double labs[7][3] = {{50, 60, 40},  {50, 0, 0},    {80, -40, 60}, {30, 20, -50},
                                   {90, 5, 10},   {20, -10, -5}, {65, 35, 25}};
        for (int i = 0; i < 7; ++i)
            colors.push_back(labReference("C" + std::to_string(i + 1), labs[i][0], labs[i][1],
                                          labs[i][2], i + 1));
        document.setReferences(colors);
    }

    void TearDown() override
    {
        RipRunner::setProcess(nullptr);
        RipRunner::setProgramFolder("");
        ChartJob::setResourceFolder("");
        logger.lines.clear();
        FilesTest::TearDown();
    }

    bool print()
    {
        return ChartPrinter::printMeasurement(document, colors, 20, file("P.tif"),
                                              ChartPainter::writePage);
    }

    // The standard error the program wrote, as logged after a failure.
    std::string loggedErrors() const
    {
        for (const std::string& line : logger.lines)
            if (line.rfind("ERR: ", 0) == 0)
                return line.substr(5);
        return "";
    }

    QtRipProcess process;
    qorMatchDocument document;
    DeltaColorList colors;
};
} // namespace

TEST_F(RealRenderTest, SevenColourChartRendersItsPatchesInLab)
{
    ASSERT_TRUE(print());
    const std::string job = file("P_CIELab.xml"), image = file("P_CIELab.tif");
    EXPECT_TRUE(alerts.alerts.empty()) << alerts.alerts.front().text;
    alerts.alerts.clear();
    EXPECT_FALSE(fs::exists(job)) << "errors: " << loggedErrors();

    LabImage lab;
    ASSERT_TRUE(lab.read(image)) << "errors: " << loggedErrors();
    EXPECT_EQ(lab.bits, 16);
    EXPECT_EQ(lab.samples, 3);
    EXPECT_TRUE(lab.photometric == PHOTOMETRIC_CIELAB || lab.photometric == PHOTOMETRIC_ICCLAB)
        << lab.photometric;
    EXPECT_NEAR(lab.xres, 72.0, 0.01);
    EXPECT_NEAR(lab.yres, 72.0, 0.01);

    // The job's geometry: patches 28 points wide in rows 58 high, the first at x 56 of the
    // patch object placed 80 points down; at 72 dpi a point is a pixel.
    for (size_t i = 0; i < colors.size(); ++i) {
        SCOPED_TRACE("patch " + std::to_string(i + 1));
        const uint32_t x = uint32_t(56 + 28 * (i % 3) + 14), y = uint32_t(80 + 58 * (i / 3) + 14);
        ASSERT_LT(x, lab.width);
        ASSERT_LT(y, lab.height);
        const LabPixel got = lab.at(x, y);
        const double L = *colors[i]->refL() * 100.0, a = *colors[i]->refA() * 255.0 - 128.0,
                     b = *colors[i]->refB() * 255.0 - 128.0;
        const double dE = std::sqrt((got.L - L) * (got.L - L) + (got.a - a) * (got.a - a) +
                                    (got.b - b) * (got.b - b));
        EXPECT_LE(dE, 1.0) << got.L << " " << got.a << " " << got.b;
    }
    // The blank patches of the last row are white.
    const LabPixel blank = lab.at(56 + 28 * 2 + 14, 80 + 58 * 2 + 14);
    EXPECT_NEAR(blank.L, 100.0, 1.0);
}

TEST_F(RealRenderTest, MissingSourceFailsAndTheAlertShowsWhy)
{
    ChartJob::setResourceFolder(file("gone"));
    print();
    ASSERT_EQ(alerts.alerts.size(), 1u);
    const std::string message = alerts.alerts[0].text;
    alerts.alerts.clear();
    EXPECT_TRUE(fs::exists(file("P_CIELab.xml")));
    EXPECT_FALSE(fs::exists(file("P_CIELab.tif")));
    EXPECT_NE(message.find("status"), std::string::npos) << message;
    const std::string errors = loggedErrors();
    EXPECT_NE(errors.find(file("gone/qorMatchIcon.tiff")), std::string::npos) << errors;
    // The first line of the program's standard error is in the alert.
    const std::string first = errors.substr(0, errors.find('\n'));
    EXPECT_NE(message.find(first), std::string::npos) << message;
}

// Names with markup characters, and a saved file's name with them, print like any other: the
// RIP program renders the page and the job goes.
TEST_F(RealRenderTest, NamesWithMarkupCharactersPrint)
{
    const char* const names[] = {"a < b", "R&D", "x > y", "say \"hi\" & 'bye'", "<b>x</b>",
                                 "&lt; &#60;", "a&b;c"};
    colors.clear();
    for (const char* name : names)
        colors.push_back(labReference(name, 50, 20, -20, double(colors.size() + 1)));
    document.setReferences(colors);
    document.setFileURL(file("<chart> & co.qormatch"));
    ASSERT_TRUE(print());
    EXPECT_TRUE(alerts.alerts.empty()) << alerts.alerts.front().text;
    alerts.alerts.clear();
    EXPECT_FALSE(fs::exists(file("P_CIELab.xml"))) << "errors: " << loggedErrors();
    LabImage lab;
    ASSERT_TRUE(lab.read(file("P_CIELab.tif"))) << "errors: " << loggedErrors();
    const LabPixel patch = lab.at(56 + 14, 80 + 14);
    EXPECT_NEAR(patch.L, 50.0, 1.0);
}
