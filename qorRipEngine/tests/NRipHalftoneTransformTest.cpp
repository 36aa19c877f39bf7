// NRipHalftoneTransformTest.cpp (qorRipEngine tests)

#include "NRipHalftoneTransform.h"

#include "NRipTransformManager.h"
#include "RecordingOperation.h"
#include "TransformTestSupport.h"

#include "NDataContainer.h"
#include "QorHalftone.h"

#include <cstring>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{

// The raster-type conversions of a transform that sits in a manager.
class RasterProbe : public NRipHalftoneTransform
{
public:
    // The parent chain must exist before the first read, because _setData returns -1 for a
    // transform outside a manager.
    RasterProbe() { manager.SetParent(&object); SetParent(&manager); }
    // Members are destroyed before the base class destructor runs, so the transform lets go of the
    // manager first; otherwise the base would still hold a pointer to a destroyed parent.
    ~RasterProbe() override { SetParent(nullptr); }

    // Applies the element on top of a copy of start, which lets a test imitate a child that
    // inherits from a main screen. The caller's start is not changed.
    NRasterType read(const std::string& element, const NRasterType& start = NRasterType())
    {
        std::unique_ptr<NXML> xml(makeXML(element));
        NRasterType r(start);
        result = _setData(xml.get(), &r);
        return r;
    }

    TestObject object{""};
    NRipTransformManager manager;
    // Return code of the latest read; each read overwrites it.
    int result = 0;
};

// A "Halftone" transform loaded and refactored in a manager under a placed object.
struct HalftoneScene
{
    explicit HalftoneScene(const std::string& element) : object("")
    {
        manager.SetParent(&object);
        transform = loadedTransform<NRipHalftoneTransform>(element);
        if (transform) {
            transform->SetParent(&manager);
            manager.AddTransform(transform, -1);
        }
    }

    // Must precede the manager, which points to it as parent and is destroyed first.
    TestObject object;
    NRipTransformManager manager;
    NRipHalftoneTransform* transform = nullptr;
};

// What the halftone operation received: one copy of each band's record (without its tables)
// and the flag.
struct HalftoneCall
{
    // In band order, so the index is the band number.
    std::vector<htCfgCh> records;
    // The value -1 means that no flag was received, which keeps it apart from the real values 0
    // and 1.
    int minIsWhite = -1;
};
// Global because the recording callbacks are plain functions without access to the fixture. Tests
// clear it before counting.
std::vector<HalftoneCall> gHalftoneTransformCalls;

// Reads the operation's argument array by position: the input image at 0, the per-band record
// pointers at 2 and the white flag at 3. A change in the operation's argument order has to be
// followed here.
void recordHalftone(im_object* argv)
{
    HalftoneCall call;
    const int bands = static_cast<VipsImage*>(argv[0])->Bands;
    auto** records = static_cast<htCfgCh**>(argv[2]);
    for (int b = 0; b < bands; ++b) {
        htCfgCh copy = *records[b];
        // The copy outlives the call but the tables are not duplicated, so their pointers are
        // cleared instead of being kept past their possible lifetime.
        copy.XLevels = copy.YLevels = copy.DropSizes = nullptr;
        call.records.push_back(copy);
    }
    call.minIsWhite = *static_cast<int*>(argv[3]);
    gHalftoneTransformCalls.push_back(call);
}

// Notes a call of an operation whose arguments the test does not read.
void recordCall(im_object*)
{
    // The blank entry serves only to raise the call count.
    gHalftoneTransformCalls.push_back(HalftoneCall());
}

// Every band carries the same ramp, so differences between bands in a result come from the screen
// settings. The interpretation tag is what varies the white flag in the tests.
QorVImage halftoneBandsOf(int bands, VipsInterpretation type)
{
    QorVImage in = rampImage(64, 64);
    for (int b = 1; b < bands; ++b)
        in = in.bandjoin(rampImage(64, 64));
    return in.copy_set(type, 1, 1, 0, 0);
}

// Reduces the pixels to their distinct values, since the tests care about which levels occur and
// not where.
std::set<int> valuesOf(const QorVImage& image)
{
    const std::vector<unsigned char> pixels = pixelsOf(image);
    return std::set<int>(pixels.begin(), pixels.end());
}

} // namespace

class NRipHalftoneTransformTest : public TransformTest
{
protected:
    void SetUp() override
    {
        TransformTest::SetUp();
        // The list survives from one test to the next, so old calls would otherwise be counted
        // again.
        gHalftoneTransformCalls.clear();
    }
};

