// CLayoutFillDataTest.cpp (qorOlderLayer tests)
// The coloration, mask and image-data fillers over colorations built in the test and a body of
// plain fields, swatches and gradients.

#include "CLayoutFillData.h"

#include "CColoration.h"
#include "CColorationItem.h"
#include "CDataContainer.h"
#include "CLayoutBody.h"
#include "CLayoutFieldItem.h"
#include "CLayoutFillFromColoration.h"
#include "CLayoutFillFromIData.h"
#include "CLayoutFillMaskFromColoration.h"
#include "CLayoutFilterColorItem.h"
#include "CLayoutGradientItem.h"
#include "CLayoutItem.h"
#include "CStProperties.h"
#include "CountingController.h"
#include "FillersFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace fillers;

// Gives these tests their own suite name while the shared fixture supplies the coloration, the
// body and the helpers that add fields to it. In the calls below the third argument of FillData is
// the direction: 0 fills the fields from a channel, 1 stores the fields into it.
class CLayoutFillDataTest : public FillersTest
{
};

// ---- Walk and record lookup -------------------------------------------------------------------

TEST_F(CLayoutFillDataTest, OrderTableMapsTheRecordButOrderShowsTheIndexGiven)
{
    // The table starts as the identity, so entry 3 is the only one that leads to another record.
    // Without that one change, the index given and the record read could not be told apart.
    int order[CLayoutBody::kOrderSize];
    for (int i = 0; i < CLayoutBody::kOrderSize; ++i)
        order[i] = i;
    order[3] = 7;
    body->SetOrder(order);
    CLayoutFieldItem* number = field("ChannelNo", 4);
    CLayoutFieldItem* shortOrder = field("__Order", 4);
    CLayoutFieldItem* textOrder = field("__Order", 19);
    CLayoutFieldItem* doubleOrder = field("__Order", 13);
    CLayoutFillFromColoration filler(coloration.get());
    ASSERT_TRUE(filler.FillData(3, body.get(), 0));
    // Index 3 is mapped to record 7, whose channel number is 107. The "__Order" fields show the 3
    // that was passed in, each in its own type: short, text and double.
    EXPECT_EQ(number->GetFieldAsShort(), 107);
    EXPECT_EQ(shortOrder->GetFieldAsShort(), 3);
    EXPECT_EQ(textOrder->GetFieldAsShort(), 3);
    EXPECT_EQ(textOf(textOrder), "3");
    EXPECT_DOUBLE_EQ(doubleOrder->GetFieldAsDouble(), 3.0);
    // The fill has to leave the coloration unlocked; a lock left behind would outlast the call.
    EXPECT_FALSE(coloration->IsLocked());
}

TEST_F(CLayoutFillDataTest, MissingRecordNullContainerAndNoColorationFail)
{
    // A plain box takes no data, so a failure with this body can only come from the record lookup.
    // Indices 8 and -1 fail while 7 succeeds.
    body->AddItem(new CLayoutItem(&controller, body.get()));
    CLayoutFillFromColoration filler(coloration.get());
    CLayoutFillMaskFromColoration mask(coloration.get());
    // The record lookup comes before the class test: a box fails too.
    EXPECT_FALSE(filler.FillData(8, body.get(), 0));
    EXPECT_FALSE(mask.FillData(8, body.get(), 0));
    EXPECT_FALSE(filler.FillData(-1, body.get(), 0));
    EXPECT_FALSE(filler.FillData(0, nullptr, 0));
    EXPECT_FALSE(filler.FillElement(0, nullptr, 0, 0));
    EXPECT_TRUE(filler.FillData(7, body.get(), 0));
    // A filler built without a coloration is valid but fails until SetDataContainer is called.
    CLayoutFillFromColoration empty;
    EXPECT_FALSE(empty.FillData(0, body.get(), 0));
    empty.SetDataContainer(coloration.get());
    EXPECT_TRUE(empty.FillData(0, body.get(), 1));
    // The failed calls above are covered as well: none of them may leave the coloration locked.
    EXPECT_FALSE(coloration->IsLocked());
    // An empty container fills nothing and succeeds.
    CLayoutBody none(&controller, nullptr);
    // An empty body is not the same as a null one: null fails, while a walk over no elements
    // succeeds.
    EXPECT_TRUE(filler.FillData(0, &none, 0));
}

