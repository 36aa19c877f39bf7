// ProbeVirtualVisionTest.cpp (qorRipEngine tests)
// The virtual-vision transform from outside: element reading, panel expansion, the link over a
// stand-in operation that records its arguments and copies the input, the texture cache and
// copying.

#include "NRipVirtualVisionTransform.h"
#include "NVTextureCache.h"
#include "QorPackage.h"
#include "TransformKindsTestSupport.h"
#include "doubles/RsrcReaderDouble.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

// The protected members the probes look at.
class ProbeVV : public NRipVirtualVisionTransform
{
public:
    using NRipVirtualVisionTransform::_getData;
    using NRipVirtualVisionTransform::_params;
    using NRipVirtualVisionTransform::_setData;
    using NRipVirtualVisionTransform::records;
    using NRipVirtualVisionTransform::textureCache;
};

// One call of the operation as the stand-in saw it.
struct VVCall
{
    // These addresses are only compared with null or with each other after the call; what has to
    // be known about the images themselves is read while the operation runs.
    std::vector<VipsImage*> textures;
    // One number carries both dimensions, so a 20 x 20 texture gives 2000020. The encoding stays
    // unambiguous while the height is below 100000.
    std::vector<int> textureSizes;      // width * 100000 + height, 0 for a null entry
    // Raw bytes of the parameter records, one vvTxtrPrms per texture entry in the same order, so
    // that tests can compare whole records at once.
    std::string params;
    // True for a null pointer as well as for an empty string; the two are not told apart.
    bool modelNull = false;
    double res = 0;
    int sizeX = 0;
    int sizeY = 0;
    double factor = 0;
    double offX = 0;
    double offY = 0;
    int flags = 0;
};

// The recorder is a plain function with no context argument, so its results go through this one
// shared list. It lives for the whole process, which is why each StandIn empties it when built,
// and why tests that loop over several links clear it between cases.
std::vector<VVCall>& calls()
{
    static std::vector<VVCall> c;
    return c;
}

// Reads the operation's argument vector by position: input, output, textures, parameters, model,
// then the numeric arguments. The casts are unchecked, so a change in the order or type of the
// operation's arguments has to be repeated here.
int recordVV(im_object* argv)
{
    VVCall c;
    auto* tv = static_cast<im_imagevec_object*>(argv[2]);
    for (int i = 0; i < tv->n; ++i) {
        VipsImage* t = tv->vec[i];
        c.textures.push_back(t);
        c.textureSizes.push_back(t ? t->Xsize * 100000 + t->Ysize : 0);
    }
    // The parameter argument is a bare pointer without a length, so the count is taken from the
    // texture vector. This relies on the caller passing exactly as many records as texture
    // entries, null entries included.
    c.params.assign(static_cast<const char*>(argv[3]), tv->n * sizeof(vvTxtrPrms));
    c.modelNull = argv[4] == nullptr || static_cast<const char*>(argv[4])[0] == 0;
    c.res = *static_cast<double*>(argv[5]);
    c.sizeX = *static_cast<int*>(argv[6]);
    c.sizeY = *static_cast<int*>(argv[7]);
    c.factor = *static_cast<double*>(argv[8]);
    c.offX = *static_cast<double*>(argv[9]);
    c.offY = *static_cast<double*>(argv[10]);
    c.flags = *static_cast<int*>(argv[11]);
    calls().push_back(c);
    return im_copy(static_cast<VipsImage*>(argv[0]), static_cast<VipsImage*>(argv[1]));
}

// "qor_virtualvision" replaced by the recorder while it lives.
class StandIn
{
public:
    // Starts from a copy of the real descriptor, so the name and argument types stay as the caller
    // expects and only the dispatch function differs. If the real operation is not found,
    // `registered` stays false, and the tests assert on it before they link.
    StandIn()
    {
        calls().clear();
        im_function* real = qor_find_function("qor_virtualvision");
        if (!real)
            return;
        function = *real;
        function.disp = &recordVV;
        table[0] = &function;
        package = {const_cast<char*>("probevv"), 1, table};
        // Registration counts as successful only when the call hands back this very package.
        registered = qor_register_package("probevv", &package) == &package;
    }
    // The plugin list holds a pointer to a member of this object, so the entry must go before the
    // object does. It is found by package address rather than by name.
    ~StandIn()
    {
        for (GSList* p = qor_plugin_list; p; p = p->next) {
            auto* plugin = static_cast<qor_plugin*>(p->data);
            if (plugin->pack != &package)
                continue;
            // Removing the node also frees it, so the loop has to end with this entry: stepping on
            // through p->next would read released memory. The removal comes before the entry's
            // name and the entry itself are released.
            qor_plugin_list = g_slist_remove(qor_plugin_list, plugin);
            vips_free(plugin->name);
            vips_free(plugin);
            break;
        }
    }
    bool registered = false;

private:
    // The three members point at one another: the package at the table, the table at the function.
    // The object therefore has to stay at the address where it was built for as long as it is
    // registered.
    im_function function{};
    im_function* table[1] = {};
    im_package package{};
};

