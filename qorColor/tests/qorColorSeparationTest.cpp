// qorColorSeparationTest.cpp (qorColor tests)
// The separation engines inside the shared library: a colour of a coloration whose ink scheme
// names an engine converts to that engine's own inks.

#include "qorColor.h"

#include "WVantel.h"
#include "vantelCMM.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct EngineFolder
{
    EngineFolder()
    {
        char pattern[] = "/tmp/qorColorEngines-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~EngineFolder() { std::filesystem::remove_all(path); }
    void write(const std::string& name, const std::string& text) const
    {
        std::ofstream(path + "/" + name) << text;
    }
    std::string path;
};

std::string engineScheme(const std::string& name, int inks, const std::string& vantel)
{
    std::string text = "<PrintScheme Name=\"" + name + "\"><InkSet>";
    for (int i = 0; i < inks; ++i)
        text += "<Ink ID=\"" + std::to_string(i + 1) + "\" VantelPosition=\"" + std::to_string(i) +
                "\"/>";
    return text + "</InkSet>" + vantel + "</PrintScheme>";
}

std::string engineObject(void* item, void* coloration, const char* name)
{
    std::vector<char> buffer(65536);
    unsigned long capacity = buffer.size();
    const int result =
        qorColor_GetColorationItemXMLObject(item, coloration, name, buffer.data(), &capacity);
    return result == 0 ? std::string(buffer.data()) : "#" + std::to_string(result);
}

// The values of each stop of a gradient element's text.
std::vector<std::vector<int>> engineStops(const std::string& element)
{
    std::vector<std::vector<int>> stops;
    const size_t open = element.find("<Gradient");
    const size_t begin = element.find('>', open);
    const size_t end = element.find("</Gradient>");
    if (open == std::string::npos || begin == std::string::npos || end == std::string::npos)
        return stops;
    std::stringstream text(element.substr(begin + 1, end - begin - 1));
    std::string stop;
    while (std::getline(text, stop, ';')) {
        std::stringstream values(stop.substr(0, stop.find('@')));
        std::string value;
        stops.emplace_back();
        while (std::getline(values, value, ','))
            stops.back().push_back(std::atoi(value.c_str()));
    }
    return stops;
}

// The inks of a stop at 8 bits: the engine's 16-bit outputs, complemented where the engine
// gives ink amounts (the workflow engine).
std::vector<int> engineStop(const std::vector<uint16_t>& outputs, bool complement)
{
    std::vector<int> stop;
    for (uint16_t v : outputs)
        stop.push_back(int((complement ? 65535 - v : v) / 257.0 + 0.5));
    return stop;
}

void expectStopsNear(const std::vector<std::vector<int>>& got,
                     const std::vector<std::vector<int>>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t s = 0; s < got.size(); ++s) {
        ASSERT_EQ(got[s].size(), want[s].size()) << "stop " << s;
        for (size_t c = 0; c < got[s].size(); ++c)
            EXPECT_NEAR(got[s][c], want[s][c], 1) << "stop " << s << " ink " << c;
    }
}

}   // namespace

