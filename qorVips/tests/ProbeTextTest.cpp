// ProbeTextTest.cpp (qorVips tests)
// The text operation read from outside: hostile arguments, the bitmap against pango's own
// rendering of the same layout, ink kept inside the image, and libvips' text operation as a
// second opinion on the size of the ink.

#include "QorOperations.h"
#include "QorTextFonts.h"

#include "ImageOpsSupport.h"
#include "VipsTestSupport.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangoft2.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace
{

const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kFont = "DejaVu Sans 20";

struct Bitmap
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    uint8_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    long ink() const { return std::accumulate(pixels.begin(), pixels.end(), 0L); }
};

// Ink bounds (left, top, right, bottom, inclusive) of samples above 0; all -1 for none.
struct Bounds { int left = -1, top = -1, right = -1, bottom = -1; };
Bounds inkBounds(const Bitmap& b)
{
    Bounds r;
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x)
            if (b.at(x, y) > 0) {
                r.left = r.left < 0 ? x : std::min(r.left, x);
                r.top = r.top < 0 ? y : r.top;
                r.right = std::max(r.right, x);
                r.bottom = y;
            }
    return r;
}

class ProbeText : public LayerTest
{
protected:
    void SetUp() override
    {
        LayerTest::SetUp();
        ASSERT_TRUE(std::ifstream(kDejaVu).good()) << "fonts-dejavu-core is not installed";
        ASSERT_EQ(qor_text_addfontfile(qor_text_fcConfigGetCurrent(), kDejaVu), 0);
        map = qor_text_newfmap();
        ASSERT_NE(map, nullptr);
    }
    void TearDown() override
    {
        qor_text_deletefmap(&map);
        LayerTest::TearDown();
    }

    // qor_text's image; width 0 and an error text in `error` when it fails.
    Bitmap render(const char* text, const char* font, int width, int alignment, double dpiX,
                  double dpiY, std::string* error = nullptr)
    {
        ImagePtr out = partial();
        Bitmap b;
        if (qor_text(out.get(), text, font, width, alignment, dpiX, dpiY, map) != 0) {
            const std::string e = takeError();
            if (error)
                *error = e;
            else
                ADD_FAILURE() << e;
            return b;
        }
        EXPECT_EQ(out->Bands, 1);
        EXPECT_EQ(out->BandFmt, VIPS_FORMAT_UCHAR);
        EXPECT_EQ(out->Type, VIPS_INTERPRETATION_B_W);
        b.width = out->Xsize;
        b.height = out->Ysize;
        b.pixels = samplesOf<uint8_t>(out.get());
        EXPECT_EQ(b.pixels.size(), size_t(b.width) * size_t(b.height));
        return b;
    }
    Bitmap render(const char* text, int width = 0, int alignment = 0, double dpi = 72)
    {
        return render(text, kFont, width, alignment, dpi, dpi);
    }

