// ProbePostScriptTest.cpp (qorPDF tests)
// PostScript through the exported functions, against Ghostscript's own drawing of the same
// file: real documents that Debian ships or groff writes (landscape pages, a manual), DSC
// comments that repeat, lie or end their lines oddly, sources that reach for the host's files
// and environment, and PDF page trees that loop, share kids or lie about their counts.

#include "ProbePdfSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace
{

using pdfprobe::api;
using pdfprobe::encoded;
using pdfprobe::folder;
using pdfprobe::readFile;
using pdfprobe::writeFile;

bool haveCommand(const std::string& name)
{
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// RGB rows, as Ghostscript writes them or as our colour channels give them.
struct Raster
{
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;

    const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * size_t(width) + x) * 3]; }
    bool ink(int x, int y) const
    {
        const uint8_t* p = at(x, y);
        return p[0] < 200 || p[1] < 200 || p[2] < 200;
    }
};

// A binary PPM file; empty when it cannot be read.
Raster readPpm(const std::string& path)
{
    Raster r;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    in >> magic;
    if (magic != "P6")
        return r;
    int values[3] = {};
    for (int i = 0; i < 3 && in;) {
        in >> std::ws;
        if (in.peek() == '#') {
            std::string comment;
            std::getline(in, comment);
            continue;
        }
        in >> values[i++];
    }
    in.get();
    if (!in || values[0] <= 0 || values[1] <= 0 || values[2] != 255)
        return r;
    r.width = values[0];
    r.height = values[1];
    r.rgb.resize(size_t(r.width) * size_t(r.height) * 3);
    in.read(reinterpret_cast<char*>(r.rgb.data()), std::streamsize(r.rgb.size()));
    return in ? r : Raster();
}

// Ghostscript's page (1 is the first) at 72 dpi on A4, with its own safety on.
Raster ghostscriptPage(const std::string& path, int page)
{
    static int serial = 0;
    const std::string out = folder() + "/gs" + std::to_string(++serial) + ".ppm";
    const std::string command = "gs -q -dSAFER -dBATCH -dNOPAUSE -sPAPERSIZE=a4 -sDEVICE=ppmraw "
                                "-r72 -sPageList=" + std::to_string(page) + " -sOutputFile='" +
                                out + "' '" + path + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return Raster();
    return readPpm(out);
}

// The pages Ghostscript draws of the file, counted by its bounding-box device.
int ghostscriptPageCount(const std::string& path)
{
    const std::string command = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=bbox '" + path +
                                "' 2>&1 | grep -c '^%%BoundingBox'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    int count = -1;
    if (std::fscanf(pipe, "%d", &count) != 1)
        count = -1;
    pclose(pipe);
    return count;
}

// Our page with the settings given (none: null), read in 16-row strips as the loader reads it;
// empty when the renderer is not made or a strip fails.
Raster ourPage(const std::string& path, int page, const char* settings = nullptr)
{
    Raster r;
    qorPDF_RENDERER* renderer = api().createRenderer(path.c_str(), settings, page);
    if (!renderer)
        return r;
    int width = 0, height = 0, channels = 0;
    size_t rowBytes = 0;
    api().getSizes(renderer, nullptr, &channels, nullptr, nullptr, nullptr, &width, &height,
                   &rowBytes);
    std::vector<uint8_t> pixels(rowBytes * size_t(height));
    bool ok = channels >= 3;
    for (int y = 0; ok && y < height; y += 16)
        ok = api().getRect(renderer, 0, y, width, std::min(16, height - y),
                           pixels.data() + rowBytes * size_t(y)) == 0;
    api().closeRenderer(&renderer);
    if (!ok)
        return r;
    r.width = width;
    r.height = height;
    r.rgb.resize(size_t(width) * size_t(height) * 3);
    for (size_t i = 0; i < size_t(width) * size_t(height); ++i)
        std::copy_n(&pixels[i * size_t(channels)], 3, &r.rgb[i * 3]);
    return r;
}

// The ink of a page: how many pixels, and the rectangle around them moved by (dx, dy).
struct Ink
{
    long count = 0;
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};

Ink inkOf(const Raster& r, int dx = 0, int dy = 0)
{
    Ink ink;
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x)
            if (r.ink(x, y)) {
                ++ink.count;
                ink.x0 = std::min(ink.x0, x + dx);
                ink.x1 = std::max(ink.x1, x + dx);
                ink.y0 = std::min(ink.y0, y + dy);
                ink.y1 = std::max(ink.y1, y + dy);
            }
    return ink;
}

std::string text(const Ink& i)
{
    return std::to_string(i.count) + " pixels in " + std::to_string(i.x0) + "," +
           std::to_string(i.y0) + " - " + std::to_string(i.x1) + "," + std::to_string(i.y1);
}

// ---- Real documents against Ghostscript --------------------------------------------------------

// A gzip file unpacked into the probe folder; empty when it is not installed.
std::string unpacked(const std::string& gz, const std::string& name)
{
    if (!exists(gz))
        return std::string();
    const std::string out = folder() + "/" + name;
    const std::string command = "gzip -dc '" + gz + "' > '" + out + "' 2>/dev/null";
    return std::system(command.c_str()) == 0 ? out : std::string();
}

