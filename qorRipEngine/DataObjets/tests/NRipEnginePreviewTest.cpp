// NRipEnginePreviewTest.cpp (qorRipEngine tests)
// The engine's previews over pages made by the tests: fitting, the proofing requests and the
// host's request posted back, 16-bit pages, the state left behind, stored previews in memory
// and on disk, and failures.

#include "NRipEngine.h"

#include "FontConfigTestSupport.h"
#include "ImageSourcesTestSupport.h"

#include "NBaseObject.h"
#include "NFile.h"
#include "NNotification.h"
#include "NNotificationCenter.h"
#include "NRipJob.h"
#include "NRipLayout.h"
#include "NRipPage.h"
#include "QorVips.h"
#include "TProofingInfo.h"

#include <vips/vips.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Stands in for a real job. Refactor returns whatever the test stored, so -1 makes the engine's
// preprocessing fail, and WorkingCMM returns the number that decides the engine name in the
// proofing request. The using-declaration keeps the base class's other Refactor overloads visible,
// which the override would otherwise hide.
class PreviewJob : public NRipJob
{
public:
    using NRipJob::Refactor;
    int Refactor(unsigned long, NRipBasePtrArray*) override { return refactorResult; }
    void Unrefactor(unsigned long) override {}
    int WorkingCMM() override { return cmm; }
    int refactorResult = 0;
    int cmm = 0;
};

// A page showing the test's image, scaled by the page's view matrix as a real page is.
class ZoomPage : public NRipPage
{
public:
    explicit ZoomPage(QorVImage image) : image(std::move(image)) {}
    using NRipPage::CreateImage;
    // The scale is read from the page's matrix on every call, so a zoom the engine has set shows
    // in the next image. For a 2000 x 1000 page at 0.1 the result is 200 x 100.
    QorVImage CreateImage(QorVTransform*) override
    {
        double sx = 1.0;
        double sy = 1.0;
        GetTransformation().qorIsScaled(&sx, &sy);
        // At scale 1 the stored image itself is returned without resampling, so tests can compare
        // its samples exactly. The tolerance absorbs rounding in the matrix.
        if (std::fabs(sx - 1.0) < 1e-9 && std::fabs(sy - 1.0) < 1e-9)
            return image;
        // Rounding to the nearest integer matters: a plain cast would turn a product such as
        // 99.9999 into 99 and miss the expected size by one.
        return image.resize_linear(int(std::lround(image.Xsize() * sx)),
                                   int(std::lround(image.Ysize() * sy)));
    }
    QorVImage image;
};

// Notes the zoom factors and proofing requests the engine posts to its pages.
class Recorder : public NBaseObject
{
public:
    // The posted data is an array of doubles, of which the first, the x factor, is kept. The cast
    // goes through NBaseObject, so it relies on the center handing back the observer as that base
    // pointer.
    static int32_t onZoom(void* self, void* data)
    {
        const auto* xy = static_cast<const double*>(data);
        static_cast<Recorder*>(static_cast<NBaseObject*>(self))->zooms.push_back(xy[0]);
        return 0;
    }
    // Stores a copy of the request, so a test can still look at it after the post has ended.
    static int32_t onProofing(void* self, void* data)
    {
        static_cast<Recorder*>(static_cast<NBaseObject*>(self))
            ->proofings.push_back(*static_cast<const TProofingInfo*>(data));
        return 0;
    }
    // Call this once the engine has its starting state: posts made earlier are not recorded. The
    // center is remembered so that the destructor can unregister.
    void listen(NNotificationCenter* observed)
    {
        center = observed;
        center->addObserver(this, new NNotification("Zoom", nullptr), &onZoom);
        center->addObserver(this, new NNotification("ProofingProfile", nullptr), &onProofing);
    }
    // Uses the center, so a recorder must go before the engine that owns it. The tests get this
    // order by declaring the recorder after the engine.
    ~Recorder() override
    {
        if (center) {
            center->removeObserver(this, "Zoom");
            center->removeObserver(this, "ProofingProfile");
        }
    }
    NNotificationCenter* center = nullptr;
    std::vector<double> zooms;
    std::vector<TProofingInfo> proofings;
};