    // The same layout rendered by pango alone into a bitmap with `margin` pixels on every
    // side, at the place the text operation draws it; also the layout's logical rectangle.
    Bitmap reference(const char* text, int width, int alignment, double dpi, int margin,
                     PangoRectangle* logicalOut = nullptr)
    {
        pango_ft2_font_map_set_resolution(PANGO_FT2_FONT_MAP(map), dpi, dpi);
        PangoContext* context = pango_font_map_create_context(PANGO_FONT_MAP(map));
        PangoLayout* layout = pango_layout_new(context);
        pango_layout_set_markup(layout, text, -1);
        PangoFontDescription* description = pango_font_description_from_string(kFont);
        pango_layout_set_font_description(layout, description);
        pango_font_description_free(description);
        if (width > 0)
            pango_layout_set_width(layout, width * PANGO_SCALE);
        pango_layout_set_alignment(layout, PangoAlignment(alignment));
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        if (logicalOut)
            *logicalOut = logical;
        Bitmap b;
        b.width = ((logical.width + 512) >> 10) + 2 * margin;
        b.height = ((logical.height + 512) >> 10) + 2 * margin;
        const int pitch = (b.width + 3) & ~3;
        std::vector<uint8_t> buffer(size_t(pitch) * size_t(b.height), 0);
        FT_Bitmap ft{};
        ft.rows = unsigned(b.height);
        ft.width = unsigned(b.width);
        ft.pitch = pitch;
        ft.buffer = buffer.data();
        ft.num_grays = 256;
        ft.pixel_mode = FT_PIXEL_MODE_GRAY;
        const int dx = width > 0 ? -((logical.x + 512) >> 10) : 0;
        const int dy = width > 0 ? -((logical.y + 512) >> 10) : 0;
        pango_ft2_render_layout(&ft, layout, margin + dx, margin + dy);
        g_object_unref(layout);
        g_object_unref(context);
        for (int y = 0; y < b.height; ++y)
            b.pixels.insert(b.pixels.end(), buffer.begin() + size_t(y) * size_t(pitch),
                            buffer.begin() + size_t(y) * size_t(pitch) + size_t(b.width));
        return b;
    }

    // The inside of a reference with margin `m`: what the operation's image should hold.
    static Bitmap inner(const Bitmap& r, int m)
    {
        Bitmap b;
        b.width = r.width - 2 * m;
        b.height = r.height - 2 * m;
        for (int y = 0; y < b.height; ++y)
            for (int x = 0; x < b.width; ++x)
                b.pixels.push_back(r.at(x + m, y + m));
        return b;
    }

    void* map = nullptr;
};

} // namespace

TEST_F(ProbeText, HostileTextAndArgumentsAreRefusedWithTheirText)
{
    struct Case { const char* text; int width; const char* error; };
    const Case cases[] = {
        {"\xff\xfe broken UTF-8", 0, "invalid markup in text"},
        {"<span foo=\"1\">x</span>", 0, "invalid markup in text"},
        {"<b>x</i>", 0, "invalid markup in text"},
        {"x &nosuch; y", 0, "invalid markup in text"},
        {"\n", 0, "no text to render"},
        {"<span size=\"1\"></span>", 0, "no text to render"},
        {"x", INT_MAX, "width is too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ImagePtr out = partial();
        EXPECT_EQ(qor_text(out.get(), c.text, kFont, c.width, 0, 72, 72, map), -1);
        EXPECT_EQ(takeError(), std::string("qor_text: ") + c.error + "\n");
    }
}

TEST_F(ProbeText, BitmapIsPangosOwnRenderingOfTheLayout)
{
    // Widths that are not multiples of 4 exercise the bitmap's row padding.
    struct Case { const char* text; int width; int alignment; double dpi; };
    const Case cases[] = {
        {"Hxg", 0, 0, 72},
        {"A", 0, 0, 37},
        // Ink beyond the logical box (the italic f's overhang, the j's left hook) is cut
        // off, as the image is the logical box drawn at its origin.
        {"<i>f</i>", 0, 0, 72},
        {"j", 0, 0, 72},
        {"<b>Bold</b> &amp; <i>it</i>\nline two", 0, 0, 96},
        {"centred in a box", 301, 1, 72},
        {"right in a box", 257, 2, 72},
        {"wrapped words that do not fit in the box at all", 123, 0, 72},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " width " << c.width);
        const Bitmap got = render(c.text, c.width, c.alignment, c.dpi);
        const Bitmap want = inner(reference(c.text, c.width, c.alignment, c.dpi, 0), 0);
        ASSERT_EQ(got.width, want.width);
        ASSERT_EQ(got.height, want.height);
        EXPECT_EQ(got.pixels, want.pixels);
    }
}