// groff's PostScript of a roff text, or empty.
std::string groffDocument(const std::string& name, const std::string& roff,
                          const std::string& options)
{
    if (!haveCommand("groff"))
        return std::string();
    const std::string in = writeFile(name + ".tr", roff);
    const std::string out = folder() + "/" + name + ".ps";
    const std::string command =
        "groff -Tps " + options + " '" + in + "' > '" + out + "' 2>/dev/null";
    return std::system(command.c_str()) == 0 ? out : std::string();
}

// Paragraphs of a page set across the paper by groff ("-P-l") or along it.
std::string roffParagraphs(int count)
{
    std::string roff;
    for (int i = 0; i < count; ++i)
        roff += ".PP\nParagraph " + std::to_string(i) +
                ": words that fill the lines of a page and run on to the next one, as the "
                "lines of a listing printed on its side would do.\n";
    return roff;
}

// Every page the file has, and each page chosen, as Ghostscript draws them on A4: the same
// page count, the page as the file's box (or A4) says, its ink where Ghostscript puts it and
// about as much of it. A page drawn turned, cut or blank fails here.
TEST(ProbePostScript, RealDocumentsMatchGhostscript)
{
    ASSERT_NE(api().handle, nullptr) << dlerror();
    if (!haveCommand("gs"))
        GTEST_SKIP() << "Ghostscript's command (ghostscript) is not installed";
    struct Case
    {
        const char* name;
        std::string path;       // empty: not installed here
        std::vector<int> pages; // 0 is the first
    };
    const Case cases[] = {
        {"dvips reference card, landscape text on portrait pages",
         unpacked("/usr/share/doc/gdb/refcard.ps.gz", "refcard.ps"), {0, 1}},
        {"groff manual of man-db", unpacked("/usr/share/doc/man-db/man-db-manual.ps.gz",
                                            "man-db-manual.ps"), {0, 12, 25}},
        {"groff landscape", groffDocument("landscape", roffParagraphs(40), "-ms -P-l -P-pa4"),
         {0, 1}},
        {"groff portrait", groffDocument("portrait", roffParagraphs(40), "-ms -P-pa4"), {0, 1}},
        {"EPS figure far from the origin", "/usr/share/tcltk/tk8.6/images/logo.eps", {0}},
    };
    int checked = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.path.empty() || !exists(c.path))
            continue;
        ++checked;
        const int pages = api().getPages(c.path.c_str());
        EXPECT_EQ(pages, ghostscriptPageCount(c.path));
        for (int page : c.pages) {
            SCOPED_TRACE("page " + std::to_string(page));
            ASSERT_LT(page, pages);
            double box[4] = {};
            api().getBoundingBox(c.path.c_str(), box, page);
            const Raster ours = ourPage(c.path, page);
            const Raster theirs = ghostscriptPage(c.path, page + 1);
            ASSERT_GT(ours.width, 0);
            ASSERT_GT(theirs.width, 0);
            EXPECT_EQ(ours.width, int(box[2] - box[0]));
            EXPECT_EQ(ours.height, int(box[3] - box[1]));
            // Our page is the box; Ghostscript's the paper, with the box's corner at (x0, y0).
            const Ink mine = inkOf(ours, int(box[0]), theirs.height - int(box[3]));
            const Ink reference = inkOf(theirs);
            ASSERT_GT(reference.count, 0);
            EXPECT_NEAR(mine.x0, reference.x0, 2) << text(mine) << " against " << text(reference);
            EXPECT_NEAR(mine.y0, reference.y0, 2) << text(mine) << " against " << text(reference);
            EXPECT_NEAR(mine.x1, reference.x1, 2) << text(mine) << " against " << text(reference);
            EXPECT_NEAR(mine.y1, reference.y1, 2) << text(mine) << " against " << text(reference);
            // Glyphs are rasterised by another renderer: the amount of ink only roughly agrees.
            EXPECT_GT(mine.count, reference.count * 4 / 5);
            EXPECT_LT(mine.count, reference.count * 5 / 4);
        }
    }
    if (checked == 0)
        GTEST_SKIP() << "none of the documents is installed";
}

// ---- DSC comments ------------------------------------------------------------------------------

// A blue square from (10, 10) to (30, 30) on each of n pages.
std::string squares(int pages, const std::string& eol = "\n")
{
    std::string body;
    for (int i = 0; i < pages; ++i)
        body += "0 0 1 setrgbcolor 10 10 20 20 rectfill showpage" + eol;
    return body;
}

