// QorTextTest.cpp (qorVips tests)

#include "QorOperations.h"
#include "QorTextFonts.h"
#include "QorVImage.h"

#include "ImageOpsSupport.h"
#include "VipsTestSupport.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangoft2.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>

namespace
{

// Renders marked-up text through qor_text and checks the resulting image against pango's own
// layout measurements, against other renderings and against the same text read in parts. The
// fixture registers one font file and makes a font map for each test; its helpers render to a
// plain grey picture or lay the same text out directly. The font map carries a resolution that
// both helpers may change, so the tests also cover how that shared state is followed, including
// from several threads. The remaining tests cover refusals, the package method, font registration
// and release of the map.
const char* const kTextDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// Shared by render and logicalOf, so that the measured layout and the rendered one use the same
// font and size.
const char* const kTextFont = "DejaVu Sans 20";

// A rendered text: its size and grey samples.
struct Picture
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    // Samples are stored row by row without padding, and the position isn't checked: x and y must
    // lie inside the picture.
    uint8_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// Ink columns of the rows first..last (first inked column, last inked column); -1, -1 for none.
std::pair<int, int> inkColumns(const Picture& p, int first, int last)
{
    // -1 stands for no ink yet. It also lets std::max work for right from the first hit, while
    // left needs its own test because std::min would keep the -1.
    int left = -1, right = -1;
    for (int y = first; y <= last; ++y)
        for (int x = 0; x < p.width; ++x)
            if (p.at(x, y) > 128) {
                left = left < 0 ? x : std::min(left, x);
                right = std::max(right, x);
            }
    return {left, right};
}

// Gives each test its own font map with the font already registered, and releases it afterwards.
class QorText : public LayerTest
{
protected:
    // The file is looked for first, so an absent font is reported as such and not as a failed
    // registration. The font is registered before the map is made.
    void SetUp() override
    {
        LayerTest::SetUp();
        ASSERT_TRUE(std::ifstream(kTextDejaVu).good()) << "fonts-dejavu-core is not installed";
        ASSERT_EQ(qor_text_addfontfile(qor_text_fcConfigGetCurrent(), kTextDejaVu), 0);
        map = qor_text_newfmap();
        ASSERT_NE(map, nullptr);
    }
    void TearDown() override
    {
        // This also runs when SetUp stopped early with map still null; the delete function accepts
        // an empty handle.
        qor_text_deletefmap(&map);
        LayerTest::TearDown();
    }

    // Uses one resolution for both axes. On failure it records the error and returns an empty
    // picture, so callers check for a positive size before they index into the samples.
    Picture render(const char* text, int width, int alignment, double dpi = 72.0)
    {
        ImagePtr out = partial();
        Picture p;
        if (qor_text(out.get(), text, kTextFont, width, alignment, dpi, dpi, map) != 0) {
            ADD_FAILURE() << takeError();
            return p;
        }
        p.width = out->Xsize;
        p.height = out->Ysize;
        p.pixels = samplesOf<uint8_t>(out.get());
        EXPECT_EQ(p.pixels.size(), size_t(p.width) * size_t(p.height));
        return p;
    }

    // The layout's logical extents, laid out here the same way the operation is asked to.
    PangoRectangle logicalOf(const char* text, int width, double dpi)
    {
        // This changes the fixture's shared map and not a copy, so a rendering that follows starts
        // from whatever resolution was set here.
        pango_ft2_font_map_set_resolution(PANGO_FT2_FONT_MAP(map), dpi, dpi);
        PangoContext* context = pango_font_map_create_context(PANGO_FONT_MAP(map));
        PangoLayout* layout = pango_layout_new(context);
        pango_layout_set_markup(layout, text, -1);
        PangoFontDescription* description = pango_font_description_from_string(kTextFont);
        pango_layout_set_font_description(layout, description);
        pango_font_description_free(description);
        // Pango takes widths in units of 1/1024 pixel: 400 pixels become 409600. A width of 0
        // leaves the layout unconstrained, with lines broken only at newlines.
        if (width > 0)
            pango_layout_set_width(layout, width * PANGO_SCALE);
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        // The extents were copied into a plain struct, so the layout and its context can be
        // released before returning.
        g_object_unref(layout);
        g_object_unref(context);
        return logical;
    }

    void* map = nullptr;
};

} // namespace

