// NRJobTest.cpp (qorRipEngine tests)

#include "NRJob.h"

#include "ImageSourcesTestSupport.h"

#include "NDuvEVE.h"
#include "NNotificationCenter.h"
#include "NRipBasePtr.h"
#include "NRipCache.h"
#include "NRipJob.h"
#include "NRipObject.h"
#include "NRipOutput.h"
#include "NRipSource.h"
#include "NRipSources.h"
#include "NRipVariables.h"
#include "NXML.h"
#include "QorVImage.h"

#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <list>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

using Rgb = std::array<unsigned char, 3>;

// Checks how one job file serves as an image source inside another: loading, refusal of circular
// includes, inherited arguments, flags and output, page stacking, export and resizing. The fixture
// writes job XML and solid-colour TIFFs into a test folder, then builds an outer job from text or
// from a file. A source is either hung under the outer job's cache by hand, made by the cache's
// own Start from the source elements, or registered through an object. Problems met on the way
// arrive in handler.reports, which tests that provoke them compare and then clear, so that the
// next step sees its own reports alone. The variable sets used by two of the tests are declared
// here and defined at the end.
extern const char* const kVariables;

// A solid 8-bit RGB image at 72 pixels per inch.
QorVImage solidImage(int width, int height, Rgb colour)
{
    // The buffers last for the rest of the run, so an image that still refers to its pixels after
    // this function returns finds them there. A list leaves its elements in place as it grows, so
    // adding a buffer does not disturb earlier ones.
    static std::list<std::vector<unsigned char>> buffers;
    // Widening the width first makes the whole product a size_t, so a large image does not
    // overflow int. A 4 by 4 image needs 48 bytes.
    std::vector<unsigned char>& pixels = buffers.emplace_back(size_t(width) * height * 3);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = colour[i % 3];
    QorVImage plain(pixels.data(), width, height, 3, vips::VImage::FMTUCHAR);
    // libvips keeps resolution in pixels per millimetre, so 72 per inch becomes 72 / 25.4, about
    // 2.83.
    return plain.copy_set(VIPS_INTERPRETATION_sRGB, 72 / 25.4, 72 / 25.4, 0, 0);
}

// The sample of band `b` at (x, y) of band-interleaved RGB pixels `width` wide.
int sample(const std::vector<unsigned char>& pixels, int width, int x, int y, int b)
{
    // With a width of 30, band 2 of the pixel at (29, 1) is at (30 + 29) * 3 + 2 = 179.
    return pixels[(size_t(y) * width + x) * 3 + b];
}

std::string attributeOf(NRipBaseObject& element, const char* key, int which)
{
    NString value;
    return element.AttributeForKey(key, value, which) ? value.Data() : "<none>";
}

} // namespace

// Builds the files and jobs the tests work on. A source from nestedIn points at the outer job's
// cache, so tests declare the outer job first; locals are destroyed in reverse order and the
// source goes before the job it points into.
class NRJobTest : public ImageSourcesTest
{
protected:
    // Returns the full path, ready to be put in a URL attribute or compared with a report that
    // names the file.
    std::string writeJob(const std::string& name, const std::string& text)
    {
        writeFile(path(name), text);
        return path(name);
    }

    // A job of pages `width` points wide and the given heights at 72 dpi, each page filled by
    // one object showing a solid image of its own colour.
    std::string pagesJob(const std::string& name, int width, const std::vector<int>& heights,
                         const std::vector<Rgb>& colours)
    {
        std::string sources;
        std::string pages;
        // Heights and colours are read with the same index, so there must be at least as many
        // colours as heights. Ids start at 1: index 0 gives source 1, page 1 and the file ending
        // in "-1.tif".
        for (size_t i = 0; i < heights.size(); ++i) {
            const std::string id = std::to_string(i + 1);
            // The export test rebuilds this name to remove and restore the image, so the two must
            // change together.
            const std::string image = path(name + "-" + id + ".tif");
            saveImage(solidImage(width, heights[i], colours[i]), image, "tiffsave", nullptr);
            const std::string w = std::to_string(width);
            const std::string h = std::to_string(heights[i]);
            sources += "<Source Id=\"" + id + "\" URL=\"" + image + "\"/>";
            pages += "<Page Id=\"" + id + "\" width=\"" + w + "\" height=\"" + h +
                     "\"><Objects><Object Id=\"1\" SourceID=\"" + id +
                     "\" left=\"0\" top=\"0\" width=\"" + w + "\" height=\"" + h +
                     "\"/></Objects></Page>";
        }
        // At 72 dpi one point is one pixel, so page, object and image sizes agree and a page 100
        // points high gives exactly 100 rows.
        return writeJob(name + ".xml", "<Job><Output><ResolutionX>72</ResolutionX>"
                                       "<ResolutionY>72</ResolutionY><Space>RGB</Space>"
                                       "</Output><Sources>" +
                                           sources + "</Sources><Layout>" + pages +
                                           "</Layout></Job>");
    }