// A panel information block over the given group IDs.
std::string probePanelBlock(const std::vector<int32_t>& groups)
{
    // The block is a 4-byte header followed by 260 bytes per panel: a zero-padded name of 256
    // bytes, then the group ID as a 32-bit integer in host byte order. Four panels give 4 + 4 *
    // 260 = 1044 bytes, and an empty list leaves just the header.
    std::string b(4 + 260 * groups.size(), '\0');
    const int32_t kind = 2;
    std::memcpy(&b[0], &kind, 4);
    for (size_t i = 0; i < groups.size(); ++i) {
        const std::string name = "panel" + std::to_string(i);
        std::memcpy(&b[4 + 260 * i], name.data(), name.size());
        // For the second panel (i = 1) the ID lands at 4 + 260 + 256 = 520. A panel's number is
        // its position in the list, so equal IDs put several panels into one group.
        std::memcpy(&b[4 + 260 * i + 256], &groups[i], 4);
    }
    return b;
}

// Every sample has the same value. The default of 72 dpi differs on purpose-relevant checks from
// the 254 dpi of the job's picture, so a resolution taken from the wrong image shows up.
QorVImage rgb(int w, int h, uint8_t value = 128, double dpi = 72)
{
    return typedImage<uint8_t>(std::vector<uint8_t>(size_t(w) * h * 3, value), w, h, 3,
                               VIPS_INTERPRETATION_sRGB, dpi);
}

// Keeps order and duplicates, since both are part of what the expansion tests compare.
std::vector<int32_t> ids(const std::vector<QorVTexture>& records)
{
    std::vector<int32_t> out;
    for (const auto& r : records)
        out.push_back(r.params.id);
    return out;
}

// A job with the picture (source 1, 10 x 20 at 254 dpi), a 40 x 40 texture (source 3) and a
// 5 x 5 one (source 4), and an object over source `sourceId` that the manager hangs from.
struct JobSetup
{
    // The files are saved before the job starts with its table of source IDs. Afterwards the
    // parent chain runs from manager to object to job, which gives transforms added to the manager
    // both the object's SourceID and the job's images. A `sourceId` missing from the table, such
    // as 9, sets up an object without a source image.
    explicit JobSetup(const std::string& sourceId = "1")
    {
        scene.saveImage("picture.tif", rgb(10, 20, 200, 254));
        scene.saveImage("texture.tif", rgb(40, 40, 90));
        scene.saveImage("small.tif", rgb(5, 5, 30));
        scene.start({{1, "picture.tif"}, {3, "texture.tif"}, {4, "small.tif"}});
        object = std::make_unique<TestObject>("SourceID=\"" + sourceId + "\"");
        object->SetParent(scene.job.get());
        scene.manager.SetParent(object.get());
    }
    // `object` is declared after `scene` and so is destroyed first. Without this the manager would
    // still point at a dead parent while the scene is being torn down.
    ~JobSetup() { scene.manager.SetParent(&scene.object); }
    QorVImage picture()
    {
        // A failed lookup is recorded as a test failure but does not stop the test, so the caller
        // may get an image object that was never filled.
        QorVImage p;
        EXPECT_TRUE(scene.job->GetSourceImagebyID(NString("1"), p));
        return p;
    }

    KindScene scene;
    std::unique_ptr<TestObject> object;
};

class ProbeVirtualVisionTest : public TransformTest
{
protected:
    // Matches any part of any report, so surrounding text may change without breaking a test that
    // names only the essential phrase.
    bool reported(const std::string& text)
    {
        for (const std::string& r : handler.reports)
            if (r.find(text) != std::string::npos)
                return true;
        return false;
    }

    RsrcReaderDouble::Installed reader;
};

} // namespace

TEST_F(ProbeVirtualVisionTest, NewRecordAndLayout)
{
    // The records travel to the operation as a plain byte array, so a change of size is a change
    // of its interface and stops the build here.
    static_assert(sizeof(vvTxtrPrms) == 568, "record size");
    QorVTexture t;
    // An ID of -1 marks "not set", which keeps it apart from 0, a valid panel ID. The other
    // defaults matter too, because reading an element leaves fields it does not mention at these
    // values.
    EXPECT_EQ(t.textureID, -1);
    EXPECT_EQ(t.image, nullptr);
    EXPECT_EQ(t.params.id, -1);
    EXPECT_EQ(t.params.mode, 0);
    for (uint8_t c : t.params.color)
        EXPECT_EQ(c, 255);
    EXPECT_EQ(t.params.space, 0);
    EXPECT_EQ(t.params.profilePath[0], 0);
    EXPECT_EQ(t.params.rotation, 0.0);
    EXPECT_EQ(t.params.scale, 1.0);
    EXPECT_EQ(t.params.offsetX, 0);
    EXPECT_EQ(t.params.direction, 0);
    EXPECT_EQ(t.params.fractionHigh, 1);
    EXPECT_EQ(t.params.fractionLow, 1);
    EXPECT_EQ(t.params.repeat, 1);
}

