// QorREPreviewTest.cpp (qorRipEngine interface tests)
// The preview and page calls over real jobs, with the calls linked in directly: stored previews
// fitted into the box, the stale mark, composed previews and the pages afterwards, 16-bit jobs,
// buffers, previews to disk with the page-progress callback, and page resizing.

#include "qorRipEngine.h"

#include "CRipEngineData.h"
#include "InterfaceTestSupport.h"
#include "LifeTestSupport.h"
#include "PatternTestSupport.h"
#include "NRipEngine.h"

#include <vips/vips.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{

unsigned char sample(int x, int y, int b)
{
    return static_cast<unsigned char>(x + 3 * y + 50 * b);
}

testing::Environment* const gLibrary =
    testing::AddGlobalTestEnvironment(new interfacetest::LibraryEnvironment);

struct PageCalls
{
    std::vector<std::pair<int, int>> calls;
};

int notePage(int page, int count, void* user)
{
    static_cast<PageCalls*>(user)->calls.emplace_back(page, count);
    return 0;
}

std::pair<int, int> sizeOf(const std::string& file)
{
    VipsImage* image = vips_image_new_from_file(file.c_str(), nullptr);
    EXPECT_NE(image, nullptr) << file;
    if (!image)
        return {0, 0};
    const std::pair<int, int> size(image->Xsize, image->Ysize);
    g_object_unref(image);
    return size;
}

int entriesOf(const std::string& path)
{
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return -1;
    int count = 0;
    while (const dirent* entry = readdir(dir))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
            ++count;
    closedir(dir);
    return count;
}

} // namespace

class QorREPreview : public interfacetest::JobTest
{
protected:
    // A patterned RGB image written by libvips (8 or 16 bits), 72 dpi.
    std::string image(const std::string& name, int width, int height,
                      const char* saver = nullptr)
    {
        const std::string path = folder.file(name);
        interfacetest::writePattern(path, width, height, sample,
                                    [saver](VipsImage* image, const char* file) {
                                        return saver ? vips_jpegsave(image, file, nullptr)
                                                     : vips_image_write_to_file(image, file,
                                                                                nullptr);
                                    });
        return path;
    }

    // A job file in the test's folder at 72 dpi whose pages each show one image filling the
    // page; creation flags as given.
    CRipEngineData* job(const std::vector<std::pair<int, int>>& sizes, unsigned flags = 0)
    {
        std::vector<interfacetest::ImagePage> pages;
        for (size_t i = 0; i < sizes.size(); ++i)
            pages.push_back({image("page" + std::to_string(i + 1) + ".v", sizes[i].first,
                                   sizes[i].second),
                             sizes[i].first, sizes[i].second});
        return create(folder.write("job.xml", interfacetest::imagePagesJob(pages)), flags);
    }

    // A stored preview of page n beside the job file, as a packed job keeps it.
    void storePreview(int n, int width, int height)
    {
        mkdir(folder.file("_preview").c_str(), 0700);
        image("_preview/page_" + std::to_string(n) + ".jpg", width, height, "jpeg");
    }

    // Closes the job opened last, before the next case opens its own.
    void closeLast()
    {
        qorRE_CloseJob(&handles.back());
        handles.pop_back();
    }

};

TEST_F(QorREPreview, StoredPreviewIsFittedIntoTheBoxKeepingItsAspect)
{
    struct Case
    {
        int storedWidth, storedHeight;
        int width, height;
    };
    const Case cases[] = {{300, 200, 100, 66}, {200, 300, 66, 100}, {100, 100, 100, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.storedWidth) + " x " + std::to_string(c.storedHeight));
        storePreview(0, c.storedWidth, c.storedHeight);
        CRipEngineData* handle = job({{400, 200}});
        int width = 100;
        int height = 100;
        const long bytes = qorRE_PreviewToMem(handle, &width, &height, nullptr, 0, 0);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_EQ(bytes, long(c.width) * c.height * 3);

        std::vector<unsigned char> buffer(size_t(bytes) + 4, 0xAB);
        width = height = 100;
        EXPECT_EQ(qorRE_PreviewToMem(handle, &width, &height, buffer.data(),
                                     long(buffer.size()), 0),
                  bytes);
        EXPECT_EQ(buffer.back(), 0xAB);
        // One byte short fails without a report.
        width = height = 100;
        EXPECT_EQ(qorRE_PreviewToMem(handle, &width, &height, buffer.data(), bytes - 1, 0), -1);
        qorRE_CloseJob(&handles.back());
    }
}

TEST_F(QorREPreview, StaleMarkSetsTheStoredPreviewAside)
{
    storePreview(0, 300, 200);
    CRipEngineData* handle = job({{400, 200}});
    ASSERT_EQ(qorRE_SetZoomEx(handle, 1, 1), 0);
    int width = 100;
    int height = 100;
    EXPECT_EQ(qorRE_PreviewToMemEx(handle, &width, &height, nullptr, 0, 0, 0), -1);
    // With bit 0 the preview is composed from the page, not taken from the stored one.
    EXPECT_EQ(qorRE_PreviewToMemEx(handle, &width, &height, nullptr, 0, 0x1, 0), 100 * 50 * 3);
    EXPECT_EQ(width, 100);
    EXPECT_EQ(height, 50);
}

