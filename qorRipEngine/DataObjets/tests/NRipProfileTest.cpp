// NRipProfileTest.cpp (qorRipEngine tests)
// Profile references: aliases, variables and working paths, the host's resolver, missing
// files and export.

#include "NRipProfile.h"

#include "NLog.h"
#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipSourceUtils.h"
#include "NRipVariable.h"
#include "NRipVariables.h"
#include "NRipWorkingPaths.h"
#include "SettingsTestSupport.h"

#include <lcms2.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

namespace {

// The UTF-8 byte order mark. Both strings handed to the resolver start with it, so a host that
// compares or opens them has to allow for it.
const std::string kBOM = "\xEF\xBB\xBF";

// Returned as a bare pointer from new; the tests pass it straight to PushBack and do not delete it
// themselves.
NRipVariable* profileVariable(const char* name, const char* value)
{
    auto* v = new NRipVariable;
    v->SetAttributeForKey("name", name, 0);
    v->SetAttributeForKey("value", value, 0);
    return v;
}

// An sRGB profile written by lcms2.
std::string writeProfile(const SettingsScratch& scratch, const std::string& relative)
{
    // Writing an empty file first makes sure that the folder exists, as lcms2 overwrites a file
    // but creates no folders.
    const std::string path = scratch.Write(relative, "");
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    EXPECT_TRUE(cmsSaveProfileToFile(profile, path.c_str()));
    cmsCloseProfile(profile);
    return path;
}

// Builds an NRipProfile unless another type is named, as for NRipOutputProfile. The parsed tree is
// freed on return, so the element must not point into it.
template <class T = NRipProfile>
std::unique_ptr<T> profile(const std::string& element, NPath folder,
                           NRipProfileResolver resolver = nullptr, void* data = nullptr,
                           NBaseObject* parent = nullptr)
{
    std::unique_ptr<NXML> xml(makeXML(element));
    return std::make_unique<T>(xml.get(), folder, parent, resolver, data);
}

// Passed to the resolver as its data pointer. The first three fields tell it what to answer, the
// others record what it was called with.
struct ResolverCall
{
    int answer = 0;
    const char* replacement = nullptr;
    // Chooses between a strdup copy, which the engine has to free, and text that stays with the
    // host.
    bool allocate = false;
    int calls = 0;
    std::string reference;
    std::string path;
};

int recordingResolver(const char* reference, const char* path, char** replacement, void* data)
{
    auto* call = static_cast<ResolverCall*>(data);
    ++call->calls;
    call->reference = reference;
    call->path = path;
    // Without a replacement the output pointer is left untouched. The answer tells the engine who
    // owns the text: with 1 it frees the block, with 0 it must not, since the pointer then leads
    // into a string of the test.
    if (call->replacement)
        *replacement =
            call->allocate ? strdup(call->replacement) : const_cast<char*>(call->replacement);
    return call->answer;
}

std::string logText(const std::string& file, const std::string& last)
{
    std::string text;
    // The log text may reach the file late, so it is polled up to 500 times at 10 ms, about five
    // seconds. On timeout the text read so far is returned and the caller's checks fail instead of
    // hanging.
    for (int i = 0; i < 500 && text.find(last) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Opened anew in each round to read the file from its start; while it does not exist yet,
        // the text is simply empty.
        std::ifstream in(file);
        std::stringstream read;
        read << in.rdbuf();
        text = read.str();
    }
    return text;
}

} // namespace

class NRipProfileTest : public JobModelTest
{
protected:
    SettingsScratch scratch;
};

TEST_F(NRipProfileTest, AliasesNeedNoFile)
{
    ResolverCall call;
    NPath out(scratch.Path() + "out/");
    NString name("job");
    // A folder in front of the alias makes no difference: "profiles/@sRGB" is reduced to "@sRGB"
    // in the refactored state.
    for (const char* reference : {"@sRGB", "profiles/@sRGB"}) {
        auto alias = profile("<Profile Filename=\"" + std::string(reference) + "\"/>",
                             NPath(scratch.Path()), recordingResolver, &call);
        EXPECT_EQ(alias->Refactor(0, nullptr), 0) << reference;
        EXPECT_EQ(attribute(*alias, "Filename", 1), "@sRGB") << reference;
        // Exporting an alias succeeds with nothing to copy; the output folder is not even created.
        EXPECT_EQ(alias->Export(out, name, 0, nullptr), 0);
    }
    // The host is not asked about aliases, although a resolver is set.
    EXPECT_EQ(call.calls, 0);
    EXPECT_FALSE(std::filesystem::exists(scratch.Path() + "out"));
}