// A colour of a coloration whose ink scheme names the settings-text engine (a built-in setting)
// or the workflow engine (a workflow beside the scheme) comes out in the inks that engine gives
// for it, here computed by the engines linked into the test itself.
TEST(qorColorSeparation, SchemeColoursConvertToTheEnginesInks)
{
    std::ifstream workflowFile("../../vantelCMM/tests/data/workflows/sevencolour.xml");
    std::stringstream workflow;
    workflow << workflowFile.rdbuf();
    ASSERT_FALSE(workflow.str().empty());
    EngineFolder folder;
    folder.write("sevencolour.xml", workflow.str());
    folder.write("none.xml", "<Variables/>");
    folder.write(
        "settings.xml",
        engineScheme("Settings", 4, "<Vantel BaseConfig=\"VNT_PARAM_CMYK\" ExtraParams=\"\"/>"));
    folder.write("workflow.xml",
                 engineScheme("Workflow", 7,
                              "<Vantel Version=\"2\" Configuration=\"sevencolour.xml\" "
                              "Variables=\"none.xml\"/>"));
    ASSERT_EQ(qorColor_LoadInkSchemeFolder(folder.path.c_str(), 0), 0);

    // Brown and paper white, as 16-bit engine input.
    const std::vector<uint16_t> rgb = {180 * 257, 100 * 257, 50 * 257, 65535, 65535, 65535};
    std::vector<std::vector<int>> settingsInks, workflowInks;
    void* engine = qor_InitVantel();
    ASSERT_NE(engine, nullptr);
    qor_SetFlags(engine, 0);
    qor_SetPreferences(engine, "VNT_PARAM_CMYK", "");
    ASSERT_EQ(qor_GetChannels(engine), 4);
    std::vector<uint16_t> out(8);
    ASSERT_EQ(qor_RGB2Multichannel(engine, rgb.data(), out.data(), 2), 0);
    qor_EndVantel(engine);
    settingsInks = {engineStop({out.begin(), out.begin() + 4}, false),
                    engineStop({out.begin() + 4, out.end()}, false)};
    void* transform = vntCreateTransform(workflow.str().c_str(), nullptr);
    ASSERT_NE(transform, nullptr);
    out.assign(14, 0);
    ASSERT_EQ(vntConvertColors(transform, rgb.data(), out.data(), 2, 1, 0, 0), 0);
    vntCloseTransform(&transform);
    workflowInks = {engineStop({out.begin(), out.begin() + 7}, true),
                    engineStop({out.begin() + 7, out.end()}, true)};
    ASSERT_NE(settingsInks[0], settingsInks[1]);
    ASSERT_NE(workflowInks[0], workflowInks[1]);

    const std::string text =
        "<Colorations><Coloration Name=\"Inks\"><ColorationItem ChannelNo=\"0\">"
        "<Gradient Space=\"RGB\">180,100,50@0;255,255,255@255</Gradient></ColorationItem>"
        "</Coloration></Colorations>";
    void* set =
        qorColor_LoadColorationsFromStream(text.c_str(), text.size(), -1, nullptr, nullptr, 0);
    ASSERT_NE(set, nullptr);
    void* coloration = qorColor_GetColorationAddr(set, 0);
    void* item = qorColor_GetColorationItemAddr(coloration, 0);
    struct Case
    {
        const char* scheme;
        const std::vector<std::vector<int>>& inks;
    };
    for (const Case& c : {Case{"Settings", settingsInks}, Case{"Workflow", workflowInks}}) {
        SCOPED_TRACE(c.scheme);
        ASSERT_EQ(qorColor_SetColorationXMLObjectAttr(coloration, "InkSettings", "Name", c.scheme,
                                                      std::strlen(c.scheme)),
                  0);
        const std::string gradient = engineObject(item, coloration, "FilterGradient");
        EXPECT_NE(gradient.find("MULTICHANNEL"), std::string::npos) << gradient;
        expectStopsNear(engineStops(gradient), c.inks);
        expectStopsNear(engineStops(engineObject(item, coloration, "FilterRGB#B46432")), c.inks);
    }
    qorColor_DeleteColorations(&set);
}

// A settings text that yields no ink channel (here "CHANNELS=6 ;", whose stray blank makes the
// count no integer) is a failure wherever the library converts into the scheme's inks: the
// filter gradients of the sub-object queries and the coloration filter answer an error instead
// of blank inks or the unconverted RGB gradient.
TEST(qorColorSeparation, SettingsWithoutChannelsAreAFailure)
{
    EngineFolder folder;
    folder.write("blank.cfg", "CHANNELS=6 ;COLORWITHBLACK=Y;BLACKMASK=3;");
    struct Case
    {
        const char* name;
        std::string vantel;
    };
    const Case cases[] = {
        {"BlankExtra", "<Vantel BaseConfig=\"VNT_PARAM_CMYK\" ExtraParams=\"CHANNELS=6 ;\"/>"},
        {"BlankFile", "<Vantel BaseConfig=\"" + folder.path + "/blank.cfg\" ExtraParams=\"\"/>"},
    };
    for (const Case& c : cases)
        folder.write(std::string(c.name) + ".xml", engineScheme(c.name, 4, c.vantel));
    ASSERT_EQ(qorColor_LoadInkSchemeFolder(folder.path.c_str(), 0), 0);

    const std::string text =
        "<Colorations><Coloration Name=\"Inks\"><ColorationItem ChannelNo=\"0\">"
        "<Gradient Space=\"RGB\">180,100,50@0;255,255,255@255</Gradient></ColorationItem>"
        "<ProfileInfo Alias=\"@sRGB\" Space=\"RGB\"/></Coloration></Colorations>";
    void* set =
        qorColor_LoadColorationsFromStream(text.c_str(), text.size(), -1, nullptr, nullptr, 0);
    ASSERT_NE(set, nullptr);
    void* coloration = qorColor_GetColorationAddr(set, 0);
    void* item = qorColor_GetColorationItemAddr(coloration, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(qorColor_SetColorationXMLObjectAttr(coloration, "InkSettings", "Name", c.name,
                                                      std::strlen(c.name)),
                  0);
        EXPECT_EQ(engineObject(item, coloration, "FilterGradient"), "#-1");
        EXPECT_EQ(engineObject(item, coloration, "FilterRGB#B46432"), "#-1");

        void* scheme = qorColor_GetInkSchemeByName(c.name);
        ASSERT_NE(scheme, nullptr);
        void* filter = qorColor_CreateFilter();
        EXPECT_EQ(qorColor_PrepareFilter(filter, coloration, scheme, 9, 16, 0, 7), -301);
        qorColor_DeleteFilter(&filter);
        qorColor_DeleteInkScheme(&scheme);
    }
    qorColor_DeleteColorations(&set);
}
