// NVirtualVisionDataTest.cpp (qorVirtualVision tests)
// The model objects and their XML form.

#include "NVirtualVisionData.h"

#include "NDataContainerArray.h"
#include "NString.h"
#include "RecordingHandlerTest.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace
{

// Checks the virtual vision model from the outside: small XML texts are read into
// NVirtualVisionData, sizes and resolutions are changed, and the grids, colours and saved XML are
// compared with expected values. The helpers carry GoogleTest expectations of their own, so a
// missing attribute or unreadable text is reported where it happens and the test goes on. Points
// are written as {v, h} in the code but as h,v in the XML, which is why expected pairs look
// swapped. Where a refusal is expected, a recording error handler takes the place of the current
// one, which is put back afterwards.
std::string attribute(NXML& xml, const char* name)
{
    std::string value;
    EXPECT_TRUE(xml.GetMainAttributeByName(name, value)) << name;
    return value;
}

NXML parse(const std::string& text)
{
    std::istringstream in(text);
    NXML xml;
    EXPECT_TRUE(xml.LoadFromStream(in));
    return xml;
}

// Builds a 2 x 2 grid with its first point at h = dx, v = 0 and its far corner at row 1, column 1.
// square(100, 10) puts that corner at h = 110, v = 100, so dx shifts the grid sideways without
// changing its extent.
NFGridSelection square(float side, float dx = 0)
{
    NFGridSelection grid;
    grid.SetNumOfPoints(2, 2);
    grid.SetPoint(0, 0, {0, dx});
    grid.SetPoint(0, 1, {0, side + dx});
    grid.SetPoint(1, 1, {side, side + dx});
    grid.SetPoint(1, 0, {side, dx});
    return grid;
}

qorTypes::FPoint point(const NFGridSelection& grid, int r, int c)
{
    qorTypes::FPoint p{-1, -1};
    EXPECT_TRUE(grid.GetPoint(r, c, &p));
    return p;
}

// A model of one panel whose grid text is given.
NVirtualVisionData modelWithGrid(const std::string& grid, const char* resolution = "72")
{
    NVirtualVisionData model(0, 0, 72);
    NXML xml = parse(std::string("<VirtualVisionModel Resolution=\"") + resolution
                     + "\"><Panel><ModelGrid>" + grid + "</ModelGrid></Panel>"
                     + "</VirtualVisionModel>");
    model.SetData(xml);
    EXPECT_EQ(model.Size(), 1u);
    return model;
}

} // namespace

TEST(NVirtualVisionData, NewModelSavesItsDefaultsAndNoChildren)
{
    NVirtualVisionData model(1000, 800, 150);
    NXML xml = model.Data();
    EXPECT_EQ(xml.GetMainKey(), "VirtualVisionModel");
    EXPECT_EQ(attribute(xml, "Rate"), "1.0");
    EXPECT_EQ(attribute(xml, "Resolution"), "150");
    EXPECT_EQ(attribute(xml, "SizeX"), "1000");
    EXPECT_EQ(attribute(xml, "SizeY"), "800");
    NDataContainerArray children;
    EXPECT_FALSE(xml.GetObjectsForKey("VirtualVisionModel", children));
}

TEST(NVirtualVisionData, PanelDefaultsAndGetterFallbacks)
{
    NVirtualVisionPanel panel;
    EXPECT_EQ(panel.ShadowsNo(), -2);
    EXPECT_EQ(panel.MaskNo(), -1);
    EXPECT_EQ(panel.Light(), 255);
    EXPECT_EQ(panel.TextureRes(), 72.0);
    EXPECT_EQ(panel.GroupID(), 0);

    struct Case { int level; int brightness; };
    // The three pairs fit 2 * level - 100, with level 50 as the neutral middle.
    for (const Case& c : {Case{0, -100}, Case{50, 0}, Case{100, 100}}) {
        panel.SetLevel(c.level);
        EXPECT_EQ(panel.Brightness(), c.brightness) << c.level;
    }
}

TEST(NVirtualVisionData, IndexPastTheEndGivesADefaultPanelAndCopiesAreIndependent)
{
    NVirtualVisionData model(10, 10, 72);
    NVirtualVisionPanel panel;
    panel.SetAttributeForKey("Name", "sleeve");
    model.PushBack(&panel);
    // The panel is changed after PushBack, yet the model still says sleeve, so it holds a copy
    // rather than the pointer it was given.
    panel.SetAttributeForKey("Name", "changed");
    EXPECT_EQ(model[0].Name().Data(4), "sleeve");

    // The index equals Size, one past the last panel. It gives a default panel and, as the last
    // check shows, does not append one.
    NVirtualVisionPanel past = model[unsigned(model.Size())];
    EXPECT_EQ(past.Name().Data(4), "");
    EXPECT_EQ(past.ShadowsNo(), -2);
    EXPECT_EQ(model.Size(), 1u);
}

