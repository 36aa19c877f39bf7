// ProbeColorSamplerTest.cpp (qorOlderLayer tests)
// The colour sampler and the special-colour composition checked from outside: hand-worked
// pixels, a plain reference composition over random records, layouts and bad records.

#include "CColorSamplerIF.h"
#include "CColorSpecialIC.h"
#include "UChannelMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using qorTypes::TChannelMap;
using qorTypes::TImageRect;
using qorTypes::VRect;

namespace {

// A band in memory owned by the test.
struct Band
{
    // rect.data points into this vector. After a resize, a shrink or a copy of the Band it must be
    // set again; moving a Band keeps the heap block, so the pointer stays good.
    std::vector<uint8_t> bytes;
    TImageRect rect{};
    int w, h, n;

    // Interleaved bands keep a pixel's channels together, planar ones keep each channel's plane
    // together. In a 7 x 3 band of 4 channels, channel 3 of pixel (2, 1) is at 28 + 8 + 3 = 39
    // interleaved and at 7 + 2 + 63 = 72 planar. The 16 spare bytes hide small overruns, so tests
    // that look for those trim the vector first.
    Band(int w_, int h_, int n_, bool planar = false, uint8_t fill = 0)
        : bytes(static_cast<size_t>(w_) * h_ * n_ + 16, fill), w(w_), h(h_), n(n_)
    {
        rect.version = 2;
        // The order is top, left, bottom, right, so the height comes before the width.
        rect.bounds = {0, 0, h, w};
        rect.firstChannel = 0;
        // The channel range is inclusive: three channels run from 0 to 2.
        rect.lastChannel = static_cast<int16_t>(n - 1);
        rect.stepCols = planar ? 1 : n;
        rect.stepRows = planar ? w : static_cast<int64_t>(w) * n;
        rect.stepPlanes = planar ? static_cast<int64_t>(w) * h : 1;
        std::memcpy(rect.planeMap, qorTypes::kNormalPlaneMap, sizeof rect.planeMap);
        rect.data = bytes.data();
    }
    // Goes through the steps in rect, so the same call works for both layouts. It indexes bytes
    // and not rect.data, so it does not follow a data pointer that a test has moved elsewhere.
    uint8_t& at(int x, int y, int k)
    {
        return bytes[static_cast<size_t>(y * rect.stepRows + x * rect.stepCols
                                         + k * rect.stepPlanes)];
    }
    VRect whole() const { return {0, 0, h, w}; }
};

using FlatTable = std::array<uint8_t, 1024>;

// A colour table has 256 entries of four bytes, with the entry for tone j at 4 * j. Three-channel
// outputs leave the fourth byte unused.
FlatTable constantTable(uint8_t c0, uint8_t c1, uint8_t c2, uint8_t c3 = 0)
{
    FlatTable t;
    for (int j = 0; j < 256; ++j) {
        t[4 * j] = c0;
        t[4 * j + 1] = c1;
        t[4 * j + 2] = c2;
        t[4 * j + 3] = c3;
    }
    return t;
}

// Entry t: a colour that depends on the tone in every channel.
FlatTable rampTable(int seed)
{
    // Entry 0 is 0 and entry 255 is 255 in each channel for any seed, because the added term
    // vanishes at both ends. In between, the sum may wrap: seed 3 at tone 254 gives 254 + 37 = 291
    // in channel 0, stored as 35.
    FlatTable t;
    for (int j = 0; j < 256; ++j)
        for (int k = 0; k < 4; ++k)
            t[4 * j + k] = static_cast<uint8_t>(j + ((255 - j) * (seed * 37 + k * 53) % 255) / 3);
    return t;
}

// Makes a record in which nothing weakens a colour: full transparency, density and predominance,
// and no dark share. The limit of 255 * 57 = 14535 is what 57 full items lay together, so it
// doesn't bite until a test lowers it.
std::unique_ptr<TColorSamplerData> neutralRecord(int16_t space, int sim = 0)
{
    auto d = std::make_unique<TColorSamplerData>();
    // Clearing the whole record also leaves the curve and table pointers null and the item count
    // 0.
    std::memset(d.get(), 0, sizeof *d);
    d->kind = 2;
    d->outputSpace = space;
    d->simulationType = sim;
    d->backPredominance = 255;
    d->forePredominance = 255;
    d->darkPredominance = 0;
    d->supportDensity = 255;
    d->maxInk = 255 * 57;
    for (int i = 0; i < TColorSamplerData::kItems; ++i) {
        // Channel -1 marks an unused slot, which the composition passes over until addItem fills
        // it.
        d->sourceChannel[i] = -1;
        d->transparency[i] = 255;
        d->textureAlphaChannels[i] = -1;
    }
    if (space == 3)
        std::strcpy(d->rgbProfileName, "ProPhoto RGB");
    return d;
}

// Appends at itemCount without a bounds check, so callers add at most 57 items. The record keeps
// only the table pointers; the tables must outlive each run. The RGB table is read for Lab in
// production mode, so it may stay null elsewhere.
void addItem(TColorSamplerData& d, int channel, int method, const uint8_t* table,
             const uint8_t* rgb = nullptr)
{
    const int i = d.itemCount++;
    d.sourceChannel[i] = channel;
    d.method[i] = method;
    d.colorTables[i] = table;
    d.rgbTables[i] = rgb;
}

// Runs the whole design band into the whole output band, so both need the same width and height.
// The cast is there because the filter takes its record as a plain char pointer.
int16_t runSampler(const TColorSamplerData& d, Band& design, Band& out)
{
    CColorSamplerIF f;
    f.SetFilterData(reinterpret_cast<char*>(const_cast<TColorSamplerData*>(&d)));
    VRect sr = design.whole(), dr = out.whole();
    return f.Filter(&design.rect, &out.rect, &sr, &dr);
}

// ---- plain reference composition ------------------------------------------------------------

int floorDiv256(int v) { return v >= 0 ? v / 256 : -((-v + 255) / 256); }
// Weakens a colour value towards white by weight w. Weight 255 returns v unchanged, weight 0
// returns 255, and v = 100 at weight 128 gives 255 - 78 = 177.
int att(int v, int w) { return 255 - (((255 - v) * w + 255) >> 8); }

// One pixel by the rules as written; tones[i] is item i's design byte (ignored for channels
// -1/-2). lab: channels 1 and 2 use the chroma rules.
std::array<int, 4> referencePixel(const TColorSamplerData& d, const std::vector<int>& tones,
                                  int designChannels, int nc, bool lab, bool production,
                                  bool useRgbTables)
{
    const int bp = d.backPredominance, fp = d.forePredominance;
    // With both predominances at 255 the weights have no effect, and chroma then uses a shorter
    // formula with different rounding.
    const bool predOn = bp != 255 || fp != 255;
    std::array<int, 4> X{255, 255, 255, 255};
    // Lab white has neutral chroma at 128. The RGB tables describe plain colours, so with them
    // white is 255 throughout.
    if (lab && !useRgbTables)
        X = {255, 128, 128, 255};
    // O follows the darkest value per channel among the laid colours; it is used only for the dark
    // share at the end.
    std::array<int, 4> O{255, 255, 255, 255};
    bool has = false;
    // deferred is the index of a waiting background item, S the ink laid so far, C the combined
    // coverage from 0 to 255, and ap the tone of the previous counted item, which is 255 before
    // the first one.
    int deferred = -1, S = 0, C = 0, ap = 255;
    auto table = [&](int i) { return useRgbTables ? d.rgbTables[i] : d.colorTables[i]; };
    for (int i = 0; i < d.itemCount; ++i) {
        const int ch = d.sourceChannel[i];
        const int m = d.method[i];
        // A skipped item leaves S, C and ap as they were, so the result is the same as if it were
        // not in the record.
        if (ch == -1 || ch >= designChannels || m == 1)
            continue;
        int a;
        // A background item has no design tone. Methods 4 and 5 start it at 255, which lays
        // nothing, and other methods at 0, which is full strength.
        if (ch >= 0)
            a = tones[i];
        else
            a = (m == 4 || m == 5) ? 255 : 0;
        if (m >= 2 && m <= 5) {
            // The common curve wins over an item's own curve; without either the tone is used as
            // it is.
            const int c = d.commonCurve ? d.commonCurve[a] : d.itemCurves[i] ? d.itemCurves[i][a] : a;
            // Turns the tone into ink in two scaled steps. Tone 55 at transparency 255 and density
            // 128 gives 200 and then 100, so the new tone is 155.
            int ink = (((d.transparency[i] * (255 - c) + 255) >> 8) * d.supportDensity + 255) >> 8;
            // Only the low 8 bits survive, so an oversized ink wraps: 300 becomes 44.
            ink &= 0xFF;
            // The remaining allowance is applied first and the floor of 0 last, so an exhausted or
            // negative limit gives tone 255. Methods outside 2 to 5 skip this block but still add
            // to S below.
            a = 255 - std::max(0, std::min(d.maxInk - S, ink));
        }
        // The old colour is weighted by the new item's tone and the new colour by the previous
        // item's tone. At predominance 255 both weights are 255; at 0 each weight equals the tone
        // it is taken from.
        const int wOld = 255 - (((255 - a) * (255 - bp) + 255) >> 8);
        const int wNew = 255 - (((255 - ap) * (255 - fp) + 255) >> 8);
        // The table is read at the limited tone, not at the one in the design, so the ink limit
        // changes the colour as well as the amount.
        const uint8_t* P = table(i) + 4 * a;
        const bool chroma = lab && !useRgbTables;
        if ((m == 2 || m == 3) && a != 255) {
            // The first colour is copied as it stands. Composing it with white would let the
            // predominance weights change it.
            if (!has) {
                for (int k = 0; k < nc; ++k)
                    X[k] = P[k];
                has = true;
            } else {
                for (int k = 0; k < nc; ++k) {
                    if (chroma && k > 0) {
                        if (!predOn) {
                            // Chroma moves around 128 and moves less the further it already is
                            // from there. X = 100 and P = 148 give (256 - 56) * 20 = 4000, which
                            // divides down to 15, so the result is 115.
                            X[k] = X[k] + floorDiv256((256 - 2 * std::abs(X[k] - 128)) * (P[k] - 128));
                        } else {
                            // With predominance active, both chroma values are first reduced to
                            // weighted offsets from 128, and 128 is added back only at the end.
                            const int xc = floorDiv256((X[k] - 128) * wOld + 255);
                            const int pc = floorDiv256((P[k] - 128) * wNew + 255);
                            X[k] = 128 + xc + floorDiv256((256 - 2 * std::abs(xc)) * pc);
                        }
                    } else if (m == 2) {
                        // Method 2 adds the inks, which in inverted values means subtracting 255
                        // once; more than full ink stops at 0.
                        X[k] = std::max(0, att(X[k], wOld) + att(P[k], wNew) - 255);
                    } else {
                        // Method 3 multiplies. Adding 255 before the shift makes white neutral:
                        // 255 times y comes back as exactly y.
                        X[k] = (att(X[k], wOld) * att(P[k], wNew) + 255) >> 8;
                    }
                }
            }
            // Lighter items can't raise O. This also runs for the first item, so O starts from
            // that item's own colour.
            for (int k = 0; k < nc; ++k)
                O[k] = std::min(O[k], static_cast<int>(P[k]));
        } else if (m == 4 || m == 5) {
            // While no colour is down, the background waits until the final coverage is known; a
            // later one of the same kind takes its place. After a laid colour its tone is 255
            // unless a curve changed it, so it normally does nothing.
            if (ch == -2 && !has) {
                deferred = i;
            } else if (a != 255) {
                // Method 4 moves the colour towards the table's full-strength entry, entry 0, in
                // proportion to the ink.
                if (m == 4) {
                    const uint8_t* F = table(i);
                    for (int k = 0; k < nc; ++k) {
                        const int num = (X[k] - F[k]) * (255 - a);
                        // Rounds the quotient to the nearest whole number on the magnitude, so
                        // both directions round alike. X = 200, F = 100 and a = 155 give num =
                        // 10000 and q = 39, so X becomes 161.
                        const int q = (std::abs(num) * 2 + 255) / 510;
                        X[k] -= num < 0 ? -q : q;
                    }
                    O = X;
                } else {
                    // Method 5 covers what lies below completely, so the darkest colour starts
                    // again from this entry as well.
                    for (int k = 0; k < nc; ++k)
                        X[k] = O[k] = P[k];
                }
                has = true;
            }
        }
        // Coverages combine like overlapping layers: 100 and 100 give 200 - 39 = 161, and the sum
        // never passes 255. Items of unknown methods count here too, although they lay no colour.
        C = C + (255 - a) - (C * (255 - a)) / 255;
        S += 255 - a;
        ap = a;
    }
    std::array<int, 4> Y = X;
    if (deferred >= 0) {
        const uint8_t* td = table(deferred);
        if (d.method[deferred] == 4) {
            // The index is the combined coverage and not a tone, so a pixel without ink reads
            // entry 0 and a fully covered one entry 255.
            const uint8_t* P = td + 4 * C;
            for (int k = 0; k < nc; ++k) {
                if (lab && !useRgbTables && k > 0) {
                    if (!predOn) {
                        Y[k] = X[k] + floorDiv256((256 - 2 * std::abs(X[k] - 128)) * (P[k] - 128));
                    } else {
                        // Here the predominances serve as weights directly; no tone takes part,
                        // since the background has none of its own.
                        const int xc = floorDiv256((X[k] - 128) * bp + 255);
                        const int pc = floorDiv256((P[k] - 128) * fp + 255);
                        Y[k] = 128 + xc + floorDiv256((256 - 2 * std::abs(xc)) * pc);
                    }
                } else {
                    Y[k] = (att(X[k], bp) * att(P[k], fp) + 255) >> 8;
                }
            }
        } else if (C == 0) {
            // A waiting method 5 background shows only where nothing covers the pixel; any
            // coverage leaves the colour alone.
            for (int k = 0; k < nc; ++k)
                Y[k] = td[k];
        }
    }
    // Mixes the result with the darkest colours. A share of 0 returns Y and 255 returns O; Y =
    // 200, O = 100 and a share of 51 give 46155 >> 8 = 180.
    if (production)
        for (int k = 0; k < nc; ++k)
            Y[k] = (Y[k] * (255 - d.darkPredominance) + O[k] * d.darkPredominance + 255) >> 8;
    return Y;
}

// One output space together with its simulation type, 0 for the method rules and 1 for production;
// nc is the number of channels the output then has.
struct SpaceCase
{
    int16_t space;
    int sim;
    int nc;
    const char* name;
};

// The Lab production case uses the RGB tables and their white, so only Lab Methods follows the
// chroma rules.
const SpaceCase kSpaces[] = {
    {0, 0, 3, "RGB Methods"},  {0, 1, 3, "RGB Production"}, {2, 0, 4, "CMYK Methods"},
    {2, 1, 4, "CMYK Production"}, {3, 0, 3, "Lab Methods"}, {3, 1, 3, "Lab Production"},
};

// Renders the design with the sampler and with the reference, pixel by pixel.
void expectMatchesReference(const TColorSamplerData& d, Band& design, const SpaceCase& sc,
                            const char* what)
{
    // The fill of 7 keeps an unwritten pixel from passing for white.
    Band out(design.w, design.h, sc.nc, false, 7);
    ASSERT_EQ(runSampler(d, design, out), 0) << sc.name << " " << what;
    const bool lab = sc.space == 3;
    for (int y = 0; y < design.h; ++y)
        for (int x = 0; x < design.w; ++x) {
            // Items whose channel the band lacks keep 255 here; the reference skips them on its
            // own by comparing with design.n.
            std::vector<int> tones(d.itemCount, 255);
            for (int i = 0; i < d.itemCount; ++i)
                if (d.sourceChannel[i] >= 0 && d.sourceChannel[i] < design.n)
                    tones[i] = design.at(x, y, d.sourceChannel[i]);
            const auto want = referencePixel(d, tones, design.n, sc.nc, lab, sc.sim == 1,
                                             lab && sc.sim == 1);
            // ASSERT leaves only this helper. Callers that loop over many records check
            // HasFatalFailure to stop at the first mismatch.
            for (int k = 0; k < sc.nc; ++k)
                ASSERT_EQ(out.at(x, y, k), want[k])
                    << sc.name << " " << what << " pixel " << x << "," << y << " ch " << k;
        }
}

} // namespace

