// NRipJobRefactorTest.cpp (qorRipEngine tests)
// The job's refactor, unrefactor and export passes, its variable provider, reloading, the
// notification handlers and the cached-item count behind the memory limit.

#include "ImageSourcesTestSupport.h"
#include "NDuvEVE.h"
#include "NFile.h"
#include "NNotification.h"
#include "NNotificationCenter.h"
#include "NRJob.h"
#include "NRipInkset.h"
#include "NRipJob.h"
#include "NRipWorkingProfiles.h"
#include "NXML.h"
#include "QorRipEngineExceptions.h"
#include "QorVips.h"
#include "TProfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

// Plays the engine above a job: owns the notification centre and records unrefactors.
class EngineStandIn : public NRipBaseObject
{
public:
    EngineStandIn() : NRipBaseObject("Engine", nullptr) {}
    // The job takes its notification centre from the object above it, so a notification posted to
    // this centre reaches the handlers of a job built with this parent.
    NNotificationCenter* NotificationCenter() override { return &center; }
    // The flags are only recorded, so a test can check how often, in which order and with which
    // flags a job told its parent.
    void Unrefactor(unsigned long flags) override { unrefactors.push_back(flags); }

    // Tests declare the engine before the job, so the job is destroyed first and this centre still
    // exists while the job goes away.
    NNotificationCenter center;
    // One entry for each call, in call order. A missing entry means the job stopped before it
    // reached its parent.
    std::vector<unsigned long> unrefactors;
};

// Gives the tests a known memory budget and puts the process-wide values back afterwards. A job
// changes the memory limit both when it is refactored and when it is deleted, so without the
// restore the result of one test would depend on those before it.
class NRipJobRefactorTest : public ImageSourcesTest
{
protected:
    void SetUp() override
    {
        ImageSourcesTest::SetUp();
        // Both values belong to the whole process and must be read before the budget is replaced
        // below.
        savedGlobal = im__global_max_mem;
        savedLimit = QorVips::GetMaxMemory();
        // A round budget keeps the expected limits easy to derive: jobs share out 600000 of it, so
        // two cached items give 300000 and five give 120000.
        im__global_max_mem = 1000000;
    }
    void TearDown() override
    {
        // The jobs of a test are locals of its body and are gone by now. Restoring any earlier
        // would be undone by their deletion, which sets the limit once more.
        im__global_max_mem = savedGlobal;
        QorVips::SetMaxMemory(static_cast<unsigned long>(savedLimit));
        ImageSourcesTest::TearDown();
    }

    // A job loaded from text, in the test's folder, below `parent` when one is given.
    std::unique_ptr<NRipJob> job(const std::string& text, NBaseObject* parent = nullptr)
    {
        // The same folder is the one in which the test writes its files, so relative names in the
        // job text are looked up there.
        NPath where(folder);
        auto made = std::make_unique<NRipJob>(where, parent, nullptr, nullptr);
        // An EXPECT is needed because ASSERT macros work only in functions that return void. After
        // a failed load the job is still returned and the test goes on with it.
        EXPECT_EQ(made->Load(NString(text, 4), where, nullptr, nullptr, nullptr), 0) << text;
        return made;
    }
    // A TIFF at `ppi` in the test's folder; its path.
    std::string tiff(const std::string& name, double ppi, int bands = 3)
    {
        // The pixel size is the same for each image, so only the resolution can tell two of them
        // apart when the job picks its defaults.
        saveImage(patternImage(4, 4, bands, ppi), path(name), "tiffsave", nullptr);
        return path(name);
    }
    static std::string value(NRipJob& job, const char* key, int which = 1)
    {
        NString text;
        return job.OutputAddr()->ValueForKey(key, text, which) ? text.Data(4) : "<none>";
    }
    // Reads the working copy only, because the number of channels is normally filled in by the
    // refactor pass and not by the job text.
    static std::string channels(NRipJob& job)
    {
        NString text;
        return job.OutputAddr()->InksetAddr()->AttributeForKey("NumChannels", text, 1)
                   ? text.Data(4)
                   : "<none>";
    }
    // Both strings go into the XML unescaped, so they must not contain quotes, ampersands or angle
    // brackets.
    static std::string source(const std::string& id, const std::string& file)
    {
        return "<Source Id=\"" + id + "\" URL=\"" + file + "\"/>";
    }

