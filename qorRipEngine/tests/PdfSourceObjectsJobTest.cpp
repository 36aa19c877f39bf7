// PdfSourceObjectsJobTest.cpp (qorRipEngine tests)
// Objects that show pages of one PDF or PostScript source, each with its own page and
// resolution, rendered by the command-line host: each object is drawn as a job with one
// source per object draws it.

#include "PdfWriter.h"
#include "../../tests/support/TestProfiles.h"

#include <lcms2.h>
#include <vips/vips.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class PdfSourceObjectsJob : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(VIPS_INIT("PdfSourceObjectsJobTest"), 0);
        char pattern[] = "/tmp/qor-pdfobjects-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string write(const std::string& name, const std::string& bytes)
    {
        const std::string path = folder + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // The page qorre renders from the job, as packed RGB samples; empty when it fails.
    std::vector<uint8_t> render(const std::string& name, const std::string& job,
                                std::string* log = nullptr)
    {
        const std::string out = folder + "/" + name + ".tif";
        const std::string err = folder + "/" + name + ".err";
        const std::string cmd = std::string("HOME='") + folder + "' TMPDIR='" + folder + "' '" +
                                QORRE_PROGRAM + "' render '" + write(name + ".xml", job) +
                                "' -o '" + out + "' --quiet >'" + err + "' 2>&1";
        const int status = std::system(cmd.c_str());
        if (log) {
            std::ifstream in(err);
            log->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        if (status != 0)
            return {};
        VipsImage* image = vips_image_new_from_file(out.c_str(), nullptr);
        if (!image)
            return {};
        size_t size = 0;
        void* data = vips_image_write_to_memory(image, &size);
        std::vector<uint8_t> pixels(static_cast<uint8_t*>(data),
                                    static_cast<uint8_t*>(data) + size);
        g_free(data);
        width = vips_image_get_width(image);
        bands = vips_image_get_bands(image);
        g_object_unref(image);
        return pixels;
    }

    std::vector<int> at(const std::vector<uint8_t>& pixels, int x, int y) const
    {
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * size_t(bands);
        return {pixels[i], pixels[i + 1], pixels[i + 2]};
    }

    std::vector<int> pixel(const std::vector<uint8_t>& pixels, int x, int y) const
    {
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * size_t(bands);
        return std::vector<int>(pixels.begin() + long(i), pixels.begin() + long(i) + bands);
    }

    std::string folder;
    int width = 0, bands = 0;
};

// Page 1 red; page 2 blue with white stripes 3 points high every 6, finer than a 10-dpi render
// draws them.
std::string twoPagePdf()
{
    const std::string first = "1 0 0 rg 0 0 72 72 re f";
    const std::string second = "0 0 1 rg 0 0 72 72 re f 1 1 1 rg 0 0 72 3 re 0 6 72 3 re "
                               "0 12 72 3 re 0 18 72 3 re 0 24 72 3 re 0 30 72 3 re 0 36 72 3 re "
                               "0 42 72 3 re 0 48 72 3 re 0 54 72 3 re 0 60 72 3 re 0 66 72 3 re f";
    return pdfwriter::pdfFile(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Contents 5 0 R >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Contents 6 0 R >>",
         pdfwriter::stream("", first), pdfwriter::stream("", second)},
        "1.4");
}

std::string twoPagePostScript()
{
    return "%!PS-Adobe-3.0\n%%Pages: 2\n%%EndComments\n<< /PageSize [72 72] >> setpagedevice\n"
           "1 0 0 setrgbcolor 0 0 72 72 rectfill showpage\n"
           "0 0 1 setrgbcolor 0 0 72 72 rectfill 1 1 1 setrgbcolor\n"
           "0 6 66 { 0 exch 72 3 rectfill } for showpage\n%%EOF\n";
}

struct Shown
{
    const char* index;
    const char* resolution;
};

// A page of 300 x 80 points at 72 dpi with one object per entry of `shown`, 100 points apart;
// with `oneSource`, each object has a source of its own, all of the same file.
std::string job(const std::string& file, const std::vector<Shown>& shown, bool oneSource)
{
    std::string sources, objects;
    for (size_t i = 0; i < shown.size(); ++i) {
        const std::string id = std::to_string(i + 1);
        if (i == 0 || !oneSource)
            sources += "<Source Id=\"" + id + "\" URL=\"" + file + "\"/>";
        objects += "<Object Id=\"" + id + "\" SourceID=\"" + (oneSource ? "1" : id) +
                   "\" index=\"" + shown[i].index + "\" resolution=\"" + shown[i].resolution +
                   "\" left=\"" + std::to_string(100 * i) + "\" top=\"0\"/>";
    }
    return "<Job><Sources>" + sources + "</Sources><Layout><Page Id=\"1\" width=\"300\" "
           "height=\"80\"><Objects>" + objects + "</Objects></Page></Layout><Output>"
           "<ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY><Space>RGB</Space>"
           "<BitsPerComponent>8</BitsPerComponent></Output></Job>";
}

// Objects of one source with pages 1, 2 and 2, at 72, 150 and 10 dpi, draw as three sources
// do: red, then blue with sharp white stripes, then the stripes at 10 dpi.
TEST_F(PdfSourceObjectsJob, EachObjectGetsItsOwnPageAndResolution)
{
    const std::vector<Shown> shown = {{"0", "72"}, {"1", "150"}, {"1", "10"}};
    for (const auto& file : {write("doc.pdf", twoPagePdf()), write("doc.ps", twoPagePostScript())}) {
        SCOPED_TRACE(file);
        std::string log;
        const std::vector<uint8_t> shared = render("shared", job(file, shown, true), &log);
        ASSERT_FALSE(shared.empty()) << log;
        const std::vector<uint8_t> apart = render("apart", job(file, shown, false), &log);
        ASSERT_FALSE(apart.empty()) << log;
        EXPECT_TRUE(shared == apart);
        EXPECT_EQ(at(shared, 36, 36), (std::vector<int>{255, 0, 0}));
        // Rows 3 to 5 from the top lie in a white stripe (points 66 to 69 from the bottom),
        // rows 6 to 8 in blue.
        EXPECT_EQ(at(shared, 136, 4), (std::vector<int>{255, 255, 255}));
        EXPECT_EQ(at(shared, 136, 7), (std::vector<int>{0, 0, 255}));
        // The same page at 10 dpi loses the stripes' rows.
        int rowsApart = 0;
        for (int y = 0; y < 72; ++y)
            rowsApart += at(shared, 136, y) != at(shared, 236, y);
        EXPECT_GT(rowsApart, 0);
    }
}