TEST_F(NRipHalftoneTransformTest, AttributesBecomeRasterTypeFields)
{
    RasterProbe probe;
    struct Case { const char* element; int type; int shape; int variant; };
    // Matching is case-sensitive: only "FM" gives type 0, while "fm" or no type gives 1, and
    // "Round" leaves the shape at -1. The variant counts for FM only, so a correctly spelled
    // "matrix3" under "fm" still gives 0.
    const Case cases[] = {
        {"<Halftone type=\"FM\" variant=\"matrix3\"/>", 0, -1, 5},
        {"<Halftone type=\"FM\" variant=\"Matrix3\"/>", 0, -1, 0},
        {"<Halftone type=\"fm\" variant=\"matrix3\" shape=\"cross\"/>", 1, 4, 0},
        {"<Halftone shape=\"Round\"/>", 1, -1, 0},
        {"<Halftone type=\"AM\" shape=\"round\"/>", 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        const NRasterType r = probe.read(c.element);
        EXPECT_EQ(probe.result, 0);
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.shape, c.shape);
        EXPECT_EQ(r.variant, c.variant);
    }

    // These words leave the flag off. Note that "enable" is not accepted although "Enabled" is.
    for (const char* word : {"enable", "no", ""}) {
        SCOPED_TRACE(word);
        EXPECT_FALSE(probe.read(std::string("<Halftone seamless=\"") + word + "\"/>").seamless);
    }
    // Unlike type and shape, the accepted words are matched in upper, lower or mixed case.
    for (const char* word : {"Y", "y", "ON", "Enabled", "1"}) {
        SCOPED_TRACE(word);
        EXPECT_TRUE(probe.read(std::string("<Halftone seamless=\"") + word + "\"/>").seamless);
    }

    // Covers the number conversions: holes are a percentage (25 becomes 0.25), "4.0" is not taken
    // as a whole number and gives 0 levels, and the largest 32-bit flag value becomes 64 set bits.
    // The attribute is spelled "frecuency" while the field is frequency.
    const NRasterType r = probe.read(
        "<Halftone mtxHoles=\"25\" levels=\"4.0\" flagsFM=\"4294967295\" frecuency=\"60.5\"/>");
    EXPECT_DOUBLE_EQ(r.mtxHoles, 0.25);
    EXPECT_EQ(r.levels, 0);
    EXPECT_EQ(r.flagsFM, ~uint64_t(0));
    EXPECT_DOUBLE_EQ(r.frequency, 60.5);
}

