// NRipBaseObjectSpellingTest.cpp (qorRipEngine tests)
// Attribute names match without case: what a refactor, an unrefactor or a merge writes takes
// the place of the attribute as loaded, whatever its spelling, so an element never holds two
// spellings of one attribute.

#include "NRipBaseObject.h"

#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipInkset.h"
#include "NRipProfile.h"
#include "NRipRapportInfo.h"
#include "NRipSettings.h"
#include "NRipSource.h"
#include "NRipVariable.h"
#include "NRipVariables.h"
#include "NRipWorkingPath.h"
#include "NRipWorkingPaths.h"
#include "SettingsTestSupport.h"

#include <functional>
#include <memory>
#include <strings.h>

namespace {

// Loads elements whose attributes are written in unusual letter case, runs the pass that rewrites
// them, and checks two things on the result: the new value is found under the usual name, and no
// name occurs twice in different case. The second check is needed because a lookup without case
// returns just one of two spellings and could hide a stale one. The passes that deal with files
// work on a scratch folder, and variables and working paths reach them through a shared scope.
class NRipBaseObjectSpellingTest : public JobModelTest
{
protected:
    SettingsScratch scratch;
};

// The first attribute name of the root of container `which` that another one repeats without
// regard to case, or empty.
std::string repeatedName(NRipBaseObject& element, int which)
{
    // GetData gives the caller a container to delete, so it is held by a smart pointer while its
    // attributes are read.
    std::unique_ptr<NDataContainer> data(element.GetData(which));
    const auto* attributes = data ? data->GetMainAttributesPtr() : nullptr;
    if (!attributes)
        return "<no container>";
    // Every pair of attributes is compared once, the second always standing after the first. For
    // Name, value, name the result is "Name".
    for (auto a = attributes->begin(); a != attributes->end(); ++a)
        for (auto b = std::next(a); b != attributes->end(); ++b)
            if (strcasecmp(a->name.c_str(), b->name.c_str()) == 0)
                return a->name;
    return std::string();
}

NRipVariable* variable(const char* name, const char* value)
{
    // Both attributes go into container 0, as if the variable had been loaded. The caller passes
    // the new object on to a variable set.
    auto* v = new NRipVariable;
    v->SetAttributeForKey("name", name, 0);
    v->SetAttributeForKey("value", value, 0);
    return v;
}

} // namespace

