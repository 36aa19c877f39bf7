// NRColorationsTest.cpp (qorRipEngine tests)
// The coloration source over the recording stand-in of the colour library.

#include "NRColorations.h"

#include "doubles/QorColorFake.h"

#include "NErrorHandler.h"
#include "NException.h"
#include "NRipBaseObject.h"
#include "NRipJob.h"
#include "NRipSource.h"
#include "NXML.h"
#include "SettingsFilesTestSupport.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <vips/vips.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using QorColorFake::Coloration;
using QorColorFake::Set;

// libvips has to be started before the first image call. As a global environment this happens once
// for the whole test program, ahead of all tests.
class VipsEnvironment : public testing::Environment
{
public:
    void SetUp() override { ASSERT_EQ(vips_init("qorRipSources_tests"), 0); }
};

// Runs as a static initializer, so the environment is known before the tests start. Google Test
// takes the object over and deletes it.
const testing::Environment* const g_environment =
    testing::AddGlobalTestEnvironment(new VipsEnvironment);

// Collects reports by name instead of passing them on. The fixture requires the list to be empty
// at the end, so a test that expects reports has to clear them itself.
class RecordingHandler : public NErrorHandler
{
public:
    using NErrorHandler::exception;
    // Overriding one overload hides the others of the same name, which is why the using line above
    // brings them back.
    void exception(const NException& e) override { reports.push_back(e.name()); }
    std::vector<std::string> reports;
};

// A job root: its record names the job's class; its working engine is 2.
class ColorationsJob : public NRipBaseObject
{
    QOR_DECLARE_RUNTIME_CLASS(ColorationsJob)
public:
    ColorationsJob() : NRipBaseObject("Job", nullptr) {}
    ~ColorationsJob() override = default;
    // The 2 comes back as the last field of the recorded load call, where it can be told from the
    // 0 seen without a job.
    int WorkingCMM() override { return 2; }
};

// The C++ base is NRipBaseObject, but the runtime record gives NRipJob as the parent. A check by
// runtime class therefore takes this small object for a job, with no need to build a full one.
QOR_IMPLEMENT_RUNTIME_CLASS(ColorationsJob, NRipJob)

// A `Source` element that notes its unrefactors.
class NotingSource : public NRipSource
{
public:
    NotingSource(NDataContainer* data, NPath& folder)
        : NRipSource(data, folder, nullptr, nullptr, nullptr)
    {
    }
    // Notes the flags first and then lets the base class do its work, so the element behaves as
    // usual.
    void Unrefactor(unsigned long flags) override
    {
        unrefactors.push_back(flags);
        NRipSource::Unrefactor(flags);
    }
    std::vector<unsigned long> unrefactors;
};

// The CRC-32 of zlib, started from 0, over the raw bytes. Checksum is compared with it, taken over
// the path for a source in a file and over the text for an embedded one.
uint32_t crcOf(const std::string& bytes)
{
    return static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Three colorations with checksums 10, 20, 30.
Set threeColorations()
{
    Set set;
    set.colorations = {Coloration{10, ""}, Coloration{20, ""}, Coloration{30, ""}};
    return set;
}

// The cast holds because the filters in these tests are made by the fake library; its own record
// shows what a filter was created with and prepared for.
QorColorFake::Filter* filterOf(const QorColorFilterPtr& filter)
{
    return static_cast<QorColorFake::Filter*>(filter.get());
}

// Gives each test a reset fake, a handler that collects reports and a scratch folder of its own.
// TearDown is also a leak check: no set and no filter may be alive by then. Filters held in local
// variables pass it, since locals are destroyed before TearDown runs.
class NRColorationsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The scripts, results and counters of the fake are global, so those of the test before
        // would otherwise carry over.
        QorColorFake::Reset();
        previous = NErrorHandler::set(&handler);
        char pattern[] = "/tmp/qorColorationsXXXXXX";
        // mkdtemp writes the chosen name over the X characters, so pattern has to be a writable
        // array.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch = std::string(pattern) + "/";
        file = scratch + "design.xcm";
    }
    void TearDown() override
    {
        // The handler is a member of this fixture and must not stay installed once the fixture is
        // gone.
        NErrorHandler::set(previous);
        EXPECT_TRUE(handler.reports.empty());
        EXPECT_EQ(QorColorFake::liveSets, 0);
        EXPECT_EQ(QorColorFake::liveFilters, 0);
        fs::remove_all(scratch);
    }

    // A source of the scripted file `file`.
    std::unique_ptr<NRColorations> fileSource(const Set& set)
    {
        // The fake answers for this path from its table, so no file has to exist on disk.
        QorColorFake::files[file] = set;
        auto source = std::make_unique<NRColorations>();
        source->SetFileName(NPath(file, 4));
        return source;
    }

    RecordingHandler handler;
    NErrorHandler* previous = nullptr;
    std::string scratch;
    std::string file;
};

