// NRipConditionalTest.cpp (qorRipEngine tests)

#include "NRipConditional.h"

#include "ContainersTestSupport.h"
#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipJob.h"
#include "NRipVariable.h"
#include "NRipVariables.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// A variables set of name = value pairs, without parent.
std::unique_ptr<NRipVariables> variables(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    auto set = std::make_unique<NRipVariables>("Variables", nullptr);
    for (const auto& pair : pairs) {
        auto* variable = new NRipVariable();
        variable->SetAttributeForKey("name", pair.first.c_str(), 0);
        variable->SetAttributeForKey("value", pair.second.c_str(), 0);
        set->PushBack(variable);
    }
    return set;
}

std::string attributeOf(NRipBaseObject& element, const char* key, int which)
{
    NString value(std::string(), 4);
    element.AttributeForKey(key, value, which);
    return value.Data(4);
}

// A job whose source 7 has no file (invalid) and whose source 3 has one; the sources have
// their working copies, as after the job's refactor.
std::unique_ptr<NRipJob> sourcesJob()
{
    NPath none;
    auto job = std::make_unique<NRipJob>(
        containersXML("<Job><Sources><Source Id=\"7\" URL=\"\"/><Source Id=\"3\" "
                      "URL=\"/c.tif\"/></Sources></Job>").get(),
        none, nullptr, nullptr, nullptr);
    for (auto it = job->SourcesAddr()->Begin(); it != job->SourcesAddr()->End(); ++it)
        (*it)->NRipBaseObject::Refactor(0, nullptr);
    return job;
}

} // namespace

class NRipConditionalTest : public ContainersTest
{
protected:
    // A conditional of the attributes holding two probes, refactored; the number it kept.
    unsigned kept(const std::string& attributes, NBaseObject* parent = nullptr,
                  NRipBasePtrArray* scope = nullptr)
    {
        NRipConditional conditional(containersXML("<Conditional " + attributes + "/>").get(),
                                    parent);
        conditional.PushBack(ContainersProbe::Make("tag=\"a\""));
        conditional.PushBack(ContainersProbe::Make("tag=\"b\""));
        EXPECT_EQ(conditional.Refactor(0, scope), 0);
        return conditional.Size(1);
    }
};

