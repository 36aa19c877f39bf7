// NRipVirtualVisionTransformTest.cpp (qorRipEngine tests)
// The virtual-vision transform: element records, panel expansion over a model's panel block
// (served by the resource-reader double), the texture cache, colour records, the recorded call
// of the image operation and copying. The operation itself is shadowed by a recording one
// registered ahead of the layer's; it hands back a copy of its input.

#include "NRipVirtualVisionTransform.h"

#include "NRipTransformManager.h"
#include "NVTextureCache.h"
#include "TransformKindsTestSupport.h"
#include "doubles/RsrcReaderDouble.h"

#include "NDataContainer.h"
#include "NRipValidationManager.h"
#include "QorPackage.h"
#include "QorVTexture.h"
#include "qorCMM.h"

#include <lcms2.h>
#include <vips/vips.h>

#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{

// What the shadow operation received in its latest call.
struct Call
{
    // Calls since the shadow was constructed; it tells a link that never reached the operation
    // from one that did.
    int count = 0;
    // Borrowed pointers, without a reference of their own. They can be compared at any time, but
    // read only while something else keeps the images open.
    std::vector<VipsImage*> textures;
    std::vector<vvTxtrPrms> params;
    // The starting text tells "no call yet" from a call that passed a null path.
    const char* modelpath = "unset";
    double originalRes = 0;
    int originalXSize = 0;
    int originalYSize = 0;
    double factor = 0;
    double offsetX = 0;
    double offsetY = 0;
    int flags = 0;
};

// Global because the dispatch entry is a plain function pointer without room for an object. The
// ShadowVirtualVision constructor resets it, so each test starts from count 0.
Call gCall;

// "qor_virtualvision" in a package searched before the layer's: records its arguments and
// gives a copy of the input.
class ShadowVirtualVision
{
public:
    ShadowVirtualVision()
    {
        // The real entry is copied whole and only its dispatch replaced, so name and argument
        // description stay those of the layer. If the lookup fails, registered stays false and the
        // fixture's SetUp stops the test.
        im_function* real = qor_find_function("qor_virtualvision");
        if (!real)
            return;
        function = *real;
        function.disp = &_dispatch;
        table[0] = &function;
        package = {const_cast<char*>("vv-recording"), 1, table};
        registered = qor_register_package("vv-recording", &package) == &package;
        gCall = Call();
    }
    // The plugin list refers to the package inside this object, so the entry has to leave the list
    // before the object dies; otherwise a later lookup would follow a dangling pointer.
    ~ShadowVirtualVision()
    {
        for (GSList* p = qor_plugin_list; p; p = p->next) {
            auto* plugin = static_cast<qor_plugin*>(p->data);
            if (plugin->pack != &package)
                continue;
            // This frees the list node p points to, so the loop must end here and not go on to
            // p->next.
            qor_plugin_list = g_slist_remove(qor_plugin_list, plugin);
            vips_free(plugin->name);
            vips_free(plugin);
            break;
        }
    }
    // A copy would still have the addresses of the first object's function and table in its
    // package.
    ShadowVirtualVision(const ShadowVirtualVision&) = delete;
    ShadowVirtualVision& operator=(const ShadowVirtualVision&) = delete;

    bool registered = false;

private:
    // The slots are positional: input, output, image vector, record array, model path, then the
    // numbers. A change to the operation's argument list has to be followed here, as the casts
    // check nothing.
    static int _dispatch(im_object* argv)
    {
        Call call;
        // The count is carried over because gCall is replaced as a whole at the end.
        call.count = gCall.count + 1;
        const auto* vec = static_cast<im_imagevec_object*>(argv[2]);
        call.textures.assign(vec->vec, vec->vec + vec->n);
        const auto* records = static_cast<const vvTxtrPrms*>(argv[3]);
        // The record array has no length of its own; it is read as one record per entry of the
        // image vector.
        call.params.assign(records, records + vec->n);
        // This slot holds the string itself, while the number slots below hold pointers to their
        // values.
        call.modelpath = static_cast<const char*>(argv[4]);
        call.originalRes = *static_cast<double*>(argv[5]);
        call.originalXSize = *static_cast<int*>(argv[6]);
        call.originalYSize = *static_cast<int*>(argv[7]);
        call.factor = *static_cast<double*>(argv[8]);
        call.offsetX = *static_cast<double*>(argv[9]);
        call.offsetY = *static_cast<double*>(argv[10]);
        call.flags = *static_cast<int*>(argv[11]);
        gCall = call;
        // Gives the caller a usable output of the input's size, so a link can succeed without the
        // real rendering.
        return im_copy(static_cast<VipsImage*>(argv[0]), static_cast<VipsImage*>(argv[1]));
    }

    // The package points to the table and the table to this entry, so the three have to live at
    // fixed addresses as long as the registration.
    im_function function{};
    im_function* table[1] = {};
    im_package package{};
};

// A job whose sources are ready images, by identifier.
class VisionJob : public KindJob
{
public:
    using KindJob::KindJob;
    // An unknown identifier gives null, which the tests use for missing pictures, textures and
    // profiles. The job keeps ownership of what it returns.
    NRObject* GetSourceObjectByID(const NString& id) override
    {
        const auto found = sources.find(id.Data(4));
        return found == sources.end() ? nullptr : found->second.get();
    }

    std::map<std::string, std::unique_ptr<TestImageSource>> sources;
};

// The transform with its protected members in reach.
class Vision : public NRipVirtualVisionTransform
{
public:
    using NRipVirtualVisionTransform::_getData;
    using NRipVirtualVisionTransform::_params;
    using NRipVirtualVisionTransform::_setData;
    using NRipVirtualVisionTransform::records;
    using NRipVirtualVisionTransform::textureCache;
};

