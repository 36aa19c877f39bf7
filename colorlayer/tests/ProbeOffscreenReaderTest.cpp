// ProbeOffscreenReaderTest.cpp (qorOlderLayer tests)
// The offscreen reader from outside, on images made with plain libvips: pixels, depths, band
// counts, damaged and oversized files, resolutions; and the property holders.

#include "CDataContainer.h"
#include "CNewDataController.h"
#include "CStProperties.h"
#include "CStRWGWorldPtr.h"
#include "CSystemProperties.h"
#include "CVipsRWNOffscreenPtr.h"
#include "NOffscreen.h"
#include "QorOperations.h"
#include "UDataContainer.h"
#include "X2Fix.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// A temporary directory that lives as long as the object. Files made in it need no removal of
// their own, and operator/ gives a full path as a string for the calls that take one.
struct Folder
{
    fs::path path;
    Folder()
    {
        std::string pattern = (fs::temp_directory_path() / "probeReader-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so the string holds the real directory
        // name afterwards and can be stored as the path.
        EXPECT_NE(mkdtemp(pattern.data()), nullptr);
        path = pattern;
    }
    ~Folder()
    {
        std::error_code ignored;
        // The overload with an error code does not throw when something cannot be removed, and an
        // exception must not leave a destructor.
        fs::remove_all(path, ignored);
    }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

// An image over a copy of the samples, with the interpretation given.
template <class T>
VipsImage* image(const std::vector<T>& samples, int w, int h, int bands, VipsBandFormat fmt,
                 VipsInterpretation type)
{
    // libvips copies the samples here, so the caller's vector may go away before the image is
    // written.
    VipsImage* in =
        vips_image_new_from_memory_copy(samples.data(), samples.size() * sizeof(T), w, h,
                                        bands, fmt);
    VipsImage* out = nullptr;
    // The interpretation is metadata, and vips_copy returns a new image that carries the given
    // one. That image holds its own reference to the source, so giving up in below is enough. The
    // caller owns the result; save takes it over.
    EXPECT_EQ(vips_copy(in, &out, "interpretation", type, nullptr), 0);
    g_object_unref(in);
    return out;
}

// Rows, columns and bands step by different amounts, so swapped bands or shifted rows change the
// values. The sum wraps at 256: row 1, column 1, band 2 gives 7 + 13 + 142 = 162, and row 40
// starts with 280 - 256 = 24.
std::vector<uint8_t> pattern8(int w, int h, int bands)
{
    std::vector<uint8_t> v(size_t(w * h * bands));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int b = 0; b < bands; ++b)
                v[size_t((y * w + x) * bands + b)] = uint8_t(y * 7 + x * 13 + b * 71);
    return v;
}

// Takes over the caller's reference to the image, so callers can pass the result of image straight
// in. The file format follows from the extension of the path.
void save(VipsImage* im, const std::string& path)
{
    ASSERT_EQ(vips_image_write_to_file(im, path.c_str(), nullptr), 0) << vips_error_buffer();
    g_object_unref(im);
}

// Holds the outputs of one read, set beforehand to values that a read would hardly produce. An
// output that was not written can so be told from one that was set to 0 or null.
struct Read
{
    int result = 12345;
    NOffscreen* off = nullptr;
    void* slots[32];
    int h = -777;
    int v = -888;
    Read() { std::fill(std::begin(slots), std::end(slots), reinterpret_cast<void*>(0x1)); }
    ~Read()
    {
        if (off)
            delete off;
    }
};

// Reads through the installed reader; slot 0 receives the offscreen.
void read(const std::string& path, Read& r)
{
    r.slots[0] = reinterpret_cast<void*>(0x1);
    r.result = CStRWGWorldPtr::ReadAsGW(path, r.slots, &r.h, &r.v);
    // The reader may write one entry. A write to any of the other 31 would damage memory behind a
    // caller's single pointer.
    for (int i = 1; i < 32; ++i)
        EXPECT_EQ(r.slots[i], reinterpret_cast<void*>(0x1)) << "entry " << i << " written";
    // The offscreen is taken over for deletion on success alone. After a failure slot 0 still
    // holds the marker 0x1, and deleting that would crash.
    if (r.result == 0)
        r.off = static_cast<NOffscreen*>(r.slots[0]);
}

// After a failed read the caller's pointer and both resolutions must be as they were, so a caller
// can keep its earlier values.
void expectUntouched(const Read& r, const std::string& what)
{
    EXPECT_EQ(r.slots[0], reinterpret_cast<void*>(0x1)) << what;
    EXPECT_EQ(r.h, -777) << what;
    EXPECT_EQ(r.v, -888) << what;
}

// R, G, B of logical row y, column x; alpha must be opaque.
std::array<uint8_t, 3> rgbAt(NOffscreen& off, long x, long y)
{
    const auto* base = static_cast<const uint8_t*>(off.BeginBaseAddressAccess());
    const uint8_t* p = base + (off.GetHeight() - 1 - y) * off.GetByteWidth() + 4 * x;
    EXPECT_EQ(p[0], 0xFF) << x << "," << y;
    std::array<uint8_t, 3> c{p[1], p[2], p[3]};
    off.EndBaseAddressAccess();
    return c;
}

// Every pixel against 8-bit samples (first three bands used).
void expectPixels(NOffscreen& off, const std::vector<uint8_t>& want, int w, int h, int bands,
                  const std::string& what, int tolerance = 0)
{
    // These checks return from the function at once when they fail, so they stand before
    // BeginBaseAddressAccess; once access is open, nothing leaves before it is closed again.
    ASSERT_EQ(off.GetWidth(), w) << what;
    ASSERT_EQ(off.GetHeight(), h) << what;
    ASSERT_EQ(off.GetMode(), 0) << what;
    long bad = 0;
    const auto* base = static_cast<const uint8_t*>(off.BeginBaseAddressAccess());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Rows are stored from the bottom up: with h = 5, image row 0 is stored row 4.
            // GetByteWidth is used for the step between rows, as it need not equal 4 * w. A pixel
            // is four bytes, alpha first, then red, green and blue.
            const uint8_t* p = base + (h - 1 - y) * off.GetByteWidth() + 4 * x;
            // The step uses the band count of the samples, so a fourth or fifth band is passed
            // over and not compared.
            const uint8_t* s = &want[size_t((y * w + x) * bands)];
            // The tolerance applies to the three colours; alpha has to be exactly 0xFF.
            bad += p[0] != 0xFF || std::abs(p[1] - s[0]) > tolerance ||
                   std::abs(p[2] - s[1]) > tolerance || std::abs(p[3] - s[2]) > tolerance;
            if (bad == 1 && (p[1] != s[0] || p[2] != s[1] || p[3] != s[2]))
                ADD_FAILURE() << what << " first difference at " << x << "," << y << ": "
                              << int(p[0]) << " " << int(p[1]) << " " << int(p[2]) << " "
                              << int(p[3]) << " want " << int(s[0]) << " " << int(s[1]) << " "
                              << int(s[2]);
        }
    off.EndBaseAddressAccess();
    EXPECT_EQ(bad, 0) << what;
}