// ---- records --------------------------------------------------------------------------------

TEST(ProbeChannelMap, CountsAndComposites)
{
    TChannelMap m{};
    // Each set bit is one channel: 7 gives three and 1 gives one.
    m.groups[0] = 7;
    m.groups[1] = 1;
    EXPECT_EQ(UChannelMap::CountChannels(m), 4);
    m.groups[5] = 0xFFFFFFFF00000003ull; // high bits are not channels
    EXPECT_EQ(UChannelMap::CountChannels(m), 6);
    // One expected count per mode from 0 to 12; the loop bound must follow the length of this
    // list.
    const int want[] = {0, 1, 1, 3, 4, 3, 3, 0, 0, 3, 1, 3, 0};
    for (int mode = 0; mode <= 12; ++mode)
        EXPECT_EQ(UChannelMap::CompositeChannels(mode), want[mode]) << mode;
    // A mode below the list has no composite channels.
    EXPECT_EQ(UChannelMap::CompositeChannels(-1), 0);
}

TEST(ProbeColorSampler, CalculateSrcInfoKeepsModeAndOtherGroups)
{
    CColorSamplerIF f;
    TChannelMap dst{};
    dst.mode = 4;
    // Each group gets its own low bits, so a group copied to the wrong place would be noticed.
    for (int g = 0; g < TChannelMap::kGroups; ++g)
        dst.groups[g] = 0xF0F0F0F000000000ull + g;
    dst.reserved1[3] = 9;
    TChannelMap src{};
    VRect dr{3, 4, 10, 20}, sr{};
    int out = 0;
    EXPECT_EQ(f.CalculateSrcInfo(&sr, &src, &out, &dr, &dst, 77), 0);
    EXPECT_EQ(out, 77);
    EXPECT_EQ(std::memcmp(&sr, &dr, sizeof sr), 0);
    EXPECT_EQ(src.mode, 4);
    // Groups 0 and 5 ask for all 32 low channels whatever the destination holds; the other groups
    // and the mode are passed on.
    EXPECT_EQ(src.groups[0], 0xFFFFFFFFull);
    EXPECT_EQ(src.groups[5], 0xFFFFFFFFull);
    for (int g : {1, 2, 3, 4, 6})
        EXPECT_EQ(src.groups[g], dst.groups[g]) << g;
}

// ---- the walk -------------------------------------------------------------------------------

TEST(ProbeColorSampler, NoItemsWritesWhite)
{
    struct Case { int16_t space; int sim; int nc; std::array<int, 4> white; };
    // Only Lab Methods has a white that isn't 255 in each channel. Three-channel cases leave the
    // fourth value 0, and it is not compared.
    const Case cases[] = {{0, 0, 3, {255, 255, 255}}, {0, 1, 3, {255, 255, 255}},
                          {2, 0, 4, {255, 255, 255, 255}}, {2, 1, 4, {255, 255, 255, 255}},
                          {3, 0, 3, {255, 128, 128}}, {3, 1, 3, {255, 255, 255}}};
    for (const auto& c : cases) {
        auto d = neutralRecord(c.space, c.sim);
        Band design(3, 2, 2);
        Band out(3, 2, c.nc, false, 9);
        ASSERT_EQ(runSampler(*d, design, out), 0);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                for (int k = 0; k < c.nc; ++k)
                    EXPECT_EQ(out.at(x, y, k), c.white[k]) << c.space << "/" << c.sim;
    }
}