// Load opens the source; LoadColorations then finds an open set, returns 0 and asks the library
// for nothing more. The recorded calls thus hold one load followed by one propagation.
TEST_F(NRColorationsTest, LoadsTheFileOnceAndPropagatesItsWorkingProfiles)
{
    auto source = fileSource(threeColorations());
    EXPECT_TRUE(source->IsObserving());
    EXPECT_FALSE(source->IsOpen());
    EXPECT_EQ(source->Load(nullptr), 0);
    EXPECT_TRUE(source->IsOpen());
    EXPECT_EQ(source->LoadColorations(), 0);
    // The last two fields of the load call are the context and the engine; with no job above the
    // source they read none and 0.
    EXPECT_EQ(QorColorFake::calls,
              (std::vector<std::string>{"LoadColorationsFromFile " + file + " -1 none 0",
                                        "PropagateWorkingProfiles"}));
    EXPECT_NE(source->GetColoration(2), nullptr);
    // Three colorations have the indices 0 to 2, so 3 is the first one outside.
    EXPECT_EQ(source->GetColoration(3), nullptr);
    EXPECT_EQ(source->Close(), 0);
    EXPECT_FALSE(source->IsOpen());
    EXPECT_EQ(source->GetColoration(0), nullptr);
}

TEST_F(NRColorationsTest, TheJobAboveGivesContextAndEngine)
{
    ColorationsJob job;
    // Stands between the source and the job, so the job is found only by climbing past the direct
    // parent.
    NRipBaseObject cache("Cache", &job);
    auto source = fileSource(threeColorations());
    source->SetParent(&cache);
    EXPECT_EQ(source->LoadColorations(), 0);
    EXPECT_EQ(QorColorFake::CallsOf("LoadColorationsFromFile"),
              std::vector<std::string>{"LoadColorationsFromFile " + file + " -1 job 2"});
}

TEST_F(NRColorationsTest, LoadFailures)
{
    {
        NRColorations missing;
        missing.SetFileName(NPath(scratch + "missing.xcm", 4));
        // The fake has no set for this path; its -2 must come through unchanged.
        EXPECT_EQ(missing.LoadColorations(), -2);
        EXPECT_FALSE(missing.IsOpen());
    }
    {
        // A failed propagation is the result; the set stays loaded.
        auto source = fileSource(threeColorations());
        QorColorFake::propagateResult = -105;
        EXPECT_EQ(source->LoadColorations(), -105);
        EXPECT_TRUE(source->IsOpen());
        // propagateResult is still -105, so the 0 shows that an open source returns early and does
        // not propagate again.
        EXPECT_EQ(source->LoadColorations(), 0);
    }
}

// The fake would load this path if it were asked, so the missing file call shows that an image is
// recognised and read through its own resources instead. A plain black TIFF holds no colorations,
// and the load has to fail.
TEST_F(NRColorationsTest, AnImageFileIsReadThroughItsResources)
{
    const std::string image = scratch + "design.tif";
    VipsImage* black = nullptr;
    ASSERT_EQ(vips_black(&black, 4, 4, "bands", 3, nullptr), 0);
    ASSERT_EQ(vips_tiffsave(black, image.c_str(), nullptr), 0);
    g_object_unref(black);
    QorColorFake::files[image] = threeColorations();

    NRColorations source;
    source.SetFileName(NPath(image, 4));
    EXPECT_NE(source.LoadColorations(), 0);
    EXPECT_TRUE(QorColorFake::CallsOf("LoadColorationsFromFile").empty());
    // The failed read may report something; the list is emptied because TearDown accepts no
    // leftovers.
    handler.reports.clear();
}

