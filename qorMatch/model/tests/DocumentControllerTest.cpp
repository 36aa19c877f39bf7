// DocumentControllerTest.cpp (qormatch_model tests)
// Saving a document: links written through, modes kept, failures that name the file and the
// reason, one window per file, and files changed on disk by another window or program.

#include "DocumentController.h"
#include "ModelTestSupport.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct TempFolder
{
    TempFolder()
    {
        char pattern[] = "/tmp/qormatch-save-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempFolder() { fs::remove_all(path); }
    fs::path path;
};

// The names in a document file, read back by a fresh document.
std::vector<std::string> namesIn(const fs::path& path)
{
    qorMatchDocument document;
    DocumentError error;
    EXPECT_TRUE(document.readFromURL(path.string(), error)) << error.text;
    std::vector<std::string> names;
    for (const DeltaColorRef& record : document.references())
        names.push_back(record->name().value_or(""));
    return names;
}

void setNames(qorMatchDocument& document, const std::vector<std::string>& names)
{
    DeltaColorList list;
    for (const std::string& name : names)
        list.push_back(DeltaColor::createWithString("1;" + name + ";50;0;0"));
    document.setReferences(list);
}

mode_t modeOf(const fs::path& path)
{
    struct stat status;
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
}

class DocumentControllerTest : public ModelTest
{
protected:
    // A document file holding the names, written by another controller.
    void writeDocument(const fs::path& path, const std::vector<std::string>& names)
    {
        DocumentController other;
        qorMatchDocument& document = other.newDocument();
        setNames(document, names);
        DocumentError error;
        ASSERT_TRUE(other.saveDocumentAs(document, path.string(), error)) << error.text;
    }

    TempFolder folder;
    DocumentController documents;
};

} // namespace

// A document reached through a link is saved to the file the link names; the link stays, and
// the file keeps its mode.
TEST_F(DocumentControllerTest, SavingWritesThroughLinksAndKeepsTheMode)
{
    const fs::path real = folder.path / "real.qormatch";
    const fs::path link = folder.path / "link.qormatch";
    writeDocument(real, {"A", "B"});
    fs::create_symlink("real.qormatch", link);
    ASSERT_EQ(::chmod(real.c_str(), 0600), 0);

    DocumentError error;
    qorMatchDocument* document = documents.openDocument(link.string(), error);
    ASSERT_NE(document, nullptr) << error.text;
    setNames(*document, {"A", "B", "C"});
    ASSERT_TRUE(documents.saveDocument(*document, error)) << error.text;

    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "real.qormatch");
    EXPECT_EQ(namesIn(real), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(modeOf(real), 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 2);

    // A new file takes the mode the process gives new files.
    const mode_t mask = ::umask(027);
    qorMatchDocument& fresh = documents.newDocument();
    ASSERT_TRUE(documents.saveDocumentAs(fresh, (folder.path / "new.qormatch").string(), error));
    ::umask(mask);
    EXPECT_EQ(modeOf(folder.path / "new.qormatch"), 0640u);
}

// A failed save names the document's file and the system's reason, never a temporary file,
// and leaves nothing behind.
TEST_F(DocumentControllerTest, AFailedSaveNamesTheFileAndTheReason)
{
    qorMatchDocument& document = documents.newDocument();
    setNames(document, {"A"});
    const fs::path target = folder.path / "missing" / "precious.qormatch";
    DocumentError error;
    EXPECT_FALSE(documents.saveDocumentAs(document, target.string(), error));
    EXPECT_NE(error.text.find(target.string()), std::string::npos) << error.text;
    EXPECT_NE(error.text.find("No such file or directory"), std::string::npos) << error.text;
    EXPECT_EQ(error.text.find(".saving"), std::string::npos) << error.text;
    EXPECT_FALSE(document.fileURL());
    EXPECT_TRUE(fs::is_empty(folder.path));
}

// One file belongs to one document: opening it again, through a link too, gives the open
// document, and saving another document over it is refused.
TEST_F(DocumentControllerTest, AFileOpenInAnotherWindowIsNotReplaced)
{
    const fs::path keep = folder.path / "keep.qormatch";
    writeDocument(keep, {"Kept 1", "Kept 2"});
    fs::create_symlink(keep, folder.path / "alias.qormatch");
    DocumentError error;
    qorMatchDocument* open = documents.openDocument(keep.string(), error);
    ASSERT_NE(open, nullptr) << error.text;
    EXPECT_EQ(documents.openDocument((folder.path / "alias.qormatch").string(), error), open);
    EXPECT_EQ(documents.documents().size(), 1u);

    qorMatchDocument& other = documents.newDocument();
    setNames(other, {"Other"});
    for (const fs::path& name : {keep, folder.path / "alias.qormatch"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(documents.saveDocumentAs(other, name.string(), error));
        EXPECT_NE(error.text.find("is open in another window"), std::string::npos) << error.text;
    }
    EXPECT_EQ(namesIn(keep), (std::vector<std::string>{"Kept 1", "Kept 2"}));
    EXPECT_FALSE(other.fileURL());
    EXPECT_TRUE(documents.saveDocument(*open, error)) << error.text;

    // Once the other window is closed, the file may be replaced.
    documents.closeDocument(*open);
    EXPECT_TRUE(documents.saveDocumentAs(other, keep.string(), error)) << error.text;
    EXPECT_EQ(namesIn(keep), std::vector<std::string>{"Other"});
}

// Another instance or program that wrote the file since it was opened or saved is seen.
TEST_F(DocumentControllerTest, AFileChangedOnDiskIsSeen)
{
    const fs::path path = folder.path / "shared.qormatch";
    qorMatchDocument& document = documents.newDocument();
    setNames(document, {"Mine"});
    DocumentError error;
    EXPECT_FALSE(documents.changedOnDisk(document));
    ASSERT_TRUE(documents.saveDocumentAs(document, path.string(), error)) << error.text;
    EXPECT_FALSE(documents.changedOnDisk(document));

    writeDocument(path, {"Theirs"});
    EXPECT_TRUE(documents.changedOnDisk(document));
    ASSERT_TRUE(documents.saveDocument(document, error)) << error.text;
    EXPECT_FALSE(documents.changedOnDisk(document));

    // Opened, then written by another program in place.
    DocumentController second;
    qorMatchDocument* opened = second.openDocument(path.string(), error);
    ASSERT_NE(opened, nullptr) << error.text;
    EXPECT_FALSE(second.changedOnDisk(*opened));
    {
        std::FILE* file = std::fopen(path.c_str(), "ab");
        ASSERT_NE(file, nullptr);
        std::fputs("x", file);
        std::fclose(file);
    }
    EXPECT_TRUE(second.changedOnDisk(*opened));

    // A file that is gone is no other version.
    fs::remove(path);
    EXPECT_FALSE(second.changedOnDisk(*opened));
}