    // A job read from `file`, with `parent` above it.
    std::unique_ptr<NRipJob> jobFromFile(const std::string& file, NBaseObject* parent = nullptr)
    {
        NRipJobFile job(NPath(file, 4), NPath(folder + "/", 4));
        return std::make_unique<NRipJob>(job, parent, nullptr, nullptr);
    }

    // A job from a string, with the test folder as its base path and no parent. Text that does not
    // parse fails the test with that text in the message, but does not stop it.
    std::unique_ptr<NRipJob> jobFromText(const std::string& text)
    {
        NXML xml;
        EXPECT_TRUE(xml.SetAsString(text)) << text;
        NPath base(folder + "/", 4);
        return std::make_unique<NRipJob>(&xml, base, nullptr, nullptr, nullptr);
    }

    // A nested-job source of `file` in `outer`'s cache, set up as the cache does.
    std::unique_ptr<NRJob> nestedIn(NRipJob& outer, const std::string& file,
                                    unsigned long flags = 0, NRipBasePtrArray* list = nullptr,
                                    const char* setId = "")
    {
        auto source = std::make_unique<NRJob>();
        // Apart from the list, this link is the source's one tie to the outer job. The flags, the
        // output and the files already loading above can reach it no other way.
        source->SetParent(outer.CacheAddr());
        NString id(setId, 4);
        source->SetArguments(id, flags, list);
        NPath base(folder + "/", 4);
        source->SetParentURL(base);
        source->SetFileName(NPath(file, 4));
        return source;
    }

    // Each colour is non-zero in a different band, so a page in the wrong place or swapped bands
    // change the samples. The three entries also limit pagesJob to three pages when it is given
    // this array.
    const std::vector<Rgb> colours = {Rgb{200, 0, 0}, Rgb{0, 150, 0}, Rgb{0, 0, 100}};
};

// ---- Loading ----------------------------------------------------------------------------------