// A panel-information block: kind 2, then one named entry per group ID.
std::string panelBlock(const std::vector<int32_t>& groups)
{
    // Each entry is 260 bytes: 256 for the name, then a 4-byte group ID. Four groups make 4 + 1040
    // = 1044 bytes, and the ID of entry 1 lies at 4 + 260 + 256 = 520 - 4 = 516. The zero fill
    // also ends the names.
    std::string block(4 + 260 * groups.size(), '\0');
    const int32_t kind = 2;
    std::memcpy(&block[0], &kind, 4);
    for (size_t i = 0; i < groups.size(); ++i) {
        const std::string name = "panel " + std::to_string(i);
        std::memcpy(&block[4 + 260 * i], name.data(), name.size());
        std::memcpy(&block[4 + 260 * i + 256], &groups[i], 4);
    }
    return block;
}

// A lazy black image of the size and interpretation, at 300 pixels per inch.
QorVImage blackImage(int width, int height, int bands, VipsInterpretation type)
{
    // No pixels are stored, so even the 4000 by 4000 texture costs little. libvips counts
    // resolution in pixels per millimetre, hence the division by 25.4.
    VipsImage* black = nullptr;
    VipsImage* out = nullptr;
    if (vips_black(&black, width, height, "bands", bands, nullptr))
        return QorVImage();
    VipsImage* cast = nullptr;
    vips_cast(black, &cast, VIPS_FORMAT_UCHAR, nullptr);
    // The cast holds its own reference to its input, so this one can be dropped at once; the same
    // goes for the cast after the copy.
    g_object_unref(black);
    vips_copy(cast, &out, "interpretation", type, "xres", 300 / 25.4, "yres", 300 / 25.4,
              nullptr);
    g_object_unref(cast);
    return QorVImage(out);
}

QorVImage rgbInput(const std::vector<uint8_t>& pixel = {10, 20, 30})
{
    return typedImage<uint8_t>(pixel, 1, 1, 3, VIPS_INTERPRETATION_sRGB);
}

std::string withChildren(const std::string& attributes, const std::string& children)
{
    return "<VirtualVision " + attributes + ">" + children + "</VirtualVision>";
}

} // namespace

// The chain runs from the transform through manager and object to the job, which serves pictures,
// textures and profiles by identifier. A test fills the job with picture() and addSource(), builds
// the transform with load(), links it and reads what the shadow operation received from gCall.
class VirtualVision : public TransformTest
{
protected:
    void SetUp() override
    {
        TransformTest::SetUp();
        // mkdtemp writes the final name into this array, so it must be modifiable and not a string
        // literal.
        char pattern[] = "/tmp/qorVirtualVisionXXXXXX";
        folder = mkdtemp(pattern);
        std::unique_ptr<NXML> data(makeXML("<Job><Sources/></Job>"));
        NPath where(folder + "/");
        job = std::make_unique<VisionJob>(data.get(), where);
        // Source 1 is the picture that picture() supplies; tests change this attribute to 9 to
        // take it away.
        object = std::make_unique<TestObject>("SourceID=\"1\"");
        object->SetParent(job.get());
        manager.SetParent(object.get());
        // Without the recording operation the links would run the real one and gCall would stay
        // empty.
        ASSERT_TRUE(shadow.registered);
    }
    void TearDown() override
    {
        job->Abort();
        // rmdir removes only an empty directory, so a test that writes into the folder must clear
        // it first.
        rmdir(folder.c_str());
        TransformTest::TearDown();
    }

    void addSource(const std::string& id, const QorVImage& image)
    {
        // An earlier source under the same identifier is destroyed here, so pointers to it must no
        // longer be in use.
        job->sources[id] = std::make_unique<TestImageSource>(image);
    }
    // A picture of 1000 × 2000 whose model has panels of the groups given.
    void picture(const std::vector<int32_t>& groups)
    {
        // A panel's ID is its position in groups. An empty list attaches no panel block, which
        // makes a picture without a model.
        QorVImage image = blackImage(1000, 2000, 3, VIPS_INTERPRETATION_sRGB);
        if (!groups.empty())
            RsrcReaderDouble::put(image.image(), RsrcReaderDouble::kPanelInfo,
                                  panelBlock(groups));
        addSource("1", image);
    }
    // The transform loaded from `element`, hung from the manager and refactored; the result
    // of the refactor is in `refactored`. Words outside the validation table (which the
    // records still read) fail the load only: its report is dropped.
    std::unique_ptr<Vision> load(const std::string& element, bool valid = true)
    {
        std::unique_ptr<NXML> xml(makeXML(element));
        auto t = std::make_unique<Vision>();
        EXPECT_EQ(t->SetData(xml.get()), valid ? 0 : -1) << element;
        if (!valid) {
            EXPECT_EQ(handler.reports.size(), 1u);
            handler.reports.clear();
        }
        // The parent must be set before the refactor, which finds the picture's size and panels
        // through the manager, the object and the job.
        t->SetParent(&manager);
        refactored = t->Refactor(0, nullptr);
        return t;
    }
    std::vector<int32_t> ids(const Vision& t)
    {
        std::vector<int32_t> out;
        for (const QorVTexture& r : t.records)
            out.push_back(r.params.id);
        return out;
    }
    // A failed ASSERT leaves only this helper, not the test that called it.
    void expectOnlyReport(const std::string& report)
    {
        ASSERT_EQ(handler.reports.size(), 1u);
        EXPECT_EQ(handler.reports[0], report);
        handler.reports.clear();
    }

    // Members are destroyed in reverse order, so the manager goes before the object and the object
    // before the job: no child outlives its parent.
    RsrcReaderDouble::Installed reader;
    ShadowVirtualVision shadow;
    std::string folder;
    std::unique_ptr<VisionJob> job;
    std::unique_ptr<TestObject> object;
    NRipTransformManager manager;
    int refactored = 0;
};