class ProbeReader : public testing::Test
{
protected:
    void SetUp() override
    {
        // Constructing a reader makes it the current one, as no line here installs it and the
        // tests still read through it. The earlier pointer therefore has to be fetched before the
        // new reader is made.
        previous = CStRWGWorldPtr::sStRWGWorldPtr.load();
        reader = new CVipsRWNOffscreenPtr;
    }
    void TearDown() override
    {
        // The earlier pointer goes back first, so the static member does not point to the reader
        // while it is being deleted.
        CStRWGWorldPtr::sStRWGWorldPtr = previous;
        delete reader;
    }
    CStRWGWorldPtr* previous = nullptr;
    CVipsRWNOffscreenPtr* reader = nullptr;
    Folder folder;
};

} // namespace

TEST_F(ProbeReader, NothingFoundLeavesTheCallersPointers)
{
    const std::string png = folder / "a.png";
    save(image(pattern8(3, 2, 3), 3, 2, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB), png);
    struct Case
    {
        const char* what;
        std::string path;
        int code;
        std::function<void()> setup;
    };
    // Created by the setup of the last case and kept out here, so that it lives through the read
    // and can be deleted after the loop.
    CStRWGWorldPtr* base = nullptr;
    // The order matters, because a setup changes the current reader for the cases after it: the
    // first removes it, the second puts it back, and the last replaces it by making a base class
    // object. The paths are fixed when the table is built, but the files themselves appear when
    // their setup runs.
    const Case cases[] = {
        {"no reader", png, -43, [] { CStRWGWorldPtr::sStRWGWorldPtr = nullptr; }},
        {"missing", folder / "missing.png", -43, [this] { CStRWGWorldPtr::sStRWGWorldPtr = reader; }},
        {"folder", folder.path.string(), -43, [] {}},
        {"empty path", "", -43, [] {}},
        {"not an image", folder / "text.png", -1,
         [&] { std::ofstream(folder / "text.png") << "hello, no image here"; }},
        {"empty file", folder / "empty.tif", -1, [&] { std::ofstream(folder / "empty.tif"); }},
        {"base reader", png, -19, [&] { base = new CStRWGWorldPtr; }},
    };
    for (const Case& c : cases) {
        c.setup();
        Read r;
        read(c.path, r);
        // No reader, a missing file, a folder and an empty path all give -43. A file that is there
        // but holds no image gives -1, and the base class, which reads no images itself, gives
        // -19.
        EXPECT_EQ(r.result, c.code) << c.what;
        if (r.result != 0)
            expectUntouched(r, c.what);
    }
    delete base;
}

