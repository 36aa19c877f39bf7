// QorFormatTest.cpp (qorVips tests)
// The file-format glue: image names and options, the TIFF saver's options, the loaders, the
// format classes and the file locks. The codecs' loaders and savers are stood in for by
// recording classes of the same nicknames.

#include "QorFormat.h"
#include "QorImageName.h"
#include "QorOperations.h"

#include "LayerTestSupport.h"
#include "QorBase64.h"
#include "RecordingFormats.h"
#include "VipsTestSupport.h"

#include <vips/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using testing::HasSubstr;

namespace
{

// Passes image names with options to the format functions and checks what arrives at the loaders
// and savers. The fixture registers the formats, and saveTiff turns one name into one recorded
// call. Taking a call hands it over to the test, so it has to be taken after the operation that
// made it and before the next one. Other tests work on real data instead: a TIFF on disk for the
// class lookup, a JPEG in memory, and a file locked by a second process.
class QorFormat : public LayerTest
{
protected:
    void SetUp() override
    {
        LayerTest::SetUp();
        qor_format_init();
        // Drops a call left over from before, so that an empty nickname later means that no saver
        // ran in this test.
        takeRecordedCall();
    }

    // Saves a small image under name and gives what the TIFF saver received.
    RecordedCall saveTiff(const std::string& name, int* result = nullptr)
    {
        OwnedImage in(imageOf(std::vector<uint8_t>(4, 1), 2, 2, 1));
        // The two axes differ so that a swap would show. 10 and 20 per millimetre are 100 and 200
        // per centimetre, which the test without a resolution option expects.
        in->Xres = 10;              // pixels per millimetre
        in->Yres = 20;
        const int r = qor_vips2tiff(in, name.c_str());
        // A caller that passes result checks it itself and may expect a failure. Without it, a
        // failed save counts as a test failure here.
        if (result)
            *result = r;
        else
            EXPECT_EQ(r, 0) << takeError();
        // The call is taken after a failure too; its nickname is then empty if the saver was not
        // reached.
        return takeRecordedCall();
    }
};

} // namespace

