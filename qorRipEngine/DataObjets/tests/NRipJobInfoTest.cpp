// NRipJobInfoTest.cpp (qorRipEngine tests)
// The job and page information documents over real jobs under an engine: the output values,
// channel names and colours, copies and pages, the profile in hexadecimal, number formats under
// another locale, page lengths in pixels, bad pages; and the searches for ready-made files.

#include "NRipJob.h"

#include "FontConfigTestSupport.h"
#include "ImageSourcesTestSupport.h"

#include "NDataContainerArray.h"
#include "NRipEngine.h"
#include "NXML.h"
#include "QorVips.h"

#include <lcms2.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <locale>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// The leak checker's switches, present only in sanitized builds.
extern "C" void __lsan_disable() __attribute__((weak));
// A weak symbol that nothing defines has a null address, so each switch is compared with null
// before it is called.
extern "C" void __lsan_enable() __attribute__((weak));

namespace {

// GoogleTest takes ownership of the environment and deletes it, so nothing here may. Registration
// happens during static initialisation, before the tests start.
testing::Environment* const gFontConfig = testing::AddGlobalTestEnvironment(
    new enginetest::FontConfigEnvironment("qorJobInfoFonts"));

// The text of the element at a dotted key, or "(none)".
std::string valueAt(NDataContainer& document, const std::string& key)
{
    // The cast to a reference throws std::bad_cast when the container is not an NXML, so a wrong
    // kind of document fails the test at once.
    auto& xml = dynamic_cast<NXML&>(document);
    std::string text;
    // The marker keeps a key that is absent apart from one whose text is empty.
    return xml.ValueAtKey(key, text) ? text : std::string("(none)");
}

std::string attributeAt(NDataContainer& document, const std::string& key,
                        const std::string& name)
{
    auto& xml = dynamic_cast<NXML&>(document);
    std::string value;
    bool found = false;
    // Two conditions are tested because the call's own result and the found flag are separate
    // answers. The flag is read only after the call has filled it.
    return xml.AttributeAtKey(key, name, value, found) && found ? value : std::string("(none)");
}

// The element children of the element at a key, as copies.
std::vector<std::unique_ptr<NDataContainer>> childrenAt(NDataContainer& document,
                                                        const std::string& key)
{
    NDataContainerArray list;
    std::vector<std::unique_ptr<NDataContainer>> out;
    // A failed lookup and an element without children both give an empty vector, so callers check
    // the size before they index.
    if (!document.GetObjectsForKey(key, list))
        return out;
    for (NDataContainer*& item : list) {
        // The pointer moves to the vector and its slot in the list is cleared, so that the list no
        // longer refers to an element which the vector will delete.
        out.emplace_back(item);
        item = nullptr;
    }
    return out;
}

// Gives the root's direct children in document order, each name followed by a space. The expected
// strings therefore end in a space too.
std::string elementNames(NDataContainer& document)
{
    std::string names;
    for (auto& child : childrenAt(document, document.GetMainKey()))
        names += child->GetMainKey() + " ";
    return names;
}

// A grey profile whose tone curve has many entries, so that its bytes span several chunks.
std::string writeGreyProfile(const std::string& path, const char* description)
{
    // 2000 entries of 16 bits make 4000 bytes for the curve alone, already more than one chunk of
    // 2048 bytes.
    std::vector<cmsUInt16Number> entries(2000);
    // A straight ramp from 0 to 65535: the last index gives 1999 * 65535 / 1999 = 65535. The
    // product is computed in size_t, so it does not overflow 16 bits before the division.
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i] = cmsUInt16Number(i * 65535 / (entries.size() - 1));
    cmsToneCurve* curve = cmsBuildTabulatedToneCurve16(nullptr, cmsUInt32Number(entries.size()),
                                                        entries.data());
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(text, "en", "US", description);
    // Little CMS stores its own duplicate of the text in the profile, so the text object still has
    // to be freed below.
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
    // An EXPECT rather than an ASSERT, so that the three handles below are released even when
    // saving fails.
    EXPECT_TRUE(cmsSaveProfileToFile(profile, path.c_str()));
    cmsMLUfree(text);
    cmsCloseProfile(profile);
    cmsFreeToneCurve(curve);
    // The bytes are read back from the disk, so the comparison is with the very file the job will
    // open.
    return fileBytes(path);
}

