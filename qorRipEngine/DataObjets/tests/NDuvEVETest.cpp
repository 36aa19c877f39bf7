// NDuvEVETest.cpp (qorRipEngine tests)
// The output module element: when it is active, the refactor without a module, the values and
// transformations a module's settings give, variables, and the transformations handed out.

#include "NDuvEVE.h"

#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipInkset.h"
#include "NRipOutput.h"
#include "NRipTransform.h"
#include "NRipTransformManager.h"
#include "NRipVariable.h"
#include "NRipVariables.h"
#include "OutputTestSupport.h"

namespace {

// Builds output elements that hold a module element, refactors them, and checks the results in
// three places: the output's working copy, the module element's stored transformation list and the
// handler's reports. Container 0 is what was loaded and container 1 the working copy, so most
// results are read with 1 and untouched input with 0. A test that wants a module to load first
// fills an OutputModuleAnswers and opens an OutputModuleScope on it; without that scope an active
// element fails. Where a report is expected, the list is cleared before the next check, since
// counts would otherwise add up.
class NDuvEVETest : public JobModelTest
{
protected:
    // An output holding `module` as its DuvEVE element, refactored once.
    std::unique_ptr<NRipOutput> refactoredOutput(const std::string& module, int expected,
                                                 NRipBasePtrArray* scope = nullptr)
    {
        // The output starts with CMYK, 8 bits and 4 channels, so values coming from a module (RGB,
        // 16, 3) can be told apart from its own. The extra text goes last and may hold sibling
        // elements too, such as a Transformations list.
        std::unique_ptr<NXML> xml(makeXML("<Output><Space>CMYK</Space><BitsPerComponent>8"
                                          "</BitsPerComponent><InkSet NumChannels=\"4\"/>" +
                                          module + "</Output>"));
        NPath folder;
        auto out = std::make_unique<NRipOutput>(xml.get(), folder, nullptr, nullptr, nullptr);
        // A mismatch is recorded without leaving the helper: gtest's ASSERT macros return without
        // a value, which a function returning a pointer can't do. The output comes back even after
        // a failed refactor, so callers can look at what it left.
        EXPECT_EQ(out->Refactor(0, scope), expected);
        return out;
    }

    static std::string option(NRipOutput& out, const char* key)
    {
        NString value;
        return out.ValueForKey(key, value, 1) ? value.Data(4) : "<none>";
    }

    static std::string stored(NDuvEVE& module)
    {
        NXML list;
        return module.ObjectForKey("DuvEVE.Transformations", list, 1) ? list.GetAsString(0)
                                                                      : "<none>";
    }
};

} // namespace