// A 16-bit copy of an 8-bit image whose high bytes are the 8-bit samples.
QorVImage widened(const QorVImage& image)
{
    // vips_linear1 gives floating-point samples here, hence the second cast back to 16 bits. A
    // sample of 200 becomes 51200, whose high byte is 200 again, and 255 becomes 65280, which
    // still fits.
    VipsImage* wide = nullptr;
    EXPECT_EQ(vips_cast(image.image(), &wide, VIPS_FORMAT_USHORT, nullptr), 0);
    VipsImage* scaled = nullptr;
    EXPECT_EQ(vips_linear1(wide, &scaled, 256.0, 0.0, nullptr), 0);
    VipsImage* back = nullptr;
    EXPECT_EQ(vips_cast(scaled, &back, VIPS_FORMAT_USHORT, nullptr), 0);
    VipsImage* typed = nullptr;
    // This copy changes no sample; it sets the 16-bit RGB tag, which an 8-bit preview must not
    // carry over.
    EXPECT_EQ(vips_copy(back, &typed, "interpretation", VIPS_INTERPRETATION_RGB16, nullptr), 0);
    // Each libvips operation holds its own reference to its input, so the local ones can be
    // dropped while the final image still depends on them.
    g_object_unref(wide);
    g_object_unref(scaled);
    g_object_unref(back);
    // The handle does not own an image it wraps: keep it for the process.
    static std::vector<VipsImage*> kept;
    kept.push_back(typed);
    return QorVImage(typed);
}

// Runs during static initialization, so the environment is registered before the tests start.
// googletest takes ownership of the object.
testing::Environment* const gFontConfig = testing::AddGlobalTestEnvironment(
    new enginetest::FontConfigEnvironment("qorPreviewFonts"));

} // namespace

class NRipEnginePreviewTest : public ImageSourcesTest
{
protected:
    // The page goes into the job's layout and the tests never delete it themselves. The returned
    // pointer is for tests that want to adjust the page.
    ZoomPage* addPage(const QorVImage& image)
    {
        auto* page = new ZoomPage(image);
        EXPECT_TRUE(job.LayoutAddr()->PushBack(page));
        return page;
    }

    // A stored preview of page n, as a packed job keeps it.
    std::string storePreview(int n, int width, int height)
    {
        // The preview is looked up below the job's parent folder, as _preview/page_0.jpg for page
        // 0, so the folder, the file name and SetParentURL have to agree.
        mkdir(path("_preview").c_str(), 0700);
        const std::string file = path("_preview/page_" + std::to_string(n) + ".jpg");
        saveImage(patternImage(width, height, 3, 72), file, "jpegsave", nullptr);
        NPath parent(folder);
        job.SetParentURL(parent);
        return file;
    }

    // Outlives the engines built on it, because those are locals of the test bodies and are
    // destroyed first.
    PreviewJob job;
};

