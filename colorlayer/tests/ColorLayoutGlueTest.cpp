// ColorLayoutGlueTest.cpp (qorOlderLayer tests)
// The colour-layout holders and their plain functions: layout files read once, the sheet laid
// out for a coloration, bands of the sheet and of its mask rendered and read back pixel by
// pixel, offscreens copied upright, and the image operation drawing the sheet through them.

#include "qorColorLayoutGlue.h"

#include "BandFixture.h"
#include "CColoration.h"
#include "CColorationItem.h"
#include "CLayout.h"
#include "CLayoutBody.h"
#include "CStConvertColor.h"
#include "CStPrefColorSettings.h"
#include "CountingController.h"
#include "NDrawer.h"
#include "NOffscreen.h"
#include "QorLayerServices.h"
#include "QorOperations.h"
#include "QorVips.h"
#include "SchemesFixture.h"
#include "WColorLayoutFillFromColoration.h"
#include "WColorLayoutFilter.h"
#include "qorColorationGlue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// fontconfig keeps a small allocation to the end of the process.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace {

// A body of 20 x 10 points with one colour swatch at (2, 2), 6 x 6: at 72 ppi, pixels.
const char kSwatchLayout[] =
    "<BODY WIDTH=\"20\" HEIGHT=\"10\" "
    "<FILTERCOLOR NAME=\"Color\" TYPE=\"100\" TOP=\"2\" LEFT=\"2\" WIDTH=\"6\" HEIGHT=\"6\">>";
constexpr int kBodyW = 20;
constexpr int kBodyH = 10;

// A header of 40 x 8 with a red box at (3, 2), rules of 20 x 6 with a blue box at (1, 1), and
// the swatch body with a green box at (12, 1).
const char kSheetLayout[] =
    "<HEADER HEIGHT=\"8\" WIDTH=\"40\" "
    "<ITEM TOP=\"2\" LEFT=\"3\" WIDTH=\"5\" HEIGHT=\"4\" BACKGROUND=\"#ff0000\">>"
    "<RULES HEIGHT=\"6\" WIDTH=\"20\" "
    "<ITEM TOP=\"1\" LEFT=\"1\" WIDTH=\"4\" HEIGHT=\"3\" BACKGROUND=\"#0000ff\">>"
    "<BODY WIDTH=\"20\" HEIGHT=\"10\" "
    "<ITEM TOP=\"1\" LEFT=\"12\" WIDTH=\"4\" HEIGHT=\"4\" BACKGROUND=\"#00ff00\"> "
    "<FILTERCOLOR NAME=\"Color\" TYPE=\"100\" TOP=\"2\" LEFT=\"2\" WIDTH=\"6\" HEIGHT=\"6\">>";

// The image layer with this library's services, started by the first test that needs it (after
// every environment, so that the profile folders are set) and stopped once at the end.
class ImageLayerEnvironment : public testing::Environment
{
public:
    static void Start()
    {
        if (sStarted)
            return;
        qor_colorationGlue_install();
        qor_colorLayoutGlue_install();
        QorVips::InitWorld(1024, 64UL * 1024 * 1024, 0);
        sStarted = true;
    }
    void TearDown() override
    {
        if (sStarted)
            QorVips::Terminate();
    }

private:
    static inline bool sStarted = false;
};

const testing::Environment* const gEnvironment =
    testing::AddGlobalTestEnvironment(new ImageLayerEnvironment);

CColorationItem* addItem(CColoration& c, short channel, std::vector<unsigned char> colour,
                         short kind = 0, bool ink = false)
{
    CColorationItem* item = c.NewItem(nullptr);
    item->SetChannelNo(channel);
    item->SetChannelMethod(3);
    item->SetVisible(1);
    item->SetTransparency(255);
    item->SetInkEnable(ink ? 1 : 0);
    colour.resize(4, 0);
    item->SetChannelColor(colour.data(), kind, nullptr, 0);
    return item;
}

std::vector<unsigned char> pixel(TestBand& band, int x, int y)
{
    std::vector<unsigned char> p;
    for (int k = 0; k <= band.rect.lastChannel; ++k)
        p.push_back(band.at(x, y, k));
    return p;
}

// What DoParameters reports.
struct Sheet
{
    int result = 0;
    short mode = -1;
    int width = 0;
    int height = 0;
    int count = 0;
};