TEST_F(QorText, RefusesWhatCannotBeRendered)
{
    struct Case { const char* text; bool withMap; const char* error; };
    const Case cases[] = {
        {"<b>x", true, "invalid markup in text"},
        {"<b>x", false, "invalid markup in text"},      // markup is checked before the map
        {"a & b", true, "invalid markup in text"},
        {"x", false, "invalid font map"},
        {"", true, "no text to render"},
        {"<b></b>", true, "no text to render"},
        {nullptr, true, "no text to render"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        ImagePtr out = partial();
        EXPECT_EQ(qor_text(out.get(), c.text, kTextFont, 0, 0, 72, 72, c.withMap ? map : nullptr),
                  -1);
        // The whole error text is compared, so a refusal that leaves a second message behind fails
        // too.
        EXPECT_EQ(takeError(), std::string("qor_text: ") + c.error + "\n");
    }
    // A width whose pango units do not fit an int.
    ImagePtr out = partial();
    // G_MAXINT / 1024 is 2097151, the widest value that still fits. One more pixel gives 2097152 ·
    // 1024 = 2^31, one past the largest int.
    EXPECT_EQ(qor_text(out.get(), "x", kTextFont, G_MAXINT / PANGO_SCALE + 1, 0, 72, 72, map), -1);
    EXPECT_EQ(takeError(), "qor_text: width is too large\n");
}

TEST_F(QorText, ImageIsTheRoundedLogicalExtentsWithInkOnBlack)
{
    struct Case { const char* text; int width; double dpi; };
    const Case cases[] = {
        {"Hxg", 0, 72},
        {"Hxg", 0, 150},
        {"<b>Bold</b> and <i>italic</i>\nsecond line", 0, 96},
        {"centred in a box", 400, 72},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " at " << c.dpi);
        // The layout measured here sets no alignment although the operation is given 1; only the
        // width and height are compared, not the position.
        const PangoRectangle logical = logicalOf(c.text, c.width, c.dpi);
        ImagePtr out = partial();
        ASSERT_EQ(qor_text(out.get(), c.text, kTextFont, c.width, 1, c.dpi, c.dpi, map), 0)
            << takeError();
        // Adding half a pixel before the shift rounds to the nearest pixel: 1535 units give 2047
        // >> 10 = 1, and 1536 give 2048 >> 10 = 2.
        EXPECT_EQ(out->Xsize, (logical.width + 512) >> 10);
        EXPECT_EQ(out->Ysize, (logical.height + 512) >> 10);
        EXPECT_EQ(out->Bands, 1);
        EXPECT_EQ(out->BandFmt, VIPS_FORMAT_UCHAR);
        EXPECT_EQ(out->Coding, VIPS_CODING_NONE);
        EXPECT_EQ(out->Type, VIPS_INTERPRETATION_B_W);
        EXPECT_DOUBLE_EQ(out->Xres, 1.0);
        EXPECT_DOUBLE_EQ(out->Yres, 1.0);
        const std::vector<uint8_t> pixels = samplesOf<uint8_t>(out.get());
        ASSERT_EQ(pixels.size(), size_t(out->Xsize) * size_t(out->Ysize));
        // The top left sample shows the black ground, and the maximum shows that some ink reaches
        // full strength.
        EXPECT_EQ(pixels.front(), 0);
        EXPECT_EQ(*std::max_element(pixels.begin(), pixels.end()), 255);
    }
}

TEST_F(QorText, ResolutionScalesTheText)
{
    const Picture small = render("Sample", 0, 0, 72);
    const Picture large = render("Sample", 0, 0, 144);
    ASSERT_GT(small.width, 0);
    // The tolerance leaves room for rounding at each size, since twice a rounded width need not
    // equal the rounded double width.
    EXPECT_NEAR(large.width, 2 * small.width, 3);
    EXPECT_NEAR(large.height, 2 * small.height, 3);
}

TEST_F(QorText, AlignmentPlacesTheShorterLine)
{
    // A long top line and a short bottom one: the short line's ink moves with the alignment.
    const char* text = "WWWWWWWWWW\nii";
    const Picture left = render(text, 0, 0);
    const Picture centre = render(text, 0, 1);
    const Picture right = render(text, 0, 2);
    ASSERT_GT(left.height, 0);
    // Both lines use the same font, so the middle row parts the long line above from the short one
    // below.
    const int half = left.height / 2;
    const auto top = inkColumns(left, 0, half - 1);
    const auto l = inkColumns(left, half, left.height - 1);
    const auto c = inkColumns(centre, half, centre.height - 1);
    const auto r = inkColumns(right, half, right.height - 1);
    EXPECT_LE(l.second, left.width / 4);
    // Centring is judged by the middle of the ink: the short line's must match that of the long
    // line, within a pixel and a half.
    EXPECT_NEAR((c.first + c.second) / 2.0, (top.first + top.second) / 2.0, 1.5);
    EXPECT_GE(r.first, 3 * right.width / 4);
    // Alignment may move the line but not reshape it, so its ink stays equally wide.
    EXPECT_EQ(r.second - r.first, l.second - l.first);

    // Any other value, negative ones included, is right.
    for (int other : {-1, 3, 1000}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(render(text, 0, other).pixels, right.pixels);
    }
}

