// NRipSourceUtilsTest.cpp (qorRipEngine tests)
// Copies of referenced files into an export folder, and the rewritten references.

#include "NRipSourceUtils.h"

#include "JobModelTestSupport.h"
#include "NChecksum.h"
#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipCache.h"
#include "NRipVariable.h"
#include "NRipVariables.h"
#include "SourceTestSupport.h"

#include <filesystem>
#include <memory>
#include <set>

#include <unistd.h>

namespace {

// Works out the folder name an export is expected to use. The checksum runs over the path text, so
// it has to be the full folder with its closing slash; one character more or less gives another
// name.
std::string checksumOf(const std::string& folder)
{
    NChecksum crc(1);
    crc.Update(folder);
    return NString::StringWithULong(crc.Checksum());
}

// Every file below `folder`, as paths relative to it.
std::set<std::string> filesBelow(const std::string& folder)
{
    std::set<std::string> files;
    namespace fs = std::filesystem;
    // The iterator does not descend into linked folders, but is_regular_file follows a link to a
    // file, so a copied file link would be listed too. The sorted set makes the comparison
    // independent of the file system's order.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files.insert(fs::relative(entry.path(), folder).string());
    return files;
}

} // namespace

class NRipSourceUtilsTest : public JobModelTest
{
protected:
    // `reference` goes in as the written path and may come back rewritten, so it is passed by
    // reference and callers check it afterwards. The other arguments are wrapped into the string
    // types that ExportFile expects.
    int exportFile(const std::string& file, NPath& reference, unsigned long flags,
                   NRipBasePtrArray* scope = nullptr, const char* id = "")
    {
        NPath path(file);
        NString name("job", 4);
        NString sourceId(id, 4);
        return NRipSourceUtils::ExportFile(root, name, sourceId, path, reference, flags, scope);
    }

    ScratchFolder scratch;
    // Has to stay below `scratch`: members are initialised in the order of declaration and this
    // one reads its path. Some tests replace it with a folder of their own.
    NPath root{NPath(scratch.Path() + "exp/")};
};

TEST_F(NRipSourceUtilsTest, RelativeReferencesKeepTheirPlaceInside)
{
    const std::string file = scratch.Write("job/images/a.tif", "a");
    NPath reference("images/a.tif");
    EXPECT_EQ(exportFile(file, reference, kExportRewriteReference), 0);
    EXPECT_EQ(scratch.Read("exp/images/a.tif"), "a");
    // The copy sits at the same relative place, so rewriting the reference leaves its text
    // unchanged.
    EXPECT_EQ(reference.Data(), "images/a.tif");

    const std::string flat = scratch.Write("job/b.tif", "b");
    NPath plain("b.tif");
    EXPECT_EQ(exportFile(flat, plain, kExportRewriteReference), 0);
    EXPECT_EQ(scratch.Read("exp/b.tif"), "b");
}

TEST_F(NRipSourceUtilsTest, ReferencesOutsideLandInAChecksumFolder)
{
    const std::string file = scratch.Write("a.tif", "up");
    // The file lies directly in the scratch folder, so that folder's path is what gets summed, not
    // the "../" of the reference.
    const std::string crc = checksumOf(scratch.Path());
    NPath reference("../a.tif");
    EXPECT_EQ(exportFile(file, reference, kExportRewriteReference), 0);
    EXPECT_EQ(scratch.Read("exp/" + crc + "/a.tif"), "up");
    // Followed literally, "../a.tif" would leave the export folder; the checksum folder takes the
    // place of the climbing part and only the file name is kept.
    EXPECT_EQ(reference.Data(), crc + "/a.tif");

    // Absolute references: two files of one folder share the checksum folder.
    const std::string second = scratch.Write("b.tif", "b");
    NPath absolute(second);
    EXPECT_EQ(exportFile(second, absolute, 0), 0);
    // Same source folder, same checksum: b.tif joins a.tif, while files of equal name from
    // different folders get separate places.
    EXPECT_EQ(scratch.Read("exp/" + crc + "/b.tif"), "b");
}