// The scale is the smaller of the two box-to-page ratios. A 1000 x 2000 page in a 300 x 300 box
// gives min(0.3, 0.15) = 0.15, so 150 x 300. Small pages are enlarged too: 100 x 50 in 400 x 400
// gives min(4, 8) = 4, so 400 x 200.
TEST_F(NRipEnginePreviewTest, FitsThePageIntoTheBox)
{
    struct Case
    {
        const char* name;
        int pageWidth, pageHeight, boxWidth, boxHeight;
        int width, height;
        // Number of zoom posts expected. A scale of exactly 1 needs no zoom and posts none.
        size_t zooms;
    };
    const Case cases[] = {
        {"wide page, square box", 2000, 1000, 200, 200, 200, 100, 1},
        {"tall page", 1000, 2000, 300, 300, 150, 300, 1},
        {"box of the page's size", 2000, 1000, 2000, 1000, 2000, 1000, 0},
        {"larger box", 100, 50, 400, 400, 400, 200, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh job, engine and recorder for each row, so no matrix or count carries over from
        // the row before.
        PreviewJob local;
        auto* page = new ZoomPage(patternImage(c.pageWidth, c.pageHeight, 3, 72));
        ASSERT_TRUE(local.LayoutAddr()->PushBack(page));
        NRipEngine engine(&local, nullptr);
        Recorder recorder;
        recorder.listen(engine.NotificationCenter());
        // The -1 values show that the call really writes its results. With a null buffer it
        // reports the byte count and the size without delivering pixels.
        long size = -1;
        int width = -1;
        int height = -1;
        ASSERT_EQ(engine.PreviewToMem(0, c.boxWidth, c.boxHeight, &size, nullptr, &width,
                                      &height, "RGB", 0),
                  0);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_EQ(size, long(c.width) * c.height * 3);
        // One post at most, although the matrix is also set back before the call returns: the way
        // back posts no zoom.
        ASSERT_EQ(recorder.zooms.size(), c.zooms);
        if (c.zooms) {
            EXPECT_DOUBLE_EQ(recorder.zooms[0], double(c.width) / c.pageWidth);
        }
        // The pages are back at their own size at once.
        EXPECT_FALSE(engine.NeedPreprocess());
        EXPECT_EQ(engine._getPageImage(0).Xsize(), c.pageWidth);
        recorder.zooms.clear();
    }
    EXPECT_TRUE(handler.reports.empty());
}

// A 400 x 200 page in a 100 x 100 box is scaled by min(0.25, 0.5) = 0.25. The expected pixels come
// from the same linear resize to 100 x 50 that ZoomPage makes, so they can be compared byte for
// byte.
TEST_F(NRipEnginePreviewTest, PixelsAreTheFittedPageAndReadsAfterwardsEqualThoseBefore)
{
    const QorVImage image = patternImage(400, 200, 3, 72);
    addPage(image);
    NRipEngine engine(&job, nullptr);
    long before = 0;
    std::vector<unsigned char> plain(400 * 200 * 3);
    before = long(plain.size());
    ASSERT_EQ(engine.ReadRect(0, nullptr, &before, plain.data(), nullptr, nullptr), 0);

    const std::vector<unsigned char> expected = pixelsOf(image.resize_linear(100, 50));
    // Eight marker bytes behind the 15000 of the preview reveal a write past its end.
    std::vector<unsigned char> buffer(expected.size() + 8, 0xAB);
    long size = long(buffer.size());
    int width = 0;
    int height = 0;
    ASSERT_EQ(engine.PreviewToMem(0, 100, 100, &size, buffer.data(), &width, &height, "RGB", 0),
              0);
    EXPECT_EQ(width, 100);
    EXPECT_EQ(height, 50);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
    EXPECT_TRUE(std::all_of(buffer.end() - 8, buffer.end(),
                            [](unsigned char b) { return b == 0xAB; }));

    std::vector<unsigned char> after(plain.size());
    long afterSize = long(after.size());
    int afterWidth = 0;
    ASSERT_EQ(engine.ReadRect(0, nullptr, &afterSize, after.data(), &afterWidth, nullptr), 0);
    EXPECT_EQ(afterWidth, 400);
    EXPECT_EQ(after, plain);

    // A short buffer fails through the read's check.
    long tooSmall = long(expected.size()) - 1;
    // The capacity is one byte short, 14999 for 100 * 50 * 3 = 15000. The message names the fitted
    // size, not that of the full page.
    EXPECT_EQ(engine.PreviewToMem(0, 100, 100, &tooSmall, buffer.data(), nullptr, nullptr,
                                  "RGB", 0),
              -1);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0], "127 Should be 15000 bytes long");
    handler.reports.clear();
}

