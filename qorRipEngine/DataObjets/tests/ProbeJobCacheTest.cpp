// ProbeJobCacheTest.cpp (qorRipEngine tests)
// The job and its source cache driven from outside: job texts, output settings, source
// resolution over hostile folders, and cache typing over files written here.

#include "ImageSourcesTestSupport.h"

#include "NDataContainerArray.h"
#include "NException.h"
#include "NNotification.h"
#include "NNotificationCenter.h"
#include "NRColorations.h"
#include "NRImage.h"
#include "NRImageTIFF.h"
#include "NRUrl.h"
#include "NRipCache.h"
#include "NRipJob.h"
#include "NXML.h"

#include <vips/vips.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace
{

// Builds jobs from XML text and brings them to the state a test needs. load stops at the parsed
// job, withOutput also refactors it, and started goes on to fill the source cache.
class ProbeJobCache : public ImageSourcesTest
{
protected:
    // The parsed document is a local, so the job outlives it. An empty dir gives a job without a
    // folder, which keeps the resolver from searching the disk. The check is an EXPECT because an
    // ASSERT needs a void function.
    std::unique_ptr<NRipJob> load(const std::string& xml, const std::string& dir = "",
                                  NRipSourceHandlerFn fn = nullptr, void* userData = nullptr)
    {
        NXML doc;
        EXPECT_TRUE(doc.SetAsString(xml)) << xml;
        NPath f(dir);
        return std::make_unique<NRipJob>(&doc, f, nullptr, fn, userData);
    }

    // The job's own working copy, then the members the tests read.
    static void refactor(NRipJob& job)
    {
        // The qualified name bypasses virtual dispatch, so the base class step runs alone;
        // sources, output and print scheme then follow one by one. The getters for state 1 answer
        // defaults until this has run.
        ASSERT_EQ(job.NRipBaseObject::Refactor(0, nullptr), 0);
        ASSERT_EQ(job.SourcesAddr()->Refactor(0, nullptr), 0);
        ASSERT_EQ(job.OutputAddr()->Refactor(0, nullptr), 0);
        ASSERT_EQ(job.PrintSchemeAddr()->Refactor(0, nullptr), 0);
    }

    static std::string source(const std::string& id, const std::string& url,
                              const std::string& extra = "")
    {
        return "<Source Id=\"" + id + "\" URL=\"" + url + "\"" + extra + "/>";
    }

    // The expected value is what Start returns: 0 when it gets through the list, -1 when a source
    // stops it. The cache keeps the items added before the failure.
    std::unique_ptr<NRipJob> started(const std::string& sources, int expected = 0)
    {
        auto job = load("<Job><Sources>" + sources + "</Sources></Job>", folder);
        refactor(*job);
        EXPECT_EQ(job->CacheAddr()->Start(job->SourcesAddr(), 0, 0, nullptr), expected);
        return job;
    }

    std::unique_ptr<NRipJob> withOutput(const std::string& output)
    {
        auto job = load("<Job><Output>" + output + "</Output></Job>", folder);
        refactor(*job);
        return job;
    }
};

// --- resolved output settings ---

TEST_F(ProbeJobCache, ResolutionUnitsAndSpaces)
{
    struct Case
    {
        const char* output;
        double x;
        int space;
        int channels;
    };
    // Held as a float, so that the expected value of the fifth case goes through the same single
    // precision rounding as the job's own product before it is widened to double.
    const float cm = 37.7f;
    // A resolution counts only when value and unit are both given, so 150 without a unit stays at
    // 72. With PIXEL/CM in any case it becomes 150 x 2.54 = 381. An unknown space such as sRGB or
    // xyz gives -1 and no channels, and an explicit NumChannels beats the count of the space, as
    // in CMYK with 3.
    const Case cases[] = {
        {"<ResolutionX>150</ResolutionX><ResolutionUnits>PIXEL/CM</ResolutionUnits>", 381.0, -1, 0},
        {"<ResolutionX>150</ResolutionX><ResolutionUnits>dpi</ResolutionUnits>", 150.0, -1, 0},
        {"<ResolutionX>150</ResolutionX>", 72.0, -1, 0},
        {"<ResolutionUnits>pixel/cm</ResolutionUnits>", 72.0, -1, 0},
        {"<ResolutionX>37.7</ResolutionX><ResolutionUnits>Pixel/Cm</ResolutionUnits>",
         double(float(cm * 2.54f)), -1, 0},
        {"<Space>ncha6</Space>", 72.0, 15, 6},
        {"<Space>sRGB</Space>", 72.0, -1, 0},
        {"<Space>xyz</Space>", 72.0, -1, 0},
        {"<Space>cmyk</Space><NumChannels>3</NumChannels>", 72.0, 4, 3},
        {"<Space>Multichannel</Space>", 72.0, 0, 0},
        {"<Space>gray</Space>", 72.0, 1, 1},
    };
    for (const Case& c : cases) {
        auto job = withOutput(c.output);
        EXPECT_DOUBLE_EQ(job->OutputResolutionX(), c.x) << c.output;
        // No case sets ResolutionY, so it stays at the default even where X is converted: the axes
        // are resolved separately.
        EXPECT_DOUBLE_EQ(job->OutputResolutionY(), 72.0) << c.output;
        EXPECT_EQ(job->OutputSpace(), c.space) << c.output;
        EXPECT_EQ(job->OutputChannels(), c.channels) << c.output;
    }
}

TEST_F(ProbeJobCache, FileNameTakesTheFormatAsExtension)
{
    struct Case
    {
        const char* name;
        const char* format;
        const char* expected;
    };
    // An extension already present is replaced, not added to. The dot in out.d belongs to a
    // folder, so that name still gets .tif at its end. An empty format leaves the name alone.
    const Case cases[] = {
        {"page", "tif", "page.tif"},
        {"page", "", "page"},
        {"page.jpg", "tif", "page.tif"},
        {"out.d/page", "tif", "out.d/page.tif"},
    };
    for (const Case& c : cases) {
        auto job = withOutput(std::string("<OutputFileName>") + c.name + "</OutputFileName>" +
                              "<OutputFormat>" + c.format + "</OutputFormat>");
        EXPECT_EQ(job->OutputFileName().Data(), c.expected) << c.name << " + " << c.format;
    }
}

TEST_F(ProbeJobCache, InkDisplayColours)
{
    // One ink for each path: a Lab value, no colour at all, an RGB value, and Lab values that sit
    // on a rounding boundary.
    auto job = withOutput("<InkSet>"
                          "<Ink ShortName=\"C\" LAB32=\"50.5,-20.25,10\"/>"
                          "<Ink ShortName=\"W\"/>"
                          "<Ink ShortName=\"R\" RGB=\"255,0,1\"/>"
                          "<Ink ShortName=\"N\" LAB32=\"-0.005,0.005,99.995\"/>"
                          "</InkSet>");
    std::list<_DisplayInfo> colours;
    ASSERT_TRUE(job->OutputInkColors(colours));
    ASSERT_EQ(colours.size(), 4u);
    struct Want
    {
        int space;
        int c0, c1, c2;
    };
    // Lab numbers are stored times 100, so 50.5 becomes 5050 and -20.25 becomes -2025. RGB bytes
    // are widened by 257, so 255 gives 65535 and 1 gives 257. An ink without a colour comes out as
    // white, three times 65535, in space 0.
    const Want want[] = {
        {7, 5050, -2025, 1000},
        {0, 65535, 65535, 65535},
        {0, 65535, 0, 257},
        // half away from zero: -0.5 → -1, 0.5 → 1, 9999.5 → 10000
        {7, -1, 1, 10000},
    };
    int i = 0;
    for (const _DisplayInfo& d : colours) {
        // The index moves on here, so the number printed with a failure below is one-based.
        const Want& w = want[i++];
        EXPECT_EQ(d.colorSpace, w.space) << i;
        // Both sides are cut to 16 signed bits, so a negative Lab value and a large RGB value
        // compare by bit pattern: 65535 is -1 on both sides.
        EXPECT_EQ(int16_t(d.components[0]), int16_t(w.c0)) << i;
        EXPECT_EQ(int16_t(d.components[1]), int16_t(w.c1)) << i;
        EXPECT_EQ(int16_t(d.components[2]), int16_t(w.c2)) << i;
        EXPECT_EQ(d.components[3], 0) << i;
        EXPECT_EQ(d.opacity, 0) << i;
        EXPECT_EQ(d.kind, 2) << i;
    }
    std::list<NString> names;
    ASSERT_TRUE(job->OutputInkNames(names));
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names.front().Data(), "C");
}

// Hostile numbers in ink colours and integer settings must not be undefined behaviour
// (this binary runs under UBSan with halt_on_error).
TEST_F(ProbeJobCache, HostileNumbersInOutputSettings)
{
    // Values beyond any integer range, nan and inf, too few or too many components, and text that
    // is no number. An ink with such a value still counts as one colour, and its components are
    // left unchecked.
    const char* const inks[] = {
        "<Ink LAB32=\"1e30,-1e30,nan\"/>",
        "<Ink LAB32=\"inf,-inf,1e9\"/>",
        "<Ink LAB32=\"50\"/>",
        "<Ink LAB32=\"\"/>",
        "<Ink LAB32=\",,,,\"/>",
        "<Ink RGB=\"300,-5,abc\"/>",
        "<Ink RGB=\"99999999999999999999,1\"/>",
        "<Ink RGB=\"\"/>",
    };
    for (const char* ink : inks) {
        auto job = withOutput(std::string("<InkSet>") + ink + "</InkSet>");
        std::list<_DisplayInfo> colours;
        EXPECT_TRUE(job->OutputInkColors(colours)) << ink;
        EXPECT_EQ(colours.size(), 1u) << ink;
    }
    // Several limits are crossed here. 1e400 is beyond double, 3e38 fits a float until it is
    // multiplied by 2.54, and 4294967296 is 2 to the power 32, which is 0 when cut to 32 bits.
    const char* const outputs[] = {
        "<BitsPerComponent>99999999999999999999</BitsPerComponent>",
        "<Copies>-99999999999999999999</Copies>",
        "<Copies>99999999999</Copies>",
        "<ResolutionX>1e400</ResolutionX><ResolutionUnits>pixel/cm</ResolutionUnits>",
        "<ResolutionX>nan</ResolutionX><ResolutionUnits>pixel/cm</ResolutionUnits>",
        "<ResolutionX>3e38</ResolutionX><ResolutionUnits>pixel/cm</ResolutionUnits>",
        "<NumChannels>4294967296</NumChannels>",
        "<Space>\xc3\xa9</Space>",
        "<OutputEncodingOptions CompressionValue=\"99999999999999\" TileWidth=\"-1e300\"/>",
    };
    for (const char* output : outputs) {
        // withOutput is not used because its helper demands that Refactor succeeds. Here the
        // output may refuse the text.
        auto job = load(std::string("<Job><Output>") + output + "</Output></Job>", folder);
        ASSERT_EQ(job->NRipBaseObject::Refactor(0, nullptr), 0);
        // A refusal is an accepted answer and ends the case. If the output takes the value, the
        // getters below have to convert it without undefined behaviour; their results are not
        // compared.
        if (job->OutputAddr()->Refactor(0, nullptr) != 0) {
            handler.reports.clear();
            continue;
        }
        (void)job->OutputBPC();
        (void)job->OutputCopies();
        (void)job->OutputChannels();
        (void)job->OutputSpace();
        (void)job->OutputResolutionX();
        (void)job->OutputCompressionValue();
        (void)job->OutputEncodingTileWidth();
    }
}