// PostScript after a UTF-8 byte-order mark, and an EPS file whose first line is "%%!PS", are
// drawn as Ghostscript draws them.
TEST_F(PdfSourceObjectsJob, PostScriptAfterAByteOrderMarkOrWithAFirstLineOfTwoPercentSigns)
{
    const std::string eps = "%%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 72 72\n"
                            "1 0 0 setrgbcolor 0 0 72 72 rectfill showpage\n";
    for (const auto& file : {write("bom.ps", "\xEF\xBB\xBF" + twoPagePostScript()),
                             write("percent.eps", eps)}) {
        SCOPED_TRACE(file);
        std::string log;
        const std::vector<uint8_t> page = render("kinds", job(file, {{"0", "72"}}, true), &log);
        ASSERT_FALSE(page.empty()) << log;
        EXPECT_EQ(at(page, 36, 36), (std::vector<int>{255, 0, 0}));
    }
}

// A file name with characters outside ASCII reaches the PDF library as it is spelled.
TEST_F(PdfSourceObjectsJob, AFileNameOutsideAsciiRenders)
{
    const std::string file = write("page-\xC3\xA4\xE2\x82\xAC.pdf", twoPagePdf());
    std::string log;
    const std::vector<uint8_t> page = render("utf8", job(file, {{"0", "72"}}, true), &log);
    ASSERT_FALSE(page.empty()) << log;
    EXPECT_EQ(at(page, 36, 36), (std::vector<int>{255, 0, 0}));
}

// Names with ":", "," and brackets reach the loader whole, and each object keeps its own page
// and resolution (the stripes of the second page only show at its own 150 dpi).
TEST_F(PdfSourceObjectsJob, NamesWithColonsCommasAndBracketsKeepTheirPage)
{
    const std::string names[] = {"a:b.ps", "c:d.pdf", "e:1,f.pdf", "x.ps:0,abc", "y.pdf:1",
                                 "g[0].pdf", "h.ps[1]", "i.pdf[page=0]"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const bool ps = name.find(".ps") != std::string::npos;
        const std::string file = write(name, ps ? twoPagePostScript() : twoPagePdf());
        std::string log;
        const std::vector<uint8_t> page = render("named", job(file, {{"1", "150"}}, true), &log);
        ASSERT_FALSE(page.empty()) << log;
        EXPECT_EQ(at(page, 36, 4), (std::vector<int>{255, 255, 255}));
        EXPECT_EQ(at(page, 36, 7), (std::vector<int>{0, 0, 255}));
    }
}

// A document the PDF library refuses is named in the job's failure, with the library's reason.
TEST_F(PdfSourceObjectsJob, ARefusedDocumentIsNamedWithItsReason)
{
    const std::string file = write("empty.pdf", "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> "
                                                "endobj\n2 0 obj << /Type /Pages /Kids [] /Count 0 >> "
                                                "endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n");
    std::string log;
    EXPECT_TRUE(render("refused", job(file, {{"0", "72"}}, true), &log).empty());
    EXPECT_NE(log.find(file), std::string::npos) << log;
    EXPECT_NE(log.find("refused by the PDF library: no page of its page tree loads"),
              std::string::npos)
        << log;
}

// An object whose page does not exist, or whose PostScript source the interpreter refuses,
// fails the job before anything is drawn, in lines that name the file and the reason (the
// page asked for and the pages there are, or the interpreter's own error); no strip or tile is
// blamed for it.
TEST_F(PdfSourceObjectsJob, AMissingPageOrARefusedSourceIsSaidBeforeDrawing)
{
    const std::string pdf = write("doc.pdf", twoPagePdf());
    const std::string ps = write("doc.ps", twoPagePostScript());
    const std::string refused =
        write("refused.ps", "%!PS-Adobe-3.0\n<< /PageSize [72 72] >> setpagedevice\n"
                            "1 0 0 setrgbcolor 0 0 72 72 rectfill nosuchoperator showpage\n");
    const std::string noBox = write("nobox.eps", "%!PS-Adobe-3.0 EPSF-3.0\n"
                                                 "%%BoundingBox: 0 0 0 0\n");
    const std::string empty = write("empty.pdf", "");
    const std::string lost =
        write("lost.ps", "%!PS-Adobe-3.0\n<< /PageSize [72 72] >> setpagedevice\n"
                         "1 0 0 setrgbcolor 0 0 72 72 rectfill showpage\n"
                         "0 0 1 setrgbcolor 0 0 72 72 rectfill showpage\nnosuchoperator\n");
    struct Case
    {
        std::string file;
        const char* index;
        std::string reason;
    };
    const std::string twoPages = "the document has 2 pages (indexes 0 to 1)";
    const Case cases[] = {
        {pdf, "2", "the page at index 2 does not exist: " + twoPages},
        {pdf, "35", "the page at index 35 does not exist: " + twoPages},
        {ps, "2", "the page at index 2 does not exist: " + twoPages},
        {pdf, "-1", "the page index -1 is not valid: " + twoPages},
        {pdf, "2147483648", "the page index 2147483648 is not valid: " + twoPages},
        {pdf, "99999999999", "the page index 99999999999 is not valid: " + twoPages},
        // PostScript has no page count until it is converted.
        {ps, "-3", "the page index -3 is not valid"},
        {refused, "0",
         "the PostScript conversion failed: Ghostscript error /undefined in nosuchoperator"},
        {noBox, "0", "the page box is empty: %%BoundingBox: 0 0 0 0"},
        {empty, "0", "the file is empty"},
        // A page lost to an error after the pages before it is named with that error.
        {lost, "2", "page 3 was not converted: Ghostscript error /undefined in nosuchoperator"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " " + c.index);
        std::string log;
        EXPECT_TRUE(render("missing", job(c.file, {{c.index, "72"}}, true), &log).empty());
        EXPECT_NE(log.find(c.file + ": " + c.reason), std::string::npos) << log;
        // The failure names the file once, without the loader's own words.
        const size_t failure = log.find("qorre:");
        ASSERT_NE(failure, std::string::npos) << log;
        const std::string line = log.substr(failure, log.find('\n', failure) - failure);
        EXPECT_EQ(line.find(c.file), line.rfind(c.file)) << line;
        EXPECT_EQ(line.find("qor_pdf2vips"), std::string::npos) << line;
        EXPECT_EQ(log.find("strip"), std::string::npos) << log;
        EXPECT_EQ(log.find("tile"), std::string::npos) << log;
    }
}