TEST_F(ProbeVirtualVisionTest, ElementFieldsIntoRecord)
{
    struct Case
    {
        std::string element;
        std::string field;
        long expected;
    };
    // Mode names match in any letter case. Repeat is switched off by "None" but not by "0" or
    // "no", which leave it at 1. An offset of 12.5 is not cut to 12 but reads as 0, and a
    // fraction_low of 0 is kept rather than replaced by the default 1.
    const std::vector<Case> cases = {
        {R"(<Panel mode="IMAGE"/>)", "mode", 1},
        {R"(<Panel mode="paint"/>)", "mode", 0},
        {R"(<Panel mode="color"/>)", "mode", 2},
        {R"(<Panel repeat="None"/>)", "repeat", 0},
        {R"(<Panel repeat="0"/>)", "repeat", 1},
        {R"(<Panel repeat="no"/>)", "repeat", 1},
        {R"(<Panel offsetX="12"/>)", "offsetX", 12},
        {R"(<Panel offsetX="12.5"/>)", "offsetX", 0},
        {R"(<Panel offsetY="-7"/>)", "offsetY", -7},
        {R"(<Panel mode="image"/>)", "textureID", -1},
        {R"(<Panel textureID="3"/>)", "textureID", 3},
        {R"(<Panel><RapportInfo direction="1" fraction_high="3" fraction_low="0"/></Panel>)",
         "direction", 1},
        {R"(<Panel><RapportInfo direction="V"/></Panel>)", "direction", 0},
        {R"(<Panel><RapportInfo fraction_high="3" fraction_low="0"/></Panel>)",
         "fractionLow", 0},
        {R"(<Panel><Color Space="rgb">1,2,3</Color></Panel>)", "space", 0},
        {R"(<Panel><Color Space="LAB">1,2,3</Color></Panel>)", "space", 3},
        {R"(<Panel><Color Space="HSB">1,2,3</Color></Panel>)", "space", 1},
        {R"(<Panel><Color Space="HSL">1,2,3</Color></Panel>)", "space", 5},
        {R"(<Panel><Color Space="XYZ">1,2,3</Color></Panel>)", "space", 6},
        {R"(<Panel><Color Space="GRAY">1</Color></Panel>)", "space", 4},
    };
    ProbeVV t;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        std::unique_ptr<NXML> xml(makeXML(c.element));
        // A new record for each case keeps a value read earlier from hiding a field that the
        // current element leaves alone.
        QorVTexture r;
        ASSERT_EQ(t._setData(xml.get(), "Panel", &r), 0);
        const vvTxtrPrms& p = r.params;
        // Any field name not listed falls through to `space`, so a case on a further field needs
        // its own branch here or it would compare the wrong value.
        long got = c.field == "mode" ? p.mode
                 : c.field == "repeat" ? p.repeat
                 : c.field == "offsetX" ? p.offsetX
                 : c.field == "offsetY" ? p.offsetY
                 : c.field == "textureID" ? r.textureID
                 : c.field == "direction" ? p.direction
                 : c.field == "fractionLow" ? p.fractionLow
                 : p.space;
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(ProbeVirtualVisionTest, ColourComponents)
{
    struct Case
    {
        std::string text;
        std::vector<int> expected;
    };
    // The record has four component slots: a fifth number is dropped, and empty text leaves all
    // four at the default 255.
    const std::vector<Case> cases = {
        {"1,2,3,4,5", {1, 2, 3, 4}},
        {"10,20,30,40", {10, 20, 30, 40}},
        {"9,8,7", {9, 8, 7}},
        {"", {255, 255, 255, 255}},
    };
    ProbeVV t;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::unique_ptr<NXML> xml(makeXML("<Panel><Color Space=\"CMYK\">" + c.text +
                                          "</Color></Panel>"));
        QorVTexture r;
        ASSERT_EQ(t._setData(xml.get(), "Panel", &r), 0);
        // Only the listed components are compared, so for "9,8,7" the fourth one is left open.
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(r.params.color[i], c.expected[i]) << i;
    }
}

