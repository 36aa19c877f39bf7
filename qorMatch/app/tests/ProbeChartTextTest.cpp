// ProbeChartTextTest.cpp (qormatch_app tests)
// A colour's name printed on the chart by the real RIP program is the name as written: the
// page of a chart is compared, pixel for pixel below its dated header, with the page of the
// same chart whose name label holds the name escaped the plain way ("&" "<" ">" as
// references), which is what the text renderer must draw for it.

#include "ChartJob.h"
#include "ChartLayout.h"
#include "QtRipProcess.h"
#include "RipRunner.h"
#include "qorMatchDocument.h"

#include "FilesTestSupport.h"

#include <tiffio.h>

namespace
{
namespace fs = std::filesystem;

const std::string kProgramFolder = QORMATCH_APP_DIR;
const char* const kPlaceholder = "PLACEHOLDERNAME";

// A rendered page's rows, as bytes.
struct Page
{
    uint32_t width = 0, height = 0;
    tmsize_t rowBytes = 0;
    std::vector<uint8_t> pixels;

    bool read(const std::string& path)
    {
        TIFF* tiff = TIFFOpen(path.c_str(), "r");
        if (!tiff)
            return false;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
        rowBytes = TIFFScanlineSize(tiff);
        bool ok = !TIFFIsTiled(tiff) && rowBytes > 0;
        if (ok) {
            pixels.resize(size_t(rowBytes) * height);
            for (uint32_t y = 0; ok && y < height; ++y)
                ok = TIFFReadScanline(tiff, &pixels[size_t(y) * size_t(rowBytes)], y) >= 0;
        }
        TIFFClose(tiff);
        return ok;
    }

    // Rows from `top` on equal those of the other page.
    bool sameFrom(const Page& other, uint32_t top) const
    {
        if (width != other.width || height != other.height || rowBytes != other.rowBytes)
            return false;
        const size_t at = size_t(top) * size_t(rowBytes);
        return std::equal(pixels.begin() + long(at), pixels.end(), other.pixels.begin() + long(at));
    }

    // Pixels of the box whose first (L) sample is below half: the dark ink of a label.
    int darkPixels(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom) const
    {
        const size_t samples = size_t(rowBytes) / width;
        int count = 0;
        for (uint32_t y = top; y < std::min(bottom, height); ++y)
            for (uint32_t x = left; x < std::min(right, width); ++x) {
                const uint8_t* p = &pixels[size_t(y) * size_t(rowBytes) + x * samples];
                const unsigned L = samples >= 6 ? unsigned(p[0] | p[1] << 8) >> 8 : p[0];
                count += L < 128;
            }
        return count;
    }

    // The distance from the first to the last column of the box with dark ink, 0 without.
    int inkWidth(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom) const
    {
        int first = -1, last = -1;
        for (uint32_t x = left; x < right; ++x)
            if (darkPixels(x, top, x + 1, bottom) > 0) {
                if (first < 0)
                    first = int(x);
                last = int(x);
            }
        return first < 0 ? 0 : last - first + 1;
    }
};

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The plain way to write text as markup, then as an XML attribute value.
std::string plainMarkup(const std::string& text)
{
    return replaced(replaced(replaced(text, "&", "&amp;"), "<", "&lt;"), ">", "&gt;");
}

std::string attribute(const std::string& text)
{
    return replaced(replaced(replaced(replaced(text, "&", "&amp;"), "<", "&lt;"), "\"", "&quot;"),
                    ">", "&gt;");
}

class ProbeChartText : public FilesTest
{
protected:
    void SetUp() override
    {
        FilesTest::SetUp();
        if (!fs::exists(kProgramFolder + "/" + RipRunner::kProgramName))
            GTEST_SKIP() << "the RIP program is not built beside qorMatch";
        defaults.registerDefaults({{"bitsPerComponent", std::string("8")},
                                   {"qorCMM_Render_Method", int64_t(3)},
                                   {"maximumDeltaE", 4.0}});
        RipRunner::setProcess(&process);
        RipRunner::setProgramFolder(kProgramFolder);
        ChartJob::setResourceFolder(kProgramFolder + "/resources");
        document.setSizeOfSamples(2.0);
        document.setDpi(72);
        document.setNumberOfColumns(1);
        document.setNumberOfRows(0);
        document.setShowNames(true);
        document.setShowLabFormula(false);
        document.setStripLineKind(0);
        document.setExportInLabFormat(true);
    }

    void TearDown() override
    {
        RipRunner::setProcess(nullptr);
        RipRunner::setProgramFolder("");
        ChartJob::setResourceFolder("");
        logger.lines.clear();
        FilesTest::TearDown();
    }

    // The job of a chart with one colour, one row, per name.
    std::string job(const std::vector<std::string>& names)
    {
        DeltaColorList colors;
        for (const std::string& name : names)
            colors.push_back(labReference(name, 80, 0, 0, double(colors.size() + 1)));
        document.setReferences(colors);
        return ChartJob::jobForDeltaColors(document, colors, 20, 1, 72, 0);
    }

