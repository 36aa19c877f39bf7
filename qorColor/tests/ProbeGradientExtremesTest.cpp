// ProbeGradientExtremesTest.cpp (qorColor tests)
// Gradients from outside under hostile and boundary input: gammas from 1e-300 to 1e300 on HSB
// and LCH ramps (with hue turns), 8-bit tables of the item query and 16-bit ramps of the
// coloration filter; equal, single, misplaced and far stops; float stops that are no numbers.
// Lab entries are read back through Little CMS.

#include "qorColor.h"

#include <lcms2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace probe_gradient_extremes
{

std::string Number(double v)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

std::string Document(const std::string& space, const std::string& stops,
                     const std::string& extra = "", const std::string& method = "Multiply")
{
    const bool lab = space.rfind("LAB", 0) == 0;
    return "<Colorations><Coloration><ColorationItem ChannelNo=\"0\" Method=\"" + method +
           "\"><Gradient Space=\"" + space + "\"" + extra + ">" + stops +
           "</Gradient></ColorationItem><ProfileInfo Alias=\"" + (lab ? "@CIELAB" : "@sRGB") +
           "\" Space=\"" + (lab ? "LAB" : "RGB") + "\"/></Coloration></Colorations>";
}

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

// The item's 8-bit table of 256 entries; empty when the query fails.
std::vector<int> Table8(const std::string& xml, int* result = nullptr)
{
    Set set(xml);
    std::vector<int> out;
    if (set.item() == nullptr)
        return out;
    uint64_t size = 0;
    if (qorColor_GetColorationItemInformation(set.item(), 8, &size, 8) != 0 || size > 65536)
        return out;
    std::vector<uint8_t> bytes(size, 0xEE);
    const int r = qorColor_GetColorationItemInformation(set.item(), 9, bytes.data(), size);
    if (result)
        *result = r;
    if (r == 0)
        out.assign(bytes.begin(), bytes.end());
    return out;
}

// The 16-bit ramp of a Corrosion item: the filter writes ramp entry v for design value v, so
// one row of 65535 values gives entries 0..65534.
std::vector<int> Ramp16(const std::string& xml, bool lab)
{
    Set set(xml);
    std::vector<int> table;
    if (set.coloration() == nullptr)
        return table;
    const uint32_t width = 65535;
    std::vector<uint16_t> in(width), out(size_t(width) * 3, 0xEEEE);
    for (uint32_t v = 0; v < width; ++v)
        in[v] = uint16_t(v);
    void* filter = qorColor_CreateFilter();
    if (qorColor_PrepareFilter(filter, set.coloration(), nullptr, lab ? 3 : 1, 16, 0, 1) == 0) {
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
        if (qorColor_DoFilter(filter, &source, &destination) == 0)
            table.assign(out.begin(), out.end());
    }
    qorColor_DeleteFilter(&filter);
    return table;
}

// What the method interpolates, per entry: HSB saturation and brightness of an RGB entry, or
// LCH lightness, chroma and hue of a Lab entry (decoded from its encoding by Little CMS).
struct Polar
{
    double level;   // V (0..1) or L
    double ramp;    // S (0..1) or C
    double hue;     // degrees
};

Polar FromRGB(double r, double g, double b)
{
    const double hi = std::max({r, g, b}), lo = std::min({r, g, b});
    Polar p{hi, hi > 0 ? (hi - lo) / hi : 0, 0};
    if (hi > lo) {
        double h = hi == r ? (g - b) / (hi - lo) : hi == g ? 2 + (b - r) / (hi - lo)
                                                            : 4 + (r - g) / (hi - lo);
        p.hue = std::fmod(h * 60 + 360, 360);
    }
    return p;
}

Polar FromLab(const int* v, double max)
{
    cmsCIELab lab;
    if (max == 255) {
        lab = {v[0] * 100.0 / 255, v[1] - 128.0, v[2] - 128.0};
    }
    else {
        const cmsUInt16Number w[3] = {cmsUInt16Number(v[0]), cmsUInt16Number(v[1]),
                                      cmsUInt16Number(v[2])};
        cmsLabEncoded2Float(&lab, w);
    }
    cmsCIELCh lch;
    cmsLab2LCh(&lch, &lab);
    return {lch.L, lch.C, lch.h};
}

Polar Entry(const std::vector<int>& t, size_t k, bool lab, double max)
{
    const int* v = &t[3 * k];
    return lab ? FromLab(v, max) : FromRGB(v[0] / max, v[1] / max, v[2] / max);
}

// Angular distance in degrees.
double Turn(double a, double b)
{
    const double d = std::fabs(std::fmod(a - b + 720, 360));
    return std::min(d, 360 - d);
}

// 1 or -1 as the ramp rises or falls, 0 when it stays.
double direction(double from, double to)
{
    return to > from ? 1.0 : to < from ? -1.0 : 0.0;
}

// Every entry's level and ramp value lie between those of the ends and move one way; the hue
// stays on the short arc between the ends' hues; the ends are the stops.
void CheckRamp(const std::vector<int>& t, size_t entries, bool lab, double max,
               const std::vector<int>& first, const std::vector<int>& last)
{
    ASSERT_GE(t.size(), entries * 3);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(t[c], first[c], 1) << "first entry";
        EXPECT_NEAR(t[3 * (entries - 1) + c], last[c], 1) << "last entry";
    }
    const Polar a = Entry(t, 0, lab, max), b = Entry(t, entries - 1, lab, max);
    // Rounding of the entries: a level step, and for saturation one step over the brightness.
    const double levelTol = lab ? 0.6 : 1.5 / max;
    const double rampTol = lab ? 1.5 : 2.5 / (max * std::max(0.2, std::min(a.level, b.level)));
    const double arc = Turn(a.hue, b.hue);
    int wrong = 0;
    auto report = [&](bool ok, size_t k, const char* what) {
        if (!ok && wrong++ < 4)
            ADD_FAILURE() << what << " at entry " << k << ": " << t[3 * k] << ","
                          << t[3 * k + 1] << "," << t[3 * k + 2];
    };
    Polar previous = a;
    for (size_t k = 0; k < entries; ++k) {
        const Polar p = Entry(t, k, lab, max);
        report(p.level >= std::min(a.level, b.level) - levelTol &&
                   p.level <= std::max(a.level, b.level) + levelTol,
               k, "level outside the stops");
        report(p.ramp >= std::min(a.ramp, b.ramp) - rampTol &&
                   p.ramp <= std::max(a.ramp, b.ramp) + rampTol,
               k, "saturation or chroma outside the stops");
        report((p.level - previous.level) * direction(a.level, b.level) >= -levelTol, k,
               "level backwards");
        report((p.ramp - previous.ramp) * direction(a.ramp, b.ramp) >= -rampTol, k,
               "saturation or chroma backwards");
        if (p.ramp > (lab ? 6 : 0.1) && a.ramp > (lab ? 6 : 0.1) && b.ramp > (lab ? 6 : 0.1))
            report(Turn(p.hue, a.hue) + Turn(p.hue, b.hue) <= arc + (lab ? 6 : 4), k,
                   "hue off the short arc");
        previous = p;
    }
}