TEST_F(ProbeVirtualVisionTest, ProfilePathEncodingAndLimits)
{
    struct Case
    {
        std::string filename;
        int result;
        std::string expected;   // Mac OS Roman bytes when the result is 0
    };
    // The path arrives as UTF-8 and is stored as Mac OS Roman, so the two bytes C3 A9 become the
    // single byte 8E. The limit is 511 bytes plus the terminator: 3 + 504 + 4 = 511 fits, while
    // one more letter makes 512 and fails. Characters without a Mac OS Roman code fail as well.
    const std::vector<Case> cases = {
        {"\xC3\xA9.icc", 0, "\x8E.icc"},
        {"\xE2\x82\xAC.icc", 0, "\xDB.icc"},          // euro sign
        {"/p/" + std::string(504, 'a') + ".icc", 0, "/p/" + std::string(504, 'a') + ".icc"},
        {"/p/" + std::string(505, 'a') + ".icc", -1, ""},
        {"/p/" + std::string(600, 'a'), -1, ""},
        {"\xC4\x80.icc", -1, ""},                     // U+0100, not in Mac OS Roman
        {"\xE4\xB8\xAD.icc", -1, ""},                 // CJK
        {"\xF0\x9F\x98\x80.icc", -1, ""},             // outside the BMP
    };
    ProbeVV t;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filename.size());
        std::unique_ptr<NXML> xml(makeXML("<Panel><Color Space=\"RGB\" Filename=\"" +
                                          c.filename + "\">1,2,3</Color></Panel>"));
        QorVTexture r;
        // Failure is an expected outcome here, so the test goes on and checks the single report
        // and the untouched path.
        EXPECT_EQ(t._setData(xml.get(), "Panel", &r), c.result);
        if (c.result == 0) {
            EXPECT_EQ(std::string(r.params.profilePath), c.expected);
            EXPECT_TRUE(handler.reports.empty());
        } else {
            EXPECT_EQ(handler.reports.size(), 1u);
            // Never cut: the path stays empty rather than a prefix.
            EXPECT_EQ(r.params.profilePath[0], 0);
        }
        handler.reports.clear();
    }
}

TEST_F(ProbeVirtualVisionTest, RecordWrittenBackReadsEqual)
{
    ProbeVV t;
    struct Case
    {
        std::string element;
    };
    // In the second element the accented letter sits in an ordinary literal between two raw ones,
    // because a raw literal would keep the backslashes as text instead of producing the two UTF-8
    // bytes.
    const std::vector<Case> cases = {
        {R"(<Panel Id="2" mode="image" textureID="3" rotation="12.5" offsetX="-4" offsetY="6" )"
         R"(scale="0.25" repeat="none"><RapportInfo direction="1" fraction_high="3" )"
         R"(fraction_low="0"/><Color Space="CMYK">1,2,3,4</Color></Panel>)"},
        {R"(<Panel Id="0" mode="color"><Color Space="GRAY" Filename="/x/)"
         "\xC3\xA9"
         R"(.icc">77</Color></Panel>)"},
        {R"(<Panel Id="5" mode="color"><Color Space="LAB">10,20,30</Color></Panel>)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        std::unique_ptr<NXML> xml(makeXML(c.element));
        QorVTexture first;
        ASSERT_EQ(t._setData(xml.get(), "Panel", &first), 0);
        // Writing goes into an existing element, and its key must survive, since the second read
        // looks for "Panel" again.
        std::unique_ptr<NXML> written(makeXML("<Panel/>"));
        ASSERT_EQ(t._getData(written.get(), &first), 0);
        EXPECT_EQ(written->GetMainKey(), "Panel");
        QorVTexture second;
        ASSERT_EQ(t._setData(written.get(), "Panel", &second), 0);
        // The texture ID lies outside `params`, so the byte comparison that follows does not cover
        // it.
        EXPECT_EQ(second.textureID, first.textureID);
        // Compares all 568 bytes, including those behind the end of the profile path, so leftovers
        // after the terminator would fail the test even if the strings were equal.
        EXPECT_EQ(std::memcmp(&second.params, &first.params, sizeof(vvTxtrPrms)), 0);
    }
}

