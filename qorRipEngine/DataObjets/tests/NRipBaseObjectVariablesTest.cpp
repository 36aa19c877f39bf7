// NRipBaseObjectVariablesTest.cpp (qorRipEngine tests)
// Replacement of "${name}" references through an element's provider hook.

#include "NRipBaseObject.h"

#include "JobModelTestSupport.h"
#include "NXML.h"
#include "QorRipEngineExceptions.h"

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace {

using Values = std::map<std::string, std::string>;

// A provider that knows a table of names; unknown names follow the flag bits as providers do.
class TableProvider : public NRipBaseObject
{
public:
    explicit TableProvider(std::map<std::string, std::string> values)
        : NRipBaseObject("Provider", nullptr), values(std::move(values))
    {
    }

    int ReplaceValue(NString& name, NString& value, int, unsigned long flags) override
    {
        // Counts hits and misses alike, so a test can check how often the replacement asked, not
        // just what it produced.
        ++calls;
        auto found = values.find(name.Data());
        if (found != values.end()) {
            value.Assign(found->second, 4);
            return 0;
        }
        // Tested before the throwing bit: with both bits set, an unknown name turns into empty
        // text and nothing is thrown.
        if (flags & 1) {
            value.Assign("", 4);
            return 0;
        }
        // The exception has to be caught by the replacement itself: the flag test expects a result
        // of -1 and one report, not a throw.
        if (flags & 2)
            throw QorRuntimeException("unknown variable '" + name.Data() + "'", 0);
        // The value stays untouched on this path; the cases below expect the reference to remain
        // in the text as written.
        return 5;
    }

    std::map<std::string, std::string> values;
    int calls = 0;
};

struct Case
{
    const char* text;
    const char* expected;
    int result;
};

} // namespace

class NRipBaseObjectVariablesTest : public JobModelTest
{
protected:
    // Replacement edits the string in place, so each case works on its own copy. The text is
    // compared after failures too, which pins what a call that returns -1 leaves behind. The
    // provider is shared, so its call count runs on across the cases.
    void check(NRipBaseObject& provider, const Case* cases, size_t count, unsigned long flags = 0)
    {
        for (size_t i = 0; i < count; ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(c.text);
            std::string text = c.text;
            EXPECT_EQ(provider.ReplaceStringVariables(&text, -1, flags), c.result);
            EXPECT_EQ(text, c.expected);
        }
    }
};

TEST_F(NRipBaseObjectVariablesTest, ReplacesKnownReferences)
{
    // Some values lead to further lookups. In "${a${b}}" the inner b gives x, which completes the
    // name ax and yields ok; path yields "/a/${x}", whose own reference is then replaced to give
    // "/a/1".
    TableProvider provider(Values{{"x", "1"}, {"b", "x"}, {"ax", "ok"}, {"path", "/a/${x}"},
                            {"empty", ""}, {"u", "caf\xc3\xa9"}});
    // The last reference decides between 0 and 5: "${nope}${x}" gives 0 although nope stays, while
    // "${x}${nope}" gives 5. An unclosed reference gives -1 but keeps earlier replacements, as in
    // "1${y".
    const Case cases[] = {
        {"plain text", "plain text", 0},
        {"a lone } brace", "a lone } brace", 0},
        {"a${x}b", "a1b", 0},
        {"${x}${x}", "11", 0},
        {"${a${b}}", "ok", 0},
        {"${path}/f.tif", "/a/1/f.tif", 0},
        {"[${empty}]", "[]", 0},
        {"${u}", "caf\xc3\xa9", 0},
        {"${nope}", "${nope}", 5},
        {"${nope}${x}", "${nope}1", 0},
        {"${x}${nope}", "1${nope}", 5},
        {"${x", "${x", -1},
        {"${nope}${y", "${nope}${y", -1},
        {"${x}${y", "1${y", -1},
    };
    check(provider, cases, sizeof(cases) / sizeof(cases[0]));
}

TEST_F(NRipBaseObjectVariablesTest, FlagsTravelToTheProvider)
{
    TableProvider provider(Values{{"x", "1"}});
    const Case empties[] = {{"a${nope}b${x}", "ab1", 0}};
    check(provider, empties, 1, 1);

    // x is replaced before nope throws, and that work is kept in the text although the call fails.
    const Case errors[] = {{"${x}-${nope}", "1-${nope}", -1}};
    check(provider, errors, 1, 2);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0], "Runtime exception: unknown variable 'nope'");
    handler.reports.clear();
}