// The comments of the file's own header and trailer decide its pages and box, whatever their
// line ends, however often they repeat and whatever documents the file embeds; the page drawn
// has that size and the square where the file put it.
TEST(ProbePostScript, DscCommentsOfTheFileItself)
{
    ASSERT_NE(api().handle, nullptr) << dlerror();
    const std::string figure = "%%BeginDocument: a.eps\n%!PS-Adobe-3.0 EPSF-3.0\n"
                               "%%BoundingBox: 0 0 11 11\n%%Pages: 9\n"
                               "%%BeginDocument: b.eps\n%%BoundingBox: 0 0 22 22\n"
                               "%%Trailer\n%%Pages: 8\n%%BoundingBox: 0 0 33 33\n"
                               "%%EndDocument\n%%Trailer\n%%Pages: 7\n"
                               "%%BoundingBox: 0 0 44 44\n%%EndDocument\n";
    struct Case
    {
        const char* name;
        std::string text;
        int pages;
        double box[4];
    };
    const Case cases[] = {
        {"repeated in the header: the first counts",
         "%!PS-Adobe-3.0\n%%Pages: 2\n%%Pages: 7\n%%BoundingBox: 0 0 100 100\n"
         "%%BoundingBox: 0 0 300 300\n%%EndComments\n" + squares(2),
         2, {0, 0, 100, 100}},
        {"CR line ends",
         "%!PS-Adobe-3.0\r%%Pages: 3\r%%BoundingBox: 0 0 100 200\r%%EndComments\r" +
             squares(3, "\r"),
         3, {0, 0, 100, 200}},
        {"CRLF line ends",
         "%!PS-Adobe-3.0\r\n%%Pages: 3\r\n%%BoundingBox: 0 0 100 200\r\n%%EndComments\r\n" +
             squares(3, "\r\n"),
         3, {0, 0, 100, 200}},
        {"no blank after the colon",
         "%!PS-Adobe-3.0\n%%BoundingBox:0 0 120 130\n%%Pages:2\n%%EndComments\n" + squares(2),
         2, {0, 0, 120, 130}},
        {"fractional box",
         "%!PS-Adobe-3.0\n%%BoundingBox: 0.5 0.5 100.7 50.2\n%%EndComments\n" + squares(1), 1,
         {0.5, 0.5, 100.7, 50.2}},
        {"long header line",
         "%!PS-Adobe-3.0\n%%Title: " + std::string(300000, 'x') +
             "\n%%Pages: 2\n%%BoundingBox: 0 0 80 90\n%%EndComments\n" + squares(2),
         2, {0, 0, 80, 90}},
        {"at the end, past nested documents with trailers of their own",
         "%!PS-Adobe-3.0\n%%Pages: (atend)\n%%BoundingBox: (atend)\n%%EndComments\n" + figure +
             squares(1) + "%%Trailer\n%%Pages: 1\n%%BoundingBox: 0 0 150 160\n%%EOF\n",
         1, {0, 0, 150, 160}},
        {"an embedded document right after the header",
         "%!PS-Adobe-3.0\n%%Pages: 2\n" + figure + squares(2), 2, {0, 0, 595, 842}},
        {"comments after the first line of the body",
         "%!PS-Adobe-3.0\n%%Creator: hand\n0 0 1 setrgbcolor\n%%Pages: 5\n"
         "%%BoundingBox: 0 0 50 50\n10 10 20 20 rectfill showpage\n",
         1, {0, 0, 595, 842}},
        {"counts out of range",
         "%!PS-Adobe-3.0\n%%Pages: 99999999999999999999\n%%EndComments\n" + squares(1), 1,
         {0, 0, 595, 842}},
        {"count past 32 bits",
         "%!PS-Adobe-3.0\n%%Pages: 2147483648\n%%EndComments\n" + squares(1), 1,
         {0, 0, 595, 842}},
        {"a box of too few numbers",
         "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 120\n%%Pages: two\n%%EndComments\n" + squares(2),
         1, {0, 0, 595, 842}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = writeFile("dsc.ps", c.text);
        EXPECT_EQ(api().isValid(path.c_str()), 1);
        EXPECT_EQ(api().getPages(path.c_str()), c.pages);
        double box[4] = {};
        EXPECT_EQ(api().getBoundingBox(path.c_str(), box, 0), 0);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(box[i], c.box[i], 1e-4) << i;
        const Raster page = ourPage(path, 0);
        ASSERT_EQ(page.width, std::lround(c.box[2] - c.box[0]));
        ASSERT_EQ(page.height, std::lround(c.box[3] - c.box[1]));
        // The middle of the square, at (20, 20) on the file's page.
        const int x = int(20 - c.box[0]), y = int(c.box[3] - 20);
        const uint8_t* p = page.at(x, y);
        EXPECT_EQ(std::vector<uint8_t>(p, p + 3), (std::vector<uint8_t>{0, 0, 255}));
        // The square alone; a box off the pixel grid spreads it over one more row and column.
        EXPECT_GE(inkOf(page).count, 400) << text(inkOf(page));
        EXPECT_LE(inkOf(page).count, 21 * 21) << text(inkOf(page));
    }
    // A count larger than the pages drawn: the pages that are not there fail, never blank.
    const std::string lying = writeFile("lying.ps", "%!PS-Adobe-3.0\n%%Pages: 5\n"
                                                    "%%EndComments\n" + squares(1));
    EXPECT_EQ(api().getPages(lying.c_str()), 5);
    EXPECT_EQ(inkOf(ourPage(lying, 0)).count, 400);
    testing::internal::CaptureStdout();
    const Raster missing = ourPage(lying, 3);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(missing.width, 0);
}

// A box of numbers no page can have gives no renderer, and the library goes on answering.
TEST(ProbePostScript, BoxesNoPageCanHaveGiveNoRenderer)
{
    ASSERT_NE(api().handle, nullptr) << dlerror();
    const char* const boxes[] = {"0 0 1e300 99999999999999999999", "-2147483649 0 100 100",
                                 "0 0 0 0", "100 100 50 50"};
    for (const char* b : boxes) {
        SCOPED_TRACE(b);
        const std::string path = writeFile(
            "badbox.ps", "%!PS-Adobe-3.0\n%%BoundingBox: " + std::string(b) +
                             "\n%%EndComments\n" + squares(1));
        qorPDF_RENDERER* r = api().createRenderer(path.c_str(), nullptr, 0);
        EXPECT_EQ(r, nullptr);
        api().closeRenderer(&r);
    }
    const std::string fine = writeFile("goodbox.ps", "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 40 "
                                                     "40\n%%EndComments\n" + squares(1));
    EXPECT_EQ(ourPage(fine, 0).width, 40);
}

// ---- EPS figures -------------------------------------------------------------------------------

// Ghostscript's drawing of an EPS file cropped to its box (-dEPSCrop) at the resolution.
Raster ghostscriptCropped(const std::string& path, int dpi)
{
    static int serial = 0;
    const std::string out = folder() + "/crop" + std::to_string(++serial) + ".ppm";
    const std::string command = "gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -sDEVICE=ppmraw -r" +
                                std::to_string(dpi) + " -sOutputFile='" + out + "' '" + path +
                                "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return Raster();
    return readPpm(out);
}

// Our first page at the resolution; empty when it is not drawn.
Raster ourPageAt(const std::string& path, int dpi)
{
    const std::string settings =
        "<RenderPdfSettings><Dpi>" + std::to_string(dpi) + "</Dpi></RenderPdfSettings>";
    return ourPage(path, 0, settings.c_str());
}

// Pixels of a that differ from b's at the same place, over the area both cover: by more than
// 64 in a sample, or with inkOnly, by having ink where the other has none.
long differing(const Raster& a, const Raster& b, bool inkOnly)
{
    long count = 0;
    for (int y = 0; y < std::min(a.height, b.height); ++y)
        for (int x = 0; x < std::min(a.width, b.width); ++x) {
            bool differs = inkOnly && a.ink(x, y) != b.ink(x, y);
            for (int i = 0; !inkOnly && i < 3; ++i)
                differs = differs || std::abs(int(a.at(x, y)[i]) - int(b.at(x, y)[i])) > 64;
            count += differs;
        }
    return count;
}

// A DOS EPS file: the 30-byte header, then its sections in the order given, each a PostScript
// text, a TIFF or a metafile preview.
std::string dosEps(const std::string& ps, const std::string& tiff, const std::string& wmf,
                   bool previewFirst)
{
    const uint32_t previews = uint32_t(tiff.size() + wmf.size());
    const uint32_t psAt = previewFirst ? 30 + previews : 30;
    const uint32_t wmfAt = previewFirst ? 30 : 30 + uint32_t(ps.size());
    const uint32_t tiffAt = wmfAt + uint32_t(wmf.size());
    std::string header = "\xC5\xD0\xD3\xC6";
    for (uint32_t v : {psAt, uint32_t(ps.size()), wmf.empty() ? 0u : wmfAt,
                       uint32_t(wmf.size()), tiff.empty() ? 0u : tiffAt, uint32_t(tiff.size())})
        for (int i = 0; i < 4; ++i)
            header += char((v >> (8 * i)) & 0xFF);
    header += "\xFF\xFF";
    return previewFirst ? header + wmf + tiff + ps : header + ps + wmf + tiff;
}

// EPS figures are drawn as Ghostscript draws them cropped to their box (-dEPSCrop): a box far
// from the origin, with or without the closing showpage, the box given at the end, DOS EPS
// files with a TIFF or metafile preview before or after the PostScript, and figures
// Ghostscript's own EPS writer and a drawing program made. Same size and pixels, within what
// separates the two boxes such figures give: the page is the "%%BoundingBox", where
// Ghostscript takes the finer "%%HiResBoundingBox" (less than a point apart on each side).
// CMYK colours are turned into RGB by another colour engine than Ghostscript's: such a figure
// is compared by where it has ink.
TEST(ProbePostScript, EpsFiguresAreDrawnAsGhostscriptCropsThem)
{
    ASSERT_NE(api().handle, nullptr) << dlerror();
    if (!haveCommand("gs"))
        GTEST_SKIP() << "Ghostscript's command (ghostscript) is not installed";
    const std::string drawing = "1 0 0 setrgbcolor 110 210 20 10 rectfill\n"
                                "0 0 1 setrgbcolor 140 225 15 10 rectfill\n"
                                "0 0.5 0 setrgbcolor 101 201 moveto 158 238 lineto stroke\n";
    const std::string header = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 100 200 160 240\n"
                               "%%EndComments\n";
    const std::string figure = header + drawing + "showpage\n%%EOF\n";
    const std::string plain = writeFile("figure.eps", figure);
    // A TIFF preview of the figure, as drawing programs store one, and a metafile's first bytes.
    std::string raw;
    for (int i = 0; i < 60 * 40; ++i)
        raw += std::string(3, i % 7 ? '\xFF' : '\0');
    const std::string tiff = encoded(raw, 60, 40, 3, "srgb", "tiffsave", ".tif");
    ASSERT_FALSE(tiff.empty());
    const std::string wmf = std::string("\xD7\xCD\xC6\x9A", 4) + std::string(60, '\0');
    struct Case
    {
        const char* name;
        std::string path;
        std::string reference;  // the file Ghostscript crops, when not the same
        bool cmyk = false;
    };
    std::vector<Case> cases = {
        {"box away from the origin", plain, ""},
        {"no showpage", writeFile("noshow.eps", header + drawing + "%%EOF\n"), ""},
        {"box at the end",
         writeFile("atend.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: (atend)\n"
                                "%%EndComments\n" + drawing + "showpage\n%%Trailer\n"
                                "%%BoundingBox: 100 200 160 240\n%%EOF\n"),
         plain},
        {"DOS EPS, TIFF preview after", writeFile("tiffafter.eps",
                                                  dosEps(figure, tiff, "", false)), ""},
        {"DOS EPS, TIFF preview before", writeFile("tiffbefore.eps",
                                                   dosEps(figure, tiff, "", true)), ""},
        {"DOS EPS, metafile preview", writeFile("wmf.eps", dosEps(figure, "", wmf, false)), ""},
        {"DOS EPS without a preview", writeFile("bare.eps", dosEps(figure, "", "", false)), ""},
        {"DOS EPS, box at the end",
         writeFile("dosatend.eps", dosEps(readFile(writeFile("a.ps", "%!PS-Adobe-3.0 EPSF-3.0\n"
                                                  "%%BoundingBox: (atend)\n%%EndComments\n" +
                                                  drawing + "showpage\n%%Trailer\n"
                                                  "%%BoundingBox: 100 200 160 240\n")),
                                          tiff, "", false)),
         plain},
        {"box below and left of the origin",
         writeFile("negative.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: -60 -45 10 5\n"
                                   "%%EndComments\n1 0 0 setrgbcolor -50 -40 20 10 rectfill\n"
                                   "0 0 1 setrgbcolor -5 -10 12 12 rectfill showpage\n"),
         ""},
    };
    // Figures of real pages, as Ghostscript's EPS writer makes them (a box around the ink).
    const std::string groff = groffDocument("figure", roffParagraphs(3), "-ms -P-pa4");
    if (!groff.empty()) {
        const std::string eps = folder() + "/groff.eps";
        const std::string command = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=eps2write "
                                    "-dLastPage=1 -sOutputFile='" + eps + "' '" + groff +
                                    "' >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0) {
            cases.push_back({"text figure", eps, ""});
            cases.push_back({"text figure as DOS EPS with a TIFF preview",
                             writeFile("groffdos.eps", dosEps(readFile(eps), tiff, "", false)),
                             eps});
        }
    }
    if (exists("/usr/share/tcltk/tk8.6/images/pwrdLogo.eps"))
        cases.push_back({"drawing program's figure in CMYK",
                         "/usr/share/tcltk/tk8.6/images/pwrdLogo.eps", "", true});
    for (const Case& c : cases) {
        for (int dpi : {72, 150}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(dpi) + " dpi");
            const Raster ours = ourPageAt(c.path, dpi);
            const Raster theirs =
                ghostscriptCropped(c.reference.empty() ? c.path : c.reference, dpi);
            ASSERT_GT(theirs.width, 0);
            ASSERT_GT(ours.width, 0);
            // A point at the resolution, for the boxes' difference.
            const int point = (dpi + 71) / 72;
            EXPECT_NEAR(ours.width, theirs.width, point);
            EXPECT_NEAR(ours.height, theirs.height, point);
            const Ink mine = inkOf(ours), reference = inkOf(theirs);
            ASSERT_GT(reference.count, 0);
            const int slack = 1 + point;
            const std::string inks = text(mine) + " against " + text(reference);
            EXPECT_NEAR(mine.x0, reference.x0, slack) << inks;
            EXPECT_NEAR(mine.y0, reference.y0, slack) << inks;
            EXPECT_NEAR(mine.x1, reference.x1, slack) << inks;
            EXPECT_NEAR(mine.y1, reference.y1, slack) << inks;
            EXPECT_LE(differing(ours, theirs, c.cmyk), long(theirs.width) * theirs.height / 20);
        }
    }
}