TEST_F(NRipSourceUtilsTest, ExistingCopiesAreKeptUnlessOverwriting)
{
    const std::string file = scratch.Write("job/c.tif", "one");
    NPath reference("c.tif");
    EXPECT_EQ(exportFile(file, reference, 0), 0);
    // The source changes between the exports, so the content of the copy tells whether it was
    // written again: "one" after the second export, "two" after the one with the overwrite flag.
    scratch.Write("job/c.tif", "two");
    EXPECT_EQ(exportFile(file, reference, 0), 0);
    EXPECT_EQ(scratch.Read("exp/c.tif"), "one");
    EXPECT_EQ(exportFile(file, reference, kExportOverwrite), 0);
    EXPECT_EQ(scratch.Read("exp/c.tif"), "two");
}

TEST_F(NRipSourceUtilsTest, Folders)
{
    scratch.Write("job/set/x.txt", "x");
    scratch.Write("job/set/deep/y.txt", "y");
    NPath reference("set/");
    // A folder is refused unless the caller asks for folders by flag; the refusal is reported with
    // the folder's path.
    EXPECT_EQ(exportFile(scratch.Path() + "job/set/", reference, 0), -1);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0], "Export file error: " + scratch.Path() + "job/set/");
    handler.reports.clear();

    EXPECT_EQ(exportFile(scratch.Path() + "job/set/", reference, kExportFolders), 0);
    EXPECT_EQ(scratch.Read("exp/set/x.txt"), "x");
    EXPECT_EQ(scratch.Read("exp/set/deep/y.txt"), "y");
}

// Symbolic links are walked as their targets; a target outside the copied folder is skipped, so
// that nothing lands outside the export folder (nor on the target itself).
TEST_F(NRipSourceUtilsTest, FolderLinksLeavingTheFolderAreSkipped)
{
    // The export folder one level deeper than the copied one: a climbing path would land beside
    // the export folder rather than back on its source.
    root = NPath(scratch.Path() + "out/exp/");
    scratch.Write("job/set/x.txt", "x");
    scratch.Write("job/set/sub/y.txt", "y");
    scratch.Write("outside/secret.txt", "secret");
    scratch.Write("outside/deep/more.txt", "more");
    const std::string set = scratch.Path() + "job/set/";
    // An absolute link to a folder outside the copied one; neither of the two files behind it may
    // appear in the export.
    ASSERT_EQ(::symlink((scratch.Path() + "outside").c_str(), (set + "folder-link").c_str()), 0);
    // A relative target counts from the link's own folder, job/set, so two steps up is the scratch
    // folder and the link ends in outside/.
    ASSERT_EQ(::symlink("../../outside/secret.txt", (set + "file-link.txt").c_str()), 0);
    // This link stays inside: it leads to set/x.txt, which is copied at its own place, so no
    // second copy appears under the link's name.
    ASSERT_EQ(::symlink("../x.txt", (set + "sub/inner-link.txt").c_str()), 0);

    NPath reference("set/");
    EXPECT_EQ(exportFile(set, reference, kExportFolders | kExportOverwrite), 0);
    // The listing starts at out/, one level above the export folder, so a file that landed beside
    // exp/ would be caught as well.
    EXPECT_EQ(filesBelow(scratch.Path() + "out/"),
              (std::set<std::string>{"exp/set/x.txt", "exp/set/sub/y.txt"}));
    // With overwriting on, a copy written back through a link would have changed or emptied this
    // file.
    EXPECT_EQ(scratch.Read("outside/secret.txt"), "secret");
}

