// QorCallbackLoadTest.cpp (qorVips codecs tests)

#include "QorCallback.h"

#include "QorVips.h"
#include "TiffFixtures.h"

#include <vips/vips.h>
#include <vips/format.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

namespace
{

// A host image: its header and a pattern of samples, with every pixel request recorded.
struct Host
{
    // With tiles of at most 128 x 128, these default sizes make a grid of 3 x 2, which the request
    // counts in the tests rely on.
    int width = 300, height = 200, bands = 3, bits = 8;
    int interpretation = VIPS_INTERPRETATION_RGB;
    // Given in dots per inch. The image holds pixels per millimetre, so HeaderLayouts expects 300
    // / 25.4 and 150 / 25.4.
    double xres = 300, yres = 150;
    bool refuseHeader = false, refusePixels = false;
    // A plain int, changed only while provide() holds the lock.
    int headerCalls = 0;
    // The rectangle as the loader passed it, with bottom and right exclusive, and the row length
    // in samples rather than bytes.
    struct Request { int32_t top, left, bottom, right; unsigned long rowSamples; };
    std::vector<Request> requests;
    std::mutex lock;
    std::atomic<int> inside{0}, most{0};    // pixel requests under way at once

    // Different for neighbouring pixels and bands, so a shifted tile or swapped band shows. Values
    // outgrow a byte and are cut by the caller's cast: sample(299, 199, 2) is 897 + 995 + 22 =
    // 1914, stored as 122 in 8 bits.
    static unsigned sample(int x, int y, int b) { return unsigned(x * 3 + y * 5 + b * 11); }
};

// The provider handed to the loader, serving two kinds of call. With null pixels it fills in the
// header fields; otherwise it writes the samples of the rectangle. It returns 0 on success and 1
// to refuse. The user pointer is the Host, which must therefore outlive every image loaded from
// it.
int provide(int* width, int* height, int* bands, int* bits, int* interpretation, double* xres,
    double* yres, void* pixels, void* rectangle, unsigned long rowSamples, void* user)
{
    Host& h = *static_cast<Host*>(user);
    // Counted before the host's own lock, so that requests the loader lets overlap show.
    struct Inside
    {
        explicit Inside(Host& h) : h(h)
        {
            const int now = ++h.inside;
            // Raises the maximum without a lock. A failed exchange reloads seen with the current
            // maximum, so the loop ends once this thread has stored its count or another has
            // stored one at least as high.
            for (int seen = h.most; now > seen && !h.most.compare_exchange_weak(seen, now);)
                ;
            // Gives other threads a chance to enter while this request is counted, so that an
            // overlap is more likely to be caught.
            std::this_thread::yield();
        }
        ~Inside() { --h.inside; }
        Host& h;
    } counted(h);
    // Declared after the counter, so it is released first and the request stays counted until the
    // lock is free again.
    std::lock_guard<std::mutex> guard(h.lock);
    if (!pixels) {
        ++h.headerCalls;
        *width = h.width, *height = h.height, *bands = h.bands, *bits = h.bits;
        *interpretation = h.interpretation, *xres = h.xres, *yres = h.yres;
        return h.refuseHeader ? 1 : 0;
    }
    const auto* r = static_cast<const int32_t*>(rectangle);
    // Recorded before the refusal below, so refused requests appear in the list too.
    h.requests.push_back({r[0], r[1], r[2], r[3], rowSamples});
    if (h.refusePixels)
        return 1;
    // Two views of the same buffer; the host's bits decide which one is written.
    auto* out8 = static_cast<uint8_t*>(pixels);
    auto* out16 = static_cast<uint16_t*>(pixels);
    size_t i = 0;
    // Samples are written band-interleaved and without gaps between rows: i simply runs on. This
    // fits only while rowSamples equals bands times the rectangle's width, which
    // PixelsArriveInTilesInsideTheImage checks.
    for (int y = r[0]; y < r[2]; ++y)
        for (int x = r[1]; x < r[3]; ++x)
            for (int b = 0; b < h.bands; ++b, ++i) {
                if (h.bits == 16)
                    out16[i] = uint16_t(Host::sample(x, y, b) * 97);
                else
                    out8[i] = uint8_t(Host::sample(x, y, b));
            }
    return 0;
}

// Loads through the operation by name, with the optional arguments as name and value pairs ended
// by a null. Returns null on failure and leaves the message in libvips' error buffer; otherwise
// the caller must unref the image. Pixels are requested later, when the image is evaluated, so the
// host has to stay alive until then.
VipsImage* loadFrom(const std::string& marker, Host& host)
{
    VipsImage* out = nullptr;
    if (vips_call("qorcallbackload", marker.c_str(), &out, "provider_fn",
                  reinterpret_cast<void*>(provide), "provider_data", &host, nullptr))
        return nullptr;
    return out;
}

// Gives each test a marker file on disk. The picture itself comes from a Host, so the file serves
// only to select the loader.
class QorCallbackLoad : public testing::Test
{
protected:
    void SetUp() override
    {
        marker = folder.path("image.callback");
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before a test opens it.
        std::ofstream(marker, std::ios::binary) << "CBCK and nothing the loader reads";
    }
    // The error buffer is shared by the whole process, so text left by one test would show up in
    // the next.
    void TearDown() override { vips_error_clear(); }

