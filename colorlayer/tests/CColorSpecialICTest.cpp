// CColorSpecialICTest.cpp (qorOlderLayer tests)
// The special-colour composition over hand-built records: the inks an item lays by method,
// level and tone, the base copy, and the refused band shapes.

#include "CColorSpecialIC.h"

#include "BandFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace {

using qorTypes::TImageRect;
using qorTypes::VRect;

// One item of a composition as a test writes it down; Special copies it into the filter's data
// record.
struct SpecialItemSpec
{
    // Index of the tone channel that steers the item. The cases also use -1 for an item without a
    // channel, which lays nothing, and -2 for a background item, which acts at tone 0 whatever the
    // tone band holds.
    int channel;
    // By the case table below: 1 disable, 2 add, 3 multiply, 4 pigment, 5 corrosion, 6 texture.
    // Add and multiply raise the ink already there, pigment and corrosion replace it, disable and
    // texture lay nothing.
    int method;
    // The amount of each of the four inks at tone 0, from 0 to 255. A level of 0 leaves its ink as
    // it is, even under the methods that replace.
    std::array<int, 4> levels;
};

// Keeps a composition together with a reference into its own filter data, so a test can fill the
// items here and still alter the record before it runs the filter.
struct Special
{
    // Must stay declared before data: members are initialised in declaration order, and data is
    // bound to memory that composition hands out.
    CColorSpecialIC composition;
    TColorSpecialData& data;

    explicit Special(const std::vector<SpecialItemSpec>& items)
        : data(*reinterpret_cast<TColorSpecialData*>(composition.GetFilterDataAddr()))
    {
        // Each item takes the index itemCount had before the increment, so the order of the list
        // is the order in which the items act. The number of items is not checked here; a list has
        // to fit the record's arrays.
        for (const SpecialItemSpec& it : items) {
            const uint64_t i = data.itemCount++;
            data.sourceChannel[i] = it.channel;
            data.method[i] = it.method;
            data.inkLevels[i].count = 4;
            for (int k = 0; k < 4; ++k)
                data.inkLevels[i].level[k] = static_cast<uint8_t>(it.levels[k]);
        }
    }

    // Filters the whole of each band and returns the filter's result. Without tones the filter
    // gets a null tone band, and the tone rectangle falls back to the destination's so that there
    // is still one to point at.
    int16_t run(TestBand& base, TestBand* tones, TestBand& dst)
    {
        VRect baseRect = whole(base.rect);
        VRect dstRect = whole(dst.rect);
        VRect toneRect = tones ? whole(tones->rect) : dstRect;
        return composition.Filter(&base.rect, tones ? &tones->rect : nullptr, &dst.rect,
                                  &baseRect, &toneRect, &dstRect);
    }

    // A VRect lists top, left, bottom, right, so the height comes before the width. It starts at
    // 0, 0 whatever the band's own bounds start at.
    static VRect whole(const TImageRect& band)
    {
        return VRect{0, 0, band.bounds.bottom - band.bounds.top,
                     band.bounds.right - band.bounds.left};
    }
};

std::vector<int> specialPixel(TestBand& band, int x, int y)
{
    std::vector<int> v;
    // lastChannel is the index of the last channel, not a count, hence the <=.
    for (int k = 0; k <= band.rect.lastChannel; ++k)
        v.push_back(band.at(x, y, k));
    return v;
}

// The builds of the four-ink loop this process can run, plain first.
std::vector<CColorSpecialIC::FourInkLoop> runnableFourInkLoops()
{
    // UseFourInkLoop both asks and switches: where it returns true, that loop is now in use.
    // Probing therefore changes the choice, and the one in use has to be remembered first and put
    // back at the end.
    const CColorSpecialIC::FourInkLoop used = CColorSpecialIC::UsedFourInkLoop();
    std::vector<CColorSpecialIC::FourInkLoop> loops;
    for (auto loop : {CColorSpecialIC::kPlainFourInks, CColorSpecialIC::kAvx2FourInks,
                      CColorSpecialIC::kAvx512FourInks})
        if (CColorSpecialIC::UseFourInkLoop(loop))
            loops.push_back(loop);
    CColorSpecialIC::UseFourInkLoop(used);
    return loops;
}