TEST_F(QorREPreview, ComposedPreviewFitsThePageAndLeavesItsPixelsAlone)
{
    struct Case
    {
        int boxWidth, boxHeight, width, height;
    };
    const Case cases[] = {{200, 200, 200, 100}, {2000, 1000, 2000, 1000}, {500, 50, 100, 50}};
    CRipEngineData* handle = job({{2000, 1000}});
    long size = 0;
    int pageWidth = 0;
    int pageHeight = 0;
    ASSERT_EQ(qorRE_GetRect(handle, nullptr, nullptr, &size, &pageWidth, &pageHeight, 0), 0);
    std::vector<unsigned char> before(size_t(size), 0);
    ASSERT_EQ(qorRE_GetRect(handle, nullptr, before.data(), &size, nullptr, nullptr, 0), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.boxWidth) + " x " + std::to_string(c.boxHeight));
        int width = c.boxWidth;
        int height = c.boxHeight;
        const long bytes = qorRE_PreviewToMem(handle, &width, &height, nullptr, 0, 0x1);
        EXPECT_EQ(bytes, long(c.width) * c.height * 3);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        std::vector<unsigned char> buffer(size_t(bytes), 0);
        width = c.boxWidth;
        height = c.boxHeight;
        EXPECT_EQ(qorRE_PreviewToMem(handle, &width, &height, buffer.data(), bytes, 0x1), bytes);
        if (c.width == pageWidth) {
            EXPECT_EQ(buffer, before);
        }
    }
    std::vector<unsigned char> after(before.size(), 0);
    long afterSize = long(after.size());
    int width = 0;
    ASSERT_EQ(qorRE_GetRect(handle, nullptr, after.data(), &afterSize, &width, nullptr, 0), 0);
    EXPECT_EQ(width, 2000);
    EXPECT_EQ(after, before);
}

namespace
{

// The mean absolute difference of two 8-bit RGB pictures of width x height.
double meanDifference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b)
{
    EXPECT_EQ(a.size(), b.size());
    double sum = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        sum += std::abs(int(a[i]) - int(b[i]));
    return a.empty() ? 0 : sum / double(a.size());
}

// The page's pixels reduced by libvips' thumbnail to exactly width x height.
std::vector<unsigned char> thumbnailOf(std::vector<unsigned char> page, int pageWidth,
                                       int pageHeight, int width, int height)
{
    VipsImage* memory = vips_image_new_from_memory(page.data(), page.size(), pageWidth, pageHeight,
                                                   3, VIPS_FORMAT_UCHAR);
    VipsImage* typed = nullptr;
    VipsImage* small = nullptr;
    std::vector<unsigned char> pixels;
    if (memory &&
        vips_copy(memory, &typed, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr) == 0 &&
        vips_thumbnail_image(typed, &small, width, "height", height, "size", VIPS_SIZE_FORCE,
                             nullptr) == 0) {
        size_t bytes = 0;
        auto* data = static_cast<unsigned char*>(vips_image_write_to_memory(small, &bytes));
        pixels.assign(data, data + bytes);
        g_free(data);
    }
    if (pixels.empty())
        ADD_FAILURE() << vips_error_buffer();
    for (VipsImage* image : {small, typed, memory})
        if (image)
            g_object_unref(image);
    return pixels;
}

// An RGB source of width x height with detail of a few pixels.
void writeDetail(const std::string& path, int width, int height)
{
    interfacetest::writePattern(
        path, width, height,
        [](int x, int y, int b) -> unsigned char {
            return static_cast<unsigned char>(128 + 100 * std::sin(x * 0.6 + 2 * b) *
                                                        std::cos(y * 0.5 - b));
        },
        interfacetest::saveByName);
}

// A 512 x 384 RGB pyramid TIFF in tiles of 64, with gentler detail.
void writePyramid(const std::string& path)
{
    interfacetest::writePattern(
        path, 512, 384,
        [](int x, int y, int b) -> unsigned char {
            return static_cast<unsigned char>(128 + 100 * std::sin(x * 0.05 + 2 * b) *
                                                        std::cos(y * 0.04 - b));
        },
        [](VipsImage* image, const char* file) {
            return vips_tiffsave(image, file, "tile", TRUE, "tile_width", 64, "tile_height", 64,
                                 "pyramid", TRUE, nullptr);
        });
}

// The placement attributes of an object.
std::string placed(int left, int top, int width, int height)
{
    return "left=\"" + std::to_string(left) + "\" top=\"" + std::to_string(top) + "\" width=\"" +
           std::to_string(width) + "\" height=\"" + std::to_string(height) + "\"";
}

