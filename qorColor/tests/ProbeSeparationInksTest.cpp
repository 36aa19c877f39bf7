// ProbeSeparationInksTest.cpp (qorColor tests)
// The separation engines as the shared colour library reaches them, from outside: a coloration
// rendered into an ink scheme's inks through the qorColor_ functions gives, ink for ink, what the
// engines called directly give for the same RGB colours.

#include "qorColor.h"

#include "WVantel.h"
#include "vantelCMM.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace probe_separation_inks
{

// The tests run in the folder of their sources; the engines take absolute paths.
std::string DataFile(const char* name)
{
    return std::filesystem::absolute("../../vantelCMM/tests/data/workflows").string() + "/" +
           name;
}

// Eight inks: engine positions 6 down to 0, then one ink the engine does not feed.
std::string Scheme(const std::string& engine)
{
    std::string inks;
    for (int i = 0; i < 7; ++i)
        inks += "<Ink ID=\"" + std::to_string(i + 1) + "\" VantelPosition=\"" +
                std::to_string(6 - i) + "\"/>";
    inks += "<Ink ID=\"8\" ShortName=\"X\"/>";
    return "<PrintScheme Name=\"Probe\" Space=\"9\"><InkSet>" + inks + "</InkSet>" + engine +
           "</PrintScheme>";
}

const char kColorations[] =
    "<Colorations><Coloration><ColorationItem ChannelNo=\"0\" Method=\"Corrosion\">"
    "<Gradient Space=\"RGB\">200,60,30@0;20,120,220@128;250,250,240@255</Gradient>"
    "</ColorationItem><ProfileInfo Alias=\"@sRGB\" Space=\"RGB\"/></Coloration></Colorations>";

const uint16_t kDesign[] = {0, 1, 700, 9000, 20000, 32896, 40000, 52000, 65000, 65534, 65535};
const uint32_t kWidth = sizeof kDesign / sizeof kDesign[0];

// The design row through a filter prepared for `space` with `channels` outputs.
std::vector<uint16_t> Render(void* coloration, void* scheme, unsigned space, unsigned stages,
                             unsigned channels)
{
    std::vector<uint16_t> out(size_t(kWidth) * channels, 0x1234);
    void* filter = qorColor_CreateFilter();
    EXPECT_EQ(qorColor_PrepareFilter(filter, coloration, scheme, space, 16, 0, stages), 0);
    qorColor_IMAGERECT source, destination;
    qorColor_InitImageRect(&source);
    source.width = kWidth;
    source.height = 1;
    source.depth = 16;
    source.channels = 1;
    source.colStep = 2;
    source.rowStep = kWidth * 2;
    source.sampleStep = 2;
    source.data = const_cast<uint16_t*>(kDesign);
    destination = source;
    destination.channels = uint16_t(channels);
    destination.colStep = int32_t(2 * channels);
    destination.rowStep = kWidth * 2 * channels;
    destination.data = out.data();
    EXPECT_EQ(qorColor_DoFilter(filter, &source, &destination), 0);
    // A clone for another worker gives the same inks.
    void* clone = qorColor_CloneFilter(filter);
    std::vector<uint16_t> again(out.size(), 0x4321);
    destination.data = again.data();
    EXPECT_EQ(qorColor_DoFilter(clone, &source, &destination), 0);
    EXPECT_EQ(again, out);
    qorColor_DeleteFilter(&clone);
    qorColor_DeleteFilter(&filter);
    return out;
}

struct Engine
{
    const char* name;
    std::string element;
    // The engine itself on 16-bit RGB pixels: its channels per pixel, in its own order.
    std::vector<uint16_t> (*direct)(const std::vector<uint16_t>& rgb, int* channels);
    bool inverted;  // the workflow engine's values are ink amounts, written as complements
};

std::vector<uint16_t> Workflow(const std::vector<uint16_t>& rgb, int* channels)
{
    void* t = vntCreateTransform(DataFile("sevencolour.xml").c_str(),
                                 DataFile("variables.xml").c_str());
    EXPECT_NE(t, nullptr);
    *channels = vntGetOutChannels(t);
    std::vector<uint16_t> out(size_t(kWidth) * *channels);
    EXPECT_EQ(vntConvertColors(t, rgb.data(), out.data(), int(kWidth), 1, 0, 0), 0);
    vntCloseTransform(&t);
    return out;
}

std::vector<uint16_t> SettingsText(const std::vector<uint16_t>& rgb, int* channels)
{
    void* e = qor_InitVantel();
    qor_SetFlags(e, 0);
    qor_SetPreferences(e, "VNT_PARAM_CMYKBVG", "");
    *channels = qor_GetChannels(e);
    std::vector<uint16_t> out(size_t(kWidth) * *channels);
    EXPECT_EQ(qor_RGB2Multichannel(e, rgb.data(), out.data(), int(kWidth)), 0);
    qor_EndVantel(e);
    return out;
}

TEST(ProbeSeparationInks, InksThroughTheLibraryAreTheEnginesOwn)
{
    const Engine engines[] = {
        {"workflow",
         "<Vantel Version=\"2\" Configuration=\"" + DataFile("sevencolour.xml") +
             "\" Variables=\"" + DataFile("variables.xml") + "\"/>",
         Workflow, true},
        {"settings text", "<Vantel Version=\"1\" BaseConfig=\"VNT_PARAM_CMYKBVG\" ExtraParams=\"\"/>",
         SettingsText, false},
    };
    void* set = qorColor_LoadColorationsFromStream(kColorations, sizeof kColorations - 1, -1,
                                                   nullptr, nullptr, 0);
    void* coloration = qorColor_GetColorationAddr(set, 0);
    ASSERT_NE(coloration, nullptr);
    // The coloration's own RGB colours for the design row, as the separation stage gets them.
    const std::vector<uint16_t> rgb = Render(coloration, nullptr, 1, 1, 3);
    for (const Engine& engine : engines)
    {
        SCOPED_TRACE(engine.name);
        const std::string text = Scheme(engine.element);
        void* scheme = qorColor_LoadInkSchemeFromStream(text.data(), text.size(), 0);
        ASSERT_NE(scheme, nullptr);
        const std::vector<uint16_t> inks = Render(coloration, scheme, 9, 7, 8);
        int channels = 0;
        const std::vector<uint16_t> own = engine.direct(rgb, &channels);
        ASSERT_GE(channels, 7);
        int differing = 0;
        for (uint32_t x = 0; x < kWidth; ++x)
        {
            for (int k = 0; k < 7; ++k)
            {
                const uint16_t value = own[x * channels + (6 - k)];
                const uint16_t expected = engine.inverted ? uint16_t(65535 - value) : value;
                differing += inks[x * 8 + k] != expected;
            }
            // The ink without an engine position carries no ink.
            EXPECT_EQ(inks[x * 8 + 7], 65535) << "pixel " << x;
        }
        EXPECT_EQ(differing, 0);
        // The engines' inks vary with the colours, so equality is not between blanks.
        EXPECT_GT(std::set<uint16_t>(own.begin(), own.end()).size(), size_t(kWidth));
        qorColor_DeleteInkScheme(&scheme);
    }
    qorColor_DeleteColorations(&set);
}

}  // namespace probe_separation_inks