TEST_F(QorText, PositiveWidthShiftsTheTextIntoTheImage)
{
    // Centred in 400 pixels, the line starts far right of the layout's origin; the image holds
    // only its logical extents, with the ink drawn where the unconstrained layout draws it.
    const Picture free = render("Sample", 0, 1);
    const Picture boxed = render("Sample", 400, 1);
    ASSERT_GT(free.width, 0);
    EXPECT_LT(boxed.width, 400);
    // A box of 400 pixels doesn't widen the image; one pixel of difference is allowed for
    // rounding.
    EXPECT_NEAR(boxed.width, free.width, 1);
    const auto a = inkColumns(free, 0, free.height - 1);
    // Had the layout's offset inside the box been kept, the ink would lie far to the right or
    // outside the image altogether. Matching columns show that it was taken off.
    const auto b = inkColumns(boxed, 0, boxed.height - 1);
    EXPECT_NEAR(b.first, a.first, 1);
    EXPECT_NEAR(b.second, a.second, 1);
}

TEST_F(QorText, TheResolutionIsSetOnlyWhenItChanges)
{
    // Setting it empties the map's caches, which pango's own fontconfig thread may be reading.
    PangoFontMap* fontMap = PANGO_FONT_MAP(map);
    render("Sample", 0, 0, 96);
    // The serial is read after a first rendering at 96, so that the map already has this
    // resolution and the three repeats have nothing to change. Pango moves the serial on whenever
    // the font map changes.
    const guint serial = pango_font_map_get_serial(fontMap);
    for (int i = 0; i < 3; ++i)
        render("Sample", 0, 0, 96);
    EXPECT_EQ(pango_font_map_get_serial(fontMap), serial);
    const Picture large = render("Sample", 0, 0, 192);
    EXPECT_NE(pango_font_map_get_serial(fontMap), serial);
    // A resolution set on the map by someone else is noticed.
    pango_ft2_font_map_set_resolution(PANGO_FT2_FONT_MAP(map), 72, 72);
    // An operation that compared 192 only with the value it last used itself would skip the
    // setting and render at 72; equal pixels show that the map's actual state was taken into
    // account.
    EXPECT_EQ(render("Sample", 0, 0, 192).pixels, large.pixels);
}

TEST_F(QorText, ThreadsSharingOneFontMapRenderAsAlone)
{
    // Labels of one job at several resolutions, laid out on several workers through the job's
    // one font map while fonts are registered: each comes out as it does alone.
    const char* texts[] = {"Sample", "<b>Bold</b> text", "Hxg\nWq", "centred"};
    const double dpis[] = {72, 96, 150};
    // The references are rendered one at a time before any thread starts, and are only read
    // afterwards. They lie text by text with three resolutions each: text 2 at 150 is entry 2 · 3
    // + 2 = 8.
    std::vector<std::vector<uint8_t>> alone;
    for (const char* text : texts)
        for (double dpi : dpis)
            alone.push_back(render(text, 0, 1, dpi).pixels);
    // Each worker writes only to its own element, so the counters need no lock.
    std::vector<int> mismatches(4, 0), failures(4, 0);
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            for (int round = 0; round < 30; ++round) {
                // The workers step through the resolutions out of phase: in round 0 they take
                // entries 0, 1, 2 and 0. The shared map is thus asked for different resolutions at
                // about the same time.
                const size_t d = size_t(round + k) % 3;
                ImagePtr out(vips_image_new());
                if (qor_text(out.get(), texts[k], kTextFont, 0, 1, dpis[d], dpis[d], map) != 0) {
                    ++failures[size_t(k)];
                    continue;
                }
                size_t size = 0;
                void* mem = vips_image_write_to_memory(out.get(), &size);
                const auto* bytes = static_cast<const uint8_t*>(mem);
                // A null buffer counts as a mismatch, and the test for it comes first so that no
                // vector is built from a null pointer.
                if (!mem || std::vector<uint8_t>(bytes, bytes + size) != alone[size_t(k) * 3 + d])
                    ++mismatches[size_t(k)];
                g_free(mem);
            }
        });
    // A fifth thread registers the same font again and again, changing the font configuration
    // while the others lay out text.
    threads.emplace_back([&] {
        for (int round = 0; round < 10; ++round)
            qor_text_addfontfile(qor_text_fcConfigGetCurrent(), kTextDejaVu);
    });
    for (std::thread& t : threads)
        t.join();
    // The counters are read only after every thread has been joined. Clearing the error buffer
    // keeps errors of this test from showing up in a later one.
    vips_error_clear();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST_F(QorText, RegionsCopyTheRenderedBitmap)
{
    // A tall image read as small tiles by several workers and at once must agree.
    std::string text;
    // Forty lines make the image tall enough for the 17-row part below to fit into its lower half.
    for (int i = 0; i < 40; ++i)
        text += "line " + std::to_string(i) + " of the text\n";
    ImagePtr out = partial();
    ASSERT_EQ(qor_text(out.get(), text.c_str(), kTextFont, 0, 0, 72, 72, map), 0) << takeError();
    const std::vector<uint8_t> whole = samplesOf<uint8_t>(out.get());
    ASSERT_EQ(whole.size(), size_t(out->Xsize) * size_t(out->Ysize));
    // The part starts away from the left and top edges, so a copy that forgot either offset would
    // give wrong samples.
    VipsRect part = {out->Xsize / 3, out->Ysize / 2, out->Xsize / 3, 17};
    VipsRegion* region = vips_region_new(out.get());
    ASSERT_EQ(vips_region_prepare(region, &part), 0) << takeError();
    for (int y = 0; y < part.height; ++y)
        for (int x = 0; x < part.width; ++x)
            ASSERT_EQ(*VIPS_REGION_ADDR(region, part.left + x, part.top + y),
                      whole[size_t(part.top + y) * out->Xsize + size_t(part.left + x)]);
    // The region refers to the image, so it is released before the image goes out of scope.
    g_object_unref(region);
}

