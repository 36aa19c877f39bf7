// QorREInfoTest.cpp (qorRipEngine interface tests)
// The information calls through the shared library, as a host sees them: the text convention,
// stored information files against built documents, the options, and the failures that reach
// the host and those that do not.

#include "qorRipEngine.h"

#include "InterfaceTestSupport.h"
#include "LifeTestSupport.h"

#include <lcms2.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

testing::Environment* const gLibrary =
    testing::AddGlobalTestEnvironment(new interfacetest::LibraryEnvironment);

using TextCall = long (*)(CRipEngineData*, char*, unsigned long);

long jobInfo(CRipEngineData* h, char* buffer, unsigned long size)
{
    return qorRE_GetJobInfo(h, buffer, size, 0);
}

long pageInfo(CRipEngineData* h, char* buffer, unsigned long size)
{
    return qorRE_PageInfo(h, buffer, size, 0, 0);
}

long pageHistogram(CRipEngineData* h, char* buffer, unsigned long size)
{
    return qorRE_PageHistogram(h, buffer, size, 0);
}

// The whole text of a call, measured first.
std::string textOf(CRipEngineData* h, long (*call)(CRipEngineData*, char*, unsigned long,
                                                   unsigned long, int),
                   unsigned long options, int page)
{
    const long size = call(h, nullptr, 0, options, page);
    if (size <= 0)
        return "(failed " + std::to_string(size) + ")";
    std::vector<char> buffer(size_t(size), 'x');
    EXPECT_EQ(call(h, buffer.data(), buffer.size(), options, page), size);
    return std::string(buffer.data());
}

long jobInfoCall(CRipEngineData* h, char* b, unsigned long s, unsigned long o, int)
{
    return qorRE_GetJobInfo(h, b, s, o);
}

long pageInfoCall(CRipEngineData* h, char* b, unsigned long s, unsigned long o, int page)
{
    return qorRE_PageInfo(h, b, s, page, o);
}

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

class QorREInfo : public interfacetest::JobTest
{
protected:
    // A job description of one RGB page showing a TIFF of 150 x 100 pixels at 150 ppi (made
    // unless the test made its own).
    std::string description(const std::string& output = "<Space>RGB</Space>",
                            bool sourceExists = true)
    {
        std::string image = folder.file(sourceExists ? "source.tif" : "missing.tif");
        if (sourceExists && !lifetest::exists(image))
            folder.tiff("source.tif", 150, 100);
        const std::string page = "<Page Id=\"1\" width=\"1in\" height=\"48\"><Objects><Object "
                                 "Id=\"1\" SourceID=\"1\" left=\"0\" top=\"0\" width=\"72\" "
                                 "height=\"48\"/></Objects></Page>";
        return "<Job><Output><ResolutionX>150</ResolutionX><ResolutionY>150</ResolutionY>"
               "<ResolutionUnits>dpi</ResolutionUnits>" + output + "</Output><Sources><Source "
               "Id=\"1\" URL=\"" + image + "\"/></Sources><Layout>" + page + "</Layout></Job>";
    }

    CRipEngineData* open(const std::string& job, unsigned flags = 0)
    {
        return create(job, flags);
    }

};

