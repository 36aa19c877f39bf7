// NRipJobSourcesTest.cpp (qorRipEngine tests)
// The job's source references: providers, the cached objects by Id and by file, the validity of
// an Id, and the resolver of a file named inside a source.

#include "ImageSourcesTestSupport.h"
#include "JobModelTestSupport.h"
#include "NRImageCallback.h"
#include "NRUrl.h"
#include "NRipJob.h"
#include "NRipVariables.h"
#include "QorVImage.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Builds jobs straight from parsed XML and prepares just as much of them as the resolver and the
// lookups need, so most tests can name images that do not exist.
class NRipJobSourcesTest : public ImageSourcesTest
{
protected:
    // A job loaded from text with the test's folder, or without folder.
    std::unique_ptr<NRipJob> job(const std::string& text, bool withFolder = true,
                                 NRipSourceHandlerFn host = nullptr, void* hostData = nullptr)
    {
        // The parsed tree is freed when this function returns while the job lives on, so the job
        // must not depend on it after its construction.
        std::unique_ptr<NXML> data(makeXML(text));
        // An empty path stands for a job without a folder, for which the resolver has nothing to
        // search.
        NPath where = withFolder ? NPath(folder + "/") : NPath();
        return std::make_unique<NRipJob>(data.get(), where, nullptr, host, hostData);
    }
    // Working copies of the sources and the variable sets, as the refactor pass leaves them,
    // without resolving any file.
    static void workingCopies(NRipJob& j)
    {
        // The qualified name calls the base version even where a source overrides it. That makes
        // the working copy but skips the override, which would fail on a missing file.
        for (auto it = j.SourcesAddr()->Begin(); it != j.SourcesAddr()->End(); ++it)
            (*it)->NRipBaseObject::Refactor(0, nullptr);
        // The sets need a copy too, because whether a source is valid can depend on a set named by
        // its SetID.
        NRipVariables* variables = j.PrintSchemeAddr()->VariablesAddr();
        for (auto set = variables->BeginSet(); set != variables->EndSet(); ++set)
            (*set)->NRipBaseObject::Refactor(0, nullptr);
    }
    // The reference is passed both as name and as path. `text` starts as null, so an empty answer
    // means that the resolver returned none.
    static std::string resolved(NRipJob& j, const char* path, int& result)
    {
        char* text = nullptr;
        result = NRipJob::ResolveSource(path, path, &text, &j);
        std::string answer = text ? text : "";
        // The text is a malloc block that belongs to the caller, so it is copied first and then
        // released with free. Freeing null does nothing.
        std::free(text);
        return answer;
    }
    // The ASSERT leaves only this helper and not the test that called it. The test is marked as
    // failed but runs on.
    void makeFolder(const std::string& relative) { ASSERT_EQ(mkdir(path(relative).c_str(), 0700), 0); }
};

// The tests compare only the addresses of the two providers. Their different results keep the
// bodies distinct, so a linker that merges equal functions cannot give both the same address.
int providerA(int*, int*, int*, int*, int*, double*, double*, void*, void*, unsigned long, void*)
{
    return 1;
}
int providerB(int*, int*, int*, int*, int*, double*, double*, void*, void*, unsigned long, void*)
{
    return 2;
}

// The host's resolver, driven by a small script.
struct HostScript
{
    // The return value handed to the resolver. It is independent of `text`, so a host can also
    // claim success without giving an answer.
    int result;
    const char* text;           // copied into a malloc'ed block when not null
    std::string askedName;
    std::string askedPath;
};

int hostResolver(const char* name, const char* path, char** result, void* data)
{
    // The pointer given to the job at its construction comes back here, so the script must live as
    // long as the job.
    auto* script = static_cast<HostScript*>(data);
    script->askedName = name;
    script->askedPath = path;
    // Without a text the output argument is not written at all, and the resolver has to cope with
    // that.
    if (script->text)
        *result = strdup(script->text);
    return script->result;
}

} // namespace

TEST_F(NRipJobSourcesTest, ProvidersAreKeyedWithoutCase)
{
    NRipJob j;
    NString feed("Feed"), upper("FEED"), lower("feed"), other("other");
    int a = 0, b = 0;
    j.AddSourceProvider(feed, providerA, &a);
    // "FEED" is the same key as "Feed", so this replaces the first entry together with its data
    // instead of adding a second one.
    j.AddSourceProvider(upper, providerB, &b);
    NRImageProviderFn fn = nullptr;
    void* data = nullptr;
    ASSERT_TRUE(j.GetSourceProvider(lower, fn, &data));
    EXPECT_EQ(fn, &providerB);
    EXPECT_EQ(data, &b);
    // A failed lookup returns false and leaves both output arguments as they were.
    EXPECT_FALSE(j.GetSourceProvider(other, fn, &data));
    EXPECT_EQ(fn, &providerB);          // untouched
}

