// DeltaColorTest.cpp (qormatch_model tests)

#include "DeltaColor.h"

#include "ModelTestSupport.h"
#include "Profile.h"

#include <set>

namespace {

// A record with the decoded reference and (optionally) measured values.
DeltaColorRef record(double L, double a, double b)
{
    // Stored values are normalised: L is divided by 100, a and b are shifted by 128 and divided by
    // 255. (50, 20, -10) becomes 0.5, 148/255 and 118/255. The measured and printed fields stay
    // unset.
    DeltaColorRef r = DeltaColor::create();
    r->setRefL(float(L / 100));
    r->setRefA(float((a + 128) / 255));
    r->setRefB(float((b + 128) / 255));
    return r;
}

// Writes into the given record and returns the same handle, so it can wrap record() or change an
// existing record in place.
DeltaColorRef measured(const DeltaColorRef& r, double L, double a, double b)
{
    r->setMeasuredL(float(L / 100));
    r->setMeasuredA(float((a + 128) / 255));
    r->setMeasuredB(float((b + 128) / 255));
    return r;
}

// A measurement of (50, 0, 0) at the given ΔE 1976 (along L).
DeltaColorRef measurementAt(double delta)
{
    return measured(record(50, 0, 0), 50 + delta, 0, 0);
}

} // namespace

class DeltaColorTest : public ModelTest
{
};

