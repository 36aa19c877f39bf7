// ProbeLayoutFilterGlueTest.cpp (qorOlderLayer tests)
// Outside probes of the layout filter, the colour-layout glue, the swatch painter's band fill
// and the shared image: tiles of no or of overflowing size, huge and negative rows, columns and
// pages, scales of 0, NaN and 1e300, bands with fewer channels than they are written, offsets
// past the int range, and paths with BOMs, ":" and "..". Checked on band bytes; converted
// sheets are compared with plain lcms2 on the same profiles.

#include "CLayoutIF.h"

#include "BandFixture.h"
#include "CCMMConvertColor.h"
#include "CColoration.h"
#include "CColorationItem.h"
#include "CColorationMarked.h"
#include "CLayout.h"
#include "CLayoutBody.h"
#include "CLayoutFillData.h"
#include "CLayoutFilterColorItem.h"
#include "CLayoutSharedImageController.h"
#include "CStPrefColorSettings.h"
#include "CStProfileList.h"
#include "ColorProfilesEnvironment.h"
#include "CountingController.h"
#include "SchemesFixture.h"
#include "SwatchTestSupport.h"
#include "ULayoutFilterColorDrawer.h"
#include "qorColorLayoutGlue.h"

#include <gtest/gtest.h>

#include <lcms2.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

// fontconfig keeps a small allocation to the end of the process.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace
{

constexpr double kResolution = 72.0;
constexpr int kTile = 10;

// Paints the centre pixel of its tile, where it lies in the band, with the item number + 1.
class CentreItem : public CLayoutElement
{
public:
    CentreItem(CMemoryController* controller, CLayoutElement* super)
        : CLayoutElement(controller, super)
    {
    }
    uint32_t GetClassID() override { return kLayoutItemID; }
    CLayoutElement* Clone(CLayoutElement*) override { return nullptr; }
    void DrawSelf(void*, double) override {}
    short FilterSelf(qorTypes::VRect, qorTypes::TImageRect* band, int, int, double s, char*,
                     unsigned char, int, char) override
    {
        const long x = long(GetGlobalFilterOriginHPix(kResolution, s)) + kTile / 2;
        const long y = long(GetGlobalFilterOriginVPix(kResolution, s)) + kTile / 2;
        const qorTypes::VRect& b = band->bounds;
        if (x >= b.left && x < b.right && y >= b.top && y < b.bottom)
            band->data[(y - b.top) * band->stepRows + (x - b.left) * band->stepCols] =
                static_cast<uint8_t>(value + 1);
        return 0;
    }
    int value = -1;
};

// Gives the tile item the index it is filled with and records every index asked for.
class IndexFiller : public CLayoutFillData
{
public:
    void SetDataContainer(void*) override {}
    bool FillElement(int index, CLayoutElement* element, int, int) override
    {
        asked.push_back(index);
        static_cast<CentreItem*>(element)->value = index;
        return true;
    }
    std::vector<int> asked;
};

class ProbeLayoutIF : public OlderLayerTest
{
protected:
    void SetUp() override
    {
        OlderLayerTest::SetUp();
        layout = std::make_unique<CLayout>(&controller, nullptr);
        layout->SetResolution(kResolution);
        CLayoutBody* body = layout->GetBody();
        body->SetWidthPt(kTile, 1.0);
        body->SetHeightPt(kTile, 1.0);
        body->AddItem(new CentreItem(&controller, body));
        coloration = std::make_unique<CColoration>(&controller, nullptr, 0, nullptr, nullptr);
        for (int i = 0; i < 24; ++i)
            coloration->NewItem(nullptr);
        marks = std::make_unique<CColorationMarked>(coloration.get());
        CLayoutElement::SetGlobalFilterOriginPix(kResolution, 0, 0, 1.0);
    }
    void TearDown() override
    {
        CLayoutElement::SetGlobalFilterOriginPix(kResolution, 0, 0, 1.0);
        marks.reset();
        coloration.reset();
        layout.reset();
        OlderLayerTest::TearDown();
    }
    TLayoutFilterData Record(int rows, int columns, int page)
    {
        TLayoutFilterData d{};
        d.marks = marks.get();
        d.layout = layout.get();
        d.filler = &filler;
        d.rows = rows;
        d.columns = columns;
        d.page = page;
        d.rowOrder = 1;
        d.scale = 1.0;
        d.colourMode = 1;
        d.intent = 2;
        d.blackPoint = 1;
        return d;
    }
    int16_t Run(TLayoutFilterData d, TestBand& band)
    {
        CLayoutIF filter;
        filter.SetFilterData(reinterpret_cast<char*>(&d));
        return filter.Filter(nullptr, &band.rect, nullptr, nullptr);
    }
    // The item shown by the tiles of a band at the sheet's origin, row by row; -1 empty.
    static std::vector<int> Tiles(TestBand& band, int columns, int rows)
    {
        std::vector<int> shown;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                shown.push_back(band.at(c * kTile + kTile / 2, r * kTile + kTile / 2, 0) - 1);
        return shown;
    }

    CountingController controller;
    std::unique_ptr<CLayout> layout;
    std::unique_ptr<CColoration> coloration;
    std::unique_ptr<CColorationMarked> marks;
    IndexFiller filler;
};

} // namespace