TEST_F(ProbeVirtualVisionTest, GroupsAndCollectionsExpandOverPanels)
{
    JobSetup set;
    KindScene& scene = set.scene;
    // Panels 0 to 3 get the groups 5, 5, 7 and 9. The block has to be in place before a transform
    // is added, because the expansion happens when it is refactored.
    RsrcReaderDouble::put(set.picture().image(), RsrcReaderDouble::kPanelInfo,
                          probePanelBlock({5, 5, 7, 9}));
    struct Case
    {
        std::string children;
        std::vector<int32_t> ids;
    };
    // Group 5 yields panels 0 and 1. A group without panels is no error and adds nothing. Results
    // are appended in element order without removing duplicates, so a panel may occur twice.
    // Across the two collections panel 3 comes before panel 2, so the list is not sorted by
    // number. A Panel element is taken as it stands, even with ID 7 where only four panels exist,
    // and unknown elements are skipped.
    const std::vector<Case> cases = {
        {R"(<Group Id="5"/>)", {0, 1}},
        {R"(<Group Id="8"/>)", {}},
        {R"(<Group Id="9"/>)", {3}},
        {R"(<Collection Id="0"/><Collection Id="1"/>)", {0, 1, 3, 2}},
        {R"(<Collection Id="3"/>)", {}},
        {R"(<Panel Id="0"/><Group Id="5"/>)", {0, 0, 1}},
        {R"(<Group Id="5"/><Group Id="5"/>)", {0, 1, 0, 1}},
        {R"(<Panel Id="7"/><Other Id="1"/>)", {7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.children);
        auto t = scene.add<ProbeVV>("<VirtualVision>" + c.children + "</VirtualVision>");
        ASSERT_TRUE(t);
        EXPECT_EQ(scene.refactored, 0);
        EXPECT_EQ(ids(t->records), c.ids);
        // Again after an unrefactor: the same list, not twice.
        t->Unrefactor(0);
        EXPECT_EQ(t->Refactor(0, nullptr), 0);
        EXPECT_EQ(ids(t->records), c.ids);
        TRipVirtualVisionParams p;
        ASSERT_EQ(t->_params(&p), 0);
        // The values come from the job's picture, which is 10 x 20 at 254 dpi. The tolerance
        // allows for the resolution being converted between units.
        EXPECT_NEAR(p.originalResolution, 254.0, 1e-6);
        EXPECT_EQ(p.originalSizeX, 10);
        EXPECT_EQ(p.originalSizeY, 20);
    }
}

TEST_F(ProbeVirtualVisionTest, GroupWithoutModelFailsAndKeepsEarlierPanels)
{
    struct Case
    {
        std::string block;      // empty: none on the picture
        std::string sourceId;
    };
    // Three ways to have no panels to expand over: no block at all, a block holding only its
    // 4-byte header, and an object whose source 9 is not in the job.
    const std::vector<Case> cases = {
        {"", "1"}, {probePanelBlock({}), "1"}, {probePanelBlock({5}), "9"}, // no source image
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sourceId + " " + std::to_string(c.block.size()));
        JobSetup set(c.sourceId);
        KindScene& scene = set.scene;
        // The block always goes on source 1, so in the third case a valid block exists but the
        // object does not refer to it.
        if (!c.block.empty())
            RsrcReaderDouble::put(set.picture().image(), RsrcReaderDouble::kPanelInfo, c.block);
        auto t = scene.add<ProbeVV>(
            R"(<VirtualVision><Panel Id="2"/><Group Id="5"/><Panel Id="3"/></VirtualVision>)");
        ASSERT_TRUE(t);
        EXPECT_EQ(scene.refactored, -1);
        // Elements are handled in order and the first failure stops the run: panel 2 was already
        // added, the group fails, and panel 3 is never reached. This differs from a group that
        // merely has no members in an existing model, which succeeds.
        EXPECT_EQ(ids(t->records), std::vector<int32_t>{2});
        handler.reports.clear();
    }
}

