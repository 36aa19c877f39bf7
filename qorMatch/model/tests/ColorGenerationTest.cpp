// ColorGenerationTest.cpp (qormatch_model tests)
// The colour world, variations, mega references and chromatic adaptation.

#include "ColorGeneration.h"

#include "qorMatchDocument.h"

#include "FilesTestSupport.h"

#include <lcms2.h>

#include <cmath>

namespace
{
// Builds a record named "R" from a reference triple and a measured triple. Both use the same
// scale, so the gap between them in each channel is what the mega reference cases vary.
DeltaColorRef record(float L, float a, float b, float mL, float ma, float mb)
{
    DeltaColorRef c = DeltaColor::create();
    c->setName(std::string("R"));
    c->setRefL(L);
    c->setRefA(a);
    c->setRefB(b);
    c->setMeasuredL(mL);
    c->setMeasuredA(ma);
    c->setMeasuredB(mb);
    return c;
}

class GenerationTest : public FilesTest
{
protected:
    // Writes a real sRGB ICC profile to disk, because the document is given a path rather than a
    // profile handle. It is called on demand, not during set-up, so that a test can first exercise
    // a document with no profile.
    void useProfile()
    {
        const std::string path = folder.string() + "/rgb.icc";
        cmsHPROFILE p = cmsCreate_sRGBProfile();
        cmsSaveProfileToFile(p, path.c_str());
        cmsCloseProfile(p);
        document.setProfileURL(path);
    }
    qorMatchDocument document;
};
} // namespace

TEST_F(GenerationTest, ColorWorld)
{
    EXPECT_FALSE(ColorGeneration::generateColorWorld(document));
    ASSERT_EQ(alerts.alerts.size(), 1u);
    EXPECT_EQ(alerts.alerts[0].title, "Profile Missing");
    alerts.alerts.clear();

    useProfile();
    // The expected size per colour pair is c * (k + 1) * (w + 1): black and white include both
    // ends of their range, while the colour steps leave one end out. So 1, 1, 1 gives 1 * 2 * 2 =
    // 4, and 20, 10, 10 gives 20 * 11 * 11 = 2420.
    struct Steps { double c, k, w; size_t perPair; };
    for (const Steps& s : {Steps{1, 1, 1, 4}, Steps{20, 10, 10, 2420}}) {
        document.setToolSetting("gStepsBetweenColors", s.c);
        document.setToolSetting("gStepsBetweenBlacks", s.k);
        document.setToolSetting("gStepsBetweenWhites", s.w);
        ASSERT_TRUE(ColorGeneration::generateColorWorld(document));
        EXPECT_EQ(document.references().size(), 3 * s.perPair);
    }
    const DeltaColorList& world = document.references();
    EXPECT_EQ(*world[0]->name(), "CM0.0 K0.0 W0.0");
    EXPECT_EQ(world[0]->order(), 0.0);
    // With 2420 entries per pair, index 2420 is the first entry of the second pair. Its order is 0
    // again, so numbering restarts with each pair.
    EXPECT_EQ(*world[2420]->name(), "MY0.0 K0.0 W0.0");
    EXPECT_EQ(world[2420]->order(), 0.0);
    // Cyan through the sRGB profile: a clearly negative a*.
    EXPECT_LT(world[0]->refAAsFloat(), -20);
    EXPECT_EQ(world[0]->measuredL(), world[0]->refL());

    // Negative, NaN and infinite step counts must each fail with one alert and leave the 3 * 2420
    // = 7260 references from the last good run in place.
    for (double bad : {-1.0, std::nan(""), HUGE_VAL}) {
        document.setToolSetting("gStepsBetweenBlacks", bad);
        EXPECT_FALSE(ColorGeneration::generateColorWorld(document));
    }
    EXPECT_EQ(alerts.alerts.size(), 3u);
    EXPECT_EQ(document.references().size(), 7260u);
    alerts.alerts.clear();
    logger.lines.clear();
}