TEST_F(NRJobTest, LoadFailuresAreReportedAndKeepTheCreatedJob)
{
    // The elements are never closed, so the file exists but cannot be parsed. It must be reported
    // just like a missing file.
    writeFile(path("garbage.xml"), "<Job><Sources>");
    auto outer = jobFromText("<Job/>");
    struct Case
    {
        std::string file;
        std::string report;
        bool jobKept;
    };
    // An empty name fails before a job is made and has its own report number. A name that leads to
    // a missing or unreadable job fails later, when the job object already exists, and that object
    // stays with the source.
    const Case cases[] = {
        {"", "128 (Empty)", false},
        {path("missing.xml"), "125 " + path("missing.xml"), true},
        {path("garbage.xml"), "125 " + path("garbage.xml"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto source = nestedIn(*outer, c.file);
        EXPECT_EQ(source->Load(nullptr), -1);
        EXPECT_EQ(source->GetJob() != nullptr, c.jobKept);
        // Comparing the whole list also proves that there was exactly one report, not merely that
        // the expected one is among them.
        ASSERT_EQ(handler.reports, std::vector<std::string>{c.report});
        handler.reports.clear();
        // An image source that cannot load gives no image.
        EXPECT_EQ(source->GetImage(nullptr), nullptr);
        // Asking for the image may report again. Those reports are not compared here, but would
        // spoil the next case if they stayed.
        handler.reports.clear();
    }
}

TEST_F(NRJobTest, JobsAlreadyLoadingAboveAreRefused)
{
    // All three jobs are empty and loadable, so a refusal can only come from what is already
    // loading above.
    const std::string a = writeJob("a.xml", "<Job/>");
    const std::string b = writeJob("b.xml", "<Job/>");
    const std::string c = writeJob("c.xml", "<Job/>");
    // A second name for the same file defeats a plain comparison of paths; the check has to
    // recognise the file itself.
    ASSERT_EQ(symlink(a.c_str(), path("alias.xml").c_str()), 0);
    auto outer = jobFromFile(a);
    // b.xml loaded as a job nested in a.xml.
    auto inner = jobFromFile(b, outer->CacheAddr());

    struct Case
    {
        NRipJob* above;
        std::string file;
        bool refused;
    };
    // The first two cases look one level up and the next two need the whole chain. The last file
    // is nowhere above, which shows that nesting alone is not refused.
    const Case cases[] = {
        {outer.get(), a, true},                     // a includes a
        {outer.get(), path("alias.xml"), true},     // the same file by another name
        {inner.get(), a, true},                     // a -> b -> a
        {inner.get(), b, true},
        {inner.get(), c, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.file);
        auto source = nestedIn(*k.above, k.file);
        const int result = source->Load(nullptr);
        if (k.refused) {
            EXPECT_EQ(result, -1);
            // The report carries the name the source was given, so the alias is reported as the
            // alias and not as the file it leads to.
            EXPECT_EQ(handler.reports, std::vector<std::string>{"125 " + k.file});
        } else {
            // The message is evaluated only when the check fails, so front() is not called on an
            // empty list.
            EXPECT_TRUE(handler.reports.empty()) << handler.reports.front();
            ASSERT_NE(source->GetJob(), nullptr);
            EXPECT_EQ(source->GetJob()->FileName().Data(), c);
        }
        handler.reports.clear();
    }
}

TEST_F(NRJobTest, JobsIncludingEachOtherEndWithoutEndlessRecursion)
{
    const std::string a = path("a.xml");
    const std::string b = path("b.xml");
    // Both jobs share this page, whose object shows source 1. Making an image of either job
    // therefore needs the other one, which sets up the circle.
    const std::string page = "<Layout><Page Id=\"1\" width=\"10\" height=\"10\"><Objects>"
                             "<Object Id=\"1\" SourceID=\"1\" width=\"10\" height=\"10\"/>"
                             "</Objects></Page></Layout>";
    writeJob("a.xml", "<Job><Sources><Source Id=\"1\" URL=\"" + b + "\"/></Sources>" + page +
                          "</Job>");
    writeJob("b.xml", "<Job><Sources><Source Id=\"1\" URL=\"" + a + "\"/></Sources>" + page +
                          "</Job>");
    auto outer = jobFromFile(a);
    // Refactoring the outer job fills its cache, so source 1 can be looked up there afterwards.
    outer->Refactor(0, nullptr);
    auto* source = dynamic_cast<NRJob*>(outer->CacheAddr()->ObjectCacheByID(NString("1", 4)));
    ASSERT_NE(source, nullptr);
    // The returned image is not checked: what matters is that the call comes back and that the
    // refusal below is on record.
    source->GetImage(nullptr);
    // a.xml, met again below b.xml, is refused there.
    EXPECT_NE(std::find(handler.reports.begin(), handler.reports.end(), "125 " + a),
              handler.reports.end());
    handler.reports.clear();
}

TEST_F(NRJobTest, EverySourceHasAChecksumOfItsOwnAndCopiesTakeNothing)
{
    const std::string file = pagesJob("one", 10, {10}, colours);
    auto outer = jobFromText("<Job/>");
    auto first = nestedIn(*outer, file, NRJob::kKeepOutput, nullptr, "S");
    auto second = nestedIn(*outer, file);
    // Both sources name the same file, so the file name cannot be what the checksum is made from.
    // The renaming further down confirms it from the other side, as the checksum stays the same.
    EXPECT_NE(first->Checksum(), second->Checksum());
    EXPECT_NE(first->Checksum(), 0u);
    const uint32_t before = first->Checksum();
    first->SetFileName(NPath(path("other.xml"), 4));
    EXPECT_EQ(first->Checksum(), before);

    // Assignment and Clone are both tried, from sources that do have a file name. The copy must
    // still look newly made, with a checksum of its own.
    NRJob copy;
    copy = *first;
    copy.Clone(*second);
    EXPECT_TRUE(copy.GetFileName().Empty());
    EXPECT_EQ(copy.GetFlags(), 0u);
    EXPECT_TRUE(copy.GetSetId().Empty());
    EXPECT_EQ(copy.GetJob(), nullptr);
    EXPECT_NE(copy.Checksum(), first->Checksum());
}

TEST_F(NRJobTest, ArgumentsHoldTheVariablesSetReducedAndShareEverythingElse)
{
    NRipVariables variables("Variables", nullptr);
    NXML xml;
    ASSERT_TRUE(xml.SetAsString(kVariables));
    ASSERT_EQ(variables.SetData(&xml), 0);
    NRipBaseObject plain("Thing", nullptr);
    NRipBasePtrArray list;
    // The three entries cover the three treatments: variables are replaced by a reduced copy, a
    // shared object gains another holder, and a plain object is passed on by address.
    list.push_back(new NRipBaseDirectPtr(&variables));
    list.push_back(new NRipBaseSharedPtr(new NRipBaseObject("Shared", nullptr)));
    list.push_back(new NRipBaseDirectPtr(&plain));
    auto* shared = static_cast<NRipBaseSharedPtr*>(*std::next(list.begin()));

    auto outer = jobFromText("<Job/>");
    auto source = nestedIn(*outer, "", 0, &list, "1");
    const NRipBasePtrArray& arguments = source->Arguments();
    ASSERT_EQ(arguments.size(), 3u);
    auto it = arguments.begin();
    // The copy must be a different object with no parent, so that the nested job can change it
    // without touching the outer variables.
    auto* reduced = dynamic_cast<NRipVariables*>((*it)->Ptr());
    ASSERT_NE(reduced, nullptr);
    EXPECT_NE(reduced, &variables);
    EXPECT_EQ(reduced->Parent(), nullptr);
    // The flat set: the outer variables, then those of set 1.
    NString inner("inner", 4);
    NString top("top", 4);
    NString other("other", 4);
    NString value;
    // With set Id "1" the copy answers to "top" and "inner" by their bare names. "other" belongs
    // to set 2 and must be absent.
    EXPECT_TRUE(reduced->ValueVariable(top, value, 0));
    EXPECT_TRUE(reduced->ValueVariable(inner, value, 0));
    EXPECT_EQ(value.Data(), "s");
    EXPECT_FALSE(reduced->ValueVariable(other, value, 0));
    EXPECT_EQ((*++it)->Ptr(), shared->Ptr());
    // One share belongs to the list built above and one to the source. Replacing the arguments
    // below has to give the second one back, leaving 1.
    EXPECT_EQ(shared->ShareCount(), 2);
    EXPECT_EQ((*++it)->Ptr(), &plain);

    // New arguments release the previous ones.
    NString none;
    // An empty Id and no list clear the arguments, which makes the release visible in the share
    // count.
    source->SetArguments(none, 0, nullptr);
    EXPECT_TRUE(source->Arguments().empty());
    EXPECT_EQ(shared->ShareCount(), 1);
}

// ---- The source cache -------------------------------------------------------------------------

TEST_F(NRJobTest, CacheStartMakesOneSourcePerElementWithItsArguments)
{
    const std::string file = pagesJob("nested", 10, {10}, colours);
    // The same job under an upper-case extension, so the cache has to recognise it as a job
    // whatever the case of the letters.
    const std::string tjb = writeJob("packed.TJB", fileBytes(file));
    // The sources vary one thing each: keepOutput on with a set Id, keepOutput off, and a
    // RemoteURL. "On" and "off" also mix the case of the attribute values.
    const std::string text =
        "<Job><Sources>"
        "<Source Id=\"1\" URL=\"" + file + "\" keepOutput=\"On\" SetID=\"S\"/>"
        "<Source Id=\"2\" URL=\"" + file + "\" keepOutput=\"off\"/>"
        "<Source Id=\"3\" URL=\"" + tjb + "\" RemoteURL=\"/remote/jobs/packed.tjb\"/>"
        "</Sources></Job>";
    auto outer = jobFromText(text);
    NRipSources* sources = outer->SourcesAddr();
    // The qualified calls run the base class step alone, bypassing any override, on the list and
    // then on each source. This fills the working values that Start reads, so it has to come
    // first.
    sources->NRipBaseObject::Refactor(0, nullptr);
    for (auto it = sources->Begin(); it != sources->End(); ++it)
        (*it)->NRipBaseObject::Refactor(0, nullptr);
    NRipCache* cache = outer->CacheAddr();
    ASSERT_EQ(cache->Start(sources, 0, 0, nullptr), 0);
    ASSERT_EQ(cache->Size(), 3u);

    struct Case
    {
        const char* id;
        std::string file;
        unsigned long flags;
        const char* setId;
        // A RemoteURL moves the parent folder only: source 3 still loads the local file, but its
        // parent URL is the remote file's folder.
        std::string parentURL;
    };
    const Case cases[] = {
        {"1", file, NRJob::kKeepOutput, "S", folder},
        {"2", file, 0, "", folder},
        {"3", tjb, 0, "", "/remote/jobs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        auto* source = dynamic_cast<NRJob*>(cache->ObjectCacheByID(NString(c.id, 4)));
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->GetFileName().Data(), c.file);
        EXPECT_EQ(source->GetFlags(), c.flags);
        EXPECT_EQ(source->GetSetId().Data(), c.setId);
        // Both sides go through MakeDirectory, so the comparison does not depend on how the folder
        // path was written.
        EXPECT_EQ(NPath(source->ParentURL()).MakeDirectory().Data(),
                  NPath(c.parentURL, 4).MakeDirectory().Data());
        // Loaded on first use, not while the cache starts.
        EXPECT_EQ(source->GetJob(), nullptr);
    }
    // Two sources naming one file: two objects.
    EXPECT_NE(cache->ObjectCacheByID(NString("1", 4)), cache->ObjectCacheByID(NString("2", 4)));
}

TEST_F(NRJobTest, SourceKeptByTheCacheCenterOutlivesItsJob)
{
    // An element above the job that shares its cache center and notification centre, as the
    // render engine does.
    struct Above : NRipBaseObject
    {
        Above() : NRipBaseObject("Engine", nullptr) {}
        NRipCache* CacheCenter() override { return &center; }
        NNotificationCenter* NotificationCenter() override { return &notifications; }
        // Members are destroyed in reverse order, so the center goes first and anything it still
        // holds is released while the notification centre exists.
        NNotificationCenter notifications;
        NRipCache center;
    };
    const std::string file = pagesJob("nested", 10, {10, 20}, colours);
    auto above = std::make_unique<Above>();
    NXML xml;
    ASSERT_TRUE(xml.SetAsString("<Job><Sources><Source Id=\"1\" URL=\"" + file +
                                "\"/></Sources></Job>"));
    NPath base(folder + "/", 4);
    auto outer = std::make_unique<NRipJob>(&xml, base, above.get(), nullptr, nullptr);
    NRipSources* sources = outer->SourcesAddr();
    sources->NRipBaseObject::Refactor(0, nullptr);
    for (auto it = sources->Begin(); it != sources->End(); ++it)
        (*it)->NRipBaseObject::Refactor(0, nullptr);
    ASSERT_EQ(outer->CacheAddr()->Start(sources, 0, 0, nullptr), 0);
    auto* source = dynamic_cast<NRJob*>(outer->CacheAddr()->ObjectCacheByID(NString("1", 4)));
    ASSERT_NE(source, nullptr);
    // The source is used once before the job goes away, so it has a loaded nested job whose ties
    // to the outer one must be cut.
    ASSERT_NE(source->GetImage(nullptr), nullptr);
    EXPECT_GE(above->center.Size(), 1u);

    // The job goes first; the center still holds the source, whose nested job must not reach
    // the deleted job on its way out.
    outer.reset();
    // The raw pointer is still valid because the center holds the source. Its parent was the cache
    // of the deleted job, so it must be null by now.
    EXPECT_EQ(source->GetParent(), nullptr);
    EXPECT_NE(source->GetImage(nullptr), nullptr);
    // Stopping the center lets go of the source, so the pointer must not be used after this line.
    above->center.Stop();
    above.reset();
}

// ---- Registering a job file from an object ----------------------------------------------------

TEST_F(NRJobTest, ObjectRegistersAJobFileAsATemporarySource)
{
    const std::string file = pagesJob("nested", 10, {10}, colours);
    // The Ids are out of order on purpose. The new one must be the highest plus one, 4 + 1 = 5;
    // counting the sources or taking the last Id plus one would both give 3.
    auto job = jobFromText("<Job><Sources><Source Id=\"4\" URL=\"" + file +
                           "\"/><Source Id=\"2\" URL=\"" + file + "\"/></Sources></Job>");
    // The Ids are read from the sources' working copies.
    NRipSources* sources = job->SourcesAddr();
    sources->NRipBaseObject::Refactor(0, nullptr);
    for (auto it = sources->Begin(); it != sources->End(); ++it)
        (*it)->NRipBaseObject::Refactor(0, nullptr);
    NRipObject object(job.get());
    // The starting text shows whether the call wrote the Id: here it must be replaced, while the
    // failing calls in the next test must leave it alone.
    NString id("unchanged", 4);
    NPath name(file, 4);
    ASSERT_EQ(object._createLyt2Job(&id, name), 0);
    EXPECT_EQ(id.Data(), "5");

    NRipSource* added = sources->SourceById(id);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->Parent(), sources);
    EXPECT_EQ(attributeOf(*added, "URL", 0), file);
    EXPECT_EQ(attributeOf(*added, "Temporay", 0), "true");
    // The URL must be in both values of the attribute, so that reading either one finds the file.
    EXPECT_EQ(attributeOf(*added, "URL", 1), file);

    NRipCache* cache = job->CacheAddr();
    // The cache was never started here, so this entry was put there by the registration itself,
    // which is also why it is the first one below.
    auto* nested = dynamic_cast<NRJob*>(cache->ObjectCacheByID(id));
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->GetParent(), cache);
    EXPECT_EQ(nested->GetFileName().Data(), file);
    EXPECT_EQ(nested->ParentURL().Data(), cache->ParentURL().Data());
    EXPECT_EQ(cache->Begin()->Owner(), added);

    // A second file gets the next Id.
    ASSERT_EQ(object._createLyt2Job(&id, name), 0);
    EXPECT_EQ(id.Data(), "6");
}

