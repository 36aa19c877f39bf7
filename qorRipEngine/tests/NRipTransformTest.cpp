// NRipTransformTest.cpp (qorRipEngine tests)

#include "NRipTransform.h"

#include "NRipFlipTransform.h"
#include "NRipTransformManager.h"
#include "TransformTestSupport.h"

#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipSources.h"
#include "NRipValidationManager.h"
#include "NRipValidator.h"
#include "NRipVariables.h"

#include <memory>

namespace
{

// A provider that notes the flags it is offered a text with and replaces "${name}" by its value.
template <class Base>
class Provider : public Base
{
public:
    // The extra arguments go to the base, as the two bases differ: NRipVariables takes a name and
    // a pointer, NRipSources is made without any.
    template <class... BaseArgs>
    Provider(std::vector<std::string>* log, std::string tag, std::string name, std::string value,
             BaseArgs... baseArgs)
        : Base(baseArgs...), log(log), tag(std::move(tag)), name(std::move(name)),
          value(std::move(value))
    {
    }
    int ReplaceStringVariables(std::string* text, int, unsigned long flags) override
    {
        // Logged before the search, so an offer counts even if the text holds no reference to this
        // provider's name.
        log->push_back(tag + ":" + std::to_string(flags));
        const std::string reference = "${" + name + "}";
        // The search starts again from the front after each replacement, so a value must not
        // contain its own reference, or the loop would not end.
        for (size_t p; (p = text->find(reference)) != std::string::npos;)
            text->replace(p, reference.size(), value);
        return 0;
    }

    // Not owned: the log belongs to the test and must outlive the provider's last call.
    std::vector<std::string>* log;
    std::string tag, name, value;
};

using VariablesProvider = Provider<NRipVariables>;

// A provider whose replacement fails.
class FailingVariables : public NRipVariables
{
public:
    FailingVariables() : NRipVariables("Variables", nullptr) {}
    // Spoils the text before it throws, so a caller that kept the half-done result would be found
    // out by the word "garbage".
    int ReplaceStringVariables(std::string* text, int, unsigned long) override
    {
        *text = "garbage";
        throw QorDataException("replacement failed");
    }
};
using SourcesProvider = Provider<NRipSources>;

} // namespace

class NRipTransformTest : public TransformTest
{
};