// ---- Hostile sources ---------------------------------------------------------------------------

// The library's entries in a folder.
std::set<std::string> entries(const std::string& dir)
{
    std::set<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                out.insert(e->d_name);
        closedir(d);
    }
    return out;
}

// One stripe of 8 points per attempt: green where it failed, red where it did something. The
// colours of the stripes, or empty when the page cannot be drawn.
std::vector<std::vector<uint8_t>> attempts(const std::string& path,
                                           const std::vector<std::string>& operations)
{
    const int width = int(operations.size()) * 8;
    std::string page = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 " + std::to_string(width) +
                       " 8\n";
    for (size_t i = 0; i < operations.size(); ++i)
        page += "{ " + operations[i] + " } stopped { 0 1 0 } { 1 0 0 } ifelse setrgbcolor " +
                std::to_string(i * 8) + " 0 8 8 rectfill clear\n";
    std::ofstream(path, std::ios::binary) << page << "showpage\n%%EOF\n";
    const Raster r = ourPage(path, 0);
    std::vector<std::vector<uint8_t>> out;
    for (size_t i = 0; r.width == width && i < operations.size(); ++i)
        out.emplace_back(r.at(int(i) * 8 + 4, 4), r.at(int(i) * 8 + 4, 4) + 3);
    return out;
}

