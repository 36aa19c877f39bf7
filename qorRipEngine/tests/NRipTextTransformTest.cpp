// NRipTextTransformTest.cpp (qorRipEngine tests)

#include "NRipTextTransform.h"

#include "MarksTestSupport.h"
#include "NRipUtils.h"

#include "NPath.h"
#include "qorCMM.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <unistd.h>

using NRipTextTransformTest = MarkTest;

namespace
{

// The last argument picks the attribute set: 1 is the working copy that Refactor fills, 0 the
// attributes as loaded.
NString working(NRipBaseObject& t, const char* key)
{
    NString value;
    t.AttributeForKey(key, value, 1);
    return value;
}

// Takes the place of the installed-font finder and answers with an empty path, as if the system
// had no font.
NPath noInstalledFont()
{
    return NPath();
}

} // namespace

TEST_F(NRipTextTransformTest, RefactorWritesThePinnedFontsNames)
{
    // The element names Arial, but its fontID pins another font. Refactor writes that font's
    // family and face into the working copy, over the name given.
    auto t = scene.add<NRipTextTransform>(R"(<Text value="x" fontID="5" fontname="Arial"/>)");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(scene.refactored, 0);
    EXPECT_EQ(working(*t, "fontname").Data(4), "DejaVu Sans");
    EXPECT_EQ(working(*t, "fontface").Data(4), "Book");
    // A second refactor keeps the first one's working copy.
    t->SetAttributeForKey("fontname", "Changed", 1);
    // Had the names been written again, "Changed" would have turned back into "DejaVu Sans".
    EXPECT_EQ(t->Refactor(0, nullptr), 0);
    EXPECT_EQ(working(*t, "fontname").Data(4), "Changed");
}

TEST_F(NRipTextTransformTest, RefactorFailures)
{
    // No font is registered under ID 7, and the report names the ID. The scene keeps the result of
    // the refactor in refactored.
    auto unknown = scene.add<NRipTextTransform>(R"(<Text value="x" fontID="7"/>)");
    EXPECT_EQ(scene.refactored, -1);
    EXPECT_EQ(handler.reports,
              std::vector<std::string>{"Text transformation error: Can't load font sourceID 7"});
    handler.reports.clear();

    // Without the manager and placed object above it: -1, nothing reported.
    std::unique_ptr<NRipTextTransform> loose(
        loadedTransform<NRipTextTransform>(R"(<Text value="x"/>)"));
    EXPECT_EQ(loose, nullptr);
    EXPECT_TRUE(handler.reports.empty());

    // No default font anywhere.
    char pattern[] = "/tmp/qorMarksTmpXXXXXX";
    // A new, empty temporary directory, so that no file left by an earlier run can supply the
    // default font. mkdtemp writes the final name into pattern, which therefore has to be an array
    // and not a literal.
    const std::string empty = mkdtemp(pattern);
    const char* previous = getenv("TMPDIR");
    // The old value is copied because setenv may invalidate the pointer that getenv returned.
    const std::string saved = previous ? previous : "";
    setenv("TMPDIR", (empty + "/").c_str(), 1);
    // Three sources of a default font are closed before the transform is added: the one that was
    // set, the installed fonts and the temporary directory. With one of them open, Refactor could
    // still find a font and succeed.
    NRipUtils::_setDefaultFontSource(NPath());
    auto finder = NRipUtils::sInstalledFontFinder;
    NRipUtils::sInstalledFontFinder = &noInstalledFont;
    auto fallback = scene.add<NRipTextTransform>(R"(<Text value="x"/>)");
    // The finder and TMPDIR belong to the whole process, so they are put back before the checks,
    // and a failing check cannot leave later tests without them.
    NRipUtils::sInstalledFontFinder = finder;
    if (previous)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    // rmdir removes only empty directories, so the per-user directory inside has to go before the
    // one around it.
    rmdir((empty + "/qorRipEngine-" + std::to_string(geteuid())).c_str());
    rmdir(empty.c_str());
    EXPECT_EQ(scene.refactored, -1);
    EXPECT_EQ(handler.reports,
              std::vector<std::string>{"Text transformation error: Default font not found"});
    handler.reports.clear();
}