TEST(ProbeColorSampler, RefusedRecordsLeaveTheBand)
{
    const FlatTable t = constantTable(10, 20, 30, 40);
    struct Case { int16_t space; int sim; int count; int16_t want; };
    // An unknown space or simulation type answers -1, a bad item count -50. 58 is one more than
    // the record can hold.
    const Case cases[] = {
        {1, 0, 1, -1}, {4, 0, 1, -1}, {-1, 0, 1, -1}, {0, 2, 1, -1}, {2, -1, 1, -1},
        {0, 0, 58, -50}, {2, 1, 58, -50}, {3, 0, -1, -50}, {0, 0, 1 << 30, -50},
    };
    for (const auto& c : cases) {
        auto d = neutralRecord(c.space, c.sim);
        addItem(*d, 0, 3, t.data());
        // The count is falsified after a proper item was added, so the count is the only thing
        // wrong with such a record.
        d->itemCount = c.count;
        Band design(2, 2, 1);
        Band out(2, 2, 4, false, 0x5A);
        const auto before = out.bytes;
        EXPECT_EQ(runSampler(*d, design, out), c.want) << c.space << "/" << c.sim << "/" << c.count;
        EXPECT_EQ(out.bytes, before) << c.space << "/" << c.sim << "/" << c.count;
    }
}

TEST(ProbeColorSampler, EmptyRectanglesWriteNothing)
{
    const FlatTable t = constantTable(10, 20, 30);
    auto d = neutralRecord(0);
    addItem(*d, 0, 3, t.data());
    Band design(4, 4, 1);
    Band out(4, 4, 3, false, 0x33);
    const auto before = out.bytes;
    CColorSamplerIF f;
    f.SetFilterData(reinterpret_cast<char*>(d.get()));
    // In order: no height, no width, neither, bottom above top, and right before left. Each is a
    // success that touches no byte.
    for (VRect r : {VRect{0, 0, 0, 4}, VRect{0, 0, 4, 0}, VRect{2, 2, 2, 2}, VRect{4, 0, 0, 4},
                    VRect{0, 4, 4, 0}}) {
        VRect sr = r;
        EXPECT_EQ(f.Filter(&design.rect, &out.rect, &sr, &r), 0);
        EXPECT_EQ(out.bytes, before);
    }
}

// Both entry points answer -1 even for a valid one-pixel pair, so Filter is the one to call.
TEST(ProbeColorSampler, FilterVecAndMMXAreUnused)
{
    CColorSamplerIF f;
    Band a(1, 1, 1), b(1, 1, 3);
    VRect r = a.whole(), r2 = b.whole();
    EXPECT_EQ(f.FilterVec(&a.rect, &b.rect, &r, &r2), -1);
    EXPECT_EQ(f.FilterMMX(&a.rect, &b.rect, &r, &r2), -1);
}

// A sub-rectangle is read and written in each band's own coordinates, the rest untouched.
TEST(ProbeColorSampler, SubRectanglesAddressBothBands)
{
    FlatTable t;
    // An identity table: a single Multiply item copies its entry, so the output byte equals the
    // design tone.
    for (int j = 0; j < 256; ++j)
        t[4 * j] = t[4 * j + 1] = t[4 * j + 2] = t[4 * j + 3] = static_cast<uint8_t>(j);
    auto d = neutralRecord(0);
    addItem(*d, 1, 3, t.data());
    Band design(6, 5, 2);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
            design.at(x, y, 1) = static_cast<uint8_t>(10 * y + x);
    Band out(4, 4, 3, false, 0xEE);
    CColorSamplerIF f;
    f.SetFilterData(reinterpret_cast<char*>(d.get()));
    // Design rows 2 to 3 and columns 1 to 3 go to output rows 1 to 2 and columns 0 to 2. Output
    // pixel (0, 1) therefore comes from design pixel (1, 2) and must be 21.
    VRect sr{2, 1, 4, 4}, dr{1, 0, 3, 3};
    ASSERT_EQ(f.Filter(&design.rect, &out.rect, &sr, &dr), 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            for (int k = 0; k < 3; ++k) {
                const bool inside = y >= 1 && y < 3 && x < 3;
                const int want = inside ? 10 * (y + 1) + (x + 1) : 0xEE;
                EXPECT_EQ(out.at(x, y, k), want) << x << "," << y;
            }
}

// ---- compositions ---------------------------------------------------------------------------

TEST(ProbeColorSampler, NeutralMultiplyReproducesItsTable)
{
    const FlatTable t = rampTable(3);
    for (const auto& sc : kSpaces) {
        auto d = neutralRecord(sc.space, sc.sim);
        addItem(*d, 0, 3, t.data(), sc.space == 3 ? t.data() : nullptr);
        Band design(5, 1, 1);
        // The ends and their neighbours are tried as well as the middle. Tone 255 is left out of
        // the next loop because it lays nothing and never reads its entry.
        const int tones[] = {0, 1, 127, 254, 255};
        for (int x = 0; x < 5; ++x)
            design.at(x, 0, 0) = static_cast<uint8_t>(tones[x]);
        Band out(5, 1, sc.nc);
        ASSERT_EQ(runSampler(*d, design, out), 0) << sc.name;
        for (int x = 0; x < 4; ++x)
            for (int k = 0; k < sc.nc; ++k)
                EXPECT_EQ(out.at(x, 0, k), t[4 * tones[x] + k]) << sc.name << " tone " << tones[x];
        // tone 255 lays nothing: white
        const bool labWhite = sc.space == 3 && sc.sim == 0;
        for (int k = 0; k < sc.nc; ++k)
            EXPECT_EQ(out.at(4, 0, k), labWhite && k > 0 ? 128 : 255) << sc.name;
    }
}

// Ink limit: a full first item exhausts the limit; later items of methods 2 to 5 lay nothing,
// a Texture item still counts (its coverage shows in a deferred background Pigment).
TEST(ProbeColorSampler, InkLimitAndTextureCounting)
{
    FlatTable bg;
    // Entry j is j, so the deferred background multiplies by the coverage itself and makes that
    // coverage visible in the output.
    for (int j = 0; j < 256; ++j)
        bg[4 * j] = bg[4 * j + 1] = bg[4 * j + 2] = bg[4 * j + 3] = static_cast<uint8_t>(j);
    const FlatTable first = constantTable(200, 200, 200);
    const FlatTable later = constantTable(210, 210, 210);
    auto record = [&](int16_t space, int sim) {
        auto d = neutralRecord(space, sim);
        d->maxInk = 100;
        addItem(*d, -2, 4, bg.data(), bg.data());       // deferred background Pigment
        addItem(*d, 0, 3, first.data(), first.data()); // tone 200: ink 55
        addItem(*d, 1, 2, later.data(), later.data()); // tone 0 but only 45 ink left
        addItem(*d, 1, 5, later.data(), later.data()); // no ink left: nothing
        addItem(*d, 2, 6, later.data(), later.data()); // Texture, tone from the design
        return d;
    };
    auto d = record(0, 0);
    Band design(2, 1, 3);
    for (int x = 0; x < 2; ++x) {
        // Both pixels carry the same inks and differ only in the third channel, so a difference
        // between them comes from the Texture item alone.
        design.at(x, 0, 0) = 200;
        design.at(x, 0, 1) = 0;
    }
    design.at(0, 0, 2) = 255; // texture adds no coverage
    design.at(1, 0, 2) = 0;   // texture covers the pixel
    Band out(2, 1, 3);
    ASSERT_EQ(runSampler(*d, design, out), 0);
    // item 2 lays 210 over 200 with Add: max(0, 200 + 210 - 255) = 155
    // C after items 1, 2: 55, then 55 + 45 - 9 = 91; texture at tone 0 makes it 255
    const int x91 = (155 * 91 + 255) >> 8;
    // The worked values are 56 for x91 and 155 for x255: full coverage reads entry 255 and leaves
    // the colour as it was.
    const int x255 = (155 * 255 + 255) >> 8;
    EXPECT_EQ(out.at(0, 0, 0), x91);
    EXPECT_EQ(out.at(1, 0, 0), x255);
    for (const auto& sc : kSpaces)
        expectMatchesReference(*record(sc.space, sc.sim), design, sc, "ink limit");
}

TEST(ProbeColorSampler, BackgroundItems)
{
    const FlatTable full = constantTable(40, 50, 60, 70);
    FlatTable ramp;
    for (int j = 0; j < 256; ++j)
        ramp[4 * j] = ramp[4 * j + 1] = ramp[4 * j + 2] = ramp[4 * j + 3] = static_cast<uint8_t>(j);
    const FlatTable fg = rampTable(5);
    Band design(4, 1, 1);
    // Pixel 0 is the uncovered one; the other three cover fully, by half and by a single step.
    const int tones[] = {255, 0, 128, 254};
    for (int x = 0; x < 4; ++x)
        design.at(x, 0, 0) = static_cast<uint8_t>(tones[x]);

    // Corrosion fills exactly the uncovered pixels with its full colour.
    {
        auto d = neutralRecord(2);
        addItem(*d, -2, 5, full.data());
        addItem(*d, 0, 3, fg.data());
        Band out(4, 1, 4);
        ASSERT_EQ(runSampler(*d, design, out), 0);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(out.at(0, 0, k), full[k]);
            for (int x = 1; x < 4; ++x)
                EXPECT_EQ(out.at(x, 0, k), fg[4 * tones[x] + k]) << x;
        }
    }
    // Pigment multiplies by its entry at the final coverage.
    {
        auto d = neutralRecord(0);
        addItem(*d, -2, 4, ramp.data());
        addItem(*d, 0, 3, fg.data());
        Band out(4, 1, 3);
        ASSERT_EQ(runSampler(*d, design, out), 0);
        for (int x = 0; x < 4; ++x) {
            // With one neutral item the coverage is just the inverted tone. At tone 128 channel 0
            // lays 139, coverage is 127, and the result is (139 * 127 + 255) >> 8 = 69.
            const int cover = 255 - tones[x];
            for (int k = 0; k < 3; ++k) {
                const int X = tones[x] == 255 ? 255 : fg[4 * tones[x] + k];
                EXPECT_EQ(out.at(x, 0, k), (X * cover + 255) >> 8) << x;
            }
        }
    }
    // After a laid colour neither has an effect.
    for (int m : {4, 5}) {
        auto d = neutralRecord(0);
        addItem(*d, 0, 3, fg.data());
        addItem(*d, -2, m, full.data());
        Band out(4, 1, 3);
        ASSERT_EQ(runSampler(*d, design, out), 0);
        // Pixel 0 is left out: its tone 255 lays no colour, so there the background item still
        // waits for the coverage and does act.
        for (int x = 1; x < 4; ++x)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(out.at(x, 0, k), fg[4 * tones[x] + k]) << m << " " << x;
    }
    // Background Add / Multiply lay their entry at tone 0 everywhere.
    for (int m : {2, 3}) {
        auto d = neutralRecord(0);
        // These methods take tone 0 for the background, so even the pixel with design tone 255
        // receives the colour.
        addItem(*d, -2, m, fg.data());
        Band out(4, 1, 3);
        ASSERT_EQ(runSampler(*d, design, out), 0);
        for (int x = 0; x < 4; ++x)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(out.at(x, 0, k), fg[k]) << m;
    }
}

