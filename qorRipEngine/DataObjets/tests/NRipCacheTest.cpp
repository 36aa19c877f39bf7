// NRipCacheTest.cpp (qorRipEngine tests)
// The source cache: which kind each source becomes, sharing by checksum (here, across a second
// start and through the cache center), look-ups, summaries over the images, copies and the
// coloration notification.

#include "NRipCache.h"

#include "ImageSourcesTestSupport.h"
#include "JobModelTestSupport.h"
#include "SettingsFilesTestSupport.h"
#include "doubles/QorColorFake.h"

#include "NNotification.h"
#include "NNotificationCenter.h"
#include "NRColorations.h"
#include "NRImage.h"
#include "NRImageCallback.h"
#include "NRImageTIFF.h"
#include "NRImageV.h"
#include "NRUrl.h"
#include "NRipJob.h"
#include "NRipSource.h"
#include "NRipSources.h"
#include "NRipUtils.h"
#include "QorVImage.h"

#include <vips/vips.h>
#include <vips/vips7compat.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Gives the sources their working copies as the refactor pass would, without its file checks.
void refactorDirectly(NRipSources& sources)
{
    // The class-qualified call switches off virtual dispatch, so an override in NRipSources does
    // not run; the loop below does the same for each element, after the list itself.
    sources.NRipBaseObject::Refactor(0, nullptr);
    for (auto it = sources.Begin(); it != sources.End(); ++it)
        (*it)->NRipBaseObject::Refactor(0, nullptr);
}

// An element above a cache that hands out a cache center and a notification centre.
class Holder : public NRipBaseObject
{
public:
    Holder() : NRipBaseObject("Holder", nullptr) {}
    NRipCache* CacheCenter() override { return center; }
    NNotificationCenter* NotificationCenter() override { return notifications; }

    // Both pointers are borrowed and stay null until a test sets them. The tests set them before
    // they construct the cache under the holder, and declare the targets first so that they
    // outlive it.
    NRipCache* center = nullptr;
    NNotificationCenter* notifications = nullptr;
};

// A source object with a checksum of the test's choosing that notes its notifications.
class NotedObject : public NRObject
{
public:
    // The inherited checksum is assigned directly, as there is no file behind this object to
    // compute one from. Tests pass different numbers so that two objects do not look like the same
    // source.
    explicit NotedObject(uint32_t sum) { checksum = sum; }
    void Notifications(std::string const& name, void* object, NBaseObject* sender) override
    {
        // Only the pointers are stored, not what they point to, so a test may compare them for
        // identity without caring about the message's lifetime here.
        notes.push_back({name, object, sender});
    }

    struct Note
    {
        std::string name;
        void* data;
        NBaseObject* sender;
    };
    std::vector<Note> notes;
};

// A copy of a little-endian TIFF that claims 3 bits per sample: the image library recognises
// the file, its loader refuses it.
std::string unreadableTiff(std::string bytes)
{
    // Joins two bytes with the low one first: 02 01 gives 0x0102. The cast to uint8_t comes first
    // because a plain char may be signed, and a byte such as 0x80 would otherwise spread its sign
    // into the high byte. A position past the end makes at() throw.
    auto u16 = [&](size_t at) {
        return uint16_t(uint8_t(bytes.at(at)) | uint8_t(bytes.at(at + 1)) << 8);
    };
    auto u32 = [&](size_t at) { return uint32_t(u16(at) | uint32_t(u16(at + 2)) << 16); };
    // The TIFF header holds the offset of the first directory in its bytes 4 to 7.
    const size_t ifd = u32(4);
    // A directory is a 2-byte entry count followed by entries of 12 bytes, so entry 2 starts at
    // ifd + 26.
    for (size_t e = 0; e < u16(ifd); ++e) {
        const size_t entry = ifd + 2 + 12 * e;
        if (u16(entry) != 258) // BitsPerSample
            continue;
        // An entry keeps its value count at +4 and has four bytes at +8. These are 2-byte values,
        // so up to two fit in place; the three of an RGB image need six bytes, and the field then
        // holds their offset in the file.
        const size_t values = u32(entry + 4) > 2 ? u32(entry + 8) : entry + 8;
        // Only the low byte of each value is replaced, which is enough as long as the high byte is
        // zero: 8, stored as 08 00, becomes 03 00. The string was taken by value, so the caller's
        // bytes stay as they were.
        for (size_t k = 0; k < u32(entry + 4); ++k)
            bytes.at(values + 2 * k) = 3;
    }
    return bytes;
}