TEST_F(NRipBaseObjectVariablesTest, ElementThatIsNoProviderEmptiesEveryReference)
{
    // The base class hook is used here without an override. In "${a${b}}" the inner reference
    // vanishes first, leaving "${a}", which vanishes in turn.
    NRipBaseObject element("Object", nullptr);
    const Case cases[] = {{"a${anything}b", "ab", 0}, {"${a${b}}", "", 0}};
    check(element, cases, sizeof(cases) / sizeof(cases[0]));
}

TEST_F(NRipBaseObjectVariablesTest, SelfReferenceStopsWithAReport)
{
    // Each replacement of loop brings the same reference back, so the text never runs out of
    // references and only the budget ends the call.
    TableProvider provider(Values{{"loop", "again ${loop}"}, {"x", "1"}});
    std::string text = "${x} ${loop}";
    EXPECT_EQ(provider.ReplaceStringVariables(&text, -1, 0), -1);
    EXPECT_EQ(text.rfind("1 again again", 0), 0u);
    // A loose ceiling of a little over 1 MiB. Two references allow 64 * 2 + 64 = 192 replacements,
    // and each pass through loop adds six characters, so the real growth is near 1 KB.
    EXPECT_LT(text.size(), 16 * 12 + (1u << 20) + 64);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0], "Circular reference: loop");
    // Emptied so that the count checked for the next provider covers its own report alone.
    handler.reports.clear();

    // Each replacement removes one reference and adds two, so the pending work grows instead of
    // merely repeating.
    TableProvider growing(Values{{"g", "${g}${g}"}});
    text = "${g}";
    EXPECT_EQ(growing.ReplaceStringVariables(&text, -1, 0), -1);
    EXPECT_EQ(handler.reports.size(), 1u);
    handler.reports.clear();
}

// The budget of a call counts the references it replaces: 64 for each reference of the text,
// and 64 more. A value that names many others is expanded in full up to that budget; names that
// no provider knows change nothing and cost nothing.
TEST_F(NRipBaseObjectVariablesTest, BudgetCountsReplacementsOnly)
{
    struct Case { int named; bool known; int result; };
    const Case cases[] = {
        {64, true, 0},    // 1 + 64 replacements
        {127, true, 0},   // 128: the whole budget of a text with one reference
        {128, true, -1},  // 129
        {300, false, 5},  // 1 replacement, 300 names asked and left
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.named << (c.known ? " known" : " unknown"));
        Values values;
        std::string big;
        std::string expected;
        for (int i = 0; i < c.named; ++i) {
            const std::string name = "k" + std::to_string(i);
            // Unknown names are left out of the table, so the provider answers 5 for them and the
            // expected text keeps them as written.
            if (c.known)
                values[name] = "v";
            big += "${" + name + "}";
            expected += c.known ? "v" : "${" + name + "}";
        }
        // The text holds a single reference, so the budget is 64 + 64 = 128. Replacing big takes
        // one, which leaves 127 for the names in its value.
        values["big"] = big;
        TableProvider provider(values);
        std::string text = "${big}";
        EXPECT_EQ(provider.ReplaceStringVariables(&text, -1, 0), c.result);
        // A stopped call leaves a partly expanded text, so only finished calls are compared with
        // the full expansion.
        if (c.result != -1) {
            EXPECT_EQ(text, expected);
            continue;
        }
        ASSERT_EQ(handler.reports.size(), 1u);
        // big is replacement 1 and k0 to k126 are 2 to 128, so k127 is the first over the budget.
        // The report names the reference reached at that point, even though nothing here is
        // circular.
        EXPECT_EQ(handler.reports[0], "Circular reference: k127");
        handler.reports.clear();
    }
}