TEST_F(GenerationTest, StepIncrementsAndVariations)
{
    // Four steps are spaced 1/4 apart from 0 and stop short of 1. A second argument of 2, or a
    // count of zero, yields an empty list.
    EXPECT_EQ(ColorGeneration::stepIncrements(4, 0), (std::vector<float>{0, 0.25f, 0.5f, 0.75f}));
    EXPECT_EQ(ColorGeneration::stepIncrements(4, 1).size(), 4u);
    EXPECT_TRUE(ColorGeneration::stepIncrements(4, 2).empty());
    EXPECT_TRUE(ColorGeneration::stepIncrements(0, 0).empty());

    DeltaColorRef c = DeltaColor::create();
    const Color lab = labColor(99, 10, -10);
    c->setRefL(float(lab.component(0)));
    c->setRefA(float(lab.component(1)));
    c->setRefB(float(lab.component(2)));
    const DeltaColorList v = ColorGeneration::variationsForDeltaColor(*c, 2, 64);
    ASSERT_EQ(v.size(), 64u);
    // L 99 with a range of 2 would span 97 to 101, but the top is held at 100. The remaining 3
    // units split into 4 steps of 0.75, with the upper end left out. 64 variations are 4 per
    // channel, and L changes slowest, so a new L starts every 4 * 4 = 16 entries.
    const double Ls[] = {97, 97.75, 98.5, 99.25};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(v[i * 16]->refLAsFloat(), Ls[i], 1e-3);
    EXPECT_EQ(v[63]->order(), 63.0);
    EXPECT_EQ(ColorGeneration::variationsForDeltaColor(*c, 2, 8).size(), 8u);
    EXPECT_TRUE(logger.contains("Adding 64"));
    EXPECT_TRUE(ColorGeneration::variationsForDeltaColor(*c, 0, 64).empty());

    EXPECT_FALSE(ColorGeneration::checkVariationSettings(-1, 64));
    EXPECT_FALSE(ColorGeneration::checkVariationSettings(2, std::nan("")));
    EXPECT_TRUE(ColorGeneration::checkVariationSettings(2, 64));
    // One alert for each of the two rejected settings. The zero-range call above returned an empty
    // list without raising one.
    EXPECT_EQ(alerts.alerts.size(), 2u);
    alerts.alerts.clear();
    logger.lines.clear();
}

TEST_F(GenerationTest, MegaReferences)
{
    const DeltaColorList one = {record(0.5f, 0.5f, 0.5f, 0.52f, 0.51f, 0.53f)};
    const DeltaColorList mega = ColorGeneration::megaReferencesForDeltaColors(one);
    // The step count follows the gap between reference and measured value, one step per 0.005:
    // gaps of 0.02, 0.01 and 0.03 give 4, 2 and 6.
    EXPECT_EQ(mega.size(), 4u * 2u * 6u);
    EXPECT_FLOAT_EQ(*mega.front()->storedPrintedL(), 0.5f);
    EXPECT_TRUE(logger.contains("Improving "));
    logger.lines.clear();

    // A single channel without a gap is enough to produce nothing for the record, even though L
    // and b differ.
    EXPECT_TRUE(ColorGeneration::megaReferencesForDeltaColors(
                    {record(0.5f, 0.5f, 0.5f, 0.52f, 0.5f, 0.53f)}).empty());      // equal a
    logger.lines.clear();
    EXPECT_TRUE(ColorGeneration::megaReferencesForDeltaColors(
                    {record(0.5f, 0.5f, 0.5f, 0.507f, 0.507f, 0.507f)}).empty());  // small spans
    EXPECT_TRUE(logger.lines.empty());
}

TEST_F(GenerationTest, ChromaticAdaptationIsOneUndoableStep)
{
    DeltaColorList list = {record(0.5f, 0.55f, 0.45f, 0, 0, 0), record(0.8f, 0.5f, 0.6f, 0, 0, 0)};
    document.setReferences(list);
    const Color white = labColor(94.75, -2, 2.17), from = labColor(91, 0, 0);

    // Adapting from a white to itself must leave the reference L values unchanged within rounding.
    // It still counts as a change for undo, which matters below.
    ColorGeneration::chromaticAdaptationColorsWithWhite(document, white, white);
    for (size_t i = 0; i < list.size(); ++i)
        EXPECT_NEAR(*document.references()[i]->refL(), *list[i]->refL(), 1e-5);

    ColorGeneration::chromaticAdaptationColorsWithWhite(document, white, from);
    // The adapted entry must differ from the original one, so list keeps the old values and can
    // serve as the baseline here and after the undo.
    EXPECT_NE(document.references()[0], list[0]);
    EXPECT_GT(std::fabs(*document.references()[0]->refL() - *list[0]->refL()) +
                  std::fabs(*document.references()[0]->refA() - *list[0]->refA()), 1e-4);
    document.undoManager().endEvent();
    EXPECT_EQ(document.undoManager().undoActionName(), "Chromatic Adaptation");
    // Two adaptations were applied, the identity one included, so it takes two undos to get back
    // to the original list.
    document.undoManager().undo();
    document.undoManager().undo();
    EXPECT_EQ(document.references(), list);
    logger.lines.clear();
}