// Gives the run-time class, not a base the object could also be cast to, so a test can tell
// NRImage from NRImageTIFF. The text for null lets a table expect that no object was made.
std::string className(NRObject* object)
{
    return object ? object->GetRuntimeClass()->name : "<none>";
}

} // namespace

// Writes real image files into the test's folder, wraps source elements into refactored
// NRipSources and starts caches over them. Caches are locals of the tests while the sources stay
// in the fixture, so the sources outlive every cache begun through start().
class NRipCacheTest : public ImageSourcesTest
{
protected:
    void SetUp() override
    {
        ImageSourcesTest::SetUp();
        // The fake's streams are static, so without the reset an entry registered by one test
        // would still answer in the next.
        QorColorFake::Reset();
    }

    // An 8-bit image file written by libvips with the given saver.
    std::string image(const std::string& name, int bands = 3,
                      VipsInterpretation type = VIPS_INTERPRETATION_sRGB, double ppi = 72,
                      const char* saver = "tiffsave")
    {
        // The saver alone decides the content, and the name is free to contradict it:
        // image("tiff.jpg") is a TIFF under a JPEG extension.
        const std::string file = path(name);
        saveImage(patternImage(8, 6, bands, ppi, type), file, saver, nullptr);
        return file;
    }

    // Sources from the text of their elements, refactored.
    std::unique_ptr<NRipSources> sourcesOf(const std::string& elements)
    {
        // The parsed document is released when this function returns, so the sources must not
        // depend on it afterwards.
        std::unique_ptr<NXML> data(makeXML("<Sources>" + elements + "</Sources>"));
        NPath base(folder + "/");
        auto sources = std::make_unique<NRipSources>(data.get(), base, nullptr, nullptr, nullptr);
        refactorDirectly(*sources);
        return sources;
    }

    // The id, URL and extra attributes are pasted in without escaping, so they must already be
    // valid inside a quoted XML attribute.
    static std::string source(const std::string& id, const std::string& url,
                              const std::string& more = "")
    {
        return "<Source Id=\"" + id + "\" URL=\"" + url + "\" " + more + "/>";
    }

    // Starts `cache` over the sources; the sources stay with the test.
    int start(NRipCache& cache, const std::string& elements)
    {
        // The sources are stored before the start because the cache's items point back to their
        // source elements; a temporary would leave those pointers dangling.
        kept.push_back(sourcesOf(elements));
        return cache.Start(kept.back().get(), 0, 0, nullptr);
    }

    std::vector<std::unique_ptr<NRipSources>> kept;
};

// ---- Typing ---------------------------------------------------------------------------------

