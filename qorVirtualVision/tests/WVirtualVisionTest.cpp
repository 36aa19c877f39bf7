// WVirtualVisionTest.cpp (qorVirtualVision tests)
// The model holder and the simulation through the plain functions.

#include "NVirtualVisionData.h"
#include "VirtualVisionFixtures.h"
#include "WVirtualVisionSimulation.h"
#include "qorVirtualVision.h"

#include <vips/vips.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace
{

using vvtest::Block;
using vvtest::Bytes;

// Exercises the model holder and the simulation through the plain qor_ functions, which hand both
// objects around as untyped pointers, and casts those pointers back to their classes to look
// inside. Folder supplies a scratch directory for model files, kModel a model of two panels and
// record a zeroed parameter record. The holder tests load models from files and from resources
// attached to images. SimulationTest loads kModel into a holder and gives the resulting model to a
// new simulation; its preview test then sets parameters, prepares and prefilters, in that order.
class Folder
{
public:
    Folder()
    {
        // mkdtemp overwrites the six X characters in place, so the pattern must be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/qorVVXXXXXX";
        path = mkdtemp(pattern);
    }
    ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string write(const std::string& name, const std::string& text) const
    {
        const std::string file = path + "/" + name;
        std::ofstream(file) << text;
        return file;
    }
    std::string path;
};

// The panels differ on purpose: the first names two channels and has a positive GroupID, the
// second names none and has a negative one. The same text serves as a file and as an image
// resource.
const char kModel[] =
    "<VirtualVisionModel Resolution=\"72\" SizeX=\"10\" SizeY=\"10\">"
    "<Panel Name=\"front\" MaskName=\"Mask\" ShadowsName=\"Shadow\" GroupID=\"7\"/>"
    "<Panel Name=\"back\" GroupID=\"-3\"/></VirtualVisionModel>";

Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Zeroing the whole record first means a test sets only the fields it is about; the others are 0
// except scale, which is 1.0.
vvTxtrPrms record(int id, int mode)
{
    vvTxtrPrms r;
    std::memset(&r, 0, sizeof(r));
    r.id = id;
    r.mode = mode;
    r.scale = 1.0;
    return r;
}

} // namespace

TEST(WVirtualVisionData, LoadsModelFilesByExtension)
{
    Folder folder;
    // The upper-case extension checks that .xvm is matched without regard to case.
    const std::string model = folder.write("shirt.XVM", kModel);
    const std::string xml = folder.write("shirt.xml", kModel);
    const std::string broken = folder.write("broken.xvm", "not xml at all");

    void* holder = qor_InitVirtualVisionData();
    EXPECT_EQ(qor_GetModelVirtualVisionData(holder), nullptr) << "nothing loaded yet";
    ASSERT_EQ(qor_LoadVirtualVisionData(holder, model.c_str()), 0);
    EXPECT_EQ(qor_CountPanelsVirtualVisionData(holder), 2);
    auto* data = static_cast<NVirtualVisionData*>(qor_GetModelVirtualVisionData(holder));
    ASSERT_NE(data, nullptr);
    // Emptying the model behind the holder's back makes a second read visible: had the file been
    // parsed again, the count would be 2 instead of 0.
    data->Clear();
    ASSERT_EQ(qor_LoadVirtualVisionData(holder, model.c_str()), 0);
    EXPECT_EQ(qor_CountPanelsVirtualVisionData(holder), 0) << "the same path is not read again";

    // The content is the valid kModel, so -43 can only come from the extension. The failed load
    // also drops the model held before, hence the null pointer below.
    EXPECT_EQ(qor_LoadVirtualVisionData(holder, xml.c_str()), -43);
    EXPECT_EQ(qor_CountPanelsVirtualVisionData(holder), 0);
    EXPECT_EQ(qor_GetModelVirtualVisionData(holder), nullptr);
    // Unparsable content and a missing file share the code -36.
    EXPECT_EQ(qor_LoadVirtualVisionData(holder, broken.c_str()), -36);
    EXPECT_EQ(qor_LoadVirtualVisionData(holder, (folder.path + "/missing.xvm").c_str()), -36);
    EXPECT_EQ(qor_EndVirtualVisionData(holder), 0);
    EXPECT_EQ(qor_EndVirtualVisionData(nullptr), 0);
}

