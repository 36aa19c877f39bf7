// NGradientTest.cpp (qorColor tests)
// Gradients: stops, interpolation, tables and the element form.

#include "NGradient.h"

#include "NChecksum.h"
#include "NProfile.h"
#include "NString.h"
#include "RecordingHandlerTest.h"
#include "qorCMMTestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using qorCMMTest::Profile;
using qorCMMTest::srgbBytes;

namespace {

// Checks gradients from their stops through to the colours, tables and XML made from them. Small
// helpers build a gradient from two stops or from element text, and turn one back into text, so a
// test can go round in a circle: load, save, load again, compare. Colours read by index are
// converted to HSB or LCH, where a ramp has a simple expected shape, and table bytes are then held
// against those colours or against the range of the stops. The later tests convert grey stops
// between RGB profiles found on the machine and use Little CMS as an independent reference.
const unsigned kRGB = 1;
const unsigned kLab = 3;
const unsigned kCMYK = 4;
const unsigned kHSB = 6;
const unsigned kLCH = 8;
const unsigned kMultichannel = 9;

NColor rgb(double r, double g, double b)
{
    const double values[] = {r, g, b};
    return NColor(kRGB, 3, values);
}

// Works on a copy, so a stop or a ramp colour can be looked at in another space and still be used
// unchanged afterwards.
NColor in(const NColor& colour, unsigned space)
{
    NColor copy(colour);
    copy.Convert(space, nullptr);
    return copy;
}

// The gradient takes the space of the first colour, so both colours are handed over in the same
// space. The last stop sits at steps - 1, the highest valid position: 255 for 256 steps.
NGradient twoStops(const NColor& a, const NColor& b, unsigned steps = 256)
{
    NGradient gradient(steps, a.Space());
    gradient.SetColor(0, a, 0);
    gradient.SetColor(steps - 1, b, 0);
    return gradient;
}

std::vector<int> positions(const NGradient& gradient)
{
    std::vector<int> out;
    for (auto it = gradient.Begin(); it != gradient.End(); ++it)
        out.push_back(it->Index());
    return out;
}

// The gradient comes back whether or not SetData succeeds, so a test can look at the state a
// failed load leaves behind. The return code is passed on when a place for it is given.
NGradient loaded(const std::string& text, void* proposed = nullptr, int* result = nullptr)
{
    NXML element;
    std::istringstream stream(text);
    element.LoadFromStream(stream);
    NGradient gradient;
    const int r = gradient.SetData(element, proposed, nullptr, nullptr, 0);
    if (result != nullptr)
        *result = r;
    return gradient;
}

// Data() hands over a new document that the caller owns, hence the unique_ptr. Attributes are
// joined in document order as name=value with a space after each one, so an expected string ends
// in a space. The string is cleared first and can be reused from call to call.
std::string saved(NGradient& gradient, std::string* attributes = nullptr)
{
    std::unique_ptr<NXML> document(gradient.Data());
    if (attributes != nullptr) {
        attributes->clear();
        for (const NDataContainerAttributes& a : *document->GetMainAttributesPtr())
            *attributes += a.name + "=" + a.value + " ";
    }
    return document->GetMainValue();
}

// Gives the whole element with its name and attributes, where saved() gives just the stop list.
// This is the form that can be passed back to loaded().
std::string savedText(NGradient& gradient)
{
    std::unique_ptr<NXML> document(gradient.Data());
    std::ostringstream out;
    document->SaveToStream(out, 0);
    return out.str();
}

}   // namespace

using NGradientTest = RecordingHandlerTest;

TEST_F(NGradientTest, ColourConstructorAndPositionsOutOfRange)
{
    // Given one colour, the constructor puts it at 0 and adds white at the last position.
    NGradient gradient(256, rgb(1, 0, 0));
    EXPECT_EQ(positions(gradient), (std::vector<int>{0, 255}));
    EXPECT_EQ(gradient.Depth(), 8u);
    EXPECT_EQ(gradient[0], rgb(1, 0, 0));
    EXPECT_EQ(gradient[255], NColor::White(kRGB));
    // Reading one past the end gives the last colour, while SetColor at the same index, below, is
    // refused and adds no stop.
    EXPECT_EQ(gradient[256], NColor::White(kRGB));

    EXPECT_TRUE(gradient.SetColor(255, rgb(0, 0, 1), 0));
    EXPECT_FALSE(gradient.SetColor(256, rgb(0, 1, 0), 0));
    EXPECT_TRUE(gradient.SetColor(100, rgb(0, 1, 0), 0));
    EXPECT_TRUE(gradient.SetColor(100, rgb(0, 0.5, 0), 0));    // the later colour wins
    EXPECT_EQ(positions(gradient), (std::vector<int>{0, 100, 255}));
    EXPECT_EQ(gradient[100], rgb(0, 0.5, 0));
    EXPECT_EQ(gradient[255], rgb(0, 0, 1));
    // The starting depth follows the number of steps: 256 gives 8 bits and 65536 gives 16.
    EXPECT_EQ(NGradient(65536, rgb(1, 0, 0)).Depth(), 16u);
}

TEST_F(NGradientTest, SetStepsMovesTheStopsBothWays)
{
    NGradient gradient(256, rgb(1, 0, 0));
    gradient.SetColor(128, rgb(0, 1, 0), 0);
    // Positions scale by 65535 / 255 = 257, so 128 moves to 128 * 257 = 32896. Going back divides
    // by the same factor and finds 128 again, without drift.
    gradient.SetSteps(65536);
    EXPECT_EQ(positions(gradient), (std::vector<int>{0, 32896, 65535}));
    EXPECT_EQ(gradient.Depth(), 8u);    // depth is not changed
    gradient.SetSteps(256);
    EXPECT_EQ(positions(gradient), (std::vector<int>{0, 128, 255}));
    // A step count of 1000 is not taken, and the gradient keeps the 256 steps it had.
    gradient.SetSteps(1000);
    EXPECT_EQ(gradient.Steps(), 256u);
}

