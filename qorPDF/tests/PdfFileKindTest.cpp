// PdfFileKindTest.cpp (qorPDF tests)
// Kinds by content, the DSC comments, and Ghostscript's output argument.

#include "PdfFileKind.h"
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
    };
    for (const Case& c : cases)
        EXPECT_EQ(PdfFileKind::OfBytes(c.head), c.kind) << c.head.substr(0, 12);
}

TEST(PdfFileKind, DscComments)
{
    struct Case { std::string text; int pages; bool hasBox; double box[4]; };
    const Case cases[] = {
        {"%!PS\n%%Pages: 2\n%%BoundingBox: 1 2 30.5 40\n", 2, true, {1, 2, 30.5, 40}},
        {"%!PS\r%%Pages: (atend)\r%%BoundingBox: (atend)\r%%Pages: 7\r", 7, false,
         {0, 0, 595, 842}},
        {"%!PS\n%%Pages: 0\n%%BoundingBox: 1 2 3\n", 1, false, {0, 0, 595, 842}},
        {"%!PS\n%%Pages: -4\n%%BoundingBox: nan 0 1 1\n", 1, false, {0, 0, 595, 842}},
        {"%!PS\n", 1, false, {0, 0, 595, 842}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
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

TEST(PdfPsConverter, OutputArgumentDoublesPercent)
{
    EXPECT_EQ(PdfPsConverter::OutputArgument("/tmp/a%d b.pdf"), "-sOutputFile=/tmp/a%%d b.pdf");
    EXPECT_EQ(PdfPsConverter::OutputArgument("-x"), "-sOutputFile=-x");
}