// The first request settles the filter of a coloration: space 4, depth 8 and 3 stages. The second
// asks for 6, 16 and 1 and still gets the same object, so CreateFilter is called once and the
// later wishes have no effect.
TEST_F(NRColorationsTest, OneFilterPerColorationWhateverLaterCallersAsk)
{
    auto source = fileSource(threeColorations());
    int scheme = 0;
    EXPECT_EQ(source->GetColorFilter(0, &scheme, 1, 8, 0, 1), nullptr);     // nothing loaded
    ASSERT_EQ(source->LoadColorations(), 0);

    const QorColorFilterPtr first = source->GetColorFilter(2, &scheme, 4, 8, 1, 3);
    ASSERT_NE(first, nullptr);
    const QorColorFilterPtr second = source->GetColorFilter(2, nullptr, 6, 16, 0, 1);
    EXPECT_EQ(second, first);
    EXPECT_EQ(QorColorFake::CallsOf("CreateFilter").size(), 1u);
    EXPECT_EQ(filterOf(first)->space, 4u);
    EXPECT_EQ(filterOf(first)->depth, 8);
    EXPECT_EQ(filterOf(first)->stages, 3u);
    EXPECT_EQ(filterOf(first)->inkScheme, &scheme);
    // 30 is the checksum of the coloration at index 2, so the filter was prepared for the right
    // one.
    EXPECT_EQ(filterOf(first)->preparedChecksum, 30u);

    // 3 and -1 lie just outside the range 0 to 2. Both give null, and neither adds an entry to the
    // cache.
    EXPECT_EQ(source->GetColorFilter(3, &scheme, 4, 8, 1, 3), nullptr);
    EXPECT_EQ(source->GetColorFilter(-1, &scheme, 4, 8, 1, 3), nullptr);
    ASSERT_EQ(source->Filters().size(), 1u);
    EXPECT_EQ(source->Filters()[0].index, 2);
    EXPECT_EQ(source->Filters()[0].checksum, 30u);
}

// A filter is created before it can be prepared, so a failure leaves an object to get rid of. It
// must be released at once and not cached, or the next caller would be given a filter that does
// not work.
TEST_F(NRColorationsTest, AFilterThatCannotBePreparedIsNeitherGivenNorKept)
{
    auto source = fileSource(threeColorations());
    ASSERT_EQ(source->LoadColorations(), 0);
    QorColorFake::prepareResult = -200;
    EXPECT_EQ(source->GetColorFilter(1, nullptr, 4, 8, 0, 1), nullptr);
    EXPECT_TRUE(source->Filters().empty());
    EXPECT_EQ(QorColorFake::liveFilters, 0);

    QorColorFake::prepareResult = 0;
    // The same index succeeds as soon as preparing does, so the failure left no mark on it.
    EXPECT_NE(source->GetColorFilter(1, nullptr, 4, 8, 0, 1), nullptr);
}

// The second set changes the checksum at index 2 from 30 to 31 and leaves index 0 at 10. The next
// request for a coloration compares the cached checksum with the current one: index 0 keeps its
// filter, index 2 gets a new one.
TEST_F(NRColorationsTest, ChangedColorationGetsANewFilterWhileHoldersKeepTheOld)
{
    Set changed = threeColorations();
    changed.colorations[2].checksum = 31;
    QorColorFake::streams["<Colorations v='2'/>"] = changed;
    auto source = fileSource(threeColorations());
    ASSERT_EQ(source->LoadColorations(), 0);
    int scheme = 0;

    // A second reference beside the one in the cache; it keeps the old filter alive when the cache
    // lets go of it.
    QorColorFilterPtr held = source->GetColorFilter(2, &scheme, 4, 8, 0, 1);
    const QorColorFilterPtr unchanged = source->GetColorFilter(0, &scheme, 4, 8, 0, 1);
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(source->SetData("<Colorations v='2'/>"), 0);

    // Every cached filter was prepared again for the new set; the stored checksums stay.
    const QorColorFilterPtr again = source->GetColorFilter(0, nullptr, 9, 16, 0, 1);
    // This request asked for space 9 and depth 16; the 4 shows that the first filter came back.
    EXPECT_EQ(filterOf(again)->space, 4u);
    EXPECT_EQ(filterOf(again)->preparedChecksum, 10u);

    const QorColorFilterPtr fresh = source->GetColorFilter(2, &scheme, 4, 8, 0, 1);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, held);
    EXPECT_EQ(filterOf(fresh)->preparedChecksum, 31u);
    // Asking again must return the fresh filter, so the cache now holds it under checksum 31 and
    // does not replace it at each request.
    EXPECT_EQ(source->GetColorFilter(2, &scheme, 4, 8, 0, 1), fresh);

    // The replaced filter lives on with its holder and goes with it.
    EXPECT_TRUE(filterOf(held)->prepared);
    EXPECT_EQ(filterOf(held)->preparedChecksum, 30u);
    // Put together before the reset, because the serial number can no longer be read through held
    // afterwards.
    const std::string heldDelete = "DeleteFilter #" + std::to_string(filterOf(held)->serial);
    held.reset();
    // held was the last reference, so resetting it deletes the filter at once and the deletion is
    // the newest call.
    EXPECT_EQ(QorColorFake::calls.back(), heldDelete);
}

