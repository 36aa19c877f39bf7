// NRipVariableTest.cpp (qorRipEngine tests)
// One variable: its working copy resolves a value that begins with a working-path variable.

#include "NRipVariable.h"

#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipVariables.h"
#include "NRipWorkingPaths.h"
#include "SettingsTestSupport.h"

namespace {

class NRipVariableTest : public JobModelTest
{
};

} // namespace

TEST_F(NRipVariableTest, RefactorResolvesWorkingPaths)
{
    SettingsScratch scratch;
    const std::string file = scratch.Write("a.tif");
    NPath folder(scratch.Path());
    NRipWorkingPaths paths(folder, nullptr);
    ASSERT_EQ(paths.Refactor(0, nullptr), 0);
    NRipBasePtrArray scope;
    scope.push_back(new NRipBaseDirectPtr(&paths));

    NRipVariables variables("Variables", nullptr);
    ASSERT_EQ(load(variables, "<Variables><Variable name=\"pic\" value=\"$JobsFolder/a.tif\"/>"
                              "<Variable name=\"gone\" value=\"$JobsFolder/b.tif\"/>"
                              "<Variable name=\"plain\" value=\"text\"/></Variables>"),
              0);
    ASSERT_EQ(variables.Refactor(0, &scope), 0);

    NRipVariable* pic = variables[0];
    EXPECT_EQ(attribute(*pic, "value", 1), file);
    EXPECT_EQ(attribute(*pic, "value", 0), "$JobsFolder/a.tif");
    EXPECT_EQ(attribute(*variables[1], "value", 1), "$JobsFolder/b.tif");
    EXPECT_EQ(attribute(*variables[2], "value", 1), "text");

    // References in texts read the value as written; the resolved one is read by name.
    std::string text = "${pic}";
    EXPECT_EQ(variables.ReplaceStringVariables(&text, -1, 0), 0);
    EXPECT_EQ(text, "$JobsFolder/a.tif");
    NString name("PIC", 4);
    NString value;
    ASSERT_TRUE(variables.ValueVariable(name, value, 1));
    EXPECT_EQ(value.Data(), file);
}
