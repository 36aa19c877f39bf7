// CColorSamplerIFTest.cpp (qorOlderLayer tests)
// The colour sampler over hand-built records: the walk over bands and rectangles, the refused
// records, and the six compositions worked out pixel by pixel.

#include "CColorSamplerIF.h"

#include "BandFixture.h"
#include "UColorGradient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <thread>
#include <vector>

namespace {

using qorTypes::TChannelMap;
using qorTypes::TImageRect;
using qorTypes::VRect;

using Table = std::array<std::array<uint8_t, 4>, 256>;

// Full colour v0 at tone 0, paper (255) at tone 255, straight in between.
Table ramp(int c0, int c1, int c2, int c3)
{
    // The product is divided last and the fraction dropped. kA at tone 100 is 100, 128 + 12700 /
    // 255 = 177, 170 + 8500 / 255 = 203 and 40 + 21500 / 255 = 124. At tone 255 the sum is exactly
    // 255 for any start value.
    const int v0[4] = {c0, c1, c2, c3};
    Table t{};
    for (int i = 0; i < 256; ++i)
        for (int k = 0; k < 4; ++k)
            t[i][k] = static_cast<uint8_t>(v0[k] + (255 - v0[k]) * i / 255);
    return t;
}

// Lab: L from l0 to 255, a and b fixed.
Table labRamp(int l0, int a, int b)
{
    // The zeros for a and b are placeholders that the loop replaces in all 256 entries. The fourth
    // byte keeps its ramp, but Lab output has three channels.
    Table t = ramp(l0, 0, 0, 0);
    for (auto& e : t) {
        e[1] = static_cast<uint8_t>(a);
        e[2] = static_cast<uint8_t>(b);
    }
    return t;
}

// The expected colours further down are worked out from these start values. kB at tone 100, for
// example, is 216, 100, 151, 221.
const Table kA = ramp(0, 128, 170, 40);
const Table kB = ramp(192, 0, 85, 200);
const Table kG = ramp(60, 90, 120, 150);
const Table kLabA = labRamp(40, 150, 128);
const Table kLabB = labRamp(90, 100, 200);
const Table kLabC = labRamp(40, 20, 128);
const Table kLabD = labRamp(70, 20, 20);

// Not white at paper: tone 255 must still lay nothing.
Table notWhiteAtPaper()
{
    // With an ordinary ramp an item wrongly laid at tone 255 would be white and go unnoticed; the
    // nines would show.
    Table t = ramp(10, 20, 30, 40);
    t[255] = {9, 9, 9, 9};
    return t;
}
const Table kN = notWhiteAtPaper();

// One colour item of a record. In these tests channel -1 means no channel and -2 the background;
// method 1 is disabled, 2 adds, 3 multiplies, 4 is pigment, 5 corrosion and 6 texture.
struct ItemSpec
{
    int channel;
    int method;
    // A pointer into the constant tables above: the record stores addresses and does not copy, so
    // a table must outlive each run that uses it.
    const Table* table;
    const Table* rgb = nullptr;
};

// A record as the glue writes it: full transparency and support density, no predominance, no
// ink limit, no curves, no textures.
struct Record
{
    TColorSamplerData data{};

    Record(int space, int simulation, std::initializer_list<ItemSpec> items)
    {
        data.kind = 2;
        data.outputSpace = static_cast<int16_t>(space);
        // 0 composes by the methods of the items, 1 is "Production", which also takes the dark
        // predominance into account.
        data.simulationType = simulation;
        data.backPredominance = 255;
        data.forePredominance = 255;
        data.darkPredominance = 0;
        data.supportDensity = 255;
        // Room for every item at its full coverage of 255, so the limit has no effect unless a
        // test lowers it.
        data.maxInk = TColorSamplerData::kItems * 255;
        for (int i = 0; i < TColorSamplerData::kItems; ++i)
            data.textureAlphaChannels[i] = -1;
        for (const ItemSpec& it : items)
            add(it);
    }