TEST_F(ProbeJobCache, OutputOptionsGivesYFirstAndAppends)
{
    auto job = withOutput("<ResolutionX>300</ResolutionX><ResolutionY>150</ResolutionY>"
                          "<ResolutionUnits>dpi</ResolutionUnits><Space>CMYK</Space>"
                          "<InkSet><Ink ShortName=\"K\"/></InkSet>");
    // The first argument of OutputOptions is the vertical resolution. Different values for X and Y
    // make a swap visible.
    double y = 0, x = 0;
    int space = 0, bpc = 0, channels = 0, cv = 0, tw = 0, th = 0;
    // Starts as true so that the false checked at the end proves that the call wrote it.
    bool aa = true;
    // With no engine settings in the output, both "keep" strings are emptied rather than left as
    // they were passed.
    NString profile, settings("keep"), params("keep"), path, name, format, ct, bo, engine, extra,
        photometric;
    // The lists are appended to, not replaced: one old name plus ink K gives two names, while the
    // empty colour list ends with one entry.
    std::list<NString> names{NString("old")};
    std::list<_DisplayInfo> colours;
    EXPECT_EQ(job->OutputOptions(y, x, space, profile, bpc, settings, params, path, name, format,
                                 names, colours, channels, ct, cv, bo, tw, th, aa, engine, extra,
                                 photometric),
              0);
    EXPECT_DOUBLE_EQ(y, 150.0);
    EXPECT_DOUBLE_EQ(x, 300.0);
    EXPECT_EQ(space, 4);
    EXPECT_EQ(channels, 4);
    // No BitsPerComponent is given, so this is the default depth. The four channels come from the
    // CMYK space, not from the single ink.
    EXPECT_EQ(bpc, 8);
    EXPECT_EQ(settings.Data(), "");
    EXPECT_EQ(params.Data(), "");
    EXPECT_EQ(names.size(), 2u);
    EXPECT_EQ(colours.size(), 1u);
    EXPECT_FALSE(aa);
}

TEST_F(ProbeJobCache, DefaultsBeforeRefactor)
{
    auto job = load("<Job><Output><ResolutionX>300</ResolutionX>"
                    "<ResolutionUnits>dpi</ResolutionUnits><Copies collate=\"no\">3</Copies>"
                    "</Output></Job>",
                    folder);
    // The text asks for 300 dpi and 3 copies without collation, but the getters read the
    // refactored state. Before that exists they answer defaults: 72, 0 copies, collation on.
    EXPECT_DOUBLE_EQ(job->OutputResolutionX(), 72.0);
    EXPECT_EQ(job->OutputCopies(), 0);
    EXPECT_TRUE(job->OutputCollateCopies());
    EXPECT_EQ(job->OutputProfileIntent().Data(), "relative");
    EXPECT_EQ(job->OutputProfileQuality().Data(), "normal");
    EXPECT_EQ(job->OutputProfileEngine().Data(), "lcms");
    refactor(*job);
    // The same getters now answer from the document.
    EXPECT_EQ(job->OutputCopies(), 3);
    EXPECT_FALSE(job->OutputCollateCopies());
}

// --- loading and saving ---

TEST_F(ProbeJobCache, UnreadableJobFilesThrowTheLoadError)
{
    // The explicit length 6 keeps the leading zero byte in the string. Built from the bare
    // literal, the string would end at that byte and the file would be empty.
    writeFile(path("garbage.xml"), std::string("\x00\xff<Job", 6));
    writeFile(path("empty.xml"), "");
    writeFile(path("half.xml"), "<Job><Sources><Source Id=\"1\"");
    fs::create_directory(path("dir.xml"));
    // A link to itself exists as a directory entry but cannot be opened, because following it
    // never ends.
    fs::create_symlink(path("loop.xml"), path("loop.xml"));
    // At 5004 characters the name is over the usual Linux limits for one path component and for a
    // whole path, so the open fails before the file could be looked for.
    const std::string longName = std::string(5000, 'j') + ".xml";
    for (const std::string& name : {std::string("missing.xml"), std::string("garbage.xml"),
                                    std::string("empty.xml"), std::string("half.xml"),
                                    std::string("dir.xml"), std::string("loop.xml"), longName}) {
        // Constructing the file object from a bad path is harmless; the failure appears when the
        // job loads from it.
        NRipJobFile file(NPath(path(name)), NPath(folder));
        try {
            NRipJob job(file, nullptr, nullptr, nullptr);
            ADD_FAILURE() << name << " loaded";
        } catch (const NException& e) {
            // Missing, malformed, truncated and unopenable files all end in one message and code
            // 0, so a caller cannot tell them apart by the exception.
            EXPECT_EQ(e.message(), "Job file load error") << name;
            EXPECT_EQ(e.code(), 0) << name;
        }
    }
    handler.reports.clear();
}

TEST_F(ProbeJobCache, SaveKeepsUnhandledChildrenAndAppendsMembers)
{
    // Output stands before Sources in this text, while the saved job has them the other way round:
    // members are written in the job's own order, after the children it does not handle.
    auto job = load("<Job version=\"1.0\" Name=\"x\"><Notifications><N a=\"1\"/></Notifications>"
                    "<Output><ResolutionX>10</ResolutionX></Output>"
                    "<Sources>" + source("1", path("a.tif")) + "</Sources></Job>",
                    folder);
    // GetData hands over a container that the caller has to delete.
    std::unique_ptr<NDataContainer> saved(job->GetData(0));
    ASSERT_NE(saved, nullptr);
    const std::string text = saved->GetAsString(0);
    // The version attribute is rewritten on saving: 1.0 was loaded. Other root attributes, such as
    // Name, pass through.
    EXPECT_NE(text.find("version=\"2.3.46\""), std::string::npos) << text;
    EXPECT_NE(text.find("Name=\"x\""), std::string::npos) << text;
    const auto n = text.find("<Notifications"), s = text.find("<Sources"),
               o = text.find("<Output");
    ASSERT_NE(n, std::string::npos) << text;
    ASSERT_NE(s, std::string::npos) << text;
    ASSERT_NE(o, std::string::npos) << text;
    EXPECT_LT(n, s);
    EXPECT_LT(s, o);
    // The members are taken out of the root's container when loaded, so saving writes Sources once
    // instead of the old text plus the new.
    EXPECT_EQ(text.find("<Sources", s + 1), std::string::npos) << text;
    // State 1 does not exist before Refactor and 7 is no state, so both answer null.
    EXPECT_EQ(job->GetData(1), nullptr);
    EXPECT_EQ(job->GetData(7), nullptr);
    // Loading the saved text again gives the same text.
    auto again = load(text, folder);
    // Saving is stable after the first time. The reordering and the new version have already
    // happened, so a second round changes nothing.
    std::unique_ptr<NDataContainer> resaved(again->GetData(0));
    ASSERT_NE(resaved, nullptr);
    EXPECT_EQ(resaved->GetAsString(0), text);
}

TEST_F(ProbeJobCache, HostileJobTextsLoadSaveAndQuery)
{
    // One mebibyte of text, used below as an attribute value, as an id and as a file name.
    const std::string big(1 << 20, 'A');
    // Shapes that could confuse the split into members: a foreign root name, a member given twice,
    // elements nested in themselves, and members without content.
    const std::string texts[] = {
        "<Job/>",
        "<Foo><Sources>" + source("1", "x") + "</Sources></Foo>",
        "<Job><Sources/><Sources>" + source("1", "x") + "</Sources></Job>",
        "<Job><Output><Output><Output/></Output></Output></Job>",
        "<Job><Job><Sources/></Job></Job>",
        "<Job Id=\"" + big + "\"><Sources>" + source(big, big) + "</Sources></Job>",
        "<Job><Variables><Variables><Set/></Variables></Variables></Job>",
        "<Job><OutputPrintScheme><OutputPrintScheme/></OutputPrintScheme></Job>",
        "<Job><PrintScheme Id=\"\"><Variables/></PrintScheme><Layout><Page/></Layout></Job>",
    };
    for (const std::string& t : texts) {
        auto job = load(t, folder);
        // The content of the saved form is not checked, since these cases ask only that loading,
        // saving and querying come through.
        std::unique_ptr<NDataContainer> saved(job->GetData(0));
        NString v;
        (void)job->ChildAttributeForKey("Output.Space", v, 0);
        (void)job->ParentAttributeForKey("Id", v, 0);
        (void)job->ChildValueForKey("Job", v, 0);
        (void)job->ValidSourcebyID(NString("1"));
        (void)job->Empty(0);
        // The copy is made before Clear and destroyed after it, so it would show any data still
        // shared with the cleared job.
        NRipJob copy(*job, nullptr);
        job->Clear();
    }
    handler.reports.clear();
}