TEST_F(NRipTextTransformTest, PlacesTheLabelInTheObject)
{
    struct Case
    {
        const char* attributes;
        double dpi;
        double scale;
        const char* left; // replaces "left" in the working copy when set
        std::vector<int> box;   // of the dark label in the output
        std::vector<int> size;  // of the output
        int width;              // the box width the operation got
        double dpiX;
    };
    // The recording operation draws 8 by 10 pixels per character at any resolution. The default
    // width of 500 points at 300 ppi is 2083 px. Six characters are 48 px, so in a box of 200 they
    // start at 76 when centred and at 152 when set right. At scale 0.5 the 5 points from the top
    // become 2.5, rounded to 3, and the width becomes 250. A start at -16 leaves 16 of 32 px, and
    // one at 390 needs 390 + 32 = 422 columns.
    const Case cases[] = {
        // 10 mm at 300 ppi: 118 px.
        {R"(left="10mm" top="10mm" value="abcd")", 300, 1, nullptr, {118, 118, 32, 10},
         {400, 400}, 2083, 300},
        {R"(alignment="center" maxwidth="200pt" value="abcdef")", 72, 1, nullptr,
         {100 - 24, 0, 48, 10}, {400, 400}, 200, 72},
        {R"(alignment="RIGHT" maxwidth="200pt" value="abcdef")", 72, 1, nullptr,
         {200 - 48, 0, 48, 10}, {400, 400}, 200, 72},
        {R"(top="5pt" value="abcd")", 72, 0.5, nullptr, {0, 3, 32, 10}, {400, 400}, 250,
         72 * 0.5 * 0.98},
        // A negative position cuts the label; one past the edge grows the canvas.
        {R"(value="abcd")", 72, 1, "-16pt", {0, 0, 16, 10}, {400, 400}, 500, 72},
        {R"(left="390pt" value="abcd")", 72, 1, nullptr, {390, 0, 32, 10}, {422, 400}, 500, 72},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        ShadowText::calls().clear();
        scene.object.resolutionX = scene.object.resolutionY = c.dpi;
        scene.object.SetGlobalMatrix(QorVTransform(c.scale, 0, 0, c.scale, 0, 0));
        auto t = scene.add<NRipTextTransform>(std::string("<Text fontID=\"5\" ") + c.attributes +
                                              "/>");
        ASSERT_NE(t, nullptr);
        // Written after the scene has refactored the transform, so the value reaches Link
        // directly, without passing through loading or Refactor.
        if (c.left)
            t->SetAttributeForKey("left", c.left, 1);
        const QorVImage in = flatImage(400, 400, 1, 255, VIPS_INTERPRETATION_B_W, c.dpi);
        QorVImage out;
        ASSERT_EQ(t->Link(in, out), 0);
        EXPECT_EQ(boxOf(out, 0), c.box);
        EXPECT_EQ((std::vector<int>{out.Xsize(), out.Ysize()}), c.size);
        ASSERT_EQ(ShadowText::calls().size(), 1u);
        const TextCall& call = ShadowText::calls()[0];
        EXPECT_EQ(call.width, c.width);
        // The scale of the object reaches the text through its resolution: 72 * 0.5 * 0.98 = 35.28
        // in the scaled case. The tolerance allows for floating-point products.
        EXPECT_NEAR(call.dpiX, c.dpiX, 1e-9);
        // In a Pango font description the comma ends the list of families, so "Book" is read as
        // the style and not as part of the family name.
        EXPECT_EQ(call.font, "DejaVu Sans, Book 12");
        EXPECT_TRUE(call.fontMap);
    }
    scene.object.SetGlobalMatrix(QorVTransform());
}

