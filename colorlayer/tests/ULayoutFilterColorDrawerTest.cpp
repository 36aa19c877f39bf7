// ULayoutFilterColorDrawerTest.cpp (qorOlderLayer tests)
// Swatches, gaps, marks and compositions checked on the pixels of offscreens, and band fills
// checked on the bytes of bands.

#include "ULayoutFilterColorDrawer.h"

#include "BandFixture.h"
#include "CLayoutFilterColorItem.h"
#include "CLayoutTextItem.h"
#include "SwatchTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

// fontconfig, under the drawer, keeps a small allocation to the end of the process.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    // The sanitizer runtime calls this by name. It is an ordinary external definition, so a
    // program can hold one such function; test files that each define it have to be linked into
    // separate programs.
    return "leak:libfontconfig.so\n";
}

namespace {

// A string with its length in byte 0 and the characters from byte 1. The text may have at most 255
// characters, as the length has to fit its byte and the copy the array. The array is zeroed before
// the constructor body runs.
struct Pascal
{
    explicit Pascal(const std::string& s)
    {
        bytes[0] = static_cast<unsigned char>(s.size());
        std::memcpy(bytes + 1, s.data(), s.size());
    }
    // Used on temporaries in argument lists, as in *Pascal("Cy:"). The pointer is good until the
    // full call expression ends and must not be kept longer.
    unsigned char* operator*() { return bytes; }
    unsigned char bytes[256] = {};
};

char gFont[] = "Arial";
const qorTypes::RGBColor kBlack{0, 0, 0};

// The colour of the last swatch is static state of CLayoutFilterColorItem and decides whether the
// next swatch gets a gap strip. It is reset before and after each test, so that no strip depends
// on the order in which tests run.
class SwatchDrawer : public ::testing::Test
{
protected:
    void SetUp() override { CLayoutFilterColorItem::ResetGapLastColor(); }
    void TearDown() override { CLayoutFilterColorItem::ResetGapLastColor(); }

    // A plain swatch: no target space, no proof.
    static void Swatch(Sheet& sheet, qorTypes::Rect rect, std::array<unsigned char, 4> colour,
                       short kind, long gapWidth = 0, long gapHeight = 0, long gapDelta = 20,
                       unsigned char marker = 0)
    {
        // The colour came in by value, so the drawer works on a copy and the caller's array stays
        // usable for the expected pixel.
        ULayoutFilterColorDrawer::Draw1Color(sheet.drawer, rect, colour.data(), kind, gapWidth,
                                             gapHeight, gapDelta, marker, nullptr, -1, nullptr,
                                             0, -1, -1, nullptr, -1, -1, -1, -1, 0, -1, nullptr);
    }

    static std::array<unsigned char, 4> Lab(std::array<unsigned char, 4> rgb)
    {
        // Converts in place from kind 0, RGB, to kind 3, Lab, which is the form the last gap
        // colour is kept in. The parameter is a copy, so the caller's RGB bytes remain.
        EXPECT_TRUE(CStConvertColor::ConvertColor(rgb.data(), 0, 3, nullptr, nullptr, -1, -1,
                                                  nullptr, -1, -1, false, -1, nullptr));
        return rgb;
    }

    // Collects the proofs asked for in its list, which the soft proof test reads back.
    TintConverter converter;
};

} // namespace