TEST_F(ProbeVirtualVisionTest, LinkHandsRecordsToTheOperation)
{
    StandIn standIn;
    ASSERT_TRUE(standIn.registered);
    JobSetup set;
    KindScene& scene = set.scene;
    auto t = scene.add<ProbeVV>("<VirtualVision previewMode=\"squares\" background=\"white\" "
                                "shadows=\"no\"/>");
    ASSERT_TRUE(t);
    ASSERT_EQ(scene.refactored, 0);
    QorVTexture disabled;
    disabled.params.id = 0;
    disabled.params.offsetX = 15;
    QorVTexture noTexture;
    noTexture.params.id = 1;
    noTexture.params.mode = 1;
    // Image panel on the 40 x 40 texture, which is prepared at ratio 0.5. The odd offsets expose
    // the rounding: 15 * 0.5 = 7.5 becomes 8 and -7.5 becomes -8, away from zero. With fractionLow
    // at 0, fractionHigh is a length and is scaled too: 101 * 0.5 = 50.5 becomes 51.
    QorVTexture tex;
    tex.textureID = 3;
    tex.params.id = 2;
    tex.params.mode = 1;
    tex.params.offsetX = 15;
    tex.params.offsetY = -15;
    tex.params.fractionHigh = 101;
    tex.params.fractionLow = 0;
    // Uses the same texture ID as `tex`, so both panels must share one prepared image. With
    // fractionLow at 2 the fraction is a true ratio and must stay as it is.
    QorVTexture tex2 = tex;
    tex2.params.id = 3;
    tex2.params.fractionLow = 2;
    // The 5 x 5 texture is not enlarged, so its ratio is 1 and the offset of 15 must arrive
    // unchanged.
    QorVTexture small;
    small.textureID = 4;
    small.params.id = 4;
    small.params.mode = 1;
    small.params.offsetX = 15;
    QorVTexture hsb;
    hsb.params.id = 5;
    hsb.params.mode = 2;
    hsb.params.space = 1;
    hsb.params.color[0] = 0;
    hsb.params.color[1] = 255;
    hsb.params.color[2] = 255;
    // The records are set after refactoring, so Link works on exactly these six and nothing from
    // the XML is mixed in.
    t->records = {disabled, noTexture, tex, tex2, small, hsb};
    const std::vector<QorVTexture> before = t->records;

    QorVImage in = rgb(10, 20), out;
    ASSERT_EQ(t->Link(in, out), 0) << (handler.reports.empty() ? "" : handler.reports.front());
    ASSERT_EQ(calls().size(), 1u);
    // Taken as a copy because the second link further down appends to the same list, which may
    // move its elements while `c` is still needed for the final comparison.
    const VVCall c = calls().front();
    ASSERT_EQ(c.textures.size(), 6u);
    EXPECT_EQ(c.textures[0], nullptr);
    EXPECT_EQ(c.textures[1], nullptr);
    EXPECT_EQ(c.textureSizes[2], 20 * 100000 + 20);     // 40 x 40 reduced by 0.5
    // Equal addresses show that the second panel got the cached image rather than a second one
    // prepared from the same source.
    EXPECT_EQ(c.textures[2], c.textures[3]);
    EXPECT_EQ(c.textureSizes[4], 5 * 100000 + 5);
    EXPECT_EQ(c.textures[5], nullptr);
    EXPECT_TRUE(c.modelNull);
    EXPECT_NEAR(c.res, 254.0, 1e-6);
    EXPECT_EQ(c.sizeX, 10);
    EXPECT_EQ(c.sizeY, 20);
    EXPECT_EQ(c.factor, 1.0);
    EXPECT_EQ(c.offX, 0.0);
    EXPECT_EQ(c.offY, 0.0);
    // The bits stand for squares (0x1), white background (0x40) and shadows switched off (0x100).
    EXPECT_EQ(c.flags, 0x1 | 0x40 | 0x100);

    std::vector<vvTxtrPrms> sent(6);
    // Copied into typed storage because bytes inside a string need not be aligned for the record.
    // The earlier check for six textures guarantees that the data, 6 * 568 = 3408 bytes, fits.
    std::memcpy(sent.data(), c.params.data(), c.params.size());
    EXPECT_EQ(std::memcmp(&sent[0], &disabled.params, sizeof(vvTxtrPrms)), 0);
    EXPECT_EQ(std::memcmp(&sent[1], &noTexture.params, sizeof(vvTxtrPrms)), 0);
    EXPECT_EQ(sent[2].offsetX, 8);
    EXPECT_EQ(sent[2].offsetY, -8);
    EXPECT_EQ(sent[2].fractionHigh, 51);
    EXPECT_EQ(sent[3].offsetX, 8);
    EXPECT_EQ(sent[3].fractionHigh, 101);              // a ratio, not a length
    EXPECT_EQ(sent[4].offsetX, 15);
    EXPECT_EQ(sent[5].space, 0);
    // Hue 0 with full saturation and brightness is red, so after conversion to the input's RGB the
    // record holds about 255, 0, 0 and its space changes from 1 to 0.
    EXPECT_NEAR(sent[5].color[0], 255, 1);
    EXPECT_NEAR(sent[5].color[1], 0, 1);
    EXPECT_NEAR(sent[5].color[2], 0, 1);

    // One cache entry per texture Id; the transform's own records unchanged.
    ASSERT_EQ(t->textureCache.size(), 2u);
    EXPECT_EQ(t->textureCache[0]->textureID, 3);
    EXPECT_DOUBLE_EQ(t->textureCache[0]->ratio, 0.5);
    ASSERT_EQ(t->records.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        // Link must scale offsets and convert colours in a copy. If it changed its own records,
        // the next link would shrink 8 to 4.
        EXPECT_EQ(std::memcmp(&t->records[i].params, &before[i].params, sizeof(vvTxtrPrms)), 0);
        EXPECT_EQ(t->records[i].image, nullptr);
    }
    EXPECT_EQ(out.image()->Xsize, 10);

    // A second link adds no entry and gives the same parameters.
    QorVImage out2;
    ASSERT_EQ(t->Link(in, out2), 0);
    EXPECT_EQ(t->textureCache.size(), 2u);
    ASSERT_EQ(calls().size(), 2u);
    EXPECT_EQ(calls()[1].params, c.params);
}