// A preview posts two proofing requests: its own before composing, then one that puts the host's
// state back. The working CMM picks the engine name: 0 gives lcms, 1 gives adobe, and the rows for
// 2 and 7 both give native.
TEST_F(NRipEnginePreviewTest, ProofsToSRGBThenPostsTheHostsRequestBack)
{
    struct Case
    {
        int cmm;
        const char* engine;
        bool host;
    };
    const Case cases[] = {
        {0, "lcms", false}, {1, "adobe", true}, {2, "native", false}, {7, "native", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmm);
        PreviewJob local;
        local.cmm = c.cmm;
        ASSERT_TRUE(local.LayoutAddr()->PushBack(new ZoomPage(patternImage(40, 20, 3, 72))));
        NRipEngine engine(&local, nullptr);
        // Profile, intent and the white flag all differ from the preview's own request, so a
        // restore that posted the wrong one would be noticed.
        const TProofingInfo host("/profiles/press.icc", "lcms", "absolute", false, true, false,
                                 "@sRGB");
        if (c.host)
            engine.SetHostProofing(&host);
        Recorder recorder;
        // Listening starts after the host's request is set, which leaves the two posts of the
        // preview as the whole record.
        recorder.listen(engine.NotificationCenter());
        long size = 0;
        // Asking for CMYK does not change the proof: the request checked below still names @sRGB
        // as profile and as output.
        ASSERT_EQ(engine.PreviewToMem(0, 20, 20, &size, nullptr, nullptr, nullptr, "CMYK", 0),
                  0);
        ASSERT_EQ(recorder.proofings.size(), 2u);
        const TProofingInfo& preview = recorder.proofings[0];
        EXPECT_EQ(preview.profile.Data(), "@sRGB");
        EXPECT_EQ(preview.outputProfile.Data(), "@sRGB");
        EXPECT_EQ(preview.engine.Data(), c.engine);
        EXPECT_EQ(preview.intent.Data(), "relative");
        EXPECT_TRUE(preview.blackPoint);
        EXPECT_FALSE(preview.whiteProof);
        EXPECT_FALSE(preview.blackProof);
        // The host's request again, or the removal (an empty profile) when there was none.
        const TProofingInfo& back = recorder.proofings[1];
        EXPECT_EQ(back.profile.Data(), c.host ? "/profiles/press.icc" : "");
        EXPECT_EQ(back.intent.Data(), c.host ? "absolute" : "");
        EXPECT_EQ(back.whiteProof, c.host);
    }
    EXPECT_TRUE(handler.reports.empty());
}

// The box equals the page, so the scale is 1 and ZoomPage returns its image unresampled. What
// remains is the step from 16 to 8 bits: 200 was widened to 51200 and has to come back as 200.
TEST_F(NRipEnginePreviewTest, SixteenBitPagesGiveEightBitPreviews)
{
    const QorVImage image = patternImage(64, 32, 3, 72);
    addPage(widened(image));
    NRipEngine engine(&job, nullptr);
    // The first call measures, 64 * 32 * 3 = 6144 bytes rather than the 12288 of 16-bit samples,
    // and the second uses that size as its capacity.
    long size = 0;
    int width = 0;
    int height = 0;
    ASSERT_EQ(engine.PreviewToMem(0, 64, 32, &size, nullptr, &width, &height, "RGB", 0), 0);
    EXPECT_EQ(size, 64 * 32 * 3);
    std::vector<unsigned char> buffer(size_t(size), 0);
    ASSERT_EQ(engine.PreviewToMem(0, 64, 32, &size, buffer.data(), nullptr, nullptr, "RGB", 0),
              0);
    EXPECT_EQ(buffer, pixelsOf(image));
    // Calling _preview directly leaves the zoom and proofing to the caller, so
    // RestoreDefaultMatrix follows once the image has been examined.
    const QorVImage preview = engine._preview(0, 64, 32, "RGB");
    EXPECT_EQ(preview.BandFmt(), vips::VImage::FMTUCHAR);
    EXPECT_EQ(preview.Type(), QorVips::GetType(VIPS_INTERPRETATION_RGB16, 8));
    EXPECT_NE(preview.Type(), int(VIPS_INTERPRETATION_RGB16));
    engine.RestoreDefaultMatrix();
    EXPECT_TRUE(handler.reports.empty());
}

