// ProbeLayout2ItemsTest.cpp (qorOlderLayer tests)
// Outside probes of swatch and gradient items and the container's value, flavor and hit-test
// calls: fixed-size fields fed oversized texts, forged flavor elements, hostile option values.
// Painting is checked on the pixels of offscreens and the bytes of bands. Calls that could
// overrun memory run in a child process, so a fault fails one test only.

#include "BandFixture.h"
#include "CDataContainer.h"
#include "CLayoutContainer.h"
#include "CLayoutFieldItem.h"
#include "CLayoutFilterColorItem.h"
#include "CLayoutGradientItem.h"
#include "CNewDataController.h"
#include "CStConvertColor.h"
#include "SwatchTestSupport.h"
#include "TLayoutItemInfo.h"
#include "ULayoutFilterColorDrawer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// fontconfig, under the drawer, keeps a small allocation to the end of the process.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    // LeakSanitizer finds this hook by its name, which is why it has C linkage and default
    // visibility. Each line of the returned text is a "leak:" pattern, and a leak whose stack has
    // a frame matching it is left out of the report. Other leaks still fail the run.
    return "leak:libfontconfig.so\n";
}

namespace {

const uint32_t kPath = 0x70617468;
const uint32_t kProfileName = 0x66765066;
const uint32_t kRGB = 0x66524742;
const uint32_t kCMYK = 0x66434D59;
const uint32_t kGradientRGB = 0x67524742;
// Taken by ReciveFlavors when its flags have 0x80 set; with flags 0 the item keeps its value,
// although IsAvailableFlavor already answers true for it.
const uint32_t kAltGradientRGB = 0x72524742;

// Runs the body in a child; the child must end normally.
void survives(const std::function<void()>& body)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // In the "threadsafe" style the child starts the test binary again and repeats the test up to
    // this statement, so code before a survives() call runs twice. Changes made by the body die
    // with the child. A failed EXPECT inside the body would be lost too, because the child still
    // leaves with 0; a body that checks a value therefore calls _Exit(3), which does not match the
    // expected code.
    EXPECT_EXIT(
        {
            body();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Reads exactly as many characters as the length byte says, so zero bytes inside the text are kept
// and no terminator is needed.
std::string text(const unsigned char* pascal)
{
    return std::string(reinterpret_cast<const char*>(pascal + 1), pascal[0]);
}

// Builds a length byte plus characters in a 256-byte buffer. The rest stays zero, so the buffer
// can also be copied or read past the text without meeting undefined bytes.
struct Pascal
{
    explicit Pascal(const std::string& s)
    {
        // The length has to fit in one byte: a text of 300 characters is cut to 255, whereas 300
        // stored directly would wrap to 44.
        const size_t n = s.size() > 255 ? 255 : s.size();
        bytes[0] = static_cast<unsigned char>(n);
        std::memcpy(bytes + 1, s.data(), n);
    }
    // Gives a writable pointer into this object. In a call such as f(*Pascal("x")) the temporary
    // lives until the end of the full expression, so the pointer must not be kept for a later
    // statement.
    unsigned char* operator*() { return bytes; }
    unsigned char bytes[256] = {};
};

// Hands an option to the element as a layout reader would, and returns the element's answer; the
// tests expect 1 for an option name the element handles, whatever the value.
unsigned char setOption(CLayoutElement& e, const std::string& name, const std::string& value)
{
    // SetOptionValue takes its texts through non-const pointers, so name and value are copied into
    // writable buffers, each closed with a zero byte.
    std::vector<char> n(name.begin(), name.end());
    n.push_back(0);
    std::vector<char> v(value.begin(), value.end());
    v.push_back(0);
    // The length passed is that of the value without its terminator: "150" goes in as 3, with 4
    // bytes in the buffer.
    return e.SetOptionValue(n.data(), v.data(), static_cast<int>(value.size()), nullptr);
}

const Argb kBlack = Opaque(0, 0, 0);
const Argb kWhite = Opaque(255, 255, 255);

// Pixels of the sheet that hold exactly this colour.
long CountOf(Sheet& sheet, const Argb& colour)
{
    // Works on a copy of the sheet's bytes, four to a pixel. Only exact matches count, so the
    // blended edge pixels of written text are not taken for the colour.
    const std::vector<uint8_t> bytes = sheet.Bytes();
    long n = 0;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
        n += std::equal(colour.begin(), colour.end(), bytes.begin() + long(i));
    return n;
}

// Bands start with this byte everywhere, so that a painted 0 shows.
const uint8_t kUnpainted = 0x5A;

void Unpaint(TestBand& band)
{
    // Has to run before the first filter call on a band that Untouched or ExpectPainted will
    // judge, since both compare with this byte.
    std::fill(band.bytes.begin(), band.bytes.end(), kUnpainted);
}

bool Untouched(const TestBand& band)
{
    // A painter that wrote exactly 0x5A would go unnoticed here, so tests should use colours whose
    // channels differ from it.
    return std::all_of(band.bytes.begin(), band.bytes.end(),
                       [](uint8_t b) { return b == kUnpainted; });
}

// One expected rectangle for ExpectPainted, in the order top, left, bottom, right, with right and
// bottom exclusive. The bytes start at the band's first channel and must cover each channel of the
// band, as they are indexed without a check.
struct Painted
{
    qorTypes::VRect rect;           // band-local
    std::vector<uint8_t> bytes;     // one per channel
};

// Every pixel inside one of the rectangles holds its bytes; every other pixel is unpainted.
void ExpectPainted(TestBand& band, const std::vector<Painted>& painted)
{
    const int w = band.rect.bounds.right - band.rect.bounds.left;
    const int h = band.rect.bounds.bottom - band.rect.bounds.top;
    // The last channel is inclusive: channels 0 to 3 make 4 values per pixel.
    const int n = band.rect.lastChannel - band.rect.firstChannel + 1;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Painted* in = nullptr;
            for (const Painted& p : painted) {
                // The search does not stop at the first hit, so where rectangles overlap the last
                // one in the list gives the expected bytes.
                if (y >= p.rect.top && y < p.rect.bottom && x >= p.rect.left
                    && x < p.rect.right)
                    in = &p;
            }
            for (int k = 0; k < n; ++k) {
                const int want = in ? in->bytes[size_t(k)] : kUnpainted;
                if (band.at(x, y, k) != want) {
                    ADD_FAILURE() << "pixel " << x << "," << y << " channel " << k << ": "
                                  << int(band.at(x, y, k)) << " instead of " << want;
                    // Stops at the first wrong channel; a 110 by 30 band of 4 channels could
                    // otherwise report 13200 failures.
                    return;
                }
            }
        }
    }
}

// A swatch item that shows its colour-distance limit.
class SwatchWithDelta : public CLayoutFilterColorItem
{
public:
    using CLayoutFilterColorItem::CLayoutFilterColorItem;
    // Opens the inherited limit to the tests, because the pixels alone cannot tell one very large
    // limit from another.
    int64_t Delta() const { return mGapDelta; }
};

// Adds one element under the fixed name "f". Elements with equal tag, id and name are expected to
// stay separate, which the test of indexed receiving depends on. The assertion leaves just this
// helper when it fails; the calling test goes on.
void add(CDataContainer& c, uint32_t tag, const void* data, unsigned size, short id = 0)
{
    int index = 0;
    ASSERT_EQ(c.AddItem(tag, id, "f", static_cast<char*>(const_cast<void*>(data)), size,
                        &index),
              0);
}

class ProbeSwatch : public ::testing::Test
{
protected:
    // The last gap colour belongs to the class and not to one item, so a swatch drawn in one test
    // could change the gap strip in the next. It is cleared on both sides, which keeps the tests
    // independent of their order.
    void SetUp() override { CLayoutFilterColorItem::ResetGapLastColor(); }
    void TearDown() override { CLayoutFilterColorItem::ResetGapLastColor(); }

    // Texts in Arial 12, as the expected drawings below write them.
    static void Font(CLayoutTextItem& e)
    {
        // A Pascal text written by hand: length 5, then the letters, with no terminator.
        unsigned char arial[] = {5, 'A', 'r', 'i', 'a', 'l'};
        e.SetFontName(arial);
        e.SetFontSize(12, 1);
    }