TEST_F(QorREInfo, TextsAreMeasuredAndCopiedOnlyWhenTheyFit)
{
    CRipEngineData* h = open(description());
    struct Case
    {
        const char* name;
        TextCall call;
        const char* root;
        long shortResult;   // with a buffer one byte short
    };
    const Case cases[] = {
        {"JobInfo", jobInfo, "<JobInfo>", 0},
        {"PageInfo", pageInfo, "<PageInfo>", 0},
        {"PageHistogram", pageHistogram, "<ImageInfo", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const long size = c.call(h, nullptr, 0);
        ASSERT_GT(size, 1);

        std::vector<char> exact(size_t(size - 1), 'x');
        const long shortResult = c.call(h, exact.data(), exact.size());
        EXPECT_EQ(shortResult, c.shortResult == 0 ? size : -1);
        EXPECT_EQ(std::string(exact.begin(), exact.end()), std::string(exact.size(), 'x'));

        std::vector<char> room(size_t(size) + 8, 'x');
        EXPECT_EQ(c.call(h, room.data(), room.size()), size);
        const std::string text(room.data());
        EXPECT_EQ(long(text.size()), size - 1);
        EXPECT_EQ(room[size_t(size)], 'x');
        EXPECT_TRUE(has(text, c.root)) << text;
    }
    const std::string job = textOf(h, jobInfoCall, 0, 0);
    EXPECT_TRUE(has(job, "<XPixels>150</XPixels>")) << job;
    EXPECT_TRUE(has(job, "<XDpi>150.0000</XDpi>")) << job;
    const std::string page = textOf(h, pageInfoCall, 0, 0);
    EXPECT_TRUE(has(page, "<XPixels>150</XPixels>")) << page;
    EXPECT_TRUE(has(page, "<YPixels>100</YPixels>")) << page;

    for (TextCall call : {jobInfo, pageInfo, pageHistogram})
        EXPECT_EQ(call(nullptr, nullptr, 0), -1);
}

TEST_F(QorREInfo, StoredFilesAnswerUntilTheDocumentMustBeBuilt)
{
    const std::string jobFile = folder.write("job.xml", description());
    const std::string storedJob = "<JobInfo><Stored/></JobInfo>\n";
    const std::string storedPage = "<PageInfo><Stored/></PageInfo>\n";
    folder.write("jobinfo.xml", storedJob);
    ASSERT_EQ(mkdir(folder.file("info").c_str(), 0700), 0);
    folder.write("info/PageInfo_0.xml", storedPage);

    CRipEngineData* plain = open(jobFile);
    EXPECT_EQ(textOf(plain, jobInfoCall, 0, 0), storedJob);
    EXPECT_EQ(textOf(plain, pageInfoCall, 0, 0), storedPage);
    // Option 0x4000000 builds the documents and adds the coverage to the job's.
    const std::string built = textOf(plain, jobInfoCall, 0x4000000, 0);
    EXPECT_TRUE(has(built, "<Colorspace>6</Colorspace>")) << built;
    EXPECT_TRUE(has(built, "<ImageInfo>")) << built;
    const std::string builtPage = textOf(plain, pageInfoCall, 0x4000000, 0);
    EXPECT_TRUE(has(builtPage, "<PageNumber>0</PageNumber>")) << builtPage;
    EXPECT_FALSE(has(builtPage, "<ImageInfo>"));
    // Other pages have no stored file.
    EXPECT_TRUE(has(textOf(plain, pageInfoCall, 0, 1), "(failed -1)"));
    ASSERT_EQ(lifetest::takeReports().size(), 1u);

    // 16 bits forced at creation sets the stale mark: stored files no longer answer.
    CRipEngineData* stale = open(jobFile, 0x400);
    const std::string staleJob = textOf(stale, jobInfoCall, 0, 0);
    EXPECT_TRUE(has(staleJob, "<BitsPerComponent>16</BitsPerComponent>")) << staleJob;
    EXPECT_FALSE(has(staleJob, "<ImageInfo>"));
    EXPECT_TRUE(has(textOf(stale, pageInfoCall, 0, 0), "<PageInfo>"));
}

TEST_F(QorREInfo, ProfileOptionAddsThePageImagesProfile)
{
    // The source embeds lcms2's sRGB profile; the codec registers it under the page image's
    // checksum, where the documents find it.
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsUInt32Number length = 0;
    ASSERT_TRUE(cmsSaveProfileToMem(srgb, nullptr, &length));
    std::vector<unsigned char> icc(length);
    ASSERT_TRUE(cmsSaveProfileToMem(srgb, icc.data(), &length));
    cmsCloseProfile(srgb);
    const std::string image = folder.tiff("source.tif", 150, 100);
    TIFF* tif = TIFFOpen(image.c_str(), "r+");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.data());
    TIFFRewriteDirectory(tif);
    TIFFClose(tif);

    CRipEngineData* h = open(description());
    for (auto call : {jobInfoCall, pageInfoCall}) {
        EXPECT_FALSE(has(textOf(h, call, 0, 0), "<Profile"));
        const std::string text = textOf(h, call, 0x2, 0);
        EXPECT_TRUE(has(text, "<Profile Name=\"Profile Name = ")) << text;
        EXPECT_TRUE(has(text, "<Data>")) << text;
    }
}

TEST_F(QorREInfo, FailuresReachTheHostAsThePartsSay)
{
    CRipEngineData* h = open(description());

    // A page the job does not have: 126 with the page number.
    EXPECT_EQ(qorRE_PageInfo(h, nullptr, 0, 3, 0), -1);
    std::vector<lifetest::Report> reports = lifetest::takeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, 126);
    EXPECT_TRUE(has(reports[0].text, ": 3\n")) << reports[0].text;
    EXPECT_EQ(reports[0].user, this);

    // Coverage of a page the job does not have: -1, nothing reported.
    EXPECT_EQ(qorRE_PageHistogram(h, nullptr, 0, 3), -1);
    EXPECT_TRUE(lifetest::takeReports().empty());

    // A job whose refactor fails (its source is missing): after the refactor's own reports,
    // PageInfo ends with code 0 "Preprocess failed: \n".
    CRipEngineData* empty = open(description("<Space>RGB</Space>", false));
    EXPECT_EQ(qorRE_PageInfo(empty, nullptr, 0, 0, 0), -1);
    reports = lifetest::takeReports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().code, 0);
    EXPECT_EQ(reports.back().text, "Preprocess failed: \n");
    EXPECT_EQ(qorRE_GetJobInfo(empty, nullptr, 0, 0), -1);
    lifetest::takeReports();
}