TEST(ProbeColorSampler, LabDeferredPigmentChroma)
{
    // background a and b of 20 at every tone; the item lays a and b of 20
    const FlatTable bg = constantTable(255, 20, 20);
    const FlatTable fg = constantTable(200, 20, 20);
    struct Case { int pred; int want; };
    // At 255 the chroma is 20 + floor(40 * -108 / 256) = 20 - 17 = 3. At 200 both offsets shrink
    // from -108 to -84, and 128 - 84 + floor(88 * -84 / 256) = 44 - 29 = 15. Rounding towards zero
    // instead of down would give 4 in the first case.
    for (const Case c : {Case{200, 15}, Case{255, 3}}) {
        auto d = neutralRecord(3, 0);
        d->backPredominance = c.pred;
        d->forePredominance = c.pred;
        addItem(*d, -2, 4, bg.data(), bg.data());
        addItem(*d, 0, 3, fg.data(), fg.data());
        Band design(1, 1, 1);
        design.at(0, 0, 0) = 0;
        Band out(1, 1, 3);
        ASSERT_EQ(runSampler(*d, design, out), 0);
        EXPECT_EQ(out.at(0, 0, 1), c.want) << c.pred;
        EXPECT_EQ(out.at(0, 0, 2), c.want) << c.pred;
    }
}

TEST(ProbeColorSampler, ProductionDarkPredominanceEnds)
{
    const FlatTable a = rampTable(1), b = rampTable(2), c = rampTable(4);
    Band design(16, 4, 3);
    std::mt19937 rng(5);
    for (auto& v : design.bytes)
        v = static_cast<uint8_t>(rng());
    for (const SpaceCase& sc : kSpaces) {
        // Production is compared with the method result for the same space. Lab is left out
        // because its two modes read different tables.
        if (sc.sim != 0 || sc.space == 3)
            continue;
        auto methods = neutralRecord(sc.space, 0);
        addItem(*methods, 0, 3, a.data());
        addItem(*methods, 1, 2, b.data());
        addItem(*methods, 2, 4, c.data());
        Band ref(16, 4, sc.nc);
        ASSERT_EQ(runSampler(*methods, design, ref), 0);
        auto prod = std::make_unique<TColorSamplerData>(*methods);
        prod->simulationType = 1;
        // A dark share of 0 must reproduce the method result byte for byte.
        prod->darkPredominance = 0;
        Band out(16, 4, sc.nc);
        ASSERT_EQ(runSampler(*prod, design, out), 0);
        EXPECT_EQ(out.bytes, ref.bytes) << sc.name;
        // At 255 the composition is replaced entirely by the darkest laid colours, which the
        // reference works out.
        prod->darkPredominance = 255;
        ASSERT_EQ(runSampler(*prod, design, out), 0);
        expectMatchesReference(*prod, design, SpaceCase{sc.space, 1, sc.nc, "dark 255"}, "");
    }
}

// Channels the design band does not have read nothing (ASan) and count as no channel.
TEST(ProbeColorSampler, ChannelsBeyondTheBand)
{
    const FlatTable t = rampTable(6), u = rampTable(7);
    for (const auto& sc : kSpaces) {
        auto d = neutralRecord(sc.space, sc.sim);
        addItem(*d, 0, 3, t.data(), t.data());
        addItem(*d, 2, 3, u.data(), u.data());   // band has 2 channels
        addItem(*d, 900, 2, u.data(), u.data());
        Band design(3, 2, 2, /*planar*/ true);
        design.bytes.resize(3 * 2 * 2); // exact size: any read past the band is caught
        design.bytes.shrink_to_fit();
        // Resizing or shrinking may move the storage, so the pointer is taken again.
        design.rect.data = design.bytes.data();
        // In a planar band of 3 x 2 the first six bytes are channel 0, the one channel that an
        // item here can read.
        for (int i = 0; i < 6; ++i)
            design.bytes[i] = static_cast<uint8_t>(40 * i);
        Band out(3, 2, sc.nc);
        ASSERT_EQ(runSampler(*d, design, out), 0) << sc.name;
        // The expected picture comes from a record with only the valid item, so the two others
        // must leave no trace in colour, ink or coverage.
        auto one = neutralRecord(sc.space, sc.sim);
        addItem(*one, 0, 3, t.data(), t.data());
        Band ref(3, 2, sc.nc);
        ASSERT_EQ(runSampler(*one, design, ref), 0);
        EXPECT_EQ(out.bytes, ref.bytes) << sc.name;
    }
}

// Random records against the reference, interleaved and planar designs alike; the
// interleaved four-channel design with four items is the common fast layout.
TEST(ProbeColorSampler, RandomRecordsMatchReference)
{
    // A fixed seed, so a failing round can be run again.
    std::mt19937 rng(57);
    std::vector<FlatTable> tables(12);
    for (auto& t : tables)
        for (auto& v : t)
            v = static_cast<uint8_t>(rng());
    for (int round = 0; round < 60; ++round) {
        const bool planar = round % 2;
        const int nch = 1 + static_cast<int>(rng() % 6);
        Band design(7, 3, nch, planar);
        for (size_t i = 0; i < design.bytes.size(); ++i) {
            // About half the bytes are exactly 0 or 255, since skipping, copying and full coverage
            // depend on those two values.
            const int r = static_cast<int>(rng() % 4);
            design.bytes[i] = r == 0 ? 0 : r == 1 ? 255 : static_cast<uint8_t>(rng());
        }
        for (const auto& sc : kSpaces) {
            auto d = neutralRecord(sc.space, sc.sim);
            const int n = static_cast<int>(rng() % 7);
            for (int i = 0; i < n; ++i) {
                // One item in ten is a background item and one in ten is unused; the rest read a
                // channel the band has.
                const int r = static_cast<int>(rng() % 10);
                const int ch = r == 0 ? -2 : r == 1 ? -1 : static_cast<int>(rng() % nch);
                const int m = 1 + static_cast<int>(rng() % 6);
                addItem(*d, ch, m, tables[rng() % 12].data(), tables[rng() % 12].data());
                d->transparency[i] = rng() % 3 ? 255 : static_cast<int>(rng() % 256);
            }
            if (rng() % 2) {
                d->backPredominance = static_cast<int>(rng() % 256);
                d->forePredominance = static_cast<int>(rng() % 256);
            }
            d->supportDensity = rng() % 2 ? 255 : static_cast<int>(rng() % 256);
            // Three full items lay 765, so a limit below 600 is reached often enough to cut later
            // items.
            d->maxInk = rng() % 2 ? 255 * 57 : static_cast<int>(rng() % 600);
            d->darkPredominance = static_cast<int>(rng() % 256);
            expectMatchesReference(*d, design, sc, planar ? "planar" : "interleaved");
            if (HasFatalFailure())
                return;
        }
    }
}

TEST(ProbeColorSampler, FourInterleavedInksEqualPlanarAndWideLayouts)
{
    std::mt19937 rng(4);
    const FlatTable t0 = rampTable(0), t1 = rampTable(1), t2 = rampTable(2), t3 = rampTable(3);
    Band inter(9, 5, 4), planar(9, 5, 4, true), wide(9, 5, 6);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 9; ++x)
            for (int k = 0; k < 4; ++k) {
                const uint8_t v = static_cast<uint8_t>(rng());
                // The three designs hold the same tones. The two extra channels of the wide one
                // are named by no item, so they must not matter.
                inter.at(x, y, k) = planar.at(x, y, k) = wide.at(x, y, k) = v;
            }
    for (const auto& sc : kSpaces) {
        for (int m : {2, 3, 4, 5}) {
            auto d = neutralRecord(sc.space, sc.sim);
            addItem(*d, 0, 3, t0.data(), t0.data());
            addItem(*d, 1, m, t1.data(), t1.data());
            addItem(*d, 2, 2, t2.data(), t2.data());
            addItem(*d, 3, m, t3.data(), t3.data());
            Band a(9, 5, sc.nc), b(9, 5, sc.nc), c(9, 5, sc.nc), p(9, 5, sc.nc, true);
            ASSERT_EQ(runSampler(*d, inter, a), 0);
            ASSERT_EQ(runSampler(*d, planar, b), 0);
            ASSERT_EQ(runSampler(*d, wide, c), 0);
            ASSERT_EQ(runSampler(*d, inter, p), 0);
            EXPECT_EQ(a.bytes, b.bytes) << sc.name << " m" << m;
            EXPECT_EQ(a.bytes, c.bytes) << sc.name << " m" << m;
            // The planar output stores its bytes in another order, so it is compared pixel by
            // pixel and not as a block.
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 9; ++x)
                    for (int k = 0; k < sc.nc; ++k)
                        ASSERT_EQ(p.at(x, y, k), a.at(x, y, k)) << sc.name << " planar out";
            expectMatchesReference(*d, inter, sc, "four inks");
        }
    }
}