    // What the painter writes for a composition of an item with default texts in Arial 12.
    static void Composition(Sheet& sheet, qorTypes::Rect rect, unsigned char* colour,
                            short kind, short space, short arrangement,
                            const std::string& separator, bool inks,
                            CLayoutFilterColorItem& e, unsigned char tone)
    {
        // Draws the reference image by calling the painter directly, so a test can compare whole
        // sheets without knowing any glyph shapes. The item e supplies just the ink tables; font,
        // size, colour and borders are fixed here, so an item that is compared must have gone
        // through Font() and kept its other text settings at their defaults.
        char font[] = "Arial";
        Pascal between(separator);
        ULayoutFilterColorDrawer::Draw1Composition(
            sheet.drawer, rect, colour, kind, space, arrangement, *between, 1, font, 0, 12, 0,
            qorTypes::RGBColor{0, 0, 0}, 0, nullptr, -1, nullptr, 0, -1, -1, inks,
            e.GetInkLevelsAddr(), e.GetInkColorsAddr(), false, false, tone);
    }

    std::vector<unsigned char> Colour(CLayoutFilterColorItem& s, unsigned char* kind = nullptr)
    {
        // Four bytes are read whatever the colour kind. The kind pointer may be null, and no
        // profile name is asked for, hence the null buffer of length 0.
        unsigned char c[4] = {};
        s.GetFieldAsFilterColor(c, kind, nullptr, 0);
        return {c, c + 4};
    }

    // Declared before the items that are given its address: members are destroyed in reverse
    // order, so the controller outlives them.
    CNewDataController mc;
    CLayoutFilterColorItem item{&mc, nullptr, nullptr};
};

class ProbeGradient : public ProbeSwatch
{
protected:
    std::vector<unsigned char> Percentages()
    {
        // The getter fills one byte for each of the 256 columns a gradient can show, including
        // those no list has set, so the buffer must be of that full size.
        std::vector<unsigned char> t(256);
        gradient.GetVisblePercentages(t.data());
        return t;
    }
    std::vector<unsigned char> Whole()
    {
        // Returns the gradient structure as raw bytes, so one comparison covers colours, marks and
        // the rest. Starting from a zeroed structure keeps bytes the getter does not write equal
        // between two calls.
        qorTypes::TGradient g{};
        unsigned char kind = 0;
        gradient.GetFieldAsGradient(&g, &kind, nullptr, 0);
        auto* p = reinterpret_cast<unsigned char*>(&g);
        return {p, p + sizeof(g)};
    }

    CLayoutGradientItem gradient{&mc, nullptr};
};

} // namespace

// ---------------------------------------------------------------- swatch: names and texts

TEST_F(ProbeSwatch, ProfileNameLimitsAndShortBuffers)
{
    // A name of 64 characters is the longest one kept. One character more empties the name instead
    // of cutting it to 64.
    unsigned char colour[4] = {1, 2, 3, 4};
    std::string n64(64, 'p');
    std::string n65(65, 'q');
    struct Case
    {
        std::string given;
        std::string kept;
    };
    for (const Case& c : {Case{n64, n64}, Case{n65, ""}, Case{"Ten chars!", "Ten chars!"}}) {
        std::vector<char> name(c.given.begin(), c.given.end());
        name.push_back(0);
        item.SetFieldAsFilterColor(colour, 2, name.data(), nullptr, nullptr);
        char out[80] = {};
        // Filling the buffer with '#' makes a getter that writes nothing visible, since the result
        // would then be 79 marks and not an empty name. The last byte stays zero so that building
        // the string ends inside the buffer.
        std::memset(out, '#', sizeof(out) - 1);
        item.GetFieldAsFilterColor(colour, nullptr, out, 80);
        EXPECT_EQ(std::string(out), c.kept) << c.given.size();
    }
    // A 3-byte buffer and a 10-character name: empty name (acceptance 1).
    char small[3] = {'x', 'x', 'x'};
    // The name is not shortened to "Te" to fit: a buffer that cannot hold it gets an empty text.
    item.GetFieldAsFilterColor(colour, nullptr, small, 3);
    EXPECT_EQ(small[0], 0);
}

// A name exactly as long as the buffer leaves no room for its terminator: nothing may be
// written past the buffer.
TEST_F(ProbeSwatch, NameAsLongAsTheBufferStaysInside)
{
    survives([&] {
        unsigned char colour[4] = {1, 2, 3, 4};
        char name[] = "abc";
        item.SetFieldAsFilterColor(colour, 0, name, nullptr, nullptr);
        // The heap block is exactly 3 bytes while "abc" needs 4 with its terminator, so a write at
        // index 3 leaves the block, where a memory checker can catch it. The content is not
        // checked.
        std::unique_ptr<char[]> out(new char[3]);
        item.GetFieldAsFilterColor(colour, nullptr, out.get(), 3);
    });
}

TEST_F(ProbeSwatch, SeparatorAndEngineTextsAreCut)
{
    // The separator field holds 33 characters. The setter cuts 40 to 33 here, and the option below
    // cuts 200 to the same 33.
    const std::string forty(40, 's');
    item.SetCompositionSeparator(*Pascal(forty));
    unsigned char sep[256] = {};
    item.GetCompositionSeparator(sep);
    EXPECT_EQ(text(sep), std::string(33, 's'));

    CLayoutFilterColorItem other(&mc, nullptr, nullptr);
    EXPECT_EQ(setOption(other, "COMPSEP=", std::string(200, 'o')), 1);
    other.GetCompositionSeparator(sep);
    EXPECT_EQ(text(sep), std::string(33, 'o'));

    // Both texts are stored in fields of 255 characters plus terminator, so 300 and 1000
    // characters are each cut to 255.
    std::string base(300, 'b'), extra(1000, 'e');
    item.SetVantelConfig(7, 3, &base[0], &extra[0]);
    EXPECT_EQ(item.GetVantelVersion(), 7);
    EXPECT_EQ(item.GetVantelSpace(), 3);
    EXPECT_EQ(std::string(item.GetVantelBaseConfigAddr()), std::string(255, 'b'));
    EXPECT_EQ(std::string(item.GetVantelExtraParamsAddr()), std::string(255, 'e'));
    // Null stands for an empty text. As both fields were full before, this also shows that the old
    // texts are cleared and not kept.
    item.SetVantelConfig(1, 1, nullptr, nullptr);
    EXPECT_STREQ(item.GetVantelBaseConfigAddr(), "");
    EXPECT_STREQ(item.GetVantelExtraParamsAddr(), "");
}

// The separator getter writes the length byte and at most 33 characters.
TEST_F(ProbeSwatch, SeparatorGetterStaysInsideItsField)
{
    survives([&] {
        item.SetCompositionSeparator(*Pascal(std::string(250, 'z')));
        // 34 bytes are one length byte and 33 characters. If the 250 characters given above were
        // not cut, the getter would run over the end of this block.
        std::unique_ptr<unsigned char[]> out(new unsigned char[34]);
        item.GetCompositionSeparator(out.get());
    });
}

// ---------------------------------------------------------------- swatch: options