// Filters are shared, so closing a source frees its set and its cache entries but not a filter
// that somebody still uses. liveFilters stays at 1 for held while liveSets falls to 0.
TEST_F(NRColorationsTest, CloseDropsOnlyTheCachesReference)
{
    auto source = fileSource(threeColorations());
    ASSERT_EQ(source->LoadColorations(), 0);
    QorColorFilterPtr held = source->GetColorFilter(1, nullptr, 4, 8, 0, 1);
    ASSERT_NE(held, nullptr);
    source->Close();
    EXPECT_TRUE(source->Filters().empty());
    EXPECT_EQ(QorColorFake::liveSets, 0);
    EXPECT_EQ(QorColorFake::liveFilters, 1);
    EXPECT_TRUE(filterOf(held)->prepared);

    // Without a set there is no coloration to look up, so the answer is null even though a filter
    // for index 1 still lives in held.
    QorColorFilterPtr outlives = source->GetColorFilter(1, nullptr, 4, 8, 0, 1);
    EXPECT_EQ(outlives, nullptr);
    ASSERT_EQ(source->LoadColorations(), 0);
    outlives = source->GetColorFilter(1, nullptr, 4, 8, 0, 1);
    source.reset();
    // The filter from before Close and the one made after loading again are separate objects, and
    // both outlive the source.
    EXPECT_EQ(QorColorFake::liveFilters, 2);
    EXPECT_EQ(filterOf(outlives)->preparedChecksum, 20u);
    held.reset();
    outlives.reset();
}

// Takes a source from its file to embedded text and back. Checksum follows the current origin at
// each step, while the loaded set changes only when new text is loaded or the source is closed.
TEST_F(NRColorationsTest, EmbeddedTextAndBackToTheFile)
{
    const std::string text = "<Colorations n='1'/>";
    QorColorFake::streams[text] = threeColorations();
    auto source = fileSource(threeColorations());
    // Read before anything is loaded: it depends on the path, not on what the file contains.
    const uint32_t fileSum = source->Checksum();
    EXPECT_EQ(fileSum, crcOf(file));
    ASSERT_EQ(source->LoadColorations(), 0);

    ASSERT_EQ(source->SetData(text.c_str()), 0);
    EXPECT_TRUE(source->IsEmbed());
    EXPECT_EQ(source->Checksum(), crcOf(text));
    EXPECT_EQ(QorColorFake::CallsOf("LoadColorationsFromStream"),
              std::vector<std::string>{"LoadColorationsFromStream " + text + " -1 none 0"});
    // One, not two: the set loaded from the file was released when the one from the text took its
    // place.
    EXPECT_EQ(QorColorFake::liveSets, 1);

    // Back to the file: the embedded set stays until Close.
    QorColorFake::calls.clear();
    EXPECT_EQ(source->SetData(nullptr), 0);
    EXPECT_FALSE(source->IsEmbed());
    EXPECT_TRUE(source->IsOpen());
    // The calls were emptied just before, so this shows that going back to the file asks the
    // library for nothing.
    EXPECT_TRUE(QorColorFake::calls.empty());
    EXPECT_EQ(source->Checksum(), fileSum);
    source->Close();
    ASSERT_EQ(source->LoadColorations(), 0);
    // Close was needed first, since an open source returns 0 without loading. The count is 1
    // because the load at the start was cleared away with the other calls.
    EXPECT_EQ(QorColorFake::CallsOf("LoadColorationsFromFile").size(), 1u);
}

