// QorVImageTest.cpp (qorVips tests)
// The image handle: validity, sharing, lifetime of inputs, writing and copying to memory.

#include "QorVImage.h"

#include "QorHeader.h"
#include "VipsTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace
{

// The handle points into the byte vector without copying it, so the vector is declared first and
// must not be resized. It holds 16 * 12 * 3 = 576 bytes.
class QorVImageTest : public testing::Test
{
protected:
    void SetUp() override { vips_error_clear(); }
    void TearDown() override { vips_error_clear(); }

    std::vector<uint8_t> bytes = gradientBytes(16, 12, 3);
    QorVImage memory{bytes.data(), 16, 12, 3, vips::VImage::FMTUCHAR};
};

} // namespace

TEST_F(QorVImageTest, ValidOnlyOnceDefined)
{
    QorVImage fresh;
    EXPECT_FALSE(fresh.isValid());
    // Mode "t" names an image still to be written, so it has no valid content yet.
    EXPECT_FALSE(QorVImage("unwritten", "t").isValid());
    EXPECT_TRUE(memory.isValid());
    QorVImage black = QorVImage::black(5, 4, 2);
    EXPECT_TRUE(black.isValid());
    EXPECT_EQ(black.Xsize(), 5);
    EXPECT_EQ(black.Bands(), 2);
    // An undefined source cannot be written. Used as a target it becomes valid, as the next call
    // shows.
    EXPECT_THROW(fresh.write(QorVImage("never", "t")), vips::VError);
    memory.write(fresh);
    EXPECT_TRUE(fresh.isValid());
}

TEST_F(QorVImageTest, OpeningAMissingFileThrowsWithPrefixAndKeepsTheBuffer)
{
    // Text already in the buffer lets the test see both that the exception includes it and that it
    // survives the throw.
    vips_error("earlier", "%s", "line");
    try {
        QorVImage image("/nonexistent/folder/image.v", "r");
        FAIL() << "no exception";
    }
    catch (const vips::VError& e) {
        const std::string text = e.what();
        // rfind with position 0 can only match at the start, so this is a prefix test. The length
        // check that follows shows that the failure added a message of its own.
        EXPECT_EQ(text.rfind("VIPS error: earlier: line\n", 0), 0u) << text;
        EXPECT_GT(text.size(), std::strlen("VIPS error: earlier: line\n"));
    }
    EXPECT_NE(std::string(vips_error_buffer()).find("earlier: line"), std::string::npos);
}

TEST_F(QorVImageTest, Copy2memSizesThenCopies)
{
    QorVImage inMemory = memory.write();
    const long size = 16 * 12 * 3;
    EXPECT_EQ(inMemory.copy2mem(nullptr, 0), size);

    std::vector<char> shortBuffer(size - 1, 'x');
    // A buffer one byte too small, 575 instead of 576, still gets the needed size as the answer,
    // but nothing is copied into it. Callers must compare the returned size with their own.
    EXPECT_EQ(inMemory.copy2mem(shortBuffer.data(), shortBuffer.size()), size);
    EXPECT_EQ(std::string(shortBuffer.data(), shortBuffer.size()), std::string(size - 1, 'x'));

    std::vector<char> exact(size);
    EXPECT_EQ(inMemory.copy2mem(exact.data(), exact.size()), size);
    EXPECT_EQ(std::memcmp(exact.data(), bytes.data(), size), 0);
}

TEST_F(QorVImageTest, Copy2memCountsBitsFromTheBandFormat)
{
    std::vector<uint16_t> samples(7 * 5 * 2, 513);
    QorVImage image(samples.data(), 7, 5, 2, vips::VImage::FMTUSHORT);
    EXPECT_EQ(qor_bits(image.image()), 16);
    // 7 * 5 * 2 = 70 samples of 16 bits make 140 bytes. With a recorded depth of 4 bits the same
    // samples count as 70 * 4 / 8 = 35 bytes.
    EXPECT_EQ(image.copy2mem(nullptr, 0), 7 * 5 * 2 * 2);
    image.image()->Bbits = 4;         // a packed depth recorded by our own builds
    EXPECT_EQ(image.copy2mem(nullptr, 0), 7 * 5 * 2 * 4 / 8);
}