TEST_F(ProbeSwatch, HostileOptionValues)
{
    struct Case
    {
        const char* name;
        std::string value;
    };
    // Every handled name returns 1, whatever its value.
    for (const Case& c : {Case{"ARRANGE=", "h"}, Case{"ARRANGE=", "HV"}, Case{"ARRANGE=", ""},
                          Case{"COMPOSITION=", "CMYK "}, Case{"COMPOSITION=", ""},
                          Case{"COMPCOMPACT=", ""}, Case{"COMPPERCENT=", "maybe"},
                          Case{"RATE=", "s"}, Case{"GAP_DELTA=", "abc"}}) {
        // The return value says that the name was recognised, not that the value was accepted.
        EXPECT_EQ(setOption(item, c.name, c.value), 1) << c.name << c.value;
    }
    // These are read after the whole loop, so they show the state left by the last value of each
    // option, for example the empty text for ARRANGE= and COMPOSITION=.
    EXPECT_EQ(item.GetArrangement(), 2);
    EXPECT_EQ(item.GetColorSpaceComposition(), -1);
    EXPECT_EQ(item.GetCompositionCompact(), 0);
    EXPECT_EQ(item.GetCompositionPercent(), 0);

    // First letter decides the yes/no options.
    setOption(item, "COMPCOMPACT=", "Yes please");
    EXPECT_EQ(item.GetCompositionCompact(), 1);
    setOption(item, "COMPCOMPACT=", "No");
    EXPECT_EQ(item.GetCompositionCompact(), 0);

    // None of those made a composition: the swatch is filled.
    unsigned char colour[4] = {1, 2, 3, 4};
    item.SetWidthPt(10, 1);
    item.SetHeightPt(10, 1);
    item.SetFieldAsFilterColor(colour, 0, nullptr, nullptr, nullptr);
    {
        Sheet sheet(60, 60);
        item.DrawSelf(sheet.drawer, 1);
        // 10 by 10 points at this scale are 100 pixels, all in the plain colour, which shows that
        // no composition is active.
        EXPECT_EQ(CountOf(sheet, Opaque(1, 2, 3)), 100);
    }

    // "NATIVE" gives composition with the colour's own space: its values are written, the
    // swatch is not filled.
    setOption(item, "COMPOSITION=", "NATIVE");
    // The value -1 stands both for no composition and for composition in the colour's own space,
    // so this getter cannot tell the two apart. The drawing below does.
    EXPECT_EQ(item.GetColorSpaceComposition(), -1);
    Font(item);
    Sheet sheet(60, 60);
    item.DrawSelf(sheet.drawer, 1);
    EXPECT_EQ(CountOf(sheet, Opaque(1, 2, 3)), 0);
    Sheet expected(60, 60);
    // Rectangles are given as top, left, bottom, right. Kind 0, space -1 and arrangement 2 repeat
    // what the item should hold at this point.
    Composition(expected, {0, 0, 10, 10}, colour, 0, -1, 2, "", false, item, 0);
    // Guards the comparison that follows: if the painter wrote nothing, two blank sheets would be
    // equal and the test would prove nothing.
    EXPECT_GT(expected.Inked(), 0);
    EXPECT_EQ(sheet.Bytes(), expected.Bytes());

    // A rate as a percentage scales the item and clears the rate type.
    CLayoutFilterColorItem rated(&mc, nullptr, nullptr);
    rated.SetWidthPt(40, 1);
    rated.SetHeightPt(20, 1);
    // A rate type is set first so that the next step can show it being cleared. The number 150
    // then scales 40 by 20 points to 60 by 30.
    setOption(rated, "RATE=", "Z");
    EXPECT_EQ(rated.GetRateType(), 4);
    setOption(rated, "RATE=", "150");
    EXPECT_EQ(rated.GetRateType(), 0);
    EXPECT_DOUBLE_EQ(rated.GetWidthPt(1), 60);
    EXPECT_DOUBLE_EQ(rated.GetHeightPt(1), 30);
}

// The painter takes any limit past 1000 as 1000, so the pixels show only that the limit is far
// past the distance of white from the last colour (black, about 313); the limit itself is read
// from the item.
TEST_F(ProbeSwatch, GapDeltaSaturatesAtTheIntegerLimit)
{
    CStConvertColor converter;
    SwatchWithDelta swatch(&mc, nullptr, nullptr);
    swatch.SetWidthPt(10, 1);
    swatch.SetHeightPt(10, 1);
    setOption(swatch, "GAP_WIDTH=", "3");
    struct Case
    {
        const char* value;
        int64_t delta;
        bool strip;
    };
    // A limit of 20 lies under the distance of about 313 and gives no strip. Values beyond the int
    // range must stop at INT_MAX or INT_MIN, and both of those limits give the strip, the negative
    // one too.
    for (const Case& c : {Case{"20", 20, false}, Case{"99999999999999", INT_MAX, true},
                          Case{"-99999999999999", INT_MIN, true}}) {
        SCOPED_TRACE(c.value);
        setOption(swatch, "GAP_DELTA=", c.value);
        EXPECT_EQ(swatch.Delta(), c.delta);
        Sheet sheet(20, 20);
        swatch.DrawSelf(sheet.drawer, 1);
        // With a gap of 3 the strip covers x 0 to 2, so x = 1 is inside it. x = 5 is the swatch
        // itself, and x = 10 is the first pixel to the right of the 10-pixel item, which stays
        // empty.
        EXPECT_EQ(sheet.At(1, 5), c.strip ? kBlack : kWhite);
        EXPECT_EQ(sheet.At(5, 5), kWhite);
        EXPECT_EQ(sheet.At(10, 5), Argb{});
    }
}

// A gap far larger than any integer must not overflow when it is truncated to pixels.
TEST_F(ProbeSwatch, HugeGapDrawsWithoutOverflow)
{
    survives([&] {
        item.SetWidthPt(10, 1);
        item.SetHeightPt(10, 1);
        // Forty nines are about 1e40. Converting a double that large to an integer type is
        // undefined in C++, so the value has to be limited before it becomes pixels; drawing,
        // filtering and the gap query each get to use it.
        setOption(item, "GAP_WIDTH=", std::string(40, '9'));
        setOption(item, "GAP_HEIGHT=", std::string(40, '9') + ".5");
        Sheet sheet(20, 20);
        item.DrawSelf(sheet.drawer, 1);
        TestBand band(20, 20, 3);
        item.FilterSelf({0, 0, 20, 20}, &band.rect, 3, 0, 1, nullptr, 0, 0, 0);
        (void)item.IsGapEnable();
    });
}

// ---------------------------------------------------------------- swatch: painting

TEST_F(ProbeSwatch, HiddenSwatchMeasuresWhenDrawingButNotWhenFiltering)
{
    CLayoutContainer container(&mc, nullptr);
    auto* swatch = new CLayoutFilterColorItem(&mc, &container, nullptr);
    container.AddItem(swatch);
    // The offset checks below depend on this: an item with automatic left takes its place from the
    // container's running offset and advances it by its own width when it measures itself.
    ASSERT_TRUE(swatch->IsAutoLeft());
    swatch->SetWidthPt(30, 1);
    swatch->SetHeightPt(10, 1);
    swatch->Hide();
    container.SetCurrOffsetHPt(0, 1);
    Sheet sheet(40, 20);
    swatch->DrawSelf(sheet.drawer, 1);
    // The hidden swatch paints nothing but still moves the offset from 0 to 30, so what follows it
    // keeps its place.
    EXPECT_DOUBLE_EQ(container.GetCurrOffsetHPt(1), 30);
    EXPECT_EQ(sheet.Inked(), 0);
    container.SetCurrOffsetHPt(0, 1);
    TestBand band(40, 20, 3);
    Unpaint(band);
    EXPECT_EQ(swatch->FilterSelf({0, 0, 20, 40}, &band.rect, 3, 0, 1, nullptr, 0, 0, 0), 0);
    // Filtering leaves a hidden swatch before measuring, so the offset stays at the 0 set just
    // before.
    EXPECT_DOUBLE_EQ(container.GetCurrOffsetHPt(1), 0);
    EXPECT_TRUE(Untouched(band));

    // A hidden gradient measures before it stops, in filtering too.
    auto* gradient = new CLayoutGradientItem(&mc, &container);
    container.AddItem(gradient);
    gradient->SetWidthPt(25, 1);
    gradient->SetHeightPt(10, 1);
    gradient->Hide();
    container.SetCurrOffsetHPt(0, 1);
    EXPECT_EQ(gradient->FilterSelf({0, 0, 20, 40}, &band.rect, 3, 0, 1, nullptr, 0, 0, 0), 0);
    // The gradient differs from the swatch here: hidden and filtered, it still advances the offset
    // by its width of 25.
    EXPECT_DOUBLE_EQ(container.GetCurrOffsetHPt(1), 25);
    EXPECT_TRUE(Untouched(band));
}

TEST_F(ProbeSwatch, SkipFlagIsClearedByEveryVisibleDrawAndIgnoredByFiltering)
{
    item.SetWidthPt(10, 1);
    item.SetHeightPt(10, 1);
    // Sets the flag that skips the colour fill of one draw. The steps below find out which calls
    // use it up.
    item.DisableTemporalDraw();
    // Filtering ignores the flag: the white swatch is in the band.
    TestBand band(20, 20, 3);
    Unpaint(band);
    item.FilterSelf({0, 0, 20, 20}, &band.rect, 3, 0, 1, nullptr, 0, 0, 0);
    ExpectPainted(band, {{{0, 0, 10, 10}, {255, 255, 255}}});
    // A composition draw clears it as well: the values are written, no swatch is filled.
    setOption(item, "COMPOSITION=", "RGB");
    {
        Sheet sheet(60, 60);
        item.DrawSelf(sheet.drawer, 1);
        EXPECT_GT(sheet.Inked(), 0);
        EXPECT_EQ(CountOf(sheet, kWhite), 0);
    }
    // Leave composition by resetting the item.
    item.Reset();
    // The size is given again so that the count of 100 pixels does not depend on what Reset leaves
    // in place.
    item.SetWidthPt(10, 1);
    item.SetHeightPt(10, 1);
    Sheet sheet(20, 20);
    item.DrawSelf(sheet.drawer, 1);
    // 100 white pixels show that the composition draw had already used up the flag; otherwise this
    // draw would have been skipped and the sheet left empty.
    EXPECT_EQ(CountOf(sheet, kWhite), 100);
}