// `qorre info --image` on a file the PDF loader cannot take says, in one line, the file and
// why: an empty page box, an empty file.
TEST_F(PdfSourceObjectsJob, ImageInfoSaysWhyAFileIsRefused)
{
    const std::string noBox = write("nobox.eps", "%!PS-Adobe-3.0 EPSF-3.0\n"
                                                 "%%BoundingBox: 0 0 0 0\n");
    const std::string empty = write("empty.pdf", "");
    const std::pair<std::string, std::string> cases[] = {
        {noBox, noBox + ": the page box is empty: %%BoundingBox: 0 0 0 0"},
        {empty, "File " + empty + " is busy or incompleted: the file is empty"},
    };
    for (const auto& [file, said] : cases) {
        SCOPED_TRACE(file);
        const std::string err = folder + "/image.err";
        const std::string cmd = std::string("HOME='") + folder + "' TMPDIR='" + folder + "' '" +
                                QORRE_PROGRAM + "' info --image '" + file +
                                "' >/dev/null 2>'" + err + "'";
        EXPECT_NE(std::system(cmd.c_str()), 0);
        std::ifstream in(err);
        const std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_NE(log.find(said), std::string::npos) << log;
        EXPECT_EQ(log.find('\n'), log.size() - 1) << log;
        EXPECT_EQ(log.find("qor_pdf2vips"), std::string::npos) << log;
    }
}

// Reading a job (`qorre info`) never runs the PostScript conversion: a source that does not
// convert, or lacks the page asked for, is read without a word; rendering it still fails
// before anything is drawn.
TEST_F(PdfSourceObjectsJob, InfoDoesNotConvertPostScript)
{
    const std::string refused =
        write("refused.ps", "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 72 72\nnosuchoperator\n");
    const std::string ps = write("doc.ps", twoPagePostScript());
    for (const auto& [file, index] : {std::pair{refused, "0"}, std::pair{ps, "5"}}) {
        SCOPED_TRACE(file);
        const std::string xml = write("info.xml", job(file, {{index, "72"}}, true));
        const std::string err = folder + "/info.err";
        const std::string cmd = std::string("HOME='") + folder + "' TMPDIR='" + folder + "' '" +
                                QORRE_PROGRAM + "' info '" + xml + "' >/dev/null 2>'" + err + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        std::ifstream in(err);
        const std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(log.find("qorPDF"), std::string::npos) << log;
        std::string rendered;
        EXPECT_TRUE(render("refused", job(file, {{index, "72"}}, true), &rendered).empty());
        EXPECT_NE(rendered.find(file + ": "), std::string::npos) << rendered;
    }
}

// A page of 100 x 100 points drawn by `content`, with the graphics state /G1 that sets
// /OP true /op true /OPM 1.
std::string pagePdf(const std::string& content)
{
    return pdfwriter::pdfFile(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /ExtGState << /G1 "
         "<< /Type /ExtGState /OP true /op true /OPM 1 >> >> >> /Contents 4 0 R >>",
         pdfwriter::stream("", content)},
        "1.4");
}

// A cyan background under a black square from 25 to 75 points drawn overprinting.
std::string overprintPdf()
{
    return pagePdf("1 0 0 0 k 0 0 100 100 re f /G1 gs 0 0 0 1 k 25 25 50 50 re f");
}

// A page of `space` with one object per overprint value, each 100 points wide.
std::string overprintJob(const std::string& file, const std::vector<std::string>& overprints,
                         const char* space)
{
    std::string objects;
    for (size_t i = 0; i < overprints.size(); ++i)
        objects += "<Object Id=\"" + std::to_string(i + 1) + "\" SourceID=\"1\" index=\"0\" "
                   "resolution=\"72\" overprint=\"" + overprints[i] + "\" left=\"" +
                   std::to_string(100 * i) + "\" top=\"0\"/>";
    return "<Job><Sources><Source Id=\"1\" URL=\"" + file + "\"/></Sources><Layout><Page "
           "Id=\"1\" width=\"" + std::to_string(100 * overprints.size()) + "\" height=\"100\">"
           "<Objects>" + objects + "</Objects></Page></Layout><Output><ResolutionX>72"
           "</ResolutionX><ResolutionY>72</ResolutionY><Space>" + space + "</Space>"
           "<BitsPerComponent>8</BitsPerComponent></Output></Job>";
}

// On a CMYK page, an object with overprint on keeps the cyan under the overprinting black
// square (as the PDF library's own CMYK drawing with overprint simulation does); with
// overprint off the square knocks the cyan out, and the background is the same either way.
TEST_F(PdfSourceObjectsJob, OverprintKeepsColorantsOnACmykPage)
{
    const std::string file = write("op.pdf", overprintPdf());
    struct Case
    {
        const char* overprint;
        std::vector<int> square;
    };
    for (const Case& c : {Case{"y", {255, 0, 0, 255}}, Case{"no", {0, 0, 0, 255}}}) {
        SCOPED_TRACE(c.overprint);
        const std::string cmykJob =
            "<Job><Sources><Source Id=\"1\" URL=\"" + file + "\"/></Sources><Layout><Page "
            "Id=\"1\" width=\"100\" height=\"100\"><Objects><Object Id=\"1\" SourceID=\"1\" "
            "index=\"0\" resolution=\"72\" overprint=\"" + c.overprint + "\" left=\"0\" "
            "top=\"0\"/></Objects></Page></Layout><Output><ResolutionX>72</ResolutionX>"
            "<ResolutionY>72</ResolutionY><Space>CMYK</Space><BitsPerComponent>8"
            "</BitsPerComponent></Output></Job>";
        std::string log;
        const std::vector<uint8_t> page =
            render(std::string("overprint-") + c.overprint, cmykJob, &log);
        ASSERT_FALSE(page.empty()) << log;
        ASSERT_EQ(bands, 4);
        EXPECT_EQ(pixel(page, 50, 50), c.square);
        EXPECT_EQ(pixel(page, 5, 5), (std::vector<int>{255, 0, 0, 0}));
    }
}