// Plane maps are not consulted; the channel count runs from firstChannel to lastChannel.
TEST(ProbeColorSampler, PlaneMapsIgnoredAndChannelCountFromFirstChannel)
{
    const FlatTable t0 = rampTable(3), t1 = rampTable(4);
    Band design(4, 3, 3);
    std::mt19937 rng(3);
    for (auto& v : design.bytes)
        v = static_cast<uint8_t>(rng());
    for (const auto& sc : kSpaces) {
        auto d = neutralRecord(sc.space, sc.sim);
        addItem(*d, 0, 3, t0.data(), t0.data());
        addItem(*d, 2, 3, t1.data(), t1.data());
        Band ref(4, 3, sc.nc);
        ASSERT_EQ(runSampler(*d, design, ref), 0);
        Band permuted = design;
        // Copying a Band also copies the pointer, which would still address the bytes of the first
        // one.
        permuted.rect.data = permuted.bytes.data();
        Band out(4, 3, sc.nc);
        for (int k = 0; k < 32; ++k) {
            // One map is reversed and the other rotated, so following either would read or write
            // other channels.
            permuted.rect.planeMap[k] = static_cast<int16_t>(31 - k);
            out.rect.planeMap[k] = static_cast<int16_t>((k + 1) % 32);
        }
        ASSERT_EQ(runSampler(*d, permuted, out), 0);
        EXPECT_EQ(out.bytes, ref.bytes) << sc.name;

        // channels 1..2 processed: a count of two, so channel 2 is no channel
        permuted.rect.firstChannel = 1;
        Band narrow(4, 3, sc.nc);
        ASSERT_EQ(runSampler(*d, permuted, narrow), 0);
        auto one = neutralRecord(sc.space, sc.sim);
        // The remaining item still matches channel 0 of the full design: a higher firstChannel
        // lowers the count but does not shift the data.
        addItem(*one, 0, 3, t0.data(), t0.data());
        Band oneRef(4, 3, sc.nc);
        ASSERT_EQ(runSampler(*one, design, oneRef), 0);
        EXPECT_EQ(narrow.bytes, oneRef.bytes) << sc.name;
    }
}

TEST(ProbeColorSampler, FullItemCountOnWideDesign)
{
    // 57 items over a 40-channel planar design: items past channel 31 are read too.
    std::mt19937 rng(9);
    Band design(3, 2, 40, true);
    for (auto& v : design.bytes)
        v = static_cast<uint8_t>(rng());
    std::vector<FlatTable> tables(57);
    for (auto& t : tables)
        for (auto& v : t)
            v = static_cast<uint8_t>(200 + rng() % 56);
    for (const auto& sc : kSpaces) {
        auto d = neutralRecord(sc.space, sc.sim);
        for (int i = 0; i < 57; ++i)
            addItem(*d, i % 45, 3, tables[i].data(), tables[i].data());
        expectMatchesReference(*d, design, sc, "57 items");
    }
}

// Curves, wide transparency and density values, negative limits and unknown methods.
TEST(ProbeColorSampler, CurvesAndOutOfRangeValuesMatchReference)
{
    std::mt19937 rng(1057);
    std::vector<FlatTable> tables(6);
    for (auto& t : tables)
        for (auto& v : t)
            v = static_cast<uint8_t>(rng());
    std::vector<std::array<uint8_t, 256>> curves(4);
    for (auto& c : curves)
        for (auto& v : c)
            v = static_cast<uint8_t>(rng());
    for (int round = 0; round < 40; ++round) {
        Band design(5, 2, 3, round % 2);
        for (auto& v : design.bytes)
            v = static_cast<uint8_t>(rng());
        for (const auto& sc : kSpaces) {
            auto d = neutralRecord(sc.space, sc.sim);
            const int n = 1 + static_cast<int>(rng() % 6);
            for (int i = 0; i < n; ++i) {
                const int ch = rng() % 6 == 0 ? -2 : static_cast<int>(rng() % 3);
                // Methods 0, 7 and 8 are unknown: they lay no colour, yet their tones still count
                // as ink and coverage.
                const int m = ch == -2 ? 2 + static_cast<int>(rng() % 5) : static_cast<int>(rng() % 9);
                addItem(*d, ch, m, tables[rng() % 6].data(), tables[rng() % 6].data());
                // Values up to 999 push the ink past 255, so the cut to its low 8 bits takes part
                // in the comparison.
                d->transparency[i] = static_cast<int>(rng() % 1000);
                if (rng() % 2)
                    d->itemCurves[i] = curves[rng() % 4].data();
            }
            if (rng() % 3 == 0)
                d->commonCurve = curves[rng() % 4].data();
            d->supportDensity = static_cast<int>(rng() % 1000);
            // The range is -300 to 599; with a negative limit, methods 2 to 5 lay nothing at all.
            d->maxInk = static_cast<int>(rng() % 900) - 300;
            d->darkPredominance = static_cast<int>(rng() % 256);
            expectMatchesReference(*d, design, sc, "curves");
            if (HasFatalFailure())
                return;
        }
    }
}

// Bottom-up bands (negative row steps) and offsets past 32 bits address the same pixels.
TEST(ProbeColorSampler, NegativeRowStepsAndWideOffsets)
{
    std::mt19937 rng(77);
    const FlatTable t0 = rampTable(1), t1 = rampTable(2);
    const int w = 6, h = 4;
    Band design(w, h, 2);
    for (auto& v : design.bytes)
        v = static_cast<uint8_t>(rng());
    for (const auto& sc : kSpaces) {
        auto d = neutralRecord(sc.space, sc.sim);
        addItem(*d, 0, 3, t0.data(), t0.data());
        addItem(*d, 1, 2, t1.data(), t1.data());
        Band ref(w, h, sc.nc);
        ASSERT_EQ(runSampler(*d, design, ref), 0);

        // bottom-up copies of both bands
        std::vector<uint8_t> up(design.bytes.begin(), design.bytes.begin() + w * h * 2);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < 2; ++k)
                    up[static_cast<size_t>((h - 1 - y) * w * 2 + x * 2 + k)] = design.at(x, y, k);
        Band upDesign(w, h, 2);
        // Row 0 is stored last, so data points at the last stored row and each step goes back. For
        // this 6 x 4 design of two channels that is offset 36 with a step of -12.
        upDesign.rect.stepRows = -w * 2;
        upDesign.rect.data = up.data() + (h - 1) * w * 2;
        std::vector<uint8_t> upOut(static_cast<size_t>(w) * h * sc.nc, 0);
        Band upOutBand(w, h, sc.nc);
        upOutBand.rect.stepRows = -w * sc.nc;
        upOutBand.rect.data = upOut.data() + (h - 1) * w * sc.nc;
        CColorSamplerIF f;
        f.SetFilterData(reinterpret_cast<char*>(d.get()));
        VRect r{0, 0, h, w};
        VRect r2 = r;
        ASSERT_EQ(f.Filter(&upDesign.rect, &upOutBand.rect, &r, &r2), 0) << sc.name;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < sc.nc; ++k)
                    ASSERT_EQ(upOut[static_cast<size_t>((h - 1 - y) * w * sc.nc + x * sc.nc + k)],
                              ref.at(x, y, k)) << sc.name << " bottom-up " << x << "," << y;

        // a row step of 2^31 bytes and rectangles far down: offsets need 64 bits
        const int64_t bigStep = int64_t(1) << 31;
        // At row 3 the offset is 3 * 2^31 = 6442450944 bytes, more than 32 bits can hold.
        const int top = 3;
        Band farDesign(w, 1, 2), farOut(w, 1, sc.nc);
        // The single far row repeats design row 2, so row 2 of the reference is what must come
        // out.
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 2; ++k)
                farDesign.at(x, 0, k) = design.at(x, 2, k);
        farDesign.rect.stepRows = bigStep;
        farDesign.rect.data = farDesign.bytes.data() - top * bigStep;
        farOut.rect.stepRows = bigStep;
        farOut.rect.data = farOut.bytes.data() - top * bigStep;
        VRect fr{top, 0, top + 1, w};
        VRect fr2 = fr;
        ASSERT_EQ(f.Filter(&farDesign.rect, &farOut.rect, &fr, &fr2), 0) << sc.name;
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < sc.nc; ++k)
                EXPECT_EQ(farOut.at(x, 0, k), ref.at(x, 2, k)) << sc.name << " far " << x;
    }
}

// ---- special colour -------------------------------------------------------------------------