TEST_F(VirtualVision, NewRecordsAndTheKindsTable)
{
    const QorVTexture t;
    // -1 marks a record without a texture; it stays that way unless an element names one.
    EXPECT_EQ(t.textureID, -1);
    EXPECT_EQ(t.image, nullptr);
    EXPECT_EQ(t.params.id, -1);
    EXPECT_EQ(t.params.mode, 0);
    EXPECT_EQ(std::vector<int>(t.params.color, t.params.color + 4),
              std::vector<int>({255, 255, 255, 255}));
    EXPECT_EQ(t.params.space, 0);
    EXPECT_EQ(t.params.profilePath[0], '\0');
    EXPECT_EQ(t.params.rotation, 0.0);
    EXPECT_EQ(t.params.scale, 1.0);
    EXPECT_EQ(t.params.offsetX, 0);
    EXPECT_EQ(t.params.offsetY, 0);
    EXPECT_EQ(t.params.direction, 0);
    EXPECT_EQ(t.params.fractionHigh, 1);
    EXPECT_EQ(t.params.fractionLow, 1);
    EXPECT_EQ(t.params.repeat, 1);

    int rows = 0;
    // The table ends at the first row without a validator. The count pins its length, so adding a
    // row means changing the number.
    while (NRipVirtualVisionTransform::validations[rows].Validator())
        ++rows;
    EXPECT_EQ(rows, 33);

    // The element name is in lower case and must still give this kind of transform.
    std::unique_ptr<NXML> list(makeXML("<Transformations><virtualvision/></Transformations>"));
    NRipTransformManager named;
    ASSERT_EQ(named.SetData(list.get()), 0);
    ASSERT_EQ(named.GetTransformationsPtr()->size(), 1u);
    EXPECT_TRUE(named.GetTransformationsPtr()->front()->IsKindOf(
        NRipVirtualVisionTransform::GetThisClass()));
    EXPECT_STREQ(NRipVirtualVisionTransformException().name(),
                 "Virtual vision transformation error");
}

