// NRipSettingsElementTest.cpp (qorRipEngine tests)
// The pattern every settings element follows: load, save, refactor once, unrefactor up the
// parent chain; and the shared steps (children, options).

#include "NRipSettingsElement.h"

#include "NDataContainerArray.h"
#include "NRipEncodingOptions.h"
#include "NRipInk.h"
#include "NRipInkset.h"
#include "NRipRenderPdfSettings.h"
#include "NRipSystem.h"
#include "NRipVariable.h"
#include "NRipVariables.h"
#include "NRipWorkingPath.h"
#include "NRipWorkingPaths.h"
#include "SettingsTestSupport.h"

namespace {

class NRipSettingsElementTest : public JobModelTest
{
};

// An element whose refactor fails or succeeds as told, counting how often its work runs.
class ScriptedElement : public NRipBaseObject
{
public:
    // Built without a parent, so an unrefactor of this element has nowhere to climb and the tests
    // see its own state alone.
    ScriptedElement() : NRipBaseObject("Scripted", nullptr) {}
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override
    {
        // The member `first` is handed in so that the first answer outlives the call: a later call
        // finds the element refactored and gets that answer again without entering the lambda.
        return NRipSettingsElement::RefactorOnce(*this, first, [&] {
            ++runs;
            // The base's own result is dropped on purpose; the caller gets the scripted answer
            // whatever the base did.
            NRipBaseObject::Refactor(flags, scope);
            return answer;
        });
    }
    int answer = 0;
    int runs = 0;
    int first = 0;
};

// A parent that cascades its unrefactor further up, as the output and the job do.
class CascadingElement : public NRipBaseObject
{
public:
    CascadingElement(const char* name, NBaseObject* up) : NRipBaseObject(name, up) {}
    void Unrefactor(unsigned long flags) override
    {
        // Slot 1 holds the working copy. Without one there is nothing to undo, and returning here
        // also stops the climb, so a repeated call neither counts nor disturbs the parent.
        if (!_getById(1))
            return;
        NRipBaseObject::Unrefactor(flags);
        ++unrefactors;
        // Climbing comes last: the element's own working copy is already gone when the parent is
        // told.
        NRipSettingsElement::UnrefactorParent(*this, flags);
    }
    int unrefactors = 0;
};

} // namespace

TEST_F(NRipSettingsElementTest, EveryElementFollowsThePattern)
{
    // Elements are made through their runtime class rather than a constructor, so the same steps
    // run for each entry of this table.
    const NRuntimeClass* classes[] = {
        NRipEncodingOptions::GetThisClass(), NRipRenderPdfSettings::GetThisClass(),
        NRipInk::GetThisClass(),             NRipInkset::GetThisClass(),
        NRipVariable::GetThisClass(),        NRipVariables::GetThisClass(),
        NRipWorkingPath::GetThisClass(),     NRipWorkingPaths::GetThisClass(),
        NRipSystem::GetThisClass(),
    };
    for (const NRuntimeClass* cls : classes) {
        SCOPED_TRACE(cls->name);
        // CreateObject hands over ownership as a base pointer; the cast below only borrows the
        // object, which is freed at the end of the round.
        std::unique_ptr<NBaseObject> made(cls->CreateObject());
        auto* element = dynamic_cast<NRipBaseObject*>(made.get());
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(cls->baseClassGetter(), NRipBaseObject::GetThisClass());
        const std::string root = "<" + element->MainKey() + " a=\"1\"/>";
        ASSERT_EQ(load(*element, root), 0);

        // Loading fills copy 0 alone; copies 1 and 2 stay null until something builds them.
        EXPECT_EQ(element->GetData(1), nullptr);
        EXPECT_EQ(element->GetData(2), nullptr);
        // Null data is refused with -1, and the loaded copy survives the refusal: "a" still reads
        // "1" below.
        EXPECT_EQ(element->SetData(nullptr), -1);
        EXPECT_EQ(attribute(*element, "a", 0), "1");

        ASSERT_EQ(element->Refactor(0, nullptr), 0);
        // The working copy is changed to "2" while copy 0 still says "1". A refactor that copied
        // again would bring back the "1".
        element->SetAttributeForKey("a", "2", 1);
        EXPECT_EQ(element->Refactor(0, nullptr), 0);
        EXPECT_EQ(attribute(*element, "a", 1), "2") << "a second refactor changes nothing";
        element->Unrefactor(0);
        EXPECT_EQ(element->GetData(1), nullptr);

        // Clear drops the attributes but not the main key, so the element still saves as an empty
        // root.
        element->Clear();
        EXPECT_EQ(attribute(*element, "a", 0), "<none>");
        EXPECT_EQ(saved(*element, 0), "<" + element->MainKey() + "/>");
    }
}