    // The job rendered; an empty page (with the program's errors in `why`) when it fails.
    Page render(const std::string& text, const std::string& stem, std::string& why)
    {
        const std::string path = file(stem + ".xml"), image = file(stem + ".tif");
        write(stem + ".xml", text);
        Page page;
        if (!RipRunner::performJob(path, image, false) || !page.read(image)) {
            for (const std::string& line : logger.lines)
                why += line + "\n";
            page = Page();
        }
        logger.lines.clear();
        return page;
    }

    QtRipProcess process;
    qorMatchDocument document;
};
} // namespace

// The names render on one page, and each label is the label of the name escaped the plain way.
TEST_F(ProbeChartText, NamesPrintAsWritten)
{
    const char* const names[] = {"a < b",       "R&D",      "&lt;",          "&amp;",
                                 "<b>bold</b>", "\"quoted\"", "'",           ">",
                                 "caf\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80", "a&b;c",
                                 "&#60;",       "&#0;",     "&nbsp; AT&T;", "&",
                                 "x <!-- y -->"};
    std::vector<std::string> all(std::begin(names), std::end(names));
    all.push_back(std::string(120, 'W'));

    // The same chart with a placeholder per name, whose labels then get the plain markup.
    std::vector<std::string> placeholders;
    for (size_t i = 0; i < all.size(); ++i)
        placeholders.push_back(kPlaceholder + std::string(1, char('A' + i / 26)) +
                               char('A' + i % 26));
    std::string plain = job(placeholders);
    for (size_t i = 0; i < all.size(); ++i) {
        const std::string label = "value = \"" + placeholders[i] + "\"";
        ASSERT_NE(plain.find(label), std::string::npos) << label;
        plain = replaced(plain, label, "value = \"" + attribute(plainMarkup(all[i])) + "\"");
        plain = replaced(plain, placeholders[i], "n");
    }

    std::string why;
    const Page chart = render(job(all), "chart", why);
    ASSERT_GT(chart.height, 0u) << why;
    const Page expected = render(plain, "plain", why);
    ASSERT_GT(expected.height, 0u) << why;
    // The patch objects start 80 points down; above them only the header with its date.
    EXPECT_TRUE(chart.sameFrom(expected, 80));
    // Each label, its first line under its patch, has ink.
    const int W = ChartLayout::patchSide(document.sizeOfSamples()),
              H = W + ChartLayout::labelHeight(true, false);
    for (size_t i = 0; i < all.size(); ++i) {
        const uint32_t top = uint32_t(80 + H * int(i) + W + 4);
        EXPECT_GT(chart.darkPixels(uint32_t(2 * W), top, uint32_t(3 * W), top + 9), 0) << all[i];
    }
    alerts.alerts.clear();
}

// A label value written in a job (not by the chart) with an "&" that starts a reference the
// text renderer does not know, or a character reference it refuses, still prints: as the
// same text with its "&" escaped does.
TEST_F(ProbeChartText, JobLabelWithUnknownReferencePrints)
{
    const char* const values[] = {"AT&T;", "&nbsp;", "&#0;", "&#xD800;", "&#1114112;"};
    std::vector<std::string> placeholders;
    for (size_t i = 0; i < std::size(values); ++i)
        placeholders.push_back(kPlaceholder + std::string(1, char('A' + i)));
    const std::string base = job(placeholders);
    std::string written = base, plain = base;
    for (size_t i = 0; i < std::size(values); ++i) {
        const std::string label = "value = \"" + placeholders[i] + "\"";
        written = replaced(written, label, "value = \"" + attribute(values[i]) + "\"");
        plain = replaced(plain, label, "value = \"" + attribute(plainMarkup(values[i])) + "\"");
        written = replaced(written, placeholders[i], "n");
        plain = replaced(plain, placeholders[i], "n");
    }
    std::string why;
    const Page chart = render(written, "written", why);
    ASSERT_GT(chart.height, 0u) << why;
    const Page expected = render(plain, "plain", why);
    ASSERT_GT(expected.height, 0u) << why;
    EXPECT_TRUE(chart.sameFrom(expected, 80));
}

// A name holding a variable reference of the job language prints as written: it is no
// variable of the job and an unknown one fails no page. The font is monospaced: the label is
// as wide as that of a name of as many characters.
TEST_F(ProbeChartText, NameWithVariableReferencePrints)
{
    const std::vector<std::string> names{"${nope}", "$[nope]", "${PageNumber}", "$[PageNumber]"};
    std::string why;
    const Page chart = render(job(names), "chart", why);
    ASSERT_GT(chart.height, 0u) << why;
    const int W = ChartLayout::patchSide(document.sizeOfSamples()),
              H = W + ChartLayout::labelHeight(true, false);
    std::vector<int> widths;
    for (size_t i = 0; i < names.size(); ++i) {
        const uint32_t top = uint32_t(80 + H * int(i) + W + 4);
        widths.push_back(chart.inkWidth(uint32_t(2 * W), top, uint32_t(3 * W), top + 9));
    }
    EXPECT_GT(widths[1], 0);
    EXPECT_NEAR(widths[0], widths[1], 2);
    EXPECT_NEAR(widths[2], widths[3], 2);
}