TEST_F(ProbeJobCache, LowerCaseChildLoadsAndStaysInTheRoot)
{
    auto job = load("<Job><sources>" + source("1", "a.tif") + "</sources></Job>", folder);
    // The element name is matched without regard to case, so the source is loaded.
    EXPECT_EQ(job->SourcesAddr()->Size(), 1u);
    std::unique_ptr<NDataContainer> saved(job->GetData(0));
    ASSERT_NE(saved, nullptr);
    const std::string text = saved->GetAsString(0);
    // Kept under its own spelling, and written again by the sources element.
    const auto first = text.find("<sources");
    ASSERT_NE(first, std::string::npos) << text;
    // Taking a member out of the root needs the exact spelling. The lower-case element therefore
    // stays behind and the text holds it twice.
    EXPECT_NE(text.find("<sources", first + 1), std::string::npos) << text;
}

// A child that refuses its data stops the load: the members after it keep their old state and
// container 0 keeps the whole document.
TEST_F(ProbeJobCache, ChildFailureStopsTheLoad)
{
    // Starts from an empty job so that members the second load does not reach can be told by their
    // being empty.
    auto job = load("<Job/>", folder);
    NXML doc;
    // The output between the two good members is the one that refuses its data. Sources come
    // before it in the loading order and the print scheme after it.
    ASSERT_TRUE(doc.SetAsString("<Job><Sources>" + source("1", "a.tif") +
                                "</Sources><Output><BitsPerComponent>x</BitsPerComponent>"
                                "<Space>bogus</Space><Copies>x</Copies></Output>"
                                "<PrintScheme Id=\"p\"/></Job>"));
    const int result = job->SetData(&doc);
    EXPECT_EQ(result, -1);
    // Members loaded before the failure keep the new data; nothing is rolled back.
    EXPECT_EQ(job->SourcesAddr()->Size(), 1u);
    EXPECT_TRUE(job->PrintSchemeAddr()->Empty(0));
    std::unique_ptr<NDataContainer> saved(job->GetData(0));
    ASSERT_NE(saved, nullptr);
    const std::string text = saved->GetAsString(0);
    // The print scheme element is still in the root's container although its member never received
    // it.
    EXPECT_NE(text.find("<PrintScheme"), std::string::npos) << text;
    handler.reports.clear();
}

TEST_F(ProbeJobCache, JobThatNeverLoadedIsInert)
{
    // A default constructed job has no document, no folder, no parent and no handler. Each call
    // below has to answer without them.
    NRipJob job;
    (void)job.NRipBaseObject::Refactor(0, nullptr);
    std::unique_ptr<NDataContainer> saved(job.GetData(0));
    // A null document is refused with -1 rather than taken as an empty one.
    EXPECT_EQ(job.SetData(nullptr), -1);
    NString v;
    EXPECT_FALSE(job.ParentAttributeForKey("Space", v, 0)) << v.Data();
    auto fresh = load("<Job/>", folder);
    EXPECT_FALSE(fresh->ParentAttributeForKey("Space", v, 0)) << v.Data();
    EXPECT_FALSE(fresh->ChildAttributeForKey("Space", v, 0)) << v.Data();
    EXPECT_EQ(job.Abort(), 0);
    // An id that no source carries counts as valid. Only a source that is found can be invalid, as
    // ValidSourceTable shows.
    EXPECT_TRUE(job.ValidSourcebyID(NString("1")));
    char* result = nullptr;
    // With no source, no folder and no host to ask, the resolver fails and leaves the caller's
    // pointer untouched.
    EXPECT_EQ(NRipJob::ResolveSource("x.icc", "x.icc", &result, &job), -1);
    EXPECT_EQ(result, nullptr);
    // An empty source list is a successful start that adds nothing.
    EXPECT_EQ(job.CacheAddr()->Start(job.SourcesAddr(), 0, 0, nullptr), 0);
    EXPECT_EQ(job.CacheAddr()->Size(), 0u);
    handler.reports.clear();
}

// --- look-ups and copies ---

TEST_F(ProbeJobCache, ParentLookupEndsAtTheOutputPrintSchemeOnlyWithoutParent)
{
    const std::string text = "<Job><OutputPrintScheme Foo=\"ops\"/></Job>";
    auto alone = load(text, folder);
    NString v;
    // Without a parent, the upward look-up ends at the job's own OutputPrintScheme.
    ASSERT_TRUE(alone->ParentAttributeForKey("Foo", v, 0));
    EXPECT_EQ(v.Data(), "ops");
    auto outer = load("<Job/>", folder);
    NXML doc;
    ASSERT_TRUE(doc.SetAsString(text));
    NPath f(folder);
    // The outer job is declared first and so destroyed last, which keeps the parent pointer of the
    // inner job valid throughout.
    NRipJob inner(&doc, f, outer.get(), nullptr, nullptr);
    // With a parent the search goes up to the outer job, which has no Foo, and the inner print
    // scheme is not consulted. The downward look-up still finds it.
    EXPECT_FALSE(inner.ParentAttributeForKey("Foo", v, 0));
    ASSERT_TRUE(inner.ChildAttributeForKey("Foo", v, 0));
    EXPECT_EQ(v.Data(), "ops");
}

TEST_F(ProbeJobCache, InkNamesComeInMacRoman)
{
    // The two UTF-8 bytes C3 A9 are one letter, and MacRoman writes it as the single byte 8E.
    auto job = withOutput("<InkSet><Ink ShortName=\"Caf\xc3\xa9\"/><Ink/></InkSet>");
    std::list<NString> names{NString("kept")};
    ASSERT_TRUE(job->OutputInkNames(names));
    // The name already in the list stays at the front. The ink without a ShortName still takes a
    // place, as an empty string, so names and inks keep the same order.
    ASSERT_EQ(names.size(), 3u);
    auto it = std::next(names.begin());
    EXPECT_EQ(it->Encoding(), 0);
    EXPECT_EQ(it->Data(), "Caf\x8e");
    EXPECT_EQ(std::next(it)->Data(), "");
    auto empty = withOutput("<InkSet/>");
    std::list<NString> untouched{NString("kept")};
    std::list<_DisplayInfo> colours;
    NDataContainerArray inks;
    // An empty ink set answers false from all three getters and leaves the caller's lists as they
    // were.
    EXPECT_FALSE(empty->OutputInkNames(untouched));
    EXPECT_FALSE(empty->OutputInkColors(colours));
    EXPECT_FALSE(empty->OutputInkSet(inks));
    EXPECT_EQ(untouched.size(), 1u);
    EXPECT_TRUE(colours.empty());
}

TEST_F(ProbeJobCache, EngineArgumentsOfOutputOptions)
{
    struct Case
    {
        const char* output;
        const char* settings;
        const char* params;
    };
    // VantelCMM wins when both elements are present. Vantel alone supplies BaseConfig and
    // ExtraParams, but a missing ExtraParams leaves the caller's "in" in place. With neither
    // element both strings are cleared.
    const Case cases[] = {
        {"<VantelCMM VantelCMMSettings=\"s\" VantelCMMVariables=\"v\"/>"
         "<Vantel BaseConfig=\"b\" ExtraParams=\"e\"/>", "s", "v"},
        {"<Vantel BaseConfig=\"b\" ExtraParams=\"e\"/>", "b", "e"},
        {"<Vantel BaseConfig=\"b\"/>", "b", "in"},
        {"", "", ""},
    };
    // The output resolves the settings files against the job folder.
    writeFile(path("s"), "x");
    writeFile(path("b"), "x");
    writeFile(path("v"), "x");
    // The settings come back as full paths in the job folder, so just the last part is compared.
    auto endsWith = [](const std::string& text, const std::string& tail) {
        return text.size() >= tail.size() &&
               text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    };
    for (const Case& c : cases) {
        auto job = withOutput(c.output);
        double y, x;
        int space, bpc, channels, cv, tw, th;
        bool aa;
        // The value "in" matches none of the configured names, so an argument that was left alone
        // can be told from one that was filled.
        NString profile, settings("in"), params("in"), p, n, f, ct, bo, engine, extra, ph;
        std::list<NString> names;
        std::list<_DisplayInfo> colours;
        job->OutputOptions(y, x, space, profile, bpc, settings, params, p, n, f, names, colours,
                           channels, ct, cv, bo, tw, th, aa, engine, extra, ph);
        EXPECT_TRUE(endsWith(settings.Data(), c.settings)) << c.output << ": " << settings.Data();
        // Every string ends with the empty string, so the check above proves nothing when empty is
        // expected. This one compares emptiness itself.
        EXPECT_EQ(settings.Data().empty(), !*c.settings) << c.output;
        EXPECT_TRUE(endsWith(params.Data(), c.params)) << c.output << ": " << params.Data();
        EXPECT_EQ(params.Data().empty(), !*c.params) << c.output;
    }
    handler.reports.clear();
}

TEST_F(ProbeJobCache, JobLookupsOverTheCache)
{
    writeFile(path("plain.acv"), "x");
    saveImage(patternImage(4, 4, 3, 72), path("a.tif"), "tiffsave", nullptr);
    // The first source is a plain file and the second an image, so the look-ups can be compared on
    // both kinds of cache object.
    auto job = started(source("Ab", path("plain.acv")) + source("2", path("a.tif")));
    NPath url;
    // Ids match without regard to case: aB finds Ab.
    EXPECT_TRUE(job->GetSourceURLbyID(NString("aB"), url));
    EXPECT_EQ(url.Data(), path("plain.acv"));
    EXPECT_EQ(job->GetSourceIDbyURL(NPath(path("plain.acv"))).Data(), "Ab");
    // URLs are compared as text. The same file written with ./ is not recognised, nor is one that
    // differs in case.
    EXPECT_EQ(job->GetSourceIDbyURL(NPath(path("./plain.acv"))).Data(), "");
    EXPECT_EQ(job->GetSourceObjectByURL(NPath(path("PLAIN.acv"))), nullptr);
    QorVImage image;
    // The source is found but is no image, so the answer is false, the same as for an unknown id.
    EXPECT_FALSE(job->GetSourceImagebyID(NString("ab"), image));
    EXPECT_TRUE(job->SourceImagebyID(NString("2"), image, nullptr));
    EXPECT_FALSE(job->SourceImagebyID(NString("3"), image, nullptr));
    // For an image source the answer is the NRUrl class, not the TIFF class that the cached object
    // itself has.
    EXPECT_EQ(job->GetSourceTypeById(NString("2")), NRUrl::GetThisClass());
    NString data("x");
    // A source kept as a file has no inline data, which gives -1 and an empty encoding.
    EXPECT_EQ(job->GetSourceDataById(NString("2"), data), -1);
    EXPECT_EQ(job->GetSourceDataEncodingById(NString("2")).Data(), "");
    // Compares two calls with a null source list against each other, so the test fixes that the
    // answer is repeatable, not what it is.
    EXPECT_EQ(job->CacheAddr()->Start(nullptr, 0, 0, nullptr), job->CacheAddr()->Start(nullptr, 0, 0, nullptr));
    handler.reports.clear();
}