TEST_F(NRJobTest, ObjectWithoutJobOrFileRegistersNothing)
{
    const std::string file = pagesJob("nested", 10, {10}, colours);
    // This object has no job above it, so there is nowhere to register the source, even though the
    // file exists.
    NRipObject alone;
    NString id("unchanged", 4);
    NPath name(file, 4);
    EXPECT_EQ(alone._createLyt2Job(&id, name), -1);
    EXPECT_EQ(id.Data(), "unchanged");

    auto job = jobFromText("<Job/>");
    NRipObject object(job.get());
    NPath missing(path("missing.xml"), 4);
    EXPECT_EQ(object._createLyt2Job(&id, missing), -1);
    EXPECT_EQ(id.Data(), "unchanged");
    // A failed registration must leave neither a cache entry nor a source element behind, or the
    // job would keep a source that cannot load.
    EXPECT_EQ(job->CacheAddr()->Size(), 0u);
    EXPECT_EQ(job->SourcesAddr()->SourceById(NString("1", 4)), nullptr);
    // The missing file is reported by the source's own check.
    EXPECT_FALSE(handler.reports.empty());
    handler.reports.clear();
}

// ---- Images, output, export -------------------------------------------------------------------

TEST_F(NRJobTest, PagesStackTopToBottomAtTheLeftEdge)
{
    const std::string file = pagesJob("three", 30, {100, 200, 50}, colours);
    auto outer = jobFromText("<Job/>");
    auto source = nestedIn(*outer, file);
    QorVImage* image = source->GetImage(nullptr);
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(image->isValid());
    EXPECT_EQ(image->Xsize(), 30);
    // The heights add up: 100 + 200 + 50 = 350 rows, at the common width of 30.
    ASSERT_EQ(image->Ysize(), 350);
    ASSERT_EQ(image->Bands(), 3);
    const std::vector<unsigned char> pixels = pixelsOf(*image);
    // The first and last row of each page, with the index of its colour. Page 2 covers rows 100 to
    // 299, so a shift of a single row at either border is noticed.
    const struct
    {
        int row;
        size_t page;
    } rows[] = {{0, 0}, {99, 0}, {100, 1}, {299, 1}, {300, 2}, {349, 2}};
    for (const auto& r : rows)
        for (int x : {0, 29})
            for (int b = 0; b < 3; ++b) {
                SCOPED_TRACE(testing::Message() << "row " << r.row << ", x " << x);
                EXPECT_EQ(sample(pixels, 30, x, r.row, b), colours[r.page][b]);
            }

    // Kept: made once; Close drops it, not the nested job.
    EXPECT_EQ(source->GetImage(nullptr), image);
    NRipJob* nested = source->GetJob();
    // After Close the first image pointer must not be used again; the next GetImage makes a new
    // image from the same nested job.
    EXPECT_EQ(source->Close(), 0);
    EXPECT_FALSE(source->IsOpen());
    QorVImage* again = source->GetImage(nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Ysize(), 350);
    EXPECT_EQ(source->GetJob(), nested);
}