TEST_F(NRipBaseObjectSpellingTest, WritesKeepTheLoadedSpelling)
{
    const std::string folder = scratch.Path();
    // The files and the folder are made first, because the rows below expect their full paths as
    // results.
    scratch.Write("p.icc");
    scratch.Write("a.tif");
    scratch.Write("A/q.tif");
    scratch.Folder("inks");
    NPath base(folder);

    NRipVariables variables("Variables", nullptr);
    variables.PushBack(variable("where", (folder + "A").c_str()));
    NRipWorkingPaths paths(base, nullptr);
    ASSERT_EQ(load(paths, "<WorkingPaths><Path var=\"$A\" url=\"${where}\"/></WorkingPaths>"), 0);
    NRipBasePtrArray scope;
    scope.push_back(new NRipBaseDirectPtr(&variables));
    // The order counts: the working paths are refactored with the variables alone in scope, which
    // turns "${where}" into the folder A. They join the scope afterwards, so that later rows can
    // resolve "$A/q.tif" through them to A/q.tif in the scratch folder.
    ASSERT_EQ(paths.Refactor(0, &scope), 0);
    scope.push_back(new NRipBaseDirectPtr(&paths));

    using Make = std::function<std::unique_ptr<NRipBaseObject>()>;
    // Each row loads an element written in other letter cases and runs the pass that writes.
    struct Case
    {
        const char* what;
        Make run;
        int which;                    // the container written
        const char* attribute;        // read without regard to case
        std::string expected;
    };
    const Case cases[] = {
        {"variables merged with a ticket's",
         [&] {
             auto own = std::make_unique<NRipVariables>("Variables", nullptr);
             load(*own, "<Variables><Variable Name=\"x\" Value=\"old\"/></Variables>");
             NRipVariables ticket("Variables", nullptr);
             load(ticket, "<Variables><Variable name=\"x\" value=\"new\"/></Variables>");
             // The ticket's variable matches by name although the own one spells its attributes
             // Name and Value. The merged value must land in the existing Value attribute.
             own->Merge(ticket);
             // The set is local to this row, so its variable is copied out before the set goes
             // away. An empty set gives null, which the loop below reports as a failure.
             return std::unique_ptr<NRipBaseObject>((*own)[0] ? new NRipVariable(*(*own)[0],
                                                                                 nullptr)
                                                              : nullptr);
         },
         0, "value", "new"},
        {"variable resolved through a working path",
         [&] {
             auto v = std::make_unique<NRipVariable>();
             load(*v, "<Variable Name=\"q\" Value=\"$A/q.tif\"/>");
             v->Refactor(0, &scope);
             return std::unique_ptr<NRipBaseObject>(std::move(v));
         },
         1, "value", folder + "A/q.tif"},
        {"working path's URL",
         [&] {
             NRipBaseObject* path = paths[0];
             // The path belongs to the set, so a clone is returned for the loop to own and delete.
             auto copy = std::make_unique<NRipBaseObject>("Path", nullptr);
             copy->Clone(*path);
             return copy;
         },
         1, "URL", folder + "A"},
        {"profile's file",
         [&] {
             std::unique_ptr<NXML> xml(makeXML("<Profile filename=\"p.icc\"/>"));
             auto profile =
                 std::make_unique<NRipProfile>(xml.get(), base, nullptr, nullptr, nullptr);
             profile->Refactor(0, &scope);
             return std::unique_ptr<NRipBaseObject>(std::move(profile));
         },
         1, "Filename", folder + "p.icc"},
        {"settings folder",
         [&] {
             std::unique_ptr<NXML> xml(makeXML("<RipSettings foldername=\"inks\"/>"));
             auto settings = std::make_unique<NRipSettings>(xml.get(), base, nullptr);
             // The folder name in the working copy becomes a full path with a closing slash:
             // "inks" ends as "inks/" below the scratch folder.
             settings->Refactor(0, &scope);
             return std::unique_ptr<NRipBaseObject>(std::move(settings));
         },
         1, "Foldername", folder + "inks/"},
        {"ink set unrefactored",
         [&] {
             auto inks = std::make_unique<NRipInkset>();
             load(*inks, "<InkSet numchannels=\"4\"/>");
             inks->Refactor(0, nullptr);
             // The working copy is gone after this call, so the row looks at container 0, where
             // numchannels must still be the one spelling.
             inks->Unrefactor(0);
             return std::unique_ptr<NRipBaseObject>(std::move(inks));
         },
         0, "NumChannels", "4"},
        {"source's URL",
         [&] {
             std::unique_ptr<NXML> xml(makeXML("<Source Id=\"1\" url=\"a.tif\"/>"));
             auto source = std::make_unique<NRipSource>(xml.get(), base, nullptr, nullptr, nullptr);
             source->Refactor(0, &scope);
             return std::unique_ptr<NRipBaseObject>(std::move(source));
         },
         1, "URL", folder + "a.tif"},
        {"repeat description",
         [&] {
             std::unique_ptr<NXML> xml(makeXML("<RapportInfo Direction=\"V\" DEFAULT=\"x\"/>"));
             auto info = std::make_unique<NRipRapportInfo>(xml.get(), nullptr);
             // The direction is rewritten in the working copy, from the loaded "V" to "0", under
             // the name that was loaded as "Direction".
             info->Refactor(0, nullptr);
             return std::unique_ptr<NRipBaseObject>(std::move(info));
         },
         1, "direction", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<NRipBaseObject> element = c.run();
        ASSERT_TRUE(element);
        EXPECT_EQ(attribute(*element, c.attribute, c.which), c.expected);
        // On a failure the whole container is printed, so both spellings can be seen.
        EXPECT_EQ(repeatedName(*element, c.which), "") << saved(*element, c.which);
    }
    // The streamed message is evaluated on failure alone, so front() is not called on an empty
    // list.
    EXPECT_TRUE(handler.reports.empty()) << handler.reports.front();
}

// A working path whose URL was written in another case still resolves once refactored.
TEST_F(NRipBaseObjectSpellingTest, WorkingPathWrittenInLowerCaseResolves)
{
    const std::string file = scratch.Write("A/q.tif");
    NRipVariables variables("Variables", nullptr);
    variables.PushBack(variable("where", (scratch.Path() + "A").c_str()));
    NRipBasePtrArray scope;
    scope.push_back(new NRipBaseDirectPtr(&variables));
    NPath base(scratch.Path());
    NRipWorkingPaths paths(base, nullptr);
    ASSERT_EQ(load(paths, "<WorkingPaths><Path var=\"$A\" url=\"${where}\"/></WorkingPaths>"), 0);
    ASSERT_EQ(paths.Refactor(0, &scope), 0);
    NString text("$A/q.tif", 4);
    // Resolve rewrites the text in place and returns 0 when it succeeds. The expected result is
    // the full path that scratch.Write returned for the file.
    EXPECT_EQ(paths.Resolve(&text, 0), 0);
    EXPECT_EQ(text.Data(), file);
}