    // Appends at itemCount, which is also the index into the parallel arrays. There is no check
    // here: a test must not add more than kItems items.
    void add(const ItemSpec& it)
    {
        const int i = data.itemCount++;
        data.sourceChannel[i] = it.channel;
        data.method[i] = it.method;
        data.transparency[i] = 255;
        // The nested arrays lie in memory without gaps, so the filter gets 256 entries of 4 bytes,
        // with tone t at byte 4 * t.
        data.colorTables[i] = it.table->front().data();
        data.rgbTables[i] = it.rgb ? it.rgb->front().data() : nullptr;
    }

    // The rectangles are taken by value so that literals can be passed and still have an address
    // for Filter. The filter receives the record as raw bytes, and the record outlives it here.
    int16_t run(TImageRect& design, TImageRect& out, VRect designRect, VRect outRect)
    {
        CColorSamplerIF filter;
        filter.SetFilterData(reinterpret_cast<char*>(&data));
        return filter.Filter(&design, &out, &designRect, &outRect);
    }
};

// Rows come before columns: top, left, bottom, right. The rectangle starts at 0, 0 and not at the
// corner of the bounds.
VRect whole(const TImageRect& band)
{
    return VRect{0, 0, band.bounds.bottom - band.bounds.top,
                 band.bounds.right - band.bounds.left};
}

// The bytes are widened to int so that a failed comparison prints numbers, not characters.
std::vector<int> pixel(TestBand& band, int x, int y)
{
    std::vector<int> v;
    for (int k = 0; k <= band.rect.lastChannel; ++k)
        v.push_back(band.at(x, y, k));
    return v;
}

std::vector<int> entry(const Table& t, int tone, int n = 3)
{
    return std::vector<int>(t[tone].begin(), t[tone].begin() + n);
}

// A 1 x 1 design of four channels with the given tones, composed into one pixel.
std::vector<int> compose(Record& record, std::array<int, 4> tones)
{
    // Four design channels are there whatever the items use, so a case can give each item its own
    // tone. The output has four channels for space 2 and three for the others.
    TestBand design(1, 1, 4);
    for (int k = 0; k < 4; ++k)
        design.at(0, 0, k) = static_cast<uint8_t>(tones[k]);
    TestBand out(1, 1, record.data.outputSpace == 2 ? 4 : 3);
    EXPECT_EQ(record.run(design.rect, out.rect, whole(design.rect), whole(out.rect)), 0);
    return pixel(out, 0, 0);
}

} // namespace

TEST(CColorSamplerIF, NoItemsWriteWhiteInsideTheRectangleOnly)
{
    struct Case { int space; int simulation; std::vector<int> white; };
    const Case cases[] = {
        {0, 0, {255, 255, 255}},     {0, 1, {255, 255, 255}},
        {2, 0, {255, 255, 255, 255}}, {2, 1, {255, 255, 255, 255}},
        {3, 0, {255, 128, 128}},     {3, 1, {255, 255, 255}},    // "Production" leaves RGB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "space " << c.space << ", type " << c.simulation);
        const int n = static_cast<int>(c.white.size());
        TestBand design(5, 4, 2);
        TestBand out(5, 4, n);
        // A value that no white has, so a write outside the rectangle shows.
        std::fill(out.bytes.begin(), out.bytes.end(), uint8_t{0x11});
        Record record(c.space, c.simulation, {});
        // Both rectangles are two rows by three columns, but the output one is moved by one row
        // and one column, which separates the two origins.
        EXPECT_EQ(record.run(design.rect, out.rect, VRect{0, 0, 2, 3}, VRect{1, 1, 3, 4}), 0);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x) {
                const bool inside = y >= 1 && y < 3 && x >= 1 && x < 4;
                EXPECT_EQ(pixel(out, x, y), inside ? c.white : std::vector<int>(n, 0x11))
                    << "pixel " << x << ", " << y;
            }
    }
}

