// ProbeLayoutFillersTest.cpp (qorOlderLayer tests)
// Outside probes of the coloration, mask and image-data fillers: hostile order tables,
// colour-library fields of odd sizes and old types, ink sets past their bounds, odd field
// types and every blend method.

#include "CColoration.h"
#include "CColorationItem.h"
#include "CLayoutBody.h"
#include "CLayoutFieldItem.h"
#include "CLayoutFillData.h"
#include "CLayoutFillFromColoration.h"
#include "CLayoutFillFromIData.h"
#include "CLayoutFillMaskFromColoration.h"
#include "CLayoutFilterColorItem.h"
#include "CLayoutGradientItem.h"
#include "CLayoutItem.h"
#include "CountingController.h"
#include "FillersFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace fillers;

// Adds one helper to the shared fixture, which supplies the coloration, the body and the makers of
// fields, gradients and swatches used below. Most tests follow one pattern: prepare an item or its
// library entries, add elements to the body, run a filler in one direction, then check the
// elements or the item. Many also check that the coloration's list is left unlocked.
class ProbeFillers : public FillersTest
{
protected:
    // Stores one colour-library entry on an item. Length and type are passed on separately and
    // unchecked, which lets the tests store pairs that do not match, such as a type 13 of 2 bytes.
    // The const_cast is there because the setter takes a plain char pointer.
    void setLib(CColorationItem* it, const std::string& name, const void* value, long length,
                unsigned char type)
    {
        // A fatal assertion needs a void function and returns only from this helper, so the
        // calling test runs on after a failure here.
        ASSERT_EQ(it->SetColorLibFieldData(static_cast<char*>(const_cast<void*>(value)), length,
                                           Pascal(name), type),
                  0);
    }
};

// ---- Record lookup ------------------------------------------------------------------------------

TEST_F(ProbeFillers, OrderEntriesOutsideTheItemsFailWithoutKeepingTheListLocked)
{
    // The table starts as the identity, so each entry not overwritten below still maps a record to
    // the item of the same number. SetOrder is given a full table of kOrderSize entries.
    int order[CLayoutBody::kOrderSize];
    for (int i = 0; i < CLayoutBody::kOrderSize; ++i)
        order[i] = i;
    // Three bad targets: one past the items, one negative, and the lowest int, which would
    // overflow if it were negated or decremented.
    order[3] = 1000;
    order[4] = -5;
    order[5] = INT_MIN;
    body->SetOrder(order);
    CLayoutFieldItem* number = field("ChannelNo", 4);
    CLayoutFillFromColoration filler(coloration.get());
    CLayoutFillMaskFromColoration mask(coloration.get());
    // Indexes 3, 4 and 5 lie inside the table but lead to the bad targets, while INT_MIN is itself
    // outside the table. The lock is checked on each pass because an early failure return that
    // skipped the unlock would block later work on the list.
    for (int index : {3, 4, 5, INT_MIN}) {
        SCOPED_TRACE(index);
        EXPECT_FALSE(filler.FillData(index, body.get(), 0));
        EXPECT_FALSE(filler.FillData(index, body.get(), 1));
        EXPECT_FALSE(mask.FillData(index, body.get(), 0));
        EXPECT_FALSE(coloration->IsLocked());
    }
    // The mapped entries still work: record 2 is item 2.
    ASSERT_TRUE(filler.FillData(2, body.get(), 0));
    EXPECT_EQ(number->GetFieldAsShort(), 102);
}

TEST_F(ProbeFillers, AnyNonZeroDirectionStores)
{
    // Direction 0 fills the fields from the item and any other value stores the fields into the
    // item. The cases would catch a filler that tested for exactly 1 or for a positive number.
    CLayoutFieldItem* opacity = field("Opacity", 4);
    CLayoutFillFromColoration filler(coloration.get());
    struct Case { int direction; short value; };
    for (const Case& c : {Case{-1, 90}, Case{2, 91}, Case{INT_MIN, 92}}) {
        SCOPED_TRACE(c.direction);
        // Each case has its own value, so a match proves that this pass stored it and not that an
        // earlier pass left it behind.
        opacity->SetFieldAsShort(c.value);
        ASSERT_TRUE(filler.FillData(1, body.get(), c.direction));
        EXPECT_EQ(item(1)->GetOpacity(), c.value);
        EXPECT_EQ(opacity->GetFieldAsShort(), c.value);     // fields keep their values
    }
}

