// NRipSourceTest.cpp (qorRipEngine tests)
// One source: URL resolution at refactor, the host's resolver, copies of network files, inline
// content and export.

#include "NRipSource.h"

#include "JobModelTestSupport.h"
#include "NLog.h"
#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipVariable.h"
#include "NRipVariables.h"
#include "NRipWorkingPaths.h"
#include "NVolume.h"
#include "SourceTestSupport.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace {

std::string sourceAttribute(NRipBaseObject& element, const char* key, int which)
{
    NString value;
    return element.AttributeForKey(key, value, which) ? value.Data() : "<none>";
}

NRipVariable* sourceVariable(const char* name, const char* value)
{
    auto* v = new NRipVariable;
    v->SetAttributeForKey("name", name, 0);
    v->SetAttributeForKey("value", value, 0);
    return v;
}

// The attributes are pasted into the tag as they are, so callers pass them already quoted. Folder
// is the base for relative URLs; parent, resolver and its data are null unless a test needs them.
std::unique_ptr<NRipSource> source(const std::string& attributes, NPath folder,
                                   NBaseObject* parent = nullptr,
                                   NRipSourceResolver resolver = nullptr, void* data = nullptr)
{
    std::unique_ptr<NXML> xml(makeXML("<Source Id=\"1\" " + attributes + "/>"));
    return std::make_unique<NRipSource>(xml.get(), folder, parent, resolver, data);
}

// The host's resolvers: each records its call and answers as the test asks.
struct ResolverCall
{
    // Negative refuses the source, 0 lends the replacement, and a positive answer gives it away
    // for the source to free.
    int answer = 0;
    // Null leaves the out parameter untouched, so the source goes on with its own path.
    const char* replacement = nullptr;
    // Must go with a positive answer: what strdup returns has to be freed by the receiver, while a
    // lent string must not be.
    bool allocate = false;
    std::string url;
    std::string path;
};

int recordingResolver(const char* url, const char* path, char** replacement, void* data)
{
    // The data pointer comes back as it was given to the source, so it has to be the address of a
    // ResolverCall.
    auto* call = static_cast<ResolverCall*>(data);
    // Both strings are copied, since nothing here says that they stay valid after the call.
    call->url = url;
    call->path = path;
    if (call->replacement)
        *replacement = call->allocate ? strdup(call->replacement)
                                      : const_cast<char*>(call->replacement);
    return call->answer;
}

// Ignores the path and describes any volume as an AFP network mount, so ordinary scratch files are
// treated as remote ones.
bool afpLookup(const std::string&, NFileSystemType& type)
{
    type.magic = 0x65735546;
    type.name = "fuse.afpfs";
    return true;
}

// The log's text once `last` is in it (the log writes on its own thread).
std::string logText(const std::string& file, const std::string& last)
{
    std::string text;
    // At most 500 waits of 10 ms, about five seconds. If the text never comes, what was read last
    // is returned and the caller's expectation fails instead of the test hanging.
    for (int i = 0; i < 500 && text.find(last) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Opened afresh in each round: the log may not exist yet at first, and a failed open
        // simply reads as empty text.
        std::ifstream in(file);
        std::stringstream read;
        read << in.rdbuf();
        text = read.str();
    }
    return text;
}

} // namespace

// The scratch folder is a member, so each test starts with its own and builds all its paths from
// it.
class NRipSourceTest : public JobModelTest
{
protected:
    ScratchFolder scratch;
};

TEST_F(NRipSourceTest, InlineAndBuiltInSourcesNeedNoFile)
{
    auto inlineSource = source("type=\"XCM\"", NPath(scratch.Path()));
    // Without a URL there is no file to look for, so the refactor succeeds and the export below
    // does not create its folder.
    EXPECT_EQ(inlineSource->Refactor(0, nullptr), 0);
    NPath out(scratch.Path() + "out/");
    NString name("job");
    EXPECT_EQ(inlineSource->Export(out, name, 0, nullptr), 0);
    EXPECT_FALSE(scratch.Exists("out"));

    auto builtIn = source("URL=\"@sRGB\"", NPath(scratch.Path()));
    EXPECT_EQ(builtIn->Refactor(0, nullptr), 0);
    // A name starting with "@" is not joined to the folder or looked up on disk; it is passed on
    // unchanged as Filename.
    EXPECT_EQ(sourceAttribute(*builtIn, "Filename", 1), "@sRGB");
    EXPECT_EQ(builtIn->Export(out, name, 0, nullptr), 0);
}

