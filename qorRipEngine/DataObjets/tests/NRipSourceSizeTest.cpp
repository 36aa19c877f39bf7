// NRipSourceSizeTest.cpp (qorRipEngine tests)
// The offset and size elements: variables from the scope, then the schema on the working copy.

#include "NRipSourceSize.h"

#include "JobModelTestSupport.h"
#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipSourceOffset.h"
#include "NRipVariable.h"
#include "NRipVariables.h"

#include <memory>

namespace {

NRipVariable* variable(const char* name, const char* value)
{
    auto* v = new NRipVariable;
    v->SetAttributeForKey("name", name, 0);
    v->SetAttributeForKey("value", value, 0);
    return v;
}

std::string attribute(NRipBaseObject& element, const char* key, int which)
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
    EXPECT_EQ(sizeElement.Refactor(0, nullptr), -1);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0], "Out of range: -1 [0.000000E+00, 1.797693E+308]");
    handler.reports.clear();
    // A refactored element is not refactored again.
    EXPECT_EQ(sizeElement.Refactor(0, nullptr), 0);

    std::unique_ptr<NXML> offset(makeXML("<SourceOffset x=\"-1\" y=\"2pt\"/>"));
    NRipSourceOffset offsetElement(offset.get(), nullptr);
    EXPECT_EQ(offsetElement.Refactor(0, nullptr), 0);
    EXPECT_EQ(offsetElement.Validate(0), 0);
}

TEST_F(NRipSourceSizeTest, VariablesFromTheScopeAreReplacedBeforeTheCheck)
{
    NRipVariables variables("Variables", nullptr);
    variables.PushBack(variable("w", "25mm"));
    variables.PushBack(variable("neg", "-3"));
    NRipBasePtrArray scope;
    scope.push_back(new NRipBaseDirectPtr(&variables));

    std::unique_ptr<NXML> data(makeXML("<SourceSize h=\"${w}\" v=\"${w}\"/>"));
    NRipSourceSize size(data.get(), nullptr);
    EXPECT_EQ(size.Refactor(0, &scope), 0);
    EXPECT_EQ(attribute(size, "h", 1), "25mm");
    EXPECT_EQ(attribute(size, "h", 0), "${w}");

    std::unique_ptr<NXML> bad(makeXML("<SourceSize h=\"${neg}\"/>"));
    NRipSourceSize negative(bad.get(), nullptr);
    EXPECT_EQ(negative.Refactor(0, &scope), -1);
    EXPECT_EQ(handler.reports.size(), 1u);
    handler.reports.clear();

    // A reference that no provider knows stays, and is not checked.
    std::unique_ptr<NXML> unknown(makeXML("<SourceSize h=\"${nope}\"/>"));
    NRipSourceSize later(unknown.get(), nullptr);
    EXPECT_EQ(later.Refactor(0, &scope), 0);
    EXPECT_EQ(attribute(later, "h", 1), "${nope}");
}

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