TEST_F(NRipCacheTest, RecognisedFormatDecidesBeforeTypeAndExtension)
{
    // A GIF is read by the image library's loaders but not recognised by its format table,
    // so the table decides for it.
    const std::string gif = path("picture.gif");
    saveImage(patternImage(8, 6, 3, 72), gif, "gifsave", nullptr);
    // Checks the premise of the test: if the format table knew GIF, the cases below would no
    // longer exercise the type and the extension. The failed look-up may leave a message, which is
    // cleared so that the later buffer check sees only what the cache causes.
    ASSERT_EQ(vips_format_for_file(gif.c_str()), nullptr);
    vips_error_clear();
    const std::string mixedCase = path("picture.Tif");
    // GIF bytes under a TIFF name: the content gives no format and there is no type attribute, so
    // the extension is left to decide, in whatever case it is written.
    writeFile(mixedCase, fileBytes(gif));
    const std::string other = path("notes.xyz");
    writeFile(other, "plain text");
    const std::string marker = path("image.callback");
    writeFile(marker, "CBCK and nothing the loader reads");

    struct Case
    {
        std::string element;
        std::string kind;
    };
    // The first row has a recognised content that beats its extension. The GIF rows show the type
    // deciding next, and with regard to case: "TIFF" makes an image, "tiff" makes nothing,
    // although the extension "Tif" is accepted. An unknown extension falls back to NRUrl, and an
    // empty URL makes no object.
    const std::vector<Case> cases = {
        {source("1", image("tiff.jpg")), "NRImageTIFF"},
        {source("1", gif, "type=\"TIFF\""), "NRImageTIFF"},
        {source("1", gif, "type=\"tiff\""), "<none>"},
        {source("1", gif, "type=\"Unknown\""), "<none>"},
        {source("1", mixedCase), "NRImageTIFF"},
        {source("1", other), "NRUrl"},
        {source("1", marker), "NRImage"},
        {source("1", image("own.v", 3, VIPS_INTERPRETATION_sRGB, 72, "vipssave")), "NRImageV"},
        {source("1", ""), "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        NRipCache cache;
        // A source that makes no object is not an error: the start still returns 0, and the cache
        // is simply left empty, where index 0 gives null.
        ASSERT_EQ(start(cache, c.element), 0);
        EXPECT_EQ(className(cache[0]), c.kind);
        EXPECT_EQ(cache.Size(), c.kind == "<none>" ? 0u : 1u);
        // The format miss leaves nothing in the image library's error buffer.
        EXPECT_STREQ(vips_error_buffer(), "");
    }
}

// What a file's content was found to be is kept only while the file stays the same: a file
// written again in another format is recognised, typed and opened as what it now holds, and
// each answer is the image library's own.
TEST_F(NRipCacheTest, AFileWrittenAgainInAnotherFormatIsRecognisedAgain)
{
    const std::string file = path("picture.img");
    struct Step
    {
        const char* saver;
        const char* extension;
        int bands;
        VipsInterpretation type;
        std::string kind;
    };
    // The name never changes, so only the content can explain a new answer. The third step returns
    // to TIFF but with one band, so an image remembered from the first step would be caught by its
    // three bands.
    const Step steps[] = {
        {"tiffsave", ".tif", 3, VIPS_INTERPRETATION_sRGB, "NRImageTIFF"},
        {"vipssave", ".v", 1, VIPS_INTERPRETATION_B_W, "NRImageV"},
        {"tiffsave", ".tif", 1, VIPS_INTERPRETATION_B_W, "NRImageTIFF"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.saver);
        // Saved under a name the saver knows, then copied over the same file.
        const std::string saved = path(std::string("saved") + step.extension);
        saveImage(patternImage(8, 6, step.bands, 72, step.type), saved, step.saver, nullptr);
        writeFile(file, fileBytes(saved));
        // The expected suffix and loader are asked of the library itself after each write, so the
        // test does not depend on which names the installed version uses.
        VipsFormatClass* format = vips_format_for_file(file.c_str());
        ASSERT_NE(format, nullptr);
        const std::string suffix = format->suffs && format->suffs[0] ? format->suffs[0] : "";
        const char* loader = vips_foreign_find_load(file.c_str());
        ASSERT_NE(loader, nullptr);
        // The first round meets a file that has just been rewritten, the second an unchanged one,
        // so a fresh answer and a repeated one must agree with the library.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(NRipUtils::_formatSuffix(file), suffix);
            VipsObject* op = NRipUtils::_loaderFor(file);
            ASSERT_NE(op, nullptr);
            EXPECT_STREQ(G_OBJECT_TYPE_NAME(op), loader);
            // The caller owns the reference to the returned operation and has to drop it.
            g_object_unref(op);
        }
        NRipCache cache;
        ASSERT_EQ(start(cache, source("1", file)), 0);
        EXPECT_EQ(className(cache[0]), step.kind);
        auto* opened = dynamic_cast<NRImage*>(cache[0]);
        ASSERT_NE(opened, nullptr);
        // The image is not released here; it remains with the source object in the cache.
        QorVImage* image = opened->GetImage(nullptr);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->Bands(), step.bands);
    }
    // Neither a folder nor a missing file is recognised.
    EXPECT_FALSE(NRipUtils::_formatSuffix(folder).has_value());
    EXPECT_FALSE(NRipUtils::_formatSuffix(path("missing.tif")).has_value());
    EXPECT_STREQ(vips_error_buffer(), "");
}