std::vector<int> Stop(const std::string& stops, bool second)
{
    const size_t from = second ? stops.find(';') + 1 : 0;
    int v[3] = {};
    std::sscanf(stops.c_str() + from, "%d,%d,%d", &v[0], &v[1], &v[2]);
    return {v[0], v[1], v[2]};
}

struct RampCase
{
    const char* space;
    const char* stops;
};

const RampCase kRamps[] = {
    {"RGB", "250,245,245@0;255,0,0@255"},    // pale to saturated, one hue
    {"RGB", "200,40,40@0;40,60,220@255"},    // red to blue the short way through magenta
    {"RGB", "40,200,90@0;90,30,200@255"},    // green to violet through cyan and blue
    {"RGB", "230,30,130@0;250,160,40@255"},  // hue across 0 degrees
    {"LAB", "242,130,130@0;128,200,60@255"}, // pale to saturated
    {"LAB", "160,200,128@0;140,110,40@255"}, // red towards blue, chroma falling
    {"LAB", "120,170,110@0;150,180,150@255"},// hue across 0 degrees
};

const double kGammas[] = {1e-300, 1e-6, 1e-3, 0.3, 1, 2.5, 20, 40, 1e3, 1e6, 1e300};

TEST(ProbeGradientExtremes, EightBitRampsStayBetweenTheirStopsForAnyGamma)
{
    for (const RampCase& r : kRamps)
        for (double gamma : kGammas) {
            SCOPED_TRACE(testing::Message() << r.space << " " << r.stops << " gamma " << gamma);
            const bool lab = r.space[0] == 'L';
            const std::vector<int> t =
                Table8(Document(r.space, r.stops, " Gamma=\"" + Number(gamma) + "\""));
            ASSERT_EQ(t.size(), 768u);
            CheckRamp(t, 256, lab, 255, Stop(r.stops, false), Stop(r.stops, true));
        }
}

