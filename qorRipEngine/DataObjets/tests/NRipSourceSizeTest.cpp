// NRipSourceSizeTest.cpp (qorRipEngine tests)
// The offset and size elements: variables from the scope, then the schema on the working copy.

#include "NRipSourceSize.h"

#include "JobModelTestSupport.h"
#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipRapportInfo.h"
#include "NRipSourceOffset.h"
#include "NRipVariable.h"
#include "NRipVariables.h"

#include <memory>

namespace {

// Fills copy 0, as loading would, and returns a raw pointer for the PushBack of a variables list.
NRipVariable* variable(const char* name, const char* value)
{
    auto* v = new NRipVariable;
    v->SetAttributeForKey("name", name, 0);
    v->SetAttributeForKey("value", value, 0);
    return v;
}

std::string sourceSizeAttribute(NRipBaseObject& element, const char* key, int which)
{
    NString value;
    return element.AttributeForKey(key, value, which) ? value.Data() : "<none>";
}

} // namespace

class NRipSourceSizeTest : public JobModelTest
{
};

TEST_F(NRipSourceSizeTest, NegativeSizeFailsNegativeOffsetPasses)
{
    std::unique_ptr<NXML> size(makeXML("<SourceSize h=\"-1\" v=\"10mm\"/>"));
    NRipSourceSize sizeElement(size.get(), nullptr);
    // The schema's lower bound for h is 0, so -1 is refused. The upper bound in the report is the
    // largest double.
    EXPECT_EQ(sizeElement.Refactor(0, nullptr), -1);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0], "Out of range: -1 [0.000000E+00, 1.797693E+308]");
    handler.reports.clear();
    // A refactored element is not refactored again.
    EXPECT_EQ(sizeElement.Refactor(0, nullptr), 0);

    std::unique_ptr<NXML> offset(makeXML("<SourceOffset x=\"-1\" y=\"2pt\"/>"));
    NRipSourceOffset offsetElement(offset.get(), nullptr);
    // The same -1 that fails as a size passes as an offset, which may point either way.
    EXPECT_EQ(offsetElement.Refactor(0, nullptr), 0);
    EXPECT_EQ(offsetElement.Validate(0), 0);
}

TEST_F(NRipSourceSizeTest, VariablesFromTheScopeAreReplacedBeforeTheCheck)
{
    NRipVariables variables("Variables", nullptr);
    // One variable serves both h and v below, so a reference may be used more than once in an
    // element.
    variables.PushBack(variable("w", "25mm"));
    variables.PushBack(variable("neg", "-3"));
    NRipBasePtrArray scope;
    scope.push_back(new NRipBaseDirectPtr(&variables));

    std::unique_ptr<NXML> data(makeXML("<SourceSize h=\"${w}\" v=\"${w}\"/>"));
    NRipSourceSize size(data.get(), nullptr);
    EXPECT_EQ(size.Refactor(0, &scope), 0);
    EXPECT_EQ(sourceSizeAttribute(size, "h", 1), "25mm");
    // Replacement touches the working copy alone; copy 0 keeps the reference and can be resolved
    // again with another scope.
    EXPECT_EQ(sourceSizeAttribute(size, "h", 0), "${w}");

    std::unique_ptr<NXML> bad(makeXML("<SourceSize h=\"${neg}\"/>"));
    NRipSourceSize negative(bad.get(), nullptr);
    // "${neg}" itself is no number; the -3 appears only once the variable is replaced. The failure
    // therefore shows that the check runs after the replacement and on its result.
    EXPECT_EQ(negative.Refactor(0, &scope), -1);
    EXPECT_EQ(handler.reports.size(), 1u);
    handler.reports.clear();

    // A reference that no provider knows stays, and is not checked.
    std::unique_ptr<NXML> unknown(makeXML("<SourceSize h=\"${nope}\"/>"));
    NRipSourceSize later(unknown.get(), nullptr);
    EXPECT_EQ(later.Refactor(0, &scope), 0);
    // Had the leftover reference been checked as a size, the refactor would have failed; it is
    // left as text and the answer is 0.
    EXPECT_EQ(sourceSizeAttribute(later, "h", 1), "${nope}");
}

// A value is put in as a value: quotes and markup in it can neither add an attribute to the
// working copy nor break it.
TEST_F(NRipSourceSizeTest, VariableValuesStayValues)
{
    NRipVariables variables("Variables", nullptr);
    // Pasted in as raw text, this value would turn Note="${size}" into Note="x" h="-5", adding an
    // h that is also out of range.
    variables.PushBack(variable("size", "x\" h=\"-5"));
    variables.PushBack(variable("way", "x\" direction=\"V"));
    variables.PushBack(variable("mark", "a<b>&c"));
    NRipBasePtrArray scope;
    scope.push_back(new NRipBaseDirectPtr(&variables));

    struct Case
    {
        const char* xml;
        const char* value;           // what "Note" becomes
        const char* other;           // an attribute that the value must not bring
        const char* otherExpected;
    };
    // Each row pairs a value with the attribute it would bring along if pasted as text. For
    // RapportInfo, "direction" is not in the XML yet reads "1" after the refactor; a value that
    // broke out would make it "V".
    const Case cases[] = {
        {"<SourceSize v=\"2\" Note=\"${size}\"/>", "x\" h=\"-5", "h", "<none>"},
        {"<SourceOffset Note=\"${mark}\"/>", "a<b>&c", "x", "<none>"},
        {"<RapportInfo fraction_high=\"1\" fraction_low=\"1\" Note=\"${way}\"/>",
         "x\" direction=\"V", "direction", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        std::unique_ptr<NXML> data(makeXML(c.xml));
        std::unique_ptr<NRipBaseObject> element;
        // The main key picks the class to build; whatever is neither a size nor an offset is taken
        // as RapportInfo, which suits the three rows above.
        const std::string name = data->GetMainKey();
        if (name == "SourceSize")
            element = std::make_unique<NRipSourceSize>(data.get(), nullptr);
        else if (name == "SourceOffset")
            element = std::make_unique<NRipSourceOffset>(data.get(), nullptr);
        else
            element = std::make_unique<NRipRapportInfo>(data.get(), nullptr);
        EXPECT_EQ(element->Refactor(0, &scope), 0);
        // The value must come back character for character, so any escaping done on the way in has
        // to be undone on reading.
        EXPECT_EQ(sourceSizeAttribute(*element, "Note", 1), c.value);
        EXPECT_EQ(sourceSizeAttribute(*element, c.other, 1), c.otherExpected);
    }
}

// The first unrefactor finds the size without a working copy and leaves the parent's alone. After
// a refactor the same call drops the size's copy and then the parent's.
TEST_F(NRipSourceSizeTest, UnrefactorGoesUpTheTree)
{
    NRipBaseObject parent("Object", nullptr);
    ASSERT_EQ(parent.Refactor(0, nullptr), 0);
    std::unique_ptr<NXML> data(makeXML("<SourceSize h=\"1\"/>"));
    NRipSourceSize size(data.get(), &parent);
    size.Unrefactor(0);
    EXPECT_NE(parent._getById(1), nullptr);
    ASSERT_EQ(size.Refactor(0, nullptr), 0);
    size.Unrefactor(0);
    EXPECT_EQ(size._getById(1), nullptr);
    EXPECT_EQ(parent._getById(1), nullptr);
}
