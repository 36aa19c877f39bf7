// QorREQueryTest.cpp (qorRipEngine interface tests)
// The query calls over real jobs (output names, output profile, refactored job) and the
// image-file utilities, with the calls linked in directly. The resource blocks are read through
// a recording reader installed in the layer services for the length of a test.

#include "InterfaceTestSupport.h"
#include "LifeTestSupport.h"
#include "NErrorHandler.h"
#include "NXML.h"
#include "QorLayerServices.h"
#include "qorRipEngine.h"

#include <lcms2.h>
#include <vips/vips.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

// The UTF-8 byte order mark, three bytes long. The name calls put it in front of name, path and
// format alike, so expected texts and buffer sizes in the tests count it.
const std::string kBOM = "\xEF\xBB\xBF";

// Binary mode keeps the bytes as stored, which the profile comparisons need. A file that cannot be
// opened gives an empty string rather than an error, so a caller comparing contents should first
// check that something was read.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An sRGB profile written by Little CMS.
std::string writeProfile(const lifetest::TempFolder& folder, const std::string& name)
{
    // Helpers that return a value check with EXPECT, since googletest allows ASSERT only in
    // functions returning void. A failed save is recorded and the path still comes back.
    const std::string path = folder.file(name);
    // The helper owns the profile handle and closes it after saving; the tests work from the file.
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    EXPECT_TRUE(cmsSaveProfileToFile(profile, path.c_str()));
    cmsCloseProfile(profile);
    return path;
}

// ---- A recording resource reader --------------------------------------------------------------

// What the reader hands out and what it was asked.
struct FakeBlocks
{
    // The two payloads differ in text and length (14 and 20 bytes), so a result shows which block
    // was read. A test may change these members after the reader is installed.
    std::string colorations = "<Colorations/>";
    std::string virtualVision = "virtual-vision-model";
    bool updateFails = false;
    // One entry for each measuring call, in call order. Fill calls add nothing, so measuring and
    // then filling counts as one read.
    std::vector<short> colorationIndexes;
    int virtualVisionReads = 0;
    int updates = 0;
};
// Points at the blocks of the living FakeReader and is null otherwise. The callbacks are plain
// functions whose context is the image, so they reach their data through this global and use it
// without a null check.
FakeBlocks* gBlocks = nullptr;

// The size protocol of the layer's reader: a null buffer measures, a buffer takes the payload
// when *size holds it.
int give(const std::string& payload, unsigned long* size, void* buffer)
{
    // Measuring reports the payload size without a terminating zero, because the blocks are
    // counted bytes and not C strings.
    if (!buffer) {
        *size = payload.size();
        return 0;
    }
    // A 20-byte payload offered 19 bytes gives -108, with nothing copied and *size left as it was.
    // A size above the payload is accepted and also stays unchanged.
    if (*size < payload.size())
        return -108;
    // No zero is added, so tests build their strings from the buffer with an explicit length.
    std::memcpy(buffer, payload.data(), payload.size());
    return 0;
}

// The image itself serves as the reader's context. Nothing is allocated here, which is why the
// matching dispose has nothing to release, and the fakes ignore the context they are given.
void* fakeInit(VipsImage* image)
{
    return image;
}
void fakeDispose(void*) {}

int fakeColorations(void*, short index, unsigned long* size, void* buffer, const void*,
                    unsigned long, const void*, unsigned long, const char*)
{
    // Recording happens on the measuring call alone; recording the fill too would turn one
    // resource read into two entries and upset the counts the tests expect.
    if (!buffer)
        gBlocks->colorationIndexes.push_back(index);
    return give(gBlocks->colorations, size, buffer);
}

int fakeVirtualVision(void*, unsigned long* size, void* buffer)
{
    // Counted on the measuring call for the same reason as the coloration indexes: one read of the
    // block, one count.
    if (!buffer)
        ++gBlocks->virtualVisionReads;
    return give(gBlocks->virtualVision, size, buffer);
}

int fakeUpdate(void*, int, int, double, int* changed)
{
    // The count goes up before the outcome is chosen, so a failed update counts as an attempt too.
    ++gBlocks->updates;
    *changed = 0;
    return gBlocks->updateFails ? -1 : 0;
}

// Panel 1 doubles the point; there is no other panel.
int fakeTexturePoint(void*, int panel, long x, long y, long* tx, long* ty, double)
{
    // A refused panel leaves *tx and *ty untouched. With panel 1 the point (10, 20) becomes (20,
    // 40), which differs from the input in both coordinates and so shows that the result was
    // passed back.
    if (panel != 1)
        return -1;
    *tx = 2 * x;
    *ty = 2 * y;
    return 0;
}