TEST_F(NRJobTest, JobWithoutPagesGivesNoImage)
{
    // The layout is present but empty, so the file loads normally and only the image is absent.
    const std::string file = writeJob("empty.xml", "<Job><Layout/></Job>");
    auto outer = jobFromText("<Job/>");
    auto source = nestedIn(*outer, file);
    EXPECT_EQ(source->GetImage(nullptr), nullptr);
    ASSERT_NE(source->GetJob(), nullptr);
    // Resize of a job without pages does nothing.
    source->Resize(NString("10", 4), NString("10", 4), 0);
}

TEST_F(NRJobTest, NestedJobTakesTheOuterOutputUnlessKeptOrColourManaged)
{
    // The file asks for 150 dpi and the outer job for 300, so the resolution after loading tells
    // whose output is in force.
    const std::string file = writeJob(
        "own.xml", "<Job><Output><ResolutionX>150</ResolutionX><ResolutionY>150</ResolutionY>"
                   "</Output><Layout><Page Id=\"1\" width=\"10\" height=\"10\"/></Layout></Job>");
    const std::string managed =
        "<DuvEVE engine=\"qorvorsa\" filename=\"" + path("module") + "\"/>";
    struct Case
    {
        std::string duvEVE;
        unsigned long flags;
        double resolution;
    };
    // The outer output is taken only when neither condition holds. Either keepOutput or colour
    // management in the outer output is enough to keep 150.
    const Case cases[] = {
        {"", 0, 300},
        {"", NRJob::kKeepOutput, 150},
        {managed, 0, 150},
        {managed, NRJob::kKeepOutput, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.duvEVE << " flags " << c.flags);
        auto outer = jobFromText("<Job><Output><ResolutionX>300</ResolutionX>"
                                 "<ResolutionY>300</ResolutionY>" +
                                 c.duvEVE + "</Output></Job>");
        // The flags are set before Load, because loading is what hands them to the nested job.
        outer->SetFlags(0x800);
        auto source = nestedIn(*outer, file, c.flags);
        ASSERT_EQ(source->Load(nullptr), 0);
        NRipJob* nested = source->GetJob();
        EXPECT_EQ(nested->OutputResolutionX(), c.resolution);
        // The outer flags are passed on in every case.
        EXPECT_EQ(nested->Flags(), 0x800u);
        // A taken output has its colour management emptied and switched off.
        if (c.resolution == 300) {
            ASSERT_NE(nested->OutputAddr()->DuvEVEAddr(), nullptr);
            EXPECT_FALSE(nested->OutputAddr()->DuvEVEAddr()->Active());
        }
    }
}

