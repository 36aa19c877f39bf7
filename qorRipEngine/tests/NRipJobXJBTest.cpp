// NRipJobXJBTest.cpp (qorRipEngine tests)
// A packed job unpacked by groups and whole: every entry lands in place with its bytes, and
// nothing is left beside the extraction folder.

#include "NRipJobXJB.h"

#include "NZipFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Makes the missing folders, then writes the bytes unchanged; the temporary stream closes the file
// before the caller goes on to pack it.
void writeText(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Gives an empty string for a file that cannot be opened.
std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A scratch folder that is also the temporary folder (and so holds the private folder)
// while the test runs.
class NRipJobXJBTest : public testing::Test
{
protected:
    // TMPDIR must point into the scratch folder before a job is built, because the checks look for
    // staging folders beside the extraction folder.
    void SetUp() override
    {
        const char* base = std::getenv("TMPDIR");
        oldTemp = base != nullptr ? base : "";
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/qorxjb-XXXXXX";
        ASSERT_NE(::mkdtemp(&pattern[0]), nullptr);
        root = pattern;
        ::setenv("TMPDIR", root.c_str(), 1);
    }
    void TearDown() override
    {
        // Empty stands for "was not set", so the variable is removed again and not left pointing
        // at a deleted folder.
        if (oldTemp.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", oldTemp.c_str(), 1);
        fs::remove_all(root);
    }

    std::string oldTemp;
    std::string root;
};

TEST_F(NRipJobXJBTest, GroupsAndWholeUnpackInPlaceAndLeaveNothingBeside)
{
    const std::string job = root + "/work/Trip/";
    // Paths relative to the job folder. The same list drives the writing and the final comparison,
    // so a new file has to be added here to be checked.
    std::vector<std::string> files = {"Trip.xml", "images/a/b.tif"};
    writeText(job + "Trip.xml", "<Job><Output/></Job>");
    writeText(job + "images/a/b.tif", std::string(300000, 't'));
    // Forty pages with a preview and an info file each bring the list to 82 files in several
    // folders.
    for (int page = 0; page < 40; ++page) {
        const std::string number = std::to_string(page);
        files.push_back("_preview/page_" + number + ".jpg");
        files.push_back("_info/page_" + number + ".xml");
        // The two names were just appended, so the preview is second from the end and the info
        // file is last.
        writeText(job + files[files.size() - 2], "preview " + number);
        writeText(job + files.back(), "<Info page=\"" + number + "\"/>");
    }
    const std::string archive = root + "/work/Trip.xjb";
    {
        // The inner scope ends the writer before the job opens the archive.
        NZipFile zip(archive, "", false);
        ASSERT_EQ(zip.Add(job, 0), 0);
    }

    NPath path(archive, 4);
    NRipJobXJB packed(path, nullptr, nullptr, nullptr);
    const std::string folder = packed.GetFolder().Data(4);
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(packed.FileName().Data(4), folder + "Trip/Trip.xml");
    // Entries are unpacked in "<private>/.xjbN.part/" and renamed into "<private>/xjbN/".
    const fs::path unpacked = fs::path(folder).parent_path();
    // For an extraction folder "xjb7" this gives ".xjb7.part" in the same parent folder.
    const std::string beside =
        (unpacked.parent_path() / ("." + unpacked.filename().string() + ".part")).string();
    EXPECT_FALSE(fs::exists(beside));

    // The returned path is relative to the extraction folder, unlike the job's file name above.
    EXPECT_EQ(packed.ExtractXJBPreviewFile().Data(4), "Trip/_preview/");
    EXPECT_EQ(readText(folder + "Trip/_preview/page_39.jpg"), "preview 39");
    // Asking for the previews must unpack that group only; the info files are still missing at
    // this point.
    EXPECT_FALSE(fs::exists(folder + "Trip/_info"));
    EXPECT_FALSE(fs::exists(beside));

    packed.ExtractXJBAllFiles();
    EXPECT_TRUE(packed.AllExtracted());
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        // The comparison is with the source files on disk, which this test wrote itself, so a
        // missing unpacked file reads as empty and fails.
        EXPECT_EQ(readText(folder + "Trip/" + file), readText(job + file));
    }
    EXPECT_FALSE(fs::exists(beside));
    // The file is already in place, so preparing it succeeds and must not leave a staging folder
    // either.
    EXPECT_EQ(packed.PrepareFile(NPath(folder + "Trip/images/a/b.tif", 4)), 0);
    EXPECT_FALSE(fs::exists(beside));
}

}   // namespace