TEST_F(NRipBaseObjectVariablesTest, DeepNestingAndManyUnknownReferencesEnd)
{
    // Outside text: every reference unknown, nested far deeper than anyone writes.
    TableProvider provider(Values{{"x", "1"}});
    std::string deep;
    for (int i = 0; i < 20000; ++i)
        deep += "${";
    // One closing brace for 20000 openings. The call must return 5 with the text unchanged, and
    // the number of provider calls must not grow with the depth.
    deep += "x}";
    std::string text = deep;
    EXPECT_EQ(provider.ReplaceStringVariables(&text, -1, 0), 5);
    EXPECT_EQ(text, deep);
    EXPECT_LT(provider.calls, 100);

    // Moderate nesting still resolves from the inside out.
    std::string nested = "${${${x}}}";
    // x gives y, leaving "${${y}}". No plain y is in the table, but "${y", read from the outer
    // opening to the first closing brace, is. It gives z, and the last brace stays as text.
    TableProvider chain(Values{{"x", "y"}, {"${y", "z"}});
    EXPECT_EQ(chain.ReplaceStringVariables(&nested, -1, 0), 0);
    EXPECT_EQ(nested, "z}");

    std::string many;
    for (int i = 0; i < 5000; ++i)
        many += "${u" + std::to_string(i) + "}";
    text = many;
    TableProvider counting(Values{});
    EXPECT_EQ(counting.ReplaceStringVariables(&text, -1, 0), 5);
    EXPECT_EQ(text, many);
    // One call for each reference: an unknown name is not asked again when a later one fails as
    // well.
    EXPECT_EQ(counting.calls, 5000);
}

// Found by the fuzzer: references nested and broken so that each failure retried the others,
// without end. The budget of the call stops it with one report.
TEST_F(NRipBaseObjectVariablesTest, TangledReferencesStopWithinTheBudget)
{
    // The path is relative, so the test has to run from the directory that holds data. Binary mode
    // keeps the bytes of the input as they are.
    std::ifstream in("data/fuzz/nested-references-timeout.txt", std::ios::binary);
    ASSERT_TRUE(in.good());
    std::stringstream read;
    read << in.rdbuf();
    const std::string tangled = read.str();
    TableProvider provider(Values{{"a", "${b}${b}"}, {"b", "x"}});
    std::string text = tangled;
    // Flag 1 makes the provider answer unknown names with empty text and 0, so those references
    // count as replaced too.
    EXPECT_EQ(provider.ReplaceStringVariables(&text, -1, 1), -1);
    EXPECT_LT(provider.calls, 64 * 40);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0].rfind("Circular reference: ", 0), 0u);
    handler.reports.clear();
}

TEST_F(NRipBaseObjectVariablesTest, ContainerReplacement)
{
    // The value of bad puts a raw "<" inside an attribute, which XML does not allow.
    TableProvider provider(Values{{"w", "12"}, {"bad", "<broken"}});
    EXPECT_EQ(provider.ReplaceContainerVariables(nullptr, -1, 0), -1);
    EXPECT_FALSE(NRipBaseObject::NeedContainerReplace(nullptr));

    std::unique_ptr<NXML> plain(makeXML("<Object w=\"3\"/>"));
    EXPECT_FALSE(NRipBaseObject::NeedContainerReplace(plain.get()));
    EXPECT_EQ(provider.ReplaceContainerVariables(plain.get(), -1, 0), 0);
    std::string w;
    EXPECT_TRUE(plain->GetMainAttributeByName("w", w));
    EXPECT_EQ(w, "3");

    std::unique_ptr<NXML> data(makeXML("<Object w=\"${w}\"><T>${nope}</T></Object>"));
    EXPECT_TRUE(NRipBaseObject::NeedContainerReplace(data.get()));
    // All or nothing: w is known, yet the unknown nope makes the call return 5 and the container
    // keeps "${w}" as well. With flag 1 nope becomes empty, the call returns 0 and w turns into
    // 12.
    EXPECT_EQ(provider.ReplaceContainerVariables(data.get(), -1, 0), 5);
    EXPECT_TRUE(data->GetMainAttributeByName("w", w));
    EXPECT_EQ(w, "${w}");
    EXPECT_EQ(provider.ReplaceContainerVariables(data.get(), -1, 1), 0);
    EXPECT_TRUE(data->GetMainAttributeByName("w", w));
    EXPECT_EQ(w, "12");

    // A value that breaks the document leaves the container as it was.
    std::unique_ptr<NXML> fragile(makeXML("<Object w=\"${bad}\"/>"));
    EXPECT_EQ(provider.ReplaceContainerVariables(fragile.get(), -1, 0), -1);
    EXPECT_TRUE(fragile->GetMainAttributeByName("w", w));
    EXPECT_EQ(w, "${bad}");
    // Nothing cleared the list earlier, so this one report is the total for the whole test, the
    // null container and the unknown name included.
    EXPECT_EQ(handler.reports.size(), 1u);
    handler.reports.clear();
}