// Installs the recording reader while it lives.
class FakeReader
{
public:
    // Fills the function table, remembers the reader that was installed and puts its own in place.
    // Keep one instance alive at a time: the destructor sets gBlocks to null and does not bring
    // back an earlier instance's blocks.
    FakeReader()
    {
        fns.init = fakeInit;
        fns.dispose = fakeDispose;
        fns.getColorations = fakeColorations;
        fns.getVirtualVision = fakeVirtualVision;
        fns.updateVirtualPanelInfo = fakeUpdate;
        fns.calculateVirtualTexturePt = fakeTexturePoint;
        previous = qor_layer_services().rsrcReader;
        // The services keep the address of the member table, so the object has to stay where it is
        // until the destructor has put the old pointer back.
        qor_layer_services().rsrcReader = &fns;
        gBlocks = &blocks;
    }
    ~FakeReader()
    {
        // Restoring the former pointer, which may be null, keeps the fake from leaking into later
        // tests and from leaving a dangling table behind.
        qor_layer_services().rsrcReader = previous;
        gBlocks = nullptr;
    }
    // A copy would run the destructor a second time and uninstall the reader while the original is
    // still in use, so copying is ruled out.
    FakeReader(const FakeReader&) = delete;
    FakeReader& operator=(const FakeReader&) = delete;

    // Public so that a test can set failures and read the counters directly on the installed
    // reader.
    FakeBlocks blocks;

private:
    QorRsrcReader fns;
    const QorRsrcReader* previous = nullptr;
};

// ---- Library and fixtures ---------------------------------------------------------------------

testing::Environment* const gLibrary =
    testing::AddGlobalTestEnvironment(new interfacetest::LibraryEnvironment);

// Adds builders for image files and jobs to the job fixture. Files go into the fixture's folder,
// and the address of the fixture is the user value that reports from its open handles carry.
class QorREQuery : public interfacetest::JobTest
{
protected:
    // A grey RGB image written by libvips, 72 dpi; with a profile, the profile is embedded.
    std::string image(const std::string& name, int width, int height, unsigned char grey = 128,
                      const std::string& profile = "")
    {
        // libvips builds the picture in steps: a three-band black image, then the grey level, then
        // the colour space and resolution. Each step yields a new image that has to be released.
        VipsImage* black = nullptr;
        EXPECT_EQ(vips_black(&black, width, height, "bands", 3, nullptr), 0);
        VipsImage* lit = nullptr;
        // Computes 0 * 1.0 + grey for each sample. The "uchar" option keeps the result at 8 bits,
        // where the operation would otherwise give floating point.
        EXPECT_EQ(vips_linear1(black, &lit, 1.0, double(grey), "uchar", TRUE, nullptr), 0);
        VipsImage* typed = nullptr;
        // libvips counts resolution in pixels per millimetre, so 72 dpi is 72 / 25.4, about 2.83.
        // At that resolution 40 x 30 pixels measure 40 x 30 points, the size of the page in job().
        EXPECT_EQ(vips_copy(lit, &typed, "interpretation", VIPS_INTERPRETATION_sRGB, "xres",
                            72 / 25.4, "yres", 72 / 25.4, nullptr),
                  0);
        // The suffix of the name selects the file format: ".v" is the native libvips format,
        // ".png" a PNG.
        const std::string path = folder.file(name);
        // The profile option is passed only when there is a file to embed. Writing is also what
        // computes the pixels, as the steps before it merely describe the image.
        const int written =
            profile.empty()
                ? vips_image_write_to_file(typed, path.c_str(), nullptr)
                : vips_image_write_to_file(typed, path.c_str(), "profile", profile.c_str(),
                                           nullptr);
        EXPECT_EQ(written, 0) << vips_error_buffer();
        // Each operation handed out its own reference, and all three are dropped once the file has
        // been written.
        g_object_unref(typed);
        g_object_unref(lit);
        g_object_unref(black);
        return path;
    }

    // A one-page job at 72 dpi showing `source`, with the given elements inside Output.
    CRipEngineData* job(const std::string& source, const std::string& output = "")
    {
        // Both arguments are pasted into the XML unescaped, so `source` must be fit for an
        // attribute value and `output` must be well-formed elements. Page and object are both 40 x
        // 30, so the object fills the page.
        const std::string text =
            "<Job><Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
            "<Space>RGB</Space>" + output + "</Output><Sources><Source Id=\"1\" URL=\"" +
            source + "\"/></Sources><Layout><Page Id=\"1\" width=\"40\" height=\"30\">"
            "<Objects><Object Id=\"1\" SourceID=\"1\" left=\"0\" top=\"0\" width=\"40\" "
            "height=\"30\"/></Objects></Page></Layout></Job>";
        return create(text);
    }