TEST_F(NRipTransformTest, EnableSwitch)
{
    struct Case { const char* attribute; bool enabled; };
    // The first row has no enable attribute, which counts as enabled. Upper and lower case are
    // both covered for the values that disable.
    const Case cases[] = {
        {"", true}, {"enable=\"yes\"", true}, {"enable=\"1\"", true},
        {"enable=\"N\"", false}, {"enable=\"n\"", false}, {"enable=\"off\"", false},
        {"enable=\"DISABLED\"", false}, {"enable=\"0\"", false}, {"enable=\"no\"", false},
        {"enable=\"false\"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attribute);
        NRipFlipTransform flip;
        std::unique_ptr<NXML> xml(
            makeXML(std::string("<Flip direction=\"vertical\" ") + c.attribute + "/>"));
        ASSERT_EQ(flip.SetData(xml.get()), 0);
        // Holds for the rows with a disabling value too: SetData alone doesn't apply the switch,
        // Refactor does.
        EXPECT_TRUE(flip.IsEnabled()) << "not refactored yet";
        ASSERT_EQ(flip.Refactor(0, nullptr), 0);
        EXPECT_EQ(flip.IsEnabled(), c.enabled);
    }
}

TEST_F(NRipTransformTest, RefactorRunsOnceUntilNewData)
{
    std::vector<std::string> log;
    NRipBasePtrArray scope;
    // The plain pointer is kept to change the value later on. The shared pointer in the scope owns
    // the object.
    auto* variables = new VariablesProvider(&log, "vars", "dir", "vertical", "Variables", nullptr);
    scope.push_back(new NRipBaseSharedPtr(variables));

    NRipFlipTransform flip;
    std::unique_ptr<NXML> xml(makeXML("<Flip direction=\"${dir}\"/>"));
    ASSERT_EQ(flip.SetData(xml.get()), 0);
    ASSERT_EQ(flip.Refactor(0, &scope), 0);
    NString direction;
    // The last argument picks the state: 1 is the refactored working copy, 0 the data as loaded.
    ASSERT_TRUE(flip.AttributeForKey("direction", direction, 1));
    EXPECT_EQ(direction.Data(), "vertical");

    // From here on a new replacement would give another result, so a stale value proves that none
    // took place.
    variables->value = "horizontal";
    EXPECT_EQ(flip.Refactor(0, &scope), 0);
    ASSERT_TRUE(flip.AttributeForKey("direction", direction, 1));
    EXPECT_EQ(direction.Data(), "vertical") << "second refactor changed the working copy";
    // The second Refactor returned 0 without offering the text again, so the log still has the one
    // entry of the first.
    EXPECT_EQ(log.size(), 1u);

    ASSERT_EQ(flip.SetData(xml.get()), 0);
    // New data drops the old working copy, so until the next Refactor a read of state 1 finds
    // nothing instead of an outdated direction.
    EXPECT_FALSE(flip.AttributeForKey("direction", direction, 1));
    ASSERT_EQ(flip.Refactor(0, &scope), 0);
    ASSERT_TRUE(flip.AttributeForKey("direction", direction, 1));
    EXPECT_EQ(direction.Data(), "horizontal");
}

TEST_F(NRipTransformTest, VariablesAreOfferedWithTheScopeFlags)
{
    std::vector<std::string> log;
    NRipBasePtrArray scope;
    scope.push_back(new NRipBaseSharedPtr(
        new VariablesProvider(&log, "first", "a", "x", "Variables", nullptr)));
    scope.push_back(new NRipBaseSharedPtr(new SourcesProvider(&log, "sources", "b", "y")));
    // A null entry in the scope must be passed over without ending the walk: the provider behind
    // it is still asked.
    scope.push_back(new NRipBaseDirectPtr(nullptr));
    scope.push_back(new NRipBaseSharedPtr(
        new VariablesProvider(&log, "last", "c", "z", "Variables", nullptr)));

    NRipFlipTransform flip;
    std::unique_ptr<NXML> xml(makeXML("<Flip direction=\"vertical\" note=\"${a}${b}${c}\"/>"));
    ASSERT_EQ(flip.SetData(xml.get()), 0);
    ASSERT_EQ(flip.Refactor(0, &scope), 0);
    // Providers are asked in scope order, once each. The attribute without references causes no
    // further offers.
    EXPECT_EQ(log, (std::vector<std::string>{"first:0", "sources:1", "last:3"}));
    NString note;
    ASSERT_TRUE(flip.AttributeForKey("note", note, 1));
    // Each provider works on the text the one before it left: "${a}${b}${c}" becomes "x${b}${c}",
    // then "xy${c}", then "xyz".
    EXPECT_EQ(note.Data(), "xyz");
    ASSERT_TRUE(flip.AttributeForKey("note", note, 0));
    EXPECT_EQ(note.Data(), "${a}${b}${c}") << "the loaded copy keeps its references";
}

TEST_F(NRipTransformTest, ReplacedValuesWithMarkupStayValues)
{
    std::vector<std::string> log;
    NRipBasePtrArray scope;
    // The value holds all five characters that XML treats specially. Put unescaped into the
    // document text it would end the attribute or open a tag.
    scope.push_back(
        new NRipBaseSharedPtr(new VariablesProvider(&log, "vars", "v", "a\"<&'>b",
                                                    "Variables", nullptr)));

    NRipFlipTransform flip;
    // The reference stands both in an attribute and in the text of a child element, as both kinds
    // of value must survive.
    std::unique_ptr<NXML> xml(
        makeXML("<Flip direction=\"vertical\" note=\"${v}\"><Text>${v}</Text></Flip>"));
    ASSERT_EQ(flip.SetData(xml.get()), 0);
    ASSERT_EQ(flip.Refactor(0, &scope), 0);
    NString note;
    ASSERT_TRUE(flip.AttributeForKey("note", note, 1));
    EXPECT_EQ(note.Data(), "a\"<&'>b");
    NString direction;
    // A neighbouring attribute would be the first to suffer if the quote in the value had ended
    // its attribute early.
    ASSERT_TRUE(flip.AttributeForKey("direction", direction, 1));
    EXPECT_EQ(direction.Data(), "vertical");
    std::unique_ptr<NDataContainer> working(flip.GetData(1));
    ASSERT_TRUE(working);
    NXML child;
    // The path starts with the root element's own name.
    ASSERT_TRUE(working->GetObjectForKey("Flip.Text", child, -1));
    EXPECT_EQ(child.GetMainValue(), "a\"<&'>b");
}

TEST_F(NRipTransformTest, FailedReplacementIsReportedAndKeepsTheWorkingCopy)
{
    NRipBasePtrArray scope;
    scope.push_back(new NRipBaseSharedPtr(new FailingVariables));
    NRipFlipTransform flip;
    std::unique_ptr<NXML> xml(makeXML("<Flip direction=\"${dir}\"/>"));
    ASSERT_EQ(flip.SetData(xml.get()), 0);
    // The exception doesn't leave Refactor; it turns into a report and the result -1.
    EXPECT_EQ(flip.Refactor(0, &scope), -1);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0], "Data error: replacement failed");
    handler.reports.clear();
    NString direction;
    ASSERT_TRUE(flip.AttributeForKey("direction", direction, 1));
    // The working copy exists and still has the reference. The text the provider had spoilt before
    // throwing was not written back.
    EXPECT_EQ(direction.Data(), "${dir}");
}