TEST_F(QorVImageTest, Copy2memOfAFileImageThrows)
{
    TempFolder folder;
    const std::string path = folder.path("file.v");
    writeGradient(path.c_str());
    QorVImage file(path.c_str(), "r");
    EXPECT_TRUE(file.isValid());
    // Clearing after the file is opened ensures that the message can hold only what copy2mem adds.
    // It adds none, so the bare prefix is expected.
    vips_error_clear();
    try {
        file.copy2mem(nullptr, 0);
        FAIL() << "no exception";
    }
    catch (const vips::VError& e) {
        EXPECT_STREQ(e.what(), "VIPS error: ");
    }
}

TEST_F(QorVImageTest, WriteToFileAndBack)
{
    TempFolder folder;
    const std::string path = folder.path("written.v");
    QorVImage inverted = memory.invert();
    // The handle returned for the new file is a temporary and is gone before the path is opened
    // again.
    EXPECT_TRUE(inverted.write(path.c_str()).isValid());
    QorVImage back(path.c_str(), "r");
    EXPECT_EQ(pixelsOf(back.image()), invertedPixels(bytes));
}

TEST_F(QorVImageTest, MemoryImageFollowsItsBufferUntilEvaluated)
{
    QorVImage flipped = memory.fliphor();
    // The flip is set up but not yet evaluated, and the image reads straight from this vector, so
    // a change made now still reaches the result. Pixel (15, 0) starts at byte 15 * 3 = 45.
    bytes[0] = 200;     // pixel (0, 0), band 0, lands at (15, 0) after the flip
    std::vector<uint8_t> pixels = pixelsOf(flipped.image());
    ASSERT_EQ(pixels.size(), bytes.size());
    EXPECT_EQ(pixels[15 * 3], 200);
}

TEST_F(QorVImageTest, ResultOutlivesEveryHandleOnItsInputs)
{
    QorVImage result;
    std::vector<uint8_t> expected;
    {
        QorVImage a = QorVImage::black(9, 7, 1).lin(1.0, 5.0);
        QorVImage b = a.fliphor();
        QorVImage copy = b;
        // Reassigning b drops only its own share; the copy still holds the flipped image that the
        // addition needs.
        b = QorVImage();
        result = a.add(copy).invert();
        expected = pixelsOf(result.image());
    }
    // The inputs' handles are gone and result is the only handle on its image. Writing it now
    // evaluates the chain again, which works only if the inputs stayed open inside it.
    EXPECT_EQ(result.refCount(), 1);
    QorVImage written = result.write();
    EXPECT_EQ(pixelsOf(written.image()), expected);
    EXPECT_FALSE(expected.empty());
}

TEST_F(QorVImageTest, SharingAndAssignmentCountHandles)
{
    QorVImage first = QorVImage::black(2, 2, 1);
    {
        QorVImage second = first;
        EXPECT_EQ(first.refCount(), 2);
        EXPECT_EQ(second.image(), first.image());
        // Self-assignment must neither release the image nor count it twice.
        second = second;
        EXPECT_EQ(first.refCount(), 2);
    }
    EXPECT_EQ(first.refCount(), 1);
}

TEST_F(QorVImageTest, MovesHandOverTheRecordAndLeaveTheSourceEmpty)
{
    QorVImage first = QorVImage::black(3, 2, 1);
    VipsImage* const im = first.image();
    // A second handle stays on the image throughout, so its count can be watched while the others
    // are moved.
    QorVImage kept = first;

    QorVImage moved(std::move(first));
    EXPECT_EQ(moved.image(), im);
    EXPECT_EQ(moved.refCount(), 2);     // moved and kept: the move counted nothing
    EXPECT_EQ(first.image(), nullptr);
    EXPECT_EQ(first.refCount(), 0);
    EXPECT_FALSE(first.isValid());
    EXPECT_EQ(first.data(), nullptr);
    EXPECT_EQ(first.filename(), nullptr);
    // Setting a hint on an empty handle must be harmless, as there is no image to receive it.
    first.setDemandHint(VIPS_DEMAND_STYLE_SMALLTILE);

    // Copying or moving an empty handle gives an empty handle.
    QorVImage copyOfEmpty = first;
    QorVImage moveOfEmpty = std::move(copyOfEmpty);
    EXPECT_EQ(copyOfEmpty.refCount(), 0);
    EXPECT_EQ(moveOfEmpty.refCount(), 0);

    // Move-assignment lets the target's old image go and takes the source's.
    QorVImage other = QorVImage::black(1, 1, 1);
    other = std::move(moved);
    EXPECT_EQ(other.image(), im);
    // The two are kept and other; the 1 x 1 image that other held before has been let go.
    EXPECT_EQ(kept.refCount(), 2);
    EXPECT_EQ(moved.refCount(), 0);
    QorVImage& alias = other;
    // Moving a handle onto itself through a reference must leave its image in place, not empty it.
    other = std::move(alias);
    EXPECT_EQ(other.image(), im);
    EXPECT_EQ(kept.refCount(), 2);

    // An empty handle takes a copy or a move again, and an empty input keeps nothing.
    first = kept;
    EXPECT_EQ(kept.refCount(), 3);
    moved = QorVImage::black(2, 2, 1);
    EXPECT_TRUE(moved.isValid());
    // An empty input is ignored, but an empty handle cannot hold inputs and throws. The final
    // count of 3 is kept, other and first, so neither call took a further hold.
    other.addref(moveOfEmpty);
    EXPECT_THROW(moveOfEmpty.addref(kept), vips::VError);
    vips_error_clear();
    EXPECT_EQ(kept.refCount(), 3);
}