// Text that cannot be loaded does not leave the source with nothing. SetData goes back to the file
// and returns the result of that load, 0 or -2, and both the embed state and the checksum end up
// as they were before.
TEST_F(NRColorationsTest, TextThatDoesNotLoadFallsBackToTheFile)
{
    struct Case { bool fileLoads; int result; };
    const Case cases[] = {{true, 0}, {false, -2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileLoads);
        // The table is global; without this the file scripted for the first case would load in the
        // second too.
        QorColorFake::files.clear();
        NRColorations source;
        if (c.fileLoads)
            QorColorFake::files[file] = threeColorations();
        source.SetFileName(NPath(file, 4));
        const uint32_t fileSum = source.Checksum();
        EXPECT_EQ(source.SetData("not colorations"), c.result);
        EXPECT_FALSE(source.IsEmbed());
        EXPECT_EQ(source.IsOpen(), c.fileLoads);
        EXPECT_EQ(source.Checksum(), fileSum);
    }
}

TEST_F(NRColorationsTest, QueriesGoToTheLibraryThenToTheFile)
{
    Set set = threeColorations();
    set.data["Colorations.Coloration@1.Name"] = "Summer";
    auto source = fileSource(set);

    struct Case
    {
        const char* key;
        // The size of the buffer, which has to hold the closing zero too: Summer has 6 letters, so
        // 7 bytes are enough and 6 are not.
        unsigned long capacity;
        int result;
        // Counts the text without its closing zero. A buffer that is too small still learns the 6
        // it has to make room for, whereas an unknown key leaves the given 100 as it was.
        unsigned long length;
        const char* text;
    };
    const Case cases[] = {
        {"Colorations.Coloration@1.Name", 100, 0, 6, "Summer"},
        {"Colorations.Coloration@1.Name", 7, 0, 6, "Summer"},
        {"Colorations.Coloration@1.Name", 6, -1, 6, ""},
        {"Source.URL", 100, 0, 6, "design"},
        {"Colorations.Coloration@9.Name", 100, -1, 100, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << " capacity " << c.capacity);
        std::vector<char> buffer(c.capacity, '\0');
        // Goes in as the capacity and comes back as the length, so it is set anew for each query.
        unsigned long length = c.capacity;
        EXPECT_EQ(source->DataProvider(c.key, buffer.data(), &length), c.result);
        EXPECT_EQ(length, c.length);
        if (c.result == 0) {
            EXPECT_STREQ(buffer.data(), c.text);
        }
    }
    // The test never loaded the set itself; the queries did.
    EXPECT_TRUE(source->IsOpen());

    // The fake has no set for summer.xcm, so loading fails, and Source.URL must still be answered
    // from the path alone.
    NRColorations unloadable;
    unloadable.SetFileName(NPath(scratch + "summer.xcm", 4));
    char buffer[32];
    unsigned long length = sizeof buffer;
    EXPECT_EQ(unloadable.DataProvider("Source.URL", buffer, &length), 0);
    EXPECT_STREQ(buffer, "summer");
}

// Assignment takes over the path, the text and the embed state, but neither the set nor the
// filters. The target has to drop its own, which belong to its former configuration, and load
// again when it is asked to.
TEST_F(NRColorationsTest, CopiesTakeConfigurationAndNothingLoaded)
{
    const std::string text = "<Colorations n='1'/>";
    QorColorFake::streams[text] = threeColorations();
    auto source = fileSource(threeColorations());
    ASSERT_EQ(source->SetData(text.c_str()), 0);
    QorColorFilterPtr held = source->GetColorFilter(0, nullptr, 4, 8, 0, 1);

    // The target starts with a set and a filter, so the assignment has something to release:
    // liveSets goes from 2 to 1, and the one left is the set of the source.
    auto target = fileSource(threeColorations());
    ASSERT_EQ(target->LoadColorations(), 0);
    ASSERT_NE(target->GetColorFilter(1, nullptr, 4, 8, 0, 1), nullptr);
    EXPECT_EQ(QorColorFake::liveSets, 2);

    *target = *source;
    EXPECT_FALSE(target->IsOpen());
    EXPECT_TRUE(target->Filters().empty());
    EXPECT_EQ(QorColorFake::liveSets, 1);
    EXPECT_TRUE(target->IsEmbed());
    EXPECT_EQ(target->Checksum(), source->Checksum());
    EXPECT_EQ(target->GetFileName().Data(4), file);
    EXPECT_EQ(target->LoadColorations(), 0);
    // One load by the source and one by the copy, so the copy reads the text it took over and not
    // its file.
    EXPECT_EQ(QorColorFake::CallsOf("LoadColorationsFromStream").size(), 2u);
    EXPECT_TRUE(source->IsOpen());
    held.reset();
}