    // An open handle that has run a call: handle-less calls report to its callback.
    void reportingJob()
    {
        // The handle is not returned: it merely has to stay open while the test runs. Tests then
        // expect the fixture's address as the user value of reports from calls that take no
        // handle.
        CRipEngineData* handle = job(image("reporting.v", 40, 30));
        // With three null buffers the call succeeds without delivering a text, which makes it a
        // cheap way to run a call on the handle. A failed ASSERT leaves this helper, not the test
        // that called it.
        ASSERT_EQ(qorRE_GetJobOutputFileName(handle, nullptr, nullptr, nullptr), 0);
    }

};

// ---- Output names -----------------------------------------------------------------------------

TEST_F(QorREQuery, OutputNamesComeInUtf8BehindTheByteOrderMark)
{
    CRipEngineData* handle =
        job(image("a.v", 40, 30), "<OutputPath>/srv/sortie d\xC3\xA9t\xC3\xA9</OutputPath>"
                                  "<OutputFileName>\xC3\xA9t\xC3\xA9.psd</OutputFileName>"
                                  "<OutputFormat>tif</OutputFormat>");
    // The job asks for a ".psd" name but the format "tif", and the extension follows the format.
    // Each accented letter takes two bytes.
    const std::string name = kBOM + "\xC3\xA9t\xC3\xA9.tif";
    const std::string path = kBOM + "/srv/sortie d\xC3\xA9t\xC3\xA9";
    const std::string format = kBOM + "tif";

    // The old form is given no capacities, so the buffers must be large enough beforehand. The
    // longest text here is the path: 3 mark bytes, 18 bytes of text and the zero.
    char n[64], p[64], f[64];
    ASSERT_EQ(qorRE_GetJobOutputFileName(handle, n, p, f), 0);
    EXPECT_EQ(std::string(n), name);
    EXPECT_EQ(std::string(p), path);
    EXPECT_EQ(std::string(f), format);

    // Null buffers are skipped; the sized form gives the same texts.
    std::memset(n, 0, sizeof n);
    // The buffer that held the name now receives the format. It was cleared first, so a leftover
    // name cannot be mistaken for a result.
    ASSERT_EQ(qorRE_GetJobOutputFileName(handle, nullptr, nullptr, n), 0);
    EXPECT_EQ(std::string(n), format);
    // The path gets exactly its length plus one for the zero, while the other two buffers have
    // space to spare.
    ASSERT_EQ(qorRE_GetJobOutputFileNameEx(handle, n, sizeof n, p, path.size() + 1, f,
                                           sizeof f),
              0);
    EXPECT_EQ(std::string(n), name);
    EXPECT_EQ(std::string(p), path);
    EXPECT_EQ(std::string(f), format);
}

