// NRipBaseObjectSettingsTest.cpp (qorRipEngine tests)
// The settings getters an element answers by asking up the parent chain.

#include "NRipBaseObject.h"

#include "JobModelTestSupport.h"
#include "NDataContainerArray.h"

#include <cmath>

// Checks the getters that let a nested element find output settings held further up. A TableJob at
// the top answers from two tables, one of values and one of attributes; the page and the object
// below it start empty, so a question put to the object climbs until something answers. Tests fill
// or clear the tables and ask the object again, which also shows that answers follow the tables
// from call to call. Where nothing answers, a getter falls back to its default.
class NRipBaseObjectSettingsTest : public JobModelTest
{
protected:
    // The order of these members matters: each element takes the address of the one before it, so
    // parents are built first and destroyed last.
    TableJob job;
    NRipBaseObject page{"Page", &job};
    NRipBaseObject object{"Object", &page};
};

TEST_F(NRipBaseObjectSettingsTest, DefaultsBeforeTheJobIsRefactored)
{
    EXPECT_DOUBLE_EQ(object.OutputResolutionX(), 72.0);
    EXPECT_DOUBLE_EQ(object.OutputResolutionY(), 72.0);
    // Minus one means that no space is known. Zero would be wrong here, because it is the code of
    // MULTICHANNEL.
    EXPECT_EQ(object.OutputSpace(), -1);
    EXPECT_EQ(object.OutputChannels(), 0);
    EXPECT_EQ(object.OutputBPC(), 8);
    EXPECT_EQ(object.OutputProfileEngine().Data(), "lcms");
    EXPECT_EQ(object.OutputProfileIntent().Data(), "relative");
    EXPECT_EQ(object.OutputProfileQuality().Data(), "normal");
    EXPECT_TRUE(object.OutputProfileBPC());
    EXPECT_TRUE(object.OutputProfileHIPC());
    EXPECT_FALSE(object.OutputProfileWPF());
    EXPECT_FALSE(object.OutputProfileGamutchk());
    EXPECT_TRUE(object.OutputCollateCopies());
    EXPECT_EQ(object.OutputCopies(), 0);
    EXPECT_TRUE(object.OutputFileName().Empty());
    EXPECT_TRUE(object.OutputDuvEVESchema().Empty());
    EXPECT_EQ(object.FontsCenter(), nullptr);
    EXPECT_EQ(object.TempCenter(), nullptr);
    EXPECT_EQ(object.WorkingCMM(), 0);
    NDataContainerArray inks;
    // Without an ink set the getter returns false and leaves the caller's array empty.
    EXPECT_FALSE(object.OutputInkSet(inks));
    EXPECT_TRUE(inks.empty());
}

TEST_F(NRipBaseObjectSettingsTest, Resolution)
{
    struct Case { const char* value; const char* units; double expected; };
    // Values per centimetre are converted to dpi: 300 * 2.54 = 762. The unit is matched without
    // regard to case. If either the value or the unit is missing, the other is ignored and the
    // default 72 is returned.
    const Case cases[] = {
        {"300", "PIXEL/CM", 762.0}, {"300", "pixel/cm", 762.0}, {"300", "dpi", 300.0},
        {"300", nullptr, 72.0},     {nullptr, "dpi", 72.0},    {"254.5", "dpi", 254.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.value ? c.value : "-") << " "
                                        << (c.units ? c.units : "-"));
        // Rows with a null need the key to be absent, not left over from the row before.
        job.values.clear();
        if (c.value)
            job.values["ResolutionX"] = job.values["ResolutionY"] = c.value;
        if (c.units)
            job.values["ResolutionUnits"] = c.units;
        EXPECT_NEAR(object.OutputResolutionX(), c.expected, 1e-4);
        EXPECT_NEAR(object.OutputResolutionY(), c.expected, 1e-4);
    }
}