// Writes an sRGB profile with Little CMS.
void writeProfile(const std::string& path)
{
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    // A failing ASSERT leaves just this helper; the test that called it goes on.
    ASSERT_TRUE(cmsSaveProfileToFile(profile, path.c_str()));
    cmsCloseProfile(profile);
}

// Makes `folder` the current folder for its lifetime. Bare aliases such as "resolved.icc" or
// "@sRGB" are tried as files relative to it, so an empty one keeps them from being found.
class CurrentFolder
{
public:
    // The old folder is noted in the initializer list, before the body changes to the new one,
    // which is created if it does not exist.
    explicit CurrentFolder(const std::string& folder) : previous(fs::current_path())
    {
        fs::create_directories(folder);
        fs::current_path(folder);
    }
    ~CurrentFolder()
    {
        std::error_code ignored;
        // This overload puts a failure into the error code instead of throwing; an exception that
        // leaves a destructor would end the program.
        fs::current_path(previous, ignored);
    }

private:
    fs::path previous;
};

// The files below `folder`, by file name.
std::vector<std::string> filesBelow(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted to be comparable with a
    // literal list.
    std::sort(names.begin(), names.end());
    return names;
}

// Export goes through the profile list of the loaded set and copies the files it can find. An
// alias that is itself the path of a file is used as it is; the others are put to ResolveProfile,
// with the profile name beside the alias.
TEST_F(NRColorationsTest, ExportCopiesTheProfilesItFinds)
{
    // The library hands its texts out in Mac OS Roman: "\x8f" is the folder's "\xc3\xa8".
    fs::create_directories(scratch + "profiles");
    fs::create_directories(scratch + "profil\xc3\xa8s");
    fs::create_directories(scratch + "export");
    // direct.icc exists only in the accented folder, so it can be exported only if the alias is
    // turned from Mac OS Roman into the UTF-8 name.
    writeProfile(scratch + "profil\xc3\xa8s/direct.icc");
    writeProfile(scratch + "profiles/resolved.icc");
    QorColorFake::profiles["resolved.icc"] = scratch + "profiles/resolved.icc";
    // Resolves to its own name, which is not a file, so the export gets nothing to copy from it.
    QorColorFake::profiles["@sRGB"] = "@sRGB";

    Set set = threeColorations();
    set.profiles = "<Profiles>"
                   "<ProfileInfo Alias=\"" + scratch +
                   "profil\x8fs/direct.icc\" ProfileName=\"d\"/>"
                   "<ProofingInfo Alias=\"resolved.icc\" ProfileName=\"r\"/>"
                   "<ProfileInfo Alias=\"@sRGB\" ProfileName=\"sRGB\"/>"
                   "<ProfileInfo Alias=\"\" ProfileName=\"Lost Profile\"/>"
                   "<ProfileInfo/>"
                   "<Other Alias=\"" + scratch + "profiles/direct.icc\"/>"
                   "</Profiles>";
    auto source = fileSource(set);
    NPath folder(scratch + "export/", 4);
    NString name("job", 4);
    // A local of the test body, so the old folder is current again before TearDown deletes the
    // scratch folder with this one in it.
    const CurrentFolder empty(scratch + "cwd/");
    EXPECT_EQ(source->Export(folder, name, 0, nullptr), 0);     // nothing loaded yet
    EXPECT_TRUE(filesBelow(scratch + "export").empty());

    ASSERT_EQ(source->LoadColorations(), 0);
    // Started after the load, so the text holds what is logged from the export on.
    LogCapture log(scratch + "logs/", "colorations");
    EXPECT_EQ(source->Export(folder, name, 0, nullptr), 0);
    EXPECT_EQ(filesBelow(scratch + "export"),
              (std::vector<std::string>{"direct.icc", "resolved.icc"}));
    // Three calls for six elements: the direct path needs no resolving, and neither the
    // ProfileInfo without attributes nor the Other element leads to a call. The two spaces in the
    // last text come from the empty alias.
    EXPECT_EQ(QorColorFake::CallsOf("ResolveProfile"),
              (std::vector<std::string>{"ResolveProfile resolved.icc r none 0",
                                        "ResolveProfile @sRGB sRGB none 0",
                                        "ResolveProfile  Lost Profile none 0"}));
    const std::string text = log.Text();
    EXPECT_NE(text.find("Coloration profile 'Lost Profile' not found."), std::string::npos)
        << text;
    // The missing profile is logged, yet Export has returned 0 above: it does not make the export
    // fail.
    EXPECT_NE(text.find("FATAL"), std::string::npos);
}

