// NRipVantelTest.cpp (qorRipEngine tests)
// The colour-engine configuration: the settings-text element copied as loaded, and the two
// files of the colour-transformation engine checked, logged, kept and exported.

#include "NRipVantel.h"

#include "NRipSourceUtils.h"
#include "SettingsFilesTestSupport.h"
#include "SettingsTestSupport.h"

namespace {

// The parsed XML is destroyed when this returns, so the element can work only from what it took
// over while loading. The folder is where relative file names are looked up.
std::unique_ptr<NRipVantelCMM> vantelCMM(const std::string& text, NPath folder,
                                         NBaseObject* parent = nullptr)
{
    std::unique_ptr<NXML> xml(makeXML(text));
    return std::make_unique<NRipVantelCMM>(xml.get(), folder, parent, nullptr, nullptr);
}

} // namespace

class NRipVantelTest : public JobModelTest
{
protected:
    SettingsScratch scratch;
};

TEST_F(NRipVantelTest, SettingsTextIsCopiedAsLoaded)
{
    std::unique_ptr<NXML> xml(makeXML("<Vantel BaseConfig=\"${x}\" ExtraParams=\"-q\"/>"));
    NRipVantel vantel(xml.get(), nullptr);
    ASSERT_EQ(vantel.Refactor(0, nullptr), 0);
    // The working copy still holds "${x}": Refactor does not replace variables in this element.
    EXPECT_EQ(attribute(vantel, "BaseConfig", 1), "${x}");
    NRipVantel copy(vantel, nullptr);
    // The copy was never refactored itself, so its working copy came from the original.
    EXPECT_EQ(attribute(copy, "ExtraParams", 1), "-q");
    EXPECT_EQ(copy.MainKey(), "Vantel");
}

TEST_F(NRipVantelTest, BothFilesAreChecked)
{
    scratch.Write("job/s.cfg");
    scratch.Write("job/v.cfg");
    // Neither file is required, and an element without both attributes passes.
    auto empty = vantelCMM("<VantelCMM/>", NPath(scratch.Path() + "job/"));
    EXPECT_EQ(empty->Refactor(0, nullptr), 0);

    auto found = vantelCMM("<VantelCMM VantelCMMSettings=\"s.cfg\" VantelCMMVariables=\"v.cfg\"/>",
                           NPath(scratch.Path() + "job/"));
    ASSERT_EQ(found->Refactor(0, nullptr), 0);
    // Refactor puts the full path into the working copy in place of the relative name.
    EXPECT_EQ(attribute(*found, "VantelCMMSettings", 1), scratch.Path() + "job/s.cfg");
    EXPECT_EQ(attribute(*found, "VantelCMMVariables", 1), scratch.Path() + "job/v.cfg");

    // Capturing starts after the passing cases, so the text holds only what the two failures
    // wrote.
    LogCapture log(scratch.Path() + "logs/", "vantel");
    auto noVariables =
        vantelCMM("<VantelCMM VantelCMMSettings=\"s.cfg\" VantelCMMVariables=\"gone.cfg\"/>",
                  NPath(scratch.Path() + "job/"));
    EXPECT_EQ(noVariables->Refactor(0, nullptr), -39);
    // A missing settings file: the variables file is not looked for; "@" is a plain name.
    auto noSettings =
        vantelCMM("<VantelCMM VantelCMMSettings=\"@s.cfg\" VantelCMMVariables=\"v.cfg\"/>",
                  NPath(scratch.Path() + "job/"));
    EXPECT_EQ(noSettings->Refactor(0, nullptr), -39);
    const std::string text = log.Text();
    // The log line names the settings file first and the variables file in brackets. Here both
    // were looked up, so both have full paths. In the second line v.cfg is still the bare name,
    // which shows that the check stopped at the settings file.
    EXPECT_NE(text.find("\"Config files '" + scratch.Path() + "job/s.cfg (" + scratch.Path() +
                        "job/gone.cfg)' not found.\""),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"Config files '" + scratch.Path() + "job/@s.cfg (v.cfg)' not found.\""),
              std::string::npos)
        << text;
    // Unlike the log, each report names just the file that was not found.
    EXPECT_EQ(handler.reports,
              (std::vector<std::string>{"File not found: " + scratch.Path() + "job/gone.cfg",
                                        "File not found: " + scratch.Path() + "job/@s.cfg"}));
    handler.reports.clear();
}

TEST_F(NRipVantelTest, UnrefactorKeepsTheLoadedReferences)
{
    scratch.Write("job/s.cfg");
    scratch.Write("job/v.cfg");
    NRipBaseObject output("Output", nullptr);
    std::unique_ptr<NXML> outputXML(makeXML("<Output/>"));
    ASSERT_EQ(output.SetData(outputXML.get()), 0);
    // The parent gets data and a working copy of its own, so the test can see that Unrefactor on
    // the child reaches it.
    ASSERT_EQ(output.Refactor(0, nullptr), 0);
    const std::string loaded =
        "<VantelCMM VantelCMMSettings=\"s.cfg\" VantelCMMVariables=\"v.cfg\"/>";
    auto element = vantelCMM(loaded, NPath(scratch.Path() + "job/"), &output);
    ASSERT_EQ(element->Refactor(0, nullptr), 0);
    element->Unrefactor(0);
    // The full paths went into the working copy alone, so dropping it leaves the relative names
    // exactly as loaded.
    EXPECT_EQ(saved(*element, 0), loaded);
    EXPECT_EQ(saved(*element, 1), "<null>");
    EXPECT_EQ(saved(output, 1), "<null>");
    // Refactored again from the references as loaded.
    ASSERT_EQ(element->Refactor(0, nullptr), 0);
    EXPECT_EQ(attribute(*element, "VantelCMMVariables", 1), scratch.Path() + "job/v.cfg");
}

TEST_F(NRipVantelTest, ExportCopiesBothFiles)
{
    scratch.Write("job/s.cfg");
    scratch.Write("job/v.cfg");
    auto element =
        vantelCMM("<VantelCMM VantelCMMSettings=\"s.cfg\" VantelCMMVariables=\"v.cfg\"/>",
                  NPath(scratch.Path() + "job/"));
    ASSERT_EQ(element->Refactor(0, nullptr), 0);
    NPath out(scratch.Path() + "out/");
    NString name("job");
    ASSERT_EQ(element->Export(out, name, kExportRewriteReference, nullptr), 0);
    int copied = 0;
    // The whole tree is searched because the test does not fix the subfolder the files go to. Each
    // match adds 1, so a count of 2 stands for one copy of each file.
    for (auto& entry : std::filesystem::recursive_directory_iterator(scratch.Path() + "out"))
        copied += entry.path().filename() == "s.cfg" || entry.path().filename() == "v.cfg";
    EXPECT_EQ(copied, 2);
    // After rewriting, the loaded data must still have a reference to the settings file; its new
    // text is left open.
    EXPECT_NE(attribute(*element, "VantelCMMSettings", 0), "<none>");
}
