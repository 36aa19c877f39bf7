// NRipSettingsTest.cpp (qorRipEngine tests)
// The settings folder: name resolution, the folder test and the ink-scheme load through the
// colour library's entry of the image layer.

#include "NRipSettings.h"

#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipSourceUtils.h"
#include "NRipVariable.h"
#include "NRipVariables.h"
#include "QorLayerServices.h"
#include "SettingsFilesTestSupport.h"
#include "SettingsTestSupport.h"

#include <vector>

namespace {

// The colour library's loader, played by the test: records each folder and answers `answer`.
std::vector<std::string> gLoaded;
// Zero is success; a test sets another value to make the loader refuse. SetUp puts it back to 0.
int gAnswer = 0;

// The service entry is a plain function pointer and carries no context, which is why the records
// sit in file-level variables. A call is kept as "folder|engine", for example "job/inks/|0" after
// the scratch path.
int recordingLoader(const char* folder, int engine)
{
    gLoaded.push_back(std::string(folder) + "|" + std::to_string(engine));
    return gAnswer;
}

// The XML is freed on return, so the tests rely on the element holding its own copy of the data.
std::unique_ptr<NRipSettings> settings(const std::string& text, NPath folder)
{
    std::unique_ptr<NXML> xml(makeXML(text));
    return std::make_unique<NRipSettings>(xml.get(), folder, nullptr);
}

// Writes to copy 0, as if the variable had been loaded from a file. The raw pointer is meant to go
// straight into an NRipVariables list.
NRipVariable* settingsVariable(const char* name, const char* value)
{
    auto* v = new NRipVariable;
    v->SetAttributeForKey("name", name, 0);
    v->SetAttributeForKey("value", value, 0);
    return v;
}

} // namespace

// The loader entry belongs to shared layer services, so the fixture swaps in the recorder for each
// test and puts the former one back afterwards.
class NRipSettingsTest : public JobModelTest
{
protected:
    void SetUp() override
    {
        JobModelTest::SetUp();
        // Must be read before the next line overwrites it, or TearDown would have nothing to
        // restore.
        previousLoader = qor_layer_services().loadInkSchemeFolder;
        qor_layer_services().loadInkSchemeFolder = recordingLoader;
        // The record outlives a test; without this, calls from an earlier test would show up in
        // the comparisons.
        gLoaded.clear();
        gAnswer = 0;
    }
    void TearDown() override
    {
        qor_layer_services().loadInkSchemeFolder = previousLoader;
        JobModelTest::TearDown();
    }

    SettingsScratch scratch;
    int (*previousLoader)(const char*, int) = nullptr;
};

// Without a Foldername both the refactor and the export succeed and do nothing: the loader is not
// called and the export folder is not even created.
TEST_F(NRipSettingsTest, NoFolderLoadsNothing)
{
    auto element = settings("<RipSettings/>", NPath(scratch.Path()));
    EXPECT_EQ(element->Refactor(0, nullptr), 0);
    EXPECT_TRUE(gLoaded.empty());
    NPath out(scratch.Path() + "out/");
    NString name("job");
    EXPECT_EQ(element->Export(out, name, 0, nullptr), 0);
    EXPECT_FALSE(std::filesystem::exists(scratch.Path() + "out"));
}

TEST_F(NRipSettingsTest, RelativeFolderIsLoaded)
{
    scratch.Folder("job/inks");
    auto element = settings("<RipSettings Foldername=\"inks\"/>", NPath(scratch.Path() + "job/"));
    ASSERT_EQ(element->Refactor(0, nullptr), 0);
    // The name is joined to the job folder and closed with a slash in the working copy, while copy
    // 0 keeps "inks" as it was written.
    EXPECT_EQ(attribute(*element, "Foldername", 1), scratch.Path() + "job/inks/");
    EXPECT_EQ(attribute(*element, "Foldername", 0), "inks");
    EXPECT_EQ(gLoaded, std::vector<std::string>{scratch.Path() + "job/inks/|0"});
    NString read;
    EXPECT_TRUE(element->AttributeForKey("Foldername", read, 1));

    // The colour library reads its path in Mac OS Roman: "é" arrives as 0x8E.
    gLoaded.clear();
    // The bytes C3 A9 are "é" in UTF-8. Each pair has to shrink to a single byte on the way to the
    // loader, so a path passed on unconverted would fail the comparison.
    scratch.Folder("job/encres \xC3\xA9t\xC3\xA9");
    auto accented = settings("<RipSettings Foldername=\"encres \xC3\xA9t\xC3\xA9\"/>",
                             NPath(scratch.Path() + "job/"));
    ASSERT_EQ(accented->Refactor(0, nullptr), 0);
    EXPECT_EQ(gLoaded, std::vector<std::string>{scratch.Path() + "job/encres \x8Et\x8E/|0"});

    // The colour library's refusal fails the check the same way as a missing folder.
    gAnswer = -109;
    auto refused = settings("<RipSettings Foldername=\"inks\"/>", NPath(scratch.Path() + "job/"));
    // The loader's own code, -109, is not passed on: the caller gets -39, and the report names the
    // resolved folder although it exists.
    EXPECT_EQ(refused->Refactor(0, nullptr), -39);
    EXPECT_EQ(handler.reports,
              std::vector<std::string>{"File not found: " + scratch.Path() + "job/inks/"});
    handler.reports.clear();
}