namespace {

// Starts with no items and each ink level at 0, so an item acts only on the channels that
// addSpecial lists for it.
std::unique_ptr<TColorSpecialData> specialRecord()
{
    auto r = std::make_unique<TColorSpecialData>();
    std::memset(r.get(), 0, sizeof *r);
    r->version = 0x10000;
    return r;
}

// Each pair in levels is an output channel, below 32, and its ink level. The level count is set to
// 32 whatever the list holds, so channels left out simply have level 0.
void addSpecial(TColorSpecialData& r, int64_t channel, int64_t method, std::vector<std::pair<int, int>> levels)
{
    const auto i = r.itemCount++;
    r.sourceChannel[i] = channel;
    r.method[i] = method;
    r.inkLevels[i].count = 32;
    std::memset(r.inkLevels[i].inkID, 255, sizeof r.inkLevels[i].inkID);
    for (auto [k, l] : levels)
        r.inkLevels[i].level[k] = static_cast<uint8_t>(l);
}

int16_t runSpecial(TColorSpecialData& r, Band& base, Band* tones, Band& dst)
{
    CColorSpecialIC c;
    // The filter works on its own copy of the record, so the record must be complete before this
    // point.
    std::memcpy(c.GetFilterDataAddr(), &r, sizeof r);
    VRect br = base.whole(), dr = dst.whole();
    // Without tones both the tone band and its rectangle are empty, which is the filter's form of
    // having no tone band.
    VRect tr = tones ? tones->whole() : VRect{0, 0, 0, 0};
    return c.FilterByte(&base.rect, tones ? &tones->rect : nullptr, &dst.rect, &br, &tr, &dr);
}

// The rules as written, one channel value.
std::vector<uint8_t> referenceSpecial(const TColorSpecialData& r, Band& base, Band* tones, int nd)
{
    std::vector<uint8_t> out(static_cast<size_t>(base.w) * base.h * nd);
    for (int y = 0; y < base.h; ++y)
        for (int x = 0; x < base.w; ++x)
            for (int k = 0; k < nd; ++k) {
                int v = base.at(x, y, k);
                for (uint64_t i = 0; i < r.itemCount; ++i) {
                    const auto ch = r.sourceChannel[i];
                    const auto m = r.method[i];
                    // Unused items and method 1 are passed over before a tone is read.
                    if (ch == -1 || m == 1)
                        continue;
                    // A tone channel past the band does nothing. Channel -2 gets through this test
                    // and is handled on the next line.
                    if (tones && ch >= tones->n)
                        continue;
                    // Without a tone band even a background item gets tone 255, so the base comes
                    // through unchanged.
                    const int C = !tones ? 255 : ch == -2 ? 0 : tones->at(x, y, static_cast<int>(ch));
                    const int L = r.inkLevels[i].level[k];
                    // Level 0 leaves the channel alone for each method; without this test methods
                    // 4 and 5 would replace its ink with none.
                    if (L == 0)
                        continue;
                    // E is ink, the inverse of the stored value. Methods 4 and 5 replace it and 2
                    // and 3 add to it: level 200 at tone 55 gives 157, so a replaced channel ends
                    // as 98.
                    int E = 255 - v;
                    if ((m == 4 || m == 5) && C != 255)
                        E = (L * (255 - C) + 255) >> 8;
                    else if (m == 2 || m == 3)
                        E = std::min(255, E + ((L * (255 - C) + 255) >> 8));
                    v = 255 - E;
                }
                out[(static_cast<size_t>(y) * base.w + x) * nd + k] = static_cast<uint8_t>(v);
            }
    return out;
}

} // namespace

TEST(ProbeColorSpecial, NoToneBandCopiesTheBase)
{
    auto r = specialRecord();
    // Both items would change these channels at tone 0, so an equal copy shows that no tone band
    // means no ink.
    addSpecial(*r, -2, 2, {{0, 255}, {1, 255}});
    addSpecial(*r, 0, 4, {{2, 200}});
    Band base(5, 3, 4), dst(5, 3, 4, false, 0x11);
    std::mt19937 rng(1);
    for (auto& v : base.bytes)
        v = static_cast<uint8_t>(rng());
    ASSERT_EQ(runSpecial(*r, base, nullptr, dst), 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(dst.at(x, y, k), base.at(x, y, k));
}

TEST(ProbeColorSpecial, HandWorkedChannels)
{
    // base ink per channel (inverted): 255 none, 100 some, 0 full
    struct Case
    {
        const char* what;
        int64_t method;
        int level;
        int tone;
        int base;
        int want;
    };
    // Worked results: the Multiply case adds 128 to an ink of 55 and leaves 72; the Pigment case
    // takes full ink down to 100 and leaves 155; the Corrosion case leaves 98.
    const Case cases[] = {
        {"add full at tone 0", 2, 255, 0, 255, 0},
        {"add at tone 255", 2, 255, 255, 100, 100},
        {"multiply like add", 3, 128, 0, 200, 255 - std::min(255, 55 + ((128 * 255 + 255) >> 8))},
        {"level 0 leaves", 2, 0, 0, 100, 100},
        {"pigment replaces more ink", 4, 100, 0, 0, 255 - ((100 * 255 + 255) >> 8)},
        {"corrosion replaces", 5, 200, 55, 10, 255 - ((200 * 200 + 255) >> 8)},
        {"pigment at tone 255", 4, 200, 255, 30, 30},
        {"texture", 6, 255, 0, 100, 100},
        {"disable", 1, 255, 0, 100, 100},
        {"unknown method", 9, 255, 0, 100, 100},
        {"negative method", -4, 255, 0, 100, 100},
    };
    for (const auto& c : cases) {
        auto r = specialRecord();
        // Only channel 1 has a level, so 77 and 66 in the neighbouring channels must come through
        // untouched.
        addSpecial(*r, 0, c.method, {{1, c.level}});
        Band base(1, 1, 3), tones(1, 1, 1), dst(1, 1, 3);
        base.at(0, 0, 0) = 77;
        base.at(0, 0, 1) = static_cast<uint8_t>(c.base);
        base.at(0, 0, 2) = 66;
        tones.at(0, 0, 0) = static_cast<uint8_t>(c.tone);
        ASSERT_EQ(runSpecial(*r, base, &tones, dst), 0) << c.what;
        EXPECT_EQ(dst.at(0, 0, 1), c.want) << c.what;
        EXPECT_EQ(dst.at(0, 0, 0), 77) << c.what;
        EXPECT_EQ(dst.at(0, 0, 2), 66) << c.what;
    }
}

TEST(ProbeColorSpecial, BackgroundAndSaturation)
{
    auto r = specialRecord();
    addSpecial(*r, -2, 2, {{0, 128}});
    addSpecial(*r, 0, 2, {{1, 200}});
    addSpecial(*r, 1, 2, {{1, 200}});
    Band base(2, 1, 2, false, 255), tones(2, 1, 2, false, 255), dst(2, 1, 2);
    tones.at(0, 0, 0) = tones.at(0, 0, 1) = 0;
    ASSERT_EQ(runSpecial(*r, base, &tones, dst), 0);
    // This ink is 128, so 127 is expected at both pixels although the tones of the second one are
    // 255.
    const int bgInk = (128 * 255 + 255) >> 8;
    EXPECT_EQ(dst.at(0, 0, 0), 255 - bgInk);
    EXPECT_EQ(dst.at(1, 0, 0), 255 - bgInk); // background acts at every pixel
    EXPECT_EQ(dst.at(0, 0, 1), 0);            // two Adds saturate
    EXPECT_EQ(dst.at(1, 0, 1), 255);
}

TEST(ProbeColorSpecial, RefusedBandsWriteNothing)
{
    struct Case { int nb; int nd; uint64_t count; int16_t want; };
    // Refused are a base narrower than the destination, more than 32 destination channels and more
    // than 57 items. The count 2^32 + 1 would look like 1 if it were cut to 32 bits; 57 itself is
    // accepted.
    const Case cases[] = {{3, 4, 1, -50}, {33, 33, 1, -50}, {40, 33, 0, -50},
                          {4, 4, 58, -50}, {4, 4, ~0ull, -50}, {4, 4, (1ull << 32) + 1, -50},
                          {4, 4, 57, 0}};
    // The channel checks also hold when there is nothing to compose and the filter would only
    // copy.
    for (const Case& c : {Case{3, 4, 0, -50}, Case{33, 33, 0, -50}}) {
        auto r = specialRecord();
        Band base(2, 2, c.nb, false, 200), dst(2, 2, c.nd, false, 0x42);
        const auto before = dst.bytes;
        EXPECT_EQ(runSpecial(*r, base, nullptr, dst), c.want) << "no tones " << c.nb << "/" << c.nd;
        EXPECT_EQ(dst.bytes, before);
    }
    for (VRect empty : {VRect{0, 0, 0, 2}, VRect{2, 0, 0, 2}, VRect{0, 2, 2, 0}}) {
        auto r = specialRecord();
        addSpecial(*r, -2, 2, {{0, 255}});
        Band base(2, 2, 4, false, 200), tones(2, 2, 1), dst(2, 2, 4, false, 0x42);
        const auto before = dst.bytes;
        CColorSpecialIC sp;
        std::memcpy(sp.GetFilterDataAddr(), r.get(), sizeof *r);
        VRect br = empty, tr = empty;
        EXPECT_EQ(sp.FilterByte(&base.rect, &tones.rect, &dst.rect, &br, &tr, &empty), 0);
        EXPECT_EQ(dst.bytes, before) << empty.top << "," << empty.left << "," << empty.bottom;
    }
    for (const auto& c : cases) {
        auto r = specialRecord();
        addSpecial(*r, 0, 2, {{0, 255}});
        r->itemCount = c.count;
        // Slots after the first are marked unused, so the accepted count of 57 has a single acting
        // item. The bound of 57 keeps the loop inside the arrays when the count is huge.
        for (uint64_t i = 1; i < 57 && i < c.count; ++i)
            r->sourceChannel[i] = -1;
        Band base(2, 2, c.nb, false, 200), tones(2, 2, 1), dst(2, 2, c.nd, false, 0x42);
        const auto before = dst.bytes;
        EXPECT_EQ(runSpecial(*r, base, &tones, dst), c.want) << c.nb << "/" << c.nd << "/" << c.count;
        if (c.want != 0) {
            EXPECT_EQ(dst.bytes, before) << c.nb << "/" << c.nd << "/" << c.count;
        }
    }
}

// Random items against the rules; a 5-channel base into 4 channels, tone channels past the
// tone band skipped (read nothing under ASan).
TEST(ProbeColorSpecial, RandomItemsMatchReference)
{
    std::mt19937 rng(23);
    for (int round = 0; round < 40; ++round) {
        const int nd = 1 + static_cast<int>(rng() % 6);
        // The base has at least as many channels as the destination, since a narrower one is
        // refused.
        const int nb = nd + static_cast<int>(rng() % 3);
        const int nt = 1 + static_cast<int>(rng() % 4);
        Band base(6, 3, nb), tones(6, 3, nt), dst(6, 3, nd);
        tones.bytes.resize(6 * 3 * nt);
        tones.bytes.shrink_to_fit();
        tones.rect.data = tones.bytes.data();
        base.bytes.resize(6 * 3 * nb);
        base.bytes.shrink_to_fit();
        base.rect.data = base.bytes.data();
        for (auto& v : base.bytes)
            v = static_cast<uint8_t>(rng());
        for (auto& v : tones.bytes)
            v = rng() % 3 == 0 ? 255 : static_cast<uint8_t>(rng());
        auto r = specialRecord();
        const int n = static_cast<int>(rng() % 6);
        for (int i = 0; i < n; ++i) {
            const int q = static_cast<int>(rng() % 8);
            // Channels nt and nt + 1 lie past the tone band and must be skipped.
            const int ch = q == 0 ? -2 : q == 1 ? -1 : static_cast<int>(rng() % (nt + 2));
            std::vector<std::pair<int, int>> levels;
            for (int k = 0; k < nd; ++k)
                if (rng() % 2)
                    levels.push_back({k, static_cast<int>(rng() % 256)});
            addSpecial(*r, ch, 1 + static_cast<int>(rng() % 6), levels);
        }
        ASSERT_EQ(runSpecial(*r, base, &tones, dst), 0) << round;
        const auto want = referenceSpecial(*r, base, &tones, nd);
        // Only the composed bytes are compared; the band's spare bytes at the end are not part of
        // the picture.
        std::vector<uint8_t> got(dst.bytes.begin(), dst.bytes.begin() + want.size());
        ASSERT_EQ(got, want) << "round " << round << " nb " << nb << " nd " << nd << " nt " << nt;
    }
}

TEST(ProbeColorSpecial, SubRectanglesAndThirtyTwoInks)
{
    auto r = specialRecord();
    std::vector<std::pair<int, int>> levels;
    for (int k = 0; k < 32; ++k)
        levels.push_back({k, 8 * k});
    addSpecial(*r, 0, 2, levels);
    Band base(4, 4, 32), tones(5, 5, 1), dst(3, 3, 32, false, 0x99);
    std::mt19937 rng(2);
    for (auto& v : base.bytes)
        v = static_cast<uint8_t>(rng());
    for (auto& v : tones.bytes)
        v = static_cast<uint8_t>(rng());
    CColorSpecialIC c;
    std::memcpy(c.GetFilterDataAddr(), r.get(), sizeof *r);
    // The three rectangles are all 2 x 2 at different origins. Destination pixel (1, 0) takes its
    // base from (2, 1) and its tone from (0, 3).
    VRect br{1, 2, 3, 4}, tr{3, 0, 5, 2}, dr{0, 1, 2, 3};
    ASSERT_EQ(c.Filter(&base.rect, &tones.rect, &dst.rect, &br, &tr, &dr), 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            for (int k = 0; k < 32; ++k) {
                if (y >= 2 || x < 1) {
                    EXPECT_EQ(dst.at(x, y, k), 0x99);
                    continue;
                }
                const int b = base.at(x + 1, y + 1, k);
                const int t = tones.at(x - 1, y + 3, 0);
                const int E = std::min(255, 255 - b + ((8 * k * (255 - t) + 255) >> 8));
                EXPECT_EQ(dst.at(x, y, k), 255 - E) << x << "," << y << " k" << k;
            }
}

// Filters on separate bands at the same time share only the record.
TEST(ProbeColorSpecial, ConcurrentBandsMatchSequential)
{
    auto r = specialRecord();
    addSpecial(*r, 0, 2, {{0, 200}, {2, 90}});
    addSpecial(*r, 1, 4, {{1, 150}});
    addSpecial(*r, -2, 3, {{3, 40}});
    // One filter object serves all four threads, so running it must not change its own state.
    CColorSpecialIC c;
    std::memcpy(c.GetFilterDataAddr(), r.get(), sizeof *r);
    std::mt19937 rng(8);
    std::vector<Band> bases, tones, outs;
    for (int i = 0; i < 4; ++i) {
        // The vectors may grow and move their bands here; a move keeps each heap block, so the
        // data pointers remain right.
        bases.emplace_back(64, 16, 4);
        tones.emplace_back(64, 16, 2);
        outs.emplace_back(64, 16, 4);
        for (auto& v : bases.back().bytes)
            v = static_cast<uint8_t>(rng());
        for (auto& v : tones.back().bytes)
            v = static_cast<uint8_t>(rng());
    }
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing i while the threads run.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            VRect a = bases[i].whole(), b = tones[i].whole(), o = outs[i].whole();
            c.Filter(&bases[i].rect, &tones[i].rect, &outs[i].rect, &a, &b, &o);
        });
    // The outputs may be read only after all threads have ended.
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < 4; ++i) {
        const auto want = referenceSpecial(*r, bases[i], &tones[i], 4);
        EXPECT_EQ(std::vector<uint8_t>(outs[i].bytes.begin(), outs[i].bytes.begin() + want.size()),
                  want) << i;
    }
}


