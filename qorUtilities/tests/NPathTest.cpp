// NPathTest.cpp (qorUtilities tests)

#include "NPath.h"

#include "NErrorHandler.h"
#include "NException.h"
#include "NVolume.h"
#include "RecordingHandlerTest.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using NPathTest = RecordingHandlerTest;

// Resolves links so that expected texts can be compared with paths from the system. realpath
// allocates the result, which is freed here; a path that does not exist gives an empty string.
std::string canonical(const std::string& path)
{
    char* resolved = realpath(path.c_str(), nullptr);
    std::string text = resolved ? resolved : "";
    std::free(resolved);
    return text;
}

void removeTree(const std::string& path)
{
    std::system(("rm -rf '" + path + "'").c_str());
}

// A private folder tree with HOME, the XDG variables and TMPDIR pointed into it; the
// previous environment comes back afterwards.
class NPathFolderTest : public NPathTest
{
protected:
    void SetUp() override
    {
        NPathTest::SetUp();
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/qorUT-path-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // The trailing slash matches the way NPath writes a folder and lets the tests simply
        // append names.
        root = canonical(pattern) + "/";
        home = root + "home/";
        ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
        for (const char* name : kVariables) {
            // Just the variables that were set are saved, so a missing entry later tells TearDown
            // to unset the variable again.
            const char* value = std::getenv(name);
            if (value)
                saved[name] = value;
            // The XDG variables stay unset, so that tests start from the fallbacks below HOME.
            unsetenv(name);
        }
        setenv("HOME", home.c_str(), 1);
        setenv("TMPDIR", root.c_str(), 1);
        // This location is a static setting and not part of the environment, so it needs its own
        // copy.
        previousShared = NPath::SharedDocumentsLocation();
    }

    void TearDown() override
    {
        NPath::SetSharedDocumentsLocation(previousShared);
        for (const char* name : kVariables) {
            auto found = saved.find(name);
            if (found != saved.end())
                setenv(name, found->second.c_str(), 1);
            else
                unsetenv(name);
        }
        removeTree(root);
        NPathTest::TearDown();
    }

    // A failing ASSERT leaves just this helper; the calling test goes on.
    static void makeFolder(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); }

    // Drives both saving and restoring. A test that changes another variable must add it here, or
    // the change leaks into later tests.
    static constexpr const char* kVariables[] = {"HOME", "TMPDIR", "XDG_CONFIG_HOME",
                                                 "XDG_STATE_HOME", "XDG_DATA_HOME"};
    std::map<std::string, std::string> saved;
    std::string root;
    std::string home;
    std::string previousShared;
};

} // namespace

// ---- composition and queries ----