// Runs work with each build of the four-ink loop in turn, then puts the chosen one back.
template <class Work> void withEachFourInkLoop(Work work)
{
    // The choice is shared by the whole process, so a loop left switched on would carry over into
    // later tests, among them the one that expects the widest loop to be in use.
    const CColorSpecialIC::FourInkLoop used = CColorSpecialIC::UsedFourInkLoop();
    for (CColorSpecialIC::FourInkLoop loop : runnableFourInkLoops()) {
        SCOPED_TRACE(testing::Message() << "four-ink loop " << loop);
        ASSERT_TRUE(CColorSpecialIC::UseFourInkLoop(loop));
        // An ASSERT inside work leaves only that call of work, and the remaining loops still run.
        // Callers that collect results must check how many they got.
        work(loop);
    }
    CColorSpecialIC::UseFourInkLoop(used);
}

} // namespace

// A channel value is 255 minus its ink, so laying ink lowers the value. Tone 255 lays nothing and
// tone 0 lays the full level.
TEST(CColorSpecialIC, ItemsLayTheirInksByMethodAndTone)
{
    // Base (200, 100, 255, 30): inks 55, 155, 0, 225. Tone channel 0 holds tone, channel 1
    // holds tone2.
    struct Case
    {
        const char* what;
        std::vector<SpecialItemSpec> items;
        int tone, tone2;
        std::vector<int> expected;
    };
    // Level 100 at tone 55 is 100 * 200 / 255, about 78.4, and the expected values count it as 79
    // of ink: add takes 100 down to 21, pigment sets 255 - 79 = 176. In the last case pigment
    // first leaves 79 of ink in place of 225, then add brings it to 179, which gives 76; in the
    // other order the result would differ.
    const Case cases[] = {
        {"add, full level at full tone: full ink", {{0, 2, {255, 0, 0, 0}}}, 0, 0,
         {0, 100, 255, 30}},
        {"add at tone 255 changes nothing", {{0, 2, {255, 255, 255, 255}}}, 255, 0,
         {200, 100, 255, 30}},
        {"add adds to the base's ink", {{0, 2, {0, 100, 0, 0}}}, 55, 0, {200, 21, 255, 30}},
        {"multiply adds like add", {{0, 3, {255, 0, 0, 0}}}, 0, 0, {0, 100, 255, 30}},
        {"a level of 0 leaves its channel", {{0, 4, {0, 128, 0, 0}}}, 0, 0,
         {200, 127, 255, 30}},
        {"pigment replaces even a larger ink", {{0, 4, {0, 0, 0, 100}}}, 55, 0,
         {200, 100, 255, 176}},
        {"corrosion replaces even a larger ink", {{0, 5, {0, 0, 0, 100}}}, 55, 0,
         {200, 100, 255, 176}},
        {"pigment at tone 255 changes nothing", {{0, 4, {0, 0, 0, 100}}}, 255, 0,
         {200, 100, 255, 30}},
        {"two adds saturate at full ink", {{0, 2, {0, 200, 0, 0}}, {1, 2, {0, 200, 0, 0}}},
         0, 0, {200, 0, 255, 30}},
        {"a background item acts at tone 0", {{-2, 2, {0, 0, 100, 0}}}, 255, 255,
         {200, 100, 155, 30}},
        {"texture and disable change nothing",
         {{0, 6, {255, 255, 255, 255}}, {0, 1, {255, 255, 255, 255}}}, 0, 0,
         {200, 100, 255, 30}},
        {"an item without a channel changes nothing", {{-1, 2, {255, 255, 255, 255}}}, 0, 0,
         {200, 100, 255, 30}},
        {"later items work on what earlier ones laid",
         {{0, 4, {0, 0, 0, 100}}, {1, 2, {0, 0, 0, 100}}}, 55, 0, {200, 100, 255, 76}},
    };
    // Five pixels: four in one step of the four-ink path and one after them; planar bands
    // take the general path.
    for (const Case& c : cases)
        for (bool planar : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << (planar ? ", planar" : ""));
            TestBand base(5, 1, 4, planar);
            TestBand tones(5, 1, 2, planar);
            TestBand dst(5, 1, 4, planar);
            const int basePixel[4] = {200, 100, 255, 30};
            for (int x = 0; x < 5; ++x) {
                for (int k = 0; k < 4; ++k)
                    base.at(x, 0, k) = static_cast<uint8_t>(basePixel[k]);
                tones.at(x, 0, 0) = static_cast<uint8_t>(c.tone);
                tones.at(x, 0, 1) = static_cast<uint8_t>(c.tone2);
            }
            Special special(c.items);
            EXPECT_EQ(special.run(base, &tones, dst), 0);
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(specialPixel(dst, x, 0), c.expected) << "pixel " << x;
        }
}