TEST_F(ProbeVirtualVisionTest, LinkFailuresAreReported)
{
    StandIn standIn;
    ASSERT_TRUE(standIn.registered);
    struct Case
    {
        std::string sourceId;
        QorVTexture record;
        int position;
        std::string text;
        VipsInterpretation type;
        int bands;
    };
    // No panel may use space 6 for its colour at link time, although reading an element accepts
    // XYZ and stores that value.
    QorVTexture xyz;
    xyz.params.mode = 2;
    xyz.params.space = 6;
    // The job knows the sources 1, 3 and 4, so texture 8 cannot be found.
    QorVTexture missing;
    missing.params.mode = 1;
    missing.textureID = 8;
    QorVTexture texture;
    texture.params.mode = 1;
    texture.textureID = 3;
    QorVTexture colour;
    colour.params.mode = 2;
    const std::vector<Case> cases = {
        {"1", xyz, 2, "Prepare color exception on panel 2", VIPS_INTERPRETATION_sRGB, 3},
        {"1", missing, 1, "Prepare textureID 8 exception on panel 1", VIPS_INTERPRETATION_sRGB,
         3},
        {"1", texture, 1, "Prepare textureID 3 exception on panel 1",
         VIPS_INTERPRETATION_MULTIBAND, 5},
        {"1", colour, 0, "Prepare color exception on panel 0", VIPS_INTERPRETATION_MULTIBAND, 5},
        {"9", colour, 0, "Can't find the original sourceID 9", VIPS_INTERPRETATION_sRGB, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        JobSetup set(c.sourceId);
        KindScene& scene = set.scene;
        auto t = scene.add<ProbeVV>("<VirtualVision/>");
        ASSERT_TRUE(t);
        // Default records in front need no texture or colour work, so the failing record sits at
        // index `position`, the number the message must name.
        t->records.assign(size_t(c.position), QorVTexture());
        t->records.push_back(c.record);
        // The same texture or colour that works with an sRGB input fails with a five-band
        // multiband one, so the input's type is part of each case.
        QorVImage in = typedImage<uint8_t>(std::vector<uint8_t>(size_t(10) * 20 * c.bands, 1),
                                           10, 20, c.bands, c.type);
        QorVImage out;
        EXPECT_EQ(t->Link(in, out), 1);
        EXPECT_TRUE(reported(c.text)) << (handler.reports.empty() ? "" : handler.reports.front());
        handler.reports.clear();
    }
    // Checked once for all cases: each failure has to occur before the operation is called.
    EXPECT_TRUE(calls().empty());
}

TEST_F(ProbeVirtualVisionTest, NotRefactoredOrUnplacedThrowsToTheManager)
{
    JobSetup set;
    QorVImage in = rgb(10, 20), out;
    // Has a manager as parent but was never refactored, so Link throws an int instead of returning
    // a status.
    ProbeVV bare;
    bare.SetParent(&set.scene.manager);
    EXPECT_THROW(bare.Link(in, out), int);
    // The opposite case: data set and refactored, but no parent. Both throw without leaving a
    // report of their own.
    ProbeVV orphan;
    std::unique_ptr<NXML> xml(makeXML("<VirtualVision/>"));
    ASSERT_EQ(orphan.SetData(xml.get()), 0);
    ASSERT_EQ(orphan.Refactor(0, nullptr), 0);
    EXPECT_THROW(orphan.Link(in, out), int);
    EXPECT_TRUE(handler.reports.empty());
}

TEST_F(ProbeVirtualVisionTest, CloneOutlivesItsOriginal)
{
    StandIn standIn;
    ASSERT_TRUE(standIn.registered);
    JobSetup set;
    KindScene& scene = set.scene;
    auto t = scene.add<ProbeVV>(R"(<VirtualVision><Panel Id="0" mode="image" textureID="3"/>)"
                                R"(<Panel Id="1" mode="image" textureID="4"/></VirtualVision>)");
    ASSERT_TRUE(t);
    ASSERT_EQ(scene.refactored, 0);
    QorVImage in = rgb(10, 20), out;
    ASSERT_EQ(t->Link(in, out), 0);
    ASSERT_EQ(t->textureCache.size(), 2u);
    // The address is noted while the original lives, since the original is destroyed before the
    // copy's pixels are read.
    VipsImage* prepared = t->textureCache[0]->image->image();

    ProbeVV copy;
    copy.Clone(*t);
    ASSERT_EQ(ids(copy.records), (std::vector<int32_t>{0, 1}));
    ASSERT_EQ(copy.textureCache.size(), 2u);
    // The cache entries are separate objects, while the prepared image inside them is the same
    // one, so cloning does not prepare the texture again.
    EXPECT_NE(copy.textureCache[0], t->textureCache[0]);
    EXPECT_EQ(copy.textureCache[0]->image->image(), prepared);
    EXPECT_EQ(copy.textureCache[1]->textureID, 4);
    t.reset();

    // Reading pixels after the original is gone shows that the copy keeps the shared image alive
    // by itself. The 40 x 40 texture was reduced to 20 x 20 with three bands, hence 1200 bytes.
    const std::vector<unsigned char> px = pixelsOf(*copy.textureCache[0]->image);
    ASSERT_EQ(px.size(), size_t(20) * 20 * 3);
    // Cloning twice over appends nothing twice.
    ProbeVV again;
    again.Clone(copy);
    again.Clone(copy);
    EXPECT_EQ(ids(again.records), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(again.textureCache.size(), 2u);
}

TEST_F(ProbeVirtualVisionTest, ColourProfilesAndSpaces)
{
    StandIn standIn;
    ASSERT_TRUE(standIn.registered);
    JobSetup set;
    KindScene& scene = set.scene;
    // A profile whose name is not plain ASCII; the record holds it in Mac OS Roman.
    writeSRGBProfile(scene.path("\xC3\xA9.icc"));
    scene.adopt("\xC3\xA9.icc");
    // The file on disk has a UTF-8 name while the record carries the same name with the single
    // byte 8E. The colour conversion can only open the profile if the path is turned back into
    // UTF-8 first.
    const std::string roman = scene.path("\x8E.icc");
    // The path must leave room for the terminator in the record, or strncpy would cut it and the
    // test would look for another file.
    ASSERT_LT(roman.size(), 512u);

    struct Case
    {
        std::string label;
        int space;
        std::vector<int> color;
        std::string profile;
        VipsInterpretation input;
        int newSpace;
        std::vector<int> expected;      // -1: not checked
    };
    // The expected space is that of the input image, whatever the colour started as. For Lab only
    // the lightness is checked, where white reaches 255. A tolerance of 2 allows for rounding in
    // the conversions.
    const std::vector<Case> cases = {
        {"HSB red into RGB", 1, {0, 255, 255}, "", VIPS_INTERPRETATION_sRGB, 0, {255, 0, 0}},
        {"HSL red into RGB", 5, {0, 255, 128}, "", VIPS_INTERPRETATION_sRGB, 0, {255, 0, 0}},
        {"RGB through its own file", 0, {10, 120, 230}, roman, VIPS_INTERPRETATION_sRGB, 0,
         {10, 120, 230}},
        {"RGB white into Lab", 0, {255, 255, 255}, "", VIPS_INTERPRETATION_LAB, 3,
         {255, -1, -1}},
        {"grey black into RGB", 4, {0}, "", VIPS_INTERPRETATION_sRGB, 0, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        calls().clear();
        auto t = scene.add<ProbeVV>("<VirtualVision/>");
        ASSERT_TRUE(t);
        QorVTexture r;
        r.params.id = 0;
        r.params.mode = 2;
        r.params.space = c.space;
        for (size_t i = 0; i < c.color.size(); ++i)
            r.params.color[i] = uint8_t(c.color[i]);
        // Copies at most 511 bytes and so leaves the last byte as the constructor set it.
        std::strncpy(r.params.profilePath, c.profile.c_str(), sizeof r.params.profilePath - 1);
        t->records = {r};
        QorVImage in = typedImage<uint8_t>(std::vector<uint8_t>(size_t(10) * 20 * 3, 50), 10, 20,
                                           3, c.input);
        QorVImage out;
        ASSERT_EQ(t->Link(in, out), 0)
            << (handler.reports.empty() ? "" : handler.reports.front());
        ASSERT_EQ(calls().size(), 1u);
        vvTxtrPrms sent;
        std::memcpy(&sent, calls().front().params.data(), sizeof sent);
        EXPECT_EQ(sent.space, c.newSpace);
        for (size_t i = 0; i < c.expected.size(); ++i) {
            if (c.expected[i] >= 0) {
                EXPECT_NEAR(sent.color[i], c.expected[i], 2) << i;
            }
        }
    }

    // A profile file that is not there fails the colour, naming its position.
    auto t = scene.add<ProbeVV>("<VirtualVision/>");
    ASSERT_TRUE(t);
    QorVTexture r;
    r.params.mode = 2;
    std::strncpy(r.params.profilePath, scene.path("none.icc").c_str(),
                 sizeof r.params.profilePath - 1);
    // The default record in front moves the failing colour to index 1, so the message proves that
    // the position is counted and not fixed at 0.
    t->records = {QorVTexture(), r};
    QorVImage in = rgb(10, 20), out;
    EXPECT_EQ(t->Link(in, out), 1);
    EXPECT_TRUE(reported("Prepare color exception on panel 1"));
    handler.reports.clear();
}

TEST_F(ProbeVirtualVisionTest, FlagsFromAttributesAndTransparency)
{
    StandIn standIn;
    ASSERT_TRUE(standIn.registered);
    JobSetup set;
    KindScene& scene = set.scene;
    struct Case
    {
        std::string attributes;
        int bands;
        int flags;
    };
    // Without attributes the flags are 0x2 | 0x20. Preview mode replaces 0x2 by 0x1 for squares or
    // 0x4 for low quality, a transparent background replaces 0x20 by 0x80, and "false", "0" and
    // "n" each add 0x100, whereas "yes" adds nothing.
    const std::vector<Case> cases = {
        {"", 3, 0x2 | 0x20},
        {R"(previewMode="lowquality" background="transparent" shadows="false")", 3,
         0x4 | 0x80 | 0x100},
        {R"(previewMode="squares" shadows="yes")", 3, 0x1 | 0x20},
        {R"(shadows="0")", 3, 0x2 | 0x20 | 0x100},
        {R"(shadows="n")", 3, 0x2 | 0x20 | 0x100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes + " " + std::to_string(c.bands));
        calls().clear();
        auto t = scene.add<ProbeVV>("<VirtualVision " + c.attributes + "/>");
        ASSERT_TRUE(t);
        QorVImage in = typedImage<uint8_t>(std::vector<uint8_t>(size_t(10) * 20 * c.bands, 9),
                                           10, 20, c.bands, VIPS_INTERPRETATION_sRGB);
        QorVImage out;
        ASSERT_EQ(t->Link(in, out), 0);
        ASSERT_EQ(calls().size(), 1u);
        EXPECT_EQ(calls().front().flags, c.flags);
    }
}