TEST_F(ProbeJobCache, LookupsAnswerFromTheRightElement)
{
    // The value of Space differs in each of the three elements, so the text returned shows which
    // element answered.
    auto job = load("<Job Space=\"root\"><Output><Space>CMYK</Space>"
                    "<OutputProfile Space=\"prof\"/></Output></Job>",
                    folder);
    NString v;
    // A bare key is answered by the root before its children. A prefix such as Output. selects the
    // element by name, and Job. names the root itself.
    ASSERT_TRUE(job->ChildAttributeForKey("Space", v, 0));
    EXPECT_EQ(v.Data(), "root");
    ASSERT_TRUE(job->ChildAttributeForKey("Output.Space", v, 0));
    EXPECT_EQ(v.Data(), "CMYK");
    ASSERT_TRUE(job->ChildAttributeForKey("Job.Space", v, 0));
    EXPECT_EQ(v.Data(), "root");
    // The job has no Layout, and the prefix is not dropped to fall back on the root's Space.
    EXPECT_FALSE(job->ChildAttributeForKey("Layout.Space", v, 0));
}

int hostCalls = 0;
int hostNoop(const char*, const char*, char**, void*)
{
    ++hostCalls;
    return -1;
}
// feedA and feedB return different values, so they are different functions in substance, and
// comparing addresses tells which one is registered.
int feedA(int*, int*, int*, int*, int*, double*, double*, void*, void*, unsigned long, void*)
{
    return 1;
}
int feedB(int*, int*, int*, int*, int*, double*, double*, void*, void*, unsigned long, void*)
{
    return 2;
}

TEST_F(ProbeJobCache, ProvidersReplaceWithoutCaseAndCopiesDropThem)
{
    int data = 5;
    auto job = load("<Job/>", folder, hostNoop, &data);
    NString feed("Feed"), FEED("FEED"), lower("feed");
    job->AddSourceProvider(feed, feedA, nullptr);
    // The name differs only in case, so this replaces the first provider together with its user
    // data instead of adding a second.
    job->AddSourceProvider(FEED, feedB, &data);
    NRImageProviderFn fn = nullptr;
    void* user = nullptr;
    ASSERT_TRUE(job->GetSourceProvider(lower, fn, &user));
    EXPECT_EQ(fn, &feedB);
    EXPECT_EQ(user, &data);
    NPath file(path("job.xml"));
    job->SetFileName(file);
    NRipJob copy(*job, nullptr);
    // A copy keeps the handler, its user data and the file name but drops the providers, so a
    // copied job has to have them registered again.
    EXPECT_FALSE(copy.GetSourceProvider(lower, fn, &user));
    EXPECT_EQ(copy.GetSourceHandlerFn(), &hostNoop);
    EXPECT_EQ(copy.GetSourceHandlerUserData(), &data);
    EXPECT_EQ(copy.FileName().Data(), path("job.xml"));
}

TEST_F(ProbeJobCache, ValidSourceTable)
{
    saveImage(patternImage(4, 4, 3, 72), path("a.tif"), "tiffsave", nullptr);
    // Source 2 names its set in lower case and the set is S1; source 3 names a set that does not
    // exist.
    auto job = load("<Job><Sources>" + source("1", path("a.tif")) +
                        source("2", path("a.tif"), " SetID=\"s1\"") +
                        source("3", path("a.tif"), " SetID=\"nope\"") +
                        "</Sources><Variables><Set Id=\"S1\"/></Variables></Job>",
                    folder);
    refactor(*job);
    struct Case
    {
        const char* id;
        bool valid;
    };
    // Source 1 has no SetID, so nothing can rule it out. Source 2 matches S1 without regard to
    // case, and 3 is invalid for its unknown set. No source has id 99, and that counts as valid.
    const Case cases[] = {{"1", true}, {"2", true}, {"3", false}, {"99", true}};
    for (const Case& c : cases)
        EXPECT_EQ(job->ValidSourcebyID(NString(c.id)), c.valid) << c.id;
}

// --- resolver ---

struct HostAnswer
{
    // The defaults describe a host that finds nothing: a negative result and no text.
    int result = -1;
    const char* text = nullptr;
    std::string name, path;
    int calls = 0;
};

// Stands in for the host's source handler and records what it was asked. User data is the
// HostAnswer, which has to outlive the job that holds its address.
int host(const char* name, const char* path, char** result, void* data)
{
    auto* a = static_cast<HostAnswer*>(data);
    ++a->calls;
    // A std::string cannot be built from a null pointer, so a null argument is recorded as
    // readable text.
    a->name = name ? name : "(null)";
    a->path = path ? path : "(null)";
    // The text is handed over whatever the result is, so a test can pair a failure with a filled
    // pointer. It comes from strdup because the caller releases it with free.
    if (result && a->text)
        *result = strdup(a->text);
    return a->result;
}

TEST_F(ProbeJobCache, ResolverFindsSourcesByFileName)
{
    fs::create_directory(path("data"));
    saveImage(patternImage(4, 4, 3, 72), path("data/Silk.tif"), "tiffsave", nullptr);
    // The host would answer with success here, so a call count of 0 shows that the source list was
    // consulted before the host.
    HostAnswer answer;
    answer.result = 0;
    auto job = load("<Job><Sources>" + source("1", path("data/Silk.tif")) + "</Sources></Job>",
                    folder, host, &answer);
    refactor(*job);
    // Reset after loading and refactoring, so that only calls made by the resolver are counted.
    answer.calls = 0;
    char* result = nullptr;
    // The folder part Textures/ exists nowhere. The match is on the file name alone, and the
    // result is the path of the source.
    const int n = NRipJob::ResolveSource("Textures/Silk.tif", "x", &result, job.get());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(std::string(result), path("data/Silk.tif"));
    // For a file the resolver finds itself, the return value is the length of the path plus 5. For
    // a text from the host it is the plain length.
    EXPECT_EQ(n, int(path("data/Silk.tif").size()) + 5);
    free(result);
    EXPECT_EQ(answer.calls, 0);
}