TEST_F(NGradientTest, HueTakesTheShortWayRound)
{
    // HSB 0.9 -> 0.1 (saturated, so the LCH blend does not apply): hue passes 0.
    const double ha[] = {0.9, 1, 1}, hb[] = {0.1, 1, 1};
    NGradient hsb = twoStops(in(NColor(kHSB, 3, ha), kRGB), in(NColor(kHSB, 3, hb), kRGB));
    // The short way from 0.9 to 0.1 is 0.2 long and crosses 1, where hue wraps to 0. Position 64
    // lands near 0.95 and position 192 near 0.05. The long way would pass 0.5, which the check
    // below excludes.
    for (unsigned k : {64u, 128u, 192u}) {
        const NColor h = in(hsb[k], kHSB);
        const double hue = h[0];
        EXPECT_TRUE(hue >= 0.8999 || hue <= 0.1001) << k << ": " << hue;
    }
    // 128 / 255 of the way gives 0.9 + 0.2 * 0.502 = 1.0004, which wraps to 0.0004.
    EXPECT_NEAR(in(hsb[128], kHSB)[0], 0.0, 0.01);

    const double la[] = {50, 40, 350}, lb[] = {50, 40, 10};
    // The same rule in degrees: 350 to 10 is 20 degrees through 360, not 340 degrees back through
    // 180.
    NGradient lch = twoStops(in(NColor(kLCH, 3, la), kLab), in(NColor(kLCH, 3, lb), kLab));
    for (unsigned k = 1; k < 255; k += 9) {
        const NColor h = in(lch[k], kLCH);
        // The hue has to come back wrapped, with 360 itself excluded. The next check leaves one
        // degree of room around the arc from 350 to 10.
        EXPECT_TRUE(h[2] >= 0 && h[2] < 360);
        EXPECT_TRUE(h[2] >= 349.0 || h[2] <= 11.0) << k << ": " << h[2];
    }
}

TEST_F(NGradientTest, SaturationRampAndNearWhiteEnd)
{
    struct Case
    {
        double gamma;
        double saSb[2];
        double expected;    // S at the midpoint
    };
    // Apart from the row with an unsaturated first stop, each expected value is Sa + (Sb - Sa) *
    // 0.5^gamma. From 0.8 to 0.2 at gamma 2 this is 0.8 - 0.6 * 0.25 = 0.65.
    const Case cases[] = {
        {1.0, {0.8, 0.0}, 0.4},
        {2.0, {0.8, 0.0}, 0.6},    // Sa * 0.75
        {2.0, {0.0, 0.8}, 0.0},    // a first stop without saturation stays so
        // Towards a more saturated stop the share of the way gone is bent alike.
        {0.5, {0.2, 0.8}, 0.2 + 0.6 * std::sqrt(0.5)},
        {2.0, {0.2, 0.8}, 0.2 + 0.6 * 0.25},
        {2.0, {0.8, 0.2}, 0.8 - 0.6 * 0.25},
        {1.0, {0.2, 0.8}, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "gamma " << c.gamma << " Sa " << c.saSb[0]);
        const double a[] = {0.3, c.saSb[0], 1}, b[] = {0.3, c.saSb[1], 1};
        NGradient gradient = twoStops(in(NColor(kHSB, 3, a), kRGB), in(NColor(kHSB, 3, b), kRGB));
        // With the LCH blend off, the measured saturation is that of the HSB ramp alone, which the
        // expected values describe.
        gradient.SetHSB2LCH(false);
        gradient.SetGamma(c.gamma);
        // A stop at 254 gives the ramp an even length, so its exact middle is a position. Between
        // 0 and 255 the middle would fall at 127.5.
        gradient.SetColor(254, in(NColor(kHSB, 3, b), kRGB), 0);
        gradient.SetColor(255, in(NColor(kHSB, 3, b), kRGB), 0);
        // Stops at 0 and 254: the midpoint is 127.
        EXPECT_NEAR(in(gradient[127], kHSB)[1], c.expected, 0.002);
    }
    // An end stop near white keeps the start hue.
    const double a[] = {0.6, 1, 1};
    // The end colour is not pure white: its blue of 0.999 gives it a faint yellow with hue 1/6. A
    // plain hue blend would drift from 0.6 towards that value.
    NGradient toWhite = twoStops(in(NColor(kHSB, 3, a), kRGB), rgb(1, 1, 0.999));
    toWhite.SetHSB2LCH(false);
    for (unsigned k : {30u, 128u, 220u})
        EXPECT_NEAR(in(toWhite[k], kHSB)[0], 0.6, 0.002) << k;
}

// A Lab ramp gaining chroma under a fractional gamma: every colour and table entry stays on
// the chroma curve, at the lightness and hue of its stops.
TEST_F(NGradientTest, RisingChromaWithAFractionalGamma)
{
    const double a[] = {50, 10, 0}, b[] = {50, 60, 0};
    NGradient gradient = twoStops(NColor(kLab, 3, a), NColor(kLab, 3, b));
    gradient.SetGamma(0.5);
    // 256 entries of three 8-bit components take 768 bytes.
    unsigned long size = 768;
    std::vector<unsigned char> table(size);
    ASSERT_EQ(gradient.BufferAddr(table.data(), &size), 0);
    for (unsigned k = 1; k < 255; ++k) {
        SCOPED_TRACE(k);
        const NColor colour = gradient[k];
        // The share of the way gone is raised to gamma 0.5. At k = 64 that is sqrt(0.251) = 0.501,
        // so the chroma is about 35 instead of the 22.5 of a straight ramp. Both stops have hue 0,
        // so the second Lab component equals the chroma and the third stays 0.
        const double chroma = 10 + 50 * std::sqrt(k / 255.0);
        EXPECT_NEAR(colour[0], 50, 0.01);
        EXPECT_NEAR(colour[1], chroma, 0.01);
        EXPECT_NEAR(colour[2], 0, 0.01);
        for (unsigned c = 0; c < 3; ++c)
            EXPECT_NEAR(table[k * 3 + c], colour.Component8(c), 1) << c;
    }
}

