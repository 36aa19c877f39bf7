// ProbeSeparationChannelsTest.cpp (qorColor tests)
// Settings texts of the settings-text engine with odd channel counts, from outside: whatever
// the engine itself reports for them decides whether the library's conversions into the
// scheme's inks succeed (some ink channel) or answer an error (none), never blank inks.

#include "qorColor.h"

#include "WVantel.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace probe_separation_channels
{

// Creates its own temporary directory on construction and removes it with everything in it on
// destruction, so an ASSERT that leaves the test early still cleans up. Don't copy it: the first
// copy to die would delete the directory under the other.
struct Folder
{
    Folder()
    {
        // This has to be a writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/qorColorChannels-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~Folder() { std::filesystem::remove_all(path); }
    void write(const std::string& name, const std::string& text) const
    {
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before the library or the engine opens it. Binary mode keeps a lone carriage return
        // as it is.
        std::ofstream(path + "/" + name, std::ios::binary) << text;
    }
    std::string path;
};

// Makes text fit for a double-quoted XML attribute. Line breaks become character references
// because an XML parser turns literal ones in attributes into spaces. The less-than sign passes
// through unchanged, so callers must not hand it in.
std::string Escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\r')
            out += "&#13;";
        else if (c == '\n')
            out += "&#10;";
        else if (c == '"')
            out += "&quot;";
        else if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
    return out;
}

// Returns the object's text, or "#" followed by the result code on failure, so one string
// comparison covers both: a result of -1 reads "#-1".
std::string Object(void* item, void* coloration, const char* name)
{
    std::vector<char> buffer(65536);
    unsigned long capacity = buffer.size();
    const int result =
        qorColor_GetColorationItemXMLObject(item, coloration, name, buffer.data(), &capacity);
    return result == 0 ? std::string(buffer.data()) : "#" + std::to_string(result);
}

// The channel count the engine itself gives for the settings.
int EngineChannels(const std::string& base, const std::string& extra)
{
    void* engine = qor_InitVantel();
    // Being below zero, this value counts as no channel in the test's comparison and stands out in
    // its failure message.
    if (engine == nullptr)
        return -1000;
    qor_SetFlags(engine, 0);
    qor_SetPreferences(engine, base.c_str(), extra.c_str());
    const int channels = qor_GetChannels(engine);
    qor_EndVantel(engine);
    return channels;
}

TEST(ProbeSeparationChannels, ConversionsFailExactlyWhenTheEngineHasNoChannel)
{
    Folder folder;
    struct Case
    {
        const char* name;
        std::string base;    // empty: a settings file of this text
        // When base is empty, this holds the text of the settings file instead.
        std::string extra;
        bool inks;           // the engine must give channels
    };
    // Small differences decide the outcome: a blank after the number leaves no channel, while one
    // before it is accepted. The Huge value is 2^32 + 6, so a reading that wrapped to 32 bits
    // would wrongly give 6 channels.
    const std::vector<Case> cases = {
        {"Plain", "VNT_PARAM_CMYK", "", true},
        {"Six", "VNT_PARAM_CMYK", "CHANNELS=6;", true},
        {"Blank", "VNT_PARAM_CMYK", "CHANNELS=6 ;", false},
        {"Zero", "VNT_PARAM_CMYK", "CHANNELS=0;", false},
        {"Negative", "VNT_PARAM_CMYK", "CHANNELS=-3;", false},
        {"Word", "VNT_PARAM_CMYK", "CHANNELS=abc;", false},
        {"Empty", "VNT_PARAM_CMYK", "CHANNELS=;", false},
        {"Many", "VNT_PARAM_CMYK", "CHANNELS=99;", true},
        {"Two", "VNT_PARAM_CMYK", "CHANNELS=2;", true},
        {"Huge", "VNT_PARAM_CMYK", "CHANNELS=4294967302;", false},
        {"Disabled", "VNT_PARAM_CMYK", "*CHANNELS=6 ;", true},
        {"FileCR", "", "CHANNELS=4\rCOLORWITHBLACK=Y;", false},
        {"FileLeadingBlank", "", "CHANNELS= 4;COLORWITHBLACK=Y;", true},
        {"FileGood", "", "CHANNELS=4;COLORWITHBLACK=Y;", true},
    };
    for (const Case& c : cases) {
        std::string base = c.base, extra = c.extra;
        // The file's path takes the place of the base settings and the extra text is cleared, so
        // the settings reach the engine through the file alone.
        if (base.empty()) {
            folder.write(std::string(c.name) + ".cfg", extra);
            base = folder.path + "/" + c.name + ".cfg";
            extra = "";
        }
        folder.write(std::string(c.name) + ".xml",
                     "<PrintScheme Name=\"" + std::string(c.name) + "\"><InkSet>"
                     "<Ink ID=\"1\" VantelPosition=\"0\"/><Ink ID=\"2\" VantelPosition=\"1\"/>"
                     "<Ink ID=\"3\" VantelPosition=\"2\"/><Ink ID=\"4\" VantelPosition=\"3\"/>"
                     "</InkSet><Vantel BaseConfig=\"" + Escaped(base) + "\" ExtraParams=\"" +
                         Escaped(extra) + "\"/></PrintScheme>");
    }
    // The folder is loaded once, so every scheme and settings file must be written before this
    // call.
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
        const std::string base =
            c.base.empty() ? folder.path + "/" + c.name + ".cfg" : c.base;
        // Passes the same base and extra pair that was written into the scheme, so engine and
        // library judge identical settings.
        const int channels = EngineChannels(base, c.base.empty() ? "" : c.extra);
        EXPECT_EQ(channels > 0, c.inks) << "the engine gives " << channels;
        // One coloration serves all cases, so it must be pointed at this case's scheme before any
        // object is requested.
        ASSERT_EQ(qorColor_SetColorationXMLObjectAttr(coloration, "InkSettings", "Name", c.name,
                                                      std::strlen(c.name)),
                  0);
        const std::string gradient = Object(item, coloration, "FilterGradient");
        // B46432 is 180,100,50 in hexadecimal, the gradient's first colour.
        const std::string rgb = Object(item, coloration, "FilterRGB#B46432");
        void* scheme = qorColor_GetInkSchemeByName(c.name);
        ASSERT_NE(scheme, nullptr);
        void* filter = qorColor_CreateFilter();
        const int prepared = qorColor_PrepareFilter(filter, coloration, scheme, 9, 16, 0, 7);
        // Branches on the engine's own count, not on the table, so the library is always held to
        // what the engine reports.
        if (channels > 0) {
            EXPECT_NE(gradient.find("MULTICHANNEL"), std::string::npos) << gradient;
            EXPECT_NE(rgb.find("MULTICHANNEL"), std::string::npos) << rgb;
            EXPECT_EQ(prepared, 0);
        }
        else {
            EXPECT_EQ(gradient, "#-1");
            EXPECT_EQ(rgb, "#-1");
            EXPECT_EQ(prepared, -301);
            // A filter whose preparation failed filters nothing.
            std::vector<uint16_t> in(4, 30000), out(4 * 16, 0xEEEE);
            qorColor_IMAGERECT source, destination;
            qorColor_InitImageRect(&source);
            source.width = 4;
            source.height = 1;
            source.depth = 16;
            source.channels = 1;
            // Steps are in bytes: 4 pixels of one 2-byte sample make a row of 8. The destination
            // below has 16 samples per pixel, giving 32 and 128, which is exactly the size of out.
            source.colStep = 2;
            source.rowStep = 8;
            source.sampleStep = 2;
            source.data = in.data();
            destination = source;
            destination.channels = 16;
            destination.colStep = 32;
            destination.rowStep = 128;
            // The copied rectangle still points at the input, so its data pointer must be
            // replaced.
            destination.data = out.data();
            EXPECT_NE(qorColor_DoFilter(filter, &source, &destination), 0);
        }
        qorColor_DeleteFilter(&filter);
        qorColor_DeleteInkScheme(&scheme);
    }
    // Deleted only after the loop, since each case uses the coloration and item obtained from this
    // set.
    qorColor_DeleteColorations(&set);
}

} // namespace probe_separation_channels