// A Multichannel page takes the inks of a PDF object as a CMYK page does: four of them whatever
// the object's overprint, black drawn in K alone (from CMYK, gray or RGB), the cyan under an
// overprinting square kept only with overprint on, and no coverage band printed as an ink.
TEST_F(PdfSourceObjectsJob, AMultichannelPageKeepsFourInksAndBlackInK)
{
    struct Case
    {
        const char* name;
        std::string content;
        std::vector<int> yes, no;
    };
    const std::string cyan = "1 0 0 0 k 0 0 100 100 re f ";
    const Case cases[] = {
        {"k", cyan + "0 0 0 1 k 25 25 50 50 re f", {0, 0, 0, 255}, {0, 0, 0, 255}},
        {"k50", cyan + "0 0 0 0.5 k 25 25 50 50 re f", {0, 0, 0, 127}, {0, 0, 0, 127}},
        {"gray", cyan + "0 g 25 25 50 50 re f", {0, 0, 0, 255}, {0, 0, 0, 255}},
        {"rgb", cyan + "0 0 0 rg 25 25 50 50 re f", {0, 0, 0, 255}, {0, 0, 0, 255}},
        {"overprinting", cyan + "/G1 gs 0 0 0 1 k 25 25 50 50 re f", {255, 0, 0, 255},
         {0, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        const std::string file = write(std::string(c.name) + ".pdf", pagePdf(c.content));
        for (const auto& overprints : std::vector<std::vector<std::string>>{
                 {"yes"}, {"no"}, {"yes", "no"}}) {
            // Each render gets a name of its own: libvips keeps a file it opened.
            std::string name = c.name;
            for (const std::string& overprint : overprints)
                name += "-" + overprint;
            SCOPED_TRACE(name);
            std::string log;
            const std::vector<uint8_t> page =
                render(name, overprintJob(file, overprints, "MULTICHANNEL"), &log);
            ASSERT_FALSE(page.empty()) << log;
            ASSERT_EQ(bands, 4);
            for (size_t i = 0; i < overprints.size(); ++i) {
                const int left = int(100 * i);
                EXPECT_EQ(pixel(page, left + 50, 50), overprints[i] == "yes" ? c.yes : c.no);
                EXPECT_EQ(pixel(page, left + 5, 5), (std::vector<int>{255, 0, 0, 0}));
            }
        }
    }
}

// ---- Colours on CMYK pages ---------------------------------------------------------------------

// One patch of the colour sheet: its space (1 grey, 3 RGB, 4 CMYK) and values 0..1, drawn as a
// fill, through a Separation whose alternate gives the values, or as a one-pixel image.
enum class Paint { kFill, kSpot, kImage };
struct Patch
{
    int space;
    std::vector<double> values;
    Paint paint = Paint::kFill;
};

const int kPatch = 12;  // points, and pixels at 72 dpi

// The sheet's rows: CMYK, RGB, grey.
const std::vector<std::vector<Patch>>& colourSheet()
{
    static const std::vector<std::vector<Patch>> rows = {
        {{4, {1, 0, 0, 0}}, {4, {0, 1, 0, 0}}, {4, {0, 0, 1, 0}}, {4, {0, 0, 0, 1}},
         {4, {.3, .3, .3, 0}}, {4, {.6, .4, .4, 1}}, {4, {1, 1, 1, 1}}, {4, {.2, 1, 0, .1}},
         {4, {.1, .8, .3, 0}, Paint::kSpot}, {4, {.12, .78, .35, .04}, Paint::kImage}},
        {{3, {1, 0, 0}}, {3, {0, 1, 0}}, {3, {0, 0, 1}}, {3, {0, 0, 0}}, {3, {.5, .5, .5}},
         {3, {1, 1, 0}}, {3, {.2, .6, .9}}, {3, {0, 1, 1}}, {3, {.8, .3, .1}, Paint::kImage}},
        {{1, {0}}, {1, {.5}}, {1, {.8}}, {1, {.25}, Paint::kImage}},
    };
    return rows;
}

int byteOf(double v)
{
    return int(std::lround(v * 255));
}

// The sheet as a PDF page of 120 x 48 points: the rows from the top, then K-only text and a
// hairline in the last row.
std::string colourSheetPdf()
{
    const char* const kOperators[] = {"", "g", "", "rg", "k"};
    const char* const kSpaces[] = {"", "/DeviceGray", "", "/DeviceRGB", "/DeviceCMYK"};
    std::string content, xobjects;
    std::vector<std::string> images;
    const auto& rows = colourSheet();
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t i = 0; i < rows[r].size(); ++i) {
            const Patch& p = rows[r][i];
            const std::string x = std::to_string(kPatch * i);
            const std::string y = std::to_string(48 - kPatch * int(r + 1));
            std::string values;
            for (double v : p.values)
                values += std::to_string(v) + " ";
            if (p.paint == Paint::kFill) {
                content += values + kOperators[p.space] + " " + x + " " + y + " 12 12 re f\n";
            }
            else if (p.paint == Paint::kSpot) {
                content += "/Spot cs 1 scn " + x + " " + y + " 12 12 re f\n";
            }
            else {
                std::string hex;
                for (double v : p.values) {
                    char two[3];
                    std::snprintf(two, sizeof two, "%02X", byteOf(v));
                    hex += two;
                }
                const std::string name = "Im" + std::to_string(images.size());
                xobjects += "/" + name + " " + std::to_string(6 + images.size()) + " 0 R ";
                images.push_back(pdfwriter::stream(
                    std::string("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace ") +
                        kSpaces[p.space] + " /BitsPerComponent 8 /Filter /ASCIIHexDecode",
                    hex + ">"));
                content += "q 12 0 0 12 " + x + " " + y + " cm /" + name + " Do Q\n";
            }
        }
    content += "0 0 0 1 k BT /F1 10 Tf 2 2 Td (Ink) Tj ET 0 0 0 1 K 0.25 w 40 6 m 110 6 l S\n";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 120 48] /Resources << /Font << /F1 4 0 R "
        ">> /ColorSpace << /Spot [/Separation /SheetSpot /DeviceCMYK << /FunctionType 2 /Domain "
        "[0 1] /C0 [0 0 0 0] /C1 [0.1 0.8 0.3 0] /N 1 >>] >> /XObject << " + xobjects +
            ">> >> /Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", pdfwriter::stream("", content)};
    objects.insert(objects.end(), images.begin(), images.end());
    return pdfwriter::pdfFile(objects);
}

// The sheet's fills, text and hairline as PostScript of the same page.
std::string colourSheetPostScript()
{
    const char* const kOperators[] = {"", "setgray", "", "setrgbcolor", "setcmykcolor"};
    std::string ps = "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 120 48\n%%Pages: 1\n%%EndComments\n";
    const auto& rows = colourSheet();
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t i = 0; i < rows[r].size(); ++i) {
            const Patch& p = rows[r][i];
            if (p.paint != Paint::kFill)
                continue;
            for (double v : p.values)
                ps += std::to_string(v) + " ";
            ps += std::string(kOperators[p.space]) + " " + std::to_string(kPatch * i) + " " +
                  std::to_string(48 - kPatch * int(r + 1)) + " 12 12 rectfill\n";
        }
    return ps + "0 0 0 1 setcmykcolor /Helvetica findfont 10 scalefont setfont 2 2 moveto (Ink) "
                "show 0.25 setlinewidth 40 6 moveto 110 6 lineto stroke showpage\n%%EOF\n";
}

// A press unlike the CMYK working space: sRGB through simple inks under full black generation.
using test_profiles::pressProfile;

