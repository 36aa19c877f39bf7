// NRipWorkingPathTest.cpp (qorRipEngine tests)
// One working path: its URL made absolute, with the scope's variables replaced first.

#include "NRipWorkingPath.h"

#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipVariable.h"
#include "NRipVariables.h"
#include "SettingsTestSupport.h"

namespace {

// Checks that a path's URL becomes absolute at Refactor: variables in scope are replaced first,
// then a relative result is put behind a base folder. The helper loads one path, refactors it and
// returns the resolved URL, or a marker when a step fails.
class NRipWorkingPathTest : public JobModelTest
{
};

std::string refactored(const std::string& url, NRipBasePtrArray* scope)
{
    NPath folder("/print/schemes/");
    NRipWorkingPath path(folder, nullptr);
    if (load(path, "<Path var=\"$V\" URL=\"" + url + "\"/>") != 0)
        return "<load failed>";
    const int result = path.Refactor(0, scope);
    return result == 0 ? attribute(path, "URL", 1) : "<" + std::to_string(result) + ">";
}

} // namespace

TEST_F(NRipWorkingPathTest, UrlBecomesAbsolute)
{
    NPath varsFolder("/vars/");
    NRipVariables variables(varsFolder, "Variables", nullptr);
    ASSERT_EQ(load(variables, "<Variables><Variable name=\"sub\" value=\"images\"/>"
                              "<Variable name=\"none\" value=\"\"/>"
                              "<Variable name=\"abs\" value=\"/data\"/></Variables>"),
              0);
    NRipBasePtrArray scope;
    // The variables are declared before the scope, so they outlive the pointer it holds.
    scope.push_back(new NRipBaseDirectPtr(&variables));

    struct Case { const char* url; const char* expected; };
    // "${sub}/x" becomes "images/x", still relative, and goes under /vars/. "${abs}/x" becomes
    // "/data/x", which is absolute and gets no base.
    const Case cases[] = {
        {"", ""},
        {"jobs", "/print/schemes/jobs"},
        {"/abs/folder/", "/abs/folder/"},
        {"SystemProfilesFolder", "SystemProfilesFolder"},
        {"${sub}/x", "/vars/images/x"},      // the variables' folder is the base
        {"${abs}/x", "/data/x"},
        {"${none}", ""},
        {"${unknown}/x", "/x"},               // unknown names become empty
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(refactored(c.url, &scope), c.expected);
    }
    // Without a scope nothing is replaced, so the reference stays as a relative name under the
    // path's own folder.
    EXPECT_EQ(refactored("${sub}", nullptr), "/print/schemes/${sub}");
}

TEST_F(NRipWorkingPathTest, CopiesKeepTheFolder)
{
    NPath folder("/f/");
    NRipWorkingPath path(folder, nullptr);
    ASSERT_EQ(load(path, "<Path var=\"$V\" URL=\"u\"/>"), 0);
    NRipWorkingPath copy(path, nullptr);
    EXPECT_EQ(copy.GetParentURL().Data(), "/f/");
    // Refactoring the copy shows that the folder it took over is really used: "u" becomes "/f/u".
    ASSERT_EQ(copy.Refactor(0, nullptr), 0);
    EXPECT_EQ(attribute(copy, "URL", 1), "/f/u");
}