// The number of fields picks the layout: five are order, name and Lab, four leave out the order,
// which becomes 0, and eight add a measured Lab. Without a measured Lab the reference is copied
// into it. Six fields match no layout and leave the listed fields unset.
TEST_F(DeltaColorTest, InitWithStringByFieldCount)
{
    struct Case
    {
        const char* line;
        std::optional<double> order;
        std::optional<std::string> name;
        std::optional<float> refL, refA, measuredL, measuredB;
    };
    // Worked out in float like the stored values, because the checks below use exact equality.
    const float l50 = 50.0f / 100, a20 = (20.0f + 128) / 255, bm10 = (-10.0f + 128) / 255;
    const Case cases[] = {
        {"3;Red;50;20;-10", 3.0, "Red", l50, a20, l50, bm10},
        {"Red;50;20;-10", 0.0, "Red", l50, a20, l50, bm10},
        {"4;Blue;50;20;-10;60;0;-10", 4.0, "Blue", l50, a20, 0.6f, bm10},
        {"5;Six;50;20;-10;1", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        DeltaColorRef r = DeltaColor::createWithString(c.line);
        EXPECT_EQ(r->order(), c.order);
        EXPECT_EQ(r->name(), c.name);
        EXPECT_EQ(r->refL(), c.refL);
        EXPECT_EQ(r->refA(), c.refA);
        EXPECT_EQ(r->measuredL(), c.measuredL);
        EXPECT_EQ(r->measuredB(), c.measuredB);
        ASSERT_TRUE(r->refSpectrum());
        EXPECT_EQ(r->refSpectrum()->size(), 36u);
    }

    // The field count decides here too: four fields hold Lab from the second on, eight hold it in
    // the last three, and five are ignored, so 0.8 from the call before stays and does not become
    // 0.9.
    DeltaColorRef r = record(50, 0, 0);
    r->measurementsWithString("1;70;0;0");
    EXPECT_FLOAT_EQ(*r->measuredL(), 0.7f);
    r->measurementsWithString("1;n;1;1;1;80;0;0");
    EXPECT_FLOAT_EQ(*r->measuredL(), 0.8f);
    r->measurementsWithString("1;n;90;0;0");
    EXPECT_FLOAT_EQ(*r->measuredL(), 0.8f);
}

TEST_F(DeltaColorTest, DeltaBestAndLast)
{
    // With neither measured values nor improvements both differences are 0, and the record stands
    // as its own best measurement.
    DeltaColorRef empty = record(50, 0, 0);
    EXPECT_EQ(empty->delta(), 0.0f);
    EXPECT_EQ(empty->lastDelta(), 0.0f);
    EXPECT_EQ(empty->bestMeasurement(), empty);

    DeltaColorRef r = measured(record(50, 0, 0), 53, 0, 0);
    EXPECT_NEAR(r->delta(), 3.0f, 1e-4);
    EXPECT_NEAR(r->lastDelta(), 3.0f, 1e-4);

    // In the order 4, 2, 2, 5 the smallest difference appears twice and the earlier record must
    // win. Handles are compared, so returning tie would fail although its difference is equal.
    // lastDelta() follows the list order and gives 5.
    const DeltaColorRef first = measurementAt(2), tie = measurementAt(2), last = measurementAt(5);
    for (const DeltaColorRef& m : {measurementAt(4), first, tie, last})
        r->addImprovement(m);
    EXPECT_EQ(r->bestMeasurement(), first);
    EXPECT_NEAR(r->delta(), 2.0f, 1e-4);
    EXPECT_NEAR(r->lastDelta(), 5.0f, 1e-4);

    defaults.setObject("maximumDeltaE", 1.5);
    EXPECT_TRUE(r->showWarning());
}

TEST_F(DeltaColorTest, PrintedFallsBackAndDifferencesKeepTheirSigns)
{
    // printedL() returns the reference while no printed value is set, and also when the stored L
    // is 0. storedPrintedL() gives the raw field, so the 0 can still be seen there.
    DeltaColorRef r = record(50, 0, 0);
    EXPECT_EQ(r->printedL(), r->refL());
    r->setPrintedL(0.0f);
    r->setPrintedA(0.25f);
    EXPECT_EQ(r->printedL(), r->refL());
    EXPECT_EQ(r->printedA(), 0.25f);
    EXPECT_EQ(r->storedPrintedL(), 0.0f);

    // An unmeasured record gives 0. After that the signs differ by component: L is reference minus
    // measured, 50 - 60 = -10, while a and b are measured minus reference, 5 - 0 and -3 - 0.
    EXPECT_EQ(r->deltaL(), 0.0);
    measured(r, 60, 5, -3);
    EXPECT_NEAR(r->deltaL(), -10, 1e-4);
    EXPECT_NEAR(r->deltaA(), 5, 1e-4);
    EXPECT_NEAR(r->deltaB(), -3, 1e-4);
}

TEST_F(DeltaColorTest, DisplayName)
{
    struct Case { const char* name; const char* shown; bool right; };
    // The percentage falls as the number after @ rises: 255 shows 0%, and 64 shows (255 - 64) /
    // 255 = 74.9, rounded to 75%. A number of 0 shows the bare name, placed like a name without a
    // suffix.
    const Case cases[] = {{"Ink@255", "0%", true}, {"Blue@64", "75%", true},
                          {"Ink@0", "Ink", false}, {"Ink", "Ink", false}};
    for (const Case& c : cases) {
        DeltaColorRef r = DeltaColor::create();
        r->setName(std::string(c.name));
        EXPECT_EQ(r->displayName(), c.shown) << c.name;
        EXPECT_EQ(r->displayNameIsRightAligned(), c.right) << c.name;
    }
}

TEST_F(DeltaColorTest, TextForms)
{
    // Five fields copy the reference into the measured values. The unset printed values are
    // written the way stored zeros decode: L is 0 * 100 = 0, a and b are 0 * 255 - 128 = -128.
    DeltaColorRef r = DeltaColor::createWithString("3;Red;50;20;-10");
    EXPECT_EQ(r->deltaColorAsString(),
              "3;Red;50.000;20.000;-10.000;50.000;20.000;-10.000;0.000;-128.000;-128.000;0");
    EXPECT_EQ(r->refColorAsString(), "3;Red;50.000;20.000;-10.000");
    EXPECT_EQ(r->improvedColorAsString(), "3;Red;50.000;20.000;-10.000");
    EXPECT_EQ(r->refColorForQorCatalogAsString(), "3;50.000;20.000;-10.000;Red");
    EXPECT_EQ(r->refColorForQorColorBoxAsString(), "50.000,20.000,-10.000");
    EXPECT_EQ(r->measuredColorFormulaAsString(), "50.00 20.00 -10.00");
    // A whole order prints as 3, a fractional one keeps its decimals, and a missing name becomes
    // the text (null), so the line keeps its number of fields.
    r->setOrder(3.5);
    r->setName(std::nullopt);
    EXPECT_EQ(r->refColorAsString(), "3.5;(null);50.000;20.000;-10.000");
    // A failed conversion shows as red.
    EXPECT_EQ(r->improvedColorRGBAsStringWithProfie(nullptr, nullptr), "3.5;(null);255;0;0");
}

TEST_F(DeltaColorTest, SwatchesCarryTheirWarningMarks)
{
    // The reference's mark follows the user's tolerance; the measured one a fixed 2.0.
    struct Case { double tolerance; double delta; bool warning; bool caution; };
    const Case cases[] = {
        {4.0, 0.0, false, false},   // not measured: no difference at all
        {4.0, 1.5, false, false},
        {4.0, 3.0, false, true},    // within the tolerance, above 2.0
        {10.0, 3.0, false, true},
        {1.0, 1.5, true, false},    // above the tolerance, below 2.0
        {4.0, 5.0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tolerance " << c.tolerance << ", ΔE " << c.delta);
        defaults.setObject("maximumDeltaE", c.tolerance);
        DeltaColorRef r = record(50, 20, -10);
        // A delta of 0 leaves the measured fields unset and does not store a copy of the
        // reference. Otherwise a and b match, so the difference comes from L alone.
        if (c.delta > 0)
            measured(r, 50 + c.delta, 20, -10);
        const StyledString ref = r->refString();
        const StyledString meas = r->measuredString();
        EXPECT_EQ(ref.text, std::string(47, ' '));
        EXPECT_EQ(meas.text, std::string(47, ' '));
        EXPECT_EQ(ref.background, r->refColorAsRGB());
        EXPECT_EQ(meas.background, r->measuredColor());
        EXPECT_EQ(ref.image, c.warning ? "WarningIcon.tiff" : "");
        EXPECT_EQ(meas.image, c.caution ? "caution.tif" : "");
        for (const StyledString* s : {&ref, &meas}) {
            const double size = s->image.empty() ? 0 : 12;
            EXPECT_EQ(s->imageWidth, size);
            EXPECT_EQ(s->imageHeight, size);
        }
    }

    // A difference equal to the tolerance is not above it.
    DeltaColorRef r = measured(record(50, 0, 0), 53, 0, 0);
    // The tolerance is taken from the record's own delta, because values stored as floats make it
    // only about 3. Float to double is exact, so both sides are truly equal.
    defaults.setObject("maximumDeltaE", double(r->delta()));
    EXPECT_TRUE(r->refString().image.empty());
    // Unmeasured, the measured swatch shows the reference; the best of the improvements
    // decides the marks.
    DeltaColorRef chain = record(50, 0, 0);
    EXPECT_EQ(chain->measuredString().background, chain->refColorAsRGB());
    defaults.setObject("maximumDeltaE", 4.0);
    // A difference of 6 is above the tolerance of 4. Adding an improvement of 1 makes that the
    // best, below both 4 and 2.0, so the marks go although the first improvement stays in the
    // list.
    chain->addImprovement(measurementAt(6));
    EXPECT_EQ(chain->refString().image, "WarningIcon.tiff");
    chain->addImprovement(measurementAt(1));
    EXPECT_EQ(chain->refString().image, "");
    EXPECT_EQ(chain->measuredString().image, "");
}

TEST_F(DeltaColorTest, ProofedSwatchGoesThroughTheProfile)
{
    ProfileRef srgb = Profile::profileWithGenericRGB();
    ASSERT_TRUE(srgb);
    defaults.setObject("maximumDeltaE", 4.0);
    // Only b differs, 0 against -10, which gives a ΔE of 10 and so the warning mark at a tolerance
    // of 4.
    DeltaColorRef r = measured(record(60, -20, -10), 60, -20, 0);
    const StyledString proofed = r->referenceProofedString(*srgb);
    EXPECT_EQ(proofed.text, std::string(47, ' '));
    EXPECT_EQ(proofed.background, r->referenceColorProofed(*srgb));
    // sRGB proofed through sRGB keeps its colour.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(proofed.background.component(c), r->refColorAsRGB().component(c), 0.02);
    EXPECT_EQ(proofed.image, "WarningIcon.tiff");
    EXPECT_EQ(proofed.imageWidth, 12);
}

TEST_F(DeltaColorTest, ReferenceChangeIsAnnounced)
{
    DeltaColorRef r = record(50, 0, 0);
    // This read fills the cached colour. Without it the last check could pass even if setRefL()
    // kept a stale cache.
    const Color before = r->refColorAsRGB();
    std::set<std::string> seen;
    for (const char* name : {"refColorAsRGB", "delta", "printedColor", "bestMeasurement"})
        r->observe(name, [&seen](const std::string& n) { seen.insert(n); });
    r->setRefL(0.8f);
    EXPECT_EQ(seen, (std::set<std::string>{"refColorAsRGB", "delta"}));
    EXPECT_GT(r->refColorAsRGB().component(0), before.component(0));    // cache dropped
}

TEST_F(DeltaColorTest, PrintedValuesFollowTheImprovementChain)
{
    DeltaColorRef r = record(50, 20, -10);
    const DeltaColorRef m1 = measured(record(50, 20, -10), 55, 25, -5);
    const DeltaColorRef m2 = measured(record(50, 20, -10), 48, 18, -12);
    const DeltaColorRef m3 = measured(record(50, 20, -10), 51, 21, -9);
    r->setImprovements(DeltaColorList{m1, m2, m3});
    // Worked for L: p1 = 50, p2 = 50 - (55 - 50) = 45, p3 = 45 - (48 - 50) = 47. Each error is
    // taken from the value before it, so the order of the list matters.
    r->fixPrinted();
    // p1 = reference; p(n+1) = p(n) - (m(n) - reference)
    const double expected[3][3] = {{50, 20, -10}, {45, 15, -15}, {47, 17, -13}};
    const DeltaColorRef chain[3] = {m1, m2, m3};
    for (int i = 0; i < 3; ++i) {
        const std::vector<double> p = decoded(chain[i]->printedColorAsLab());
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(p[k], expected[i][k], 1e-4) << "step " << i << " component " << k;
    }
    EXPECT_FALSE(r->storedPrintedL());      // fixPrinted leaves the record's own values

    r->recalculatePrinted();                // next = p3 - (m3 - reference) = (46, 16, -14)
    EXPECT_NEAR(decoded(r->printedColorAsLab())[0], 46, 1e-4);
    // Improvements can be removed by index or by handle. Once the list is empty, the stored
    // printed values equal the reference again, not the 46 calculated before.
    r->removeObjectFromImprovementsAtIndex(2);
    r->removeImprovement(m2);
    r->removeImprovement(m1);
    EXPECT_EQ(r->storedPrintedL(), r->refL());
    EXPECT_EQ(r->storedPrintedB(), r->refB());
}

TEST_F(DeltaColorTest, CopyHasNoImprovementsAndOwnSpectra)
{
    DeltaColorRef r = measured(record(50, 0, 0), 52, 1, 1);
    r->addImprovement(measurementAt(1));
    float spectrum[81];
    for (int i = 0; i < 81; ++i)
        spectrum[i] = i / 100.0f;
    // 81 values go in and 36 are kept. The last one kept is 0.35, which is the input at index 35,
    // not the input's own last value of 0.8.
    r->setRefSpectrumFromSpectrum81(spectrum);
    ASSERT_EQ(r->refSpectrum()->size(), 36u);
    EXPECT_FLOAT_EQ(r->refSpectrum()->back(), 0.35f);

    DeltaColorRef c = r->copy();
    EXPECT_FALSE(c->improvements());
    EXPECT_EQ(c->measuredL(), r->measuredL());
    EXPECT_EQ(c->storedPrintedL(), r->storedPrintedL());
    // Giving the copy a first value of 0.9 must leave the source at 0.0; a shared spectrum would
    // show 0.9 in both.
    spectrum[0] = 0.9f;
    c->setRefSpectrumFromSpectrum81(spectrum);
    EXPECT_FLOAT_EQ(r->refSpectrum()->front(), 0.0f);
}

TEST_F(DeltaColorTest, UntouchedSpectraAndFieldsSurviveCopies)
{
    // A new record's zero spectra are made when first read: a copy taken before that, a
    // spectrum set or emptied on the source afterwards, and absent fields all stay as stated.
    DeltaColorRef r = DeltaColor::create();
    r->setOrder(4);
    // Taken before any spectrum is read, so the copy must still come up with zeros of its own,
    // whatever the next two lines do to the source.
    DeltaColorRef early = r->copy();
    r->setMeasuredSpectrum(std::nullopt);
    r->setPrintedSpectrum(std::vector<float>{0.5f});
    const std::vector<float> zeros(36, 0.0f);
    EXPECT_EQ(r->refSpectrum(), zeros);
    EXPECT_FALSE(r->measuredSpectrum());
    EXPECT_EQ(r->printedSpectrum(), std::vector<float>{0.5f});
    for (const DeltaColorRef& c : {early, r->copy()}) {
        EXPECT_EQ(c->refSpectrum(), zeros);
        EXPECT_EQ(c->order(), 4.0);
        EXPECT_FALSE(c->refL());
        EXPECT_FALSE(c->measurement());
        EXPECT_FALSE(c->storedPrintedB());
        EXPECT_FALSE(c->improvements());
    }
    EXPECT_EQ(early->measuredSpectrum(), zeros);
    EXPECT_EQ(early->printedSpectrum(), zeros);
    // Zero is a real value for the measurement number and for L and must read back as set; nullopt
    // is what makes a field absent again.
    r->setMeasurement(0);
    r->setRefL(0.0f);
    EXPECT_EQ(r->measurement(), int64_t(0));
    EXPECT_EQ(r->refL(), 0.0f);
    r->setRefL(std::nullopt);
    EXPECT_FALSE(r->refL());
}