TEST_F(NRipCacheTest, FileSourcesGetAbsoluteNamesAndImagesOpenAsTheyLoad)
{
    const std::string tiff = image("a.tif");
    NRipCache cache;
    // No file is written for x.acv, and the start succeeds all the same, since a plain URL source
    // only needs its name at this point. The image, in contrast, has to be open after the start.
    ASSERT_EQ(start(cache, source("1", tiff) + source("2", path("x.acv")) +
                               source("3", "@sRGB", "type=\"PRF\"")),
              0);
    auto* image = dynamic_cast<NRImageTIFF*>(cache[0]);
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(image->IsOpen());
    EXPECT_EQ(image->GetFileName().Data(), tiff);
    EXPECT_EQ(static_cast<NRUrl*>(cache[1])->GetFileName().Data(), path("x.acv"));
    // A working-space alias is passed on unchanged.
    EXPECT_EQ(static_cast<NRUrl*>(cache[2])->GetFileName().Data(), "@sRGB");
    EXPECT_EQ(image->GetParent(), &cache);
}

TEST_F(NRipCacheTest, InlineColorationLoadsFromTheSourceText)
{
    auto sources = sourcesOf("<Source Id=\"4\" type=\"XCM\" URL=\"\"><Data><XCM n=\"1\"/></Data>"
                             "</Source>");
    NString text;
    // The fake finds its colorations by the exact text it is given, so the key is taken from the
    // source's own DataContents rather than typed again. It must be registered before the start,
    // which does the loading.
    ASSERT_EQ((*sources)[0]->DataContents(text), 0);
    ASSERT_FALSE(text.Empty());
    QorColorFake::streams[text.Data()].colorations.push_back({});

    NRipCache cache;
    ASSERT_EQ(cache.Start(sources.get(), 0, 0, nullptr), 0);
    auto* colorations = dynamic_cast<NRColorations*>(cache[0]);
    ASSERT_NE(colorations, nullptr);
    EXPECT_TRUE(colorations->IsEmbed());
    EXPECT_NE(colorations->GetColorations(), nullptr);
    EXPECT_TRUE(colorations->GetFileName().Empty());
}

TEST_F(NRipCacheTest, AFailedOpenStopsTheStartAndKeepsWhatWasLoaded)
{
    const std::string good = image("good.tif");
    const std::string cut = path("cut.tif");
    // The copy comes from the good file and differs only in its bits per sample, so the failure
    // cannot come from anything else in the file.
    writeFile(cut, unreadableTiff(fileBytes(good)));
    const std::string later = image("later.tif");
    // The damaged file must still be recognised as an image; otherwise it would become another
    // kind of source and the failing open would not be reached.
    ASSERT_NE(vips_format_for_file(cut.c_str()), nullptr);

    const std::string logs = folder + "/log/";
    LogCapture log(logs, "cache");
    NRipCache cache;
    // The damaged source stands between two good ones: the first must remain in the cache, and the
    // third must not be loaded once the second has failed.
    EXPECT_EQ(start(cache, source("1", good) + source("2", cut) + source("3", later)), -1);
    ASSERT_EQ(cache.Size(), 1u);
    EXPECT_EQ(className(cache[0]), "NRImageTIFF");
    ASSERT_EQ(handler.reports.size(), 1u);
    // The file, then the loader's own reason.
    EXPECT_EQ(handler.reports[0].rfind("129 " + cut + ": ", 0), 0u) << handler.reports[0];
    handler.reports.clear();
    EXPECT_NE(log.Text().find("Cache error: " + cut), std::string::npos);
}