TEST(CColorSamplerIF, RefusedRecordsAndEmptyRectanglesLeaveTheBand)
{
    // -1 answers an output space or simulation type that is not handled, -50 an item count out of
    // range. A rectangle without rows or columns, or with its bottom above its top, is no error:
    // the result is 0 and nothing is written.
    struct Case { int space; int simulation; int items; VRect rect; int16_t result; };
    const Case cases[] = {
        {1, 0, 1, {0, 0, 2, 2}, -1},  {4, 0, 1, {0, 0, 2, 2}, -1},
        {0, 2, 1, {0, 0, 2, 2}, -1},  {2, -1, 1, {0, 0, 2, 2}, -1},
        {0, 0, 58, {0, 0, 2, 2}, -50}, {0, 0, -1, {0, 0, 2, 2}, -50},
        {0, 0, 1, {1, 0, 1, 2}, 0},   {0, 0, 1, {0, 2, 2, 2}, 0},
        {3, 1, 1, {2, 0, 1, 2}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "space " << c.space << ", type " << c.simulation
                                        << ", items " << c.items);
        TestBand design(2, 2, 1);
        // Four channels are enough for any of the spaces in the table, so the buffer would also
        // hold a write that should not happen.
        TestBand out(2, 2, 4);
        std::fill(out.bytes.begin(), out.bytes.end(), uint8_t{0x22});
        Record record(c.space, c.simulation, {{0, 3, &kA, &kA}});
        // Set after the record was built, so the count disagrees with the one item that is really
        // filled in. A count of 58 or -1 must be refused before the item arrays are walked.
        record.data.itemCount = c.items;
        EXPECT_EQ(record.run(design.rect, out.rect, c.rect, c.rect), c.result);
        EXPECT_EQ(out.bytes, std::vector<uint8_t>(16, 0x22));
    }
}

TEST(CColorSamplerIF, SourceInfoOpensTheColourAndAlphaGroupsOnly)
{
    TChannelMap dst{};
    dst.mode = 4;
    // Each group gets bit 56 and a bit of its own, so a group copied to the wrong place would be
    // noticed.
    for (int g = 0; g < TChannelMap::kGroups; ++g)
        dst.groups[g] = 0x0100000000000000ull | (1ull << (g + 3));
    dst.reserved1[5] = 9;
    const VRect dstRect{3, 4, 50, 60};

    CColorSamplerIF filter;
    TChannelMap src{};
    VRect srcRect{};
    int value = 0;
    EXPECT_EQ(filter.CalculateSrcInfo(&srcRect, &src, &value, &dstRect, &dst, 77), 0);

    // The source rectangle is the destination rectangle unchanged: the filter needs no pixels
    // around the area it writes.
    EXPECT_EQ(std::memcmp(&srcRect, &dstRect, sizeof srcRect), 0);
    EXPECT_EQ(value, 77);
    EXPECT_EQ(src.mode, 4);
    EXPECT_EQ(src.reserved1[5], 9);
    for (int g = 0; g < TChannelMap::kGroups; ++g) {
        const bool opened = g == TChannelMap::kColor || g == TChannelMap::kAlpha;
        // The opened groups hold exactly the low 32 bits. Bit 56 of the destination is gone, so
        // the value is replaced and not combined with the old one.
        EXPECT_EQ(src.groups[g], opened ? 0xFFFFFFFFull : dst.groups[g]) << "group " << g;
    }
}

TEST(CColorSamplerIF, ItemsReadTheirPlaneInsideTheDesignRectangle)
{
    // Design 4 x 3 with three channels, interleaved and planar; its rectangle (1, 2, 3, 4)
    // goes to the output rectangle (0, 1, 2, 3) of a 4 x 3 band with padded rows.
    for (bool planar : {false, true}) {
        SCOPED_TRACE(planar ? "planar" : "interleaved");
        TestBand design(4, 3, 3, planar);
        design.pattern();
        TestBand out(4, 3, 3);
        Record record(0, 0, {{1, 3, &kA}});
        EXPECT_EQ(record.run(design.rect, out.rect, VRect{1, 2, 3, 4}, VRect{0, 1, 2, 3}), 0);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) {
                // The design rectangle starts at column 2 and row 1, the output one at column 1
                // and row 0. The first pixel reads channel 1 at (2, 1), which pattern fills with
                // 62 + 17 + 7 = 86.
                const int tone = design.at(x + 2, y + 1, 1);
                const std::vector<int> expected =
                    tone == 255 ? std::vector<int>{255, 255, 255} : entry(kA, tone);
                EXPECT_EQ(pixel(out, x + 1, y), expected) << "pixel " << x << ", " << y;
            }
    }
}

