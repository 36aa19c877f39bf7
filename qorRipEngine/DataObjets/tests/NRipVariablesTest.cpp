// NRipVariablesTest.cpp (qorRipEngine tests)
// The variables set: the provider's name grammar and flags, load and save order, operations by
// name, merge and the copies.

#include "NRipVariables.h"

#include "NDataContainerArray.h"
#include "NRipVariable.h"
#include "SettingsTestSupport.h"

namespace {

// Checks a variables set loaded from XML: how names resolve through set suffixes and dotted paths,
// how references in texts are replaced, and how saving, merging and copying treat the tree. Each
// test loads its own sets and compares saved XML or looked-up values with literal text. The
// helpers turn failures and exceptions into marker strings, so one table can expect values and
// errors alike. Index 0 reads a value as loaded or changed, index 1 the working copy, which is
// there only after Refactor.
class NRipVariablesTest : public JobModelTest
{
};

// "A" and "a" differ only in case, so a lookup shows which of them wins. Set 7 sits inside set 2,
// so the top level counts two sets and "deep" is reached through set 2.
const char* const kSets =
    "<Variables><Variable name=\"A\" value=\"1\"/><Variable name=\"a\" value=\"2\"/>"
    "<Variable name=\"x.y\" value=\"dotted\"/>"
    "<Set Id=\"1\"><Variable name=\"a\" value=\"one\"/></Set>"
    "<Set Id=\"2\"><Variable name=\"b\" value=\"two\"/>"
    "<Set Id=\"7\"><Variable name=\"deep\" value=\"seven\"/></Set></Set>"
    "</Variables>";

// The text of `name` as ReplaceValue answers it: the value, "<-1>" or the exception's text.
std::string ask(NRipVariables& variables, const char* name, unsigned long flags, int set = -1)
{
    NString key(name, 4);
    // Several cases expect an empty answer, so the value starts with other text: a call that
    // returned 0 without writing it would show up.
    NString value("unchanged", 4);
    try {
        const int result = variables.ReplaceValue(key, value, set, flags);
        return result == 0 ? value.Data() : "<" + std::to_string(result) + ">";
    }
    catch (const NException& e) {
        // The message becomes part of the answer, which lets the table tell a missing set from a
        // missing provider.
        return "throws " + e.message();
    }
}

std::string valueOf(NRipVariables& variables, const char* name, int which)
{
    NString key(name, 4);
    NString value;
    return variables.ValueVariable(key, value, which) ? value.Data() : "<none>";
}

} // namespace