TEST(NVirtualVisionData, ResolutionScalesModelGridsOnly)
{
    NVirtualVisionData model(100, 100, 150);
    NVirtualVisionPanel panel;
    NVirtualModelGrid modelGrid;
    modelGrid.SetGrid(square(100));
    NVirtualTextureGrid textureGrid;
    textureGrid.SetGrid(square(100));
    panel.SetModelGrid(modelGrid);
    panel.SetTextureGrid(textureGrid);
    model.PushBack(&panel);

    // 300 / 150 is a factor of 2, so the model corner goes from 100 to 200. The texture grid does
    // not follow the model's resolution and stays at 100.
    model.SetResolution(300, true);
    EXPECT_EQ(model.GetResolution(), 300.0);
    EXPECT_EQ(point(*model[0].ModelGrid().GridAddr(), 1, 1).h, 200.0f);
    EXPECT_EQ(point(*model[0].TextureGrid().GridAddr(), 1, 1).h, 100.0f);

    model.SetResolution(600, false);
    EXPECT_EQ(model.GetResolution(), 600.0);
    EXPECT_EQ(point(*model[0].ModelGrid().GridAddr(), 1, 1).h, 200.0f);

    // A size of 0 has no scale factor: that axis stays.
    NVirtualVisionData empty(0, 50, 72);
    empty.PushBack(&panel);
    // Vertically 100 / 50 doubles the corner to 200. Horizontally 30 / 0 would be no factor, so h
    // stays at 100 while the new width is still stored.
    empty.SetOriginalSize(30, 100, true);
    EXPECT_EQ(point(*empty[0].ModelGrid().GridAddr(), 1, 1).h, 100.0f);
    EXPECT_EQ(point(*empty[0].ModelGrid().GridAddr(), 1, 1).v, 200.0f);
    EXPECT_EQ(empty.GetOriginalSizeX(), 30);
}

TEST(NVirtualVisionData, TextureOffsetAndResolution)
{
    NVirtualVisionPanel panel;
    NVirtualTextureGrid grid;
    grid.SetGrid(square(100, 10));
    panel.SetTextureGrid(grid);
    NVirtualTexture texture;
    texture.SetAttributeForKey("Resolution", 144.0);
    panel.SetTexture(texture);

    // The offset is given at 72 and the texture has 144, so 10 becomes 10 * 144 / 72 = 20 and the
    // first point moves from 10 to 30.
    panel.ApplyTextureOffset(72, 10, 0);
    EXPECT_EQ(point(*panel.TextureGridAddr()->GridAddr(), 0, 0).h, 30.0f);

    // Works on a copy, so the halving below starts from the same offset grid. Setting the
    // resolution it already has is a factor of 1 and leaves the far corner at 110 + 20 = 130.
    NVirtualVisionPanel same = panel;
    same.SetTextureRes(144, true);
    EXPECT_EQ(point(*same.TextureGridAddr()->GridAddr(), 1, 1).h, 130.0f);

    // Half the resolution: half the extent, the first point at half its place.
    panel.SetTextureRes(72, true);
    EXPECT_EQ(panel.TextureRes(), 72.0);
    EXPECT_EQ(point(*panel.TextureGridAddr()->GridAddr(), 0, 0).h, 15.0f);
    EXPECT_EQ(point(*panel.TextureGridAddr()->GridAddr(), 1, 1).h, 65.0f);
    EXPECT_EQ(point(*panel.TextureGridAddr()->GridAddr(), 1, 1).v, 50.0f);
}