TEST_F(NRipBaseObjectSettingsTest, SpaceAndChannels)
{
    struct Case { const char* space; const char* channels; int code; int count; };
    // The names ignore case but must match exactly otherwise: "Lab " with a trailing blank is
    // unknown and gives -1 and 0 channels. For the NCHA names shown, the code is the channel count
    // plus 9, so NCHA5 gives 14. An explicit NumChannels overrides the count of the space but not
    // its code: RGB with 5 stays code 6.
    const Case cases[] = {
        {"RGB", nullptr, 6, 3},   {"cmyk", nullptr, 4, 4},     {"Lab", nullptr, 3, 3},
        {"Lab ", nullptr, -1, 0}, {"gray", nullptr, 1, 1},     {"MULTICHANNEL", nullptr, 0, 0},
        {"NCHA5", nullptr, 14, 5}, {"ncha7", nullptr, 16, 7},  {"NCHA8", nullptr, 17, 8},
        {"RGB", "5", 6, 5},       {"XYZ", nullptr, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.space);
        job.values["Space"] = c.space;
        // A count left from an earlier row would override the one derived from the space.
        job.attributes.erase("NumChannels");
        if (c.channels)
            job.attributes["NumChannels"] = c.channels;
        EXPECT_EQ(object.OutputSpace(), c.code);
        EXPECT_EQ(object.OutputChannels(), c.count);
    }
}

TEST_F(NRipBaseObjectSettingsTest, OnWordsAndCollate)
{
    struct Case { const char* text; bool blackPoint; bool collate; };
    // Both settings default to true when absent, yet an unknown word such as "maybe" reads as
    // false. Present but unrecognised text therefore does not bring the default back.
    const Case cases[] = {
        {"Enabled", true, true}, {"on", true, true}, {"Y", true, true}, {"yes", true, true},
        {"off", false, false},   {"no", false, false}, {"maybe", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        job.attributes["OutputProfile.blackPoint"] = c.text;
        job.attributes["collate"] = c.text;
        EXPECT_EQ(object.OutputProfileBPC(), c.blackPoint);
        EXPECT_EQ(object.OutputCollateCopies(), c.collate);
    }
}

TEST_F(NRipBaseObjectSettingsTest, TextsNumbersAndPaths)
{
    job.attributes["OutputProfile.CMM"] = "other";
    job.attributes["WorkingProfile.CMM"] = "working";
    job.attributes["OutputProfile.Filename"] = "/p/out.icc";
    job.attributes["OutputEncodingOptions.TileWidth"] = "256";
    job.attributes["OutputEncodingOptions.TileHeight"] = "128";
    job.attributes["Output.OutputFileName"] = "/out/page";
    job.attributes["DuvEVE.Filename"] = "/d/schema.xml";
    job.values["BitsPerComponent"] = "16";
    job.values["Copies"] = "3";
    EXPECT_EQ(object.OutputProfileEngine().Data(), "other");
    // The engine is looked up in steps: the output profile's CMM, then the working profile's, and
    // with neither the default "lcms".
    job.attributes.erase("OutputProfile.CMM");
    EXPECT_EQ(object.OutputProfileEngine().Data(), "working");
    EXPECT_EQ(object.OutputProfileFilename().Data(), "/p/out.icc");
    EXPECT_EQ(object.OutputEncodingTileWidth(), 256);
    EXPECT_EQ(object.OutputEncodingTileHeight(), 128);
    EXPECT_EQ(object.OutputBPC(), 16);
    EXPECT_EQ(object.OutputCopies(), 3);
    EXPECT_EQ(object.OutputDuvEVESchema().Data(), "/d/schema.xml");
    EXPECT_EQ(object.OutputFileName().Data(), "/out/page");
    // The format is added as an extension: "/out/page" with "tif" gives "/out/page.tif". Without a
    // format the name was returned unchanged above.
    job.attributes["Output.OutputFormat"] = "tif";
    EXPECT_EQ(object.OutputFileName().Data(), "/out/page.tif");
}

TEST_F(NRipBaseObjectSettingsTest, TheElementItselfIsAskedFirst)
{
    job.attributes["OutputProfile.intent"] = "perceptual";
    EXPECT_EQ(object.OutputProfileIntent().Data(), "perceptual");
    // The page needs a working copy before the next line can write to container 1. Once written,
    // the page's value hides the job's, because the climb from the object reaches the page first.
    ASSERT_EQ(page.Refactor(0, nullptr), 0);
    page.SetAttributeForKey("OutputProfile.intent", "saturation", 1);
    EXPECT_EQ(object.OutputProfileIntent().Data(), "saturation");
}
