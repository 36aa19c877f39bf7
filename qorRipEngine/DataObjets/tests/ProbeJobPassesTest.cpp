// ProbeJobPassesTest.cpp (qorRipEngine tests)
// The job's refactor, export and provider passes on real jobs, the output transforms it builds
// for objects, its count of cached items and the channel-names operation.

#include "ImageSourcesTestSupport.h"
#include "RecordingTransform.h"

#include "NFile.h"
#include "NRipJob.h"
#include "NRipLayout.h"
#include "NRipObject.h"
#include "NRipOutput.h"
#include "NRipPage.h"
#include "NRipTransformManager.h"
#include "NRipTransform.h"
#include "NRipWorkingProfiles.h"
#include "NXML.h"
#include "QorVImage.h"
#include "QorVips.h"

#include <vips/vips.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Template argument for RecordingKind: it ties a transform kind to a class name. Tests declare the
// RecordingKind local before they build the job, since Refactor and the Check... builders create
// the transforms whose settings are read later.
struct ConvertProfileKind
{
    static constexpr const char* kind = "ConvertProfile";
    static constexpr const char* className = "NDuvEVEConvertTransform";
};
struct MapLutKind
{
    static constexpr const char* kind = "MapLut";
    static constexpr const char* className = "NRipMapLutTransform";
};
struct InkLimitKind
{
    static constexpr const char* kind = "InkLimit";
    static constexpr const char* className = "NRipInkLimitTransform";
};

// The settings a transform was configured with: what a stand-in recorded, else its element.
std::string settingsOf(NRipTransform* transform)
{
    // Null is accepted because failure messages call this on transforms that were expected to be
    // absent, for example the order in InkOrderNeedsInksAndChannelCount.
    if (!transform)
        return "<none>";
    // The recorded text comes first; a transform of another class is serialised instead, so one
    // assertion style works for both sorts.
    if (auto* recording = dynamic_cast<RecordingTransform*>(transform))
        return recording->settings;
    // The container returned by GetData belongs to this function, and the unique_ptr deletes it
    // once its text has been copied out.
    std::unique_ptr<NDataContainer> data(transform->GetData(0));
    return data ? data->GetAsString(0) : std::string("<no data>");
}

// Plain case-sensitive substring search. Tests that need a whole element value therefore wrap it
// in its brackets, such as ">8<", so that 18 or 80 would not match.
bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Fixture for the job passes. A refactoring pass sets the process-wide libvips memory limit from a
// process-wide budget, so both are saved before and put back after each test; otherwise one test's
// limit would leak into the next.
class ProbeJobPasses : public ImageSourcesTest
{
protected:
    void SetUp() override
    {
        ImageSourcesTest::SetUp();
        savedBudget = im__global_max_mem;
        savedLimit = QorVips::GetMaxMemory();
        // A round budget keeps the expected limits exact. The passes take six tenths of it,
        // 600000, and divide by the number of cached items: five items give 120000.
        im__global_max_mem = 1000000;
    }
    void TearDown() override
    {
        // gtest calls TearDown even after a failed ASSERT in the test body, so the globals are
        // restored on that path too.
        im__global_max_mem = savedBudget;
        QorVips::SetMaxMemory(static_cast<unsigned long>(savedLimit));
        ImageSourcesTest::TearDown();
    }

    // A job loaded from text, with the test's folder as its folder.
    std::unique_ptr<NRipJob> jobFrom(const std::string& text)
    {
        NPath dir(folder + "/");
        auto job = std::make_unique<NRipJob>(dir, nullptr, nullptr, nullptr);
        NString xml(text, 4);
        // A failed load is reported but does not stop the test, because ASSERT cannot be used in a
        // function that returns a value. The caller still gets a job object.
        EXPECT_EQ(job->Load(xml, dir, nullptr, nullptr, nullptr), 0) << text;
        return job;
    }

    // An RGB TIFF of the test's folder.
    std::string rgbTiff(const std::string& name, int width, int height, double ppi)
    {
        const std::string file = path(name);
        // Three bands at the given resolution. The ppi matters: a job without a full output
        // resolution takes it over from its source.
        saveImage(patternImage(width, height, 3, ppi, VIPS_INTERPRETATION_RGB), file, "tiffsave",
                  nullptr);
        return file;
    }

    // Hands over the collected reports and leaves the handler's list empty, so a later call sees
    // just what was reported in between. Tests also call it simply to drop reports they expect.
    std::vector<std::string> takeReports()
    {
        std::vector<std::string> reports;
        reports.swap(handler.reports);
        return reports;
    }

    int savedBudget = 0;
    long savedLimit = 0;
};

NString text(const char* value)
{
    return NString(value, 4);
}

// Reads a value from the working form of the output, the one Refactor fills in; flag 0 in the same
// call reads the loaded form. An absent key becomes a marker text, so a comparison fails readably.
std::string workingValue(NRipJob& job, const char* key)
{
    NString value;
    if (!job.OutputAddr()->ValueForKey(key, value, 1))
        return "<missing>";
    return value.CStr();
}

} // namespace