// Gammas far from 1 on ramps between a pale and a saturated stop, both ways: every colour is
// finite, the ramped component (HSB saturation, LCH chroma) and the level (brightness,
// lightness) stay between the stops' values and run one way only, in the colours and in 8- and
// 16-bit tables.
TEST_F(NGradientTest, AnyPositiveGammaGivesAMonotoneRampBetweenTheStops)
{
    struct Ramp
    {
        const char* name;
        unsigned space;
        double a[3];
        double b[3];
        bool blend;    // RGB with the LCH ramp blended in (a dark first stop)
    };
    const Ramp ramps[] = {
        {"RGB pale to red", kRGB, {250 / 255.0, 245 / 255.0, 245 / 255.0}, {1, 0, 0}, false},
        {"RGB red to pale", kRGB, {1, 0, 0}, {250 / 255.0, 245 / 255.0, 245 / 255.0}, false},
        {"RGB dark grey-blue to red", kRGB, {0.08, 0.08, 0.1}, {0.8, 0.15, 0.15}, true},
        {"Lab pale to saturated", kLab, {242 / 2.55, 2, 2}, {128 / 2.55, 72, -68}, false},
        {"Lab saturated to pale", kLab, {128 / 2.55, 72, -68}, {242 / 2.55, 2, 2}, false},
    };
    const double gammas[] = {1e-6, 1e-3, 0.25, 1, 2, 20, 40, 1e3, 1e6};
    for (const Ramp& r : ramps)
        for (bool hsbOnly : {false, true}) {
            // Turning the blend off is tried for RGB ramps; a Lab ramp runs once per gamma.
            if (hsbOnly && r.space != kRGB)
                continue;
            for (double gamma : gammas) {
                SCOPED_TRACE(testing::Message() << r.name << (hsbOnly ? " (HSB only)" : "")
                                                << " gamma " << gamma);
                NGradient gradient =
                    twoStops(NColor(r.space, 3, r.a), NColor(r.space, 3, r.b), 256);
                gradient.SetGamma(gamma);
                gradient.SetHSB2LCH(!hsbOnly);
                const unsigned method = r.space == kRGB ? kHSB : kLCH;
                // HSB holds S and V at 1 and 2; LCH holds L and C at 0 and 1.
                const unsigned ramped = 1, level = method == kHSB ? 2 : 0;
                // The limits come from the stops converted in the same way as the ramp colours, so
                // both sides of the comparison carry the same conversion.
                const NColor ea = in(NColor(r.space, 3, r.a), method);
                const NColor eb = in(NColor(r.space, 3, r.b), method);
                const bool blended = r.blend && !hsbOnly;
                // The run starts at the first stop, so the step from position 0 to 1 is checked
                // for direction as well.
                double previous[2] = {ea[ramped], ea[level]};
                // Counts bad positions across both components of one ramp. The first three are
                // reported, which keeps a broken ramp from flooding the output with hundreds of
                // failures.
                int wrong = 0;
                for (unsigned k = 1; k < 255; ++k) {
                    const NColor colour = gradient[k];
                    for (unsigned c = 0; c < 3; ++c)
                        ASSERT_TRUE(std::isfinite(colour[c])) << k << " component " << c;
                    // A blend of an HSB and an LCH ramp need not run one way in either measure, so
                    // a blended colour is held to the range 0 to 1 and skips the checks on
                    // direction.
                    if (blended) {
                        // The blend mixes two ramps: its colours stay device colours.
                        for (unsigned c = 0; c < 3; ++c)
                            EXPECT_TRUE(colour[c] >= 0 && colour[c] <= 1) << k;
                        continue;
                    }
                    const NColor e = in(colour, method);
                    const unsigned channels[] = {ramped, level};
                    for (int i = 0; i < 2; ++i) {
                        const unsigned c = channels[i];
                        const double lo = std::min(ea[c], eb[c]), hi = std::max(ea[c], eb[c]);
                        // HSB components run from 0 to 1 and LCH lightness to 100, so the LCH
                        // tolerance is a hundred times as large.
                        const double tolerance = method == kHSB ? 1e-4 : 1e-2;
                        // Multiplying a step by this sign lets one comparison serve rising and
                        // falling ramps. On a falling ramp the sign is -1, so a rise of 0.001
                        // becomes -0.001 and fails the HSB tolerance of 1e-4.
                        const double direction = eb[c] >= ea[c] ? 1 : -1;
                        if ((e[c] < lo - tolerance || e[c] > hi + tolerance ||
                             (e[c] - previous[i]) * direction < -tolerance) &&
                            wrong++ < 3)
                            ADD_FAILURE() << "position " << k << " component " << c << ": "
                                          << e[c] << " after " << previous[i] << ", stops "
                                          << ea[c] << " and " << eb[c];
                        previous[i] = e[c];
                    }
                }
                // Tables keep the same ramps: an RGB ramp of one hue its saturation and
                // brightness (no black run), a Lab ramp its lightness.
                for (unsigned steps : {256u, 65536u}) {
                    if (blended)
                        break;
                    // The steps are changed on a copy, so the second size starts again from the
                    // original stops and not from stops already rescaled.
                    NGradient sized = gradient;
                    sized.SetSteps(steps);
                    // The first call has no buffer and just fetches the size: 768 bytes for 256
                    // steps and 393216 for 65536. The second call fills the table.
                    unsigned long size = 0;
                    ASSERT_EQ(sized.BufferAddr(nullptr, &size), 0);
                    // The filler makes entries the fill does not reach show up as the value 0xEE
                    // in the range checks below, where zeros could pass for a dark colour.
                    std::vector<unsigned char> table(size, 0xEE);
                    ASSERT_EQ(sized.BufferAddr(table.data(), &size), 0);
                    const double full = steps == 256 ? 255.0 : 65535.0;
                    // Reads component c of entry n as a share of full scale. The table is a byte
                    // array, so a 16-bit word is copied out with memcpy instead of being read
                    // through a cast pointer, which alignment and aliasing rules do not allow.
                    auto at = [&](unsigned long n, unsigned c) {
                        if (steps == 256)
                            return table[n * 3 + c] / full;
                        uint16_t word;
                        std::memcpy(&word, table.data() + (n * 3 + c) * 2, 2);
                        return word / full;
                    };
                    // About three levels of 255 at 8 bits. At 16 bits, 0.002 is about 131 levels
                    // of 65535.
                    const double tolerance = steps == 256 ? 0.012 : 0.002;
                    int outside = 0;
                    for (unsigned long n = 0; n < steps; ++n) {
                        double values[2];
                        // A level of rounding in the darkest component moves the saturation
                        // by as much as one level over the brightness.
                        double slack[2] = {tolerance, tolerance};
                        if (r.space == kRGB) {
                            const double hi = std::max({at(n, 0), at(n, 1), at(n, 2)});
                            const double lo = std::min({at(n, 0), at(n, 1), at(n, 2)});
                            // This is HSB saturation worked out from the table entry itself: 250,
                            // 245, 245 gives 1 - 245 / 250 = 0.02. Black has no saturation to
                            // compute, so it counts as 0 and avoids a division by zero.
                            values[0] = hi > 0 ? 1 - lo / hi : 0;    // saturation
                            values[1] = hi;                          // brightness
                            // At 8 bits and full brightness this adds 1.5 / 255 = 0.006. At half
                            // brightness the same rounding error counts twice and the allowance
                            // doubles to 0.012.
                            slack[0] += hi > 0 ? 1.5 / full / hi : 0;
                        }
                        else {
                            // The first stop's own chroma always lies within the limits, so this
                            // slot passes and the loop below can treat RGB and Lab tables alike.
                            values[0] = ea[ramped];    // chroma: checked on the colours
                            values[1] = at(n, 0) * 100;
                        }
                        // Lab lightness is compared on its scale of 0 to 100, so the tolerance
                        // grows with it: 0.012 becomes 1.2.
                        const double scale[2] = {1.0, r.space == kRGB ? 1.0 : 100.0};
                        for (int i = 0; i < 2; ++i) {
                            const unsigned c = i == 0 ? ramped : level;
                            const double lo = std::min(ea[c], eb[c]) - slack[i] * scale[i];
                            const double hi = std::max(ea[c], eb[c]) + slack[i] * scale[i];
                            if ((values[i] < lo || values[i] > hi) && outside++ < 3)
                                ADD_FAILURE() << steps << " steps, entry " << n << ": "
                                              << values[i] << " outside " << lo << ".." << hi;
                        }
                    }
                }
            }
        }
}