TEST_F(ProbeFillers, OrderFieldFollowsItsTypeOverManyRecords)
{
    // "__Order" shows the unmapped index by the field's type; low bits for the narrow ones.
    for (int i = 8; i < 300; ++i) {
        if (!coloration->NewItem(nullptr))
            break;
    }
    // NewItem may return null before 300 items exist, which ends the loop above early. The test is
    // then skipped, because record 299 would have no item. An index above 255 is needed to show
    // the cut to a byte.
    if (coloration->CountItems() < 300)
        GTEST_SKIP() << "the coloration holds " << coloration->CountItems() << " items";
    CLayoutFieldItem* byte = field("__Order", 3);
    CLayoutFieldItem* ushort = field("__Order", 5);
    CLayoutFieldItem* ulong = field("__Order", 9);
    CLayoutFieldItem* flt = field("__Order", 12);
    CLayoutFieldItem* text = field("__Order", 19);
    CLayoutFieldItem* flag = field("__Order", 2);
    CLayoutFillFromColoration filler(coloration.get());
    ASSERT_TRUE(filler.FillData(299, body.get(), 0));
    // 299 is 0x12B, so its low byte is 0x2B, or 43. The wider types below hold 299 whole.
    EXPECT_EQ(byte->GetFieldAsByte(), 299 & 0xFF);
    EXPECT_EQ(ushort->GetFieldAsUShort(), 299);
    EXPECT_EQ(ulong->GetFieldAsULong(), 299u);
    EXPECT_FLOAT_EQ(flt->GetFieldAsFloat(), 299.0f);
    EXPECT_EQ(textOf(text), "299");
    // The index is not turned into a truth value: 299 is neither zero nor even, yet the boolean
    // field stays false.
    EXPECT_FALSE(flag->GetFieldAsBoolean());
    EXPECT_FALSE(coloration->IsLocked());
}

// ---- Colour-library fields ------------------------------------------------------------------------