    long savedGlobal = 0;
    long savedLimit = 0;
};

// Resolutions are compared as numbers with a tolerance, since their text form depends on how many
// digits were written.
double number(const std::string& text)
{
    return NString::DoubleValue(text);
}

} // namespace

TEST_F(NRipJobRefactorTest, FillsTheOutputValuesTheJobLeavesOpen)
{
    // The lower resolution comes first in the list, so a pass that took the first image instead of
    // the largest would give 150 and fail.
    const std::string low = tiff("low.tif", 150);
    const std::string high = tiff("high.tif", 300);
    const std::string twoSources =
        "<Sources>" + source("1", low) + source("2", high) + "</Sources>";
    // One row holds the job text and the values expected in the working copy after the pass. 72
    // dpi, RGB and 8 bits are what a job gets when neither it nor its images say anything.
    struct Case
    {
        std::string text;
        double x, y;
        const char* units;
        const char* space;
        const char* bits;
        const char* channels;
    };
    const Case cases[] = {
        {"<Job><Output/></Job>", 72, 72, "dpi", "RGB", "8", "3"},
        // Only one resolution given: both come from the largest image.
        {"<Job>" + twoSources + "<Output><ResolutionX>100</ResolutionX></Output></Job>",
         300, 300, "dpi", "RGB", "8", "3"},
        {"<Job>" + twoSources + "<Output><ResolutionX>100</ResolutionX>"
         "<ResolutionY>50</ResolutionY><ResolutionUnits>PIXEL/CM</ResolutionUnits></Output></Job>",
         100, 50, "PIXEL/CM", "RGB", "8", "3"},
        {"<Job><Output><Space>MULTICHANNEL</Space></Output></Job>", 72, 72, "dpi",
         "MULTICHANNEL", "8", "1"},
        {"<Job><Output><Space>CMYK</Space><BitsPerComponent>16</BitsPerComponent></Output></Job>",
         72, 72, "dpi", "CMYK", "16", "4"},
        {"<Job><Output><InkSet NumChannels=\"6\"/></Output></Job>", 72, 72, "dpi", "RGB", "8",
         "6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto refactored = job(c.text);
        ASSERT_EQ(refactored->Refactor(0, nullptr), 0);
        // libvips keeps resolution in pixels per millimetre: 300 ppi is stored as 300 / 25.4 =
        // 11.811 and need not come back as exactly 300.
        EXPECT_NEAR(number(value(*refactored, "ResolutionX")), c.x, 1e-4);
        EXPECT_NEAR(number(value(*refactored, "ResolutionY")), c.y, 1e-4);
        EXPECT_EQ(value(*refactored, "ResolutionUnits"), c.units);
        EXPECT_EQ(value(*refactored, "Space"), c.space);
        EXPECT_EQ(value(*refactored, "BitsPerComponent"), c.bits);
        // The channel count follows the space, 3 for RGB, 4 for CMYK and 1 for MULTICHANNEL, but a
        // count given in the InkSet wins, as in the last row, where RGB keeps its 6.
        EXPECT_EQ(channels(*refactored), c.channels);
        // The loaded form keeps what the job gave.
        EXPECT_EQ(value(*refactored, "BitsPerComponent", 0) == "<none>",
                  c.text.find("BitsPerComponent") == std::string::npos);
    }
}

TEST_F(NRipJobRefactorTest, WorkingColourManagementFromTheCMMName)
{
    // `number` is what the job works with, `written` the attribute left in the working copy. The
    // two can differ in meaning: an unknown name such as "adobe-x" keeps its text but counts as 0,
    // just like "lcms".
    struct Case
    {
        const char* profiles;
        int number;
        const char* written;
    };
    // The name must match as a whole, and "ADOBE" shows that capitals do not matter. A missing
    // attribute and a missing element both end as "lcms".
    const Case cases[] = {
        {"<WorkingProfile CMM=\"ADOBE\"/>", 1, "ADOBE"},
        {"<WorkingProfile CMM=\"Native\"/>", 2, "Native"},
        {"<WorkingProfile CMM=\"adobe-x\"/>", 0, "adobe-x"},
        {"<WorkingProfile CMM=\"lcms\"/>", 0, "lcms"},
        {"<WorkingProfile/>", 0, "lcms"},
        {"", 0, "lcms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profiles);
        auto refactored = job(std::string("<Job><Output>") + c.profiles + "</Output></Job>");
        ASSERT_EQ(refactored->Refactor(0, nullptr), 0);
        EXPECT_EQ(refactored->WorkingCMM(), c.number);
        NString cmm;
        // The attribute must exist in the working copy even when the job had no WorkingProfile
        // element at all, so the pass has to create it.
        EXPECT_TRUE(refactored->OutputAddr()->WorkingProfilesAddr()->AttributeForKey("CMM", cmm, 1));
        EXPECT_EQ(cmm.Data(4), c.written);
    }
}

TEST_F(NRipJobRefactorTest, VantelInTheOutputPrintSchemeMakesTheLoadedSpaceMultichannel)
{
    // The two ways to describe a Vantel, by files or by version and base configuration, must have
    // the same effect on the space.
    const char* schemes[] = {
        "<OutputPrintScheme><Vantel Configuration=\"c.xml\" Variables=\"v.xml\"/>"
        "</OutputPrintScheme>",
        "<OutputPrintScheme><Vantel Version=\"1\" BaseConfig=\"Base6\"/></OutputPrintScheme>",
    };
    // The first scheme names these files without a folder, so they have to lie in the job's folder
    // before the pass runs.
    writeFile(path("c.xml"), "<Configuration/>");
    writeFile(path("v.xml"), "<Variables/>");
    for (const char* scheme : schemes) {
        SCOPED_TRACE(scheme);
        auto refactored = job(std::string("<Job><Output><Space>RGB</Space></Output>") + scheme +
                              "</Job>");
        ASSERT_EQ(refactored->Refactor(0, nullptr), 0);
        // The job text said RGB, so reading MULTICHANNEL at 0 proves that the loaded form itself
        // was overwritten and not just the working copy.
        EXPECT_EQ(value(*refactored, "Space", 0), "MULTICHANNEL");
        EXPECT_EQ(value(*refactored, "Space", 1), "MULTICHANNEL");
        // Written as loaded: it outlives the working copy.
        refactored->Unrefactor(1);
        EXPECT_EQ(value(*refactored, "Space", 0), "MULTICHANNEL");
    }
    // An empty scheme is the counter-check: the element alone, without a Vantel in it, must leave
    // the space as given.
    auto plain = job("<Job><Output><Space>RGB</Space></Output>"
                     "<OutputPrintScheme/></Job>");
    ASSERT_EQ(plain->Refactor(0, nullptr), 0);
    EXPECT_EQ(value(*plain, "Space", 0), "RGB");
}

TEST_F(NRipJobRefactorTest, RefactorRunsOnceUntilUnrefactored)
{
    EngineStandIn engine;
    auto refactored = job("<Job><Output><Space>RGB</Space></Output></Job>", &engine);
    ASSERT_EQ(refactored->Refactor(0, nullptr), 0);
    // The address of the working copy serves as its identity. If a later call returned the same
    // values from a new copy, comparing text would not show it, while comparing pointers does.
    NDataContainer* working = refactored->_getById(1);
    ASSERT_NE(working, nullptr);
    NDataContainer* output = refactored->OutputAddr()->_getById(1);
    ASSERT_NE(output, nullptr);

    // A second call changes nothing, whatever its flags.
    EXPECT_EQ(refactored->Refactor(1, nullptr), 0);
    EXPECT_EQ(refactored->_getById(1), working);

    // Without bit 0 only the job drops its working copy; the parent hears of it.
    refactored->Unrefactor(0);
    EXPECT_EQ(refactored->_getById(1), nullptr);
    // The output still has the very same copy, so the next pass starts with a job that has no
    // working copy and parts that have one, and it must cope with that mix.
    EXPECT_EQ(refactored->OutputAddr()->_getById(1), output);
    EXPECT_EQ(engine.unrefactors, std::vector<unsigned long>({0}));
    ASSERT_EQ(refactored->Refactor(0, nullptr), 0);
    EXPECT_NE(refactored->_getById(1), nullptr);

    // With bit 0 the parts drop theirs too.
    refactored->Unrefactor(1);
    // The flag is handed on to the parent as it came, so the record now reads 0, then 1.
    EXPECT_EQ(refactored->OutputAddr()->_getById(1), nullptr);
    EXPECT_EQ(engine.unrefactors, std::vector<unsigned long>({0, 1}));

    // Nothing to drop: not even the parent is called.
    refactored->Unrefactor(1);
    EXPECT_EQ(engine.unrefactors.size(), 2u);
    // After a full drop the working copies are built anew from the loaded form, which is why RGB
    // is still there.
    ASSERT_EQ(refactored->Refactor(0, nullptr), 0);
    EXPECT_EQ(value(*refactored, "Space"), "RGB");
}

TEST_F(NRipJobRefactorTest, FailedPassIsNotRefactoredAndRunsAgain)
{
    // Only the path is made here. The file does not exist yet, so the sources cannot be refactored
    // and the pass fails.
    const std::string later = path("later.tif");
    auto failing = job("<Job><Sources>" + source("1", later) + "</Sources><Output/></Job>");
    EXPECT_NE(failing->Refactor(0, nullptr), 0);
    ASSERT_FALSE(handler.reports.empty());
    // Several objects on the way up may report the failure, so only the last report is checked,
    // and only for the file name.
    EXPECT_NE(handler.reports.back().find("later.tif"), std::string::npos)
        << handler.reports.back();
    handler.reports.clear();
    // Without this the job would look refactored and the next call would return at once, leaving
    // the job half prepared for good.
    EXPECT_EQ(failing->_getById(1), nullptr);
    // The output defaults were not reached.
    EXPECT_EQ(value(*failing, "ResolutionUnits"), "<none>");

    // The same job object is used again, with no reload: once the file is there, a new pass must
    // succeed.
    tiff("later.tif", 200);
    ASSERT_EQ(failing->Refactor(0, nullptr), 0);
    EXPECT_NE(failing->_getById(1), nullptr);
    // The resolution can only come from the new image, which shows that the second pass went
    // through the sources and on to the output.
    EXPECT_NEAR(number(value(*failing, "ResolutionX")), 200, 1e-4);
    // Exactly one entry: the failed attempt has left nothing behind in the cache that would count
    // twice.
    EXPECT_EQ(failing->CacheAddr()->Size(), 1u);
}

TEST_F(NRipJobRefactorTest, ProviderAnswersTheJobNamespace)
{
    writeFile(path("Spring.xml"), "<Job><Output/></Job>");
    // Two jobs are needed because Job.name is the file name without its extension: "Spring" for
    // this one, empty for a job that came from text.
    NRipJob fromFile;
    NPath where(folder);
    ASSERT_EQ(fromFile.Load(NFile(NPath(path("Spring.xml"))), where, nullptr, nullptr, nullptr),
              0);
    auto fromText = job("<Job><Output/></Job>");

    // A result of 0 means the value was replaced, perhaps by empty text, and -1 that it was left
    // alone. `report` is null where the job must stay silent.
    struct Case
    {
        NRipJob* job;
        const char* key;
        unsigned long flags;
        int replaceMode;
        int result;
        const char* value;
        const char* report;
    };
    // Take Job.other: flags 1 turn the unknown name into empty text. Flags 0 with replace mode 1
    // do the same, but flags 2 with mode 1 fail, because flags other than 0 are used as they are
    // and the mode is not looked at.
    const Case cases[] = {
        {&fromFile, "Job.name", 0, 0, 0, "Spring", nullptr},
        {&fromFile, "JOB.Name", 0, 0, 0, "Spring", nullptr},
        {&fromFile, "Job@2.name", 0, 0, 0, "Spring", nullptr},
        {fromText.get(), "Job.name", 0, 0, 0, "", nullptr},
        {&fromFile, "Job.other", 1, 0, 0, "", nullptr},
        // The replace mode stands in for flags 0 only.
        {&fromFile, "Job.other", 0, 1, 0, "", nullptr},
        {&fromFile, "Job.other", 2, 1, -1, "untouched",
         "NRipJob::_provider of var 'Job.other' not found"},
        {&fromFile, "Job.other", 0, 0, -1, "untouched",
         "NRipJob::_provider of var 'Job.other' not found"},
        {&fromFile, "Page.x", 0, 0, -1, "untouched", nullptr},
        {&fromFile, "Job", 1, 0, 0, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " flags " + std::to_string(c.flags));
        // The rows share one job, so the mode must be set for each of them or it would carry over
        // from the row before.
        c.job->SetReplaceMode(c.replaceMode);
        NString key(c.key, 4);
        // A visible start value shows whether a failing call wrote to its argument, which an empty
        // one would hide.
        NString value("untouched", 4);
        EXPECT_EQ(c.job->ReplaceValue(key, value, 1, c.flags), c.result);
        EXPECT_EQ(value.Data(4), c.value);
        if (c.report) {
            // Only an unknown name inside the Job namespace is reported. Page.x also gives -1, but
            // without a report, since the key does not belong to the job.
            ASSERT_EQ(handler.reports.size(), 1u);
            EXPECT_EQ(handler.reports[0], std::string("0 ") + c.report);
        }
        else {
            EXPECT_TRUE(handler.reports.empty());
        }
        // The next row expects either one report or none, so the list has to start empty.
        handler.reports.clear();
    }
}

TEST_F(NRipJobRefactorTest, LoadReinitialisesTheJob)
{
    NPath where(folder);
    // Loading does not open the sources, so the image need not exist. It is there only to make the
    // job visibly not empty.
    writeFile(path("Spring.xml"), "<Job><Sources>" + source("1", "/a.tif") +
                                      "</Sources><Output/></Job>");
    writeFile(path("broken.xml"), "<Job><Output>");
    // One object takes all the loads in turn, because the point is what remains of the previous
    // content.
    NRipJob loaded;
    ASSERT_EQ(loaded.Load(NFile(NPath(path("Spring.xml"))), where, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(loaded.FileName().Data(4), path("Spring.xml"));
    EXPECT_EQ(loaded.SourcesAddr()->Size(), 1u);

    // Unreadable XML, from a file, a missing file or text: -1 and an empty job.
    const std::string missing = path("missing.xml");
    EXPECT_EQ(loaded.Load(NFile(NPath(path("broken.xml"))), where, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(loaded.SourcesAddr()->Size(), 0u);
    EXPECT_TRUE(loaded.FileName().Empty());
    // The good file is loaded again between the failures, so that each kind of failure finds
    // something to clear.
    ASSERT_EQ(loaded.Load(NFile(NPath(path("Spring.xml"))), where, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(loaded.Load(NFile(NPath(missing)), where, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(loaded.SourcesAddr()->Size(), 0u);
    ASSERT_EQ(loaded.Load(NFile(NPath(path("Spring.xml"))), where, nullptr, nullptr, nullptr), 0);
    for (const char* text : {"not xml at all", "", "<Job><Output>"}) {
        SCOPED_TRACE(text);
        // The first text meets a filled job and must empty it. The next two meet an empty one and
        // must keep it so.
        EXPECT_EQ(loaded.Load(NString(text, 4), where, nullptr, nullptr, nullptr), -1);
        EXPECT_EQ(loaded.SourcesAddr()->Size(), 0u);
        EXPECT_TRUE(loaded.Empty(0));
        EXPECT_TRUE(loaded.FileName().Empty());
    }
    handler.reports.clear();

    // The text form keeps no file name.
    ASSERT_EQ(loaded.Load(NString("<Job><Layout/></Job>", 4), where, nullptr, nullptr, nullptr),
              0);
    EXPECT_TRUE(loaded.FileName().Empty());
    // The folder comes from the argument of Load and not from a file, so the text form has one as
    // well.
    EXPECT_EQ(loaded.ParentURL().Data(4), folder);

    // A refactored job reloads into a loaded one, refactored again on demand.
    auto refactored = job("<Job><Output><WorkingProfile CMM=\"adobe\"/></Output></Job>");
    ASSERT_EQ(refactored->Refactor(0, nullptr), 0);
    // The job keeps this number itself, and the reload below has to reset it: a stale 1 would
    // survive even though the new text names no CMM.
    EXPECT_EQ(refactored->WorkingCMM(), 1);
    ASSERT_EQ(refactored->Load(NString("<Job><Output><Space>CMYK</Space></Output></Job>", 4),
                               where, nullptr, nullptr, nullptr),
              0);
    // If the old working copy stayed, the Refactor below would take the job for done and return
    // without reading the new content.
    EXPECT_EQ(refactored->_getById(1), nullptr);
    EXPECT_EQ(refactored->WorkingCMM(), 0);
    ASSERT_EQ(refactored->Refactor(0, nullptr), 0);
    EXPECT_EQ(value(*refactored, "Space"), "CMYK");
    // CMYK gives 4 channels, so the derived values also come from the new text and not from the
    // earlier RGB default.
    EXPECT_EQ(channels(*refactored), "4");
}

TEST_F(NRipJobRefactorTest, ExportWritesTheJobFileUnlessInPlace)
{
    namespace fs = std::filesystem;
    // This job is exported as loaded, without a refactor, so writing the job file does not depend
    // on a working copy.
    auto exported = job("<Job name=\"j\"><Output><Space>CMYK</Space></Output>"
                        "<Layout><Page/></Layout></Job>");
    fs::create_directory(path("out"));
    fs::create_directory(path("inplace"));
    NPath out(path("out"));
    NPath inPlace(path("inplace"));
    NString name("Autumn", 4);

    ASSERT_EQ(exported->Export(out, name, 0, nullptr), 0);
    // The file name is the given name with ".xml" added, in the folder passed as the first
    // argument.
    ASSERT_TRUE(fs::exists(path("out/Autumn.xml")));
    NXML written;
    ASSERT_TRUE(written.LoadFromFile(path("out/Autumn.xml"), true));
    EXPECT_EQ(written.GetMainKey(), "Job");
    const std::string text = written.GetAsString(0);
    EXPECT_NE(text.find("name=\"j\""), std::string::npos) << text;
    EXPECT_NE(text.find("<Space>CMYK</Space>"), std::string::npos) << text;
    EXPECT_NE(text.find("<Page"), std::string::npos) << text;
    // The job itself keeps its folder.
    EXPECT_EQ(exported->ParentURL().Data(4), folder);

    // This flag means the job is exported in place: the call still succeeds but writes no job
    // file, so the folder stays empty.
    ASSERT_EQ(exported->Export(inPlace, name, 0x2000000, nullptr), 0);
    EXPECT_TRUE(fs::is_empty(path("inplace")));

    // A job file that cannot be written fails the export.
    NPath nowhere(path("missing/folder"));
    EXPECT_EQ(exported->Export(nowhere, name, 0, nullptr), -1);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_NE(handler.reports[0].find("missing/folder"), std::string::npos) << handler.reports[0];
    handler.reports.clear();

    // A refactored job takes its source files along and names them where they now lie.
    const std::string image = tiff("a.tif", 100);
    // The source is given by its full path. In the exported file it must be replaced by a name
    // that is valid inside the target folder.
    auto withSource = job("<Job><Sources>" + source("1", image) + "</Sources><Output/></Job>");
    ASSERT_EQ(withSource->Refactor(0, nullptr), 0);
    fs::create_directory(path("packed"));
    NPath packed(path("packed"));
    ASSERT_EQ(withSource->Export(packed, name, 0, nullptr), 0);
    NXML packedJob;
    ASSERT_TRUE(packedJob.LoadFromFile(path("packed/Autumn.xml"), true));
    const std::string packedText = packedJob.GetAsString(0);
    const size_t at = packedText.find("URL=\"");
    ASSERT_NE(at, std::string::npos) << packedText;
    // `at` points to the U, and the 5 skips URL=" to the first character of the value. With the
    // text URL="a.tif" at 0, the closing quote is at 10 and the length is 10 - 5 - 0 = 5.
    const std::string url = packedText.substr(at + 5, packedText.find('"', at + 5) - at - 5);
    EXPECT_NE(url, image);
    // The name is appended to the target folder, so this also shows that it is relative to that
    // folder and that the file was really copied there.
    EXPECT_TRUE(fs::exists(path("packed/" + url))) << url;

}

TEST_F(NRipJobRefactorTest, NotificationsChangeTheOutputAndRestartTheCache)
{
    const std::string image = tiff("a.tif", 100);
    EngineStandIn engine;
    auto observed = job("<Job><Sources>" + source("1", image) +
                            "</Sources><Output><BitsPerComponent>8</BitsPerComponent></Output>"
                            "</Job>",
                        &engine);
    ASSERT_EQ(observed->Refactor(0, nullptr), 0);

    // Stopping the cache empties it, so the entry seen after the notification can only come from a
    // restart.
    observed->CacheAddr()->Stop();
    EXPECT_EQ(observed->CacheAddr()->Size(), 0u);
    engine.center.postNotification(new NNotification("InitCache", observed.get()), nullptr);
    EXPECT_EQ(observed->CacheAddr()->Size(), 1u);

    // The output settings change the loaded form (and drop the working copies).
    int bits = 16;
    engine.center.postNotification(new NNotification("OutputBPC", observed.get()), &bits);
    EXPECT_EQ(value(*observed, "BitsPerComponent", 0), "16");
    EXPECT_EQ(observed->OutputAddr()->_getById(1), nullptr);

    NString engineName("qorvorsa", 4);
    // The last member ends up as the text "3" in the attribute "flags", which is read from the
    // loaded form below.
    TDuvEVEInfo duvEVE{engineName, NString("d.xml", 4), NString("c1", 4), 3};
    engine.center.postNotification(new NNotification("OutputDuvEVE", observed.get()), &duvEVE);
    NString flags;
    EXPECT_TRUE(observed->OutputAddr()->DuvEVEAddr()->AttributeForKey("flags", flags, 0));
    EXPECT_EQ(flags.Data(4), "3");

    TProfile profile;
    // This name is stored as it stands, without a folder put before it.
    profile.fileName = NString("@sRGB", 4);
    profile.space = NString("RGB", 4);
    profile.blackPoint = true;
    engine.center.postNotification(new NNotification("OutputProfile", observed.get()), &profile);
    NString file;
    EXPECT_TRUE(observed->OutputAddr()->OutputProfileAddr()->AttributeForKey("Filename", file, 0));
    EXPECT_EQ(file.Data(4), "@sRGB");

    // A profile the output refuses: the exception reaches the poster.
    TProfile refused;
    refused.fileName = NString(path("missing.icc"), 4);
    EXPECT_THROW(engine.center.postNotification(
                     new NNotification("OutputProfile", observed.get()), &refused),
                 QorRuntimeException);


    // Not a job, or none: nothing happens.
    EngineStandIn other;
    EXPECT_EQ(NRipJob::OnOutputBPC(&other, &bits), 0);
    EXPECT_EQ(NRipJob::OnOutputBPC(nullptr, &bits), 0);
    EXPECT_EQ(NRipJob::OnInitCache(&other, nullptr), 0);

    // A deleted job is no longer called.
    observed.reset();
    bits = 8;
    engine.center.postNotification(new NNotification("OutputBPC", nullptr), &bits);
    engine.center.postNotification(new NNotification("InitCache", nullptr), nullptr);
}

TEST_F(NRipJobRefactorTest, MemoryLimitFollowsTheCachedItemsOfATopLevelJob)
{
    const std::string a = tiff("a.tif", 100);
    const std::string b = tiff("b.tif", 100);
    struct Case
    {
        std::string sources;
        long limit;
    };
    // The limit is 600000 divided by the number of cached items. The last row lists one file under
    // two Ids and still gives 600000 / 2 = 300000.
    const Case cases[] = {
        {"", 600000},                                              // a count of 0 counts as 1
        {source("1", a), 600000},
        {source("1", a) + source("2", b), 300000},
        {source("1", a) + source("2", a), 300000},                 // items, not objects
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sources);
        // This value cannot result from any row, so finding it later proves that nobody touched
        // the limit.
        QorVips::SetMaxMemory(12345);
        auto top = job("<Job><Sources>" + c.sources + "</Sources><Output/></Job>");
        ASSERT_EQ(top->Refactor(0, nullptr), 0);
        EXPECT_EQ(QorVips::GetMaxMemory(), c.limit);

        // A job below another job leaves the limit alone.
        QorVips::SetMaxMemory(12345);
        // Passing the first job as parent is all that makes this one nested, as its text is the
        // same.
        auto nested = job("<Job><Sources>" + c.sources + "</Sources><Output/></Job>", top.get());
        ASSERT_EQ(nested->Refactor(0, nullptr), 0);
        EXPECT_EQ(QorVips::GetMaxMemory(), 12345);

        // Deleting a job resets it to the whole share of the budget.
        nested.reset();
        EXPECT_EQ(QorVips::GetMaxMemory(), 600000);
    }
}

TEST_F(NRipJobRefactorTest, CachedItemsCountImagesAndTheBusiestPage)
{
    const std::string a = tiff("a.tif", 100);
    const std::string b = tiff("b.tif", 100);
    const std::string cached = "<Transformations><Cache Tiles=\"4\"/></Transformations>";
    // A source that is itself a job file becomes a nested job in the cache, so the three sources
    // are two images and one job.
    writeFile(path("inner.xml"), "<Job><Output/><Layout><Page/></Layout></Job>");
    // The pages hold 1, 3 and 0 objects with a Cache step, and the busiest page counts, not the
    // sum of 4. On the second page the repeated Id counts again, and the Cache step is found
    // although a Flip stands before it.
    auto counted = job("<Job><Sources>" + source("1", a) + source("2", b) +
                       source("3", path("inner.xml")) + "</Sources><Output/><Layout>"
                       "<Page><Objects><Object Id=\"1\">" + cached +
                       "</Object><Object Id=\"2\"/></Objects></Page>"
                       "<Page><Objects><Object Id=\"1\">" + cached + "</Object><Object Id=\"2\">" +
                       cached + "</Object><Object Id=\"1\"><Transformations><Flip direction=\"horizontal\"/>"
                       "<Cache Tiles=\"4\"/>"
                       "</Transformations></Object></Objects></Page>"
                       "<Page/></Layout></Job>");
    EXPECT_EQ(counted->GetChachedItems(), 3);               // pages only: no cache started
    // Sources first, then the cache: it is filled from the refactored sources. The job's own pass
    // is left out, so the count is checked without a change to the memory limit.
    ASSERT_EQ(counted->SourcesAddr()->Refactor(0, nullptr), 0);
    ASSERT_EQ(counted->CacheAddr()->Start(counted->SourcesAddr(), 0, 0, nullptr), 0);
    // A nested job is an image source of its own kind: it is not counted.
    ASSERT_EQ(counted->CacheAddr()->Size(NRJob::GetThisClass()), 1u);
    // Three cache entries less the nested job leave 2 images, plus 3 for the busiest page, which
    // makes 5.
    EXPECT_EQ(counted->GetChachedItems(), (3 - 1) + 3);
}

TEST_F(NRipJobRefactorTest, TopLevelRefactorDividesTheBudgetByTheCachedItems)
{
    const std::string a = tiff("a.tif", 100);
    const std::string b = tiff("b.tif", 100);
    writeFile(path("inner.xml"), "<Job><Output/><Layout><Page/></Layout></Job>");
    const std::string cached = "<Transformations><Cache Tiles=\"4\"/></Transformations>";
    // Here the busiest page has 3 cached objects and the other 1. Object 3 shares its Id with the
    // nested job but still counts, since page items are counted by their Cache step.
    auto top = job("<Job><Sources>" + source("1", a) + source("2", b) +
                   source("3", path("inner.xml")) + "</Sources><Output/><Layout>"
                   "<Page><Objects><Object Id=\"1\">" + cached + "</Object></Objects></Page>"
                   "<Page><Objects><Object Id=\"1\">" + cached + "</Object><Object Id=\"2\">" +
                   cached + "</Object><Object Id=\"3\">" + cached +
                   "</Object></Objects></Page></Layout></Job>");
    // The full pass must start the cache before it sets the limit, or the images would be missing
    // from the count.
    ASSERT_EQ(top->Refactor(0, nullptr), 0);
    EXPECT_EQ(top->GetChachedItems(), (3 - 1) + 3);
    // 600000 / 5 = 120000. Counting the pages alone would give 200000, and counting the nested job
    // as well 100000.
    EXPECT_EQ(QorVips::GetMaxMemory(), 600000 / 5);
}