TEST_F(ProbeReader, NullOutputsGiveACodeInsteadOfACrash)
{
    const std::string png = folder / "a.png";
    save(image(pattern8(3, 2, 3), 3, 2, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB), png);
    void* slot = nullptr;
    int h = 0, v = 0;
    EXPECT_NE(CStRWGWorldPtr::ReadAsGW(png, nullptr, &h, &v), 0);
    // A usable slot does not make up for missing resolution pointers: the call still has to report
    // an error.
    EXPECT_NE(CStRWGWorldPtr::ReadAsGW(png, &slot, nullptr, nullptr), 0);
    // Deleting null does nothing, so this line fits whether or not the slot was filled.
    delete static_cast<NOffscreen*>(slot);
}

TEST_F(ProbeReader, EightBitImagesAcrossTileEdges)
{
    struct Case
    {
        int w, h, bands;
        const char* ext;
        VipsInterpretation type;
    };
    // The heights 128, 129 and 257 lie on a multiple of 128 or one row past it, so an image
    // fetched in pieces of 128 rows ends with a full piece or with a single row. The fourth band
    // varies from pixel to pixel, so alpha carried into the result would show at once.
    const Case cases[] = {
        {7, 129, 3, "png", VIPS_INTERPRETATION_sRGB},
        {5, 128, 3, "tif", VIPS_INTERPRETATION_sRGB},
        {3, 257, 4, "png", VIPS_INTERPRETATION_sRGB},    // alpha: dropped, opaque
        {1, 1, 3, "v", VIPS_INTERPRETATION_RGB},
        {300, 2, 4, "tif", VIPS_INTERPRETATION_sRGB},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> px = pattern8(c.w, c.h, c.bands);
        // The size is part of the name and differs from case to case, so no image overwrites
        // another.
        const std::string path = folder / (std::to_string(c.w) + "x" + std::to_string(c.h) +
                                           "." + c.ext);
        save(image(px, c.w, c.h, c.bands, VIPS_FORMAT_UCHAR, c.type), path);
        Read r;
        read(path, r);
        ASSERT_EQ(r.result, 0) << path;
        expectPixels(*r.off, px, c.w, c.h, c.bands, path);
    }
}