TEST_F(ProbeFillers, LibraryFieldsOfOldTypesAndOddLengths)
{
    CColorationItem* it = item(0);
    // Larger than the highest signed 32-bit value, so a path that went through a signed long would
    // show a negative number.
    const uint32_t u32 = 4000000000u;
    const uint16_t u16 = 0xBEEF;
    const int32_t s32 = -123456;
    const double d = -2.75;
    const unsigned char one = 0xAB;
    setLib(it, "ULong", &u32, 4, 9);            // type 9 with 4 bytes stays 9
    setLib(it, "Upgraded", &u16, 2, 9);         // type 9 of 2 bytes reads as 13: too short
    setLib(it, "OldLong", &s32, 4, 6);          // type 6 of 4 bytes reads as 8
    setLib(it, "Byte", &one, 1, 3);
    // The pointer is valid but the length is 0, so reading even one byte would go past the stored
    // entry.
    setLib(it, "NoByte", &one, 0, 3);
    setLib(it, "NoBool", &one, 0, 2);
    setLib(it, "EmptyText", "", 0, 19);
    setLib(it, "Double", &d, 8, 13);
    // Only the first four bytes take part in the time value; the reference field further down is
    // built from the same four. The trailing nines would show up if more were read.
    const unsigned char seven[7] = {0x05, 0x00, 0x00, 0x2C, 9, 9, 9};
    setLib(it, "ShortDouble", seven, 7, 13);   // type 13 of 7 bytes reads as 17, a time
    setLib(it, "Unknown", &s32, 4, 77);         // not a field type: sets nothing

    CLayoutFieldItem* ulong = field("ULong", 9);
    CLayoutFieldItem* upgraded = field("Upgraded", 13);
    CLayoutFieldItem* oldLong = field("OldLong", 8);
    CLayoutFieldItem* byte = field("Byte", 3);
    CLayoutFieldItem* noByte = field("NoByte", 3);
    CLayoutFieldItem* noBool = field("NoBool", 2);
    CLayoutFieldItem* emptyText = field("EmptyText", 19);
    CLayoutFieldItem* dbl = field("Double", 13);
    CLayoutFieldItem* shortDouble = field("ShortDouble", 13);
    CLayoutFieldItem* unknown = field("Unknown", 8);
    // These fields get a text first, so that a blank afterwards proves the fill cleared them.
    // Without it, a field that was never touched would look the same.
    for (CLayoutFieldItem* f : {upgraded, noByte, noBool, shortDouble, unknown})
        f->SetFieldAsString(Pascal("x"));
    // What the typed setters show for the values, on fields outside the container.
    CLayoutFieldItem refULong(&controller, nullptr);
    refULong.SetFieldType(9);
    refULong.SetFieldAsULong(u32);
    CLayoutFieldItem refTime(&controller, nullptr);
    refTime.SetFieldType(13);
    uint32_t packed = 0;
    // Copied with memcpy because a byte array need not be aligned for a 32-bit read.
    std::memcpy(&packed, seven, 4);
    refTime.SetFieldAsTime(packed);
    CLayoutFillFromColoration filler(coloration.get());
    ASSERT_TRUE(filler.FillData(0, body.get(), 0));
    EXPECT_EQ(textOf(ulong), textOf(&refULong));
    EXPECT_EQ(ulong->GetFieldAsULong(), refULong.GetFieldAsULong());
    EXPECT_EQ(oldLong->GetFieldAsLong(), -123456);
    EXPECT_EQ(byte->GetFieldAsByte(), 0xAB);
    EXPECT_DOUBLE_EQ(dbl->GetFieldAsDouble(), -2.75);
    EXPECT_EQ(textOf(emptyText), "");
    // Too short for their types, or of no known type: blanked by the walk, then left.
    EXPECT_EQ(textOf(upgraded), "");
    EXPECT_EQ(textOf(noByte), "");
    EXPECT_EQ(textOf(noBool), "");
    EXPECT_EQ(textOf(shortDouble), textOf(&refTime));
    // Guards the comparison above: two blank texts would also be equal, so the shown time must not
    // be empty.
    EXPECT_NE(textOf(shortDouble), "");
    EXPECT_EQ(textOf(unknown), "");
    EXPECT_FALSE(coloration->IsLocked());
}

TEST_F(ProbeFillers, LibraryGradientsNeedAllTheirBytes)
{
    CColorationItem* it = item(0);
    // The first 1024 bytes are 256 entries of four bytes, where entry t starts with t and 9.
    // Offsets 1024 and 1279 then get 255, and the rest stays zero.
    std::vector<unsigned char> ramp(1504, 0);
    for (int t = 0; t < 256; ++t) {
        ramp[4 * t] = static_cast<unsigned char>(t);
        ramp[4 * t + 1] = 9;
    }
    ramp[1024] = ramp[1024 + 255] = 255;
    setLib(it, "Ramp", ramp.data(), 1504, 113);
    // The same data one byte short. The entry must be refused whole, not shown as far as it goes.
    setLib(it, "Cut", ramp.data(), 1503, 113);
    CLayoutGradientItem* whole = gradient("Ramp", 107);
    CLayoutGradientItem* cut = gradient("Cut", 107);
    CLayoutFillFromColoration filler(coloration.get());
    ASSERT_TRUE(filler.FillData(0, body.get(), 0));
    qorTypes::TGradient shown{};
    unsigned char kind = 0;
    whole->GetFieldAsGradient(&shown, &kind, nullptr, 0);
    // The library entry has type 113 while the field was made with 107, so the kind comes from the
    // entry: 113 - 107 = 6.
    EXPECT_EQ(kind, 6);
    EXPECT_EQ(shown.colors[200][0], 200);
    EXPECT_EQ(shown.colors[200][1], 9);
    qorTypes::TGradient blank{};
    cut->GetFieldAsGradient(&blank, &kind, nullptr, 0);
    // Entry 200 would start with 200 if the short data had been used. Any other value passes, so
    // the test does not fix what a blank gradient looks like.
    EXPECT_NE(blank.colors[200][0], 200);
}