TEST_F(NRipVariablesTest, ProviderAnswers)
{
    NRipVariables variables("Variables", nullptr);
    ASSERT_EQ(load(variables, kSets), 0);
    struct Case { const char* name; unsigned long flags; int set; const char* expected; };
    // For an unknown name flags 0 answer -1, 1 gives an empty text and 2 throws when a set or
    // provider is missing. A suffix in the name beats the default set: "b@2" finds "two" although
    // set 5 does not exist. Each "Variables.Set@n." steps into one set and resolves the rest
    // there, so the path through sets 2 and 7 ends at "seven". A count ignores the set's number,
    // and "Variables.Set.b" without a number throws even with flag 1.
    const Case cases[] = {
        {"a", 0, -1, "1"},                          // first match, without case
        {"a@1", 0, -1, "one"},
        {"a", 0, 1, "one"},                         // the default set
        {"b@2", 0, 5, "two"},
        {"x.y", 3, -1, "<-1>"},                     // never a dotted name
        {"nope", 0, -1, "<-1>"},
        {"nope", 1, -1, ""},
        {"x@3", 0, -1, "<-1>"},
        {"x@3", 1, -1, ""},
        {"x@3", 2, -1, "throws NRipVariables::_search set '3' not found"},
        {"Variables.Set.Count", 0, -1, "2"},
        {"variables.set@5.count", 0, -1, "2"},
        {"Variables.Set@2.b", 0, -1, "two"},
        {"Variables.Set@2.Variables.Set@7.deep", 0, -1, "seven"},
        {"Variables.Set@2.Variables.Set.Count", 0, -1, "1"},
        {"Variables.Set@9.b", 0, -1, "<-1>"},
        {"Variables.Set@9.b", 1, -1, ""},
        {"Variables.Set@9.b", 2, -1, "throws NRipVariables::_provider set '9' not found"},
        {"Variables.Set.b", 1, -1, "throws NRipVariables::_provider of var 'Variables.Set.b' "
                                   "not found"},
        {"Variables.Foo", 1, -1, ""},
        {"Variables.Foo", 2, -1, "throws NRipVariables::_provider of var 'Variables.Foo' "
                                 "not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ", flags " << c.flags);
        EXPECT_EQ(ask(variables, c.name, c.flags, c.set), c.expected);
    }

    // With flags 0, bit 0 of the replace mode stands in.
    variables.SetReplaceMode(1);
    EXPECT_EQ(ask(variables, "Variables.Foo", 0), "");
    // The same call with the same flags answered "<-1>" in the table above.
    EXPECT_EQ(ask(variables, "nope", 0), "");
}

TEST_F(NRipVariablesTest, ReplacementInTexts)
{
    NRipVariables variables("Variables", nullptr);
    ASSERT_EQ(load(variables, kSets), 0);
    // One text mixes a plain name, a name inside a set and a count, giving "1", "two" and "2"
    // between the slashes.
    std::string text = "${a}/${Variables.Set@2.b}/${Variables.Set.Count}";
    EXPECT_EQ(variables.ReplaceStringVariables(&text, -1, 0), 0);
    EXPECT_EQ(text, "1/two/2");

    text = "${x@3}";
    // The exception that ReplaceValue lets out is caught here: the caller sees -1, and the message
    // goes to the handler.
    EXPECT_EQ(variables.ReplaceStringVariables(&text, -1, 2), -1);
    EXPECT_EQ(handler.reports, std::vector<std::string>{
                                   "Runtime exception: NRipVariables::_search set '3' not found"});
    handler.reports.clear();
}

TEST_F(NRipVariablesTest, SaveWritesOtherChildrenThenVariablesThenSets)
{
    NRipVariables variables("Variables", nullptr);
    ASSERT_EQ(load(variables, "<Variables k=\"v\"><Set Id=\"1\"/><Variable name=\"a\" value=\"1\"/>"
                              "<Note/><variable name=\"b\" value=\"2\"/></Variables>"),
              0);
    // The lower-case "variable" element counts too, and keeps its spelling when saved.
    EXPECT_EQ(variables.SizeVar(), 2u);
    EXPECT_EQ(variables.SizeSet(), 1u);
    // Children are grouped by kind, not kept in document order: the set was loaded first and is
    // written last.
    EXPECT_EQ(saved(variables, 0),
              "<Variables k=\"v\"><Note/><Variable name=\"a\" value=\"1\"/>"
              "<variable name=\"b\" value=\"2\"/><Set Id=\"1\"/></Variables>");

    // Saved and loaded again, a changed value stays changed.
    NString name("b", 4);
    NString value("3", 4);
    ASSERT_TRUE(variables.ChangeVariable(name, value, 0));
    NRipVariables again("Variables", nullptr);
    ASSERT_EQ(load(again, saved(variables, 0)), 0);
    EXPECT_EQ(valueOf(again, "b", 0), "3");
    EXPECT_EQ(again.SizeVar(), 2u);

    // There is no working copy before Refactor. With no references to resolve, the copy made next
    // saves the same text as the original.
    EXPECT_EQ(saved(variables, 1), "<null>");
    ASSERT_EQ(variables.Refactor(0, nullptr), 0);
    EXPECT_EQ(saved(variables, 1), saved(variables, 0));
}

TEST_F(NRipVariablesTest, OperationsByName)
{
    NRipVariables variables("Variables", nullptr);
    ASSERT_EQ(load(variables, kSets), 0);
    // Operations by name take the dot as part of the name, while the provider refuses "x.y"
    // because it reads dots as a path.
    EXPECT_EQ(valueOf(variables, "x.y", 0), "dotted");
    EXPECT_EQ(valueOf(variables, "b@2", 0), "two");
    EXPECT_EQ(valueOf(variables, "b@4", 0), "<none>");
    EXPECT_EQ(valueOf(variables, "a", 1), "<none>") << "not refactored";

    NString name("b@2", 4);
    NString value("deux", 4);
    // The suffix leads the change into set 2.
    EXPECT_TRUE(variables.ChangeVariable(name, value, 0));
    EXPECT_EQ(valueOf(variables, "b@2", 0), "deux");
    NString missing("zz", 4);
    EXPECT_FALSE(variables.ChangeVariable(missing, value, 0));

    NString two("2", 4);
    NString three("3", 4);
    // The answer is a position counted from zero, not the Id: set "2" is the second one.
    EXPECT_EQ(variables.IndexByID(two), 1);
    EXPECT_TRUE(variables.ExistSet(two));
    EXPECT_FALSE(variables.ExistSet(three));

    NRipVariables other("Variables", nullptr);
    ASSERT_EQ(load(other, "<Variables><Variable name=\"n\" value=\"new\"/>"
                          "<Set Id=\"4\"/></Variables>"),
              0);
    // The set's contents are replaced, not merged: "n" arrives and "b" is gone. An Id that is not
    // in the list gives false.
    EXPECT_TRUE(variables.ChangeSet(two, other));
    EXPECT_EQ(valueOf(variables, "n@2", 0), "new");
    EXPECT_EQ(valueOf(variables, "b@2", 0), "<none>");
    EXPECT_FALSE(variables.ChangeSet(three, other));

    NRipVariable found;
    NString upper("X.Y", 4);
    // The search ignores case, so "X.Y" finds "x.y".
    ASSERT_TRUE(variables.SearchVariable(upper, found));
    EXPECT_EQ(attribute(found, "value", 0), "dotted");
}

TEST_F(NRipVariablesTest, Merge)
{
    NRipVariables mine("Variables", nullptr);
    NRipVariables other("Variables", nullptr);
    ASSERT_EQ(load(mine, "<Variables><Variable name=\"x\" value=\"1\"/>"
                         "<Set Id=\"1\"><Variable name=\"s\" value=\"a\"/></Set></Variables>"),
              0);
    ASSERT_EQ(load(other, "<Variables><Variable name=\"X\" value=\"2\"/>"
                          "<Variable name=\"y\" value=\"3\"/>"
                          "<Set Id=\"1\"><Variable name=\"s\" value=\"b\"/></Set>"
                          "<Set Id=\"2\"/></Variables>"),
              0);
    // Variables match without case and sets by Id. "X" gives its value 2 to "x", which keeps its
    // own spelling; "y" and set 2 have no match and are appended.
    mine.Merge(other);
    EXPECT_EQ(saved(mine, 0),
              "<Variables><Variable name=\"x\" value=\"2\"/><Variable name=\"y\" value=\"3\"/>"
              "<Set Id=\"1\"><Variable name=\"s\" value=\"b\"/></Set><Set Id=\"2\"/>"
              "</Variables>");
    const std::string before = saved(mine, 0);
    // Merging a set with itself must neither double its entries nor loop over a list that grows.
    mine.Merge(mine);
    EXPECT_EQ(saved(mine, 0), before);
}

TEST_F(NRipVariablesTest, Copies)
{
    NPath folder("/jobs/");
    NRipVariables source(folder, "Variables", nullptr);
    ASSERT_EQ(load(source, "<Variables><Variable name=\"g\" value=\"G\"/>"
                           "<Set Id=\"1\"><Variable name=\"a\" value=\"A\"/></Set>"
                           "<Set Id=\"2\"><Variable name=\"b\" value=\"B\"/></Set></Variables>"),
              0);
    // Copying with an Id flattens the source: the variables of set 2 follow the top-level ones,
    // and no sets remain.
    NRipVariables flat(source, NString("2", 4), nullptr);
    EXPECT_EQ(saved(flat, 0), "<Variables><Variable name=\"g\" value=\"G\"/>"
                              "<Variable name=\"b\" value=\"B\"/></Variables>");
    EXPECT_EQ(flat.GetParentURL().Data(), "/jobs/");

    NRipVariables copy(source, nullptr);
    EXPECT_EQ(saved(copy, 0), saved(source, 0));
    EXPECT_EQ(copy.GetParentURL().Data(), "/jobs/");
    EXPECT_EQ((*copy.BeginSet())->MainKey(), "Set");
    // A copied set must point to the copy as its parent, since the source may be gone before it.
    EXPECT_EQ((*copy.BeginSet())->Parent(), &copy);

    std::unique_ptr<NBaseObject> made(NRipVariables::GetThisClass()->CreateObject());
    auto* created = dynamic_cast<NRipVariables*>(made.get());
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->MainKey(), "Variables");
    created->Clone(source);
    EXPECT_EQ(created->SizeSet(), 2u);

    NDataContainerArray list;
    source.GetVariables(list);
    // Both calls append to the same list: one variable and two sets make three entries.
    source.GetSets(list);
    EXPECT_EQ(list.size(), 3u);

    source.Clear();
    EXPECT_TRUE(source.Empty(0));
    EXPECT_EQ(source.SizeVar() + source.SizeSet(), 0u);
}