TEST_F(NRipConditionalTest, DecisionTable)
{
    struct Case { const char* attributes; bool keep; };
    const Case cases[] = {
        {"condition=\"yes\"", true},
        {"condition=\"maybe\"", true},              // not a false word
        {"condition=\"0\"", false},
        {"condition=\"OFF\"", false},
        {"", false},                                // no condition
        {"condition=\"n\"", false},
        {"condition=\"Red\" equals=\"red\"", true},
        {"condition=\"Red\" equals=\"Blue\"", false},
        {"condition=\"Red\" equals=\"Re\"", false},  // whole texts
        {"enable=\"No\" condition=\"yes\"", false},
        {"enable=\"maybe\" condition=\"yes\"", true},
        {"negate=\"true\" condition=\"yes\"", false},
        {"negate=\"true\" condition=\"0\"", true},
        {"negate=\"true\"", true},
        {"negate=\"Y\" condition=\"Red\" equals=\"Blue\"", true},
        {"negate=\"TRUE\" condition=\"Red\" equals=\"RED\"", false},
        {"negate=\"maybe\" condition=\"yes\"", true},  // not a true word: no inversion
        {"negate=\"1\" enable=\"false\"", false},   // negate never revives a disabled one
        {"negate=\"1\" enable=\"false\" condition=\"0\"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        EXPECT_EQ(kept(c.attributes), c.keep ? 2u : 0u);
    }
    // Each kept probe was refactored once, as a clone in the expansion.
    EXPECT_EQ(ContainersProbe::Log().front().tag, "a");
}

TEST_F(NRipConditionalTest, SourceIdIsAskedOfTheJobOnly)
{
    auto job = sourcesJob();
    EXPECT_EQ(kept("SourceID=\"7\" condition=\"yes\"", job.get()), 0u);
    EXPECT_EQ(kept("SourceID=\"7\" condition=\"no\" negate=\"yes\"", job.get()), 0u);
    EXPECT_EQ(kept("SourceID=\"3\" condition=\"yes\"", job.get()), 2u);
    EXPECT_EQ(kept("SourceID=\"12\" condition=\"yes\"", job.get()), 2u);  // undeclared

    // Without a job above, the id is not checked.
    ContainersProbe parent;
    EXPECT_EQ(kept("SourceID=\"7\" condition=\"yes\"", &parent), 2u);
}

TEST_F(NRipConditionalTest, VariablesDecideAndUnknownOnesKeepTheChildren)
{
    auto set = variables({{"colour", "Red"}, {"switch", "off"}, {"id", "7"}});
    NRipBasePtrArray scope;
    scope.push_back(new NRipBaseDirectPtr(set.get()));

    EXPECT_EQ(kept("condition=\"${colour}\" equals=\"red\"", nullptr, &scope), 2u);
    EXPECT_EQ(kept("condition=\"${colour}\" equals=\"blue\"", nullptr, &scope), 0u);
    EXPECT_EQ(kept("enable=\"${switch}\" condition=\"yes\"", nullptr, &scope), 0u);
    // Unknown to every provider: the reference stays, and it is no false word.
    EXPECT_EQ(kept("condition=\"${nobody}\"", nullptr, &scope), 2u);
    EXPECT_EQ(kept("condition=\"${nobody}\""), 2u);       // no scope at all

    auto job = sourcesJob();
    EXPECT_EQ(kept("SourceID=\"${id}\" condition=\"yes\"", job.get(), &scope), 0u);

    // The replaced values are written to the working copy; the loaded copy keeps the text.
    NRipConditional conditional(containersXML("<Conditional condition=\"${colour}\"/>").get(),
                                nullptr);
    ASSERT_EQ(conditional.Refactor(0, &scope), 0);
    EXPECT_EQ(attributeOf(conditional, "condition", 1), "Red");
    EXPECT_EQ(attributeOf(conditional, "condition", 0), "${colour}");
}

TEST_F(NRipConditionalTest, EachRefactorDecidesAnewAfterUnrefactor)
{
    auto set = variables({{"show", "yes"}});
    NRipBasePtrArray scope;
    scope.push_back(new NRipBaseDirectPtr(set.get()));
    NRipConditional conditional(containersXML("<Conditional condition=\"${show}\">"
                                              "<Object Id=\"1\"/></Conditional>").get(),
                                &root);
    ASSERT_EQ(conditional.Refactor(0, &scope), 0);
    EXPECT_EQ(conditional.Size(1), 1u);

    NString no("no", 4);
    NString name("show", 4);
    ASSERT_TRUE(set->ChangeVariable(name, no, 0));
    EXPECT_EQ(conditional.Refactor(0, &scope), 0);      // already refactored: nothing changes
    EXPECT_EQ(conditional.Size(1), 1u);
    conditional.Unrefactor(0);
    EXPECT_EQ(conditional.Refactor(0, &scope), 0);
    EXPECT_EQ(conditional.Size(1), 0u);
}

TEST_F(NRipConditionalTest, AFailingChildUndoesTheExpansionAndTheNextCallRunsAgain)
{
    NRipConditional conditional(containersXML("<Conditional condition=\"yes\"/>").get(), nullptr);
    for (const char* tag : {"a", "b", "c"})
        conditional.PushBack(ContainersProbe::Make(std::string("tag=\"") + tag + "\""));
    ContainersProbe::FailOnCall() = 2;

    EXPECT_EQ(conditional.Refactor(0, nullptr), -3);
    EXPECT_EQ(conditional.Size(1), 0u);             // the clone made before goes with it
    EXPECT_EQ(conditional.GetData(1), nullptr);
    EXPECT_EQ(ContainersProbe::Log().size(), 1u);
    EXPECT_EQ(conditional.Refactor(0, nullptr), 0); // not refactored: the pass runs again
    EXPECT_EQ(conditional.Size(1), 3u);
}