TEST_F(ProbeFillers, LongLibraryNamesKeepTheirSuffixWithinAPascalString)
{
    // A Pascal string of 255 characters, and one whose length byte claims more than stored.
    CColorationItem* it = item(0);
    // The text already fills a Pascal string. Opacity 64 asks for a suffix as well (64 x 100 / 255
    // is about 25, so "-25%"), which would make 259 characters and overflow the length byte.
    std::string full(255, 'N');
    std::vector<unsigned char> value(256);
    value[0] = 255;
    std::memcpy(value.data() + 1, full.data(), 255);
    setLib(it, "Name", value.data(), 256, 19);
    CLayoutFieldItem* name = field("Name", 19);
    CLayoutFillFromColoration filler(coloration.get());
    it->SetOpacity(64);
    ASSERT_TRUE(filler.FillData(0, body.get(), 0));
    const std::string shown = textOf(name);
    EXPECT_LE(shown.size(), 255u);
    // Only the first 200 characters are compared, which leaves open where the name is cut to make
    // room for the suffix.
    EXPECT_EQ(shown.substr(0, 200), full.substr(0, 200));

    // Stored 4 bytes with length byte 200: the text is cut to the 3 stored characters.
    setLib(it, "Name", "\xC8" "Abc", 4, 19);
    // Full opacity adds no suffix, so the text can be compared exactly. The literal above is split
    // because A, b and c are hex digits and would otherwise be read as part of the \xC8 escape.
    it->SetOpacity(255);
    ASSERT_TRUE(filler.FillData(0, body.get(), 0));
    EXPECT_EQ(textOf(name), "Abc");
}

TEST_F(ProbeFillers, NamePercentRoundsHalfAwayFromZero)
{
    CColorationItem* it = item(0);
    setLib(it, "Name", "\x03" "Red", 4, 19);
    CLayoutFieldItem* name = field("Name", 19);
    CLayoutFillFromColoration filler(coloration.get());
    struct Case { short opacity; const char* expected; };
    // p = o x 100 / 255: 254 -> 99.6 -> 100, 2 -> 0.78 -> 1, 1 -> 0.39 -> 0, 51 -> 20.
    const Case cases[] = {{254, "Red-100%"}, {2, "Red-1%"}, {1, "Red-0%"}, {51, "Red-20%"}};
    // Opacity 254 rounds to 100 and still gets a suffix, while 255 in the test before gets none:
    // the raw opacity decides whether there is a suffix, not the rounded percentage.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opacity);
        it->SetOpacity(c.opacity);
        ASSERT_TRUE(filler.FillData(0, body.get(), 0));
        EXPECT_EQ(textOf(name), c.expected);
    }
}

TEST_F(ProbeFillers, NamedRowsComeBeforeTheLibraryAndTextureChannelsSkipIt)
{
    CColorationItem* it = item(0);
    it->SetOpacity(77);
    // The library entry shares its name with a built-in row but holds a text, so the value shown
    // tells which of the two sources answered.
    setLib(it, "Opacity", "\x04" "lib!", 5, 19);
    const int16_t libShort = 321;
    setLib(it, "Visible", &libShort, 2, 4);
    // A row matches on name and type together. The same name with type 19 misses the row and falls
    // through to the library.
    CLayoutFieldItem* asShort = field("Opacity", 4);       // handled by its row
    CLayoutFieldItem* asText = field("Opacity", 19);       // not the row's type: library
    CLayoutFieldItem* visible = field("Visible", 4);
    CLayoutFillFromColoration filler(coloration.get());
    ASSERT_TRUE(filler.FillData(0, body.get(), 0));
    EXPECT_EQ(asShort->GetFieldAsShort(), 77);
    EXPECT_EQ(textOf(asText), "lib!");
    EXPECT_EQ(visible->GetFieldAsShort(), 321);
    // On a Texture channel only "Name" is special; the library is not consulted.
    it->SetChannelMethod(6);
    // The same fields are filled a second time, so the library values from the first fill must be
    // cleared and not merely left alone. The opacity row keeps working.
    ASSERT_TRUE(filler.FillData(0, body.get(), 0));
    EXPECT_EQ(textOf(asText), "");
    EXPECT_EQ(visible->GetFieldAsShort(), 0);
    EXPECT_EQ(asShort->GetFieldAsShort(), 77);
}

