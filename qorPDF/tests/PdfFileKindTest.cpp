// PdfFileKindTest.cpp (qorPDF tests)
// Kinds by content, the DSC comments, and Ghostscript's output argument.

#include "PdfFileKind.h"
#include "PdfFixtures.h"
#include "PdfPsConverter.h"

#include <gtest/gtest.h>

#include <string>

using namespace qorpdf;

TEST(PdfFileKind, ByContent)
{
    struct Case { std::string head; FileKind kind; };
    const Case cases[] = {
        {"%PDF-1.4\n", kKindPdf},
        {std::string(1000, ' ') + "%PDF-1.4", kKindPdf},
        {std::string(1020, ' ') + "%PDF-1.4", kKindNone},   // past the first 1,024 bytes
        {"%!PS-Adobe-3.0", kKindPostScript},
        {"%!", kKindPostScript},
        {std::string("\xC5\xD0\xD3\xC6", 4), kKindPostScript},
        {" %!PS", kKindNone},
        {"\x89PNG", kKindNone},
        {"", kKindNone},
        // Another image format's signature decides, whatever text follows it.
        {std::string("II*\0\x08\0\0\0scanned from %PDF-1.4 proof", 35), kKindNone},
        {std::string("MM\0*\0\0\0\x08%PDF-1.4", 16), kKindNone},
        {std::string("II+\0\x08\0\0\0%PDF-1.4", 16), kKindNone},
        {"\x89PNG\r\n\x1A\n%PDF-1.4", kKindNone},
        {"\xFF\xD8\xFF\xE0%PDF-1.4", kKindNone},
        {"8BPS%PDF-1.4", kKindNone},
        {"GIF87a%PDF-1.4", kKindNone},
        {"GIF89a%PDF-1.4", kKindNone},
        // Blank lines and a printer-job header before PostScript, as drivers print to a file.
        {"\n\r\n \t\n%!PS-Adobe-3.0\n", kKindPostScript},
        {"\x1B%-12345X@PJL JOB NAME=\"x\"\r\n@PJL ENTER LANGUAGE=POSTSCRIPT\r\n%!PS\n",
         kKindPostScript},
        {"\x1B%-12345X%!PS\n", kKindPostScript},
        {"\x1B%-12345X@PJL JOB\r\n@PJL ENTER LANGUAGE=PCL\r\n\x1B E", kKindNone},
        {"@PJL ENTER LANGUAGE=POSTSCRIPT", kKindNone},
        // A UTF-8 byte-order mark before the text, and a first line "%%!PS", as editors and
        // some EPS writers leave them.
        {"\xEF\xBB\xBF%!PS-Adobe-3.0\n", kKindPostScript},
        {"\xEF\xBB\xBF\n%!PS\n", kKindPostScript},
        {"%%!PS-Adobe-3.0 EPSF-3.0\n", kKindPostScript},
        {"\n%%!PS\n", kKindPostScript},
        {"%%Title: x\n%!PS\n", kKindNone},
        {"\xEF\xBB\xBF%%!", kKindNone},
        {"\xEF\xBB%!PS", kKindNone},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PdfFileKind::OfBytes(c.head), c.kind) << c.head.substr(0, 12);
}

// The comments of PostScript behind a printer-job header are read from its own first line.
TEST(PdfFileKind, DscCommentsBehindAPrinterJobHeader)
{
    const std::string text = "\x1B%-12345X@PJL JOB\r\n@PJL ENTER LANGUAGE=POSTSCRIPT\r\n"
                             "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 120 181\n%%Pages: 2\n"
                             "%%EndComments\nshowpage showpage\n\x1B%-12345X";
    FixtureFolder folder;
    const std::string path = folder.write("pjl.ps", text);
    for (const PdfDscInfo& info : {PdfFileKind::ScanDsc(text), PdfFileKind::ScanDscFile(path)}) {
        EXPECT_TRUE(info.hasBox);
        EXPECT_EQ(info.box[3], 181);
        EXPECT_EQ(info.pages, 2);
    }
}