TEST_F(NRipCacheTest, ProviderSourcesGetTheJobsProvider)
{
    struct Provided
    {
        // The test compares only the address of this function; the body is there to satisfy the
        // callback's signature.
        static int provide(int*, int*, int*, int*, int*, double*, double*, void*, void*,
                           unsigned long, void*)
        {
            return -1;
        }
    };
    // The element says "Feed" while the provider is registered as "FEED", so the match has to
    // ignore case. No provider is registered under "none".
    std::unique_ptr<NXML> data(makeXML("<Job><Sources><Source Id=\"1\" Provider=\"Feed\"/>"
                                       "<Source Id=\"2\" Provider=\"none\"/></Sources></Job>"));
    NPath base(folder + "/");
    NRipJob job(data.get(), base, nullptr, nullptr, nullptr);
    int userData = 0;
    NString feed("FEED");
    // The provider is registered before the cache starts, so it is already known when the source
    // objects are made.
    job.AddSourceProvider(feed, &Provided::provide, &userData);
    refactorDirectly(*job.SourcesAddr());
    NRipCache& cache = *job.CacheAddr();
    ASSERT_EQ(cache.Start(job.SourcesAddr(), 0, 0, nullptr), 0);
    ASSERT_EQ(cache.Size(), 2u);
    auto* provided = dynamic_cast<NRImageCallback*>(cache[0]);
    ASSERT_NE(provided, nullptr);
    EXPECT_EQ(provided->GetProviderFunction(), &Provided::provide);
    // The objects reach their job through the cache.
    EXPECT_EQ(cache.ParentKindOf(NRipJob::GetThisClass()), &job);
    EXPECT_EQ(provided->GetParent(), &cache);
    // An unknown provider does not fail the start: the source still gets its callback object, with
    // a null function that callers have to check for.
    auto* missing = dynamic_cast<NRImageCallback*>(cache[1]);
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->GetProviderFunction(), nullptr);
}

// ---- Sharing --------------------------------------------------------------------------------

TEST_F(NRipCacheTest, SourcesOfOneFileShareOneObject)
{
    const std::string tiff = image("a.tif");
    NRipCache cache;
    ASSERT_EQ(start(cache, source("1", tiff) + source("2", tiff) + source("3", image("b.tif"))), 0);
    // The size counts items, not distinct objects: sources 1 and 2 each keep an item of their own,
    // and both items refer to one object.
    ASSERT_EQ(cache.Size(), 3u);
    EXPECT_EQ(cache[0], cache[1]);
    EXPECT_NE(cache[0], cache[2]);
    EXPECT_EQ(cache.Begin()->object.referenceCount(), 2);

    // An item that outlives the cache's own keeps the object alive.
    auto survivor = std::make_unique<NRipCacheItem>(*cache.Begin());
    cache.Stop();
    EXPECT_EQ(cache.Size(), 0u);
    // Copying the item shared the object instead of cloning it, which raised the count from two to
    // three; Stop released the cache's two references and left this one.
    EXPECT_EQ(survivor->object.referenceCount(), 1);
    EXPECT_EQ(static_cast<NRImage*>(survivor->Object())->GetFileName().Data(), tiff);
}

TEST_F(NRipCacheTest, ASecondStartKeepsUnchangedObjectsAndAppendsChangedOnes)
{
    const std::string a = image("a.tif");
    const std::string b = image("b.tif");
    auto sources = sourcesOf(source("1", a) + source("2", b) + source("3", path("n.xyz")));
    NRipCache cache;
    ASSERT_EQ(cache.Start(sources.get(), 0, 0, nullptr), 0);
    NRObject* first = cache[0];
    NRObject* second = cache[1];
    ASSERT_TRUE(static_cast<NRImage*>(first)->IsOpen());

    // Only the second source gets another file; the first and third must be matched with the
    // objects they already have.
    NString changed(image("c.tif"));
    (*sources)[1]->SetAttributeForKey("URL", changed, 1);
    ASSERT_EQ(cache.Start(sources.get(), 0, 0, nullptr), 0);
    // The item of the old b.tif is dropped and its replacement is appended, so the order is now 1,
    // 3, 2. Code must not assume that an item's index equals its source's position after a
    // restart.
    ASSERT_EQ(cache.Size(), 3u);
    // Unchanged: the same object, closed so that it reopens on its next use.
    EXPECT_EQ(cache[0], first);
    EXPECT_FALSE(static_cast<NRImage*>(first)->IsOpen());
    EXPECT_EQ(className(cache[1]), "NRUrl");
    // Changed: a new object in a new item at the end.
    EXPECT_NE(cache[2], second);
    EXPECT_EQ(cache.Begin()[2].Key().Data(), "2");
    EXPECT_EQ(static_cast<NRImage*>(cache[2])->GetFileName().Data(), changed.Data());
}