TEST(WVirtualVisionData, ResourceModelsTakeTheirChannelsByName)
{
    VipsImage* rgb = vvtest::blankImage(10, 10, 5, 0);
    // Resource 1006 holds names as a length byte followed by the characters. The last entry
    // announces 9 characters but only three follow, so the two complete names must still be read
    // when the list is cut short.
    vvtest::attach(rgb, Block()
                            .add("XVM ", bytesOf(kModel))
                            .add(1006, Bytes{4, 'M', 'a', 's', 'k', 6, 'S', 'h', 'a', 'd', 'o',
                                             'w', 9, 'c', 'u', 't'}));
    void* holder = qor_InitVirtualVisionData();
    ASSERT_EQ(qor_RsrcVirtualVisionData(holder, rgb, 0.0, 0, 0), 0);
    auto* data = static_cast<NVirtualVisionData*>(qor_GetModelVirtualVisionData(holder));
    ASSERT_NE(data, nullptr);
    // The first name in the list gives channel 3 and the second gives 4, so the numbering of named
    // channels starts after channels 0 to 2. A panel without a MaskName gets -1.
    EXPECT_EQ((*data)[0].MaskNo(), 3);
    EXPECT_EQ((*data)[0].ShadowsNo(), 4);
    EXPECT_EQ((*data)[1].MaskNo(), -1);
    qor_EndVirtualVisionData(holder);
    g_object_unref(rgb);

    // Legacy panels take the image's resolution and size; a model resource that is not XML
    // fails.
    VipsImage* legacy = vvtest::blankImage(30, 20, 3, 0);
    const Bytes panel = vvtest::panelRecord(1, "p", "", vvtest::fixedGrid(2, 2),
                                            vvtest::fixedGrid(2, 2));
    vvtest::attach(legacy, Block().add("ISPn", panel).add("ISPn", panel));
    holder = qor_InitVirtualVisionData();
    ASSERT_EQ(qor_RsrcVirtualVisionData(holder, legacy, 0.0, 0, 0), 0);
    data = static_cast<NVirtualVisionData*>(qor_GetModelVirtualVisionData(holder));
    EXPECT_EQ(data->Size(), 2u);
    EXPECT_EQ(data->GetOriginalSizeX(), 30);
    // libvips keeps resolution in pixels per millimetre; 1 pixel per millimetre is 25.4 per inch.
    EXPECT_NEAR(data->GetResolution(), 25.4, 1e-5);
    qor_EndVirtualVisionData(holder);
    g_object_unref(legacy);

    VipsImage* bad = vvtest::blankImage(4, 4, 3, 0);
    vvtest::attach(bad, Block().add("XVM ", bytesOf("<broken")));
    holder = qor_InitVirtualVisionData();
    EXPECT_EQ(qor_RsrcVirtualVisionData(holder, bad, 0.0, 0, 0), -1);
    EXPECT_EQ(qor_GetModelVirtualVisionData(holder), nullptr);
    qor_EndVirtualVisionData(holder);
    g_object_unref(bad);
}

class SimulationTest : public testing::Test
{
protected:
    // gtest builds a new fixture for each test, so every test starts with its own folder, holder
    // and simulation, and changes to panel state do not carry over.
    void SetUp() override
    {
        photo = vvtest::blankImage(10, 10, 4, 0);
        holder = qor_InitVirtualVisionData();
        const std::string model = folder.write("m.xvm", kModel);
        ASSERT_EQ(qor_LoadVirtualVisionData(holder, model.c_str()), 0);
        simulation = qor_InitVirtualVisionSimulation();
        ASSERT_EQ(qor_SetModelVirtualVisionSimulation(simulation,
                                                      qor_GetModelVirtualVisionData(holder)),
                  0);
    }
    void TearDown() override
    {
        // The simulation was given a model pointer obtained from the holder, so it is ended before
        // the holder.
        EXPECT_EQ(qor_EndVirtualVisionSimulation(simulation), 0);
        qor_EndVirtualVisionData(holder);
        g_object_unref(photo);
    }
    // Returns a reference into the simulation's own panel state, so values read through it follow
    // later calls. The state pointer is not checked: the index must be one of the model's panels,
    // 0 or 1.
    vvFilterData& data(int panel)
    {
        return static_cast<WVirtualVisionSimulation*>(simulation)->PanelState(size_t(panel))
            ->filter.Data();
    }