TEST_F(NRipTransformTest, RefactorWithoutScopeCopiesTheLoadedData)
{
    NRipFlipTransform flip;
    std::unique_ptr<NXML> xml(makeXML("<Flip direction=\"${dir}\"/>"));
    ASSERT_EQ(flip.SetData(xml.get()), 0);
    // Without a scope there is still a working copy, but nothing is replaced in it. Code that
    // reads state 1 therefore works, and the reference stays as it was.
    ASSERT_EQ(flip.Refactor(0, nullptr), 0);
    NString direction;
    ASSERT_TRUE(flip.AttributeForKey("direction", direction, 1));
    EXPECT_EQ(direction.Data(), "${dir}");
}

TEST_F(NRipTransformTest, ValidationRunsOnlyRowsWhoseElementIsPresent)
{
    // One row asks for a size from 1 to 10 on Thing.Child. The empty row marks the end of the
    // table, as no length is passed with it.
    static NRipValidationManager table[] = {
        {"Thing.Child", "size", kValidatorRequired, std::pair<int, int>(1, 10),
         QorOutOfRangeException(QorOutOfRangeException::eCode)},
        {},
    };
    NRipTransform withRow("Thing", nullptr, table);
    std::unique_ptr<NXML> noChild(makeXML("<Thing/>"));
    // The size is required, but only of a Child that is there. An absent element skips its row.
    EXPECT_EQ(withRow.SetData(noChild.get()), 0);
    // 11 is the first value above the range, so an off-by-one in the upper bound would show.
    std::unique_ptr<NXML> bad(makeXML("<Thing><Child size=\"11\"/></Thing>"));
    EXPECT_EQ(withRow.SetData(bad.get()), -1);
    EXPECT_EQ(handler.reports.size(), 1u);
    handler.reports.clear();
    std::unique_ptr<NXML> good(makeXML("<Thing><Child size=\"3\"/></Thing>"));
    EXPECT_EQ(withRow.SetData(good.get()), 0);

    std::vector<NRipValidator*> rows;
    EXPECT_EQ(withRow.GetValidations(rows), 0);
    // The end row isn't handed out as a validation.
    EXPECT_EQ(rows.size(), 1u);

    // A null table is allowed and checks nothing, so the document refused above loads here.
    NRipTransform terminatorOnly("Thing", nullptr, nullptr);
    EXPECT_EQ(terminatorOnly.SetData(bad.get()), 0);
    EXPECT_EQ(terminatorOnly.Validate(1), 0);
}