// ---------------------------------------------------------------- swatch: flavors

TEST_F(ProbeSwatch, SendingWithAForeignFieldTypeAddsNothing)
{
    // A field type that is not one of the colour types makes sending a quiet no-op: the result is
    // still 0, so a caller has to count the elements to see that nothing was added.
    item.SetFieldType(19);
    CDataContainer c(&mc);
    EXPECT_EQ(item.AddFlavors(&c, {0, 0}), 0);
    EXPECT_EQ(c.CountItems(), 0);
    CLayoutGradientItem g(&mc, nullptr);
    g.SetFieldType(100);
    EXPECT_EQ(g.AddFlavors(&c, {0, 0}), 0);
    EXPECT_EQ(c.CountItems(), 0);
}

TEST_F(ProbeSwatch, PathFlavorIs256BytesHoldingTheText)
{
    item.SetFieldAsPath(*Pascal("/x/texture.tif"));
    CDataContainer c(&mc);
    EXPECT_EQ(item.AddFlavors(&c, {0, 0}), 0);
    ASSERT_EQ(c.CountItems(kPath, 0), 1);
    std::vector<char> got(512, 0);
    // Goes in as the room in the buffer and comes back as the stored length. The buffer is larger
    // than 256, so an element that was too long would show.
    unsigned int size = 512;
    ASSERT_EQ(c.GetItemIndexed(kPath, 0, 1, got.data(), &size), 0);
    EXPECT_EQ(size, 256u);
    EXPECT_EQ(text(reinterpret_cast<unsigned char*>(got.data())), "/x/texture.tif");
}

TEST_F(ProbeSwatch, ReceivingTakesTheIndexedItemAndIgnoresOtherIds)
{
    CDataContainer c(&mc);
    unsigned char first[4] = {1, 1, 1, 1}, second[4] = {2, 2, 2, 2}, other[4] = {3, 3, 3, 3};
    add(c, kCMYK, first, 4);
    add(c, kCMYK, second, 4);
    add(c, kRGB, other, 4, 1);   // id 1: not a flavor
    // Element indices start at 1 and count within one tag and id, so 2 picks the second CMYK
    // element. The RGB element has id 1 and must not be preferred or counted.
    item.ReciveFlavors(&c, 0, {0, 0}, 2);
    unsigned char kind = 0;
    EXPECT_EQ(Colour(item, &kind), std::vector<unsigned char>(4, 2));
    EXPECT_EQ(kind, 2);
    // An index past the items leaves the value.
    CLayoutFilterColorItem fresh(&mc, nullptr, nullptr);
    // There are two CMYK elements with id 0, so index 3 finds none and the new item keeps its
    // white, 0xFF in all four bytes.
    fresh.ReciveFlavors(&c, 0, {0, 0}, 3);
    EXPECT_EQ(Colour(fresh), std::vector<unsigned char>(4, 0xFF));
    // Only id 1 items: not available.
    CDataContainer ids(&mc);
    add(ids, kRGB, other, 4, 1);
    EXPECT_FALSE(fresh.IsAvailableFlavor(&ids, 0, {0, 0}));
    fresh.ReciveFlavors(&ids, 0, {0, 0}, 1);
    EXPECT_EQ(Colour(fresh), std::vector<unsigned char>(4, 0xFF));
    // A profile name alone is no flavor.
    CDataContainer nameOnly(&mc);
    char pf[64] = "Coated";
    add(nameOnly, kProfileName, pf, 64);
    // A name describes a colour but carries none, so it does not make the container acceptable. A
    // null container is likewise answered with false.
    EXPECT_FALSE(fresh.IsAvailableFlavor(&nameOnly, 0, {0, 0}));
    EXPECT_FALSE(fresh.IsAvailableFlavor(nullptr, 0, {0, 0}));
}

// A 64-byte profile name without terminator, and a shorter or longer one than 64 bytes.
TEST_F(ProbeSwatch, ForgedProfileNameFlavorsStayBounded)
{
    struct Case
    {
        std::vector<char> bytes;
        std::string name;
    };
    // The first element fills all 64 bytes with no terminator, the second is longer than the
    // field, and the third ends after 2 bytes. The name must come out as 64, 64 and 2 characters,
    // with nothing read from behind the element.
    const Case cases[] = {
        {std::vector<char>(64, 'x'), std::string(64, 'x')},
        {std::vector<char>(300, 'y'), std::string(64, 'y')},
        {std::vector<char>{'a', 'b'}, "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        survives([&] {
            CDataContainer flavors(&mc);
            add(flavors, kProfileName, c.bytes.data(), unsigned(c.bytes.size()));
            unsigned char cmyk[4] = {5, 6, 7, 8};
            add(flavors, kCMYK, cmyk, 4);
            CLayoutFilterColorItem s(&mc, nullptr, nullptr);
            s.ReciveFlavors(&flavors, 0, {0, 0}, 1);
            char out[80] = {};
            unsigned char got[4] = {};
            s.GetFieldAsFilterColor(got, nullptr, out, 80);
            // Checked by exit code, because a failed expectation in the child would not reach the
            // parent.
            if (std::string(out) != c.name || got[0] != 5)
                std::_Exit(3);
            CLayoutGradientItem g(&mc, nullptr);
            // The gradient item receives the same elements; for it the test asks just that the
            // call returns.
            g.ReciveFlavors(&flavors, 0, {0, 0}, 1);
        });
    }
}

// A "path" element shorter than its length byte claims, and an empty one.
TEST_F(ProbeSwatch, ForgedPathFlavorsStayBounded)
{
    survives([&] {
        for (unsigned size : {0u, 1u, 10u}) {
            // One byte is allocated even for size 0, as the next line writes the length byte. That
            // byte claims 255 characters at each size.
            std::vector<unsigned char> bytes(size ? size : 1, 'q');
            bytes[0] = 255;
            CDataContainer flavors(&mc);
            add(flavors, kPath, bytes.data(), size);
            CLayoutFilterColorItem s(&mc, nullptr, nullptr);
            s.ReciveFlavors(&flavors, 0, {0, 0}, 1);
            unsigned char path[256] = {};
            s.GetFieldAsPath(path);
            // The text can be no longer than the stored bytes after the length byte: 9 for 10
            // bytes, 0 for 1 byte, and 0 for an empty element.
            if (path[0] > (size ? size - 1 : 0))
                std::_Exit(3);
            CLayoutGradientItem g(&mc, nullptr);
            g.ReciveFlavors(&flavors, 0, {0, 0}, 1);
        }
    });
}

// ---------------------------------------------------------------- gradient

TEST_F(ProbeGradient, ColumnsAreClampedToTheTable)
{
    struct Case
    {
        short set;
        short kept;
    };
    // The column count indexes tables of 256 entries, so it is held within 0 to 256. Both ends of
    // the short range are tried.
    for (const Case& c : {Case{-5, 0}, Case{300, 256}, Case{32767, 256}, Case{-32768, 0},
                          Case{17, 17}}) {
        gradient.SetVisbleColumns(c.set);
        EXPECT_EQ(gradient.GetVisbleColumns(), c.kept) << c.set;
    }
    // The option has to apply the same limits as the setter, including for a number that does not
    // fit in an int.
    for (const Case& c : {Case{-3, 0}, Case{300, 256}, Case{5, 5}}) {
        setOption(gradient, "COLUMNS=", std::to_string(c.set));
        EXPECT_EQ(gradient.GetVisbleColumns(), c.kept) << c.set;
    }
    setOption(gradient, "COLUMNS=", "99999999999");
    EXPECT_EQ(gradient.GetVisbleColumns(), 256);
}