TEST_F(ProbeText, UprightInkStaysInsideTheImage)
{
    // Rendered with a wide margin, the ink outside the image's area is what the image lost.
    struct Case { const char* text; int width; int alignment; };
    const Case cases[] = {
        {"Hxg Wq", 0, 0}, {"Hxg Wq", 400, 1}, {"Hxg Wq", 400, 2}, {"Hxg\nWq", 0, 1},
        {"wrapped words in a narrow box", 90, 0},
    };
    const int margin = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " width " << c.width);
        const Bitmap got = render(c.text, c.width, c.alignment, 72);
        const Bitmap padded = reference(c.text, c.width, c.alignment, 72, margin);
        const Bitmap inside = inner(padded, margin);
        EXPECT_EQ(padded.ink(), inside.ink()) << "ink falls outside the logical extents";
        EXPECT_EQ(got.ink(), padded.ink());
        const Bounds b = inkBounds(got);
        ASSERT_GE(b.left, 0);
        if (c.width > 0)
            EXPECT_LE(got.width, c.width);
    }
}

TEST_F(ProbeText, WidthsAlignmentsAndResolutions)
{
    const Bitmap free = render("Sample", 0, 0);
    ASSERT_GT(free.width, 0);
    // Widths of 0 or less set no layout width.
    for (int width : {-1, -1000, INT_MIN}) {
        SCOPED_TRACE(width);
        EXPECT_EQ(render("Sample", width, 0).pixels, free.pixels);
    }
    // Any alignment outside 0..2 is right.
    const Bitmap right = render("Sample", 500, 2);
    for (int alignment : {-1, 3, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(alignment);
        EXPECT_EQ(render("Sample", 500, alignment).pixels, right.pixels);
    }
    // The largest width whose pango units fit: right alignment still brings the ink home.
    const Bitmap far = render("Sample", INT_MAX / PANGO_SCALE, 2);
    ASSERT_GT(far.width, 0);
    EXPECT_NEAR(far.width, free.width, 1);
    const Bounds a = inkBounds(free), b = inkBounds(far);
    EXPECT_NEAR(b.left, a.left, 1);
    EXPECT_NEAR(b.right, a.right, 1);

    // Both resolutions reach the font map. Pango's FreeType map sizes fonts by the vertical
    // one: a doubled vertical resolution doubles the text both ways, a doubled horizontal one
    // leaves it as it is.
    const Bitmap tall = render("Sample", kFont, 0, 0, 72, 144);
    const Bitmap wide = render("Sample", kFont, 0, 0, 144, 72);
    EXPECT_NEAR(tall.height, 2 * free.height, 3);
    EXPECT_NEAR(tall.width, 2 * free.width, 4);
    EXPECT_EQ(wide.pixels, free.pixels);
}

TEST_F(ProbeText, ResolutionsOfNoSizeOrAbsurdSizeFailCleanly)
{
    // No resolution, a negative one or one beyond any page: the operation either renders an
    // image of the text's size or fails with a message; it must neither crash nor succeed
    // with an empty image.
    struct Case { double dpiX, dpiY; };
    const Case cases[] = {{0, 0},      {-72, -72},  {0, 72},   {72, -1},
                          {1e-3, 1e-3}, {1e9, 1e9}, {2e4, 2e4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dpiX << " x " << c.dpiY);
        ImagePtr out = partial();
        const int result = qor_text(out.get(), "Hx", kFont, 0, 0, c.dpiX, c.dpiY, map);
        const std::string error = takeError();
        if (result == 0) {
            EXPECT_GT(out->Xsize, 0);
            EXPECT_GT(out->Ysize, 0);
            EXPECT_EQ(samplesOf<uint8_t>(out.get()).size(),
                      size_t(out->Xsize) * size_t(out->Ysize));
        }
        else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(error.rfind("qor_text: ", 0), 0u) << error;
        }
    }
}

