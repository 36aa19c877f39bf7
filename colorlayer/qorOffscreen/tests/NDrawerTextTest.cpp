// NDrawerTextTest.cpp (qorOffscreen tests)
// Fonts, metrics, measuring and drawing of text, with the DejaVu fonts only; expected metrics
// are read from the font files with FreeType.

#include "NDrawer.h"
#include "NOffscreen.h"
#include "NTextWrap.h"

#include "OffscreenTestSupport.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <array>
#include <cmath>
#include <string>

using offscreentest::Pixels;

namespace
{

struct FileMetrics
{
    double upem, ascent, descent, leading, maxRight, capHeight, advanceH;
};

FileMetrics readMetrics(const std::string& file)
{
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    EXPECT_EQ(FT_Init_FreeType(&library), 0);
    EXPECT_EQ(FT_New_Face(library, file.c_str(), 0, &face), 0) << file;
    FileMetrics m{};
    m.upem = face->units_per_EM;
    m.ascent = face->ascender;
    m.descent = -face->descender;
    m.leading = face->height - (face->ascender - face->descender);
    m.maxRight = face->bbox.xMax;
    EXPECT_EQ(FT_Load_Char(face, 'H', FT_LOAD_NO_SCALE), 0);
    m.advanceH = face->glyph->metrics.horiAdvance;
    const auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    m.capHeight = os2 && os2->version >= 2 ? os2->sCapHeight : 0;
    if (m.capHeight == 0)
        m.capHeight = face->glyph->metrics.horiBearingY;
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return m;
}

std::string dejaVu(const char* name)
{
    return std::string(offscreentest::kDejaVuFolder) + "/" + name;
}

// Top row and left column of the ink.
std::pair<long, long> inkStart(NOffscreen& off)
{
    const auto box = Pixels(off).inkBox();
    return {box[0], box[1]};
}

// Top rows of the runs of inked rows, from the top.
std::vector<long> inkRunTops(const Pixels& p)
{
    std::vector<long> tops;
    bool previous = false;
    for (long y = 0; y < p.height; ++y) {
        bool any = false;
        for (long x = 0; x < p.width && !any; ++x)
            any = p.inked(x, y);
        if (any && !previous)
            tops.push_back(y);
        previous = any;
    }
    return tops;
}

} // namespace

TEST(NDrawerText, FontInfoIsTheFileMetricsAtTheSize)
{
    const FileMetrics m = readMetrics(dejaVu("DejaVuSans.ttf"));
    ASSERT_GT(m.capHeight, 0);
    NOffscreen off(10, 10, 0);
    NDrawer* d = off.BeginDrawer();
    d->SetTextFont("Arial", 0);
    d->SetTextSize(12);
    NDrawerFontInfo info{};
    d->GetFontInfo(&info);
    const double k = 12.0 / m.upem;
    EXPECT_DOUBLE_EQ(info.ascent, m.ascent * k);
    EXPECT_DOUBLE_EQ(info.descent, m.descent * k);
    EXPECT_DOUBLE_EQ(info.leading, m.leading * k);
    EXPECT_DOUBLE_EQ(info.lineHeight, (m.ascent + m.descent + m.leading) * k);
    EXPECT_DOUBLE_EQ(info.maxRight, m.maxRight * k);
    EXPECT_DOUBLE_EQ(info.capHeight, m.capHeight * k);
    EXPECT_EQ(d->GetTextWidth("HH"), std::lround(2 * m.advanceH * 12 / m.upem));
    EXPECT_EQ(d->GetTextWidth(""), 0);
    off.EndDrawer(d);
}

// Names that exist nowhere, and style values without a face, end at "Arial": DejaVu Sans under
// the tests' configuration. Style 1 finds the bold face.
TEST(NDrawerText, FontSelectionAndFallBacks)
{
    const FileMetrics plain = readMetrics(dejaVu("DejaVuSans.ttf"));
    const FileMetrics bold = readMetrics(dejaVu("DejaVuSans-Bold.ttf"));
    ASSERT_NE(plain.advanceH, bold.advanceH);
    const auto widthOf = [](double advance) { return std::lround(10 * advance * 24 / 2048); };

    struct Case { const char* name; int style; double advance; };
    const Case cases[] = {
        {"Geneva", 3, plain.advanceH},      {"No Such Font", 0, plain.advanceH},
        {"Arial", 0, plain.advanceH},       {"dejavu sans", 0, plain.advanceH},
        {"DejaVu Sans", 1, bold.advanceH},  {"Arial", 1, bold.advanceH},
        {"DejaVu Sans", 4, plain.advanceH}, {"DejaVu Sans", 3, plain.advanceH},
        {"Arial Narrow", 0, plain.advanceH}, {nullptr, 0, plain.advanceH},
    };
    NOffscreen off(10, 10, 0);
    NDrawer* d = off.BeginDrawer();
    d->SetTextSize(24);
    EXPECT_EQ(d->GetTextWidth("HHHHHHHHHH"), widthOf(plain.advanceH));    // the initial font
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.name ? c.name : "null") << " " << c.style);
        d->SetTextFont(c.name, c.style);
        d->SetTextFont(5, 1);       // does nothing
        EXPECT_EQ(d->GetTextWidth("HHHHHHHHHH"), widthOf(c.advance));
    }
    off.EndDrawer(d);
}