// A TIFF of one row of patches, each 12 pixels square at 72 dpi, in the row's space, with the
// ICC profile of that file embedded when one is given.
bool writeRow(const std::string& path, const std::vector<Patch>& row,
              const std::string& profile = std::string())
{
    const int n = row.front().space;
    std::vector<uint8_t> bytes;
    for (int y = 0; y < kPatch; ++y)
        for (const Patch& p : row)
            for (int x = 0; x < kPatch; ++x)
                for (double v : p.values)
                    bytes.push_back(uint8_t(byteOf(v)));
    VipsImage* memory = vips_image_new_from_memory_copy(
        bytes.data(), bytes.size(), kPatch * int(row.size()), kPatch, n, VIPS_FORMAT_UCHAR);
    const VipsInterpretation type = n == 4 ? VIPS_INTERPRETATION_CMYK
                                  : n == 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W;
    VipsImage* typed = nullptr;
    bool saved = memory && vips_copy(memory, &typed, "interpretation", type, "xres", 72 / 25.4,
                                     "yres", 72 / 25.4, nullptr) == 0 &&
                 (profile.empty() ? vips_tiffsave(typed, path.c_str(), nullptr)
                                  : vips_tiffsave(typed, path.c_str(), "profile",
                                                  profile.c_str(), nullptr)) == 0;
    if (typed)
        g_object_unref(typed);
    if (memory)
        g_object_unref(memory);
    return saved;
}

// A CMYK page of 120 points across: the sheet drawn from the PDF at the top, each row placed as
// a TIFF of its own space below it from `top` down.
std::string sheetJob(const std::string& pdf, const std::vector<std::string>& tiffs,
                     const char* overprint, const std::string& profile, int top = 48,
                     const std::string& space = "CMYK")
{
    std::string sources = "<Source Id=\"1\" URL=\"" + pdf + "\"/>";
    std::string objects = "<Object Id=\"1\" SourceID=\"1\" index=\"0\" resolution=\"72\" "
                          "overprint=\"" + std::string(overprint) + "\" left=\"0\" top=\"0\"/>";
    for (size_t i = 0; i < tiffs.size(); ++i) {
        const std::string id = std::to_string(i + 2);
        sources += "<Source Id=\"" + id + "\" URL=\"" + tiffs[i] + "\"/>";
        objects += "<Object Id=\"" + id + "\" SourceID=\"" + id + "\" left=\"0\" top=\"" +
                   std::to_string(top + kPatch * int(i)) + "\"/>";
    }
    std::string output = "<ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY><Space>" +
                         space + "</Space><BitsPerComponent>8</BitsPerComponent>";
    if (!profile.empty())
        output += "<OutputProfile Filename=\"" + profile + "\" Space=\"CMYK\" "
                  "intent=\"relative\"/>";
    return "<Job><Sources>" + sources + "</Sources><Layout><Page Id=\"1\" width=\"120\" "
           "height=\"" + std::to_string(top + kPatch * int(tiffs.size())) + "\"><Objects>" +
           objects + "</Objects></Page></Layout><Output>" + output +
           "</Output></Job>";
}

// The CMYK samples mutool draws of the file at 72 dpi, as packed pixels of `w` across.
std::vector<uint8_t> mutoolCmyk(const std::string& pdf, const std::string& pam, int& w)
{
    const std::string cmd = "mutool draw -q -c cmyk -r 72 -o '" + pam + "' '" + pdf +
                            "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0)
        return {};
    std::ifstream in(pam, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t end = bytes.find("ENDHDR\n");
    const size_t width = bytes.find("WIDTH ");
    if (end == std::string::npos || width == std::string::npos)
        return {};
    w = std::atoi(bytes.c_str() + width + 6);
    return std::vector<uint8_t>(bytes.begin() + long(end + 7), bytes.end());
}

// Every colour of a PDF object reaches a CMYK page as the same colour placed as a TIFF of its
// own space does (within 2), with overprint on and off, with and without an output profile:
// CMYK is not separated again through RGB (a CMY grey stays CMY, rich black stays rich), RGB
// and grey go through the page's profile, the spot through its CMYK alternate. Without a
// profile the CMYK colours are mutool's, and K-only text and hairlines stay K only. PostScript
// of the same fills alike.
TEST_F(PdfSourceObjectsJob, PdfColoursReachACmykPageAsPicturesOfTheirSpace)
{
    const std::string pdf = write("sheet.pdf", colourSheetPdf());
    const std::string ps = write("sheet.ps", colourSheetPostScript());
    std::vector<std::string> tiffs;
    for (size_t r = 0; r < colourSheet().size(); ++r) {
        tiffs.push_back(folder + "/row" + std::to_string(r) + ".tif");
        ASSERT_TRUE(writeRow(tiffs.back(), colourSheet()[r])) << vips_error_buffer();
    }
    const std::string press = folder + "/press.icc";
    ASSERT_TRUE(pressProfile(press));
    int mutoolWidth = 0;
    const std::vector<uint8_t> reference = mutoolCmyk(pdf, folder + "/sheet.pam", mutoolWidth);
    ASSERT_EQ(mutoolWidth, 120);

    // Eight renders: PDF or PostScript, with or without the press, overprint off or on.
    for (int run = 0; run < 8; ++run) {
        const bool postScript = run & 4;
        const std::string profile = run & 2 ? press : std::string();
        const char* overprint = run & 1 ? "yes" : "no";
        const std::string& file = postScript ? ps : pdf;
        const std::string name = std::string(postScript ? "ps-" : "pdf-") +
                                 (profile.empty() ? "plain" : "press") + "-" + overprint;
        SCOPED_TRACE(name);
        std::string log;
        const std::vector<uint8_t> page =
            render(name, sheetJob(file, tiffs, overprint, profile), &log);
        ASSERT_FALSE(page.empty()) << log;
        ASSERT_EQ(bands, 4);
        const auto& rows = colourSheet();
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t i = 0; i < rows[r].size(); ++i) {
                if (postScript && rows[r][i].paint != Paint::kFill)
                    continue;
                const int x = kPatch * int(i) + kPatch / 2;
                const int y = kPatch * int(r) + kPatch / 2;
                SCOPED_TRACE(testing::Message() << "row " << r << ", patch " << i);
                const std::vector<int> drawn = pixel(page, x, y);
                const std::vector<int> placed = pixel(page, x, 48 + y);
                for (int c = 0; c < 4; ++c)
                    EXPECT_NEAR(drawn[c], placed[c], 2) << "channel " << c;
                if (!profile.empty() || rows[r][i].space != 4)
                    continue;
                for (int c = 0; c < 4; ++c)
                    EXPECT_NEAR(drawn[c], reference[(size_t(y) * 120 + size_t(x)) * 4 + c], 1)
                        << "mutool, channel " << c;
            }
        if (!profile.empty())
            continue;
        // Text and hairline: some black ink, never another.
        int inked = 0;
        for (int y = 36; y < 48; ++y)
            for (int x = 0; x < 120; ++x) {
                const std::vector<int> p = pixel(page, x, y);
                inked += p[3] > 0;
                EXPECT_EQ(p[0] + p[1] + p[2], 0) << x << "," << y;
            }
        EXPECT_GT(inked, 20);
    }
}