TEST_F(ProbeFillers, LongTextsStayWithinTheirFields)
{
    // Comments of 255 characters fill a whole Pascal string; a 40-character channel name
    // stored into a 33-byte name is cut; a profile name of 63 characters shows whole.
    CColorationItem* it = item(4);
    std::string long255(255, 'c');
    it->SetComments(const_cast<char*>(long255.c_str()));
    std::string profile(63, 'p');
    // The item's own colour space is passed back in, so only the profile name changes.
    it->SetChannelColorProfile(it->GetChannelColorSpace(), const_cast<char*>(profile.c_str()));
    CLayoutFieldItem* note = field("Comments", 19);
    CLayoutFieldItem* name = field("ChannelName", 19);
    CLayoutFieldItem* prof = field("ProfileName", 19);
    CLayoutFillFromColoration filler(coloration.get());
    ASSERT_TRUE(filler.FillData(4, body.get(), 0));
    EXPECT_EQ(textOf(note), long255);
    // The expected text is read back from the item, so the field is compared with what the item
    // holds.
    char back[256] = {};
    it->GetChannelColorProfile(back, sizeof back);
    EXPECT_EQ(textOf(prof), std::string(back));

    name->SetFieldAsString(Pascal(std::string(40, 'n')));
    note->SetFieldAsString(Pascal(std::string(255, 'd')));
    ASSERT_TRUE(filler.FillData(4, body.get(), 1));
    unsigned char stored[256] = {};
    it->GetChannelName(stored);
    // A 33-byte name is one length byte and at most 32 characters.
    EXPECT_LE(stored[0], 32);
    // Built from the stored length, so the check accepts any cut within the limit as long as the
    // characters kept are the right ones.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(stored + 1), stored[0]),
              std::string(stored[0], 'n'));
    char comments[300] = {};
    it->GetComments(comments, sizeof comments);
    EXPECT_EQ(std::string(comments), std::string(255, 'd'));
    EXPECT_FALSE(coloration->IsLocked());
}

// ---- Colours over every blend method ---------------------------------------------------------------

TEST_F(ProbeFillers, StoringColoursOverEveryMethod)
{
    // One store of a swatch into an item: the method set before it, the swatch's type, and what
    // should be found afterwards.
    struct Case
    {
        short method;
        unsigned char type;         // the swatch's field type
        bool stored;                // a colour of a colour type is stored
        short expectedMethod;       // -1: the method read before the store
    };
    const Case cases[] = {
        {0, 100, true, -1}, {1, 100, true, 3},  {2, 102, true, -1}, {3, 100, true, 3},
        {4, 100, true, 4},  {5, 100, true, -1}, {6, 100, true, 3},  {99, 100, true, -1},
        // Not a colour type: nothing stored, opacity kept, but the method still changes.
        {6, 19, false, 3},  {1, 120, false, 3}, {4, 0, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "method " << c.method << " type " << int(c.type));
        // Each case adds its own swatch under the same name, so the body is emptied first.
        // Otherwise the swatches of earlier cases would be stored too.
        body->Empty();
        CColorationItem* it = item(0);
        unsigned char before[4] = {1, 2, 3, 4};
        it->SetChannelColor(before, 0, nullptr, 0);
        it->SetChannelMethod(c.method);
        // Read back after setting and before the fill, because the item may not keep an odd method
        // such as 99 as given. A case of -1 means that the store leaves this value alone.
        const short expectedMethod = c.expectedMethod < 0 ? it->GetChannelMethod()
                                                          : c.expectedMethod;
        // Neither 0 nor 255, so the checks can tell an opacity that was kept (40) from one that
        // the store set to 255.
        it->SetOpacity(40);
        CLayoutFilterColorItem* sw = swatch("Color", 100);
        unsigned char colour[4] = {11, 22, 33, 44};
        // Colour types run from 100 to 106 and the kind is the distance from 100: type 102 gives
        // kind 2. Types 19, 120 and 0 fall outside and use kind 0.
        const unsigned char kind = (c.type >= 100 && c.type <= 106) ? c.type - 100 : 0;
        sw->SetFieldAsFilterColor(colour, kind, nullptr, nullptr, nullptr);
        // Set after the colour, so that the fill meets the type of this case whatever the call
        // before left in the field.
        sw->SetFieldType(c.type);
        CLayoutFillFromColoration filler(coloration.get());
        ASSERT_TRUE(filler.FillData(0, body.get(), 1));
        Bytes4 got{};
        it->GetChannelColor(got.data());
        if (c.stored) {
            EXPECT_EQ(got[0], 11);
            EXPECT_EQ(got[1], 22);
            EXPECT_EQ(got[2], 33);
            EXPECT_EQ(it->GetOpacity(), 255);
        } else {
            EXPECT_EQ(got, (Bytes4{1, 2, 3, 4}));
            EXPECT_EQ(it->GetOpacity(), 40);
        }
        EXPECT_EQ(it->GetChannelMethod(), expectedMethod);
        EXPECT_FALSE(coloration->IsLocked());
    }
}