TEST(QorImageName, SplitsAtTheColonAfterTheExtension)
{
    struct Case { const char* name; const char* file; std::vector<std::string> options; };
    // A colon in a folder name does not split, and neither does one after a name without an
    // extension; the dot in "/a.b/c:1" belongs to the folder. After the split, commas separate the
    // options, so the second colon in "jpeg:90" stays inside its option. A backslash keeps a comma
    // as text, and empty options keep their places.
    const Case cases[] = {
        {"page.tif:2", "page.tif", {"2"}},
        {"d/x.tif:2", "d/x.tif", {"2"}},
        {"x:y/a.tif", "x:y/a.tif", {}},
        {"out.tif:jpeg:90,tile:256x512,pyramid", "out.tif", {"jpeg:90", "tile:256x512", "pyramid"}},
        {"a.tif:,,x", "a.tif", {"", "", "x"}},
        {"a.tif:one\\,two,three", "a.tif", {"one,two", "three"}},
        {"noextension:1", "noextension:1", {}},
        {"/a.b/c:1", "/a.b/c:1", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QorImageName name(c.name);
        EXPECT_EQ(name.file(), c.file);
        ASSERT_EQ(name.optionCount(), c.options.size());
        // Options are numbered from 1, while the expected list starts at 0.
        for (size_t i = 0; i < c.options.size(); ++i)
            EXPECT_EQ(name.option(i + 1), c.options[i]);
    }
}

TEST_F(QorFormat, TiffOptionsReachTheSaverByName)
{
    // Options are told apart by position: compression, layout, multi-resolution mode, bits,
    // resolution. One resolution value, 300, serves both axes.
    RecordedCall call = saveTiff("out.tif:jpeg:90,tile:256x512,pyramid,fourbit,res_inch:300");
    EXPECT_EQ(call.nickname, "qortiffsave");
    auto& a = call.arguments;
    EXPECT_EQ(a["filename"], "out.tif");
    EXPECT_EQ(a["compression"], "1");
    EXPECT_EQ(a["Q"], "90");
    EXPECT_EQ(a["predictor"], "1");
    EXPECT_EQ(a["tile"], "TRUE");
    EXPECT_EQ(a["tile_width"], "256");
    EXPECT_EQ(a["tile_height"], "512");
    EXPECT_EQ(a["pyramid"], "TRUE");
    EXPECT_EQ(a["bpc"], "4");
    EXPECT_EQ(a["resunit"], "1");
    // Compared as a number, so the way the recorder prints decimals does not matter.
    EXPECT_EQ(std::stod(a["xres"]), 300);
    EXPECT_EQ(std::stod(a["yres"]), 300);

    // With no options the saver still gets a full set of arguments, and the resolution comes from
    // the image itself.
    call = saveTiff("scan.tif");
    EXPECT_EQ(call.arguments["compression"], "0");
    EXPECT_EQ(call.arguments["Q"], "75");
    EXPECT_EQ(call.arguments["tile"], "FALSE");
    EXPECT_EQ(call.arguments["tile_width"], "128");
    EXPECT_EQ(call.arguments["resunit"], "0");
    EXPECT_EQ(std::stod(call.arguments["xres"]), 100);
    EXPECT_EQ(std::stod(call.arguments["yres"]), 200);
    EXPECT_EQ(call.arguments["photometric"], "-1");
    EXPECT_EQ(call.arguments["desc"], "");

    struct Case { const char* name; const char* key; const char* value; };
    // Empty options keep their defaults and only hold the place, so in "s.tif:,,,onebit" the word
    // is read as the fourth option. Plain lzw sets predictor 2, while deflate takes its predictor
    // from the number after the colon. An 8 in the bigtiff place turns it on and a 9 does not.
    const Case cases[] = {
        {"s.tif:lzw", "compression", "5"},       {"s.tif:lzw", "predictor", "2"},
        {"s.tif:deflate:3", "compression", "2"}, {"s.tif:deflate:3", "predictor", "3"},
        {"s.tif:packbits", "compression", "3"},  {"s.tif:ccittfax4", "compression", "4"},
        {"s.tif:none,stripes", "tile", "FALSE"}, {"s.tif:,tile", "tile_width", "128"},
        {"s.tif:,,flat", "pyramid", "FALSE"},    {"s.tif:,,,onebit", "bpc", "1"},
        {"s.tif:,,,,res_cm:12x14", "yres", "14.000000"},
        {"s.tif:,,,,,,Encoded Macintosh,split", "split", "TRUE"},
        {"s.tif:,,,,,,,,,,8", "bigtiff", "TRUE"}, {"s.tif:,,,,,,,,,,9", "bigtiff", "FALSE"},
        {"s.tif:,,,,,,,,,,,my text", "desc", "my text"},
        {"s.tif:,,,,,,,,,,,,2", "photometric", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        call = saveTiff(c.name);
        EXPECT_EQ(call.arguments[c.key], c.value);
    }
    // An over-long description is cut to 1023 characters and the save still succeeds.
    const std::string longText(2000, 'd');
    call = saveTiff("s.tif:,,,,,,,,,,," + longText);
    EXPECT_EQ(call.arguments["desc"].size(), 1023u);
}

TEST_F(QorFormat, TiffOptionErrors)
{
    struct Case { const char* name; const char* message; };
    // Half a value is refused just like an unknown word: "tile:12" lacks its height and
    // "res_cm:1x" its second number. The last row has one option more than the saver knows. The
    // prefix is im_vips2tiff in some messages and qor_vips2tiff in others, so each row spells it
    // out.
    const Case cases[] = {
        {"o.tif:deflate:x", "im_vips2tiff: bad predictor parameter"},
        {"o.tif:jpeg:high", "im_vips2tiff: bad JPEG quality parameter"},
        {"o.tif:zip", "im_vips2tiff: unknown compression mode \"zip\"\nshould be one of"},
        {"o.tif:none,spiral", "im_vips2tiff: unknown layout mode \"spiral\"\nshould be one of "
                              "\"tile\" or \"strip\""},
        {"o.tif:none,tile:12", "im_vips2tiff: bad tile sizes"},
        {"o.tif:,,round", "im_vips2tiff: unknown multi-res mode \"round\""},
        {"o.tif:,,,eightbit", "qor_vips2tiff: unknown format \"eightbit\"\nshould be one of "
                              "\"onebit\" or \"manybit\""},
        {"o.tif:,,,,res_mm", "im_vips2tiff: unknown resolution unit \"res_mm\""},
        {"o.tif:,,,,res_cm:1x", "im_vips2tiff: bad resolution values"},
        {"o.tif:,,,,,,Encoded EBCDIC", "qor_vips2tiff: unknown encoding mode \n"},
        {"o.tif:,,,,,,,,,,,,,extra", "qor_vips2tiff: unknown extra options \"extra\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at 0, so the -1 below must come from the save.
        int result = 0;
        RecordedCall call = saveTiff(c.name, &result);
        EXPECT_EQ(result, -1);
        // The options are checked before the saver is called, so a bad name writes nothing.
        EXPECT_EQ(call.nickname, "");
        EXPECT_THAT(takeError(), HasSubstr(c.message));
    }
}

TEST_F(QorFormat, LoadersReadTheirOptions)
{
    OwnedImage tiff;
    // The option is the page, and the file name reaches the loader without it.
    ASSERT_EQ(qor_tiff2vips("d/x.tif:2", tiff), 0) << takeError();
    RecordedCall call = takeRecordedCall();
    EXPECT_EQ(call.nickname, "qortiffload");
    EXPECT_EQ(call.arguments["filename"], "d/x.tif");
    EXPECT_EQ(call.arguments["page"], "2");
    EXPECT_EQ(tiff->Xsize, 2);

    OwnedImage jpeg, bad;
    // The first option is the shrink factor and the second a word that makes the loader strict. A
    // factor of 4 is accepted and 3 is refused.
    ASSERT_EQ(qor_jpeg2vips("photo.jpg:4,fail", jpeg), 0) << takeError();
    call = takeRecordedCall();
    EXPECT_EQ(call.arguments["shrink"], "4");
    EXPECT_EQ(call.arguments["fail"], "TRUE");
    EXPECT_EQ(qor_jpeg2vips("photo.jpg:3", bad), -1);
    EXPECT_THAT(takeError(), HasSubstr("qor_jpeg2vips: bad shrink factor 3"));

    OwnedImage psd;
    // The PSD loader gets the bare file name; its options are cut off without an error.
    ASSERT_EQ(qor_psd2vips("layers.psd:1,2", psd), 0) << takeError();
    EXPECT_EQ(takeRecordedCall().arguments["filename"], "layers.psd");
}

TEST_F(QorFormat, PdfLoaderPagesSettingsAndAlpha)
{
    OwnedImage page0, page7, tooFar, nothing;
    ASSERT_EQ(qor_pdf2vips("doc.pdf", page0), 0) << takeError();
    RecordedCall call = takeRecordedCall();
    EXPECT_EQ(call.arguments["page"], "0");
    // With no settings in the name the argument stays a null string, which is recorded as this
    // text.
    EXPECT_EQ(call.arguments["xmlSettings"], "(null)");
    // A CMYK page with an alpha band comes with four bands.
    EXPECT_EQ(page0->Bands, 4);
    // 16 samples over 4 bands make 4 pixels. Reading them shows that the band change also works
    // when pixels are computed, not just in the header.
    EXPECT_EQ(samplesOf<uint8_t>(page0).size(), 16u);

    const std::string xml = "<Settings dpi=\"300\"/>";
    // XML may hold commas and colons, which would break up the option list, so it travels as
    // base64. The loader must receive the decoded text. The encoded string belongs to the caller
    // and is released with g_free.
    char* text = qor_encoder64(reinterpret_cast<const unsigned char*>(xml.data()),
                               unsigned(xml.size()));
    ASSERT_EQ(qor_pdf2vips((std::string("doc.pdf:7,") + text).c_str(), page7), 0)
        << takeError();
    g_free(text);
    call = takeRecordedCall();
    EXPECT_EQ(call.arguments["page"], "7");
    EXPECT_EQ(call.arguments["xmlSettings"], xml);

    // A page number this high makes the call fail without leaving an error text, so callers have
    // to look at the return value.
    EXPECT_EQ(qor_pdf2vips("doc.pdf:1001", tooFar), -1);
    EXPECT_EQ(takeError(), "");
    EXPECT_EQ(qor_pdf2vips(nullptr, nothing), -1);
    EXPECT_THAT(takeError(), HasSubstr("qor_pdf2vips: Invalid file name"));
}

TEST_F(QorFormat, OurFormatClassesComeFirst)
{
    TempFolder folder;
    const std::string scan = folder.path("scan.tif");
    OwnedImage in(imageOf(std::vector<uint8_t>(4, 9), 2, 2, 1));
    // Finding a class for a file looks at the file itself, so a real TIFF has to exist. It is
    // written with libvips' own saver.
    ASSERT_EQ(vips_tiffsave(in, scan.c_str(), nullptr), 0) << takeError();

    VipsFormatClass* format = vips_format_for_file(scan.c_str());
    ASSERT_NE(format, nullptr) << takeError();
    // libvips has a TIFF class of its own that would match as well; getting this one shows the
    // order of the classes.
    EXPECT_STREQ(G_OBJECT_CLASS_NAME(format), "VipsFormatQorTiff");
    EXPECT_EQ(istiff(scan.c_str()), 1);
    EXPECT_EQ(isjpeg(scan.c_str()), 0);
    // Without the PDF library nothing is a PDF.
    EXPECT_EQ(ispdf(folder.path("doc.pdf").c_str()), 0);
    EXPECT_EQ(pdf_flags(folder.path("doc.pdf").c_str()), 0);

    // The suffix is recognised although options follow it.
    VipsFormatClass* writer = vips_format_for_name("scan.tif:lzw");
    ASSERT_NE(writer, nullptr) << takeError();
    EXPECT_STREQ(G_OBJECT_CLASS_NAME(writer), "VipsFormatQorTiff");
    // The generic write call passes the whole name on, so lzw arrives as compression 5 with
    // predictor 2.
    ASSERT_EQ(vips_format_write(in, folder.path("scan.tif:lzw").c_str()), 0) << takeError();
    RecordedCall call = takeRecordedCall();
    EXPECT_EQ(call.nickname, "qortiffsave");
    EXPECT_EQ(call.arguments["compression"], "5");
    EXPECT_EQ(call.arguments["predictor"], "2");

    ASSERT_EQ(qor_vips2psd(in, folder.path("a.psd:x,y").c_str()), 0) << takeError();
    RecordedCall psd = takeRecordedCall();
    EXPECT_EQ(psd.nickname, "qorpsdsave");
    EXPECT_EQ(psd.arguments["filename"], folder.path("a.psd"));
}

TEST_F(QorFormat, CompareExWritesTheDifferenceMap)
{
    OwnedImage a(imageOf(std::vector<uint8_t>{1, 2, 3, 4}, 2, 2, 1));
    OwnedImage b(imageOf(std::vector<uint8_t>{1, 2, 3, 4}, 2, 2, 1));
    // Starts at -1 so that the 1 for equal images is known to have been written by the call.
    int res = -1;
    ASSERT_EQ(qor_compareex(a, b, "map.psd", &res), 0) << takeError();
    EXPECT_EQ(res, 1);
    RecordedCall call = takeRecordedCall();
    EXPECT_EQ(call.nickname, "qorpsdsave");
    EXPECT_EQ(call.arguments["filename"], "map.psd");
}

TEST_F(QorFormat, ReadLockAgainstAnotherProcess)
{
    TempFolder folder;
    const std::string path = folder.path("locked.bin");
    const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(qor_file_can_lock(path.c_str()), 0);

    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    // fcntl locks belong to a process, and a process does not conflict with itself, so a second
    // one has to hold the lock. The child reports through the ready pipe and waits on the release
    // pipe.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int own = open(path.c_str(), O_RDWR);
        // A zero start and length cover the whole file from its beginning.
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        char byte = 0;
        const bool locked = own >= 0 && fcntl(own, F_SETLK, &lock) == 0;
        // The blocking read keeps the child alive, and its lock held, until the parent writes a
        // byte.
        if (write(ready[1], locked ? "1" : "0", 1) != 1 || read(release[0], &byte, 1) < 0)
            _exit(2);
        // _exit skips the exit handlers and the stdio buffers that the child inherited from the
        // test program.
        _exit(0);
    }
    char state = 0;
    // Waits until the child has tried to lock, so the next call cannot run too early.
    ASSERT_EQ(read(ready[0], &state, 1), 1);
    ASSERT_EQ(state, '1');

    testing::internal::CaptureStdout();
    EXPECT_EQ(qor_file_read_lock(fd, 0), EAGAIN);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "qor_file_read_lock: time out !!!! file already locked by another process\n");

    ASSERT_EQ(write(release[1], "x", 1), 1);
    int status = 0;
    // The system drops the child's lock when it exits, so the parent waits for that before trying
    // again.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(qor_file_read_lock(fd, 0), 0);
    EXPECT_EQ(qor_file_rdwr_unlock(fd), 0);
    // A write lock needs a descriptor open for writing, hence O_RDWR above.
    EXPECT_EQ(qor_file_write_lock(fd, 1), 0);
    EXPECT_EQ(qor_file_rdwr_unlock(fd), 0);
    for (int p : {ready[0], ready[1], release[0], release[1], fd})
        close(p);
}

TEST_F(QorFormat, JpegFromMemory)
{
    OwnedImage in(imageOf(std::vector<uint8_t>(16 * 8 * 3, 200), 16, 8, 3,
                          VIPS_INTERPRETATION_sRGB));
    void* buffer = nullptr;
    size_t length = 0;
    ASSERT_EQ(vips_jpegsave_buffer(in, &buffer, &length, nullptr), 0) << takeError();
    OwnedImage out;
    ASSERT_EQ(qor_bufjpeg2vips(buffer, length, out), 0) << takeError();
    // Freed before the pixels are read, so out must not depend on the buffer by then.
    g_free(buffer);
    EXPECT_EQ(out->Xsize, 16);
    EXPECT_EQ(out->Ysize, 8);
    const std::vector<uint8_t> px = samplesOf<uint8_t>(out);
    ASSERT_EQ(px.size(), size_t(16 * 8 * 3));
    // JPEG is lossy, so even a flat image may come back slightly off.
    EXPECT_NEAR(px[0], 200, 2);

    OwnedImage bad;
    EXPECT_EQ(qor_bufjpeg2vips("not a jpeg", 10, bad), -1);
    EXPECT_NE(takeError(), "");
}