// Output values the job leaves open are filled in from the image sources, or from fixed
// defaults when there are none.
TEST_F(ProbeJobPasses, RefactorFillsOpenOutputValues)
{
    // 200 ppi differs from the fallback of 72, so the result shows where the resolution came from.
    const std::string image = rgbTiff("wide.tif", 40, 20, 200);
    struct Case
    {
        const char* name;
        std::string job;
        double x, y;
        int space, bits, channels;
    };
    // The second case gives just one of the two resolutions. The 100 is not kept: both axes come
    // out as the image's 200. Without sources both become 72. A multichannel output with no
    // channel count ends up with one channel instead of three.
    const Case cases[] = {
        {"nothing given", "<Job><Layout/></Job>", 72, 72, 6, 8, 3},
        {"only ResolutionX",
         "<Job><Sources><Source Id=\"1\" URL=\"" + image +
             "\"/></Sources><Output><ResolutionX>100</ResolutionX></Output><Layout/></Job>",
         200, 200, 6, 8, 3},
        {"multichannel without counts",
         "<Job><Output><Space>MULTICHANNEL</Space></Output><Layout/></Job>", 72, 72, 0, 8, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto job = jobFrom(c.job);
        ASSERT_EQ(job->Refactor(0, nullptr), 0);
        EXPECT_DOUBLE_EQ(job->OutputResolutionX(), c.x);
        EXPECT_DOUBLE_EQ(job->OutputResolutionY(), c.y);
        EXPECT_EQ(job->OutputSpace(), c.space);
        EXPECT_EQ(job->OutputBPC(), c.bits);
        EXPECT_EQ(job->OutputChannels(), c.channels);
        EXPECT_EQ(workingValue(*job, "ResolutionUnits"), "dpi");
    }
}

TEST_F(ProbeJobPasses, WorkingColourManagementNumberFromCMMText)
{
    struct Case
    {
        const char* attribute;
        int number;
    };
    // "adobe-x" shows that a known name at the start is not enough: it gives 0, the same number as
    // no attribute at all.
    const Case cases[] = {{" CMM=\"ADOBE\"", 1}, {" CMM=\"adobe-x\"", 0}, {" CMM=\"Native\"", 2},
                          {"", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attribute);
        auto job = jobFrom(std::string("<Job><Output><WorkingProfile") + c.attribute +
                           "/></Output><Layout/></Job>");
        ASSERT_EQ(job->Refactor(0, nullptr), 0);
        EXPECT_EQ(job->WorkingCMM(), c.number);
        // With no CMM attribute the pass also writes the name it settled on into the working
        // profiles, where flag 1 finds it.
        if (!*c.attribute) {
            NString written;
            EXPECT_TRUE(job->OutputAddr()->WorkingProfilesAddr()->AttributeForKey("CMM", written,
                                                                                  1));
            EXPECT_STREQ(written.CStr(), "lcms");
        }
    }
}

TEST_F(ProbeJobPasses, VantelOfOutputPrintSchemeMakesLoadedSpaceMultichannel)
{
    // The loaded space is RGB, yet a Vantel element under OutputPrintScheme overrides it.
    auto job = jobFrom("<Job><Output><Space>RGB</Space></Output><OutputPrintScheme>"
                       "<Vantel BaseConfig=\"b\"/></OutputPrintScheme><Layout/></Job>");
    // The outcome of the pass does not matter here and its reports are dropped; the test looks
    // just at what happened to the space.
    job->Refactor(0, nullptr);
    takeReports();
    NString loaded;
    // Flag 0 reads the loaded form, so the change is made in the description itself and would
    // outlast an Unrefactor.
    ASSERT_TRUE(job->OutputAddr()->ValueForKey("Space", loaded, 0));
    EXPECT_STREQ(loaded.CStr(), "MULTICHANNEL");
}

// A pass that fails on a missing source is not "done": it runs again once the file exists. A
// pass that succeeded runs once until the job is unrefactored.
TEST_F(ProbeJobPasses, RefactorRunsOnceAndAgainAfterFailureOrUnrefactor)
{
    // Just the path is made here; the image is written after the first pass has failed on it.
    const std::string file = path("late.tif");
    auto job = jobFrom("<Job><Sources><Source Id=\"1\" URL=\"" + file +
                       "\"/></Sources><Layout/></Job>");
    EXPECT_NE(job->Refactor(0, nullptr), 0);
    EXPECT_FALSE(takeReports().empty());
    // _getById(1) asks for the working form. A failed pass must leave none behind, or the next
    // call would take the job as refactored.
    EXPECT_EQ(job->_getById(1), nullptr);

    rgbTiff("late.tif", 8, 8, 72);
    ASSERT_EQ(job->Refactor(0, nullptr), 0);
    EXPECT_NE(job->_getById(1), nullptr);

    // A marker the pass would not compute: with one image source it sets 1000000 * 6 / 10 / 1 =
    // 600000. If 12345 survives a Refactor call, the pass was skipped, and if it changes, the pass
    // ran.
    QorVips::SetMaxMemory(12345);
    EXPECT_EQ(job->Refactor(0, nullptr), 0);
    EXPECT_EQ(QorVips::GetMaxMemory(), 12345) << "the second Refactor ran the pass again";

    // With 0 just the job's own working form is dropped, which is enough to make the next Refactor
    // run in full.
    job->Unrefactor(0);
    EXPECT_EQ(job->_getById(1), nullptr);
    EXPECT_NE(job->OutputAddr()->_getById(1), nullptr) << "parts keep their working copies";
    ASSERT_EQ(job->Refactor(0, nullptr), 0);
    EXPECT_NE(QorVips::GetMaxMemory(), 12345);

    // With 1 the parts drop their working copies as well, so the next pass builds them anew from
    // the loaded values.
    job->Unrefactor(1);
    EXPECT_EQ(job->OutputAddr()->_getById(1), nullptr);
    EXPECT_EQ(job->Refactor(0, nullptr), 0);
}

TEST_F(ProbeJobPasses, ProviderAnswersTheJobNamespace)
{
    // The job name is the file name without its extension, so this path is what makes "Spring" the
    // expected answer below.
    const std::string spring = path("Spring.xml");
    writeFile(spring, "<Job><Layout/></Job>");
    NPath dir(folder + "/");
    NRipJob fromFile(dir, nullptr, nullptr, nullptr);
    ASSERT_EQ(fromFile.Load(NFile(spring), dir, nullptr, nullptr, nullptr), 0);
    // A job loaded from text has no file to be named after, and its name is an empty string, not
    // an error.
    auto fromText = jobFrom("<Job><Layout/></Job>");

    struct Case
    {
        NRipJob* job;
        const char* key;
        unsigned long flags;
        int mode;
        int result;
        const char* value;
        bool reported;
    };
    // The key matches in either case, and the "@2" index makes no difference. An unknown name
    // under Job yields an empty value if the flag or the replace mode is 1; with neither it fails
    // with a report. A key of another namespace, or an empty one, fails without a report, since it
    // is not the job's to answer.
    const Case cases[] = {
        {&fromFile, "Job.name", 0, 0, 0, "Spring", false},
        {&fromFile, "JOB.NAME", 0, 0, 0, "Spring", false},
        {&fromFile, "Job@2.name", 0, 0, 0, "Spring", false},
        {fromText.get(), "Job.name", 0, 0, 0, "", false},
        {fromText.get(), "Job.other", 1, 0, 0, "", false},
        {fromText.get(), "Job.other", 0, 1, 0, "", false},
        {fromText.get(), "Job.other", 0, 0, -1, nullptr, true},
        {fromText.get(), "Page.x", 0, 0, -1, nullptr, false},
        {fromText.get(), "", 0, 0, -1, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " flags " + std::to_string(c.flags));
        // The jobs are shared between cases, so the mode is set for each one and put back to 0 at
        // the end of the loop body.
        c.job->SetReplaceMode(c.mode);
        NString key = text(c.key);
        // Preset so that an expected empty value proves the provider wrote it, which an initially
        // empty string could not show.
        NString value = text("untouched");
        EXPECT_EQ(c.job->ReplaceValue(key, value, 1, c.flags), c.result);
        // For failing cases nothing is asserted about the value, just the result and the reports.
        if (c.value) {
            EXPECT_STREQ(value.CStr(), c.value);
        }
        const std::vector<std::string> reports = takeReports();
        if (c.reported) {
            // Fatal on a wrong count, since the next line indexes the first report.
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_TRUE(contains(reports[0], "NRipJob::_provider of var 'Job.other' not found"))
                << reports[0];
        }
        else {
            // The message is evaluated just when the check fails, so front() is reached with at
            // least one report in the list.
            EXPECT_TRUE(reports.empty()) << reports.front();
        }
        c.job->SetReplaceMode(0);
    }
}

// Text that is not a readable job leaves an empty job, whatever its size or shape; nothing may
// crash or expand without bound.
TEST_F(ProbeJobPasses, LoadOfGarbageLeavesAnEmptyJob)
{
    // Nested entities: a0 is 10 characters long and each later one repeats its predecessor ten
    // times, so a9 would expand to 10^10 characters from a text of well under a kilobyte. A parser
    // that expanded it would run out of memory.
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE Job [<!ENTITY a0 \"aaaaaaaaaa\">";
    for (int i = 1; i < 10; ++i) {
        laughs += "<!ENTITY a" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k)
            laughs += "&a" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    laughs += "]><Job><Layout name=\"&a9;\"/></Job>";
    // 100000 open tags without an end tag probe recursion on input that is also malformed.
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    // 64 KiB that start with a zero byte. As 131 is odd, i * 131 runs through all 256 byte values
    // in every 256 bytes, so zero bytes turn up throughout the text.
    std::string binary(1 << 16, '\0');
    for (size_t i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<char>((i * 131) & 0xff);

    struct Case
    {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"plain words", "not a job at all"},
        {"empty", ""},
        {"unclosed root", "<Job><Sources>"},
        {"binary", binary},
        {"entity expansion", laughs},
        {"unclosed deep nesting", deep},
    };
    NPath dir(folder + "/");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NRipJob job(dir, nullptr, nullptr, nullptr);
        // A good description is loaded first, so that the failed load has something to clear. On a
        // fresh job the emptiness checks below would pass even if Load left old content in place.
        NString good = text("<Job><Sources><Source Id=\"1\" URL=\"a.tif\"/></Sources></Job>");
        ASSERT_EQ(job.Load(good, dir, nullptr, nullptr, nullptr), 0);
        NString garbage(c.text, 4);
        EXPECT_EQ(job.Load(garbage, dir, nullptr, nullptr, nullptr), -1);
        EXPECT_TRUE(job.Empty(0));
        EXPECT_TRUE(job.SourcesAddr()->Empty(0));
        takeReports();
    }
    // The same result is expected from the overload that takes a file: both a path that does not
    // exist and one that names a folder give -1.
    NRipJob job(dir, nullptr, nullptr, nullptr);
    EXPECT_EQ(job.Load(NFile(path("missing.xml")), dir, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(job.Load(NFile(folder), dir, nullptr, nullptr, nullptr), -1) << "a folder";
    takeReports();
}

// A well-formed but large description loads; a deeply nested one must not overflow the stack.
TEST_F(ProbeJobPasses, LoadOfHugeWellFormedText)
{
    NPath dir(folder + "/");
    {
        // A single attribute value of 8 MiB: large, but flat and well-formed, so it must load.
        const std::string big = "<Job><Layout name=\"" + std::string(8 << 20, 'x') +
                                "\"/><Output><Space>RGB</Space></Output></Job>";
        NRipJob job(dir, nullptr, nullptr, nullptr);
        NString xml(big, 4);
        EXPECT_EQ(job.Load(xml, dir, nullptr, nullptr, nullptr), 0);
    }
    {
        // 20000 properly closed levels inside an element of the job. Parsing, copying into the job
        // and destroying the tree at the end of this block all have to cope with that depth.
        std::string deep = "<Job><Notifications>";
        for (int i = 0; i < 20000; ++i)
            deep += "<a>";
        for (int i = 0; i < 20000; ++i)
            deep += "</a>";
        deep += "</Notifications><Layout/></Job>";
        NRipJob job(dir, nullptr, nullptr, nullptr);
        NString xml(deep, 4);
        const int result = job.Load(xml, dir, nullptr, nullptr, nullptr);
        // Either accepting or refusing is fine. What is tested is that the call comes back with
        // one of its two defined results.
        EXPECT_TRUE(result == 0 || result == -1) << result;
    }
    takeReports();
}

TEST_F(ProbeJobPasses, ExportWritesTheDescriptionUnlessInPlace)
{
    auto job = jobFrom("<Job><Output><Space>RGB</Space></Output><Layout/></Job>");
    ASSERT_EQ(job->Refactor(0, nullptr), 0);
    const std::string out = path("out");
    // The folder has to exist beforehand: Export into a folder that is not there fails, as
    // ExportIntoHostileFolders shows.
    std::filesystem::create_directory(out);
    NPath target(out + "/");
    NString name = text("Spring");
    // With this flag Export succeeds without writing the description. Running it before the plain
    // export matters, as the file from that one would hide a wrong write.
    EXPECT_EQ(job->Export(target, name, 0x2000000, nullptr), 0);
    EXPECT_FALSE(std::filesystem::exists(out + "/Spring.xml"));
    EXPECT_EQ(job->Export(target, name, 0, nullptr), 0);
    ASSERT_TRUE(std::filesystem::exists(out + "/Spring.xml"));
    // Parsing the file back shows that it is complete, well-formed XML and not just present.
    NXML written;
    EXPECT_TRUE(written.SetAsString(fileBytes(out + "/Spring.xml")));
}

// A job that was never refactored exports its description as loaded.
TEST_F(ProbeJobPasses, ExportOfAnUnrefactoredJob)
{
    // Refactor is left out on purpose, so there is no working form and the text written has to
    // come from the loaded description.
    auto job = jobFrom("<Job><Output><Space>CMYK</Space></Output><Layout/></Job>");
    NPath target(folder + "/");
    NString name = text("plain");
    EXPECT_EQ(job->Export(target, name, 0, nullptr), 0);
    EXPECT_TRUE(contains(fileBytes(path("plain.xml")), "CMYK"));
}

// An output space the engine does not know fails the pass with a report, never silently.
TEST_F(ProbeJobPasses, UnknownOutputSpaceFailsThePass)
{
    // Built by hand and not with jobFrom, which expects the load to succeed. Here Load may refuse
    // the space already; if it does not, Refactor has to. The report is demanded in both cases.
    NPath dir(folder + "/");
    NRipJob job(dir, nullptr, nullptr, nullptr);
    NString xml = text("<Job><Output><Space>FOO</Space></Output><Layout/></Job>");
    const int loaded = job.Load(xml, dir, nullptr, nullptr, nullptr);
    if (loaded == 0) {
        EXPECT_NE(job.Refactor(0, nullptr), 0) << "space code " << job.OutputSpace();
    }
    EXPECT_FALSE(takeReports().empty());
}

// Exporting into the folder the sources already live in must leave them intact.
TEST_F(ProbeJobPasses, ExportIntoTheSourcesOwnFolderKeepsThem)
{
    RecordingKind<ConvertProfileKind> convert;
    const std::string a = rgbTiff("own.tif", 16, 16, 72);
    // The bytes are taken before the pass, so any change by Refactor or by Export shows up in the
    // comparison.
    const std::string before = fileBytes(a);
    auto job = jobFrom("<Job><Sources><Source Id=\"1\" URL=\"" + a + "\"/></Sources>"
                       "<Output><Space>RGB</Space></Output><Layout/></Job>");
    ASSERT_EQ(job->Refactor(0, nullptr), 0);
    NPath target(folder + "/");
    NString name = text("again");
    // The result is not checked, because a refusal would protect the source just as well; what
    // counts is that own.tif stays byte for byte the same.
    job->Export(target, name, 0, nullptr);
    takeReports();
    EXPECT_EQ(fileBytes(a), before) << "the source was overwritten by its own export";
}

// Loading again drops the working form: the next pass runs on the new description.
TEST_F(ProbeJobPasses, LoadAfterRefactorStartsOver)
{
    auto job = jobFrom("<Job><Output><Space>RGB</Space></Output><Layout/></Job>");
    ASSERT_EQ(job->Refactor(0, nullptr), 0);
    NPath dir(folder + "/");
    NString cmyk = text("<Job><Output><Space>CMYK</Space></Output><Layout/></Job>");
    ASSERT_EQ(job->Load(cmyk, dir, nullptr, nullptr, nullptr), 0);
    // Checked before the next Refactor: the load itself has to drop the working form, or that pass
    // would be skipped as already done and the output would stay RGB.
    EXPECT_EQ(job->_getById(1), nullptr);
    ASSERT_EQ(job->Refactor(0, nullptr), 0);
    EXPECT_EQ(job->OutputSpace(), 4);
    EXPECT_EQ(job->OutputChannels(), 4);
    // This job has no sources and no cached objects, so the count is 0. It is raised to one before
    // the division, which gives the whole 600000.
    EXPECT_EQ(QorVips::GetMaxMemory(), 1000000 * 6 / 10) << "no cached items count as one";
}

// An export that cannot write its description fails with a report and writes nothing
// elsewhere.
TEST_F(ProbeJobPasses, ExportIntoHostileFolders)
{
    auto job = jobFrom("<Job><Output><Space>RGB</Space></Output><Layout/></Job>");
    ASSERT_EQ(job->Refactor(0, nullptr), 0);
    const std::string locked = path("locked");
    std::filesystem::create_directory(locked);
    // Readable and searchable but not writable, so creating a file inside fails for an ordinary
    // user.
    chmod(locked.c_str(), 0500);
    // Permission bits do not stop root, so under root, as in many containers, the read-only case
    // cannot demand a failure.
    const bool root = geteuid() == 0;

    struct Case
    {
        const char* name;
        std::string folder;
        std::string jobName;
        bool fails;
    };
    // Each case breaks the write at another point. 300 and 5000 characters lie above the usual
    // Linux limits of 255 bytes for a name and 4096 for a path. A case whose fails flag is false
    // runs the export without checking it.
    const Case cases[] = {
        {"missing folder", path("none/deeper"), "Spring", true},
        {"read-only folder", locked, "Spring", !root},
        {"name too long for the file system", path(""), std::string(300, 'n'), true},
        {"path longer than the system allows", path(std::string(5000, 'd')), "Spring", true},
        {"a file where the folder should be", path("plain-file"), "Spring", true},
    };
    // The last case needs a regular file at this path, so it is created before the loop; the table
    // holds just the path text.
    writeFile(path("plain-file"), "x");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NPath target(c.folder + "/");
        NString name(c.jobName, 4);
        const int result = job->Export(target, name, 0, nullptr);
        const std::vector<std::string> reports = takeReports();
        if (c.fails) {
            EXPECT_EQ(result, -1);
            EXPECT_FALSE(reports.empty());
        }
    }
    // Write permission comes back so that the folder can be cleaned up like any other.
    chmod(locked.c_str(), 0700);
    // The failed export must not have created the missing parent folders on its way.
    EXPECT_FALSE(std::filesystem::exists(path("none")));

    // A name that climbs out of the export folder.
    const std::string inner = path("inner");
    std::filesystem::create_directory(inner);
    NPath target(inner + "/");
    NString climbing = text("../escaped");
    job->Export(target, climbing, 0, nullptr);
    takeReports();
    // The name is taken as it stands here: callers refuse such names before they export.
    EXPECT_TRUE(std::filesystem::exists(path("escaped.xml")));
}

// The builders read the refactored output and decide whether a transform is made and with
// which values.
TEST_F(ProbeJobPasses, BuildersFollowTheOutput)
{
    RecordingKind<ConvertProfileKind> convert;
    RecordingKind<MapLutKind> mapLut;
    RecordingKind<InkLimitKind> inkLimit;

    // Missing: the pass writes 8; 0 from the host: none; 16: one set to 16.
    struct BitsCase
    {
        const char* name;
        const char* loaded;
        int host; // -1: no "OutputBPC" from the host
        const char* expected; // null: no transform
    };
    // The expected text includes the brackets around the element value, which makes it a match of
    // the whole number.
    const BitsCase bitsCases[] = {
        {"missing", "", -1, ">8<"},
        {"16", "<BitsPerComponent>16</BitsPerComponent>", -1, ">16<"},
    };
    for (const BitsCase& c : bitsCases) {
        SCOPED_TRACE(c.name);
        auto job = jobFrom(std::string("<Job><Output>") + c.loaded + "</Output><Layout/></Job>");
        if (c.host >= 0) {
            int bits = c.host;
            NRipJob::OnOutputBPC(job.get(), &bits);
        }
        ASSERT_EQ(job->Refactor(0, nullptr), 0);
        // The builder returns a new transform that the caller owns, or null if none is needed. It
        // reads the working output, so Refactor has to come first.
        std::unique_ptr<NRipTransform> bits(job->CheckBitsPerComponent());
        if (!c.expected) {
            EXPECT_EQ(bits, nullptr) << settingsOf(bits.get());
            continue;
        }
        ASSERT_NE(bits, nullptr);
        EXPECT_TRUE(contains(settingsOf(bits.get()), c.expected)) << settingsOf(bits.get());
    }

    writeFile(path("curve.amp"), "curve");
    // Of the three children the empty Lut gives no transform. That leaves two, in document order:
    // the curve first, then the ink limit of 280.
    auto job = jobFrom("<Job><Output><Space>RGB</Space><MapLut><Lut>" + path("curve.amp") +
                       "</Lut><Lut/><InkLimit totalLimit=\"280\"/></MapLut></Output>"
                       "<Layout/></Job>");
    ASSERT_EQ(job->Refactor(0, nullptr), 0);

    std::vector<NRipTransform*> list;
    EXPECT_EQ(job->CheckOutputMapLut(list), 0);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(contains(settingsOf(list[0]), "curve.amp")) << settingsOf(list[0]);
    EXPECT_TRUE(contains(settingsOf(list[1]), "280")) << settingsOf(list[1]);
    // CheckOutputMapLut appends raw pointers that belong to the caller, so the test deletes them.
    for (NRipTransform* t : list)
        delete t;

    std::unique_ptr<NRipTransform> none(job->CheckOutputProfile());
    EXPECT_EQ(none, nullptr) << "no output profile asks for no conversion";
    // Code 4 is the number OutputSpace() reports for CMYK, so the conversion has to name that
    // space although the output itself is RGB.
    std::unique_ptr<NRipTransform> cmyk(job->CheckOutputSpace(4));
    ASSERT_NE(cmyk, nullptr);
    EXPECT_TRUE(contains(settingsOf(cmyk.get()), "CMYK")) << settingsOf(cmyk.get());
    std::unique_ptr<NRipTransform> xyz(job->CheckOutputSpace(2));
    ASSERT_NE(xyz, nullptr) << "code 2 still builds the conversion";
    EXPECT_FALSE(contains(settingsOf(xyz.get()), "XYZ")) << settingsOf(xyz.get());
}

TEST_F(ProbeJobPasses, BandDifferenceBringsObjectToOutputChannels)
{
    struct Case
    {
        int numChannels;
        int channels;
        int transparency;
        const char* count; // null: no transform
    };
    // The transform carries output channels minus object channels, where a transparency channel is
    // not counted. 6 - 3 = 3 bands are missing. 4 channels with transparency at index 3 leave 3
    // colour channels, so 3 - 3 = 0 and nothing is made. Without transparency the same object
    // gives 3 - 4 = -1, one band too many.
    const Case cases[] = {
        {6, 3, -1, "3"},
        {3, 4, 3, nullptr},
        {3, 4, -1, "-1"},
        {4, 4, -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.numChannels) + " from " + std::to_string(c.channels));
        // NumChannels of the ink set decides the output's channel count, even where it disagrees
        // with the three channels of RGB.
        auto job = jobFrom("<Job><Output><Space>RGB</Space><InkSet NumChannels=\"" +
                           std::to_string(c.numChannels) + "\"/></Output><Layout/></Job>");
        ASSERT_EQ(job->Refactor(0, nullptr), 0);
        // The object is given raw pointers to this XML and to the job. Both are declared before
        // it, so they are destroyed after it.
        std::unique_ptr<NXML> xml(new NXML);
        ASSERT_TRUE(xml->SetAsString("<Object Id=\"1\"/>"));
        NRipObject object(xml.get(), job.get());
        std::unique_ptr<NRipTransform> added(
            job->CheckBandDifference(&object, c.channels, c.transparency));
        if (!c.count) {
            EXPECT_EQ(added, nullptr) << settingsOf(added.get());
            continue;
        }
        ASSERT_NE(added, nullptr);
        EXPECT_TRUE(contains(settingsOf(added.get()), std::string(">") + c.count + "<"))
            << settingsOf(added.get());
    }
}

// The ink order is built from the inks of a set with a channel count.
TEST_F(ProbeJobPasses, InkOrderNeedsInksAndChannelCount)
{
    struct Case
    {
        const char* inkset;
        bool made;
    };
    // A channel count alone is not enough: with no Ink elements there is nothing to order and the
    // builder returns null.
    const Case cases[] = {
        {"<InkSet NumChannels=\"3\"><Ink ShortName=\"C\"/><Ink ShortName=\"M\"/>"
         "<Ink ShortName=\"Y\"/></InkSet>",
         true},
        {"<InkSet NumChannels=\"3\"/>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inkset);
        auto job = jobFrom(std::string("<Job><Output><Space>RGB</Space>") + c.inkset +
                           "</Output><Layout/></Job>");
        ASSERT_EQ(job->Refactor(0, nullptr), 0);
        std::unique_ptr<NRipTransform> order(job->CheckInkset());
        // A non-fatal check, so a wrong null is reported here and the guard below keeps the
        // settings check from running on it.
        EXPECT_EQ(order != nullptr, c.made) << settingsOf(order.get());
        if (order) {
            EXPECT_TRUE(contains(settingsOf(order.get()), "OldPosition=\"2\""))
                << settingsOf(order.get());
        }
    }
}

TEST_F(ProbeJobPasses, OutputModuleSwitchedOffGivesNoModuleTransform)
{
    // In this job the element names an engine but flags is 1, and no module transform comes out.
    // The next test uses flags 2 and gets one.
    auto job = jobFrom("<Job><Output><Space>RGB</Space><DuvEVE engine=\"qorvorsa\" flags=\"1\"/>"
                       "</Output><Layout/></Job>");
    ASSERT_EQ(job->Refactor(0, nullptr), 0);
    std::unique_ptr<NRipTransform> module(job->CheckOutputCMMEngine());
    EXPECT_EQ(module, nullptr);
}

// An active output module replaces the profile conversion with the module transform.
TEST_F(ProbeJobPasses, ActiveOutputModuleMakesTheModuleTransform)
{
    auto job = jobFrom("<Job><Output><Space>RGB</Space><DuvEVE engine=\"other\" flags=\"2\"/>"
                       "</Output><Layout/></Job>");
    ASSERT_EQ(job->Refactor(0, nullptr), 0);
    std::unique_ptr<NRipTransform> module(job->CheckOutputCMMEngine());
    ASSERT_NE(module, nullptr);
    // Just the class is compared; what the module was configured with is left open.
    EXPECT_EQ(module->GetRuntimeClass()->name, "NDuvEVETransform");
}

// With creation flag 0x800 a repeated object gets a cache transform ahead of its repeat.
TEST_F(ProbeJobPasses, RapportObjectGetsCacheBeforeRepeat)
{
    RecordingKind<ConvertProfileKind> convert;
    const std::string a = rgbTiff("tile.tif", 8, 8, 72);
    // Both values run on the same description, so the flag is the sole difference between having
    // the cache and not having it.
    for (unsigned long flags : {0x800UL, 0UL}) {
        SCOPED_TRACE(flags);
        // At 72 dpi one point is one pixel. The object covers 50 of the page's 100 points each
        // way, which leaves room for its repeat.
        auto job = jobFrom("<Job><Sources><Source Id=\"1\" URL=\"" + a + "\"/></Sources>"
                           "<Output><Space>RGB</Space><ResolutionX>72</ResolutionX>"
                           "<ResolutionY>72</ResolutionY></Output><Layout>"
                           "<Page width=\"100 points\" height=\"100 points\"><Objects>"
                           "<Object Id=\"1\" SourceID=\"1\" repeat=\"rapport\" width=\"50 points\""
                           " height=\"50 points\"/></Objects></Page></Layout></Job>");
        // Set before Refactor, because the pass builds the transformation lists and reads the flag
        // while doing so.
        job->SetFlags(flags);
        ASSERT_EQ(job->Refactor(0, nullptr), 0);
        NRipPage* page = (*job->LayoutAddr())[0];
        ASSERT_NE(page, nullptr);
        std::vector<NRipObject*> objects;
        ASSERT_EQ(page->ObjectsAddr(&objects, 1), 0);
        ASSERT_EQ(objects.size(), 1u);
        std::vector<std::string> kinds;
        // The manager is asked for with 1, the working form, where transforms added by the pass
        // are found. Their class names are kept in order, since the position is what is tested.
        for (NRipTransform* t : *objects[0]->GetTransformationManager(1)->GetTransformationsPtr())
            kinds.push_back(t->GetRuntimeClass()->name);
        std::string list;
        for (const std::string& k : kinds)
            list += k + " ";
        // Index of the first transform of that class, or -1 if there is none; -1 is checked before
        // positions are compared, as it would count as "earlier".
        auto at = [&](const char* name) {
            for (size_t i = 0; i < kinds.size(); ++i)
                if (kinds[i] == name)
                    return int(i);
            return -1;
        };
        ASSERT_GE(at("NRipQorRapportTransform"), 0) << list;
        if (flags) {
            ASSERT_GE(at("NRipCacheTransform"), 0) << list;
            EXPECT_LT(at("NRipCacheTransform"), at("NRipQorRapportTransform")) << list;
            // One image source plus one object that now has a cache, although the description
            // itself asks for none.
            EXPECT_EQ(job->GetChachedItems(), 1 + 1);
        }
        else {
            EXPECT_EQ(at("NRipCacheTransform"), -1) << list;
        }
    }
}

// The handlers ignore observers that are not jobs; "OutputBPC" writes the loaded value.
TEST_F(ProbeJobPasses, NotificationHandlersCheckTheirObserver)
{
    int bits = 16;
    // An object of another class in place of the job: the handler has to check the type of its
    // observer before it writes through the pointer.
    NRipOutput notAJob;
    EXPECT_NO_FATAL_FAILURE(NRipJob::OnOutputBPC(nullptr, &bits));
    EXPECT_NO_FATAL_FAILURE(NRipJob::OnOutputBPC(&notAJob, &bits));
    EXPECT_NO_FATAL_FAILURE(NRipJob::OnInitCache(&notAJob, nullptr));
    auto job = jobFrom("<Job><Output><Space>RGB</Space></Output><Layout/></Job>");
    ASSERT_EQ(job->Refactor(0, nullptr), 0);
    // Sent after Refactor, so the loaded value changes while the working form still holds the old
    // one.
    NRipJob::OnOutputBPC(job.get(), &bits);
    NString loaded;
    ASSERT_TRUE(job->OutputAddr()->ValueForKey("BitsPerComponent", loaded, 0));
    EXPECT_STREQ(loaded.CStr(), "16");
    // The parts have to drop their working copies too. Without this the next Refactor would find
    // the pass done and OutputBPC() would not pick up the 16.
    job->Unrefactor(1);
    ASSERT_EQ(job->Refactor(0, nullptr), 0);
    EXPECT_EQ(job->OutputBPC(), 16);
}

// (image sources - nested jobs) + the most cached objects on one page; the page table grows
// with the layout.
TEST_F(ProbeJobPasses, CachedItemsSetTheMemoryLimit)
{
    RecordingKind<ConvertProfileKind> convert;
    const std::string a = rgbTiff("a.tif", 8, 8, 72);
    const std::string b = rgbTiff("b.tif", 8, 8, 72);
    const std::string inner = path("inner.xml");
    // The nested job states its own resolution and has a page but no sources. Listed as source 3,
    // it is the one subtracted from the source count.
    writeFile(inner, "<Job><Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
                     "</Output><Layout><Page width=\"10 points\" height=\"10 points\"/></Layout>"
                     "</Job>");
    const std::string cached = "<Object Id=\"9\" width=\"10 points\" height=\"10 points\">"
                               "<Transformations><Cache Tiles=\"4\"/></Transformations></Object>";
    const std::string page = "<Page width=\"100 points\" height=\"100 points\"><Objects>";
    // Three sources less one nested job give 2. The pages hold one and three cached objects, and
    // the larger number counts, not the sum: 2 + 3 = 5. The three objects share the Id 9 and are
    // still counted one by one.
    auto job = jobFrom("<Job><Sources><Source Id=\"1\" URL=\"" + a + "\"/><Source Id=\"2\" URL=\"" +
                       b + "\"/><Source Id=\"3\" URL=\"" + inner + "\"/></Sources>"
                       "<Output><Space>RGB</Space><ResolutionX>72</ResolutionX>"
                       "<ResolutionY>72</ResolutionY></Output><Layout>" +
                       page + cached + "</Objects></Page>" + page + cached + cached + cached +
                       "</Objects></Page></Layout></Job>");
    ASSERT_EQ(job->Refactor(0, nullptr), 0);
    EXPECT_EQ(job->GetChachedItems(), 5);
    // 600000 / 5 = 120000 for each cached item.
    EXPECT_EQ(QorVips::GetMaxMemory(), 1000000 * 6 / 10 / 5);
    job.reset();
    EXPECT_EQ(QorVips::GetMaxMemory(), 1000000 * 6 / 10) << "deleting the job resets the limit";

    // No sources this time, so the count is just the largest page. 599 empty pages come first and
    // the two cached objects sit on the last, which is found only if the page table grew past 500.
    std::string many = "<Job><Output><Space>RGB</Space><ResolutionX>72</ResolutionX>"
                       "<ResolutionY>72</ResolutionY></Output><Layout>";
    for (int i = 0; i < 600; ++i)
        many += page + (i == 599 ? cached + cached : std::string()) + "</Objects></Page>";
    many += "</Layout></Job>";
    auto large = jobFrom(many);
    ASSERT_EQ(large->Refactor(0, nullptr), 0);
    EXPECT_EQ(large->GetChachedItems(), 2) << "a page beyond the 500th is counted";
}

// --- channel names ---

namespace
{

// Big-endian, high byte first, as image resource blocks store their numbers whatever the host's
// byte order.
void put16(std::string& out, int value)
{
    out += static_cast<char>((value >> 8) & 0xff);
    out += static_cast<char>(value & 0xff);
}

void put32(std::string& out, uint32_t value)
{
    put16(out, static_cast<int>(value >> 16));
    put16(out, static_cast<int>(value & 0xffff));
}

// One '8BIM' resource with an empty name.
std::string resource(int id, const std::string& data)
{
    std::string out = "8BIM";
    put16(out, id);
    // An empty name takes two bytes: a zero length and one zero to make the field even.
    out += std::string(2, '\0');
    put32(out, static_cast<uint32_t>(data.size()));
    out += data;
    // Odd data gets a padding byte that the size field does not count, so a reader has to skip it
    // by itself. resource(1005, "keep") is even and takes 4 + 2 + 2 + 4 + 4 = 16 bytes.
    if (data.size() % 2)
        out += '\0';
    return out;
}

// The resources of a block by id; a malformed block ends the walk.
std::map<int, std::string> resources(const std::string& block)
{
    std::map<int, std::string> out;
    size_t at = 0;
    // Through unsigned char, because a signed char of 0x80 or more would turn negative and spoil
    // the shifts below.
    auto byte = [&](size_t i) { return static_cast<unsigned char>(block[i]); };
    // 12 bytes is the smallest header: signature 4, id 2, empty name 2, size 4. The test also
    // keeps the reads of the id and the name length inside the block.
    while (at + 12 <= block.size() && block.compare(at, 4, "8BIM") == 0) {
        const int id = byte(at + 4) << 8 | byte(at + 5);
        // Length byte plus text, rounded up to even: an empty name gives 1, rounded to 2, and a
        // name of three letters gives 4 and stays 4.
        size_t name = byte(at + 6) + 1;
        name += name % 2;
        size_t sizeAt = at + 6 + name;
        // A long name can push the size field past the end, which the 12-byte test above does not
        // cover.
        if (sizeAt + 4 > block.size())
            break;
        const uint32_t size = uint32_t(byte(sizeAt)) << 24 | uint32_t(byte(sizeAt + 1)) << 16 |
                              uint32_t(byte(sizeAt + 2)) << 8 | byte(sizeAt + 3);
        // A size that reaches past the block ends the walk, and the resources found so far are
        // kept.
        if (sizeAt + 4 + size > block.size())
            break;
        // If an id occurs twice, the later resource replaces the earlier one in the map.
        out[id] = block.substr(sizeAt + 4, size);
        at = sizeAt + 4 + size + size % 2;
    }
    return out;
}

std::string blockOf(const QorVImage& image)
{
    const void* data = nullptr;
    size_t length = 0;
    // The type is asked for first, so an image without the block gives an empty string and does
    // not leave an error in the libvips error buffer.
    if (!vips_image_get_typeof(image.image(), "photoshop-resources-data") ||
        vips_image_get_blob(image.image(), "photoshop-resources-data", &data, &length) != 0)
        return std::string();
    // The blob belongs to the image, so its bytes are copied and the result can outlive it.
    return std::string(static_cast<const char*>(data), length);
}

// An image of its own carrying `block` as its resource section.
class ImageWithBlock
{
public:
    ImageWithBlock(const QorVImage& source, const std::string& block)
    {
        // vips_copy makes a new image header, so setting the block on it does not alter the
        // metadata of the source.
        vips_copy(source.image(), &copy, nullptr);
        // An empty block is not attached. The _copy call duplicates the bytes, so the string
        // passed in need not outlive the image.
        if (!block.empty())
            vips_image_set_blob_copy(copy, "photoshop-resources-data", block.data(),
                                     block.size());
    }
    ~ImageWithBlock() { g_object_unref(copy); }
    QorVImage image() const { return QorVImage(copy); }

private:
    VipsImage* copy = nullptr;
};

// A length byte followed by the text, so "Spot3" becomes 05 and five letters. One byte holds at
// most 255, which is why the test of a cut name builds its expected text by hand.
std::string pascal(const std::string& name)
{
    return std::string(1, static_cast<char>(name.size())) + name;
}

} // namespace

TEST_F(ProbeJobPasses, ChannelNamesFollowTheColourChannels)
{
    std::string longName(300, 'L');
    struct Case
    {
        const char* name;
        int bands;
        VipsInterpretation type;
        std::vector<std::string> names;
        std::string expected;
    };
    // The first three names of an RGB image belong to its colour channels and are left out; just
    // those after them are written. A multiband image has no colour channels, so its names are
    // written from the first on. The 300-letter name keeps 255 letters behind its length byte.
    const Case cases[] = {
        {"RGB, five names", 3, VIPS_INTERPRETATION_RGB, {"R", "G", "B", "Spot3", "Spot4"},
         pascal("Spot3") + pascal("Spot4")},
        {"multiband, all names", 2, VIPS_INTERPRETATION_MULTIBAND, {"One", "Two"},
         pascal("One") + pascal("Two")},
        {"name cut at 255 bytes", 1, VIPS_INTERPRETATION_MULTIBAND, {longName},
         std::string(1, '\xff') + std::string(255, 'L')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char*> names;
        // The operation takes char**, hence the cast. The pointers lead into c.names, which has to
        // stay unchanged until the call is over.
        for (const std::string& n : c.names)
            names.push_back(const_cast<char*>(n.c_str()));
        const QorVImage in = patternImage(4, 4, c.bands, 72, c.type);
        const QorVImage out =
            in.qorChannelNames(names.data(), static_cast<int>(names.size()), nullptr, 0);
        std::map<int, std::string> found = resources(blockOf(out));
        std::string expected = c.expected;
        // The name list is padded to an even length inside the resource. The lengths here are 12,
        // 8 and 256, so the byte is not needed for these cases.
        if (expected.size() % 2)
            expected += '\0';
        // Fatal, and placed before the lookup: operator[] would insert an empty entry for an
        // absent id and falsify the size check that follows.
        ASSERT_EQ(found.count(1006), 1u);
        EXPECT_EQ(found[1006], expected);
        EXPECT_EQ(found.size(), 1u) << "a new block holds just the added resource";
    }
}

// Display records follow the same channel range as the names.
TEST_F(ProbeJobPasses, ChannelColoursAfterTheColourChannels)
{
    std::string records;
    for (int i = 0; i < 5; ++i) {
        // A record is 14 bytes: six 16-bit fields in host order, a kind byte and a pad byte. The
        // index goes into the second field and the kind is 10 + i, so each record can be
        // recognised in the output.
        const uint16_t fields[6] = {0, uint16_t(i), 0, 0, 0, 0};
        records.append(reinterpret_cast<const char*>(fields), sizeof fields);
        records += static_cast<char>(10 + i);
        records += '\0';
    }
    const QorVImage in = patternImage(4, 4, 3, 72, VIPS_INTERPRETATION_RGB);
    const QorVImage out = in.qorChannelNames(nullptr, 0, records.data(), 5);
    std::map<int, std::string> found = resources(blockOf(out));
    // Five records on a three-colour image leave those with index 3 and 4, so 2 * 14 = 28 bytes.
    ASSERT_EQ(found[1007].size(), 2u * 14);
    // The second field is stored high byte first, so its low byte is byte 3 of the record. Kind 10
    // + 3 = 13 is 0x0d at byte 12, and the second record starts at byte 14.
    EXPECT_EQ(found[1007][3], '\x03');
    EXPECT_EQ(found[1007][12], '\x0d');
    EXPECT_EQ(found[1007][14 + 3], '\x04');
    // With no names given, no name resource may appear, not even an empty one.
    EXPECT_EQ(found.count(1006), 0u);
}

TEST_F(ProbeJobPasses, ChannelNamesReplaceAndRemoveResources)
{
    // One resource that has to survive each call, the thumbnail, the old names with their Unicode
    // twin, and one old display record, so that replacing and removing can be told apart.
    const std::string old = resource(1005, "keep") + resource(1036, "thumbnail") +
                            resource(1006, pascal("old")) + resource(1045, "unicode") +
                            resource(1007, std::string(14, '\x01'));
    // Four bands without colour channels, so all four names and records count.
    const QorVImage plain = patternImage(4, 4, 4, 72, VIPS_INTERPRETATION_MULTIBAND);
    ImageWithBlock source(plain, old);

    // Neither names nor colours: only the thumbnail goes.
    {
        const QorVImage out = source.image().qorChannelNames(nullptr, 0, nullptr, 0);
        std::map<int, std::string> found = resources(blockOf(out));
        EXPECT_EQ(found.count(1036), 0u);
        EXPECT_EQ(found.count(1005), 1u);
        EXPECT_EQ(found.count(1006), 1u);
        EXPECT_EQ(found.count(1045), 1u);
        EXPECT_EQ(found.count(1007), 1u);
    }
    // Names and colours replace theirs; the Unicode names go with the names.
    {
        const char* names[] = {"A", "B", "C", "D"};
        // Four display records: space, four components, opacity (little-endian here), kind, pad.
        std::string records;
        for (int i = 0; i < 4; ++i) {
            // 0x1234 has two different bytes, so a field copied without swapping would show as 34
            // 12 on a little-endian host.
            const uint16_t fields[6] = {0, uint16_t(0x1234 + i), 2, 3, 4, 100};
            records.append(reinterpret_cast<const char*>(fields), sizeof fields);
            records += static_cast<char>(i);
            records += '\0';
        }
        const QorVImage out = source.image().qorChannelNames(const_cast<char**>(names), 4,
                                                            records.data(), 4);
        std::map<int, std::string> found = resources(blockOf(out));
        EXPECT_EQ(found.count(1036), 0u);
        EXPECT_EQ(found.count(1045), 0u);
        EXPECT_EQ(found[1005], "keep");
        EXPECT_EQ(found[1006], pascal("A") + pascal("B") + pascal("C") + pascal("D"));
        ASSERT_EQ(found[1007].size(), 4u * 14);
        // Binding a reference is fine across later lookups, as a std::map does not move its
        // elements.
        const std::string& first = found[1007];
        // The length 12 is passed because the literal holds zero bytes and would otherwise end at
        // the first. Opacity 100 appears as 0x64.
        EXPECT_EQ(first.substr(0, 12), std::string("\0\0\x12\x34\0\x02\0\x03\0\x04\0\x64", 12));
        EXPECT_EQ(first[12], '\0');
        // Byte 14 + 12 = 26 is the kind of the second record, which was written as i = 1.
        EXPECT_EQ(found[1007][14 + 12], '\x01') << "kind kept";
    }
    EXPECT_EQ(blockOf(source.image()), old) << "the input keeps its own block";
}

// A resource section that runs past its end is read only as far as it goes.
TEST_F(ProbeJobPasses, ChannelNamesOverDamagedBlock)
{
    std::string damaged = resource(1005, "keep");
    std::string tail = "8BIM";
    put16(tail, 1036);
    tail += std::string(2, '\0');
    // The header claims almost 2 GiB while just five bytes follow, so code that trusted the size
    // would read far past the block.
    put32(tail, 0x7ffffff0);
    tail += "short";
    const QorVImage plain = patternImage(4, 4, 2, 72, VIPS_INTERPRETATION_MULTIBAND);
    // A good resource ahead of the broken one, a block that stops inside its header, and the
    // broken resource alone. For each, new names are either written correctly or refused with an
    // exception.
    for (const std::string& block : {damaged + tail, std::string("8BIM\x03"), tail}) {
        ImageWithBlock source(plain, block);
        const char* names[] = {"A", "B"};
        try {
            const QorVImage out =
                source.image().qorChannelNames(const_cast<char**>(names), 2, nullptr, 0);
            std::map<int, std::string> found = resources(blockOf(out));
            std::string hex;
            // The first 80 bytes as hex for the failure message. substr copes with a shorter block
            // and returns a string of its own, which lives as long as the loop.
            for (unsigned char ch : blockOf(out).substr(0, 80)) {
                char b[4];
                snprintf(b, sizeof b, "%02x", ch);
                hex += b;
            }
            EXPECT_EQ(found[1006], pascal("A") + pascal("B"))
                << "block of " << blockOf(out).size() << " bytes: " << hex;
        }
        catch (const vips::VError&) {
            // Refusing a damaged section is an answer too; reading past it is not.
        }
    }
    takeReports();
}