// A folder reached through a linked path, holding a link to one of its own subfolders: every file
// is copied once, at its real place, whichever the walk meets first.
TEST_F(NRipSourceUtilsTest, FolderLinksStayingInsideKeepEveryFile)
{
    namespace fs = std::filesystem;
    for (const bool absolute : {false, true}) {
        SCOPED_TRACE(absolute ? "absolute link" : "relative link");
        // A fresh tree per round, so the links and copies of the relative case cannot affect the
        // absolute one.
        ScratchFolder tree;
        root = NPath(tree.Path() + "root/");
        tree.Write("real/f.txt", "f");
        tree.Write("real/sub/g.txt", "g");
        const std::string real = tree.Path() + "real/";
        const std::string target = absolute ? real + "sub" : "sub";
        // Links are added until one is listed before "sub", since the walk follows the file
        // system's order.
        bool linkFirst = false;
        // Adds m0, m1 and so on until the newest is listed ahead of "sub", giving up after 32.
        for (int i = 0; i < 32 && !linkFirst; ++i) {
            const std::string link = "m" + std::to_string(i);
            ASSERT_EQ(::symlink(target.c_str(), (real + link).c_str()), 0);
            // The listing is read only as far as "sub"; meeting the new link before that point is
            // what the test needs.
            for (const fs::directory_entry& entry : fs::directory_iterator(real)) {
                const std::string name = entry.path().filename().string();
                if (name == "sub")
                    break;
                linkFirst = linkFirst || name == link;
            }
        }
        // If no link came first, the order under test was never reached; failing here is better
        // than passing without having tried it.
        ASSERT_TRUE(linkFirst);
        fs::create_directories(tree.Path() + "d1");
        // The export starts from this alias, so the walk's paths begin with d1/alias while
        // resolved link targets begin with real/. The two must be recognised as the same folder.
        ASSERT_EQ(::symlink(real.c_str(), (tree.Path() + "d1/alias").c_str()), 0);

        NPath reference("alias");
        EXPECT_EQ(exportFile(tree.Path() + "d1/alias", reference, kExportFolders), 0);
        EXPECT_TRUE(handler.reports.empty());
        // g.txt appears under sub/ alone. A walk that remembered the linked name as its first
        // visit would have put it under one of the "m" folders instead.
        EXPECT_EQ(filesBelow(tree.Path() + "root/"),
                  (std::set<std::string>{"alias/f.txt", "alias/sub/g.txt"}));
    }
}