TEST_F(NPathTest, ComposesFolderAndName)
{
    struct Case { const char* folder; const char* name; const char* expected; };
    // A folder gives the same result with or without its trailing slash, and a name may bring
    // folders of its own, as "sub/a.xml" does.
    const Case cases[] = {
        {"/Users/x/Jobs", "a.xml", "/Users/x/Jobs/a.xml"},
        {"/Users/x/Jobs/", "a.xml", "/Users/x/Jobs/a.xml"},
        {"/Users/x/Jobs/", "sub/a.xml", "/Users/x/Jobs/sub/a.xml"},
        {"rel", "a", "rel/a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " + " + c.name);
        // The name can be given as a character pointer, a string or a path, with equal results.
        EXPECT_EQ(NPath(NPath(c.folder), c.name).ToString(), c.expected);
        EXPECT_EQ(NPath(NPath(c.folder), std::string(c.name)).ToString(), c.expected);
        EXPECT_EQ(NPath(NPath(c.folder), NPath(c.name)).ToString(), c.expected);
    }
    NPath composed(NPath("/data/", 4), "f.tif", 0);
    // The folder's encoding 4 wins over the 0 passed along with the name.
    EXPECT_EQ(composed.Encoding(), 4);
    EXPECT_EQ(composed.ToString(), "/data/f.tif");
}

TEST_F(NPathTest, QueriesOfTheParsedPath)
{
    struct Case
    {
        const char* path;
        bool directory;
        bool absolute;
        int depth;
        const char* fileName;
        const char* baseName;
        const char* extension;
    };
    // Depth counts folders without the file name: 3 for "/a/b/c/f.txt" and 2 for "/a/b/". The
    // extension starts at the last dot, so "name.tar.gz" has the base name "name.tar". An empty
    // path counts as a relative directory.
    const Case cases[] = {
        {"/a/b/c/f.txt", false, true, 3, "f.txt", "f", "txt"},
        {"/a/b/", true, true, 2, "", "", ""},
        {"name.tar.gz", false, false, 0, "name.tar.gz", "name.tar", "gz"},
        {"README", false, false, 0, "README", "README", ""},
        {"x/y/", true, false, 2, "", "", ""},
        {"", true, false, 0, "", "", ""},
        {"/", true, true, 0, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        NPath path(c.path);
        EXPECT_EQ(path.IsDirectory(), c.directory);
        EXPECT_EQ(path.IsFile(), !c.directory);
        EXPECT_EQ(path.IsAbsolute(), c.absolute);
        EXPECT_EQ(path.IsRelative(), !c.absolute);
        EXPECT_EQ(path.Depth(), c.depth);
        EXPECT_EQ(path.GetFileName().Data(), c.fileName);
        EXPECT_EQ(path.GetBaseName().Data(), c.baseName);
        EXPECT_EQ(path.GetExtension().Data(), c.extension);
        EXPECT_EQ(path.ToString(), c.path);
    }
}

TEST_F(NPathTest, ComponentsByIndexEndWithTheFileName)
{
    NPath path("/a/b/f.txt");
    // Indexes below the depth are folders and the index equal to it is the file name. The depth is
    // 2 here, so 2 gives "f.txt" and 3 throws.
    EXPECT_EQ(path[0].Data(), "a");
    EXPECT_EQ(path.Directory(1).Data(), "b");
    EXPECT_EQ(path[2].Data(), "f.txt");
    EXPECT_THROW(path.Directory(3), Poco::AssertionViolationException);
}

TEST_F(NPathTest, StructuralChanges)
{
    // The lambdas capture nothing, so they convert to plain function pointers.
    struct Case { const char* path; void (*change)(NPath&); const char* expected; };
    // A parent drops the file name if there is one and otherwise the last folder. Appending to
    // "/a/f" turns f into a folder, while resolving an absolute path replaces everything. In the
    // last row "." is skipped and ".." takes away b.
    const Case cases[] = {
        {"/a/b.txt", [](NPath& p) { p.MakeDirectory(); }, "/a/b.txt/"},
        {"/a/b/", [](NPath& p) { p.MakeFile(); }, "/a/b"},
        {"/a/b/c.txt", [](NPath& p) { p.MakeParent(); }, "/a/b/"},
        {"/a/b/", [](NPath& p) { p.MakeParent(); }, "/a/"},
        {"/a/", [](NPath& p) { p.Append("b/c.txt"); }, "/a/b/c.txt"},
        {"/a/f", [](NPath& p) { p.Append(NString("g")); }, "/a/f/g"},
        {"/a/b/", [](NPath& p) { p.Resolve("../c.txt"); }, "/a/c.txt"},
        {"/a/b/", [](NPath& p) { p.Resolve("/x/y"); }, "/x/y"},
        {"/a/b/f", [](NPath& p) { p.PopDirectory(); }, "/a/f"},
        {"/a/f", [](NPath& p) { p.PushDirectory("b"); }, "/a/b/f"},
        {"/a/f.tif", [](NPath& p) { p.SetFileName("g.png"); }, "/a/g.png"},
        {"/a/f.tif", [](NPath& p) { p.SetBaseName("g"); }, "/a/g.tif"},
        {"/a/f.tif", [](NPath& p) { p.SetExtension("png"); }, "/a/f.png"},
        {"/a/f", [](NPath& p) { p.SetExtension(NString("pdf")); }, "/a/f.pdf"},
        {"rel/f", [](NPath& p) { p.MakeAbsolute(NPath("/base/")); }, "/base/rel/f"},
        {"/a/./b/../f", [](NPath& p) { p.MakeDirectory(); }, "/a/f/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        NPath path(c.path);
        c.change(path);
        EXPECT_EQ(path.ToString(), c.expected);
        // Changing the structure must not change the encoding label, which is 0 by default.
        EXPECT_EQ(path.Encoding(), 0);
    }
}

TEST_F(NPathTest, CopiesLeaveTheSourceAlone)
{
    NPath path("/a/b/c.txt");
    EXPECT_EQ(path.Parent().ToString(), "/a/b/");
    // The base is ignored for a path that is already absolute.
    EXPECT_EQ(path.Absolute(NPath("/x/")).ToString(), "/a/b/c.txt");
    EXPECT_EQ(NPath("r/c.txt").Absolute(NPath("/x/")).ToString(), "/x/r/c.txt");
    // Without an argument the base is the current folder.
    EXPECT_EQ(NPath("c.txt").Absolute().ToString(), NPath::Current().ToString() + "c.txt");
    EXPECT_EQ(path.ToString(), "/a/b/c.txt");
}

TEST_F(NPathTest, PopDirectoryWithoutDirectoriesPassesTheAssertionOn)
{
    NPath path("/f.txt");
    EXPECT_THROW(path.PopDirectory(), Poco::AssertionViolationException);
    // The failed call leaves the path as it was.
    EXPECT_EQ(path.ToString(), "/f.txt");
}

// ---- styles and parsing ----

TEST_F(NPathTest, BackslashMakesAWindowsPathWhileParseKeepsIt)
{
    // The constructor guesses the style from the backslash and then splits at both kinds of slash:
    // tmp and a are folders, which gives depth 2.
    NPath guessed("/tmp/a\\b.tif");
    EXPECT_EQ(guessed.GetFileName().Data(), "b.tif");
    EXPECT_EQ(guessed.Depth(), 2);
    guessed.MakeFile();
    // Once changed, the path is written out with forward slashes.
    EXPECT_EQ(guessed.ToString(), "/tmp/a/b.tif");

    NPath parsed;
    // Parse does not guess: the backslash stays an ordinary character of the file name.
    parsed.Parse(std::string("/tmp/a\\b.tif"));
    EXPECT_EQ(parsed.ToString(), "/tmp/a\\b.tif");
    // The last part becomes a folder even without a trailing slash.
    parsed.ParseDirectory(NString("/tmp/x"));
    EXPECT_EQ(parsed.ToString(), "/tmp/x/");
}

TEST_F(NPathTest, WritesOtherStyles)
{
    NPath path("/a/b/f.txt");
    EXPECT_EQ(path.ToString(0), "/a/b/f.txt");
    // Style 1 writes backslashes; 0 and 4 both write slashes here.
    EXPECT_EQ(path.ToString(1), "\\a\\b\\f.txt");
    EXPECT_EQ(path.ToString(4), "/a/b/f.txt");
    NPath windows("C:\\Jobs\\a.xml");
    // The device comes without its colon.
    EXPECT_EQ(windows.GetDevice().Data(), "C");
    windows.ConvertStyle(1);
    EXPECT_EQ(windows.ToString(), "C:\\Jobs\\a.xml");
}

TEST_F(NPathTest, BracketsAndSemicolonsArePartOfANameNeverAVmsPath)
{
    struct Case { const char* text; const char* name; const char* inFolder; };
    // Read as a VMS path, brackets would mark folders and a semicolon a version, and the file name
    // would be torn apart. Each text must come through as one name, alone and below a folder.
    const Case cases[] = {
        {"scan[1].jpg", "scan[1].jpg", "/jobs/scan[1].jpg"},
        {"img[final].jpg", "img[final].jpg", "/jobs/img[final].jpg"},
        {"rose [1].jpg", "rose [1].jpg", "/jobs/rose [1].jpg"},
        {"[draft] rose.jpg", "[draft] rose.jpg", "/jobs/[draft] rose.jpg"},
        {"logo;2.jpg", "logo;2.jpg", "/jobs/logo;2.jpg"},
        {"a;1", "a;1", "/jobs/a;1"},
        {"[a]b", "[a]b", "/jobs/[a]b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const NPath path(c.text);
        EXPECT_EQ(path.GetFileName().Data(), c.name);
        EXPECT_TRUE(path.IsRelative());
        EXPECT_EQ(path.Depth(), 0);
        EXPECT_EQ(NPath(NPath("/jobs/"), c.text).ToString(), c.inFolder);
        // Resolving parses the text by another route than the constructor, so it gets its own
        // check.
        NPath resolved("/jobs/job.xml");
        resolved.MakeParent();
        resolved.Resolve(std::string(c.text));
        EXPECT_EQ(resolved.ToString(), c.inFolder);
    }
    // Windows paths are still told by their backslash or drive.
    NPath windows("Jobs\\scan[1].jpg");
    EXPECT_EQ(windows.GetFileName().Data(), "scan[1].jpg");
    // The backslash still separates, so Jobs is a folder while the brackets stay in the name.
    EXPECT_EQ(windows.Depth(), 1);
    // A drive letter marks a Windows path even when the slashes lean forward.
    EXPECT_EQ(NPath("C:/Jobs/a[1].xml").GetDevice().Data(), "C");
}

TEST_F(NPathTest, TextTheGuessRejectsIsReadAsUnix)
{
    // The bracket is never closed, so this is not a valid VMS path either. It must be read as a
    // plain name instead of throwing.
    NPath path("[abc");
    EXPECT_NO_THROW(path.MakeDirectory());
    EXPECT_EQ(path.ToString(), "[abc/");
}

// ---- encodings ----

TEST_F(NPathTest, UTF8BytesLabelledMacRomanSurviveTheCycle)
{
    // In Mac Roman each byte stands for a character, so UTF-8 bytes under that label can be
    // converted and turned back without loss.
    const std::string bytes = "/tmp/caf\xC3\xA9/\xE2\x82\xAC.tif";
    NPath path(bytes);
    ASSERT_EQ(path.Encoding(), 0);
    // Changing the path forces it through parsing and writing, and MakeFile then sends it through
    // again.
    path.MakeDirectory();
    EXPECT_EQ(path.ToString(), bytes + "/");
    EXPECT_EQ(path.Encoding(), 0);
    path.MakeFile();
    EXPECT_EQ(path.ToString(), bytes);
    EXPECT_EQ(path.GetExtension().Data(), "tif");
}

TEST_F(NPathTest, ResultsComeBackInThePathsEncoding)
{
    // Mac OS Roman 8E is e-acute.
    NPath roman("/tmp/caf\x8E.tif", 0);
    EXPECT_EQ(roman.GetFileName().Data(), "caf\x8E.tif");
    // The parts carry the label of their path, not that of the parser's working text.
    EXPECT_EQ(roman.GetFileName().Encoding(), 0);
    roman.SetExtension("png");
    EXPECT_EQ(roman.ToString(), "/tmp/caf\x8E.png");

    NPath wide("/a/b.txt");
    wide.Convert(5);
    wide.MakeDirectory();
    EXPECT_EQ(wide.Encoding(), 5);
    // Asks for the text in encoding 4, since encoding 5 cannot be compared with a plain literal.
    EXPECT_EQ(wide.Data(4), "/a/b.txt/");

    // The UTF-8 mark makes the string rule read the name as UTF-8.
    NPath composed(roman.Parent(), "\xEF\xBB\xBF\xC3\xA9t\xC3\xA9.tif");
    // Both accented letters arrive as the single byte 8E of the folder's encoding, and the mark
    // itself is gone.
    EXPECT_EQ(composed.ToString(), "/tmp/\x8Et\x8E.tif");
}

TEST_F(NPathTest, ACharacterTheEncodingCannotHoldTurnsThePathToUTF8)
{
    NPath ascii("/tmp/a.txt", 1);
    // The euro sign does not exist in encoding 1, so the path cannot keep its label.
    ascii.SetFileName(NString("\xE2\x82\xAC.txt", 4));
    EXPECT_EQ(ascii.ToString(), "/tmp/\xE2\x82\xAC.txt");
    // The whole path moves to encoding 4 rather than losing the character.
    EXPECT_EQ(ascii.Encoding(), 4);
}

// ---- file names, parents and relative paths ----

TEST_F(NPathTest, ValidateFileNameReplacesTheNineCharacters)
{
    struct Case { const char* path; bool valid; const char* expected; };
    // Each forbidden character becomes one underscore, so "a:b?" turns into "a_b_". Just the file
    // name is checked: the colon in the folder "dir:x" stays, and the path counts as valid.
    const Case cases[] = {
        {"/tmp/a:b?.tif", false, "/tmp/a_b_.tif"},
        {"/tmp/ab.tif", true, "/tmp/ab.tif"},
        {"/tmp/\"*<>|.tif", false, "/tmp/_____.tif"},
        {"/tmp/caf\xC3\xA9.tif", true, "/tmp/caf\xC3\xA9.tif"},
        {"/tmp/dir:x/ok.tif", true, "/tmp/dir:x/ok.tif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        NPath path(c.path);
        // The result tells whether the name was valid before the call; the replacement happens in
        // the path itself.
        EXPECT_EQ(path.ValidateFileName(), c.valid);
        EXPECT_EQ(path.ToString(), c.expected);
    }
}

TEST_F(NPathTest, RelativeTable)
{
    struct Case { const char* path; const char* base; const char* expected; };
    // After the common folders there is one ".." for each folder left in the base, then the rest
    // of the path. For "/a/b/c/f.txt" against "/a/x/" they share a, x costs one step up, and
    // b/c/f.txt follows. A file name in the base is ignored, and upper and lower case differ.
    const Case cases[] = {
        {"/a/b/c/f.txt", "/a/x/", "../b/c/f.txt"},
        {"/a/b/", "/a/b/", ""},
        {"/a/b/f", "/a/b/c/d/", "../../f"},
        {"/a/b/f", "/a/b/", "f"},
        {"/a/b/f", "/a/b/other.txt", "f"},
        {"/x/f", "/a/b/", "../../x/f"},
        {"a/b/f", "/a/", "b/f"},
        {"/A/f", "/a/", "../A/f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " against " + c.base);
        NPath relative = NPath(c.path).Relative(NPath(c.base));
        EXPECT_EQ(relative.ToString(), c.expected);
        EXPECT_EQ(relative.Encoding(), 0);
    }
    NPath otherDevice("C:\\a\\f.txt");
    // There is no relative way between devices, so the path comes back unchanged.
    EXPECT_EQ(otherDevice.Relative(NPath("/a/")).ToString(), "C:\\a\\f.txt");
}

TEST_F(NPathTest, ParentOfTable)
{
    struct Case { const char* path; const char* tail; const char* expected; };
    // Folders are compared from the end and dropped while they match. The tail "c/d/" takes two
    // off "/a/b/c/d/", but "x/d/" stops after d. A ".." in the tail drops a folder whatever its
    // name, and file names play no part.
    const Case cases[] = {
        {"/a/b/c/d/", "c/d/", "/a/b/"},
        {"/a/b/c/d/", "x/d/", "/a/b/c/"},
        {"/a/b/c/d/f.txt", "c/d/g.txt", "/a/b/"},
        {"/a/b/c/d/", "../d/", "/a/b/"},
        {"/a/b/", "x/y/z/b/", "/a/"},
        {"/a/b/", "", "/a/b/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " tail " + c.tail);
        EXPECT_EQ(NPath(c.path).ParentOf(NPath(c.tail)).ToString(), c.expected);
    }
}

TEST_F(NPathTest, SwapAndStaticSeparators)
{
    NPath first("/a/", 4);
    NPath second("/b/", 0);
    // The encodings change places together with the texts.
    first.Swap(second);
    EXPECT_EQ(first.ToString(), "/b/");
    EXPECT_EQ(first.Encoding(), 0);
    EXPECT_EQ(second.ToString(), "/a/");
    EXPECT_EQ(second.Encoding(), 4);
    EXPECT_EQ(NPath::Separator(), '/');
    EXPECT_EQ(NPath::PathSeparator(), ':');
    first.Clear();
    EXPECT_TRUE(first.Empty());
    EXPECT_EQ(first.Encoding(), 0);
}

// ---- special folders ----

TEST_F(NPathFolderTest, PlainFoldersFollowTheEnvironment)
{
    struct Case { NPath path; std::string expected; };
    const Case cases[] = {
        {NPath::Home(), home},
        {NPath::Temp(), root},
        {NPath::Null(), "/dev/null"},
        {NPath::Current(), canonical(".") + "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.path.ToString(), c.expected);
        // Folders supplied by the system come in encoding 4, unlike paths built from plain text,
        // which default to 0.
        EXPECT_EQ(c.path.Encoding(), 4);
    }
}

TEST_F(NPathFolderTest, AnEmptyTemporaryFolderVariableCountsAsUnset)
{
    // A variable set to an empty string and one that is not set at all must both lead to "/tmp/".
    for (bool set : {true, false}) {
        SCOPED_TRACE(set ? "TMPDIR=" : "no TMPDIR");
        if (set)
            setenv("TMPDIR", "", 1);
        else
            unsetenv("TMPDIR");
        EXPECT_EQ(NPath::Temp().ToString(), "/tmp/");
    }
}

TEST_F(NPathFolderTest, TildeExpandsToTheHomeFolder)
{
    // The tilde is replaced by HOME, and the slash that ends HOME is not doubled.
    NPath path("~/jobs/a.xml");
    path.MakeDirectory();
    EXPECT_EQ(path.ToString(), home + "jobs/a.xml/");
}

TEST_F(NPathFolderTest, DocumentsAndDesktopMustExist)
{
    // Unlike the preferences and log folders, these are not created; a missing one gives an empty
    // path.
    EXPECT_TRUE(NPath::Documents().Empty());
    EXPECT_TRUE(NPath::Desktop().Empty());
    makeFolder(home + "Documents");
    makeFolder(home + "Desktop");
    NPath documents = NPath::Documents();
    EXPECT_EQ(documents.ToString(), home + "Documents/");
    EXPECT_EQ(documents.Encoding(), 4);
    EXPECT_EQ(NPath::Desktop().ToString(), home + "Desktop/");
}

TEST_F(NPathFolderTest, UserDirsFileNamesTheFolders)
{
    makeFolder(home + ".config");
    makeFolder(home + "Dokumente");
    makeFolder(root + "desk top");
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is looked up. It covers a path starting with $HOME and an absolute one that contains a
    // space.
    std::ofstream(home + ".config/user-dirs.dirs")
        << "# written by the test\n"
        << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
        << "XDG_DESKTOP_DIR=\"" << root << "desk top\"\n"
        << "XDG_MUSIC_DIR=\"relative/ignored\"\n";
    EXPECT_EQ(NPath::Documents().ToString(), home + "Dokumente/");
    EXPECT_EQ(NPath::Desktop().ToString(), root + "desk top/");

    // XDG_CONFIG_HOME moves the file with it.
    setenv("XDG_CONFIG_HOME", (root + "cfg").c_str(), 1);
    // There is no file in "cfg", so the lookup falls back to "Documents" below HOME, which has to
    // exist to be returned.
    makeFolder(home + "Documents");
    EXPECT_EQ(NPath::Documents().ToString(), home + "Documents/");
}

TEST_F(NPathFolderTest, PreferencesAndLogsAreCreatedOwnerOnly)
{
    struct Case { NPath (*folder)(); const char* variable; std::string fallback; };
    const Case cases[] = {
        {&NPath::Preferences, "XDG_CONFIG_HOME", home + ".config/"},
        {&NPath::Logs, "XDG_STATE_HOME", home + ".local/state/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        // Asking for the folder creates it together with missing parents: ".local/state/" needs
        // two levels.
        NPath fallback = c.folder();
        EXPECT_EQ(fallback.ToString(), c.fallback);
        EXPECT_EQ(fallback.Encoding(), 4);
        struct stat status;
        ASSERT_EQ(stat(c.fallback.c_str(), &status), 0);
        // No access for group or others.
        EXPECT_EQ(status.st_mode & 0777, 0700u);

        // An absolute folder of its own for each variable, not created beforehand.
        const std::string chosen = root + c.variable;
        setenv(c.variable, chosen.c_str(), 1);
        EXPECT_EQ(c.folder().ToString(), chosen + "/");
        // A relative value is ignored, as the base-directory rules say.
        setenv(c.variable, "relative", 1);
        EXPECT_EQ(c.folder().ToString(), c.fallback);
    }
}

TEST_F(NPathFolderTest, FontFolders)
{
    // HOME is empty at this point, so no font folder can be found.
    EXPECT_TRUE(NPath::UserFonts().Empty());
    setenv("XDG_DATA_HOME", (root + "data").c_str(), 1);
    makeFolder(root + "data");
    makeFolder(root + "data/fonts");
    EXPECT_EQ(NPath::UserFonts().ToString(), root + "data/fonts/");
    struct stat status;
    // Whether the system has this folder depends on the machine, so both outcomes are covered.
    if (stat("/usr/share/fonts", &status) == 0)
        EXPECT_EQ(NPath::SystemFonts().ToString(), "/usr/share/fonts/");
    else
        EXPECT_TRUE(NPath::SystemFonts().Empty());
}

TEST_F(NPathFolderTest, SharedDocumentsIsCreatedForEveryUser)
{
    const std::string shared = root + "Shared/";
    NPath::SetSharedDocumentsLocation(shared);
    NPath path = NPath::SharedDocuments();
    EXPECT_EQ(path.ToString(), shared);
    EXPECT_EQ(path.Encoding(), 4);
    struct stat status;
    ASSERT_EQ(stat(shared.c_str(), &status), 0);
    // The leading 1 is the sticky bit: everybody may write here, but users cannot delete each
    // other's files. The mask is 07777 because 0777 would hide that bit.
    EXPECT_EQ(status.st_mode & 07777, 01777u);
    // A second call finds the existing folder and returns the same path.
    EXPECT_EQ(NPath::SharedDocuments().ToString(), shared);

    // Just the last folder is created here, so a missing parent gives an empty path.
    NPath::SetSharedDocumentsLocation(root + "missing/parent/Shared");
    EXPECT_TRUE(NPath::SharedDocuments().Empty());
}

// ---- references and aliases ----

TEST_F(NPathFolderTest, ReferencesOfMissingAndCreatedFiles)
{
    NPath file(root + "new.txt", 4);
    // With false nothing is created, and a missing file gives a null reference.
    EXPECT_TRUE(file.ToFSRef(false).IsNull());
    EXPECT_TRUE(NPath(std::string()).ToFSRef(false).IsNull());

    // With true the missing file is created, empty.
    FSRef created = file.ToFSRef(true);
    ASSERT_FALSE(created.IsNull());
    struct stat status;
    ASSERT_EQ(stat((root + "new.txt").c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 0);
    // A reference identifies the file by inode and device, as stat reports them.
    EXPECT_EQ(created.inode, static_cast<unsigned long long>(status.st_ino));
    EXPECT_EQ(created.device, static_cast<unsigned long long>(status.st_dev));
    NPath back(&created);
    EXPECT_EQ(back.ToString(), root + "new.txt");
    EXPECT_EQ(back.Encoding(), 4);

    // A file that cannot be created gives the all-zero reference.
    EXPECT_TRUE(NPath(root + "missing/x.txt", 4).ToFSRef(true).IsNull());
    FSRef none;
    // A null reference converts back to an empty path.
    EXPECT_TRUE(NPath(&none).Empty());
    EXPECT_EQ(NPath(&none).Encoding(), 0);
}

TEST_F(NPathFolderTest, ResolveAliasFollowsLinksAlongThePath)
{
    makeFolder(root + "real");
    makeFolder(root + "real/sub");
    std::ofstream(root + "real/sub/f.txt") << "x";
    ASSERT_EQ(symlink((root + "real").c_str(), (root + "link").c_str()), 0);
    // A link to a link, so resolving has to go on until it reaches the real folder.
    ASSERT_EQ(symlink((root + "link").c_str(), (root + "chain").c_str()), 0);
    ASSERT_EQ(symlink((root + "real/sub/f.txt").c_str(), (root + "filelink").c_str()), 0);
    ASSERT_EQ(symlink((root + "nowhere").c_str(), (root + "dangling").c_str()), 0);

    struct Case { std::string path; std::string expected; };
    // Links are followed wherever they stand in the path, and a part that does not exist behind a
    // link is kept as written.
    const Case cases[] = {
        {root + "link/sub/f.txt", root + "real/sub/f.txt"},
        {root + "chain/sub/", root + "real/sub/"},
        {root + "link/sub/missing/more.txt", root + "real/sub/missing/more.txt"},
        {root + "filelink", root + "real/sub/f.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        NPath path(c.path, 0);
        path.ResolveAlias();
        EXPECT_EQ(path.ToString(), c.expected);
        // Resolving a link rebuilds the path from the system's text, so the label changes from 0
        // to 4.
        EXPECT_EQ(path.Encoding(), 4);
    }

    // Without a link, and with a dangling one, the path stays exactly as it was.
    const std::string unchanged[] = {root + "real/sub/f.txt", root + "real/sub/",
                                     root + "dangling/x.txt", root + "real//sub/f.txt"};
    for (const std::string& text : unchanged) {
        SCOPED_TRACE(text);
        NPath path(text, 0);
        path.ResolveAlias();
        // The doubled slash in the last text must survive too: without a link to follow, the path
        // is not even tidied.
        EXPECT_EQ(path.ToString(), text);
        EXPECT_EQ(path.Encoding(), 0);
    }
}

TEST_F(NPathFolderTest, AliasReferenceResolution)
{
    std::ofstream(root + "target.txt") << "x";
    ASSERT_EQ(symlink((root + "target.txt").c_str(), (root + "alias").c_str()), 0);
    // The reference is to the link itself, not to its target; otherwise the call below would have
    // nothing to resolve.
    FSRef reference = NPath(root + "alias", 4).ToFSRef(false);
    bool wasAliased = false;
    ASSERT_TRUE(NPath::ResolveAliasReference(reference, wasAliased));
    EXPECT_TRUE(wasAliased);
    // The reference passed in is replaced by that of the target.
    EXPECT_EQ(reference.path, root + "target.txt");

    // Resolving again succeeds but reports that there was no alias. Success and the flag are
    // separate answers.
    ASSERT_TRUE(NPath::ResolveAliasReference(reference, wasAliased));
    EXPECT_FALSE(wasAliased);
    FSRef none;
    EXPECT_FALSE(NPath::ResolveAliasReference(none, wasAliased));
}

// ---- volume kinds ----

namespace {

// A global, because the lookup is a plain function pointer and cannot carry state of its own.
NFileSystemType g_fakeType;

// Ignores the path and succeeds for whatever volume is asked about, so the result depends on
// g_fakeType alone.
bool fakeLookup(const std::string&, NFileSystemType& type)
{
    type = g_fakeType;
    return true;
}

} // namespace

TEST_F(NPathFolderTest, VolumeKindGoesThroughTheLookup)
{
    struct Case { unsigned long long magic; const char* name; int kind; };
    // The number alone does not settle the kind: 0x65735546 gives 4 with the name "fuse.afpfs" but
    // 0 with "fuse.sshfs".
    const Case cases[] = {
        {0xFF534D42, "", 3}, {0x65735546, "fuse.afpfs", 4}, {0xEF53, "", 2},
        {0x4D44, "", 1},     {0x6969, "", 0},               {0x65735546, "fuse.sshfs", 0},
    };
    // The lookup is shared by the whole process. The loop uses EXPECT throughout, so a failed
    // check does not skip putting the previous one back.
    NVolume::Lookup previousLookup = NVolume::SetLookup(&fakeLookup);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.magic);
        g_fakeType.magic = c.magic;
        g_fakeType.name = c.name;
        EXPECT_EQ(NPath(root, 4).GetVolumeKind(), c.kind);
        // A missing path has no reference, whatever its volume.
        EXPECT_EQ(NPath(root + "missing", 4).GetVolumeKind(), 0);
    }
    NVolume::SetLookup(previousLookup);
    // Uses the previous lookup again, on a volume that belongs to none of the known kinds.
    EXPECT_EQ(NPath("/proc/self/", 4).GetVolumeKind(), 0);
}