// A job at 72 dpi in the given space whose one page of pageWidth x pageHeight holds one object
// of the source, with the given attributes and, if any, chain of transformations.
std::string oneObjectJob(const std::string& space, const std::string& source, int pageWidth,
                         int pageHeight, const std::string& attributes,
                         const std::optional<std::string>& transforms = std::nullopt)
{
    return "<Job><Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY><Space>" +
           space + "</Space></Output><Sources><Source Id=\"1\" URL=\"" + source +
           "\"/></Sources><Layout><Page Id=\"1\" width=\"" + std::to_string(pageWidth) +
           "\" height=\"" + std::to_string(pageHeight) +
           "\"><Objects><Object Id=\"1\" SourceID=\"1\" " + attributes +
           (transforms ? "><Transformations>" + *transforms + "</Transformations></Object>"
                       : std::string("/>")) +
           "</Objects></Page></Layout></Job>";
}

// A job's page rendered whole.
struct Page
{
    std::vector<unsigned char> pixels;
    int width = 0;
    int height = 0;
};

// Renders the job's page whole: its size asked for, then its pixels read.
void renderWhole(CRipEngineData* handle, Page& page)
{
    long size = 0;
    ASSERT_EQ(qorRE_GetRect(handle, nullptr, nullptr, &size, &page.width, &page.height, 0), 0);
    page.pixels.assign(size_t(size), 0);
    ASSERT_EQ(qorRE_GetRect(handle, nullptr, page.pixels.data(), &size, nullptr, nullptr, 0), 0);
}

// A composed preview of a job's page, the page's thumbnail at the preview's size, and their
// mean difference.
struct Preview
{
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;
    std::vector<unsigned char> thumbnail;
    double difference = 0;
};

// Composes the preview of the job's page fitted into box x box, its size asked for first, and
// compares it with the thumbnail of the page rendered whole.
void previewAgainst(CRipEngineData* handle, const Page& page, int box, Preview& preview)
{
    preview.width = box;
    preview.height = box;
    const long bytes = qorRE_PreviewToMem(handle, &preview.width, &preview.height, nullptr, 0, 0x1);
    ASSERT_GT(bytes, 0);
    preview.pixels.assign(size_t(bytes), 0);
    ASSERT_EQ(qorRE_PreviewToMem(handle, &preview.width, &preview.height, preview.pixels.data(),
                                 bytes, 0x1),
              bytes);
    preview.thumbnail =
        thumbnailOf(page.pixels, page.width, page.height, preview.width, preview.height);
    preview.difference = meanDifference(preview.pixels, preview.thumbnail);
}

} // namespace

// An object scaled by its own transform to fill its page: previews show the whole page at
// every zoom, however many of them are composed, and the page keeps its size afterwards.
TEST_F(QorREPreview, ScaledObjectsPreviewWholeAfterEveryPreview)
{
    // Dark left half, light right half.
    const std::string source = folder.file("halves.v");
    interfacetest::writePattern(
        source, 40, 20, [](int x, int, int) -> unsigned char { return x < 20 ? 0 : 255; },
        interfacetest::saveByName);
    CRipEngineData* handle = create(folder.write(
        "scaled.xml", oneObjectJob("RGB", source, 200, 200, placed(0, 0, 200, 200),
                                   std::string("<Scale width=\"200\" height=\"200\"/>"))));
    ASSERT_NE(handle, nullptr);
    Page before;
    ASSERT_NO_FATAL_FAILURE(renderWhole(handle, before));

    for (int box : {50, 20, 50, 100, 50, 20, 50, 50}) {
        SCOPED_TRACE(box);
        int width = box;
        int height = box;
        std::vector<unsigned char> preview(size_t(box) * box * 3, 0);
        ASSERT_EQ(qorRE_PreviewToMem(handle, &width, &height, preview.data(),
                                     long(preview.size()), 0x1),
                  long(preview.size()));
        const size_t middle = size_t(box / 2) * box * 3;
        EXPECT_LT(preview[middle + size_t(box / 10) * 3], 64);
        EXPECT_GT(preview[middle + size_t(box - 1 - box / 10) * 3], 192);
    }
    std::vector<unsigned char> after(before.pixels.size(), 0);
    long afterSize = long(after.size());
    int width = 0;
    int height = 0;
    ASSERT_EQ(qorRE_GetRect(handle, nullptr, after.data(), &afterSize, &width, &height, 0), 0);
    EXPECT_EQ(std::make_pair(width, height), std::make_pair(200, 200));
    EXPECT_EQ(after, before.pixels);
    EXPECT_TRUE(lifetest::takeReports().empty());
}