TEST_F(VirtualVision, ElementAttributesFillARecord)
{
    struct Case
    {
        std::string element;
        void (*check)(const QorVTexture&);
    };
    // Longer than the record's path field, for the first of the refused elements below.
    const std::string longPath(600, 'p');
    // Mode words match in either case, and an unknown one gives 0. Of the repeat words tried,
    // "None" alone turns repeating off. A fractional offset or a letter as direction leaves the
    // default 0, but a fraction_low of 0 is taken as given. Surplus colour components are ignored,
    // and missing ones stay 255.
    const Case cases[] = {
        {R"(<Panel mode="IMAGE" textureID="4"/>)",
         [](const QorVTexture& r) { EXPECT_EQ(r.params.mode, 1); EXPECT_EQ(r.textureID, 4); }},
        {R"(<Panel mode="image"/>)",
         [](const QorVTexture& r) { EXPECT_EQ(r.params.mode, 1); EXPECT_EQ(r.textureID, -1); }},
        {R"(<Panel mode="color"/>)", [](const QorVTexture& r) { EXPECT_EQ(r.params.mode, 2); }},
        {R"(<Panel mode="paint"/>)", [](const QorVTexture& r) { EXPECT_EQ(r.params.mode, 0); }},
        {R"(<Panel repeat="None"/>)", [](const QorVTexture& r) { EXPECT_EQ(r.params.repeat, 0); }},
        {R"(<Panel repeat="0"/>)", [](const QorVTexture& r) { EXPECT_EQ(r.params.repeat, 1); }},
        {R"(<Panel repeat="no"/>)", [](const QorVTexture& r) { EXPECT_EQ(r.params.repeat, 1); }},
        {R"(<Panel Id="3" offsetX="12" offsetY="-4" rotation="12.5" scale="0.25"/>)",
         [](const QorVTexture& r) {
             EXPECT_EQ(r.params.id, 3);
             EXPECT_EQ(r.params.offsetX, 12);
             EXPECT_EQ(r.params.offsetY, -4);
             EXPECT_EQ(r.params.rotation, 12.5);
             EXPECT_EQ(r.params.scale, 0.25);
         }},
        {R"(<Panel offsetX="12.5"/>)", [](const QorVTexture& r) { EXPECT_EQ(r.params.offsetX, 0); }},
        {R"(<Panel><RapportInfo direction="1" fraction_high="3" fraction_low="0"/></Panel>)",
         [](const QorVTexture& r) {
             EXPECT_EQ(r.params.direction, 1);
             EXPECT_EQ(r.params.fractionHigh, 3);
             EXPECT_EQ(r.params.fractionLow, 0);
         }},
        {R"(<Panel><RapportInfo direction="V"/></Panel>)",
         [](const QorVTexture& r) { EXPECT_EQ(r.params.direction, 0); }},
        {R"(<Panel><Color Space="rgb">1,2,3</Color></Panel>)",
         [](const QorVTexture& r) { EXPECT_EQ(r.params.space, 0); }},
        {R"(<Panel><Color Space="LAB">1,2,3</Color></Panel>)",
         [](const QorVTexture& r) { EXPECT_EQ(r.params.space, 3); }},
        {R"(<Panel><Color Space="HSL"/></Panel>)",
         [](const QorVTexture& r) { EXPECT_EQ(r.params.space, 5); }},
        {R"(<Panel><Color Space="CMYK">1,2,3,4,5</Color></Panel>)",
         [](const QorVTexture& r) {
             EXPECT_EQ(r.params.space, 2);
             EXPECT_EQ(std::vector<int>(r.params.color, r.params.color + 4),
                       std::vector<int>({1, 2, 3, 4}));
         }},
        {R"(<Panel><Color>9,8</Color></Panel>)",
         [](const QorVTexture& r) {
             EXPECT_EQ(std::vector<int>(r.params.color, r.params.color + 4),
                       std::vector<int>({9, 8, 255, 255}));
         }},
        {"<Panel><Color Filename=\"/p/\xC3\xA9.icc\"/></Panel>",
         [](const QorVTexture& r) { EXPECT_STREQ(r.params.profilePath, "/p/\x8E.icc"); }},
        {R"(<Panel><Color ProfileID="42"/></Panel>)",
         [](const QorVTexture& r) { EXPECT_STREQ(r.params.profilePath, ""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        // This transform has no parent, so the row with ProfileID 42 cannot reach a job and its
        // path stays empty.
        Vision t;
        std::unique_ptr<NXML> xml(makeXML(c.element));
        QorVTexture record;
        ASSERT_EQ(t._setData(xml.get(), "Panel", &record), 0);
        c.check(record);
    }

    // Paths that do not fit the record or Mac OS Roman are refused, never cut.
    const std::string refused[] = {"<Panel><Color Filename=\"" + longPath + "\"/></Panel>",
                                   "<Panel><Color Filename=\"/p/\xE4\xB8\xAD.icc\"/></Panel>"};
    // The first path is too long; the second holds the bytes E4 B8 AD, a Chinese character that
    // Mac OS Roman does not have.
    for (const std::string& element : refused) {
        Vision t;
        std::unique_ptr<NXML> xml(makeXML(element));
        QorVTexture record;
        EXPECT_EQ(t._setData(xml.get(), "Panel", &record), -1);
        ASSERT_EQ(handler.reports.size(), 1u);
        // rfind with position 0 tests only whether the report starts with this text, leaving the
        // rest of the wording open.
        EXPECT_EQ(handler.reports[0].rfind("Virtual vision transformation error: Profile path", 0),
                  0u)
            << handler.reports[0];
        handler.reports.clear();
        // A refused path must leave the field as it was, with no partial text.
        EXPECT_EQ(record.params.profilePath[0], '\0');
    }
}

TEST_F(VirtualVision, ProfileIdNamesTheFileOfAJobSource)
{
    auto source = std::make_unique<TestImageSource>(rgbInput());
    source->SetFileName(NPath("/profiles/caf\xC3\xA9.icc", 4));
    job->sources["42"] = std::move(source);
    std::unique_ptr<NXML> xml(makeXML(R"(<Group><Color ProfileID="42"/></Group>)"));
    Vision t;
    // Makes the job reachable; the same identifier gives an empty path on a transform without a
    // parent.
    t.SetParent(&manager);
    QorVTexture record;
    ASSERT_EQ(t._setData(xml.get(), "Group", &record), 0);
    EXPECT_STREQ(record.params.profilePath, "/profiles/caf\x8E.icc");
}

TEST_F(VirtualVision, RecordsWrittenAsAPanelReadBackEqual)
{
    struct Case
    {
        int space;
        int repeat;
        // Components the space does not use have to be 255 here. They are not written, and reading
        // a short list leaves that default, so another value would not come back.
        std::vector<int> color;
        const char* path;
        // The number of components follows the space: three for 0 and 5, four for 2, one for 4.
        const char* text;       // the components written
    };
    const Case cases[] = {
        {0, 1, {255, 0, 0, 255}, "", "255,0,0"},
        {2, 0, {1, 2, 3, 4}, "/p/\x8E.icc", "1,2,3,4"},
        {4, 1, {77, 255, 255, 255}, "", "77"},
        {5, 0, {10, 20, 30, 255}, "", "10,20,30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "space " << c.space);
        QorVTexture record;
        record.textureID = 9;
        record.params.id = 3;
        record.params.mode = 1;
        record.params.space = c.space;
        record.params.repeat = c.repeat;
        for (int i = 0; i < 4; ++i)
            record.params.color[i] = uint8_t(c.color[size_t(i)]);
        std::strcpy(record.params.profilePath, c.path);
        record.params.rotation = 12.25;
        // 0.1 has no exact binary form, so the text must carry enough digits to read back as the
        // same double.
        record.params.scale = 0.1;
        record.params.offsetX = -15;
        record.params.offsetY = 7;
        record.params.direction = 1;
        record.params.fractionHigh = 101;
        record.params.fractionLow = 0;

        Vision t;
        NXML panel;
        ASSERT_EQ(t._getData(&panel, &record), 0);
        std::string repeat;
        // Repeating is the default, so the attribute is written only when it is off.
        EXPECT_EQ(panel.GetMainAttributeByName("repeat", repeat), c.repeat == 0);
        NXML color;
        ASSERT_TRUE(panel.GetObjectForKey("Panel.Color", color, -1));
        EXPECT_EQ(color.GetMainValue(), c.text);
        QorVTexture back;
        ASSERT_EQ(t._setData(&panel, "Panel", &back), 0) << panel.GetAsString(0);
        EXPECT_EQ(back.textureID, record.textureID);
        // The comparison covers the struct byte by byte, including the path field behind its
        // terminator, and takes in fields added later without a change here.
        EXPECT_EQ(std::memcmp(&back.params, &record.params, sizeof record.params), 0)
            << panel.GetAsString(0);
    }
}

TEST_F(VirtualVision, GroupsAndCollectionsExpandOverTheModelsPanels)
{
    struct Case
    {
        std::string children;
        std::vector<int32_t> ids;
    };
    // Panels 0 and 1 are in group 5, panel 2 in 7 and panel 3 in 9. Group 8 matches none, which is
    // no failure. Order counts, so the two collections must give 0, 1, 3, 2. A panel named twice
    // is kept twice, panel 7 is recorded though the model has only four, and the unknown element
    // is skipped.
    const Case cases[] = {
        {R"(<Group Id="5"/>)", {0, 1}},
        {R"(<Group Id="8"/>)", {}},
        {R"(<Collection Id="0"/><Collection Id="1"/>)", {0, 1, 3, 2}},
        {R"(<Collection Id="3"/>)", {}},
        {R"(<Collection Id="1"/>)", {}},
        {R"(<Panel Id="0" mode="image"/><Group Id="5" mode="color"/>)", {0, 0, 1}},
        {R"(<Other Id="1"/><Panel Id="7"/>)", {7}},
    };
    picture({5, 5, 7, 9});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.children);
        auto t = load(withChildren("", c.children));
        ASSERT_EQ(refactored, 0);
        EXPECT_EQ(ids(*t), c.ids);
        // A new refactor builds the same list again, not twice.
        t->Unrefactor(0);
        ASSERT_EQ(t->Refactor(0, nullptr), 0);
        EXPECT_EQ(ids(*t), c.ids);
    }
    auto mixed = load(withChildren("", R"(<Panel Id="0" mode="image"/><Group Id="5" mode="color"/>)"));
    ASSERT_EQ(mixed->records.size(), 3u);
    // Panel 0 appears under both modes, in the order of the elements, so neither record replaces
    // the other.
    EXPECT_EQ(mixed->records[0].params.mode, 1);
    EXPECT_EQ(mixed->records[1].params.mode, 2);
}

TEST_F(VirtualVision, TheRefactorWritesTheSourceSizeAndNeedsAModelOnlyForGroups)
{
    picture({});
    // The refactor stops at the group: panel 4 is already recorded by then, and panel 6 is never
    // reached.
    auto t = load(withChildren("", R"(<Panel Id="4"/><Group Id="5"/><Panel Id="6"/>)"));
    EXPECT_EQ(refactored, -1) << "a group over a picture without model";
    EXPECT_EQ(ids(*t), std::vector<int32_t>({4}));
    EXPECT_TRUE(handler.reports.empty());

    TRipVirtualVisionParams params;
    // The size of the picture is there even though the refactor failed.
    ASSERT_EQ(t->_params(&params), 0);
    // The resolution goes through pixels per millimetre and back, so it is compared with a
    // tolerance.
    EXPECT_NEAR(params.originalResolution, 300, 1e-9);
    EXPECT_EQ(params.originalSizeX, 1000);
    EXPECT_EQ(params.originalSizeY, 2000);

    // Without the object's source image, panels still work and the sizes are 0.
    object->SetAttributeForKey("SourceID", "9", 1);
    auto alone = load(withChildren("", R"(<Panel Id="2"/>)"));
    EXPECT_EQ(refactored, 0);
    EXPECT_EQ(ids(*alone), std::vector<int32_t>({2}));
    ASSERT_EQ(alone->_params(&params), 0);
    EXPECT_EQ(params.originalResolution, 0.0);
    EXPECT_EQ(params.originalSizeX, 0);
    // A collection needs the model as a group does, and here there is not even a picture.
    auto group = load(withChildren("", R"(<Collection Id="0"/>)"));
    EXPECT_EQ(refactored, -1);
}

TEST_F(VirtualVision, FlagsFollowTheWords)
{
    struct Case
    {
        std::string attributes;
        int flags;
    };
    // The preview word gives 0x1, 0x2 or 0x4 and the background word 0x20, 0x40 or 0x80; 0x100 is
    // added when shadows are turned off. Without attributes the result is 0x2 + 0x20 = 0x22. An
    // unknown preview or background word sets no bit, so "black" with shadows "No" gives 0x102,
    // while an unknown shadows word changes nothing.
    const Case cases[] = {
        {"", 0x2 | 0x20},
        {R"(previewMode="normal" background="image" shadows="yes")", 0x2 | 0x20},
        {R"(previewMode="Squares")", 0x1 | 0x20},
        {R"(previewMode="lowquality" background="white")", 0x4 | 0x40},
        {R"(previewMode="other" background="transparent")", 0x80},
        {R"(background="black" shadows="No")", 0x2 | 0x100},
        {R"(shadows="off")", 0x2 | 0x20 | 0x100},
        {R"(shadows="maybe")", 0x2 | 0x20},
    };
    picture({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        std::unique_ptr<NXML> xml(makeXML(withChildren(c.attributes, "")));
        Vision t;
        t.SetData(xml.get());       // words outside the table fail validation only
        handler.reports.clear();
        t.SetParent(&manager);
        ASSERT_EQ(t.Refactor(0, nullptr), 0);
        QorVImage out;
        ASSERT_EQ(t.Link(rgbInput(), out), 0);
        EXPECT_EQ(gCall.flags, c.flags);
    }

    QorVImage transparent = typedImage<uint8_t>({1, 2, 3, 4}, 1, 1, 4, VIPS_INTERPRETATION_sRGB);
    // The fourth band counts as transparency because of this map in the image's metadata. It adds
    // 0x200 to the default 0x22. The blob is copied, so a local variable will do.
    qorTypes::TChannelMap map = {};
    map.groups[qorTypes::TChannelMap::kTransparency] = 1;
    vips_image_set_blob_copy(transparent.image(), "photoshop-channel-map", &map, sizeof map);
    auto t = load(withChildren("", ""));
    QorVImage out;
    ASSERT_EQ(t->Link(transparent, out), 0);
    EXPECT_EQ(gCall.flags, 0x2 | 0x20 | 0x200);
}

TEST_F(VirtualVision, TheCallCarriesTheRecordsAndThePlacement)
{
    picture({});
    // No texture is opened for these records: the first names one but is disabled, and the other
    // two are images without a textureID.
    auto t = load(withChildren(R"(previewMode="normal")",
                               R"(<Panel Id="0" mode="disabled" textureID="3"/>)"
                               R"(<Panel Id="1" mode="image"/>)"
                               R"(<Panel Id="2" mode="image" rotation="30" scale="2"/>)"));
    ASSERT_EQ(refactored, 0);
    // The factor is the product of both scales, 2 * 1.5 = 3. The offsets are those of the local
    // matrix alone, 10 and 20, not doubled by the global one.
    object->SetGlobalMatrix(QorVTransform(2, 0, 0, 2, 0, 0));
    object->SetLocalMatrix(QorVTransform(1.5, 0, 0, 1.5, 10, 20));
    QorVImage out;
    ASSERT_EQ(t->Link(rgbInput(), out), 0);
    ASSERT_EQ(gCall.count, 1);
    ASSERT_EQ(gCall.textures.size(), 3u);
    // Records without a texture still take a place in the vector, which keeps images and records
    // in step.
    EXPECT_EQ(gCall.textures, std::vector<VipsImage*>(3, nullptr));
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(std::memcmp(&gCall.params[i], &t->records[i].params, sizeof(vvTxtrPrms)), 0)
            << i;
    // Null is what the operation was given; without a call the field would still read "unset".
    EXPECT_EQ(gCall.modelpath, nullptr);
    EXPECT_NEAR(gCall.originalRes, 300, 1e-9);
    EXPECT_EQ(gCall.originalXSize, 1000);
    EXPECT_EQ(gCall.originalYSize, 2000);
    EXPECT_NEAR(gCall.factor, 3.0, 1e-9);
    EXPECT_EQ(gCall.offsetX, 10);
    EXPECT_EQ(gCall.offsetY, 20);
    EXPECT_EQ(out.Xsize(), 1);

    object->SetGlobalMatrix(QorVTransform());
    object->SetLocalMatrix(QorVTransform());
    ASSERT_EQ(t->Link(rgbInput(), out), 0);
    EXPECT_EQ(gCall.factor, 1.0);
    EXPECT_EQ(gCall.offsetX, 0);
}

TEST_F(VirtualVision, LinkFailures)
{
    picture({});
    // Not refactored, no object above the manager: the bare -1 fails the manager's apply.
    {
        std::unique_ptr<NXML> xml(makeXML(withChildren("", "")));
        NRipTransformManager own;
        own.SetParent(object.get());
        auto* t = new Vision;
        ASSERT_EQ(t->SetData(xml.get()), 0);
        own.AddTransform(t, -1);
        QorVImage out;
        EXPECT_EQ(own.Apply(rgbInput(), out, nullptr), -1) << "not refactored";
    }
    {
        // A base object that is not of the kind the transform looks for above its manager, so the
        // refactor succeeds and only the link fails.
        NRipBaseObject notAnObject("Page", nullptr);
        NRipTransformManager own;
        own.SetParent(&notAnObject);
        std::unique_ptr<NXML> xml(makeXML(withChildren("", "")));
        auto* t = new Vision;
        ASSERT_EQ(t->SetData(xml.get()), 0);
        own.AddTransform(t, -1);
        ASSERT_EQ(t->Refactor(0, nullptr), 0);
        QorVImage out;
        EXPECT_EQ(own.Apply(rgbInput(), out, nullptr), -1) << "owner is no object";
    }
    {
        std::unique_ptr<NXML> xml(makeXML(withChildren("", "")));
        Vision t;
        ASSERT_EQ(t.SetData(xml.get()), 0);
        ASSERT_EQ(t.Refactor(0, nullptr), 0);
        QorVImage out;
        // Called directly, with no manager in between, Link lets the int out.
        EXPECT_THROW(t.Link(rgbInput(), out), int) << "no manager";
    }
    // These three failures leave no report and stop before the operation is called.
    EXPECT_TRUE(handler.reports.empty());
    EXPECT_EQ(gCall.count, 0);

    auto t = load(withChildren("", ""));
    // Changed after the refactor, so it is the link that looks up the source again and fails, this
    // time with a report and result 1.
    object->SetAttributeForKey("SourceID", "9", 1);
    QorVImage out;
    EXPECT_EQ(t->Link(rgbInput(), out), 1);
    expectOnlyReport("Virtual vision transformation error: Can't find the original sourceID 9");
}

TEST_F(VirtualVision, TexturesArePreparedOncePerIdAndFollowTheReduction)
{
    picture({});
    // Large enough to be reduced: 4000 becomes 2000, a ratio of 0.5. The 500-pixel texture below
    // keeps its size.
    addSource("3", blackImage(4000, 4000, 3, VIPS_INTERPRETATION_sRGB));
    addSource("4", blackImage(500, 500, 3, VIPS_INTERPRETATION_sRGB));
    auto t = load(withChildren(
        "",
        R"(<Panel Id="0" mode="image" textureID="3" offsetX="15" offsetY="-15">)"
        R"(<RapportInfo fraction_high="101" fraction_low="0"/></Panel>)"
        R"(<Panel Id="1" mode="image" textureID="3" offsetX="-15">)"
        R"(<RapportInfo fraction_high="101" fraction_low="2"/></Panel>)"
        R"(<Panel Id="2" mode="image" textureID="4" offsetX="15" offsetY="-15"/>)"));
    ASSERT_EQ(refactored, 0);
    // Taken before the link, to show afterwards that the scaling was done on copies of the
    // records.
    const std::vector<QorVTexture> own = t->records;
    QorVImage out;
    ASSERT_EQ(t->Link(rgbInput(), out), 0);
    // Three panels but two entries, since the first two share texture 3.
    ASSERT_EQ(t->textureCache.size(), 2u);
    const NVTextureCache& big = *t->textureCache[0];
    EXPECT_EQ(big.textureID, 3);
    EXPECT_DOUBLE_EQ(big.ratio, 0.5);
    EXPECT_EQ(big.image->Xsize(), 2000);
    EXPECT_EQ(big.image->Ysize(), 2000);
    // Only a ratio below 1 changes a record, so the exact value does not matter here.
    EXPECT_GE(t->textureCache[1]->ratio, 1.0);
    EXPECT_EQ(t->textureCache[1]->image->Xsize(), 500);

    ASSERT_EQ(gCall.params.size(), 3u);
    EXPECT_EQ(gCall.textures[0], big.image->image());
    EXPECT_EQ(gCall.textures[1], big.image->image());
    EXPECT_EQ(gCall.textures[2], t->textureCache[1]->image->image());
    struct Expect { int offsetX, offsetY, fractionHigh; };
    // At ratio 0.5 the offset 15 becomes 7.5 and rounds away from zero to 8, and -15 to -8. The
    // fraction 101 becomes 50.5 and then 51, but only where fraction_low is 0; with 2 it stays
    // 101. The third texture is not reduced, so its record passes unchanged.
    const Expect expected[] = {{8, -8, 51}, {-8, 0, 101}, {15, -15, 1}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(gCall.params[i].offsetX, expected[i].offsetX);
        EXPECT_EQ(gCall.params[i].offsetY, expected[i].offsetY);
        EXPECT_EQ(gCall.params[i].fractionHigh, expected[i].fractionHigh);
    }
    // The transform's own records stay as refactored.
    ASSERT_EQ(t->records.size(), own.size());
    for (size_t i = 0; i < own.size(); ++i) {
        // The texture's image is also set on the copies only.
        EXPECT_EQ(t->records[i].image, nullptr);
        EXPECT_EQ(std::memcmp(&t->records[i].params, &own[i].params, sizeof(vvTxtrPrms)), 0);
    }

    // A second link reuses the cache, its ratio included.
    ASSERT_EQ(t->Link(rgbInput(), out), 0);
    EXPECT_EQ(t->textureCache.size(), 2u);
    // Worked out again from the record's 15; scaling the earlier result would give 4.
    EXPECT_EQ(gCall.params[0].offsetX, 8);
    EXPECT_EQ(gCall.textures[0], big.image->image());
}

TEST_F(VirtualVision, TexturesTakeTheColourOfTheInput)
{
    picture({});
    addSource("3", blackImage(40, 40, 3, VIPS_INTERPRETATION_sRGB));
    struct Case
    {
        VipsInterpretation type;
        int bands;
        VipsInterpretation textureType;
    };
    // The sRGB input gets its texture as RGB, while Lab and CMYK keep their own type.
    const Case cases[] = {
        {VIPS_INTERPRETATION_sRGB, 3, VIPS_INTERPRETATION_RGB},
        {VIPS_INTERPRETATION_LAB, 3, VIPS_INTERPRETATION_LAB},
        {VIPS_INTERPRETATION_CMYK, 4, VIPS_INTERPRETATION_CMYK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // A new transform for each case, because a cached texture 3 would still be in the colour
        // space of the case before.
        auto t = load(withChildren("", R"(<Panel Id="0" mode="image" textureID="3"/>)"));
        QorVImage in = blackImage(2, 2, c.bands, c.type);
        QorVImage out;
        ASSERT_EQ(t->Link(in, out), 0);
        ASSERT_EQ(t->textureCache.size(), 1u);
        EXPECT_EQ(t->textureCache[0]->image->Type(), int(c.textureType));
    }

    // A multiband input and a missing texture fail their record with its position.
    const std::pair<std::string, QorVImage> failing[] = {
        {"3", blackImage(2, 2, 5, VIPS_INTERPRETATION_MULTIBAND)},
        {"7", rgbInput()},
    };
    // The panel in front has neither mode nor texture and passes, so the failure belongs to the
    // second record.
    for (const auto& f : failing) {
        auto t = load(withChildren("", "<Panel Id=\"0\"/><Panel Id=\"1\" mode=\"image\" "
                                       "textureID=\"" + f.first + "\"/>"));
        QorVImage out;
        EXPECT_EQ(t->Link(f.second, out), 1);
        expectOnlyReport("Virtual vision transformation error: Prepare textureID " + f.first +
                         " exception on panel 1");
    }
}

TEST_F(VirtualVision, ColourRecordsConvertIntoTheInputsSpace)
{
    picture({});
    // Loads one colour panel, links it and returns the record as the operation received it. With
    // valid false, the load must fail validation, as for space words the table does not list but
    // the records still read.
    auto colour = [&](const std::string& color, const QorVImage& in, bool valid = true) {
        auto t = load(withChildren("", "<Panel Id=\"0\" mode=\"color\">" + color + "</Panel>"),
                      valid);
        QorVImage out;
        EXPECT_EQ(t->Link(in, out), 0);
        return gCall.params.empty() ? vvTxtrPrms{} : gCall.params[0];
    };

    // Hue 0 at full saturation and brightness is pure red. The tolerance of 1 allows for rounding,
    // and the record's space has to change along with its components.
    vvTxtrPrms red = colour(R"(<Color Space="HSB">0,255,255</Color>)", rgbInput(), false);
    EXPECT_EQ(red.space, 0);
    EXPECT_NEAR(red.color[0], 255, 1);
    EXPECT_NEAR(red.color[1], 0, 1);
    EXPECT_NEAR(red.color[2], 0, 1);

    // Lab through the module's standard Lab profile into its standard RGB one.
    uint8_t lab[4] = {140, 170, 100, 0};
    qorCMMProfile from = qorCMM_LoadStandardProfile(0);
    qorCMMProfile to = qorCMM_LoadStandardProfile(2);
    const void* pair[2] = {from, to};
    const int intent = 2;
    // The expected colour comes from the same colour module, so the test needs no fixed numbers
    // that would depend on its rounding.
    qorCMMTransform direct = qorCMM_CreateProfileColorTrans(pair, &intent, 2, 1, 0, nullptr);
    uint8_t expected[4] = {0, 0, 0, 0};
    ASSERT_EQ(qorCMM_ConvertColors(direct, lab, qorCMM_Lab8, expected, qorCMM_RGB8, 1, nullptr),
              0);
    // Only the transform is closed; the RGB profile is needed again for the conversion into the
    // cached one.
    qorCMM_CloseTransform(&direct, nullptr);
    vvTxtrPrms fromLab = colour(R"(<Color Space="LAB">140,170,100</Color>)", rgbInput());
    EXPECT_EQ(fromLab.space, 0);
    EXPECT_EQ(std::vector<int>(fromLab.color, fromLab.color + 3),
              std::vector<int>(expected, expected + 3));

    QorVImage labInput = typedImage<uint8_t>({255, 128, 128}, 1, 1, 3, VIPS_INTERPRETATION_LAB);
    EXPECT_EQ(colour(R"(<Color>255,0,0</Color>)", labInput).space, 3);

    // An input that names a cached profile converts into that profile.
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    // The green primary lies further out than that of sRGB, so the same components mean another
    // colour and the conversion has to change them.
    cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE wide = cmsCreateRGBProfile(&white, &primaries, curves);
    // One curve serves all three channels and is freed once; the profile has its own copies.
    cmsFreeToneCurve(gamma);
    cmsUInt32Number size = 0;
    // The first call, without a buffer, only asks for the size; the second one fills the buffer.
    cmsSaveProfileToMem(wide, nullptr, &size);
    std::vector<char> bytes(size);
    cmsSaveProfileToMem(wide, bytes.data(), &size);
    cmsCloseProfile(wide);
    // The image carries only the checksum, so this profile must stay open until the link that
    // looks it up is done.
    qorCMMProfile cached = qorCMM_LockProfile(qorCMM_LoadProfileFromBuffer(bytes.data(), size), 1);
    const uint32_t checksum = qorCMM_ChecksumProfile(cached);
    const void* toCached[2] = {to, cached};
    direct = qorCMM_CreateProfileColorTrans(toCached, &intent, 2, 1, 0, nullptr);
    const uint8_t rgb[3] = {200, 30, 30};
    ASSERT_EQ(qorCMM_ConvertColors(direct, rgb, qorCMM_RGB8, expected, qorCMM_RGB8, 1, nullptr),
              0);
    qorCMM_CloseTransform(&direct, nullptr);
    // Guards the test itself: if the conversion changed nothing, a transform that ignored the
    // checksum would pass as well.
    ASSERT_NE(std::vector<int>(expected, expected + 3), std::vector<int>(rgb, rgb + 3));
    QorVImage tagged = rgbInput();
    vips_image_set_int(tagged.image(), "qor-icc-checksum", int(checksum));
    vvTxtrPrms converted = colour(R"(<Color>200,30,30</Color>)", tagged);
    EXPECT_EQ(std::vector<int>(converted.color, converted.color + 3),
              std::vector<int>(expected, expected + 3));
    qorCMM_CloseProfile(&cached);
    qorCMM_CloseProfile(&from);
    qorCMM_CloseProfile(&to);

    // XYZ passes the validation on loading, so the failure comes only from the link, which cannot
    // convert it.
    auto t = load(withChildren("", R"(<Panel Id="0"/><Panel Id="1"/><Panel Id="2" mode="color">)"
                                   R"(<Color Space="XYZ">1,2,3</Color></Panel>)"));
    QorVImage out;
    EXPECT_EQ(t->Link(rgbInput(), out), 1);
    expectOnlyReport("Virtual vision transformation error: Prepare color exception on panel 2");
}

TEST_F(VirtualVision, ACloneHasTheRecordsOnceAndItsOwnCacheOverTheSameImages)
{
    picture({5, 5});
    addSource("3", rampImage(40, 40));
    // The group expands to panels 0 and 1, which with the single panel makes three records; the
    // two of the group share one cached texture.
    auto original = load(withChildren(
        "", R"(<Group Id="5" mode="image" textureID="3"/><Panel Id="1" mode="color"/>)"));
    ASSERT_EQ(refactored, 0);
    QorVImage out;
    ASSERT_EQ(original->Link(rgbInput(), out), 0);
    ASSERT_EQ(original->textureCache.size(), 1u);

    auto copy = std::make_unique<Vision>();
    copy->Clone(*original);
    // An assignment over a copy keeps one set of records.
    static_cast<NRipVirtualVisionTransform&>(*copy) = *original;
    // Three and not six: the assignment replaces the records that Clone brought.
    ASSERT_EQ(copy->records.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(std::memcmp(&copy->records[i].params, &original->records[i].params,
                              sizeof(vvTxtrPrms)),
                  0);
    ASSERT_EQ(copy->textureCache.size(), 1u);
    // The cache entry and its image wrapper are separate objects, so either transform can free its
    // own, while the pixels below them are the same VipsImage.
    EXPECT_NE(copy->textureCache[0], original->textureCache[0]);
    EXPECT_NE(copy->textureCache[0]->image, original->textureCache[0]->image);
    EXPECT_EQ(copy->textureCache[0]->image->image(), original->textureCache[0]->image->image());
    EXPECT_EQ(copy->textureCache[0]->ratio, original->textureCache[0]->ratio);

    // Read before the original goes, as its cache entry is gone afterwards.
    const std::vector<unsigned char> expected = pixelsOf(*original->textureCache[0]->image);
    original.reset();
    // With the original destroyed, only the copy's own reference keeps the texture open.
    EXPECT_EQ(pixelsOf(*copy->textureCache[0]->image), expected);
    // Link finds the object and the picture through the manager, so the copy has to be hung there
    // first.
    copy->SetParent(&manager);
    ASSERT_EQ(copy->Link(rgbInput(), out), 0);
    EXPECT_EQ(copy->textureCache.size(), 1u) << "the copied entry serves the copy's links";
}

TEST_F(VirtualVision, TheOperationsResultKeepsItsTexturesOpen)
{
    // Held by a raw pointer because the test deletes it in the middle; the record only borrows it.
    auto* texture = new QorVImage(rampImage(6, 4));
    const std::vector<unsigned char> expected = pixelsOf(*texture);
    QorVTexture withImage;
    withImage.image = texture;
    withImage.params.id = 4;
    QorVTexture without;
    without.params.mode = 2;
    // Calls the operation without a transform, so nothing but the result can keep the texture
    // open.
    QorVImage result = rgbInput().qorVirtualVision({withImage, without}, nullptr, 72, 6, 4, 1.0,
                                                  0.0, 0.0, 0x22);
    ASSERT_EQ(gCall.textures.size(), 2u);
    EXPECT_EQ(gCall.textures[1], nullptr);
    EXPECT_EQ(gCall.params[0].id, 4);
    EXPECT_EQ(gCall.params[1].mode, 2);
    VipsImage* passed = gCall.textures[0];
    // Drops the wrapper's reference. The image must live on through result, which therefore has to
    // stay in scope until the pixels are read.
    delete texture;
    EXPECT_EQ(pixelsOf(QorVImage(passed)), expected) << "the result holds the texture";
    EXPECT_TRUE(result.isValid());
}
