// NRipObjectTest.cpp (qorRipEngine tests)

#include "NRipObject.h"

#include "NRColorations.h"
#include "NRImageCallback.h"
#include "NRipFlipTransform.h"
#include "NRipJob.h"
#include "NRipSources.h"
#include "NRipTransformManager.h"
#include "TransformTestSupport.h"

#include "NNotification.h"
#include "NDataContainerArray.h"
#include "NNotificationCenter.h"
#include "NXML.h"
#include "QorVTransform.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{

// Inside an unnamed namespace this name has internal linkage, and a const object without an
// initializer must say extern. The text itself stands further down, in a later block of the same
// unnamed namespace, so the tests above it can already use it.
extern const char* const kWithChildren;

// Records each report with its code.
class CodeHandler : public NErrorHandler
{
public:
    using NErrorHandler::exception;
    // Joins name and message into one string, as in "Argument required: Id", and keeps the code
    // beside it, so a test can check either. Overriding one overload would hide the base's others,
    // which is why the using-declaration stands above.
    void exception(const NException& e) override
    {
        reports.push_back({std::string(e.name()) + ": " + e.message(), e.code()});
    }
    std::vector<std::pair<std::string, int>> reports;
};

// Puts a recording handler in place for each test and fails the test if a report is left at the
// end. A test that provokes an error therefore has to check its reports and clear them before it
// returns.
class NRipObjectTest : public testing::Test
{
protected:
    void SetUp() override { previous = NErrorHandler::set(&handler); }
    void TearDown() override
    {
        // The old handler goes back first, because the recording one dies with the fixture and
        // must not stay installed.
        NErrorHandler::set(previous);
        // The streamed text is evaluated only when the expectation fails, so front() is not called
        // on an empty vector.
        EXPECT_TRUE(handler.reports.empty()) << handler.reports.front().first;
    }

    CodeHandler handler;
    NErrorHandler* previous = nullptr;
};

// The element above an object: a notification centre, one source image, and a note of each
// unrefactor that reaches it.
class Holder : public NRipBaseObject
{
public:
    // Has no parent itself, so a look-up that climbs from an object under test ends here.
    Holder() : NRipBaseObject("Page", nullptr) {}

    NNotificationCenter* NotificationCenter() override { return center; }
    bool SourceImagebyID(const NString& id, QorVImage& out, NRipBasePtrArray*) override
    {
        // Answers for one id only, and only once a test has set an image. Otherwise `out` is left
        // as it was and the caller has to do without a source, as with SourceID "8" in the bounds
        // test.
        if (id.Data() != sourceId || !image.isValid())
            return false;
        out = image;
        return true;
    }
    // Records the flags and does not call the base, so the vector holds one entry for each climb
    // that arrives.
    void Unrefactor(unsigned long flags) override { unrefactors.push_back(flags); }

    // Borrowed from the test. While it is null, an object under this holder finds no centre and
    // does not observe.
    NNotificationCenter* center = nullptr;
    std::string sourceId = "7";
    QorVImage image;
    std::vector<unsigned long> unrefactors;
};

// An object loaded from `text`, with a working copy when asked (the transformable's pass: no
// job or resolution is needed for that).
std::unique_ptr<NRipObject> loaded(const std::string& text, bool refactor = true,
                                   NBaseObject* parent = nullptr)
{
    // The parent is borrowed: it has to outlive the returned object, so the tests declare their
    // holder or job first.
    auto object = std::make_unique<NRipObject>(parent);
    std::unique_ptr<NXML> xml(makeXML(text));
    // EXPECT rather than ASSERT, since the fatal form needs a function returning void. A failed
    // load is noted and the object is still returned.
    EXPECT_EQ(object->SetData(xml.get()), 0) << text;
    if (refactor) {
        // The qualified name switches off virtual dispatch, so exactly this class's pass runs and
        // no override of it.
        EXPECT_EQ(object->NRipTransformable::Refactor(0, nullptr), 0) << text;
    }
    return object;
}

// Saves the whole object, children written back in. The result of GetData belongs to the caller
// and is freed here. A null result becomes "(null)", so that a comparison fails with readable text
// instead of a crash.
std::string saved(NRipObject& object, int which)
{
    std::unique_ptr<NDataContainer> data(object.GetData(which));
    return data ? data->GetAsString(0) : std::string("(null)");
}

// Shows the bare container without the children that a load took out. In contrast to saved(), the
// pointer still belongs to the object and must not be deleted.
std::string containerText(NRipObject& object, int which)
{
    NDataContainer* data = object._getById(which);
    return data ? data->GetAsString(0) : std::string("(null)");
}

// A transform whose own data is a nested list of two transforms.
class NestedListTransform : public NRipTransform
{
public:
    NestedListTransform() : NRipTransform("Trace", nullptr, nullptr) {}
    // Builds a new document on each call and ignores the container number, so a save of either
    // copy would see the same two transforms.
    NDataContainer* GetData(int) override
    {
        return makeXML("<Transformations><Flip direction=\"V\"/><Rotate degrees=\"90\"/>"
                       "</Transformations>");
    }
};

// The counter comes in through the untyped argument. A result other than 0 ends the iteration and
// becomes its result, so a run over two transforms gives 42 and leaves the counter at 2.
int countAndStopAtSecond(const NBaseObject*, void* counter)
{
    int& n = *static_cast<int*>(counter);
    return ++n == 2 ? 42 : 0;
}

// Notes the visited object and stops at once. The 5 is there to be recognised as the callback's
// own result when the iteration hands it back.
int noteObject(const NBaseObject* object, void* seen)
{
    *static_cast<const NBaseObject**>(seen) = object;
    return 5;
}

} // namespace

// ---- Load and save --------------------------------------------------------------------------