// Channel numbers below -2 name no plane: nothing is read before the band.
TEST(ProbeColorSampler, ChannelsBelowBackgroundReadNothing)
{
    const FlatTable t = rampTable(2), u = rampTable(5);
    // Covers the value next to the background's -2, one far below it and the lowest possible one.
    for (int bad : {-3, -1000, INT32_MIN}) {
        for (const auto& sc : kSpaces) {
            Band design(3, 2, 2, true);
            // With the storage trimmed, a read before the first byte leaves the heap block and
            // ASan reports it.
            design.bytes.resize(12);
            design.bytes.shrink_to_fit();
            design.rect.data = design.bytes.data();
            for (int i = 0; i < 12; ++i)
                design.bytes[i] = static_cast<uint8_t>(20 * i);
            auto d = neutralRecord(sc.space, sc.sim);
            addItem(*d, 0, 3, t.data(), t.data());
            addItem(*d, bad, 2, u.data(), u.data());
            Band out(3, 2, sc.nc);
            ASSERT_EQ(runSampler(*d, design, out), 0) << sc.name << " " << bad;
            // The bad item must change nothing, so the expected picture comes from a record
            // without it.
            auto one = neutralRecord(sc.space, sc.sim);
            addItem(*one, 0, 3, t.data(), t.data());
            Band ref(3, 2, sc.nc);
            ASSERT_EQ(runSampler(*one, design, ref), 0);
            EXPECT_EQ(out.bytes, ref.bytes) << sc.name << " " << bad;
        }
    }
}

// The record's channel and method fields are 64-bit: values past 32 bits are neither a tone
// channel the band has nor a known method, so they lay nothing.
TEST(ProbeColorSpecial, SixtyFourBitFieldsAreNotTruncated)
{
    // Cut to 32 bits these would read as methods 2 and 4, and level 255 at tone 0 would turn 200
    // into 0.
    for (int64_t method : {int64_t(2) + (int64_t(1) << 32), int64_t(4) - (int64_t(1) << 40)}) {
        auto r = specialRecord();
        addSpecial(*r, 0, method, {{0, 255}, {1, 255}});
        Band base(3, 2, 2, false, 200), tones(3, 2, 1, false, 0), dst(3, 2, 2, false, 0x42);
        ASSERT_EQ(runSpecial(*r, base, &tones, dst), 0) << method;
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(dst.bytes[i], 200) << "method " << method;
    }
    // Among these, 2^32 - 2 would become the background channel -2 if cut to 32 bits, and 2^32
    // would become the valid channel 0.
    for (int64_t bad : {int64_t(-3), int64_t(-100000), INT64_MIN, int64_t(1) << 32,
                        (int64_t(1) << 32) - 2, (int64_t(1) << 32) - 1, INT64_MAX}) {
        auto r = specialRecord();
        addSpecial(*r, bad, 2, {{0, 255}, {1, 255}});
        Band base(3, 2, 2, false, 200), tones(3, 2, 1, false, 0), dst(3, 2, 2, false, 0x42);
        tones.bytes.resize(6);
        tones.bytes.shrink_to_fit();
        tones.rect.data = tones.bytes.data();
        ASSERT_EQ(runSpecial(*r, base, &tones, dst), 0) << bad;
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(dst.bytes[i], 200) << bad;
    }
}