TEST_F(NRipSourceTest, RelativeURLResolvesAgainstTheJobFolder)
{
    scratch.Write("j1/images/a.tif", "a");
    auto found = source("URL=\"images/a.tif\"", NPath(scratch.Path() + "j1/"));
    ASSERT_EQ(found->Refactor(0, nullptr), 0);
    // Copy 1 gets the full path and copy 0 keeps the written one, which is what an export or a
    // save starts from.
    EXPECT_EQ(sourceAttribute(*found, "URL", 1), scratch.Path() + "j1/images/a.tif");
    EXPECT_EQ(sourceAttribute(*found, "URL", 0), "images/a.tif");

    NLog log;
    log.SetName(NString("sources", 4));
    // Writing any file creates the logs folder, which has to exist before the log is pointed at
    // it.
    scratch.Write("logs/keep", "");
    log.SetPath(NPath(scratch.Path() + "logs/"));
    // The current log is shared state; the former one is kept so that it can be put back.
    NLog* previous = NLog::set(&log);
    auto missing = source("URL=\"images/b.tif\"", NPath(scratch.Path() + "j1/"));
    EXPECT_EQ(missing->Refactor(0, nullptr), -39);
    // A marker written after the message under test: once it shows in the file, the earlier
    // message is there too.
    NLog::Fatal("end of test");
    const std::string text = logText(scratch.Path() + "logs/sources.log", "end of test");
    // `log` is a local object, so it must stop being the current log before this test ends.
    // Without a former log the default one takes over.
    NLog::set(previous ? previous : NLog::defaultLog());
    EXPECT_NE(text.find("FATAL [File: NRipSource.cpp at: Refactor Line: "), std::string::npos) << text;
    EXPECT_NE(text.find("\"Souce file '" + scratch.Path() + "j1/images/b.tif (images/b.tif)' "
                        "not found.\""),
              std::string::npos)
        << text;
    EXPECT_EQ(handler.reports, std::vector<std::string>{"File not found: " + scratch.Path() +
                                                        "j1/images/b.tif"});
    handler.reports.clear();
    // The resolved path is stored even though the file was not found, so the caller can see where
    // it was looked for.
    EXPECT_EQ(sourceAttribute(*missing, "URL", 1), scratch.Path() + "j1/images/b.tif");
}

TEST_F(NRipSourceTest, VariablesAndWorkingPaths)
{
    scratch.Write("vars/pics/v.tif", "v");
    scratch.Write("sources/w.tif", "w");
    NRipVariables variables("Variables", nullptr);
    variables.PushBack(sourceVariable("pic", "pics/v.tif"));
    NPath varsFolder(scratch.Path() + "vars/");
    // The variables live in another folder than the source, so the resolved path tells which of
    // the two was used as base.
    variables.SetParentURL(varsFolder);
    NRipWorkingPaths paths;
    std::unique_ptr<NXML> pathsXML(makeXML("<WorkingPaths><Path var=\"$SourcesFolder\" URL=\"" +
                                           scratch.Path() + "sources\"/></WorkingPaths>"));
    ASSERT_EQ(paths.SetData(pathsXML.get()), 0);
    // The working paths are refactored before they serve as scope, so that their own references
    // and URLs are settled when a source asks.
    ASSERT_EQ(paths.Refactor(0, nullptr), 0);
    NRipBasePtrArray scope;
    scope.push_back(new NRipBaseDirectPtr(&variables));
    scope.push_back(new NRipBaseDirectPtr(&paths));

    // The variables' own folder becomes the base of a relative value.
    auto fromVariable = source("URL=\"${pic}\" note=\"${pic}\"", NPath(scratch.Path()));
    ASSERT_EQ(fromVariable->Refactor(0, &scope), 0);
    EXPECT_EQ(sourceAttribute(*fromVariable, "URL", 1), scratch.Path() + "vars/pics/v.tif");
    // The same variable in another attribute stays plain text: only the URL is resolved against a
    // folder.
    EXPECT_EQ(sourceAttribute(*fromVariable, "note", 1), "pics/v.tif");

    auto fromWorkingPath = source("URL=\"$SourcesFolder/w.tif\"", NPath(scratch.Path()));
    ASSERT_EQ(fromWorkingPath->Refactor(0, &scope), 0);
    // "$SourcesFolder" stands for the path ending in "sources", and the rest of the URL, "/w.tif",
    // follows it.
    EXPECT_EQ(sourceAttribute(*fromWorkingPath, "URL", 1), scratch.Path() + "sources/w.tif");

    // A reference that nothing resolves leaves the source without a file, and no failure.
    NRipBasePtrArray pathsOnly;
    // The scope holds the working paths but no variables, so nobody can answer for "nope".
    pathsOnly.push_back(new NRipBaseDirectPtr(&paths));
    auto unresolved = source("URL=\"${nope}/x.tif\"", NPath(scratch.Path()));
    EXPECT_EQ(unresolved->Refactor(0, &pathsOnly), 0);
    // An unresolved URL is emptied in the working copy rather than passed on as a path with
    // "${nope}" in it; no file is looked for.
    EXPECT_EQ(sourceAttribute(*unresolved, "URL", 1), "");
}

