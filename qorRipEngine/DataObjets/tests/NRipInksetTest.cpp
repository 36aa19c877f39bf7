// NRipInksetTest.cpp (qorRipEngine tests)
// The ink set and its inks: load and save order, refactor, the loaded inks kept through an
// unrefactor, copies.

#include "NRipInkset.h"

#include "NRipInk.h"
#include "SettingsTestSupport.h"

namespace {

class NRipInksetTest : public JobModelTest
{
};

const char* const kThreeInks =
    "<InkSet NumChannels=\"3\"><Ink ShortName=\"C\"/><Extra v=\"1\"/><ink ShortName=\"M\"/>"
    "<Ink ShortName=\"Y\"/></InkSet>";

std::string names(NRipInkset& inks, int which)
{
    std::string text;
    for (auto ink = inks.Begin(); ink != inks.End(); ++ink)
        text += attribute(**ink, "ShortName", which) + " ";
    return text;
}

NRipInk* ink(const char* name)
{
    auto* made = new NRipInk;
    made->SetAttributeForKey("ShortName", name, 0);
    return made;
}

} // namespace

TEST_F(NRipInksetTest, OtherChildrenAreWrittenBeforeTheInks)
{
    NRipInkset inks;
    ASSERT_EQ(load(inks, kThreeInks), 0);
    EXPECT_EQ(inks.Size(), 3u);
    EXPECT_EQ(names(inks, 0), "C M Y ");
    EXPECT_EQ(inks[3], nullptr);
    EXPECT_EQ(inks[0]->Parent(), &inks);
    EXPECT_EQ(saved(inks, 0), "<InkSet NumChannels=\"3\"><Extra v=\"1\"/><Ink ShortName=\"C\"/>"
                              "<ink ShortName=\"M\"/><Ink ShortName=\"Y\"/></InkSet>");
}

TEST_F(NRipInksetTest, RefactorCopiesEveryInk)
{
    NRipInkset inks;
    ASSERT_EQ(load(inks, kThreeInks), 0);
    inks.PushBack(ink("K"));
    ASSERT_EQ(inks.Refactor(0, nullptr), 0);
    EXPECT_EQ(names(inks, 1), "C M Y K ");

    // An ink that joined after the refactor has no working copy and is left out.
    inks.PushBack(ink("O"));
    EXPECT_EQ(saved(inks, 1), "<InkSet NumChannels=\"3\"><Extra v=\"1\"/><Ink ShortName=\"C\"/>"
                              "<ink ShortName=\"M\"/><Ink ShortName=\"Y\"/>"
                              "<Ink ShortName=\"K\"/></InkSet>");
}

TEST_F(NRipInksetTest, UnrefactorPutsTheLoadedInksBack)
{
    NRipInkset inks;
    ASSERT_EQ(load(inks, kThreeInks), 0);
    ASSERT_EQ(inks.Refactor(0, nullptr), 0);
    // What a refactor of the job brings in: another set and another channel count.
    NRipInkset carried;
    ASSERT_EQ(load(carried, "<InkSet><Ink ShortName=\"Red\"/></InkSet>"), 0);
    inks = carried;
    inks.SetAttributeForKey("NumChannels", 5, 0);
    EXPECT_EQ(names(inks, 0), "Red ");

    inks.Unrefactor(0);
    EXPECT_EQ(inks.GetData(1), nullptr);
    EXPECT_EQ(names(inks, 0), "C M Y ");
    EXPECT_EQ(attribute(inks, "NumChannels", 0), "3");

    // A set loaded without a count loses the one set later.
    NRipInkset bare;
    ASSERT_EQ(load(bare, "<InkSet><Ink ShortName=\"C\"/></InkSet>"), 0);
    bare.SetAttributeForKey("NumChannels", 4, 0);
    bare.PushBack(ink("K"));
    bare.Unrefactor(0);
    EXPECT_EQ(attribute(bare, "NumChannels", 0), "<none>");
    EXPECT_EQ(names(bare, 0), "C ");
}

TEST_F(NRipInksetTest, CopiesAndAssignment)
{
    NRipInkset three;
    ASSERT_EQ(load(three, kThreeInks), 0);
    NRipInkset two;
    ASSERT_EQ(load(two, "<InkSet NumChannels=\"2\"><Ink ShortName=\"A\"/><Ink ShortName=\"B\"/>"
                        "</InkSet>"),
              0);
    three = two;
    EXPECT_EQ(names(three, 0), "A B ");
    EXPECT_EQ(three[1]->Parent(), &three);
    // The target keeps the memory of its own load.
    three.Unrefactor(0);
    EXPECT_EQ(names(three, 0), "C M Y ");

    // A copy carries the source's memory along.
    NRipInkset copy(two, nullptr);
    copy.PushBack(ink("Z"));
    copy.Unrefactor(0);
    EXPECT_EQ(names(copy, 0), "A B ");

    copy.Clear();
    EXPECT_EQ(copy.Size(), 0u);
    EXPECT_TRUE(copy.Empty(0));
    copy.Unrefactor(0);
    EXPECT_EQ(copy.Size(), 0u);
}