TEST_F(QorREQuery, TheSizedFormWritesNothingWhenOneTextDoesNotFit)
{
    CRipEngineData* handle = job(image("a.v", 40, 30),
                                 "<OutputPath>/out</OutputPath><OutputFileName>page"
                                 "</OutputFileName><OutputFormat>png</OutputFormat>");
    struct Case
    {
        const char* name;
        unsigned long nameSize, pathSize, formatSize;
    };
    // "page.png", "/out", "png" behind three mark bytes: 11, 7 and 6 bytes, plus the zero.
    const Case cases[] = {
        {"name without room for its zero", 12 - 1, 64, 64},
        {"path one byte short", 64, 8 - 1, 64},
        {"format without room", 64, 64, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The filler makes a stray write visible. In each case two of the three texts would fit,
        // so a call that copied texts one by one before checking them all would be caught here.
        std::vector<char> n(64, 'x'), p(64, 'x'), f(64, 'x');
        EXPECT_EQ(qorRE_GetJobOutputFileNameEx(handle, n.data(), c.nameSize, p.data(),
                                               c.pathSize, f.data(), c.formatSize),
                  -1);
        EXPECT_EQ(std::string(n.begin(), n.end()), std::string(64, 'x'));
        EXPECT_EQ(std::string(p.begin(), p.end()), std::string(64, 'x'));
        EXPECT_EQ(std::string(f.begin(), f.end()), std::string(64, 'x'));
    }
    // Exact capacities are enough; a null buffer needs none.
    char n[12], p[8];
    // The capacities 12 and 8 are the smallest that work. A format capacity of 0 is accepted
    // because its buffer is null; the same 0 with a real buffer was an error above.
    EXPECT_EQ(qorRE_GetJobOutputFileNameEx(handle, n, sizeof n, p, sizeof p, nullptr, 0), 0);
    EXPECT_EQ(std::string(n), kBOM + "page.png");
    EXPECT_EQ(std::string(p), kBOM + "/out");
}

TEST_F(QorREQuery, TheOldFormCutsLongNamesAtACharacterWithin4096Bytes)
{
    // 3000 two-byte characters: the cut must not split one.
    std::string long_name;
    // This gives 6000 bytes of text, well over the limit of the old form.
    for (int i = 0; i < 3000; ++i)
        long_name += "\xC3\xA9";
    CRipEngineData* handle = job(image("a.v", 40, 30),
                                 "<OutputFileName>" + long_name + "</OutputFileName>");
    // Larger than the uncut text would need, so a call that failed to cut would still write inside
    // the vector and be noticed by the checks.
    std::vector<char> n(8000, 'x');
    ASSERT_EQ(qorRE_GetJobOutputFileName(handle, n.data(), nullptr, nullptr), 0);
    const size_t length = std::strlen(n.data());
    // The best cut is 3 mark bytes, 2046 characters of two bytes and the zero: 3 + 4092 + 1 =
    // 4096. Together with the parity check below, the two bounds admit just that length.
    EXPECT_LE(length + 1, 4096u);
    EXPECT_GE(length + 1, 4095u);
    EXPECT_EQ(std::string(n.data(), 3), kBOM);
    EXPECT_EQ((length - 3) % 2, 0u) << "a character was split";
    // The text must be an unbroken beginning of the original, not merely the right length.
    EXPECT_EQ(std::string(n.data() + 3, length - 3), long_name.substr(0, length - 3));
    // Index 4096 is the first byte past the limit and must still hold the filler.
    EXPECT_EQ(n[4096], 'x') << "written past 4096 bytes";
}

TEST_F(QorREQuery, JobCallsRefuseMissingHandles)
{
    char text[16];
    long long profile = 0;
    EXPECT_EQ(qorRE_GetJobOutputFileName(nullptr, text, text, text), -1);
    EXPECT_EQ(qorRE_GetJobOutputFileNameEx(nullptr, text, 16, text, 16, text, 16), -1);
    EXPECT_EQ(qorRE_GetJobProfile(nullptr, &profile, sizeof profile, 0), -1);
    // The target could be written, so the refusal comes from the missing handle and not from the
    // path.
    EXPECT_EQ(qorRE_SaveRefactoredJob(nullptr, folder.file("x.xml").c_str()), -1);
}

// ---- Output profile ---------------------------------------------------------------------------

TEST_F(QorREQuery, TheJobProfileIsTheProfileFile)
{
    const std::string file = writeProfile(folder, "out.icc");
    const std::string bytes = readFile(file);
    ASSERT_FALSE(bytes.empty());
    CRipEngineData* handle =
        job(image("a.v", 40, 30), "<OutputProfile Filename=\"" + file + "\"/>");
    const long size = long(bytes.size());
    // The output options are read from the refactored job, and refactoring a job with an
    // output profile needs the profile transforms.
    ASSERT_EQ(qorRE_SaveRefactoredJob(handle, folder.file("probe.xml").c_str()), 0);

    // A null buffer asks for the size alone, so a caller can measure first and allocate
    // afterwards.
    EXPECT_EQ(qorRE_GetJobProfile(handle, nullptr, 0, 0), size);
    // Four spare bytes show that the result is the size of the profile and not the capacity
    // offered.
    std::vector<char> buffer(bytes.size() + 4, 'x');
    EXPECT_EQ(qorRE_GetJobProfile(handle, buffer.data(), buffer.size(), 0), size);
    EXPECT_EQ(std::string(buffer.data(), bytes.size()), bytes);
    // Too small: the size, and the buffer untouched.
    std::vector<char> small(bytes.size() - 1, 'x');
    // A short buffer is not an error here: the return value is the full size, as on success.
    // Callers have to compare it with their capacity before using the buffer.
    EXPECT_EQ(qorRE_GetJobProfile(handle, small.data(), small.size(), 0), size);
    EXPECT_EQ(std::string(small.begin(), small.end()), std::string(small.size(), 'x'));
}

TEST_F(QorREQuery, WithoutAProfileFileThePageImagesCachedProfileAnswers)
{
    const std::string profile = writeProfile(folder, "embedded.icc");
    const std::string bytes = readFile(profile);
    // Neither job names an output profile, so the answer has to come from the page's image. One
    // image carries an embedded profile and the other has none.
    CRipEngineData* tagged = job(image("tagged.png", 40, 30, 128, profile));
    CRipEngineData* plain = job(image("plain.v", 40, 30));

    std::vector<char> buffer(bytes.size(), 'x');
    // A capacity equal to the profile size is enough, since no terminating zero is added.
    EXPECT_EQ(qorRE_GetJobProfile(tagged, buffer.data(), buffer.size(), 0), long(bytes.size()));
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), bytes);
    // An image without a profile gives 0, which callers can tell apart from the -1 of a failure.
    EXPECT_EQ(qorRE_GetJobProfile(plain, buffer.data(), buffer.size(), 0), 0);
    // A page the job does not have has no image, so no profile.
    EXPECT_EQ(qorRE_GetJobProfile(tagged, nullptr, 0, 5), 0);
    // Too small: the size, and the buffer untouched.
    std::vector<char> small(bytes.size() - 1, 'x');
    EXPECT_EQ(qorRE_GetJobProfile(tagged, small.data(), small.size(), 0), long(bytes.size()));
    EXPECT_EQ(std::string(small.begin(), small.end()), std::string(small.size(), 'x'));
}