TEST_F(NRipTextTransformTest, TextReachesTheOperationAsMarkup)
{
    struct Case
    {
        // This goes into an XML attribute, so the XML parser decodes it once before the transform
        // sees it. Each "&amp;" in the literal is a plain "&" in the value.
        const char* value;
        const char* recorded; // null: no call, the input comes back
    };
    // What the transform passes on has to be valid markup, since Pango refuses the whole text for
    // one bad reference. "AT&T;" looks like a reference but T is no known name, so its "&" is
    // escaped. The numeric cases sit at the edges: #x10FFFF is the last Unicode value and stays,
    // #1114112 is one higher and is escaped, and the 20-digit number does not fit 64 bits.
    const Case cases[] = {
        // The XML texts: the values are "a&b" and "<b>x</b>".
        {"a&amp;b", "a&amp;b"},
        {"&lt;b&gt;x&lt;/b&gt;", "<b>x</b>"},
        // References carry a "<" as text; an "&" that starts none is escaped.
        {"a &amp;lt; b &amp;#60; &amp;#x3c;", "a &lt; b &#60; &#x3c;"},
        {"&amp;amp; &amp; &amp;x &amp;#; &amp;;", "&amp; &amp; &amp;x &amp;#; &amp;;"},
        // A reference the markup parser refuses is text: unknown names, NUL, surrogates and
        // values beyond Unicode.
        {"AT&amp;T; &amp;nbsp; &amp;#0; &amp;#xD800; &amp;#1114112; &amp;#99999999999999999999;",
         "AT&amp;T; &amp;nbsp; &amp;#0; &amp;#xD800; &amp;#1114112; &amp;#99999999999999999999;"},
        {"&amp;quot;&amp;apos;&amp;gt;&amp;#x10FFFF;", "&quot;&apos;&gt;&#x10FFFF;"},
        // XML writes a hexadecimal reference with a lower-case x only.
        {"&amp;#X41; &amp;#x41;", "&amp;#X41; &#x41;"},
        {"", nullptr},
    };
    const QorVImage in = flatImage(40, 20, 1, 255, VIPS_INTERPRETATION_B_W);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ShadowText::calls().clear();
        auto t = scene.add<NRipTextTransform>(std::string("<Text fontID=\"5\" value=\"") +
                                              c.value + "\"/>");
        ASSERT_NE(t, nullptr);
        QorVImage out;
        ASSERT_EQ(t->Link(in, out), 0);
        if (!c.recorded) {
            EXPECT_TRUE(ShadowText::calls().empty());
            // Unlike an empty label in a Rule, an empty text succeeds: Link returns 0 and hands
            // back the input image itself.
            EXPECT_EQ(out.image(), in.image());
            continue;
        }
        ASSERT_EQ(ShadowText::calls().size(), 1u);
        EXPECT_EQ(ShadowText::calls()[0].text, c.recorded);
    }
}