// Turns pairs of hexadecimal digits back into bytes. White space may fall anywhere, even inside a
// pair: "41 4", a line break and "2" give "AB". A single digit left at the end is dropped.
std::string decodeHex(const std::string& digits)
{
    std::string bytes;
    std::string pair;
    for (char c : digits) {
        if (c == '\n' || c == '\r' || c == ' ' || c == '\t')
            continue;
        pair += c;
        if (pair.size() == 2) {
            // std::stoi throws when a pair does not start with a digit of base 16, so foreign
            // characters do not pass unnoticed.
            bytes += char(std::stoi(pair, nullptr, 16));
            pair.clear();
        }
    }
    return bytes;
}

// A job whose output values change once its pages are composed: outputs whose conversions this
// build lacks (Lab, CMYK, output profiles) are seen by the documents only.
class InfoJob : public NRipJob
{
public:
    using NRipJob::NRipJob;

    struct Output
    {
        int space = -100;       // -100: the job's own values
        int bitsPerComponent = 8;
        int channels = 0;
        std::string profile;
    };

    int OutputSpace() override { return shown() ? shownOutput.space : NRipJob::OutputSpace(); }
    int OutputBPC() override
    {
        return shown() ? shownOutput.bitsPerComponent : NRipJob::OutputBPC();
    }
    int OutputChannels() override
    {
        return shown() ? shownOutput.channels : NRipJob::OutputChannels();
    }
    NString OutputProfileFilename() override
    {
        // Encoding 4 is UTF-8, the encoding in which the tests write their paths.
        return shown() ? NString(shownOutput.profile, 4) : NRipJob::OutputProfileFilename();
    }

    // Both conditions are needed. While composed is false the engine works with values this build
    // can convert, and an Output left at -100 never replaces the job's own.
    bool shown() const { return composed && shownOutput.space != -100; }

    Output shownOutput;
    bool composed = false;
};

} // namespace

// Fixture for a job with an engine above it. A test calls makeJob, then showOutput if the
// documents are to report other output values, and only then asks for the documents. makeJob may
// be called again within a test and replaces both objects.
class NRipJobInfoTest : public ImageSourcesTest
{
protected:
    // A job whose output is `output` and whose pages (width and height texts) each show one
    // object of a small image; the engine sits above it.
    void makeJob(const std::string& output, const std::vector<std::string>& pageElements,
                 const std::string& extra = std::string())
    {
        const std::string file = path("page.v");
        // Tests that build several jobs in a loop reuse the image written for the first one.
        if (!std::filesystem::exists(file))
            saveImage(patternImage(40, 30, 3, 72), file, "vipssave", nullptr);
        std::string pages;
        for (const std::string& page : pageElements)
            pages += page;
        NXML xml;
        const std::string text = "<Job><Output>" + output + "</Output><Sources><Source Id=\"1\" "
                                 "URL=\"" + file + "\"/></Sources><Layout>" + pages +
                                 "</Layout>" + extra + "</Job>";
        // ASSERT_TRUE needs a function returning void, so the results are left in the members job
        // and engine.
        ASSERT_TRUE(xml.SetAsString(text)) << text;
        NPath base(folder + "/", 4);
        // The old engine holds a plain pointer to the old job, so it must go before the next line
        // replaces that job.
        engine.reset();
        // xml ends with this call while the job lives on, so the job must not depend on the
        // document passed to it.
        job = std::make_unique<InfoJob>(&xml, base, nullptr, nullptr, nullptr);
        engine = std::make_unique<NRipEngine>(job.get(), nullptr);
    }

    // The documents see `output` from now on; the pages are composed with the job's own.
    void showOutput(const InfoJob::Output& output)
    {
        ASSERT_GT(engine->PageCount(), 0);
        // Fetching page 0 makes the engine compose it while the getters still give the job's real
        // values. If composed were set first, the engine would meet spaces such as 99 or profiles
        // it cannot apply here.
        ASSERT_TRUE(engine->GetFromCollection(0).isValid());
        job->shownOutput = output;
        job->composed = true;
    }