// The pale-to-red ramp of the HSB method at extreme gammas: saturation stays between the stops,
// the RGB green and blue may pass the first stop's 245 while saturation waits and brightness
// rises (the method interpolates brightness and saturation, not RGB); here by at most 5 levels.
TEST(ProbeGradientExtremes, HSBRampDriftsInRGBOnlyWithinTheBrightnessRise)
{
    for (double gamma : {20.0, 40.0, 1e6, 1e300}) {
        SCOPED_TRACE(gamma);
        const std::vector<int> t = Table8(
            Document("RGB", "250,245,245@0;255,0,0@255", " Gamma=\"" + Number(gamma) + "\""));
        ASSERT_EQ(t.size(), 768u);
        int top = 0;
        for (size_t k = 0; k < 255; ++k)
            top = std::max(top, t[3 * k + 1]);
        EXPECT_LE(top, 250);
        EXPECT_GE(t[3 * 128], 250) << "never black";
    }
}

// The 16-bit ramps of the filter, at the far gammas (positions at 16 bits count to 255 unless
// a MaxIndex says otherwise).
TEST(ProbeGradientExtremes, SixteenBitRampsStayBetweenTheirStops)
{
    struct Case
    {
        const char* space;
        const char* stops;
        double gamma;
    };
    const Case cases[] = {
        {"RGB16", "51400,10280,10280@0;10280,15420,56540@255", 1e-6},
        {"RGB16", "64250,62965,62965@0;65535,0,0@255", 1e6},
        {"LAB16", "62194,33410,33410@0;32896,51400,15420@255", 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.space << " gamma " << c.gamma);
        const bool lab = c.space[0] == 'L';
        std::vector<int> t = Ramp16(
            Document(c.space, c.stops, " Gamma=\"" + Number(c.gamma) + "\"", "Corrosion"), lab);
        ASSERT_EQ(t.size(), 65535u * 3);
        // Entry 65535 is never looked up: the last stop stands in for it.
        const std::vector<int> last = Stop(c.stops, true);
        t.insert(t.end(), last.begin(), last.end());
        CheckRamp(t, 65536, lab, 65535, Stop(c.stops, false), last);
    }
}

// A Lab ramp at gamma 1 against Little CMS: the midpoint is the LCH mean of the stops.
TEST(ProbeGradientExtremes, LabMidpointIsTheMeanInLCH)
{
    const char* stops[] = {"242,130,130@0;128,200,60@254", "160,200,128@0;140,110,40@254",
                           "120,170,110@0;150,180,150@254"};
    for (const char* s : stops) {
        SCOPED_TRACE(s);
        const std::vector<int> t = Table8(Document("LAB", s));
        ASSERT_EQ(t.size(), 768u);
        const std::vector<int> a = Stop(s, false), b = Stop(s, true);
        const Polar pa = FromLab(a.data(), 255), pb = FromLab(b.data(), 255);
        double d = pb.hue - pa.hue;
        if (d > 180)
            d -= 360;
        if (d < -180)
            d += 360;
        cmsCIELCh mid{(pa.level + pb.level) / 2, (pa.ramp + pb.ramp) / 2,
                      std::fmod(pa.hue + d / 2 + 360, 360)};
        cmsCIELab lab;
        cmsLCh2Lab(&lab, &mid);
        EXPECT_NEAR(t[3 * 127], lab.L * 255 / 100, 1.01);
        EXPECT_NEAR(t[3 * 127 + 1], lab.a + 128, 1.01);
        EXPECT_NEAR(t[3 * 127 + 2], lab.b + 128, 1.01);
    }
}