TEST_F(NRipObjectTest, LoadTakesChildrenOutAndSaveWritesThemBackInOrder)
{
    // No working copy is needed, as everything checked here concerns container 0. The text spells
    // its element names in mixed case: the rebuilt list is saved as "Transformations", while
    // "flip" and "sourcesize" keep the spelling they were loaded with.
    auto object = loaded(kWithChildren, false);

    // Container 0 keeps the object's own attributes and unknown children only.
    EXPECT_EQ(containerText(*object, 0),
              "<object Id=\"3\" mystery=\"kept\"><Note a=\"1\"/></object>");
    // Fatal, because the next line dereferences the manager.
    ASSERT_NE(object->GetTransformationManager(0), nullptr);
    EXPECT_EQ(object->GetTransformationManager(0)->GetTransformationsPtr()->size(), 2u);
    EXPECT_FALSE(object->SourceSizeAddr()->Empty(0));
    // The text has no SourceOffset, yet its element exists and is merely empty. That is why the
    // save leaves it out.
    EXPECT_TRUE(object->SourceOffsetAddr()->Empty(0));

    // Transformations first, then the sub-elements that are not empty.
    EXPECT_EQ(saved(*object, 0),
              "<object Id=\"3\" mystery=\"kept\"><Note a=\"1\"/><Transformations>"
              "<flip direction=\"H\"/><Rotate degrees=\"90\"/></Transformations>"
              "<sourcesize h=\"100px\" v=\"5\"/><RapportInfo direction=\"V\"/></object>");

    // Saving and loading again gives the same document.
    std::unique_ptr<NDataContainer> first(object->GetData(0));
    // Loads through the constructor. The container stays with `first`, which frees it after
    // `again` is gone.
    NRipObject again(first.get(), nullptr);
    EXPECT_EQ(saved(again, 0), saved(*object, 0));
}

// The empty documents of the sub-elements are made in the object's name pool; what a load
// takes in stays in the pool of the document it comes from.
TEST_F(NRipObjectTest, PartsShareTheObjectsNamePool)
{
    // Calls the base's GetData by its qualified name, so it sees the element's own container and
    // not one assembled by an override. The document is freed on return, so the pool pointer
    // serves for comparison only.
    auto poolOf = [](NRipBaseObject& element) -> const void* {
        std::unique_ptr<NDataContainer> data(element.NRipBaseObject::GetData(0));
        auto* xml = dynamic_cast<NXML*>(data.get());
        return xml ? xml->Pool() : nullptr;
    };
    NRipObject fresh;
    // Without this check the three comparisons below would also pass if each pool were null.
    ASSERT_NE(poolOf(fresh), nullptr);
    EXPECT_EQ(poolOf(*fresh.SourceSizeAddr()), poolOf(fresh));
    EXPECT_EQ(poolOf(*fresh.SourceOffsetAddr()), poolOf(fresh));
    EXPECT_EQ(poolOf(*fresh.RapportInfoAddr()), poolOf(fresh));

    auto object = loaded(kWithChildren, false);
    EXPECT_EQ(poolOf(*object->SourceSizeAddr()), poolOf(*object));
    // Keeps the loop from passing without having looked at a single transform.
    ASSERT_EQ(object->GetTransformationManager(0)->GetTransformationsPtr()->size(), 2u);
    for (NRipTransform* transform : *object->GetTransformationManager(0)->GetTransformationsPtr())
        EXPECT_EQ(poolOf(*transform), poolOf(*object));
}

TEST_F(NRipObjectTest, SaveOfTheWorkingCopyAndWithoutTransforms)
{
    // The placeholder ${x} has nothing to resolve it here, so it passes the load and the refactor
    // and comes out as the same text in both copies.
    auto object = loaded("<Object Id=\"1\" left=\"${x}\"/>");
    EXPECT_EQ(saved(*object, 0), "<Object Id=\"1\" left=\"${x}\"/>");
    EXPECT_EQ(saved(*object, 1), "<Object Id=\"1\" left=\"${x}\"/>");
    // Containers are numbered 0 for the loaded data and 1 for the working copy. Any other number
    // has nothing to save and yields null.
    EXPECT_EQ(object->GetData(2), nullptr);
    // A null document is refused by the return value alone: a report would make TearDown fail.
    EXPECT_EQ(object->SetData(nullptr), -1);
}

TEST_F(NRipObjectTest, NestedTransformListIsSavedOneLevelFlatter)
{
    auto object = loaded("<Object Id=\"1\"><Transformations><Flip direction=\"H\"/>"
                         "</Transformations></Object>",
                         false);
    // Position -1 puts the new transform behind the loaded Flip. Its own name "Trace" and its
    // inner list element do not appear in the saved text: the two nested transforms move up and
    // stand beside the first.
    object->GetTransformationManager(0)->AddTransform(new NestedListTransform, -1);
    EXPECT_EQ(saved(*object, 0),
              "<Object Id=\"1\"><Transformations><Flip direction=\"H\"/><Flip direction=\"V\"/>"
              "<Rotate degrees=\"90\"/></Transformations></Object>");
}

TEST_F(NRipObjectTest, FailingTransformLoadKeepsContainerAndSubElements)
{
    auto object = loaded("<Object Id=\"1\"><SourceSize h=\"4\" v=\"4\"/></Object>", false);
    std::unique_ptr<NXML> bad(
        makeXML("<Object Id=\"2\"><Transformations><Flip direction=\"sideways\"/>"
                "</Transformations><SourceSize h=\"9\" v=\"9\"/></Object>"));
    // The load goes in steps and is not undone on failure. The container is taken over first, then
    // the transforms, then the sub-elements. The bad direction stops it at the second step, so Id
    // is already "2" while SourceSize still has h="4" from the first load.
    EXPECT_EQ(object->SetData(bad.get()), -1);
    // Drops what the failed load reported, which TearDown would otherwise count as an error.
    handler.reports.clear();
    NString h;
    EXPECT_TRUE(object->SourceSizeAddr()->AttributeForKey("h", h, 0));
    EXPECT_EQ(h.Data(), "4");
    NString id;
    EXPECT_TRUE(object->AttributeForKey("Id", id, 0));
    EXPECT_EQ(id.Data(), "2");
}

// ---- Schema ---------------------------------------------------------------------------------

