// CVantelTest.cpp (separation tests)
// The settings object: what each key does, failures, second loads and bounds.

#include "CVantel.h"
#include "CVantelIF.h"

#include "SeparationTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

// An object that has loaded nothing reports colour method 2, while its counts and levels are 0.
// Keys that are absent from a text leave these values in place, which the tables below rely on.
TEST(CVantel, FreshObjectDefaults)
{
    CVantel s;
    EXPECT_EQ(s.GetChannels(), 0);
    EXPECT_EQ(s.GetColorMethod(), 2);
    EXPECT_EQ(s.GetBlackChannel(), 0);
    EXPECT_EQ(s.GetOpacity(), 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(s.GetRound(i), 0);
    EXPECT_TRUE(s.HueMasksEmpty());
    EXPECT_TRUE(s.ContactsEmpty());
}

TEST(CVantel, ScalarKeys)
{
    // Each row lists all three values, so a key that disturbed an unrelated setting would show up
    // too.
    struct Case { std::string text; int64_t channels, method, opacity; };
    // CHANNELS is clamped to 0 to 16, and a value that is no strict integer counts as 0.
    // COLORWITHBLACK gives method 1 for N and 2 for Y. MAXINK gives 32767 at 200 and below, 16383
    // at 250 and 0 at 400. In the last row the asterisk on the first entry also disables the plain
    // second one, so opacity keeps its default 0.
    const Case cases[] = {
        {"CHANNELS=4;", 4, 2, 0},
        {"CHANNELS=4\rCOLORWITHBLACK=Y;", 0, 2, 0},      // CHANNELS runs to the ";"
        {"CHANNELS=20;", 16, 2, 0},
        {"CHANNELS=-2;", 0, 2, 0},
        {"COLORWITHBLACK=N;", 0, 1, 0},
        {"COLORWITHBLACK=;", 0, 2, 0},                    // empty: unchanged
        {"#_A=Y;COLORWITHBLACK=_A;", 0, 2, 0},
        {"#_A=N;COLORWITHBLACK=_A;", 0, 1, 0},
        {"MAXINK=250;", 0, 2, 16383},
        {"MAXINK=200;", 0, 2, 32767},
        {"MAXINK=100;", 0, 2, 32767},
        {"MAXINK=400;", 0, 2, 0},
        {"#_MAXIMUMINK=300;MAXINK=_MAXIMUMINK;", 0, 2, 32767},   // "300.00" is no integer
        {"*MAXINK=250;MAXINK=250;", 0, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The start value is no result of a load, so a result that was not stored fails the check.
        int result = -9;
        auto s = settingsFrom(c.text, &result);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(s->GetChannels(), c.channels);
        EXPECT_EQ(s->GetColorMethod(), c.method);
        EXPECT_EQ(s->GetOpacity(), c.opacity);
    }
    // A piece that is no number reads as 0 without failing the load, and the position that is not
    // given stays 0.
    auto r = settingsFrom("ROUND=10,x,30;");
    EXPECT_EQ(r->GetRound(0), 10);
    EXPECT_EQ(r->GetRound(1), 0);
    EXPECT_EQ(r->GetRound(2), 30);
    EXPECT_EQ(r->GetRound(3), 0);
}

// A carriage return starts a new line, and only the first parameter of a line can define a
// variable. A semicolon alone does not start one, so the definition in the second text is ignored.
TEST(CVantel, VariablesAreReadOnlyAsFirstParameterOfALine)
{
    auto first = settingsFrom("#_X=5;CHANNELS=1;\r");
    auto second = settingsFrom("CHANNELS=1;#_X=5;\r");
    // The value of _T ends at the second "=", which leaves "abc". Numbers and texts go to separate
    // lists, so _X and _T are counted apart.
    auto lines = settingsFrom("CHANNELS=1;\r#_X=5;\r#_T=abc=def;");
    EXPECT_EQ(first->GetVarContainer().GetNumericItemList().size(), 1u);
    EXPECT_TRUE(second->GetVarContainer().GetNumericItemList().empty());
    EXPECT_EQ(lines->GetVarContainer().GetNumericItemList().size(), 1u);
    ASSERT_EQ(lines->GetVarContainer().GetAlphaItemList().size(), 1u);
    EXPECT_EQ(lines->GetVarContainer().GetAlphaItemList().front().value, "abc");
}

TEST(CVantel, HueMasksAndBlackMask)
{
    // Hues are kept in rising order: a value lower than the one before it is raised by 360. So
    // 180,240,0,60 becomes 180,240,360,420.
    auto s = settingsFrom("HUEMASK01=180,240,0,60;BLACKMASK=3;HUEMASK03=10,20,30,40;"
                          "HUEMASK02=5x,y,30,40;");
    CVantelMaskItem* m = s->GetHueMasksContainer().GetItemPtr(1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetType(), 1);
    EXPECT_EQ(m->GetBeginRamp().hue, 180);
    EXPECT_EQ(m->GetBeginSustain().hue, 240);
    EXPECT_EQ(m->GetEndSustain().hue, 360);
    EXPECT_EQ(m->GetEndRamp().hue, 420);
    EXPECT_EQ(m->GetBeginSustain().level, 65535);
    EXPECT_EQ(m->Get_X_Points()[4], 180);
    CVantelMaskItem* black = s->GetHueMasksContainer().GetItemPtr(3);
    ASSERT_NE(black, nullptr);
    // BLACKMASK comes first in the text, and the later HUEMASK03 fills in the hues of the same
    // item without changing its type.
    EXPECT_EQ(black->GetType(), 0);                    // the black mask keeps its type
    EXPECT_EQ(black->GetEndRamp().hue, 40);
    EXPECT_EQ(s->GetBlackChannel(), 3);
    // Tokens are read by their leading digits: "5x" is 5, and "y" is 0, which lies below 5 and so
    // becomes 360.
    EXPECT_EQ(s->GetHueMasksContainer().GetItemPtr(2)->GetBeginRamp().hue, 5);
    EXPECT_EQ(s->GetHueMasksContainer().GetItemPtr(2)->GetBeginSustain().hue, 360);
}

TEST(CVantel, ContactsAppendAndAsteriskDisables)
{
    // The asterisk switches off the key as a whole, so the plain CHANNEL_CONTACT01 that follows is
    // ignored too and just the contact of channel 0 is left.
    auto s = settingsFrom("CHANNEL_CONTACT00=1,2;*CHANNEL_CONTACT01=0,2;CHANNEL_CONTACT01=0,4;");
    ASSERT_EQ(s->GetChannelsContactsContainer().CountItems(), 1u);
    const std::string extra = "CHANNEL_CONTACT00=1,4;";
    // A second load on the same object adds to the contact list and does not replace it, so
    // channel 0 ends with two contacts in load order.
    ASSERT_EQ(s->LoadFromStream(extra.c_str(), static_cast<long>(extra.size())), 0);
    const auto& items = s->GetChannelsContactsContainer().GetItemList();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->GetRightContactchannel(), 2);
    EXPECT_EQ(items[1]->GetRightContactchannel(), 4);
    EXPECT_EQ(items[1]->GetSrcChannel(), 0);
}

// Unlike the scalar keys, an active list with too few values fails the load with -1. Light masks
// and second colours need four values, the substitutions five and the additions one.
TEST(CVantel, ListFamiliesFailWhenShort)
{
    struct Case { std::string text; int result; };
    const Case cases[] = {
        {"HUEMASK_LIGHT00=6,50,66;", -1},
        {"*HUEMASK_LIGHT00=6,50,66;", 0},
        {"HUEMASK_LIGHT00=6,50,66,Y;", 0},
        {"SECOND_COLOR02=5,0,0;", -1},
        {"GRAY_SUBST=10,20,30,40;", -1},
        {"COLOR_SUBST01=10,20,30,40;", -1},
        {"BLACK_ADD=;", -1},
        {"COLOR_ADD02=;", -1},
        {"BLACK_ADD=25;", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int result = -9;
        settingsFrom(c.text, &result);
        EXPECT_EQ(result, c.result);
    }
    // Items read before the failure stay.
    int result = 0;
    // The first item is complete and the second is short. The load fails but is not rolled back,
    // so a caller that sees -1 must expect partly filled settings.
    auto s = settingsFrom("HUEMASK_LIGHT00=6,50,66,Y;HUEMASK_LIGHT01=1;", &result);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(s->GetLightMasksContainer().CountItems(), 1u);
}

TEST(CVantel, TransformationItems)
{
    // Each variable has its own line because only the first parameter of a line defines one. _K is
    // a number and _F a text that holds a formula.
    auto s = settingsFrom("#_K=7;\r#_F=_K*2;\rSECOND_COLOR02=5,0,0,Y;BLACK_ADD=25,10,20,30,N;"
                          "GRAY_SUBST=40,10,20,30,Y,2*_K;COLOR_SUBST01=40,10,20,30,N;"
                          "COLOR_SUBST02=40,10,20,30,Y,_F;HUEMASK_LIGHT04=6,50,66,N;");
    CVantelSecondColorItem* second = s->GetSecondColorsContainer().GetItemByChannel(2);
    ASSERT_NE(second, nullptr);
    // Two zeros after the destination channel make the item a copy at full intensity, so the 0 in
    // the text is reported as 100.
    EXPECT_TRUE(second->IsCopy());
    EXPECT_EQ(second->GetMaxIntensity(), 100);
    EXPECT_EQ(second->GetDstChannel(), 5);

    CVantelColorAdditionItem* add = s->GetColorAdditionContainer().GetItemByType(0);
    ASSERT_NE(add, nullptr);
    // The trailing N creates the item but switches it off, which differs from an asterisk, where
    // no item is made.
    EXPECT_FALSE(add->IsEnable());
    EXPECT_EQ(add->GetSrcChannel(), -1);
    // Percentages are scaled to 65535 and truncated: 10 gives 6553.5 and so 6553, and 30 gives
    // 19660.
    EXPECT_EQ(add->GetChannelAddition(0), 6553);
    EXPECT_EQ(add->GetChannelAddition(1), 13107);
    EXPECT_EQ(add->GetChannelAddition(2), 19660);
    EXPECT_EQ(add->GetChannelAddition(3), 0);
    // An index past the sixteen channels reads as 0, like a channel without an entry.
    EXPECT_EQ(add->GetChannelAddition(16), 0);
    EXPECT_EQ(add->GetLightPoint(), 16383);

    CVantelColorSubstItem* gray = s->GetColorSubstitutionContainer().GetItemByType(1);
    ASSERT_NE(gray, nullptr);
    ASSERT_TRUE(gray->HasTransition());
    // The token "2*_K" does not begin with an underscore, so it stays a formula, and _K is bound
    // to 7 when it runs: 2 * 7 = 14.
    EXPECT_EQ(CVantelIF::ExecuteTransition(*gray), 14);
    EXPECT_EQ(gray->GetCian(), 6553);
    EXPECT_EQ(gray->GetYellow(), 19660);
    CVantelColorSubstItem* one = s->GetColorSubstitutionContainer().GetItemByChannel(1);
    ASSERT_NE(one, nullptr);
    EXPECT_FALSE(one->IsEnable());
    EXPECT_FALSE(one->HasTransition());
    // An item with five values has no formula, and running its transition gives 0.
    EXPECT_EQ(CVantelIF::ExecuteTransition(*one), 0);
    // A sixth token that is a variable reference is replaced by the variable's text.
    CVantelColorSubstItem* two = s->GetColorSubstitutionContainer().GetItemByChannel(2);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(CVantelIF::ExecuteTransition(*two), 14);

    CVantelMaskLightItem* light = s->GetLightMasksContainer().GetItemByChannel(4);
    ASSERT_NE(light, nullptr);
    EXPECT_FALSE(light->IsEnable());
    // The light point keeps the plain percentage here, while the addition item above stores it
    // scaled to 65535.
    EXPECT_EQ(light->GetLightPoint(), 50);
    EXPECT_EQ(light->GetDstChannel(), 6);

    // Muparser's own functions are gone.
    auto f = settingsFrom("GRAY_SUBST=40,10,20,30,Y,sin(1);");
    CVantelColorSubstItem* bad = f->GetColorSubstitutionContainer().GetItemByType(1);
    ASSERT_NE(bad, nullptr);
    // The formula is not checked while loading; it fails with an exception when it is run, so
    // callers of ExecuteTransition have to handle one.
    EXPECT_ANY_THROW(CVantelIF::ExecuteTransition(*bad));
}

TEST(CVantel, OutOfRangeEntriesStayBounded)
{
    // Channel numbers past the count, a contact of 255, a 300-character list and a 60-character
    // variable name: nothing is written outside, and the valid channels are unchanged.
    const std::string valid = "CHANNELS=4;HUEMASK00=60,120,240,300;CHANNEL_CONTACT00=1,2;";
    const std::string noisy = "#_" + std::string(60, 'V') + "=12;" + valid +
        "HUEMASK05=1,2,3,4;CHANNEL_CONTACT01=0,255;BLACKMASK=9;COLOR_ADD03=10," +
        std::string(300, '9') + ",Y;SECOND_COLOR09=12,0,0,Y;HUEMASK_LIGHT07=40,50,66,Y;" +
        "GRAY_SUBST=40,10,20,30,Y,_" + std::string(60, 'V') + ";";
    auto clean = settingsFrom(valid + "BLACKMASK=3;");
    int result = -9;
    auto dirty = settingsFrom(noisy, &result);
    EXPECT_EQ(result, 0);
    // The number is stored as given, although it lies past the four channels. The bound is applied
    // when pixels are written.
    EXPECT_EQ(dirty->GetBlackChannel(), 9);
    CVantelIF a, b;
    a.SetContainer(clean.get());
    b.SetContainer(dirty.get());
    // Four RGB pixels: pure red, a mixed blue, black and a dark yellow.
    const uint16_t rgb[] = {65535, 0, 0, 1000, 30000, 50000, 0, 0, 0, 40000, 40000, 10000};
    // Room for the largest channel count of sixteen, whichever settings are in use.
    uint16_t outA[16], outB[16];
    for (int p = 0; p < 4; ++p) {
        ASSERT_EQ(a.RGB16ToMultichannel(rgb + 3 * p, outA, 1, 1, nullptr, nullptr, 0), 0);
        ASSERT_EQ(b.RGB16ToMultichannel(rgb + 3 * p, outB, 1, 1, nullptr, nullptr, 0), 0);
        // Channel 3 is the black of the clean settings only.
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(outA[c], outB[c]) << "pixel " << p << " channel " << c;
        // With black assigned to channel 9 and no hue mask for channel 3, nothing writes that
        // channel and it stays 0.
        EXPECT_EQ(outB[3], 0);
    }
}

// The extension alone picks the reader, without regard to case: kind 2 for cfg, 1 for xml and 0
// for others. An xml file returns 0 but leaves the settings untouched, and missing.cfg has kind 2,
// so the kind comes from the name and not from the content.
TEST(CVantel, SettingsFilesByExtension)
{
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    for (const char* name : {"a.cfg", "b.CFG", "c.xml", "d.txt", "e"}) {
        std::ofstream(folder.path + name) << "CHANNELS=5;";
    }
    struct Case { const char* name; int result; int64_t channels; int kind; };
    const Case cases[] = {
        {"a.cfg", 0, 5, 2}, {"b.CFG", 0, 5, 2}, {"c.xml", 0, 0, 1},
        {"d.txt", -1, 0, 0}, {"missing.cfg", -1, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVantel s;
        EXPECT_EQ(s.LoadFromFile(folder.path + c.name), c.result);
        EXPECT_EQ(s.GetChannels(), c.channels);
        EXPECT_EQ(s.GetFileKind(), c.kind);
    }
}