TEST_F(QorREQuery, AMissingProfileFileFailsWithTheRefactorsReportOnly)
{
    const std::string missing = folder.file("none.icc");
    CRipEngineData* handle =
        job(image("a.v", 40, 30), "<OutputProfile Filename=\"" + missing + "\"/>");
    // A named profile that cannot be opened is a failure, even for a size query. It does not fall
    // back to the page image as a job without a profile file does.
    EXPECT_EQ(qorRE_GetJobProfile(handle, nullptr, 0, 0), -1);
    // The refactor reports the missing file; the call adds nothing of its own.
    const auto reports = lifetest::takeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, 128);
    EXPECT_NE(reports[0].text.find(missing), std::string::npos) << reports[0].text;
}

// ---- Refactored job ---------------------------------------------------------------------------

TEST_F(QorREQuery, SavesTheRefactoredJob)
{
    CRipEngineData* handle = job(image("a.v", 40, 30));
    const std::string target = folder.file("refactored.xml");
    ASSERT_EQ(qorRE_SaveRefactoredJob(handle, target.c_str()), 0);
    // Loading the file again shows that it is well-formed XML, which the text searches below would
    // not prove.
    NXML saved;
    ASSERT_TRUE(saved.LoadFromFile(target, true));
    EXPECT_EQ(saved.GetMainKey(), "Job");
    // The working copy, not the job as loaded: versioned, lengths with their units.
    const std::string text = readFile(target);
    // The job built by the fixture has no version and a bare width of "40", so neither text could
    // come from saving the input unchanged.
    EXPECT_NE(text.find("version=\"2.3.46\""), std::string::npos) << text;
    EXPECT_NE(text.find("width=\"40 points\""), std::string::npos) << text;

    // A path that cannot be written, or none, fails without a report.
    EXPECT_EQ(qorRE_SaveRefactoredJob(handle, folder.file("no/such/folder/j.xml").c_str()), -1);
    EXPECT_EQ(qorRE_SaveRefactoredJob(handle, nullptr), -1);
}

// ---- Image information ------------------------------------------------------------------------

TEST_F(QorREQuery, ImageInformationMeasuresThenFills)
{
    const std::string file = image("info.v", 40, 30);
    // The measured size includes the terminating zero, unlike the sizes of profiles and resource
    // blocks.
    const long needed = qorRE_GetImageInformation(file.c_str(), 0, nullptr, 0, nullptr, nullptr);
    ASSERT_GT(needed, 1);
    // The extra bytes act as a guard: the one at index `needed` must keep its filler after the
    // call.
    std::vector<char> buffer(size_t(needed) + 8, 'x');
    ASSERT_EQ(qorRE_GetImageInformation(file.c_str(), 0, buffer.data(), int(needed),
                                        lifetest::recordReport, nullptr),
              needed);
    EXPECT_EQ(std::strlen(buffer.data()) + 1, size_t(needed));
    EXPECT_NE(std::string(buffer.data()).find("ImageInfo"), std::string::npos);
    EXPECT_EQ(buffer[size_t(needed)], 'x');

    // The short forms give the same text.
    std::vector<char> shorter(static_cast<size_t>(needed));
    EXPECT_EQ(qorRE_GetImageInfo(file.c_str(), 0, shorter.data(), int(needed)), needed);
    EXPECT_STREQ(shorter.data(), buffer.data());
    EXPECT_EQ(qorRE_GetImageInfoEx(file.c_str(), 0, shorter.data(), int(needed),
                                   lifetest::recordReport),
              needed);
    EXPECT_STREQ(shorter.data(), buffer.data());
}

