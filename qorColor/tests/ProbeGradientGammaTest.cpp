// ProbeGradientGammaTest.cpp (qorColor tests)
// Gradients with a gamma from outside: colour tables of loaded colorations (8 bits, through the
// item query) and ramps of the coloration filter (16 bits), against values worked out here from
// the interpolation formula, for saturation and chroma ramps that fall and that rise.

#include "qorColor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace probe_gradient_gamma
{

// Saturation (or chroma) at position s of a ramp from sa to sb over span positions: the share
// of the way gone is raised to gamma.
double RampValue(double sa, double sb, double gamma, double s, double span)
{
    if (sa == 0.0)
        return 0.0;
    return sa + (sb - sa) * std::pow(s / span, gamma);
}

long Round(double v, long max)
{
    return std::clamp(long(std::floor(v + 0.5)), 0L, max);
}

// One ramp: an RGB ramp from (255, a, a) to (255, b, b), pure red hue at full brightness, or a
// Lab ramp from L 60 to L 80 with a = chroma (hue 0), given as 8-bit stop values.
struct Ramp
{
    bool lab;
    int from;   // RGB: green and blue of the first stop; Lab: chroma of the first stop
    int to;
    double gamma;
};

std::string Document(const Ramp& ramp, const char* method)
{
    char stops[96];
    if (ramp.lab)
        std::snprintf(stops, sizeof stops, "153,%d,128@0;204,%d,128@255", 128 + ramp.from,
                      128 + ramp.to);
    else
        std::snprintf(stops, sizeof stops, "255,%d,%d@0;255,%d,%d@255", ramp.from, ramp.from,
                      ramp.to, ramp.to);
    char gamma[32];
    std::snprintf(gamma, sizeof gamma, "%.17g", ramp.gamma);
    const std::string space = ramp.lab ? "LAB" : "RGB";
    return std::string("<Colorations><Coloration><ColorationItem ChannelNo=\"0\" Method=\"") +
           method + "\"><Gradient Space=\"" + space + "\" Gamma=\"" + gamma + "\">" + stops +
           "</Gradient></ColorationItem><ProfileInfo Alias=\"" +
           (ramp.lab ? "@CIELAB" : "@sRGB") + "\" Space=\"" + space +
           "\"/></Coloration></Colorations>";
}

// The three components expected at position k of `steps`, at the table's depth.
std::vector<long> Expected(const Ramp& ramp, unsigned k, unsigned steps)
{
    const double span = steps - 1, max = steps - 1;
    const double gamma = ramp.gamma;
    if (ramp.lab)
    {
        const double L = 80.0 - 20.0 * (span - k) / span;
        const double c = RampValue(ramp.from, ramp.to, gamma, k, span);
        const double scale = steps == 256 ? 1.0 : 257.0;
        return {Round(L * max / 100.0, long(max)), Round((c + 128.0) * scale, long(max)),
                Round(128.0 * scale, long(max))};
    }
    const double sa = 1.0 - ramp.from / 255.0, sb = 1.0 - ramp.to / 255.0;
    const double s = std::clamp(RampValue(sa, sb, gamma, k, span), 0.0, 1.0);
    const long gb = Round((1.0 - s) * max, long(max));
    return {long(max), gb, gb};
}

const Ramp kRamps[] = {
    // Saturation falls, rises within twice the start, and rises far beyond it.
    {false, 40, 200, 0.25}, {false, 40, 200, 0.5}, {false, 40, 200, 1}, {false, 40, 200, 2},
    {false, 40, 200, 3},
    {false, 140, 40, 0.25}, {false, 140, 40, 0.5}, {false, 140, 40, 1}, {false, 140, 40, 2},
    {false, 140, 40, 3},
    {false, 230, 0, 0.5}, {false, 230, 0, 2}, {false, 230, 0, 3},
    // Chroma falls, rises within twice the start, and rises far beyond it.
    {true, 60, 10, 0.25}, {true, 60, 10, 0.5}, {true, 60, 10, 1}, {true, 60, 10, 2},
    {true, 60, 10, 3},
    {true, 40, 70, 0.25}, {true, 40, 70, 0.5}, {true, 40, 70, 1}, {true, 40, 70, 2},
    {true, 40, 70, 3},
    {true, 10, 90, 0.5}, {true, 10, 90, 2}, {true, 10, 90, 3},
};

struct Set
{
    explicit Set(const std::string& xml)
        : handle(qorColor_LoadColorationsFromStream(xml.data(), xml.size(), -1, nullptr, nullptr,
                                                    0)) {}
    ~Set() { qorColor_DeleteColorations(&handle); }
    void* coloration() { return qorColor_GetColorationAddr(handle, 0); }
    void* item() { return qorColor_GetColorationItemAddr(coloration(), 0); }
    void* handle;
};

// Compares a table of three components per entry with the formula; up to the last stop, the
// component that carries the ramp must also move one way only.
void CheckTable(const Ramp& ramp, const std::vector<long>& table, unsigned steps, long tolerance)
{
    int wrong = 0, backwards = 0;
    // RGB green and blue, and Lab a, move from the first stop's value towards the last's.
    const int direction = ramp.to > ramp.from ? 1 : -1;
    for (unsigned k = 0; k < steps; ++k)
    {
        const std::vector<long> expected = Expected(ramp, k, steps);
        for (int c = 0; c < 3; ++c)
            if (std::labs(table[3 * k + c] - expected[c]) > tolerance && wrong++ < 3)
                ADD_FAILURE() << "entry " << k << " component " << c << ": "
                              << table[3 * k + c] << ", expected " << expected[c];
        if (k > 0 && k < steps - 1 &&
            (table[3 * k + 1] - table[3 * (k - 1) + 1]) * direction < -tolerance)
            ++backwards;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(backwards, 0);
}

std::string Trace(const Ramp& r)
{
    return std::string(r.lab ? "Lab" : "RGB") + " from " + std::to_string(r.from) + " to " +
           std::to_string(r.to) + " gamma " + std::to_string(r.gamma);
}

TEST(ProbeGradientGamma, EightBitTablesFollowTheFormulaForRisingAndFallingRamps)
{
    for (const Ramp& ramp : kRamps)
    {
        SCOPED_TRACE(Trace(ramp));
        Set set(Document(ramp, "Multiply"));
        ASSERT_NE(set.item(), nullptr);
        uint64_t size = 0;
        ASSERT_EQ(qorColor_GetColorationItemInformation(set.item(), 8, &size, 8), 0);
        ASSERT_EQ(size, 768u);
        std::vector<uint8_t> bytes(size, 0xEE);
        ASSERT_EQ(qorColor_GetColorationItemInformation(set.item(), 9, bytes.data(), size), 0);
        CheckTable(ramp, std::vector<long>(bytes.begin(), bytes.end()), 256, 1);
    }
}

// The coloration filter at 16 bits with a Corrosion item writes ramp entry v for a design value
// v below 65535: the whole 16-bit ramp comes out of one row.
TEST(ProbeGradientGamma, SixteenBitFilterRampsFollowTheFormula)
{
    const uint32_t width = 65535;
    std::vector<uint16_t> in(width), out(size_t(width) * 3);
    for (uint32_t v = 0; v < width; ++v)
        in[v] = uint16_t(v);
    for (const Ramp& ramp : kRamps)
    {
        // A 65536-entry ramp is costly: gammas 0.5, 1 and 3 stand for the others here.
        if (ramp.gamma == 0.25 || ramp.gamma == 2)
            continue;
        SCOPED_TRACE(Trace(ramp));
        Set set(Document(ramp, "Corrosion"));
        ASSERT_NE(set.coloration(), nullptr);
        void* filter = qorColor_CreateFilter();
        ASSERT_EQ(qorColor_PrepareFilter(filter, set.coloration(), nullptr, ramp.lab ? 3 : 1, 16,
                                         0, 1),
                  0);
        qorColor_IMAGERECT source, destination;
        qorColor_InitImageRect(&source);
        source.width = width;
        source.height = 1;
        source.depth = 16;
        source.channels = 1;
        source.colStep = 2;
        source.rowStep = width * 2;
        source.sampleStep = 2;
        source.data = in.data();
        destination = source;
        destination.channels = 3;
        destination.colStep = 6;
        destination.rowStep = width * 6;
        destination.data = out.data();
        std::fill(out.begin(), out.end(), 0xEEEE);
        ASSERT_EQ(qorColor_DoFilter(filter, &source, &destination), 0);
        qorColor_DeleteFilter(&filter);
        std::vector<long> table(out.begin(), out.end());
        // Entry 65535 is never looked up (no ink): the last stop stands in for it.
        const std::vector<long> last = Expected(ramp, 65535, 65536);
        table.insert(table.end(), last.begin(), last.end());
        CheckTable(ramp, table, 65536, 3);
    }
}

}  // namespace probe_gradient_gamma

namespace probe_gradient_gamma
{

// Gammas a file may carry that no editor writes: the ramp's ends keep the stops' colours and
// nothing crashes, whatever lies between.
TEST(ProbeGradientGamma, OddGammasFromAFileKeepTheStops)
{
    const char* gammas[] = {"0", "-1", "-2.5", "1e-300", "1e300", "-1e300", "nan", "inf",
                            "-inf"};
    for (const char* gamma : gammas)
        for (bool lab : {false, true})
            for (bool rising : {false, true})
            {
                const Ramp ramp = {lab, lab ? (rising ? 10 : 60) : (rising ? 230 : 40),
                                   lab ? (rising ? 90 : 10) : (rising ? 0 : 200), 1.0};
                SCOPED_TRACE(Trace(ramp) + " given as " + gamma);
                std::string xml = Document(ramp, "Corrosion");
                xml.replace(xml.find("Gamma=\"1\""), 9, std::string("Gamma=\"") + gamma + "\"");
                Set set(xml);
                ASSERT_NE(set.item(), nullptr);
                std::vector<uint8_t> bytes(768, 0xEE);
                ASSERT_EQ(qorColor_GetColorationItemInformation(set.item(), 9, bytes.data(), 768),
                          0);
                for (unsigned k : {0u, 255u})
                {
                    const std::vector<long> expected = Expected(ramp, k, 256);
                    for (int c = 0; c < 3; ++c)
                        EXPECT_NEAR(bytes[3 * k + c], expected[c], 1) << "entry " << k;
                }
                // The 16-bit ramps of the filter take the same path; the gammas that make
                // infinite or NaN values stand for the rest there.
                if (std::strchr(gamma, 'n') == nullptr)
                    continue;
                void* filter = qorColor_CreateFilter();
                EXPECT_EQ(qorColor_PrepareFilter(filter, set.coloration(), nullptr, lab ? 3 : 1,
                                                 16, 0, 1),
                          0);
                qorColor_DeleteFilter(&filter);
            }
}

}  // namespace probe_gradient_gamma

namespace probe_gradient_gamma
{

// A pale and a saturated stop with gammas from 1e-6 to 1e6, read through the item's public
// 8-bit table: saturation (chroma) and brightness (lightness) stay between the stops' and run
// one way, never black or empty.
TEST(ProbeGradientGamma, PaleToSaturatedRampsStayBetweenTheirStopsForAnyGamma)
{
    const double gammas[] = {1e-6, 1e-3, 0.25, 1, 2, 20, 40, 1e3, 1e6};
    for (bool lab : {false, true})
        for (double gamma : gammas)
        {
            SCOPED_TRACE(testing::Message() << (lab ? "Lab" : "RGB") << " gamma " << gamma);
            char text[64];
            std::snprintf(text, sizeof text, "%.17g", gamma);
            const std::string stops =
                lab ? "242,130,130@0;128,200,60@255" : "250,245,245@0;255,0,0@255";
            const std::string space = lab ? "LAB" : "RGB";
            Set set(std::string("<Colorations><Coloration><ColorationItem ChannelNo=\"0\" "
                                "Method=\"Multiply\"><Gradient Space=\"") +
                    space + "\" Gamma=\"" + text + "\">" + stops +
                    "</Gradient></ColorationItem><ProfileInfo Alias=\"" +
                    (lab ? "@CIELAB" : "@sRGB") + "\" Space=\"" + space +
                    "\"/></Coloration></Colorations>");
            ASSERT_NE(set.item(), nullptr);
            std::vector<uint8_t> t(768, 0xEE);
            ASSERT_EQ(qorColor_GetColorationItemInformation(set.item(), 9, t.data(), 768), 0);
            int wrong = 0;
            auto check = [&](bool ok, unsigned k, const char* what) {
                if (!ok && wrong++ < 3)
                    ADD_FAILURE() << what << " at entry " << k << ": " << int(t[3 * k]) << ","
                                  << int(t[3 * k + 1]) << "," << int(t[3 * k + 2]);
            };
            auto chroma = [&](unsigned k) {
                return std::hypot(t[3 * k + 1] - 128.0, t[3 * k + 2] - 128.0);
            };
            for (unsigned k = 0; k < 256; ++k)
            {
                if (!lab)
                {
                    // One hue: brightness from 250 to 255, saturation from 0.02 to 1, both
                    // rising, and green equal to blue.
                    auto saturation = [&](unsigned e) { return 1 - t[3 * e + 1] / double(t[3 * e]); };
                    check(t[3 * k] >= 249 && t[3 * k + 1] == t[3 * k + 2] &&
                              saturation(k) >= 0.02 - 0.006,
                          k, "outside the stops");
                    if (k > 0)
                        check(t[3 * k] + 1 >= t[3 * k - 3] &&
                                  saturation(k) + 0.006 >= saturation(k - 1),
                              k, "backwards");
                    continue;
                }
                check(t[3 * k] >= 127 && t[3 * k] <= 243 && chroma(k) <= 100.5, k,
                      "outside the stops");
                if (k > 0)
                    check(t[3 * k] <= t[3 * k - 3] + 1 && chroma(k) + 1.5 >= chroma(k - 1), k,
                          "backwards");
            }
        }
}

}  // namespace probe_gradient_gamma