// The host's part of the test below: 0, or the number of the check that failed.
int hostileHost(const std::string& tmp, const std::string& source)
{
    // Left by a host that is gone (its lock file was locked, and nobody holds it): removed.
    // Named like it but a link to a folder of the user's: neither the link nor what it names is
    // touched.
    const std::string gone = tmp + "/qorPDF-123456789-1-abcdef";
    const std::string link = "qorPDF-run-123456789-1-ghijkl";
    const std::string victim = source + "/victim";
    if (mkdir(gone.c_str(), 0700) != 0 || mkdir(victim.c_str(), 0700) != 0 ||
        symlink(victim.c_str(), (tmp + "/" + link).c_str()) != 0)
        return 1;
    std::ofstream(gone + "/1.pdf") << "left";
    std::ofstream(gone + "/lock") << "held";
    std::ofstream(victim + "/keep.txt") << "the user's";
    setenv("TMPDIR", tmp.c_str(), 1);
    setenv("QOR_PROBE_SECRET", "the host's secret", 1);
    const std::string host = std::to_string(getpid());
    const std::string read = " (r) file 64 string readstring pop pop";
    const std::vector<std::string> operations = {
        "(QOR_PROBE_SECRET) getenv { pop } { stop } ifelse",
        "(/etc/passwd)" + read,
        "(/etc/passwd) status { pop pop pop pop } { stop } ifelse",
        "(/proc/self/environ)" + read,
        "(/proc/" + host + "/environ)" + read,
        "(/proc/" + host + "/cmdline)" + read,
        "(%pipe%id)" + read,
        "(%pipe%touch " + tmp + "/piped) (w) file closefile",
        "(" + tmp + "/written) (w) file closefile",
        "(/dev/shm/qor-probe-written) (w) file closefile",
    };
    const auto colours = attempts(source + "/attempts.eps", operations);
    if (colours.size() != operations.size())
        return 10;
    for (size_t i = 0; i < colours.size(); ++i)
        if (colours[i] != std::vector<uint8_t>{0, 255, 0})
            return int(11 + i);
    // The link and one folder of the library's: its cache.
    std::set<std::string> kept = entries(tmp);
    if (!exists(victim + "/keep.txt") || kept.erase(link) != 1 || kept.size() != 1 ||
        kept.begin()->compare(0, 7, "qorPDF-") != 0)
        return 30;
    kept.insert(link);
    // A source that turns the output elsewhere fails; it writes nowhere.
    const std::string turned = source + "/turned.eps";
    std::ofstream(turned) << "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 8 8\n"
                             "<< /OutputFile (" + tmp + "/turned.pdf) >> setpagedevice\n"
                             "0 0 8 8 rectfill showpage\n";
    ourPage(turned, 0);
    if (entries(tmp) != kept || exists("/dev/shm/qor-probe-written"))
        return 31;
    // A plain page after them still converts.
    const std::string plain = source + "/plain.ps";
    std::ofstream(plain) << "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 40 40\n" << squares(1);
    if (inkOf(ourPage(plain, 0)).count != 400 || entries(tmp) != kept)
        return 32;
    return 0;
}