TEST_F(QorREQuery, ImageInformationWithoutRoomForTheZeroIsASizeError)
{
    const std::string file = image("info.v", 40, 30);
    const long needed = qorRE_GetImageInformation(file.c_str(), 0, nullptr, 0, nullptr, nullptr);
    ASSERT_GT(needed, 1);
    // The thread's error handler is noted so that the test can show the failed call leaves the
    // same one in place; a changed handler would affect later calls on this thread.
    NErrorHandler* before = NErrorHandler::getForThread();
    std::vector<char> buffer(size_t(needed), 'x');
    // One byte less holds the text but not its zero. Unlike the profile and resource calls, this
    // one answers a short buffer with -1 and a report.
    EXPECT_EQ(qorRE_GetImageInformation(file.c_str(), 0, buffer.data(), int(needed - 1),
                                        lifetest::recordReport, nullptr),
              -1);
    EXPECT_EQ(NErrorHandler::getForThread(), before);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(buffer.size(), 'x'));
    const auto reports = lifetest::takeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, 127);
    EXPECT_NE(reports[0].text.find("Size error"), std::string::npos) << reports[0].text;
    // With a callback of its own, the call passes the caller's file name pointer as the user
    // value. The comparison is by address, so `file` must stay alive and unchanged until then.
    EXPECT_EQ(reports[0].user, static_cast<const void*>(file.c_str()));
}

TEST_F(QorREQuery, ImageInformationOfAMissingFileReachesTheCallback)
{
    const std::string file = folder.file("missing.tif");
    // A failure while opening the file has to leave the handler unchanged as well, just like the
    // size error.
    NErrorHandler* before = NErrorHandler::getForThread();
    char buffer[64];
    EXPECT_EQ(qorRE_GetImageInfoEx(file.c_str(), 0, buffer, sizeof buffer,
                                   lifetest::recordReport),
              -1);
    EXPECT_EQ(NErrorHandler::getForThread(), before);
    const auto reports = lifetest::takeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].user, static_cast<const void*>(file.c_str()));
    // Without a callback nothing reaches the host.
    EXPECT_EQ(qorRE_GetImageInfo(file.c_str(), 0, buffer, sizeof buffer), -1);
    EXPECT_TRUE(lifetest::takeReports().empty());
}

TEST_F(QorREQuery, ANullPaletteIsReadAsNoColours)
{
    const std::string file = image("info.v", 40, 30);
    int none[2] = {0, 0};
    const long withZeros = qorRE_GetImageInformation(file.c_str(), 2, nullptr, 0, nullptr, none);
    const long withNull = qorRE_GetImageInformation(file.c_str(), 2, nullptr, 0, nullptr, nullptr);
    // Two failed calls would also compare equal, so a real size is required before the comparison
    // means anything.
    ASSERT_GT(withZeros, 1);
    EXPECT_EQ(withNull, withZeros);
}

// ---- Image resources --------------------------------------------------------------------------