// A base may have more channels than the destination, so the three-ink run takes the same
// four-channel base. It must give the first three inks of the four-ink result, with the fourth
// level of each item left unused.
TEST(CColorSpecialIC, FourInkAndGeneralPathsAgree)
{
    // The same items over a patterned design: interleaved four-ink bands against planar bands
    // and against a three-ink destination, which both take the general path.
    const std::vector<SpecialItemSpec> items = {
        {0, 2, {90, 0, 200, 17}}, {1, 4, {0, 255, 30, 0}},      {-2, 3, {5, 0, 0, 60}},
        {2, 5, {120, 0, 0, 255}}, {0, 6, {255, 255, 255, 255}}, {1, 3, {33, 66, 99, 0}}};
    TestBand base(9, 3, 4), tones(9, 3, 3);
    base.pattern(4);
    tones.pattern(9);
    TestBand four(9, 3, 4), planarBase(9, 3, 4, true), planarTones(9, 3, 3, true),
        planar(9, 3, 4, true), three(9, 3, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 9; ++x) {
            for (int k = 0; k < 4; ++k)
                planarBase.at(x, y, k) = base.at(x, y, k);
            for (int k = 0; k < 3; ++k)
                planarTones.at(x, y, k) = tones.at(x, y, k);
        }
    Special special(items);
    ASSERT_EQ(special.run(base, &tones, four), 0);
    ASSERT_EQ(special.run(planarBase, &planarTones, planar), 0);
    ASSERT_EQ(special.run(base, &tones, three), 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 9; ++x) {
            SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y);
            EXPECT_EQ(specialPixel(planar, x, y), specialPixel(four, x, y));
            std::vector<int> firstThree = specialPixel(four, x, y);
            // Drops the fourth ink, which the three-channel destination does not have.
            firstThree.resize(3);
            EXPECT_EQ(specialPixel(three, x, y), firstThree);
        }
}

TEST(CColorSpecialIC, FourInkPathAgreesOverEveryTone)
{
    // Four tone channels side by side are read four pixels at a time; a wider base is read
    // pixel by pixel. Every tone in every channel, 259 columns so that a partial step remains,
    // against planar bands on the general path.
    const std::vector<SpecialItemSpec> items = {
        {0, 2, {90, 0, 200, 17}}, {1, 4, {0, 255, 30, 0}},  {-2, 3, {5, 0, 0, 60}},
        {2, 5, {120, 0, 0, 255}}, {3, 3, {255, 1, 0, 128}}, {3, 4, {0, 0, 255, 1}}};
    // 259 leaves three pixels over after steps of 4, 8 or 16. It is also more than 256, which the
    // tone formula below needs to reach every value.
    const int w = 259, h = 2;
    withEachFourInkLoop([&](CColorSpecialIC::FourInkLoop) {
    for (int baseChannels : {4, 5}) {
        SCOPED_TRACE(testing::Message() << baseChannels << " base channels");
        TestBand base(w, h, baseChannels), tones(w, h, 4);
        TestBand planarBase(w, h, 4, true), planarTones(w, h, 4, true);
        base.pattern(11);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < 4; ++k) {
                    // 3 has no factor in common with 256, so 3 * x runs through all 256 tones
                    // within 256 columns. The 71 * k and 5 * y only shift the start, which keeps
                    // the channels and rows apart.
                    tones.at(x, y, k) = static_cast<uint8_t>(3 * x + 71 * k + 5 * y);
                    planarTones.at(x, y, k) = tones.at(x, y, k);
                    // Copies the first four channels only; the fifth channel of the wider base has
                    // no part in the result.
                    planarBase.at(x, y, k) = base.at(x, y, k);
                }
        TestBand four(w, h, 4), planar(w, h, 4, true);
        Special special(items);
        ASSERT_EQ(special.run(base, &tones, four), 0);
        ASSERT_EQ(special.run(planarBase, &planarTones, planar), 0);
        int differing = 0;
        // Counts every differing pixel but reports the first five, so that a broken loop does not
        // flood the log. The counter moves only when the pixels differ, because && stops before it
        // otherwise.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (specialPixel(four, x, y) != specialPixel(planar, x, y) && differing++ < 5)
                    ADD_FAILURE() << "pixel " << x << ", " << y;
        EXPECT_EQ(differing, 0);
    }
    });
}