TEST_F(NRipObjectTest, SchemaRequiresIdAndChecksRangesAndWords)
{
    std::unique_ptr<NXML> noId(makeXML("<Object left=\"10\"/>"));
    NRipObject object;
    // Only "not 0" is promised for a schema failure. The exact reason is in the report, which is
    // why text and code are checked there.
    EXPECT_NE(object.SetData(noId.get()), 0);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0].first, "Argument required: Id");
    EXPECT_EQ(handler.reports[0].second, 113);
    handler.reports.clear();

    struct Case
    {
        const char* attributes;
        int code;   // 0: valid
    };
    // Both ends of a range are shown: alpha 0 and rotation 360 pass, alpha 101 does not. A
    // negative length is wrong for left but right for insideLeft. The mask is a list split at "|",
    // and one unknown word spoils it. A placeholder passes for a number as well as for a word,
    // since its value is not known yet.
    const Case cases[] = {
        {"Id=\"1\" left=\"10mm\" insideLeft=\"-5\" blendMode=\"screen\"", 0},
        {"Id=\"1\" left=\"-1\"", 114},
        {"Id=\"-1\"", 114},
        {"Id=\"1\" alpha=\"101\"", 114},
        {"Id=\"1\" rotation=\"360\" alpha=\"0\"", 0},
        {"Id=\"1\" blendMode=\"overlay\"", 116},
        {"Id=\"1\" autoResizeMask=\"left|width\"", 0},
        {"Id=\"1\" autoResizeMask=\"left|middle\"", 116},
        {"Id=\"1\" left=\"${x}\" scale=\"${mode}\"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        std::unique_ptr<NXML> xml(makeXML(std::string("<Object ") + c.attributes + "/>"));
        // A new object for each case, so nothing from a rejected document is carried into the
        // next.
        NRipObject checked;
        EXPECT_EQ(checked.SetData(xml.get()) == 0, c.code == 0);
        if (c.code != 0) {
            // One bad attribute must give exactly one report. The check is fatal because the next
            // line reads the first entry.
            ASSERT_EQ(handler.reports.size(), 1u);
            EXPECT_EQ(handler.reports[0].second, c.code);
        }
        // Each case counts its reports from zero, so the list is emptied before the next one.
        handler.reports.clear();
    }
}

TEST_F(NRipObjectTest, ValidateOfTheWorkingCopy)
{
    auto object = loaded("<Object Id=\"1\" left=\"5\"/>");
    EXPECT_EQ(object->Validate(1), 0);
    // Changes container 1 only. The sign is found although a unit follows the number, so the check
    // works on the parsed length and not on the plain text.
    object->SetAttributeForKey("left", "-3 points", 1);
    EXPECT_NE(object->Validate(1), 0);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0].second, 114);
    handler.reports.clear();
    // The loaded container still says left="5", which shows that the two copies are validated
    // separately.
    EXPECT_EQ(object->Validate(0), 0);
    // A container that does not exist gives -1 and no report.
    EXPECT_EQ(object->Validate(2), -1);
}

// ---- Accessors ------------------------------------------------------------------------------