TEST_F(SwatchDrawer, SwatchFillsItsRectangleInRGB)
{
    struct Case
    {
        std::array<unsigned char, 4> colour;
        short kind;
        Argb expected;
    };
    // The second colour has no ink except full magenta, hence red and blue at 255. In the third,
    // 128 is the neutral middle of a and b, so a lightness of 0 gives plain black.
    const Case cases[] = {
        {{255, 0, 0, 0}, 0, Opaque(255, 0, 0)},
        {{255, 0, 255, 255}, 2, Opaque(255, 0, 255)},     // CMYK bytes hold 255 - ink
        {{0, 128, 128, 0}, 3, Opaque(0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind);
        Sheet sheet(30, 20);
        // Rectangles are given as top, left, bottom, right, with the last two exclusive. {2, 4,
        // 12, 24} covers rows 2 to 11 and columns 4 to 23, which makes the 200 pixels counted
        // below.
        Swatch(sheet, {2, 4, 12, 24}, c.colour, c.kind);
        EXPECT_EQ(sheet.At(4, 2), c.expected);
        EXPECT_EQ(sheet.At(23, 11), c.expected);
        EXPECT_EQ(sheet.At(3, 2), Argb{});
        EXPECT_EQ(sheet.At(24, 11), Argb{});
        EXPECT_EQ(sheet.At(10, 12), Argb{});
        EXPECT_EQ(sheet.Inked(), 200);
    }
    // A colour the converter cannot turn into RGB draws nothing.
    Sheet sheet(30, 20);
    unsigned char grey[4] = {10, 10, 10, 0};
    char broken[] = "Broken";
    // The inverse mark is asked for as well, so a count of 0 shows that a failed conversion leaves
    // out the mark together with the swatch.
    ULayoutFilterColorDrawer::Draw1Color(sheet.drawer, {2, 4, 12, 24}, grey, 2, 0, 0, 20, 1,
                                         broken, -1, nullptr, 0, -1, -1, nullptr, -1, -1, -1,
                                         -1, 0, -1, nullptr);
    EXPECT_EQ(sheet.Inked(), 0);
}

// A swatch shows its own colour at the upper left and, with a target space or a proof, the
// resulting colour at the lower right. The proof starts from the target colour when there is a
// target, otherwise from the swatch colour itself.
TEST_F(SwatchDrawer, TargetSpaceAndSoftProofShowTheSecondColourLowerRight)
{
    unsigned char red[4] = {255, 0, 0, 0};
    char tint[] = "Tint";
    char proof[] = "Proof";
    unsigned char gamut[4] = {1, 2, 3, 4};
    struct Case
    {
        char space;
        unsigned char sameSpaceAsIs;
        unsigned char softProof;
        Argb lowerRight;
    };
    // Space 0 is the swatch's own space and -1 means no target. Without the keep flag the colour
    // is still converted, because the target has its own profile; with the flag both parts stay
    // red.
    const Case cases[] = {
        {0, 0, 0, Opaque(0, 200, 0)},       // converted into the target profile
        {0, 1, 0, Opaque(255, 0, 0)},       // same space kept as it is: one colour
        {-1, 0, 1, Opaque(0, 0, 0)},        // proofed into Lab
        {0, 0, 1, Opaque(0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.space) << " " << int(c.sameSpaceAsIs) << " "
                                        << int(c.softProof));
        // The converter lives through all the cases, so its list is emptied before each one.
        converter.proofs.clear();
        Sheet sheet(40, 40);
        ULayoutFilterColorDrawer::Draw1Color(sheet.drawer, {0, 0, 20, 20}, red, 0, 0, 0, 20, 0,
                                             nullptr, c.space, tint, c.sameSpaceAsIs, 1, 0,
                                             proof, 2, 1, 1, 0, c.softProof, 1, gamut);
        EXPECT_EQ(sheet.At(1, 1), Opaque(255, 0, 0));
        // This point lies in the lower half but at the left and keeps the first colour, so the
        // split cannot be a plain upper and lower half.
        EXPECT_EQ(sheet.At(2, 12), Opaque(255, 0, 0));
        EXPECT_EQ(sheet.At(18, 18), c.lowerRight);
        EXPECT_EQ(sheet.At(12, 17), c.lowerRight);
        EXPECT_EQ(sheet.At(20, 20), Argb{});
        // Conversions for the lower right must not write into the caller's colour.
        EXPECT_EQ(std::memcmp(red, "\xFF\0\0\0", 4), 0);
        if (!c.softProof) {
            EXPECT_TRUE(converter.proofs.empty());
            continue;
        }
        ASSERT_EQ(converter.proofs.size(), 1u);
        const TintConverter::Proof& p = converter.proofs[0];
        EXPECT_EQ(p.from, 0);
        // Without a target the proof gets the swatch's own profile, which is null in this call and
        // recorded as empty. With a target it starts from "Tint".
        EXPECT_EQ(p.fromProfile, c.space == -1 ? "" : "Tint");
        EXPECT_EQ(p.toProfile, "Generic Lab Profile");
        EXPECT_EQ(p.proofProfile, "Proof");
        // The rendering values are passed through unchanged. Intent 2 and black ink 0 differ from
        // the ones between them, so exchanging either with a neighbour in the long argument list
        // would show here.
        EXPECT_EQ(p.intent, 2);
        EXPECT_EQ(p.blackPoint, 1);
        EXPECT_EQ(p.whitePaper, 1);
        EXPECT_EQ(p.blackInk, 0);
        EXPECT_EQ(p.gamutMarks, 1);
        EXPECT_EQ(p.gamutColor, gamut);
    }
}

// A strip separates two swatches whose colours are too close to tell apart, within the delta of 20
// that Swatch passes by default. It is black beside a light colour and white beside a dark one.
TEST_F(SwatchDrawer, GapStripBetweenSimilarSwatches)
{
    struct Case
    {
        const char* what;
        std::array<unsigned char, 4> colour;
        std::array<unsigned char, 4> last;      // RGB of the previous swatch
        long gapWidth, gapHeight;
        Argb strip;                             // transparent: no strip
    };
    const std::array<unsigned char, 4> light{200, 200, 200, 0}, dark{30, 30, 30, 0};
    const Case cases[] = {
        {"light", light, light, 3, 0, Opaque(0, 0, 0)},
        {"dark", dark, dark, 3, 0, Opaque(255, 255, 255)},
        {"far apart", dark, light, 3, 0, Argb{}},
        {"no gap", light, light, 0, 0, Argb{}},
        {"top", light, light, 0, 2, Opaque(0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case before has left its colour in the static state, which would otherwise decide
        // about the first swatch here.
        CLayoutFilterColorItem::ResetGapLastColor();
        Sheet sheet(40, 10);
        // The first swatch follows a gap colour of 0: no strip.
        Swatch(sheet, {0, 0, 10, 20}, c.colour, 0, c.gapWidth, c.gapHeight);
        const Argb colour = Opaque(c.colour[0], c.colour[1], c.colour[2]);
        EXPECT_EQ(sheet.At(0, 0), colour);
        std::array<unsigned char, 4> last = Lab(c.last);
        // Replaces the colour the first swatch left behind. This is how the "far apart" case gets
        // a dark swatch after a light one although both swatches are drawn in c.colour.
        CLayoutFilterColorItem::SetGapLastColor(last.data());
        Swatch(sheet, {0, 20, 10, 40}, c.colour, 0, c.gapWidth, c.gapHeight);
        const bool strip = c.strip != Argb{};
        // A gap height puts the strip along the top: rows 0 and 1 for a height of 2, with the
        // swatch colour from row 2 on.
        if (c.gapHeight != 0) {
            EXPECT_EQ(sheet.At(30, 1), strip ? c.strip : colour);
            EXPECT_EQ(sheet.At(30, 2), colour);
            continue;
        }
        // A gap width of 3 takes columns 20, 21 and 22 of the second swatch. Without a strip the
        // swatch colour must reach its left edge, so the width may not be cut off in any case.
        for (long x = 20; x < 23; ++x)
            EXPECT_EQ(sheet.At(x, 5), strip ? c.strip : colour) << x;
        EXPECT_EQ(sheet.At(23, 5), colour);
        EXPECT_EQ(sheet.At(39, 9), colour);
    }
}

TEST_F(SwatchDrawer, BothGapsLeaveTheLowerRightForTheSwatch)
{
    const std::array<unsigned char, 4> light{200, 200, 200, 0};
    std::array<unsigned char, 4> last = Lab(light);
    // The same grey as the swatch, so the difference is nothing and both strips are due.
    CLayoutFilterColorItem::SetGapLastColor(last.data());
    Sheet sheet(20, 20);
    Swatch(sheet, {0, 0, 10, 10}, light, 0, 3, 2);
    EXPECT_EQ(sheet.At(8, 1), Opaque(0, 0, 0));      // top strip
    EXPECT_EQ(sheet.At(1, 8), Opaque(0, 0, 0));      // left strip
    EXPECT_EQ(sheet.At(3, 2), Opaque(200, 200, 200));
    EXPECT_EQ(sheet.At(9, 9), Opaque(200, 200, 200));
    // The parts add up without a hole: the top strip has 10 x 2 = 20 pixels, the left one below it
    // 3 x 8 = 24 and the swatch 7 x 8 = 56.
    EXPECT_EQ(sheet.Inked(), 100);

    // The colour and the kind start with values the call has to replace, so a result it failed to
    // write would be noticed.
    unsigned char gap[4] = {9, 9, 9, 9};
    short kind = -1;
    qorTypes::VRect rect{};
    // Asks for the gap alone, without drawing. The colour is handed over in Lab, kind 3, and the
    // gap comes back as RGB, kind 0. The rectangle is the top strip: 2 rows high and running the
    // full width of 10.
    EXPECT_EQ(ULayoutFilterColorDrawer::Gap1Color({0, 0, 10, 10}, last.data(), 3, 3, 2, 20, gap,
                                                  &kind, &rect, nullptr),
              3);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(gap[0], 0);
    EXPECT_EQ(rect.bottom, 2);
    EXPECT_EQ(rect.right, 10);
}

TEST_F(SwatchDrawer, InverseMarkAndControlPoints)
{
    Sheet sheet(60, 20);
    Swatch(sheet, {0, 0, 20, 40}, {255, 255, 255, 0}, 0, 0, 0, 20, 1);
    // On the 40 x 20 swatch the sampled points fit a mark over columns 10 to 29 and rows 5 to 14,
    // a quarter in from each side. It is black because the swatch is white.
    EXPECT_EQ(sheet.At(2, 2), Opaque(255, 255, 255));
    EXPECT_EQ(sheet.At(10, 5), Opaque(0, 0, 0));
    EXPECT_EQ(sheet.At(29, 14), Opaque(0, 0, 0));
    EXPECT_EQ(sheet.At(30, 14), Opaque(255, 255, 255));
    EXPECT_EQ(sheet.At(10, 15), Opaque(255, 255, 255));

    struct Case
    {
        unsigned char state;
        Argb expected;
    };
    // The state is a byte but just two values draw here: 255 a black point and 0 a white one. A
    // value between them, such as 7, leaves the sheet untouched.
    for (const Case& c : {Case{255, Opaque(0, 0, 0)}, Case{0, Opaque(255, 255, 255)},
                          Case{7, Argb{}}}) {
        Sheet marks(10, 10);
        ULayoutFilterColorDrawer::Draw1CtrlPt(marks.drawer, {2, 2, 6, 6}, c.state);
        EXPECT_EQ(marks.At(3, 3), c.expected) << int(c.state);
        EXPECT_EQ(marks.At(6, 6), Argb{}) << int(c.state);
    }
}

namespace {

struct Expected
{
    const char* caption;
    const char* value;
};

// Draws the components as the composition places them: captions bold at the left, values
// right-aligned at the column's end, one line each (arrangement 2) or side by side
// (arrangement 1, separator between).
void drawExpected(Sheet& sheet, qorTypes::Rect rect, short arrangement,
                  const std::vector<Expected>& parts, const std::vector<std::string>& templates,
                  bool captions, const std::string& separator)
{
    // Text is written with the same Draw1Parts call the drawer offers, so comparing the two sheets
    // checks the values and their places and does not depend on how the font renders.
    NDrawer* d = sheet.drawer;
    // The font and size have to be set before anything is measured, since the widths and the line
    // height below are taken from the drawer's current font.
    CLayoutTextItem::SetDrawFont(d, gFont, 0, 0);
    d->SetTextSize(12);
    NDrawerFontInfo info{};
    d->GetFontInfo(&info);
    // The column is as wide as the widest template and not as the actual values, so right-aligned
    // values end at the same place whatever they are.
    long column = 0;
    for (const std::string& t : templates)
        column = std::max(column, d->GetTextWidth(t.c_str()));
    // Without a separator, parts side by side are kept apart by the width of "XX".
    const long sepWidth = d->GetTextWidth(separator.empty() ? "XX" : separator.c_str());
    for (size_t k = 0; k < parts.size(); ++k) {
        // Just one of the two positions moves with k: the top in arrangement 2, the left in
        // arrangement 1. The casts are there because a braced rectangle does not accept a
        // narrowing conversion.
        const auto top = static_cast<int16_t>(
            arrangement == 2 ? static_cast<long>(rect.top + k * info.lineHeight) : rect.top);
        const auto left = static_cast<int16_t>(
            arrangement == 2 ? rect.left : rect.left + long(k) * (column + sepWidth));
        if (captions)
            ULayoutFilterColorDrawer::Draw1Parts(d, {top, left, 0, 0}, *Pascal(parts[k].caption),
                                                 gFont, 0, 12, 1, kBlack);
        // The caption before was drawn bold, so the plain font is chosen again; measured in bold,
        // the value would be placed too far to the left.
        CLayoutTextItem::SetDrawFont(d, gFont, 0, 0);
        const long w = d->GetTextWidth(parts[k].value);
        ULayoutFilterColorDrawer::Draw1Parts(d, {top, static_cast<int16_t>(left + column - w), 0,
                                                 0},
                                             *Pascal(parts[k].value), gFont, 0, 12, 0, kBlack);
        // The separator starts where the column ends and is left out after the last part, so three
        // components have two separators.
        if (arrangement == 1 && !separator.empty() && k + 1 < parts.size())
            ULayoutFilterColorDrawer::Draw1Parts(d, {top, static_cast<int16_t>(left + column), 0,
                                                     0},
                                                 *Pascal(separator), gFont, 0, 12, 0, kBlack);
    }
}

} // namespace

TEST_F(SwatchDrawer, CompositionWritesTheComponentValues)
{
    qorTypes::TRipInkLevels levels{};
    // In percent of 255 these levels are 100,0, 0,0 and 50,2, as 128 / 255 is 0.50196. The texts
    // use a decimal comma.
    levels.level[0] = 255;
    levels.level[1] = 0;
    levels.level[2] = 128;
    qorTypes::TRipInkColors inks{};
    inks.count = 3;
    std::strcpy(inks.shortName[0], "Cy");
    std::strcpy(inks.shortName[1], "Ma");
    std::strcpy(inks.shortName[2], "Ye");
    struct Case
    {
        const char* what;
        std::array<unsigned char, 4> colour;
        short kind, space, arrangement;
        bool captions, inks, percent;
        std::string separator;
        std::vector<Expected> parts;
        std::vector<std::string> templates;
    };
    // Space -1 shows the colour in its own space. CMYK bytes are inverted, so 0 reads as 100%. Lab
    // maps 255 to 100% and shows a and b less 128, so 0 reads as -128. Dark blue with 128 of 255
    // has half that as its HSL lightness, 25%. With inks on, the levels are written and the colour
    // bytes play no part.
    const Case cases[] = {
        {"cmyk", {255, 0, 255, 255}, 2, -1, 2, true, false, false, "",
         {{"C:", "0%"}, {"M:", "100%"}, {"Y:", "0%"}, {"K:", "0%"}}, {"X: 199%"}},
        {"lab", {255, 128, 0, 0}, 3, 3, 2, true, false, false, "",
         {{"L:", "100%"}, {"a:", "0"}, {"b:", "-128"}}, {"X: 199%"}},
        {"lab without captions", {255, 128, 0, 0}, 3, -1, 2, false, false, false, "",
         {{"L:", "100%"}, {"a:", "0"}, {"b:", "-128"}}, {"199%", "-128"}},
        {"rgb on one line", {10, 20, 30, 0}, 0, -1, 1, true, false, false, "/",
         {{"R:", "10"}, {"G:", "20"}, {"B:", "30"}}, {"X: 999"}},
        {"hsb of red", {255, 0, 0, 0}, 0, 1, 2, true, false, false, "",
         {{"H:", "0\xA1"}, {"S:", "100%"}, {"B:", "100%"}}, {"X: 999%"}},
        {"hsl of dark blue", {0, 0, 128, 0}, 0, 5, 2, true, false, false, "",
         {{"H:", "240\xA1"}, {"S:", "100%"}, {"L:", "25%"}}, {"X: 999%"}},
        {"inks in percent", {1, 2, 3, 0}, 0, -1, 2, true, true, true, "",
         {{"Cy:", "100,0%"}, {"Ma:", "0,0%"}, {"Ye:", "50,2%"}},
         {"Cy: 199,9%", "Ma: 199,9%", "Ye: 199,9%"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const qorTypes::Rect rect{4, 6, 100, 200};
        Sheet drawn(260, 90);
        // The cases are const and the call takes a writable pointer, so it gets a copy.
        auto colour = c.colour;
        ULayoutFilterColorDrawer::Draw1Composition(
            drawn.drawer, rect, colour.data(), c.kind, c.space, c.arrangement,
            *Pascal(c.separator), c.captions, gFont, 0, 12, 0, kBlack, 0, nullptr, -1, nullptr,
            0, -1, -1, c.inks, &levels, &inks, false, c.percent, 0);
        Sheet expected(260, 90);
        drawExpected(expected, rect, c.arrangement, c.parts, c.templates, c.captions,
                     c.separator);
        // Two blank sheets would also compare equal; this makes sure that there is text to
        // compare.
        EXPECT_GT(expected.Inked(), 0);
        EXPECT_EQ(drawn.Bytes(), expected.Bytes());
    }
}

// Inks at level 0 are dropped when just the active ones are wanted, and the rest move up: "Ma"
// stands on the first line although it is the second ink.
TEST_F(SwatchDrawer, CompositionOfActiveInksAndOtherArrangements)
{
    qorTypes::TRipInkLevels levels{};
    levels.level[0] = 0;
    levels.level[1] = 200;
    qorTypes::TRipInkColors inks{};
    inks.count = 2;
    std::strcpy(inks.shortName[0], "Cy");
    std::strcpy(inks.shortName[1], "Ma");
    unsigned char colour[4] = {1, 2, 3, 0};
    const qorTypes::Rect rect{4, 6, 100, 200};
    // Active inks only, reduced by the tone: (200 x (255 - 55) + 255) / 256 = 157.
    Sheet drawn(260, 90);
    // The separator is null here and the expected sheet is drawn with an empty one, so the two
    // have to mean the same.
    ULayoutFilterColorDrawer::Draw1Composition(drawn.drawer, rect, colour, 0, -1, 2, nullptr, 1,
                                               gFont, 0, 12, 0, kBlack, 0, nullptr, -1, nullptr,
                                               0, -1, -1, true, &levels, &inks, true, false, 55);
    Sheet expected(260, 90);
    drawExpected(expected, rect, 2, {{"Ma:", "157"}}, {"Ma: 255"}, true, "");
    EXPECT_EQ(drawn.Bytes(), expected.Bytes());

    // Any other arrangement, a space out of range and inks without records draw nothing.
    for (const auto& args : {std::array<short, 2>{3, 0}, std::array<short, 2>{2, 9},
                             std::array<short, 2>{2, -2}}) {
        Sheet none(100, 50);
        // Each pair holds the arrangement first and the space second, the reverse of the argument
        // order. One value is out of range at a time: arrangement 3 with a valid space, then
        // arrangement 2 with the spaces 9 and -2.
        ULayoutFilterColorDrawer::Draw1Composition(none.drawer, rect, colour, 0, args[1], args[0],
                                                   nullptr, 1, gFont, 0, 12, 0, kBlack, 0,
                                                   nullptr, -1, nullptr, 0, -1, -1, false,
                                                   nullptr, nullptr, false, false, 0);
        EXPECT_EQ(none.Inked(), 0) << args[0] << " " << args[1];
    }
}

// ---- Bands ------------------------------------------------------------------------------------

namespace {

// Puts one swatch into a band without target space, proof or gap height. The rectangle is in sheet
// coordinates, and the origin, horizontal first, is added to place it on the image.
void fill(TestBand& band, qorTypes::VRect rect, std::array<unsigned char, 4> colour, short kind,
          long format = 0, long originH = 0, long originV = 0, long gapWidth = 0)
{
    ULayoutFilterColorDrawer::Filter1Color(&band.rect, format, rect, originH, originV,
                                           colour.data(), kind, gapWidth, 0, 20, nullptr, -1,
                                           nullptr, 0, -1, -1, nullptr, 0, -1, -1);
}

} // namespace

TEST_F(SwatchDrawer, BandFillWritesTheSwatchInsideTheBand)
{
    // A band of 3 channels at image (10, 20); the swatch lies at sheet (2, 1) - (6, 4) and the
    // origin moves it by (20, 10).
    for (bool planar : {false, true}) {
        SCOPED_TRACE(planar ? "planar" : "interleaved");
        // The band's place is given as row 10 and column 20. Sheet column 2 moves to 22 and lands
        // in band column 2; sheet row 1 moves to 11 and lands in band row 1.
        TestBand band(8, 6, 3, planar, 10, 20);
        band.pattern();
        // The copy keeps the patterned bytes, so a write outside the swatch shows as a difference
        // in that sample.
        TestBand before = band;
        fill(band, {1, 2, 4, 6}, {255, 0, 255, 255}, 2, 0, 20, 10);
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 8; ++x) {
                const bool inside = y >= 1 && y < 4 && x >= 2 && x < 6;
                for (int k = 0; k < 3; ++k) {
                    const uint8_t want = inside ? (k == 1 ? 0 : 255) : before.at(x, y, k);
                    // Fatal, so a misplaced swatch is reported at its first wrong sample and not
                    // at up to 144 of them.
                    ASSERT_EQ(band.at(x, y, k), want) << x << "," << y << "," << k;
                }
            }
        }
    }
}

TEST_F(SwatchDrawer, BandFillConvertsIntoTheBandsSpace)
{
    struct Case
    {
        std::array<unsigned char, 4> colour;
        short kind;
        long format;
        int channels;
        std::array<unsigned char, 4> expected;
    };
    // The CMYK bytes are again 255 less the ink: red is full magenta and yellow, both stored as 0.
    // The grey of red is its luma weight, 0.299 x 255, about 76. Entries past the band's channel
    // count are padding and are not compared.
    const Case cases[] = {
        {{255, 0, 0, 0}, 0, 4, 4, {255, 0, 0, 255}},       // RGB red into a CMYK band
        {{255, 0, 0, 0}, 0, 1, 1, {76, 0, 0, 0}},           // into grey
        {{255, 0, 255, 255}, 2, 2, 3, {255, 0, 255, 0}},    // CMYK into RGB
        {{255, 0, 0, 0}, 0, 0, 4, {255, 0, 0, 7}},          // no mode: RGB's 3 channels
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format);
        TestBand band(4, 4, c.channels);
        // A filler value that no conversion in the table yields. In the last case the fourth
        // channel must still hold it, as three channels are written into a band of four.
        std::memset(band.bytes.data(), 7, band.bytes.size());
        fill(band, {0, 0, 4, 4}, c.colour, c.kind, c.format);
        for (int k = 0; k < c.channels; ++k)
            EXPECT_EQ(band.at(3, 3, k), c.expected[k]) << k;
    }
}

TEST_F(SwatchDrawer, BandFillWritesNothingOutsideOrInTheGap)
{
    TestBand band(10, 4, 3, false, 0, 0);
    band.pattern();
    const std::vector<uint8_t> before = band.bytes;
    // Each of these calls misses the band for a different reason, and the one comparison after
    // them covers all five.
    fill(band, {0, 10, 4, 20}, {0, 0, 0, 0}, 0);                 // right of the band
    fill(band, {-8, 0, -1, 10}, {0, 0, 0, 0}, 0);                // above it
    fill(band, {0, 0, 4, 4}, {0, 0, 0, 0}, 0, 0, 0, 4);          // moved below it by 4
    fill(band, {2, 2, 2, 8}, {0, 0, 0, 0}, 0);                   // empty
    // A null band is accepted and ignored. The band's bytes serve here just as some colour to
    // point at.
    ULayoutFilterColorDrawer::Filter1Color(nullptr, 0, {0, 0, 4, 4}, 0, 0, band.bytes.data(), 0,
                                           0, 0, 20, nullptr, -1, nullptr, 0, -1, -1, nullptr, 0,
                                           -1, -1);
    EXPECT_EQ(band.bytes, before);

    // A gap is left out of the band, not painted into it.
    const std::array<unsigned char, 4> light{200, 200, 200, 0};
    // The last colour equals the new one, so a gap of 3 is due at the left of the swatch.
    std::array<unsigned char, 4> last = Lab(light);
    CLayoutFilterColorItem::SetGapLastColor(last.data());
    fill(band, {0, 0, 4, 10}, light, 0, 0, 0, 0, 3);
    // Column 2 is the last of the gap and keeps its pattern byte: row 1 of 10 pixels x 3 channels
    // starts at 30, and pixel 2 lies 6 further. The swatch begins at column 3.
    EXPECT_EQ(band.at(2, 1, 0), before[static_cast<size_t>(1 * 30 + 2 * 3)]);
    EXPECT_EQ(band.at(3, 1, 0), 200);
    EXPECT_EQ(band.at(9, 3, 2), 200);
}