TEST(CColorSpecialIC, FourInkLoopsAgreeOverEveryLevelAndTone)
{
    // Every level against every tone, Add and Pigment items in turn, with tone bands whose
    // pixels are the four tones (read in place) and of other widths (gathered), over 259
    // columns so that every vector width leaves a partial step. Each build of the loop must
    // give the plain loop's bytes.
    const auto loops = runnableFourInkLoops();
    ASSERT_FALSE(loops.empty());
    // The comparison below takes results[0] as the reference, so the plain loop has to come first.
    ASSERT_EQ(loops.front(), CColorSpecialIC::kPlainFourInks);
    const int w = 259;
    for (int toneChannels : {4, 3, 6}) {
        SCOPED_TRACE(testing::Message() << toneChannels << " tone channels");
        TestBand base(w, 1, 4), tones(w, 1, toneChannels);
        base.pattern(5);
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < toneChannels; ++k)
                tones.at(x, 0, k) = static_cast<uint8_t>(3 * x + 101 * k);
        // Lets the pigment item read the outermost tone channel: 3, 2 or 5 for the three widths.
        const int last = toneChannels - 1;
        for (int level = 0; level < 256; ++level) {
            // The levels of an item run in opposite directions, so neighbouring inks in one step
            // get different values. The zero level that pigment must leave alone turns up in the
            // first ink at level 255, in the second at level 0 and in the third throughout.
            const std::vector<SpecialItemSpec> items = {
                {0, 2, {level, 255 - level, level ^ 0x55, 1}},
                {last, 4, {255 - level, level, 0, level | 1}},
                {-2, 5, {0, level / 3, 0, 0}},
                {1, 3, {level, level, level, level}}};
            std::vector<std::vector<uint8_t>> results;
            withEachFourInkLoop([&](CColorSpecialIC::FourInkLoop) {
                TestBand out(w, 1, 4);
                Special special(items);
                ASSERT_EQ(special.run(base, &tones, out), 0);
                results.push_back(out.bytes);
            });
            // A failed run adds no bytes, and the index n would then no longer name the same loop
            // in both lists.
            ASSERT_EQ(results.size(), loops.size());
            for (size_t n = 1; n < results.size(); ++n)
                ASSERT_EQ(results[n], results[0])
                    << "level " << level << ", loop " << loops[n];
        }
    }
}

// Relies on the helpers having restored the choice, since used is compared with the widest loop
// that can run.
TEST(CColorSpecialIC, FourInkLoopsAreChosenByTheProcessor)
{
    // The plain loop is always there; a loop the processor lacks is refused and the choice
    // stays.
    const CColorSpecialIC::FourInkLoop used = CColorSpecialIC::UsedFourInkLoop();
    const auto loops = runnableFourInkLoops();
    EXPECT_NE(std::find(loops.begin(), loops.end(), used), loops.end());
    EXPECT_EQ(used, loops.back()) << "the widest runnable loop is chosen";
    // Where the processor runs both wider loops, neither is tried here and only the checks above
    // count.
    for (auto loop : {CColorSpecialIC::kAvx2FourInks, CColorSpecialIC::kAvx512FourInks})
        if (std::find(loops.begin(), loops.end(), loop) == loops.end()) {
            EXPECT_FALSE(CColorSpecialIC::UseFourInkLoop(loop));
            EXPECT_EQ(CColorSpecialIC::UsedFourInkLoop(), used);
        }
}

TEST(CColorSpecialIC, WithoutTonesTheDestinationIsTheBase)
{
    TestBand base(5, 3, 4);
    base.pattern(3);
    TestBand dst(5, 3, 4);
    // The background item would act at tone 0 and lay full ink, so an unchanged copy shows that a
    // missing tone band switches off background items too.
    Special special({{0, 2, {255, 255, 255, 255}}, {-2, 4, {255, 255, 255, 255}}});
    EXPECT_EQ(special.run(base, nullptr, dst), 0);
    EXPECT_EQ(dst.bytes, base.bytes);
}

