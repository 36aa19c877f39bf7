// NRipWorkingProfilesTest.cpp (qorRipEngine tests)
// The working profiles: one profile per child, look-up by colour space, save, refactor and
// export of the list.

#include "NRipWorkingProfiles.h"

#include "SettingsTestSupport.h"

#include <lcms2.h>

namespace {

// The NXML lives only until this helper returns, so the list outlives the document it was built
// from. The three null arguments leave it without a parent, a source handler or user data.
std::unique_ptr<NRipWorkingProfiles> workingProfiles(const std::string& text, NPath folder)
{
    std::unique_ptr<NXML> xml(makeXML(text));
    return std::make_unique<NRipWorkingProfiles>(xml.get(), folder, nullptr, nullptr, nullptr);
}

// Overwrites the empty file that scratch.Write made with a real Lab profile. Refactor looks the
// file up on disk, so a job naming it needs it in place first.
void writeLabProfile(const std::string& path)
{
    cmsHPROFILE profile = cmsCreateLab4Profile(nullptr);
    EXPECT_TRUE(cmsSaveProfileToFile(profile, path.c_str()));
    cmsCloseProfile(profile);
}

} // namespace

class NRipWorkingProfilesTest : public JobModelTest
{
protected:
    SettingsScratch scratch;
};

TEST_F(NRipWorkingProfilesTest, ProfilesBySpaceInDocumentOrder)
{
    // The list gets three profiles: the element name matches without regard to case, and Note
    // takes no index. Index 3 is past the end and answers null.
    auto list = workingProfiles("<WorkingProfile CMM=\"lcms\">"
                                "<Profile Space=\"rgb\" Filename=\"@sRGB\"/>"
                                "<Note/>"
                                "<profile Space=\"RGB\" Filename=\"@AdobeRGB\"/>"
                                "<Profile Space=\"CMYK\" Filename=\"@Coated\"/>"
                                "</WorkingProfile>",
                                NPath(scratch.Path()));
    ASSERT_EQ(list->Size(), 3u);
    EXPECT_EQ((*list)[3], nullptr);
    // Indexes 0 and 1 are both RGB, and the earlier one wins however the space is spelled.
    EXPECT_EQ(list->ProfileBySpace("RGB", 0), (*list)[0]);
    EXPECT_EQ(list->ProfileBySpace("rgb", 0), (*list)[0]);
    EXPECT_EQ(list->ProfileBySpace("cmyk", 0), (*list)[2]);
    EXPECT_EQ(list->ProfileBySpace("Lab", 0), nullptr);
    // The second argument picks the state. Nothing is refactored yet, so state 1 finds no RGB; the
    // same kind of look-up succeeds after Refactor below.
    EXPECT_EQ(list->ProfileBySpace("RGB", 1), nullptr);
    EXPECT_EQ((*list)[0]->Parent(), list.get());
    // Note was the second child but is written first, because unhandled children stay in the
    // list's own container and the profiles are appended after it.
    EXPECT_EQ(saved(*list, 0), "<WorkingProfile CMM=\"lcms\"><Note/>"
                               "<Profile Filename=\"@sRGB\" Space=\"rgb\"/>"
                               "<profile Filename=\"@AdobeRGB\" Space=\"RGB\"/>"
                               "<Profile Filename=\"@Coated\" Space=\"CMYK\"/>"
                               "</WorkingProfile>");

    // Names starting with @ are aliases, so Refactor succeeds although the folder holds no such
    // files.
    ASSERT_EQ(list->Refactor(0, nullptr), 0);
    EXPECT_EQ(attribute(*list->ProfileBySpace("CMYK", 1), "Filename", 1), "@Coated");

    // A copy owns new profile objects, and their parent is the copy, not the source list.
    NRipWorkingProfiles copy(*list, nullptr);
    ASSERT_EQ(copy.Size(), 3u);
    EXPECT_EQ(copy[1]->Parent(), &copy);
    EXPECT_NE(copy[1], (*list)[1]);

    auto bare = workingProfiles("<WorkingProfile CMM=\"lcms\"/>", NPath(scratch.Path()));
    EXPECT_EQ(saved(*bare, 0), "<WorkingProfile CMM=\"lcms\"/>");
    EXPECT_EQ(bare->Size(), 0u);
    list->Clear();
    EXPECT_EQ(list->Size(), 0u);
    EXPECT_TRUE(list->Empty(0));
}

TEST_F(NRipWorkingProfilesTest, RefactorStopsAtTheFirstMissingProfile)
{
    // Just lab.icc exists. The second profile fails and ends the loop, so the third never gets a
    // refactored state and saves as <null> in state 1.
    writeLabProfile(scratch.Write("job/lab.icc", ""));
    auto list = workingProfiles("<WorkingProfile>"
                                "<Profile Space=\"Lab\" Filename=\"lab.icc\"/>"
                                "<Profile Space=\"RGB\" Filename=\"gone.icc\"/>"
                                "<Profile Space=\"CMYK\" Filename=\"also-gone.icc\"/>"
                                "</WorkingProfile>",
                                NPath(scratch.Path() + "job/"));
    EXPECT_EQ(list->Refactor(0, nullptr), -1);
    EXPECT_EQ(attribute(*(*list)[0], "Filename", 1), scratch.Path() + "job/lab.icc");
    // The failed profile still has its name resolved to a full path, and that path is what the
    // report quotes.
    EXPECT_EQ(attribute(*(*list)[1], "Filename", 1), scratch.Path() + "job/gone.icc");
    EXPECT_EQ(saved(*(*list)[2], 1), "<null>");
    EXPECT_EQ(handler.reports,
              std::vector<std::string>{"File not found: " + scratch.Path() + "job/gone.icc"});
    handler.reports.clear();

    // Unrefactoring the list leaves its profiles refactored: no file is checked again, and
    // the failed profile keeps answering its failure.
    list->Unrefactor(0);
    EXPECT_EQ(list->Refactor(0, nullptr), -1);
    EXPECT_EQ(saved(*(*list)[2], 1), "<null>");
    EXPECT_TRUE(handler.reports.empty());
}

TEST_F(NRipWorkingProfilesTest, ExportSkipsAliases)
{
    writeLabProfile(scratch.Write("job/lab.icc", ""));
    auto list = workingProfiles("<WorkingProfile>"
                                "<Profile Space=\"RGB\" Filename=\"@sRGB\"/>"
                                "<Profile Space=\"Lab\" Filename=\"lab.icc\"/>"
                                "</WorkingProfile>",
                                NPath(scratch.Path() + "job/"));
    ASSERT_EQ(list->Refactor(0, nullptr), 0);
    NPath out(scratch.Path() + "out/");
    NString name("job");
    ASSERT_EQ(list->Export(out, name, 0, nullptr), 0);
    bool copied = false;
    // The search is recursive and compares file names alone, so the test does not depend on the
    // subfolder Export chooses under out.
    for (auto& entry : std::filesystem::recursive_directory_iterator(scratch.Path() + "out"))
        copied = copied || entry.path().filename() == "lab.icc";
    EXPECT_TRUE(copied);
}
