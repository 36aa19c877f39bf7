// NRipTransformManagerTest.cpp (qorRipEngine tests)

#include "NRipTransformManager.h"

#include "NRipFlipTransform.h"
#include "NRipRotateTransform.h"
#include "NRipScaleTransform.h"
#include "TransformTestSupport.h"

#include "NDataContainer.h"

#include <cmath>
#include <map>
#include <memory>

namespace
{

// Plays a transform kind of the ordering rules: its record carries that kind's class name.
class RoleTransform : public NRipTransform
{
public:
    // The base class gets the same name and two nulls for every role, so a role's identity lies
    // only in the record and the tag.
    RoleTransform(const NRuntimeClass* record, std::string tag)
        : NRipTransform("Role", nullptr, nullptr), record(record), tag(std::move(tag))
    {
    }
    // Sorting and Find see this record in place of the C++ type, which lets one class stand in for
    // every role in kRoles.
    const NRuntimeClass* GetRuntimeClass() const override { return record; }

    // Not owned: it points to one of the namespace-level constants below, which outlive the
    // managers made in the tests.
    const NRuntimeClass* record;
    // The full text given to fill(), with the part after the colon, so that two transforms of the
    // same role can still be told apart in a result.
    std::string tag;
};

// The records get the address of this function, not its result, to name NRipTransform as the base
// of each role.
const NRuntimeClass* transformBase()
{
    return NRipTransform::GetThisClass();
}

// The name is used twice, as the identifier of the constant and, through #NAME, as the text in the
// record, so the two can't drift apart.
#define ROLE_RECORD(NAME) const NRuntimeClass NAME(#NAME, 0, nullptr, &transformBase)
ROLE_RECORD(NRipColorspecialExTransform);
ROLE_RECORD(NRipLayoutspecialTransform);
ROLE_RECORD(NRipVantelTransform);
ROLE_RECORD(NRipVantelCMMTransform);
ROLE_RECORD(NRipProfileTransform);
ROLE_RECORD(NDuvEVEConvertTransform);
ROLE_RECORD(NDuvEVETransform);
ROLE_RECORD(NRipBitsPerComponentTransform);
ROLE_RECORD(NRipBandOrderTransform);
ROLE_RECORD(NRipBandAdditionTransform);
ROLE_RECORD(NRipBandCountTransform);
ROLE_RECORD(NRipQorRapportTransform);
// Serves both "scale" and "other" in kRoles. For the manager these are the same kind, and only the
// tag separates them.
ROLE_RECORD(NRipOtherTransform);

// Short names of the roles in the example lists.
const std::map<std::string, const NRuntimeClass*> kRoles = {
    {"cs", &NRipColorspecialExTransform}, {"ls", &NRipLayoutspecialTransform},
    {"sep", &NRipVantelTransform},        {"wsep", &NRipVantelCMMTransform},
    {"prof", &NRipProfileTransform},      {"conv", &NDuvEVEConvertTransform},
    {"eng", &NDuvEVETransform},           {"bpc", &NRipBitsPerComponentTransform},
    {"order", &NRipBandOrderTransform},   {"add", &NRipBandAdditionTransform},
    {"count", &NRipBandCountTransform},   {"rep", &NRipQorRapportTransform},
    {"scale", &NRipOtherTransform},       {"other", &NRipOtherTransform},
};

// Fills the main list from tags such as "sep" or "sep:A" (a role and a distinguishing name).
void fill(NRipTransformManager& manager, const std::vector<std::string>& tags)
{
    // For "sep:A" the colon is at 3, so "sep" is looked up. Without a colon find() gives npos and
    // the whole tag is the role. at() throws on an unknown role, so a misspelt example can't pass
    // unnoticed. The -1 appends, which keeps the list in the order of the tags.
    for (const std::string& tag : tags)
        manager.AddTransform(new RoleTransform(kRoles.at(tag.substr(0, tag.find(':'))), tag),
                             -1);
}

std::vector<std::string> tagsOf(NRipTransformManager& manager)
{
    std::vector<std::string> tags;
    // The cast is unchecked, so call this only for a manager whose main list holds nothing but
    // RoleTransforms, as after fill().
    for (NRipTransform* t : *manager.GetTransformationsPtr())
        tags.push_back(static_cast<RoleTransform*>(t)->tag);
    return tags;
}

// Gives "40x30" for 40 columns and 30 rows, the same form in which the trace log notes sizes, so
// both can be compared with the same kind of literal.
std::string size(const QorVImage& image)
{
    return std::to_string(image.Xsize()) + "x" + std::to_string(image.Ysize());
}

} // namespace