// On a CMYK page of five or six inks, a PDF or PostScript object reaches every band as the same
// colours placed as a CMYK TIFF do (within 1), with overprint on and off: the inks past the four
// get what the TIFF's get, nothing of the object's coverage, and where it paints nothing the
// page stays blank.
TEST_F(PdfSourceObjectsJob, PdfColoursReachTheExtraInksOfACmykPageAsACmykPicture)
{
    const std::string pdf = write("patches.pdf", pagePdf("1 0 0 0 k 0 50 50 50 re f "
                                                         "0 .6 .4 .2 k 50 50 50 50 re f"));
    const std::string ps = write("patches.ps",
                                 "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 100 100\n%%Pages: 1\n"
                                 "%%EndComments\n1 0 0 0 setcmykcolor 0 50 50 50 rectfill\n"
                                 "0 .6 .4 .2 setcmykcolor 50 50 50 50 rectfill showpage\n%%EOF\n");
    const std::string tiff = folder + "/patches.tif";
    ASSERT_TRUE(writeRow(tiff, {{4, {1, 0, 0, 0}}, {4, {0, .6, .4, .2}}})) << vips_error_buffer();
    for (const std::string& file : {pdf, ps})
        for (const char* inks : {"5", "6"})
            for (const char* overprint : {"no", "yes"}) {
                const std::string name = fs::path(file).extension().string().substr(1) + "-inks" +
                                         inks + "-" + overprint;
                SCOPED_TRACE(name);
                const std::string job =
                    "<Job><Sources><Source Id=\"1\" URL=\"" + file + "\"/><Source Id=\"2\" "
                    "URL=\"" + tiff + "\"/></Sources><Layout><Page Id=\"1\" width=\"150\" "
                    "height=\"100\"><Objects><Object Id=\"1\" SourceID=\"1\" index=\"0\" "
                    "resolution=\"72\" overprint=\"" + overprint + "\" left=\"0\" top=\"0\"/>"
                    "<Object Id=\"2\" SourceID=\"2\" left=\"0\" top=\"60\"/></Objects></Page>"
                    "</Layout><Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
                    "<Space>CMYK</Space><InkSet NumChannels=\"" + inks + "\"/><BitsPerComponent>"
                    "8</BitsPerComponent></Output></Job>";
                std::string log;
                const std::vector<uint8_t> page = render(name, job, &log);
                ASSERT_FALSE(page.empty()) << log;
                ASSERT_EQ(bands, std::atoi(inks));
                for (int i = 0; i < 2; ++i) {
                    SCOPED_TRACE(testing::Message() << "patch " << i);
                    const std::vector<int> drawn = pixel(page, 25 + 50 * i, 25);
                    const std::vector<int> placed = pixel(page, kPatch * i + kPatch / 2, 66);
                    for (int c = 0; c < bands; ++c)
                        EXPECT_NEAR(drawn[c], placed[c], 1) << "channel " << c;
                }
                // No ink anywhere on paper, the extra inks included, as the file says it.
                const std::vector<int> blank(size_t(bands), 0);
                EXPECT_EQ(pixel(page, 125, 50), blank);
                EXPECT_EQ(pixel(page, 50, 90), blank);
            }
}

// ---- ICC-based colours -------------------------------------------------------------------------

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One row of ICC-based patches: the profile's file and the patches (fills, one-pixel images,
// and an indexed image over the space) in the profile's space.
struct IccRow
{
    std::string profile;
    std::vector<Patch> patches;
};

// The rows as a PDF page of 120 points across, 12 points a row: each space is an indirect
// [/ICCBased] array named in the page's resources, and each image names it again directly.
std::string iccSheetPdf(const std::vector<IccRow>& rows)
{
    const int height = kPatch * int(rows.size());
    const int first = 5;    // the rows' profile streams, then their arrays, then the images
    const int arrays = first + int(rows.size());
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", "", ""};
    std::vector<std::string> images;
    std::string spaces, xobjects, content;
    for (size_t r = 0; r < rows.size(); ++r) {
        const int n = rows[r].patches.front().space;
        const std::string icc = std::to_string(first + int(r)) + " 0 R";
        objects.push_back(pdfwriter::stream("/N " + std::to_string(n), readFile(rows[r].profile)));
        spaces += "/C" + std::to_string(r) + " " + std::to_string(arrays + int(r)) + " 0 R ";
        for (size_t i = 0; i < rows[r].patches.size(); ++i) {
            const Patch& p = rows[r].patches[i];
            const std::string x = std::to_string(kPatch * int(i));
            const std::string y = std::to_string(height - kPatch * int(r + 1));
            if (p.paint == Paint::kFill) {
                content += "/C" + std::to_string(r) + " cs ";
                for (double v : p.values)
                    content += std::to_string(v) + " ";
                content += "sc " + x + " " + y + " 12 12 re f\n";
                continue;
            }
            std::string hex;
            for (double v : p.values) {
                char two[3];
                std::snprintf(two, sizeof two, "%02X", byteOf(v));
                hex += two;
            }
            // kSpot stands for an image indexed over the space: entry 1 of two.
            const std::string space =
                p.paint == Paint::kImage
                    ? "[/ICCBased " + icc + "]"
                    : "[/Indexed [/ICCBased " + icc + "] 1 <" + std::string(size_t(2 * n), '0') +
                          hex + ">]";
            const std::string name = "Im" + std::to_string(images.size());
            xobjects += "/" + name + " IMAGE" + std::to_string(images.size()) + " ";
            images.push_back(pdfwriter::stream(
                "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace " + space +
                    " /BitsPerComponent 8 /Filter /ASCIIHexDecode",
                (p.paint == Paint::kImage ? hex : std::string("01")) + ">"));
            content += "q 12 0 0 12 " + x + " " + y + " cm /" + name + " Do Q\n";
        }
    }
    for (size_t r = 0; r < rows.size(); ++r)
        objects.push_back("[/ICCBased " + std::to_string(first + int(r)) + " 0 R]");
    const int imageStart = int(objects.size()) + 1;
    for (size_t i = 0; i < images.size(); ++i) {
        const std::string mark = "IMAGE" + std::to_string(i) + " ";
        xobjects.replace(xobjects.find(mark), mark.size(),
                         std::to_string(imageStart + int(i)) + " 0 R ");
    }
    objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 120 " + std::to_string(height) +
                 "] /Resources << /ColorSpace << " + spaces + ">> /XObject << " + xobjects +
                 ">> >> /Contents 4 0 R >>";
    objects[3] = pdfwriter::stream("", content);
    objects.insert(objects.end(), images.begin(), images.end());
    return pdfwriter::pdfFile(objects);
}