TEST_F(ProbeFillers, StoringGradientsSetsOpacityOnlyForThePartName)
{
    // Both names store the ramp and change method 1 to 3; they differ only in the opacity, which
    // "FullGradient" leaves at 40.
    struct Case { const char* name; short expectedOpacity; };
    for (const Case& c : {Case{"Gradient", 255}, Case{"FullGradient", 40}}) {
        SCOPED_TRACE(c.name);
        body->Empty();
        CColorationItem* it = item(2);
        it->SetOpacity(40);
        it->SetChannelMethod(1);
        qorTypes::TGradient ramp{};
        // The ramp runs downwards, so entry 10 holds 245 and cannot be mistaken for a rising
        // default ramp.
        for (int t = 0; t < 256; ++t)
            ramp.colors[t][0] = static_cast<uint8_t>(255 - t);
        ramp.marks[0] = ramp.marks[255] = 255;
        CLayoutGradientItem* g = gradient(c.name, 107);
        g->SetFieldAsGradient(&ramp, 0, nullptr, nullptr, nullptr);
        g->SetFieldType(107);
        CLayoutFillFromColoration filler(coloration.get());
        ASSERT_TRUE(filler.FillData(2, body.get(), 1));
        EXPECT_EQ(it->GetChannelGradient()->colors[10][0], 245);
        EXPECT_EQ(it->GetOpacity(), c.expectedOpacity);
        EXPECT_EQ(it->GetChannelMethod(), 3);
    }
}

// ---- Ink sets ----------------------------------------------------------------------------------------

TEST_F(ProbeFillers, InkCountsOutsideTheSetAreBounded)
{
    qorTypes::TRipInkColors inks{};
    // Smaller than the 32 levels on purpose. Level 31 is still scaled when the item's count is 200
    // or 32, so the item's count, held to 32, limits the scaling and not this one.
    inks.count = 3;
    coloration->inks = &inks;
    coloration->SetInkEnable(1);
    CColorationItem* it = item(0);
    it->SetInkEnable(1);
    it->SetOpacity(128);
    CLayoutFilterColorItem* sw = swatch("Color");
    CLayoutFillFromColoration filler(coloration.get());
    struct Case { int16_t count; uint8_t first, last; };
    // 255 at 128 -> 128; 200 at 128 -> 100. Count 200 scales all 32 heads, -3 none.
    for (const Case& c : {Case{200, 128, 100}, Case{32, 128, 100}, Case{-3, 255, 200},
                          Case{0, 255, 200}}) {
        SCOPED_TRACE(c.count);
        qorTypes::TRipInkLevels levels{};
        levels.count = c.count;
        for (int i = 0; i < 32; ++i)
            levels.level[i] = 255;
        // The last level differs from the others, so the two ends of the array can be told apart.
        // Scaled by opacity 128, 200 x 128 / 255 is 100.4 and shows as 100.
        levels.level[31] = 200;
        it->SetInkLevels(&levels);
        ASSERT_TRUE(filler.FillData(0, body.get(), 0));
        ASSERT_TRUE(sw->IsInkEnable());
        qorTypes::TRipInkLevels shown{};
        sw->GetInkLevels(&shown);
        EXPECT_EQ(shown.level[0], c.first);
        EXPECT_EQ(shown.level[31], c.last);
    }
}

// ---- Mask filler --------------------------------------------------------------------------------------