// A source with detail of a few pixels, enlarged to fill its page by its box alone, by a scale
// transform, by both, or turned, or clipped in a larger box: the preview equals a thumbnail of
// the page rendered whole at every enlargement, and the page shows the whole source once.
TEST_F(QorREPreview, PreviewsOfEnlargedObjectsEqualAThumbnailOfThePage)
{
    const int sourceWidth = 120;
    const int sourceHeight = 90;
    const std::string source = folder.file("detail.v");
    writeDetail(source, sourceWidth, sourceHeight);
    std::vector<unsigned char> sourcePixels;
    if (VipsImage* read = vips_image_new_from_file(source.c_str(), nullptr)) {
        size_t bytes = 0;
        auto* data = static_cast<unsigned char*>(vips_image_write_to_memory(read, &bytes));
        sourcePixels.assign(data, data + bytes);
        g_free(data);
        g_object_unref(read);
    }
    ASSERT_EQ(sourcePixels.size(), size_t(sourceWidth) * sourceHeight * 3);
    // The source at its own size in the top-left quarter of a white page twice its size.
    std::vector<unsigned char> clippedPage(sourcePixels.size() * 4, 255);
    for (int y = 0; y < sourceHeight; ++y)
        std::copy_n(sourcePixels.begin() + long(y) * sourceWidth * 3, sourceWidth * 3,
                    clippedPage.begin() + long(y) * sourceWidth * 2 * 3);
    // A scale transform to the page's size over `divisor` leaves the rest of the enlargement to
    // the box; a clipped object keeps its source's size in a box twice as large. A margin puts
    // the object off the page's corner, at no whole pixel of the preview.
    struct Case
    {
        int enlargement;
        const char* transform;
        int divisor;
        int margin;
    };
    const Case cases[] = {
        {1, "", 1, 0},      {4, "", 1, 0},       {10, "", 1, 0},      {1, "Scale", 1, 0},
        {4, "Scale", 1, 0}, {10, "Scale", 1, 0}, {4, "Scale", 2, 0},  {4, "Rotate", 1, 0},
        {2, "clip", 1, 0},  {4, "", 1, 21},      {4, "Scale", 1, 21},
    };
    for (const Case& c : cases) {
        const int width = sourceWidth * c.enlargement;
        const int height = sourceHeight * c.enlargement;
        std::string transforms;
        if (c.transform == std::string("Scale"))
            transforms = "<Scale width=\"" +
                         std::to_string(sourceWidth * c.enlargement / c.divisor) + "\" height=\"" +
                         std::to_string(sourceHeight * c.enlargement / c.divisor) + "\"/>";
        else if (c.transform == std::string("Rotate"))
            transforms = "<Rotate degrees=\"180\"/>";
        SCOPED_TRACE("x" + std::to_string(c.enlargement) + " " + c.transform + " " + transforms);
        const bool clipped = c.transform == std::string("clip");
        CRipEngineData* handle = create(folder.write(
            "enlarged.xml",
            oneObjectJob("RGB", source, width + 2 * c.margin, height + 2 * c.margin,
                         placed(c.margin, c.margin, width, height) +
                             (clipped ? " scale=\"clip\"" : ""),
                         transforms)));
        ASSERT_NE(handle, nullptr);
        Page page;
        ASSERT_NO_FATAL_FAILURE(renderWhole(handle, page));
        ASSERT_EQ(page.width, sourceWidth * c.enlargement + 2 * c.margin);

        // Two thirds of the source's own size: every enlargement is a reduction here.
        // An object off the corner is measured in a larger preview, where its edges, which the
        // page puts at whole pixels, weigh less.
        const int box = c.margin == 0 ? 80 : 160;
        Preview preview;
        ASSERT_NO_FATAL_FAILURE(previewAgainst(handle, page, box, preview));
        ASSERT_EQ(preview.width, box);
        if (c.margin == 0)
            ASSERT_EQ(preview.height, 60);
        EXPECT_LE(preview.difference, 6.0);
        // A clipped source keeps its own size in the top-left corner of its box. Any other
        // page shows the whole source, once, turned as asked; enlarged corner to corner, it
        // lies up to half a source pixel off the source's own thumbnail.
        std::vector<unsigned char> shown = sourcePixels;
        if (c.transform == std::string("Rotate"))
            for (size_t i = 0, j = shown.size() - 3; i < j; i += 3, j -= 3)
                std::swap_ranges(shown.begin() + long(i), shown.begin() + long(i) + 3,
                                 shown.begin() + long(j));
        if (c.margin == 0)
            EXPECT_LE(meanDifference(preview.thumbnail,
                                     clipped ? thumbnailOf(clippedPage, page.width, page.height,
                                                           preview.width, preview.height)
                                             : thumbnailOf(shown, sourceWidth, sourceHeight,
                                                           preview.width, preview.height)),
                      clipped ? 6.0 : 20.0);
        closeLast();
    }
    EXPECT_TRUE(lifetest::takeReports().empty());
}