TEST(CColorSpecialIC, WiderBaseAdvancesByItsOwnPixels)
{
    // Five base channels into four destination channels, every rectangle at its own offset.
    TestBand base(4, 3, 5);
    base.pattern(1);
    TestBand tones(3, 2, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            tones.at(x, y, 0) = 255;
            // Full ink in the even columns and none in the odd ones. Channel 0 is 255 throughout,
            // so reading it in place of channel 1 would lay nothing.
            tones.at(x, y, 1) = x % 2 ? 255 : 0;
        }
    TestBand dst(3, 3, 4);
    std::fill(dst.bytes.begin(), dst.bytes.end(), uint8_t{0x33});
    Special special({{1, 2, {0, 0, 0, 255}}});
    // All three rectangles cover two rows of three pixels. The base starts at row 1, column 1, the
    // tones at row 0, column 0 and the destination at row 1, column 0.
    VRect baseRect{1, 1, 3, 4};
    VRect toneRect{0, 0, 2, 3};
    VRect dstRect{1, 0, 3, 3};
    ASSERT_EQ(special.composition.Filter(&base.rect, &tones.rect, &dst.rect, &baseRect,
                                         &toneRect, &dstRect), 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y);
            // Row 0 lies above the destination rectangle and keeps its fill.
            if (y == 0) {
                EXPECT_EQ(specialPixel(dst, x, y), std::vector<int>(4, 0x33));
                continue;
            }
            // Destination column x comes from base column x + 1 in the same row; the fifth base
            // channel is dropped.
            std::vector<int> expected = specialPixel(base, x + 1, y);
            expected.resize(4);
            if (x % 2 == 0)
                expected[3] = 0;
            EXPECT_EQ(specialPixel(dst, x, y), expected);
        }
}

TEST(CColorSpecialIC, RefusedShapesWriteNothing)
{
    // nb and nd are the channel counts of base and destination. A refused shape gives -50, while
    // an empty rectangle is no error and gives 0.
    struct Case { const char* what; int nb, nd, items; VRect rect; int16_t result; };
    const Case cases[] = {
        {"fewer base channels than destination channels", 3, 4, 1, {0, 0, 2, 2}, -50},
        {"33 destination channels", 33, 33, 1, {0, 0, 2, 2}, -50},
        {"more than 57 items", 4, 4, 58, {0, 0, 2, 2}, -50},
        {"no rows", 4, 4, 1, {1, 0, 1, 2}, 0},
        {"no columns", 4, 4, 1, {0, 1, 2, 1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestBand base(2, 2, c.nb);
        // Base and destination get different fills, so even a bare copy of the base would show in
        // the check at the end.
        std::fill(base.bytes.begin(), base.bytes.end(), uint8_t{0x55});
        TestBand tones(2, 2, 1);
        TestBand dst(2, 2, c.nd);
        std::fill(dst.bytes.begin(), dst.bytes.end(), uint8_t{0x44});
        Special special({{0, 2, {255, 255, 255, 255}}});
        // Sets the count alone, without writing 58 records: the filter has to refuse by the count
        // before it reads the items.
        special.data.itemCount = static_cast<uint64_t>(c.items);
        VRect r = c.rect;
        EXPECT_EQ(special.composition.Filter(&base.rect, &tones.rect, &dst.rect, &r, &r, &r),
                  c.result);
        EXPECT_EQ(dst.bytes, std::vector<uint8_t>(dst.bytes.size(), 0x44));
    }
}

TEST(CColorSpecialIC, ToneChannelBeyondTheToneBandIsSkipped)
{
    // The tone memory ends with the band: plane 3 of the last pixel would lie past it.
    TestBand base(3, 2, 4);
    base.pattern();
    TestBand tones(3, 2, 1);
    TestBand dst(3, 2, 4);
    // With a single tone channel, the indexes 3 and 1 both lie outside the band. The second is the
    // first but one past it, and pigment would replace the inks if it acted.
    Special special({{3, 2, {255, 255, 255, 255}}, {1, 4, {255, 255, 255, 255}}});
    EXPECT_EQ(special.run(base, &tones, dst), 0);
    EXPECT_EQ(dst.bytes, base.bytes);
}