class ColorLayoutGlueTest : public SchemesTest
{
protected:
    void SetUp() override
    {
        SchemesTest::SetUp();
        ImageLayerEnvironment::Start();
        layoutFile = Path("swatch.lyt");
        Schemes::WriteFile(layoutFile, kSwatchLayout);
        holder = qor_InitColorLayout();
        ASSERT_NE(holder, nullptr);
        std::vector<char> path(layoutFile.begin(), layoutFile.end());
        path.push_back(0);
        ASSERT_EQ(qor_LoadLYTColorLayout(holder, path.data()), 0);
        filter = qor_InitColorLayoutFilter();
        ASSERT_NE(filter, nullptr);
        ASSERT_EQ(qor_SetLayoutColorLayoutFilter(filter, qor_GetColorLayout(holder)), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(qor_EndColorLayoutFilter(filter), 0);
        EXPECT_EQ(qor_EndColorLayout(holder), 0);
        SchemesTest::TearDown();
    }

    std::unique_ptr<CColoration> coloration(short space = 0, char* profile = nullptr)
    {
        return std::make_unique<CColoration>(&controller, nullptr, space, profile, nullptr);
    }

    Sheet parameters(int keepMarks, int mask, int rowOrder, int skipBackground,
                     int skipMarked = 0, int withHeader = 0)
    {
        Sheet s;
        double scale = 1.0;
        double resolution = 72.0;
        void* profile = reinterpret_cast<void*>(1);
        unsigned long size = 1;
        s.result = qor_DoParametersColorLayoutFilter(filter, keepMarks, mask, &scale,
                                                     &resolution, &withHeader, &rowOrder,
                                                     &skipMarked, &skipBackground, &s.mode,
                                                     &s.width, &s.height, &s.count, &profile,
                                                     &size);
        if (s.result == 0) {
            EXPECT_TRUE(profile == nullptr || size > 0);
            std::free(profile);
        }
        return s;
    }

    std::string layoutFile;
    void* holder = nullptr;
    void* filter = nullptr;
};

// ---- Layout holder ----------------------------------------------------------------------------

TEST_F(ColorLayoutGlueTest, TheHolderReadsALayoutFileOnce)
{
    CLayout* layout = static_cast<CLayout*>(qor_GetColorLayout(holder));
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->GetBody()->GetWidthPt(1.0), kBodyW);

    // The same file again is not read, even after it changed on disk.
    Schemes::WriteFile(layoutFile, "<BODY WIDTH=\"33\" HEIGHT=\"10\">");
    std::vector<char> same(layoutFile.begin(), layoutFile.end());
    same.push_back(0);
    EXPECT_EQ(qor_LoadLYTColorLayout(holder, same.data()), 0);
    EXPECT_EQ(layout->GetBody()->GetWidthPt(1.0), kBodyW);

    const std::string other = Path("other.lyt");
    Schemes::WriteFile(other, "<BODY WIDTH=\"44\" HEIGHT=\"10\">");
    std::vector<char> otherPath(other.begin(), other.end());
    otherPath.push_back(0);
    EXPECT_EQ(qor_LoadLYTColorLayout(holder, otherPath.data()), 0);
    EXPECT_EQ(layout->GetBody()->GetWidthPt(1.0), 44);

    std::string missing = Path("missing.lyt");
    EXPECT_NE(qor_LoadLYTColorLayout(holder, missing.data()), 0);
    // A failed read is not remembered: asked again, the path is read again.
    EXPECT_NE(qor_LoadLYTColorLayout(holder, missing.data()), 0);
    Schemes::WriteFile(missing, "<BODY WIDTH=\"55\" HEIGHT=\"10\">");
    EXPECT_EQ(qor_LoadLYTColorLayout(holder, missing.data()), 0);
    EXPECT_EQ(layout->GetBody()->GetWidthPt(1.0), 55);
    // Names differing only in case are different files.
    const std::string upper = Path("OTHER.lyt");
    Schemes::WriteFile(upper, "<BODY WIDTH=\"66\" HEIGHT=\"10\">");
    std::vector<char> otherPathAgain(other.begin(), other.end());
    otherPathAgain.push_back(0);
    ASSERT_EQ(qor_LoadLYTColorLayout(holder, otherPathAgain.data()), 0);
    std::vector<char> upperPath(upper.begin(), upper.end());
    upperPath.push_back(0);
    EXPECT_EQ(qor_LoadLYTColorLayout(holder, upperPath.data()), 0);
    EXPECT_EQ(layout->GetBody()->GetWidthPt(1.0), 66);
    EXPECT_EQ(qor_LoadLYTColorLayout(nullptr, missing.data()), -50);
    EXPECT_EQ(qor_LoadLYTColorLayout(holder, nullptr), -50);
    EXPECT_EQ(qor_GetColorLayout(nullptr), nullptr);
    EXPECT_EQ(qor_EndColorLayout(nullptr), 0);
    EXPECT_EQ(qor_EndColorLayoutFilter(nullptr), 0);
}