TEST_F(CLayoutFillDataTest, FailingElementStopsTheWalkBeforeLaterFieldsAreBlanked)
{
    CLayoutFieldItem* before = field("ChannelNo", 4);
    CLayoutFieldItem* after = field("Opacity", 4);
    // The 77 is a marker. A field that was blanked reads 0, so the value left after the failing
    // fill tells whether the walk reached this field.
    after->SetFieldAsShort(77);
    // Lets the element at position 0 through and fails from the next one on. It relies on the walk
    // in FillData calling the virtual FillElement and passing the element's place in the container
    // as position.
    class FailSecond : public CLayoutFillFromColoration
    {
    public:
        using CLayoutFillFromColoration::CLayoutFillFromColoration;
        bool FillElement(int index, CLayoutElement* e, int direction, int position) override
        {
            return position == 0 && CLayoutFillFromColoration::FillElement(index, e, direction,
                                                                           position);
        }
    } filler(coloration.get());
    // Blanking and filling alternate element by element: the first field is blanked and filled
    // with 102, the second is blanked and then fails. Were the whole body blanked beforehand, the
    // third field added below would lose its 9.
    EXPECT_FALSE(filler.FillData(2, body.get(), 0));
    EXPECT_EQ(before->GetFieldAsShort(), 102);
    EXPECT_EQ(after->GetFieldAsShort(), 0);     // blanked, then failed
    // An element after the failing one is neither blanked nor filled.
    CLayoutFieldItem* third = field("Method", 4);
    third->SetFieldAsShort(9);
    EXPECT_FALSE(filler.FillData(2, body.get(), 0));
    EXPECT_EQ(third->GetFieldAsShort(), 9);
}