TEST_F(NRipProfileTest, RelativeReferenceAndMissingFile)
{
    const std::string file = writeProfile(scratch, "job/profiles/rgb.icc");
    auto found = profile<NRipOutputProfile>(
        "<OutputProfile Filename=\"profiles/rgb.icc\" intent=\"perceptual\"/>",
        NPath(scratch.Path() + "job/"));
    ASSERT_EQ(found->Refactor(0, nullptr), 0);
    EXPECT_EQ(attribute(*found, "Filename", 1), file);
    EXPECT_EQ(attribute(*found, "intent", 1), "perceptual");
    // The loaded state keeps the relative reference, so saving does not tie the job to this
    // machine's folders.
    EXPECT_EQ(saved(*found, 0), "<OutputProfile Filename=\"profiles/rgb.icc\" "
                                "intent=\"perceptual\"/>");

    NLog log;
    log.SetName(NString("profiles", 4));
    // Creates the folder that the log is about to write into.
    scratch.Write("logs/keep", "");
    log.SetPath(NPath(scratch.Path() + "logs/"));
    // The global log now points at a local object, so it has to be switched back before this test
    // returns. An ASSERT that failed in between would leave it dangling.
    NLog* previous = NLog::set(&log);
    auto missing =
        profile("<Profile Filename=\"profiles/cmyk.icc\"/>", NPath(scratch.Path() + "job/"));
    EXPECT_EQ(missing->Refactor(0, nullptr), -39);
    // An end marker: once it shows up in the file, the entry logged before it can be expected
    // there too.
    NLog::Fatal("end of test");
    const std::string text = logText(scratch.Path() + "logs/profiles.log", "end of test");
    // Falls back to the default log if none was set before.
    NLog::set(previous ? previous : NLog::defaultLog());
    EXPECT_NE(text.find("FATAL [File: NRipProfile.cpp at: Refactor Line: "), std::string::npos)
        << text;
    EXPECT_NE(text.find("\"Souce file '" + scratch.Path() +
                        "job/profiles/cmyk.icc (profiles/cmyk.icc)' not found.\""),
              std::string::npos)
        << text;
    EXPECT_EQ(handler.reports, std::vector<std::string>{"File not found: " + scratch.Path() +
                                                        "job/profiles/cmyk.icc"});
    handler.reports.clear();
    // Even on failure the refactored state holds the resolved path, which shows where the file was
    // looked for.
    EXPECT_EQ(attribute(*missing, "Filename", 1), scratch.Path() + "job/profiles/cmyk.icc");

    // The element stays refactored: no second check even once the file is there, until it is
    // unrefactored.
    writeProfile(scratch, "job/profiles/cmyk.icc");
    EXPECT_EQ(missing->Refactor(0, nullptr), -39);
    EXPECT_TRUE(handler.reports.empty());
    missing->Unrefactor(0);
    EXPECT_EQ(missing->Refactor(0, nullptr), 0);
}

TEST_F(NRipProfileTest, VariablesAndWorkingPaths)
{
    const std::string fromVars = writeProfile(scratch, "vars/p/v.icc");
    const std::string fromPath = writeProfile(scratch, "icc/w.icc");
    // A decoy with the same relative path under the job folder; without it the test could not tell
    // which folder is preferred.
    writeProfile(scratch, "job/p/v.icc");
    NRipVariables variables("Variables", nullptr);
    variables.PushBack(profileVariable("icc", "p/v.icc"));
    variables.PushBack(profileVariable("srgb", "@sRGB"));
    variables.PushBack(profileVariable("none", ""));
    NPath varsFolder(scratch.Path() + "vars/");
    variables.SetParentURL(varsFolder);
    NRipWorkingPaths paths;
    std::unique_ptr<NXML> pathsXML(makeXML("<WorkingPaths><Path var=\"$IccFolder\" URL=\"" +
                                           scratch.Path() + "icc\"/></WorkingPaths>"));
    ASSERT_EQ(paths.SetData(pathsXML.get()), 0);
    ASSERT_EQ(paths.Refactor(0, nullptr), 0);
    // The wrappers point at the local variables and paths, which are declared earlier and so
    // outlive the scope.
    NRipBasePtrArray scope;
    scope.push_back(new NRipBaseDirectPtr(&variables));
    scope.push_back(new NRipBaseDirectPtr(&paths));
    NPath job(scratch.Path() + "job/");

    // The variable set's folder wins over the element's own.
    auto viaVariable = profile("<Profile Filename=\"${icc}\"/>", job);
    // "${icc}" becomes "p/v.icc", which is resolved against the variable set's "vars/" folder even
    // though "job/p/v.icc" exists as well.
    ASSERT_EQ(viaVariable->Refactor(0, &scope), 0);
    EXPECT_EQ(attribute(*viaVariable, "Filename", 1), fromVars);

    auto viaPath = profile("<Profile Filename=\"$IccFolder/w.icc\"/>", job);
    ASSERT_EQ(viaPath->Refactor(0, &scope), 0);
    EXPECT_EQ(attribute(*viaPath, "Filename", 1), fromPath);

    auto emptied = profile("<Profile Filename=\"${none}\"/>", job);
    // A reference that expands to nothing counts as no profile: the call succeeds, no file is
    // looked for and nothing is reported.
    ASSERT_EQ(emptied->Refactor(0, &scope), 0);
    EXPECT_EQ(attribute(*emptied, "Filename", 1), "");

    // A variable that expands to an alias is a file name, not an alias.
    auto notAlias = profile("<Profile Filename=\"${srgb}\"/>", job);
    // Aliases are recognised in the text as loaded, before expansion. "${srgb}" is not one, so its
    // value "@sRGB" is joined to the "vars/" folder and no such file is found.
    EXPECT_EQ(notAlias->Refactor(0, &scope), -39);
    EXPECT_EQ(attribute(*notAlias, "Filename", 1), scratch.Path() + "vars/@sRGB");
    EXPECT_EQ(handler.reports.size(), 1u);
    handler.reports.clear();
}