    // Every page gets Id 1 and an object of 40 by 30, whatever the size of the page. The
    // attributes text is placed straight after the height, so it must begin with a space.
    static std::string page(const std::string& width, const std::string& height,
                            const std::string& attributes = std::string())
    {
        return "<Page Id=\"1\" width=\"" + width + "\" height=\"" + height + "\"" + attributes +
               "><Objects><Object Id=\"1\" SourceID=\"1\" left=\"0\" top=\"0\" width=\"40\" "
               "height=\"30\"/></Objects></Page>";
    }

    // The caller owns the document GetJobInfo returns. Null passes through unchanged, so tests
    // check for it before reading.
    std::unique_ptr<NDataContainer> jobInfo(uint64_t flags = 0)
    {
        return std::unique_ptr<NDataContainer>(job->GetJobInfo(flags));
    }

    void TearDown() override
    {
        // The engine goes before the job it points to, and both before the base's TearDown. Left
        // to the destructors, they would still exist while the base cleans up.
        engine.reset();
        job.reset();
        ImageSourcesTest::TearDown();
    }

    std::unique_ptr<InfoJob> job;
    // Declared after job, so it is destroyed before the job even if TearDown did not reset it.
    std::unique_ptr<NRipEngine> engine;
};

TEST_F(NRipJobInfoTest, JobInfoListsOutputChannelsAndPagesInOrder)
{
    makeJob("<ResolutionX>300</ResolutionX><ResolutionY>150</ResolutionY>"
            "<ResolutionUnits>dpi</ResolutionUnits><Space>RGB</Space>"
            "<InkSet><Ink ShortName=\"R\"/><Ink ShortName=\"G\"/><Ink ShortName=\"B\"/></InkSet>",
            {page("40", "30"), page("40", "30")},
            "<Notifications><Mail to=\"a@b\"/></Notifications>");
    std::unique_ptr<NDataContainer> info = jobInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetMainKey(), "JobInfo");
    // The whole list is compared, so an element that is added, missing or moved fails here.
    // ChannelNames and ChannelColors are present because the output has an ink set.
    EXPECT_EQ(elementNames(*info),
              "Colorspace ChannelCount ChannelNames ChannelColors BitsPerComponent XDpi YDpi "
              "XPixels YPixels Output Pages SourcePages Copies Notifications ");

    struct Case { const char* key; const char* value; };
    // The page is 40 by 30 points, 72 to the inch. Across, 40 / 72 * 300 = 166.67 becomes 167;
    // down, 30 / 72 * 150 = 62.5 becomes 63. Different resolutions in X and Y show up any mix-up
    // of the two.
    const Case cases[] = {
        {"JobInfo.Colorspace", "6"},      {"JobInfo.ChannelCount", "3"},
        {"JobInfo.BitsPerComponent", "8"}, {"JobInfo.XDpi", "300.0000"},
        {"JobInfo.YDpi", "150.0000"},     {"JobInfo.XPixels", "167"},
        {"JobInfo.YPixels", "63"},        {"JobInfo.Pages", "2"},
        {"JobInfo.SourcePages", "2"},     {"JobInfo.Copies", "1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(valueAt(*info, c.key), c.value) << c.key;
    EXPECT_EQ(attributeAt(*info, "JobInfo.Copies", "collate"), "yes");
    EXPECT_EQ(attributeAt(*info, "JobInfo.Notifications.Mail", "to"), "a@b");

    std::vector<std::string> names;
    for (auto& channel : childrenAt(*info, "JobInfo.ChannelNames"))
        names.push_back(channel->GetMainValue());
    EXPECT_EQ(names, (std::vector<std::string>{"R", "G", "B"}));
    auto colors = childrenAt(*info, "JobInfo.ChannelColors");
    // The loop below would pass on an empty list, so the count is asserted first.
    ASSERT_EQ(colors.size(), 3u);
    for (auto& channel : colors) {
        std::string value;
        EXPECT_TRUE(channel->GetMainAttributeByName("space", value) && value == "RGB");
        // These inks give no colour of their own, and each component then takes the full 65535.
        EXPECT_TRUE(channel->GetMainAttributeByName("color", value) &&
                    value == "65535,65535,65535") << value;
        EXPECT_TRUE(channel->GetMainAttributeByName("opacity", value) && value == "0");
        EXPECT_TRUE(channel->GetMainAttributeByName("kind", value) && value == "2");
    }
}

TEST_F(NRipJobInfoTest, ChannelCountFallsBackOnTheSpace)
{
    struct Case
    {
        int space;
        int bits;
        int channels;
        const char* count;
    };
    // A channel count of zero falls back on the space, and for space 3 (Lab) on the depth as well:
    // 4 channels at 8 bits but 3 at 16. A count that is set wins, as 6 does over the 4 of CMYK.
    // The unknown space 99 gives 0.
    const Case cases[] = {
        {3, 8, 0, "4"}, {3, 16, 0, "3"}, {1, 8, 0, "1"},  {4, 8, 0, "4"},  {6, 16, 0, "3"},
        {14, 8, 0, "5"}, {17, 8, 0, "8"}, {0, 8, 0, "0"}, {4, 8, 6, "6"}, {99, 8, 0, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "space " << c.space << ", " << c.bits << " bits");
        // A new job for each case starts with composed false, so its page is composed in RGB again
        // before the case's values are shown.
        makeJob("<Space>RGB</Space>", {page("40", "30")});
        showOutput({c.space, c.bits, c.channels, ""});
        std::unique_ptr<NDataContainer> info = jobInfo();
        ASSERT_NE(info, nullptr);
        // The space is written as its bare number even when it is unknown, as with 99.
        EXPECT_EQ(valueAt(*info, "JobInfo.Colorspace"), std::to_string(c.space));
        EXPECT_EQ(valueAt(*info, "JobInfo.ChannelCount"), c.count);
        EXPECT_EQ(valueAt(*info, "JobInfo.BitsPerComponent"), std::to_string(c.bits));
    }
}

TEST_F(NRipJobInfoTest, CopiesMultiplyThePages)
{
    struct Case
    {
        const char* output;
        const char* pages;
        const char* copies;
        const char* collate;
    };
    // Pages is the source pages times the copies: 2 * 3 = 6. Missing or negative copies count as
    // one, so -2 gives 2 pages and not -4. Collating is on unless the output says no.
    const Case cases[] = {
        {"", "2", "1", "yes"},
        {"<Copies>3</Copies><collate>no</collate>", "6", "3", "no"},
        {"<Copies>-2</Copies>", "2", "1", "yes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        makeJob(std::string("<Space>RGB</Space>") + c.output, {page("40", "30"), page("4", "3")});
        std::unique_ptr<NDataContainer> info = jobInfo();
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(valueAt(*info, "JobInfo.Pages"), c.pages);
        EXPECT_EQ(valueAt(*info, "JobInfo.SourcePages"), "2");
        EXPECT_EQ(valueAt(*info, "JobInfo.Copies"), c.copies);
        EXPECT_EQ(attributeAt(*info, "JobInfo.Copies", "collate"), c.collate);
        // Without an ink set the document has no ChannelNames element at all, rather than an empty
        // one.
        EXPECT_EQ(valueAt(*info, "JobInfo.ChannelNames"), "(none)");
    }
}

TEST_F(NRipJobInfoTest, LabInksCarrySignedComponents)
{
    makeJob("<Space>RGB</Space><InkSet><Ink ShortName=\"L\" LAB32=\"50.5,-20.25,10\"/>"
            "<Ink ShortName=\"W\" RGB=\"255,0,128\"/></InkSet>",
            {page("40", "30")});
    std::unique_ptr<NDataContainer> info = jobInfo();
    ASSERT_NE(info, nullptr);
    auto colors = childrenAt(*info, "JobInfo.ChannelColors");
    ASSERT_EQ(colors.size(), 2u);
    // Lab components are hundredths: 50.5 gives 5050 and -20.25 gives -2025. RGB bytes are widened
    // by 257, so 128 becomes 32896. Written as an unsigned 16-bit number, -2025 would read 63511.
    const char* expected[][2] = {{"Lab", "5050,-2025,1000"}, {"RGB", "65535,0,32896"}};
    for (size_t i = 0; i < colors.size(); ++i) {
        std::string space, color;
        // The results are not checked because a missing attribute leaves the string empty, which
        // fails the comparisons below.
        colors[i]->GetMainAttributeByName("space", space);
        colors[i]->GetMainAttributeByName("color", color);
        EXPECT_EQ(space, expected[i][0]);
        EXPECT_EQ(color, expected[i][1]);
    }
}

TEST_F(NRipJobInfoTest, NamesAreWrittenAsEscapedUtf8)
{
    // "&" would break the text; "é" comes back from Mac OS Roman as UTF-8.
    makeJob("<Space>RGB</Space><InkSet><Ink ShortName=\"A&amp;\xC3\xA9&lt;\"/></InkSet>",
            {page("40", "30", " name=\"Front &quot;&amp;&quot; \xC3\xA9\"")});
    std::unique_ptr<NDataContainer> info = jobInfo();
    ASSERT_NE(info, nullptr);
    // Parsing the job has already turned the entities into plain characters, so the information
    // document has to escape them again. Getting them back intact through a parsed document shows
    // that it did.
    EXPECT_EQ(valueAt(*info, "JobInfo.ChannelNames.Channel"), "A&\xC3\xA9<");
    std::unique_ptr<NDataContainer> pageInfo(job->GetPageInfo(0, 0));
    ASSERT_NE(pageInfo, nullptr);
    EXPECT_EQ(valueAt(*pageInfo, "PageInfo.Name"), "Front \"&\" \xC3\xA9");
}

TEST_F(NRipJobInfoTest, ResolutionsIgnoreTheProcessLocale)
{
    // A German locale made for the test writes "300,0000" through printf and C++ streams. It is
    // this thread's locale (setlocale keeps LOCPATH's text for the process) and the streams'
    // numeric facet.
    const std::string locales = path("locales");
    std::filesystem::create_directories(locales);
    // The compiled locale goes into the test's own folder, so the test needs no German locale
    // installed on the machine. The quotes keep a path with spaces in one piece.
    const std::string make = "localedef -i de_DE -f UTF-8 '" + locales + "/de_DE.UTF-8' " +
                             ">/dev/null 2>&1";
    // Skipping is possible here because no locale or environment variable has been changed yet.
    if (std::system(make.c_str()) != 0)
        GTEST_SKIP() << "localedef cannot make de_DE.UTF-8";
    // LOCPATH tells glibc where to look for locales, so it must be set before both loads below.
    setenv("LOCPATH", locales.c_str(), 1);
    // glibc keeps the text of LOCPATH for the process once a locale is loaded through it.
    if (__lsan_disable)
        __lsan_disable();
    locale_t german = newlocale(LC_ALL_MASK, "de_DE.UTF-8", locale_t(0));
    // This constructor throws if the name cannot be loaded, so the line also depends on LOCPATH.
    const std::locale germanStreams("de_DE.UTF-8");
    if (__lsan_enable)
        __lsan_enable();
    unsetenv("LOCPATH");
    // Checked before anything is switched, so leaving the test here needs no restoring.
    ASSERT_NE(german, locale_t(0));
    // Changes the calling thread only, which is enough for the printf family used in it.
    const locale_t savedThread = uselocale(german);
    // A locale made from a facet has no name, so the process's C locale stays as it is.
    const std::locale savedGlobal = std::locale::global(std::locale(
        std::locale::classic(), &std::use_facet<std::numpunct<char>>(germanStreams)));
    char probe[32];
    // The two probes show that the comma is really in force for C and for C++. Without them the
    // test could pass with the switch having had no effect.
    std::snprintf(probe, sizeof probe, "%.4f", 300.0);
    // A stream takes the global locale when it is constructed, so this one must be created after
    // the switch.
    std::ostringstream stream;
    stream << std::fixed << std::setprecision(4) << 300.0;

    makeJob("<ResolutionX>300</ResolutionX><ResolutionY>150</ResolutionY><Space>RGB</Space>",
            {page("1in", "0.5in")});
    std::unique_ptr<NDataContainer> info = jobInfo();
    std::unique_ptr<NDataContainer> pageInfo(job->GetPageInfo(0, 0));

    // Everything is restored before the first check, so that a failing ASSERT cannot leave later
    // tests with German numbers.
    std::locale::global(savedGlobal);
    // The thread must stop using the locale before freelocale, since freeing one that is in use is
    // undefined.
    uselocale(savedThread);
    freelocale(german);
    EXPECT_STREQ(probe, "300,0000");
    EXPECT_EQ(stream.str(), "300,0000");
    ASSERT_NE(info, nullptr);
    ASSERT_NE(pageInfo, nullptr);
    EXPECT_EQ(valueAt(*info, "JobInfo.XDpi"), "300.0000");
    EXPECT_EQ(valueAt(*info, "JobInfo.YDpi"), "150.0000");
    EXPECT_EQ(valueAt(*pageInfo, "PageInfo.XDpi"), "300.0000");
    // One inch at 300 is 300 pixels, and half an inch at 150 is 75. The page lengths hold a
    // decimal point, so reading them under the German locale is tested as well.
    EXPECT_EQ(valueAt(*pageInfo, "PageInfo.XPixels"), "300");
    EXPECT_EQ(valueAt(*pageInfo, "PageInfo.YPixels"), "75");
}

TEST_F(NRipJobInfoTest, ProfileFileIsWrittenInHexadecimalChunks)
{
    const std::string profile = path("grey.icc");
    const std::string bytes = writeGreyProfile(profile, "Info Grey");
    // More than 2048 bytes guarantees at least two chunks, without which joining them would not be
    // tested.
    ASSERT_GT(bytes.size(), 2048u * 1);
    makeJob("<Space>RGB</Space>", {page("40", "30")});
    showOutput({6, 8, 0, profile});

    for (bool asked : {false, true}) {
        SCOPED_TRACE(asked);
        // Flag 0x100 asks for the profile. Both documents omit it otherwise, even though the
        // output names a profile file.
        std::unique_ptr<NDataContainer> info = jobInfo(asked ? 0x100 : 0);
        std::unique_ptr<NDataContainer> pageInfo(job->GetPageInfo(0, asked ? 0x100 : 0));
        ASSERT_NE(info, nullptr);
        ASSERT_NE(pageInfo, nullptr);
        if (!asked) {
            EXPECT_EQ(valueAt(*info, "JobInfo.Profile"), "(none)");
            EXPECT_EQ(valueAt(*pageInfo, "PageInfo.Profile"), "(none)");
            continue;
        }
        EXPECT_EQ(attributeAt(*info, "JobInfo.Profile", "Name"), "Profile Name = 'Info Grey'");
        auto chunks = childrenAt(*info, "JobInfo.Profile");
        // The division rounds up, so a last partial chunk counts: 4500 bytes would give 6547 /
        // 2048 = 3 chunks.
        ASSERT_EQ(chunks.size(), (bytes.size() + 2047) / 2048);
        std::string all;
        for (auto& chunk : chunks) {
            const std::string digits = chunk->GetMainValue();
            std::istringstream lines(digits);
            std::string line;
            while (std::getline(lines, line)) {
                // A line holds at most 72 digits, that is 36 bytes, and the digits above 9 are
                // capitals.
                EXPECT_LE(line.size(), 72u);
                EXPECT_EQ(line.find_first_of("abcdef"), std::string::npos) << line;
            }
            all += digits;
        }
        EXPECT_EQ(decodeHex(all), bytes);
        // The key leads to the first Data element, which carries the first 2048 bytes of the file.
        EXPECT_EQ(decodeHex(valueAt(*pageInfo, "PageInfo.Profile.Data")), bytes.substr(0, 2048));
        EXPECT_EQ(elementNames(*pageInfo),
                  "PageNumber Colorspace BitsPerComponent XDpi YDpi XPixels YPixels Profile ");
    }
}

TEST_F(NRipJobInfoTest, PageLengthsBecomePixels)
{
    struct Case
    {
        const char* width;
        const char* height;
        const char* resolution;
        const char* x;
        const char* y;
    };
    // 21 cm at 254 per inch is 21 / 2.54 * 254 = 2100. Lengths in px stay as they are at any
    // resolution, and a bare 72 is points, so one inch. 10 mm at 72 is 28.35 and gives 28.
    const Case cases[] = {
        {"21cm", "500px", "254", "2100", "500"},
        {"72", "500px", "150", "150", "500"},
        {"10mm", "1in", "72", "28", "72"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.width) + " x " + c.height + " at " + c.resolution);
        makeJob(std::string("<ResolutionX>") + c.resolution + "</ResolutionX><ResolutionY>" +
                    c.resolution + "</ResolutionY><Space>RGB</Space>",
                {page("40", "30"), page(c.width, c.height, " name=\"Back\"")});
        // Pages are counted from zero, so 1 is the second page. The first has another size and no
        // name, so a wrong index would show.
        std::unique_ptr<NDataContainer> info(job->GetPageInfo(1, 0));
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(valueAt(*info, "PageInfo.PageNumber"), "1");
        EXPECT_EQ(valueAt(*info, "PageInfo.Name"), "Back");
        EXPECT_EQ(valueAt(*info, "PageInfo.XPixels"), c.x);
        EXPECT_EQ(valueAt(*info, "PageInfo.YPixels"), c.y);
    }
}

TEST_F(NRipJobInfoTest, PrintSchemeIsCarriedByBothDocuments)
{
    makeJob("<Space>RGB</Space>", {page("40", "30")}, "<PrintScheme name=\"Silk\"/>");
    std::unique_ptr<NDataContainer> info = jobInfo();
    std::unique_ptr<NDataContainer> pageInfo(job->GetPageInfo(0, 0));
    ASSERT_NE(info, nullptr);
    ASSERT_NE(pageInfo, nullptr);
    // The scheme stands between the pixel sizes and Output here, and at the end of the page
    // document. Neither list has channel names, since the output has no ink set.
    EXPECT_EQ(elementNames(*info),
              "Colorspace ChannelCount BitsPerComponent XDpi YDpi XPixels YPixels PrintScheme "
              "Output Pages SourcePages Copies ");
    EXPECT_EQ(attributeAt(*info, "JobInfo.PrintScheme", "name"), "Silk");
    EXPECT_EQ(elementNames(*pageInfo),
              "PageNumber Colorspace BitsPerComponent XDpi YDpi XPixels YPixels PrintScheme ");
    EXPECT_EQ(attributeAt(*pageInfo, "PageInfo.PrintScheme", "name"), "Silk");
}

TEST_F(NRipJobInfoTest, BadPagesAndMissingEnginesGiveNull)
{
    makeJob("<Space>RGB</Space>", {page("40", "30")});
    // With a single page only index 0 exists, so these are the nearest bad values on either side.
    for (int bad : {1, -1}) {
        EXPECT_EQ(job->GetPageInfo(bad, 0), nullptr);
        ASSERT_EQ(handler.reports.size(), 1u);
        EXPECT_EQ(handler.reports[0], "126 " + std::to_string(bad));
        // Cleared so that the next index again finds exactly one report.
        handler.reports.clear();
    }

    // Without an engine above it the job answers nothing and reports nothing.
    NXML xml;
    ASSERT_TRUE(xml.SetAsString("<Job><Output><Space>RGB</Space></Output><Layout>" +
                                page("40", "30") + "</Layout></Job>"));
    NPath base(folder + "/", 4);
    // No engine is built over this job, unlike the one makeJob has left in the fixture.
    NRipJob alone(&xml, base, nullptr, nullptr, nullptr);
    EXPECT_EQ(alone.GetJobInfo(0), nullptr);
    EXPECT_EQ(alone.GetPageInfo(0, 0), nullptr);

    // A layout without pages has no job information.
    makeJob("<Space>RGB</Space>", {});
    EXPECT_EQ(jobInfo(), nullptr);
}

TEST_F(NRipJobInfoTest, CoverageAndManyPages)
{
    std::vector<std::string> pages(600, page("4", "3"));
    makeJob("<Space>RGB</Space>", pages);
    // Flag 0x400 asks for the coverage, which arrives as a Coverages element inside ImageInfo.
    std::unique_ptr<NDataContainer> info = jobInfo(0x400);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(valueAt(*info, "JobInfo.SourcePages"), "600");
    EXPECT_EQ(valueAt(*info, "JobInfo.Pages"), "600");
    auto coverage = childrenAt(*info, "JobInfo.ImageInfo");
    ASSERT_FALSE(coverage.empty());
    EXPECT_EQ(coverage.front()->GetMainKey(), "Coverages");
}

// ---- Ready-made files ------------------------------------------------------------------------

class NRipJobFilesTest : public ImageSourcesTest
{
protected:
    // A job loaded from "job.xml" in the test's folder.
    std::unique_ptr<NRipJob> fileJob()
    {
        // The job comes from a file because the search for information files works only for jobs
        // loaded that way.
        writeFile(path("job.xml"), "<Job><Output><Space>RGB</Space></Output><Layout/></Job>");
        NRipJobFile file{NPath(path("job.xml"), 4)};
        return std::make_unique<NRipJob>(file, nullptr, nullptr, nullptr);
    }

    void touch(const std::string& name)
    {
        // For a name without a folder the parent is the test's folder, which may already exist
        // without causing an error.
        std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
        writeFile(path(name), "<PageInfo/>");
    }

    std::string relative(const NPath& found)
    {
        const std::string text = found.Data(4);
        // rfind from position 0 matches only at the start. A path outside the folder is returned
        // whole, so a failed comparison shows where it was found.
        return text.rfind(folder + "/", 0) == 0 ? text.substr(folder.size() + 1) : text;
    }
};

TEST_F(NRipJobFilesTest, InformationFilesAreFoundByNameInTheFolderOrOneBelow)
{
    // For page 2 these are near misses: another ending, a leading dot, no number, 20 instead of 2,
    // a letter, and a file two folders down. The last name does match page 3, because text may
    // follow the number after an underscore.
    for (const char* name : {"pageinfo_2.xml.bak", ".pageinfo_2.xml", "pageinfo.xml",
                             "PageInfo_20.xml", "pageinfo_x.xml", "a/b/pageinfo_2.xml",
                             "jobinfo.xml.bak", "sub/.jobinfo.xml", "x/pageinfo_3_extra.xml"})
        touch(name);
    std::unique_ptr<NRipJob> job = fileJob();
    EXPECT_TRUE(job->PageInfoFile(2).Empty()) << job->PageInfoFile(2).Data(4);
    EXPECT_TRUE(job->InfoFile().Empty());
    EXPECT_EQ(relative(job->PageInfoFile(20)), "PageInfo_20.xml");
    EXPECT_EQ(relative(job->PageInfoFile(3)), "x/pageinfo_3_extra.xml");

    // Sorted by name, files and folders together: "b/" comes before "c/" and "d.xml".
    touch("c/PAGEINFO_2.XML");
    touch("b/PageInfo_2.xml");
    touch("pageinfo_ 2 .xml");
    touch("sub/JobInfo.xml");
    // The same job found nothing for page 2 above, so an empty answer is not remembered and files
    // added later are seen. The match in a subfolder wins over those that sort after it.
    EXPECT_EQ(relative(job->PageInfoFile(2)), "b/PageInfo_2.xml");
    EXPECT_EQ(relative(job->InfoFile()), "sub/JobInfo.xml");
}

TEST_F(NRipJobFilesTest, JobsFromTextHaveNoInformationFilesAndPreviewsNeedTheFile)
{
    touch("jobinfo.xml");
    touch("pageinfo_0.xml");
    NXML xml;
    ASSERT_TRUE(xml.SetAsString("<Job><Layout/></Job>"));
    NPath base(folder + "/", 4);
    NRipJob text(&xml, base, nullptr, nullptr, nullptr);
    // Both files lie in this job's base folder, so the empty answers come from how the job was
    // loaded and not from a missing file.
    EXPECT_TRUE(text.InfoFile().Empty());
    EXPECT_TRUE(text.PageInfoFile(0).Empty());

    std::unique_ptr<NRipJob> job = fileJob();
    EXPECT_EQ(relative(job->InfoFile()), "jobinfo.xml");
    EXPECT_TRUE(job->PreviewFile(3).Empty());
    std::filesystem::create_directories(path("_preview"));
    // The content is no real image, so the preview is found by its name without being decoded.
    writeFile(path("_preview/page_3.jpg"), "jpeg");
    EXPECT_EQ(relative(job->PreviewFile(3)), "_preview/page_3.jpg");
    // Unlike the information files, previews are found from the base folder even for a job built
    // from text.
    EXPECT_EQ(relative(text.PreviewFile(3)), "_preview/page_3.jpg");
    EXPECT_TRUE(job->PreviewFile(4).Empty());
}