TEST_F(NRipHalftoneTransformTest, LevelListsNeedExactlyTheLevelCount)
{
    RasterProbe probe;
    struct Case { const char* list; std::vector<double> table; };
    // With three levels, an empty item counts as 0 and a closing separator adds no item; commas,
    // bars and semicolons all separate. A list of two or four items yields no table at all, not a
    // padded or shortened one.
    const Case cases[] = {
        {"0,128,255", {0, 128, 255}},
        {"0,,255", {0, 0, 255}},
        {"0,128,255,", {0, 128, 255}},
        {"0|0.5;255", {0, 0.5, 255}},
        {"0,128", {}},
        {"0,1,2,3", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        const NRasterType r =
            probe.read(std::string("<Halftone levels=\"3\" XLevels=\"") + c.list + "\"/>");
        // Index 0 is the XLevels table; index 1, used further down, is YLevels.
        const double* table = r.Table(0);
        // An empty expected table stands for a null pointer.
        if (c.table.empty()) {
            EXPECT_EQ(table, nullptr);
            continue;
        }
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(std::vector<double>(table, table + 3), c.table);
    }
    // A table stays with its own length: a record of other levels does not read it.
    NRasterType r = probe.read("<Halftone levels=\"3\" YLevels=\"1,2,3\"/>");
    r.levels = 5;
    EXPECT_EQ(r.Table(1), nullptr);
    // Restoring the count makes the table readable again, so the mismatch only hid it. Copying the
    // record must keep it too.
    r.levels = 3;
    EXPECT_NE(NRasterType(r).Table(1), nullptr);
}

TEST_F(NRipHalftoneTransformTest, ChildrenStartFromTheMainFieldsExceptFiveDefaults)
{
    RasterProbe probe;
    // Each attribute differs from its default, so the child's fields show whether they were
    // inherited or reset.
    const NRasterType main = probe.read(
        "<Halftone type=\"FM\" normalized=\"yes\" encoded=\"no\" mtxFlags=\"5\" mtxOffsetX=\"3\" "
        "mtxOffsetY=\"4\" smoothness=\"2\" levels=\"6\"/>");
    EXPECT_TRUE(main.normalized);
    EXPECT_FALSE(main.encoded);
    EXPECT_EQ(main.mtxFlags, 5u);
    // The child sets none of these attributes. It falls back to defaults for normalized, encoded,
    // mtxFlags and the two offsets, and keeps smoothness 2 and levels 6 from the main screen.
    const NRasterType child = probe.read("<Ink Id=\"1\"/>", main);
    EXPECT_FALSE(child.normalized);
    EXPECT_TRUE(child.encoded);
    EXPECT_EQ(child.mtxFlags, 0u);
    EXPECT_EQ(child.mtxOffsetX, -1);
    EXPECT_EQ(child.mtxOffsetY, -1);
    EXPECT_EQ(child.smoothness, 2);
    EXPECT_EQ(child.levels, 6);
}

TEST_F(NRipHalftoneTransformTest, WrittenAttributesReadBackToTheSameScreen)
{
    RasterProbe probe;
    // One AM and one FM screen, because the type decides whether the shape or the variant is read.
    for (const char* element :
         {"<Halftone type=\"AM\" shape=\"psDiamond\" frecuency=\"85\" angle=\"45\" cell=\"3\" "
          "seamless=\"yes\" enhanceLevels=\"yes\" levels=\"4\" normalized=\"yes\"/>",
          "<Halftone type=\"FM\" variant=\"accumatrix\" smoothness=\"3\" flagsFM=\"9\" "
          "dotgainFM=\"12.5\" mtxFlags=\"2\" mtxOffsetX=\"7\" mtxOffsetY=\"8\" levels=\"3\" "
          "encoded=\"no\"/>"}) {
        SCOPED_TRACE(element);
        NRasterType first = probe.read(element);
        std::list<NDataContainerAttributes> attributes;
        ASSERT_EQ(probe._fromThisToDataContainer(&first, attributes), 0);
        std::string text = "<Halftone";
        // Rebuilds an element from the written names and values, so the second read sees only what
        // was written out.
        for (const NDataContainerAttributes& a : attributes)
            text += " " + a.name + "=\"" + a.value + "\"";
        const NRasterType second = probe.read(text + "/>");
        std::list<NDataContainerAttributes> again;
        // The writer takes a non-const pointer, hence the cast.
        ASSERT_EQ(probe._fromThisToDataContainer(const_cast<NRasterType*>(&second), again), 0);
        // The two written lists are compared, not the raster types. Equal sizes are required first
        // because both iterators advance together below.
        ASSERT_EQ(again.size(), attributes.size());
        auto a = attributes.begin();
        for (auto b = again.begin(); b != again.end(); ++a, ++b) {
            EXPECT_EQ(a->name, b->name);
            EXPECT_EQ(a->value, b->value) << a->name;
        }
    }
}

TEST_F(NRipHalftoneTransformTest, OutsideAManagerOrWithAnUnknownCurveNothingIsScreened)
{
    // This transform never gets a parent, so even a valid element is refused with -1.
    NRipHalftoneTransform alone;
    std::unique_ptr<NXML> xml(makeXML("<Halftone type=\"AM\" levels=\"2\"/>"));
    NRasterType r;
    EXPECT_EQ(alone._setData(xml.get(), &r), -1);

    HalftoneScene scene(
        "<Halftone type=\"AM\" levels=\"2\"><Ink Id=\"0\" curveID=\"7\"/></Halftone>");
    ASSERT_TRUE(scene.transform);
    QorVImage out;
    // The element loads without complaint; the missing curve 7 is found only at link time, where
    // it stops the screening and leaves one report.
    EXPECT_EQ(scene.transform->Link(rampImage(8, 8), out), 1);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0], "Halftone transformation error: Can't find the source object 7");
    handler.reports.clear();
}

TEST_F(NRipHalftoneTransformTest, RecordsFollowTheChildrenOfTheirBands)
{
    RecordingOperation recording("qor_halftone_m", &recordHalftone);
    ASSERT_TRUE(recording.ok());
    // Ids count bands from 0. The later child wins for band 1 (45 over 30), a child without an Id
    // lands on band 0, and Ids 9 and -1 match none of the four bands. Band 3 has no child and
    // keeps the main angle of 15.
    HalftoneScene scene(
        "<Halftone type=\"AM\" levels=\"2\" shape=\"round\" angle=\"15\">"
        "<Ink Id=\"1\" angle=\"30\"/><Ink Id=\"1\" angle=\"45\"/><Ink angle=\"75\"/>"
        "<Ink Id=\"2\" type=\"FM\" variant=\"matrix2\"/><Ink Id=\"9\" angle=\"5\"/>"
        "<Ink Id=\"-1\" angle=\"6\"/></Halftone>");
    ASSERT_TRUE(scene.transform);
    QorVImage out;
    ASSERT_EQ(scene.transform->Link(halftoneBandsOf(4, VIPS_INTERPRETATION_CMYK), out), 0);
    ASSERT_EQ(gHalftoneTransformCalls.size(), 1u);
    const std::vector<htCfgCh>& r = gHalftoneTransformCalls[0].records;
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(gHalftoneTransformCalls[0].minIsWhite, 0);
    struct Expected { int channel; double angle; int type; int variant; };
    // The main screen's variant is random FM (1) by default.
    const Expected expected[] = {{0, 75, 1, 1}, {1, 45, 1, 1}, {2, 15, 1, 4}, {3, 15, 1, 1}};
    // Shape 0 and two levels reach every band from the main screen. Type 1 is expected in every
    // record too, even for band 2, whose child names FM; that child shows up in variant 4.
    for (int b = 0; b < 4; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(r[size_t(b)].channel, expected[b].channel);
        EXPECT_DOUBLE_EQ(r[size_t(b)].angle, expected[b].angle);
        EXPECT_EQ(r[size_t(b)].type, expected[b].type);
        EXPECT_EQ(r[size_t(b)].variant, expected[b].variant);
        EXPECT_EQ(r[size_t(b)].shape, 0);
        EXPECT_EQ(r[size_t(b)].levels, 2);
    }
}