TEST_F(ProbeReader, DeeperSamplesBecomeEightBits)
{
    // 16-bit: v / 257 rounded; 255 gives 1 (a shift by 8 would give 0).
    const std::vector<uint16_t> wide = {255, 128, 129, 65535, 25828, 51529, 0, 32896, 257};
    // The samples sit close to the rounding limit: 128 / 257 = 0.498 gives 0 and 129 / 257 = 0.502
    // gives 1. In the same way 25828 = 100 * 257 + 128 gives 100, and 51529 = 200 * 257 + 129
    // gives 201.
    const std::vector<uint8_t> eight = {1, 0, 1, 255, 100, 201, 0, 128, 1};
    struct Case
    {
        const char* name;
        VipsInterpretation type;
    };
    const Case cases[] = {{"rgb16.png", VIPS_INTERPRETATION_RGB16},
                          {"srgb16.v", VIPS_INTERPRETATION_sRGB},   // marked sRGB, still ushort
                          {"rgb16.tif", VIPS_INTERPRETATION_RGB16}};
    for (const Case& c : cases) {
        const std::string path = folder / c.name;
        save(image(wide, 3, 1, 3, VIPS_FORMAT_USHORT, c.type), path);
        Read r;
        read(path, r);
        ASSERT_EQ(r.result, 0) << c.name;
        expectPixels(*r.off, eight, 3, 1, 3, c.name);
    }

    // Float marked sRGB: 0..255 scale, clamped, never wrapped.
    const std::vector<float> f = {0, 127.4f, 255, 300, -20, 1e9f};
    const std::string path = folder / "float.v";
    save(image(f, 2, 1, 3, VIPS_FORMAT_FLOAT, VIPS_INTERPRETATION_sRGB), path);
    Read r;
    read(path, r);
    ASSERT_EQ(r.result, 0);
    // 300 and 1e9 stop at 255 and -20 at 0; wrapping would turn 300 into 44. The tolerance of 1
    // accepts 127.4 as 127 or 128.
    expectPixels(*r.off, {0, 127, 255, 255, 0, 255}, 2, 1, 3, "float", 1);
}

TEST_F(ProbeReader, BandCountsOutsideThreeAndFour)
{
    struct Case
    {
        const char* name;
        int bands;
        VipsInterpretation type;
    };
    // The native .v format stores any band count along with its interpretation, which PNG could
    // not do for five bands.
    const Case cases[] = {
        {"two-srgb.v", 2, VIPS_INTERPRETATION_sRGB},
        {"one-srgb.v", 1, VIPS_INTERPRETATION_sRGB},
        {"five-srgb.v", 5, VIPS_INTERPRETATION_sRGB},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> px = pattern8(4, 3, c.bands);
        const std::string path = folder / c.name;
        save(image(px, 4, 3, c.bands, VIPS_FORMAT_UCHAR, c.type), path);
        Read r;
        read(path, r);
        // Fewer than three bands cannot supply red, green and blue and are refused, even though
        // the image claims to be sRGB. With five bands the first three are used and the rest
        // dropped.
        if (c.bands < 3) {
            EXPECT_EQ(r.result, -1) << c.name;
            expectUntouched(r, c.name);
        } else {
            ASSERT_EQ(r.result, 0) << c.name;
            expectPixels(*r.off, px, 4, 3, c.bands, c.name);
        }
    }
}

