// ProbeMarksTest.cpp (qorRipEngine tests)
// Hostile inputs for the mark transforms: label formats from job text, out-of-range strip
// percentages, degenerate and huge sizes, borders at 16 bits, and output block records the
// module writes without terminators.

#include "MarksTestSupport.h"

#include "NOutputRipNSCmm.h"
#include "NRipGradientTransform.h"
#include "NRipMarkLabel.h"

#include <pango/pango.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <list>
#include <string>
#include <vector>

namespace {

bool validUtf8(const std::string& s)
{
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2)
                return false;
        i += n;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The label formatter on job text.

TEST(ProbeFormatLabel, ConversionsFromJobText)
{
    struct Case
    {
        const char* format;
        std::vector<int> values;
        const char* expected;
    };
    const Case cases[] = {
        {"%s%n%x%p%c%f", {1, 2, 3}, "%s%n%x%p%c%f"},
        {"a %d\nb %d", {1, 2}, "a 1\nb 2"},
        {"%d %d %d", {5}, "5 %d %d"},
        {"%%d", {7}, "%d"},
        {"100%%", {}, "100%"},
        {"%-4d|", {3}, "3   |"},
        {"%05d", {-3}, "-0003"},
        {"%+d", {3}, "+3"},
        {"%.3d", {7}, "007"},
        {"%i", {9}, "%i"},
        {"\\p", {}, "%"},
        {"L: %d\\p", {100}, "L: 100%"},
        {"\\p%d", {4}, "%4"},
        {"trailing %", {1}, "trailing %"},
        {"%5", {1}, "%5"},
        {"%-0", {1}, "%-0"},
        {"%ld %d", {1, 2}, "%ld 1"},
        {"a&b", {}, "a&amp;b"},
        {"&", {}, "&amp;"},
        {"<b>%d</b>", {1}, "<b>1</b>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NRipGradientTransform::FormatLabel(c.format, c.values), c.expected)
            << "format \"" << c.format << "\"";
}

TEST(ProbeFormatLabel, HugeWidthsAndLongTextsStayWithinTheBuffer)
{
    const char* formats[] = {"%999999d", "%2147483647d", "%99999999999999999999d",
                             "%.2147483647d", "%-999999d|"};
    for (const char* f : formats) {
        std::string out = NRipGradientTransform::FormatLabel(f, {1});
        EXPECT_LE(out.size(), 1023u) << f;
        EXPECT_FALSE(out.empty()) << f;
    }
    // A width past int keeps the text around it.
    std::string around = NRipGradientTransform::FormatLabel("a%99999999999999999999db", {1});
    EXPECT_EQ(around.substr(0, 1), "a") << around;
    EXPECT_EQ(around.substr(around.empty() ? 0 : around.size() - 1), "b") << around;
    EXPECT_EQ(NRipGradientTransform::FormatLabel(std::string(2000, 'x'), {}).size(), 1023u);
    // Values that expand past the cap are cut too.
    std::string many;
    for (int i = 0; i < 400; ++i)
        many += "%d";
    EXPECT_LE(NRipGradientTransform::FormatLabel(many, {-2147483647 - 1, 2147483647, 0}).size(),
              1023u);
}

// Widths and precisions past the label's room are held to it, the value still printed; past
// INT_MAX the conversion is printed as written and takes no value.
TEST(ProbeFormatLabel, WidthsPastTheRoomAreClamped)
{
    struct Case
    {
        const char* format;
        std::string expected;
    };
    const Case cases[] = {
        {"%2147483647d", std::string(1022, ' ') + "7"},
        {"ab%5000d", "ab" + std::string(1020, ' ') + "7"},
        {"%-2147483647d|", "7" + std::string(1022, ' ')},
        {"%.2147483647d", std::string(1022, '0') + "7"},
        {"%1020d|", std::string(1019, ' ') + "7|"},
        {"a%99999999999999999999d %d", "a%99999999999999999999d 7"},
        {"%.2147483648d", "%.2147483648d"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NRipGradientTransform::FormatLabel(c.format, {7}), c.expected)
            << "format \"" << c.format << "\"";
}

// The cap must not split a UTF-8 character: the text operation takes UTF-8 markup and would
// refuse the whole label.
TEST(ProbeFormatLabel, CapKeepsUtf8Whole)
{
    std::string degrees;
    for (int i = 0; i < 1000; ++i)
        degrees += "\xC2\xB0";  // 2,000 bytes; byte 1023 is the first half of a sign
    std::string out = NRipGradientTransform::FormatLabel("x" + degrees, {});
    EXPECT_LE(out.size(), 1023u);
    EXPECT_TRUE(validUtf8(out)) << "cut inside a character, " << out.size() << " bytes";
}

// Label texts with near-references, escaped and handed to Pango's own markup parser: every one
// parses, references XML allows print their character, and every other "&" prints as written.
TEST(ProbeMarkLabel, EscapedLabelsParseAsPangoMarkup)
{
    struct Case
    {
        const char* label;
        const char* printed;
    };
    const Case cases[] = {
        {"&#X41;", "&#X41;"},
        {"&#x41; &#65; &#x0041;", "A A A"},
        {"&#x; &#; &#65 &#x41 &#x4G; &# x41;", "&#x; &#; &#65 &#x41 &#x4G; &# x41;"},
        {"&#0; &#1; &#x1F; &#xD800; &#xFFFE; &#x110000; &#99999999999999999999;",
         "&#0; &#1; &#x1F; &#xD800; &#xFFFE; &#x110000; &#99999999999999999999;"},
        {"a&#9;b&#10;c", "a\tb\nc"},
        {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
        {"&lt;b&gt; &amp; &quot;&apos;", "<b> & \"'"},
        {"&LT; &Amp; &amp &nbsp; &lt", "&LT; &Amp; &amp &nbsp; &lt"},
        {"AT&T & && &;", "AT&T & && &;"},
        {"&&#x41;& &#X41;&#x41;", "&A& &#X41;A"},
        {"<b>&#X41;</b>", "&#X41;"},
    };
    for (const Case& c : cases) {
        const std::string escaped = NRipMarkLabel::EscapeAmpersands(c.label);
        SCOPED_TRACE(testing::Message() << c.label << " as " << escaped);
        char* text = nullptr;
        GError* error = nullptr;
        const gboolean parsed =
            pango_parse_markup(escaped.c_str(), -1, 0, nullptr, &text, nullptr, &error);
        EXPECT_TRUE(parsed) << (error ? error->message : "");
        if (parsed)
            EXPECT_EQ(std::string(text), c.printed);
        g_free(text);
        if (error)
            g_error_free(error);
    }
    // A gradient label's format goes the same way.
    EXPECT_EQ(NRipGradientTransform::FormatLabel("&#X41;%d &#x41;", {7}), "&amp;#X41;7 &#x41;");
}

// ---------------------------------------------------------------------------------------------
// Lengths and reals beyond int32.

TEST(ProbeMarkLabel, RealsBeyondInt32AreClamped)
{
    struct Case
    {
        double value;
        int truncated;
        int rounded;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {1e300, INT_MAX, INT_MAX},        {-1e300, INT_MIN, INT_MIN},
        {inf, INT_MAX, INT_MAX},          {-inf, INT_MIN, INT_MIN},
        {2147483647.9, INT_MAX, INT_MAX}, {-2147483648.9, INT_MIN, INT_MIN},
        {-0.5, 0, -1},                    {2.5, 2, 3},
        {std::nan(""), 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NRipMarkLabel::Truncate(c.value), c.truncated) << c.value;
        EXPECT_EQ(NRipMarkLabel::Round(c.value), c.rounded) << c.value;
    }
    EXPECT_EQ(NRipMarkLabel::Pixels(NString("1e300px"), 72), INT_MAX);
    EXPECT_EQ(NRipMarkLabel::Pixels(NString("1e300mm"), 300), INT_MAX);
    EXPECT_EQ(NRipMarkLabel::Pixels(NString("-1e300"), 72), INT_MIN);
}

// ---------------------------------------------------------------------------------------------
// The strip.

namespace {

const char* kRedBlue = "255,0,0@0;0,0,255@255";

std::string gradient(const std::string& attributes, const std::string& stops = kRedBlue)
{
    return "<Gradient Space=\"RGB\" " + attributes + ">" + stops + "</Gradient>";
}

}  // namespace

class ProbeStripTest : public MarkTest
{
protected:
    // Links a gradient over `in`; the link's result in `out`.
    int link(const std::string& element, const QorVImage& in, QorVImage& out)
    {
        auto t = scene.add<NRipGradientTransform>(element);
        if (!t)
            return -2;
        return t->Link(in, out);
    }
};

// Percentages outside 0..base, a base of 0 or below, and no token at all all give defined
// colours: index clamped, stop 0 for the base ≤ 0 and for no token.
TEST_F(ProbeStripTest, OutOfRangePercentagesSelectClampedStops)
{
    struct Case
    {
        const char* percentages;
        const char* base;
        std::vector<int> left;   // first patch (x 0)
        std::vector<int> right;  // last patch (x 9)
    };
    const Case cases[] = {
        {"150,-20", "100", {255, 0, 0}, {0, 0, 255}},
        {"1e300,-1e300", "100", {255, 0, 0}, {0, 0, 255}},
        {"50", "0", {255, 0, 0}, {255, 0, 0}},
        {"", "100", {255, 0, 0}, {255, 0, 0}},
    };
    QorVImage in = flatImage(10, 2, 3, 128, VIPS_INTERPRETATION_sRGB);
    for (const auto& c : cases) {
        QorVImage out;
        std::string e = gradient(std::string("width=\"10px\" height=\"2px\" percentages=\"") +
                                 c.percentages + "\" percentbase=\"" + c.base + "\"");
        ASSERT_EQ(link(e, in, out), 0) << c.percentages << " / " << c.base;
        ASSERT_EQ(out.Xsize(), 10);
        auto px = samplesOf<unsigned char>(out);
        int b = out.Bands();
        ASSERT_GE(b, 3);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(px[k], c.left[k]) << c.percentages << " / " << c.base << " band " << k;
            EXPECT_EQ(px[9 * b + k], c.right[k])
                << c.percentages << " / " << c.base << " band " << k;
        }
        // Both rows are painted.
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(px[10 * b + k], c.left[k]) << c.percentages << " row 1";
    }
    handler.reports.clear();
}

// Degenerate and huge sizes: nothing to draw gives the input itself; nothing crashes.
TEST_F(ProbeStripTest, DegenerateSizesPassTheInput)
{
    const char* sizes[] = {
        "width=\"0px\" height=\"5px\"",
        "width=\"3000000000px\" height=\"0px\"",
        "width=\"0.4px\" height=\"1000000000000px\"",
        "width=\"5px\" height=\"0.001in\"",
    };
    QorVImage in = flatImage(6, 4, 3, 77, VIPS_INTERPRETATION_sRGB);
    for (const char* s : sizes) {
        QorVImage out;
        EXPECT_EQ(link(gradient(s), in, out), 0) << s;
        EXPECT_EQ(out.Xsize(), 6) << s;
        EXPECT_EQ(out.Ysize(), 4) << s;
        EXPECT_EQ(samplesOf<unsigned char>(out), samplesOf<unsigned char>(in)) << s;
    }
    EXPECT_TRUE(handler.reports.empty());
    handler.reports.clear();
}

// A position at the end of the int32 range cannot hold the strip: the link fails with a
// report instead of wrapping the canvas size.
TEST_F(ProbeStripTest, PositionAtInt32LimitFailsCleanly)
{
    QorVImage in = flatImage(4, 4, 3, 77, VIPS_INTERPRETATION_sRGB);
    QorVImage out;
    EXPECT_EQ(link(gradient("left=\"3000000000px\" width=\"2px\" height=\"1px\""), in, out), 1);
    EXPECT_FALSE(handler.reports.empty());
    handler.reports.clear();
}

// Compared with the same strip built by plain libvips: two patches of the end stops, with a
// border on all four edges.
TEST_F(ProbeStripTest, BorderedStripMatchesPlainRendering)
{
    struct Case
    {
        int width;
        int height;
    };
    const Case cases[] = {{8, 5}, {1, 4}, {6, 1}, {1, 1}};
    for (const auto& c : cases) {
        QorVImage in = flatImage(c.width + 4, c.height + 4, 3, 128, VIPS_INTERPRETATION_sRGB);
        QorVImage out;
        std::string e = gradient("left=\"2px\" top=\"2px\" width=\"" + std::to_string(c.width) +
                                 "px\" height=\"" + std::to_string(c.height) +
                                 "px\" percentages=\"100,0\" borderColor=\"0,255,0@x\"");
        ASSERT_EQ(link(e, in, out), 0) << c.width << "x" << c.height;
        auto px = samplesOf<unsigned char>(out);
        int b = out.Bands();
        int w = out.Xsize();
        // Plain: 255,0,0 on the left half, 0,0,255 on the right, green frame.
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                bool edge = x == 0 || y == 0 || x == c.width - 1 || y == c.height - 1;
                int half = static_cast<int>(c.width / 2.0 + 0.5);
                std::vector<int> want = edge ? std::vector<int>{0, 255, 0}
                                        : x < half ? std::vector<int>{255, 0, 0}
                                                   : std::vector<int>{0, 0, 255};
                size_t at = (static_cast<size_t>(y + 2) * w + x + 2) * b;
                std::vector<int> got = {px[at], px[at + 1], px[at + 2]};
                EXPECT_EQ(got, want) << c.width << "x" << c.height << " at " << x << "," << y;
            }
    }
    handler.reports.clear();
}

// The border colour is written at the strip's depth: on a 16-bit image it is 16-bit green.
TEST_F(ProbeStripTest, BorderAtSixteenBits)
{
    std::vector<uint16_t> samples(6 * 4 * 3, 30000);
    QorVImage in = typedImage<uint16_t>(samples, 6, 4, 3, VIPS_INTERPRETATION_RGB16);
    QorVImage out;
    ASSERT_EQ(link(gradient("width=\"6px\" height=\"4px\" percentages=\"100\" "
                            "borderColor=\"0,255,0\""),
                   in, out),
              0);
    ASSERT_EQ(out.Xsize(), 6);
    auto px = samplesOf<uint16_t>(out);
    int b = out.Bands();
    const int corners[][2] = {{0, 0}, {5, 0}, {0, 3}, {5, 3}, {2, 0}, {0, 2}};
    for (const auto& p : corners) {
        size_t at = (static_cast<size_t>(p[1]) * 6 + p[0]) * b;
        EXPECT_EQ(px[at], 0) << p[0] << "," << p[1];
        EXPECT_EQ(px[at + 1], 65535) << p[0] << "," << p[1];
        EXPECT_EQ(px[at + 2], 0) << p[0] << "," << p[1];
    }
    // Inside: stop 0 red at 16 bits.
    size_t in11 = (1 * 6 + 1) * b;
    EXPECT_EQ(px[in11], 65535);
    EXPECT_EQ(px[in11 + 1], 0);
    handler.reports.clear();
}

// ---------------------------------------------------------------------------------------------
// The label from job text, through the link.

class ProbeLabelTest : public MarkTest
{
protected:
    // The text the label link hands to the text operation; empty when it is not called.
    std::string labelFor(const std::string& attributes, int* result = nullptr,
                         std::string* font = nullptr)
    {
        ShadowText::calls().clear();
        auto t = scene.add<NRipGradientTransform>(
            "<Gradient Space=\"RGB\" composition=\"RGB\" width=\"200px\" fontID=\"5\" " +
            attributes + ">255,0,0@0;0,0,255@255</Gradient>");
        if (!t)
            return "<no transform>";
        QorVImage in = flatImage(40, 20, 3, 200, VIPS_INTERPRETATION_sRGB);
        QorVImage out;
        int r = t->Link(in, out);
        if (result)
            *result = r;
        if (ShadowText::calls().empty())
            return "";
        if (font)
            *font = ShadowText::calls().back().font;
        return ShadowText::calls().back().text;
    }
};

TEST_F(ProbeLabelTest, HostileFormatersReachTheTextOperationSafely)
{
    struct Case
    {
        const char* formater;  // as written in the XML attribute
        const char* text;
    };
    const Case cases[] = {
        {"%s%n%x", "%s%n%x"},
        {"%d|%d|%d|%d|%d", "255|0|0|%d|%d"},
        {"a %d\\nb %d", "a 255\nb 0"},
        {"R \\p%d", "R %255"},
        {"x &amp; %d", "x &amp; 255"},
        {"&lt;b&gt;%d&lt;/b&gt;", "<b>255</b>"},
    };
    for (const auto& c : cases) {
        int r = -1;
        EXPECT_EQ(labelFor(std::string("formater=\"") + c.formater + "\"", &r), c.text)
            << c.formater;
        EXPECT_EQ(r, 0) << c.formater;
    }
    handler.reports.clear();
}

TEST_F(ProbeLabelTest, LongFormaterIsCut)
{
    std::string text = labelFor("formater=\"" + std::string(5000, 'y') + "%d\"");
    EXPECT_EQ(text.size(), 1023u);
    handler.reports.clear();
}

// The size goes in as a whole number, clamped to int32 for sizes beyond it.
TEST_F(ProbeLabelTest, FontSizeInTheDescription)
{
    struct Case
    {
        const char* size;
        const char* tail;
    };
    const Case cases[] = {{"12.9", " 12"}, {"3000000000", " 2147483647"}, {"0.5", " 0"}};
    for (const auto& c : cases) {
        std::string font;
        labelFor(std::string("fontsize=\"") + c.size + "\"", nullptr, &font);
        ASSERT_GE(font.size(), std::strlen(c.tail)) << c.size << ": \"" << font << "\"";
        EXPECT_EQ(font.substr(font.size() - std::strlen(c.tail)), c.tail) << font;
    }
    handler.reports.clear();
}

// ---------------------------------------------------------------------------------------------
// The output module reader over a block a module wrote.

namespace {

class ProbeBlockReader : public NOutputRipNSCmm
{
public:
    TNSCmmOutputBlock& raw() { return block; }
};

}  // namespace

TEST(ProbeOutputReader, InkColourIndexOutsideTheTable)
{
    const int indexes[] = {-1, -61, INT_MIN, 61, 1000, INT_MAX};
    for (int i : indexes) {
        uint16_t rgb[3] = {1, 2, 3};
        NOutputRipNSCmm::InkColor(i, rgb);
        EXPECT_EQ(rgb[0], 0xffff) << i;
        EXPECT_EQ(rgb[1], 0xffff) << i;
        EXPECT_EQ(rgb[2], 0xffff) << i;
    }
}

// Names that fill their 262 bytes without a terminator, channel counts past the 64 records and
// negative colour indexes are read within the block.
TEST(ProbeOutputReader, UnterminatedNamesAndCountsPastTheRecords)
{
    const int counts[] = {64, 65, 100000, -3};
    for (int n : counts) {
        ProbeBlockReader r;
        r.raw().channels = n;
        for (auto& ink : r.raw().inks) {
            ink.colorIndex = -7;
            std::memset(ink.name, 'A', sizeof ink.name);
        }
        std::list<NString> names;
        std::list<_DisplayInfo> colours;
        EXPECT_TRUE(r.GetOutputInkNames(names)) << n;
        EXPECT_TRUE(r.GetOutputInkColors(colours)) << n;
        size_t expected = n < 0 ? 0 : n > 64 ? 64 : static_cast<size_t>(n);
        EXPECT_EQ(names.size(), expected) << n;
        EXPECT_EQ(colours.size(), expected) << n;
        for (const auto& name : names)
            EXPECT_EQ(std::string(name.CStr()).size(), 262u) << n;
        for (const auto& c : colours) {
            EXPECT_EQ(c.colorSpace, 0);
            EXPECT_EQ(c.components[0], 0xffff);
        }
    }
}

// The profile record belongs to the reader: a new module file clears the block, and the record
// must be released then, not lost (leak checker).
TEST(ProbeOutputReader, ProfileRecordReleasedWhenTheFileChanges)
{
    ProbeBlockReader r;
    char* record = static_cast<char*>(std::calloc(1, 1024));
    std::strcpy(record + 513, "/profiles/out.icc");
    r.raw().profileRecord = reinterpret_cast<uintptr_t>(record);
    NString engine, filename, space, intent, quality;
    bool bp = false, wp = false, bk = false, hi = false, lo = false, gc = false;
    EXPECT_TRUE(r.GetOutputProfile(engine, filename, space, intent, bp, wp, bk, hi, lo, quality,
                                   gc));
    EXPECT_EQ(std::string(filename.CStr()), "/profiles/out.icc");
    EXPECT_TRUE(bp);
    r.SetFileName(NPath("/modules/other.mod"));
    uint64_t after = r.raw().profileRecord;
    EXPECT_EQ(after, 0u);
    EXPECT_FALSE(r.GetOutputProfile(engine, filename, space, intent, bp, wp, bk, hi, lo, quality,
                                    gc));
}