TEST_F(ProbeJobCache, ResolverFolderSearchOverHostileTrees)
{
    // a/loop → a (a symbolic link loop); b/link → outside (never descended); c/SILK.TIF found.
    const std::string outside = path("../outside-" + std::to_string(getpid()));
    fs::create_directories(outside);
    writeFile(outside + "/hidden.icc", "x");
    fs::create_directories(path("job/a"));
    fs::create_directories(path("job/c/d"));
    fs::create_directory_symlink(path("job/a"), path("job/a/loop"));
    fs::create_directory_symlink(outside, path("job/b"));
    writeFile(path("job/c/d/SILK.TIF"), "x");
    writeFile(path("job/real.icc"), "x");
    fs::create_symlink(path("job/real.icc"), path("job/alias.icc"));
    // A name longer than NAME_MAX and one with bytes that are not UTF-8.
    writeFile(path("job/c/\xff\xfe.icc"), "x");
    HostAnswer answer;
    auto job = load("<Job/>", path("job"), host, &answer);
    refactor(*job);
    struct Case
    {
        std::string sought;
        std::string found; // empty: not found
    };
    // Only the last path component is searched, so ../../silk.tif finds the same file as
    // Textures/silk.tif. hidden.icc exists but lies behind a folder link. Names that are empty,
    // end in a slash or are just dots have nothing to search for.
    const Case cases[] = {
        {"Textures/silk.tif", path("job/c/d/SILK.TIF")},
        {"../../silk.tif", path("job/c/d/SILK.TIF")},
        {"/etc/hidden.icc", ""},
        {std::string(300, 'n') + ".icc", ""},
        {"\xff\xfe.icc", path("job/c/\xff\xfe.icc")},
        {"..", ""},
        {std::string(100000, 'a'), ""},
        {"Textures/", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        // Assigned in place: the job keeps the address of this variable, so the object must stay
        // where it is while its counters start afresh.
        answer = HostAnswer{};
        char* result = nullptr;
        const auto start = std::chrono::steady_clock::now();
        const int n = NRipJob::ResolveSource(c.sought.c_str(), c.sought.c_str(), &result,
                                             job.get());
        // Following job/a/loop would lead through the same folder again and again. The time limit
        // makes such a search visible.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.sought;
        // Nothing on disk matched, so the host is asked exactly once, and its default refusal
        // makes the result -1.
        if (c.found.empty()) {
            EXPECT_EQ(n, -1) << c.sought << " → " << (result ? result : "");
            EXPECT_EQ(answer.calls, 1) << c.sought;
        } else {
            ASSERT_NE(result, nullptr) << c.sought;
            EXPECT_EQ(std::string(result), c.found);
            EXPECT_EQ(n, int(c.found.size()) + 5);
            EXPECT_EQ(answer.calls, 0) << c.sought;
        }
        free(result);
        // A search may report or stay silent; what it reports has to be code 128 with the name as
        // it was asked for.
        for (const std::string& r : handler.reports)
            EXPECT_EQ(r, "128 " + c.sought) << c.sought;
        handler.reports.clear();
    }
    fs::remove_all(outside);
}

// Folders reached through links are not entered, but files reached through links still count.
TEST_F(ProbeJobCache, ResolverCountsFilesReachedThroughLinks)
{
    fs::create_directories(path("job/sub"));
    writeFile(path("elsewhere.icc"), "x");
    // The target lies outside the job folder and has another name, so it can be found only through
    // the link.
    fs::create_symlink(path("elsewhere.icc"), path("job/sub/Alias.icc"));
    auto job = load("<Job/>", path("job"));
    refactor(*job);
    char* result = nullptr;
    const int n = NRipJob::ResolveSource("alias.icc", "alias.icc", &result, job.get());
    ASSERT_NE(result, nullptr) << "the linked file was not found";
    // The answer is the path of the link, with the link's own spelling, not the path of its
    // target.
    EXPECT_EQ(std::string(result), path("job/sub/Alias.icc"));
    EXPECT_EQ(n, int(path("job/sub/Alias.icc").size()) + 5);
    free(result);
}

// The job folder itself may be reached through a link; only links below it are not entered.
TEST_F(ProbeJobCache, ResolverSearchesAJobFolderNamedThroughALink)
{
    fs::create_directories(path("real/sub"));
    writeFile(path("real/sub/Silk.tif"), "x");
    fs::create_directory_symlink(path("real"), path("linked"));
    // With a trailing slash the system follows the link by itself; without it the path names the
    // link. Both spellings have to be searched.
    for (const std::string& dir : {path("linked"), path("linked/")}) {
        auto job = load("<Job/>", dir);
        char* result = nullptr;
        const int n = NRipJob::ResolveSource("silk.tif", "silk.tif", &result, job.get());
        ASSERT_NE(result, nullptr) << dir;
        // The result runs through the link, so both paths are brought to their real form before
        // they are compared.
        EXPECT_EQ(fs::canonical(result), fs::canonical(path("real/sub/Silk.tif")));
        EXPECT_EQ(n, int(strlen(result)) + 5);
        free(result);
    }
    handler.reports.clear();
}

// The colour library may resolve from several threads at once.
TEST_F(ProbeJobCache, ResolverFromSeveralThreads)
{
    for (int i = 0; i < 30; ++i) {
        fs::create_directories(path("job/d" + std::to_string(i)));
        writeFile(path("job/d" + std::to_string(i) + "/f" + std::to_string(i) + ".icc"), "x");
    }
    // The job has no handler, so a right answer can come only from the folder search.
    auto job = load("<Job/>", path("job"));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 20; ++k) {
                // Starting points lie 7 apart and each thread takes 20 names, so neighbours
                // overlap: thread 0 asks for 0 to 19 and thread 1 for 7 to 26. The same file is
                // thus often sought by several threads at once.
                const int i = (t * 7 + k) % 30;
                const std::string want = path("job/d" + std::to_string(i) + "/f" +
                                              std::to_string(i) + ".icc");
                // The names are asked in capitals while the files are in small letters, so each
                // search relies on the comparison without case.
                const std::string name = "F" + std::to_string(i) + ".ICC";
                char* result = nullptr;
                const int n = NRipJob::ResolveSource(name.c_str(), name.c_str(), &result,
                                                     job.get());
                // The threads only count mismatches, and the main thread checks the total after
                // joining them. The null test comes first because the comparison reads the string.
                if (!result || want != result || n != int(want.size()) + 5)
                    ++wrong;
                free(result);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A tree deeper than PATH_MAX: the search must end and still hand the name to the host.
TEST_F(ProbeJobCache, ResolverOverATreeDeeperThanPathMax)
{
    fs::create_directory(path("deep"));
    const fs::path previousCwd = fs::current_path();
    // The full path grows to 25 x 201 = 5025 bytes, above the 4096 of PATH_MAX on Linux. It cannot
    // be made by its full name, so the test steps down one level at a time with short relative
    // names.
    fs::current_path(path("deep"));
    const std::string level(200, 'd');
    for (int i = 0; i < 25; ++i) {
        ASSERT_EQ(mkdir(level.c_str(), 0700), 0);
        ASSERT_EQ(chdir(level.c_str()), 0);
    }
    writeFile("Bottom.icc", "x");
    // The current folder belongs to the whole process, so it is put back before the resolver and
    // later tests run.
    fs::current_path(previousCwd);
    HostAnswer answer;
    auto job = load("<Job/>", path("deep"), host, &answer);
    for (const char* name : {"missing.icc", "bottom.icc"}) {
        answer = HostAnswer{};
        answer.result = 0;
        answer.text = "/host/answer.icc";
        char* result = nullptr;
        const int n = NRipJob::ResolveSource(name, name, &result, job.get());
        // bottom.icc may come from the search or from the host, since its full path is too long
        // for ordinary calls. Just a positive length is asked of it.
        EXPECT_GT(n, 0) << name;
        // Only this name proves the fallback: it is nowhere in the tree, so the search has to come
        // to an end and pass it on.
        if (std::string(name) == "missing.icc") {
            EXPECT_EQ(answer.calls, 1) << "the host was never asked";
            EXPECT_STREQ(result ? result : "", "/host/answer.icc");
        }
        free(result);
    }
    handler.reports.clear();
    EXPECT_EQ(system(("rm -rf '" + path("deep") + "'").c_str()), 0);
}

TEST_F(ProbeJobCache, ResolverTakesFilesNotFolders)
{
    // The folder matches the sought name exactly and A sorts before B, so a search that looked at
    // names alone would stop there.
    fs::create_directories(path("job/A/Silk.tif"));
    fs::create_directories(path("job/B"));
    writeFile(path("job/B/silk.tif"), "x");
    auto job = load("<Job/>", path("job"));
    refactor(*job);
    char* result = nullptr;
    const int n = NRipJob::ResolveSource("Silk.tif", "Silk.tif", &result, job.get());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(std::string(result), path("job/B/silk.tif")) << "a folder was taken for a file";
    EXPECT_EQ(n, int(path("job/B/silk.tif").size()) + 5);
    free(result);
}

TEST_F(ProbeJobCache, ResolverPicksTheFirstMatchInByteOrder)
{
    // Capitals come before small letters in byte order: B is 42 hex, a is 61 and b is 62. All
    // three files match without regard to case, so the folder order decides. The test needs a file
    // system that tells b from B.
    fs::create_directories(path("job/b"));
    fs::create_directories(path("job/B"));
    fs::create_directories(path("job/a"));
    writeFile(path("job/b/silk.tif"), "x");
    writeFile(path("job/B/SILK.tif"), "x");
    writeFile(path("job/a/Silk.TIF"), "x");
    auto job = load("<Job/>", path("job"));
    refactor(*job);
    char* result = nullptr;
    NRipJob::ResolveSource("silk.tif", "silk.tif", &result, job.get());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(std::string(result), path("job/B/SILK.tif"));
    free(result);
}

TEST_F(ProbeJobCache, ResolverFallsBackToTheHost)
{
    writeFile(path("cwd-only.icc"), "x");
    struct Case
    {
        int result;
        const char* text;
        int expected; // -2: the text's length
        bool reported;
    };
    // A negative result fails with a report, even when the host filled in a text. Success without
    // a text also gives -1, but silently. Otherwise the length of the text is returned: /h.icc
    // gives 6 although the host answered 7.
    const Case cases[] = {
        {-1, nullptr, -1, true},
        {0, nullptr, -1, false},
        {0, "/host/p.icc", -2, false},
        {7, "/h.icc", -2, false},
        {-5, "/leaked.icc", -1, true},
    };
    const fs::path previousCwd = fs::current_path();
    // The sought file lies in the current folder during these calls, so a search of that folder
    // would find it and the host would not be called.
    fs::current_path(folder);
    for (const Case& c : cases) {
        HostAnswer answer;
        answer.result = c.result;
        answer.text = c.text;
        // Built from text: no folder, so the process's current folder is never searched.
        auto job = load("<Job/>", "", host, &answer);
        char* result = nullptr;
        // The host receives the bare file name first and the whole first argument second. The text
        // "second" reaches it in neither place.
        const int n = NRipJob::ResolveSource("dir/cwd-only.icc", "second", &result, job.get());
        EXPECT_EQ(answer.calls, 1);
        EXPECT_EQ(answer.name, "cwd-only.icc");
        EXPECT_EQ(answer.path, "dir/cwd-only.icc");
        if (c.expected == -2) {
            ASSERT_NE(result, nullptr);
            EXPECT_STREQ(result, c.text);
            EXPECT_EQ(n, int(strlen(c.text)));
        } else {
            EXPECT_EQ(n, c.expected) << c.result;
        }
        // The pointer may still be null here, which free accepts.
        free(result);
        if (c.reported) {
            ASSERT_EQ(handler.reports.size(), 1u) << c.result;
            EXPECT_EQ(handler.reports[0], "128 dir/cwd-only.icc");
        } else {
            EXPECT_TRUE(handler.reports.empty()) << c.result;
        }
        handler.reports.clear();
    }
    fs::current_path(previousCwd);
    char* result = nullptr;
    // The job arrives as the user data pointer, and without one the resolver gives up at once.
    EXPECT_EQ(NRipJob::ResolveSource("a.icc", "a.icc", &result, nullptr), -1);
}

TEST_F(ProbeJobCache, ResolverWithNullArguments)
{
    HostAnswer answer;
    auto job = load("<Job/>", folder, host, &answer);
    char* result = nullptr;
    // Without a name there is nothing to search for, and the pointer stays null.
    EXPECT_EQ(NRipJob::ResolveSource(nullptr, nullptr, &result, job.get()), -1);
    EXPECT_EQ(result, nullptr);
    // With nowhere to put an answer the call fails in the ordinary way instead of writing through
    // the null pointer.
    EXPECT_EQ(NRipJob::ResolveSource("x.icc", nullptr, nullptr, job.get()), -1);
    handler.reports.clear();
}

// --- cache ---

TEST_F(ProbeJobCache, StartTypesSources)
{
    // TIFF bytes under a .jpg name: the type has to come from the content, not from the extension.
    saveImage(patternImage(4, 4, 3, 72), path("tiff.jpg"), "tiffsave", nullptr);
    writeFile(path("junk.xyz"), "not an image at all");
    writeFile(path("junk.dat"), "not an image at all");
    // Emptied first, so that the check at the end sees only what Start itself may leave behind.
    vips_error_clear();
    auto job = started(source("1", path("tiff.jpg")) + source("2", path("junk.xyz")) +
                       source("3", path("junk.dat"), " type=\"tiff\""));
    NRipCache& cache = *job->CacheAddr();
    // Three sources give two items. The third is junk whose type is written "tiff" in small
    // letters: it adds no item and does not fail the start. Compare the "TIFF" case in
    // BrokenImagesFailStartWithTheirPath, which does fail.
    ASSERT_EQ(cache.Size(), 2u);
    EXPECT_TRUE(cache[0]->IsKindOf(NRImageTIFF::GetThisClass()));
    // An unrecognised file is kept as a plain NRUrl. The exact class is compared because IsKindOf
    // would also accept an image derived from it.
    EXPECT_EQ(cache[1]->GetRuntimeClass(), NRUrl::GetThisClass());
    EXPECT_EQ(cache[2], nullptr);
    EXPECT_EQ(cache.ObjectCacheByID(NString("2")), cache[1]);
    NPath exact(path("junk.xyz")), upper(path("JUNK.xyz"));
    EXPECT_EQ(cache.ObjectCacheByURL(exact), cache[1]);
    EXPECT_EQ(cache.ObjectCacheByURL(upper), nullptr);
    // A file no format reads leaves nothing in the image library's error buffer.
    EXPECT_STREQ(vips_error_buffer(), "");
}

TEST_F(ProbeJobCache, CopyOutlivesTheOriginal)
{
    saveImage(patternImage(8, 8, 3, 72), path("a.tif"), "tiffsave", nullptr);
    auto job = started(source("1", path("a.tif")) + source("2", path("a.tif")));
    // Both sources name one file, so the original cache shares one object between two items, and
    // the copy has to rebuild this with objects of its own.
    auto copy = std::make_unique<NRipJob>(*job, nullptr);
    NRObject* original = (*job->CacheAddr())[0];
    job.reset();
    ASSERT_EQ(copy->CacheAddr()->Size(), 2u);
    EXPECT_NE((*copy->CacheAddr())[0], original);
    QorVImage image;
    ASSERT_TRUE(copy->GetSourceImagebyID(NString("2"), image));
    double avg = 0;
    // libvips reads pixels only when they are needed. The average forces the read, and so shows
    // that the image does not depend on the deleted job.
    EXPECT_EQ(vips_avg(image.image(), &avg, nullptr), 0);
}

TEST_F(ProbeJobCache, InlineColorationAndTypeOnARecognisedFile)
{
    saveImage(patternImage(4, 4, 3, 72), path("real.tif"), "tiffsave", nullptr);
    // Source 1 claims to be a PDF but its bytes are TIFF, and the bytes win. Source 9 has no file
    // at all: its type and inline data alone decide its class.
    auto job = load("<Job><Sources>" + source("1", path("real.tif"), " type=\"PDF\"") +
                        "<Source Id=\"9\" type=\"XCM\"><Data><![CDATA[<Colorations/>]]></Data>"
                        "</Source></Sources></Job>",
                    folder);
    refactor(*job);
    EXPECT_EQ(job->CacheAddr()->Start(job->SourcesAddr(), 0, 0, nullptr), 0);
    NRipCache& cache = *job->CacheAddr();
    ASSERT_NE(cache.ObjectCacheByID(NString("1")), nullptr);
    EXPECT_TRUE(cache.ObjectCacheByID(NString("1"))->IsKindOf(NRImageTIFF::GetThisClass()));
    NRObject* inline9 = cache.ObjectCacheByID(NString("9"));
    ASSERT_NE(inline9, nullptr);
    EXPECT_EQ(inline9->GetRuntimeClass(), NRColorations::GetThisClass());
    // The inline source is in the cache and found by its id, yet it does not count as a valid
    // source.
    EXPECT_FALSE(job->ValidSourcebyID(NString("9")));
    handler.reports.clear();
}

TEST_F(ProbeJobCache, BrokenImagesFailStartWithTheirPath)
{
    saveImage(patternImage(64, 64, 3, 72), path("good.tif"), "tiffsave", nullptr);
    const std::string whole = fileBytes(path("good.tif"));
    struct Case
    {
        const char* name;
        std::string bytes;
        const char* extra;
    };
    // No bytes at all, a TIFF cut after 16 bytes, noise under a TIFF extension, and a neutral name
    // whose type attribute claims TIFF.
    const Case cases[] = {
        {"empty.tif", "", ""},
        {"cut.tif", whole.substr(0, 16), ""},
        {"garbage.Tif", std::string(4096, '\x7f'), ""},
        {"typed.dat", "junk", " type=\"TIFF\""},
    };
    for (const Case& c : cases) {
        writeFile(path(c.name), c.bytes);
        // The broken source stands between two good ones. Start stops at it, so one item is cached
        // and the third source is never reached.
        auto job = started(source("1", path("good.tif")) + source("2", path(c.name), c.extra) +
                               source("3", path("good.tif")),
                           -1);
        EXPECT_EQ(job->CacheAddr()->Size(), 1u) << c.name;
        ASSERT_EQ(handler.reports.size(), 1u) << c.name;
        // The file, then the loader's own reason where a loader gave one.
        const std::string& report = handler.reports[0];
        EXPECT_TRUE(report == "129 " + path(c.name) ||
                    report.rfind("129 " + path(c.name) + ": ", 0) == 0)
            << report;
        handler.reports.clear();
    }
}

// A job naming a folder or a named pipe must not hang the cache: the pipe has no writer.
TEST_F(ProbeJobCache, DirectoryOrFifoAsSource)
{
    fs::create_directory(path("folder.tif"));
    // Opening a pipe for reading blocks until someone opens it for writing, so a plain open would
    // wait for ever.
    ASSERT_EQ(mkfifo(path("pipe.tif").c_str(), 0600), 0);
    for (const char* name : {"folder.tif", "pipe.tif"}) {
        // Shows how far the worker came: 1 loaded, 2 inside Start, 3 finished. A hang can then be
        // reported with its place.
        std::atomic<int> stage{0};
        std::thread worker([&] {
            auto job = load("<Job><Sources>" + source("1", path(name)) + "</Sources></Job>",
                            folder);
            stage = 1;
            // If a refactor refuses the source, the worker goes straight to 3, and that too counts
            // as not hanging.
            if (job->NRipBaseObject::Refactor(0, nullptr) == 0 && job->SourcesAddr()->Refactor(0, nullptr) == 0) {
                stage = 2;
                (void)job->CacheAddr()->Start(job->SourcesAddr(), 0, 0, nullptr);
            }
            stage = 3;
        });
        // Waits at most 50 x 100 ms, about five seconds, and ends as soon as the worker is done.
        for (int i = 0; i < 50 && stage != 3; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(stage.load(), 3) << name << ": stuck at stage " << stage.load()
                                   << " (2: NRipCache::Start)";
        // Unblock every reader waiting on the pipe.
        while (stage != 3) {
            // A non-blocking open for writing succeeds only while a reader has the pipe open.
            // Closing it again gives that reader an end of file, and it moves on.
            int fd = open(path(name).c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A join on a blocked worker would hang the whole test, so it comes only after the loop
        // has seen stage 3.
        worker.join();
        handler.reports.clear();
    }
}

TEST_F(ProbeJobCache, SharingByContent)
{
    saveImage(patternImage(8, 8, 3, 72), path("a.tif"), "tiffsave", nullptr);
    // The same bytes under a second name. Sources with equal content share one cache object, while
    // each keeps its own item.
    fs::copy_file(path("a.tif"), path("copy.tif"));
    auto job = started(source("1", path("a.tif")) + source("2", path("a.tif")) +
                       source("3", path("copy.tif")));
    NRipCache& cache = *job->CacheAddr();
    ASSERT_EQ(cache.Size(), 3u);
    EXPECT_EQ(cache[0], cache[1]);
    // A copy holds objects of its own.
    NRipCache copy(cache, nullptr);
    ASSERT_EQ(copy.Size(), 3u);
    EXPECT_NE(copy[0], cache[0]);
    // Second Start without Stop: unchanged objects stay, a changed file is appended.
    NRObject* before = cache[0];
    // One band instead of three, so the content behind source 3 changes while the file behind
    // sources 1 and 2 stays the same.
    saveImage(patternImage(8, 8, 1, 72, VIPS_INTERPRETATION_B_W), path("copy.tif"), "tiffsave",
              nullptr);
    EXPECT_EQ(cache.Start(job->SourcesAddr(), 0, 0, nullptr), 0);
    EXPECT_EQ(cache[0], before);
    // Kept, and closed so that it reopens on its next use.
    EXPECT_FALSE(static_cast<NRUrl*>(before)->IsOpen());
    // The item of source 3 is replaced by the one appended for the new content, so the count stays
    // at three and no stale item remains for its id.
    ASSERT_EQ(cache.Size(), 3u);
    EXPECT_EQ(cache.ObjectCacheByID(NString("3")), cache[2]);
    EXPECT_NE(cache[2], before);
    // The object that item 3 shared before still serves items 1 and 2.
    QorVImage image;
    ASSERT_TRUE(job->GetSourceImagebyID(NString("2"), image));
    double avg = 0;
    EXPECT_EQ(vips_avg(image.image(), &avg, nullptr), 0);
}

// A kept source whose file went away: the image look-ups answer false and report, never throw.
TEST_F(ProbeJobCache, ImageLookupsAfterTheFileWentAway)
{
    saveImage(patternImage(8, 8, 3, 72), path("gone.tif"), "tiffsave", nullptr);
    auto job = started(source("1", path("gone.tif")));
    // The second Start keeps the object but closes it, so the next look-up has to open the file
    // again, which by then is gone.
    ASSERT_EQ(job->CacheAddr()->Start(job->SourcesAddr(), 0, 0, nullptr), 0);
    ASSERT_EQ(job->CacheAddr()->Size(), 1u);
    fs::remove(path("gone.tif"));
    QorVImage image;
    EXPECT_FALSE(job->GetSourceImagebyID(NString("1"), image));
    EXPECT_FALSE(job->SourceImagebyID(NString("1"), image, nullptr));
    // Reports are allowed but not demanded; each one given has to name the lost file.
    for (const std::string& r : handler.reports)
        EXPECT_NE(r.find("gone.tif"), std::string::npos) << r;
    handler.reports.clear();
}

TEST_F(ProbeJobCache, SelfAssignmentKeepsEverything)
{
    saveImage(patternImage(8, 8, 3, 72), path("a.tif"), "tiffsave", nullptr);
    auto job = started(source("1", path("a.tif")));
    NRipCache& cache = *job->CacheAddr();
    // Assigning through a reference keeps compilers from warning about a self-assignment. An
    // assignment that cleared its target before copying would lose everything here.
    NRipCache& same = cache;
    cache = same;
    EXPECT_EQ(cache.Size(), 1u);
    NRipJob& sameJob = *job;
    *job = sameJob;
    // The cache is checked besides the sources because it is built by Start and could not be
    // restored from the saved text alone.
    EXPECT_EQ(job->CacheAddr()->Size(), 1u);
    EXPECT_EQ(job->SourcesAddr()->Size(), 1u);
    std::unique_ptr<NDataContainer> saved(job->GetData(0));
    ASSERT_NE(saved, nullptr);
    EXPECT_NE(saved->GetAsString(0).find("a.tif"), std::string::npos);
}

// The host's abort runs without the handle's lock, so it may meet a Start that is adding
// items.
TEST_F(ProbeJobCache, AbortDuringStart)
{
    std::string sources;
    for (int i = 0; i < 60; ++i) {
        const std::string name = "m" + std::to_string(i) + ".tif";
        // The widths run from 4 to 63, so no two files have equal content and Start has to add 60
        // separate objects, which leaves time for aborts to fall between them.
        saveImage(patternImage(4 + i, 4, 3, 72), path(name), "tiffsave", nullptr);
        sources += source(std::to_string(i + 1), path(name));
    }
    auto job = load("<Job><Sources>" + sources + "</Sources></Job>", folder);
    refactor(*job);
    std::atomic<bool> done{false};
    std::thread starter([&] {
        (void)job->CacheAddr()->Start(job->SourcesAddr(), 0, 0, nullptr);
        done = true;
    });
    // Aborts again and again until Start has returned. Neither result is checked, since an abort
    // may or may not stop the start; the test asks that both threads end without a crash.
    while (!done)
        (void)job->Abort();
    starter.join();
    handler.reports.clear();
}

// A nested job's cache shares its objects with the outer job's cache, so a file keeps one
// object across Stop and Start of the nested cache.
TEST_F(ProbeJobCache, CacheCenterKeepsObjectsAcrossStopAndStart)
{
    saveImage(patternImage(8, 8, 3, 72), path("a.tif"), "tiffsave", nullptr);
    auto outer = load("<Job/>", folder);
    NXML doc;
    ASSERT_TRUE(doc.SetAsString("<Job><Sources>" + source("1", path("a.tif")) +
                                source("2", path("a.tif")) + "</Sources></Job>"));
    NPath f(folder);
    // The outer job is the parent, so its cache is the centre where the inner cache looks for
    // objects and leaves new ones.
    NRipJob inner(&doc, f, outer.get(), nullptr, nullptr);
    ASSERT_EQ(inner.CacheCenter(), outer->CacheAddr());
    refactor(inner);
    NRipCache& cache = *inner.CacheAddr();
    ASSERT_EQ(cache.Start(inner.SourcesAddr(), 0, 0, nullptr), 0);
    ASSERT_EQ(cache.Size(), 2u);
    NRObject* first = cache[0];
    // Two items in the inner cache share one object, and the centre holds that object once.
    EXPECT_EQ(cache[1], first);
    EXPECT_EQ(outer->CacheAddr()->Size(), 1u);
    // Stop empties only the nested cache. The centre keeps the object alive, so the pointer in
    // first stays good for the comparison after the next Start.
    cache.Stop();
    EXPECT_EQ(cache.Size(), 0u);
    ASSERT_EQ(outer->CacheAddr()->Size(), 1u);
    EXPECT_EQ((*outer->CacheAddr())[0], first);
    ASSERT_EQ(cache.Start(inner.SourcesAddr(), 0, 0, nullptr), 0);
    EXPECT_EQ(cache[0], first);
    EXPECT_EQ(outer->CacheAddr()->Size(), 1u);
    QorVImage image;
    EXPECT_TRUE(inner.GetSourceImagebyID(NString("2"), image));
}

TEST_F(ProbeJobCache, MaxResolutionHonoursAutoResolution)
{
    // The widths 8, 9 and 10 keep the contents different, so the three sources cannot end up
    // sharing one object and one resolution.
    saveImage(patternImage(8, 8, 3, 100), path("r100.tif"), "tiffsave", nullptr);
    saveImage(patternImage(9, 8, 3, 300), path("r300.tif"), "tiffsave", nullptr);
    saveImage(patternImage(10, 8, 3, 200), path("r200.tif"), "tiffsave", nullptr);
    // The expected value is read back from the file, so rounding in the TIFF tags is included.
    // libvips counts pixels per millimetre, hence the factor 25.4.
    VipsImage* plain = vips_image_new_from_file(path("r200.tif").c_str(), nullptr);
    ASSERT_NE(plain, nullptr);
    const double want = plain->Xres * 25.4;
    g_object_unref(plain);
    // A source counts unless its attribute says otherwise, and YES is read without regard to case.
    // The 300 of source 2 is left out by "no", so 200 is the maximum, not 300.
    auto job = started(source("1", path("r100.tif")) +
                       source("2", path("r300.tif"), " autoResolution=\"no\"") +
                       source("3", path("r200.tif"), " autoResolution=\"YES\""));
    double x = 0, y = 0;
    EXPECT_TRUE(job->CacheAddr()->MaxResolution(&x, &y));
    EXPECT_NEAR(x, want, 1e-9);
    EXPECT_NEAR(y, want, 1e-9);
    auto none = started(source("2", path("r300.tif"), " autoResolution=\"off\""));
    // Set to 5 so that the zeros below prove that the outputs are written even when no source
    // takes part.
    x = y = 5;
    EXPECT_FALSE(none->CacheAddr()->MaxResolution(&x, &y));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

struct SpaceCase
{
    std::vector<std::pair<int, VipsInterpretation>> images; // bands, interpretation
    int space;
    bool found;
    int channels;
};

TEST_F(ProbeJobCache, SummariesOverImages)
{
    // CMYK wins over sRGB in either order. Alpha is not counted as a channel, so sRGB with four
    // bands gives 3. Without images the answer is false, with space -1 and 0 channels.
    const SpaceCase cases[] = {
        {{{4, VIPS_INTERPRETATION_CMYK}, {3, VIPS_INTERPRETATION_sRGB}}, 4, true, 4},
        {{{3, VIPS_INTERPRETATION_sRGB}, {4, VIPS_INTERPRETATION_CMYK}}, 4, true, 4},
        {{{5, VIPS_INTERPRETATION_MULTIBAND}}, 0, true, 5},
        // libvips writes a second grey band as alpha: a transparency band, no channel.
        {{{1, VIPS_INTERPRETATION_B_W}, {2, VIPS_INTERPRETATION_B_W}}, 1, true, 1},
        {{{4, VIPS_INTERPRETATION_sRGB}}, 6, true, 3},
        {{}, -1, false, 0},
    };
    int k = 0;
    for (const SpaceCase& c : cases) {
        std::string sources;
        int i = 0;
        for (const auto& [bands, type] : c.images) {
            // TIFF keeps no multiband interpretation: those go to the library's own format.
            const bool own = type == VIPS_INTERPRETATION_MULTIBAND;
            const std::string name =
                "s" + std::to_string(k) + "_" + std::to_string(i) + (own ? ".v" : ".tif");
            // The width grows with the index, which keeps two images of one case from having equal
            // content.
            saveImage(patternImage(4 + i, 4, bands, 72, type), path(name),
                      own ? "vipssave" : "tiffsave", nullptr);
            // The index goes up here, after the file name was built from it, so file 0 gets source
            // id 1.
            sources += source(std::to_string(++i), path(name));
        }
        // Each case also holds one plain file, which has to be passed over. In the last case it is
        // the only item, so the cache is not empty although it has no image.
        writeFile(path("plain" + std::to_string(k) + ".acv"), "x");
        sources += source("99", path("plain" + std::to_string(k) + ".acv"));
        ++k;
        auto job = started(sources);
        // 77 is no expected answer in the table, so an output that was not written shows up even
        // where the call returns false.
        int space = 77, n = 77;
        EXPECT_EQ(job->CacheAddr()->MaxSpace(&space), c.found) << k;
        EXPECT_EQ(space, c.space) << k;
        EXPECT_EQ(job->CacheAddr()->MaxChannels(&n), c.found) << k;
        EXPECT_EQ(n, c.channels) << k;
    }
}

TEST_F(ProbeJobCache, MaxSpaceAgreesWithLibvipsOnLab)
{
    // A Lab TIFF: the space code follows the interpretation libvips itself reads.
    QorVImage rgb = patternImage(8, 8, 3, 72);
    VipsImage* lab = nullptr;
    // The conversion goes through scRGB and on to Lab. Each step gives a new image, and the
    // earlier one is released once the next exists.
    ASSERT_EQ(vips_sRGB2scRGB(rgb.image(), &lab, nullptr), 0);
    VipsImage* lab2 = nullptr;
    ASSERT_EQ(vips_colourspace(lab, &lab2, VIPS_INTERPRETATION_LAB, nullptr), 0);
    g_object_unref(lab);
    ASSERT_EQ(vips_tiffsave(lab2, path("lab.tif").c_str(), nullptr), 0);
    g_object_unref(lab2);
    saveImage(patternImage(8, 8, 4, 72, VIPS_INTERPRETATION_CMYK), path("cmyk.tif"), "tiffsave",
              nullptr);
    VipsImage* plain = vips_image_new_from_file(path("lab.tif").c_str(), nullptr);
    ASSERT_NE(plain, nullptr);
    // Whether a Lab TIFF is read back as Lab is up to libvips, so the expected code is taken from
    // what it reports for this file.
    const VipsInterpretation read = vips_image_get_interpretation(plain);
    g_object_unref(plain);
    auto job = started(source("1", path("cmyk.tif")) + source("2", path("lab.tif")));
    int space = 0;
    EXPECT_TRUE(job->CacheAddr()->MaxSpace(&space));
    // Lab, code 3, wins over CMYK although its code is the lower one, so the summary is not a
    // simple maximum of the codes.
    EXPECT_EQ(space, read == VIPS_INTERPRETATION_LAB ? 3 : 4) << int(read);
}

TEST_F(ProbeJobCache, AbortAnswersAtOnceWhenIdle)
{
    saveImage(patternImage(8, 8, 3, 72), path("a.tif"), "tiffsave", nullptr);
    writeFile(path("c.acv"), "x");
    // An empty cache, a cache without images, and one with an image that nobody is reading.
    for (const std::string& sources :
         {std::string(), source("1", path("c.acv")), source("1", path("a.tif"))}) {
        auto job = started(sources);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(job->Abort(), 0) << sources;
        // With nothing running there is nothing to wait for, so an abort that waits for a time-out
        // shows up here.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500))
            << sources;
        // The image still reads after an idle abort.
        QorVImage image;
        if (!sources.empty() && sources.find("a.tif") != std::string::npos) {
            ASSERT_TRUE(job->GetSourceImagebyID(NString("1"), image));
            // The image was opened after the abort. Reading it fully shows that no stop mark is
            // left on the source.
            double avg = 0;
            EXPECT_EQ(vips_avg(image.image(), &avg, nullptr), 0);
        }
    }
}

// Page pipelines stay alive between calls; one that has finished computing is idle.
TEST_F(ProbeJobCache, AbortWithAnIdlePipelineKeptAlive)
{
    saveImage(patternImage(256, 256, 3, 72), path("a.tif"), "tiffsave", "tile", TRUE, nullptr);
    auto job = started(source("1", path("a.tif")));
    QorVImage image;
    ASSERT_TRUE(job->GetSourceImagebyID(NString("1"), image));
    struct Case
    {
        const char* name;
        int (*make)(VipsImage*, VipsImage**);
    };
    // Three libvips operations that keep state between reads. The image they return stays
    // referenced after the work is done, and must not pass for a read in progress.
    const Case cases[] = {
        {"tilecache",
         [](VipsImage* in, VipsImage** out) { return vips_tilecache(in, out, nullptr); }},
        {"linecache",
         [](VipsImage* in, VipsImage** out) { return vips_linecache(in, out, nullptr); }},
        {"sequential",
         [](VipsImage* in, VipsImage** out) { return vips_sequential(in, out, nullptr); }},
    };
    for (const Case& c : cases) {
        VipsImage* kept = nullptr;
        ASSERT_EQ(c.make(image.image(), &kept), 0) << c.name;
        double avg = 0;
        // Runs the whole pipeline to its end. From here on it is alive but idle.
        ASSERT_EQ(vips_avg(kept, &avg, nullptr), 0) << c.name;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(job->Abort(), 0) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500))
            << c.name;
        // Released before the source is read again, so nothing built on the aborted image remains.
        g_object_unref(kept);
        // The source reads again once nothing of the aborted work remains.
        QorVImage again;
        ASSERT_TRUE(job->GetSourceImagebyID(NString("1"), again)) << c.name;
        // The copy is a new operation on the reopened image, so its average is read through the
        // source instead of coming from an earlier result.
        VipsImage* copy = nullptr;
        ASSERT_EQ(vips_copy(again.image(), &copy, nullptr), 0);
        EXPECT_EQ(vips_avg(copy, &avg, nullptr), 0) << c.name << ": " << vips_error_buffer();
        g_object_unref(copy);
        vips_error_clear();
    }
}

TEST_F(ProbeJobCache, AbortStopsARunningRead)
{
    saveImage(patternImage(2000, 2000, 3, 72), path("big.tif"), "tiffsave", "tile", TRUE,
              nullptr);
    auto job = started(source("1", path("big.tif")));
    QorVImage image;
    ASSERT_TRUE(job->GetSourceImagebyID(NString("1"), image));
    // 1 means still unfinished. vips_avg then stores 0 for a full read or -1 for a stopped one,
    // and -2 marks a blur that could not be built.
    std::atomic<int> result{1};
    std::atomic<bool> running{false};
    std::thread reader([&] {
        // A slow pipeline over the source: a large blur.
        VipsImage* blurred = nullptr;
        if (vips_gaussblur(image.image(), &blurred, 40.0, nullptr) != 0) {
            result = -2;
            return;
        }
        // Set after the pipeline is built and before it is evaluated, since the blur does its work
        // only when the average asks for pixels.
        running = true;
        double avg = 0;
        result = vips_avg(blurred, &avg, nullptr);
        g_object_unref(blurred);
    });
    while (!running)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Gives the reader time to get well into the image, so that the abort meets a read in
    // progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    const int aborted = job->Abort();
    // Joined before the time is taken, so the limit of three seconds covers both the abort and the
    // reader's way out.
    reader.join();
    EXPECT_EQ(aborted, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(result.load(), -1) << "the read was not stopped";
    vips_error_clear();
}

// A source object that records the notifications it receives.
class RecordingObject : public NRObject
{
public:
    // The caller chooses the checksum. The tests give each object a different one, so the cache
    // sees different contents and keeps them apart.
    explicit RecordingObject(uint32_t sum) { checksum = sum; }
    // Stores the arguments instead of acting on them, so a test can check how often, with what and
    // by whom the object was notified.
    void Notifications(std::string const& name, void* object, NBaseObject* sender) override
    {
        calls.push_back({name, object, sender});
    }
    struct Call
    {
        std::string name;
        void* object;
        NBaseObject* sender;
    };
    std::vector<Call> calls;
};

TEST_F(ProbeJobCache, UpdateColorationsReachesTheItemsOfThatId)
{
    NRipCache cache;
    NRipSource owner7, ownerX;
    // Created with new and not deleted here after PushBack takes them.
    auto* a = new RecordingObject(11);
    auto* b = new RecordingObject(12);
    auto* c = new RecordingObject(13);
    auto* d = new RecordingObject(14);
    // Items a and d have the same id. 07 and x7 are near misses that a numeric or partial
    // comparison would confuse with 7.
    NString k7("7"), k07("07"), kx("x7"), k7b("7");
    cache.PushBack(a, k7, &owner7, false);
    cache.PushBack(b, k07, &ownerX, false);
    cache.PushBack(c, kx, &ownerX, false);
    cache.PushBack(d, k7b, &ownerX, false);
    ASSERT_EQ(cache.Size(), 4u);
    // The first number of the message is the id that is looked for.
    int32_t message[8] = {7, 0, 0, 0, 0, 0, 0, 0};
    // A null message is ignored: the counts below are still 1 after the real one.
    NRipCache::OnUpdateColorations(&cache, nullptr);
    NRipCache::OnUpdateColorations(&cache, message);
    ASSERT_EQ(a->calls.size(), 1u);
    EXPECT_EQ(a->calls[0].name, "UpdateColorations");
    EXPECT_EQ(a->calls[0].object, message);
    // The sender is the source given with the item, so a and d are called with different senders
    // for the same message.
    EXPECT_EQ(a->calls[0].sender, &owner7);
    EXPECT_TRUE(b->calls.empty());
    EXPECT_TRUE(c->calls.empty());
    ASSERT_EQ(d->calls.size(), 1u);
    EXPECT_EQ(d->calls[0].sender, &ownerX);
    // A negative id matches no item, not even the one with the same digits.
    message[0] = -7;
    NRipCache::OnUpdateColorations(&cache, message);
    EXPECT_EQ(a->calls.size(), 1u);
}

// An element above the job that carries a notification centre, as the engine does.
class CentreParent : public NRipBaseObject
{
public:
    // Overriding NotificationCenter is enough for a job below to find the centre and register
    // itself there when it is constructed.
    CentreParent() : NRipBaseObject("Engine", nullptr) {}
    NNotificationCenter* NotificationCenter() override { return &centre; }
    NNotificationCenter centre;
};

TEST_F(ProbeJobCache, UpdateColorationsThroughTheCentreAndAfterTheJobIsGone)
{
    CentreParent engine;
    NXML doc;
    ASSERT_TRUE(doc.SetAsString("<Job/>"));
    NPath f(folder);
    auto job = std::make_unique<NRipJob>(&doc, f, &engine, nullptr, nullptr);
    auto* a = new RecordingObject(21);
    NString k7("7");
    // The item has no owning source, and it still receives the message through its id.
    job->CacheAddr()->PushBack(a, k7, nullptr, false);
    int32_t message[8] = {7, 0, 0, 0, 0, 0, 0, 0};
    engine.centre.postNotification(new NNotification("UpdateColorations", &engine), message);
    EXPECT_EQ(a->calls.size(), 1u);
    // Removed once and added twice. The count then goes from 1 to 2 and not to 3, so adding
    // observers again does not register the job twice.
    job->RemoveObservers();
    job->AddObservers();
    job->AddObservers();
    engine.centre.postNotification(new NNotification("UpdateColorations", &engine), message);
    EXPECT_EQ(a->calls.size(), 2u);
    // The cache goes with the job, so the recorded object is not read after this line.
    job.reset();
    // Nothing of the job may still be registered.
    for (const char* name : {"UpdateColorations", "InitCache", "OutputProfile", "OutputBPC",
                             "OutputDuvEVE"})
        engine.centre.postNotification(new NNotification(name, &engine), message);
}

TEST_F(ProbeJobCache, SourceWithoutIdStopsTheResolver)
{
    saveImage(patternImage(4, 4, 3, 72), path("a.tif"), "tiffsave", nullptr);
    // The first source has no Id, while the second is complete and names the same file.
    auto job = load("<Job><Sources><Source URL=\"" + path("a.tif") + "\"/>" +
                        source("2", path("a.tif")) + "</Sources></Job>",
                    folder);
    // The sources' own refactor refuses the source; the resolver reads the elements anyway.
    (void)job->NRipBaseObject::Refactor(0, nullptr);
    (void)job->SourcesAddr()->Refactor(0, nullptr);
    handler.reports.clear();
    char* result = nullptr;
    // The resolver stops at the faulty source. It neither goes on to source 2 nor searches the
    // folder, although both would lead to a.tif.
    EXPECT_EQ(NRipJob::ResolveSource("a.tif", "a.tif", &result, job.get()), -1);
    EXPECT_EQ(result, nullptr);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0], "0 Source ID not found");
    handler.reports.clear();
}

TEST_F(ProbeJobCache, ImageLookupsOnAnImageThatDoesNotOpen)
{
    // PNG magic, then nothing a PNG reader accepts.
    writeFile(path("broken.png"), std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\0'));
    // The signature is enough for the file to be taken as an image, so Start succeeds and the
    // damage shows only when the image is opened.
    auto job = started(source("1", path("broken.png")));
    ASSERT_EQ(job->CacheAddr()->Size(), 1u);
    QorVImage image;
    VipsImage* before = image.image();
    EXPECT_FALSE(job->GetSourceImagebyID(NString("1"), image));
    // The two look-ups differ on a file that does not open. By id the answer is false; by URL it
    // is true because the object was found, and the caller's image is left as it was.
    EXPECT_TRUE(job->GetSourceImagebyURL(NPath(path("broken.png")), image));
    EXPECT_EQ(image.image(), before);
    // Here the URL itself matches no item, as the case differs, and that is what makes this
    // look-up answer false.
    EXPECT_FALSE(job->GetSourceImagebyURL(NPath(path("BROKEN.png")), image));
    handler.reports.clear();
}

} // namespace