TEST_F(QorREQuery, ResourceNamesSelectTheBlock)
{
    reportingJob();
    const std::string file = image("rsrc.v", 8, 8);
    struct Case
    {
        const char* name;
        // Passed on to the coloration reader unchanged, -1 included. Virtual-vision reads take no
        // index.
        short index;
        bool colorations;
        short readIndex;  // the coloration index the reader was asked for
    };
    // Case does not matter for "Colorations", but the whole word does: "Coloration" falls through
    // to the virtual-vision block. So do other names and a null name, whatever the index.
    const Case cases[] = {
        {"Colorations", -1, true, -1},
        {"colorations", -1, true, -1},
        {"COLORATIONS", 2, true, 2},
        {"Colorations", 0, true, 0},
        {"VirtualVision", -1, false, 0},
        {"Coloration", -1, false, 0},
        {nullptr, 3, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        // A new reader for each case starts with empty records, so the exact counts below belong
        // to this case alone.
        FakeReader reader;
        const std::string& payload =
            c.colorations ? reader.blocks.colorations : reader.blocks.virtualVision;
        std::vector<char> buffer(64, 'x');
        ASSERT_EQ(qorRE_GetImageResource(file.c_str(), c.name, c.index, buffer.data(),
                                         int(buffer.size())),
                  long(payload.size()));
        EXPECT_EQ(std::string(buffer.data(), payload.size()), payload);
        if (c.colorations) {
            // One entry means that the call measured the block once; a second measurement would
            // show up here.
            ASSERT_EQ(reader.blocks.colorationIndexes.size(), 1u);
            EXPECT_EQ(reader.blocks.colorationIndexes[0], c.readIndex);
            EXPECT_EQ(reader.blocks.virtualVisionReads, 0);
        }
        else {
            EXPECT_TRUE(reader.blocks.colorationIndexes.empty());
            EXPECT_EQ(reader.blocks.virtualVisionReads, 1);
        }
    }
}

TEST_F(QorREQuery, AResourceBufferThatCannotHoldTheBlockIsLeftUntouched)
{
    const std::string file = image("rsrc.v", 8, 8);
    FakeReader reader;
    const long size = long(reader.blocks.virtualVision.size());
    struct Case
    {
        const char* name;
        long capacity;
    };
    // Against a 20-byte block the capacities are 19, 0 and -5. The negative one must count as no
    // room, not turn into a huge unsigned size that lets the copy run.
    const Case cases[] = {{"one byte short", size - 1}, {"none", 0}, {"negative", -5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> buffer(64, 'x');
        // Resource number 7 is answered with the virtual-vision block, and its full size comes
        // back even though nothing was copied.
        EXPECT_EQ(qorRE_GetImageResourceEx(file.c_str(), 7, 0, buffer.data(), c.capacity), size);
        EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(64, 'x'));
    }
    EXPECT_EQ(qorRE_GetImageResourceEx(file.c_str(), 7, 0, nullptr, 0), size);
}

TEST_F(QorREQuery, ResourcesFailWithoutAReaderOrAFile)
{
    // Opened first so that failures of the handle-less calls have a callback to reach.
    reportingJob();
    const std::string file = image("rsrc.v", 8, 8);
    char buffer[64];
    // No reader is built in yet: the block cannot be read.
    if (!qor_layer_services().rsrcReader) {
        EXPECT_EQ(qorRE_GetImageResourceEx(file.c_str(), 7, 0, buffer, sizeof buffer), -1);
    }
    // Discards whatever the branch above may have reported, so the count below covers the missing
    // file alone.
    lifetest::takeReports();
    // A missing file is reported to the open handle's callback.
    FakeReader reader;
    EXPECT_EQ(qorRE_GetImageResource(folder.file("none.v").c_str(), "Colorations", -1, buffer,
                                     sizeof buffer),
              -1);
    const auto reports = lifetest::takeReports();
    ASSERT_EQ(reports.size(), 1u);
    // For resource calls the user value is the one of the open handle, here the fixture, and not
    // the file name as with the image information calls.
    EXPECT_EQ(reports[0].user, static_cast<void*>(this));
    // The file exists and a reader is installed, so it is the resource number 9 that is refused.
    EXPECT_EQ(qorRE_GetImageResourceEx(file.c_str(), 9, 0, buffer, sizeof buffer), -1);
}

TEST_F(QorREQuery, UpdatingAResourceReadsItBackOnRequest)
{
    reportingJob();
    const std::string file = image("rsrc.v", 8, 8);
    FakeReader reader;
    const long size = long(reader.blocks.virtualVision.size());
    char buffer[64] = {};

    // Without a buffer the update runs and returns 0. A buffer with no capacity is treated the
    // same way, so neither call reads the block.
    EXPECT_EQ(qorRE_UpdateImageResource(file.c_str(), "ignored", 0, nullptr, 0), 0);
    EXPECT_EQ(qorRE_UpdateImageResource(file.c_str(), "Colorations", 0, buffer, 0), 0);
    EXPECT_EQ(reader.blocks.virtualVisionReads, 0);
    // With room in the buffer the call returns the size of the block it read back. Although the
    // name says "Colorations", the virtual-vision block is updated and read: this call does not
    // select by name.
    EXPECT_EQ(qorRE_UpdateImageResource(file.c_str(), "Colorations", 0, buffer, sizeof buffer),
              size);
    EXPECT_EQ(std::string(buffer, size_t(size)), reader.blocks.virtualVision);
    EXPECT_TRUE(reader.blocks.colorationIndexes.empty());
    // All three calls above updated the block, whether or not they read it back.
    EXPECT_EQ(reader.blocks.updates, 3);
    EXPECT_TRUE(lifetest::takeReports().empty());
}

TEST_F(QorREQuery, AFailedUpdateIsReported)
{
    reportingJob();
    const std::string file = image("rsrc.v", 8, 8);
    FakeReader reader;
    reader.blocks.updateFails = true;
    char buffer[64];
    // A usable buffer is passed on purpose: after a failed update the block must not be read back.
    EXPECT_EQ(qorRE_UpdateImageResourceEx(file.c_str(), 7, 0, buffer, sizeof buffer), -1);
    EXPECT_EQ(reader.blocks.virtualVisionReads, 0);
    // Only the virtual-vision block can be updated.
    reader.blocks.updateFails = false;
    // The reader would succeed again by now, so this failure comes from the resource number 0.
    EXPECT_EQ(qorRE_UpdateImageResourceEx(file.c_str(), 0, 0, nullptr, 0), -1);
    const auto reports = lifetest::takeReports();
    // One report for the failed update and one for the refused number, both with the same code and
    // text.
    ASSERT_EQ(reports.size(), 2u);
    for (const lifetest::Report& r : reports) {
        EXPECT_EQ(r.code, 100);
        EXPECT_NE(r.text.find("Update resource failed"), std::string::npos) << r.text;
        EXPECT_EQ(r.user, static_cast<void*>(this));
    }
}

TEST_F(QorREQuery, TexturePointsThroughAPanel)
{
    reportingJob();
    const std::string file = image("model.v", 8, 8);
    FakeReader reader;
    // Both start at -1, a value the fake cannot produce from this point, so outputs left unwritten
    // would be noticed.
    long tx = -1, ty = -1;
    EXPECT_EQ(qorRE_CalculateVirtualTexturePt(file.c_str(), 1, 10, 20, &tx, &ty), 0);
    EXPECT_EQ(tx, 20);
    EXPECT_EQ(ty, 40);
    EXPECT_TRUE(lifetest::takeReports().empty());

    // A point outside every panel.
    EXPECT_EQ(qorRE_CalculateVirtualTexturePt(file.c_str(), 4, 10, 20, &tx, &ty), -1);
    const auto reports = lifetest::takeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, 100);
    EXPECT_NE(reports[0].text.find("Texture is not valid"), std::string::npos)
        << reports[0].text;
    EXPECT_EQ(reports[0].user, static_cast<void*>(this));

    // Panel 1 is valid, so the missing file is what fails. The check below asks for at least one
    // report without fixing its number or code.
    EXPECT_EQ(qorRE_CalculateVirtualTexturePt(folder.file("none.v").c_str(), 1, 1, 1, &tx, &ty),
              -1);
    EXPECT_FALSE(lifetest::takeReports().empty());
}