// Two equal stops give that colour everywhere, whatever the gamma.
TEST(ProbeGradientExtremes, EqualStopsGiveOneColourForEveryGamma)
{
    for (const char* gamma : {"0", "-1", "nan", "inf", "1e-300", "1e300", "40", "0.5"})
        for (const char* stops : {"120,60,30@0;120,60,30@255", "0,0,0@0;0,0,0@255",
                                  "255,255,255@0;255,255,255@255"})
            for (const char* space : {"RGB", "LAB"}) {
                SCOPED_TRACE(testing::Message() << space << " " << stops << " gamma " << gamma);
                const std::vector<int> t =
                    Table8(Document(space, stops, std::string(" Gamma=\"") + gamma + "\""));
                ASSERT_EQ(t.size(), 768u);
                const std::vector<int> v = Stop(stops, false);
                int off = 0;
                for (size_t k = 0; k < 256; ++k)
                    for (int c = 0; c < 3; ++c)
                        if (std::abs(t[3 * k + c] - v[c]) > 1 && off++ < 3)
                            ADD_FAILURE() << "entry " << k << " component " << c << ": "
                                          << t[3 * k + c];
            }
}

// Stop lists from a file: none, one, out of order, repeated, beyond the steps, at positions
// no index can hold, with odd MaxIndex values. The table is always made; the misplaced stops
// are not in it.
TEST(ProbeGradientExtremes, OddStopListsGiveWholeTables)
{
    struct Case
    {
        const char* stops;
        const char* extra;
        int at;             // an entry to look at, -1 none
        int expected[3];    // its value
    };
    const Case cases[] = {
        {"", "", 0, {255, 255, 255}},
        {"10,20,30@7", "", 200, {10, 20, 30}},
        {"10,20,30@7;", "", 100, {10, 20, 30}},
        {"255,255,255@255;0,0,0@0", "", 0, {0, 0, 0}},
        {"0,0,0@0;90,90,90@0;255,255,255@255", "", 0, {90, 90, 90}},
        {"0,0,0@0;255,0,0@256;255,255,255@255", "", 128, {128, 128, 128}},
        {"0,0,0@0;255,0,0@-3;255,255,255@255", "", 128, {128, 128, 128}},
        // A position beyond the unsigned range lands nowhere, not at its low bits.
        {"0,0,0@0;255,0,0@4294967301;255,255,255@255", "", 5, {5, 5, 5}},
        {"0,0,0@0;255,0,0@1e300;255,255,255@255", "", 128, {128, 128, 128}},
        {"0,0,0@0;255,0,0@nan;255,255,255@255", "", -1, {}},
        {"0,0,0@0;255,255,255@255", " MaxIndex=\"0\"", 128, {128, 128, 128}},
        {"0,0,0@0;255,255,255@1", " MaxIndex=\"1e-300\"", 128, {128, 128, 128}},
        {"0,0,0@0;255,255,255@255", " MaxIndex=\"-255\"", 128, {128, 128, 128}},
        {"0,0,0@0;255,255,255@255", " MaxIndex=\"nan\"", 128, {128, 128, 128}},
        // Both stops land at 0: the later one stays there, and white ends the ramp.
        {"0,0,0@0;255,255,255@255", " MaxIndex=\"1e300\"", 128, {255, 255, 255}},
        {"0,0,0,0,0@0;1,2@9;255,255,255@255", "", -1, {}},
        {";;;@;@@;,,,@5", "", -1, {}},
    };
    for (const Case& c : cases)
        for (double gamma : {1.0, 1e6}) {
            SCOPED_TRACE(testing::Message() << "\"" << c.stops << "\"" << c.extra << " gamma "
                                            << gamma);
            int result = -99;
            const std::vector<int> t = Table8(
                Document("RGB", c.stops, std::string(c.extra) + " HSB2LCH=\"N\" Gamma=\"" +
                                             Number(gamma) + "\""),
                &result);
            ASSERT_EQ(result, 0);
            if (c.at < 0 || gamma != 1.0)
                continue;
            ASSERT_EQ(t.size(), 768u);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(t[3 * c.at + k], c.expected[k], 1) << "component " << k;
        }
}

// Float stops that are no numbers or beyond the float range: the load keeps the stops read
// before them, the table is made, and nothing is undefined.
TEST(ProbeGradientExtremes, FloatStopsThatAreNoNumbers)
{
    const char* stops[] = {
        "nan,0,0@0;1,1,1@255",         "inf,0,0@0;1,1,1@255",     "1e39,0,0@0;1,1,1@255",
        "-1e39,0.5,0.5@0;1,1,1@255",   "1e30,0,0@0;1,1,1@255",    "-1e30,-1e30,-1e30@0;1,1,1@255",
        "0.2,0.4,0.6@0;3.4e38,3.4e38,3.4e38@255", "0.2,0.4,0.6@0;1e-45,1e-45,1e-45@255",
    };
    for (const char* space : {"RGB32", "LAB32"})
        for (const char* s : stops)
            for (double gamma : {1.0, 40.0}) {
                SCOPED_TRACE(testing::Message() << space << " " << s << " gamma " << gamma);
                int result = -99;
                const std::vector<int> t =
                    Table8(Document(space, s, " Gamma=\"" + Number(gamma) + "\""), &result);
                EXPECT_EQ(result, 0);
                EXPECT_EQ(t.size(), 768u);
            }
}

} // namespace probe_gradient_extremes