class NRipTransformManagerTest : public TransformTest
{
};

// ---- Name table and loading -----------------------------------------------------------------

TEST_F(NRipTransformManagerTest, NameTableCoversEveryKind)
{
    // The indexes are fixed numbers, so a row added ahead of one of these moves it and fails the
    // test. The spellings mix upper and lower case on purpose, as the lookup ignores case.
    EXPECT_EQ(NRipTransformManager::KindIndex("flip"), 0);
    EXPECT_EQ(NRipTransformManager::KindIndex("ROTATE"), 1);
    // Two spellings, with and without the final s, have rows of their own, 15 and 16. The
    // KindClass check below shows that both lead to the same class.
    EXPECT_EQ(NRipTransformManager::KindIndex("ConvertProfiles"), 15);
    EXPECT_EQ(NRipTransformManager::KindIndex("convertprofile"), 16);
    EXPECT_EQ(NRipTransformManager::KindIndex("CODE"), 35);
    EXPECT_EQ(NRipTransformManager::KindIndex("BandCount"), 37);
    // The loop in EveryKindOfTheNameTableIsMadeByItsElementName accepts an empty name as the end
    // of the table, so an empty text must come back as not found and never as the index of such an
    // end row.
    EXPECT_EQ(NRipTransformManager::KindIndex(""), -1);
    EXPECT_EQ(NRipTransformManager::KindIndex("ProofingProfile"), -1);
    EXPECT_EQ(NRipTransformManager::KindClass(0), NRipFlipTransform::GetThisClass());
    EXPECT_EQ(NRipTransformManager::KindClass(1), NRipRotateTransform::GetThisClass());
    EXPECT_EQ(NRipTransformManager::KindClass(3), NRipScaleTransform::GetThisClass());
    EXPECT_EQ(NRipTransformManager::KindClass(15), NRipTransformManager::KindClass(16));
    // One past BandCount at 37: an index behind the last kind gives null.
    EXPECT_EQ(NRipTransformManager::KindClass(38), nullptr);
}

TEST_F(NRipTransformManagerTest, LoadsChildrenByNameWithoutCase)
{
    TestObject owner("Id=\"1\"");
    NRipTransformManager manager;
    manager.SetParent(&owner);
    // The list is nested in an Object element here, while other tests use Transformations as the
    // root. SetData takes both forms.
    std::unique_ptr<NXML> xml(makeXML("<Object><Transformations>"
                                      "<Flip direction=\"vertical\"/>"
                                      "<Unknown/>"
                                      "<FLIP direction=\"horizontal\"/>"
                                      "<flip direction=\"vertical\"/>"
                                      "</Transformations></Object>"));
    ASSERT_EQ(manager.SetData(xml.get()), 0);
    // Four children give three transforms: the unknown element is passed over without failing the
    // load, and all three spellings of flip are recognised.
    ASSERT_EQ(manager.GetTransformationsPtr()->size(), 3u);
    for (NRipTransform* t : *manager.GetTransformationsPtr()) {
        EXPECT_EQ(t->GetRuntimeClass(), NRipFlipTransform::GetThisClass());
        // Loading makes the manager the parent of each child. A transform needs this link to reach
        // the owner, as MessagesAnswerOnlyInsideATransformableOwner in the transform tests shows.
        EXPECT_EQ(t->Parent(), &manager);
    }
    // The same document is loaded again, so the first load must have left it usable. Three old and
    // three new transforms make 6.
    ASSERT_EQ(manager.SetData(xml.get()), 0);
    EXPECT_EQ(manager.GetTransformationsPtr()->size(), 6u) << "loading appends";
    EXPECT_EQ(manager.SetData(nullptr), -1);
}