// A source reads none of the host's files or environment, runs nothing and writes nothing
// outside its conversion; after each conversion the host's temporary folder holds only the
// library's cache, and once the host has ended, nothing of the library's. What a gone host left
// is removed, and nothing else. Runs in a host of its own, whose
// temporary folder and environment the test sets.
TEST(ProbePostScriptDeathTest, HostileSourcesReachNothingAndLeaveNothing)
{
    ASSERT_NE(api().handle, nullptr) << dlerror();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The host runs this test again from the start: it finds the folders in its environment.
    const char* given = std::getenv("QOR_PROBE_HOST_TMP");
    const std::string tmp = given ? given : folder() + "/host-tmp";
    const std::string source = tmp + "-src";
    if (!given) {
        ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(source.c_str(), 0700), 0);
        setenv("QOR_PROBE_HOST_TMP", tmp.c_str(), 1);
    }
    EXPECT_EXIT(std::exit(hostileHost(tmp, source)), ::testing::ExitedWithCode(0), "");
    unsetenv("QOR_PROBE_HOST_TMP");
    EXPECT_EQ(entries(tmp), std::set<std::string>{"qorPDF-run-123456789-1-ghijkl"});
    EXPECT_TRUE(exists(source + "/victim/keep.txt"));
}

// A conversion that failed for want of time or memory is tried again when the host gives it
// more, as its message invites; with no more room the failure stands.
TEST(ProbePostScript, LargerLimitsConvertWhatSmallerOnesStopped)
{
    ASSERT_NE(api().handle, nullptr) << dlerror();
    const std::string square = " 0 0 1 setrgbcolor 0 0 8 8 rectfill showpage\n";
    struct Case
    {
        const char* name;
        std::string body;
        const char* key;
        const char* small;
        const char* large;
    };
    const Case cases[] = {
        // 3,000 strings of 60,000 bytes: about 180 MB.
        {"memory", "/a 3000 array def 0 1 2999 { a exch 60000 string put } for",
         "PostScriptMemoryLimit", "64", "2048"},
        {"time", "0 1 60000000 { pop } for", "PostScriptTimeLimit", "1", "300"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = writeFile(
            std::string("room-") + c.name + ".eps",
            "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 8 8\n" + c.body + square);
        const auto firstPixel = [&](const char* limit) {
            const std::string text = "<RenderPdfSettings><" + std::string(c.key) + ">" + limit +
                                     "</" + c.key + "></RenderPdfSettings>";
            qorPDF_RENDERER* r = api().createRenderer(path.c_str(), text.c_str(), 0);
            std::vector<uint8_t> pixel(4, 0);
            const int read = r ? api().getRect(r, 0, 0, 1, 1, pixel.data()) : -2;
            api().closeRenderer(&r);
            return read == 0 ? pixel : std::vector<uint8_t>();
        };
        testing::internal::CaptureStdout();
        const std::vector<uint8_t> stopped = firstPixel(c.small);
        const std::vector<uint8_t> again = firstPixel(c.small);
        const std::vector<uint8_t> larger = firstPixel(c.large);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(stopped.empty()) << log;
        EXPECT_TRUE(again.empty()) << log;
        EXPECT_EQ(larger, (std::vector<uint8_t>{0, 0, 255, 255})) << log;
    }
}

// ---- PDF page trees ----------------------------------------------------------------------------

// A PDF of the catalog (1), the root node (2), the blue page's content (3) and the given
// objects (4, 5, ...).
std::string tree(const std::string& root, const std::vector<std::string>& objects)
{
    std::vector<std::string> all = {"<< /Type /Catalog /Pages 2 0 R >>", root,
                                    pdfprobe::stream("", "0 0 1 rg 0 0 72 72 re f")};
    all.insert(all.end(), objects.begin(), objects.end());
    return pdfprobe::pdfFile(all);
}

const char* const kLeaf = "<< /Type /Page /MediaBox [0 0 72 72] /Contents 3 0 R >>";

// A chain of nodes of the given depth above one page.
std::string chain(int depth)
{
    std::vector<std::string> nodes;
    for (int d = 0; d < depth; ++d)
        nodes.push_back("<< /Type /Pages /Kids [" + std::to_string(5 + d) + " 0 R] /Count 1 >>");
    nodes.push_back(kLeaf);
    return tree("<< /Type /Pages /Kids [4 0 R] /Count 1 >>", nodes);
}

// The page count is the interpreter's, and each page is what the interpreter makes of its
// number: the pages in `drawn` are drawn in their colour (blue unless given), every other page
// fails alone, as does the one after the last; a file without a page that loads counts 0 and
// is not valid.
void expectPages(const std::string& path, int pages, const std::vector<int>& drawn,
                 const std::vector<bool>& red = {})
{
    EXPECT_EQ(api().getPages(path.c_str()), pages);
    EXPECT_EQ(api().isValid(path.c_str()), pages > 0 ? 1 : 0);
    const int last = std::min(pages, 8);
    for (int page = 0; page <= last; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        const Raster r = ourPage(path, page);
        const auto at = std::find(drawn.begin(), drawn.end(), page);
        if (at == drawn.end()) {
            EXPECT_EQ(r.width, 0);
            continue;
        }
        ASSERT_EQ(r.width, 72);
        EXPECT_EQ(inkOf(r).count, 72 * 72);
        const bool isRed = size_t(at - drawn.begin()) < red.size() && red[size_t(at - drawn.begin())];
        EXPECT_EQ(r.rgb[0], isRed ? 255 : 0);
        EXPECT_EQ(r.rgb[2], isRed ? 0 : 255);
    }
}

void expectCountedPagesDraw(const std::string& path, int pages)
{
    std::vector<int> all;
    for (int page = 0; page < pages; ++page)
        all.push_back(page);
    expectPages(path, pages, all);
}

TEST(ProbePdfPageTree, BrokenTreesCountAsTheInterpreterNumbersThem)
{
    ASSERT_NE(api().handle, nullptr) << dlerror();
    std::vector<std::string> doubling;
    for (int d = 0; d < 40; ++d)
        doubling.push_back("<< /Type /Pages /Kids [" + std::to_string(5 + d) + " 0 R " +
                           std::to_string(5 + d) + " 0 R] /Count 2 >>");
    doubling.push_back(kLeaf);
    // The shape a fuzzer found: 2^40 paths to one page, counted up to the largest integer.
    std::vector<std::string> claiming;
    for (int d = 0; d < 39; ++d)
        claiming.push_back("<< /Type /Pages /Kids [" + std::to_string(5 + d) + " 0 R " +
                           std::to_string(5 + d) + " 0 R] /Count " +
                           std::to_string(std::min(int64_t(1) << (39 - d), int64_t(INT32_MAX))) +
                           " >>");
    claiming.push_back(kLeaf);
    const std::string red = pdfprobe::stream("", "1 0 0 rg 0 0 72 72 re f");
    const std::string redLeaf = "<< /Type /Page /MediaBox [0 0 72 72] /Contents 6 0 R >>";
    struct Case
    {
        const char* name;
        std::string text;
        int pages;
        std::vector<int> drawn;
        std::vector<bool> red;
    };
    const Case cases[] = {
        {"one page shared three times",
         tree("<< /Type /Pages /Kids [4 0 R 4 0 R 4 0 R] /Count 3 >>", {kLeaf}), 3, {0, 1, 2}},
        {"a subtree shared twice",
         tree("<< /Type /Pages /Kids [4 0 R 4 0 R] /Count 4 >>",
              {"<< /Type /Pages /Kids [5 0 R 5 0 R] /Count 2 >>", kLeaf}),
         4, {0, 1, 2, 3}},
        // 2^41 pages by sharing, of which the root counts 2.
        {"sharing that doubles at each of 40 levels",
         tree("<< /Type /Pages /Kids [4 0 R 4 0 R] /Count 2 >>", doubling), 2, {0, 1}},
        {"sharing that counts 2^31 - 1 pages",
         tree("<< /Type /Pages /Kids [4 0 R 4 0 R] /Count 2147483647 >>", claiming),
         2147483647, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"a missing kid between two pages",
         tree("<< /Type /Pages /Kids [4 0 R 99 0 R 5 0 R] /Count 3 >>", {kLeaf, redLeaf, red}),
         3, {0, 2}, {false, true}},
        {"a null kid between two pages",
         tree("<< /Type /Pages /Kids [4 0 R null 5 0 R] /Count 3 >>", {kLeaf, redLeaf, red}), 3,
         {0, 2}, {false, true}},
        {"nodes without a type",
         tree("<< /Kids [4 0 R 5 0 R] /Count 2 >>",
              {"<< /MediaBox [0 0 72 72] /Contents 3 0 R >>", "<< /Kids [4 0 R] >>"}),
         2, {0}},
        {"a kid that is the root", tree("<< /Type /Pages /Kids [2 0 R 4 0 R] /Count 2 >>", {kLeaf}),
         0, {}},
        {"a loop through a child",
         tree("<< /Type /Pages /Kids [4 0 R 5 0 R] /Count 2 >>",
              {"<< /Type /Pages /Kids [2 0 R] /Count 1 >>", kLeaf}),
         2, {1}},
        {"kids that are no array", tree("<< /Type /Pages /Kids 4 /Count 1 >>", {kLeaf}), 0, {}},
        {"kids that are null, a number or text",
         tree("<< /Type /Pages /Kids [null 7 4 0 R (x)] /Count 4 >>", {kLeaf}), 4, {2}},
        {"kids that are null, missing or text",
         tree("<< /Type /Pages /Kids [null 7 0 R 4 0 R (x)] /Count 4 >>", {kLeaf}), 4, {2}},
        {"no kids", tree("<< /Type /Pages /Count 5 >>", {kLeaf}), 0, {}},
        {"a count in text", tree("<< /Type /Pages /Kids [4 0 R] /Count (5) >>", {kLeaf}), 0, {}},
        // The interpreter reads the count as 1661992959.
        {"a count past any integer",
         tree("<< /Type /Pages /Kids [4 0 R] /Count 99999999999999999999 >>", {kLeaf}),
         1661992959, {0}},
        {"a chain of 50 nodes", chain(50), 1, {0}},
        {"a chain of 250 nodes", chain(250), 1, {0}},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A file of its own: the pages that fail are remembered per file.
        const std::string path = writeFile("tree" + std::to_string(made++) + ".pdf", c.text);
        // The library's and the kit's messages are kept from the log.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        expectPages(path, c.pages, c.drawn, c.red);
        testing::internal::GetCapturedStderr();
        const std::string log = testing::internal::GetCapturedStdout();
        if (HasFailure())
            std::printf("%s", log.c_str());
    }
}

// The page of a chain as deep as the file makes it counts, as the kit draws it; mutool draws
// it too.
TEST(ProbePdfPageTree, DeepChainsCountThePageTheyDraw)
{
    ASSERT_NE(api().handle, nullptr) << dlerror();
    for (int depth : {256, 1000, 20000}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        // The library's messages for the page after the last are kept from the log.
        testing::internal::CaptureStdout();
        expectCountedPagesDraw(writeFile("deep.pdf", chain(depth)), 1);
        const std::string log = testing::internal::GetCapturedStdout();
        if (HasFailure())
            std::printf("%s", log.c_str());
    }
}

}  // namespace