TEST_F(NRipTransformTest, KeptImagesFollowTheLastValidLink)
{
    std::unique_ptr<NRipFlipTransform> flip(
        loadedTransform<NRipFlipTransform>("<Flip direction=\"vertical\"/>"));
    ASSERT_TRUE(flip);
    QorVImage out;
    ASSERT_EQ(flip->Link(rampImage(3, 2), out), 0);
    ASSERT_TRUE(flip->GetPreImage());
    // The pixels are copied now, so the later comparison doesn't rest on the image object, which
    // the next Link may touch.
    const std::vector<unsigned char> kept = pixelsOf(*flip->GetPostImage());

    // An invalid input drops the pre image; the failed link keeps the last post image.
    EXPECT_EQ(flip->Link(QorVImage(), out), 1);
    EXPECT_EQ(flip->GetPreImage(), nullptr);
    ASSERT_TRUE(flip->GetPostImage());
    EXPECT_EQ(pixelsOf(*flip->GetPostImage()), kept);
    handler.reports.clear();
}

TEST_F(NRipTransformTest, CloneCopiesDataButNotImages)
{
    std::unique_ptr<NRipFlipTransform> source(
        loadedTransform<NRipFlipTransform>("<Flip direction=\"vertical\"/>"));
    ASSERT_TRUE(source);
    QorVImage out;
    // The source is linked first, so that it holds both images and their absence in the copy means
    // something.
    ASSERT_EQ(source->Link(rampImage(3, 2), out), 0);

    NRipFlipTransform copy;
    copy = *source;
    NString direction;
    // Both states are copied, so the copy can be used without another Refactor.
    EXPECT_TRUE(copy.AttributeForKey("direction", direction, 0));
    EXPECT_TRUE(copy.AttributeForKey("direction", direction, 1));
    EXPECT_EQ(copy.GetPreImage(), nullptr);
    EXPECT_EQ(copy.GetPostImage(), nullptr);
    std::unique_ptr<NDataContainer> data(copy.GetData(1));
    EXPECT_TRUE(data);
    // Only 0 and 1 name a state; another number gives null.
    EXPECT_EQ(copy.GetData(2), nullptr);
}

TEST_F(NRipTransformTest, MessagesAnswerOnlyInsideATransformableOwner)
{
    TestObject owner("Id=\"1\"");
    NRipTransformManager manager;
    manager.SetParent(&owner);
    auto* flip = loadedTransform<NRipFlipTransform>("<Flip direction=\"vertical\"/>");
    ASSERT_TRUE(flip);
    // A message needs the whole path from transform to manager to owner. Here the first step is
    // missing.
    EXPECT_EQ(flip->SendMessage("", "direction", "horizontal"), -1) << "no manager";
    flip->SetParent(&manager);
    manager.AddTransform(flip, -1);
    EXPECT_EQ(flip->SendMessage("", "direction", "horizontal"), 0);
    NString direction;
    // The message changes the loaded data, not just the working copy, so the new direction is
    // there for a later Refactor.
    ASSERT_TRUE(flip->AttributeForKey("direction", direction, 0));
    EXPECT_EQ(direction.Data(), "horizontal");

    // This manager has no parent, so the path ends one step later than in the first case, with the
    // same -1.
    NRipTransformManager orphan;
    flip->SetParent(&orphan);
    EXPECT_EQ(flip->SendMessage("", "direction", "vertical"), -1);
    // The orphan is declared last and so destroyed first. Without this the flip, which is still in
    // the list of the first manager, would keep a pointer to a destroyed parent.
    flip->SetParent(&manager);
}
