// ProbeSourcesTest.cpp (qorRipEngine tests)
// Source objects from outside: queries at their limits, odd file names, blank images, headers of
// the image library's own format, host-delivered images, the PDF option text, and the placed
// object's look-ups of its source.

#include "ImageSourcesTestSupport.h"
#include "doubles/QorColorFake.h"

#include "NChecksum.h"
#include "NPath.h"
#include "NRColorations.h"
#include "NRImage.h"
#include "NRImageCallback.h"
#include "NRImagePDF.h"
#include "NRImagePSD.h"
#include "NRImageTIFF.h"
#include "NRImageV.h"
#include "NRUrl.h"
#include "NRipBaseObject.h"
#include "NRipCache.h"
#include "NRipJob.h"
#include "NRipObject.h"
#include "NString.h"
#include "NXML.h"
#include "VError.h"

#include <zlib.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

// A job root: its record names NRipJob as base; it owns a source cache and answers the output
// settings the sources read.
class ProbeJob : public NRipBaseObject
{
    QOR_DECLARE_RUNTIME_CLASS(ProbeJob)
public:
    ProbeJob() : NRipBaseObject("Job", nullptr) {}
    ~ProbeJob() override;

    // The cache member serves both as the cache centre and as the table behind
    // GetSourceObjectByID, so a source registered with Add is found by its id without further
    // set-up.
    NRipCache* CacheCenter() override { return &cache; }
    NRObject* GetSourceObjectByID(const NString& id) override { return cache.ObjectCacheByID(id); }
    double OutputResolutionX() override { return resX; }
    double OutputResolutionY() override { return resY; }
    NString OutputProfileFilename() override { return NString("job.icc"); }

    // Registers `object` under `id`; the cache takes it.
    template <class T>
    T* Add(const std::string& id, T* object)
    {
        // The returned pointer is the one passed in, so a test can go on configuring the source
        // after registering it, but must not delete it.
        NString key(id);
        cache.PushBack(object, key, nullptr, false);
        return object;
    }

    NRipCache cache;
    // Output resolutions handed to sources that ask their job. A test that needs to tell the axes
    // apart sets two different values before the source reads them.
    double resX = 72;
    double resY = 72;
};

ProbeJob::~ProbeJob() = default;

// Gives the expected value for the Checksum() tests: zlib's CRC-32 started from 0 over exactly the
// bytes of the string, without its terminating zero.
uint32_t probeCrcOf(const std::string& bytes)
{
    return uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
}

// Asks `key` with a buffer of `capacity` bytes: the result, the answer, the length after.
struct Asked
{
    int result;
    std::string answer;
    // On input the capacity, afterwards what DataProvider left there. For a refused query this is
    // expected to be the capacity still, for an answered one the text length without the
    // terminator.
    unsigned long length;
};

Asked askProbe(NRObject& source, const char* key, unsigned long capacity = 256)
{
    // One byte more than the capacity told to the source, so that even a capacity of 0 gives a
    // valid pointer. The '#' filling is not zero, so a missing terminator shows up in the answer.
    std::vector<char> buffer(capacity + 1, '#');
    unsigned long length = capacity;
    // Braced initialisers are evaluated from left to right, so the last member reads length after
    // DataProvider has changed it. With the members in another order the old capacity would be
    // recorded.
    Asked out{source.DataProvider(key, buffer.data(), &length), "", length};
    // The buffer is read up to its first zero byte, and just for result 0. A refused query leaves
    // answer empty whatever was written to the buffer.
    if (out.result == 0)
        out.answer.assign(buffer.data());
    return out;
}

// Decodes Base64 by collecting 6 bits per character and putting out a byte as soon as 8 are there.
// "TWE=" gives 19, 22 and 4, that is 18 bits: two bytes, "Ma", and 2 bits left over that are
// dropped.
std::string decode64(const std::string& text)
{
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const size_t v = alphabet.find(c);
        // Characters outside the alphabet are passed over. That covers both the line breaks in the
        // option text and the '=' padding at its end.
        if (v == std::string::npos)
            continue;
        bits = (bits << 6) | uint32_t(v);
        count += 6;
        if (count >= 8) {
            // What stays in count is the number of low bits not yet put out, at most 6. Older bits
            // above them may remain in the accumulator, since the mask cuts them off.
            count -= 8;
            out.push_back(char((bits >> count) & 0xFF));
        }
    }
    return out;
}