TEST_F(NRipJobSourcesTest, ValidSourceById)
{
    // Source 2 has an empty URL and source 5 none, so neither is valid. Source 3 names the set
    // "seven", which matches "SEVEN" without regard to case, while source 4 names a set that does
    // not exist.
    auto j = job("<Job><Sources><Source Id=\"1\" URL=\"/a.tif\"/><Source Id=\"2\" URL=\"\"/>"
                 "<Source Id=\"3\" URL=\"/c.tif\" SetID=\"seven\"/>"
                 "<Source Id=\"4\" URL=\"/d.tif\" SetID=\"9\"/><Source Id=\"5\"/></Sources>"
                 "<Variables><Set Id=\"SEVEN\"/></Variables></Job>");
    // Before the refactor no source has a working copy: nothing is declared.
    EXPECT_TRUE(j->ValidSourcebyID(NString("2")));
    workingCopies(*j);
    struct Case { const char* id; bool valid; };
    // An Id that no source declares, such as 99, counts as valid. Only a declared source can be
    // found wanting.
    const Case cases[] = {
        {"1", true}, {"2", false}, {"3", true}, {"4", false}, {"5", false}, {"99", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(j->ValidSourcebyID(NString(c.id)), c.valid);
    }
}

TEST_F(NRipJobSourcesTest, ResolverFindsTheSourceUrlByFileName)
{
    auto j = job("<Job><Sources><Source Id=\"1\" URL=\"\"/><Source Id=\"2\" URL=\"/data/Silk.tif\"/>"
                 "</Sources></Job>");
    workingCopies(*j);
    int result = 0;
    // The folders differ, so only the last part of the path is compared, and the answer is the
    // full URL of the source. The source with the empty URL before it must be passed over.
    EXPECT_EQ(resolved(*j, "Textures/Silk.tif", result), "/data/Silk.tif");
    // An answer found by the job itself returns its length plus 5, here 14 + 5 = 19, and a miss
    // returns -1.
    EXPECT_EQ(result, static_cast<int>(strlen("/data/Silk.tif")) + 5);
    // The file name compares byte for byte among the sources.
    EXPECT_EQ(resolved(*j, "Textures/silk.tif", result), "");
    EXPECT_EQ(result, -1);

    char* text = nullptr;
    // Without a job there is nothing to search, and the output argument stays untouched.
    EXPECT_EQ(NRipJob::ResolveSource("a.tif", "a.tif", &text, nullptr), -1);
    EXPECT_EQ(text, nullptr);
}

TEST_F(NRipJobSourcesTest, ResolverSearchesTheJobFolderInSortedOrder)
{
    // The folders are made in the order b, a, so an answer from a/ cannot be due to the order of
    // creation.
    makeFolder("b");
    makeFolder("b/deeper");
    makeFolder("a");
    writeFile(path("b/deeper/SILK.TIF"), "x");
    writeFile(path("a/silk.Tif"), "x");
    writeFile(path("b/Other.tif"), "x");
    // A link back to the job folder is never entered.
    ASSERT_EQ(symlink(folder.c_str(), path("b/loop").c_str()), 0);
    auto j = job("<Job><Sources><Source Id=\"1\" URL=\"/data/Cotton.tif\"/></Sources></Job>");
    workingCopies(*j);

    int result = 0;
    const std::string first = path("a/silk.Tif");
    // Both a/silk.Tif and b/deeper/SILK.TIF match, as case is ignored on disk, unlike among the
    // sources. Folder a sorts before b, and the answer keeps the spelling of the file itself.
    EXPECT_EQ(resolved(*j, "Textures/Silk.tif", result), first);
    EXPECT_EQ(result, static_cast<int>(first.size()) + 5);
    EXPECT_EQ(resolved(*j, "other.TIF", result), path("b/Other.tif"));
    EXPECT_EQ(resolved(*j, "missing.tif", result), "");
    EXPECT_EQ(result, -1);
    // Without a host a miss shows only in the result and is not reported.
    EXPECT_TRUE(handler.reports.empty());

    // A job built from text has no folder: the current folder is not searched.
    char* previous = getcwd(nullptr, 0);
    ASSERT_NE(previous, nullptr);
    // The current folder now contains b/Other.tif, so a search that took an empty folder for the
    // current one would find it.
    ASSERT_EQ(chdir(folder.c_str()), 0);
    auto noFolder = job("<Job/>", false);
    EXPECT_EQ(resolved(*noFolder, "other.tif", result), "");
    EXPECT_EQ(result, -1);
    // The current folder belongs to the whole process. The checks before this line are EXPECTs, so
    // a failure among them does not skip the way back.
    EXPECT_EQ(chdir(previous), 0);
    free(previous);
}

// Files and folders of one folder come in one sorted order; a linked file counts under its own
// name, while folder links and dangling links lead nowhere.
TEST_F(NRipJobSourcesTest, ResolverWalksFilesAndFoldersInOneOrder)
{
    makeFolder("m");
    makeFolder("z");
    makeFolder("l");
    makeFolder("x");
    // The sorted entries put folder m before the file silk.TIF and folder z after it. The expected
    // m/Silk.tif therefore shows that files are not taken ahead of folders.
    writeFile(path("m/Silk.tif"), "x");
    writeFile(path("silk.TIF"), "x");
    writeFile(path("z/SILK.tif"), "x");
    writeFile(path("x/target.bin"), "x");
    // The link bears the searched name and its target another one, so Wool.tif is found under the
    // link's own path.
    ASSERT_EQ(symlink(path("x/target.bin").c_str(), path("l/Wool.tif").c_str()), 0);
    ASSERT_EQ(symlink(path("x/none.bin").c_str(), path("l/Cashmere.tif").c_str()), 0);
    // This folder lies beside the test's folder and not in it, so the test has to remove it
    // itself. Linen.tif can be reached only through the folder link and must not be found.
    const std::string outside = folder + "-outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    writeFile(outside + "/Linen.tif", "x");
    ASSERT_EQ(symlink(outside.c_str(), path("linked").c_str()), 0);
    auto j = job("<Job><Sources><Source Id=\"1\" URL=\"/data/Cotton.tif\"/></Sources></Job>");
    workingCopies(*j);

    const struct
    {
        const char* reference;
        std::string expected;
    } cases[] = {
        {"Silk.tif", path("m/Silk.tif")},
        {"in/WOOL.TIF", path("l/Wool.tif")},
        {"Cashmere.tif", ""},
        {"Linen.tif", ""},
        {"target.bin", path("x/target.bin")},
    };
    for (const auto& c : cases) {
        int result = 0;
        EXPECT_EQ(resolved(*j, c.reference, result), c.expected) << c.reference;
        EXPECT_EQ(result, c.expected.empty() ? -1 : static_cast<int>(c.expected.size()) + 5)
            << c.reference;
    }
    EXPECT_TRUE(handler.reports.empty());
    // The file goes first, because rmdir removes only empty folders.
    std::remove((outside + "/Linen.tif").c_str());
    rmdir(outside.c_str());
}

TEST_F(NRipJobSourcesTest, ResolverAsksTheHostLast)
{
    // The script is declared before the job that holds its address, so it is destroyed after it.
    HostScript refuse{-1, nullptr, "", ""};
    auto refused = job("<Job/>", true, hostResolver, &refuse);
    int result = 0;
    EXPECT_EQ(resolved(*refused, "/far/away/Wool.tif", result), "");
    EXPECT_EQ(result, -1);
    // The host gets the bare file name and the full reference as two separate arguments.
    EXPECT_EQ(refuse.askedName, "Wool.tif");
    EXPECT_EQ(refuse.askedPath, "/far/away/Wool.tif");
    ASSERT_EQ(handler.reports.size(), 1u);
    // A refusal by the host is reported with the full reference. The silent host below also gives
    // -1, but without a report, as the empty list at the end shows.
    EXPECT_EQ(handler.reports[0], "128 /far/away/Wool.tif");
    handler.reports.clear();

    HostScript silent{0, nullptr, "", ""};
    auto nothing = job("<Job/>", true, hostResolver, &silent);
    EXPECT_EQ(resolved(*nothing, "Wool.tif", result), "");
    EXPECT_EQ(result, -1);

    // The host's text passes to the caller, who frees it.
    HostScript answer{0, "/host/Wool.tif", "", ""};
    auto answered = job("<Job/>", true, hostResolver, &answer);
    EXPECT_EQ(resolved(*answered, "Wool.tif", result), "/host/Wool.tif");
    // An answer of the host returns its plain length, 14 here, without the 5 that is added for one
    // found by the job.
    EXPECT_EQ(result, static_cast<int>(strlen("/host/Wool.tif")));
    EXPECT_TRUE(handler.reports.empty());
}

TEST_F(NRipJobSourcesTest, ResolverRefusesASourceWithoutId)
{
    // The file name matches, so the source is found first and refused only then for its missing
    // Id.
    auto j = job("<Job><Sources><Source URL=\"/data/Silk.tif\"/></Sources></Job>");
    workingCopies(*j);
    int result = 0;
    EXPECT_EQ(resolved(*j, "Silk.tif", result), "");
    EXPECT_EQ(result, -1);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0], "0 Source ID not found");
    handler.reports.clear();
}