TEST_F(QorVImageTest, ResultOfMovedInputsKeepsThemOpen)
{
    QorVImage a = QorVImage::black(4, 3, 1).lin(1.0, 9.0);
    QorVImage b = a.fliphor();
    // The expected pixels are taken while both inputs are still intact.
    const std::vector<uint8_t> expected = pixelsOf(a.add(b).image());
    QorVImage sum = std::move(a).add(std::move(b));
    // Reassigning both names ensures that no handle outside the sum keeps the inputs open, whether
    // or not the call emptied them.
    a = QorVImage();
    b = QorVImage();
    EXPECT_EQ(pixelsOf(sum.write().image()), expected);
}

TEST_F(QorVImageTest, DestroyingAHandleEmptiesTheOperationCache)
{
    // A cached operation holds its images until the cache lets it go.
    {
        QorVImage source = QorVImage::black(8, 8, 1);
        // The limit is raised after the source is built, because destroying a handle, even a
        // temporary one, sets it back to 0.
        vips_cache_set_max(10000);
        VipsImage* out = nullptr;
        // This goes to the version-8 operation directly, which libvips caches. Releasing the
        // output therefore leaves the operation, and its hold on the source, in the cache.
        ASSERT_EQ(vips_invert(source.image(), &out, nullptr), 0);
        g_object_unref(out);
        EXPECT_GT(vips_cache_get_size(), 0);
    }
    EXPECT_EQ(vips_cache_get_max(), 0);
    EXPECT_EQ(vips_cache_get_size(), 0);

    // At a limit of 0 nothing stays cached, and a later destruction keeps it so.
    {
        QorVImage source = QorVImage::black(8, 8, 1);
        VipsImage* out = nullptr;
        ASSERT_EQ(vips_invert(source.image(), &out, nullptr), 0);
        g_object_unref(out);
        EXPECT_EQ(vips_cache_get_size(), 0);
    }
    EXPECT_EQ(vips_cache_get_max(), 0);

    // A moved-from handle trims as well.
    auto source = std::make_unique<QorVImage>(QorVImage::black(2, 2, 1));
    const QorVImage taken = std::move(*source);
    vips_cache_set_max(10000);
    source.reset();
    EXPECT_EQ(vips_cache_get_max(), 0);
    EXPECT_TRUE(taken.isValid());
}

TEST_F(QorVImageTest, WrappedImageStaysTheCallers)
{
    VipsImage* image = vips_image_new_from_memory(bytes.data(), bytes.size(), 16, 12, 3,
                                                  VIPS_FORMAT_UCHAR);
    {
        // The wrapper takes a reference of its own and gives it back at the end of the block,
        // leaving the caller with the single one it started with.
        QorVImage wrapped(image);
        EXPECT_EQ(wrapped.Xsize(), 16);
    }
    EXPECT_EQ(G_OBJECT(image)->ref_count, 1u);
    g_object_unref(image);
}

TEST_F(QorVImageTest, LongPipelinesReleaseWithoutDeepRecursion)
{
    const QorVImage source = QorVImage::black(1, 1, 1);
    {
        QorVImage chain = source;
        // Each link is a separate handle that holds the one before it, giving a chain 200000 deep.
        // If releasing one link released the next by a nested call, the stack could run out when
        // the block ends.
        for (int i = 0; i < 200000; ++i) {
            QorVImage next(source.image());
            next.addref(chain);
            chain = next;
        }
        // The two holders are source itself and the first link; later links hold only their
        // predecessor. Back at 1, the whole chain has been released.
        EXPECT_EQ(source.refCount(), 2);
    }
    EXPECT_EQ(source.refCount(), 1);
}