    TempFolder folder;
    std::string marker;
};

// Reads only the header, straight through qorvips__callback_read_header. Where the interpretation
// and the bit depth disagree, the depth wins: GREY16 with 8 bits becomes B_W in bytes, and B_W
// with 16 bits becomes GREY16. LAB with 16 bits becomes LABS, in signed shorts. The band count
// stays 3 throughout, even for the grey types.
TEST_F(QorCallbackLoad, HeaderLayouts)
{
    const auto U8 = VIPS_FORMAT_UCHAR, U16 = VIPS_FORMAT_USHORT, S16 = VIPS_FORMAT_SHORT;
    const struct Case
    {
        int interpretation, bits;
        // When false, the type and format that follow are placeholders and are not compared.
        bool loads;
        VipsInterpretation type;
        VipsBandFormat format;
    } cases[] = {
        {VIPS_INTERPRETATION_LAB, 8, true, VIPS_INTERPRETATION_LAB, U8},
        {VIPS_INTERPRETATION_LABS, 16, true, VIPS_INTERPRETATION_LABS, S16},
        {VIPS_INTERPRETATION_LAB, 16, true, VIPS_INTERPRETATION_LABS, S16},
        {VIPS_INTERPRETATION_B_W, 1, true, VIPS_INTERPRETATION_B_W, U8},
        {VIPS_INTERPRETATION_GREY16, 8, true, VIPS_INTERPRETATION_B_W, U8},
        {VIPS_INTERPRETATION_B_W, 16, true, VIPS_INTERPRETATION_GREY16, U16},
        {VIPS_INTERPRETATION_RGB16, 8, true, VIPS_INTERPRETATION_RGB, U8},
        {VIPS_INTERPRETATION_RGB, 16, true, VIPS_INTERPRETATION_RGB16, U16},
        {VIPS_INTERPRETATION_CMYK, 16, true, VIPS_INTERPRETATION_CMYK, U16},
        {VIPS_INTERPRETATION_MULTIBAND, 8, true, VIPS_INTERPRETATION_MULTIBAND, U8},
        {VIPS_INTERPRETATION_RGB, 12, false, {}, {}},
        {VIPS_INTERPRETATION_CMYK, 1, false, {}, {}},
        {VIPS_INTERPRETATION_sRGB, 8, false, {}, {}},
        {VIPS_INTERPRETATION_XYZ, 16, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "interpretation " << c.interpretation << ", bits "
                                        << c.bits);
        Host host;
        host.interpretation = c.interpretation;
        host.bits = c.bits;
        VipsImage* image = vips_image_new();
        const int result = qorvips__callback_read_header(marker.c_str(), image, provide, &host);
        // Holds for refused layouts too: the host has to be asked before its answer can be
        // rejected.
        EXPECT_EQ(host.headerCalls, 1);
        if (!c.loads) {
            EXPECT_EQ(result, -1);
            EXPECT_NE(lastError().find("callback2vips: unsupported interpretation"),
                      std::string::npos);
            vips_error_clear();
        }
        else {
            ASSERT_EQ(result, 0) << lastError();
            EXPECT_EQ(image->Type, c.type);
            EXPECT_EQ(image->BandFmt, c.format);
            // The host's own depth is kept, so the 1-bit case reports 1 here although its samples
            // are held in bytes.
            EXPECT_EQ(image->Bbits, c.bits);
            EXPECT_EQ(image->Xsize, 300);
            EXPECT_EQ(image->Ysize, 200);
            EXPECT_EQ(image->Bands, 3);
            // The comparison is exact, so the expected value takes the same rounding through float
            // as the loaded one.
            EXPECT_EQ(image->Xres, double(float(300 / 25.4)));
            EXPECT_EQ(image->Yres, double(float(150 / 25.4)));
            EXPECT_TRUE(host.requests.empty());
        }
        g_object_unref(image);
    }
}

// Compares each sample with the pattern, then checks the shape of the requests behind them.
TEST_F(QorCallbackLoad, PixelsArriveInTilesInsideTheImage)
{
    for (int bits : {8, 16}) {
        SCOPED_TRACE(testing::Message() << bits << " bits");
        Host host;
        host.bits = bits;
        // Just over one tile, so the second row of tiles is only 2 rows tall; across, 300 - 256
        // leaves a last column 44 wide. Both edges must be clipped to the image.
        host.height = 130;
        VipsImage* image = loadFrom(marker, host);
        ASSERT_NE(image, nullptr) << lastError();
        EXPECT_EQ(vips_foreign_flags("qorcallbackload", marker.c_str()), VIPS_FOREIGN_PARTIAL);
        const std::vector<uint8_t> bytes = bytesOf(image);
        ASSERT_EQ(bytes.size(), size_t(300 * 130 * 3 * bits / 8));
        bool equal = true;
        for (int y = 0; y < 130 && equal; ++y)
            for (int x = 0; x < 300 && equal; ++x)
                for (int b = 0; b < 3; ++b) {
                    // An index in samples, not bytes: the 16-bit branch doubles it to reach the
                    // byte offset.
                    const size_t i = (size_t(y) * 300 + size_t(x)) * 3 + size_t(b);
                    unsigned got = bytes[i];
                    unsigned want = uint8_t(Host::sample(x, y, b));
                    if (bits == 16) {
                        uint16_t v;
                        // Copied rather than read through a cast pointer, since the bytes carry no
                        // uint16_t objects.
                        std::memcpy(&v, &bytes[2 * i], 2);
                        got = v;
                        want = uint16_t(Host::sample(x, y, b) * 97);
                    }
                    equal = equal && got == want;
                }
        EXPECT_TRUE(equal);
        // One header call, then 3 x 2 tiles of at most 128 x 128, each asked for once.
        EXPECT_EQ(host.headerCalls, 1);
        EXPECT_EQ(host.requests.size(), 6u);
        for (const Host::Request& r : host.requests) {
            EXPECT_LE(r.right, 300);
            EXPECT_LE(r.bottom, 130);
            EXPECT_LE(r.right - r.left, 128);
            EXPECT_LE(r.bottom - r.top, 128);
            // Counts samples whatever the depth: 384 for a tile 128 wide and 132 for one 44 wide,
            // for 8 and 16 bits alike.
            EXPECT_EQ(r.rowSamples, (unsigned long)(3 * (r.right - r.left)));
        }
        g_object_unref(image);
    }
}

// Each block makes one stage fail and looks for that stage's message, clearing the buffer before
// the next.
TEST_F(QorCallbackLoad, FailuresGiveMinusOne)
{
    {
        Host host;
        VipsImage* image = vips_image_new();
        EXPECT_EQ(qorvips__callback_read(marker.c_str(), image, nullptr, &host), -1);
        EXPECT_NE(lastError().find("no provider function"), std::string::npos);
        EXPECT_EQ(qorvips__callback_read_header(marker.c_str(), image, nullptr, &host), -1);
        g_object_unref(image);
        VipsImage* out = nullptr;
        EXPECT_NE(vips_call("qorcallbackload", marker.c_str(), &out, nullptr), 0);
        vips_error_clear();
    }
    {
        Host host;
        host.refuseHeader = true;
        EXPECT_EQ(loadFrom(marker, host), nullptr);
        EXPECT_NE(lastError().find("refused the header"), std::string::npos);
        vips_error_clear();
    }
    {
        Host host;
        host.refusePixels = true;
        // The load succeeds because it needs only the header; the refusal surfaces when bytesOf
        // evaluates the pixels.
        VipsImage* image = loadFrom(marker, host);
        ASSERT_NE(image, nullptr) << lastError();
        EXPECT_TRUE(bytesOf(image).empty());
        EXPECT_NE(lastError().find("refused the pixels"), std::string::npos);
        g_object_unref(image);
        vips_error_clear();
    }
    {
        Host host;
        // The host reports success here, so it is the loader's own size check that rejects the
        // image.
        host.width = 0;
        EXPECT_EQ(loadFrom(marker, host), nullptr);
        EXPECT_NE(lastError().find("bad image size 0 x 200 x 3"), std::string::npos);
        vips_error_clear();
    }
}

// The loader's tile cache computes one tile at a time and keeps its tiles across evaluations:
// read top-down, bottom-up or at random by many readers at once, then whole twice, every tile
// is asked of the host exactly once, and never two at a time.
TEST_F(QorCallbackLoad, EveryTileIsAskedForOnceAndOneAtATime)
{
    std::vector<int> topDown, bottomUp, random;
    // Steps of 7 under strips of up to 9 rows make neighbouring strips overlap, so tiles are
    // wanted repeatedly.
    for (int y = 0; y < 200; y += 7)
        topDown.push_back(y);
    bottomUp.assign(topDown.rbegin(), topDown.rend());
    random = topDown;
    // A fixed seed gives the same shuffle on each run.
    uint32_t seed = 4321u;
    for (size_t i = random.size() - 1; i > 0; --i) {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat with short periods, so they are shifted out
        // before the remainder is taken.
        std::swap(random[i], random[(seed >> 8) % (i + 1)]);
    }
    const struct
    {
        const char* name;
        const std::vector<int>& rows;
    } orders[] = {{"top-down", topDown}, {"bottom-up", bottomUp}, {"random", random}};
    for (const auto& order : orders) {
        SCOPED_TRACE(order.name);
        Host host;
        VipsImage* image = loadFrom(marker, host);
        ASSERT_NE(image, nullptr) << lastError();
        std::atomic<int> failed{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < 6; ++t)
            readers.emplace_back([&, t] {
                // A region belongs to the thread that made it, so each reader creates and releases
                // its own.
                VipsRegion* region = vips_region_new(image);
                const size_t n = order.rows.size();
                for (size_t i = 0; i < n; ++i) {
                    // Every reader visits all 29 rows but starts elsewhere in the order, at
                    // indices 0, 4, 9, 14, 19 and 24.
                    const int y = order.rows[(i + size_t(t) * n / 6) % n];
                    // Stays within 0 to 249, so each strip is at least 51 pixels wide.
                    const int left = int((i * 37) % 250);
                    VipsRect r = {left, y, 300 - left, std::min(9, 200 - y)};
                    // The address is read only if the prepare succeeded; the first band of the
                    // leftmost pixel stands for the strip.
                    if (vips_region_prepare(region, &r) ||
                        *VIPS_REGION_ADDR(region, left, y) != uint8_t(Host::sample(left, y, 0)))
                        ++failed;
                }
                g_object_unref(region);
            });
        // Joined before the host's requests are read below without its lock.
        for (std::thread& t : readers)
            t.join();
        EXPECT_EQ(failed.load(), 0);
        for (int pass = 0; pass < 2; ++pass)
            EXPECT_EQ(bytesOf(image).size(), size_t(300 * 200 * 3));
        // 3 x 2 tiles of at most 128 x 128.
        std::set<std::pair<int, int>> tiles;
        for (const Host::Request& r : host.requests)
            tiles.insert({r.left, r.top});
        EXPECT_EQ(tiles.size(), 6u);
        EXPECT_EQ(host.requests.size(), 6u);
        EXPECT_EQ(host.most.load(), 1);
        g_object_unref(image);
    }
}

// A tile takes 128 x 128 bytes per band, so 65536 for 4 bands: a limit of ten times that gives 10
// tiles. With limit 0 the counts come to 734003200 bytes for either band number. A limit of 1000
// is below one 3-band tile of 49152 bytes, yet the result is still 1.
TEST_F(QorCallbackLoad, TileBudgetFollowsTheMemoryLimit)
{
    const long saved = QorVips::GetMaxMemory();
    ASSERT_EQ(QorVips::GetGlobalMemory(), 0);
    const struct { unsigned long limit; int bands; int tiles; } cases[] = {
        {0, 4, 11200}, {0, 1, 44800}, {65536 * 10, 4, 10}, {1000, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit << ", bands " << c.bands);
        QorVips::SetMaxMemory(c.limit);
        EXPECT_EQ(qorvips__callback_max_tiles(c.bands), c.tiles);
    }
    // The limit outlasts the test, so the earlier value is put back for those that follow.
    QorVips::SetMaxMemory((unsigned long)saved);
}

TEST_F(QorCallbackLoad, MarkerFilesAndNamesWithOptions)
{
    const std::string other = folder.path("other.callback");
    // One byte short of the marker's opening "CBCK", so it must not be recognised.
    std::ofstream(other, std::ios::binary) << "CBC";
    EXPECT_EQ(qorvips__iscallback(marker.c_str()), 1);
    EXPECT_EQ(qorvips__iscallback(other.c_str()), 0);
    EXPECT_EQ(qorvips__iscallback(folder.path("missing").c_str()), 0);
    // The lookup returns a type name, which has to be turned into a type before its nickname can
    // be compared.
    EXPECT_STREQ(vips_nickname_find(g_type_from_name(vips_foreign_find_load(marker.c_str()))),
                 "qorcallbackload");
    VipsFormatClass* format = vips_format_for_file(marker.c_str());
    ASSERT_NE(format, nullptr);
    EXPECT_STREQ(G_OBJECT_CLASS_NAME(format), "VipsFormatQorCallback");

    // An address in the name is never called.
    Host host;
    // Appends the real addresses of provide and host in decimal, so that a call made through them
    // would show in headerCalls.
    const std::string named = marker + ":" +
        std::to_string(reinterpret_cast<uintptr_t>(provide)) + "," +
        std::to_string(reinterpret_cast<uintptr_t>(&host));
    VipsImage* image = vips_image_new();
    EXPECT_EQ(qor_callback2vips(named.c_str(), image), -1);
    EXPECT_EQ(host.headerCalls, 0);
    EXPECT_NE(lastError().find("qor_callback2vips"), std::string::npos);
    vips_error_clear();
    // The bare name fails as well, with a different message: this entry point takes no provider
    // argument.
    EXPECT_EQ(qor_callback2vips(marker.c_str(), image), -1);
    EXPECT_NE(lastError().find("no provider function"), std::string::npos);
    g_object_unref(image);
}

} // namespace