TEST(NVirtualVisionData, GridTextsRead)
{
    struct Case
    {
        const char* grid;
        const char* resolution;
        int rows;
        int columns;
        qorTypes::FPoint last;
    };
    // The last point is {v, h}, so the text 30,40 is expected as {40, 30}. A trailing semicolon
    // adds no point, and a fifth point in a 2 x 2 grid is dropped. In millimetres at 254, a lone
    // 10 gives 10 / 25.4 * 254 = 100 for both coordinates. A negative or absent row count, or a
    // size of four million points, leaves the grid empty. Points the text does not reach stay at
    // 0.
    const Case cases[] = {
        {"<Grid Rows=\"1\" Columns=\"2\" Units=\"pixels\">10.4,20.5;30,40</Grid>", "72", 1, 2,
         {40, 30}},
        {"<Grid Rows=\"1\" Columns=\"2\" Units=\"pixels\">10.4,20.5;30,40;</Grid>", "72", 1, 2,
         {40, 30}},
        {"<Grid Rows=\"2\" Columns=\"2\">1,1;2,2;3,3;4,4;5,5</Grid>", "72", 2, 2, {4, 4}},
        {"<Grid Rows=\"1\" Columns=\"1\" Units=\"mm\">10</Grid>", "254", 1, 1, {100, 100}},
        {"<Grid Rows=\"-1\" Columns=\"2\">1,1;2,2</Grid>", "72", 0, 0, {0, 0}},
        {"<Grid Columns=\"2\">1,1;2,2</Grid>", "72", 0, 0, {0, 0}},
        {"<Grid Rows=\"2000\" Columns=\"2000\">1,1</Grid>", "72", 0, 0, {0, 0}},
        {"<Grid Rows=\"2\" Columns=\"1\">7</Grid>", "72", 2, 1, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.grid);
        NVirtualVisionData model = modelWithGrid(c.grid, c.resolution);
        // Keeps a grid object alive for the reference on the next line, which would dangle if it
        // pointed into a temporary.
        const NVirtualModelGrid modelGrid = model[0].ModelGrid();
        const NFGridSelection& grid = *modelGrid.GridAddr();
        int rows = -1;
        int columns = -1;
        grid.GetNumOfPoints(&rows, &columns);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(columns, c.columns);
        if (rows > 0 && columns > 0) {
            const qorTypes::FPoint p = point(grid, rows - 1, columns - 1);
            EXPECT_EQ(p.v, c.last.v);
            EXPECT_EQ(p.h, c.last.h);
        }
    }
    NVirtualVisionData first =
        modelWithGrid("<Grid Rows=\"1\" Columns=\"2\">10.4,20.5;30,40</Grid>");
    // 10.4 rounds to 10 and 20.5 to 21; a grid without Units is read as pixels.
    const qorTypes::FPoint p = point(*first[0].ModelGrid().GridAddr(), 0, 0);
    EXPECT_EQ(p.h, 10.0f);
    EXPECT_EQ(p.v, 21.0f);
}