// ---- Layout filter ----------------------------------------------------------------------------

// Pages before the first and grids whose pages pass the int range take no items: no tile may
// show an item, and the filler is never asked for a negative index.
TEST_F(ProbeLayoutIF, HostileRowsColumnsAndPages)
{
    struct Case { const char* what; int rows, columns, page; std::vector<int> expected; };
    const std::vector<int> none(12, -1);
    const Case cases[] = {
        {"page 0", 2, 3, 0, none},
        {"page -1", 2, 3, -1, none},
        {"page INT_MIN", 2, 3, INT_MIN, none},
        {"rows x columns x (page - 1) past 2^31", 100000, 100000, 2, none},
        {"past 2^32 wraps to item 0 unless computed wide", 65536, 65536, 2, none},
        {"page INT_MAX", 2, 3, INT_MAX, none},
        {"rows -5 counts as limited, no tile fits", -5, 3, 1, none},
        {"columns 0", 2, 0, 1, none},
        // Row 0 takes items 0, 1, 2, 3; row 1 would start at item INT_MAX: past the items.
        {"columns INT_MAX, rows -1", -1, INT_MAX, 1,
         {0, 1, 2, 3, -1, -1, -1, -1, -1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        filler.asked.clear();
        TestBand band(4 * kTile, 3 * kTile, 1);
        EXPECT_EQ(Run(Record(c.rows, c.columns, c.page), band), 0);
        EXPECT_EQ(Tiles(band, 4, 3), c.expected);
        for (int index : filler.asked)
            EXPECT_GE(index, 0);
    }
}

// With skip marked and skip background on, a page before the first or a coloration of no
// items still takes no item, and the filler is never asked for a negative index.
TEST_F(ProbeLayoutIF, SkippingOnPagesBeforeTheFirstAndWithoutItems)
{
    struct Case { const char* what; int items, page; uint8_t skipBackground; };
    const Case cases[] = {
        {"page 0", 24, 0, 0}, {"page 0, skip background", 24, 0, 1},
        {"page -3", 24, -3, 1}, {"no items", 0, 1, 0}, {"no items, skip background", 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        marks.reset();
        coloration = std::make_unique<CColoration>(&controller, nullptr, 0, nullptr, nullptr);
        for (int i = 0; i < c.items; ++i)
            coloration->NewItem(nullptr);
        marks = std::make_unique<CColorationMarked>(coloration.get());
        filler.asked.clear();
        TestBand band(4 * kTile, 3 * kTile, 1);
        TLayoutFilterData d = Record(2, 3, c.page);
        d.skipMarked = 1;
        d.skipBackground = c.skipBackground;
        EXPECT_EQ(Run(d, band), 0);
        EXPECT_EQ(Tiles(band, 4, 3), std::vector<int>(12, -1));
        for (int index : filler.asked)
            EXPECT_GE(index, 0);
    }
}

// Tiles without extent (width 0, a gap that cancels the body, scale 0 or NaN) draw nothing and
// give 0; a gap that overflows the int range makes one tile, not a wrapped grid.
TEST_F(ProbeLayoutIF, TileSizesOfNoExtentOrOverflowing)
{
    struct Case { const char* what; int gapH, gapV; double scale; };
    const Case cases[] = {
        {"gap -10 cancels the width", -10, 0, 1.0},
        {"gap -25 makes it negative", -25, 0, 1.0},
        {"vertical gap INT_MIN", 0, INT_MIN, 1.0},
        {"scale 0", 0, 0, 0.0},
        {"scale NaN", 0, 0, std::nan("")},
        {"scale -1", 0, 0, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestBand band(4 * kTile, 3 * kTile, 1);
        std::memset(band.bytes.data(), 77, band.bytes.size());
        TLayoutFilterData d = Record(-1, 4, 1);
        d.gapH = c.gapH;
        d.gapV = c.gapV;
        d.scale = c.scale;
        EXPECT_EQ(Run(d, band), 0);
        EXPECT_TRUE(std::all_of(band.bytes.begin(), band.bytes.end(),
                                [](uint8_t v) { return v == 77; }));
    }

    TestBand band(4 * kTile, 3 * kTile, 1);
    TLayoutFilterData d = Record(-1, 4, 1);
    d.gapH = INT_MAX;
    d.gapV = INT_MAX;
    EXPECT_EQ(Run(d, band), 0);
    // Past the int range the tile is either one huge tile or none; never a wrapped grid.
    std::vector<int> shown = Tiles(band, 4, 3);
    EXPECT_TRUE(shown[0] == 0 || shown[0] == -1) << shown[0];
    EXPECT_TRUE(std::all_of(shown.begin() + 1, shown.end(), [](int v) { return v == -1; }));
}

// A band far out at the end of the int range, and one far left of the origin.
TEST_F(ProbeLayoutIF, BandsAtTheEndsOfTheCoordinateRange)
{
    struct Case { const char* what; int top, left; };
    const Case cases[] = {
        {"near INT_MAX", INT_MAX - 25, INT_MAX - 35},
        {"near INT_MIN", INT_MIN, INT_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        filler.asked.clear();
        TestBand band(30, 20, 1, false, c.top, c.left);
        std::memset(band.bytes.data(), 77, band.bytes.size());
        EXPECT_EQ(Run(Record(-1, 4, 1), band), 0);
        // Near INT_MAX every tile lies past column 4; near INT_MIN left of the origin.
        EXPECT_TRUE(std::all_of(band.bytes.begin(), band.bytes.end(),
                                [](uint8_t v) { return v == 77; }));
        EXPECT_TRUE(filler.asked.empty());
    }
}

// ---- Colour-layout glue -----------------------------------------------------------------------

namespace
{

const char kSwatchLayout[] =
    "<BODY WIDTH=\"20\" HEIGHT=\"10\" "
    "<FILTERCOLOR NAME=\"Color\" TYPE=\"100\" TOP=\"2\" LEFT=\"2\" WIDTH=\"6\" HEIGHT=\"6\">>";

struct SheetSize
{
    int result = 0;
    short mode = -1;
    int width = 0;
    int height = 0;
    int count = 0;
};

class ProbeGlue : public SchemesTest
{
protected:
    void SetUp() override
    {
        SchemesTest::SetUp();
        const std::string file = Path("swatch.lyt");
        Schemes::WriteFile(file, kSwatchLayout);
        holder = qor_InitColorLayout();
        ASSERT_NE(holder, nullptr);
        std::vector<char> path(file.begin(), file.end());
        path.push_back(0);
        ASSERT_EQ(qor_LoadLYTColorLayout(holder, path.data()), 0);
        filter = qor_InitColorLayoutFilter();
        ASSERT_NE(filter, nullptr);
        ASSERT_EQ(qor_SetLayoutColorLayoutFilter(filter, qor_GetColorLayout(holder)), 0);
        c = std::make_unique<CColoration>(&controller, nullptr, 0, nullptr, nullptr);
        for (int i = 0; i < 3; ++i) {
            CColorationItem* item = c->NewItem(nullptr);
            item->SetChannelNo(static_cast<short>(i));
            item->SetChannelMethod(3);
            item->SetVisible(1);
            item->SetTransparency(255);
            unsigned char colour[4] = {static_cast<unsigned char>(60 * i), 100, 200, 0};
            item->SetChannelColor(colour, 0, nullptr, 0);
        }
    }
    void TearDown() override
    {
        EXPECT_EQ(qor_EndColorLayoutFilter(filter), 0);
        EXPECT_EQ(qor_EndColorLayout(holder), 0);
        SchemesTest::TearDown();
    }
    SheetSize Parameters(double scale, double resolution, int mask = 0)
    {
        SheetSize s;
        int withHeader = 0, rowOrder = 1, skipMarked = 0, skipBackground = 0;
        void* profile = nullptr;
        unsigned long size = 0;
        s.result = qor_DoParametersColorLayoutFilter(filter, 1, mask, &scale, &resolution,
                                                     &withHeader, &rowOrder, &skipMarked,
                                                     &skipBackground, &s.mode, &s.width,
                                                     &s.height, &s.count, &profile, &size);
        std::free(profile);
        return s;
    }

    void* holder = nullptr;
    void* filter = nullptr;
    std::unique_ptr<CColoration> c;
};

} // namespace

// A sheet whose size cannot be had (scale 0, NaN, huge; resolution 0 or negative) is refused
// or reported without a positive size, so the image operation makes no image of it.
TEST_F(ProbeGlue, SheetsOfNoOrUnrepresentableSize)
{
    ASSERT_EQ(qor_SetColorationColorLayoutFilter(filter, c.get()), 0);
    const SheetSize plain = Parameters(1.0, 72.0);
    ASSERT_EQ(plain.result, 0);
    EXPECT_EQ(plain.width, 60);
    EXPECT_EQ(plain.height, 10);

    struct Case { const char* what; double scale, resolution; };
    const Case cases[] = {
        {"scale 0", 0.0, 72.0},
        {"scale NaN", std::nan(""), 72.0},
        {"scale 1e300", 1e300, 72.0},
        {"scale infinite", std::numeric_limits<double>::infinity(), 72.0},
        {"resolution 0", 1.0, 0.0},
        {"resolution NaN", 1.0, std::nan("")},
        {"resolution 1e300", 1.0, 1e300},
        {"scale -1", -1.0, 72.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const SheetSize s = Parameters(k.scale, k.resolution);
        EXPECT_TRUE(s.result != 0 || s.width <= 0 || s.height <= 0)
            << "result " << s.result << ", " << s.width << " x " << s.height;
    }
}

// A coloration without items makes an empty sheet; its bands get the white ground only.
TEST_F(ProbeGlue, ColorationWithoutItems)
{
    CColoration none(&controller, nullptr, 0, nullptr, nullptr);
    ASSERT_EQ(qor_SetColorationColorLayoutFilter(filter, &none), 0);
    const SheetSize s = Parameters(1.0, 72.0);
    ASSERT_EQ(s.result, 0);
    EXPECT_EQ(s.count, 0);
    EXPECT_TRUE(s.width <= 0 || s.height <= 0);
    TestBand band(20, 10, 3);
    EXPECT_EQ(qor_DoFilterColorLayoutFilter(filter, &band.rect), 0);
    EXPECT_TRUE(std::all_of(band.bytes.begin(), band.bytes.end(),
                            [](uint8_t v) { return v == 255; }));
    TestBand mask(20, 10, 1);
    EXPECT_EQ(qor_DoMaskColorLayoutFilter(filter, &mask.rect), 0);
}

// An RGB sheet is written into planes 0 to 2. A band that says it has fewer channels must not
// get bytes in planes it does not have: the planes past lastChannel keep their bytes.
TEST_F(ProbeGlue, BandWithFewerChannelsThanTheSheet)
{
    ASSERT_EQ(qor_SetColorationColorLayoutFilter(filter, c.get()), 0);
    const SheetSize s = Parameters(1.0, 72.0);
    ASSERT_EQ(s.result, 0);
    for (int channels : {1, 2}) {
        SCOPED_TRACE(testing::Message() << channels << " channel(s)");
        TestBand band(s.width, s.height, 3, true);
        std::memset(band.bytes.data(), 0x5A, band.bytes.size());
        band.rect.lastChannel = static_cast<int16_t>(channels - 1);
        const int result = qor_DoFilterColorLayoutFilter(filter, &band.rect);
        for (int k = channels; k < 3; ++k)
            for (int y = 0; y < s.height; ++y)
                for (int x = 0; x < s.width; ++x)
                    ASSERT_EQ(band.at(x, y, k), 0x5A)
                        << "plane " << k << " at " << x << "," << y << ", result " << result;
    }
}

// A band that lies off the sheet gets the white ground and nothing else.
TEST_F(ProbeGlue, BandsOffTheSheet)
{
    ASSERT_EQ(qor_SetColorationColorLayoutFilter(filter, c.get()), 0);
    ASSERT_EQ(Parameters(1.0, 72.0).result, 0);
    struct Case { int top, left; };
    const Case cases[] = {{-50, -50}, {0, 200}, {INT_MAX - 20, INT_MAX - 20}, {INT_MIN, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "band at " << k.left << "," << k.top);
        TestBand band(10, 10, 3, false, k.top, k.left);
        EXPECT_EQ(qor_DoFilterColorLayoutFilter(filter, &band.rect), 0);
        EXPECT_TRUE(std::all_of(band.bytes.begin(), band.bytes.end(),
                                [](uint8_t v) { return v == 255; }));
    }
}

namespace
{

// The colour of 8-bit RGB under ROMM primaries, D50 white and gamma 1.8, as 8-bit Lab (D50),
// converted by plain lcms2 with the given intent and no black-point compensation.
std::vector<unsigned char> ReferenceLab(std::vector<unsigned char> rgb, int intent)
{
    const cmsCIExyY d50 = {0.3457, 0.3585, 1.0};
    const cmsCIExyYTRIPLE romm = {{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0},
                                  {0.0366, 0.0001, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE pro = cmsCreateRGBProfile(&d50, &romm, curves);
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM t = cmsCreateTransform(pro, TYPE_RGB_8, lab, TYPE_Lab_8,
                                         static_cast<cmsUInt32Number>(intent), 0);
    std::vector<unsigned char> out(3, 0);
    if (t) {
        cmsDoTransform(t, rgb.data(), out.data(), 1);
        cmsDeleteTransform(t);
    }
    cmsCloseProfile(lab);
    cmsCloseProfile(pro);
    cmsFreeToneCurve(gamma);
    return out;
}

} // namespace

// A Lab sheet: the boxes drawn in RGB land in the band as plain lcms2 converts them from a
// ProPhoto (ROMM, D50, gamma 1.8) RGB with intent 3 into Lab.
TEST_F(ProbeGlue, LabSheetAgainstPlainLcms)
{
    CStPrefColorSettings::InitPrefColorSettings();
    CStProfileList profiles(false);
    CCMMConvertColor converter;
    const std::string file = Path("boxes.lyt");
    Schemes::WriteFile(file,
                       "<BODY WIDTH=\"20\" HEIGHT=\"10\" "
                       "<ITEM TOP=\"1\" LEFT=\"2\" WIDTH=\"4\" HEIGHT=\"4\" "
                       "BACKGROUND=\"#00ff00\"> "
                       "<ITEM TOP=\"1\" LEFT=\"12\" WIDTH=\"4\" HEIGHT=\"4\" "
                       "BACKGROUND=\"#804020\">>");
    std::unique_ptr<void, int (*)(void*)> held(qor_InitColorLayout(), qor_EndColorLayout);
    void* boxes = held.get();
    std::vector<char> path(file.begin(), file.end());
    path.push_back(0);
    ASSERT_EQ(qor_LoadLYTColorLayout(boxes, path.data()), 0);
    ASSERT_EQ(qor_SetLayoutColorLayoutFilter(filter, qor_GetColorLayout(boxes)), 0);
    CColoration lab(&controller, nullptr, 3, nullptr, nullptr);
    CColorationItem* item = lab.NewItem(nullptr);
    item->SetChannelNo(0);
    unsigned char grey[4] = {128, 128, 128, 0};
    item->SetChannelColor(grey, 3, nullptr, 0);
    ASSERT_EQ(qor_SetColorationColorLayoutFilter(filter, &lab), 0);
    const SheetSize s = Parameters(1.0, 72.0);
    ASSERT_EQ(s.result, 0);
    ASSERT_EQ(s.mode, 9);
    TestBand band(s.width, s.height, 3);
    EXPECT_EQ(qor_DoFilterColorLayoutFilter(filter, &band.rect), 0);

    struct Case { int x, y; std::vector<unsigned char> rgb; };
    const Case cases[] = {{3, 2, {0, 255, 0}}, {13, 2, {128, 64, 32}}, {9, 8, {255, 255, 255}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pixel " << c.x << "," << c.y);
        const std::vector<unsigned char> expected = ReferenceLab(c.rgb, 3);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(band.at(c.x, c.y, k), expected[k], 2) << "channel " << k;
    }
    EXPECT_EQ(qor_SetLayoutColorLayoutFilter(filter, qor_GetColorLayout(holder)), 0);
}

namespace
{

// 8-bit RGB between two profile files, converted by plain lcms2 (relative colorimetric).
std::vector<unsigned char> ReferenceRGB(std::vector<unsigned char> rgb, const char* from,
                                        const char* to)
{
    cmsHPROFILE a = cmsOpenProfileFromFile(ColorProfiles::PathOf(from).c_str(), "r");
    cmsHPROFILE b = cmsOpenProfileFromFile(ColorProfiles::PathOf(to).c_str(), "r");
    std::vector<unsigned char> out(3, 0);
    cmsHTRANSFORM t = a && b ? cmsCreateTransform(a, TYPE_RGB_8, b, TYPE_RGB_8, 1, 0) : nullptr;
    if (t) {
        cmsDoTransform(t, rgb.data(), out.data(), 1);
        cmsDeleteTransform(t);
    }
    if (a)
        cmsCloseProfile(a);
    if (b)
        cmsCloseProfile(b);
    return out;
}

} // namespace

// An RGB coloration with a profile of its own: the sheet drawn in the RGB working profile is
// converted into the coloration's profile, as plain lcms2 converts between the two files.
TEST_F(ProbeGlue, RgbSheetWithAProfileAgainstPlainLcms)
{
    CStPrefColorSettings::InitPrefColorSettings();
    CStProfileList profiles(false);
    CCMMConvertColor converter;
    char previous[64] = {};
    CStPrefColorSettings::GetRGBWorkingProfile(previous, sizeof previous);
    std::string working = ColorProfiles::kPlainRGB;
    CStPrefColorSettings::SetRGBWorkingProfile(working.data());

    const std::string file = Path("boxes.lyt");
    Schemes::WriteFile(file,
                       "<BODY WIDTH=\"20\" HEIGHT=\"10\" "
                       "<ITEM TOP=\"1\" LEFT=\"2\" WIDTH=\"4\" HEIGHT=\"4\" "
                       "BACKGROUND=\"#c02010\"> "
                       "<ITEM TOP=\"1\" LEFT=\"12\" WIDTH=\"4\" HEIGHT=\"4\" "
                       "BACKGROUND=\"#3080f0\">>");
    std::unique_ptr<void, int (*)(void*)> held(qor_InitColorLayout(), qor_EndColorLayout);
    std::vector<char> path(file.begin(), file.end());
    path.push_back(0);
    ASSERT_EQ(qor_LoadLYTColorLayout(held.get(), path.data()), 0);
    ASSERT_EQ(qor_SetLayoutColorLayoutFilter(filter, qor_GetColorLayout(held.get())), 0);
    std::string own = ColorProfiles::kSmallGamut;
    CColoration rgb(&controller, nullptr, 0, own.data(), nullptr);
    CColorationItem* item = rgb.NewItem(nullptr);
    item->SetChannelNo(0);
    unsigned char grey[4] = {128, 128, 128, 0};
    item->SetChannelColor(grey, 0, nullptr, 0);
    ASSERT_EQ(qor_SetColorationColorLayoutFilter(filter, &rgb), 0);
    const SheetSize s = Parameters(1.0, 72.0);
    ASSERT_EQ(s.result, 0);
    ASSERT_EQ(s.mode, 3);
    TestBand band(s.width, s.height, 3);
    EXPECT_EQ(qor_DoFilterColorLayoutFilter(filter, &band.rect), 0);

    struct Case { int x, y; std::vector<unsigned char> rgb; };
    const Case cases[] = {{3, 2, {0xc0, 0x20, 0x10}}, {13, 2, {0x30, 0x80, 0xf0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pixel " << c.x << "," << c.y);
        const std::vector<unsigned char> expected = ReferenceRGB(c.rgb, "Plain.icc",
                                                                 "small.icc");
        EXPECT_NE(expected, c.rgb);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(band.at(c.x, c.y, k), expected[k], 2) << "channel " << k;
    }
    CStPrefColorSettings::SetRGBWorkingProfile(previous);
    EXPECT_EQ(qor_SetLayoutColorLayoutFilter(filter, qor_GetColorLayout(holder)), 0);
}

// The plain functions check their handles: a null holder or filter is refused, not followed.
TEST(ProbeGlueHandles, NullHandlesAreRefused)
{
    TestBand band(4, 4, 3);
    char path[] = "/nonexistent.lyt";
    EXPECT_EQ(qor_GetColorLayout(nullptr), nullptr);
    EXPECT_NE(qor_LoadLYTColorLayout(nullptr, path), 0);
    EXPECT_NE(qor_SetColorationColorLayoutFilter(nullptr, nullptr), 0);
    EXPECT_NE(qor_SetLayoutColorLayoutFilter(nullptr, nullptr), 0);
    EXPECT_NE(qor_DoFilterColorLayoutFilter(nullptr, &band.rect), 0);
    EXPECT_NE(qor_DoMaskColorLayoutFilter(nullptr, &band.rect), 0);
    void* holder = qor_InitColorLayout();
    EXPECT_NE(qor_LoadLYTColorLayout(holder, nullptr), 0);
    EXPECT_EQ(qor_EndColorLayout(holder), 0);
    void* filter = qor_InitColorLayoutFilter();
    // No layout and no coloration: nothing to lay out, no band drawn past the ground.
    EXPECT_NE(qor_DoFilterColorLayoutFilter(filter, nullptr), 0);
    EXPECT_EQ(qor_EndColorLayoutFilter(filter), 0);
}

// ---- Swatch band fill -------------------------------------------------------------------------

namespace
{

class ProbeBandFill : public ::testing::Test
{
protected:
    void SetUp() override { CLayoutFilterColorItem::ResetGapLastColor(); }
    void TearDown() override { CLayoutFilterColorItem::ResetGapLastColor(); }
    static void Fill(TestBand& band, qorTypes::VRect rect, long h, long v,
                     std::vector<unsigned char> colour, short kind, long gapWidth = 0,
                     char* profile = nullptr)
    {
        colour.resize(4, 0);
        ULayoutFilterColorDrawer::Filter1Color(&band.rect, 0, rect, h, v, colour.data(), kind,
                                               gapWidth, 0, 20, profile, -1, nullptr, 0, -1, -1,
                                               nullptr, 1, -1, -1);
    }
    static bool Untouched(const TestBand& band)
    {
        return std::all_of(band.bytes.begin(), band.bytes.end(),
                           [](uint8_t v) { return v == 0x5A; });
    }
};

} // namespace

// Offsets are longs, rectangles ints: a swatch moved past the int range lies outside every
// band and writes nothing; it never wraps back into the band.
TEST_F(ProbeBandFill, OffsetsPastTheIntRangeWriteNothing)
{
    struct Case { const char* what; qorTypes::VRect rect; long h, v; };
    const Case cases[] = {
        {"h 2^32", {2, 2, 6, 6}, 1L << 32, 0},
        {"v -2^32", {2, 2, 6, 6}, 0, -(1L << 32)},
        {"h INT_MAX over a rect at 0", {0, 0, 10, 10}, INT_MAX, 0},
        {"inverted rectangle", {6, 6, 2, 2}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestBand band(10, 10, 3);
        std::memset(band.bytes.data(), 0x5A, band.bytes.size());
        Fill(band, c.rect, c.h, c.v, {1, 2, 3}, 0);
        EXPECT_TRUE(Untouched(band));
    }
    // A rectangle over the whole int range covers the band without overflowing.
    TestBand band(10, 10, 3);
    Fill(band, {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, 0, 0, {1, 2, 3}, 0);
    EXPECT_EQ(band.at(0, 0, 0), 1);
    EXPECT_EQ(band.at(9, 9, 2), 3);
}

// The extreme offsets of a long overflow the arithmetic (undefined behaviour, which aborts
// under the sanitizers), so they run in a child process that must end normally.
TEST_F(ProbeBandFill, OffsetsAtTheEndsOfTheLongRange)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case { const char* what; long h, v; };
    const Case cases[] = {{"h LONG_MAX", LONG_MAX, 0}, {"v LONG_MIN", 0, LONG_MIN}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                TestBand band(10, 10, 3);
                std::memset(band.bytes.data(), 0x5A, band.bytes.size());
                Fill(band, {2, 2, 6, 6}, c.h, c.v, {1, 2, 3}, 0);
                std::_Exit(Untouched(band) ? 0 : 3);
            },
            testing::ExitedWithCode(0), "");
    }
}

// The channels written are min(colour space, band): a band of one channel keeps its other
// planes, whatever the colour's space; a profile name past 64 characters counts as empty.
TEST_F(ProbeBandFill, NarrowBandsAndLongProfileNames)
{
    struct Case { short kind; std::vector<unsigned char> colour; };
    const Case cases[] = {{2, {10, 20, 30, 40}}, {0, {10, 20, 30}}, {3, {10, 20, 30}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "space " << c.kind);
        TestBand band(8, 8, 4, true);
        std::memset(band.bytes.data(), 0x5A, band.bytes.size());
        band.rect.lastChannel = 0;
        Fill(band, {0, 0, 8, 8}, 0, 0, c.colour, c.kind);
        EXPECT_EQ(band.at(3, 3, 0), 10);
        for (int k = 1; k < 4; ++k)
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    ASSERT_EQ(band.at(x, y, k), 0x5A) << "plane " << k;
    }
    std::string longName(200, 'P');
    TestBand band(4, 4, 3);
    Fill(band, {0, 0, 4, 4}, 0, 0, {9, 8, 7}, 0, 0, longName.data());
    EXPECT_EQ(band.at(2, 2, 0), 9);
}

// A negative gap width is no gap: the swatch never grows past its own rectangle.
TEST_F(ProbeBandFill, NegativeGapDoesNotGrowTheSwatch)
{
    unsigned char lab[4] = {200, 128, 128, 0};
    CLayoutFilterColorItem::SetGapLastColor(lab);
    TestBand band(12, 6, 3);
    std::memset(band.bytes.data(), 0x5A, band.bytes.size());
    Fill(band, {0, 4, 6, 10}, 0, 0, {200, 128, 128}, 3, -3);
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(band.at(x, 2, 0), 0x5A) << "column " << x << " left of the swatch";
    EXPECT_EQ(band.at(6, 2, 0), 200);
}

// On a drawer too: a negative gap is no gap, and the swatch stays inside its rectangle; a
// rectangle over the whole 16-bit range fills the sheet without overflowing.
TEST_F(ProbeBandFill, DrawnSwatchWithANegativeGapOrExtremeRectangle)
{
    CStPrefColorSettings::InitPrefColorSettings();
    CStProfileList profiles(false);
    CCMMConvertColor converter;
    unsigned char white[4] = {255, 255, 255, 0};
    unsigned char lab[4] = {255, 255, 255, 0};
    ASSERT_TRUE(CStConvertColor::ConvertColor(lab, 0, 3, nullptr, nullptr, -1, -1, nullptr, -1,
                                              -1, false, -1, nullptr));
    CLayoutFilterColorItem::SetGapLastColor(lab);
    {
        Sheet sheet(20, 10);
        ULayoutFilterColorDrawer::Draw1Color(sheet.drawer, qorTypes::Rect{2, 8, 8, 14}, white, 0,
                                             -3, 0, 20, 0, nullptr, -1, nullptr, 0, -1, -1,
                                             nullptr, -1, -1, -1, -1, 0, -1, nullptr);
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(sheet.At(x, 5)[0], 0) << "column " << x << " left of the swatch";
        EXPECT_EQ(sheet.At(11, 5), Opaque(255, 255, 255));
    }
    {
        // The same with a gap of 3: a black strip inside the rectangle, so the gap applies.
        Sheet sheet(20, 10);
        ULayoutFilterColorDrawer::Draw1Color(sheet.drawer, qorTypes::Rect{2, 8, 8, 14}, white, 0,
                                             3, 0, 20, 0, nullptr, -1, nullptr, 0, -1, -1,
                                             nullptr, -1, -1, -1, -1, 0, -1, nullptr);
        EXPECT_EQ(sheet.At(9, 5), Opaque(0, 0, 0));
        EXPECT_EQ(sheet.At(12, 5), Opaque(255, 255, 255));
        EXPECT_EQ(sheet.At(6, 5)[0], 0);
    }
    CLayoutFilterColorItem::ResetGapLastColor();
    Sheet sheet(20, 10);
    ULayoutFilterColorDrawer::Draw1Color(sheet.drawer, qorTypes::Rect{-32768, -32768, 32767, 32767},
                                         white, 0, 0, 0, 20, 1, nullptr, -1, nullptr, 0, -1, -1,
                                         nullptr, -1, -1, -1, -1, 0, -1, nullptr);
    EXPECT_EQ(sheet.At(0, 0)[0], 255);
    EXPECT_EQ(sheet.At(19, 9)[0], 255);
}

// ---- Shared image -----------------------------------------------------------------------------

// Paths: ':' takes the native form, a leading BOM is dropped by the setters and put back by
// the getters, a path beginning with '/' joins the base folder, ".." stays path text.
TEST(ProbeSharedImage, PathsWithBomsColonsAndDots)
{
    const std::string bom = "\xEF\xBB\xBF";
    CNewDataController memory;
    CLayoutSharedImageController shared(&memory, nullptr);
    shared.SetSharedImageRelPath(bom + "/base");
    std::string folder;
    shared.GetSharedImageRelPath(&folder);
    EXPECT_EQ(folder, bom + "/base");

    struct Case { std::string in, out; };
    const Case cases[] = {
        {"a:b.png", "a/b.png"},
        {bom + "a:b.png", "a/b.png"},
        {"/img.png", "/base/img.png"},
        {bom + "/img.png", "/base/img.png"},
        {"../up.png", "../up.png"},
        {"a:b:c.png", "a/b/c.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(shared.SetSharedImageFilePath(c.in), 0);
        std::string out;
        shared.GetSharedImageFilePath(&out);
        EXPECT_EQ(out, bom + c.out);
    }
    EXPECT_EQ(shared.SetSharedImageFilePath(""), 0);
    std::string out;
    shared.GetSharedImageFilePath(&out);
    EXPECT_TRUE(out.empty() || out == bom) << out;

    // Both resets empty path and folder.
    shared.SetSharedImageFilePath("/img.png");
    shared.ResetSharedImage();
    shared.GetSharedImageFilePath(&out);
    shared.GetSharedImageRelPath(&folder);
    EXPECT_TRUE(out.empty() || out == bom) << out;
    EXPECT_TRUE(folder.empty() || folder == bom) << folder;
    EXPECT_EQ(shared.GetSharedImageRateType(), 3);
}