// ---- Image comparison -------------------------------------------------------------------------

TEST_F(QorREQuery, ComparesTwoImageFiles)
{
    reportingJob();
    const std::string grey = image("grey.v", 16, 16, 128);
    const std::string same = image("same.v", 16, 16, 128);
    const std::string light = image("light.v", 16, 16, 200);
    // The result is 1 for equal pictures and 0 for different ones. Equality goes by content, as
    // the two grey images are separate files.
    EXPECT_EQ(qorRE_ImageCompare(grey.c_str(), same.c_str()), 1);
    EXPECT_EQ(qorRE_ImageCompare(grey.c_str(), light.c_str()), 0);

    const std::string map = folder.file("map.psd");
    // The parameter is a plain char*, hence the cast. The map is written even when the images are
    // equal, which the check for the file confirms.
    EXPECT_EQ(qorRE_ImageCompareEx(grey.c_str(), same.c_str(), const_cast<char*>(map.c_str())),
              1);
    EXPECT_TRUE(lifetest::exists(map));
    EXPECT_TRUE(lifetest::takeReports().empty());
}

TEST_F(QorREQuery, ComparingAMissingFileGivesZeroAndAVipsReport)
{
    reportingJob();
    const std::string grey = image("grey.v", 16, 16, 128);
    const std::string missing = folder.file("missing.v");
    // A writable array, because the parameter is not const.
    char output[] = "";
    // The missing file is tried as the second image and then as the first. Since 0 also means
    // "different", the report is what tells a failure from a real difference.
    EXPECT_EQ(qorRE_ImageCompare(grey.c_str(), missing.c_str()), 0);
    EXPECT_EQ(qorRE_ImageCompareEx(missing.c_str(), grey.c_str(), output), 0);
    const auto reports = lifetest::takeReports();
    ASSERT_EQ(reports.size(), 2u);
    for (const lifetest::Report& r : reports) {
        // Both calls report with the same code, and the reports reach the callback of the handle
        // that reportingJob left open.
        EXPECT_EQ(r.code, 120);
        EXPECT_EQ(r.user, static_cast<void*>(this));
    }
}

}  // namespace