// A value is put in as a value: quotes and markup in it can neither add an attribute to the
// working copy (the loader is chosen by "type") nor break it.
TEST_F(NRipSourceTest, VariableValuesStayValues)
{
    scratch.Write("a.tif", "a");
    NRipVariables variables("Variables", nullptr);
    // Pasted in as raw text, this would give Note="x" type="PDF" and so a type the source was not
    // written with.
    variables.PushBack(sourceVariable("q", "x\" type=\"PDF"));
    variables.PushBack(sourceVariable("mark", "a<b>&c"));
    NRipBasePtrArray scope;
    scope.push_back(new NRipBaseDirectPtr(&variables));
    struct Case { const char* name; const char* value; };
    const Case cases[] = {{"q", "x\" type=\"PDF"}, {"mark", "a<b>&c"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The URL names a file that exists, so the refactor gets through and the result depends on
        // the note alone.
        auto refactored = source("URL=\"a.tif\" Note=\"${" + std::string(c.name) + "}\"",
                                 NPath(scratch.Path()));
        ASSERT_EQ(refactored->Refactor(0, &scope), 0);
        EXPECT_EQ(sourceAttribute(*refactored, "Note", 1), c.value);
        EXPECT_EQ(sourceAttribute(*refactored, "type", 1), "<none>");
        EXPECT_EQ(sourceAttribute(*refactored, "URL", 1), scratch.Path() + "a.tif");
    }
}

TEST_F(NRipSourceTest, HostResolver)
{
    const std::string other = scratch.Write("other.tif", "o");
    scratch.Write("a.tif", "a");

    ResolverCall refuse;
    refuse.answer = -1;
    auto refused = source("URL=\"a.tif\"", NPath(scratch.Path()), nullptr, recordingResolver,
                          &refuse);
    // The file is there, yet the host's refusal ends like a missing file: -39 and one report.
    EXPECT_EQ(refused->Refactor(0, nullptr), -39);
    // The resolver gets the URL as written and, beside it, the path already resolved, so it can
    // decide by either.
    EXPECT_EQ(refuse.url, "a.tif");
    EXPECT_EQ(refuse.path, scratch.Path() + "a.tif");
    EXPECT_EQ(handler.reports.size(), 1u);
    handler.reports.clear();

    // A positive answer hands over a malloc'ed replacement (the sanitizer sees a leak if it
    // is not freed); 0 keeps it the host's.
    ResolverCall owned;
    owned.answer = 1;
    // `other` lives to the end of the test, so the pointer stays valid for the resolver's strdup.
    owned.replacement = other.c_str();
    owned.allocate = true;
    auto replaced = source("URL=\"a.tif\"", NPath(scratch.Path()), nullptr, recordingResolver,
                           &owned);
    ASSERT_EQ(replaced->Refactor(0, nullptr), 0);
    // The replacement is used as the source's path in place of a.tif, though that file exists as
    // well.
    EXPECT_EQ(sourceAttribute(*replaced, "URL", 1), other);

    // Static storage, so the lent string outlives the source that was given it and a free of it
    // would be an error the sanitizer can see.
    static const std::string kept = other;
    ResolverCall borrowed;
    borrowed.answer = 0;
    borrowed.replacement = kept.c_str();
    auto lent = source("URL=\"a.tif\"", NPath(scratch.Path()), nullptr, recordingResolver,
                       &borrowed);
    ASSERT_EQ(lent->Refactor(0, nullptr), 0);
    EXPECT_EQ(sourceAttribute(*lent, "URL", 1), other);
}

TEST_F(NRipSourceTest, NetworkFilesAreCopiedOnce)
{
    const std::string remote = scratch.Write("share/r.tif", "first");
    // Parent of the sources below: it supplies the temporary folder for copies and the flags that
    // steer them. Declared first, it is destroyed after them.
    TestJob job;
    job.temp = NPath(scratch.Path() + "tmp/");
    // The lookup is shared by the whole process, so the former one is kept and put back further
    // down.
    NVolume::Lookup previous = NVolume::SetLookup(afpLookup);

    auto first = source("URL=\"" + remote + "\"", NPath(scratch.Path()), &job);
    ASSERT_EQ(first->Refactor(0, nullptr), 0);
    const std::string local = sourceAttribute(*first, "URL", 1);
    // rfind from position 0 matches only at the start, so this asks whether the path begins with
    // the temporary folder.
    EXPECT_EQ(local.rfind(scratch.Path() + "tmp/", 0), 0u);
    EXPECT_NE(local, remote);
    // The place the copy came from is kept beside the new URL and is not lost when the URL is
    // redirected.
    EXPECT_EQ(sourceAttribute(*first, "RemoteURL", 1), remote);
    // Read takes names relative to the scratch folder, hence the cut of its path from the front.
    EXPECT_EQ(scratch.Read(local.substr(scratch.Path().size())), "first");

    // The complete local copy is reused, not refreshed.
    scratch.Write("share/r.tif", "second");
    auto second = source("URL=\"" + remote + "\"", NPath(scratch.Path()), &job);
    ASSERT_EQ(second->Refactor(0, nullptr), 0);
    EXPECT_EQ(sourceAttribute(*second, "URL", 1), local);
    EXPECT_EQ(scratch.Read(local.substr(scratch.Path().size())), "first");

    // With this flag the file stays where it is: the refactor still succeeds and the URL keeps
    // pointing at the share.
    job.SetFlags(kJobNoRemoteCopy);
    auto forbidden = source("URL=\"" + remote + "\"", NPath(scratch.Path()), &job);
    ASSERT_EQ(forbidden->Refactor(0, nullptr), 0);
    EXPECT_EQ(sourceAttribute(*forbidden, "URL", 1), remote);
    // Put back before the next case, so that p.tif counts as a file of a local disk and its copy
    // can be due to the flag alone.
    NVolume::SetLookup(previous);

    // Bit 23 copies a file of a local disk too.
    const std::string plain = scratch.Write("disk/p.tif", "p");
    job.SetFlags(kJobCopyAllSources);
    auto everything = source("URL=\"" + plain + "\"", NPath(scratch.Path()), &job);
    ASSERT_EQ(everything->Refactor(0, nullptr), 0);
    EXPECT_NE(sourceAttribute(*everything, "URL", 1), plain);
    EXPECT_EQ(sourceAttribute(*everything, "RemoteURL", 1), plain);
}

TEST_F(NRipSourceTest, InlineContent)
{
    auto inlineSource = source("URL=\"old.tif\"", NPath(scratch.Path()));
    NString out("unchanged");
    // -1 here, before any refactor and without inline content; the refactored source without a
    // type further down answers 0 instead and leaves the string alone.
    EXPECT_EQ(inlineSource->DataContents(out), -1);

    NString type("XCM", 4);
    NString content("<Colors n=\"2\"><Color/></Colors>", 4);
    // Setting content empties the URL. Otherwise the refactor below would look for old.tif, which
    // does not exist, and fail.
    EXPECT_EQ(inlineSource->SetDataContents(type, content), 0);
    EXPECT_EQ(sourceAttribute(*inlineSource, "URL", 0), "");
    ASSERT_EQ(inlineSource->Refactor(0, nullptr), 0);
    ASSERT_EQ(inlineSource->DataContents(out), 0);
    // Looked for in pieces rather than compared whole, so the layout of the written XML is left
    // open.
    EXPECT_NE(out.Data().find("<Colors n=\"2\">"), std::string::npos);
    EXPECT_NE(out.Data().find("<Color"), std::string::npos);

    auto untyped = source("", NPath(scratch.Path()));
    ASSERT_EQ(untyped->Refactor(0, nullptr), 0);
    NString kept("kept");
    // Nothing inline to give is no failure: the answer is 0 and the caller's string stays as it
    // was, so callers cannot take 0 as proof of new content.
    EXPECT_EQ(untyped->DataContents(kept), 0);
    EXPECT_EQ(kept.Data(), "kept");

    NString broken("<Colors", 4);
    // Malformed XML is refused with -1 and one report. The type is set all the same, as the last
    // check shows, so a failed call does not leave the source as it was.
    EXPECT_EQ(untyped->SetDataContents(type, broken), -1);
    EXPECT_EQ(handler.reports.size(), 1u);
    handler.reports.clear();
    EXPECT_EQ(sourceAttribute(*untyped, "type", 0), "XCM");
}

TEST_F(NRipSourceTest, ExportRewritesTheWrittenURL)
{
    scratch.Write("job/images/a.tif", "a");
    auto exported = source("URL=\"images/a.tif\"", NPath(scratch.Path() + "job/"));
    ASSERT_EQ(exported->Refactor(0, nullptr), 0);
    NPath out(scratch.Path() + "out/");
    NString name("job");
    // Export writes the file and adjusts copy 0, the written reference. A relative path that stays
    // inside keeps its place, so "images/a.tif" reads the same afterwards.
    EXPECT_EQ(exported->Export(out, name, 0x1000000, nullptr), 0);
    EXPECT_EQ(scratch.Read("out/images/a.tif"), "a");
    EXPECT_EQ(sourceAttribute(*exported, "URL", 0), "images/a.tif");
}