TEST_F(NRipJobSourcesTest, CachedObjectsByIdAndByFile)
{
    // The two images differ in size and in bands, so 16 pixels of width or 1 band is enough to
    // tell which one a lookup returned.
    saveImage(patternImage(16, 8, 3, 72), path("a.tif"), "tiffsave", nullptr);
    saveImage(patternImage(4, 4, 1, 72, VIPS_INTERPRETATION_B_W), path("b.tif"), "tiffsave",
              nullptr);
    auto j = job("<Job><Sources><Source Id=\"A\" URL=\"" + path("a.tif") + "\"/>"
                 "<Source Id=\"B\" URL=\"" + path("b.tif") + "\"/>"
                 "<Source Id=\"F\" Provider=\"feed\"/></Sources>"
                 "<Output><ResolutionX>300</ResolutionX><ResolutionUnits>dpi</ResolutionUnits>"
                 "</Output></Job>");
    NString feed("Feed");
    int feedData = 0;
    // The provider must be registered before the cache starts, because that is when the source "F"
    // is turned into an object that uses it. "Feed" and "feed" are the same key.
    j->AddSourceProvider(feed, providerA, &feedData);
    // As the job's refactor pass will: the output and the sources, then the cache.
    ASSERT_EQ(j->OutputAddr()->Refactor(0, nullptr), 0);
    ASSERT_EQ(j->SourcesAddr()->Refactor(0, nullptr), 0);
    ASSERT_EQ(j->CacheAddr()->Start(j->SourcesAddr(), 0, 0, nullptr), 0);
    EXPECT_EQ(j->OutputResolutionX(), 300.0);
    // The cache finds the job above it and takes the host's provider from it.
    auto* fed = dynamic_cast<NRImageCallback*>(j->GetSourceObjectByID(NString("f")));
    ASSERT_NE(fed, nullptr);
    EXPECT_EQ(fed->GetProviderFunction(), &providerA);

    ASSERT_NE(j->GetSourceObjectByID(NString("a")), nullptr);
    EXPECT_EQ(j->GetSourceObjectByID(NString("C")), nullptr);
    NPath file;
    ASSERT_TRUE(j->GetSourceURLbyID(NString("b"), file));
    EXPECT_EQ(file.Data(), path("b.tif"));
    // Ids are matched without case, but the answer has the spelling of the job: asked for as "b",
    // it comes back as "B".
    EXPECT_EQ(j->GetSourceIDbyURL(file).Data(), "B");
    EXPECT_EQ(j->GetSourceObjectByURL(file), j->GetSourceObjectByID(NString("B")));
    // File paths, unlike Ids, are compared with case, so this spelling finds neither an Id nor an
    // object.
    NPath otherCase(path("B.TIF"));
    EXPECT_TRUE(j->GetSourceIDbyURL(otherCase).Empty());
    EXPECT_EQ(j->GetSourceObjectByURL(otherCase), nullptr);

    QorVImage image;
    ASSERT_TRUE(j->GetSourceImagebyID(NString("a"), image));
    EXPECT_EQ(image.Xsize(), 16);
    QorVImage byFile;
    ASSERT_TRUE(j->GetSourceImagebyURL(file, byFile));
    EXPECT_EQ(byFile.Bands(), 1);
    QorVImage scoped;
    ASSERT_TRUE(j->SourceImagebyID(NString("A"), scoped, nullptr));
    EXPECT_EQ(scoped.Ysize(), 8);
    QorVImage missing;
    // All three ways to an image return false for an unknown Id or path.
    EXPECT_FALSE(j->GetSourceImagebyID(NString("C"), missing));
    EXPECT_FALSE(j->SourceImagebyID(NString("C"), missing, nullptr));
    EXPECT_FALSE(j->GetSourceImagebyURL(otherCase, missing));

    EXPECT_EQ(j->GetSourceTypeById(NString("A")), NRUrl::GetThisClass());
    NString data;
    // A source given by URL carries no data of its own, so there is neither data nor an encoding
    // to return.
    EXPECT_EQ(j->GetSourceDataById(NString("A"), data), -1);
    EXPECT_TRUE(j->GetSourceDataEncodingById(NString("A")).Empty());
    EXPECT_EQ(j->Abort(), 0);
}