TEST_F(NRipCacheTest, TheCenterKeepsObjectsAcrossStopAndStart)
{
    const std::string a = image("a.tif");
    NRipCache center;
    Holder holder;
    // Set before the cache is constructed below. The center is declared ahead of the holder and
    // the caches, so it is destroyed after them.
    holder.center = &center;
    NPath none;
    NRipCache cache(none, &holder, nullptr, nullptr);
    auto sources = sourcesOf(source("1", a));
    ASSERT_EQ(cache.Start(sources.get(), 0, 0, nullptr), 0);
    NRObject* loaded = cache[0];
    // Starting the cache also entered the new object in the center, which was never started
    // itself.
    ASSERT_EQ(center.Size(), 1u);
    EXPECT_EQ(center[0], loaded);

    // After this the center's reference is what keeps the object alive, so finding the same
    // address after the next start proves that it was reused and not loaded again.
    cache.Stop();
    ASSERT_EQ(cache.Start(sources.get(), 0, 0, nullptr), 0);
    EXPECT_EQ(cache[0], loaded);
    EXPECT_EQ(center.Size(), 1u);

    // A second cache under the same center finds the object by its checksum.
    NRipCache sibling(none, &holder, nullptr, nullptr);
    // The id differs from the first cache's on purpose: only the file's content links the two
    // sources.
    auto others = sourcesOf(source("9", a));
    ASSERT_EQ(sibling.Start(others.get(), 0, 0, nullptr), 0);
    EXPECT_EQ(sibling[0], loaded);
}

TEST_F(NRipCacheTest, AJobInsideAnotherSharesTheOuterCache)
{
    const std::string a = image("a.tif");
    NPath base(folder + "/");
    // The outer job has no sources, so whatever its cache holds later must have come from the
    // inner job.
    NRipJob outer(base, nullptr, nullptr, nullptr);
    std::unique_ptr<NXML> data(makeXML("<Job><Sources>" + source("1", a) + "</Sources></Job>"));
    NRipJob inner(data.get(), base, &outer, nullptr, nullptr);
    NRipCache& cache = *inner.CacheAddr();
    // With a job as parent, the inner cache takes the outer job's cache as its center; no separate
    // center has to be set up.
    EXPECT_EQ(cache.CacheCenter(), outer.CacheAddr());
    refactorDirectly(*inner.SourcesAddr());
    ASSERT_EQ(cache.Start(inner.SourcesAddr(), 0, 0, nullptr), 0);
    NRObject* loaded = cache[0];
    EXPECT_EQ((*outer.CacheAddr())[0], loaded);

    cache.Stop();
    ASSERT_EQ(cache.Start(inner.SourcesAddr(), 0, 0, nullptr), 0);
    EXPECT_EQ(cache[0], loaded);
    EXPECT_EQ(outer.CacheAddr()->Size(), 1u);
}

TEST_F(NRipCacheTest, ACopyHoldsObjectsOfItsOwn)
{
    const std::string a = image("a.tif");
    NRipCache cache;
    ASSERT_EQ(start(cache, source("1", a) + source("2", path("n.xyz"))), 0);
    // Unlike copying a single item, which shares its object, copying a cache clones the objects
    // and makes the copy their parent.
    NRipCache copy(cache, nullptr);
    ASSERT_EQ(copy.Size(), 2u);
    for (unsigned i = 0; i < 2; ++i) {
        EXPECT_NE(copy[i], cache[i]);
        EXPECT_EQ(className(copy[i]), className(cache[i]));
        EXPECT_EQ(copy[i]->GetParent(), &copy);
        EXPECT_EQ(copy.Begin()[i].Key().Data(), cache.Begin()[i].Key().Data());
        // Owners are not cloned: both caches point to the same source elements, which therefore
        // have to outlive the copy as well.
        EXPECT_EQ(copy.Begin()[i].Owner(), cache.Begin()[i].Owner());
    }
    EXPECT_EQ(static_cast<NRImage*>(copy[0])->GetFileName().Data(), a);

    NRipCache assigned;
    assigned = cache;
    EXPECT_EQ(assigned.Size(), 2u);
    EXPECT_NE(assigned[0], cache[0]);
}

// ---- Look-ups -------------------------------------------------------------------------------

