// NRipJobOutputTest.cpp (qorRipEngine tests)
// The job's resolved output settings: each getter against the output's working copy, and the
// 22 settings in one call.

#include "JobModelTestSupport.h"
#include "NDataContainerArray.h"
#include "NRipJob.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class NRipJobOutputTest : public JobModelTest
{
protected:
    // A job whose output is `outputBody` inside "Output", refactored as the job's pass would.
    std::unique_ptr<NRipJob> job(const std::string& outputBody, bool refactor = true,
                                 const std::string& folder = std::string())
    {
        // The document is freed when this helper returns, so the job must not depend on it
        // afterwards.
        std::unique_ptr<NXML> data(makeXML("<Job><Output>" + outputBody + "</Output></Job>"));
        NPath where(folder);
        auto loaded = std::make_unique<NRipJob>(data.get(), where, nullptr, nullptr, nullptr);
        // Refactoring builds the working copy that the getters read, and 0 means success. With
        // refactor false the job stays as loaded, which the test of the defaults needs. A folder
        // is passed only where relative file names have to be resolved.
        if (refactor)
            EXPECT_EQ(loaded->OutputAddr()->Refactor(0, nullptr), 0);
        return loaded;
    }
};

// Copies the list into a vector so that tests can index it. The getter's result is dropped: an
// output without inks simply gives an empty vector.
std::vector<_DisplayInfo> colorsOf(NRipJob& job)
{
    std::list<_DisplayInfo> list;
    job.OutputInkColors(list);
    return std::vector<_DisplayInfo>(list.begin(), list.end());
}

} // namespace

TEST_F(NRipJobOutputTest, ResolutionReadsUnits)
{
    struct Case { const char* body; double x; double y; };
    // Values per centimetre are multiplied by 2.54, so 150 gives 381 and 100 gives 254, and the
    // unit's case does not matter. Without units the numbers are ignored and both directions fall
    // back to 72, as does a direction whose value is missing.
    const Case cases[] = {
        {"<ResolutionX>150</ResolutionX><ResolutionY>100</ResolutionY>"
         "<ResolutionUnits>PIXEL/CM</ResolutionUnits>", 381.0, 254.0},
        {"<ResolutionX>150</ResolutionX><ResolutionY>100</ResolutionY>"
         "<ResolutionUnits>dpi</ResolutionUnits>", 150.0, 100.0},
        {"<ResolutionX>150</ResolutionX><ResolutionY>100</ResolutionY>", 72.0, 72.0},
        {"<ResolutionUnits>dpi</ResolutionUnits>", 72.0, 72.0},
        // 0.1 per cm in single precision, as the engine computes it.
        {"<ResolutionX>0.1</ResolutionX><ResolutionUnits>pixel/cm</ResolutionUnits>",
         static_cast<float>(0.1f * 2.54f), 72.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        auto j = job(c.body);
        // The comparison allows only a few units in the last place of a double, so a product
        // computed in double precision would not match the single-precision case.
        EXPECT_DOUBLE_EQ(j->OutputResolutionX(), c.x);
        EXPECT_DOUBLE_EQ(j->OutputResolutionY(), c.y);
    }
}

TEST_F(NRipJobOutputTest, SpaceAndChannels)
{
    struct Case { const char* body; int space; int channels; };
    // Names are read without regard to case. A name that is not known gives space -1 and no
    // channels, as an empty output does, while MULTICHANNEL is known as space 0 but has no count
    // of its own. NumChannels overrides the count the space implies: CMYK gives 5 here.
    const Case cases[] = {
        {"<Space>ncha6</Space>", 15, 6},
        {"<Space>sRGB</Space>", -1, 0},
        {"<Space>XYZ</Space>", -1, 0},
        {"<Space>Gray</Space>", 1, 1},
        {"<Space>lab</Space>", 3, 3},
        {"<Space>MULTICHANNEL</Space>", 0, 0},
        {"<Space>CMYK</Space><NumChannels>5</NumChannels>", 4, 5},
        {"", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        auto j = job(c.body);
        EXPECT_EQ(j->OutputSpace(), c.space);
        EXPECT_EQ(j->OutputChannels(), c.channels);
    }
}

TEST_F(NRipJobOutputTest, InkRecordsNamesAndContainers)
{
    auto j = job("<InkSet><Ink ShortName=\"Cyan\" LAB32=\"50.5,-20.25,10\"/>"
                 "<Ink ShortName=\"Bl\xC3\xA4u\"/><Ink RGB=\"255,0,128\"/></InkSet>");
    const std::vector<_DisplayInfo> colors = colorsOf(*j);
    ASSERT_EQ(colors.size(), 3u);
    struct Expected { int space; int c0, c1, c2; };
    // Space 7 is Lab in hundredths and 0 is RGB with bytes times 257. The second ink has only a
    // name, so it gets RGB at full value.
    const Expected expected[] = {
        {7, 5050, -2025, 1000}, {0, 65535, 65535, 65535}, {0, 65535, 0, 128 * 257}};
    for (size_t i = 0; i < colors.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(colors[i].colorSpace, expected[i].space);
        // Both sides are cut to 16 signed bits, so the same bit pattern compares equal whether it
        // is read as 65535 or -1.
        EXPECT_EQ(static_cast<int16_t>(colors[i].components[0]), static_cast<int16_t>(expected[i].c0));
        EXPECT_EQ(static_cast<int16_t>(colors[i].components[1]), static_cast<int16_t>(expected[i].c1));
        EXPECT_EQ(static_cast<int16_t>(colors[i].components[2]), static_cast<int16_t>(expected[i].c2));
        EXPECT_EQ(colors[i].components[3], 0);
        EXPECT_EQ(colors[i].opacity, 0);
        EXPECT_EQ(colors[i].kind, 2);
    }

    std::list<NString> names;
    ASSERT_TRUE(j->OutputInkNames(names));
    std::vector<NString> list(names.begin(), names.end());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].Data(), "Cyan");
    // The same name is read in two encodings: 0 gives Mac OS Roman, where the umlaut is the single
    // byte 8A, and 4 gives UTF-8.
    EXPECT_EQ(list[1].Data(0), "Bl\x8Au");                 // Mac OS Roman
    EXPECT_EQ(list[1].Data(4), "Bl\xC3\xA4u");
    // An ink without a name still takes its place in the list, so names and colours keep the same
    // index.
    EXPECT_TRUE(list[2].Data(4).empty());

    NDataContainerArray inks;
    ASSERT_TRUE(j->OutputInkSet(inks));
    ASSERT_EQ(inks.size(), 3u);
    EXPECT_EQ(inks.front()->GetMainKey(), "Ink");
}