TEST_F(NRipSettingsElementTest, ASecondRefactorAnswersTheFirstResult)
{
    ScriptedElement element;
    // Traced: the first call answers -39 with one run; the second still answers -39, although the
    // script now says 0; after the unrefactor the work runs again and answers 0, the second run.
    element.answer = -39;
    EXPECT_EQ(element.Refactor(0, nullptr), -39);
    element.answer = 0;
    EXPECT_EQ(element.Refactor(0, nullptr), -39) << "failure is not turned into success";
    EXPECT_EQ(element.runs, 1);
    element.Unrefactor(0);
    EXPECT_EQ(element.Refactor(0, nullptr), 0);
    EXPECT_EQ(element.runs, 2);
}

TEST_F(NRipSettingsElementTest, UnrefactorOfTheInkSetReachesEveryAncestor)
{
    CascadingElement job("Job", nullptr);
    // The chain is job, output, inks, with the encoder options as a second child of the output.
    CascadingElement output("Output", &job);
    NRipInkset inks;
    inks.SetParent(&output);
    NRipEncodingOptions encoding;
    encoding.SetParent(&output);
    // Each element needs a working copy first, since a cascading parent without one returns early
    // and would count nothing.
    for (NRipBaseObject* e : std::initializer_list<NRipBaseObject*>{&job, &output, &inks,
                                                                    &encoding})
        ASSERT_EQ(e->Refactor(0, nullptr), 0);

    // This goes before the ink set's unrefactor, while the output's count is still 0 and a stray
    // call would show.
    encoding.Unrefactor(0);
    EXPECT_EQ(output.unrefactors, 0) << "the encoder options do not call their parent";

    inks.Unrefactor(1);
    EXPECT_EQ(inks.GetData(1), nullptr);
    EXPECT_EQ(output.GetData(1), nullptr);
    EXPECT_EQ(job.GetData(1), nullptr);
    EXPECT_EQ(output.unrefactors, 1);
    EXPECT_EQ(job.unrefactors, 1);

    inks.Unrefactor(1);
    EXPECT_EQ(output.unrefactors, 1) << "an unrefactored set does not call its parent";
}

TEST_F(NRipSettingsElementTest, OptionsRoundTripWhateverTheirNames)
{
    std::unique_ptr<NXML> xml(makeXML("<O keep=\"1\"><A_b>x</A_b><c/><A_B>&lt;z &amp;</A_B></O>"));
    NDictionary<NString> options;
    NRipSettingsElement::LoadOptions(*xml, options);
    // Names are compared without regard to case: A_b and A_B become one entry holding the later
    // value, and c is the other.
    ASSERT_EQ(options.Size(), 2);
    // Loading takes the children out of the XML and leaves its attributes, so the save below
    // cannot write them twice.
    EXPECT_EQ(xml->GetAsString(0), "<O keep=\"1\"/>");
    NString value;
    ASSERT_TRUE(options.ObjectForKey("a_b", value));
    EXPECT_EQ(value.Data(), "<z &");

    NRipSettingsElement::SaveOptions(*xml, options);
    // The merged entry keeps the spelling met first, A_b, with the value met last, escaped again
    // on writing.
    EXPECT_EQ(xml->GetAsString(0), "<O keep=\"1\"><A_b>&lt;z &amp;</A_b><c/></O>");

    // A name the container cannot address as a key fails the save instead of dropping it.
    NDictionary<NString> dotted;
    NString text("v", 4);
    dotted.SetObjectForKey("a.b", text);
    EXPECT_THROW(NRipSettingsElement::SaveOptions(*xml, dotted), QorRuntimeException);
}