TEST_F(NRipHalftoneTransformTest, EncodingAndTheWhiteFlagFollowTheScreenAndSpace)
{
    struct Case
    {
        const char* element;
        VipsInterpretation type;
        int bands;
        int minIsWhite;
        bool encoded;
    };
    // The flag is 1 for the two RGB spaces and 0 for CMYK and multiband. Leaving out "encoded"
    // means yes, so the matrix and four-level AM cases are encoded without asking.
    const Case cases[] = {
        // Random FM is not re-encoded even when "encoded" asks for it.
        {"<Halftone type=\"FM\" levels=\"2\" encoded=\"yes\"/>", VIPS_INTERPRETATION_sRGB, 3, 1,
         false},
        {"<Halftone type=\"FM\" variant=\"matrix\" levels=\"2\"/>", VIPS_INTERPRETATION_RGB, 3,
         1, true},
        {"<Halftone type=\"FM\" variant=\"matrix\" levels=\"2\" encoded=\"no\"/>",
         VIPS_INTERPRETATION_MULTIBAND, 2, 0, false},
        {"<Halftone type=\"AM\" levels=\"4\"/>", VIPS_INTERPRETATION_CMYK, 4, 0, true},
        // One level has nothing to spread.
        {"<Halftone type=\"AM\" levels=\"1\"/>", VIPS_INTERPRETATION_CMYK, 4, 0, false},
    };
    // The same transform is linked twice, once to read the halftone flag and once to count encoder
    // calls. The inner blocks end the first recording before the second starts.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        HalftoneScene scene(c.element);
        ASSERT_TRUE(scene.transform);
        QorVImage out;
        {
            RecordingOperation recording("qor_halftone_m", &recordHalftone);
            ASSERT_TRUE(recording.ok());
            gHalftoneTransformCalls.clear();
            ASSERT_EQ(scene.transform->Link(halftoneBandsOf(c.bands, c.type), out), 0);
            ASSERT_EQ(gHalftoneTransformCalls.size(), 1u);
            EXPECT_EQ(gHalftoneTransformCalls[0].minIsWhite, c.minIsWhite);
        }
        {
            RecordingOperation recording("qor_encoder", &recordCall);
            ASSERT_TRUE(recording.ok());
            gHalftoneTransformCalls.clear();
            ASSERT_EQ(scene.transform->Link(halftoneBandsOf(c.bands, c.type), out), 0);
            // One encoder call is expected for the whole image, whatever its number of bands.
            EXPECT_EQ(gHalftoneTransformCalls.size(), c.encoded ? 1u : 0u);
        }
    }
}

TEST_F(NRipHalftoneTransformTest, FourEncodedLevelsSpreadOverEightBits)
{
    HalftoneScene scene("<Halftone type=\"FM\" variant=\"matrix\" levels=\"4\"/>");
    ASSERT_TRUE(scene.transform);
    QorVImage out;
    // Nothing is recorded here, so the real halftone and encoder operations produce the pixels.
    ASSERT_EQ(scene.transform->Link(halftoneBandsOf(1, VIPS_INTERPRETATION_B_W), out), 0);
    const std::set<int> values = valuesOf(out);
    // Rules out a flat image, which would pass the check below with a single value. It does not
    // demand all four levels.
    EXPECT_GE(values.size(), 2u);
    // Levels 0 to 3 are spread by 255 / 3 = 85, which gives 0, 85, 170 and 255.
    for (int v : values)
        EXPECT_TRUE(v == 0 || v == 85 || v == 170 || v == 255) << v;
}