TEST_F(NRJobTest, ExportWritesTheVariablesBackOnlyWhenItSucceeds)
{
    const std::string file = pagesJob("nested", 10, {10}, colours);
    auto outer = jobFromText("<Job/>");
    // The source gets set Id "1" but no list, so the variables have to come with the list passed
    // to Export.
    auto source = nestedIn(*outer, file, 0, nullptr, "1");
    const std::string target = path("export");
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);

    auto variablesOf = [] {
        auto variables = std::make_unique<NRipVariables>("Variables", nullptr);
        NXML xml;
        EXPECT_TRUE(xml.SetAsString(kVariables));
        EXPECT_EQ(variables->SetData(&xml), 0);
        return variables;
    };
    auto valueIn = [](NRipVariables& variables, const char* name) {
        NString key(name, 4);
        NString value;
        return variables.ValueVariable(key, value, 0) ? value.Data() : "<none>";
    };
    NString name("nested", 4);

    // Without a loaded job nothing is exported.
    auto untouched = variablesOf();
    NRipBasePtrArray list;
    list.push_back(new NRipBaseDirectPtr(untouched.get()));
    list.push_back(new NRipBaseDirectPtr(outer->CacheAddr()));
    NPath folderPath(target + "/", 4);
    EXPECT_EQ(source->Export(folderPath, name, 0, &list), -1);
    ASSERT_EQ(source->Load(nullptr), 0);

    // A failed export (a source file has gone) leaves the outer set as it was.
    const std::string image = path("nested-1.tif");
    // The bytes are kept so that the file can be put back and the same loaded source can export
    // successfully later.
    const std::string kept = fileBytes(image);
    ASSERT_EQ(unlink(image.c_str()), 0);
    EXPECT_EQ(source->Export(folderPath, name, 0, &list), -1);
    // "top" starts outside both sets, so finding it in set 1 would mean that the failed export had
    // written back.
    EXPECT_EQ(valueIn(*untouched, "top@1"), "<none>");
    EXPECT_EQ(valueIn(*untouched, "inner@1"), "s");
    EXPECT_FALSE(handler.reports.empty());
    handler.reports.clear();

    // A successful one writes the nested job's copy back into set 1.
    writeFile(image, kept);
    EXPECT_EQ(source->Export(folderPath, name, 0, &list), 0);
    // The nested job works on a flat copy holding "top" and "inner", and writing that back adds
    // "top" to set 1. Set 2 took no part, so it keeps "other" and gains nothing.
    EXPECT_EQ(valueIn(*untouched, "top@1"), "t");
    EXPECT_EQ(valueIn(*untouched, "inner@1"), "s");
    EXPECT_EQ(valueIn(*untouched, "other@2"), "o");
    EXPECT_EQ(valueIn(*untouched, "top@2"), "<none>");
}