TEST_F(NRipTransformManagerTest, ChildFailingValidationStopsTheLoad)
{
    NRipTransformManager manager;
    std::unique_ptr<NXML> xml(makeXML("<Transformations>"
                                      "<Flip direction=\"vertical\"/>"
                                      "<Rotate degrees=\"400\"/>"
                                      "<Flip direction=\"horizontal\"/>"
                                      "</Transformations>"));
    // The load isn't rolled back. The first flip stays, the rotation with 400 degrees is refused
    // and not kept, and the second flip is never reached, so one transform remains.
    EXPECT_EQ(manager.SetData(xml.get()), -1);
    ASSERT_EQ(manager.GetTransformationsPtr()->size(), 1u);
    EXPECT_EQ(manager.GetTransformationsPtr()->front()->GetRuntimeClass(),
              NRipFlipTransform::GetThisClass());
    // The refused child leads to a single report; the manager returns -1 without adding one of its
    // own.
    EXPECT_EQ(handler.reports.size(), 1u);
    handler.reports.clear();
}

TEST_F(NRipTransformManagerTest, EveryKindOfTheNameTableIsMadeByItsElementName)
{
    struct Case
    {
        const char* element;
        const char* className;
    };
    // The class name can't be derived from the element name by one rule: Colorsampler and
    // Colorlayout lead to names with Ex, Layoutspecial to one without.
    const Case cases[] = {
        {"<Layoutspecial coloID=\"1\" lytID=\"2\" index=\"0\"/>", "NRipLayoutspecialTransform"},
        {"<Colorsampler coloID=\"1\" index=\"0\"/>", "NRipColorsamplerExTransform"},
        {"<Colorlayout coloID=\"1\" lytID=\"2\" index=\"0\"/>", "NRipColorlayoutExTransform"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        NRipTransformManager manager;
        std::unique_ptr<NXML> xml(makeXML(std::string("<Transformations>") + c.element +
                                          "</Transformations>"));
        EXPECT_EQ(manager.SetData(xml.get()), 0);
        ASSERT_EQ(manager.GetTransformationsPtr()->size(), 1u);
        // Compares the name as text, so the test needs no header of the three classes.
        EXPECT_EQ(std::string(manager.GetTransformationsPtr()->front()->GetRuntimeClass()->name),
                  c.className);
    }
    // The table has no count to ask for: the walk ends at a null or empty name. Each named row
    // must have a class, or its element could be recognised but not made.
    for (int i = 0; NRipTransformManager::KindName(i) && *NRipTransformManager::KindName(i); ++i)
        EXPECT_NE(NRipTransformManager::KindClass(i), nullptr) << NRipTransformManager::KindName(i);
}

TEST_F(NRipTransformManagerTest, PostListIsReplacedAndExportLeavesItOut)
{
    NRipTransformManager manager;
    std::unique_ptr<NXML> xml(makeXML("<Transformations><Flip direction=\"vertical\"/>"
                                      "<Rotate degrees=\"90\"/></Transformations>"));
    ASSERT_EQ(manager.SetPostTransformations(xml.get()), 0);
    ASSERT_EQ(manager.SetPostTransformations(xml.get()), 0);
    // Two calls with two transforms each leave 2 and not 4, since a post list replaces the one
    // before it. SetData on the main list appends instead.
    EXPECT_EQ(manager.GetPostTransformationsPtr()->size(), 2u);
    EXPECT_EQ(manager.SetPreTransformations(xml.get()), 0);
    EXPECT_TRUE(manager.GetPreTransformationsPtr()->empty());
    EXPECT_EQ(manager.SetPostTransformations(nullptr), -1);

    ASSERT_EQ(manager.SetData(xml.get()), 0);
    // GetData hands over a new container that the caller must delete, hence the unique_ptr.
    std::unique_ptr<NDataContainer> data(manager.GetData());
    ASSERT_TRUE(data);
    EXPECT_EQ(data->GetMainKey(), "Transformations");
    NRipTransformManager reloaded;
    ASSERT_EQ(reloaded.SetData(data.get()), 0);
    // The exporting manager holds two main and two post transforms. Reloading gives 2, which shows
    // that only the main list was written.
    ASSERT_EQ(reloaded.GetTransformationsPtr()->size(), 2u);
    // The rotation was second in the source, so finding it at index 1 shows that export and reload
    // keep the order.
    EXPECT_EQ(reloaded.GetTransformationsPtr()->at(1)->GetRuntimeClass(),
              NRipRotateTransform::GetThisClass());
}

TEST_F(NRipTransformManagerTest, CloneAppendsCopiesOfEveryList)
{
    std::unique_ptr<NXML> xml(makeXML("<Transformations><Flip direction=\"vertical\"/>"
                                      "</Transformations>"));
    NRipTransformManager source;
    ASSERT_EQ(source.SetData(xml.get()), 0);
    ASSERT_EQ(source.SetPostTransformations(xml.get()), 0);

    NRipTransformManager target;
    // The target starts with a flip of its own, so that appending can be told from replacing:
    // after the assignment the main list has 1 + 1 = 2 entries, the post list 0 + 1.
    ASSERT_EQ(target.SetData(xml.get()), 0);
    target = source;
    ASSERT_EQ(target.GetTransformationsPtr()->size(), 2u);
    EXPECT_EQ(target.GetPostTransformationsPtr()->size(), 1u);
    // Index 0 is the target's own flip, index 1 the one that came from the source.
    NRipTransform* copy = target.GetTransformationsPtr()->at(1);
    // The copy must be a separate object with the target as its parent. A shared pointer value
    // would tie the lists of both managers to one transform.
    EXPECT_NE(copy, source.GetTransformationsPtr()->front());
    EXPECT_EQ(copy->Parent(), &target);
    NString direction;
    // The last argument 0 asks for the loaded data, which the copy must have taken along.
    EXPECT_TRUE(copy->AttributeForKey("direction", direction, 0));
}

TEST_F(NRipTransformManagerTest, AddTransformPositions)
{
    NRipTransformManager manager;
    // The list grows from a, b to front, a, b, then front, a, mid, b, since a position counts in
    // the list as it is at the time of the call.
    fill(manager, {"other:a", "other:b"});
    manager.AddTransform(new RoleTransform(&NRipOtherTransform, "other:front"), 0);
    manager.AddTransform(new RoleTransform(&NRipOtherTransform, "other:mid"), 2);
    // A position behind the end isn't an error; the transform goes to the end.
    manager.AddTransform(new RoleTransform(&NRipOtherTransform, "other:end"), 99);
    // Not every negative position appends: -1 means the end, as fill() relies on, but -5 is cut to
    // the front.
    manager.AddTransform(new RoleTransform(&NRipOtherTransform, "other:neg"), -5);
    EXPECT_EQ(tagsOf(manager), (std::vector<std::string>{"other:neg", "other:front", "other:a",
                                                         "other:mid", "other:b", "other:end"}));
    // Several entries share this record, and Find returns the first in list order, here
    // "other:neg".
    EXPECT_EQ(manager.Find(&NRipOtherTransform), manager.GetTransformationsPtr()->front());
    EXPECT_EQ(manager.Find(NRipFlipTransform::GetThisClass()), nullptr);
}

// ---- Ordering -------------------------------------------------------------------------------

TEST_F(NRipTransformManagerTest, SortExamples)
{
    struct Case { std::vector<std::string> in, out; };
    // Rows whose out equals their in matter as much as the others: sep and add stay put in either
    // order, and entries of one kind keep their sequence. It takes the scale between them to move
    // add, from sep, scale, add to sep, add, scale. The last row combines several pair rules: prof
    // goes ahead of bpc, sep ahead of rep and cs, while rep and cs keep their order.
    const Case cases[] = {
        {{}, {}},
        {{"rep", "prof"}, {"prof", "rep"}},
        {{"cs", "sep"}, {"sep", "cs"}},
        {{"ls", "wsep"}, {"wsep", "ls"}},
        {{"rep", "sep", "cs"}, {"sep", "rep", "cs"}},
        {{"sep", "scale", "add"}, {"sep", "add", "scale"}},
        {{"sep", "add"}, {"sep", "add"}},
        {{"add", "sep"}, {"add", "sep"}},
        {{"sep:A", "count", "sep:B"}, {"sep:A", "count", "sep:B"}},
        {{"bpc", "prof"}, {"prof", "bpc"}},
        {{"rep", "eng"}, {"eng", "rep"}},
        {{"sep", "conv"}, {"conv", "sep"}},
        {{"cs", "order"}, {"order", "cs"}},
        {{"other:a", "other:b", "other:c"}, {"other:a", "other:b", "other:c"}},
        {{"rep", "cs", "bpc", "sep", "prof"}, {"prof", "bpc", "sep", "rep", "cs"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        NRipTransformManager manager;
        fill(manager, c.in);
        EXPECT_EQ(manager.Sort(), 0);
        EXPECT_EQ(tagsOf(manager), c.out);
    }
}

TEST_F(NRipTransformManagerTest, SortThatCannotSettleFailsAndKeepsTheList)
{
    // Only the trailing count sets this list apart from the sep, scale, add row of SortExamples,
    // which does settle.
    const std::vector<std::string> in = {"sep", "scale", "add", "count"};
    NRipTransformManager manager;
    fill(manager, in);
    EXPECT_EQ(manager.Sort(), -1);
    // A failed Sort must not leave a half-sorted list behind, so a caller can go on with the order
    // it had.
    EXPECT_EQ(tagsOf(manager), in);
}

// ---- Applying -------------------------------------------------------------------------------

TEST_F(NRipTransformManagerTest, ApplyRunsPreMainPostAndSkipsDisabled)
{
    // Shared by all trace transforms. Each adds its tag and the size of the image it receives, so
    // the log gives both the order of the run and the size at each step. It is filled through a
    // pointer and must live as long as the links run.
    std::vector<std::string> log;
    NRipTransformManager manager;
    // The post transform is added first and the pre transform last, so the order in the log can
    // only come from the lists and not from the order of adding.
    manager.AddPostTransform(new TraceTransform(&log, "post"), -1);
    manager.AddTransform(new TraceTransform(&log, "main1"), -1);
    auto* disabled = new TraceTransform(&log, "off");
    std::unique_ptr<NXML> off(makeXML("<Trace enable=\"off\"/>"));
    disabled->SetData(off.get());
    // The enable switch takes effect only with a refactor. After SetData alone this transform
    // would still count as enabled and appear in the log.
    disabled->Refactor(0, nullptr);
    manager.AddTransform(disabled, -1);
    manager.AddTransform(new TraceTransform(&log, "main2"), -1);
    manager.AddPreTransform(new TraceTransform(&log, "pre"), -1);

    const QorVImage in = rampImage(4, 3);
    QorVImage out;
    ASSERT_EQ(manager.Apply(in, out, nullptr), 0);
    // No entry for "off": a disabled transform is passed over and its neighbours are linked
    // directly, main1 to main2.
    EXPECT_EQ(log, (std::vector<std::string>{"pre 4x3", "main1 4x3", "main2 4x3", "post 4x3"}));
    // Trace transforms hand on what they get, so the image at the end must be the one from the
    // start.
    EXPECT_EQ(out.image(), in.image());
}

TEST_F(NRipTransformManagerTest, FailingLinkLeavesTheOutputUntouched)
{
    std::vector<std::string> log;
    NRipTransformManager manager;
    manager.AddTransform(new TraceTransform(&log, "ok"), -1);
    // The extra argument makes this link fail with 1. Apply doesn't pass that value on but answers
    // -1.
    manager.AddTransform(new TraceTransform(&log, "fails", 1), -1);
    manager.AddTransform(new TraceTransform(&log, "never"), -1);
    const QorVImage before = rampImage(2, 2);
    // The output starts as a known image, so that any write by the failing run would show in the
    // comparison below.
    QorVImage out = before;
    EXPECT_EQ(manager.Apply(rampImage(4, 3), out, nullptr), -1);
    EXPECT_EQ(out.image(), before.image());
    // The entries are "ok" and "fails". The chain stops at the failing link, so "never" isn't run.
    EXPECT_EQ(log.size(), 2u);

    // A kind that lets the bare -1 leave its link fails the run the same way.
    NRipTransformManager throwing;
    std::unique_ptr<NXML> xml(makeXML("<Transformations><Flip direction=\"vertical\"/>"
                                      "</Transformations>"));
    // The flip is loaded but not refactored, so it has no working copy to read its direction from.
    ASSERT_EQ(throwing.SetData(xml.get()), 0);
    EXPECT_EQ(throwing.Apply(rampImage(4, 3), out, nullptr), -1);
    EXPECT_EQ(out.image(), before.image());
}

TEST_F(NRipTransformManagerTest, PlacementBeforeOrAfterTheChain)
{
    // A quarter turn swaps width and height, which makes a rotation visible in the size alone:
    // 40x30 becomes 30x40.
    const double quarter = M_PI / 2;
    struct Case
    {
        const char* name;
        const char* attributes;
        // These go into the matrix in this order: scale, then rotation, then shift.
        double scale, angle, tx, ty;
        // Adds a rotate transform of 0 degrees. It turns nothing itself; its presence in the list
        // is what changes the place of the placement.
        bool rotateInList;
        // The size the trace transform receives. Compared with the result it tells whether the
        // matrix was applied before the chain (both 20x15) or after it (40x30, then 20x15).
        const char* chainSees;
        const char* result;
    };
    // The source is 40x30. Without a scale attribute the chain runs on the smaller image: 0.5 is
    // applied first (20x15), 2 last (40x30, then 80x60). A rotation or a shift puts the placement
    // first, so the translated row feeds 80x60 to the chain, while a rotate transform in the list
    // puts it last. With "clip" the 0.5 leaves the size alone and only the turn shows. The rapport
    // repeat overrides scale="after", and without a SourceID the matrix isn't applied.
    const Case cases[] = {
        {"rapport", "SourceID=\"1\" repeat=\"rapport\" scale=\"after\"", 0.5, 0, 0, 0, false,
         "20x15", "20x15"},
        {"before", "SourceID=\"1\" scale=\"before\"", 0.5, 0, 0, 0, false, "20x15", "20x15"},
        {"after", "SourceID=\"1\" scale=\"after\"", 0.5, 0, 0, 0, false, "40x30", "20x15"},
        {"clip, rotated", "SourceID=\"1\" scale=\"clip\"", 0.5, quarter, 0, 0, false, "30x40",
         "30x40"},
        {"clip, not rotated", "SourceID=\"1\" scale=\"clip\"", 0.5, 0, 0, 0, false, "40x30",
         "40x30"},
        {"rotate transform", "SourceID=\"1\"", 0.5, quarter, 0, 0, true, "40x30", "15x20"},
        {"scaled down", "SourceID=\"1\"", 0.5, 0, 0, 0, false, "20x15", "20x15"},
        {"scaled up", "SourceID=\"1\"", 2, 0, 0, 0, false, "40x30", "80x60"},
        {"rotated", "SourceID=\"1\"", 1, quarter, 0, 0, false, "30x40", "30x40"},
        {"translated", "SourceID=\"1\"", 2, 0, 10, 5, false, "80x60", "80x60"},
        {"no source id", "scale=\"before\"", 0.5, 0, 0, 0, false, "40x30", "40x30"},
        {"identity", "SourceID=\"1\" scale=\"after\"", 1, 0, 0, 0, false, "40x30", "40x30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestObject object(c.attributes);
        NRipTransformManager manager;
        manager.SetParent(&object);
        std::vector<std::string> log;
        manager.AddTransform(new TraceTransform(&log, "chain"), -1);
        if (c.rotateInList) {
            auto* rotate = loadedTransform<NRipRotateTransform>("<Rotate degrees=\"0\"/>");
            ASSERT_TRUE(rotate);
            rotate->SetParent(&manager);
            manager.AddTransform(rotate, -1);
        }
        QorVTransform matrix;
        matrix.qorScale(c.scale, c.scale);
        if (c.angle != 0)
            matrix.qorRotate(c.angle);
        if (c.tx != 0 || c.ty != 0)
            matrix.qorTranslate(c.tx, c.ty);
        TestImageSource source(rampImage(40, 30));
        QorVImage out;
        ASSERT_EQ(manager.Apply(&source, out, &matrix), 0);
        // One entry for each row, as the rotate transform doesn't write to the log. The check also
        // guards the access to log[0].
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0], std::string("chain ") + c.chainSees);
        EXPECT_EQ(size(out), c.result);
    }
}

TEST_F(NRipTransformManagerTest, PlacementNeedsAPlacedObjectAndAnImageSource)
{
    NRipTransformManager manager;
    TestImageSource source(rampImage(4, 3));
    QorVImage out;
    // The placement settings are attributes of the parent object, so without one there is nothing
    // to place by.
    EXPECT_EQ(manager.Apply(&source, out, nullptr), -1) << "no parent";

    TestObject object("SourceID=\"1\"");
    manager.SetParent(&object);
    // The cast picks the overload that takes a source object, so the null reaches the placing form
    // of Apply.
    EXPECT_EQ(manager.Apply(static_cast<const NRObject*>(nullptr), out, nullptr), -1);
    NRObject notAnImage;
    // A valid object isn't enough: it must also be an image source.
    EXPECT_EQ(manager.Apply(&notAnImage, out, nullptr), -1);
    // The matrix may be null. The image then keeps its size of 4x3.
    ASSERT_EQ(manager.Apply(&source, out, nullptr), 0);
    EXPECT_EQ(size(out), "4x3");
}

TEST_F(NRipTransformManagerTest, InsideBoxLimitsThePlacementWindow)
{
    // 72 dpi: points are pixels. The window is the mapped inside box, cut to the image.
    TestObject object("SourceID=\"1\" scale=\"before\" insideLeft=\"10\" insideTop=\"5\" "
                      "insideWidth=\"20\" insideHeight=\"100\"");
    NRipTransformManager manager;
    manager.SetParent(&object);
    QorVTransform matrix;
    matrix.qorScale(0.5, 0.5);
    TestImageSource source(rampImage(40, 30));
    QorVImage out;
    ASSERT_EQ(manager.Apply(&source, out, &matrix), 0);
    // Halved, the box runs from 5 to 15 across and from 2.5 to 52.5 down. The scaled image is only
    // 20x15, so the lower edge is cut to 15. That leaves 10 columns and 12.5 rows, which count as
    // 13.
    EXPECT_EQ(size(out), "10x13");
}

TEST_F(NRipTransformManagerTest, PyramidPageIsPlacedWithItsOwnMatrix)
{
    // The object's matrix for the reduced page is the identity here; the placement keeps the
    // move of the caller's matrix and drops its scale, which the page already has.
    TestObject object("SourceID=\"1\" scale=\"before\"");
    NRipTransformManager manager;
    manager.SetParent(&object);
    std::vector<std::string> log;
    manager.AddTransform(new TraceTransform(&log, "chain"), -1);
    // The source has a full page and one of half its size; useReduced decides which it delivers.
    TestTiffSource source(rampImage(40, 30), rampImage(20, 15));
    // Stands in for the choice of a page. It is asked with the two scale factors and switches to
    // the reduced page only for exactly 0.5 in both directions, which floating point holds without
    // rounding. The cast holds because this test passes no other TIFF source.
    gTiffPyramidHook = [](NRImageTIFF* tiff, double sx, double sy) {
        static_cast<TestTiffSource*>(tiff)->useReduced = sx == 0.5 && sy == 0.5;
        return 0;
    };
    QorVTransform matrix;
    matrix.qorScale(0.5, 0.5);
    matrix.qorTranslate(4, 2);
    QorVImage out;
    // The result is kept and checked only after the hook is cleared. A failing ASSERT leaves the
    // test at once and would leave the global hook set for the tests that follow.
    const int result = manager.Apply(&source, out, &matrix);
    gTiffPyramidHook = nullptr;
    ASSERT_EQ(result, 0);
    EXPECT_TRUE(source.useReduced);
    // The chain gets the reduced page as it is. Applying the 0.5 once more would have halved 20x15
    // again.
    EXPECT_EQ(log, std::vector<std::string>{"chain 20x15"});
    EXPECT_EQ(size(out), "20x15");
    // Apply has changed the caller's matrix: the scale at 0 and 4 is back to 1, the shift at 2 and
    // 5 is still 4 and 2.
    EXPECT_DOUBLE_EQ(matrix[0], 1);
    EXPECT_DOUBLE_EQ(matrix[4], 1);
    EXPECT_DOUBLE_EQ(matrix[2], 4);
    EXPECT_DOUBLE_EQ(matrix[5], 2);
}

// A placement matrix that sizes the image past the image library's limit fails the call, before
// or after the chain, and leaves the output untouched.
TEST_F(NRipTransformManagerTest, PlacementPastTheImageLimitFails)
{
    struct Case { const char* attributes; double scale; };
    // A factor of 1e7 turns 40 columns into 400 million. With 1e300 the size is about 4e301,
    // beyond any built-in integer type, so that row also covers sizes that can't be converted to a
    // whole number.
    const Case cases[] = {
        {"SourceID=\"1\" scale=\"before\"", 1e7},
        {"SourceID=\"1\" scale=\"after\"", 1e7},
        {"SourceID=\"1\" repeat=\"rapport\"", 1e7},
        {"SourceID=\"1\" scale=\"after\"", 1e300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.attributes << " " << c.scale);
        TestObject object(c.attributes);
        NRipTransformManager manager;
        manager.SetParent(&object);
        std::vector<std::string> log;
        manager.AddTransform(new TraceTransform(&log, "chain"), -1);
        QorVTransform matrix;
        matrix.qorScale(c.scale, c.scale);
        TestImageSource source(rampImage(40, 30));
        const QorVImage before = rampImage(2, 2);
        QorVImage out = before;
        EXPECT_EQ(manager.Apply(&source, out, &matrix), -1);
        EXPECT_EQ(out.image(), before.image());
        // One failure gives one report, whether the size is refused before or after the chain.
        ASSERT_EQ(handler.reports.size(), 1u);
        // rfind with position 0 tests only the start of the text, so the check doesn't depend on
        // the library's own wording.
        EXPECT_EQ(handler.reports[0].rfind("VIPS error: ", 0), 0u) << handler.reports[0];
        // The reports outlast the row, so without this the count of 1 would fail in the next one.
        handler.reports.clear();
    }
}