// Extreme record values from a hostile coloration: no signed overflow (UBSan), the rules
// still hold (ink kept to its low 8 bits, the limit never raises a tone).
TEST(ProbeColorSampler, ExtremeInkValues)
{
    const FlatTable t = rampTable(8);
    struct Case { int32_t transparency; int32_t density; int32_t maxInk; };
    const Case cases[] = {{255, 255, INT32_MIN}, {255, 255, INT32_MAX}, {INT32_MAX, 255, 1000},
                          {255, INT32_MAX, 1000}, {INT32_MIN, 255, 1000}};
    for (const auto& c : cases) {
        for (const auto& sc : kSpaces) {
            auto d = neutralRecord(sc.space, sc.sim);
            addItem(*d, 0, 3, t.data(), t.data());
            addItem(*d, 0, 3, t.data(), t.data()); // S is above 0 for the second item
            d->transparency[0] = d->transparency[1] = c.transparency;
            d->supportDensity = c.density;
            d->maxInk = c.maxInk;
            Band design(4, 1, 1);
            const int tones[] = {0, 100, 200, 255};
            for (int x = 0; x < 4; ++x)
                design.at(x, 0, 0) = static_cast<uint8_t>(tones[x]);
            Band out(4, 1, sc.nc);
            ASSERT_EQ(runSampler(*d, design, out), 0) << sc.name;
            // With a negative limit no item lays any ink, so each tone gives the white of its
            // space.
            if (c.maxInk == INT32_MIN) {
                const bool labWhite = sc.space == 3 && sc.sim == 0;
                for (int x = 0; x < 4; ++x)
                    for (int k = 0; k < sc.nc; ++k)
                        EXPECT_EQ(out.at(x, 0, k), labWhite && k > 0 ? 128 : 255) << sc.name;
            }
            if (c.transparency == INT32_MAX || c.density == INT32_MAX) {
                // first item: its ink from 64-bit arithmetic, low 8 bits
                for (int x = 0; x < 4; ++x) {
                    // Products such as 255 * INT32_MAX need more than 32 bits, so the check widens
                    // before it multiplies.
                    const int64_t tr = c.transparency, sd = c.density;
                    const int64_t ink = ((((tr * (255 - tones[x]) + 255) >> 8) * sd + 255) >> 8) & 0xFF;
                    const int a = 255 - static_cast<int>(std::min<int64_t>(1000, ink));
                    if (a == 255 || sc.space != 0 || sc.sim != 0)
                        continue;
                    // RGB Methods, two equal Multiply items: the second limited by 1000 - S
                    const int64_t s2 = 1000 - (255 - a);
                    const int a2 = 255 - static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(s2, ink)));
                    for (int k = 0; k < 3; ++k) {
                        const int first = t[4 * a + k];
                        const int want = a2 == 255 ? first : (first * t[4 * a2 + k] + 255) >> 8;
                        EXPECT_EQ(out.at(x, 0, k), want) << x;
                    }
                }
            }
        }
    }
}

// Predominances outside 0 to 255 from a hostile coloration compose without signed overflow.
TEST(ProbeColorSampler, ExtremePredominancesDoNotOverflow)
{
    const FlatTable t = rampTable(9), u = rampTable(10);
    for (int32_t v : {INT32_MIN, -1, 256, INT32_MAX}) {
        for (const auto& sc : kSpaces) {
            auto d = neutralRecord(sc.space, sc.sim);
            // A waiting background, a first colour and a second colour send the predominances
            // through both the item weights and the final background step.
            addItem(*d, -2, 4, u.data(), u.data());
            addItem(*d, 0, 3, t.data(), t.data());
            addItem(*d, 0, 2, u.data(), u.data());
            d->backPredominance = v;
            d->forePredominance = v;
            d->darkPredominance = v;
            Band design(3, 1, 1);
            design.at(0, 0, 0) = 0;
            design.at(1, 0, 0) = 128;
            design.at(2, 0, 0) = 255;
            Band out(3, 1, sc.nc);
            // Only the result code is checked, because the plain reference works in int and could
            // not take these values itself.
            EXPECT_EQ(runSampler(*d, design, out), 0) << sc.name << " " << v;
        }
    }
}

// Each composition refuses a bad item count itself, not only through the dispatch.
TEST(ProbeColorSampler, CompositionsCalledDirectlyRefuseBadCounts)
{
    // Numbers the six compositions from 0 to 5, so one loop can call each of them without going
    // through Filter.
    auto call = [](CColorSamplerIF& f, int j, TImageRect* a, TImageRect* b, VRect* r1, VRect* r2) {
        switch (j) {
        case 0: return f.FilterByteRGBMethodV9(a, b, r1, r2);
        case 1: return f.FilterByteRGBOverprintV9(a, b, r1, r2);
        case 2: return f.FilterByteLabMethodV9(a, b, r1, r2);
        case 3: return f.FilterByteLabOverprintV9(a, b, r1, r2);
        case 4: return f.FilterByteCMYKMethodV9(a, b, r1, r2);
        default: return f.FilterByteCMYKOverprintV9(a, b, r1, r2);
        }
    };
    const FlatTable t = rampTable(1);
    for (int count : {58, -1, INT32_MIN, INT32_MAX}) {
        auto d = neutralRecord(0);
        // All 57 slots are filled with valid items, so the count alone is the reason for refusing.
        for (int i = 0; i < 57; ++i)
            addItem(*d, 0, 3, t.data(), t.data());
        d->itemCount = count;
        CColorSamplerIF f;
        f.SetFilterData(reinterpret_cast<char*>(d.get()));
        for (int j = 0; j < 6; ++j) {
            Band design(2, 2, 1), out(2, 2, 4, false, 0x6B);
            const auto before = out.bytes;
            VRect sr = design.whole(), dr = out.whole();
            EXPECT_EQ(call(f, j, &design.rect, &out.rect, &sr, &dr), -50) << j << " " << count;
            EXPECT_EQ(out.bytes, before) << j << " " << count;
        }
    }
}

// Planar bands follow the same addressing (plane step per channel, column step per pixel).
TEST(ProbeColorSpecial, PlanarBandsMatchReference)
{
    std::mt19937 rng(31);
    for (int round = 0; round < 12; ++round) {
        const int nd = 1 + round % 4, nb = nd + round % 2, nt = 2;
        // The layouts of the three bands change with periods of 2, 3 and 4 rounds, so the rounds
        // mix planar and interleaved bands in different ways.
        Band base(5, 3, nb, round % 2 == 0), tones(5, 3, nt, round % 3 != 0),
            dst(5, 3, nd, round % 4 < 2, 0x42);
        for (auto& v : base.bytes)
            v = static_cast<uint8_t>(rng());
        for (auto& v : tones.bytes)
            v = static_cast<uint8_t>(rng());
        auto r = specialRecord();
        for (int i = 0; i < 4; ++i) {
            std::vector<std::pair<int, int>> levels;
            for (int k = 0; k < nd; ++k)
                levels.push_back({k, static_cast<int>(rng() % 256)});
            // The first three items read tone channels 0, 1 and 0 with methods 2, 3 and 4; the
            // fourth is a background item with method 5.
            addSpecial(*r, i == 3 ? -2 : i % nt, 2 + i, levels);
        }
        ASSERT_EQ(runSpecial(*r, base, &tones, dst), 0);
        const auto want = referenceSpecial(*r, base, &tones, nd);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                for (int k = 0; k < nd; ++k)
                    ASSERT_EQ(dst.at(x, y, k), want[(static_cast<size_t>(y) * 5 + x) * nd + k])
                        << "round " << round << " " << x << "," << y << " k" << k;
    }
}

// A five-channel base into four channels, with rectangles away from the band origins.
TEST(ProbeColorSpecial, WiderBaseWithOffsetRectangles)
{
    auto r = specialRecord();
    addSpecial(*r, 1, 2, {{0, 255}, {3, 100}});
    addSpecial(*r, 0, 5, {{2, 180}});
    Band base(4, 3, 5), tones(4, 3, 2), dst(4, 3, 4, false, 0x42);
    std::mt19937 rng(12);
    for (auto& v : base.bytes)
        v = static_cast<uint8_t>(rng());
    for (auto& v : tones.bytes)
        v = static_cast<uint8_t>(rng());
    CColorSpecialIC c;
    std::memcpy(c.GetFilterDataAddr(), r.get(), sizeof *r);
    // Destination pixel (x, y) takes its base from (x + 1, y) and its tones from (x, y - 1);
    // column 3 and row 0 of the destination lie outside and keep 0x42.
    VRect br{1, 1, 3, 4}, tr{0, 0, 2, 3}, dr{1, 0, 3, 3};
    ASSERT_EQ(c.FilterByte(&base.rect, &tones.rect, &dst.rect, &br, &tr, &dr), 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            for (int k = 0; k < 4; ++k) {
                if (y < 1 || x >= 3) {
                    EXPECT_EQ(dst.at(x, y, k), 0x42);
                    continue;
                }
                int v = base.at(x + 1, y, k);
                const int t1 = tones.at(x, y - 1, 1), t0 = tones.at(x, y - 1, 0);
                // The levels of the two items written out by channel. Channel 1 is in neither
                // list, so there the base value comes straight through.
                const int l1[] = {255, 0, 0, 100}, l0[] = {0, 0, 180, 0};
                if (l1[k])
                    v = 255 - std::min(255, 255 - v + ((l1[k] * (255 - t1) + 255) >> 8));
                if (l0[k] && t0 != 255)
                    v = 255 - ((l0[k] * (255 - t0) + 255) >> 8);
                EXPECT_EQ(dst.at(x, y, k), v) << x << "," << y << " k" << k;
            }
}

// A design band that processes no channels: every item with a channel is no channel.
TEST(ProbeColorSampler, DesignWithoutChannels)
{
    const FlatTable t = rampTable(3), bg = constantTable(9, 8, 7, 6);
    for (const auto& sc : kSpaces) {
        auto d = neutralRecord(sc.space, sc.sim);
        addItem(*d, 0, 3, t.data(), t.data());
        addItem(*d, -2, 2, bg.data(), bg.data());
        Band design(2, 2, 1);
        // Tone 0 would lay full colour if the first item still read this channel.
        design.at(0, 0, 0) = 0;
        design.rect.firstChannel = 1;
        // First 1 and last 0 make a count of zero although the band's memory does hold a channel.
        design.rect.lastChannel = 0;
        Band out(2, 2, sc.nc);
        ASSERT_EQ(runSampler(*d, design, out), 0) << sc.name;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                for (int k = 0; k < sc.nc; ++k)
                    EXPECT_EQ(out.at(x, y, k), bg[k]) << sc.name;
    }
}