TEST_F(NRJobTest, ResizeLoadsTheJobFirstAndResizesEveryPage)
{
    const std::string file = pagesJob("two", 20, {20, 40}, colours);
    auto outer = jobFromText("<Job/>");
    auto source = nestedIn(*outer, file);
    // Nothing has loaded the source yet, so the job found on the next line shows that Resize
    // loaded it.
    source->Resize(NString("40", 4), NString("80", 4), 0);
    NRipJob* nested = source->GetJob();
    ASSERT_NE(nested, nullptr);
    std::vector<NRipBaseObject*> pages;
    // The callback gathers each page element into the vector passed as the last argument.
    ASSERT_EQ(nested->LayoutAddr()->IterateObjects("Page", &NRipBaseObject::_iterateObjects, 0,
                                                   &pages),
              0);
    ASSERT_EQ(pages.size(), 2u);
    // Both pages take the new size, whatever their own was.
    for (NRipBaseObject* page : pages) {
        const std::string width = attributeOf(*page, "width", 0);
        const std::string height = attributeOf(*page, "height", 0);
        // Only the start of the text is compared, so 40 may also be written with decimals.
        EXPECT_EQ(width.rfind("40", 0), 0u) << width;
        EXPECT_EQ(height.rfind("80", 0), 0u) << height;
    }
}