// Fills and images of ICC-based spaces reach a CMYK page as the same colours placed as TIFFs
// with that profile embedded do (within 2), with and without an output profile, overprint on
// and off: RGB of wide primaries, grey of gamma 1.8 and CMYK of a press whose black is grey
// are each taken through their own profile, not as device colours. A space whose profile is
// no profile, or one cut short, is taken as a device space, as a TIFF without one; one whose
// profile is the output profile goes to the page as it is.
TEST_F(PdfSourceObjectsJob, IccBasedColoursReachACmykPageAsProfiledPictures)
{
    const std::string wide = folder + "/wide.icc", grey = folder + "/grey.icc";
    const std::string greyBlack = folder + "/grey-black.icc", press = folder + "/press.icc";
    ASSERT_TRUE(test_profiles::rgbProfile(wide) && test_profiles::greyProfile(grey) &&
                test_profiles::pressProfile(greyBlack, 0.12) && pressProfile(press));
    const std::string broken = write("broken.icc", std::string(300, 'x'));
    // A press profile cut after its tag table: its header reads, its tables are gone.
    const std::string pressBytes = readFile(press);
    ASSERT_GT(pressBytes.size(), 132u);
    const size_t tags = size_t(uint8_t(pressBytes[130])) << 8 | uint8_t(pressBytes[131]);
    const std::string half = write("half.icc", pressBytes.substr(0, 132 + 12 * tags));
    const std::vector<IccRow> rows = {
        {wide,
         {{3, {1, 0, 0}}, {3, {0, 1, 0}}, {3, {.2, .6, .9}}, {3, {.5, .5, .5}}, {3, {1, 1, 1}},
          {3, {.8, .3, .1}, Paint::kImage}, {3, {.1, .7, .4}, Paint::kSpot}}},
        {grey, {{1, {.5}}, {1, {.2}}, {1, {0}}, {1, {.7}, Paint::kImage}}},
        {greyBlack,
         {{4, {1, 0, 0, 0}}, {4, {.3, .3, .3, 0}}, {4, {0, 0, 0, 1}}, {4, {.6, .4, .4, 1}},
          {4, {.2, 1, 0, .1}, Paint::kImage}, {4, {0, .5, .9, 0}, Paint::kSpot}}},
        {broken, {{3, {.2, .6, .9}}, {3, {1, 0, 0}}, {3, {.8, .3, .1}, Paint::kImage}}},
        {half, {{4, {.2, .5, .7, .1}}, {4, {0, 0, 0, 1}}, {4, {.6, 0, 1, 0}, Paint::kImage}}},
        // The output profile itself: its colours go to the page as they are.
        {press,
         {{4, {0, 0, 0, 1}}, {4, {1, 1, 1, 1}}, {4, {.2, .5, .7, .1}},
          {4, {0, 1, 0, 1}, Paint::kImage}}},
    };
    const std::string pdf = write("icc.pdf", iccSheetPdf(rows));
    std::vector<std::string> tiffs;
    for (size_t r = 0; r < rows.size(); ++r) {
        tiffs.push_back(folder + "/icc-row" + std::to_string(r) + ".tif");
        const bool unread = rows[r].profile == broken || rows[r].profile == half;
        const std::string embedded = unread ? std::string() : rows[r].profile;
        ASSERT_TRUE(writeRow(tiffs.back(), rows[r].patches, embedded)) << vips_error_buffer();
    }
    const int top = kPatch * int(rows.size());
    for (int run = 0; run < 4; ++run) {
        const std::string profile = run & 2 ? press : std::string();
        const char* overprint = run & 1 ? "yes" : "no";
        const std::string name = std::string("icc-") + (profile.empty() ? "plain" : "press") +
                                 "-" + overprint;
        SCOPED_TRACE(name);
        std::string log;
        const std::vector<uint8_t> page =
            render(name, sheetJob(pdf, tiffs, overprint, profile, top), &log);
        ASSERT_FALSE(page.empty()) << log;
        ASSERT_EQ(bands, 4);
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t i = 0; i < rows[r].patches.size(); ++i) {
                const int x = kPatch * int(i) + kPatch / 2;
                const int y = kPatch * int(r) + kPatch / 2;
                SCOPED_TRACE(testing::Message() << "row " << r << ", patch " << i);
                const std::vector<int> drawn = pixel(page, x, y);
                const std::vector<int> placed = pixel(page, x, top + y);
                for (int c = 0; c < 4; ++c)
                    EXPECT_NEAR(drawn[c], placed[c], 2) << "channel " << c;
            }
    }
}

// ---- Overprint with an output profile ----------------------------------------------------------

// Fills over a cyan background, each overprinting by a graphics state of its own, 12 points
// square in a row: magenta and K-only black with OPM 1, magenta with OPM 0, and a spot whose
// alternate is orange.
std::string overprintSheetPdf()
{
    std::string content = "1 0 0 0 k 0 0 120 12 re f\n";
    const char* const fills[] = {"/M1 gs 0 1 0 0 k", "/M1 gs 0 0 0 1 k", "/M0 gs 0 1 0 0 k",
                                 "/M0 gs /Spot cs 1 scn"};
    for (size_t i = 0; i < 4; ++i)
        content += std::string("q ") + fills[i] + " " + std::to_string(kPatch * int(i)) +
                   " 0 12 12 re f Q\n";
    return pdfwriter::pdfFile(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 120 12] /Resources << /ExtGState << "
         "/M1 << /OP true /op true /OPM 1 >> /M0 << /OP true /op true /OPM 0 >> >> "
         "/ColorSpace << /Spot [/Separation /SheetSpot /DeviceCMYK << /FunctionType 2 /Domain "
         "[0 1] /C0 [0 0 0 0] /C1 [0 0.5 0.9 0] /N 1 >>] >> >> /Contents 4 0 R >>",
         pdfwriter::stream("", content)});
}