// Without flags a stored preview wins over composing and the box is ignored, so 30 x 20 comes back
// for a 100 x 100 box. With bit 24 set the stored file is passed over and the 400 x 200 page is
// fitted to 100 x 50.
TEST_F(NRipEnginePreviewTest, StoredPreviewIsHandedOutAtItsOwnSize)
{
    addPage(patternImage(400, 200, 3, 72));
    storePreview(0, 30, 20);
    NRipEngine engine(&job, nullptr);

    struct Case
    {
        const char* name;
        unsigned long flags;
        int width, height;
    };
    const Case cases[] = {
        {"stored, whatever the box", 0, 30, 20},
        {"bit 24 composes", 0x1000000, 100, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        long size = -1;
        int width = -1;
        int height = -1;
        ASSERT_EQ(engine.PreviewToMem(0, 100, 100, &size, nullptr, &width, &height, "RGB",
                                      c.flags),
                  0);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_EQ(size, long(c.width) * c.height * 3);
    }

    // The decoded JPEG, only its bytes, into a larger buffer.
    const std::vector<unsigned char> expected =
        pixelsOf(QorVImage(path("_preview/page_0.jpg").c_str(), "r"));
    std::vector<unsigned char> buffer(expected.size() + 5, 0xAB);
    long size = long(buffer.size());
    ASSERT_EQ(engine.PreviewToMem(0, 100, 100, &size, buffer.data(), nullptr, nullptr, "RGB", 0),
              0);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
    EXPECT_TRUE(std::all_of(buffer.end() - 5, buffer.end(),
                            [](unsigned char b) { return b == 0xAB; }));

    // The stored preview needs 30 * 20 * 3 = 1800 bytes. A capacity of 0 with a buffer is an
    // error, not a size query: a query is made by passing a null buffer.
    for (long capacity : {0L, 1799L}) {
        SCOPED_TRACE(capacity);
        // Set anew on each pass, because the call may overwrite it with the size it needs.
        size = capacity;
        EXPECT_EQ(engine.PreviewToMem(0, 100, 100, &size, buffer.data(), nullptr, nullptr,
                                      "RGB", 0),
                  -1);
        ASSERT_EQ(handler.reports.size(), 1u);
        EXPECT_EQ(handler.reports[0], "127 Should be 1800 bytes long");
        handler.reports.clear();
    }
}

// The file is copied, not converted: first.png ends up holding the JPEG's bytes, and the 10 x 10
// box has no effect on them.
TEST_F(NRipEnginePreviewTest, StoredPreviewIsCopiedByteForByteWhateverTheExtension)
{
    addPage(patternImage(40, 20, 3, 72));
    const std::string stored = storePreview(0, 30, 20);
    NRipEngine engine(&job, nullptr);
    mkdir(path("out").c_str(), 0700);
    ASSERT_EQ(engine.PreviewToDisk(0, 10, 10, NPath(path("out")), "first", "png", "RGB", 0), 0);
    EXPECT_EQ(fileBytes(path("out/first.png")), fileBytes(stored));
    EXPECT_TRUE(handler.reports.empty());
}

// A stored preview exists here too, so the 100 x 50 result proves that bit 24 bypassed it. A copy
// would have measured 30 x 20.
TEST_F(NRipEnginePreviewTest, ComposedPreviewGoesThroughThePageWriter)
{
    addPage(patternImage(400, 200, 3, 72));
    storePreview(0, 30, 20);
    NRipEngine engine(&job, nullptr);
    mkdir(path("out").c_str(), 0700);
    ASSERT_EQ(engine.PreviewToDisk(0, 100, 100, NPath(path("out")), "second", "tif", "RGB",
                                   0x1000000),
              0);
    const QorVImage written(path("out/second.tif").c_str(), "r");
    EXPECT_EQ(written.Xsize(), 100);
    EXPECT_EQ(written.Ysize(), 50);
    long size = 0;
    int width = 0;
    // Reading the page again checks that writing a preview to disk also leaves the page at its
    // full width.
    ASSERT_EQ(engine.ReadRect(0, nullptr, &size, nullptr, &width, nullptr), 0);
    EXPECT_EQ(width, 400);
    EXPECT_TRUE(handler.reports.empty());
}

TEST_F(NRipEnginePreviewTest, FailedPreprocessWritesNothing)
{
    addPage(patternImage(40, 20, 3, 72));
    job.refactorResult = -1;
    NRipEngine engine(&job, nullptr);
    // The 77s must survive: on failure the outputs are left as the caller set them.
    long size = 77;
    int width = 77;
    EXPECT_EQ(engine.PreviewToMem(0, 10, 10, &size, nullptr, &width, nullptr, "RGB", 0), -1);
    EXPECT_EQ(size, 77);
    EXPECT_EQ(width, 77);
    EXPECT_EQ(engine.PreviewToDisk(0, 10, 10, NPath(folder), "none", "tif", "RGB", 0), -1);
    EXPECT_FALSE(NFile(path("none.tif")).Exists());
    handler.reports.clear();
}