TEST_F(NGradientTest, TablesHaveTheirSizeAndFailures)
{
    struct Case
    {
        unsigned steps;
        int stops;
        unsigned long size;
        int result;
    };
    // The table's size follows from the steps alone: 256 * 3 bytes, or 65536 * 3 words of 2 bytes
    // = 393216. Fewer than two stops still have a size, but filling fails, with -4 for one stop
    // and -3 for none.
    const Case cases[] = {
        {256, 2, 768, 0}, {65536, 2, 393216, 0}, {256, 1, 768, -4}, {256, 0, 768, -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.steps << " steps, " << c.stops << " stops");
        NGradient gradient(c.steps, kRGB);
        if (c.stops > 0)
            gradient.SetColor(0, rgb(1, 0, 0), 0);
        if (c.stops > 1)
            gradient.SetColor(c.steps - 1, rgb(0, 0, 1), 0);
        unsigned long size = 0;
        // Asking for the size succeeds even for a gradient without stops; the missing stops show
        // up when the table is filled.
        EXPECT_EQ(gradient.BufferAddr(nullptr, &size), 0);
        EXPECT_EQ(size, c.size);
        // The filler is not zero, so the check for an all-zero table below proves that a failed
        // fill clears the buffer.
        std::vector<unsigned char> table(size, 0xAA);
        // One byte too few gives -1. The short size has its own variable, so the true size remains
        // for the call that follows.
        unsigned long small = size - 1;
        EXPECT_EQ(gradient.BufferAddr(table.data(), &small), -1);
        EXPECT_EQ(gradient.BufferAddr(table.data(), &size), c.result);
        if (c.result != 0) {
            EXPECT_EQ(table, std::vector<unsigned char>(size, 0));
        }
    }
}

TEST_F(NGradientTest, TablesAgreeWithTheColoursAndFillByPosition)
{
    NGradient gradient(256, rgb(0.8, 0.1, 0.1));
    gradient.SetColor(200, rgb(0.1, 0.1, 0.8), 0);
    unsigned long size = 768;
    std::vector<unsigned char> table(size);
    ASSERT_EQ(gradient.BufferAddr(table.data(), &size), 0);
    // Covers both ends, a position inside the first ramp, and the places on and next to the stop
    // at 200, where an entry could slip by one.
    for (unsigned k : {0u, 1u, 77u, 199u, 200u, 255u}) {
        const NColor colour = gradient[k];
        for (unsigned c = 0; c < 3; ++c)
            EXPECT_NEAR(table[k * 3 + c], colour.Component8(c), 1) << k << "/" << c;
    }
    // A first stop after 0: the entries before it take its colour.
    NGradient late(256, kRGB);
    late.SetColor(10, rgb(1, 0, 0), 0);
    late.SetColor(255, rgb(0, 0, 1), 0);
    ASSERT_EQ(late.BufferAddr(table.data(), &size), 0);
    for (unsigned k = 0; k <= 10; ++k)
        EXPECT_EQ(table[k * 3], 255) << k;
    EXPECT_EQ(late[3], rgb(1, 0, 0));
}