TEST_F(NRipTextTransformTest, LabelFollowsTheInputsSpaceAndDepth)
{
    qorCMMProfile cmyk = qorCMM_LockProfile(qorCMM_LoadStandardProfile(7), 1);
    ASSERT_NE(cmyk, nullptr);
    // Only the checksum is needed, so the profile is closed at once; the image below refers to the
    // profile by this number.
    const int checksum = int(qorCMM_ChecksumProfile(cmyk));
    qorCMM_CloseProfile(&cmyk);

    QorVImage tagged = typedImage(std::vector<uint16_t>(20 * 20 * 4, 65535), 20, 20, 4,
                                  VIPS_INTERPRETATION_CMYK);
    // libvips images can be shared, so the checksum is attached to a copy and not to the image it
    // came from.
    tagged = tagged.copy_set(VIPS_INTERPRETATION_CMYK, tagged.Xres(), tagged.Yres(), 0, 0);
    vips_image_set_int(tagged.image(), "qor-icc-checksum", checksum);
    struct Case
    {
        const char* name;
        QorVImage in;
        const char* invert;
        int bands;
        VipsBandFormat format;
    };
    const Case cases[] = {
        {"16-bit CMYK through its profile", tagged, "no", 4, VIPS_FORMAT_USHORT},
        {"six-band multiband", flatImage(20, 20, 6, 255, VIPS_INTERPRETATION_MULTIBAND), "no", 6,
         VIPS_FORMAT_UCHAR},
        {"grey, light on dark", flatImage(20, 20, 1, 0, VIPS_INTERPRETATION_B_W), "yes", 1,
         VIPS_FORMAT_UCHAR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = scene.add<NRipTextTransform>(std::string("<Text fontID=\"5\" value=\"ab\" "
                                                          "invert=\"") + c.invert + "\"/>");
        ASSERT_NE(t, nullptr);
        QorVImage out;
        ASSERT_EQ(t->Link(c.in, out), 0);
        EXPECT_EQ(out.Bands(), c.bands);
        EXPECT_EQ(int(out.BandFmt()), int(c.format));
        EXPECT_EQ(out.Type(), c.in.Type());
        const std::vector<unsigned char> before = pixelsOf(c.in), after = pixelsOf(out);
        ASSERT_EQ(after.size(), before.size());
        // The label (16 x 10 at the origin) differs from the ground; every band the same.
        const size_t pixel = after.size() / (20 * 20);
        EXPECT_NE(after[0], before[0]);
        // Column 5 of row 15 lies below the label, which is 10 rows high, so the ground there must
        // be unchanged.
        EXPECT_EQ(after[(20 * 15 + 5) * pixel], before[(20 * 15 + 5) * pixel]);
        if (c.bands == 6) {
            for (int b = 1; b < 6; ++b)
                EXPECT_EQ(after[size_t(b)], after[0]);
        }
        if (*c.invert == 'y') {
            // The ground is 0 here, so an inverted label has to show as white in its first pixel.
            EXPECT_EQ(after[0], 255);
        }
    }
}

// With the layer's own operation and DejaVu Sans, the label's ink lies inside its box: from the
// position to the maximum width, one line high.
TEST_F(NRipTextTransformTest, RealOperationKeepsTheInkInsideTheBox)
{
    // Withdrawing the recording operation lets the real one draw. The empty call list checked
    // after Link proves that the recorder took no part.
    shadow.withdraw();
    ShadowText::calls().clear();
    scene.object.resolutionX = scene.object.resolutionY = 300;
    auto t = scene.add<NRipTextTransform>(
        R"(<Text fontID="5" left="10mm" top="10mm" maxwidth="100pt" value="Abgj 123"/>)");
    ASSERT_NE(t, nullptr);
    const QorVImage in = flatImage(800, 400, 1, 255, VIPS_INTERPRETATION_B_W, 300);
    QorVImage out;
    ASSERT_EQ(t->Link(in, out), 0) << vips_error_buffer();
    ASSERT_EQ(out.Xsize(), 800);
    EXPECT_TRUE(ShadowText::calls().empty());
    const std::vector<unsigned char> pixels = pixelsOf(out);
    const int w = out.Xsize(), h = out.Ysize(), bands = out.Bands();
    // The bounds start inside out, so the first dark pixel sets all four. If there is none, x1
    // stays -1 and the check after the loop stops the test.
    int x0 = w, y0 = h, x1 = -1, y1 = -1;
    // Only the first band is read, and values under 128 count as ink, so the faint edges of
    // smoothed glyphs do not widen the box.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (pixels[(size_t(y) * w + x) * bands] < 128) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
    ASSERT_GE(x1, 0) << "no ink";
    // 10 mm at 300 ppi is 118 px; 100 pt is 417 px; a 12-point line is 50 px.
    EXPECT_GE(x0, 118);
    EXPECT_GE(y0, 118);
    EXPECT_LT(x1, 118 + 417);
    // The bound of 80 leaves 30 px beyond the nominal line of 50, as the exact ink height depends
    // on the font's own metrics.
    EXPECT_LT(y1, 118 + 80);
    EXPECT_GT(x1 - x0, 100) << x0 << "," << y0 << " " << x1 << "," << y1;  // eight characters
}