// ---- Laying out -------------------------------------------------------------------------------

TEST_F(ColorLayoutGlueTest, ParametersLayOutOneTilePerItem)
{
    EXPECT_EQ(parameters(0, 0, 1, 0).result, -1);          // no coloration yet

    auto c = coloration();
    addItem(*c, 0, {200, 60, 30});
    addItem(*c, -2, {255, 255, 255});                       // the background
    addItem(*c, 1, {10, 200, 30}, 0, true);                 // with its own ink
    addItem(*c, 2, {10, 20, 230})->SetChannelMethod(1);     // Disable
    ASSERT_EQ(qor_SetColorationColorLayoutFilter(filter, c.get()), 0);

    struct Case
    {
        const char* what;
        int mask, rowOrder, skipBackground, skipMarked;
        int columns, rows, count;
    };
    const Case cases[] = {
        {"row order: one row of four", 0, 1, 0, 0, 4, 1, 4},
        {"column order: one column of four", 0, 0, 0, 0, 1, 4, 4},
        {"skip background leaves it out", 0, 1, 1, 0, 3, 1, 3},
        {"skip marked leaves the Disable item out", 0, 1, 0, 1, 3, 1, 3},
        {"both", 0, 0, 1, 1, 1, 2, 2},
        {"a mask counts every item", 1, 1, 1, 1, 2, 1, 4},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        const Sheet s = parameters(0, t.mask, t.rowOrder, t.skipBackground, t.skipMarked);
        ASSERT_EQ(s.result, 0);
        EXPECT_EQ(s.mode, 3);
        EXPECT_EQ(s.width, t.columns * kBodyW);
        EXPECT_EQ(s.height, t.rows * kBodyH);
        EXPECT_EQ(s.count, t.count);
    }

    for (short space : {2, 3}) {
        SCOPED_TRACE(testing::Message() << "space " << space);
        auto other = coloration(space);
        addItem(*other, 0, {0, 0, 0}, space);
        ASSERT_EQ(qor_SetColorationColorLayoutFilter(filter, other.get()), 0);
        EXPECT_EQ(parameters(0, 0, 1, 0).mode, space == 2 ? 4 : 9);
    }
    EXPECT_EQ(qor_DoParametersColorLayoutFilter(filter, 0, 0, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr, nullptr), -50);
}

// ---- Colour sheet -----------------------------------------------------------------------------