TEST_F(NRJobTest, MaxResolutionCountsANestedJobOnlyWhenAsked)
{
    const std::string file = writeJob(
        "fine.xml", "<Job><Output><ResolutionX>600</ResolutionX><ResolutionY>600</ResolutionY>"
                    "</Output><Layout><Page Id=\"1\" width=\"10\" height=\"10\"/></Layout></Job>");
    const std::string image = path("coarse.tif");
    saveImage(solidImage(4, 4, colours[0]), image, "tiffsave", nullptr);
    // No attribute, an explicit no and a yes: leaving it out must count the same as "no".
    for (const char* automatic : {"", "autoResolution=\"no\"", "autoResolution=\"Yes\""}) {
        SCOPED_TRACE(automatic);
        // keepOutput leaves the nested job its own 600 dpi, which is the value that counts when
        // autoResolution is on.
        auto outer = jobFromText("<Job><Sources><Source Id=\"1\" URL=\"" + image +
                                 "\"/><Source Id=\"2\" URL=\"" + file + "\" keepOutput=\"yes\" " +
                                 automatic + "/></Sources></Job>");
        NRipSources* sources = outer->SourcesAddr();
        sources->NRipBaseObject::Refactor(0, nullptr);
        for (auto it = sources->Begin(); it != sources->End(); ++it)
            (*it)->NRipBaseObject::Refactor(0, nullptr);
        ASSERT_EQ(outer->CacheAddr()->Start(sources, 0, 0, nullptr), 0);
        double x = 0;
        double y = 0;
        ASSERT_TRUE(outer->CacheAddr()->MaxResolution(&x, &y));
        // Without the nested job the 72 dpi TIFF is the finest source. With it, 600 is the larger
        // of the two.
        const double expected = std::string(automatic).find("Yes") != std::string::npos ? 600 : 72;
        // The TIFF's 72 dpi was stored per millimetre and converted back, so a small rounding
        // difference is allowed.
        EXPECT_NEAR(x, expected, 0.01);
        EXPECT_NEAR(y, expected, 0.01);
    }
}

namespace
{

// Set 1 holds "inner", set 2 "other"; "top" is outside both.
const char* const kVariables =
    "<Variables><Variable name=\"top\" value=\"t\"/>"
    "<Set Id=\"1\"><Variable name=\"inner\" value=\"s\"/></Set>"
    "<Set Id=\"2\"><Variable name=\"other\" value=\"o\"/></Set></Variables>";

} // namespace