TEST_F(ProbeReader, ConvertedImagesMatchTheirProfileConversion)
{
    struct Case
    {
        const char* name;
        int bands;
        VipsInterpretation type;
    };
    const Case cases[] = {{"cmyk.tif", 4, VIPS_INTERPRETATION_CMYK},
                          {"grey.png", 1, VIPS_INTERPRETATION_B_W}};
    for (const Case& c : cases) {
        const std::string path = folder / c.name;
        save(image(pattern8(6, 5, c.bands), 6, 5, c.bands, VIPS_FORMAT_UCHAR, c.type), path);

        // Plain conversion through the image layer, as the reader is to do it.
        VipsImage* in = vips_image_new_from_file(path.c_str(), nullptr);
        ASSERT_NE(in, nullptr);
        // An empty image that the conversion fills in. It is released below whether or not the
        // conversion worked.
        VipsImage* out = vips_image_new();
        const char* profiles[1] = {"@sRGB"};
        int intents[1] = {2};
        int spaces[1] = {-1};
        const int conv = qor_profilecmm(in, out, profiles, intents, spaces, 1, 1, 0);
        Read r;
        read(path, r);
        // The reader has to agree with the direct conversion both ways: where that fails the read
        // must fail too, and where it works every pixel must be equal, with no tolerance.
        if (conv != 0) {
            // libvips collects its error texts in one buffer, so it is emptied here to keep them
            // out of later messages.
            vips_error_clear();
            EXPECT_NE(r.result, 0) << c.name << ": the conversion itself fails";
        } else {
            size_t size = 0;
            auto* mem = static_cast<uint8_t*>(vips_image_write_to_memory(out, &size));
            ASSERT_NE(mem, nullptr) << vips_error_buffer();
            // The samples are copied into a vector because the block from libvips belongs to the
            // caller and has to be given back with g_free.
            std::vector<uint8_t> want(mem, mem + size);
            g_free(mem);
            ASSERT_EQ(r.result, 0) << c.name;
            // The band count comes from the converted image, since the conversion can change it:
            // the step through the samples must match out, not the file.
            expectPixels(*r.off, want, 6, 5, out->Bands, c.name);
        }
        g_object_unref(out);
        g_object_unref(in);
    }
}

TEST_F(ProbeReader, DamagedAndOversizedFilesFailCleanly)
{
    const std::vector<uint8_t> px = pattern8(64, 300, 3);
    const std::string png = folder / "full.png";
    const std::string tif = folder / "full.tif";
    const std::string jpg = folder / "full.jpg";
    save(image(px, 64, 300, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB), png);
    save(image(px, 64, 300, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB), tif);
    save(image(px, 64, 300, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB), jpg);
    for (const std::string& whole : {png, tif, jpg})
        for (double keep : {0.5, 0.1}) {
            // The extension is added a second time, as in "full.png.cut5.png", so the cut file
            // still ends like the format it holds.
            const std::string cut = whole + ".cut" + std::to_string(int(keep * 10)) +
                                    fs::path(whole).extension().string();
            fs::copy_file(whole, cut);
            fs::resize_file(cut, uintmax_t(double(fs::file_size(whole)) * keep));
            Read r;
            read(cut, r);
            // A cut file may fail or give a partly read image, depending on the format. Both are
            // accepted, but a failure must leave the outputs alone and a success must have the
            // full width.
            if (r.result != 0)
                expectUntouched(r, cut);
            else
                EXPECT_EQ(r.off->GetWidth(), 64) << cut;
            vips_error_clear();
        }

    // Wider than a bitmap may be: refused with no offscreen.
    VipsImage* black = nullptr;
    // With two rows this is just 240000 bytes of samples, so the width is what gets refused and
    // not the amount of memory.
    ASSERT_EQ(vips_black(&black, 40000, 2, "bands", 3, nullptr), 0);
    VipsImage* wide = nullptr;
    ASSERT_EQ(vips_copy(black, &wide, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), 0);
    // wide keeps its own reference to black, so this one can be given up before the image is
    // written.
    g_object_unref(black);
    const std::string widePath = folder / "wide.png";
    save(wide, widePath);
    Read r;
    read(widePath, r);
    EXPECT_NE(r.result, 0);
    expectUntouched(r, "40000 wide");
}