// A copy with opacity starts at the source colour found at opacity * 255, rounded: 0.25 gives
// 63.75, so position 64, and 0.5 gives 127.5, so 128. At opacity 1 that is the source's last
// colour and a single stop remains.
TEST_F(NGradientTest, CopiesWithOpacity)
{
    NGradient source(256, rgb(1, 0, 0));
    source.SetColor(255, rgb(0, 0, 1), 0);
    struct Case
    {
        double opacity;
        unsigned from;
        std::vector<int> positions;
    };
    const Case cases[] = {
        {1.0, 255, {0}}, {0.5, 128, {0, 255}}, {0.25, 64, {0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opacity);
        NGradient copy(source, c.opacity);
        EXPECT_EQ(positions(copy), c.positions);
        EXPECT_EQ(*copy.Begin(), source[c.from]);
    }
    // With opacity 0 the copy keeps two stops, at the ends.
    EXPECT_EQ(positions(NGradient(source, 0.0)), (std::vector<int>{0, 255}));
}

TEST_F(NGradientTest, EqualityIgnoresDepthAndPositions)
{
    // The first gradient has red at 0 and white at 255. The third holds the same colours at 3 and
    // 200 and still compares equal, since the order of the colours counts and their positions do
    // not.
    NGradient a(256, rgb(1, 0, 0));
    NGradient b(a);
    b.SetDepth(16);
    EXPECT_TRUE(a == b);
    NGradient c(256, kRGB);
    c.SetColor(3, rgb(1, 0, 0), 0);
    c.SetColor(200, NColor::White(kRGB), 0);
    EXPECT_TRUE(a == c);
    // Gamma does take part in the comparison, unlike depth and positions.
    c.SetGamma(2);
    EXPECT_TRUE(a != c);
    NChecksum ca, cb;
    a.UpdateChecksum(&ca);
    b.UpdateChecksum(&cb);
    // Two gradients that compare equal can therefore have different checksums, so a checksum
    // cannot stand in for operator==.
    EXPECT_NE(ca.Checksum(), cb.Checksum());    // depth is part of the checksum
}

// The rows also fix what happens at the ends. One stop, wherever it lies, becomes two of the same
// colour at both ends. A list that ends early gets a white last stop in its own space: 255,255,255
// for RGB, 255,255 for two Multichannel channels, but 0,0,0,0,0 for NCHA5.
TEST_F(NGradientTest, ReadsTheElement)
{
    Profile srgb(qorCMM_LoadStandardProfile(2));
    struct Case
    {
        const char* text;
        void* proposed;
        int result;
        // The steps follow the depth that is read: 8 bits give 256 steps, and 16 or 32 bits give
        // 65536.
        unsigned space, depth, steps;
        std::vector<int> positions;
        const char* firstValues;    // the first stop at the gradient's depth
        const char* lastValues;
    };
    // Indices are scaled from MaxIndex, or from 255 without it, to the last position: 50 of 100
    // becomes 127.5 and so 128, and 10 of 255 becomes 10 * 257 = 2570. CMYK numbers are inverted
    // on reading, so 255 in the text is 0 in the stop. In the row with 12.5 as an 8-bit value that
    // stop is not taken, white fills the end, and the load still returns 0.
    const Case cases[] = {
        {R"(<Gradient Space="RGB">255,0,0@0;255,255,255@255</Gradient>)", nullptr, 0, kRGB, 8,
         256, {0, 255}, "255,0,0", "255,255,255"},
        {R"(<Gradient Space="RGB">10,20,30@7</Gradient>)", nullptr, 0, kRGB, 8, 256, {0, 255},
         "10,20,30", "10,20,30"},
        {R"(<Gradient Space="rgb16">0,0,65535@0;65535,0,0@255</Gradient>)", nullptr, 0, kRGB, 16,
         65536, {0, 65535}, "0,0,65535", "65535,0,0"},
        {R"(<Gradient Space="CMYK">255,255,255,255@0;0,0,0,0@255</Gradient>)", nullptr, 0, kCMYK,
         8, 256, {0, 255}, "0,0,0,0", "255,255,255,255"},
        {R"(<Gradient Space="RGB" MaxIndex="100">0,0,0@0;9,9,9@50;255,255,255@100</Gradient>)",
         nullptr, 0, kRGB, 8, 256, {0, 128, 255}, "0,0,0", "255,255,255"},
        {R"(<Gradient Space="RGB">10,20,30@0;</Gradient>)", nullptr, 0, kRGB, 8, 256, {0, 255},
         "10,20,30", "10,20,30"},
        {R"(<Gradient Space="RGB">10,20,30@0;40,50,60@9</Gradient>)", nullptr, 0, kRGB, 8, 256,
         {0, 9, 255}, "10,20,30", "255,255,255"},
        {R"(<Gradient Space="Multichannel">10,20@0;30,40@9</Gradient>)", nullptr, 0,
         kMultichannel, 8, 256, {0, 9, 255}, "10,20", "255,255"},
        {R"(<Gradient Space="NCHA5">100,200,300,400,500@0;1,2,3,4,5@10</Gradient>)", nullptr, 0,
         10, 16, 65536, {0, 2570, 65535}, "100,200,300,400,500", "0,0,0,0,0"},
        {R"(<Gradient Space="RGB">1,2,3@0;12.5,0,0@9</Gradient>)", nullptr, 0, kRGB, 8, 256,
         {0, 255}, "1,2,3", "255,255,255"},
        {R"(<Gradient Space="RGB" UseProfile="Y">1,2,3@0</Gradient>)", nullptr, 0, kRGB, 8, 256,
         {0, 255}, "1,2,3", "1,2,3"},
        // Failures leave the white RGB gradient.
        {R"(<Gradient Space="HSB">1,2,3@0</Gradient>)", nullptr, -1, kRGB, 8, 256, {0, 255},
         "255,255,255", "255,255,255"},
        // Without "Space", as Multichannel at 32 bits is written, with the stops' channels.
        {R"(<Gradient>0.5,0.25,1@0;0,1,0.5@255</Gradient>)", nullptr, 0, kMultichannel, 32,
         65536, {0, 65535}, "128,64,255", "0,255,128"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // 99 is none of the expected codes, so a result that was not stored cannot pass for a
        // success.
        int result = 99;
        NGradient gradient = loaded(c.text, c.proposed, &result);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(gradient.Space(), c.space);
        EXPECT_EQ(gradient.Depth(), c.depth);
        EXPECT_EQ(gradient.Steps(), c.steps);
        EXPECT_EQ(positions(gradient), c.positions);
        char text[256] = {};
        // The 32-bit row is shown through the 8-bit text as well, which is why 0.5,0.25,1 is
        // expected as 128,64,255.
        const bool sixteen = c.depth == 16;
        auto values = [&](const NColor& colour) {
            NColor shown(colour);
            if (sixteen)
                shown.ValueString16(text, sizeof text);
            else
                shown.ValueString8(text, sizeof text);
            return std::string(text);
        };
        EXPECT_EQ(values(*gradient.Begin()), c.firstValues);
        // End() lies one past the last stop, as in the standard containers.
        EXPECT_EQ(values(*(gradient.End() - 1)), c.lastValues);
    }
}

TEST_F(NGradientTest, ProposedProfileIsTakenForItsOwnSpace)
{
    Profile srgb(qorCMM_LoadStandardProfile(2));
    // The proposed profile is RGB, as the element asks, so the gradient adopts it without any
    // profile name in the text.
    NGradient gradient = loaded(R"(<Gradient Space="RGB">1,2,3@0</Gradient>)", srgb);
    EXPECT_EQ(qorCMM_CompareProfiles(gradient.ProfileAddr(false), srgb), 0);
    NProfile reference = gradient.Profile();
    NString name;
    ASSERT_TRUE(reference.AttributeForKey("ProfileName", name));
    EXPECT_EQ(name.Data(), "sRGB IEC61966-2.1");
    double L = -1, C = -1, H = -1;
    gradient._blackLCH(&L, &C, &H);
    EXPECT_NEAR(L, 0.0, 1.0);
    NGradient plain(256, kRGB);
    // A gradient without a profile has no black point to look up, and lightness, chroma and hue
    // add up to 0.
    plain._blackLCH(&L, &C, &H);
    EXPECT_EQ(L + C + H, 0.0);
    // Another space than the proposed profile's and no names: no profile.
    NGradient lab = loaded(R"(<Gradient Space="LAB">255,128,128@0</Gradient>)", srgb);
    EXPECT_EQ(lab.Space(), kLab);
    EXPECT_EQ(lab.ProfileAddr(false), nullptr);
    // Named but not found: a failed load, reported once.
    int result = 0;
    loaded(R"(<Gradient Space="RGB" UseProfile="Y" ProfileName="No such">1,2,3@0</Gradient>)",
           nullptr, &result);
    EXPECT_EQ(result, -1);
    // The exact count matters: a message repeated by a second lookup of the same name would fail
    // here.
    ASSERT_EQ(handler.messages.size(), 1u);
    EXPECT_EQ(handler.messages[0], "Profile 'No such' not found");
    handler.reports.clear();
}

TEST_F(NGradientTest, WritesTheElementAndReadsItBack)
{
    const char* texts[] = {
        R"(<Gradient Space="RGB">255,0,0@0;0,128,0@100;255,255,255@255</Gradient>)",
        R"(<Gradient Space="RGB16" Gamma="2.5" HSB2LCH="N">0,0,65535@0;65535,0,0@65535</Gradient>)",
        R"(<Gradient Space="CMYK">255,255,255,255@0;0,10,20,30@255</Gradient>)",
        R"(<Gradient Space="LAB16">65535,32896,32896@0;30000,20000,40000@65535</Gradient>)",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        NGradient gradient = loaded(text);
        // The comparison is between two saved texts and not with the input, because saving writes
        // its own form: positions get two decimals and MaxIndex is added.
        const std::string first = savedText(gradient);
        NGradient again = loaded(first);
        EXPECT_EQ(savedText(again), first);
        EXPECT_EQ(positions(again), positions(gradient));
        EXPECT_TRUE(again == gradient);
    }
    NGradient cmyk = loaded(texts[2]);
    // Reading inverts CMYK and writing inverts it back, so the numbers in the text come out as
    // they went in.
    EXPECT_EQ(saved(cmyk), "255,255,255,255@0.00;0,10,20,30@255.00");
    NGradient sixteen = loaded(texts[1]);
    std::string attributes;
    saved(sixteen, &attributes);
    EXPECT_EQ(attributes, "MaxIndex=65535.00 Space=RGB16 Gamma=2.5 HSB2LCH=N ");

    Profile srgb(qorCMM_LoadStandardProfile(2));
    NGradient withProfile(256, srgb.h);
    withProfile.SetColor(0, rgb(1, 0, 0), 0);
    withProfile.SetColor(255, rgb(0, 0, 1), 0);
    saved(withProfile, &attributes);
    // rfind with start 0 matches at the very beginning or not at all, so this tests the leading
    // attributes and leaves those after the profile name open.
    EXPECT_EQ(attributes.rfind("MaxIndex=255.00 Space=RGB ProfileName=sRGB IEC61966-2.1 ", 0), 0u)
        << attributes;
    EXPECT_NE(attributes.find("UseProfile=Y"), std::string::npos);

    // Multichannel at 32 bits has no "Space" to write.
    NGradient inks(65536, kMultichannel);
    const double ink[] = {0.25, 0.5};
    inks.SetColor(0, NColor(kMultichannel, 2, ink), 0);
    inks.SetDepth(32);
    saved(inks, &attributes);
    // The reader takes an element without Space as Multichannel at 32 bits, so leaving the
    // attribute out still lets the space be recovered on loading.
    EXPECT_EQ(attributes.find("Space="), std::string::npos);

    NSRGBGradient srgbGradient(256, rgb(1, 0, 0));
    const std::string srgbText = savedText(srgbGradient);
    EXPECT_NE(srgbText.find("<sRGBGradient"), std::string::npos);
    // The sRGB gradient is read back by its own constructor from the text and its length, since
    // its element has another name than the plain gradient's.
    NSRGBGradient srgbAgain(srgbText.c_str(), static_cast<unsigned>(srgbText.size()), nullptr,
                            nullptr, 0);
    EXPECT_EQ(positions(srgbAgain), (std::vector<int>{0, 255}));
    EXPECT_EQ(*srgbAgain.Begin(), rgb(1, 0, 0));
}

TEST_F(NGradientTest, TextOfStopsFillsTheTableByPosition)
{
    NGradient gradient = loaded(R"(<Gradient Space="RGB">255,0,0@10;0,0,255@255</Gradient>)");
    unsigned long size = 768;
    std::vector<unsigned char> table(size);
    ASSERT_EQ(gradient.BufferAddr(table.data(), &size), 0);
    // The first stop stays at 10 when read. Had it been moved to 0, entry 10 would already hold
    // some blue.
    for (unsigned k = 0; k <= 10; ++k) {
        EXPECT_EQ(table[k * 3], 255) << k;
        EXPECT_EQ(table[k * 3 + 2], 0) << k;
    }
    EXPECT_EQ(table[255 * 3 + 2], 255);
}

namespace {

// The RGB profiles a gradient can be held in: the built-in ProPhoto and those Debian installs
// under /usr/share/color/icc (whichever are there).
std::vector<std::string> rgbProfilePaths()
{
    std::vector<std::string> paths{"@ProPhotoRGB"};
    for (const char* folder : {"/usr/share/color/icc", "/usr/share/color/icc/colord",
                               "/usr/share/color/icc/ghostscript"}) {
        DIR* dir = opendir(folder);
        if (dir == nullptr)
            continue;
        std::vector<std::string> names;
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            // The length check keeps the offset from running below zero and drops a file named
            // just .icc. The endings are compared by case, so .icc and .ICM match and .ICC does
            // not.
            if (name.size() > 4
                && (name.compare(name.size() - 4, 4, ".icc") == 0
                    || name.compare(name.size() - 4, 4, ".ICM") == 0))
                names.push_back(std::string(folder) + "/" + name);
        }
        closedir(dir);
        // readdir gives names in no fixed order; sorting makes the tests visit the profiles in the
        // same order on each run.
        std::sort(names.begin(), names.end());
        for (const std::string& path : names) {
            Profile profile(qorCMM_LoadProfileFromFile(path.c_str()));
            if (profile.h != nullptr && NColor::SpaceFromProfile(profile.h) == kRGB)
                paths.push_back(path);
        }
    }
    return paths;
}

// A profile of the module opened by Little CMS from the same bytes.
cmsHPROFILE littleCMSProfile(qorCMMProfile profile)
{
    uint64_t size = 0;
    const void* address = nullptr;
    if (qorCMM_GetProfileInformation(profile, 2, &size, 8) != 0
        || qorCMM_GetProfileInformation(profile, 3, &address, 8) != 0)
        return nullptr;
    return cmsOpenProfileFromMem(address, static_cast<cmsUInt32Number>(size));
}

// The largest spread between the components of an entry strictly between the stops.
int largestSpread(const NGradient& gradient, int* at = nullptr)
{
    unsigned long size = 768;
    std::vector<unsigned char> table(size);
    if (gradient.BufferAddr(table.data(), &size) != 0)
        return 999;
    int largest = 0;
    // Entries 0 and 255 are the stops themselves, and the coloured one would always show a large
    // spread.
    for (unsigned k = 1; k < 255; ++k) {
        const unsigned char* e = &table[k * 3];
        const int spread = std::max({e[0], e[1], e[2]}) - std::min({e[0], e[1], e[2]});
        if (spread > largest) {
            largest = spread;
            if (at != nullptr)
                *at = static_cast<int>(k);
        }
    }
    return largest;
}

}   // namespace

// A ramp from a grey keeps saturation and chroma 0 between the stops (the Part's rule for a
// neutral first stop) for every grey, also when its conversion to LCH or HSB leaves a rounding
// trace, and when the gradient is held in another RGB profile and converted into sRGB as the
// coloration filter does.
TEST_F(NGradientTest, RampsFromEveryGreyStayGrey)
{
    const unsigned char colours[][3] = {
        {0, 0, 255}, {255, 0, 0}, {0, 160, 0}, {255, 255, 0}, {200, 120, 40}};
    for (const unsigned char* colour : colours)
        for (int g = 0; g < 256; ++g) {
            SCOPED_TRACE(testing::Message() << "grey " << g << " to " << int(colour[0]) << ","
                                            << int(colour[1]) << "," << int(colour[2]));
            const unsigned char grey[] = {static_cast<unsigned char>(g),
                                          static_cast<unsigned char>(g),
                                          static_cast<unsigned char>(g)};
            const NGradient gradient = twoStops(NColor(kRGB, 3, grey), NColor(kRGB, 3, colour));
            int at = 0;
            // One level is allowed because the components are rounded to bytes separately.
            EXPECT_LE(largestSpread(gradient, &at), 1) << "at " << at;
            // The single colour the strip of a mark is drawn from.
            const NColor middle = gradient[128];
            const int c0 = middle.Component8(0), c1 = middle.Component8(1),
                      c2 = middle.Component8(2);
            EXPECT_LE(std::max({c0, c1, c2}) - std::min({c0, c1, c2}), 1)
                << "at 128: " << c0 << "," << c1 << "," << c2;
        }
    // Held in other profiles: all greys and red in one gradient, converted into sRGB at once;
    // each converted grey then starts a ramp to the converted red.
    Profile srgb(qorCMM_LoadStandardProfile(2));
    const unsigned char red[] = {255, 0, 0};
    for (const std::string& path : rgbProfilePaths()) {
        SCOPED_TRACE(path);
        Profile held(qorCMM_LoadProfileFromFile(path.c_str()));
        ASSERT_NE(held.h, nullptr);
        // 65536 steps leave room for all stops: grey g sits at g * 256, so white is at 65280 and
        // red at 65535. With 256 steps white and red would fall on the same position and the later
        // would replace the earlier.
        NGradient all(65536, held.h);
        for (int g = 0; g < 256; ++g) {
            const unsigned char grey[] = {static_cast<unsigned char>(g),
                                          static_cast<unsigned char>(g),
                                          static_cast<unsigned char>(g)};
            all.SetColor(static_cast<unsigned>(g) * 256, NColor(held.h, 3, grey), 0);
        }
        all.SetColor(65535, NColor(held.h, 3, red), 0);
        const void* chain[] = {srgb.h};
        int intent = 0;
        ASSERT_EQ(all.Convert(chain, &intent, 1, 0, 0, nullptr), 0);
        const std::vector<NColorIndexed> stops(all.Begin(), all.End());
        // 256 greys and the red. A conversion that dropped or merged stops would shift the indices
        // used below.
        ASSERT_EQ(stops.size(), 257u);
        for (int g = 0; g < 256; ++g) {
            SCOPED_TRACE(testing::Message() << "grey " << g);
            const NColorIndexed& grey = stops[static_cast<size_t>(g)];
            // Equality is exact here, because even a tiny difference would give the grey a hue and
            // a saturation to start a ramp from.
            EXPECT_TRUE(grey[0] == grey[1] && grey[1] == grey[2])
                << grey[0] << " " << grey[1] << " " << grey[2];
            // Ramps are built from every fifth grey, 0 to 255, which makes 52 for each profile.
            // The exact check above still covers all 256.
            if (g % 5 != 0)
                continue;
            NGradient ramp(256, srgb.h);
            ramp.SetColor(0, grey, 0);
            ramp.SetColor(255, stops.back(), 0);
            int at = 0;
            EXPECT_LE(largestSpread(ramp, &at), 1) << "at " << at;
        }
    }
    // The other way: the greys of sRGB and of Lab (black included) converted into each profile.
    // Where Little CMS leaves a rounding trace (below 4.5e-4) the grey is exactly grey; where it
    // gives the profile's own colour (above 6e-4, as film profiles do next to a clipped white)
    // that colour is kept.
    Profile lab(qorCMM_LoadProfileFromFile("@CIELAB"));
    ASSERT_NE(lab.h, nullptr);
    for (const std::string& path : rgbProfilePaths()) {
        Profile held(qorCMM_LoadProfileFromFile(path.c_str()));
        ASSERT_NE(held.h, nullptr);
        // Each profile is converted into twice, once from sRGB greys and once from Lab greys.
        for (qorCMMProfile from : {srgb.h, lab.h}) {
            const bool fromLab = from == lab.h;
            SCOPED_TRACE(path + (fromLab ? " from Lab" : " from sRGB"));
            NGradient all(65536, from);
            std::vector<double> greys;
            for (int g = 0; g < 256; ++g) {
                // In Lab a grey is a lightness with both other components 0; in RGB it is three
                // equal values. For g = 51 these are 20, 0, 0 and 0.2, 0.2, 0.2.
                const double v = fromLab ? g * 100 / 255.0 : g / 255.0;
                const double grey[] = {v, fromLab ? 0 : v, fromLab ? 0 : v};
                // The same numbers are kept in one flat list, so Little CMS converts exactly the
                // colours set as stops.
                greys.insert(greys.end(), grey, grey + 3);
                all.SetColor(static_cast<unsigned>(g) * 256, NColor(from, 3, grey), 0);
            }
            const void* chain[] = {held.h};
            int intent = 0;
            ASSERT_EQ(all.Convert(chain, &intent, 1, 0, 0, nullptr), 0);
            const std::vector<NColorIndexed> stops(all.Begin(), all.End());
            ASSERT_EQ(stops.size(), 256u);

            cmsHPROFILE a = littleCMSProfile(from), b = littleCMSProfile(held.h);
            // The perceptual intent is 0 in Little CMS, the same value as the intent given to
            // Convert above, so the two results can be compared.
            cmsHTRANSFORM t = cmsCreateTransform(a, fromLab ? TYPE_Lab_DBL : TYPE_RGB_DBL, b,
                                                 TYPE_RGB_DBL, INTENT_PERCEPTUAL, 0);
            std::vector<double> expected(greys.size(), -1.0);
            if (t != nullptr)
                cmsDoTransform(t, greys.data(), expected.data(), 256);
            cmsDeleteTransform(t);
            cmsCloseProfile(a);
            cmsCloseProfile(b);
            // Checked after the transform and the profiles are released, because a failing ASSERT
            // leaves the test at once and would skip their release.
            ASSERT_NE(t, nullptr);
            for (int g = 0; g < 256; ++g) {
                const double* e = &expected[static_cast<size_t>(g) * 3];
                // For a perfect grey this is 0. What is left over is either rounding in the
                // conversion or a real tint of the profile.
                const double residue = std::max({e[0], e[1], e[2]}) - std::min({e[0], e[1], e[2]});
                const NColorIndexed& grey = stops[static_cast<size_t>(g)];
                const bool neutral = grey[0] == grey[1] && grey[1] == grey[2];
                // Between 4.5e-4 and 6e-4 neither outcome is asserted, so a value near the border
                // between rounding trace and real colour cannot make the test depend on the last
                // digits.
                if (residue < 4.5e-4)
                    EXPECT_TRUE(neutral) << "grey " << g << ": " << grey[0] << " " << grey[1]
                                         << " " << grey[2];
                else if (residue > 6e-4)
                    EXPECT_FALSE(neutral) << "grey " << g << ": Little CMS " << e[0] << " "
                                          << e[1] << " " << e[2];
            }
        }
    }
}

// A stop whose chroma is a rounding trace is neutral and takes the other stop's hue, so a ramp
// towards it fades in the start hue instead of turning towards the trace's.
TEST_F(NGradientTest, ANeutralEndStopTakesTheOtherStopsHue)
{
    // The first stop has hue 315, from 40 and -40. The trace in the second would read as hue 45,
    // and a ramp that believed it would turn by 90 degrees.
    const double a[] = {50, 40, -40}, b[] = {70, 5e-7, 5e-7};
    const NGradient gradient = twoStops(NColor(kLab, 3, a), NColor(kLab, 3, b));
    // Stops at 249, because the chroma falls towards 0 at the end and the hue of an almost neutral
    // colour can no longer be read precisely.
    for (unsigned k = 1; k < 250; ++k) {
        const NColor lch = in(gradient[k], kLCH);
        EXPECT_NEAR(lch[2], 315.0, 0.01) << k;
    }
}

// 32-bit stops beyond the float range are read as its limits: the colours between them are
// numbers, and the stops are written back as numbers the reader takes again.
TEST_F(NGradientTest, FloatStopsBeyondTheFloatRangeStayNumbers)
{
    // Values such as 1e39 lie above the largest float, about 3.4028e38, and have to be cut to it.
    // In the third text 3.4e38 still fits, but the difference between 3.4e38 and -3.4e38 is 6.8e38
    // and does not, so the blend itself is put to the test there.
    const char* texts[] = {
        R"(<Gradient Space="LAB32">50,3.4e39,-1e40@0;60,-2e39,5e39@255</Gradient>)",
        R"(<Gradient Space="LAB32">1e39,1e39,1e39@0;50,20,-30@255</Gradient>)",
        R"(<Gradient Space="LAB32">50,3.4e38,3.4e38@0;50,-3.4e38,3.4e38@255</Gradient>)",
        R"(<Gradient Space="RGB32">1e39,0,-1e39@0;0.2,0.4,0.6@255</Gradient>)",
        R"(<Gradient Space="RGB32">0.01,0.01,0.02@0;-1e39,1e39,1e39@255</Gradient>)",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        int result = 99;
        NGradient gradient = loaded(text, nullptr, &result);
        ASSERT_EQ(result, 0);
        ASSERT_EQ(positions(gradient), (std::vector<int>{0, 65535}));
        for (auto stop = gradient.Begin(); stop != gradient.End(); ++stop)
            for (unsigned c = 0; c < 3; ++c)
                EXPECT_LE(std::fabs((*stop)[c]), double(FLT_MAX)) << c;
        // A stride of 257 takes 255 samples from the 65536 positions, starting next to the first
        // stop.
        for (unsigned k = 1; k < 65535; k += 257) {
            const NColor colour = gradient[k];
            for (unsigned c = 0; c < 3; ++c)
                EXPECT_TRUE(std::isfinite(colour[c])) << k << " component " << c;
        }
        const std::string written = saved(gradient);
        // Lowered first so that spellings such as INF or NaN are found by one search each. The
        // lambda takes unsigned char because tolower is not defined for negative values other than
        // EOF.
        std::string lower = written;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        EXPECT_EQ(lower.find("inf"), std::string::npos) << written;
        EXPECT_EQ(lower.find("nan"), std::string::npos) << written;
        NGradient again = loaded(savedText(gradient));
        EXPECT_EQ(positions(again), positions(gradient));
        // Limits written as text must read back as the same limits, so a gradient cut once does
        // not change again on the next round.
        EXPECT_TRUE(again == gradient) << written;
    }
}