TEST_F(NRipCacheTest, LookUpsByIdIgnoreCaseAndByFileDoNot)
{
    const std::string a = image("Pic.tif");
    NRipCache cache;
    ASSERT_EQ(start(cache, source("Ab", a) + source("2", path("n.xyz"))), 0);
    EXPECT_EQ(cache.ObjectCacheByID(NString("aB")), cache[0]);
    EXPECT_EQ(cache.ObjectCacheByID(NString("3")), nullptr);
    NPath exact(a);
    // The names are compared as text, so the differing case misses even where the file system
    // would treat both as one file.
    NPath otherCase(path("pic.tif"));
    EXPECT_EQ(cache.ObjectCacheByURL(exact), cache[0]);
    EXPECT_EQ(cache.ObjectCacheByURL(otherCase), nullptr);
    // An index just past the end gives null instead of reading beyond the items, and className
    // relies on that for empty caches.
    EXPECT_EQ(cache[cache.Size()], nullptr);
    EXPECT_EQ(cache.Size(NRImage::GetThisClass()), 1u);
    // Counting by class includes derived classes: the image is also an NRUrl, so it is counted
    // here together with the plain n.xyz source.
    EXPECT_EQ(cache.Size(NRUrl::GetThisClass()), 2u);
}

// ---- Summaries ------------------------------------------------------------------------------

TEST_F(NRipCacheTest, SummariesOverTheImages)
{
    const std::string cmyk = image("cmyk.v", 4, VIPS_INTERPRETATION_CMYK, 150, "vipssave");
    const std::string rgb = image("rgb.v", 3, VIPS_INTERPRETATION_sRGB, 300, "vipssave");
    const std::string lab = image("lab.v", 3, VIPS_INTERPRETATION_LAB, 72, "vipssave");
    const std::string multi = image("multi.v", 5, VIPS_INTERPRETATION_MULTIBAND, 72, "vipssave");
    struct Case
    {
        std::vector<std::string> files;
        int space;
        bool found;
        int channels;
    };
    // Swapping the CMYK and RGB files must not change the result. CMYK with Lab gives 3, less than
    // the 4 of CMYK with RGB, so the spaces are ranked by something other than their number, while
    // the channel count stays at the larger 4. A multiband image is found but yields space 0.
    const std::vector<Case> cases = {
        {{cmyk, rgb}, 4, true, 4}, {{rgb, cmyk}, 4, true, 4}, {{cmyk, lab}, 3, true, 4},
        {{multi}, 0, true, 5},     {{}, -1, false, 0},
    };
    for (const Case& c : cases) {
        std::string elements;
        for (size_t i = 0; i < c.files.size(); ++i)
            elements += source(std::to_string(i + 1), c.files[i]);
        SCOPED_TRACE(elements);
        NRipCache cache;
        // The extra source is not an image and must not affect the summaries; in the last case it
        // is the only one, so nothing is found.
        ASSERT_EQ(start(cache, elements + source("9", path("n.xyz"))), 0);
        // No case expects 99, so the checks also prove that the outputs are written when the
        // answer is false: -1 for the space and 0 for the channels.
        int space = 99;
        EXPECT_EQ(cache.MaxSpace(&space), c.found);
        EXPECT_EQ(space, c.space);
        int channels = 99;
        EXPECT_EQ(cache.MaxChannels(&channels), c.found);
        EXPECT_EQ(channels, c.channels);
    }
}