// A point that reads as no finite number of pixels refuses its grid: the grid keeps what it
// held, the handler is told, and the panel's other grid is read all the same.
TEST(NVirtualVisionData, GridsWithNonFinitePointsAreRefused)
{
    struct Case
    {
        const char* points;
        const char* units;
    };
    // A float ends near 3.4e38, so 1e39 and 3.5e38 do not fit. 1e37 would fit as pixels, but in
    // inches at 254 it becomes 2.54e39. The cases put the bad number first in a pair, second, in a
    // later point and alone.
    const Case cases[] = {
        {"1e39,5;10,10", "pixels"}, {"5,-1e39;10,10", "pixels"}, {"5,5;3.5e38,10", "pixels"},
        {"5,5;-1e300", "pixels"},   {"1e37,5;10,10", "in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.points);
        RecordingHandler handler;
        NErrorHandler* previous = NErrorHandler::set(&handler);
        NVirtualVisionData model(0, 0, 72);
        NXML xml = parse(std::string("<VirtualVisionModel Resolution=\"254\"><Panel>")
                         + "<ModelGrid><Grid Rows=\"1\" Columns=\"2\" Units=\"" + c.units
                         + "\">" + c.points + "</Grid></ModelGrid>"
                         + "<TextureGrid><Grid Rows=\"1\" Columns=\"2\">1,2;3,4</Grid>"
                         + "</TextureGrid></Panel></VirtualVisionModel>");
        model.SetData(xml);
        // The old handler goes back before the ASSERT below, which leaves the test on failure and
        // would otherwise leave a pointer to the destroyed local handler.
        NErrorHandler::set(previous);
        ASSERT_EQ(model.Size(), 1u);
        int rows = -1, columns = -1;
        model[0].ModelGrid().GridAddr()->GetNumOfPoints(&rows, &columns);
        EXPECT_EQ(rows, 0);
        EXPECT_EQ(columns, 0);
        model[0].TextureGrid().GridAddr()->GetNumOfPoints(&rows, &columns);
        EXPECT_EQ(columns, 2);
        ASSERT_EQ(handler.messages.size(), 1u);
        EXPECT_NE(handler.messages[0].find("no finite number"), std::string::npos)
            << handler.messages[0];
    }

    // Read over a grid that is already there, a refused text leaves it as it was.
    NVirtualModelGrid grid;
    grid.SetGrid(square(10));
    RecordingHandler handler;
    NErrorHandler* previous = NErrorHandler::set(&handler);
    NXML bad = parse("<ModelGrid><Grid Rows=\"1\" Columns=\"1\">1e39,1</Grid></ModelGrid>");
    // The 1 x 1 text is refused without changing anything: point (1, 1), read below, exists only
    // in the old 2 x 2 grid.
    grid.SetData(bad, 72);
    NErrorHandler::set(previous);
    EXPECT_EQ(handler.messages.size(), 1u);
    EXPECT_EQ(point(*grid.GridAddr(), 1, 1).h, 10.0f);
}

TEST(NVirtualVisionData, ColourTextsRead)
{
    struct Case
    {
        const char* xml;
        uint32_t space;
        int components;
        unsigned char first;
    };
    // A space such as RGB16 or HSV, or none at all, leaves the default red of three components,
    // hence 255. A value keeps its low byte, so 300 gives 300 - 256 = 44, and a list of 17 values
    // is cut to 16. The unreadable x still counts as a component.
    const Case cases[] = {
        {"<Color Space=\"cmyk\">0,128,255,10</Color>", 2, 4, 0},
        {"<Color Space=\"RGB16\">1000,2000,3000</Color>", 0, 3, 255},
        {"<Color Space=\"RGB\">300,0,0</Color>", 0, 3, 44},
        {"<Color Space=\"RGB\">1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17</Color>", 0, 16, 1},
        {"<Color Space=\"LAB\">9,x,3</Color>", 3, 3, 9},
        {"<Color Space=\"HSV\">9,9,9</Color>", 0, 3, 255},
        {"<Color>9,9,9</Color>", 0, 3, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        NVirtualVisionData model(0, 0, 72);
        NXML xml = parse(std::string("<VirtualVisionModel><Panel>") + c.xml
                         + "</Panel></VirtualVisionModel>");
        model.SetData(xml);
        const NVirtualColor colour = model[0].Color();
        EXPECT_EQ(colour.GetSpace(), c.space);
        EXPECT_EQ(colour.Components(), c.components);
        EXPECT_EQ(colour.ValueAddr()[0], c.first);
    }
}

TEST(NVirtualVisionData, WritingKeepsUnknownContentAndAddsTheFourChildren)
{
    NVirtualVisionData model(0, 0, 72);
    NXML xml = parse("<VirtualVisionModel Resolution=\"72\"><Panel Name=\"a\" Extra=\"x\">"
                     "<Note/></Panel><Panel Name=\"b\"/></VirtualVisionModel>");
    model.SetData(xml);
    ASSERT_EQ(model.Size(), 2u);
    // Reads the same two panels again to show that SetData adds to the list instead of clearing
    // it, so saved below holds four.
    model.SetData(xml);
    EXPECT_EQ(model.Size(), 4u) << "a second reading appends";

    NXML saved = model.Data();
    NDataContainerArray panels;
    ASSERT_TRUE(saved.GetObjectsForKey("VirtualVisionModel", panels));
    ASSERT_EQ(panels.size(), 4u);
    NXML& first = *dynamic_cast<NXML*>(panels.front());
    EXPECT_EQ(attribute(first, "Extra"), "x");
    EXPECT_EQ(attribute(first, "ShadowsIndex"), "-2");
    NDataContainerArray children;
    ASSERT_TRUE(first.GetObjectsForKey("Panel", children));
    std::string order;
    for (NDataContainer* child : children)
        order += dynamic_cast<NXML*>(child)->GetMainKey() + " ";
    // The unknown Note keeps its place at the front, and the four standard children are added
    // after it.
    EXPECT_EQ(order, "Note Texture Color ModelGrid TextureGrid ");

    NXML grid;
    ASSERT_TRUE(first.GetObjectForKey("Panel.ModelGrid.Grid", grid, -1));
    EXPECT_EQ(attribute(grid, "Rows"), "0");
    EXPECT_EQ(attribute(grid, "Units"), "pixels");
    NXML colour;
    ASSERT_TRUE(first.GetObjectForKey("Panel.Color", colour, -1));
    EXPECT_EQ(colour.GetMainValue(), "255,0,0");
    EXPECT_EQ(attribute(colour, "Space"), "RGB");
}

TEST(NVirtualVisionData, ScaledGridsRoundTripAsWholePixels)
{
    NVirtualVisionData model = modelWithGrid("<Grid Rows=\"1\" Columns=\"2\">10,20;30,40</Grid>");
    model.SetResolution(72 * 1.5, true);
    NXML saved = model.Data();
    NXML grid;
    ASSERT_TRUE(saved.GetObjectForKey("VirtualVisionModel.Panel.ModelGrid.Grid", grid, -1));
    EXPECT_EQ(grid.GetMainValue(), "15,30;45,60");

    // The scale is relative to the current 108, not to the first 72: 15 * 90 / 108 = 12.5, which
    // comes back from the text as 13.
    model.SetResolution(72 * 1.25, true);
    std::ostringstream text;
    NXML again = model.Data();
    ASSERT_TRUE(again.SaveToStream(text, static_cast<unsigned long>(-1)));
    NVirtualVisionData read(0, 0, 72);
    NXML parsed = parse(text.str());
    read.SetData(parsed);
    const qorTypes::FPoint p = point(*read[0].ModelGrid().GridAddr(), 0, 0);
    EXPECT_EQ(p.h, 13.0f) << "12.5 is read back as a whole pixel, halves away from zero";
}