// An option value holds at most 255 characters: 128 one-digit words, or six long labels.
TEST_F(ProbeGradient, FullListsAndLongLabelsStayInTheirTables)
{
    std::string list;
    for (int k = 0; k < 128; ++k)
        list += (k ? "," : "") + std::string(1, char('0' + k % 10));
    // 128 digits and 127 commas make 255, the longest value an option can carry, and so the
    // longest list of words.
    ASSERT_EQ(list.size(), 255u);
    EXPECT_EQ(setOption(gradient, "PERCENTAGES=", list), 1);
    const auto t = Percentages();
    // The expected tone in integer arithmetic: for the word 7, (255 * 7 + 50) / 100 is 18, and 255
    // - 18 gives 237.
    for (int k = 0; k < 128; ++k)
        EXPECT_EQ(t[k], 255 - (255 * (k % 10) + 50) / 100) << k;
    // Entries past the end of the list keep their default, where entry k holds tone k.
    for (int k = 128; k < 256; ++k)
        EXPECT_EQ(t[k], k) << k;
    // Labels of 40 characters keep 15, for the tones of entries 0 to 5.
    CLayoutGradientItem labelled(&mc, nullptr);
    std::string labels;
    for (int k = 0; k < 6; ++k)
        labels += (k ? "," : "") + std::string(40, char('a' + k));
    // Six labels of 40 characters and 5 commas are 245 characters, so the option's own limit does
    // not cut them and the 15-character limit of a label is what shows.
    ASSERT_LE(labels.size(), 255u);
    EXPECT_EQ(setOption(labelled, "LPARTS=", labels), 1);
    // One length byte and 15 characters, the most a label can take.
    unsigned char label[16];
    for (int k = 0; k < 6; ++k) {
        labelled.GetVisblePart(label, k);
        EXPECT_EQ(text(label), std::string(15, char('a' + k))) << k;
    }
    // No label was given for entry 6, so the default appears: 255 less the tone, here 255 - 6 =
    // 249.
    labelled.GetVisblePart(label, 6);
    EXPECT_EQ(text(label), "249");
}

TEST_F(ProbeGradient, PercentageWordsRoundAndWrap)
{
    struct Case
    {
        const char* words;
        // Expected entries from the start of the table. Where a case lists one more than there are
        // words, the extra one checks that the default tone follows directly.
        std::vector<int> first;
    };
    // 255 - round(v * 2.55), kept in 8 bits.
    const Case cases[] = {
        {"0,50,100", {255, 127, 0, 3}},
        {"-10", {25, 1, 2}},
        {"1,99,200", {252, 3, 0xFF & (255 - 510), 3}},
        {"x,,7", {255, 237, 2}},   // words "x" and "7"; the empty one is skipped
    };
    for (const Case& c : cases) {
        // A new item for each case, since a shorter list leaves the entries behind it as they
        // were. For "-10" the tone is 255 + 26 = 281, which is 25 in 8 bits; for "200" it is 255 -
        // 510 = -255, which is 1.
        CLayoutGradientItem g(&mc, nullptr);
        setOption(g, "PERCENTAGES=", c.words);
        std::vector<unsigned char> t(256);
        g.GetVisblePercentages(t.data());
        for (size_t k = 0; k < c.first.size(); ++k)
            EXPECT_EQ(t[k], c.first[k]) << c.words << " entry " << k;
    }
}

TEST_F(ProbeGradient, DrawingModeTakesOnlyTheExactWords)
{
    // Mode 0 is also the starting mode, so the loop shows that longer, shorter, lower-case or
    // padded words select nothing else.
    for (const char* v : {"DMPX", "dmp", "DM", "", " DMP"}) {
        setOption(gradient, "DMODE=", v);
        EXPECT_EQ(gradient.GetDrawingMode(), 0) << v;
    }
    setOption(gradient, "DMODE=", "DMC");
    EXPECT_EQ(gradient.GetDrawingMode(), 1);
    setOption(gradient, "DMODE=", "DMN");
    EXPECT_EQ(gradient.GetDrawingMode(), 0);
}

TEST_F(ProbeGradient, TonesOutsideTheTableAreIgnored)
{
    const auto before = Whole();
    survives([&] {
        unsigned char colour[4] = {1, 2, 3, 4};
        // Valid tones are 0 to 255; 256 and -1 are the first values outside at each end.
        for (short index : {short(-1), short(256), short(32767), short(-32768)})
            gradient.SetColorGradient(index, colour, 0, 1, nullptr);
        unsigned char out[4] = {9, 9, 9, 9};
        unsigned char mark = 7, kind = 7;
        for (short index : {short(-1), short(256), short(32767)})
            gradient.GetColorGradient(index, out, &mark, &kind, nullptr, 0);
        // The comparison is made inside the child because a change to its copy of the gradient
        // would not be seen in the parent.
        if (Whole() != before)
            std::_Exit(3);
    });
    unsigned char colour[4] = {1, 2, 3, 4};
    // Repeated in the parent, where a difference is reported as an ordinary failure with its
    // values.
    gradient.SetColorGradient(256, colour, 0, 1, nullptr);
    EXPECT_EQ(Whole(), before);
}

TEST_F(ProbeGradient, FilteringPaintsOneRectanglePerColumn)
{
    gradient.SetTopPt(0, 1);
    gradient.SetLeftPt(0, 1);
    gradient.SetWidthPt(100, 1);
    gradient.SetHeightPt(20, 1);
    gradient.SetVisbleColumns(3);
    setOption(gradient, "PERCENTAGES=", "100,50,0");
    qorTypes::TGradient g{};
    // Each tone's first channel holds the tone's own number, so the byte found in the band tells
    // which tone was painted.
    for (int t = 0; t < 256; ++t)
        g.colors[t][0] = static_cast<uint8_t>(t);
    gradient.SetFieldAsGradient(&g, 2, nullptr, nullptr, nullptr);
    // A CMYK band whose space is kept takes the CMYK tones as they are.
    TestBand band(110, 30, 4);
    Unpaint(band);
    // The percentages 100, 50 and 0 become tones 0, 127 and 255. Three columns over 100 pixels
    // have their edges at 0, 33, 66 and 100, so the last one is a pixel wider.
    EXPECT_EQ(gradient.FilterSelf({0, 0, 30, 110}, &band.rect, 4, 0, 1, nullptr, 1, 0, 0), 0);
    ExpectPainted(band, {{{0, 0, 20, 33}, {0, 0, 0, 0}},
                         {{0, 33, 20, 66}, {127, 0, 0, 0}},
                         {{0, 66, 20, 100}, {255, 0, 0, 0}}});
    // Stop marks and labels are not filtered.
    gradient.SetDrawingMode(1);
    TestBand marks(110, 30, 4);
    Unpaint(marks);
    gradient.FilterSelf({0, 0, 30, 110}, &marks.rect, 4, 0, 1, nullptr, 1, 0, 0);
    EXPECT_TRUE(Untouched(marks));
    // No columns and no border: nothing drawn, nothing filtered.
    gradient.SetDrawingMode(0);
    gradient.SetVisbleColumns(0);
    Sheet sheet(110, 30);
    gradient.DrawSelf(sheet.drawer, 1);
    EXPECT_EQ(sheet.Inked(), 0);
    TestBand none(110, 30, 4);
    Unpaint(none);
    gradient.FilterSelf({0, 0, 30, 110}, &none.rect, 4, 0, 1, nullptr, 1, 0, 0);
    EXPECT_TRUE(Untouched(none));
}

// A column width far past 16 bits (drawing) or 32 bits (filtering) must not overflow.
TEST_F(ProbeGradient, HugeColumnWidthDoesNotOverflow)
{
    survives([&] {
        gradient.SetTopPt(0, 1);
        gradient.SetLeftPt(0, 1);
        gradient.SetWidthPt(100, 1);
        gradient.SetHeightPt(20, 1);
        gradient.SetVisbleColumns(3);
        // No pixels are checked in this test; it is enough that drawing and filtering both return.
        gradient.SetColumWidth(1e15, 1);
        Sheet sheet(110, 30);
        gradient.DrawSelf(sheet.drawer, 1);
        TestBand band(110, 30, 3);
        gradient.FilterSelf({0, 0, 30, 110}, &band.rect, 2, 0, 1, nullptr, 0, 0, 0);
    });
}

TEST_F(ProbeGradient, NegativeColumnWidthPaintsNothing)
{
    gradient.SetWidthPt(100, 1);
    gradient.SetHeightPt(20, 1);
    gradient.SetVisbleColumns(3);
    // With a negative width a column ends to the left of where it starts. Such a column must count
    // as empty and not be painted mirrored.
    gradient.SetColumWidth(-10, 1);
    Sheet sheet(110, 30);
    gradient.DrawSelf(sheet.drawer, 1);
    EXPECT_EQ(sheet.Inked(), 0);
    TestBand band(110, 30, 3);
    Unpaint(band);
    gradient.FilterSelf({0, 0, 30, 110}, &band.rect, 2, 0, 1, nullptr, 0, 0, 0);
    EXPECT_TRUE(Untouched(band));
}