TEST_F(ProbeReader, ResolutionsInFixedPoint)
{
    struct Case
    {
        double xdpi, ydpi;
        int h, v;
    };
    // The results are 16.16 fixed-point numbers in dots per inch: 300 * 65536 = 19660800 and 150 *
    // 65536 = 9830400. The case with two different values shows that horizontal and vertical are
    // not swapped.
    const Case cases[] = {{300, 300, 19660800, 19660800},
                          {300, 150, 19660800, 9830400},
                          {72, 72, 4718592, 4718592}};
    for (const Case& c : cases) {
        VipsImage* im = image(pattern8(2, 2, 3), 2, 2, 3, VIPS_FORMAT_UCHAR,
                              VIPS_INTERPRETATION_sRGB);
        VipsImage* res = nullptr;
        // libvips keeps resolutions in pixels per millimetre, so dots per inch are divided by
        // 25.4: 300 becomes about 11.811.
        ASSERT_EQ(vips_copy(im, &res, "xres", c.xdpi / 25.4, "yres", c.ydpi / 25.4, nullptr), 0);
        g_object_unref(im);
        // The name uses the vertical value because it differs in all three cases, while the
        // horizontal 300 occurs twice.
        const std::string path = folder / ("res" + std::to_string(int(c.ydpi)) + ".tif");
        ASSERT_EQ(vips_tiffsave(res, path.c_str(), "resunit", VIPS_FOREIGN_TIFF_RESUNIT_INCH,
                                nullptr),
                  0);
        g_object_unref(res);
        Read r;
        read(path, r);
        ASSERT_EQ(r.result, 0);
        EXPECT_EQ(r.h, c.h) << c.xdpi;
        EXPECT_EQ(r.v, c.v) << c.ydpi;
    }
}