TEST_F(NDuvEVETest, ActiveWhenTheEngineAndModuleAreNamed)
{
    struct Case
    {
        const char* element;
        bool active;
    };
    // Engine and filename must both be there, and the engine must match as a whole word without
    // regard to case. In the flags, bit 0 set while bit 1 is clear switches the element off: 1 is
    // inactive, while 0 and 3 are active.
    const Case cases[] = {
        {"<DuvEVE engine=\"qorvorsa\" filename=\"m\"/>", true},
        {"<DuvEVE engine=\"QORVORSA\" filename=\"m\"/>", true},
        {"<DuvEVE engine=\"qorvorsa\" filename=\"m\" flags=\"1\"/>", false},
        {"<DuvEVE engine=\"qorvorsa\" filename=\"m\" flags=\"3\"/>", true},
        {"<DuvEVE engine=\"qorvorsa\" filename=\"m\" flags=\"0\"/>", true},
        {"<DuvEVE engine=\"qorvorsa\"/>", false},
        {"<DuvEVE filename=\"m\"/>", false},
        {"<DuvEVE engine=\"vorsa\" filename=\"m\"/>", false},
        {"<DuvEVE/>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        NDuvEVE module;
        // The element is loaded but not refactored, so Active has to answer from the loaded
        // attributes alone.
        ASSERT_EQ(load(module, c.element), 0);
        EXPECT_EQ(module.Active(), c.active);
    }
}

TEST_F(NDuvEVETest, WithoutAModuleAnActiveElementFails)
{
    // No OutputModuleScope is open in this test, so loading the module fails and the error of the
    // module element becomes the result of the whole output.
    auto out = refactoredOutput("<DuvEVE engine=\"qorvorsa\" filename=\"/no/module\"/>", -1);
    EXPECT_EQ(handler.reports,
              std::vector<std::string>{"Runtime exception: Can't load DuvEVE module"});
    // Emptied so that the check after the second refactor sees new reports alone.
    handler.reports.clear();
    // Reported once: the element stays refactored with nothing stored.
    EXPECT_EQ(out->DuvEVEAddr()->Refactor(0, nullptr), -1);
    EXPECT_TRUE(handler.reports.empty());
    EXPECT_EQ(stored(*out->DuvEVEAddr()), "<none>");
    // The failure of the module element does not cost the output its own values: Space is still in
    // the working copy.
    EXPECT_EQ(option(*out, "Space"), "CMYK");

    // Flags 1 only keep the module's values out: the module is still asked for its list.
    refactoredOutput("<DuvEVE engine=\"qorvorsa\" filename=\"m\" flags=\"1\"/>", -1);
    EXPECT_EQ(handler.reports.size(), 1u);
    handler.reports.clear();

    // Incomplete elements or other engines never ask for the module.
    for (const char* module : {"<DuvEVE engine=\"qorvorsa\"/>", "<DuvEVE filename=\"m\"/>",
                               "<DuvEVE engine=\"x\" filename=\"m\"/>"}) {
        SCOPED_TRACE(module);
        auto quiet = refactoredOutput(module, 0);
        // Equal text in both containers shows that the refactor copied the element and added
        // nothing to it, a stored list included.
        EXPECT_EQ(saved(*quiet->DuvEVEAddr(), 1), saved(*quiet->DuvEVEAddr(), 0));
    }
}

TEST_F(NDuvEVETest, ModuleSettingsReachTheOutput)
{
    OutputModuleAnswers answers;
    answers.transformations = {"<Flip direction=\"H\"/>"};
    OutputModuleScope scope(answers);

    struct Case
    {
        const char* element;
        // Set through SetFlags on the object, apart from the flags attribute in the element's
        // text. The two work independently: the attribute decides about the output's values, this
        // one about the module's transformations.
        unsigned long elementFlags;
        const char* space;
        const char* bits;
        const char* channels;
        const char* list;
    };
    const char* const scale = "<scale ResolutionX=\"300.000000\" ResolutionY=\"150.000000\" "
                              "interpolationMethod=\"nearest\"/>";
    // The order in the list is fixed: the curve, then the scale made from the module's resolution,
    // then the module's own transformations. Without a curve attribute the MapLut entry is left
    // out. The comparison is by text, so attribute order and the six decimals count as well.
    const std::string withCurve = std::string("<Transformations><MapLut Filename=\"c.acv\" "
                                              "channelMap=\"-1\"/>") +
                                  scale + "<Flip direction=\"H\"/></Transformations>";
    const std::string plain =
        std::string("<Transformations>") + scale + "<Flip direction=\"H\"/></Transformations>";
    const std::string scaleOnly = std::string("<Transformations>") + scale + "</Transformations>";
    const Case cases[] = {
        {"<DuvEVE engine=\"qorvorsa\" filename=\"/m/x\" curve=\"c.acv\"/>", 0, "RGB", "16", "3",
         withCurve.c_str()},
        // Flags 3 keep the module active but leave the output's values alone.
        {"<DuvEVE engine=\"QorVorsa\" filename=\"/m/x\" flags=\"3\"/>", 0, "CMYK", "8", "4",
         plain.c_str()},
        // Bit 0 of the element's own flags leaves out the module's transformations.
        {"<DuvEVE engine=\"qorvorsa\" filename=\"/m/x\"/>", 1, "RGB", "16", "3", scaleOnly.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        std::unique_ptr<NXML> xml(makeXML("<Output><Space>CMYK</Space><BitsPerComponent>8"
                                          "</BitsPerComponent><InkSet NumChannels=\"4\"/>"
                                          "</Output>"));
        NPath folder;
        NRipOutput out(xml.get(), folder, nullptr, nullptr, nullptr);
        // The element is loaded into an output that already exists, instead of through
        // refactoredOutput, because SetFlags has to come before the first refactor and that helper
        // refactors at once.
        ASSERT_EQ(load(*out.DuvEVEAddr(), c.element), 0);
        out.DuvEVEAddr()->SetFlags(c.elementFlags);
        // The answers are shared by all rows, so the counter starts again for each and must end at
        // exactly one opening.
        answers.opened = 0;
        ASSERT_EQ(out.Refactor(0, nullptr), 0);
        EXPECT_EQ(answers.opened, 1);
        EXPECT_EQ(answers.path, "/m/x");
        // The units are expected in all rows, also in the one with flags 3, where Space, bits and
        // channels keep the output's own values.
        EXPECT_EQ(option(out, "ResolutionUnits"), "dpi");
        EXPECT_EQ(option(out, "Space"), c.space);
        EXPECT_EQ(option(out, "BitsPerComponent"), c.bits);
        EXPECT_EQ(attribute(*out.InksetAddr(), "NumChannels", 1), c.channels);
        EXPECT_EQ(stored(*out.DuvEVEAddr()), c.list);
        // The loaded values stay as they were.
        EXPECT_EQ(attribute(*out.InksetAddr(), "NumChannels", 0), "4");
    }

    // Changing the answers after the scope was opened still takes effect, since they are looked up
    // when the module is asked. With flags 2, bit 0 is clear, so the module's space replaces CMYK,
    // and the flags value is also handed to the module.
    answers.space = 11;
    auto multi = refactoredOutput("<DuvEVE engine=\"qorvorsa\" filename=\"/m/x\" flags=\"2\"/>", 0);
    EXPECT_EQ(option(*multi, "Space"), "MULTICHANNEL");
    EXPECT_EQ(answers.flags, 2u);
}

TEST_F(NDuvEVETest, OutsideAnOutputNothingIsWritten)
{
    OutputModuleAnswers answers;
    OutputModuleScope scope(answers);
    NDuvEVE module;
    ASSERT_EQ(load(module, "<DuvEVE engine=\"qorvorsa\" filename=\"m\"/>"), 0);
    // The element is active by its attributes but has no output above it, so the refactor fails
    // before the module is opened.
    EXPECT_EQ(module.Refactor(0, nullptr), -1);
    EXPECT_EQ(answers.opened, 0);
    EXPECT_EQ(stored(module), "<none>");
}

TEST_F(NDuvEVETest, VariablesReachTheWorkingCopyNotTheModulePath)
{
    OutputModuleAnswers answers;
    OutputModuleScope moduleScope(answers);
    NRipVariables variables("Variables", nullptr);
    auto* v = new NRipVariable;
    v->SetAttributeForKey("name", "dir", 0);
    v->SetAttributeForKey("value", "/modules", 0);
    variables.PushBack(v);
    NRipBasePtrArray scope;
    // The scope entry points at the local set. The set is declared before the scope and is
    // therefore destroyed after it.
    scope.push_back(new NRipBaseDirectPtr(&variables));

    // The curve value holds a less-than sign once parsed, so the replaced text contains a
    // character that has to be escaped in a document.
    auto out = refactoredOutput("<DuvEVE engine=\"qorvorsa\" filename=\"${dir}/x\" "
                                "curve=\"${dir}/c&lt;1\"/>",
                                0, &scope);
    EXPECT_EQ(attribute(*out->DuvEVEAddr(), "filename", 1), "/modules/x");
    EXPECT_EQ(attribute(*out->DuvEVEAddr(), "filename", 0), "${dir}/x");
    // The module gets the path as loaded, with the variable still in it, while the working copy
    // holds "/modules/x". Code that needs the replaced name has to read container 1.
    EXPECT_EQ(answers.path, "${dir}/x");

    // A missing variable set named in the text fails the refactor after its report.
    auto missing =
        refactoredOutput("<DuvEVE engine=\"qorvorsa\" filename=\"${dir@7}\"/>", -1, &scope);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_NE(handler.reports[0].find("set '7' not found"), std::string::npos)
        << handler.reports[0];
    handler.reports.clear();
    // Still one from the first output: the failed replacement ended the second refactor before its
    // module was opened.
    EXPECT_EQ(answers.opened, 1);
}

// A name that no set knows stays in the working copy; only a replacement that raises (the set or
// the guard) fails the refactor, after its report.
TEST_F(NDuvEVETest, OnlyAReplacementThatRaisesFails)
{
    OutputModuleAnswers answers;
    OutputModuleScope moduleScope(answers);
    NRipVariables variables("Variables", nullptr);
    auto* self = new NRipVariable;
    self->SetAttributeForKey("name", "self", 0);
    // Each replacement would bring in two more references to the same name, so without a guard the
    // text would grow without end.
    self->SetAttributeForKey("value", "${self}${self}", 0);
    variables.PushBack(self);
    NRipBaseObject job("Job", nullptr);

    struct Case
    {
        const char* curve;
        bool setIsLast;        // the set is the scope's last holder (asked with flags 2)
        int result;
        const char* report;    // part of the one report, or null for none
    };
    // The same text can pass or fail by the place of the set: "${nope@7}" raises when the set is
    // the last holder and stays as text when another element follows. The name "${Variables.Foo}"
    // addresses the set itself and raises even when the set is not last.
    const Case cases[] = {
        {"${nope}", true, 0, nullptr},
        {"${nope}", false, 0, nullptr},
        {"${nope@7}", false, 0, nullptr},
        {"${nope@7}", true, -1, "NRipVariables::_search set '7' not found"},
        {"${Variables.Foo}", false, -1, "NRipVariables::_provider of var 'Variables.Foo'"},
        // A value that refers to itself trips the guard, wherever the set stands.
        {"${self}", true, -1, "Circular reference"},
        {"${self}", false, -1, "Circular reference"},
    };
    // Both engines give the same results, so variables are replaced whether or not the element
    // goes on to ask for a module.
    for (const char* engine : {"other", "qorvorsa"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << engine << " " << c.curve << " last "
                                            << c.setIsLast);
            NRipBasePtrArray scope;
            scope.push_back(new NRipBaseDirectPtr(&variables));
            // Appending a plain element takes the last place from the variable set.
            if (!c.setIsLast)
                scope.push_back(new NRipBaseDirectPtr(&job));
            auto out = refactoredOutput(std::string("<DuvEVE engine=\"") + engine +
                                            "\" filename=\"m\" curve=\"" + c.curve + "\"/>",
                                        c.result, &scope);
            if (c.report) {
                ASSERT_EQ(handler.reports.size(), 1u);
                EXPECT_NE(handler.reports[0].find(c.report), std::string::npos)
                    << handler.reports[0];
                handler.reports.clear();
                // A failed row has no replaced text to compare. Its report was cleared just
                // before, so the next failing row again counts one.
                continue;
            }
            EXPECT_EQ(attribute(*out->DuvEVEAddr(), "curve", 1), c.curve);
        }
    }
}

TEST_F(NDuvEVETest, TransformationsAreHandedOutAfterTheOutputsOwn)
{
    OutputModuleAnswers answers;
    answers.transformations = {"<Flip direction=\"V\"/>"};
    OutputModuleScope scope(answers);

    NRipTransformManager target;
    NDuvEVE never;
    ASSERT_EQ(load(never, "<DuvEVE engine=\"qorvorsa\" filename=\"m\"/>"), 0);
    // An element that was not refactored has no stored list. Handing out then succeeds and adds
    // nothing, which leaves the target empty for the next part.
    EXPECT_EQ(never.TransformManagerRefactor(&target, 0, nullptr), 0);
    EXPECT_TRUE(target.GetTransformationsPtr()->empty());

    auto out = refactoredOutput("<Transformations><Flip direction=\"H\"/></Transformations>"
                                "<DuvEVE engine=\"qorvorsa\" filename=\"m\"/>",
                                0);
    // Three entries are expected: the output's own H flip, the scale from the module's resolution
    // and the module's V flip.
    ASSERT_EQ(out->TransformManagerRefactor(&target, 0, nullptr), 0);
    const auto& list = *target.GetTransformationsPtr();
    ASSERT_EQ(list.size(), 3u);
    const char* const names[] = {"NRipFlipTransform", "NRipScaleTransform", "NRipFlipTransform"};
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i]->GetRuntimeClass()->name, names[i]);
        EXPECT_EQ(list[i]->Parent(), &target);
        // Container 1 is present, so the entries arrive already refactored and with the target as
        // their parent.
        EXPECT_NE(list[i]->_getById(1), nullptr);
    }
    NString direction;
    // The first and third entries have the same class, so the direction is what proves that the
    // module's flip comes last.
    list[2]->AttributeForKey("direction", direction, 1);
    EXPECT_EQ(direction.Data(4), "V");

    // Unrefactoring drops the stored list with the working copy.
    out->DuvEVEAddr()->Unrefactor(0);
    // A new manager is needed, because the first one still holds its three entries.
    NRipTransformManager after;
    EXPECT_EQ(out->DuvEVEAddr()->TransformManagerRefactor(&after, 0, nullptr), 0);
    EXPECT_TRUE(after.GetTransformationsPtr()->empty());
}