TEST_F(ColorLayoutGlueTest, AnRgbSheetShowsTheItemColoursUnconverted)
{
    const std::vector<unsigned char> colours[] = {{250, 250, 250}, {200, 60, 30}, {10, 200, 30}};
    auto c = coloration();
    addItem(*c, -2, colours[0]);
    addItem(*c, 0, colours[1]);
    addItem(*c, 1, colours[2]);
    ASSERT_EQ(qor_SetColorationColorLayoutFilter(filter, c.get()), 0);

    struct Case { const char* what; int skipBackground; std::vector<int> shown; };
    const Case cases[] = {
        {"every item", 0, {0, 1, 2}},
        {"skip background", 1, {1, 2}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        const Sheet s = parameters(1, 0, 1, t.skipBackground);
        ASSERT_EQ(s.result, 0);
        ASSERT_EQ(s.width, int(t.shown.size()) * kBodyW);
        TestBand band(s.width, s.height, 3);
        ASSERT_EQ(qor_DoFilterColorLayoutFilter(filter, &band.rect), 0);
        for (size_t k = 0; k < t.shown.size(); ++k) {
            const int left = int(k) * kBodyW;
            EXPECT_EQ(pixel(band, left + 5, 5), colours[t.shown[k]]) << "swatch of tile " << k;
            EXPECT_EQ(pixel(band, left + 15, 5), (std::vector<unsigned char>{255, 255, 255}))
                << "beside the swatch of tile " << k;
        }
    }
}

TEST_F(ColorLayoutGlueTest, ALabSheetIsConvertedFromProPhotoRgb)
{
    auto c = coloration(3);
    addItem(*c, 0, {128, 128, 128}, 3);
    ASSERT_EQ(qor_SetColorationColorLayoutFilter(filter, c.get()), 0);
    const Sheet s = parameters(1, 0, 1, 0);
    ASSERT_EQ(s.result, 0);
    ASSERT_EQ(s.mode, 9);
    TestBand band(s.width, s.height, 3);
    ASSERT_EQ(qor_DoFilterColorLayoutFilter(filter, &band.rect), 0);

    // The white of the sheet, converted as the filter is told to.
    unsigned char white[4] = {255, 255, 255, 0};
    char from[] = "ProPhoto RGB";
    char to[64] = {};
    c->GetColorProfileName(to, sizeof to);
    ASSERT_TRUE(CStConvertColor::ConvertColor(white, 0, 3, from, to, 3, 0, nullptr, 0, 0, false,
                                              0, nullptr));
    EXPECT_EQ(pixel(band, 15, 5), (std::vector<unsigned char>{white[0], white[1], white[2]}));
    EXPECT_GE(white[0], 250);
    EXPECT_NEAR(white[1], 128, 2);
    EXPECT_NEAR(white[2], 128, 2);
}

TEST_F(ColorLayoutGlueTest, HeaderRulesAndBodyLandAtTheirPlaceInEveryBand)
{
    const std::string sheetFile = Path("sheet.lyt");
    Schemes::WriteFile(sheetFile, kSheetLayout);
    ASSERT_EQ(qor_LoadLYTColorLayout(holder, const_cast<char*>(sheetFile.c_str())), 0);
    auto c = coloration();
    addItem(*c, 0, {200, 60, 30});
    addItem(*c, 1, {10, 200, 30});
    ASSERT_EQ(qor_SetColorationColorLayoutFilter(filter, c.get()), 0);
    const Sheet s = parameters(1, 0, 1, 0, 0, 1);
    ASSERT_EQ(s.result, 0);
    ASSERT_EQ(s.width, 2 * kBodyW);
    ASSERT_EQ(s.height, 8 + 6 + kBodyH);

    TestBand whole(s.width, s.height, 3);
    ASSERT_EQ(qor_DoFilterColorLayoutFilter(filter, &whole.rect), 0);
    using Px = std::vector<unsigned char>;
    const Px red{255, 0, 0}, blue{0, 0, 255}, green{0, 255, 0}, white{255, 255, 255};
    EXPECT_EQ(pixel(whole, 4, 3), red);
    EXPECT_EQ(pixel(whole, 10, 3), white);
    for (int column = 0; column < 2; ++column) {
        SCOPED_TRACE(testing::Message() << "column " << column);
        const int left = column * kBodyW;
        EXPECT_EQ(pixel(whole, left + 2, 8 + 2), blue);
        EXPECT_EQ(pixel(whole, left + 13, 14 + 2), green);
        const Px swatch = column ? Px{10, 200, 30} : Px{200, 60, 30};
        EXPECT_EQ(pixel(whole, left + 4, 14 + 4), swatch);
    }

    struct Part { int top, left, width, height; };
    const Part parts[] = {{0, 0, 40, 5}, {5, 3, 17, 11}, {9, 21, 19, 15}, {16, 0, 40, 8}};
    for (const Part& p : parts) {
        SCOPED_TRACE(testing::Message() << "band at " << p.left << "," << p.top);
        TestBand band(p.width, p.height, 3, false, p.top, p.left);
        ASSERT_EQ(qor_DoFilterColorLayoutFilter(filter, &band.rect), 0);
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                ASSERT_EQ(pixel(band, x, y), pixel(whole, x + p.left, y + p.top))
                    << "pixel " << x << "," << y;
    }
}

// ---- Mask -------------------------------------------------------------------------------------

TEST_F(ColorLayoutGlueTest, AMaskShowsEachInkItemAloneInItsChannel)
{
    auto c = coloration();
    addItem(*c, 0, {200, 60, 30}, 0, true);
    addItem(*c, 1, {10, 200, 30});
    addItem(*c, 2, {10, 20, 230}, 0, true);
    ASSERT_EQ(qor_SetColorationColorLayoutFilter(filter, c.get()), 0);
    const Sheet s = parameters(0, 1, 1, 0);
    ASSERT_EQ(s.result, 0);
    ASSERT_EQ(s.count, 3);

    TestBand band(s.width, s.height, 3);
    ASSERT_EQ(qor_DoMaskColorLayoutFilter(filter, &band.rect), 0);
    for (int channel = 0; channel < 3; ++channel) {
        SCOPED_TRACE(testing::Message() << "channel " << channel);
        for (int tile = 0; tile < 3; ++tile) {
            const bool shows = tile == channel && channel != 1;
            EXPECT_EQ(band.at(tile * kBodyW + 5, 5, channel), shows ? 0 : 255) << "tile " << tile;
            EXPECT_EQ(band.at(tile * kBodyW + 15, 5, channel), 255) << "tile " << tile;
        }
    }
    // The marks are back for the next band: only the item without ink is left out.
    WColorLayoutFillFromColoration* data =
        static_cast<WColorLayoutFilter*>(filter)->GetColorationData();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(data->TestItemBit(i, WColorLayoutFillFromColoration::kMarkLeftOut), i == 1)
            << "item " << i;

    TestBand narrow(s.width, s.height, 2);
    std::memset(narrow.bytes.data(), 7, narrow.bytes.size());
    EXPECT_EQ(qor_DoMaskColorLayoutFilter(filter, &narrow.rect), -50);
    for (unsigned char v : narrow.bytes)
        ASSERT_EQ(v, 7);
}

// ---- Offscreen copy ---------------------------------------------------------------------------

TEST_F(ColorLayoutGlueTest, AnOffscreenLandsUprightWithItsAlphaInTheMask)
{
    NOffscreen offscreen(4, 3, 0);
    NDrawer* drawer = offscreen.BeginDrawer();
    ASSERT_NE(drawer, nullptr);
    drawer->SetRGBColor(NRGBColor{65535, 0, 0});
    NRect<long> mark{0, 0, 1, 2};
    drawer->FillRect(mark);
    offscreen.EndDrawer(drawer);

    struct Case { const char* what; int top, left; };
    const Case cases[] = {{"band at the sheet's origin", 0, 0}, {"band further on", 1, 1}};
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        TestBand band(4, 3, 3, false, t.top, t.left);
        std::vector<uint8_t> maskBytes(36, 9);
        qorTypes::TMaskRect mask{1, maskBytes.data()};
        band.rect.mask = &mask;
        WColorLayoutFilter* f = static_cast<WColorLayoutFilter*>(filter);
        f->CopyOffscreen(&offscreen, &band.rect, {0, 0, 3, 4}, 0, 0);
        for (int y = t.top; y < 3; ++y)
            for (int x = t.left; x < 4; ++x) {
                const bool red = y == 0 && x < 2;
                const int bx = x - t.left;
                const int by = y - t.top;
                EXPECT_EQ(pixel(band, bx, by),
                          (std::vector<unsigned char>{uint8_t(red ? 255 : 0), 0, 0}))
                    << "sheet pixel " << x << "," << y;
                EXPECT_EQ(maskBytes[size_t(by * 12 + bx * 3)], red ? 255 : 0)
                    << "mask of sheet pixel " << x << "," << y;
            }
    }
}

// ---- The image operation ----------------------------------------------------------------------

TEST_F(ColorLayoutGlueTest, TheImageOperationDrawsTheSheetThroughTheFilter)
{
    auto c = coloration();
    addItem(*c, 0, {200, 60, 30});
    addItem(*c, 1, {10, 200, 30});
    ASSERT_EQ(qor_SetColorationColorLayoutFilter(filter, c.get()), 0);
    const Sheet s = parameters(1, 0, 0, 0);
    ASSERT_EQ(s.result, 0);

    TestBand direct(s.width, s.height, 3);
    ASSERT_EQ(qor_DoFilterColorLayoutFilter(filter, &direct.rect), 0);

    VipsImage* out = vips_image_new();
    ASSERT_EQ(qor_colorlayoutex(nullptr, out, filter, nullptr, 0, 3, s.width, s.height, 72.0,
                                nullptr, nullptr), 0);
    size_t size = 0;
    void* bytes = vips_image_write_to_memory(out, &size);
    ASSERT_NE(bytes, nullptr);
    ASSERT_EQ(size, direct.bytes.size());
    EXPECT_EQ(std::memcmp(bytes, direct.bytes.data(), size), 0);
    g_free(bytes);
    g_object_unref(out);
}

} // namespace