TEST_F(ProbeGradient, AlternativeTagsOnlyWithBitSeven)
{
    qorTypes::TGradient g{};
    g.colors[0][0] = 77;
    // Tones 0 and 255 are the end stops of a gradient, so both carry the full mark.
    g.marks[0] = g.marks[255] = 255;
    CDataContainer c(&mc);
    add(c, kAltGradientRGB, &g, sizeof(g));
    const auto before = Whole();
    // The element is present, yet flags of 0 must leave the gradient byte for byte as it was.
    gradient.ReciveFlavors(&c, 0, {0, 0}, 1);
    EXPECT_EQ(Whole(), before);
    EXPECT_TRUE(gradient.IsAvailableFlavor(&c, 0, {0, 0}));
    gradient.ReciveFlavors(&c, 0x80, {0, 0}, 1);
    unsigned char out[4] = {};
    gradient.GetColorGradient(0, out, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(out[0], 77);
    // A gradient item typed as something else takes nothing but a path.
    CLayoutGradientItem typed(&mc, nullptr);
    typed.SetFieldType(100);
    typed.ReciveFlavors(&c, 0x80, {0, 0}, 1);
    unsigned char kind = 0;
    qorTypes::TGradient got{};
    typed.GetFieldAsGradient(&got, &kind, nullptr, 0);
    // 0xFF is the white of a new item. A value of 77 would mean that the type 100 had not kept the
    // gradient out.
    EXPECT_EQ(got.colors[0][0], 0xFF);
}

TEST_F(ProbeGradient, ShortGradientElementsSetNothing)
{
    std::vector<unsigned char> shortOne(1503, 0x11);
    survives([&] {
        // Both elements are too short to hold a gradient. They are offered to a gradient item and
        // to a swatch, as each of them reads these tags on its own.
        CDataContainer c(&mc);
        add(c, kGradientRGB, shortOne.data(), 1503);
        add(c, kAltGradientRGB, shortOne.data(), 3);
        CLayoutGradientItem g(&mc, nullptr);
        g.ReciveFlavors(&c, 0x80, {0, 0}, 1);
        CLayoutFilterColorItem s(&mc, nullptr, nullptr);
        s.ReciveFlavors(&c, 0x80, {0, 0}, 1);
    });
    CDataContainer c(&mc);
    add(c, kGradientRGB, shortOne.data(), 1503);
    gradient.ReciveFlavors(&c, 0, {0, 0}, 1);
    unsigned char out[4] = {};
    gradient.GetColorGradient(10, out, nullptr, nullptr, nullptr, 0);
    // The short element is full of 0x11, so a partial copy would show as 0x11 here; tone 10 must
    // still be white.
    EXPECT_EQ(out[0], 0xFF);
}

// ---------------------------------------------------------------- container

TEST_F(ProbeGradient, ContainerIgnoresIndexesWithoutItems)
{
    CLayoutContainer container(&mc, nullptr);
    auto* swatch = new CLayoutFilterColorItem(&mc, &container, nullptr);
    container.AddItem(swatch);
    TLayoutItemInfo info;
    // The pattern stands for "not written": an info left alone still shows 0x5A5A5A5A in its
    // index.
    std::memset(&info, 0x5A, sizeof(info));
    qorTypes::Point p{0, 0};
    // The container holds one item, so 0 is the sole valid index and 1 is the first past the end.
    for (int i : {-1, 1, 1000, INT_MIN}) {
        container.GetItemInfoByIndex(i, &info, &p);
        EXPECT_EQ(info.index, 0x5A5A5A5A) << i;
        CDataContainer flavors(&mc);
        EXPECT_EQ(container.AddFlavorsByIndex(i, &flavors, p), 0) << i;
        EXPECT_EQ(flavors.CountItems(), 0);
        EXPECT_FALSE(container.IsAvailableFlavorByIndex(i, &flavors, 0, p));
        EXPECT_EQ(container.ReciveFlavorsByIndex(i, &flavors, 0, p, 1), 0);
    }
    auto value = std::make_unique<TLayoutItemValue>();
    std::memset(value.get(), 0, sizeof(*value));
    // Nothing is expected of these two calls beyond returning, as the container has no item at
    // either index.
    container.SetItemValueByIndex(5, value.get());
    container.GetItemValueByIndex(-1, value.get());
    EXPECT_EQ(container.GetItemInfoByPosition({30000, 30000}, &info), -1);
}

TEST_F(ProbeGradient, ContainerFlavorsReachTheItems)
{
    CLayoutContainer container(&mc, nullptr);
    auto* swatch = new CLayoutFilterColorItem(&mc, &container, nullptr);
    auto* grad = new CLayoutGradientItem(&mc, &container);
    container.AddItem(swatch);
    container.AddItem(grad);
    unsigned char colour[4] = {9, 8, 7, 6};
    swatch->SetFieldAsFilterColor(colour, 0, nullptr, nullptr, nullptr);
    CDataContainer flavors(&mc);
    // The swatch's colour kind 0 is sent as an RGB element, which the next item can then receive.
    EXPECT_EQ(container.AddFlavorsByIndex(0, &flavors, {0, 0}), 0);
    EXPECT_EQ(flavors.CountItems(kRGB, 0), 1);
    EXPECT_TRUE(container.IsAvailableFlavorByIndex(1, &flavors, 0, {0, 0}));
    EXPECT_EQ(container.ReciveFlavorsByIndex(1, &flavors, 0, {0, 0}, 1), 0);
    // Receiving a plain colour turns the gradient item to type 107 and puts the four bytes into
    // its tone 0.
    EXPECT_EQ(grad->GetFieldType(), 107);
    unsigned char out[4] = {};
    grad->GetColorGradient(0, out, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 4),
              std::vector<unsigned char>(colour, colour + 4));

    // An item whose type is in no value group is not asked.
    swatch->SetFieldType(50);
    CDataContainer none(&mc);
    EXPECT_EQ(container.AddFlavorsByIndex(0, &none, {0, 0}), 0);
    EXPECT_EQ(none.CountItems(), 0);
    EXPECT_FALSE(container.IsAvailableFlavorByIndex(0, &flavors, 0, {0, 0}));
}

TEST_F(ProbeGradient, HitTestWithHostileColumnWidths)
{
    CLayoutContainer container(&mc, nullptr);
    auto* grad = new CLayoutGradientItem(&mc, &container);
    grad->SetLeftPt(10, 1);
    grad->SetTopPt(0, 1);
    grad->SetWidthPt(100, 1);
    grad->SetHeightPt(10, 1);
    container.AddItem(grad);
    // Column 0 shows tone 255 and column 1 shows tone 127; the columns after them keep the
    // default, tone k for column k.
    setOption(*grad, "PERCENTAGES=", "0,50");
    struct Case
    {
        double width;      // < 0 automatic
        short columns;
        int16_t h;
        int part;
        std::string label;
    };
    // The part is the tone of the column under the point, and the column is the distance from the
    // left edge at 10 divided by the column width. A column outside the table gives part 0 and no
    // label.
    const Case cases[] = {
        {-1, 256, 10, 255, "0"},         // first of 256 columns
        {-1, 256, 109, 255, "0"},        // column 254 of 256 (100/256 pt each)
        {-10, 4, 50, 0, ""},             // negative fixed width: column below 0
        {1e9, 4, 109, 255, "0"},         // huge width: always column 0
        {0.001, 4, 109, 0, ""},          // column far past 255
        {-1, 0, 50, 0, ""},              // no columns
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        SCOPED_TRACE(c.h);
        grad->SetVisbleColumns(c.columns);
        // The width -1 marks the automatic cases. The case of -10 must go on as a fixed width, so
        // it is kept out of this branch.
        if (c.width < 0 && c.width > -5)
            grad->SetAutoColumWidth(1);
        else
            grad->SetColumWidth(c.width, 1);
        TLayoutItemInfo info{};
        // The vertical coordinate comes first. 5 lies inside the height of 10, so the result
        // depends on the horizontal one alone.
        qorTypes::Point p{5, c.h};
        container.GetItemInfoByIndex(0, &info, &p);
        if (c.width == -1 && c.columns == 256 && c.h == 109) {
            // column = trunc(99 / (100 / 256)) = 253: tone 253, label "2".
            EXPECT_EQ(info.part, 253);
            EXPECT_EQ(text(info.partName), "2");
            continue;
        }
        EXPECT_EQ(info.part, c.part);
        EXPECT_EQ(text(info.partName), c.label);
    }
}

// ---------------------------------------------------------------- painting arguments