TEST_F(NRipJobOutputTest, EmptyInkSetLeavesListsAlone)
{
    auto j = job("<InkSet/>");
    // The lists start with one entry each, so that being left alone can be told from being
    // cleared.
    std::list<NString> names{NString("kept")};
    std::list<_DisplayInfo> colors(1);
    NDataContainerArray inks;
    EXPECT_FALSE(j->OutputInkNames(names));
    EXPECT_FALSE(j->OutputInkColors(colors));
    EXPECT_FALSE(j->OutputInkSet(inks));
    EXPECT_EQ(names.size(), 1u);
    EXPECT_EQ(colors.size(), 1u);
    EXPECT_TRUE(inks.empty());
}

TEST_F(NRipJobOutputTest, FileNameTakesTheFormatAsExtension)
{
    struct Case { const char* body; const char* name; };
    // The format replaces an extension that is already there, so "page.jpg" with tif gives
    // "page.tif". Without a format the name stays as it is, and without a name the result is empty
    // rather than a bare ".tif".
    const Case cases[] = {
        {"<OutputFileName>page</OutputFileName><OutputFormat>tif</OutputFormat>", "page.tif"},
        {"<OutputFileName>page.jpg</OutputFileName><OutputFormat>tif</OutputFormat>",
         "page.tif"},
        {"<OutputFileName>page</OutputFileName>", "page"},
        {"<OutputFormat>tif</OutputFormat>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(job(c.body)->OutputFileName().Data(), c.name);
    }
}

TEST_F(NRipJobOutputTest, DefaultsBeforeAndAfterRefactor)
{
    // Before the refactor there is no working copy: every getter gives its default, even for
    // what the loaded output says.
    for (bool refactor : {false, true}) {
        SCOPED_TRACE(refactor);
        // The two rounds reach the defaults differently: one output has values but no working
        // copy, the other has a working copy but no values.
        auto j = job(refactor ? "" : "<Copies>3</Copies><Space>RGB</Space>", refactor);
        // 0 stands for no copies given; it is not the default of one that a caller might expect.
        EXPECT_EQ(j->OutputCopies(), 0);
        EXPECT_EQ(j->OutputSpace(), -1);
        EXPECT_TRUE(j->OutputCollateCopies());
        EXPECT_EQ(j->OutputBPC(), 8);
        EXPECT_EQ(j->OutputProfileEngine().Data(), "lcms");
        EXPECT_EQ(j->OutputProfileIntent().Data(), "relative");
        EXPECT_EQ(j->OutputProfileQuality().Data(), "normal");
        EXPECT_TRUE(j->OutputProfileBPC());
        EXPECT_TRUE(j->OutputProfileHIPC());
        EXPECT_FALSE(j->OutputProfileLOPC());
        EXPECT_FALSE(j->OutputSplit());
        EXPECT_TRUE(j->OutputProfileFilename().Empty());
        EXPECT_TRUE(j->WorkingRGBProfile().Data().empty());
        EXPECT_EQ(j->WorkingCMM(), 0);
    }
}

TEST_F(NRipJobOutputTest, ReadsEachKeyFromTheWorkingCopy)
{
    // The values for collating, bit depth, engine, intent, black point and quality all differ from
    // the defaults, so a getter that ignored its key would fail.
    auto j = job("<Copies>3</Copies><collate>no</collate><BitsPerComponent>16</BitsPerComponent>"
                 "<OutputPath>/out</OutputPath>"
                 "<OutputProfile CMM=\"adobe\" intent=\"perceptual\" blackPoint=\"off\" "
                 "whiteProof=\"Yes\" quality=\"high\"/>"
                 "<OutputEncodingOptions><CompressionType>lzw</CompressionType>"
                 "<CompressionValue>7</CompressionValue><TileHeight>64</TileHeight>"
                 "<TifPhotometric>min-is-white</TifPhotometric></OutputEncodingOptions>");
    EXPECT_EQ(j->OutputCopies(), 3);
    EXPECT_FALSE(j->OutputCollateCopies());
    EXPECT_EQ(j->OutputBPC(), 16);
    EXPECT_EQ(j->OutputPath().Data(), "/out");
    EXPECT_EQ(j->OutputProfileEngine().Data(), "adobe");
    EXPECT_EQ(j->OutputProfileIntent().Data(), "perceptual");
    // This BPC getter reads the blackPoint attribute, while OutputBPC above reads the bits per
    // component.
    EXPECT_FALSE(j->OutputProfileBPC());
    EXPECT_TRUE(j->OutputProfileWPF());
    EXPECT_EQ(j->OutputProfileQuality().Data(), "high");
    EXPECT_EQ(j->OutputCompressionType().Data(), "lzw");
    EXPECT_EQ(j->OutputCompressionValue(), 7);
    // TileWidth is not in the output and gives 0, although its neighbour TileHeight is set.
    EXPECT_EQ(j->OutputEncodingTileWidth(), 0);
    EXPECT_EQ(j->OutputEncodingTileHeight(), 64);
    EXPECT_EQ(j->OutputPhotometric().Data(), "min-is-white");
}

TEST_F(NRipJobOutputTest, OutputOptionsGivesYFirstAndTheColourEngineArguments)
{
    // The workflow's files resolve against the job folder when the output is refactored.
    char pattern[] = "/tmp/qorJobOutput-XXXXXX";
    // mkdtemp writes the final name over the X characters, so pattern must be a writable array and
    // not a literal.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = std::string(pattern) + "/";
    for (const char* name : {"s.xml", "v.xml"})
        fclose(fopen((folder + name).c_str(), "w"));
    const std::string settingsFile = folder + "s.xml";
    const std::string variablesFile = folder + "v.xml";
    struct Case { const char* parts; const char* settings; const char* params; };
    // The VantelCMM files win over the Vantel attributes and come back as full paths in the job's
    // folder. With neither element both texts are emptied, whereas a Vantel element that merely
    // lacks ExtraParams leaves the text the caller passed. The paths are kept as plain pointers,
    // so the two strings above must outlive this table.
    const Case cases[] = {
        {"<VantelCMM VantelCMMSettings=\"s.xml\" VantelCMMVariables=\"v.xml\"/>"
         "<Vantel BaseConfig=\"Base6\" ExtraParams=\"e\"/>", settingsFile.c_str(),
         variablesFile.c_str()},
        {"<Vantel BaseConfig=\"Base6\" ExtraParams=\"e\"/>", "Base6", "e"},
        // An attribute the element lacks leaves the caller's text.
        {"<Vantel BaseConfig=\"Base6\"/>", "Base6", "caller"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parts);
        auto j = job(std::string("<ResolutionX>300</ResolutionX><ResolutionY>150</ResolutionY>"
                                 "<ResolutionUnits>dpi</ResolutionUnits><Space>CMYK</Space>"
                                 "<InkSet><Ink ShortName=\"K\"/></InkSet>") + c.parts,
                     true, folder);
        // X and Y get different resolutions, so exchanging the first two arguments would be
        // noticed.
        double y = 0, x = 0;
        int space = 0, bits = 0, channels = 0, compression = 0, tileW = 0, tileH = 0;
        // Starts as true, so that the false expected below shows the call has written it.
        bool antialiasing = true;
        NString profile, settings("caller"), params("caller"), path, name, format, type, order;
        NString engine, extra, photometric;
        // Starts with an entry because the call adds ink names to the list and does not replace
        // it.
        std::list<NString> names{NString("first")};
        std::list<_DisplayInfo> colors;
        EXPECT_EQ(j->OutputOptions(y, x, space, profile, bits, settings, params, path, name,
                                   format, names, colors, channels, type, compression, order,
                                   tileW, tileH, antialiasing, engine, extra, photometric),
                  0);
        EXPECT_EQ(y, 150.0);
        EXPECT_EQ(x, 300.0);
        EXPECT_EQ(space, 4);
        // The four channels come from CMYK and not from the ink set, which has one ink.
        EXPECT_EQ(channels, 4);
        EXPECT_EQ(bits, 8);
        EXPECT_FALSE(antialiasing);
        EXPECT_EQ(settings.Data(), c.settings);
        EXPECT_EQ(params.Data(), c.params);
        ASSERT_EQ(names.size(), 2u);        // appended
        EXPECT_EQ(names.back().Data(), "K");
        EXPECT_EQ(colors.size(), 1u);
    }
    // The files go first because rmdir removes only an empty folder.
    for (const std::string& file : {settingsFile, variablesFile})
        remove(file.c_str());
    rmdir(pattern);
}