// With overprint on, each fill paints the colorants its colour gives ink (DeviceCMYK under
// OPM 1, a spot's alternate) or all four (OPM 0), as the same colour placed as a TIFF does,
// and keeps the background's elsewhere (within 2): with the press profile as without it.
TEST_F(PdfSourceObjectsJob, OverprintKeepsColorantsOnACmykPageWithAnOutputProfile)
{
    const std::string pdf = write("opsheet.pdf", overprintSheetPdf());
    const std::string press = folder + "/press.icc";
    ASSERT_TRUE(pressProfile(press));
    // The background, then each fill's colour, as TIFF patches.
    const std::string tiff = folder + "/opcolours.tif";
    ASSERT_TRUE(writeRow(tiff, {{4, {1, 0, 0, 0}}, {4, {0, 1, 0, 0}}, {4, {0, 0, 0, 1}},
                                {4, {0, 1, 0, 0}}, {4, {0, .5, .9, 0}}}))
        << vips_error_buffer();
    const int painted[4] = {2, 8, 15, 6};    // C 1, M 2, Y 4, K 8
    for (const std::string& profile : {std::string(), press}) {
        SCOPED_TRACE(profile.empty() ? "plain" : "press");
        const std::string name = profile.empty() ? "op-plain" : "op-press";
        std::string log;
        const std::vector<uint8_t> page =
            render(name, sheetJob(pdf, {tiff}, "yes", profile, kPatch), &log);
        ASSERT_FALSE(page.empty()) << log;
        ASSERT_EQ(bands, 4);
        const std::vector<int> background = pixel(page, kPatch / 2, kPatch + kPatch / 2);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(testing::Message() << "fill " << i);
            const std::vector<int> drawn = pixel(page, kPatch * i + kPatch / 2, kPatch / 2);
            const std::vector<int> fill =
                pixel(page, kPatch * (i + 1) + kPatch / 2, kPatch + kPatch / 2);
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(drawn[c], painted[i] & (1 << c) ? fill[c] : background[c], 2)
                    << "channel " << c;
        }
        // Beside the fills, the background as its TIFF.
        const std::vector<int> paper = pixel(page, 4 * kPatch + kPatch / 2, kPatch / 2);
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(paper[c], background[c], 2) << "channel " << c;
    }
}

// With overprint off, the fills' overprint flags change nothing: each fill prints its own
// colour over the background, as its TIFF patch does, with the press profile as without it.
TEST_F(PdfSourceObjectsJob, OverprintFlagsChangeNothingWithOverprintOff)
{
    const std::string pdf = write("opsheet.pdf", overprintSheetPdf());
    const std::string press = folder + "/press.icc";
    ASSERT_TRUE(pressProfile(press));
    const std::string tiff = folder + "/opcolours.tif";
    ASSERT_TRUE(writeRow(tiff, {{4, {1, 0, 0, 0}}, {4, {0, 1, 0, 0}}, {4, {0, 0, 0, 1}},
                                {4, {0, 1, 0, 0}}, {4, {0, .5, .9, 0}}}))
        << vips_error_buffer();
    for (const std::string& profile : {std::string(), press}) {
        SCOPED_TRACE(profile.empty() ? "plain" : "press");
        std::string log;
        const std::vector<uint8_t> page =
            render(profile.empty() ? "opoff-plain" : "opoff-press",
                   sheetJob(pdf, {tiff}, "no", profile, kPatch), &log);
        ASSERT_FALSE(page.empty()) << log;
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(testing::Message() << "fill " << i);
            const std::vector<int> drawn = pixel(page, kPatch * i + kPatch / 2, kPatch / 2);
            const std::vector<int> fill =
                pixel(page, kPatch * (i + 1) + kPatch / 2, kPatch + kPatch / 2);
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(drawn[c], fill[c], 2) << "channel " << c;
        }
    }
}


// ---- Lab colours -------------------------------------------------------------------------------

// Lab fills reach a CMYK page as the same colours placed as a Lab TIFF do (within 2), with and
// without an output profile: through the Lab profile into the press, else by the colour
// module's formulas, not by the interpreter's own conversion.
TEST_F(PdfSourceObjectsJob, LabFillsReachACmykPageAsALabPicture)
{
    const double labs[][3] = {{50, 40, -20}, {80, -30, 60}, {30, 0, 0}, {95, 5, 5}, {60, 70, 50}};
    const int count = int(std::size(labs));
    std::string content;
    for (int i = 0; i < count; ++i)
        content += "/L cs " + std::to_string(labs[i][0]) + " " + std::to_string(labs[i][1]) +
                   " " + std::to_string(labs[i][2]) + " sc " + std::to_string(kPatch * i) +
                   " 0 12 12 re f\n";
    const std::string pdf = write(
        "lab.pdf",
        pdfwriter::pdfFile(
            {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 120 12] /Resources << /ColorSpace << "
             "/L [/Lab << /WhitePoint [0.9642 1 0.8249] /Range [-128 127 -128 127] >>] >> >> "
             "/Contents 4 0 R >>",
             pdfwriter::stream("", content)}));
    // The same colours as an 8-bit CIELAB TIFF.
    std::vector<float> samples;
    for (int y = 0; y < kPatch; ++y)
        for (const auto& lab : labs)
            for (int x = 0; x < kPatch; ++x)
                samples.insert(samples.end(), {float(lab[0]), float(lab[1]), float(lab[2])});
    const std::string tiff = folder + "/lab.tif";
    VipsImage* memory = vips_image_new_from_memory_copy(
        samples.data(), samples.size() * sizeof(float), kPatch * count, kPatch, 3,
        VIPS_FORMAT_FLOAT);
    VipsImage* typed = nullptr;
    VipsImage* packed = nullptr;
    const bool saved =
        memory &&
        vips_copy(memory, &typed, "interpretation", VIPS_INTERPRETATION_LAB, "xres", 72 / 25.4,
                  "yres", 72 / 25.4, nullptr) == 0 &&
        vips_Lab2LabQ(typed, &packed, nullptr) == 0 &&
        vips_tiffsave(packed, tiff.c_str(), nullptr) == 0;
    for (VipsImage* image : {memory, typed, packed})
        if (image)
            g_object_unref(image);
    ASSERT_TRUE(saved) << vips_error_buffer();
    const std::string press = folder + "/press.icc";
    ASSERT_TRUE(pressProfile(press));
    for (const std::string& profile : {std::string(), press}) {
        const std::string name = profile.empty() ? "lab-plain" : "lab-press";
        SCOPED_TRACE(name);
        std::string log;
        const std::vector<uint8_t> page =
            render(name, sheetJob(pdf, {tiff}, "no", profile, kPatch), &log);
        ASSERT_FALSE(page.empty()) << log;
        ASSERT_EQ(bands, 4);
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE(testing::Message() << "patch " << i);
            const std::vector<int> drawn = pixel(page, kPatch * i + kPatch / 2, kPatch / 2);
            const std::vector<int> placed =
                pixel(page, kPatch * i + kPatch / 2, kPatch + kPatch / 2);
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(drawn[c], placed[c], 2) << "channel " << c;
        }
    }
}
} // namespace