// The composition is compared with what the painter writes for the expected settings: CMYK
// values shown in Lab, side by side with the separator. The ink flag shows only where the
// composition space is the native one (the inks are written instead of the CMYK values).
TEST_F(ProbeSwatch, CompositionCarriesItsSettingsAndInksOnlyWhenBothSet)
{
    CStConvertColor converter;
    item.SetWidthPt(40, 1);
    item.SetHeightPt(20, 1);
    Font(item);
    unsigned char colour[4] = {1, 2, 3, 4};
    item.SetFieldAsFilterColor(colour, 2, nullptr, nullptr, nullptr);
    qorTypes::TRipInkLevels levels{};
    // Levels and names both describe two inks, so the counts agree.
    levels.count = 2;
    levels.level[0] = 128;
    levels.level[1] = 255;
    qorTypes::TRipInkColors inks{};
    inks.count = 2;
    std::strcpy(inks.shortName[0], "Cy");
    std::strcpy(inks.shortName[1], "Ma");
    item.SetInkLevels(&levels);
    item.SetInkColors(&inks);
    setOption(item, "ARRANGE=", "H");
    setOption(item, "COMPSEP=", " / ");
    struct Case
    {
        bool supported, enabled, inks;
    };
    // Support and enabling are separate switches, and the inks may be written only when both are
    // on.
    for (const Case& c : {Case{false, true, false}, Case{true, false, false},
                          Case{true, true, true}}) {
        SCOPED_TRACE(testing::Message() << c.supported << c.enabled);
        item.SetInkSupported(c.supported);
        item.SetInkEnable(c.enabled);
        struct Space
        {
            const char* word;
            short space;
        };
        for (const Space& k : {Space{"LAB", 3}, Space{"NATIVE", -1}}) {
            SCOPED_TRACE(k.word);
            setOption(item, "COMPOSITION=", k.word);
            Sheet sheet(200, 40);
            item.DrawSelf(sheet.drawer, 1);
            Sheet expected(200, 40);
            // Arrangement 1 is what ARRANGE= sets for "H". The rectangle is the item's 20 by 40 in
            // the order top, left, bottom, right.
            Composition(expected, {0, 0, 20, 40}, colour, 2, k.space, 1, " / ", c.inks, item,
                        0);
            // The same drawing with the ink flag turned round, used as the opposite answer in the
            // checks below.
            Sheet other(200, 40);
            Composition(other, {0, 0, 20, 40}, colour, 2, k.space, 1, " / ", !c.inks, item,
                        0);
            EXPECT_GT(expected.Inked(), 0);
            EXPECT_EQ(sheet.Bytes(), expected.Bytes());
            // In Lab the flag changes nothing, so both references equal the sheet. In the native
            // space they differ, which proves that the item passed on the right flag.
            EXPECT_EQ(sheet.Bytes() == other.Bytes(), k.space != -1);
        }
    }
    EXPECT_EQ(item.GetArrangement(), 1);
}

TEST_F(ProbeGradient, ColumnPaintersGetTheToneOfTheirColumn)
{
    gradient.SetTopPt(0, 1);
    gradient.SetLeftPt(0, 1);
    gradient.SetWidthPt(100, 1);
    gradient.SetHeightPt(20, 1);
    gradient.SetVisbleColumns(2);
    setOption(gradient, "PERCENTAGES=", "100,20");   // tones 0 and 204
    unsigned char c0[4] = {1, 1, 1, 1}, c204[4] = {2, 2, 2, 2};
    // The mark of 1 makes both tones stops, which the drawing in mode 1 below relies on.
    gradient.SetColorGradient(0, c0, 0, 1, nullptr);
    gradient.SetColorGradient(204, c204, 0, 1, nullptr);
    Font(gradient);
    const qorTypes::Rect first{0, 0, 20, 50}, second{0, 50, 20, 100};

    // Labels of the tones, written at each column.
    gradient.SetDrawingMode(2);
    {
        Sheet sheet(110, 30);
        gradient.DrawSelf(sheet.drawer, 1);
        Sheet expected(110, 30);
        char font[] = "Arial";
        const qorTypes::RGBColor black{0, 0, 0};
        // A label is 255 less the tone of its column: 255 for tone 0 and 51 for tone 204.
        ULayoutFilterColorDrawer::Draw1Parts(expected.drawer, first, *Pascal("255"), font, 0,
                                             12, 0, black);
        ULayoutFilterColorDrawer::Draw1Parts(expected.drawer, second, *Pascal("51"), font, 0,
                                             12, 0, black);
        EXPECT_GT(expected.Inked(), 0);
        EXPECT_EQ(sheet.Bytes(), expected.Bytes());
    }

    // Both tones are stops: both columns black.
    gradient.SetDrawingMode(1);
    {
        Sheet sheet(110, 30);
        gradient.DrawSelf(sheet.drawer, 1);
        EXPECT_EQ(sheet.At(10, 10), kBlack);
        EXPECT_EQ(sheet.At(60, 10), kBlack);
        // Two columns of 50 by 20 pixels are 2000, and the equal ink count below shows that
        // nothing else was drawn.
        EXPECT_EQ(CountOf(sheet, kBlack), 2000);
        EXPECT_EQ(sheet.Inked(), 2000);
    }

    gradient.SetDrawingMode(0);
    {
        Sheet sheet(110, 30);
        gradient.DrawSelf(sheet.drawer, 1);
        EXPECT_EQ(CountOf(sheet, Opaque(1, 1, 1)), 1000);
        EXPECT_EQ(CountOf(sheet, Opaque(2, 2, 2)), 1000);
        // Pixels 49 and 50 lie on either side of the column edge, so a gap or an overlap of one
        // pixel would show.
        EXPECT_EQ(sheet.At(49, 10), Opaque(1, 1, 1));
        EXPECT_EQ(sheet.At(50, 10), Opaque(2, 2, 2));
    }

    // The skip flag drops the colour columns of one draw, not the labels of another mode.
    gradient.DisableTemporalDraw();
    {
        Sheet sheet(110, 30);
        gradient.DrawSelf(sheet.drawer, 1);
        EXPECT_EQ(sheet.Inked(), 0);
        // The flag lasts for one draw: the same call right after the empty one paints both columns
        // in full.
        gradient.DrawSelf(sheet.drawer, 1);
        EXPECT_EQ(CountOf(sheet, Opaque(1, 1, 1)) + CountOf(sheet, Opaque(2, 2, 2)), 2000);
    }

    // Compositions per column, each with its column's colour and tone.
    setOption(gradient, "COMPOSITION=", "RGB");
    {
        Sheet sheet(110, 60);
        gradient.DrawSelf(sheet.drawer, 1);
        Sheet expected(110, 60);
        // The last argument is the column's tone, 0 here and 204 for the second column, next to
        // that tone's own colour.
        Composition(expected, first, c0, 0, 0, 2, "", false, gradient, 0);
        Composition(expected, second, c204, 0, 0, 2, "", false, gradient, 204);
        EXPECT_GT(expected.Inked(), 0);
        EXPECT_EQ(sheet.Bytes(), expected.Bytes());
        EXPECT_EQ(CountOf(sheet, Opaque(2, 2, 2)), 0);
    }
    // ... and none filtered.
    TestBand band(110, 30, 3);
    Unpaint(band);
    gradient.FilterSelf({0, 0, 30, 110}, &band.rect, 2, 0, 1, nullptr, 0, 0, 0);
    EXPECT_TRUE(Untouched(band));
}