TEST_F(QorText, MethodRendersThroughThePackage)
{
    const Picture direct = render("Sample", 0, 0);
    // The method takes non-const strings, hence the casts. Only the sizes are compared here; the
    // samples themselves are covered by the tests of the operation.
    const QorVImage image = QorVImage::qorText(const_cast<char*>("Sample"),
                                               const_cast<char*>(kTextFont), 0, 0, 72, 72, map);
    EXPECT_EQ(image.Xsize(), direct.width);
    EXPECT_EQ(image.Ysize(), direct.height);
}

TEST_F(QorText, FontFilesAreAddedAndCleared)
{
    TempFolder folder;
    const std::string notAFont = folder.path("notes.ttf");
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the file is offered as a font.
    std::ofstream(notAFont) << "not a font\n";
    void* config = qor_text_fcConfigGetCurrent();
    ASSERT_EQ(config, FcConfigGetCurrent());

    struct Case { const char* file; int result; };
    const Case cases[] = {
        {kTextDejaVu, 0},
        {notAFont.c_str(), -1},
        {"/nonexistent/font.ttf", -1},
        {nullptr, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "(null)");
        EXPECT_EQ(qor_text_addfontfile(config, c.file), c.result);
    }
    // The application set holds fonts added by the program, apart from those the system
    // configuration supplies.
    FcFontSet* added = FcConfigGetFonts(static_cast<FcConfig*>(config), FcSetApplication);
    ASSERT_NE(added, nullptr);
    // SetUp has registered the same file already, so the exact number isn't fixed.
    EXPECT_GE(added->nfont, 1);

    // The current configuration is shared by the whole process. Emptying it doesn't harm later
    // tests of this fixture, because SetUp registers the font again.
    qor_text_fcConfigFontClear(config);
    added = FcConfigGetFonts(static_cast<FcConfig*>(config), FcSetApplication);
    // Fontconfig may give either no set at all or an empty one when nothing is registered.
    EXPECT_TRUE(added == nullptr || added->nfont == 0);
}

TEST_F(QorText, DeletingTheFontMapClearsTheHandle)
{
    void* other = qor_text_newfmap();
    ASSERT_TRUE(G_TYPE_CHECK_INSTANCE_TYPE(other, PANGO_TYPE_FT2_FONT_MAP));
    GWeakRef weak;
    // A weak reference doesn't keep the map alive and reads as null once the object is gone, so it
    // can show the release without touching freed memory.
    g_weak_ref_init(&weak, other);
    qor_text_deletefmap(&other);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(g_weak_ref_get(&weak), nullptr);     // the only reference was released
    g_weak_ref_clear(&weak);
    qor_text_deletefmap(&other);                    // an empty handle is left alone
    qor_text_deletefmap(nullptr);
}