namespace probe_separation_inks
{

// A workflow file that takes other than 16-bit RGB cannot read the 16-bit RGB band the
// separation stage hands it: the stage refuses it instead of letting the engine read past it.
TEST(ProbeSeparationInks, WorkflowsTakingOtherThanSixteenBitsAreRefused)
{
    std::ifstream file(DataFile("sevencolour.xml"));
    const std::string seven((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    void* set = qorColor_LoadColorationsFromStream(kColorations, sizeof kColorations - 1, -1,
                                                   nullptr, nullptr, 0);
    void* coloration = qorColor_GetColorationAddr(set, 0);
    ASSERT_NE(coloration, nullptr);
    for (const char* bits : {"32", "8"})
    {
        SCOPED_TRACE(bits);
        std::string text = seven;
        const size_t at = text.find("srcBpc=\"16\"");
        ASSERT_NE(at, std::string::npos);
        text.replace(at, 11, std::string("srcBpc=\"") + bits + "\"");
        const std::string path = testing::TempDir() + "probe-workflow-" + bits + ".xml";
        std::ofstream(path) << text;
        const std::string scheme = Scheme("<Vantel Version=\"2\" Configuration=\"" + path +
                                          "\" Variables=\"" + DataFile("variables.xml") +
                                          "\"/>");
        void* inks = qorColor_LoadInkSchemeFromStream(scheme.data(), scheme.size(), 0);
        void* filter = qorColor_CreateFilter();
        ASSERT_EQ(qorColor_PrepareFilter(filter, coloration, inks, 9, 16, 0, 7), 0);
        std::vector<uint16_t> out(size_t(kWidth) * 8, 0x1234);
        qorColor_IMAGERECT source, destination;
        qorColor_InitImageRect(&source);
        source.width = kWidth;
        source.height = 1;
        source.depth = 16;
        source.channels = 1;
        source.colStep = 2;
        source.rowStep = kWidth * 2;
        source.sampleStep = 2;
        source.data = const_cast<uint16_t*>(kDesign);
        destination = source;
        destination.channels = 8;
        destination.colStep = 16;
        destination.rowStep = kWidth * 16;
        destination.data = out.data();
        EXPECT_EQ(qorColor_DoFilter(filter, &source, &destination), -103);
        qorColor_DeleteFilter(&filter);
        qorColor_DeleteInkScheme(&inks);
        std::remove(path.c_str());
    }
    qorColor_DeleteColorations(&set);
}

}  // namespace probe_separation_inks