TEST_F(ProbeFillers, MaskFillerIgnoresKindsTypesAndStoring)
{
    item(1)->SetChannelMethod(1);       // Disable: masked like any colour channel
    // The field types differ from what the mask gives: 113 and 106 here, yet both elements come
    // back with kind 4. The plain field named "Color" is no swatch and ends up blank.
    CLayoutGradientItem* full = gradient("FullGradient", 113);
    CLayoutFilterColorItem* color = swatch("FullColor", 106);
    CLayoutFieldItem* plain = field("Color", 19);
    CLayoutFillMaskFromColoration mask(coloration.get());
    ASSERT_TRUE(mask.FillData(1, body.get(), 0));
    qorTypes::TGradient shown{};
    unsigned char kind = 0;
    full->GetFieldAsGradient(&shown, &kind, nullptr, 0);
    EXPECT_EQ(kind, 4);
    EXPECT_EQ((Bytes4{shown.colors[0][0], shown.colors[0][1], shown.colors[0][2],
                      shown.colors[0][3]}),
              (Bytes4{0, 0, 0, 0}));
    EXPECT_EQ((Bytes4{shown.colors[255][0], shown.colors[255][1], shown.colors[255][2],
                      shown.colors[255][3]}),
              (Bytes4{0xFF, 0, 0, 0}));
    // The first byte rises from 0 to 255 along the ramp. The middle is allowed to be off by 2, so
    // rounding in the interpolation does not matter.
    EXPECT_NEAR(shown.colors[128][0], 128, 2);
    EXPECT_EQ(swatchColour(color, &kind), (Bytes4{0, 0, 0, 0}));
    EXPECT_EQ(kind, 4);
    EXPECT_EQ(textOf(plain), "");

    // The store direction changes nothing in the channel.
    Bytes4 before{};
    item(1)->GetChannelColor(before.data());
    // Colour and opacity are noted before the store direction runs. The coloration filler would
    // set the opacity to 255 and turn method 1 into 3 here; the mask filler must leave all of it
    // alone.
    const short opacity = item(1)->GetOpacity();
    ASSERT_TRUE(mask.FillData(1, body.get(), 1));
    Bytes4 after{};
    item(1)->GetChannelColor(after.data());
    EXPECT_EQ(after, before);
    EXPECT_EQ(item(1)->GetOpacity(), opacity);
    EXPECT_EQ(item(1)->GetChannelMethod(), 1);
    EXPECT_FALSE(coloration->IsLocked());
    // Without a coloration every element fails.
    CLayoutFillMaskFromColoration none;
    EXPECT_FALSE(none.FillData(0, body.get(), 0));
}

// ---- Image-data filler ---------------------------------------------------------------------------------

TEST_F(ProbeFillers, ImageDataFillerWalksWithoutAColoration)
{
    // FillData reports true whatever the field functions say, even with no source set.
    CLayoutFieldItem* usr = field("__USR_CLR_Note", 19);
    // The text is a marker. The coloration filler blanks fields it finds no value for, while this
    // filler must leave them untouched through every call below.
    usr->SetFieldAsString(Pascal("kept"));
    CLayoutFillFromIData filler;
    EXPECT_TRUE(filler.FillData(0, body.get(), 0));
    EXPECT_TRUE(filler.FillData(0, body.get(), 1));
    EXPECT_TRUE(filler.FillData(-1, body.get(), -1));
    // FillElement does report failure, for a null element and for a real one while no source is
    // set. FillData fails only for the null container, even with index -1.
    EXPECT_FALSE(filler.FillElement(0, nullptr, 0, 0));
    EXPECT_FALSE(filler.FillElement(0, usr, 0, 0));
    EXPECT_FALSE(filler.FillData(0, nullptr, 1));
    // A coloration set: FillElement goes through for fields and other elements alike.
    filler.SetDataContainer(coloration.get());
    // A plain item that is not a field, to show that the element's class does not affect the
    // result once a source is set.
    CLayoutItem box(&controller, nullptr);
    EXPECT_TRUE(filler.FillElement(0, &box, 1, 0));
    EXPECT_TRUE(filler.FillElement(0, usr, 1, 0));
    EXPECT_TRUE(filler.FillElement(0, usr, 0, 0));
    EXPECT_EQ(textOf(usr), "kept");
}

} // namespace