TEST_F(NRipSettingsTest, MissingFolderFailsOnce)
{
    // The capture has to be in place before the refactor, which writes the message looked for
    // below.
    LogCapture log(scratch.Path() + "logs/", "settings");
    auto element = settings("<RipSettings Foldername=\"gone\"/>", NPath(scratch.Path()));
    EXPECT_EQ(element->Refactor(0, nullptr), -39);
    const std::string text = log.Text();
    EXPECT_NE(text.find("FATAL [File: NRipSettings.cpp at: Refactor Line: "), std::string::npos)
        << text;
    // The message gives both forms of the folder, the resolved path and, in brackets, the name as
    // written.
    EXPECT_NE(text.find("\"Folder '" + scratch.Path() + "gone/ (gone)' not found.\""),
              std::string::npos)
        << text;
    // The resolved path stays in the working copy even though the refactor failed.
    EXPECT_EQ(attribute(*element, "Foldername", 1), scratch.Path() + "gone/");
    // The folder is tested before the colour library is asked, so a missing one never reaches the
    // loader.
    EXPECT_TRUE(gLoaded.empty());
    EXPECT_EQ(handler.reports,
              std::vector<std::string>{"File not found: " + scratch.Path() + "gone/"});
    // Emptied so that the check below can show that the second refactor reports nothing.
    handler.reports.clear();
    // Refactored already: answered again without a second test.
    EXPECT_EQ(element->Refactor(0, nullptr), -39);
    EXPECT_TRUE(handler.reports.empty());
}

TEST_F(NRipSettingsTest, VariablesDecideNameAndBase)
{
    scratch.Folder("vars/inks");
    NRipVariables variables("Variables", nullptr);
    variables.PushBack(settingsVariable("inks", "inks"));
    variables.PushBack(settingsVariable("none", ""));
    NPath varsFolder(scratch.Path() + "vars/");
    // The base differs from the job folder given to the element: "inks" exists below vars/ and not
    // below job/, so the refactor succeeds only if the variables' folder is used.
    variables.SetParentURL(varsFolder);
    NRipBasePtrArray scope;
    // `variables` is declared before `scope` and so is destroyed after it; the pointers in the
    // scope do not outlive what they refer to.
    scope.push_back(new NRipBaseDirectPtr(&variables));

    auto fromVariable =
        settings("<RipSettings Foldername=\"${inks}\"/>", NPath(scratch.Path() + "job/"));
    ASSERT_EQ(fromVariable->Refactor(0, &scope), 0);
    EXPECT_EQ(attribute(*fromVariable, "Foldername", 1), scratch.Path() + "vars/inks/");

    auto emptied = settings("<RipSettings Foldername=\"${none}\"/>", NPath(scratch.Path()));
    // A variable with an empty value counts as no folder: success, an empty working name and no
    // loader call, so the record below still has one entry.
    ASSERT_EQ(emptied->Refactor(0, &scope), 0);
    EXPECT_EQ(attribute(*emptied, "Foldername", 1), "");
    EXPECT_EQ(gLoaded, std::vector<std::string>{scratch.Path() + "vars/inks/|0"});
}

TEST_F(NRipSettingsTest, ExportCopiesTheFolder)
{
    scratch.Write("job/inks/a.xml", "<PrintScheme/>");
    auto element = settings("<RipSettings Foldername=\"inks\"/>", NPath(scratch.Path() + "job/"));
    ASSERT_EQ(element->Refactor(0, nullptr), 0);
    NPath out(scratch.Path() + "out/");
    NString name("job");
    ASSERT_EQ(element->Export(out, name, kExportRewriteReference, nullptr), 0);
    bool copied = false;
    // The test leaves open where in the export folder the copy lands and searches the whole tree
    // for the file.
    for (auto& entry : std::filesystem::recursive_directory_iterator(scratch.Path() + "out"))
        copied = copied || entry.path().filename() == "a.xml";
    EXPECT_TRUE(copied);

    // The copy constructor carries the working copy along, so the resolved folder is there without
    // a refactor of the new element.
    NRipSettings copy(*element, nullptr);
    EXPECT_EQ(attribute(copy, "Foldername", 1), scratch.Path() + "job/inks/");
}