TEST_F(NRipCacheTest, MaxResolutionCountsImagesThatAskForIt)
{
    const std::string low = image("low.v", 3, VIPS_INTERPRETATION_sRGB, 150, "vipssave");
    const std::string high = image("high.v", 3, VIPS_INTERPRETATION_sRGB, 300, "vipssave");
    struct Case
    {
        std::string highAttribute;
        double expected;
    };
    // A missing, empty or "Yes" attribute lets the 300 ppi image count. With "no" it is left out,
    // and the 150 ppi image sets the maximum.
    const std::vector<Case> cases = {
        {"", 300},
        {"autoResolution=\"\"", 300},
        {"autoResolution=\"Yes\"", 300},
        {"autoResolution=\"no\"", 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.highAttribute);
        NRipCache cache;
        ASSERT_EQ(start(cache, source("1", low) + source("2", high, c.highAttribute)), 0);
        double x = 0;
        double y = 0;
        EXPECT_TRUE(cache.MaxResolution(&x, &y));
        // The library stores resolution in pixels per millimetre, so 300 ppi is kept as about
        // 11.811 and comes back with a small rounding error.
        EXPECT_NEAR(x, c.expected, 1e-3);
        EXPECT_NEAR(y, c.expected, 1e-3);
    }
    NRipCache empty;
    double x = 1;
    double y = 1;
    // Without images the answer is false and both outputs are overwritten with 0, which is why
    // they start at 1.
    EXPECT_FALSE(empty.MaxResolution(&x, &y));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

// ---- Notifications --------------------------------------------------------------------------

TEST_F(NRipCacheTest, UpdateColorationsReachesTheObjectsOfThatId)
{
    NNotificationCenter notifications;
    Holder holder;
    // This has to precede the construction: the cache is already observing as soon as it exists,
    // before any start.
    holder.notifications = &notifications;
    NPath none;
    auto cache = std::make_unique<NRipCache>(none, &holder, nullptr, nullptr);
    EXPECT_TRUE(cache->Observing());
    // The empty URLs are no matter here, as the cache is never started over these sources; they
    // only serve as owners of the objects pushed in by hand.
    auto sources = sourcesOf(source("7", "") + source("8", ""));
    NString seven("7");
    NString eight("8");
    auto* first = new NotedObject(1);
    auto* other = new NotedObject(2);
    // The cache takes over the object, so the test may read its notes only until the cache is
    // reset.
    cache->PushBack(first, seven, (*sources)[0], false);
    cache->PushBack(other, eight, (*sources)[1], false);

    TColorationsMessage message{7, "<XCM/>"};
    notifications.postNotification(new NNotification("UpdateColorations", nullptr), &message);
    // A post without a message names no id and must be ignored; the single note checked next comes
    // from the first post.
    notifications.postNotification(new NNotification("UpdateColorations", nullptr), nullptr);
    ASSERT_EQ(first->notes.size(), 1u);
    EXPECT_EQ(first->notes[0].name, "UpdateColorations");
    EXPECT_EQ(first->notes[0].data, &message);
    // The notification was posted with a null sender; the object is told its own source element
    // instead.
    EXPECT_EQ(first->notes[0].sender, (*sources)[0]);
    EXPECT_TRUE(other->notes.empty());

    // Gone with the cache: a later post reaches nobody.
    cache.reset();
    notifications.postNotification(new NNotification("UpdateColorations", nullptr), &message);
}

// ---- Export ---------------------------------------------------------------------------------

TEST_F(NRipCacheTest, ExportStopsAtTheFirstFailure)
{
    // A coloration source whose export answers as scripted.
    struct Exporting : NRColorations
    {
        Exporting(uint32_t sum, int result, std::vector<uint32_t>* calls)
            : result(result), calls(calls)
        {
            checksum = sum;
        }
        int Export(NPath&, NString&, unsigned long, NRipBasePtrArray*) override
        {
            // The call is recorded before the result is returned, so a failing export shows up in
            // the list too.
            calls->push_back(checksum);
            return result;
        }
        int result;
        std::vector<uint32_t>* calls;
    };
    std::vector<uint32_t> calls;
    NRipCache cache;
    NString key("1");
    // This object is not a coloration; it stands first to show that the export passes over it and
    // carries on.
    cache.PushBack(new NotedObject(10), key, nullptr, false);
    cache.PushBack(new Exporting(11, 0, &calls), key, nullptr, false);
    cache.PushBack(new Exporting(12, 0, &calls), key, nullptr, false);
    NPath out(folder + "/out/");
    NString name("job");
    EXPECT_EQ(cache.Export(out, name, 0, nullptr), 0);
    EXPECT_EQ(calls, (std::vector<uint32_t>{11, 12}));

    calls.clear();
    // The failing object is placed before a working one: 13 is still called, 14 must not be. Its
    // result of 5 is not passed on; the cache reports -1.
    cache.PushBack(new Exporting(13, 5, &calls), key, nullptr, false);
    cache.PushBack(new Exporting(14, 0, &calls), key, nullptr, false);
    EXPECT_EQ(cache.Export(out, name, 0, nullptr), -1);
    EXPECT_EQ(calls, (std::vector<uint32_t>{11, 12, 13}));
}