TEST_F(NRipObjectTest, AccessorsReadTheWorkingCopy)
{
    struct Case
    {
        const char* attributes;
        int blend, scale, repeat, interpolation, rotation;
        double alpha;
        bool enabled, aspect, fullRapport;
    };
    // A missing or unknown word gives the default, which is -1 for scale and 0 for the other
    // modes. So "fit" reads as -1, and "maybe" leaves enable true and the aspect flag false.
    // Rotation takes whole numbers, so "12.5" reads as 0. For alpha, missing and empty differ: 100
    // without the attribute, 0 for alpha="".
    const Case cases[] = {
        {"", 0, -1, 0, 0, 0, 100, true, false, false},
        {"blendMode=\"screen\" scale=\"before\" alpha=\"40\"", 0, 0, 0, 0, 0, 40, true, false,
         false},
        {"alpha=\"50.5\"", 0, -1, 0, 0, 0, 50.5, true, false, false},
        {"alpha=\"100.0\"", 0, -1, 0, 0, 0, 100, true, false, false},
        {"blendMode=\"MULTIPLY\" scale=\"After\" repeat=\"Rapport\" enable=\"maybe\"", 1, 1, 1,
         0, 0, 100, true, false, false},
        {"scale=\"clip\" interpolationMethod=\"BICUBIC\" rotation=\"90\" enable=\"OFF\"", 0, 2,
         0, 3, 90, 100, false, false, false},
        {"scale=\"fit\" interpolationMethod=\"spline\" rotation=\"12.5\" enable=\"N\"", 0, -1,
         0, 0, 0, 100, false, false, false},
        {"MaintainAspectRatio=\"Y\" fullRapport=\"enabled\" interpolationMethod=\"nearest\"", 0,
         -1, 0, 1, 0, 100, true, true, true},
        {"MaintainAspectRatio=\"maybe\" alpha=\"\"", 0, -1, 0, 0, 0, 0, true, false, false},
        // Words match whole, and only ASCII letters match another case.
        {"blendMode=\"multiply \" scale=\"CLI\" repeat=\"rapports\"", 0, -1, 0, 0, 0, 100,
         true, false, false},
        {"blendMode=\"mult&#x130;ply\" scale=\"&#xC1;fter\" repeat=\"RAPPORT\"", 0, -1, 1, 0, 0,
         100, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        // Words outside the schema still load and are read.
        std::unique_ptr<NXML> xml(
            makeXML(std::string("<Object Id=\"1\" ") + c.attributes + "/>"));
        auto object = std::make_unique<NRipObject>();
        // The result is ignored on purpose: words such as "maybe" or "fit" break the schema, so
        // loaded(), which expects 0, cannot be used here.
        object->SetData(xml.get());
        // Removes the schema reports, which are not what this test is about and would fail
        // TearDown.
        handler.reports.clear();
        ASSERT_EQ(object->NRipTransformable::Refactor(0, nullptr), 0);
        EXPECT_EQ(object->GetBlendMode(), c.blend);
        EXPECT_EQ(object->GetScaleMode(), c.scale);
        EXPECT_EQ(object->GetRepeatMode(), c.repeat);
        EXPECT_EQ(object->GetInterpolationMethod(), c.interpolation);
        EXPECT_EQ(object->GetRotation(), c.rotation);
        EXPECT_EQ(object->GetAlpha(), c.alpha);
        EXPECT_EQ(object->IsEnabled(), c.enabled);
        EXPECT_EQ(object->GetAspectRatio(), c.aspect);
        EXPECT_EQ(object->GetFullRapport(), c.fullRapport);
    }
}

TEST_F(NRipObjectTest, AccessorsAnswerDefaultsBeforeRefactor)
{
    auto object = loaded("<Object Id=\"4\" SourceID=\"2\" alpha=\"40\" enable=\"no\" "
                         "insideWidth=\"1in\" insideLeft=\"-2mm\" insideTop=\"7\"/>",
                         false);
    // The loaded container says alpha="40" and enable="no", but the accessors read only the
    // working copy. Until a refactor has made one, they answer as if each attribute were missing.
    EXPECT_EQ(object->GetAlpha(), 100);
    EXPECT_TRUE(object->IsEnabled());
    EXPECT_TRUE(object->GetId().Empty());
    EXPECT_EQ(object->GetInsideWidth(), 0);

    object->NRipTransformable::Refactor(0, nullptr);
    EXPECT_EQ(object->GetAlpha(), 40);
    EXPECT_FALSE(object->IsEnabled());
    EXPECT_EQ(object->GetId().Data(), "4");
    EXPECT_EQ(object->GetSourceId().Data(), "2");
    // Lengths come out in points, 72 to the inch. So "1in" gives 72, "-2mm" gives -2 * 72 / 25.4
    // or about -5.67, a bare "7" is already in points, and the missing insideHeight gives 0.
    EXPECT_DOUBLE_EQ(object->GetInsideWidth(), 72);
    EXPECT_NEAR(object->GetInsideLeft(), -2 * 72 / 25.4, 1e-9);
    EXPECT_DOUBLE_EQ(object->GetInsideTop(), 7);
    EXPECT_EQ(object->GetInsideHeight(), 0);
}

TEST_F(NRipObjectTest, InterpolationMethodByName)
{
    const std::pair<const char*, int> cases[] = {
        {"default", 0}, {"Nearest", 1}, {"bilinear", 2}, {"BICUBIC", 3}, {"lanczos", 0}, {"", 0}};
    for (const auto& c : cases) {
        NString name(c.first, 4);
        // An unknown name such as "lanczos" and the empty name cannot be told from "default": each
        // gives 0. Upper and lower case do not matter.
        EXPECT_EQ(NRipObject::InterpolationMethod(name), c.second) << c.first;
    }
}

TEST_F(NRipObjectTest, RapportInfoTellsWhetherItIsTheDefault)
{
    struct Case
    {
        const char* child;
        bool notDefault;
        const char* direction;
    };
    // The result is true unless the element says default="YES". The last row has no direction, and
    // the caller's string then keeps what it held.
    const Case cases[] = {
        {"<RapportInfo direction=\"V\" fraction_high=\"2\" fraction_low=\"3\"/>", true, "V"},
        {"<RapportInfo direction=\"H\" default=\"YES\"/>", false, "H"},
        {"<RapportInfo default=\"no\"/>", true, "untouched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.child);
        auto object = loaded(std::string("<Object Id=\"1\">") + c.child + "</Object>");
        // The sub-element answers from its working copy: made here as a plain copy.
        object->RapportInfoAddr()->NRipBaseObject::Refactor(0, nullptr);
        NString direction("untouched", 4), high, low;
        EXPECT_EQ(object->GetRapportInfo(direction, high, low), c.notDefault);
        EXPECT_EQ(direction.Data(), c.direction);
    }
    NString direction, high, low;
    // An object without any RapportInfo child also answers true, so true does not prove that the
    // element was there.
    auto plain = loaded("<Object Id=\"1\"/>");
    EXPECT_TRUE(plain->GetRapportInfo(direction, high, low));
}

TEST_F(NRipObjectTest, ChildAttributesComeFromTheSubElements)
{
    auto object = loaded("<Object Id=\"1\"><RapportInfo h=\"9\" direction=\"V\"/>"
                         "<SourceSize h=\"5\" v=\"6\"/><SourceOffset x=\"1\" y=\"2\"/></Object>",
                         false);
    struct Case
    {
        const char* key;
        const char* value;   // null: not found
    };
    // A bare key is looked up in the sub-elements, not in the object itself, so "Id" is not found.
    // Both RapportInfo and SourceSize have "h", and the bare key gives 5, so SourceSize comes
    // before RapportInfo. A prefix limits the search to one element, in any letter case,
    // optionally with an index as in "@0": "SourceSize.direction" fails although RapportInfo has a
    // direction.
    const Case cases[] = {
        {"h", "5"},   {"x", "1"},   {"direction", "V"},    {"rapportinfo.h", "9"},
        {"SourceOffset.y", "2"},    {"SourceSize.direction", nullptr},
        {"Id", nullptr},            {"Other.h", nullptr},  {"RapportInfo@0.direction", "V"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Starts with a marker to show that a failed look-up leaves the caller's value alone.
        NString value("none", 4);
        EXPECT_EQ(object->ChildAttributeForKey(c.key, value, 0), c.value != nullptr);
        EXPECT_EQ(value.Data(), c.value ? c.value : "none");
    }
    NString value;
    // The object was loaded without a refactor, so there is no container 1 to read.
    EXPECT_FALSE(object->ChildAttributeForKey("h", value, 1));
}

// ---- Geometry -------------------------------------------------------------------------------

TEST_F(NRipObjectTest, BoundsResolveSourceRelativeLengths)
{
    Holder holder;
    holder.image = rampImage(1000, 400, 100);
    struct Case
    {
        const char* attributes;
        double top, left, width, height;
    };
    // The image is 1000 by 400 pixels at 100 per inch, so 720 by 288 points. Then left="50%" is
    // 360, "2rp" is twice the width or 1440, height="25%" is 72, and "100px" is 100 / 100 * 72 =
    // 72. With no source, or with an id the holder does not know, the percent sign has nothing to
    // refer to and 50 stays 50.
    const Case cases[] = {
        {"SourceID=\"7\" left=\"50%\"", 0, 360, 0, 0},
        {"left=\"50%\"", 0, 50, 0, 0},
        {"SourceID=\"8\" left=\"50%\"", 0, 50, 0, 0},
        {"SourceID=\"7\" top=\"100px\" width=\"2rp\" height=\"25%\" left=\"1in\"", 72, 72, 1440,
         72},
        {"SourceID=\"7\" top=\"10mm\" left=\"12\"", 10 * 72 / 25.4, 12, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        auto object = loaded(std::string("<Object Id=\"1\" ") + c.attributes + "/>", true,
                             &holder);
        // Values no case expects, so an output that was not written would show. Missing lengths
        // have to be written as 0.
        double top = -1, left = -1, width = -1, height = -1;
        object->GetBounds(&top, &left, &width, &height, 1);
        EXPECT_NEAR(top, c.top, 1e-6);
        EXPECT_NEAR(left, c.left, 1e-6);
        EXPECT_NEAR(width, c.width, 1e-6);
        EXPECT_NEAR(height, c.height, 1e-6);
    }
}

TEST_F(NRipObjectTest, BoundsInPixels)
{
    Holder holder;
    holder.image = rampImage(1000, 400, 100);
    auto object = loaded("<Object Id=\"1\" SourceID=\"7\" left=\"50%\" top=\"1in\" width=\"3.3\" "
                         "height=\"100000000000000000000000000000000\"/>",
                         true, &holder);
    int top = 0, left = 0, width = 0, height = 0;
    // The two resolutions are horizontal, then vertical. Left is 360 points * 100 / 72 = 500 and
    // top is 72 * 200 / 72 = 200. Width is 3.3 * 100 / 72 = 4.58 and gives 5, so pixels are not
    // simply cut off.
    object->GetBounds(&top, &left, &width, &height, 100, 200, 1);
    EXPECT_EQ(left, 500);
    EXPECT_EQ(top, 200);
    EXPECT_EQ(width, 5);
    // Out of the int range.
    EXPECT_EQ(height, INT_MIN);
    // Container 0 has the same lengths; container 2 does not exist.
    object->GetBounds(&top, &left, &width, &height, 100, 200, 2);
    // The outputs are reset even though there is nothing to read: left drops from 500 to 0 instead
    // of keeping the value of the call before.
    EXPECT_EQ(left, 0);
    EXPECT_EQ(height, 0);
}

TEST_F(NRipObjectTest, PlacementMatrixScalesOffsetsAndTurns)
{
    const QorVImage image = rampImage(1000, 500, 72);
    struct Case
    {
        const char* attributes;
        double sx, sy;
        // Where the source pixel (100, 0) lands.
        double x, y;
    };
    // At 72 per inch a pixel is a point. A 500 by 500 box over 1000 by 500 gives scales 0.5 and 1,
    // and keeping the aspect ratio uses the smaller one for both. With insideLeft="100" the point
    // lands at (100 - 100) * 0.5 = 0. A width of 1000.00001 would scale by 1.00000001, outside the
    // 1e-9 tolerance, so nearly equal sizes have to count as equal.
    const Case cases[] = {
        {"width=\"500\" height=\"500\"", 0.5, 1, 50, 0},
        {"width=\"500\" height=\"500\" MaintainAspectRatio=\"yes\"", 0.5, 0.5, 50, 0},
        {"width=\"500\" height=\"500\" insideLeft=\"100\" insideWidth=\"1000\"", 0.5, 1, 0, 0},
        {"width=\"1000.00001\" height=\"500\"", 1, 1, 100, 0},
        {"", 1, 1, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        TestObject object(std::string("Id=\"1\" ") + c.attributes);
        // ComputeMatrix takes a pointer to a non-const image, so each case works on a copy of the
        // shared one.
        QorVImage copy = image;
        const QorVTransform m = object.ComputeMatrix(&copy);
        double sx = 0, sy = 0;
        m.qorIsScaled(&sx, &sy);
        EXPECT_NEAR(sx, c.sx, 1e-9);
        EXPECT_NEAR(sy, c.sy, 1e-9);
        double x = 100, y = 0;
        m.qorTransPt(&x, &y);
        EXPECT_NEAR(x, c.x, 1e-9);
        EXPECT_NEAR(y, c.y, 1e-9);
    }

    // A quarter turn exchanges the target sides and turns by 270 degrees about the centre.
    TestObject turned("Id=\"1\" width=\"500\" height=\"1000\" rotation=\"90\"");
    QorVImage copy = image;
    const QorVTransform m = turned.ComputeMatrix(&copy);
    double angle = 0;
    m.qorIsRotated(&angle);
    // The centre of the 1000 by 500 image has to land on itself, which holds only if the turn is
    // about that point.
    double x = 500, y = 250;
    m.qorTransPt(&x, &y);
    EXPECT_NEAR(x, 500, 1e-6);
    EXPECT_NEAR(y, 250, 1e-6);
    double sx = 0, sy = 0;
    m.qorIsScaled(&sx, &sy);
    // With its sides exchanged, the 500 by 1000 box is 1000 by 500, the size of the image, hence 1
    // and 1. Without the exchange the scales would be 0.5 and 2.
    EXPECT_NEAR(sx, 1, 1e-9);
    EXPECT_NEAR(sy, 1, 1e-9);
}

TEST_F(NRipObjectTest, PlacementMatrixNeedsAValidImage)
{
    // Without a job the object's own image cannot be made.
    TestObject object("Id=\"1\"");
    // A null image asks the object to make its own, and that is the step that needs a job.
    EXPECT_THROW(object.ComputeMatrix(nullptr), QorInvalidJobException);
    handler.reports.clear();
    QorVImage empty;
    // No clear follows, so refusing an empty image has to work by the exception alone, without a
    // report.
    EXPECT_THROW(object.ComputeMatrix(&empty), QorInvalidJobException);
}

TEST_F(NRipObjectTest, WhiteObjectIsABlankOfTheBox)
{
    // The result belongs to the caller. It has no parent, so it can be used outside any page.
    std::unique_ptr<NRipObject> white(NRipObject::WhiteObject(0, 0, 100, 50.5));
    ASSERT_NE(white, nullptr);
    EXPECT_EQ(white->Parent(), nullptr);
    // The schema requires an Id, so the blank carries one although nothing was loaded.
    EXPECT_EQ(white->Validate(0), 0);
    const std::pair<const char*, const char*> expected[] = {
        {"Id", "999"},           {"left", "0 points"},         {"top", "0 points"},
        {"width", "100 points"}, {"height", "50.5 points"},    {"insideWidth", "100 points"},
        {"insideHeight", "50.5 points"},
    };
    for (const auto& e : expected) {
        NString value;
        EXPECT_TRUE(white->AttributeForKey(e.first, value, 0)) << e.first;
        EXPECT_EQ(value.Data(), e.second) << e.first;
    }
    NString source;
    // Having no SourceID is what makes it blank: there is no image to look up.
    EXPECT_FALSE(white->AttributeForKey("SourceID", source, 0));
}

// ---- Transforms and iteration ---------------------------------------------------------------

TEST_F(NRipObjectTest, IterationOverItselfAndItsTransforms)
{
    auto object = loaded(kWithChildren);
    const NBaseObject* seen = nullptr;
    // The object offers itself first when the name matches, in any letter case. The callback's 5
    // ends the walk and is returned unchanged.
    EXPECT_EQ(object->IterateObjects("OBJECT", noteObject, 0, &seen), 5);
    EXPECT_EQ(seen, object.get());

    int visited = 0;
    // Under this name the callback gets the transforms one by one, not the list as a whole.
    EXPECT_EQ(object->IterateObjects("transformations", countAndStopAtSecond, 1, &visited), 42);
    EXPECT_EQ(visited, 2);
    // A name that matches nothing, or a container that does not exist, gives 0, the same result as
    // a walk that ran to its end.
    EXPECT_EQ(object->IterateObjects("Page", noteObject, 0, &seen), 0);
    EXPECT_EQ(object->IterateObjects("Transformations", noteObject, 2, &seen), 0);

    std::vector<NRipTransform*> list;
    EXPECT_EQ(object->TransformsAddr(&list, 1), 0);
    ASSERT_EQ(list.size(), 2u);
    // Both calls hand out the same pointers. They still belong to the object, so neither the list
    // nor its entries may be freed.
    EXPECT_EQ(object->TransformAddr(1, 1), list[1]);
    EXPECT_TRUE(list[0]->IsKindOf(NRipFlipTransform::GetThisClass()));
    // With two transforms the valid indexes are 0 and 1. Both 2 and -1 give null and no report.
    EXPECT_EQ(object->TransformAddr(2, 1), nullptr);
    EXPECT_EQ(object->TransformAddr(-1, 1), nullptr);
    EXPECT_EQ(object->TransformsAddr(nullptr, 1), -1);

    auto bare = loaded("<Object Id=\"1\"/>");
    // An object loaded without a list of transforms answers null as well, so callers need not ask
    // for the manager first.
    EXPECT_EQ(bare->TransformAddr(0, 1), nullptr);
}

// ---- Copy, clear and unrefactor -------------------------------------------------------------

TEST_F(NRipObjectTest, CopyKeepsEverythingAndOwnsItsParts)
{
    auto object = loaded(kWithChildren);
    QorVTransform placement;
    placement.qorScale(2, 3);
    object->SetLocalMatrix(placement);

    NRipObject copy(*object, nullptr);
    EXPECT_EQ(saved(copy, 0), saved(*object, 0));
    EXPECT_EQ(saved(copy, 1), saved(*object, 1));
    // The parts must point to the copy. If they still pointed to the original, they would look
    // upwards through an object that may be gone.
    EXPECT_EQ(copy.SourceSizeAddr()->Parent(), &copy);
    EXPECT_EQ(copy.GetTransformationManager(0)->GetParent(), &copy);
    EXPECT_EQ(copy.GetLocalMatrix()[0], 2);

    NRipObject cloned;
    // Clone fills an object that already exists and has to give the same result as the copy
    // constructor, parents included.
    cloned.Clone(*object);
    EXPECT_EQ(saved(cloned, 0), saved(*object, 0));
    EXPECT_EQ(cloned.RapportInfoAddr()->Parent(), &cloned);

    // Returned by value and without a parent: a detached copy that keeps its data but can look
    // nothing up above itself.
    const NRipSourceSize size = object->SourceSize();
    EXPECT_EQ(size.Parent(), nullptr);
    NString h;
    EXPECT_TRUE(const_cast<NRipSourceSize&>(size).AttributeForKey("h", h, 0));
    EXPECT_EQ(h.Data(), "100px");

    // Clearing removes the transform manager altogether but leaves the sub-elements in place as
    // empty ones, so SourceSizeAddr() can still be used. The copy made earlier must not notice.
    object->_clear();
    EXPECT_EQ(object->GetTransformationManager(0), nullptr);
    EXPECT_TRUE(object->SourceSizeAddr()->Empty(0));
    EXPECT_FALSE(copy.SourceSizeAddr()->Empty(0));
}

TEST_F(NRipObjectTest, UnrefactorDropsTheWorkingCopiesAndClimbsOnce)
{
    Holder holder;
    auto object = loaded(kWithChildren, true, &holder);
    // Gives the sub-element a working copy of its own, so that the check after the unrefactor has
    // something to see dropped.
    object->SourceSizeAddr()->Refactor(0, nullptr);
    // Counts only from here on, whatever reached the holder during the load.
    holder.unrefactors.clear();

    object->Unrefactor(3);
    EXPECT_EQ(object->_getById(1), nullptr);
    EXPECT_EQ(object->SourceSizeAddr()->_getById(1), nullptr);
    // The flags arrive above unchanged, and once, although sub-elements were dropped too.
    EXPECT_EQ(holder.unrefactors, std::vector<unsigned long>{3});

    // There is no working copy left to drop, so the call ends at the object and the holder still
    // has one entry.
    object->Unrefactor(3);
    EXPECT_EQ(holder.unrefactors.size(), 1u);
    // Dropping is not final: the loaded container is untouched, and a new working copy can be made
    // from it.
    EXPECT_EQ(object->NRipTransformable::Refactor(0, nullptr), 0);
    EXPECT_NE(object->_getById(1), nullptr);
}

// ---- Observers ------------------------------------------------------------------------------

TEST_F(NRipObjectTest, ObserversFollowThePageView)
{
    // Declared before the objects so that it is destroyed after them: they still take themselves
    // off the centre while it exists.
    NNotificationCenter center;
    Holder holder;
    holder.center = &center;
    auto object = loaded("<Object Id=\"1\"/>", true, &holder);
    ASSERT_TRUE(object->Observing());
    // A copy does not share the registration of its original. It finds the centre through its own
    // parent and registers itself.
    NRipObject copy(*object, &holder);
    EXPECT_TRUE(copy.Observing());

    QorVTransform placement;
    placement.qorTranslate(5, 6);
    // The original matrix is kept apart from the current one. Setting the current one to the
    // identity gives the later restore something to bring back.
    object->SetOriginalLocalMatrix(placement);
    object->SetLocalMatrix(QorVTransform());

    QorVTransform zoom;
    zoom.qorScale(0.5, 0.5);
    center.postNotification(new NNotification("PageMatrixChanged", nullptr), &zoom);
    EXPECT_EQ(object->GetGlobalMatrix()[0], 0.5);
    EXPECT_EQ(copy.GetGlobalMatrix()[0], 0.5);

    // The null payload carries no matrix and has to be tolerated. The restore then puts the
    // original matrix back, whose offsets 5 and 6 stand at indexes 2 and 5.
    center.postNotification(new NNotification("LocalMatrixChanged", nullptr), nullptr);
    center.postNotification(new NNotification("RestoreDefaultMatrix", nullptr), nullptr);
    EXPECT_EQ(object->GetLocalMatrix()[2], 5);
    EXPECT_EQ(object->GetLocalMatrix()[5], 6);

    // Registering again does not deliver twice.
    object->AddObservers();
    zoom.qorScale(2, 2);
    center.postNotification(new NNotification("PageMatrixChanged", nullptr), &zoom);
    EXPECT_EQ(object->GetGlobalMatrix()[0], 1);

    // Destroying the object removes its own registration only. The copy is still registered, so
    // the centre still has observers.
    object.reset();
    EXPECT_TRUE(center.hasObservers());
    copy.RemoveObservers();
    EXPECT_FALSE(copy.Observing());
    EXPECT_FALSE(center.hasObservers());
}

TEST_F(NRipObjectTest, ObjectWithoutCentreDoesNotObserve)
{
    Holder holder;
    auto object = loaded("<Object Id=\"1\"/>", true, &holder);
    EXPECT_FALSE(object->Observing());
}

TEST_F(NRipObjectTest, TreeDestroyedAfterItsCentreLeavesTheCentreAlone)
{
    Holder holder;
    auto center = std::make_unique<NNotificationCenter>();
    holder.center = center.get();
    auto object = loaded("<Object Id=\"1\"/>", true, &holder);
    // Makes sure there is a registration to undo, or the rest of the test would show nothing.
    ASSERT_TRUE(center->hasObservers());

    // The engine detaches the tree before the centre goes; the holder still hands out the
    // stale pointer, which the object must not use.
    object->RemoveObservers();
    center.reset();
    // The destructor runs after the centre is gone. As the object was taken off before, it has
    // nothing left to remove there.
    object.reset();
}

namespace
{

// Covers the cases the tests need in one text: names in mixed case, an unknown attribute and an
// unknown child between known ones. Note stands after the transforms here but before them when
// saved, because it stays in the container while the known children are added behind it.
const char* const kWithChildren =
    "<object Id=\"3\" mystery=\"kept\">"
    "<transformations><flip direction=\"H\"/><Rotate degrees=\"90\"/></transformations>"
    "<Note a=\"1\"/>"
    "<sourcesize h=\"100px\" v=\"5\"/>"
    "<RapportInfo direction=\"V\"/>"
    "</object>";

} // namespace

// ---- Source look-ups ------------------------------------------------------------------------

namespace
{

// A job root (its record names the job's class) serving source objects by Id, with an output
// profile of its own.
class SourcesJob : public NRipBaseObject
{
    QOR_DECLARE_RUNTIME_CLASS(SourcesJob)
public:
    SourcesJob() : NRipBaseObject("Job", nullptr) {}
    ~SourcesJob() override = default;

    NRObject* GetSourceObjectByID(const NString& id) override
    {
        // An id that is not in the map gives null, the case of the rows with id "9".
        auto found = sources.find(id.Data(4));
        return found == sources.end() ? nullptr : found->second;
    }
    // A name that none of the sources has, so a result of "job.icc" can only be the fallback to
    // the job.
    NString OutputProfileFilename() override { return NString("job.icc", 4); }

    // Borrowed pointers to the test's own locals, not freed here.
    std::map<std::string, NRObject*> sources;
};

// The runtime record gives NRipJob as the base while the C++ base is NRipBaseObject. A class check
// by record takes this for a job, but the object is no NRipJob, so it can answer only through the
// methods of NRipBaseObject.
QOR_IMPLEMENT_RUNTIME_CLASS(SourcesJob, NRipJob)

int hostProvider(int*, int*, int*, int*, int*, double*, double*, void*, void*, unsigned long,
                 void*)
{
    // The result plays no part, since the test compares only the address of the function.
    return 0;
}

} // namespace

TEST_F(NRipObjectTest, SourceLookUpsAskTheJobsCachedSources)
{
    SourcesJob job;
    NRImage image;
    image.SetFileName(NPath("/d/design.tif"));
    NRImageCallback callback;
    callback.SetProvider(hostProvider, nullptr);
    NRColorations colorations;
    colorations.SetFileName(NPath("/d/ways.xcm"));
    NRUrl profile;
    profile.SetFileName(NPath("/d/press.icc"));
    job.sources = {{"1", &image}, {"2", &callback}, {"3", &colorations}, {"4", &profile}};

    struct Case { const char* attributes; const char* url; bool provider; const char* icc; };
    // Source "3" is no image, so it gives no URL, yet as iccID it does give its file name: that
    // look-up needs only a file. The fallback to the job's profile is for a missing iccID. An
    // iccID that finds nothing gives an empty name and not "job.icc".
    const Case cases[] = {
        {"SourceID=\"1\"", "/d/design.tif", false, "job.icc"},
        {"SourceID=\"2\"", "", true, "job.icc"},
        {"SourceID=\"3\"", "", false, "job.icc"},           // not an image
        {"SourceID=\"9\"", "", false, "job.icc"},           // nothing cached
        {"", "", false, "job.icc"},
        {"SourceID=\"1\" iccID=\"4\"", "/d/design.tif", false, "/d/press.icc"},
        {"iccID=\"3\"", "", false, "/d/ways.xcm"},
        {"iccID=\"9\"", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        auto object = loaded(std::string("<Object Id=\"5\" ") + c.attributes + "/>", true, &job);
        EXPECT_EQ(object->GetSourceUrl().Data(4), c.url);
        EXPECT_EQ(object->GetSourceProvider(), c.provider ? hostProvider : nullptr);
        EXPECT_EQ(object->OutputProfileFilename().Data(4), c.icc);
    }

    // Without a job nothing is found.
    auto alone = loaded("<Object Id=\"5\" SourceID=\"1\" iccID=\"4\"/>");
    EXPECT_TRUE(alone->GetSourceUrl().Empty());
    EXPECT_EQ(alone->GetSourceProvider(), nullptr);
    EXPECT_TRUE(alone->OutputProfileFilename().Empty());
    // With neither an iccID nor a job, even the fallback has nobody to ask, and the name is empty.
    auto plain = loaded("<Object Id=\"5\"/>");
    EXPECT_TRUE(plain->OutputProfileFilename().Empty());
}

namespace
{

// A job root (its record names the job's class) that owns a real sources list and writes it
// into its document under the root, as the job does.
class SourcesListJob : public NRipBaseObject
{
    QOR_DECLARE_RUNTIME_CLASS(SourcesListJob)
public:
    explicit SourcesListJob(const std::string& sourcesText) : NRipBaseObject("Job", nullptr)
    {
        std::unique_ptr<NXML> root(makeXML("<Job/>"));
        EXPECT_EQ(SetData(root.get()), 0);
        std::unique_ptr<NXML> list(makeXML(sourcesText));
        // GetData and Refactor both use the list, so neither may be called before this line. The
        // folder is declared ahead of the list and therefore outlives it.
        sources = std::make_unique<NRipSources>(list.get(), folder, this, nullptr, nullptr);
    }
    ~SourcesListJob() override = default;

    NDataContainer* GetData(int which) override
    {
        NDataContainer* out = nullptr;
        // Saves the root's own container first. If that fails there is nothing to put the list
        // into, and null is returned.
        if (_save(&out, which) != 0)
            return nullptr;
        NDataContainerArray children;
        if (NDataContainer* list = sources->GetData(which))
            children.push_back(list);
        // Puts the list below the root element. Without a list the array is empty and the root
        // goes out alone.
        out->InsertObjectsIntoKey("Job", children);
        return out;
    }
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override
    {
        const int result = NRipBaseObject::Refactor(flags, scope);
        // The root comes first, and if it fails the list is not touched. Its result is returned
        // then, otherwise that of the list.
        return result != 0 ? result : sources->Refactor(flags, scope);
    }

    NPath folder;
    std::unique_ptr<NRipSources> sources;
};

QOR_IMPLEMENT_RUNTIME_CLASS(SourcesListJob, NRipJob)

} // namespace

TEST_F(NRipObjectTest, SourceSetIdComesFromTheJobsRefactoredSourcesList)
{
    SourcesListJob job("<Sources><Source Id=\"1\" SetID=\"Spring\"/><Source Id=\"2\"/>"
                       "<Source Id=\"3\" setid=\"Summer\"/>"
                       "</Sources>");
    // Before the refactor the list has no working copy: nothing is found.
    EXPECT_TRUE(loaded("<Object Id=\"5\" SourceID=\"1\"/>", true, &job)->GetSourceSetId().Empty());
    // Fatal, because the look-ups below read the list's working copy, which is made by this call.
    ASSERT_EQ(job.Refactor(0, nullptr), 0);

    struct Case { const char* attributes; const char* setId; };
    const Case cases[] = {
        {"SourceID=\"1\"", "Spring"},
        {"SourceID=\"2\"", ""},             // a source without "SetID"
        {"SourceID=\"3\"", "Summer"},       // attribute names read without case
        {"SourceID=\"9\"", ""},             // no source of that id
        {"SourceID=\"\"", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        auto object = loaded(std::string("<Object Id=\"5\" ") + c.attributes + "/>", true, &job);
        // An unknown id, an empty id, a missing id and a source without a SetID all give the same
        // empty string, so a caller cannot tell them apart.
        EXPECT_EQ(object->GetSourceSetId().Data(4), c.setId);
    }

    // The working copy is read, not the loaded one.
    job.sources->SourceById(NString("1"))->SetAttributeForKey("SetID", "Autumn", 1);
    // The list was loaded with "Spring" and only its container 1 was changed, so "Autumn" can come
    // from the working copy alone.
    EXPECT_EQ(loaded("<Object Id=\"5\" SourceID=\"1\"/>", true, &job)->GetSourceSetId().Data(4),
              "Autumn");

    // Without a job above, or before the object's own refactor, there is no Id to look up.
    EXPECT_TRUE(loaded("<Object Id=\"5\" SourceID=\"1\"/>")->GetSourceSetId().Empty());
    // Here the job is present and ready, but the object has no working copy, so its own SourceID
    // reads as empty and the search does not find a source.
    EXPECT_TRUE(loaded("<Object Id=\"5\" SourceID=\"1\"/>", false, &job)->GetSourceSetId().Empty());
}