TEST_F(ProbeGradient, OneToneWithoutConverterAndBlanking)
{
    unsigned char cmyk[4] = {10, 20, 30, 40};
    char name[] = "Given";
    // Field type 107 (RGB): a CMYK colour is converted when it can be, else stored as given.
    gradient.SetColorGradient(5, cmyk, 2, 0, name);
    unsigned char out[4] = {};
    // Both start at 9, a value the getter should not return, so the 0 found later must have been
    // written by it.
    unsigned char mark = 9, kind = 9;
    char got[65] = {};
    gradient.GetColorGradient(5, out, &mark, &kind, got, 65);
    // The kind read back is that of the item and not the 2 that was passed in. The colour bytes
    // are left unchecked, because they depend on whether a conversion was possible.
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(mark, 0);
    EXPECT_STREQ(got, "Given");
    EXPECT_EQ(gradient.GetModeUse(), 0);
    // Tone 255 keeps its stop with mark 0; any tone gets one with a non-zero mark.
    gradient.SetColorGradient(255, cmyk, 0, 0, nullptr);
    gradient.GetColorGradient(255, out, &mark, nullptr, nullptr, 0);
    EXPECT_EQ(mark, 255);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 4),
              std::vector<unsigned char>(cmyk, cmyk + 4));
    gradient.SetColorGradient(9, cmyk, 0, 7, nullptr);
    // The mark is stored as on or off: 7 comes back as 255.
    gradient.GetColorGradient(9, out, &mark, nullptr, nullptr, 0);
    EXPECT_EQ(mark, 255);
    // A name longer than 64 characters empties the item's name.
    std::string longName(65, 'L');
    // The name belongs to the whole item, so setting a single tone with a name of 65 characters
    // also wipes the "Given" stored earlier through tone 5.
    gradient.SetColorGradient(9, cmyk, 0, 1, &longName[0]);
    gradient.GetColorGradient(9, out, nullptr, nullptr, got, 65);
    EXPECT_STREQ(got, "");

    // Blanking: white, end stops only, type 107; the mode stays.
    gradient.SetFieldAsPath(*Pascal("/t.tif"));
    // Makes sure that the path has switched the mode to 1; without that, the later check that
    // blanking keeps the mode would say nothing.
    ASSERT_EQ(gradient.GetModeUse(), 1);
    gradient.SetFieldBlank();
    EXPECT_EQ(gradient.GetFieldType(), 107);
    EXPECT_EQ(gradient.GetModeUse(), 1);
    qorTypes::TGradient g{};
    gradient.GetFieldAsGradient(&g, &kind, nullptr, 0);
    for (int t = 0; t < 256; ++t) {
        EXPECT_EQ(g.marks[t], (t == 0 || t == 255) ? 255 : 0) << t;
        EXPECT_EQ(g.colors[t][2], 0xFF) << t;
    }
}

TEST_F(ProbeGradient, ContainerValuesByGroup)
{
    CLayoutContainer container(&mc, nullptr);
    auto* swatch = new CLayoutFilterColorItem(&mc, &container, nullptr);
    auto* grad = new CLayoutGradientItem(&mc, &container);
    container.AddItem(swatch);
    container.AddItem(grad);
    auto value = std::make_unique<TLayoutItemValue>();
    std::memset(value.get(), 0, sizeof(*value));
    // 11 bytes are the length byte and the 10 characters of the path. The structure was zeroed
    // before, so its other members hold no stray values.
    std::memcpy(value->text, Pascal("/pic/x.tif").bytes, 11);

    // Path type: the text becomes the path and the mode 1.
    swatch->SetFieldType(130);
    container.SetItemValueByIndex(0, value.get());
    EXPECT_EQ(swatch->GetModeUse(), 1);
    auto out = std::make_unique<TLayoutItemValue>();
    // Cleared before each read, so the text found afterwards can only have come from the item.
    std::memset(out.get(), 0, sizeof(*out));
    container.GetItemValueByIndex(0, out.get());
    EXPECT_EQ(text(out->text), "/pic/x.tif");

    // Text-like type on a gradient item: the text is the field's text.
    grad->SetFieldType(19);
    // Copies the length byte and 5 letters over the start of the path. The end of the old text is
    // still behind them, and the length byte keeps it out.
    std::memcpy(value->text, Pascal("hello").bytes, 6);
    container.SetItemValueByIndex(1, value.get());
    std::memset(out.get(), 0, sizeof(*out));
    container.GetItemValueByIndex(1, out.get());
    EXPECT_EQ(text(out->text), "hello");

    // Item info of a swatch: name and type, no part.
    swatch->SetFieldName(*Pascal("Colour 1"));
    swatch->SetFieldType(102);
    TLayoutItemInfo info{};
    qorTypes::Point p{1, 1};
    container.GetItemInfoByIndex(0, &info, &p);
    EXPECT_EQ(info.classID, 0x4C494320u);
    EXPECT_EQ(info.fieldType, 102);
    EXPECT_EQ(text(info.fieldName), "Colour 1");
    // Parts exist in gradients, where each column is one; a swatch reports part 0 with an empty
    // name.
    EXPECT_EQ(info.part, 0);
    EXPECT_EQ(info.partName[0], 0);
}

// Positions and sizes whose pixel sums pass 32 bits (a layout file's "LEFT=" of -1e12 and
// "WIDTH=" of 1e12 points, or 1.5e9 each) must not overflow while the item measures itself.
TEST_F(ProbeSwatch, HugeItemSizesMeasureWithoutOverflow)
{
    struct Case
    {
        const char* what;
        double position, size;
        bool gradientItem, filter;
    };
    const Case cases[] = {
        {"swatch drawn, sums past 32 bits", 1.5e9, 1.5e9, false, false},
        {"swatch filtered, sums past 32 bits", 1.5e9, 1.5e9, false, true},
        {"gradient drawn, sums past 32 bits", 1.5e9, 1.5e9, true, false},
        {"gradient filtered, sums past 32 bits", 1.5e9, 1.5e9, true, true},
        {"swatch drawn, 1e12", 1e12, 1e12, false, false},
        {"gradient filtered, 1e12", 1e12, 1e12, true, true},
        {"swatch drawn, -1e12", -1e12, 1e12, false, false},
        {"swatch drawn, sums below 32 bits", -1.5e9, -1.5e9, false, false},
        {"gradient drawn, sums below 32 bits", -1.5e9, -1.5e9, true, false},
        {"swatch filtered, sums below 32 bits", -1.5e9, -1.5e9, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has a child of its own, so a fault in one does not keep the others from
        // running.
        survives([&] {
            // Holds either kind of item. Drawing, filtering and deletion all go through the base
            // class, so they rely on its virtual functions and destructor.
            std::unique_ptr<CLayoutFilterColorItem> e;
            if (c.gradientItem) {
                auto* g = new CLayoutGradientItem(&mc, nullptr);
                // With four columns the column arithmetic works on the huge values as well, and
                // not just the measuring of the item.
                g->SetVisbleColumns(4);
                e.reset(g);
            } else {
                e.reset(new CLayoutFilterColorItem(&mc, nullptr, nullptr));
            }
            // Position and size are the same on both axes. 1.5e9 fits in 32 bits by itself, but
            // the far edge at 3e9 is past 2147483647; the negative cases reach -3e9, below the
            // lower limit.
            e->SetTopPt(c.position, 1);
            e->SetLeftPt(c.position, 1);
            e->SetWidthPt(c.size, 1);
            e->SetHeightPt(c.size, 1);
            if (c.filter) {
                TestBand band(20, 20, 3);
                e->FilterSelf({0, 0, 20, 20}, &band.rect, 3, 0, 1, nullptr, 0, 0, 0);
            } else {
                Sheet sheet(20, 20);
                e->DrawSelf(sheet.drawer, 1);
            }
        });
    }
}

TEST_F(ProbeGradient, BordersWiderThanTheColumnsFilterNothing)
{
    gradient.SetWidthPt(30, 1);
    gradient.SetHeightPt(20, 1);
    gradient.SetVisbleColumns(3);
    gradient.SetBorderWidthPt(6, 1);   // each column 10 wide, inset 6 on both sides
    // The white columns go into an RGB band.
    TestBand band(40, 30, 3);
    Unpaint(band);
    // An inset of 6 from both sides of a 10-pixel column puts its right edge left of its left
    // edge, so there is nothing to fill.
    gradient.FilterSelf({0, 0, 30, 40}, &band.rect, 2, 0, 1, nullptr, 0, 0, 0);
    EXPECT_TRUE(Untouched(band));
    gradient.SetBorderWidthPt(0, 1);
    gradient.SetBorderHeightPt(10, 1);   // top + 10 is not above top + 20 - 10
    // The band needs no new Unpaint, as the check before has just shown it untouched. An inset of
    // 10 from both ends of a height of 20 leaves no rows.
    gradient.FilterSelf({0, 0, 30, 40}, &band.rect, 2, 0, 1, nullptr, 0, 0, 0);
    EXPECT_TRUE(Untouched(band));
    gradient.SetBorderHeightPt(2, 1);
    gradient.SetBorderWidthPt(2, 1);
    // With an inset of 2 the second column, 10 to 20, is filled from 12 to 18, and the rows run
    // from 2 to 18. The frame between the columns stays unpainted.
    gradient.FilterSelf({0, 0, 30, 40}, &band.rect, 2, 0, 1, nullptr, 0, 0, 0);
    const std::vector<uint8_t> white{255, 255, 255};
    ExpectPainted(band, {{{2, 2, 18, 8}, white}, {{2, 12, 18, 18}, white},
                         {{2, 22, 18, 28}, white}});
}