TEST(CColorSamplerIF, NeutralMultiplyItemGivesItsEntry)
{
    // Both ends, their neighbours and a middle tone. On a pixel without colour a multiplied item
    // must give its table entry without a rounding loss; at 255 the entry is paper white anyway.
    const int tones[] = {0, 1, 127, 254, 255};
    TestBand design(5, 1, 1);
    for (int x = 0; x < 5; ++x)
        design.at(x, 0, 0) = static_cast<uint8_t>(tones[x]);
    for (int space : {0, 2}) {
        const int n = space == 2 ? 4 : 3;
        TestBand out(5, 1, n);
        Record record(space, 0, {{0, 3, &kA}});
        EXPECT_EQ(record.run(design.rect, out.rect, whole(design.rect), whole(out.rect)), 0);
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(pixel(out, x, 0), entry(kA, tones[x], n))
                << "space " << space << ", tone " << tones[x];
    }
}

TEST(CColorSamplerIF, CompositionsOfOnePixel)
{
    // One composition on a single pixel. Items are laid in list order, and an item on channel n
    // takes tones[n]; the coverage of an item is 255 minus its tone.
    struct Case
    {
        const char* what;
        int space;
        int simulation;
        // Several rows start from kA at tone 100, which is 100, 177, 203. Corrosion then gives
        // plainly kB at its tone. Pigment at tone 128 goes 127 of 255 parts toward 192, 0, 85, the
        // full colour of kB, and arrives at 146, 89, 144.
        std::vector<ItemSpec> items;
        std::array<int, 4> tones;
        // Predominances of 255 leave the plain method, and lower values let one of two overlapping
        // colours win. With maxInk 100 an item at tone 155 uses up the whole limit, so the full
        // tone after it is not laid; an item at tone 255 uses none of it.
        int back, fore, dark, maxInk;
        // Add sums the two colours and takes off 255: 100 + 216 gives 61, 177 + 100 gives 22 and
        // 203 + 151 gives 99. The multiply results fit the product divided by 256 and rounded up:
        // 21600 gives 85, 17700 gives 70 and 30653 gives 120.
        std::vector<int> expected;
    };
    const int none = TColorSamplerData::kItems * 255;
    // In the texture row the background entry of kG follows the total coverage. With the 100 of
    // the first item alone it would start with 136 and lead to 83 in the first byte; the expected
    // 139 shows that the texture item was counted. In the first Production row each channel takes
    // the lower of the two colours: 100, 100, 151.
    const Case cases[] = {
        {"add over a laid colour", 0, 0, {{0, 3, &kA}, {1, 2, &kB}}, {100, 100, 0, 0},
         255, 255, 0, none, {61, 22, 99}},
        {"multiply over a laid colour", 0, 0, {{0, 3, &kA}, {1, 3, &kB}}, {100, 100, 0, 0},
         255, 255, 0, none, {85, 70, 120}},
        {"corrosion replaces", 0, 0, {{0, 3, &kA}, {1, 5, &kB}}, {100, 100, 0, 0},
         255, 255, 0, none, {216, 100, 151}},
        {"pigment moves toward its full colour", 0, 0, {{0, 3, &kA}, {1, 4, &kB}},
         {100, 128, 0, 0}, 255, 255, 0, none, {146, 89, 144}},
        {"a tone of 255 lays nothing and counts nothing", 0, 0, {{0, 3, &kA}, {1, 3, &kB}},
         {255, 155, 0, 0}, 255, 255, 0, 100, {230, 155, 188}},
        {"the maximum ink stops later items", 0, 0, {{0, 3, &kA}, {1, 2, &kB}, {2, 5, &kB}},
         {155, 0, 0, 0}, 255, 255, 0, 100, {155, 205, 221}},
        {"texture still counts toward the coverage", 0, 0,
         {{-2, 4, &kG}, {0, 3, &kA}, {1, 2, &kB}, {2, 6, &kB}}, {155, 0, 55, 0},
         255, 255, 0, 100, {139, 187, 205}},
        {"back predominance 0: the new colour covers", 0, 0, {{0, 3, &kA}, {1, 3, &kB}},
         {0, 0, 0, 0}, 0, 255, 0, none, {192, 0, 85}},
        {"fore predominance 0 after a full tone: the old colour stays", 0, 0,
         {{0, 3, &kA}, {1, 3, &kB}}, {0, 0, 0, 0}, 255, 0, 0, none, {0, 128, 170}},
        {"paper lays nothing whatever the entry at 255", 0, 0, {{0, 3, &kA}, {1, 3, &kN}},
         {100, 255, 0, 0}, 255, 255, 0, none, {100, 177, 203}},
        {"disabled and channel-less items are skipped", 0, 0,
         {{0, 1, &kB}, {-1, 3, &kB}, {1, 3, &kA}}, {0, 100, 0, 0}, 255, 255, 0, none,
         {100, 177, 203}},
        {"CMYK multiplies four channels", 2, 0, {{0, 3, &kA}, {1, 3, &kB}}, {100, 100, 0, 0},
         255, 255, 0, none, {85, 70, 120, 108}},
        {"Lab chroma over a laid colour", 3, 0, {{0, 3, &kLabA}, {1, 3, &kLabB}},
         {0, 0, 0, 0}, 255, 255, 0, none, {15, 126, 200}},
        {"Lab deferred pigment, predominances 200", 3, 0, {{-2, 4, &kLabD}, {0, 3, &kLabC}},
         {0, 0, 0, 0}, 200, 200, 0, none, {87, 15, 44}},
        {"Lab deferred pigment, predominances 200, tone 100", 3, 0,
         {{-2, 4, &kLabD}, {0, 3, &kLabC}}, {100, 0, 0, 0}, 200, 200, 0, none, {117, 15, 44}},
        {"Lab deferred pigment, no predominance", 3, 0, {{-2, 4, &kLabD}, {0, 3, &kLabC}},
         {0, 0, 0, 0}, 255, 255, 0, none, {40, 3, 20}},
        {"Production, dark 255: the darkest laid colour", 0, 1, {{0, 3, &kA}, {1, 3, &kB}},
         {100, 100, 0, 0}, 255, 255, 255, none, {100, 100, 151}},
        {"Production, dark 255 after corrosion", 0, 1, {{0, 3, &kA}, {1, 5, &kB}},
         {100, 100, 0, 0}, 255, 255, 255, none, {216, 100, 151}},
        {"Production, dark 255 after pigment", 0, 1, {{0, 3, &kA}, {1, 4, &kB}},
         {100, 128, 0, 0}, 255, 255, 255, none, {146, 89, 144}},
        {"Lab Production composes the RGB tables", 3, 1, {{0, 3, &kLabA, &kA}},
         {0, 0, 0, 0}, 255, 255, 0, none, {0, 128, 170}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The items of a case are a vector, which the constructor's initializer list cannot take,
        // so they are added one by one. The settings of the case then replace the neutral ones.
        Record record(c.space, c.simulation, {});
        for (const ItemSpec& it : c.items)
            record.add(it);
        record.data.backPredominance = c.back;
        record.data.forePredominance = c.fore;
        record.data.darkPredominance = c.dark;
        record.data.maxInk = c.maxInk;
        EXPECT_EQ(compose(record, c.tones), c.expected);
    }
}

TEST(CColorSamplerIF, BackgroundItemsAreDeferredUntilAColourIsLaid)
{
    // One design channel with tones 255, 0, 100: coverage 0, 255, 155.
    TestBand design(3, 1, 1);
    design.at(0, 0, 0) = 255;
    design.at(1, 0, 0) = 0;
    design.at(2, 0, 0) = 100;
    struct Case { const char* what; std::vector<ItemSpec> items; std::vector<int> px[3]; };
    // Background pigment on the third pixel: kG at the coverage 155 is 178, 190, 202, and its
    // products with kA at 100, divided by 256 and rounded up, are 70, 132, 161. On the second
    // pixel the coverage is 255, where kG is white and leaves the colour as it is. On the first
    // nothing covers, so kG shows in full.
    const Case cases[] = {
        {"corrosion first fills the uncovered pixels", {{-2, 5, &kG}, {0, 3, &kA}},
         {entry(kG, 0), entry(kA, 0), entry(kA, 100)}},
        {"corrosion after a laid colour has no effect there", {{0, 3, &kA}, {-2, 5, &kG}},
         {entry(kG, 0), entry(kA, 0), entry(kA, 100)}},
        {"pigment first multiplies by its entry at the coverage", {{-2, 4, &kG}, {0, 3, &kA}},
         {entry(kG, 0), entry(kA, 0), {70, 132, 161}}},
        {"pigment after a laid colour has no effect there", {{0, 3, &kA}, {-2, 4, &kG}},
         {entry(kG, 0), entry(kA, 0), entry(kA, 100)}},
        {"a later background item replaces an earlier one", {{-2, 5, &kB}, {-2, 5, &kG}},
         {entry(kG, 0), entry(kG, 0), entry(kG, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestBand out(3, 1, 3);
        Record record(0, 0, {});
        for (const ItemSpec& it : c.items)
            record.add(it);
        EXPECT_EQ(record.run(design.rect, out.rect, whole(design.rect), whole(out.rect)), 0);
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(pixel(out, x, 0), c.px[x]) << "pixel " << x;
    }
}

TEST(CColorSamplerIF, BackgroundAddLaysItsLimitedFullTone)
{
    // Ink 0 of a background Add is 255; with a maximum ink of 90 after nothing laid it lays
    // its entry at tone 165 everywhere.
    TestBand design(2, 1, 1);
    design.at(0, 0, 0) = 255;
    design.at(1, 0, 0) = 200;
    TestBand out(2, 1, 3);
    // Channel -2 reads no design plane, so the two different tones of the design must not make the
    // pixels differ.
    Record record(0, 0, {{-2, 2, &kB}});
    record.data.maxInk = 90;
    EXPECT_EQ(record.run(design.rect, out.rect, whole(design.rect), whole(out.rect)), 0);
    // The ink of 255 is cut to 90, and 255 - 90 = 165 is the tone looked up: 232, 165, 195.
    EXPECT_EQ(pixel(out, 0, 0), entry(kB, 165));
    EXPECT_EQ(pixel(out, 1, 0), entry(kB, 165));
}

TEST(CColorSamplerIF, PigmentFollowsTheTwoColourInterpolation)
{
    // Over every tone, a pigment laid on a first colour equals the gradient kernel between
    // its full colour and that first colour.
    TestBand design(256, 1, 2);
    for (int x = 0; x < 256; ++x) {
        // The first colour stays at tone 37 while the pigment's channel runs through all 256
        // tones, one for each column.
        design.at(x, 0, 0) = 37;
        design.at(x, 0, 1) = static_cast<uint8_t>(x);
    }
    TestBand out(256, 1, 4);
    Record record(2, 0, {{0, 3, &kG}, {1, 4, &kB}});
    ASSERT_EQ(record.run(design.rect, out.rect, whole(design.rect), whole(out.rect)), 0);
    for (int tone = 0; tone < 255; ++tone) {
        uint8_t expected[4];
        // The weight is the coverage out of 256 steps, so even tone 0 gives 255 and not the whole
        // range.
        UColorGradient::ColorBetween2Colors(kB[0].data(), kG[37].data(), 255 - tone, expected,
                                            256);
        EXPECT_EQ(pixel(out, tone, 0), std::vector<int>(expected, expected + 4)) << tone;
    }
    // Tone 255 is left out of the loop because the pigment lays nothing there and the first colour
    // stays untouched.
    EXPECT_EQ(pixel(out, 255, 0), entry(kG, 37, 4));
}

TEST(CColorSamplerIF, ProductionWithoutDarkPredominanceEqualsMethods)
{
    TestBand design(16, 8, 3);
    design.pattern(5);
    for (int space : {0, 2}) {
        SCOPED_TRACE(testing::Message() << "space " << space);
        const int n = space == 2 ? 4 : 3;
        std::vector<uint8_t> results[2];
        for (int simulation : {0, 1}) {
            TestBand out(16, 8, n);
            // A background item, four methods and channel 0 used twice. Dark predominance keeps
            // the record's default of 0, the condition under which both simulation types must
            // agree byte for byte.
            Record record(space, simulation,
                          {{-2, 4, &kG}, {0, 3, &kA}, {1, 2, &kB}, {2, 4, &kA}, {0, 5, &kB}});
            record.data.backPredominance = 180;
            record.data.forePredominance = 90;
            // Low enough to be reached on some pixels, so the ink limit takes part in the
            // comparison as well.
            record.data.maxInk = 400;
            EXPECT_EQ(record.run(design.rect, out.rect, whole(design.rect), whole(out.rect)),
                      0);
            results[simulation] = out.bytes;
        }
        EXPECT_EQ(results[0], results[1]);
    }
}

TEST(CColorSamplerIF, ItemOnAChannelBeyondTheDesignReadsNothing)
{
    // The design memory ends with the band: a read of plane 5 would leave it.
    TestBand design(3, 2, 2);
    design.pattern();
    TestBand out(3, 2, 3);
    // The design has channels 0 and 1: channel 2 is the first one past its end and 5 lies well
    // beyond. Both items must be skipped, which leaves the paper white.
    Record record(0, 0, {{5, 3, &kA}, {2, 2, &kB}});
    EXPECT_EQ(record.run(design.rect, out.rect, whole(design.rect), whole(out.rect)), 0);
    EXPECT_EQ(out.bytes, std::vector<uint8_t>(18, 255));
}

TEST(CColorSamplerIF, BandsOnFourThreadsGiveTheSequentialResult)
{
    // One filter, its record only read: four bands at once equal the bands one after another.
    TestBand design(64, 32, 4);
    design.pattern(11);
    Record record(2, 1, {{-2, 4, &kG}, {0, 3, &kA}, {1, 2, &kB}, {2, 4, &kA}, {3, 5, &kB}});
    record.data.backPredominance = 200;
    record.data.darkPredominance = 100;
    record.data.maxInk = 500;
    CColorSamplerIF filter;
    // The record is attached once, before any thread starts; the threads share the filter and its
    // record and must not change either.
    filter.SetFilterData(reinterpret_cast<char*>(&record.data));

    auto run = [&](TestBand& out, int band) {
        // Eight full rows for each band. The bands do not overlap, so no two threads write the
        // same bytes of the output.
        VRect r{band * 8, 0, band * 8 + 8, 64};
        return filter.Filter(&design.rect, &out.rect, &r, &r);
    };
    TestBand sequential(64, 32, 4);
    for (int band = 0; band < 4; ++band)
        ASSERT_EQ(run(sequential, band), 0);
    TestBand parallel(64, 32, 4);
    std::vector<std::thread> threads;
    // -9 is none of the results the filter gives in these tests, so a band that was not run would
    // be noticed. Each thread writes its own element.
    int16_t results[4] = {-9, -9, -9, -9};
    // band is captured by value, as the loop changes it while the threads are running.
    for (int band = 0; band < 4; ++band)
        threads.emplace_back([&, band] { results[band] = run(parallel, band); });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(std::vector<int16_t>(results, results + 4), std::vector<int16_t>(4, 0));
    EXPECT_EQ(parallel.bytes, sequential.bytes);
}