TEST(ProbeX2Fix, Table)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double x;
        int32_t want;
    };
    // Halves are rounded away from zero on both sides: 0.5 / 65536 gives 1 and -0.5 / 65536 gives
    // -1. The long product is just under 300 and comes to about 19660799.7, so cutting instead of
    // rounding would be one too low. Beyond the 32-bit range the result stops at the nearest
    // limit, infinities included, and NaN gives 0.
    const Case cases[] = {
        {0, 0},
        {1, 65536},
        {-1, -65536},
        {0.5 / 65536, 1},
        {-0.5 / 65536, -1},
        {1.5 / 65536, 2},
        {11.811023622 * 25.399999618530273, 19660800},
        {32767.99998, 2147483647},
        {32768, 2147483647},
        {-32768, std::numeric_limits<int32_t>::min()},
        {-40000, std::numeric_limits<int32_t>::min()},
        {1e300, 2147483647},
        {inf, 2147483647},
        {-inf, std::numeric_limits<int32_t>::min()},
        {nan, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(X2Fix(c.x), c.want) << c.x;
}

TEST(ProbeHolders, SystemPropertiesEmptiesOnEveryPath)
{
    Folder folder;
    CSystemProperties sys;
    ASSERT_NE(sys.GetIData(), nullptr);
    char data[] = "value";
    // The 6 bytes are the five letters of "value" and the terminating NUL.
    ASSERT_EQ(sys.GetIData()->AddItem(0x49447553u, 1, "Name", data, 6, nullptr), 0);
    const std::string file = folder / "sys.dat";
    ASSERT_EQ(UDataContainer::SaveToFile(sys.GetIData(), file, 0, 0), 0);

    struct Case
    {
        const char* what;
        std::string path;
        bool ok;
        int items;
    };
    std::ofstream(folder / "garbage.dat", std::ios::binary) << std::string(37, '\xFF');
    fs::copy_file(file, folder / "cut.dat");
    // Three bytes less leave the file's single element incomplete, so no whole element can be
    // loaded from it.
    fs::resize_file(folder / "cut.dat", fs::file_size(file) - 3);
    // The intact file is loaded before each of the other cases, so there is one item to lose; a
    // count of 0 afterwards then proves that the container was emptied and not merely left empty.
    // An empty path counts as success, while a missing file and a folder are errors that empty it
    // as well.
    const Case cases[] = {
        {"file", file, true, 1},
        {"empty path", "", true, 0},
        {"file again", file, true, 1},
        {"missing", folder / "missing.dat", false, 0},
        {"file a third time", file, true, 1},
        {"folder", folder.path.string(), false, 0},
        {"file a fourth time", file, true, 1},
        // Damaged files load the whole elements they hold, here none.
        {"garbage", folder / "garbage.dat", true, 0},
        {"file a fifth time", file, true, 1},
        {"truncated", folder / "cut.dat", true, 0},
    };
    for (const Case& c : cases) {
        const short code = sys.SetFilePath(c.path);
        if (c.ok)
            EXPECT_EQ(code, 0) << c.what;
        else
            EXPECT_NE(code, 0) << c.what;
        EXPECT_EQ(sys.GetIData()->CountItems(), c.items) << c.what;
    }

    // The holder passes on what the loader itself answers.
    CNewDataController controller;
    CDataContainer plain(&controller);
    // The same loader called without the holder: a folder is an error and garbage is not, which
    // matches the codes expected of SetFilePath above.
    EXPECT_NE(UDataContainer::LoadFromFile(&plain, folder.path.string()), 0) << "folder";
    EXPECT_EQ(UDataContainer::LoadFromFile(&plain, folder / "garbage.dat"), 0) << "garbage";
}

TEST(ProbeHolders, GettersNullUntilSetInAFreshProcess)
{
    // In this style the child process starts the test program anew instead of going on from a
    // fork, so static members set by earlier tests are not carried over and the getters are seen
    // in their first state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child leaves with 0 if all three getters were null and if a holder built with 0 did not
    // make itself the current one.
    EXPECT_EXIT(
        {
            const bool empty = CStProperties::GetProperties() == nullptr &&
                               CStProperties::GetIDataUserDoc() == nullptr &&
                               CStProperties::GetIDataUserSys() == nullptr;
            CStProperties holder(0);
            const bool notCurrent = CStProperties::sStProperties.load() != &holder;
            std::_Exit(empty && notCurrent ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(ProbeReader, UnusualPathsAndConcurrentReads)
{
    const std::vector<uint8_t> px = pattern8(9, 140, 3);
    const std::string path = folder / "Bild ü 1 (copy).png";
    save(image(px, 9, 140, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB), path);
    const std::string plain = folder / "plain (copy) 1.png";
    save(image(px, 9, 140, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB), plain);
    // Path texts: UTF-8 with its byte-order mark, or Mac OS Roman without one (0x9F is ü).
    const std::string asked[] = {plain, "\xEF\xBB\xBF" + plain, "\xEF\xBB\xBF" + path,
                                 folder / "Bild \x9F 1 (copy).png"};
    for (const std::string& p : asked) {
        Read r;
        read(p, r);
        EXPECT_EQ(r.result, 0) << p;
        if (r.off)
            expectPixels(*r.off, px, 9, 140, 3, p);
    }
    std::vector<std::thread> threads;
    // The results start at 1, so a thread that stored nothing would show up as a failure.
    std::vector<int> results(4, 1);
    std::vector<NOffscreen*> offs(4, nullptr);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Each thread has its own slot and resolutions and writes to its own element of the
            // two vectors, so no lock is needed. They share nothing but the path and the installed
            // reader, whose concurrent use is being tested.
            void* slot = nullptr;
            int h = 0, v = 0;
            results[size_t(t)] = CStRWGWorldPtr::ReadAsGW(plain, &slot, &h, &v);
            offs[size_t(t)] = static_cast<NOffscreen*>(slot);
        });
    // All threads are joined before the vectors are looked at, because the elements are written
    // without any other synchronisation.
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(results[size_t(t)], 0);
        if (offs[size_t(t)])
            expectPixels(*offs[size_t(t)], px, 9, 140, 3, "thread");
        // A failed read leaves its slot null, and deleting null does nothing, so no condition is
        // needed here.
        delete offs[size_t(t)];
    }
}

TEST_F(ProbeReader, ReadStepOnANullImage)
{
    void* slot = reinterpret_cast<void*>(0x1);
    int h = -777, v = -888;
    // Calls the step directly with no image, past the path handling of ReadAsGW. It has to answer
    // with an error and leave the slot as it was.
    EXPECT_NE(reader->CustomRead(nullptr, &slot, &h, &v), 0);
    EXPECT_EQ(slot, reinterpret_cast<void*>(0x1));
}