// An EPS figure embedded as a document, with comments of its own in its header and trailer.
const std::string kEmbedded = "%%BeginDocument: figure.eps\n%!PS-Adobe-3.0 EPSF-3.0\n"
                              "%%BoundingBox: 0 0 120 181\n%%Pages: (atend)\n%%EndComments\n"
                              "0 0 120 181 rectfill\n%%Trailer\n%%Pages: 1\n%%EOF\n"
                              "%%EndDocument\n";

TEST(PdfFileKind, DscCommentsOfTheDocumentItself)
{
    struct Case { const char* name; std::string text; int pages; bool hasBox; double box[4]; };
    const Case cases[] = {
        {"header", "%!PS\n%%Pages: 2\n%%BoundingBox: 1 2 30.5 40\n", 2, true, {1, 2, 30.5, 40}},
        {"lines ending in CR LF", "%!PS\r\n%%Creator: x\r\n%%Pages: 4\r\n%%BoundingBox: 0 0 9 9\r\n",
         4, true, {0, 0, 9, 9}},
        {"lines ending in CR", "%!PS\r%%Pages: 5\r%%BoundingBox: 0 0 8 8\r", 5, true,
         {0, 0, 8, 8}},
        {"malformed values", "%!PS\n%%Pages: 0\n%%BoundingBox: 1 2 3\n", 1, false,
         {0, 0, 595, 842}},
        {"values that are no numbers", "%!PS\n%%Pages: -4\n%%BoundingBox: nan 0 1 1\n", 1,
         false, {0, 0, 595, 842}},
        {"no comments", "%!PS\n", 1, false, {0, 0, 595, 842}},
        {"the first of two", "%!PS\n%%Pages: 2\n%%Pages: 7\n%%BoundingBox: 0 0 5 5\n"
                             "%%BoundingBox: 0 0 6 6\n", 2, true, {0, 0, 5, 5}},
        // The header ends at its end comment, at a line of code, or where the body begins.
        {"after the end of comments", "%!PS\n%%EndComments\n%%Pages: 3\n%%BoundingBox: 0 0 9 9\n",
         1, false, {0, 0, 595, 842}},
        {"after a line of code", "%!PS\n/x 1 def\n%%Pages: 3\n%%BoundingBox: 0 0 9 9\n", 1,
         false, {0, 0, 595, 842}},
        {"embedded figure in the header's place", "%!PS\n" + kEmbedded, 1, false,
         {0, 0, 595, 842}},
        {"embedded figure after the header", "%!PS\n%%Pages: 3\n%%EndComments\n" + kEmbedded,
         3, false, {0, 0, 595, 842}},
        // "(atend)": the document's own trailer, never an embedded one.
        {"at the end", "%!PS\n%%Pages: (atend)\n%%BoundingBox: (atend)\n%%EndComments\n"
                       "%%Page: 1 1\n" + kEmbedded + "%%Trailer\n%%Pages: 3\n"
                       "%%BoundingBox: 0 0 300 400\n%%EOF\n", 3, true, {0, 0, 300, 400}},
        {"at the end, the trailer lacking one", "%!PS\n%%Pages: (atend)\n"
                       "%%BoundingBox: (atend)\n%%EndComments\n" + kEmbedded +
                       "%%Trailer\n%%Pages: 3\n%%EOF\n", 3, false, {0, 0, 595, 842}},
        {"at the end, no trailer", "%!PS\n%%Pages: (atend)\n%%BoundingBox: (atend)\n"
                                   "%%EndComments\n" + kEmbedded + "%%EOF\n",
         1, false, {0, 0, 595, 842}},
        {"at the end twice", "%!PS\n%%Pages: (atend)\n%%EndComments\n%%Trailer\n"
                             "%%Pages: (atend)\n%%Pages: 6\n", 6, false, {0, 0, 595, 842}},
        {"only in the trailer", "%!PS\n%%EndComments\n%%Trailer\n%%Pages: 3\n"
                                "%%BoundingBox: 0 0 9 9\n", 1, false, {0, 0, 595, 842}},
        // The fine box counts only where the whole-point box is missing or malformed.
        {"fine box alone", "%!PS\n%%HiResBoundingBox: 0.5 1 20.25 30\n", 1, true,
         {0.5, 1, 20.25, 30}},
        {"fine box after the box", "%!PS\n%%BoundingBox: 0 1 21 30\n"
                                   "%%HiResBoundingBox: 0.5 1 20.25 30\n", 1, true,
         {0, 1, 21, 30}},
        {"fine box beside a malformed box", "%!PS\n%%BoundingBox: 0 1 21\n"
                                            "%%HiResBoundingBox: 0.5 1 20.25 30\n", 1, true,
         {0.5, 1, 20.25, 30}},
        {"fine box at the end", "%!PS\n%%HiResBoundingBox: (atend)\n%%EndComments\n"
                                "%%Trailer\n%%HiResBoundingBox: 0 0 7.5 8.5\n", 1, true,
         {0, 0, 7.5, 8.5}},
        {"malformed fine box", "%!PS\n%%HiResBoundingBox: 0 0 x 1\n", 1, false,
         {0, 0, 595, 842}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PdfDscInfo info = PdfFileKind::ScanDsc(c.text);
        EXPECT_EQ(info.pages, c.pages);
        EXPECT_EQ(info.hasBox, c.hasBox);
        for (int i = 0; i < 4; ++i)
            EXPECT_DOUBLE_EQ(info.box[i], c.box[i]);
    }
    // A DOS-EPS header whose section lies past the end gives no comments.
    const std::string broken = std::string("\xC5\xD0\xD3\xC6", 4) + "\xFF\xFF\xFF\x7F" +
                               "\x10\x00\x00\x00" + "%%Pages: 3\n";
    EXPECT_EQ(PdfFileKind::ScanDsc(broken).pages, 1);
}

// Files of a few MiB: the trailer is read from the file's end, which may begin inside an
// embedded document.
TEST(PdfFileKind, DscTrailerOfLargeFiles)
{
    FixtureFolder folder;
    const std::string filler(3 << 20, '\n');
    const std::string header = "%!PS\n%%Pages: (atend)\n%%BoundingBox: (atend)\n%%EndComments\n";
    struct Case { const char* name; std::string text; int pages; double right; };
    const Case cases[] = {
        {"trailer at the end", header + filler + "%%Trailer\n%%Pages: 9\n"
                               "%%BoundingBox: 0 0 200 300\n%%EOF\n", 9, 200},
        {"end read from inside an embedded document",
         header + "%%BeginDocument: big.eps\n%!PS\n%%Pages: (atend)\n" + filler +
             "%%Trailer\n%%Pages: 1\n%%BoundingBox: 0 0 120 181\n%%EndDocument\n"
             "%%Trailer\n%%Pages: 4\n%%BoundingBox: 0 0 100 100\n%%EOF\n",
         4, 100},
        {"embedded trailer last, no trailer of its own",
         header + filler + "%%BeginDocument: x.eps\n%%Trailer\n%%Pages: 7\n%%EndDocument\n",
         1, 595},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PdfDscInfo info = PdfFileKind::ScanDscFile(folder.write("file.ps", c.text));
        EXPECT_EQ(info.pages, c.pages);
        EXPECT_EQ(info.box[2], c.right);
        EXPECT_EQ(info.hasBox, c.right != 595);
    }
}

TEST(PdfPsConverter, OutputArgumentDoublesPercent)
{
    EXPECT_EQ(PdfPsConverter::OutputArgument("/tmp/a%d b.pdf"), "-sOutputFile=/tmp/a%%d b.pdf");
    EXPECT_EQ(PdfPsConverter::OutputArgument("-x"), "-sOutputFile=-x");
}