TEST_F(CLayoutFillDataTest, FillBlankBlanksOnlyDataFields)
{
    CLayoutFieldItem* text = field("X", 19);
    text->SetFieldAsString(Pascal("kept?"));
    CLayoutFilterColorItem* sw = swatch("Color");
    // Bytes other than 0xFF are needed here, because a blank swatch reads as four 0xFF bytes and
    // the change would not show otherwise.
    unsigned char red[4] = {1, 2, 3, 4};
    sw->SetFieldAsFilterColor(red, 0, nullptr, nullptr, nullptr);
    body->AddItem(new CLayoutItem(&controller, body.get()));
    CLayoutFillFromColoration filler(coloration.get());
    filler.FillBlank(body.get());
    // A null container is ignored without an error, and the plain box in the body above is passed
    // over.
    filler.FillBlank(nullptr);
    EXPECT_EQ(textOf(text), "");
    EXPECT_EQ(swatchColour(sw), (Bytes4{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(filler.FillPrepareData(body.get()), 0);
    EXPECT_EQ(filler.FillDisposeData(), 0);
}

// ---- Named channel properties ------------------------------------------------------------------

TEST_F(CLayoutFillDataTest, NamedPropertiesFillAndStore)
{
    CColorationItem* it = item(1);
    it->SetOpacity(200);
    it->SetChannelMethod(4);
    it->SetChannelName(Pascal("Navy"));
    char comments[] = "first note";
    it->SetComments(comments);
    it->SetVisible(1);
    // A named property is matched by both name and field type: "Visible" and "LockEdit" as type 2,
    // "Opacity" and "Method" as type 4, the texts as type 19. "Channel" and "ChannelName" both
    // show the channel's name.
    CLayoutFieldItem* visible = field("Visible", 2);
    CLayoutFieldItem* opacity = field("Opacity", 4);
    CLayoutFieldItem* method = field("Method", 4);
    CLayoutFieldItem* name = field("ChannelName", 19);
    CLayoutFieldItem* channel = field("Channel", 19);
    CLayoutFieldItem* note = field("Comments", 19);
    CLayoutFieldItem* lock = field("LockEdit", 2);
    CLayoutFieldItem* wrongType = field("Opacity", 19);      // not handled: type differs
    CLayoutFillFromColoration filler(coloration.get());
    ASSERT_TRUE(filler.FillData(1, body.get(), 0));
    EXPECT_TRUE(visible->GetFieldAsBoolean());
    EXPECT_EQ(opacity->GetFieldAsShort(), 200);
    EXPECT_EQ(method->GetFieldAsShort(), 4);
    EXPECT_EQ(textOf(name), "Navy");
    EXPECT_EQ(textOf(channel), "Navy");
    EXPECT_EQ(textOf(note), "first note");
    EXPECT_FALSE(lock->GetFieldAsBoolean());
    EXPECT_EQ(textOf(wrongType), "");
    // The lock is set on the whole coloration, not on this channel, and the channel's "LockEdit"
    // field shows it.
    coloration->LockEdit(1);
    ASSERT_TRUE(filler.FillData(1, body.get(), 0));
    EXPECT_TRUE(lock->GetFieldAsBoolean());

    // Store: the fields' values go back into the channel; fields keep their values.
    visible->SetFieldAsBoolean(0);
    opacity->SetFieldAsShort(90);
    method->SetFieldAsShort(3);
    // Both fields stand for the channel's name, so they get the same text. The check below then
    // holds whichever of the two is stored last.
    name->SetFieldAsString(Pascal("Teal"));
    channel->SetFieldAsString(Pascal("Teal"));
    note->SetFieldAsString(Pascal("second"));
    lock->SetFieldAsBoolean(1);
    ASSERT_TRUE(filler.FillData(1, body.get(), 1));
    EXPECT_EQ(it->GetVisible(), 0);
    // The text field that is also named "Opacity" comes later in the body and is blank. The stored
    // 90 shows that its type keeps it out of the store direction too.
    EXPECT_EQ(it->GetOpacity(), 90);
    EXPECT_EQ(it->GetChannelMethod(), 3);
    unsigned char got[256] = {};
    it->GetChannelName(got);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(got + 1), got[0]), "Teal");
    // Comments are exchanged as a zero-terminated string with the buffer size given, unlike the
    // channel name, which starts with a length byte.
    char back[256] = {};
    it->GetComments(back, sizeof back);
    EXPECT_EQ(std::string(back), "second");
    EXPECT_TRUE(it->IsEditLocked());
    EXPECT_EQ(textOf(opacity), "90");
}

// ---- Colours ------------------------------------------------------------------------------------

TEST_F(CLayoutFillDataTest, ColorShowsTheOpacityPartAndFullColorTheWholeColour)
{
    CColorationItem* it = item(2);
    // A partial opacity is needed to make the two colours differ. The ASSERT_NE below guards this:
    // with equal colours, swapping the two fields would go unnoticed.
    it->SetOpacity(128);
    CLayoutFilterColorItem* part = swatch("Color");
    CLayoutFilterColorItem* full = swatch("FullColor");
    CLayoutFillFromColoration filler(coloration.get());
    ASSERT_TRUE(filler.FillData(2, body.get(), 0));
    Bytes4 expectedPart{}, expectedFull{};
    it->GetChannelColorOpacityPart(expectedPart.data());
    it->GetChannelColor(expectedFull.data());
    ASSERT_NE(expectedPart, expectedFull);
    unsigned char kind = 99;
    EXPECT_EQ(swatchColour(part, &kind), expectedPart);
    EXPECT_EQ(kind, it->GetChannelColorSpace());
    // The swatch takes its field type from the colour space, as 100 plus the space: a colour in
    // space 2 makes the field type 102.
    EXPECT_EQ(part->GetFieldType(), 100 + it->GetChannelColorSpace());
    EXPECT_EQ(swatchColour(full), expectedFull);
}

TEST_F(CLayoutFillDataTest, StoringColorSetsColourOpacityAndMethod)
{
    struct Case { short method; short expected; };
    // Storing a plain colour leaves methods 3 and 4 alone and turns the others tried here, 6 and
    // 1, into 3.
    const Case cases[] = {{6, 3}, {1, 3}, {4, 4}, {3, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "method " << c.method);
        // The body is emptied so that the swatch of the previous round is not stored along with
        // the new one.
        body->Empty();
        CColorationItem* it = item(0);
        it->SetChannelMethod(c.method);
        // The opacity starts at 40 so that the 255 found after the store must have been set by it.
        it->SetOpacity(40);
        CLayoutFilterColorItem* sw = swatch("Color", 100);
        unsigned char colour[4] = {11, 22, 33, 0};
        sw->SetFieldAsFilterColor(colour, 0, nullptr, nullptr, nullptr);
        CLayoutFillFromColoration filler(coloration.get());
        ASSERT_TRUE(filler.FillData(0, body.get(), 1));
        Bytes4 got{};
        it->GetChannelColor(got.data());
        EXPECT_EQ(got[0], 11);
        EXPECT_EQ(got[1], 22);
        EXPECT_EQ(got[2], 33);
        EXPECT_EQ(it->GetOpacity(), 255);
        EXPECT_EQ(it->GetChannelMethod(), c.expected);
    }
}

TEST_F(CLayoutFillDataTest, GradientRoundTripsThroughAGradientItem)
{
    CColorationItem* it = item(3);
    qorTypes::TGradient ramp{};
    // The first component rises, the second falls and the third stays at 7, so a reversed ramp or
    // swapped components would not compare equal. The marks are set at the two ends.
    for (int t = 0; t < 256; ++t) {
        ramp.colors[t][0] = static_cast<uint8_t>(t);
        ramp.colors[t][1] = static_cast<uint8_t>(255 - t);
        ramp.colors[t][2] = 7;
    }
    ramp.marks[0] = ramp.marks[255] = 255;
    it->SetChannelGradient(&ramp, 0, nullptr, 1);
    CLayoutGradientItem* g = gradient("FullGradient", 107);
    CLayoutFillFromColoration filler(coloration.get());
    ASSERT_TRUE(filler.FillData(3, body.get(), 0));
    qorTypes::TGradient shown{};
    unsigned char kind = 9;
    g->GetFieldAsGradient(&shown, &kind, nullptr, 0);
    // The item is compared with what the channel returns and not with the ramp built above, so the
    // check covers the filler's copy and not how the channel keeps a gradient.
    EXPECT_EQ(std::memcmp(shown.colors, it->GetChannelGradient()->colors, sizeof shown.colors),
              0);
    // Store it into another channel.
    ASSERT_TRUE(filler.FillData(4, body.get(), 1));
    EXPECT_EQ(std::memcmp(item(4)->GetChannelGradient()->colors, shown.colors,
                          sizeof shown.colors), 0);
}

TEST_F(CLayoutFillDataTest, PlainFieldsNamedLikeSwatchesGetNothing)
{
    CLayoutFieldItem* color = field("Color", 100);
    CLayoutFieldItem* texture = field("Texture", 130);
    CLayoutFieldItem* full = field("FullColor", 19);
    CColorationItem* it = item(0);
    // A colour-library value with the same name and type as the plain "FullColor" field is
    // supplied on purpose. The field still stays blank, so the name is kept for swatches and does
    // not fall through to the library.
    it->SetColorLibFieldData(const_cast<char*>("\x05" "Libra"), 6, Pascal("FullColor"), 19);
    CLayoutFillFromColoration filler(coloration.get());
    ASSERT_TRUE(filler.FillData(0, body.get(), 0));
    EXPECT_EQ(textOf(color), "");
    EXPECT_EQ(textOf(texture), "");
    EXPECT_EQ(textOf(full), "");
    // Storing a swatch named "Color" may change the channel's method. The method is noted here to
    // show that a plain field of that name leaves it alone.
    const short method = it->GetChannelMethod();
    ASSERT_TRUE(filler.FillData(0, body.get(), 1));
    EXPECT_EQ(it->GetChannelMethod(), method);
}

TEST_F(CLayoutFillDataTest, TextureChannelsExchangeTheImageFile)
{
    CColorationItem* it = item(5);
    // Method 6 makes this a texture channel, so "Color" passes an image file instead of a colour
    // and "Name" shows the file's path.
    it->SetChannelMethod(6);
    it->SetImageFile("/designs/cloth.tif", 0);
    CLayoutFilterColorItem* sw = swatch("Color");
    CLayoutFieldItem* name = field("Name", 19);
    CLayoutFillFromColoration filler(coloration.get());
    ASSERT_TRUE(filler.FillData(5, body.get(), 0));
    // Mode 1 tells that the swatch holds an image file. The paths below are searched for the file
    // name rather than compared whole, so additions around it do not matter.
    EXPECT_EQ(sw->GetModeUse(), 1);
    std::string path;
    sw->GetFilePath(&path);
    EXPECT_NE(path.find("/designs/cloth.tif"), std::string::npos);
    EXPECT_NE(textOf(name).find("/designs/cloth.tif"), std::string::npos);

    // Stored into a channel of another method: the path and the texture method.
    CColorationItem* other = item(6);
    // The target starts with method 3, so the 6 found afterwards comes from the store: a swatch in
    // image mode switches the channel to texture, just as a colour switches it to 3.
    other->SetChannelMethod(3);
    ASSERT_TRUE(filler.FillData(6, body.get(), 1));
    std::string stored;
    other->GetImageFile(&stored);
    EXPECT_NE(stored.find("/designs/cloth.tif"), std::string::npos);
    EXPECT_EQ(other->GetChannelMethod(), 6);
}

// ---- Colour-library fields -----------------------------------------------------------------------

TEST_F(CLayoutFillDataTest, ColourLibraryFieldsFillUnnamedRows)
{
    CColorationItem* it = item(0);
    // "Visible" is also a named channel property, but only as type 2. As type 4 it is not claimed
    // there and reaches the library value. The 321 would not survive being treated as a boolean.
    const int16_t visible = 321;
    it->SetColorLibFieldData(reinterpret_cast<char*>(const_cast<int16_t*>(&visible)), 2,
                             Pascal("Visible"), 4);
    // The number -70000 does not fit 16 bits, so a conversion through a short would show.
    const int32_t big = -70000;
    it->SetColorLibFieldData(reinterpret_cast<char*>(const_cast<int32_t*>(&big)), 4,
                             Pascal("Big"), 8);
    const double rate = 2.5;
    it->SetColorLibFieldData(reinterpret_cast<char*>(const_cast<double*>(&rate)), 8,
                             Pascal("Rate"), 13);
    // Shorter than its type: sets nothing. A Pascal length past the value is cut.
    it->SetColorLibFieldData(reinterpret_cast<char*>(const_cast<int32_t*>(&big)), 2,
                             Pascal("Short"), 8);
    // The length byte claims 9 characters but only 3 follow within the 4 bytes stored, so the text
    // is cut to "Abc" and nothing past the value is read.
    it->SetColorLibFieldData(const_cast<char*>("\x09" "Abc"), 4, Pascal("Cut"), 19);
    unsigned char libColour[4] = {9, 8, 7, 6};
    // The library type 102 stands for a colour in space 2, which the swatch reports as its kind.
    // All four bytes are required: "Half" is given three and its swatch stays blank.
    it->SetColorLibFieldData(reinterpret_cast<char*>(libColour), 4, Pascal("Spot"), 102);
    it->SetColorLibFieldData(reinterpret_cast<char*>(libColour), 3, Pascal("Half"), 102);

    CLayoutFieldItem* v = field("Visible", 4);
    CLayoutFieldItem* b = field("Big", 8);
    CLayoutFieldItem* r = field("Rate", 13);
    CLayoutFieldItem* s = field("Short", 8);
    // A non-zero start value tells blanking from filling: the field ends at 0 because the walk
    // cleared it and the value that was too short set nothing.
    s->SetFieldAsLong(5);
    CLayoutFieldItem* c = field("Cut", 19);
    CLayoutFilterColorItem* spot = swatch("Spot", 100);
    CLayoutFilterColorItem* half = swatch("Half", 100);
    CLayoutFillFromColoration filler(coloration.get());
    ASSERT_TRUE(filler.FillData(0, body.get(), 0));
    EXPECT_EQ(v->GetFieldAsShort(), 321);
    EXPECT_EQ(b->GetFieldAsLong(), -70000);
    EXPECT_DOUBLE_EQ(r->GetFieldAsDouble(), 2.5);
    EXPECT_EQ(s->GetFieldAsLong(), 0);      // blanked by the walk, then left
    EXPECT_EQ(textOf(c), "Abc");
    unsigned char kind = 0;
    EXPECT_EQ(swatchColour(spot, &kind), (Bytes4{9, 8, 7, 6}));
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(swatchColour(half), (Bytes4{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(CLayoutFillDataTest, LibraryNameCarriesTheOpacityPercentage)
{
    struct Case { short opacity; const char* expected; };
    // The suffix is the opacity as a whole percentage of 255: 64 / 255 is 25.1 and gives 25%, 128
    // / 255 is 50.2 and gives 50%. Full opacity adds no suffix, while 0 does add one.
    const Case cases[] = {{255, "Red"}, {64, "Red-25%"}, {128, "Red-50%"}, {0, "Red-0%"}};
    CColorationItem* it = item(0);
    it->SetColorLibFieldData(const_cast<char*>("\x03" "Red"), 4, Pascal("Name"), 19);
    CLayoutFieldItem* name = field("Name", 19);
    CLayoutFillFromColoration filler(coloration.get());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opacity);
        // The same field is refilled in each round. The suffix is made from the library name
        // again, so it does not pile up to something like "Red-25%-50%".
        it->SetOpacity(c.opacity);
        ASSERT_TRUE(filler.FillData(0, body.get(), 0));
        EXPECT_EQ(textOf(name), c.expected);
    }
}

// ---- Ink settings -------------------------------------------------------------------------------

TEST_F(CLayoutFillDataTest, InkLevelsAreScaledByTheChannelOpacity)
{
    qorTypes::TRipInkColors inks{};
    inks.count = 3;
    CColorationItem* it = item(0);
    qorTypes::TRipInkLevels levels{};
    levels.count = 3;
    // The levels are chosen to show the scaling: the full value, a middle one, and 1, where
    // rounding decides between 0 and 1.
    levels.level[0] = 255;
    levels.level[1] = 100;
    levels.level[2] = 1;
    levels.level[3] = 200;                  // past the count: copied as it is
    it->SetInkLevels(&levels);
    CLayoutFilterColorItem* sw = swatch("Color");
    CLayoutFillFromColoration filler(coloration.get());

    // Either flag off: inks are not supported.
    ASSERT_TRUE(filler.FillData(0, body.get(), 0));
    EXPECT_FALSE(sw->IsInkSupported());

    // The coloration and the channel each have their own ink flag, and both are turned on before
    // inks count as supported. Supported is not yet enabled: that also takes a set of ink colours,
    // given further down.
    coloration->SetInkEnable(1);
    it->SetInkEnable(1);
    ASSERT_TRUE(filler.FillData(0, body.get(), 0));
    EXPECT_TRUE(sw->IsInkSupported());
    EXPECT_FALSE(sw->IsInkEnable());        // no ink set

    coloration->inks = &inks;
    struct Case { short opacity; uint8_t l0, l1, l2; };
    // A level becomes level * opacity / 255, rounded to nearest. At opacity 128, 100 gives 50.2
    // and shows 50, while 1 gives 0.502 and shows 1; cutting off the fraction would make it 0.
    const Case cases[] = {{255, 255, 100, 1}, {0, 0, 0, 0}, {128, 128, 50, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opacity);
        it->SetOpacity(c.opacity);
        ASSERT_TRUE(filler.FillData(0, body.get(), 0));
        EXPECT_TRUE(sw->IsInkEnable());
        qorTypes::TRipInkLevels shown{};
        sw->GetInkLevels(&shown);
        EXPECT_EQ(shown.level[0], c.l0);
        EXPECT_EQ(shown.level[1], c.l1);
        EXPECT_EQ(shown.level[2], c.l2);
        EXPECT_EQ(shown.level[3], 200);
        qorTypes::TRipInkColors shownInks{};
        sw->GetInkColors(&shownInks);
        EXPECT_EQ(shownInks.count, 3);
    }

    // Store: enabled inks go back with opacity 255; otherwise the channel's inks go off.
    levels.level[0] = 42;
    sw->SetInkLevels(&levels);
    // The opacity is low before the store on purpose. The level must arrive as 42, unscaled, and
    // the opacity must become 255; otherwise the next fill would scale the level a second time.
    it->SetOpacity(10);
    ASSERT_TRUE(filler.FillData(0, body.get(), 1));
    EXPECT_TRUE(it->IsInkEnable());
    EXPECT_EQ(it->GetOpacity(), 255);
    qorTypes::TRipInkLevels stored{};
    it->GetInkLevels(&stored);
    EXPECT_EQ(stored.level[0], 42);
    // With inks off in the swatch, storing turns them off in the channel as well, rather than
    // leaving the earlier setting in place.
    sw->SetInkEnable(false);
    ASSERT_TRUE(filler.FillData(0, body.get(), 1));
    EXPECT_FALSE(it->IsInkEnable());
}

// ---- Mask filler ----------------------------------------------------------------------------------

TEST_F(CLayoutFillDataTest, MaskFillerGivesBlackAndTheGreyRamp)
{
    // Channel 1 becomes a texture channel for the last check; channel 0 is used for the ordinary
    // case.
    item(1)->SetChannelMethod(6);
    CLayoutGradientItem* ramp = gradient("Gradient", 108);
    CLayoutFilterColorItem* color = swatch("Color", 101);
    CLayoutFilterColorItem* other = swatch("Other", 100);
    CLayoutFieldItem* opacity = field("Opacity", 4);
    CLayoutFillMaskFromColoration mask;
    mask.SetDataContainer(coloration.get());
    ASSERT_TRUE(mask.FillData(0, body.get(), 0));
    qorTypes::TGradient shown{};
    unsigned char kind = 0;
    ramp->GetFieldAsGradient(&shown, &kind, nullptr, 0);
    EXPECT_EQ(kind, 4);
    // The ramp runs from 0 to 0xFF with marks at the two ends only. The points between are just
    // checked to rise, which leaves the exact curve open.
    EXPECT_EQ(shown.colors[0][0], 0);
    EXPECT_EQ(shown.colors[255][0], 0xFF);
    EXPECT_EQ(shown.marks[0], 255);
    EXPECT_EQ(shown.marks[255], 255);
    EXPECT_EQ(shown.marks[128], 0);
    EXPECT_GT(shown.colors[128][0], shown.colors[64][0]);
    EXPECT_GT(shown.colors[192][0], shown.colors[128][0]);
    // Black here is four zero bytes, clearly apart from the four 0xFF bytes of a blank swatch.
    // "Other" is not a name the mask filler handles, so it is blanked and left, as is "Opacity",
    // which the coloration filler would have filled.
    EXPECT_EQ(swatchColour(color, &kind), (Bytes4{0, 0, 0, 0}));
    EXPECT_EQ(kind, 4);
    EXPECT_EQ(swatchColour(other), (Bytes4{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(opacity->GetFieldAsShort(), 0);

    // On a Texture channel the colour fields stay blank.
    ASSERT_TRUE(mask.FillData(1, body.get(), 0));
    EXPECT_EQ(swatchColour(color), (Bytes4{0xFF, 0xFF, 0xFF, 0xFF}));
}

// ---- Image-data filler ----------------------------------------------------------------------------

TEST_F(CLayoutFillDataTest, ImageDataFillerPassesItsContainers)
{
    // The value is a length-prefixed text, so its size is 5: the length byte and the four
    // characters of "Acme".
    CDataContainer userDoc(&controller);
    int added = 0;
    ASSERT_EQ(userDoc.AddItem(0x49447544, 1, Pascal("Client"),
                              const_cast<char*>("\x04" "Acme"), 5, &added), 0);
    CDataContainer userSys(&controller);
    ASSERT_EQ(userSys.AddItem(0x49447553, 1, Pascal("Site"),
                              const_cast<char*>("\x04" "Mill"), 5, &added), 0);
    // The prefix of the field name picks the container and the rest is the item name in it:
    // "__USR_DOC_" the user document data, "__USR_SYS_" the user system data, "__USR_CLR_" the
    // image data of the coloration itself.
    CLayoutFieldItem* client = field("__USR_DOC_Client", 19);
    CLayoutFieldItem* site = field("__USR_SYS_Site", 19);
    CLayoutFieldItem* note = field("__USR_CLR_Note", 19);
    CLayoutFieldItem* plain = field("Plain", 19);
    plain->SetFieldAsString(Pascal("mine"));
    CLayoutFillFromIData filler;
    // The coloration is required even for a field whose value comes from another container.
    EXPECT_FALSE(filler.FillElement(0, client, 0, 0));      // no coloration yet
    filler.SetDataContainer(coloration.get());
    filler.SetDataUserDoc(&userDoc);
    filler.SetDataUserSys(&userSys);
    // Index 99 is accepted because this filler does not look up a channel record. With the same
    // coloration, the channel filler already fails at index 8.
    ASSERT_TRUE(filler.FillData(99, body.get(), 0));
    EXPECT_EQ(textOf(client), "Acme");
    EXPECT_EQ(textOf(site), "Mill");
    EXPECT_EQ(textOf(plain), "mine");       // not blanked, not a "__" name

    note->SetFieldAsString(Pascal("dyed twice"));
    ASSERT_TRUE(filler.FillData(0, body.get(), 1));
    // The stored note is looked up directly in the coloration's image data under the name without
    // its prefix. This shows where the value went without relying on the filler to read it back.
    CDataContainer* imageData = coloration->GetIDataContainer();
    char value[256] = {};
    unsigned int size = sizeof value;
    ASSERT_EQ(imageData->GetItemNamed(0x49447543, 1, Pascal("Note"), value, &size), 0);
    EXPECT_EQ(std::string(value + 1, static_cast<unsigned char>(value[0])), "dyed twice");

    // One field: the fill direction reads the coloration's image data back.
    CLayoutFieldItem* again = field("__USR_CLR_Note", 19);
    EXPECT_TRUE(filler.FillElement(0, again, 0, 0));
    EXPECT_EQ(textOf(again), "dyed twice");
    // An element that is not a data field counts as done when filled alone, so boxes in a layout
    // do not stop the walk. A null container is still a failure.
    CLayoutItem box(&controller, nullptr);
    EXPECT_TRUE(filler.FillElement(0, &box, 0, 0));
    EXPECT_FALSE(filler.FillData(0, nullptr, 0));
}

TEST_F(CLayoutFillDataTest, UnfilledFieldsFallToTheImageDataOfTheColoration)
{
    CDataContainer userDoc(&controller);
    int added = 0;
    ASSERT_EQ(userDoc.AddItem(0x49447544, 1, Pascal("Client"),
                              const_cast<char*>("\x04" "Acme"), 5, &added), 0);
    // This sets a static pointer shared beyond this test, and it refers to a local container. It
    // must be cleared before the container goes out of scope, or later tests would use a dangling
    // pointer.
    CStProperties::SetIDataUserDoc(&userDoc);
    CLayoutFieldItem* client = field("__USR_DOC_Client", 19);
    CLayoutFieldItem* unnamed = field("", 19);
    CLayoutFillFromColoration filler(coloration.get());
    // EXPECT is used and not ASSERT, because ASSERT would leave the test at once on failure and
    // skip the reset of the static pointer in the next line.
    EXPECT_TRUE(filler.FillData(0, body.get(), 0));
    CStProperties::SetIDataUserDoc(nullptr);
    // The coloration filler has no channel property or library value of this name, so the field
    // falls through to the image-data lookup, which finds "Client" in the user document data.
    EXPECT_EQ(textOf(client), "Acme");
    EXPECT_EQ(textOf(unnamed), "");
}

} // namespace