TEST_F(NRipProfileTest, HostResolver)
{
    const std::string other = writeProfile(scratch, "other.icc");
    writeProfile(scratch, "a.icc");
    // The first three fields set up the resolver, the last two are the expected result and the
    // refactored "Filename".
    struct Case
    {
        int answer;
        const char* replacement;
        bool allocate;
        int result;
        std::string filename;
    };
    const Case cases[] = {
        {-1, nullptr, false, -39, "a.icc"},               // refused although it exists
        {0, nullptr, false, 0, scratch.Path() + "a.icc"}, // no answer: the path found
        {0, other.c_str(), false, 0, other},              // the host keeps its text
        {1, other.c_str(), true, 0, other},               // released here (ASan sees leaks)
    };
    // A negative answer refuses the file, and "Filename" then stays as loaded, unlike a file that
    // is missing on disk, whose full path is stored. With an answer of 0 or 1 a replacement, if
    // given, takes the place of the path found.
    for (const Case& c : cases) {
        ResolverCall call;
        call.answer = c.answer;
        call.replacement = c.replacement;
        call.allocate = c.allocate;
        auto element = profile("<Profile Filename=\"a.icc\"/>", NPath(scratch.Path()),
                               recordingResolver, &call);
        EXPECT_EQ(element->Refactor(0, nullptr), c.result) << c.answer;
        EXPECT_EQ(attribute(*element, "Filename", 1), c.filename) << c.answer;
        // The resolver gets the reference as written and the path already resolved, so it can
        // decide on either.
        EXPECT_EQ(call.reference, kBOM + "a.icc");
        EXPECT_EQ(call.path, kBOM + scratch.Path() + "a.icc");
    }
    // The refused case is the one that reports, and it names the full path although "Filename"
    // kept the short one.
    EXPECT_EQ(handler.reports,
              std::vector<std::string>{"File not found: " + scratch.Path() + "a.icc"});
    handler.reports.clear();
}

TEST_F(NRipProfileTest, OutputProfileUnrefactorsItsParent)
{
    NRipBaseObject output("Output", nullptr);
    std::unique_ptr<NXML> outputXML(makeXML("<Output/>"));
    ASSERT_EQ(output.SetData(outputXML.get()), 0);
    ASSERT_EQ(output.Refactor(0, nullptr), 0);
    auto outputProfile = profile<NRipOutputProfile>(
        "<OutputProfile Filename=\"@sRGB\"/>", NPath(scratch.Path()), nullptr, nullptr, &output);
    EXPECT_EQ(outputProfile->MainKey(), "OutputProfile");
    ASSERT_EQ(outputProfile->Refactor(0, nullptr), 0);
    // The call is passed on to the parent, so the enclosing output loses its refactored state
    // together with the profile.
    outputProfile->Unrefactor(0);
    EXPECT_EQ(output.GetData(1), nullptr);
    EXPECT_EQ(saved(*outputProfile, 1), "<null>");

    // A working profile drops its own copy only.
    ASSERT_EQ(output.Refactor(0, nullptr), 0);
    auto working =
        profile("<Profile Filename=\"@sRGB\"/>", NPath(scratch.Path()), nullptr, nullptr, &output);
    ASSERT_EQ(working->Refactor(0, nullptr), 0);
    working->Unrefactor(0);
    EXPECT_EQ(saved(*working, 1), "<null>");
    EXPECT_EQ(saved(output, 1), "<Output/>");
}

TEST_F(NRipProfileTest, ExportCopiesTheFileAndRewritesTheReference)
{
    writeProfile(scratch, "job/rgb.icc");
    auto element = profile("<Profile Filename=\"rgb.icc\"/>", NPath(scratch.Path() + "job/"));
    ASSERT_EQ(element->Refactor(0, nullptr), 0);
    NPath out(scratch.Path() + "out/");
    NString name("job");
    // With this flag the export also changes the loaded reference, so that a job saved afterwards
    // names the copied file.
    ASSERT_EQ(element->Export(out, name, kExportRewriteReference, nullptr), 0);
    const std::string written = attribute(*element, "Filename", 0);
    EXPECT_NE(written, "<none>");
    // The new reference may be relative to the output folder or a full path; the check below
    // accepts both.
    NPath copied(NPath(scratch.Path() + "out/"), written);
    EXPECT_TRUE(std::filesystem::exists(copied.Data(4)) || std::filesystem::exists(written))
        << written;

    // Copying an element carries its refactored state along. That state still names the original
    // file, as the export rewrote the loaded one.
    NRipProfile copy(*element, nullptr);
    EXPECT_EQ(attribute(copy, "Filename", 1), scratch.Path() + "job/rgb.icc");
}