    Folder folder;
    VipsImage* photo = nullptr;
    void* holder = nullptr;
    void* simulation = nullptr;
};

TEST_F(SimulationTest, ParametersFromRecords)
{
    // The ids 0 and 1 match the two panels. Id 7 matches none, and the call must still return 0.
    vvTxtrPrms records[3] = {record(0, 2), record(1, 1), record(7, 1)};
    records[0].space = 2;
    records[0].color[3] = 255;
    records[1].rotation = 370;
    ASSERT_EQ(qor_DoParametersVirtualVisionSimulation(simulation, photo, records, 3, 1.0, 0, 0,
                                                      0x2),
              0);
    const vvFilterData& fill = data(0);
    // Each colour byte comes out as 255 minus the record's: 0, 0, 0, 255 becomes 255, 255, 255, 0.
    EXPECT_EQ(std::memcmp(fill.fillColor, "\xFF\xFF\xFF\x00", 4), 0);
    EXPECT_EQ(fill.mode, 2);
    EXPECT_EQ(fill.imageChannels, 4);
    EXPECT_EQ(fill.shadowIndex, -2) << "the panel's shadow channel 'Shadow' is not in the image";
    const uint8_t groupOne[4] = {0, 255, 255, 255};
    EXPECT_EQ(std::memcmp(fill.squareColors[0], groupOne, 4), 0) << "GroupID 7 as 1";
    const uint8_t noGroup[4] = {255, 255, 0, 255};
    EXPECT_EQ(std::memcmp(data(1).squareColors[0], noGroup, 4), 0) << "a negative GroupID";
    // The angle changes sign and is not reduced to one turn: 370 gives -370, not -10. The sine
    // below is taken after dividing by the degrees in one radian.
    EXPECT_EQ(data(1).totalAngle, -370.0);
    EXPECT_NEAR(data(1).sinAngle, std::sin(-370 / 57.29577951308), 1e-12);
    // Entry i is i + 255 here: 100 gives 355 and 255 gives 510, so entries may exceed the 8-bit
    // range.
    EXPECT_EQ(data(1).lightTable[100], 355) << "Light 255 at contrast and brightness 0";
    EXPECT_EQ(data(1).lightTable[255], 510);

    // With two panels, index 2 is the first one past the end. Prefilter and filter report a bad
    // index with different codes, -887 and -888.
    EXPECT_EQ(qor_DoPrefilterVirtualVisionSimulation(simulation, 2, nullptr, nullptr, 3, 0, 0,
                                                     0, 0),
              -887);
    EXPECT_EQ(qor_DoFilterVirtualVisionSimulation(simulation, -1, nullptr, nullptr), -888);
}

TEST_F(SimulationTest, SquaresPreviewAtTenCentimetres)
{
    vvTxtrPrms records[1] = {record(0, 1)};
    ASSERT_EQ(qor_DoParametersVirtualVisionSimulation(simulation, photo, records, 1, 1.0, 0, 0,
                                                      0x1),
              0);
    ASSERT_EQ(qor_DoPrepareVirtualVisionSimulation(simulation, nullptr, records, 1, 0x1), 0);
    ASSERT_EQ(qor_DoPrefilterVirtualVisionSimulation(simulation, 0, nullptr, nullptr, 3, 0, 0,
                                                     0, 0),
              0);
    EXPECT_EQ(data(0).mode, 1);
    const vvFilterData* prefiltered =
        static_cast<WVirtualVisionSimulation*>(simulation)->PrefilteredData(0);
    ASSERT_NE(prefiltered, nullptr);
    // Ten centimetres at the model's resolution of 72 per inch is 100 / 25.4 * 72 = 283.46, kept
    // as 283 pixels.
    EXPECT_EQ(prefiltered->squareSize, 283);

    // A disabled record leaves its panel out.
    records[0].mode = 0;
    ASSERT_EQ(qor_DoParametersVirtualVisionSimulation(simulation, photo, records, 1, 1.0, 0, 0,
                                                      0x1),
              0);
    EXPECT_EQ(static_cast<WVirtualVisionSimulation*>(simulation)->PanelState(0)->active, 0);
    qorTypes::TImageRect band{};
    // Filtering a panel that is switched off counts as success, unlike an index outside the model.
    EXPECT_EQ(qor_DoFilterVirtualVisionSimulation(simulation, 0, &band, &band), 0);
}