// Symbolic links already inside the export folder are never written through: the export fails
// and what they point at is left alone.
TEST_F(NRipSourceUtilsTest, LinksInsideTheExportFolderAreNotWrittenThrough)
{
    // One place where a link may sit in the export folder, and the export that would pass through
    // it.
    struct Case
    {
        const char* name;
        const char* link;     // below the export folder
        const char* target;   // below the scratch folder
        const char* exported; // below the scratch folder
        const char* reference;
    };
    // The link replaces in turn the copied folder, a file within it, the parent folder of a single
    // file and the single file itself.
    const Case cases[] = {
        {"copied folder", "src", "victim", "job/src", "src/"},
        {"file in the copied folder", "src/f.txt", "victim2.txt", "job/src", "src/"},
        {"folder of a copied file", "images", "victim", "job/images/f.txt", "images/f.txt"},
        {"copied file", "f.txt", "victim2.txt", "job/f.txt", "f.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder tree;
        root = NPath(tree.Path() + "root/");
        tree.Write("job/src/f.txt", "new");
        tree.Write("job/src/sub/g.txt", "new");
        tree.Write("job/images/f.txt", "new");
        tree.Write("job/f.txt", "new");
        tree.Write("victim/f.txt", "old");
        tree.Write("victim2.txt", "old");
        // Gives the link src/f.txt a folder to sit in; the other rows do not need it.
        std::filesystem::create_directories(tree.Path() + "root/src");
        const std::string link = tree.Path() + "root/" + c.link;
        // Makes room for the link: in the first row this removes the empty src folder just
        // created. In the others nothing is there, and remove then simply returns false.
        std::filesystem::remove(link);
        ASSERT_EQ(::symlink((tree.Path() + c.target).c_str(), link.c_str()), 0);

        NPath reference(c.reference);
        // Overwriting is asked for, so the targets cannot have been spared merely because existing
        // copies are kept.
        EXPECT_EQ(exportFile(tree.Path() + c.exported, reference,
                             kExportFolders | kExportOverwrite),
                  -1);
        // The report names the link inside the export folder, not the source file, so the reader
        // learns what stood in the way.
        EXPECT_EQ(handler.reports, std::vector<std::string>{"Export file error: " + link});
        handler.reports.clear();
        // The source folder also holds sub/g.txt, so a copy through the folder link would show up
        // here as an additional file.
        EXPECT_EQ(filesBelow(tree.Path() + "victim/"), std::set<std::string>{"f.txt"});
        EXPECT_EQ(tree.Read("victim/f.txt"), "old");
        EXPECT_EQ(tree.Read("victim2.txt"), "old");
    }
}

TEST_F(NRipSourceUtilsTest, VariableReferences)
{
    const std::string file = scratch.Write("job/v.tif", "v");
    NPath reference("${pic}");
    // Without a scope there is no variable to look up or rewrite, so a "${...}" reference fails
    // before anything is copied.
    EXPECT_EQ(exportFile(file, reference, 0), -1);
    EXPECT_EQ(handler.reports,
              std::vector<std::string>{"Export file error: empty arguments in variable source"});
    handler.reports.clear();

    NRipVariables variables("Variables", nullptr);
    auto* pic = new NRipVariable;
    pic->SetAttributeForKey("name", "pic", 0);
    pic->SetAttributeForKey("value", "../../v.tif", 0);
    variables.PushBack(pic);
    // The variable is refactored by hand because nothing in this test refactors the list it
    // belongs to.
    ASSERT_EQ(pic->Refactor(0, nullptr), 0);
    NRipBasePtrArray scope;
    scope.push_back(new NRipBaseDirectPtr(&variables));

    // A value that climbs out of the export folder lands in a checksum folder inside it.
    EXPECT_EQ(exportFile(file, reference, kExportRewriteReference, &scope), 0);
    // The checksum is that of job/, where the file really lies, and does not depend on the
    // "../../" in the variable's value.
    const std::string crc = checksumOf(scratch.Path() + "job/");
    EXPECT_EQ(scratch.Read("exp/" + crc + "/v.tif"), "v");
    NString name("pic", 4);
    NString value;
    ASSERT_TRUE(variables.ValueVariable(name, value, 0));
    // The new path goes into the variable itself, so whatever refers to ${pic} finds the exported
    // file. A relative value is enough, since it counts from the export folder.
    EXPECT_EQ(value.Data(), crc + "/v.tif");
}

TEST_F(NRipSourceUtilsTest, CachedObjectExportsItsOwnFiles)
{
    const std::string file = scratch.Write("job/d.tif", "d");
    NRipCache cache;
    // Counts its exports and keeps the flags and folder it was given, so the test can see what
    // ExportFile passes on.
    auto* cached = new ScriptedObject;
    NString id("5", 4);
    // Filed under id "5", which ties it to the source id given to the export below.
    cache.PushBack(cached, id, nullptr, false);
    NRipBasePtrArray scope;
    scope.push_back(new NRipBaseDirectPtr(&cache));
    NPath reference("d.tif");
    EXPECT_EQ(exportFile(file, reference, kExportOverwrite, &scope, "5"), 0);
    EXPECT_EQ(cached->exports, 1);
    // The caller's flags are passed on with one bit added, which marks the export as handed over
    // to the object.
    EXPECT_EQ(cached->exportFlags, kExportOverwrite | kExportHandedToObject);
    EXPECT_EQ(cached->exportFolder, scratch.Path() + "exp/");
    // No cached object has the id "6": the export still succeeds, and the count stays at 1 because
    // the object under "5" is left out of it.
    EXPECT_EQ(exportFile(file, reference, 0, &scope, "6"), 0);
    EXPECT_EQ(cached->exports, 1);
}