namespace probe_gradient_extremes
{

// A gamma read from a file is written back as the same number, and a text that is no number
// is written back as one (the reader takes it as 0), never as "nan" or "inf".
TEST(ProbeGradientExtremes, GammaTextsAreWrittenBackAsNumbers)
{
    struct Case
    {
        const char* text;
        double expected;   // NaN: the attribute is absent (gamma 1)
    };
    const double none = std::nan("");
    const Case cases[] = {{"1e-300", 1e-300}, {"1e300", 1e300}, {"40", 40}, {"0.1", 0.1},
                          {"2.5e-7", 2.5e-7}, {"1", none},      {"nan", 0}, {"inf", 0},
                          {"1e400", 0},       {"-3", -3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Set set(Document("RGB", "250,245,245@0;255,0,0@255",
                         std::string(" Gamma=\"") + c.text + "\""));
        ASSERT_NE(set.item(), nullptr);
        std::vector<char> buffer(65536);
        unsigned long capacity = buffer.size();
        ASSERT_EQ(qorColor_GetColorationItemXMLObject(set.item(), set.coloration(), "Gradient",
                                                      buffer.data(), &capacity),
                  0);
        const std::string xml(buffer.data());
        const size_t at = xml.find("Gamma=\"");
        if (std::isnan(c.expected)) {
            EXPECT_EQ(at, std::string::npos) << xml;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << xml;
        const std::string written = xml.substr(at + 7, xml.find('"', at + 7) - at - 7);
        EXPECT_EQ(std::strtod(written.c_str(), nullptr), c.expected) << written;
        EXPECT_EQ(written.find_first_of("ni"), std::string::npos) << written;
    }
}

} // namespace probe_gradient_extremes

namespace probe_gradient_extremes
{

// The copy with opacity starts with the single colour of the ramp at the cut (the colour
// query, not the table): for every gamma it lies between the stops in HSB and LCH.
TEST(ProbeGradientExtremes, ColourAtTheOpacityCutStaysBetweenTheStops)
{
    for (const RampCase& r : kRamps)
        for (double gamma : kGammas) {
            SCOPED_TRACE(testing::Message() << r.space << " " << r.stops << " gamma " << gamma);
            const bool lab = r.space[0] == 'L';
            std::string xml = Document(r.space, r.stops, " Gamma=\"" + Number(gamma) + "\"");
            xml.replace(xml.find("ChannelNo="), 10, "Opacity=\"77\" ChannelNo=");
            Set set(xml);
            ASSERT_NE(set.item(), nullptr);
            std::vector<char> buffer(65536);
            unsigned long capacity = buffer.size();
            ASSERT_EQ(qorColor_GetColorationItemXMLObject(set.item(), set.coloration(),
                                                          "GradientWithOpacity", buffer.data(),
                                                          &capacity),
                      0);
            const std::string element(buffer.data());
            const size_t open = element.find('>', element.find("<Gradient"));
            ASSERT_NE(open, std::string::npos) << element;
            const std::string first = element.substr(open + 1);
            ASSERT_EQ(first.substr(0, first.find('<')).find_first_of("ni"), std::string::npos)
                << element;
            // The cut: (255 - 77) / 255 of the way, at entry 178 of the 8-bit table.
            std::vector<int> cut = Stop(first, false);
            const std::vector<int> t = Table8(Document(r.space, r.stops,
                                                       " Gamma=\"" + Number(gamma) + "\""));
            ASSERT_EQ(t.size(), 768u);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(cut[c], t[3 * 178 + c], 1) << "component " << c;
            const std::vector<int> a = Stop(r.stops, false), b = Stop(r.stops, true);
            auto polar = [&](const std::vector<int>& v) {
                return lab ? FromLab(v.data(), 255) : FromRGB(v[0] / 255.0, v[1] / 255.0,
                                                              v[2] / 255.0);
            };
            const Polar pa = polar(a), pb = polar(b), p = polar(cut);
            const double tol = lab ? 1.5 : 0.02;
            EXPECT_GE(p.ramp, std::min(pa.ramp, pb.ramp) - tol);
            EXPECT_LE(p.ramp, std::max(pa.ramp, pb.ramp) + tol);
            EXPECT_GE(p.level, std::min(pa.level, pb.level) - tol);
            EXPECT_LE(p.level, std::max(pa.level, pb.level) + tol);
        }
}

} // namespace probe_gradient_extremes

namespace probe_gradient_extremes
{

// A grey-to-red item held in a wide-gamut profile, rendered by the coloration filter in sRGB:
// the converted grey is still neutral, so the ramp stays grey and passes through no hue.
TEST(ProbeGradientExtremes, GreyRampsHeldInAnotherProfileStayGreyThroughTheFilter)
{
    for (int g : {9, 60, 128, 200})
        for (const char* profile : {"@ProPhotoRGB", "/usr/share/color/icc/colord/AdobeRGB1998.icc"}) {
            SCOPED_TRACE(testing::Message() << profile << " grey " << g);
            FILE* exists = profile[0] == '@' ? nullptr : std::fopen(profile, "rb");
            if (profile[0] != '@' && exists == nullptr)
                continue;
            if (exists != nullptr)
                std::fclose(exists);
            const std::string grey = std::to_string(g);
            const std::vector<int> ramp = Ramp16(
                Document("RGB", grey + "," + grey + "," + grey + "@0;255,0,0@255",
                         std::string(" UseProfile=\"Y\" Alias=\"") + profile + "\"",
                         "Corrosion"),
                false);
            ASSERT_EQ(ramp.size(), size_t(65535) * 3);
            int largest = 0, at = 0;
            for (size_t e = 0; e < 65535; e += 7) {
                const int* v = &ramp[e * 3];
                const int spread = std::max({v[0], v[1], v[2]}) - std::min({v[0], v[1], v[2]});
                if (spread > largest) {
                    largest = spread;
                    at = static_cast<int>(e);
                }
            }
            EXPECT_LE(largest, 257) << "entry " << at << ": " << ramp[at * 3] << ","
                                    << ramp[at * 3 + 1] << "," << ramp[at * 3 + 2];
        }
    // Black and near-black Lab stops rendered by the filter in installed RGB profiles: what the
    // conversion leaves of them (0.05/255 in one channel for Bruce RGB) is rounding, so they
    // stay grey and so does every entry of the 16-bit ramp.
    for (const char* profile : {"/usr/share/color/icc/colord/BruceRGB.icc",
                                "/usr/share/color/icc/colord/sRGB.icc",
                                "/usr/share/color/icc/colord/AdobeRGB1998.icc",
                                "/usr/share/color/icc/ghostscript/srgb.icc"})
        for (const char* stops : {"0,0,0@0;100,0,0@255", "0.5,0,0@0;60,0,0@255"}) {
            SCOPED_TRACE(testing::Message() << profile << " " << stops);
            FILE* exists = std::fopen(profile, "rb");
            if (exists == nullptr)
                continue;
            std::fclose(exists);
            const std::vector<int> ramp = Ramp16(
                std::string("<Colorations><Coloration><ColorationItem ChannelNo=\"0\" "
                            "Method=\"Corrosion\"><Gradient Space=\"LAB32\">")
                    + stops + "</Gradient></ColorationItem><ProfileInfo Alias=\"" + profile
                    + "\" Space=\"RGB\" Intent=\"Relative\" BlackPoint=\"N\"/></Coloration>"
                      "</Colorations>",
                false);
            ASSERT_EQ(ramp.size(), size_t(65535) * 3);
            int coloured = 0, at = -1;
            for (size_t e = 0; e < 65535; ++e) {
                const int* v = &ramp[e * 3];
                if (v[0] != v[1] || v[1] != v[2]) {
                    if (at < 0)
                        at = static_cast<int>(e);
                    ++coloured;
                }
            }
            EXPECT_EQ(coloured, 0) << "first at entry " << at << ": " << ramp[at * 3] << ","
                                   << ramp[at * 3 + 1] << "," << ramp[at * 3 + 2];
        }
}

} // namespace probe_gradient_extremes