TEST_F(ProbeText, FontsTextsAndMapsOfEveryKind)
{
    // Adding the same file again is accepted and changes nothing of the rendering.
    const Bitmap before = render("Sample");
    void* config = qor_text_fcConfigGetCurrent();
    EXPECT_EQ(qor_text_addfontfile(config, kDejaVu), 0);
    EXPECT_EQ(qor_text_addfontfile(config, kDejaVu), 0);
    EXPECT_EQ(render("Sample").pixels, before.pixels);

    // No font, an empty font or an unknown family: fontconfig's fallback draws the text.
    for (const char* font : {static_cast<const char*>(nullptr), "", "No Such Family 20"}) {
        SCOPED_TRACE(font ? font : "(null)");
        const Bitmap b = render("Sample", font, 0, 0, 72, 72);
        EXPECT_GT(b.width, 0);
        EXPECT_GT(b.ink(), 0);
    }

    // A long line and the same words wrapped into a box.
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "word" + std::to_string(i) + " ";
    const Bitmap line = render(text.c_str());
    EXPECT_GT(line.width, 2000 * 40);
    const Bitmap box = render(text.c_str(), 600, 0);
    EXPECT_LE(box.width, 600);
    EXPECT_GT(box.height, 100 * line.height);

    // Two maps side by side render alike; deleting one leaves the other working.
    void* other = qor_text_newfmap();
    ImagePtr out = partial();
    ASSERT_EQ(qor_text(out.get(), "Sample", kFont, 0, 0, 72, 72, other), 0) << takeError();
    qor_text_deletefmap(&other);
    EXPECT_EQ(samplesOf<uint8_t>(out.get()), before.pixels);
    EXPECT_EQ(render("Sample").pixels, before.pixels);
}

TEST_F(ProbeText, InkAgreesWithLibvipsOwnTextOperation)
{
    // libvips draws through cairo and crops to the ink; the ink of our image, at the same
    // font and resolution, has the same size within hinting differences. The font is the
    // system's, found by name: libvips 8.14 keeps a "fontfile" name in a table after freeing
    // it, and a later call with one reads freed memory.
    for (const char* text : {"Hxg", "Sample text", "WWW\nii"}) {
        SCOPED_TRACE(text);
        const Bitmap ours = render(text, kFont, 0, 0, 72, 72);
        VipsImage* theirs = nullptr;
        ASSERT_EQ(vips_text(&theirs, text, "font", kFont, "dpi", 72, nullptr),
                  0)
            << takeError();
        const ImagePtr held(theirs);
        const Bounds b = inkBounds(ours);
        ASSERT_GE(b.left, 0);
        EXPECT_NEAR(b.right - b.left + 1, theirs->Xsize, 3);
        EXPECT_NEAR(b.bottom - b.top + 1, theirs->Ysize, 3);
    }
}

TEST_F(ProbeText, JobsOnSeveralThreadsRenderWithTheirOwnFontMaps)
{
    // Each render engine (or parentless job) keeps a font map of its own; engines run on
    // threads of their own and lay text out at the same time. Every rendering must come out
    // as it does alone.
    const char* texts[] = {"Sample", "<b>Bold</b> text", "Hxg\nWq", "centred"};
    std::vector<std::vector<uint8_t>> alone;
    for (const char* text : texts)
        alone.push_back(render(text, 0, 1, 72).pixels);
    std::vector<int> mismatches(4, 0), failures(4, 0);
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            void* own = qor_text_newfmap();
            for (int round = 0; round < 25; ++round) {
                ImagePtr out(vips_image_new());
                if (qor_text(out.get(), texts[k], kFont, 0, 1, 72, 72, own) != 0) {
                    ++failures[size_t(k)];
                    continue;
                }
                size_t size = 0;
                void* mem = vips_image_write_to_memory(out.get(), &size);
                const auto* bytes = static_cast<const uint8_t*>(mem);
                if (!mem || std::vector<uint8_t>(bytes, bytes + size) != alone[size_t(k)])
                    ++mismatches[size_t(k)];
                g_free(mem);
            }
            qor_text_deletefmap(&own);
        });
    for (std::thread& t : threads)
        t.join();
    vips_error_clear();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}