// A source with detail of a few pixels, enlarged by its box and mirrored by its chain: the
// preview equals a thumbnail of the page rendered whole, so the part of a preview pixel the
// reduction moves the source by is mirrored with it.
TEST_F(QorREPreview, FlippedObjectsPreviewAsThePage)
{
    const std::string source = folder.file("flipped.v");
    writeDetail(source, 120, 90);
    struct Case
    {
        int enlargement;
        const char* chain;
    };
    const Case cases[] = {
        {1, "<Flip direction=\"horizontal\"/>"},
        {4, "<Flip direction=\"horizontal\"/>"},
        {10, "<Flip direction=\"horizontal\"/>"},
        {4, "<Flip direction=\"vertical\"/>"},
        {10, "<Flip direction=\"vertical\"/>"},
        {4, "<Flip direction=\"horizontal\"/><Flip direction=\"vertical\"/>"},
        {4, "<Scale width=\"480\" height=\"360\"/><Flip direction=\"horizontal\"/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("x" + std::to_string(c.enlargement) + " " + c.chain);
        const int width = 120 * c.enlargement;
        const int height = 90 * c.enlargement;
        CRipEngineData* handle = create(folder.write(
            "flipped.xml",
            oneObjectJob("RGB", source, width, height, placed(0, 0, width, height), c.chain)));
        ASSERT_NE(handle, nullptr);
        Page page;
        ASSERT_NO_FATAL_FAILURE(renderWhole(handle, page));
        ASSERT_EQ(page.width, 120 * c.enlargement);

        Preview preview;
        ASSERT_NO_FATAL_FAILURE(previewAgainst(handle, page, 80, preview));
        ASSERT_EQ(preview.width, 80);
        ASSERT_EQ(preview.height, 60);
        EXPECT_LE(preview.difference, 6.0);
        closeLast();
    }
    EXPECT_TRUE(lifetest::takeReports().empty());
}

// A source with detail of a few pixels, turned by its object's rotation and enlarged by its
// box: the preview equals a thumbnail of the page rendered whole at every enlargement.
TEST_F(QorREPreview, ObjectsTurnedByTheirRotationPreviewAsThePage)
{
    const std::string source = folder.file("turned.v");
    writeDetail(source, 120, 90);
    struct Case
    {
        int enlargement;
        int rotation;
    };
    const Case cases[] = {{1, 90}, {4, 90}, {10, 90}, {4, 270}, {1, 180}, {4, 180}, {10, 180}};
    for (const Case& c : cases) {
        SCOPED_TRACE("x" + std::to_string(c.enlargement) + " rotation " +
                     std::to_string(c.rotation));
        const bool quarter = c.rotation % 180 != 0;
        const int wide = (quarter ? 90 : 120) * c.enlargement;
        const int high = (quarter ? 120 : 90) * c.enlargement;
        CRipEngineData* handle = create(folder.write(
            "turned.xml",
            oneObjectJob("RGB", source, wide, high,
                         placed(0, 0, wide, high) + " rotation=\"" +
                             std::to_string(c.rotation) + "\"")));
        ASSERT_NE(handle, nullptr);
        Page page;
        ASSERT_NO_FATAL_FAILURE(renderWhole(handle, page));
        ASSERT_EQ(page.width, wide);
        ASSERT_EQ(page.height, high);

        Preview preview;
        ASSERT_NO_FATAL_FAILURE(previewAgainst(handle, page, 80, preview));
        ASSERT_EQ(preview.width, quarter ? 60 : 80);
        ASSERT_EQ(preview.height, quarter ? 80 : 60);
        EXPECT_LE(preview.difference, 6.0);
        closeLast();
    }
    EXPECT_TRUE(lifetest::takeReports().empty());
}

// A grey page, its space named in any case, whose object's source is RGB: the source is
// converted to the page's one band, in the page rendered whole and in its preview.
TEST_F(QorREPreview, GreyPagesConvertRgbSources)
{
    const std::string pattern = image("colour.v", 40, 30);
    const std::string photo = image("colour.jpg", 40, 30, "jpeg");
    for (const char* space : {"GRAY", "Gray", "gray"})
        for (const std::string& source : {pattern, photo}) {
            SCOPED_TRACE(std::string(space) + " " + source);
            CRipEngineData* handle = create(folder.write(
                "grey.xml", oneObjectJob(space, source, 80, 60, placed(0, 0, 80, 60))));
            ASSERT_NE(handle, nullptr);
            Page page;
            ASSERT_NO_FATAL_FAILURE(renderWhole(handle, page));
            ASSERT_EQ(page.pixels.size(), size_t(80 * 60));
            // The pattern's grey varies across the page: the source was converted, not blanked.
            EXPECT_NE(*std::min_element(page.pixels.begin(), page.pixels.end()),
                      *std::max_element(page.pixels.begin(), page.pixels.end()));
            int previewWidth = 40;
            int previewHeight = 40;
            const long bytes =
                qorRE_PreviewToMem(handle, &previewWidth, &previewHeight, nullptr, 0, 0x1);
            EXPECT_EQ(previewWidth, 40);
            EXPECT_EQ(previewHeight, 30);
            EXPECT_GT(bytes, 0);
            closeLast();
        }
    EXPECT_TRUE(lifetest::takeReports().empty());
}

// A clipped object whose chain scales it, by its own size (a factor of 1), to twice its size or
// by twice its resolution, and then may turn it: its chain takes the page view's zoom, once,
// so the preview equals a thumbnail of the page rendered whole.
TEST_F(QorREPreview, ClippedObjectsScaledInTheirChainPreviewAsThePage)
{
    const std::string source = folder.file("clipped.v");
    writeDetail(source, 120, 90);
    const char* const chains[] = {
        "<Scale width=\"120\" height=\"90\"/>",
        "<Scale width=\"240\" height=\"180\"/>",
        "<Scale ResolutionX=\"144\" ResolutionY=\"144\"/>",
        "<Scale width=\"120\" height=\"90\"/><Rotate degrees=\"180\"/>",
        "<Scale width=\"240\" height=\"180\"/><Rotate degrees=\"180\"/>",
    };
    for (const char* chain : chains) {
        SCOPED_TRACE(chain);
        CRipEngineData* handle = create(folder.write(
            "clipped.xml", oneObjectJob("RGB", source, 240, 180,
                                        placed(0, 0, 240, 180) + " scale=\"clip\"", chain)));
        ASSERT_NE(handle, nullptr);
        Page page;
        ASSERT_NO_FATAL_FAILURE(renderWhole(handle, page));
        ASSERT_EQ(page.width, 240);

        Preview preview;
        ASSERT_NO_FATAL_FAILURE(previewAgainst(handle, page, 80, preview));
        ASSERT_EQ(preview.width, 80);
        ASSERT_EQ(preview.height, 60);
        EXPECT_LE(preview.difference, 6.0);
        closeLast();
    }
    EXPECT_TRUE(lifetest::takeReports().empty());
}

// A clipped object whose source is a pyramid TIFF, running off its page: its preview is zoomed
// from the pixels the page shows, not from a level chosen for its box, and the page read after
// the preview is the page read before it.
TEST_F(QorREPreview, ClippedPyramidSourcePreviewsAsThePageAndLeavesItWhole)
{
    const std::string source = folder.file("pyramid.tif");
    writePyramid(source);
    CRipEngineData* handle = create(folder.write(
        "pyramid.xml",
        oneObjectJob("RGB", source, 300, 200, placed(7, 5, 512, 384) + " scale=\"clip\"")));
    ASSERT_NE(handle, nullptr);
    Page before;
    ASSERT_NO_FATAL_FAILURE(renderWhole(handle, before));
    ASSERT_EQ(before.pixels.size(), size_t(300) * 200 * 3);

    Preview preview;
    ASSERT_NO_FATAL_FAILURE(previewAgainst(handle, before, 100, preview));
    ASSERT_EQ(preview.width, 100);
    EXPECT_LE(preview.difference, 6.0);
    Page after;
    ASSERT_NO_FATAL_FAILURE(renderWhole(handle, after));
    EXPECT_TRUE(after.pixels == before.pixels);
    EXPECT_TRUE(lifetest::takeReports().empty());
}

// An object whose source is a pyramid TIFF, at its own size, enlarged or turned and running off
// its page: the level chosen for the preview is placed at the preview's zoom, so the preview
// equals a thumbnail of the page rendered whole instead of showing the source's corner.
TEST_F(QorREPreview, PyramidSourcesPreviewAsThePage)
{
    const std::string source = folder.file("levels.tif");
    writePyramid(source);
    struct Case
    {
        const char* box;
        const char* transforms;
    };
    const Case cases[] = {
        {"width=\"512\" height=\"384\"", ""},
        {"width=\"1024\" height=\"768\"", ""},
        {"width=\"512\" height=\"384\"", "<Rotate degrees=\"90\"/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.box) + c.transforms);
        CRipEngineData* handle = create(folder.write(
            "levels.xml", oneObjectJob("RGB", source, 400, 300,
                                       "left=\"7\" top=\"5\" " + std::string(c.box),
                                       c.transforms)));
        ASSERT_NE(handle, nullptr);
        Page page;
        ASSERT_NO_FATAL_FAILURE(renderWhole(handle, page));

        Preview preview;
        ASSERT_NO_FATAL_FAILURE(previewAgainst(handle, page, 100, preview));
        ASSERT_EQ(preview.width, 100);
        EXPECT_LE(preview.difference, 6.0);
        closeLast();
    }
    EXPECT_TRUE(lifetest::takeReports().empty());
}

// Repeated (rapport) objects of every kind fill their page with their tile: at its own size,
// enlarged by the inside box or by a scale transform, turned by the chain or by the object's
// rotation, dropped by half a tile, moved (to half a pixel of the preview too), and from a
// pyramid source. The preview of 256 pixels equals a thumbnail of the page rendered whole,
// although the zoomed tile is rarely a whole number of pixels.
TEST_F(QorREPreview, PreviewsOfRepeatedObjectsEqualAThumbnailOfThePage)
{
    const std::string tile = folder.file("tile.v");
    writeDetail(tile, 60, 45);
    const std::string pyramid = folder.file("tile.tif");
    writePyramid(pyramid);
    struct Case
    {
        const char* name;
        const std::string& source;
        int pageWidth, pageHeight;
        std::string attributes;
        std::string transforms;
        bool halfDrop = false;
    };
    const std::string rapport = " repeat=\"rapport\"";
    const Case cases[] = {
        {"x1", tile, 480, 360, placed(0, 0, 480, 360) + rapport, ""},
        {"x1, zoomed to no whole tile", tile, 500, 375, placed(0, 0, 500, 375) + rapport, ""},
        {"x1 at a half pixel of the preview", tile, 512, 384, placed(13, 7, 480, 360) + rapport,
         ""},
        {"x4 by the inside box", tile, 960, 720,
         placed(0, 0, 960, 720) + rapport + " insideWidth=\"240\" insideHeight=\"180\"", ""},
        {"x4 by a scale", tile, 960, 720, placed(0, 0, 960, 720) + rapport,
         "<Scale width=\"240\" height=\"180\"/>"},
        {"x10 by the inside box", tile, 1200, 900,
         placed(0, 0, 1200, 900) + rapport + " insideWidth=\"120\" insideHeight=\"90\"", ""},
        {"x10 by the inside box, turned", tile, 900, 1200,
         placed(0, 0, 900, 1200) + rapport + " insideWidth=\"120\" insideHeight=\"90\"",
         "<Rotate degrees=\"90\"/>"},
        {"x10 by a scale", tile, 1200, 900, placed(0, 0, 1200, 900) + rapport,
         "<Scale width=\"600\" height=\"450\"/>"},
        {"x10 by a scale, turned", tile, 1200, 1200, placed(0, 0, 1200, 1200) + rapport,
         "<Scale width=\"600\" height=\"450\"/><Rotate degrees=\"90\"/>"},
        {"x4 by its rotation", tile, 720, 960,
         placed(0, 0, 720, 960) + rapport +
             " rotation=\"90\" insideWidth=\"240\" insideHeight=\"180\"",
         ""},
        {"x4 half drop", tile, 960, 720, placed(0, 0, 960, 720) + rapport,
         "<Scale width=\"240\" height=\"180\"/>", true},
        {"x4 half drop, zoomed to no whole tile", tile, 1000, 750,
         placed(0, 0, 1000, 750) + rapport, "<Scale width=\"240\" height=\"180\"/>", true},
        {"pyramid at its size", pyramid, 1024, 768, placed(0, 0, 1024, 768) + rapport, ""},
        {"pyramid on a page of no whole level", pyramid, 900, 600,
         placed(0, 0, 900, 600) + rapport, ""},
        {"pyramid enlarged by the inside box", pyramid, 1900, 1300,
         placed(0, 0, 1900, 1300) + rapport + " insideWidth=\"256\" insideHeight=\"192\"", ""},
        {"x4 by a scale, moved", tile, 1024, 768, placed(17, 9, 960, 720) + rapport,
         "<Scale width=\"240\" height=\"180\"/>"},
        {"x4 by a scale and its rotation", tile, 720, 960,
         placed(0, 0, 720, 960) + rapport + " rotation=\"90\"",
         "<Scale width=\"240\" height=\"180\"/>"},
        {"x4 by its rotation of 270", tile, 720, 960,
         placed(0, 0, 720, 960) + rapport +
             " rotation=\"270\" insideWidth=\"240\" insideHeight=\"180\"",
         ""},
        {"x4 by its rotation of 180", tile, 960, 720,
         placed(0, 0, 960, 720) + rapport +
             " rotation=\"180\" insideWidth=\"240\" insideHeight=\"180\"",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string job = oneObjectJob("RGB", c.source, c.pageWidth, c.pageHeight, c.attributes,
                                       c.transforms.empty() ? std::nullopt
                                                            : std::optional(c.transforms));
        if (c.halfDrop)
            job.insert(job.find("<Transformations>"),
                       "<RapportInfo direction=\"V\" fraction_high=\"1\" fraction_low=\"2\"/>");
        CRipEngineData* handle = create(folder.write("rapport.xml", job));
        ASSERT_NE(handle, nullptr);
        Page page;
        ASSERT_NO_FATAL_FAILURE(renderWhole(handle, page));
        ASSERT_EQ(page.width, c.pageWidth);

        Preview preview;
        ASSERT_NO_FATAL_FAILURE(previewAgainst(handle, page, 256, preview));
        EXPECT_LE(preview.difference, 6.0);
        closeLast();
    }
    EXPECT_TRUE(lifetest::takeReports().empty());
}

TEST_F(QorREPreview, FailuresGiveMinusOneWithoutAReport)
{
    CRipEngineData* handle = job({{400, 200}});
    int width = 100;
    int height = 100;
    // No stored preview and no leave to compose one.
    EXPECT_EQ(qorRE_PreviewToMem(handle, &width, &height, nullptr, 0, 0), -1);
    EXPECT_EQ(qorRE_PreviewToDisk(handle, 100, 100, folder.file("none.tif").c_str(), 0), -1);
    EXPECT_FALSE(lifetest::exists(folder.file("none.tif")));
    // A buffer shorter than the composed preview.
    std::vector<unsigned char> buffer(100 * 50 * 3 - 1, 0xAB);
    EXPECT_EQ(qorRE_PreviewToMem(handle, &width, &height, buffer.data(), long(buffer.size()), 1),
              -1);
    EXPECT_EQ(buffer.front(), 0xAB);
    EXPECT_EQ(qorRE_PreviewToMem(nullptr, &width, &height, nullptr, 0, 1), -1);
    EXPECT_EQ(qorRE_PreviewToDisk(nullptr, 1, 1, "x.tif", 1), -1);
    EXPECT_TRUE(lifetest::takeReports().empty());
}

TEST_F(QorREPreview, SixteenBitJobsGiveEightBitPreviews)
{
    CRipEngineData* handle = job({{64, 32}}, 0x400);
    long size = 0;
    ASSERT_EQ(qorRE_GetRect(handle, nullptr, nullptr, &size, nullptr, nullptr, 0), 0);
    EXPECT_EQ(size, 64 * 32 * 6);
    int width = 64;
    int height = 32;
    EXPECT_EQ(qorRE_PreviewToMem(handle, &width, &height, nullptr, 0, 0x1), 64 * 32 * 3);
}

TEST_F(QorREPreview, PreviewsToDisk)
{
    CRipEngineData* handle = job({{400, 200}, {100, 400}, {50, 50}});
    PageCalls pages;
    ASSERT_EQ(qorRE_SetPageProgressCB(handle, &notePage, &pages), 0);
    mkdir(folder.file("out").c_str(), 0700);
    // Work files go to a temporary folder of the test's own, which must end empty.
    mkdir(folder.file("tmp").c_str(), 0700);
    const char* tmp = std::getenv("TMPDIR");
    const std::string previousTmp = tmp ? tmp : "";
    setenv("TMPDIR", folder.file("tmp").c_str(), 1);

    // One page into a temporary file, then put at the target.
    ASSERT_EQ(qorRE_PreviewToDiskEx(handle, 100, 100, folder.file("out/one.png").c_str(), 0x1, 1),
              0);
    EXPECT_EQ(sizeOf(folder.file("out/one.png")), std::make_pair(25, 100));
    ASSERT_EQ(pages.calls.size(), 1u);
    EXPECT_EQ(pages.calls[0], std::make_pair(1, 1));

    // An extension the writer lacks becomes "tif"; bit 5 writes the target directly; the
    // demand style stays on the engine.
    ASSERT_EQ(qorRE_PreviewToDiskEx(handle, 40, 40, folder.file("out/odd.abc").c_str(),
                                    0x80021, 0),
              0);
    EXPECT_EQ(handle->engine->DemandStyle(), 1);
    EXPECT_FALSE(lifetest::exists(folder.file("out/odd.abc")));
    EXPECT_EQ(sizeOf(folder.file("out/odd.tif")), std::make_pair(40, 20));

    // Every page: the callback with the page count, one file per page.
    pages.calls.clear();
    ASSERT_EQ(qorRE_PreviewToDiskEx(handle, 60, 60, folder.file("out/all.tif").c_str(), 0x1, -1),
              0);
    const std::vector<std::pair<int, int>> expected = {{0, 3}, {1, 3}, {2, 3}};
    EXPECT_EQ(pages.calls, expected);
    EXPECT_EQ(sizeOf(folder.file("out/all_p1.tif")), std::make_pair(60, 30));
    EXPECT_EQ(sizeOf(folder.file("out/all_p2.tif")), std::make_pair(15, 60));
    EXPECT_EQ(sizeOf(folder.file("out/all_p3.tif")), std::make_pair(60, 60));
    EXPECT_EQ(entriesOf(folder.file("tmp")), 0);
    if (previousTmp.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", previousTmp.c_str(), 1);

    // The pages are read at their own size afterwards.
    long size = 0;
    int width = 0;
    int height = 0;
    ASSERT_EQ(qorRE_GetRect(handle, nullptr, nullptr, &size, &width, &height, 0), 0);
    EXPECT_EQ(std::make_pair(width, height), std::make_pair(400, 200));
}

TEST_F(QorREPreview, StoredPreviewToDiskIsFittedIntoTheBox)
{
    storePreview(0, 300, 200);
    CRipEngineData* handle = job({{400, 200}});
    ASSERT_EQ(qorRE_PreviewToDisk(handle, 100, 100, folder.file("stored.jpg").c_str(), 0), 0);
    EXPECT_EQ(sizeOf(folder.file("stored.jpg")), std::make_pair(100, 66));
}

TEST_F(QorREPreview, ResizePageChangesThePageAndSetsTheStaleMark)
{
    storePreview(0, 300, 200);
    CRipEngineData* handle = job({{400, 200}});
    ASSERT_EQ(qorRE_ResizePage(handle, 0, "150", "100"), 0);
    long size = 0;
    int width = 0;
    int height = 0;
    ASSERT_EQ(qorRE_GetRect(handle, nullptr, nullptr, &size, &width, &height, 0), 0);
    EXPECT_EQ(std::make_pair(width, height), std::make_pair(150, 100));
    EXPECT_NE(handle->flags & 0x8000, 0u);
    int w = 100;
    int h = 100;
    EXPECT_EQ(qorRE_PreviewToMem(handle, &w, &h, nullptr, 0, 0), -1);

    EXPECT_EQ(qorRE_ResizePage(handle, 5, "150", "100"), -1);
    lifetest::takeReports();
    EXPECT_EQ(qorRE_Abort(handle), 0);
    EXPECT_EQ(qorRE_ResizePageEx(handle, 0, "10", "10", 0), -1);
    const std::vector<lifetest::Report> reports = lifetest::takeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, 103);
    EXPECT_EQ(reports[0].text, "Cancel exception: Process cancelled\n");
}

TEST_F(QorREPreview, PlaceholderCallsAnswerTheirFixedValues)
{
    CRipEngineData* handle = job({{40, 20}});
    for (CRipEngineData* h : {handle, static_cast<CRipEngineData*>(nullptr)}) {
        EXPECT_EQ(qorRE_GetPages(h), 1);
        EXPECT_EQ(qorRE_GetPrintRect(h), 0);
        EXPECT_EQ(qorRE_GetPrintInfo(h), 0);
    }
}