// A notification's record with the text `text`.
TColorationsMessage messageWith(const std::string& text)
{
    // The record keeps a pointer into text, so the string has to live as long as the message; a
    // temporary would leave the pointer dangling.
    return TColorationsMessage{1, text.c_str()};
}

// The new text is embedded in the source and saved into the element that sent the notification.
// That element is unrefactored, once and with flags 1, only when a coloration is digital. Y and y
// count as digital; N, n, an empty value and the longer YES do not.
TEST_F(NRColorationsTest, NotificationsUpdateSourceAndUnrefactorOnlyForDigitalColorations)
{
    struct Case { const char* name; std::vector<std::string> digital; bool unrefactors; };
    const Case cases[] = {
        {"none digital", {"N", "", "YES"}, false},
        {"second digital", {"n", "y", ""}, true},
        {"first digital", {"Y", "N", "N"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the calls of the case before, since the attribute calls are checked one by one
        // below.
        QorColorFake::Reset();
        const std::string text = std::string("<Colorations name=\"") + c.name + "\"/>";
        Set set = threeColorations();
        for (size_t i = 0; i < c.digital.size(); ++i)
            set.colorations[i].digital = c.digital[i];
        QorColorFake::streams[text] = set;

        NXML xml;
        ASSERT_TRUE(xml.SetAsString("<Source Id=\"1\" URL=\"old.xcm\"/>"));
        NPath folder(scratch, 4);
        NotingSource element(&xml, folder);
        NRColorations source;
        source.SetFileName(NPath(file, 4));

        TColorationsMessage message = messageWith(text);
        source.Notifications("UpdateColorations", &message, &element);
        EXPECT_TRUE(source.IsEmbed());
        EXPECT_TRUE(source.IsOpen());
        EXPECT_EQ(source.Checksum(), crcOf(text));
        const std::string saved = element.GetAsString(0, 0);
        // The case name is part of the notified text, so finding it in the saved element shows
        // that the text itself was stored, not just the type.
        EXPECT_NE(saved.find("type=\"XCM\""), std::string::npos) << saved;
        EXPECT_NE(saved.find(c.name), std::string::npos) << saved;
        EXPECT_EQ(element.unrefactors,
                  c.unrefactors ? std::vector<unsigned long>{1} : std::vector<unsigned long>{});
        // Checks how each attribute call was made, not how many there were: the search is free to
        // end at the first digital coloration.
        for (const std::string& call : QorColorFake::CallsOf("GetColorationXMLObjectAttr"))
            EXPECT_EQ(call, "GetColorationXMLObjectAttr Coloration Digital 25");

        char buffer[32];
        unsigned long length = sizeof buffer;
        // The name still comes from the source's own path, design.xcm, and not from the old.xcm of
        // the element, although the data is now embedded.
        EXPECT_EQ(source.DataProvider("Source.URL", buffer, &length), 0);
        EXPECT_STREQ(buffer, "design");
    }
}

// With no sender there is no element to save into or to unrefactor, but the source still takes the
// text.
TEST_F(NRColorationsTest, NotificationWithoutSenderOnlyTakesTheText)
{
    const std::string text = "<Colorations/>";
    QorColorFake::streams[text] = threeColorations();
    NRColorations source;
    source.SetFileName(NPath(file, 4));
    TColorationsMessage message = messageWith(text);
    source.Notifications("UpdateColorations", &message, nullptr);
    EXPECT_TRUE(source.IsEmbed());
    // A null message must be ignored; the text embedded just before stays in place.
    source.Notifications("UpdateColorations", nullptr, nullptr);
    EXPECT_TRUE(source.IsEmbed());
}

} // namespace