// Drops a run of blanks that has '>' directly before it and '<' directly after it, so comparisons
// do not depend on indentation. "<a>\n  <b>" becomes "<a><b>", while "<a> x" keeps its space. Text
// must hold no zero byte, because strchr counts the terminator of its list as a match.
std::string withoutSpaceBetweenTags(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((text[i] == '\n' || text[i] == '\r' || text[i] == ' ' || text[i] == '\t') &&
            !out.empty() && out.back() == '>') {
            size_t j = i;
            while (j < text.size() && strchr(" \t\r\n", text[j]))
                ++j;
            if (j < text.size() && text[j] == '<') {
                // Stops one short of the '<', as the loop's own increment then moves onto it. A
                // run that reaches the end of the text is not dropped.
                i = j - 1;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

} // namespace

// The base given here differs from the C++ base, which is NRipBaseObject. Code that finds a
// ProbeJob by its run-time record may therefore use no more than the members of NRipBaseObject on
// it.
QOR_IMPLEMENT_RUNTIME_CLASS(ProbeJob, NRipJob)

// ---------------------------------------------------------------------------------------------
// File source queries and checksum

TEST(ProbeUrlTest, OddArgumentsOfTheQueryAreRefusedWithoutHarm)
{
    NRUrl url;
    url.SetFileName(NPath("/work/designs/design.tif"));
    char buffer[64] = "untouched";
    unsigned long length = sizeof buffer;

    EXPECT_EQ(url.DataProvider(nullptr, buffer, &length), -1);
    EXPECT_EQ(url.DataProvider("Source.URL", buffer, nullptr), -1);
    // Sets the length anew so that the check after the call proves a null buffer leaves the
    // caller's length alone, whatever the calls before did to it.
    length = sizeof buffer;
    EXPECT_EQ(url.DataProvider("Source.URL", nullptr, &length), -1);
    EXPECT_EQ(length, sizeof buffer);
    length = 0;
    EXPECT_EQ(url.DataProvider("Source.URL", buffer, &length), -1);
    EXPECT_EQ(length, 0u);
    // One check for the refusals above: none of those that were given the buffer wrote to it.
    EXPECT_STREQ(buffer, "untouched");
}

TEST(ProbeUrlTest, KeyShapesAroundSourceUrl)
{
    NRUrl url;
    // A dot in the directory and two in the name: the answer must lose the directory and just the
    // last extension, so "design.final" remains.
    url.SetFileName(NPath("/work/v1.2/design.final.tif"));
    struct Case
    {
        const char* key;
        int result;
        const char* answer;
    };
    // The key is compared without regard to case and has to match as a whole. Missing parts, a
    // further part and a longer last word are refused alike.
    const Case cases[] = {
        {"Source.URL", 0, "design.final"},
        {"sOuRcE.uRl", 0, "design.final"},
        {"Source", -1, ""},
        {"Source.", -1, ""},
        {".URL", -1, ""},
        {"URL", -1, ""},
        {"Source.URL.extra", -1, ""},
        {"Source.URLs", -1, ""},
        {"", -1, ""},
    };
    for (const Case& c : cases) {
        Asked a = askProbe(url, c.key);
        EXPECT_EQ(a.result, c.result) << c.key;
        EXPECT_EQ(a.answer, c.answer) << c.key;
    }
    // Exactly the answer's length does not fit; one more byte does.
    EXPECT_EQ(askProbe(url, "Source.URL", 12).result, -1);
    // "design.final" has 12 characters and needs 13 with its terminator. The refused call leaves
    // the capacity of 12 as it was. The next one has room for 13 and reports 12, the length
    // without the terminator.
    EXPECT_EQ(askProbe(url, "Source.URL", 12).length, 12u);
    EXPECT_EQ(askProbe(url, "Source.URL", 13).length, 12u);
}

TEST(ProbeUrlTest, ChecksumIsCrcOfTheUtf8FileName)
{
    // The name holds a two-byte and a three-byte UTF-8 character. A checksum over another
    // encoding, or over characters in place of bytes, would not match.
    const std::string name = "/tmp/d\xc3\xa9sign \xe2\x82\xac.tif";
    NRUrl a;
    a.SetFileName(NPath(name, 4));
    EXPECT_EQ(a.Checksum(), probeCrcOf(name));

    // Made through the class's factory function instead of a constructor. The test owns the object
    // and deletes it through the base pointer after the assignment has been checked.
    NRObject* copy = static_cast<NRObject*>(NRUrl::CreateObject());
    NRUrl* b = dynamic_cast<NRUrl*>(copy);
    ASSERT_NE(b, nullptr);
    *b = a;
    EXPECT_EQ(b->Checksum(), a.Checksum());
    EXPECT_EQ(b->GetFileName().ToString(), name);
    delete copy;
}

// ---------------------------------------------------------------------------------------------
// Image sources

using ProbeImageTest = ImageSourcesTest;

TEST_F(ProbeImageTest, FileNamesWithColonsAndBracketsOpenAsTheyAre)
{
    const QorVImage pattern = patternImage(21, 13, 3, 72);
    const std::string plain = path("plain.tif");
    // Saved once under a plain name and then copied by the file system, so the odd names reach
    // just the sources under test and not the saver.
    saveImage(pattern, plain, "tiffsave", nullptr);
    // libvips can read square brackets in a file name string as load options, so a name like
    // "x[page=1].tif" must reach it as a name. "c:0" also has no extension that would tell the
    // file type.
    const char* names[] = {"a:b.tif", "design[1].tif", "x[page=1].tif", "c:0", "odd,name.tif"};
    for (const char* n : names) {
        std::filesystem::copy_file(plain, path(n));
        NRImageTIFF tiff;
        tiff.SetFileName(NPath(path(n)));
        QorVImage* image = tiff.GetImage(nullptr);
        ASSERT_NE(image, nullptr) << n;
        EXPECT_EQ(image->Xsize(), 21) << n;
        EXPECT_EQ(pixelsOf(*image), pixelsOf(pattern)) << n;

        // The same file again through the general NRImage, which is not told that the file is a
        // TIFF.
        NRImage any;
        any.SetFileName(NPath(path(n)));
        ASSERT_NE(any.GetImage(nullptr), nullptr) << n;
        EXPECT_EQ(any.GetImage(nullptr)->Ysize(), 13) << n;
    }
    EXPECT_TRUE(handler.reports.empty());
}

TEST_F(ProbeImageTest, DocumentQueries)
{
    const std::string file = path("design.tif");
    // At 254 dpi there are exactly 10 pixels to the millimetre and 100 to the centimetre, which
    // keeps most of the expected answers round.
    saveImage(patternImage(1000, 500, 3, 254), file, "tiffsave", nullptr);
    NRImage image;
    image.SetFileName(NPath(file));
    struct Case
    {
        const char* key;
        const char* answer;
    };
    // Worked values: 1000 pixels at 10 per mm are 100.00mm, 500 / 254 is 1.97in, and 1000 / 254 *
    // 72 is 283.46pt. A length repeats the unit as the key spells it, hence "MM", while PPC is
    // answered as "pixel/cm". An index that is not a number gives 0, and a missing one -1.
    const Case cases[] = {
        {"Document.width", "1000pixels"},
        {"DOCUMENT.WIDTH", "1000pixels"},
        {"Document.width.mm", "100.00mm"},
        {"Document.width.MM", "100.00MM"},
        {"Document.height.in", "1.97in"},
        {"Document.width.cm", "10.00cm"},
        {"Document.width.pt", "283.46pt"},
        {"Document.resX", "254.00dpi"},
        {"Document.resX.dpi", "254.00dpi"},
        {"Document.resY.PPC", "100.00pixel/cm"},
        {"Document.bands", "3"},
        {"Document.name", "design"},
        {"Document.Filename", "design.tif"},
        {"Document.channel@2.index", "2"},
        {"Document.channel@x.index", "0"},
        {"Document.channel.index", "-1"},
        {"Source.URL", "design"},
    };
    for (const Case& c : cases) {
        Asked a = askProbe(image, c.key);
        EXPECT_EQ(a.result, 0) << c.key;
        EXPECT_EQ(a.answer, c.answer) << c.key;
        EXPECT_EQ(a.length, strlen(c.answer)) << c.key;
    }
    for (const char* key : {"Document", "Document.depth", "Document.IData.x", "Nothing.width"})
        EXPECT_EQ(askProbe(image, key).result, -1) << key;
    // Too small for the name: passed on, and nothing below answers Document.name.
    EXPECT_EQ(askProbe(image, "Document.name", 6).result, -1);
    // "design" needs 6 characters and a terminator, so 7 bytes are the smallest buffer that gets
    // an answer.
    EXPECT_EQ(askProbe(image, "Document.name", 7).answer, "design");
    EXPECT_EQ(askProbe(image, "Document.width", 0).result, -1);
    EXPECT_TRUE(handler.reports.empty());
}

TEST_F(ProbeImageTest, MissingFileIsReportedAndAnswersNothingAtAll)
{
    const std::string missing = path("gone.tif");
    NRImage image;
    image.SetFileName(NPath(missing));
    EXPECT_EQ(image.GetImage(nullptr), nullptr);
    // Stops the test here if there is no report, because the next lines read element 0.
    ASSERT_EQ(handler.reports.size(), 1u);
    // rfind with position 0 can match just at the start, so this tests for the prefix "128 ". The
    // report must also name the file that could not be opened.
    EXPECT_EQ(handler.reports[0].rfind("128 ", 0), 0u) << handler.reports[0];
    EXPECT_NE(handler.reports[0].find(missing), std::string::npos) << handler.reports[0];
    // Emptied before the query and again after it, so reports caused by the query do not mix with
    // the one checked above.
    handler.reports.clear();
    // No image: not even Source.URL is answered.
    EXPECT_EQ(askProbe(image, "Source.URL").result, -1);
    handler.reports.clear();
    EXPECT_FALSE(image.IsOpen());
    // Kill on a source that has no image open answers 1.
    EXPECT_EQ(image.Kill(), 1);
}

TEST_F(ProbeImageTest, GarbageAndTruncatedFilesFailQuietly)
{
    const std::string good = path("good.tif");
    saveImage(patternImage(64, 64, 3, 72), good, "tiffsave", nullptr);
    const std::string bytes = fileBytes(good);
    // Sixteen bytes keep the 8-byte TIFF header and lose nearly all that follows. The second file
    // lacks the TIFF signature altogether, and the third has nothing to read.
    writeFile(path("cut.tif"), bytes.substr(0, 16));
    writeFile(path("junk.tif"), std::string(300, '\x5a'));
    writeFile(path("empty.tif"), "");
    // The libvips error buffer is global to the process. Clearing it first makes sure that text
    // found in it after the loop comes from these files.
    vips_error_clear();
    for (const char* n : {"cut.tif", "junk.tif", "empty.tif"}) {
        NRImageTIFF tiff;
        tiff.SetFileName(NPath(path(n)));
        // Unlike a missing file, a file that exists but cannot be decoded gives no image without a
        // report to the handler.
        EXPECT_EQ(tiff.GetImage(nullptr), nullptr) << n;
        EXPECT_FALSE(tiff.IsOpen()) << n;
        NRImage any;
        any.SetFileName(NPath(path(n)));
        EXPECT_EQ(any.GetImage(nullptr), nullptr) << n;
    }
    // Nothing of these failures stays behind for the next report.
    EXPECT_STREQ(vips_error_buffer(), "");
    vips_error_clear();
    EXPECT_TRUE(handler.reports.empty()) << handler.reports.front();
}

// Checks the defaults that the blank-image constructor fills in. Its arguments are space, width,
// height, bands, horizontal and vertical resolution, depth and a last pointer that is null here.
TEST_F(ProbeImageTest, BlankImagesBySpace)
{
    struct Case
    {
        int space, bands, depth;
        int wantBands;
        VipsBandFormat format;
    };
    // With 0 bands the count comes from the space code: 3 for code 6, 4 for code 4, 5 for code 14
    // and 8 for code 17. A count that is given is kept, as in the second row, where code 6 gets 4
    // bands. Depth 16 changes the sample format to USHORT.
    const Case cases[] = {
        {6, 0, 8, 3, VIPS_FORMAT_UCHAR},   {6, 4, 8, 4, VIPS_FORMAT_UCHAR},
        {4, 0, 8, 4, VIPS_FORMAT_UCHAR},   {4, 0, 16, 4, VIPS_FORMAT_USHORT},
        {1, 1, 8, 1, VIPS_FORMAT_UCHAR},   {14, 0, 8, 5, VIPS_FORMAT_UCHAR},
        {17, 0, 8, 8, VIPS_FORMAT_UCHAR},  {0, 2, 8, 2, VIPS_FORMAT_UCHAR},
    };
    for (const Case& c : cases) {
        NRImage blank(c.space, 30, 20, c.bands, 0, 150, c.depth, nullptr);
        ASSERT_TRUE(blank.IsOpen()) << c.space;
        QorVImage* image = blank.GetImage(nullptr);
        ASSERT_NE(image, nullptr) << c.space;
        EXPECT_EQ(image->Xsize(), 30) << c.space;
        EXPECT_EQ(image->Ysize(), 20) << c.space;
        EXPECT_EQ(image->Bands(), c.wantBands) << c.space;
        EXPECT_EQ(int(image->BandFmt()), int(c.format)) << c.space;
        // libvips keeps resolution in pixels per millimetre. The horizontal value passed is 0 and
        // becomes 72 dpi, or 2.835 per mm. The vertical 150 dpi is kept and becomes 5.906.
        EXPECT_NEAR(image->Xres(), 72 / 25.4, 1e-6) << c.space;
        EXPECT_NEAR(image->Yres(), 150 / 25.4, 1e-6) << c.space;
        EXPECT_EQ(askProbe(blank, "Document.width").answer, "30pixels") << c.space;
    }
    {
        // White RGB: every sample at its top value.
        NRImage rgb(6, 4, 3, 0, 0, 0, 8, nullptr);
        std::vector<unsigned char> px = pixelsOf(*rgb.GetImage(nullptr));
        // 4 x 3 pixels with 3 bands are 36 samples, all 255.
        EXPECT_EQ(px, std::vector<unsigned char>(4 * 3 * 3, 255));
    }
    // Codes without a white image: an image object without pixels that counts as open.
    for (int space : {2, 5, 10, 13, 18, -1}) {
        NRImage none(space, 30, 20, 0, 0, 0, 8, nullptr);
        EXPECT_TRUE(none.IsOpen()) << space;
        EXPECT_NE(none.GetImage(nullptr), nullptr) << space;
    }
    EXPECT_TRUE(handler.reports.empty()) << handler.reports.front();
}

TEST_F(ProbeImageTest, BlankImagesOfImpossibleSizesAreReportedNotCrashed)
{
    // Zero, a negative width, and the smallest int, whose negation does not fit into an int and so
    // defeats a check that simply flips the sign.
    const int sizes[][2] = {{0, 10}, {-5, 10}, {10, INT_MIN}};
    for (const auto& s : sizes) {
        NRImage blank(6, s[0], s[1], 0, 0, 0, 8, nullptr);
        QorVImage* image = blank.GetImage(nullptr);
        // An image object may exist after a failure. What must not happen is that it counts as
        // valid, so the pointer alone is not tested.
        if (image && image->isValid()) {
            ADD_FAILURE() << "a " << s[0] << " x " << s[1] << " image was made";
        }
    }
    // At least one report has to be there, otherwise the loop over the reports would pass without
    // checking anything.
    EXPECT_FALSE(handler.reports.empty());
    for (const std::string& r : handler.reports)
        EXPECT_EQ(r.rfind("120 ", 0), 0u) << r;
    handler.reports.clear();
}

TEST_F(ProbeImageTest, TiffPagesChecksumAndPagesPastTheEnd)
{
    const std::string file = path("sample");
    // A 256 pixel pyramid whose second page is the half-size level of 128 pixels. The file name
    // has no extension, so opening it cannot depend on one.
    saveImage(patternImage(256, 256, 1, 72, VIPS_INTERPRETATION_B_W), file, "tiffsave",
              "pyramid", TRUE, "tile", TRUE, "tile_width", 64, "tile_height", 64, nullptr);
    NRImageTIFF tiff;
    tiff.SetFileName(NPath(file));
    // The checksum covers the name and the page text of the moment: "0".
    EXPECT_EQ(tiff.Checksum(), probeCrcOf(file + "0"));
    ASSERT_NE(tiff.GetImage(nullptr), nullptr);
    EXPECT_EQ(tiff.GetImage(nullptr)->Xsize(), 256);

    tiff.SetPage(1);
    // Changing the page closes the image. The next GetImage loads the page now set, and the width
    // of 128 proves it is not the old one.
    EXPECT_FALSE(tiff.IsOpen());
    ASSERT_NE(tiff.GetImage(nullptr), nullptr);
    EXPECT_EQ(tiff.GetImage(nullptr)->Xsize(), 128);
    EXPECT_EQ(tiff.Checksum(), probeCrcOf(file + "0")); // SetPage does not sum again

    // A page beyond the last level and a negative one both yield no image, and the check at the
    // end shows that neither is reported.
    tiff.SetPage(50);
    EXPECT_EQ(tiff.GetImage(nullptr), nullptr);
    tiff.SetPage(-1);
    EXPECT_EQ(tiff.GetImage(nullptr), nullptr);
    EXPECT_TRUE(handler.reports.empty()) << handler.reports.front();
}

// Walks GetPyramid through a file with five levels and checks both its result and the page it
// leaves set, then does the same with a file that has no levels.
TEST_F(ProbeImageTest, PyramidLevels)
{
    const std::string file = path("pyr.tif");
    saveImage(patternImage(1024, 1024, 1, 72, VIPS_INTERPRETATION_B_W), file, "tiffsave",
              "pyramid", TRUE, "tile", TRUE, "tile_width", 64, "tile_height", 64, nullptr);
    NRImageTIFF tiff;
    tiff.SetFileName(NPath(file));
    ASSERT_NE(tiff.IsPyramid(), 0);
    struct Case
    {
        double scale;
        int result;
        int page;
    };
    // Levels 1024, 512, 256, 128, 64.
    const Case cases[] = {
        {2.0, 0, 0}, {1.0, 0, 0}, {0.5, 0, 1}, {0.3, 0, 1}, {0.25, 0, 2}, {0.2, 0, 2},
        {0.0001, -1, 4},
    };
    for (const Case& c : cases) {
        // Going over page 3 makes the step back to 0 a real change of page, even if the case
        // before ended on page 0.
        tiff.SetPage(3);
        tiff.SetPage(0);
        EXPECT_EQ(tiff.GetPyramid(c.scale, c.scale), c.result) << c.scale;
        EXPECT_EQ(tiff.GetPage(), c.page) << c.scale;
        ASSERT_NE(tiff.GetImage(nullptr), nullptr) << c.scale;
        // Each level halves the one before, so page 2 is 1024 >> 2 = 256 pixels wide.
        EXPECT_EQ(tiff.GetImage(nullptr)->Xsize(), 1024 >> c.page) << c.scale;
    }
    // Enlargement keeps whatever page was set.
    tiff.SetPage(2);
    EXPECT_EQ(tiff.GetPyramid(4, 4), 0);
    EXPECT_EQ(tiff.GetPage(), 2);

    const std::string flat = path("flat.tif");
    saveImage(patternImage(64, 64, 1, 72), flat, "tiffsave", nullptr);
    NRImageTIFF plain;
    plain.SetFileName(NPath(flat));
    // A file without levels answers -1 and its page stays at 0.
    EXPECT_EQ(plain.GetPyramid(0.5, 0.5), -1);
    EXPECT_EQ(plain.GetPage(), 0);
    EXPECT_TRUE(handler.reports.empty()) << handler.reports.front();
}

namespace
{

// The 64-byte header of a small file of the image library's own format, and where its size
// fields are: byte order taken from the width the test wrote.
struct VHeader
{
    std::string bytes;
    bool bigEndian = false;

    // Writes a 32-bit field in the byte order of the file. The value 7 becomes 00 00 00 07 in a
    // big-endian header and 07 00 00 00 in a little-endian one. The caller must keep offset + 3
    // inside the 64 bytes.
    void SetInt(size_t offset, int32_t value)
    {
        uint32_t v = uint32_t(value);
        for (int i = 0; i < 4; ++i) {
            const int shift = bigEndian ? 24 - 8 * i : 8 * i;
            bytes[offset + i] = char((v >> shift) & 0xFF);
        }
    }
    int64_t Expected() const
    {
        return NRImageV::ExpectedFileSize(reinterpret_cast<const unsigned char*>(bytes.data()),
                                          bytes.size());
    }
};

// Takes the first 64 bytes and finds the byte order from the width field at offset 4. Its low byte
// comes first in a little-endian file. The width given must be the true one and lie between 1 and
// 255, since a single byte is compared with it.
VHeader headerOf(const std::string& file, int width)
{
    VHeader h;
    h.bytes = fileBytes(file).substr(0, 64);
    h.bigEndian = !(uint8_t(h.bytes[4]) == width && h.bytes[5] == 0);
    return h;
}

} // namespace

TEST_F(ProbeImageTest, OwnFormatHeadersOfHostileSizes)
{
    const std::string file = path("small.v");
    saveImage(patternImage(7, 5, 3, 72), file, "vipssave", nullptr);
    VHeader h = headerOf(file, 7);
    // 64 header bytes and 7 * 5 * 3 = 105 samples of one byte make 169. This also proves that the
    // unchanged header is read correctly before the bad ones are tried.
    EXPECT_EQ(h.Expected(), 64 + 7 * 5 * 3);
    EXPECT_EQ(NRImageV::ExpectedFileSize(nullptr, 64), -1);
    // One byte less than a full header is refused, like the null pointer above.
    EXPECT_EQ(NRImageV::ExpectedFileSize(reinterpret_cast<const unsigned char*>(h.bytes.data()),
                                         63),
              -1);

    // Sizes the library refuses, and sizes whose product leaves 64 bits.
    struct Case
    {
        int32_t width, height, bands, format;
    };
    // The first four rows each spoil one field. In the last two each field is positive but the
    // product is too large: 10000000 cubed is 10^21, while a signed 64-bit integer ends near 9.2 *
    // 10^18.
    const Case cases[] = {
        {-7, 5, 3, 0},       {7, 0, 3, 0},           {7, 5, -3, 0},
        {7, 5, 3, 99},       {INT_MAX, INT_MAX, INT_MAX, 9},
        {10000000, 10000000, 10000000, 9},
    };
    for (const Case& c : cases) {
        // Every case starts from a fresh copy of the good header, so changes do not add up.
        VHeader bad = h;
        bad.SetInt(4, c.width);
        bad.SetInt(8, c.height);
        bad.SetInt(12, c.bands);
        bad.SetInt(20, c.format);
        const int64_t expected = bad.Expected();
        // Either the header is refused or the size is larger than the header itself. A product
        // that wrapped round to a negative or tiny number would fail here.
        EXPECT_TRUE(expected == -1 || expected > 64) << c.width << " " << expected;

        // Such a header on a short file never opens.
        const std::string name = path("bad.v");
        // 105 zero bytes give the file the length that fits the original 7 x 5 x 3 header, so the
        // changed fields are all that is wrong with it.
        writeFile(name, bad.bytes + std::string(105, '\0'));
        NRImageV v;
        v.SetFileName(NPath(name));
        EXPECT_EQ(v.GetImage(nullptr), nullptr) << c.width;
    }
    EXPECT_TRUE(handler.reports.empty()) << handler.reports.front();
}

TEST_F(ProbeImageTest, OwnFormatFileGrowsUntilComplete)
{
    const std::string file = path("grow.v");
    saveImage(patternImage(40, 30, 3, 72), file, "vipssave", nullptr);
    const std::string whole = fileBytes(file);
    // One byte short of the pixel data: 64 + 3600 - 1 = 3663 bytes.
    writeFile(file, whole.substr(0, 64 + 40 * 30 * 3 - 1));
    NRImageV v;
    v.SetFileName(NPath(file));
    EXPECT_EQ(v.GetImage(nullptr), nullptr);
    // The same source object is asked again without a new SetFileName. A failed load must
    // therefore not be remembered, and the file has to be looked at afresh.
    writeFile(file, whole);
    ASSERT_NE(v.GetImage(nullptr), nullptr);
    EXPECT_EQ(pixelsOf(*v.GetImage(nullptr)), pixelsOf(patternImage(40, 30, 3, 72)));
    EXPECT_TRUE(handler.reports.empty()) << handler.reports.front();
}

// ---------------------------------------------------------------------------------------------
// Host-delivered images

namespace
{

// Replies for probeProvider and a log of what it was asked. Sources receive a bare pointer to it,
// so a script must outlive each source that uses it.
struct ProviderScript
{
    int width = 200, height = 150, bands = 3, bits = 8, space = VIPS_INTERPRETATION_RGB;
    double resX = 300, resY = 300;
    // Results returned for the header question and for each tile. They are separate so that a test
    // can let the image open and fail later, when pixels are read.
    int headerResult = 0;
    int tileResult = 0;
    // One entry per tile request, as top, left, bottom, right. rows gets its entry in the same
    // call, so equal indexes in both belong together.
    std::vector<std::vector<int32_t>> rects;
    std::vector<unsigned long> rows;
    int headers = 0;
};

// Plays the host's part. Without a pixel buffer the call is the header question and fills in size,
// format and resolution. With one it asks for the pixels of a rectangle. user is the
// ProviderScript.
int probeProvider(int* w, int* h, int* b, int* bits, int* space, double* rx, double* ry,
                  void* pixels, void* rect, unsigned long rowSamples, void* user)
{
    auto* s = static_cast<ProviderScript*>(user);
    if (!pixels) {
        ++s->headers;
        *w = s->width;
        *h = s->height;
        *b = s->bands;
        *bits = s->bits;
        *space = s->space;
        *rx = s->resX;
        *ry = s->resY;
        // The fields are filled in even when a failure is returned, so a source that refuses this
        // header does so because of the result and not because of missing values.
        return s->headerResult;
    }
    // The order is top, left, bottom, right, with bottom and right just outside the tile, as the
    // loops below use them.
    const auto* r = static_cast<const int32_t*>(rect);
    s->rects.push_back({r[0], r[1], r[2], r[3]});
    s->rows.push_back(rowSamples);
    // Samples are single bytes, packed by band, column and row with no gap between rows. The value
    // depends on the position in the whole image: x 10, y 2, band 1 gives 10 + 6 + 50 = 66.
    // Wrongly placed tiles would therefore differ from patternImage.
    auto* out = static_cast<unsigned char*>(pixels);
    for (int y = r[0]; y < r[2]; ++y)
        for (int x = r[1]; x < r[3]; ++x)
            for (int k = 0; k < s->bands; ++k)
                *out++ = static_cast<unsigned char>((x + 3 * y + 50 * k) & 0xFF);
    return s->tileResult;
}

// Needed for its address, which must differ from that of probeProvider. It refuses every request.
int probeOtherProvider(int*, int*, int*, int*, int*, double*, double*, void*, void*, unsigned long,
                       void*)
{
    return -1;
}

} // namespace

TEST_F(ProbeImageTest, CallbackChecksumFollowsProviderAndData)
{
    // Two scripts with equal contents. Since the checksums of their sources must differ, it is the
    // address of the data that counts and not what it holds.
    ProviderScript a, b;
    NRImageCallback one, two, three;
    one.SetProvider(&probeProvider, &a);
    two.SetProvider(&probeProvider, &b);
    three.SetProvider(&probeOtherProvider, &a);
    // The text the checksum is taken from: the function's address and the data's address in
    // decimal, written together without a separator.
    const auto text = [](const void* f, const void* d) {
        return std::to_string(reinterpret_cast<uintptr_t>(f)) +
               std::to_string(reinterpret_cast<uintptr_t>(d));
    };
    EXPECT_EQ(one.Checksum(), probeCrcOf(text(reinterpret_cast<void*>(&probeProvider), &a)));
    EXPECT_NE(one.Checksum(), two.Checksum());
    EXPECT_NE(one.Checksum(), three.Checksum());
    // The file name takes no part.
    one.SetFileName(NPath("/elsewhere/x.tif"));
    EXPECT_EQ(one.Checksum(), probeCrcOf(text(reinterpret_cast<void*>(&probeProvider), &a)));
}

TEST_F(ProbeImageTest, CallbackImageTilesAndRefusedHeaders)
{
    ProviderScript s;
    {
        NRImageCallback source;
        source.SetProvider(&probeProvider, &s);
        QorVImage* image = source.GetImage(nullptr);
        ASSERT_NE(image, nullptr);
        // Opening asks for the header once. It is counted before the pixels are read.
        EXPECT_EQ(s.headers, 1);
        EXPECT_EQ(image->Xsize(), 200);
        EXPECT_EQ(image->Ysize(), 150);
        EXPECT_EQ(image->Bands(), 3);
        EXPECT_NEAR(image->Xres(), 300 / 25.4, 1e-6);
        EXPECT_EQ(pixelsOf(*image), pixelsOf(patternImage(200, 150, 3, 300)));
        // Each requested rectangle is at most 128 pixels on a side and lies inside the image, so
        // tiles at the right and lower edge are cut to fit. The row length counts samples, not
        // pixels: 128 columns with 3 bands are 384.
        for (size_t i = 0; i < s.rects.size(); ++i) {
            const auto& r = s.rects[i];
            EXPECT_LE(r[2] - r[0], 128);
            EXPECT_LE(r[3] - r[1], 128);
            EXPECT_TRUE(r[0] >= 0 && r[1] >= 0 && r[2] <= 150 && r[3] <= 200);
            EXPECT_EQ(s.rows[i], static_cast<unsigned long>((r[3] - r[1]) * 3));
        }
        // Close keeps the image.
        EXPECT_EQ(source.Close(), 0);
        EXPECT_TRUE(source.IsOpen());
        EXPECT_EQ(askProbe(source, "Document.width").answer, "200pixels");
    }
    struct Case
    {
        int width, height, bands, bits, result;
    };
    // Each row has a single reason for refusal: width 0, negative width, no bands, 7 bits, a
    // failing header result, and a negative height of the largest size.
    const Case refused[] = {
        {0, 10, 3, 8, 0},  {-10, 10, 3, 8, 0}, {10, 10, 0, 8, 0},
        {10, 10, 3, 7, 0}, {10, 10, 3, 8, -3}, {10, INT_MIN, 3, 8, 0},
    };
    for (const Case& c : refused) {
        ProviderScript bad;
        bad.width = c.width;
        bad.height = c.height;
        bad.bands = c.bands;
        bad.bits = c.bits;
        bad.headerResult = c.result;
        NRImageCallback source;
        source.SetProvider(&probeProvider, &bad);
        EXPECT_EQ(source.GetImage(nullptr), nullptr)
            << c.width << "x" << c.height << "x" << c.bands << " bits " << c.bits;
        // A refused header must end the matter: the provider is not asked for any tile.
        EXPECT_TRUE(bad.rects.empty());
    }
    handler.reports.clear();
}

TEST_F(ProbeImageTest, CallbackMarkerFileGoesWithTheSource)
{
    ProviderScript s;
    // Finds marker files in the temporary folder by name and exact contents. The length 5 takes in
    // the zero after the four letters, so a file with just the letters would not count.
    const auto markers = [] {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(NPath::Temp().ToString()))
            if (entry.path().filename().string().find("callback") != std::string::npos &&
                fileBytes(entry.path().string()) == std::string("CBCK", 5))
                found.push_back(entry.path().string());
        return found;
    };
    // The folder is shared and may already hold such files, so the test compares numbers before
    // and after instead of expecting none.
    const size_t before = markers().size();
    {
        NRImageCallback source;
        source.SetProvider(&probeProvider, &s);
        ASSERT_NE(source.GetImage(nullptr), nullptr);
        EXPECT_EQ(markers().size(), before + 1);
    }
    EXPECT_EQ(markers().size(), before);
    // A copy carries the provider and opens on its own.
    NRImageCallback a, b;
    a.SetProvider(&probeProvider, &s);
    ASSERT_NE(a.GetImage(nullptr), nullptr);
    b = a;
    // Assignment copies the function and its data but not the open image. b is closed until its
    // own GetImage asks the provider again.
    EXPECT_EQ(b.GetProviderFunction(), &probeProvider);
    EXPECT_EQ(b.GetProviderData(), &s);
    EXPECT_FALSE(b.IsOpen());
    ASSERT_NE(b.GetImage(nullptr), nullptr);
    EXPECT_EQ(b.GetImage(nullptr)->Xsize(), 200);
    EXPECT_TRUE(handler.reports.empty()) << handler.reports.front();
}

// ---------------------------------------------------------------------------------------------
// PDF option text

namespace
{

// Splits the option text, which is the page index, a comma and the Base64 settings. Without a
// comma the result is empty and index is left as it was.
std::string settingsOf(const NString& options, std::string* index = nullptr)
{
    const std::string text = options.Data(4);
    const size_t comma = text.find(',');
    if (comma == std::string::npos)
        return "";
    if (index)
        *index = text.substr(0, comma);
    return decode64(text.substr(comma + 1));
}

// Parses the job and passes BuildOptions' answer on. A parse failure is recorded but does not stop
// the helper, and options comes back as BuildOptions left it.
bool build(const std::string& job, const char* id, double rx, double ry, NString& options)
{
    NXML xml;
    EXPECT_TRUE(xml.SetAsString(job)) << job;
    return NRImagePDF::BuildOptions(xml, NString(id), rx, ry, options);
}

} // namespace

TEST(ProbePdfTest, OptionTextOfOneObject)
{
    const std::string job =
        "<Job><Layout><Page><Objects>"
        "<Object Id=\"1\" SourceID=\"7\" index=\"3\" resolution=\"300\" antialiasing=\"Yes\"/>"
        "</Objects></Page></Layout></Job>";
    NString options;
    ASSERT_TRUE(build(job, "7", 72, 72, options));
    const std::string raw = options.Data(4);
    std::string index;
    const std::string doc = settingsOf(options, &index);
    EXPECT_EQ(index, "3");
    ASSERT_FALSE(doc.empty());
    // The terminating zero is part of the encoded settings. The line below goes through c_str() to
    // drop it before tags are compared.
    EXPECT_EQ(doc.back(), '\0');
    const std::string flat = withoutSpaceBetweenTags(std::string(doc.c_str()));
    // The object's own resolution of 300 wins over the output's 72, and "Yes" is read as true. The
    // object has no overprint attribute, which gives false.
    const std::string want = "<RenderPdfSettings><dpi>300</dpi><Colorspace>RGB</Colorspace>"
                             "<BitsPerComponent>8</BitsPerComponent>"
                             "<Antialiasing>true</Antialiasing><Overprint>false</Overprint>"
                             "<MaxBandMemory>2</MaxBandMemory></RenderPdfSettings>";
    EXPECT_NE(flat.find(want), std::string::npos) << flat;
    // Base64 lines of at most 76 characters.
    size_t line = 0;
    // Counts characters since the last line break. Either kind of break sets the counter back to
    // 0, so both line ending styles pass.
    for (char c : raw.substr(raw.find(',') + 1)) {
        line = (c == '\n' || c == '\r') ? 0 : line + 1;
        EXPECT_LE(line, 76u);
    }
}

TEST(ProbePdfTest, SettingsFromAttributesAndOutput)
{
    struct Case
    {
        const char* attributes;
        double rx, ry;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // Without a usable resolution the smaller output value counts: 200 and 150 give 150. A
    // shaderppi of 0 leaves the element out altogether. "ENABLED" and "y" mean true, while "2" and
    // "no" mean false.
    const Case cases[] = {
        {"", 200, 150, {"<dpi>150</dpi>"}, {"ShaderPPI", "ShaderConvergence"}},
        {"resolution=\"0\"", 150.5, 300, {"<dpi>150.5</dpi>"}, {}},
        {"resolution=\"72.5\"", 300, 300, {"<dpi>72.5</dpi>"}, {}},
        {"shaderppi=\"0\" shaderconvergence=\"1.5\"", 72, 72,
         {"<ShaderConvergence>1.5</ShaderConvergence>"}, {"ShaderPPI"}},
        {"shaderppi=\"1.5\"", 72, 72, {"<ShaderPPI>1.5</ShaderPPI>"}, {}},
        {"antialiasing=\"ENABLED\" overprint=\"y\"", 72, 72,
         {"<Antialiasing>true</Antialiasing>", "<Overprint>true</Overprint>"}, {}},
        {"antialiasing=\"2\" overprint=\"no\"", 72, 72,
         {"<Antialiasing>false</Antialiasing>", "<Overprint>false</Overprint>"}, {}},
        {"index=\" 2 \"", 72, 72, {}, {}},
    };
    for (const Case& c : cases) {
        const std::string job = std::string("<Job><Layout><Page><Objects><Object SourceID=\"4\" ") +
                                c.attributes + "/></Objects></Page></Layout></Job>";
        NString options;
        ASSERT_TRUE(build(job, "4", c.rx, c.ry, options)) << c.attributes;
        std::string index;
        const std::string doc = settingsOf(options, &index);
        for (const std::string& p : c.present)
            EXPECT_NE(doc.find(p), std::string::npos) << c.attributes << "\n" << doc;
        for (const std::string& a : c.absent)
            EXPECT_EQ(doc.find(a), std::string::npos) << c.attributes << "\n" << doc;
        // A missing index is written as "0". One that is present is copied as it stands, so " 2 "
        // keeps its blanks.
        EXPECT_EQ(index, std::string(c.attributes).find("index") == std::string::npos ? "0"
                                                                                       : " 2 ");
    }
}

// Settings found under the job's Output are copied into the document, and their special characters
// must be escaped again on the way.
TEST(ProbePdfTest, CopiedOutputSettingsStayWellFormed)
{
    const std::string job =
        "<Job><Layout><Page><Objects><Object SourceID=\"4\"/></Objects></Page></Layout>"
        "<Output><RenderPdfSettings>"
        "<Vector mode=\"a&amp;b &lt;c&gt; &quot;q&quot;\">x &amp; y &lt; z</Vector>"
        "<MaxBandMemory>64</MaxBandMemory>"
        "</RenderPdfSettings></Output></Job>";
    NString options;
    ASSERT_TRUE(build(job, "4", 72, 72, options));
    const std::string doc = settingsOf(options);
    // Parsing the result is the real test of the escaping: a bare '&' or '<' taken over from the
    // attribute or the text would make it fail.
    NXML parsed;
    EXPECT_TRUE(parsed.SetAsString(std::string(doc.c_str()))) << doc;
    const size_t fixed = doc.find("<MaxBandMemory>2</MaxBandMemory>");
    const size_t copied = doc.find("<MaxBandMemory>64</MaxBandMemory>");
    EXPECT_NE(fixed, std::string::npos) << doc;
    EXPECT_NE(copied, std::string::npos) << doc;
    // Both values stay in the document, with the fixed one of 2 ahead of the copied 64.
    EXPECT_LT(fixed, copied);
}

TEST(ProbePdfTest, ObjectChoiceAndMisses)
{
    const std::string job =
        "<Job><Layout>"
        "<Page><Objects><Object/><Object SourceID=\"9\" index=\"1\"/></Objects></Page>"
        "<Page><Objects><Object SourceID=\"4\" index=\"5\"/><Object SourceID=\"4\" "
        "index=\"6\"/></Objects></Page>"
        "<Other><Objects><Object SourceID=\"4\" index=\"8\"/></Objects></Other>"
        "</Layout></Job>";
    NString options("keep");
    ASSERT_TRUE(build(job, "4", 72, 72, options));
    // Of the objects with SourceID 4 the last one on a page is used, so the index is 6 and not 5.
    // The 8 stands under a Layout child that is not a Page and is not considered. Objects without
    // a SourceID or with another one are passed over.
    EXPECT_EQ(options.Data(4).substr(0, 2), "6,");
    NString untouched("keep");
    EXPECT_FALSE(build(job, "12", 72, 72, untouched));
    // A miss returns false and leaves the caller's text alone. The same holds below for a job that
    // has no Layout.
    EXPECT_EQ(untouched.Data(4), "keep");
    NString empty("keep");
    EXPECT_FALSE(build("<Job/>", "4", 72, 72, empty));
    EXPECT_EQ(empty.Data(4), "keep");
}

TEST(ProbePdfTest, SetDataNeedsTheJobAboveAndSumsAgain)
{
    const std::string text = "<Job><Layout><Page><Objects><Object SourceID=\"4\" index=\"2\"/>"
                             "</Objects></Page></Layout></Job>";
    NXML xml;
    ASSERT_TRUE(xml.SetAsString(text));
    NString id("4");

    NRImagePDF orphan;
    orphan.SetFileName(NPath("/x/doc.pdf"));
    // Without a parent there is no job to ask for output resolutions, so no option text is set.
    // The later call with a null document must simply return.
    orphan.SetData(&xml, id);
    EXPECT_TRUE(orphan.GetExtraData().Data(4).empty());
    orphan.SetData(nullptr, id);

    ProbeJob job;
    job.resX = 200;
    job.resY = 100;
    auto* pdf = job.Add("4", new NRImagePDF);
    // The parent has to be set before SetData, because that is when the resolutions are read
    // through it. The source stays the property of the job's cache.
    pdf->SetParent(&job);
    pdf->SetFileName(NPath("/x/doc.pdf"));
    const uint32_t before = pdf->Checksum();
    pdf->SetData(&xml, id);
    const std::string options = pdf->GetExtraData().Data(4);
    ASSERT_EQ(options.substr(0, 2), "2,");
    // The object names no resolution, so the smaller of 200 and 100 is used.
    EXPECT_NE(settingsOf(NString(options)).find("<dpi>100</dpi>"), std::string::npos);
    EXPECT_NE(pdf->Checksum(), before);
    // SetData renews the checksum by itself. It covers the file name followed directly by the
    // option text, so a change in either gives another value.
    EXPECT_EQ(pdf->Checksum(), probeCrcOf("/x/doc.pdf" + options));

    NRImagePDF copy;
    copy = *pdf;
    // Assignment does not take over the option text. A copy needs its own SetData call.
    EXPECT_TRUE(copy.GetExtraData().Data(4).empty());
}

// ---------------------------------------------------------------------------------------------
// Coloration source

class ProbeColorationsTest : public testing::Test
{
protected:
    void SetUp() override { QorColorFake::Reset(); }
    void TearDown() override { QorColorFake::Reset(); }
};

TEST_F(ProbeColorationsTest, ChecksumFollowsTheEmbeddedText)
{
    QorColorFake::Set set;
    // Three colorations, with valid indexes 0 to 2. The index 3 tried further down is thus the
    // first one past the end.
    set.colorations = {{11, ""}, {12, ""}, {13, ""}};
    QorColorFake::streams["<XCM a='1'/>"] = set;
    QorColorFake::files["/d/file.xcm"] = set;

    NRColorations c;
    c.SetFileName(NPath("/d/file.xcm"));
    EXPECT_EQ(c.Checksum(), probeCrcOf("/d/file.xcm"));
    // Embedded text takes the place of the file: the set is loaded from the text at once and the
    // checksum covers the text. Passing null goes back to the file, reloads from it and sums the
    // file name again.
    ASSERT_EQ(c.SetData("<XCM a='1'/>"), 0);
    EXPECT_TRUE(c.IsEmbed());
    EXPECT_EQ(c.Checksum(), probeCrcOf("<XCM a='1'/>"));
    ASSERT_TRUE(c.IsOpen());
    ASSERT_EQ(c.SetData(nullptr), 0);
    EXPECT_FALSE(c.IsEmbed());
    EXPECT_TRUE(c.IsOpen());
    EXPECT_EQ(c.Checksum(), probeCrcOf("/d/file.xcm"));

    // Indexes without a coloration get no filter.
    for (int index : {-1, 3, INT_MAX})
        EXPECT_EQ(c.GetColorFilter(index, nullptr, 6, 8, 0, 1), nullptr) << index;
    // Refused indexes must not leave empty entries in the filter list either.
    EXPECT_TRUE(c.Filters().empty());
}

TEST_F(ProbeColorationsTest, NotificationsWithoutTextDoNoHarm)
{
    QorColorFake::Set set;
    set.colorations = {{11, "Y"}};
    QorColorFake::files["/d/file.xcm"] = set;
    NRColorations c;
    c.SetFileName(NPath("/d/file.xcm"));
    c.Notifications("UpdateColorations", nullptr, nullptr);
    // Two ways to have no text: no message at all, and a message whose text pointer is null. After
    // both the source is still tied to its file.
    TColorationsMessage empty{1, nullptr};
    c.Notifications("UpdateColorations", &empty, nullptr);
    EXPECT_FALSE(c.IsEmbed());
    EXPECT_EQ(c.Checksum(), probeCrcOf("/d/file.xcm"));
}

TEST_F(ProbeColorationsTest, QueriesFallThroughToTheFile)
{
    QorColorFake::Set set;
    set.colorations = {{11, ""}};
    set.data["Colorations.Coloration@0.Name"] = "Spring";
    QorColorFake::files["/d/spring.xcm"] = set;
    NRColorations c;
    c.SetFileName(NPath("/d/spring.xcm"));
    // Three stages are visible here: the coloration set answers keys it knows, Source.URL comes
    // from the file name, and a key known to neither gives -1.
    EXPECT_EQ(askProbe(c, "Colorations.Coloration@0.Name").answer, "Spring");
    EXPECT_EQ(askProbe(c, "Source.URL").answer, "spring");
    EXPECT_EQ(askProbe(c, "Colorations.Unknown").result, -1);

    // Nothing loads: the file query still answers.
    NRColorations missing;
    missing.SetFileName(NPath("/d/none.xcm"));
    EXPECT_EQ(missing.LoadColorations(), -2);
    // This differs from an image source, where a file that cannot be loaded leaves even Source.URL
    // without an answer.
    EXPECT_EQ(askProbe(missing, "Source.URL").answer, "none");
    EXPECT_EQ(askProbe(missing, "Colorations.Coloration@0.Name").result, -1);
}

// ---------------------------------------------------------------------------------------------
// The placed object's look-ups of its source

TEST(ProbePlacedObjectTest, SourceLookUpsByKind)
{
    ProbeJob job;
    auto* image = job.Add("5", new NRImageTIFF);
    image->SetFileName(NPath("/designs/rose.tif"));
    auto* callback = job.Add("6", new NRImageCallback);
    ProviderScript script;
    callback->SetProvider(&probeProvider, &script);
    auto* profile = job.Add("7", new NRUrl);
    profile->SetFileName(NPath("/profiles/press.icc"));
    auto* colorations = job.Add("8", new NRColorations);
    colorations->SetFileName(NPath("/d/c.xcm"));

    struct Case
    {
        const char* object;
        const char* url;
        bool provider;
        const char* profile;
    };
    // A path is given for the image file, and a provider for the callback source. A coloration
    // source or an unknown id yields neither. An object without an iccID uses the job's profile,
    // but an iccID that leads nowhere gives an empty path instead of falling back to it.
    const Case cases[] = {
        {"<Object Id=\"1\" SourceID=\"5\"/>", "/designs/rose.tif", false, "job.icc"},
        {"<Object Id=\"1\" SourceID=\"6\"/>", "", true, "job.icc"},
        {"<Object Id=\"1\" SourceID=\"8\"/>", "", false, "job.icc"},
        {"<Object Id=\"1\" SourceID=\"99\"/>", "", false, "job.icc"},
        {"<Object Id=\"1\"/>", "", false, "job.icc"},
        {"<Object Id=\"1\" SourceID=\"5\" iccID=\"7\"/>", "/designs/rose.tif", false,
         "/profiles/press.icc"},
        {"<Object Id=\"1\" iccID=\"99\"/>", "", false, ""},
    };
    for (const Case& c : cases) {
        NXML xml;
        ASSERT_TRUE(xml.SetAsString(c.object));
        NRipObject object(&xml, &job);
        // The working copy only: the full pass would load the (absent) files.
        object.NRipTransformable::Refactor(0, nullptr);
        // Confirms that the object has its working copy, without which the look-ups below would
        // have no attributes to read.
        ASSERT_FALSE(object.GetAsString(1, 0).empty()) << c.object;
        EXPECT_EQ(object.GetSourceUrl().ToString(), c.url) << c.object;
        EXPECT_EQ(object.GetSourceProvider() != nullptr, c.provider) << c.object;
        EXPECT_EQ(object.OutputProfileFilename().Data(4), c.profile) << c.object;
        object.RemoveObservers();
    }

    // Without a job above: nothing, and the iccID gives an empty path.
    NXML xml;
    ASSERT_TRUE(xml.SetAsString("<Object Id=\"1\" SourceID=\"5\" iccID=\"7\"/>"));
    NRipObject orphan(&xml, nullptr);
    orphan.NRipTransformable::Refactor(0, nullptr);
    EXPECT_TRUE(orphan.GetSourceUrl().ToString().empty());
    EXPECT_EQ(orphan.GetSourceProvider(), nullptr);
    EXPECT_TRUE(orphan.OutputProfileFilename().Data(4).empty());
}

// ---------------------------------------------------------------------------------------------
// Hostile numbers

TEST_F(ProbeImageTest, PyramidScalesOutsideTheUsualRange)
{
    const std::string file = path("pyr.tif");
    saveImage(patternImage(512, 512, 1, 72, VIPS_INTERPRETATION_B_W), file, "tiffsave",
              "pyramid", TRUE, "tile", TRUE, "tile_width", 64, "tile_height", 64, nullptr);
    NRImageTIFF tiff;
    tiff.SetFileName(NPath(file));
    ASSERT_NE(tiff.IsPyramid(), 0);
    // Scales far above 1 enlarge: the page is kept.
    for (double scale : {1e12, 1e300, HUGE_VAL}) {
        tiff.SetPage(0);
        EXPECT_EQ(tiff.GetPyramid(scale, scale), 0) << scale;
        EXPECT_EQ(tiff.GetPage(), 0) << scale;
    }
    // Whatever a NaN or a negative scale chooses, the source stays usable.
    for (double scale : {std::nan(""), -1.0, 0.0}) {
        tiff.SetPage(0);
        tiff.GetPyramid(scale, scale);
        EXPECT_GE(tiff.GetPage(), 0) << scale;
        EXPECT_NE(tiff.GetImage(nullptr), nullptr) << scale;
    }
    EXPECT_TRUE(handler.reports.empty()) << handler.reports.front();
}

TEST_F(ProbeImageTest, QueriesWithOddNumbersAndUnits)
{
    const std::string file = path("zero.v");
    // Saved with a resolution of 0, so queries that convert pixels to lengths meet a zero divisor.
    saveImage(patternImage(100, 50, 1, 0, VIPS_INTERPRETATION_B_W), file, "vipssave", nullptr);
    NRImage image;
    image.SetFileName(NPath(file));
    ASSERT_NE(image.GetImage(nullptr), nullptr);
    EXPECT_EQ(askProbe(image, "Document.channel@-3.index").answer, "-3");
    // Twenty digits are beyond the range of 64 bits. An answer is required, but its value is not
    // fixed here.
    const Asked big = askProbe(image, "Document.channel@99999999999999999999.index");
    EXPECT_EQ(big.result, 0);
    // Keys and units that make no sense answer or refuse, without harm.
    const std::string longKey = "Document." + std::string(100000, 'w');
    // Covers units that divide by the zero resolution, unknown units, a '%' that would matter if
    // it were used as a print format, empty parts and a key of 100009 characters. Both results are
    // accepted.
    for (const std::string& key :
         {std::string("Document.width.mm"), std::string("Document.resX.ppc"),
          std::string("Document.width.furlong"), std::string("Document.width.%"),
          std::string("Document.width.rep"), std::string("Document.width.."),
          std::string("Document.@"), std::string("Document.channel@.index"), longKey}) {
        Asked a = askProbe(image, key.c_str());
        EXPECT_TRUE(a.result == 0 || a.result == -1) << key;
    }
    EXPECT_TRUE(handler.reports.empty()) << handler.reports.front();
}

TEST_F(ProbeImageTest, FailedCallbackLoadsLeaveNoMarkerFiles)
{
    // Counts by name alone, without looking at the contents, so a marker left empty or half
    // written is found too.
    const auto markers = [] {
        size_t found = 0;
        for (const auto& entry : std::filesystem::directory_iterator(NPath::Temp().ToString()))
            if (entry.path().filename().string().find("callback") != std::string::npos)
                ++found;
        return found;
    };
    const size_t before = markers();
    ProviderScript bad;
    bad.headerResult = -1;
    {
        NRImageCallback source;
        source.SetProvider(&probeProvider, &bad);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(source.GetImage(nullptr), nullptr);
        // Three failed loads may leave one marker at most while the source lives. None may be left
        // once it is destroyed.
        EXPECT_LE(markers(), before + 1);
    }
    EXPECT_EQ(markers(), before);
    handler.reports.clear();
}

TEST_F(ProbeImageTest, LoadingTwiceLeaksNothing)
{
    const std::string file = path("twice.tif");
    saveImage(patternImage(16, 16, 3, 72), file, "tiffsave", nullptr);
    NRImage image;
    image.SetFileName(NPath(file));
    EXPECT_EQ(image.Load(nullptr), 0);
    // The result of the second load is left open. What counts is that the source is still open
    // afterwards and its image can be used.
    image.Load(nullptr);
    EXPECT_TRUE(image.IsOpen());
    EXPECT_EQ(image.GetImage(nullptr)->Xsize(), 16);
}

TEST_F(ProbeImageTest, HugeBlankImageStaysLazy)
{
    // With 3 bands this would be 120 GB of samples, so creating it must not allocate or compute
    // the pixels. The width of 200000 at 300 dpi is 666.67 inches.
    NRImage blank(6, 200000, 200000, 0, 300, 300, 8, nullptr);
    QorVImage* image = blank.GetImage(nullptr);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Xsize(), 200000);
    EXPECT_EQ(askProbe(blank, "Document.width.in").answer, "666.67in");
    EXPECT_TRUE(handler.reports.empty()) << handler.reports.front();
}

TEST(ProbePdfTest, OddResolutionsAndIdentifiers)
{
    struct Case
    {
        const char* resolution;
        const char* dpi;
    };
    // Only 0 or no number means the default.
    const Case cases[] = {
        {"abc", "<dpi>72</dpi>"},
        {"1,5", "<dpi>72</dpi>"},
        {"1e400", nullptr},
        {"nan", nullptr},
    };
    for (const Case& c : cases) {
        const std::string job = std::string("<Job><Layout><Page><Objects><Object SourceID=\"Ab\" "
                                            "resolution=\"") +
                                c.resolution + "\"/></Objects></Page></Layout></Job>";
        NString options;
        // The job says "Ab" and the call "aB", so identifiers must match without regard to case.
        ASSERT_TRUE(build(job, "aB", 72, 96, options)) << c.resolution;
        const std::string doc = settingsOf(options);
        if (c.dpi) {
            EXPECT_NE(doc.find(c.dpi), std::string::npos) << c.resolution << "\n" << doc;
        }
        NXML parsed;
        EXPECT_TRUE(parsed.SetAsString(std::string(doc.c_str()))) << doc;
    }
}

TEST_F(ProbeImageTest, CutFilesOfEachKindNeverCrash)
{
    const QorVImage pattern = patternImage(150, 90, 3, 72, VIPS_INTERPRETATION_RGB);
    struct Kind
    {
        const char* name;
        const char* saver;
        bool psd;
    };
    const Kind kinds[] = {
        {"k.psd", "qorpsdsave", true},
        {"k.jpg", "jpegsave", false},
        {"k.png", "pngsave", false},
        {"k.tif", "tiffsave", false},
    };
    for (const Kind& k : kinds) {
        const std::string whole = path(k.name);
        saveImage(pattern, whole, k.saver, nullptr);
        {
            NRImage plain;
            NRImagePSD psd;
            // Both objects exist in every pass and the reference picks one: Photoshop files go
            // through NRImagePSD, the others through the general NRImage.
            NRImage& source = k.psd ? static_cast<NRImage&>(psd) : plain;
            source.SetFileName(NPath(whole));
            QorVImage* image = source.GetImage(nullptr);
            ASSERT_NE(image, nullptr) << k.name;
            EXPECT_EQ(image->Xsize(), 150) << k.name;
            // JPEG is lossy, so its pixels cannot be compared exactly. For the other kinds they
            // must match.
            if (std::string(k.name) != "k.jpg") {
                EXPECT_EQ(pixelsOf(*image), pixelsOf(pattern)) << k.name;
            }
        }
        const std::string bytes = fileBytes(whole);
        // Fixed cuts fall into the first bytes and headers, the relative ones into the middle and
        // just before the end. The same file name is used again for each length, after the sources
        // of the pass before are gone.
        for (size_t cut : {size_t(4), size_t(30), size_t(100), bytes.size() / 3,
                           bytes.size() / 2, bytes.size() - 10}) {
            const std::string name = path(std::string("cut_") + k.name);
            writeFile(name, bytes.substr(0, cut));
            NRImage plain;
            NRImagePSD psd;
            NRImage& source = k.psd ? static_cast<NRImage&>(psd) : plain;
            source.SetFileName(NPath(name));
            QorVImage* image = source.GetImage(nullptr);
            if (image && image->isValid()) {
                // Pixels of a cut file may fail; they must not crash.
                try {
                    // Loading is lazy, so a cut file may open well and fail just when pixels are
                    // read. Reading them here drives the decoder into the missing part.
                    pixelsOf(*image);
                } catch (...) {
                }
            }
        }
    }
    handler.reports.clear();
    vips_error_clear();
}

TEST_F(ProbeColorationsTest, FileNameChangeAndDestructionReleaseTheSet)
{
    QorColorFake::Set set;
    set.colorations = {{11, ""}, {12, ""}};
    QorColorFake::files["/d/a.xcm"] = set;
    QorColorFake::files["/d/b.xcm"] = set;
    {
        NRColorations c;
        c.SetFileName(NPath("/d/a.xcm"));
        // Nothing loaded yet: no filter either.
        EXPECT_EQ(c.GetColorFilter(0, nullptr, 6, 8, 0, 1), nullptr);
        ASSERT_EQ(c.LoadColorations(), 0);
        ASSERT_NE(c.GetColorFilter(1, nullptr, 6, 8, 0, 1), nullptr);
        // Two files are registered but one is loaded, so exactly one set is alive.
        EXPECT_EQ(QorColorFake::liveSets, 1);
        // A new file name must drop the loaded set and the filters made from it at once, without
        // loading the new file. The live counters of the fake prove that they are really freed.
        c.SetFileName(NPath("/d/b.xcm"));
        EXPECT_FALSE(c.IsOpen());
        EXPECT_TRUE(c.Filters().empty());
        EXPECT_EQ(QorColorFake::liveSets, 0);
        EXPECT_EQ(QorColorFake::liveFilters, 0);
        // Loads the second file and makes a filter, so that the destructor at the end of the block
        // has something to release as well.
        ASSERT_EQ(c.Load(nullptr), 0);
        ASSERT_NE(c.GetColorFilter(0, nullptr, 6, 8, 0, 1), nullptr);
    }
    EXPECT_EQ(QorColorFake::liveSets, 0);
    EXPECT_EQ(QorColorFake::liveFilters, 0);
}

TEST_F(ProbeImageTest, BlankImagesOfOddDepthsAndProfiles)
{
    for (int depth : {8, 16}) {
        NRImage lab(3, 10, 10, 0, 0, 0, depth, nullptr);
        QorVImage* image = lab.GetImage(nullptr);
        ASSERT_NE(image, nullptr) << depth;
        EXPECT_TRUE(image->isValid()) << depth;
        EXPECT_EQ(image->Xsize(), 10);
    }
    // Checked before the odd depths are tried, because those are allowed to report.
    EXPECT_TRUE(handler.reports.empty()) << handler.reports.front();
    for (int depth : {0, 1, 7, 32, -8}) {
        NRImage odd(6, 10, 10, 0, 0, 0, depth, nullptr);
        // The calls are made just to see that they return. Whether an image comes out is left open
        // for these depths.
        odd.GetImage(nullptr);
        odd.IsOpen();
    }
    // Depths without a white image are reported as the library's failures.
    for (const std::string& r : handler.reports)
        EXPECT_EQ(r.rfind("120 ", 0), 0u) << r;
    handler.reports.clear();
    vips_error_clear();
}

TEST_F(ProbeColorationsTest, SenderOfAnotherKindIsNotTakenForASource)
{
    QorColorFake::Set set;
    set.colorations = {{11, "Y"}};
    QorColorFake::streams["<XCM/>"] = set;
    QorColorFake::files["/d/a.xcm"] = set;
    NRColorations c;
    c.SetFileName(NPath("/d/a.xcm"));
    // Two senders that are not coloration sources: one is no source at all, the other a plain file
    // source. The text of the message must be used in both cases, and the sender must not be
    // treated as an NRColorations.
    NRipBaseObject notASource("Object", nullptr);
    NRUrl plain;
    TColorationsMessage message{3, "<XCM/>"};
    c.Notifications("UpdateColorations", &message, &notASource);
    c.Notifications("UpdateColorations", &message, &plain);
    EXPECT_TRUE(c.IsEmbed());
    EXPECT_EQ(c.Checksum(), probeCrcOf("<XCM/>"));
}

TEST_F(ProbeImageTest, EachBlankImageFailureReportsOnlyItsOwnMessage)
{
    vips_error_clear();
    for (int i = 0; i < 3; ++i) {
        // Depth 7 has no white image, so each pass fails in the same way.
        NRImage odd(6, 10, 10, 0, 0, 0, 7, nullptr);
        odd.GetImage(nullptr);
    }
    ASSERT_EQ(handler.reports.size(), 3u);
    // libvips appends to its error buffer. If it were not emptied after each report, the second
    // message would also contain the first and the texts would differ.
    EXPECT_EQ(handler.reports[1], handler.reports[0]);
    EXPECT_EQ(handler.reports[2], handler.reports[0]);
    EXPECT_STREQ(vips_error_buffer(), "");
    handler.reports.clear();
    vips_error_clear();
}

TEST_F(ProbeImageTest, ProviderRefusingTilesFailsTheReadOnly)
{
    ProviderScript s;
    // The header succeeds and just the tiles are refused. The image therefore opens, and the
    // failure appears when pixels are read.
    s.tileResult = -1;
    NRImageCallback source;
    source.SetProvider(&probeProvider, &s);
    QorVImage* image = source.GetImage(nullptr);
    ASSERT_NE(image, nullptr);
    bool failed = false;
    std::string what;
    try {
        // The failure may show in two ways, as an empty result or as an exception, and both are
        // accepted.
        failed = pixelsOf(*image).empty();
    } catch (const std::exception& e) {
        failed = true;
        what = e.what();
    }
    EXPECT_TRUE(failed);
    EXPECT_FALSE(s.rects.empty()) << what;
    // A failed read does not close the source. The list of rectangles above proves that the
    // provider really was asked.
    EXPECT_TRUE(source.IsOpen());
    handler.reports.clear();
    vips_error_clear();
}

TEST_F(ProbeImageTest, OwnFormatWithLabQCoding)
{
    const std::string file = path("labq.v");
    const QorVImage lab = patternImage(20, 10, 3, 72, VIPS_INTERPRETATION_LAB).Lab2LabQ();
    saveImage(lab, file, "vipssave", nullptr);
    VHeader h = headerOf(file, 20);
    // LabQ packs a pixel into 4 bytes, so 20 x 10 pixels need 800 bytes after the 64 of the
    // header. The width of 20 fits the single-byte comparison in headerOf.
    EXPECT_EQ(h.Expected(), 64 + 20 * 10 * 4);
    NRImageV v;
    v.SetFileName(NPath(file));
    ASSERT_NE(v.GetImage(nullptr), nullptr);
    // The coding must survive loading: without it the four packed bytes would be taken for
    // ordinary samples.
    EXPECT_EQ(v.GetImage(nullptr)->Coding(), int(VIPS_CODING_LABQ));
    EXPECT_TRUE(handler.reports.empty()) << handler.reports.front();
}
