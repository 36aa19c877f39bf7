// NRImageCallbackTest.cpp (qorRipEngine tests)
// Images delivered by a provider function: the checksum of the provider, the marker file, the
// pixels asked for by tile, and what copies and Close keep.

#include "ImageSourcesTestSupport.h"

#include "NRImageCallback.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <vector>

namespace
{

// A 300 x 200 RGB image at 150 ppi whose sample (x, y, b) is (x + y + b) mod 256. Notes the
// rectangles it was asked for.
struct Provided
{
    // A nonzero value makes the header call return it before any output is written; zero lets the
    // header through.
    int refuseHeader = 0;
    // libvips may evaluate tiles on several threads, so the list below must not grow without this
    // lock.
    std::mutex lock;
    std::vector<std::vector<int32_t>> rectangles;
};

// Serves two kinds of call, told apart by `pixels`: null asks for the header, anything else asks
// for the samples of one rectangle.
int provider(int* width, int* height, int* bands, int* bits, int* space, double* resX,
             double* resY, void* pixels, void* rectangle, unsigned long rowSamples, void* data)
{
    auto* provided = static_cast<Provided*>(data);
    if (!pixels) {
        if (provided->refuseHeader)
            return provided->refuseHeader;
        *width = 300, *height = 200, *bands = 3, *bits = 8, *space = 17;
        *resX = *resY = 150;
        return 0;
    }
    const auto* r = static_cast<const int32_t*>(rectangle);      // top, left, bottom, right
    {
        std::lock_guard<std::mutex> guard(provided->lock);
        provided->rectangles.push_back({r[0], r[1], r[2], r[3]});
    }
    auto* out = static_cast<unsigned char*>(pixels);
    // Bottom and right are exclusive, and samples are written without gaps between rows. Rows 0 to
    // 128 and columns 256 to 300 give 128 * 44 * 3 = 16896 bytes.
    for (int y = r[0]; y < r[2]; ++y)
        for (int x = r[1]; x < r[3]; ++x)
            for (int b = 0; b < 3; ++b)
                *out++ = static_cast<unsigned char>(x + y + b);
    // The row length counts samples, not pixels: 44 columns make 132.
    EXPECT_EQ(rowSamples, static_cast<unsigned long>(r[3] - r[1]) * 3);
    return 0;
}

// The marker files in the temporary folder.
std::vector<std::filesystem::path> markerFiles()
{
    std::vector<std::filesystem::path> markers;
    // The explicit length 5 takes in the literal's terminating zero, so a file holding just the
    // four letters does not match.
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
        if (entry.path().extension() == ".callback" &&
            fileBytes(entry.path()) == std::string("CBCK", 5))
            markers.push_back(entry.path());
    return markers;
}

// Serves as a second function address for the checksum comparison.
int otherProvider(int*, int*, int*, int*, int*, double*, double*, void*, void*, unsigned long,
                  void*)
{
    return -1;
}

} // namespace

using NRImageCallbackTest = ImageSourcesTest;

TEST_F(NRImageCallbackTest, ChecksumCoversProviderAndData)
{
    // Both hold the same values, so a differing checksum must come from their addresses.
    Provided one, two;
    NRImageCallback a, b, c, d;
    a.SetProvider(provider, &one);
    b.SetProvider(provider, &one);
    c.SetProvider(provider, &two);
    d.SetProvider(otherProvider, &one);
    EXPECT_NE(a.Checksum(), 0u);
    EXPECT_EQ(a.Checksum(), b.Checksum());
    EXPECT_NE(a.Checksum(), c.Checksum());
    EXPECT_NE(a.Checksum(), d.Checksum());
    b.SetFileName(NPath(path("ignored")));
    EXPECT_EQ(a.Checksum(), b.Checksum()) << "the file name takes no part";
}

TEST_F(NRImageCallbackTest, WithoutProviderNothingOpens)
{
    NRImageCallback source;
    EXPECT_EQ(source.Load(nullptr), -1);
    EXPECT_EQ(source.GetImage(nullptr), nullptr);
    EXPECT_FALSE(source.IsOpen());

    Provided refusing;
    // Any nonzero result refuses the header, so GetImage has to return null although a provider is
    // set.
    refusing.refuseHeader = 3;
    source.SetProvider(provider, &refusing);
    EXPECT_EQ(source.GetImage(nullptr), nullptr);
}

TEST_F(NRImageCallbackTest, PixelsComeFromTheProvider)
{
    Provided provided;
    // The temporary folder is shared, so markers already there are noted first and the new one is
    // found by comparison.
    const std::vector<std::filesystem::path> before = markerFiles();
    std::filesystem::path marker;
    {
        NRImageCallback source;
        source.SetProvider(provider, &provided);
        QorVImage* image = source.GetImage(nullptr);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->Xsize(), 300);
        EXPECT_EQ(image->Ysize(), 200);
        EXPECT_EQ(image->Bands(), 3);
        // The image holds pixels per millimetre: 150 ppi is about 5.9055, and 25.4 turns it back.
        EXPECT_NEAR(image->Xres() * 25.4, 150, 1e-4);

        const std::vector<unsigned char> pixels = pixelsOf(*image);
        // Must stop the test on a mismatch, since the loops below index up to the last sample.
        ASSERT_EQ(pixels.size(), 300u * 200 * 3);
        // One flag gathers 180000 comparisons into a single reported result.
        bool same = true;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x)
                for (int b = 0; b < 3; ++b)
                    same = same && pixels[(size_t(y) * 300 + x) * 3 + b] ==
                                       static_cast<unsigned char>(x + y + b);
        EXPECT_TRUE(same);
        for (const auto& r : provided.rectangles) {
            EXPECT_LE(r[3], 300);
            EXPECT_LE(r[3] - r[1], 128);
            EXPECT_LE(r[2] - r[0], 128);
        }

        // Close keeps the image; the marker file holds "CBCK" and a zero byte.
        EXPECT_EQ(source.Close(), 0);
        EXPECT_EQ(source.GetImage(nullptr), image);
        for (const auto& file : markerFiles())
            if (std::find(before.begin(), before.end(), file) == before.end())
                marker = file;
        // An empty path would let the final check pass without testing anything.
        ASSERT_FALSE(marker.empty());

        // A copy carries the provider, not the image.
        NRImageCallback copy;
        copy = source;
        EXPECT_FALSE(copy.IsOpen());
        EXPECT_EQ(copy.GetProviderFunction(), &provider);
        EXPECT_EQ(copy.GetProviderData(), &provided);
        EXPECT_EQ(copy.Checksum(), source.Checksum());
    }
    // The source and its copy were destroyed at the end of the block; Close alone had left the
    // marker in place.
    EXPECT_FALSE(std::filesystem::exists(marker)) << marker;
}