TEST(NDrawerText, OneLineStartsBelowThePoint)
{
    const struct { long v, h; int size; } cases[] = {{5, 7, 12}, {20, 3, 24}, {0, 0, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.v << "," << c.h << " at " << c.size);
        NOffscreen off(80, 60, 0);
        NDrawer* d = off.BeginDrawer();
        d->SetRGBColor(NRGBColor{0, 0, 0});
        d->SetTextFont("Arial", 0);
        d->SetTextSize(c.size);
        d->DrawText("H", NPoint<long>{c.v, c.h}, 0);
        off.EndDrawer(d);
        const auto start = inkStart(off);
        EXPECT_NEAR(start.first, c.v + 1, 1);
        EXPECT_GE(start.second, c.h);
        EXPECT_LE(start.second, c.h + 2);   // the left side bearing of "H"
    }
}

// Lines sit one line advance apart and no ink leaves the rectangle (the fourth line is cut by
// its bottom), whatever the justification.
TEST(NDrawerText, WrappedLinesStepByTheLineAdvanceInsideTheRectangle)
{
    const NRect<long> rect{5, 10, 52, 32};
    for (int justification : {0, -2, -1, 1}) {
        SCOPED_TRACE(justification);
        NOffscreen off(60, 70, 0);
        NDrawer* d = off.BeginDrawer();
        d->SetRGBColor(NRGBColor{0, 0, 0});
        d->SetTextFont("Arial", 0);
        d->SetTextSize(12);
        NDrawerFontInfo info{};
        d->GetFontInfo(&info);
        ASSERT_LE(d->GetTextWidth("HH "), 22);      // one "HH " a line at width 22
        ASSERT_GT(d->GetTextWidth("HH H"), 22);
        d->DrawText("HH HH HH HH", rect, justification, 0);
        off.EndDrawer(d);

        const Pixels p(off);
        const auto box = p.inkBox();
        EXPECT_GE(box[0], rect.top);
        EXPECT_GE(box[1], rect.left);
        EXPECT_EQ(box[2], rect.bottom);
        EXPECT_LE(box[3], rect.right);
        const std::vector<long> tops = inkRunTops(p);
        ASSERT_EQ(tops.size(), 4u);
        EXPECT_NEAR(tops[0], rect.top + 1, 1);
        for (size_t i = 1; i < tops.size(); ++i)
            EXPECT_NEAR(tops[i] - tops[i - 1], info.lineHeight, 1);
    }
}

// A text that is valid UTF-8 beyond ASCII is UTF-8: "Café" draws and measures as the Mac OS
// Roman "Caf\x8E" does, with or without a byte-order mark. A text that is no valid UTF-8 stays
// Mac OS Roman, so older layouts read as before.
TEST(NDrawerText, UTF8TextIsDrawnAsUTF8)
{
    const struct { const char* text; bool utf8; } kinds[] = {
        {"Caf\xC3\xA9", true},      {"\xEF\xBB\xBF" "Caf\xC3\xA9", true},
        {"Caf\x8E", false},         {"Plain", false},
        {"Caf\xC3(", false},        {"\xE6\x97\xA5\xE6\x9C\xAC", true},
        {"\xED\xA0\x80", false},    // a surrogate is no UTF-8
    };
    for (const auto& k : kinds)
        EXPECT_EQ(NIsUTF8Text(k.text), k.utf8) << k.text;

    struct Drawn { long width; std::array<long, 4> box; };
    const auto draw = [](const char* text, bool wrapped) {
        NOffscreen off(120, 40, 0);
        NDrawer* d = off.BeginDrawer();
        d->SetRGBColor(NRGBColor{0, 0, 0});
        d->SetTextFont("Arial", 0);
        d->SetTextSize(20);
        const long width = d->GetTextWidth(text);
        if (wrapped)
            d->DrawText(text, NRect<long>{2, 4, 38, 116}, 0, 0);
        else
            d->DrawText(text, NPoint<long>{2, 4}, 0);
        off.EndDrawer(d);
        return Drawn{width, Pixels(off).inkBox()};
    };
    for (const bool wrapped : {false, true}) {
        SCOPED_TRACE(wrapped ? "in a rectangle" : "at a point");
        const Drawn roman = draw("Caf\x8E", wrapped);
        for (const char* utf8 : {"Caf\xC3\xA9", "\xEF\xBB\xBF" "Caf\xC3\xA9"}) {
            const Drawn drawn = draw(utf8, wrapped);
            EXPECT_NEAR(drawn.width, roman.width, 1);
            for (size_t i = 0; i < 4; ++i)
                EXPECT_NEAR(drawn.box[i], roman.box[i], 1) << i;
        }
    }
}

// Scripts the face lacks are drawn by the fallback, wrapped inside the rectangle.
TEST(NDrawerText, UTF8TextOfOtherScriptsWrapsInsideTheRectangle)
{
    const NRect<long> rect{4, 6, 60, 50};
    for (const char* text : {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87"
                             "\xE5\xAD\x97\xE5\x88\x97",
                             "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84"
                             "\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85"}) {
        SCOPED_TRACE(text);
        NOffscreen off(60, 70, 0);
        NDrawer* d = off.BeginDrawer();
        d->SetRGBColor(NRGBColor{0, 0, 0});
        d->SetTextFont("Arial", 0);
        d->SetTextSize(14);
        EXPECT_GT(d->GetTextWidth(text), rect.right - rect.left);
        d->DrawText(text, rect, 0, 0);
        off.EndDrawer(d);
        const Pixels p(off);
        const auto box = p.inkBox();
        ASSERT_NE(box[0], -1);
        EXPECT_GE(box[0], rect.top);
        EXPECT_GE(box[1], rect.left);
        EXPECT_LE(box[2], rect.bottom);
        EXPECT_LE(box[3], rect.right);
        EXPECT_GE(inkRunTops(p).size(), 2u);
    }
}
