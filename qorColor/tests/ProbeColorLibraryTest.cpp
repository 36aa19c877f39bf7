// ProbeColorLibraryTest.cpp (qorColor tests)
// Gradients, ink schemes and the separation seam driven from outside, with fake engines and
// Little CMS references.

#include "NChecksum.h"
#include "NGradient.h"
#include "NInkScheme.h"
#include "NVantelCfg.h"
#include "NXML.h"
#include "NPath.h"
#include "NSeparationEngines.h"
#include "NString.h"
#include "qorCMM.h"
#include "qorColor.h"

#include "ExportedNames.h"

#include "../../tests/support/ScratchRoot.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

#ifndef QOR_PROBE_NO_ENGINE

namespace {

// Every call reaching a fake engine, in order.
std::mutex g_callsMutex;
// Guarded by g_callsMutex while recording. A test clears it before the conversion whose call order
// it compares.
std::vector<std::string> g_calls;
// Raised by qor_InitVantel and lowered by qor_EndVantel, so 0 after a conversion proves that each
// engine opened was also ended, on failure paths too.
std::atomic<int> g_liveEngines{0};
std::atomic<int> g_liveTransforms{0};
// The ink count the settings engine reports. It is shared by the tests, so one that changes it
// sets it back to 4.
int g_channels = 4;
int g_workflowBits = 8;
// Replaced at each vntCreateTransform: the settings path first, then the variables path.
std::vector<std::string> g_workflowPaths;

void record(const std::string& call)
{
    std::lock_guard<std::mutex> lock(g_callsMutex);
    g_calls.push_back(call);
}

// The handle given out by vntCreateTransform. It copies g_workflowBits at creation, so a later
// change of the global does not affect an open transform.
struct FakeWorkflow
{
    int bits;
};

} // namespace

namespace {

// The engine handle only has to be a distinct non-null pointer that qor_EndVantel can delete; its
// int is not read.
void* qor_InitVantel(void)
{
    record("init");
    ++g_liveEngines;
    return new int(0);
}

int qor_SetFlags(void*, long flags)
{
    record("flags " + std::to_string(flags));
    return 0;
}

// A null argument is recorded as "(null)", so it can be told from an empty string in the call
// list.
int qor_SetPreferences(void*, const char* base, const char* extra)
{
    record(std::string("prefs ") + (base ? base : "(null)") + "|" + (extra ? extra : "(null)"));
    return 0;
}

int qor_GetChannels(void*)
{
    record("channels");
    return g_channels;
}

// 16-bit RGB to 4 inks: 65535 - R, - G, - B and their minimum; further inks 1000 + index.
int qor_RGB2Multichannel(void*, const unsigned short* in, unsigned short* out, int count)
{
    record("convert " + std::to_string(count));
    // With another ink count the values carry the ink index, so a test can see which inks were
    // kept: with 20 inks the sixteenth is 1015.
    if (g_channels != 4) {
        for (int i = 0; i < count * g_channels; ++i)
            out[i] = static_cast<unsigned short>(1000 + i % g_channels);
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        // Red, 65535,0,0, gives c = 0, m = 65535, y = 65535, and a fourth ink of 0 as their
        // minimum. White gives 0 for all four.
        unsigned short c = 65535 - in[i * 3], m = 65535 - in[i * 3 + 1],
                       y = 65535 - in[i * 3 + 2];
        out[i * 4] = c;
        out[i * 4 + 1] = m;
        out[i * 4 + 2] = y;
        out[i * 4 + 3] = std::min(c, std::min(m, y));
    }
    return 0;
}

void qor_EndVantel(void* engine)
{
    record("end");
    --g_liveEngines;
    delete static_cast<int*>(engine);
}

void* vntCreateTransform(const char* settings, const char* variables)
{
    g_workflowPaths = {settings ? settings : "", variables ? variables : ""};
    ++g_liveTransforms;
    return new FakeWorkflow{g_workflowBits};
}

int vntGetInChannels(void*)
{
    return 3;
}

int vntGetOutChannels(void*)
{
    return 4;
}

int vntGetOutBPC(void* t)
{
    return static_cast<FakeWorkflow*>(t)->bits;
}

int vntGetInBPC(void* t)
{
    return static_cast<FakeWorkflow*>(t)->bits;
}

// Same inks as the settings fake, in the transform's depth.
int vntConvertColors(void* t, const void* input, void* output, int pixels, int, int, int)
{
    // The depth of the transform decides how both buffers are read. At 8 bits red, 255,0,0,
    // becomes 0,255,255,0: three complements, with the fourth ink set to 0.
    const int bits = static_cast<FakeWorkflow*>(t)->bits;
    for (int i = 0; i < pixels; ++i)
        for (int c = 0; c < 4; ++c) {
            if (bits == 16) {
                auto* in = static_cast<const unsigned short*>(input);
                static_cast<unsigned short*>(output)[i * 4 + c] =
                    c < 3 ? 65535 - in[i * 3 + c] : 0;
            } else {
                auto* in = static_cast<const unsigned char*>(input);
                static_cast<unsigned char*>(output)[i * 4 + c] = c < 3 ? 255 - in[i * 3 + c] : 0;
            }
        }
    return 0;
}

// Takes the address of the handle and clears it, so the caller is not left with a dangling
// pointer.
void vntCloseTransform(void** t)
{
    --g_liveTransforms;
    delete static_cast<FakeWorkflow*>(*t);
    *t = nullptr;
}


// The fakes are this process's separation engines.
[[maybe_unused]] const bool gFakeEnginesLinked = [] {
    // Runs while the constant is initialised, before main starts the tests. The functions are
    // matched to the members by position, so their order must follow the declaration of
    // NSeparationEngines.
    NSeparationEngines::Linked() = NSeparationEngines{
        qor_InitVantel, qor_SetFlags, qor_SetPreferences, qor_GetChannels, qor_RGB2Multichannel,
        qor_EndVantel, vntCreateTransform, vntGetInChannels, vntGetOutChannels, vntGetOutBPC,
        vntGetInBPC, vntConvertColors, vntCloseTransform};
    return true;
}();

}   // namespace

#endif

namespace {

// The constructor returns no status, so a text that fails to load shows only in the state of the
// gradient. Tests that need the result code call SetData instead.
[[maybe_unused]] std::unique_ptr<NGradient> gradientFromText(const std::string& xml)
{
    return std::make_unique<NGradient>(xml.data(), static_cast<unsigned>(xml.size()), nullptr,
                                       nullptr, 0);
}

// Data() returns a document owned by the caller. Tests compare this text to show that saving,
// loading and saving again changes nothing.
[[maybe_unused]] std::string savedText(NGradient& g)
{
    std::unique_ptr<NXML> doc(g.Data());
    std::ostringstream out;
    doc->SaveToStream(out, 0);
    return out.str();
}

// A colour without components gives an empty vector, and Value is then not called with an empty
// buffer.
[[maybe_unused]] std::vector<double> values(const NColor& c)
{
    std::vector<double> v(c.Components());
    if (!v.empty())
        c.Value(static_cast<unsigned>(v.size()), v.data());
    return v;
}

[[maybe_unused]] std::vector<int> positions(const NGradient& g)
{
    std::vector<int> out;
    for (auto it = g.Begin(); it != g.End(); ++it)
        out.push_back(it->Index());
    return out;
}

// Space code 1 is RGB, with components from 0 to 1.
NColor rgb(double r, double g, double b)
{
    const double v[3] = {r, g, b};
    return NColor(1, 3, v);
}

// The process's folder under the temporary directory, removed at exit by the process that made
// it (a death-test child's inside the parent's); when it cannot be made, one that is not ours to
// remove.
const fs::path& processFolder()
{
    // Function-local statics are initialised once, on the first call, even when several threads
    // arrive together; path depends on root and must follow it.
    static const ScratchRoot root("QOR_COLOR_PROBE_FOLDER", "probe41", ScratchRoot::kNested);
    static const fs::path path = !root.path().empty()
                                     ? fs::path(root.path())
                                     : fs::temp_directory_path() /
                                           ("probe41-" + std::to_string(::getpid()));
    return path;
}

// Made before main, in the main thread, so that children see it in their environment.
const fs::path& gFolderAtStart = processFolder();

// A fresh folder under the test's temporary directory.
fs::path freshFolder(const std::string& name)
{
    // Anything left under the same name is removed first, so a test sees only the files it writes
    // itself. Tests therefore use different names.
    fs::path p = processFolder() / name;
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// The temporary stream is closed at the end of the statement, so the file is complete when the
// next line of a test loads it.
void writeText(const fs::path& p, const std::string& text)
{
    std::ofstream(p, std::ios::binary) << text;
}

// Builds four inks at engine positions 0 to 3. The vantel text goes in as a child element after
// the inks, and when empty the scheme has no engine configuration. The name is inserted unescaped
// and must already be valid attribute text.
std::string schemeXml(const std::string& name, const std::string& vantel = "")
{
    return "<PrintScheme Name=\"" + name + "\"><InkSet>"
           "<Ink ID=\"1\" VantelPosition=\"0\"/><Ink ID=\"2\" VantelPosition=\"1\"/>"
           "<Ink ID=\"3\" VantelPosition=\"2\"/><Ink ID=\"4\" VantelPosition=\"3\"/>"
           "</InkSet>" + vantel + "</PrintScheme>";
}

// A scheme made without a file has no folder to resolve relative paths against, so tests of such
// paths build it from an NPath.
NInkScheme schemeFromText(const std::string& xml, NPath* file = nullptr)
{
    return NInkScheme(xml.data(), static_cast<unsigned>(xml.size()), file, 0);
}

} // namespace

#ifdef QOR_PROBE_NO_ENGINE

// Without an engine in the process, ink conversion reports no engine and changes nothing.
TEST(ProbeNoEngine, InkConversionAnswersNoEngine)
{
    const fs::path dir = freshFolder("noengine");
    writeText(dir / "w.xml",
              schemeXml("W", "<Vantel Version=\"2\" Configuration=\"c\" Variables=\"v\"/>"));
    NInkScheme workflow(NPath((dir / "w.xml").string()), 0);
    NInkScheme settings =
        schemeFromText(schemeXml("S", "<Vantel BaseConfig=\"B\" ExtraParams=\"E\"/>"));
    // Both kinds of configuration are tried, base settings and workflow, as each goes through a
    // different set of engine functions.
    for (NInkScheme* scheme : {&settings, &workflow}) {
        NGradient g(256, rgb(1, 0, 0));
        const NGradient before(g);
        EXPECT_EQ(g.Convert(scheme), -301);
        EXPECT_TRUE(g == before);
        EXPECT_EQ(g.Space(), 1u);
    }
}

#else

// Hostile gradient elements: none may crash, and every one leaves the stop invariants and a
// table that can be built.
TEST(ProbeGradient, HostileElementsKeepInvariants)
{
    // Makes 5000 stops at only 300 possible positions, in scattered order, so there are many
    // duplicates and some positions lie beyond 255.
    std::string many;
    for (int i = 0; i < 5000; ++i)
        many += std::to_string(i % 256) + ",0,0@" + std::to_string((i * 7919) % 300) + ";";
    // Holds twenty components, 0 to 19, which is more than the 16 a colour may keep.
    std::string seventeen;
    for (int i = 0; i < 20; ++i)
        seventeen += (i ? "," : "") + std::to_string(i);
    const std::vector<std::string> texts = {
        "",
        "garbage",
        "<Gradient/>",
        "<Gradient Space=\"RGB\"></Gradient>",
        "<Gradient Space=\"RGB\">;;;;</Gradient>",
        "<Gradient Space=\"RGB\">1,2,3@nan;4,5,6@255</Gradient>",
        "<Gradient Space=\"RGB\">1,2,3@0;4,5,6@1e300</Gradient>",
        "<Gradient Space=\"RGB\">1,2,3@0;4,5,6@-1e300;7,8,9@255</Gradient>",
        "<Gradient Space=\"RGB\">1,2,3@0;4,5,6@inf;7,8,9@-5</Gradient>",
        "<Gradient Space=\"RGB16\">1,2,3@0;4,5,6@1e19;7,8,9@65535</Gradient>",
        "<Gradient Space=\"RGB32\">nan,inf,-inf@0;1e300,0,0@128</Gradient>",
        "<Gradient Space=\"RGB\" MaxIndex=\"nan\">1,2,3@0;4,5,6@50</Gradient>",
        "<Gradient Space=\"RGB\" MaxIndex=\"1e-300\">1,2,3@0;4,5,6@50</Gradient>",
        "<Gradient Space=\"RGB\" MaxIndex=\"-100\">1,2,3@0;4,5,6@50</Gradient>",
        "<Gradient Space=\"RGB\" Gamma=\"nan\">1,2,3@0;4,5,6@255</Gradient>",
        "<Gradient Space=\"RGB\">" + many + "</Gradient>",
        "<Gradient Space=\"Multichannel\">" + seventeen + "@0;" + seventeen + "@255</Gradient>",
        "<Gradient Space=\"NCHA5\">1,2,3,4,5@0</Gradient>",
        "<Gradient Space=\"Lab\">255,128,128@0;0,128,128@255</Gradient>",
        "<Gradient Space=\"Unknown\">1,2,3@0</Gradient>",
        "<Gradient Space=\"RGB\" UseProfile=\"Y\" ProfileName=\"Caf\xE9 no such\">1,2,3@0</Gradient>",
        "<Gradient Space=\"RGB\" UseProfile=\"Y\" Alias=\"/nonexistent/x.icc\">1,2,3@0</Gradient>",
        "<Gradient Space=\"RGB\">1,2,3</Gradient>",
        "<Gradient Space=\"RGB\">@@@;@;,,,@</Gradient>",
    };
    for (const std::string& text : texts) {
        // Cut to 120 characters because one of the texts holds 5000 stops.
        SCOPED_TRACE(text.substr(0, 120));
        auto g = gradientFromText(text);
        const auto pos = positions(*g);
        // Positions must lie in 0 to Steps() - 1 and rise strictly, so no two stops share a place.
        for (size_t i = 0; i < pos.size(); ++i) {
            EXPECT_GE(pos[i], 0);
            EXPECT_LT(static_cast<unsigned>(pos[i]), g->Steps());
            if (i) {
                EXPECT_LT(pos[i - 1], pos[i]);
            }
        }
        EXPECT_LE(g->Components(), 16u);
        for (auto it = g->Begin(); it != g->End(); ++it)
            EXPECT_LE(it->Components(), 16u);
        // A null buffer asks only for the size needed.
        unsigned long size = 0;
        EXPECT_EQ(g->BufferAddr(nullptr, &size), 0);
        // The extra byte keeps data() non-null when the size is 0; a null pointer would turn the
        // next call into another size query.
        std::vector<unsigned char> table(size + 1);
        const int r = g->BufferAddr(table.data(), &size);
        // Besides success, -3 is allowed for a gradient without stops and -4 for one with a single
        // stop.
        EXPECT_TRUE(r == 0 || r == -3 || r == -4) << r;
        (void)(*g)[0];
        (void)(*g)[g->Steps() - 1];
        // Saving and reloading is stable (a gradient of no space writes no "Space").
        if (g->Space() == NColor::kUnknownSpace)
            continue;
        const std::string once = savedText(*g);
        auto again = gradientFromText(once);
        EXPECT_EQ(savedText(*again), once);
    }
}

// Load failures give the white RGB gradient of 256 steps.
TEST(ProbeGradient, FailedLoadsGiveWhiteRgb)
{
    const char* texts[] = {
        "<Gradient Space=\"HSB\">1,2,3@0</Gradient>",
        "<Gradient Space=\"Unknown\">1,2,3@0</Gradient>",
        "<Gradient Space=\"RGB\" UseProfile=\"Y\" ProfileName=\"no such profile\">1,2,3@0</Gradient>",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        NGradient g;
        NXML doc;
        std::istringstream in(text);
        // Asserts that the text is well-formed XML, so the -1 below comes from the gradient
        // rejecting the element and not from the parser.
        ASSERT_TRUE(doc.LoadFromStream(in));
        EXPECT_EQ(g.SetData(doc, nullptr, nullptr, nullptr, 0), -1);
        EXPECT_EQ(g.Space(), 1u);
        EXPECT_EQ(g.Steps(), 256u);
        EXPECT_EQ(positions(g), (std::vector<int>{0, 255}));
        for (auto it = g.Begin(); it != g.End(); ++it)
            EXPECT_EQ(values(*it), (std::vector<double>{1, 1, 1}));
    }
}

// Stop texts: where each stop lands and what the table holds.
TEST(ProbeGradient, StopTextsTable)
{
    struct Case
    {
        const char* xml;
        unsigned steps;
        std::vector<int> positions;
    };
    // In the second row a single stop is placed at both ends. With MaxIndex 100 the stop at 50
    // lands on 50 / 100 * 255 = 127.5, rounded to 128. The 8-bit stop with component 12.5 is
    // dropped. In the rgb16 row, which gives no MaxIndex, 255 lands on 65535, while MaxIndex 65535
    // keeps 1000 where it is.
    const Case cases[] = {
        {"<Gradient Space=\"RGB\">255,0,0@0;255,255,255@255</Gradient>", 256, {0, 255}},
        {"<Gradient Space=\"RGB\">10,20,30@7</Gradient>", 256, {0, 255}},
        {"<Gradient Space=\"rgb16\">255,0,0@0;255,255,255@255</Gradient>", 65536, {0, 65535}},
        {"<Gradient Space=\"RGB\" MaxIndex=\"100\">0,0,0@0;9,9,9@50;1,1,1@100</Gradient>", 256,
         {0, 128, 255}},
        {"<Gradient Space=\"RGB\">0,0,0@0;12.5,0,0@100;1,1,1@255</Gradient>", 256, {0, 255}},
        {"<Gradient Space=\"RGB16\" MaxIndex=\"65535.00\">0,0,0@0;1,1,1@1000;2,2,2@65535</Gradient>",
         65536, {0, 1000, 65535}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        auto g = gradientFromText(c.xml);
        EXPECT_EQ(g->Steps(), c.steps);
        EXPECT_EQ(positions(*g), c.positions);
    }
    // A single colour gives that colour at both ends.
    auto single = gradientFromText("<Gradient Space=\"RGB\">10,20,30@7</Gradient>");
    for (auto it = single->Begin(); it != single->End(); ++it)
        EXPECT_EQ(it->Component8(0), 10);
}

// Tables are filled by position: before the first stop, its colour.
TEST(ProbeGradient, TableBeforeFirstStopTakesItsColour)
{
    auto g = gradientFromText("<Gradient Space=\"RGB\">255,0,0@10;0,0,255@255</Gradient>");
    // The loop below relies on the first stop staying at 10 instead of being moved to 0.
    ASSERT_EQ(positions(*g), (std::vector<int>{10, 255}));
    unsigned long size = 0;
    ASSERT_EQ(g->BufferAddr(nullptr, &size), 0);
    // 256 entries of three 8-bit components make 768 bytes.
    ASSERT_EQ(size, 768u);
    std::vector<unsigned char> table(size);
    ASSERT_EQ(g->BufferAddr(table.data(), &size), 0);
    for (int k = 0; k <= 10; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(table[k * 3], 255);
        EXPECT_EQ(table[k * 3 + 1], 0);
        EXPECT_EQ(table[k * 3 + 2], 0);
        // Reading one colour by index must agree with the table, also ahead of the first stop.
        const NColor c = (*g)[k];
        EXPECT_EQ(c.Component8(0), 255);
        EXPECT_EQ(c.Component8(2), 0);
    }
    EXPECT_EQ(table[255 * 3 + 2], 255);
}

// A stop set only in the middle: entries after it take its colour too.
TEST(ProbeGradient, TableAfterLastStopTakesItsColour)
{
    // The unsigned second argument is a space code, and this form starts without stops, unlike the
    // one taking a colour.
    NGradient g(256, 1u);
    ASSERT_TRUE(g.SetColor(20, rgb(1, 0, 0), 0));
    ASSERT_TRUE(g.SetColor(100, rgb(0, 0, 1), 0));
    unsigned long size = 768;
    // The fill value is neither 0 nor 255, so an entry that BufferAddr fails to write is noticed
    // by the checks below.
    std::vector<unsigned char> table(size, 0xAB);
    ASSERT_EQ(g.BufferAddr(table.data(), &size), 0);
    for (int k : {0, 19, 20}) {
        EXPECT_EQ(table[k * 3], 255) << k;
    }
    for (int k : {100, 101, 200, 255}) {
        SCOPED_TRACE(k);
        EXPECT_EQ(table[k * 3], 0);
        EXPECT_EQ(table[k * 3 + 2], 255);
        const NColor c = g[k];
        EXPECT_EQ(c.Component8(2), 255);
    }
}

TEST(ProbeGradient, ConstructionStepsAndTables)
{
    // A gradient built from a colour has that colour at 0 and white at the last position.
    NGradient red(256, rgb(1, 0, 0));
    EXPECT_EQ(positions(red), (std::vector<int>{0, 255}));
    EXPECT_EQ(values(red[0]), (std::vector<double>{1, 0, 0}));
    EXPECT_EQ(values(red[255]), (std::vector<double>{1, 1, 1}));
    // Index 256 is one past the table and still answers white.
    EXPECT_EQ(values(red[256]), (std::vector<double>{1, 1, 1}));
    // Setting a colour past the end is refused without adding a stop; at an occupied position, as
    // below, the colour replaces the old one.
    EXPECT_FALSE(red.SetColor(256, rgb(0, 1, 0), 0));
    EXPECT_EQ(positions(red), (std::vector<int>{0, 255}));
    EXPECT_TRUE(red.SetColor(255, rgb(0, 1, 0), 0));
    EXPECT_TRUE(red.SetColor(255, rgb(0, 0, 1), 0));
    EXPECT_EQ(positions(red), (std::vector<int>{0, 255}));
    EXPECT_EQ(values(red[255]), (std::vector<double>{0, 0, 1}));

    NGradient g(256, rgb(1, 0, 0));
    ASSERT_TRUE(g.SetColor(128, rgb(0, 1, 0), 0));
    g.SetSteps(65536);
    // Positions scale with the last index: 128 * 65535 / 255 = 32896, and going back to 256 steps
    // gives 128 again.
    EXPECT_EQ(positions(g), (std::vector<int>{0, 32896, 65535}));
    unsigned long size = 0;
    ASSERT_EQ(g.BufferAddr(nullptr, &size), 0);
    // 65536 entries of three 16-bit components make 393216 bytes.
    EXPECT_EQ(size, 393216u);
    g.SetSteps(256);
    EXPECT_EQ(positions(g), (std::vector<int>{0, 128, 255}));
    g.SetSteps(1000); // ignored
    EXPECT_EQ(g.Steps(), 256u);

    NGradient one(256, 1u);
    ASSERT_TRUE(one.SetColor(0, rgb(1, 0, 0), 0));
    size = 768;
    std::vector<unsigned char> table(size);
    // A single stop is not enough for a table and gives -4; no stop at all gives -3.
    EXPECT_EQ(one.BufferAddr(table.data(), &size), -4);
    NGradient none(256, 1u);
    EXPECT_EQ(none.BufferAddr(table.data(), &size), -3);
    // One byte less than the 768 needed, so even a valid gradient is refused, with -1.
    size = 767;
    EXPECT_EQ(red.BufferAddr(table.data(), &size), -1);
}

// HSB hue goes the short way through 0; gamma 2 gives Sa * 0.75 at the midpoint.
TEST(ProbeGradient, HsbRampShortWayAndGamma)
{
    // Hue 0.9 (magenta-red) to 0.1 (orange), fully saturated and bright.
    auto hsbToRgb = [](double h) {
        const double hsb[3] = {h, 1, 1};
        // Space code 6 is HSB. The colour is converted to RGB because the gradient it goes into is
        // an RGB one.
        NColor c(6, 3, hsb);
        c.Convert(1, nullptr);
        return c;
    };
    NGradient g(256, 1u);
    // Turns the LCH ramp off, so that colours between stops are interpolated in HSB.
    g.SetHSB2LCH(false);
    ASSERT_TRUE(g.SetColor(0, hsbToRgb(0.9), 0));
    ASSERT_TRUE(g.SetColor(255, hsbToRgb(0.1), 0));
    NColor mid = g[128];
    mid.Convert(6, nullptr);
    const double h = values(mid)[0];
    // From 0.9 to 0.1 through 0 the middle is near 0, while the long way would give about 0.5. The
    // hue wraps, so values just below 1 are accepted as well.
    EXPECT_TRUE(h < 0.02 || h > 0.98) << h;

    // Saturation from 0.8 to 0 with gamma 2: 0.6 at the midpoint.
    const double a[3] = {0.5, 0.8, 1}, b[3] = {0.5, 0, 1};
    NColor ca(6, 3, a), cb(6, 3, b);
    ca.Convert(1, nullptr);
    cb.Convert(1, nullptr);
    NGradient s(65536, 1u);
    s.SetHSB2LCH(false);
    s.SetGamma(2);
    ASSERT_TRUE(s.SetColor(0, ca, 0));
    // Placed at 65534 instead of the last index so that 32767 is the exact midpoint.
    ASSERT_TRUE(s.SetColor(65534, cb, 0));
    NColor m = s[32767];
    m.Convert(6, nullptr);
    // Gamma 2 turns the fraction 0.5 into 0.25, so the saturation is 0.8 * (1 - 0.25) = 0.6.
    EXPECT_NEAR(values(m)[1], 0.6, 1e-3);
}

// Copy with opacity follows the algorithm's positions.
TEST(ProbeGradient, CopyWithOpacity)
{
    NGradient g(256, rgb(1, 0, 0));
    g.SetHSB2LCH(false);
    struct Case
    {
        double opacity;
        std::vector<int> positions;
        // The index in the source gradient whose colour the copy must have at its first stop.
        int firstFrom;
    };
    // Opacity 0.5 starts the copy at 0.5 * 255 = 127.5, rounded to 128, and 0.25 at 63.75, rounded
    // to 64. Full opacity leaves one stop with the colour of the end. Values outside 0 to 1, and
    // NaN, act like 0.
    const Case cases[] = {{1.0, {0}, 255}, {0.5, {0, 255}, 128}, {0.25, {0, 255}, 64},
                          {0.0, {0, 255}, 0}, {1.5, {0, 255}, 0}, {-1, {0, 255}, 0},
                          {std::nan(""), {0, 255}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opacity);
        NGradient copy(g, c.opacity);
        EXPECT_EQ(positions(copy), c.positions);
        EXPECT_EQ(values(*copy.Begin()), values(g[c.firstFrom]));
    }
}

// Equality ignores depth and stop positions.
TEST(ProbeGradient, EqualityIgnoresDepthAndPositions)
{
    NGradient a(256, rgb(1, 0, 0));
    NGradient b(a);
    b.SetDepth(16);
    EXPECT_TRUE(a == b);
    // Holds the same two colours as a, at 3 and 200 instead of 0 and 255.
    NGradient c(256, 1u);
    ASSERT_TRUE(c.SetColor(3, rgb(1, 0, 0), 0));
    ASSERT_TRUE(c.SetColor(200, rgb(1, 1, 1), 0));
    EXPECT_TRUE(a == c);
    // Gamma does take part in the comparison.
    c.SetGamma(2);
    EXPECT_TRUE(a != c);
}

// CMYK stored maximum means no ink; the round trip keeps the text.
TEST(ProbeGradient, CmykInvertedAndRoundTrip)
{
    auto g = gradientFromText("<Gradient Space=\"CMYK\">255,255,255,255@0;0,0,0,0@255</Gradient>");
    ASSERT_EQ(g->Space(), 4u);
    // The stored 255 of each ink reads back as component 0, because the text holds CMYK inverted.
    // Saving inverts again, which gives 255 once more.
    EXPECT_EQ(values(*g->Begin()), (std::vector<double>{0, 0, 0, 0}));
    const std::string text = savedText(*g);
    EXPECT_NE(text.find("255,255,255,255@0.00"), std::string::npos) << text;
    EXPECT_NE(text.find("MaxIndex=\"255.00\""), std::string::npos) << text;
    auto again = gradientFromText(text);
    EXPECT_EQ(savedText(*again), text);

    NSRGBGradient s(256, rgb(1, 0, 0));
    EXPECT_NE(savedText(s).find("<sRGBGradient"), std::string::npos);
}

// Conversion through profiles agrees with plain Little CMS on the same profiles.
TEST(ProbeGradient, ProfileConversionMatchesLcms)
{
    const fs::path dir = freshFolder("profiles");
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsCIExyY d65;
    cmsWhitePointFromTemp(&d65, 6504);
    cmsCIExyYTRIPLE prim = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    // All three channels share one curve, so it is freed once, after the profile has been created.
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE wide = cmsCreateRGBProfile(&d65, &prim, curves);
    cmsFreeToneCurve(gamma);
    const std::string srcPath = (dir / "src.icc").string(), dstPath = (dir / "dst.icc").string();
    ASSERT_TRUE(cmsSaveProfileToFile(srgb, srcPath.c_str()));
    ASSERT_TRUE(cmsSaveProfileToFile(wide, dstPath.c_str()));

    qorCMMProfile src = qorCMM_LoadProfileFromFile(srcPath.c_str());
    qorCMMProfile dst = qorCMM_LoadProfileFromFile(dstPath.c_str());
    ASSERT_TRUE(src && dst);
    NGradient g(256, static_cast<void*>(src));
    // The stops are given in the source profile itself, so the conversion below starts from that
    // profile and not from a default RGB.
    ASSERT_TRUE(g.SetColor(0, NColor(static_cast<void*>(src), 3, std::vector<double>{0.9, 0.2, 0.1}.data()), 0));
    ASSERT_TRUE(g.SetColor(255, NColor(static_cast<void*>(src), 3, std::vector<double>{0.1, 0.5, 0.7}.data()), 0));
    const void* chain[1] = {dst};
    int intents[2] = {0, 0};
    void* transform = nullptr;
    ASSERT_EQ(g.Convert(chain, intents, 1, 0, 0, &transform), 0);
    ASSERT_NE(transform, nullptr);
    // The transform handed out belongs to the caller, who must close it.
    qorCMMTransform t = static_cast<qorCMMTransform>(transform);
    qorCMM_CloseTransform(&t, nullptr);

    // The reference uses the same profiles and intent, but goes to Little CMS directly with double
    // components.
    cmsHTRANSFORM ref = cmsCreateTransform(srgb, TYPE_RGB_DBL, wide, TYPE_RGB_DBL, 0, 0);
    const double in[2][3] = {{0.9, 0.2, 0.1}, {0.1, 0.5, 0.7}};
    double out[2][3];
    cmsDoTransform(ref, in, out, 2);
    cmsDeleteTransform(ref);
    int i = 0;
    for (auto it = g.Begin(); it != g.End(); ++it, ++i) {
        const auto v = values(*it);
        ASSERT_EQ(v.size(), 3u);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(v[c], out[i][c], 2e-3) << i << " " << c;
    }
    // An equal single profile leaves the transform untouched.
    void* untouched = reinterpret_cast<void*>(0x2);
    // The gradient is already in dst after the first conversion, so this call has nothing to
    // convert. The marker 0x2 is never a real handle and only shows that the variable was not
    // written.
    const void* same[1] = {dst};
    EXPECT_EQ(g.Convert(same, intents, 1, 0, 0, &untouched), 0);
    EXPECT_EQ(untouched, reinterpret_cast<void*>(0x2));

    qorCMM_CloseProfile(&src);
    qorCMM_CloseProfile(&dst);
    cmsCloseProfile(srgb);
    cmsCloseProfile(wide);
}

// The transform out-argument is written, never read: a caller's uninitialised variable must not
// be closed as a transform.
TEST(ProbeGradientDeathTest, TransformOutArgumentIsNotClosed)
{
    // Runs in a child process, because closing the marker 0x1 as a transform could crash. The
    // child ends with 2 when the conversion fails or leaves the variable unwritten, and with 0 on
    // success; death by a signal fails the check too. _Exit ends it without running destructors of
    // static objects.
    EXPECT_EXIT(
        {
            const fs::path dir = freshFolder("outarg");
            cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
            const std::string labPath = (dir / "lab.icc").string();
            cmsSaveProfileToFile(lab, labPath.c_str());
            cmsCloseProfile(lab);
            qorCMMProfile dst = qorCMM_LoadProfileFromFile(labPath.c_str());
            NGradient g(256, rgb(1, 0, 0));
            const void* chain[1] = {dst};
            int intents[1] = {0};
            void* transform = reinterpret_cast<void*>(0x1); // as left on the stack
            const int r = g.Convert(chain, intents, 1, 0, 0, &transform);
            if (r != 0 || transform == reinterpret_cast<void*>(0x1))
                std::_Exit(2);
            qorCMMTransform t = static_cast<qorCMMTransform>(transform);
            qorCMM_CloseTransform(&t, nullptr);
            qorCMM_CloseProfile(&dst);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The settings engine: call order, values, release.
TEST(ProbeInkConversion, SettingsEngineOrderAndValues)
{
    NInkScheme scheme =
        schemeFromText(schemeXml("S", "<Vantel BaseConfig=\"Base\" ExtraParams=\"Extra\"/>"));
    NGradient g(256, rgb(1, 0, 0));
    {
        // The list is shared by all tests, so calls recorded by earlier ones are removed first.
        std::lock_guard<std::mutex> lock(g_callsMutex);
        g_calls.clear();
    }
    ASSERT_EQ(g.Convert(&scheme), 0);
    // Flags and preferences must be set before the channels are asked for. Both stops go through a
    // single convert call, and the engine is ended last.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"init", "flags 0", "prefs Base|Extra",
                                                 "channels", "convert 2", "end"}));
    EXPECT_EQ(g_liveEngines.load(), 0);
    EXPECT_EQ(g.Space(), 9u);
    // The gradient itself reports 0 components in the ink space, while each of its stops carries
    // its own four.
    EXPECT_EQ(g.Components(), 0u);
    ASSERT_EQ(positions(g), (std::vector<int>{0, 255}));
    // Red gives inks 0, max, max, 0 in the fake, and the settings engine's values are kept as they
    // come, not inverted. White gives no ink.
    EXPECT_EQ(values(*g.Begin()), (std::vector<double>{0, 1, 1, 0}));
    EXPECT_EQ(values(*(g.Begin() + 1)), (std::vector<double>{0, 0, 0, 0}));
}

// Engine outputs keep at most 16 components.
TEST(ProbeInkConversion, ChannelCounts)
{
    NInkScheme scheme =
        schemeFromText(schemeXml("S", "<Vantel BaseConfig=\"Base\" ExtraParams=\"Extra\"/>"));
    for (int channels : {1, 16, 20, 40}) {
        SCOPED_TRACE(channels);
        g_channels = channels;
        NGradient g(256, rgb(1, 0, 0));
        ASSERT_EQ(g.Convert(&scheme), 0);
        for (auto it = g.Begin(); it != g.End(); ++it) {
            ASSERT_EQ(it->Components(), static_cast<unsigned>(std::min(channels, 16)));
            // The last component kept shows that the surplus is cut from the end: for 20 and 40
            // inks it is 1015 / 65535, for one ink 1000 / 65535.
            EXPECT_NEAR(values(*it).back(), (1000.0 + std::min(channels, 16) - 1) / 65535, 1e-9);
        }
        EXPECT_EQ(g_liveEngines.load(), 0);
    }
    g_channels = 4;
}

// Errors of the ink conversion leave the gradient as it was.
TEST(ProbeInkConversion, FailuresLeaveGradient)
{
    struct Case
    {
        const char* vantel;
        int result;
    };
    // A missing Version is treated as 1. Version 1 needs BaseConfig (-302) and then ExtraParams
    // (-303); version 2 needs Configuration (-304) and Variables (-305). When both are missing the
    // first is reported, as in the sixth row. A version that is neither, or not a number, gives
    // -300.
    const Case cases[] = {
        {"<Vantel Version=\"3\" BaseConfig=\"B\" ExtraParams=\"E\"/>", -300},
        {"<Vantel ExtraParams=\"E\"/>", -302},
        {"<Vantel BaseConfig=\"B\"/>", -303},
        {"<Vantel Version=\"2\" Variables=\"v\"/>", -304},
        {"<Vantel Version=\"2\" Configuration=\"c\"/>", -305},
        {"<Vantel Version=\"1\"/>", -302},
        {"<Vantel Version=\"garbage\" BaseConfig=\"B\" ExtraParams=\"E\"/>", -300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vantel);
        NInkScheme scheme = schemeFromText(schemeXml("S", c.vantel));
        NGradient g(256, rgb(1, 0, 0));
        // Copied before the call, so the comparison shows that a failed conversion left no partly
        // converted stops.
        const NGradient before(g);
        EXPECT_EQ(g.Convert(&scheme), c.result);
        EXPECT_EQ(g.Space(), 1u);
        EXPECT_TRUE(g == before);
        EXPECT_EQ(g_liveEngines.load(), 0);
        EXPECT_EQ(g_liveTransforms.load(), 0);
    }
    NGradient g(256, rgb(1, 0, 0));
    // The cast selects the ink scheme overload of Convert for the null pointer.
    EXPECT_EQ(g.Convert(static_cast<NInkScheme*>(nullptr)), -200);
}

// The workflow engine: paths relative to the scheme file, inverted outputs at both depths, and
// depths other than 8 or 16 refused.
TEST(ProbeInkConversion, WorkflowEngine)
{
    const fs::path dir = freshFolder("workflow");
    const fs::path file = dir / "scheme.xml";
    writeText(file,
              schemeXml("W", "<Vantel Version=\"2\" Configuration=\"cfg.txt\" Variables=\"sub/v.txt\"/>"));
    // Loaded from the file, because the folder of the scheme is what its relative Configuration
    // and Variables paths are joined to.
    NInkScheme scheme(NPath(file.string()), 0);
    ASSERT_TRUE(scheme.Valid());
    struct Case
    {
        int bits;
        int result;
    };
    for (const Case& c : {Case{16, 0}, Case{8, 0}, Case{12, -301}, Case{0, -301}}) {
        SCOPED_TRACE(c.bits);
        g_workflowBits = c.bits;
        NGradient g(256, rgb(1, 0, 0));
        EXPECT_EQ(g.Convert(&scheme), c.result);
        // Checked before the results part, so a transform refused for its depth must have been
        // closed as well.
        EXPECT_EQ(g_liveTransforms.load(), 0);
        if (c.result != 0) {
            EXPECT_EQ(g.Space(), 1u);
            continue;
        }
        ASSERT_EQ(g_workflowPaths.size(), 2u);
        // Both paths reach the engine as UTF-8 with a byte-order mark in front.
        const std::string bom = "\xEF\xBB\xBF";
        EXPECT_EQ(g_workflowPaths[0], bom + (dir / "cfg.txt").string());
        EXPECT_EQ(g_workflowPaths[1], bom + (dir / "sub" / "v.txt").string());
        EXPECT_EQ(g.Space(), 9u);
        // Red: inks 0, max, max, 0 from the fake, inverted.
        EXPECT_EQ(values(*g.Begin()), (std::vector<double>{1, 0, 0, 1}));
    }
    // Restores the shared depth for the tests that follow.
    g_workflowBits = 8;
}

// The shared library keeps the engines' names to itself.
TEST(ProbeSeam, SharedLibraryExportsNoEngineNames)
{
    const auto names = exportedNames(QOR_COLOR_LIBRARY);
    // Guards the loop below, which would pass on an empty list.
    ASSERT_FALSE(names.empty());
    for (const std::string& n : names) {
        // rfind with start 0 matches only at the beginning, so this is a prefix test. The
        // library's own names begin with qorColor_ and do not match qor_.
        EXPECT_NE(n.rfind("qor_", 0), 0u) << n;
        EXPECT_NE(n.rfind("vnt", 0), 0u) << n;
    }
    // A name that must be exported, which shows that the list really comes from this library.
    EXPECT_TRUE(names.count("qorColor_LoadInkSchemeFolder"));
}

// Checksums of the engine configuration.
TEST(ProbeVantelCfg, Checksums)
{
    auto sum = [](const std::string& xml) {
        NVantelCfg cfg(xml.data(), static_cast<unsigned>(xml.size()));
        NChecksum c;
        cfg.UpdateChecksum(&c);
        return c.Checksum();
    };
    // Computes the expected sum by feeding the parts one by one, so the tests fix both the texts
    // that count and their order.
    auto crc = [](const std::vector<std::string>& parts) {
        NChecksum c;
        for (const auto& p : parts)
            c.Update(p);
        return c.Checksum();
    };
    EXPECT_NE(sum("<Vantel Version=\"1\" BaseConfig=\"b\" ExtraParams=\"x\"/>"),
              sum("<Vantel Version=\"1\" BaseConfig=\"b\" ExtraParams=\"y\"/>"));
    // Once a Configuration is given, ExtraParams no longer takes part in the checksum, even
    // without a Version.
    EXPECT_EQ(sum("<Vantel Configuration=\"c\" ExtraParams=\"x\"/>"),
              sum("<Vantel Configuration=\"c\" ExtraParams=\"y\"/>"));
    EXPECT_EQ(sum("<Vantel Version=\"7\" ExtraParams=\"x\"/>"), crc({"7", "7", "x"}));
    // Without a Version the text "1" is summed, and the missing Configuration counts as an empty
    // text ahead of Variables.
    EXPECT_EQ(sum("<Vantel Variables=\"v\"/>"), crc({"1", "", "v"}));
}

// Ink schemes: "Ink" compared with case, positions, defaults, validity.
TEST(ProbeInkScheme, InksPositionsValidity)
{
    const std::string xml =
        "<PrintScheme Name=\"N\" Extra=\"kept\"><InkSet><Ink ID=\"5\" VantelPosition=\"2\"/>"
        "<ink ID=\"6\"/><Head ID=\"7\"/><Ink ID=\"8\"/></InkSet></PrintScheme>";
    NInkScheme s = schemeFromText(xml);
    EXPECT_TRUE(s.Valid());
    // Only the two elements spelled exactly "Ink" count; "ink" and "Head" are passed over.
    ASSERT_EQ(s.Size(), 2u);
    // Starts with a value the call never gives here, so both entries are seen to be written. The
    // second ink has no VantelPosition and gets -1.
    int pos[2] = {9, 9};
    EXPECT_EQ(s.VantelPosition(pos, 2), 0);
    EXPECT_EQ(pos[0], 2);
    EXPECT_EQ(pos[1], -1);
    // An array shorter than the ink count is refused as a whole, leaving its content untouched.
    int small[1] = {9};
    EXPECT_EQ(s.VantelPosition(small, 1), -1);
    EXPECT_EQ(small[0], 9);
    EXPECT_EQ(s.VantelPosition(nullptr, 0), -1);
    // An index past the last ink answers a default ink, whose short name is K.
    NInkColor def = s[7];
    NString shortName;
    EXPECT_TRUE(def.AttributeForKey("ShortName", shortName));
    EXPECT_EQ(shortName.Data(), "K");
    std::unique_ptr<NXML> doc(s.Data());
    std::ostringstream out;
    doc->SaveToStream(out, 0);
    // NumChannels is absent from the input and is written from the number of inks, while an
    // attribute unknown to the scheme, Extra, is carried through.
    EXPECT_NE(out.str().find("NumChannels=\"2\""), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("Extra=\"kept\""), std::string::npos) << out.str();

    NInkScheme notScheme = schemeFromText("<Other/>");
    EXPECT_FALSE(notScheme.Valid());
    NInkScheme garbage = schemeFromText("not xml at all");
    EXPECT_FALSE(garbage.Valid());
    EXPECT_EQ(garbage.Size(), 0u);
}

// Folder loads through the frame: capitals, other extensions, duplicates, loops, threads.
TEST(ProbeInkSchemeFolder, LoadLookupReload)
{
    EXPECT_EQ(qorColor_GetInkSchemeByName("A"), nullptr);
    // A null folder is an error of its own, -109.
    EXPECT_EQ(qorColor_LoadInkSchemeFolder(nullptr, 0), -109);

    const fs::path dir = freshFolder("schemes");
    writeText(dir / "A.XML", schemeXml("Alpha"));
    writeText(dir / "b.xml", schemeXml("Beta"));
    writeText(dir / "c.txt", schemeXml("Gamma"));
    // A file that is not XML is left out without failing the load, which still returns 0.
    writeText(dir / "d.xml", "<<< not xml");
    fs::create_directories(dir / "sub");
    // Repeats the name of A.XML in other letter case one folder further down; the lookup by
    // "alpha" must still find a scheme.
    writeText(dir / "sub" / "dup.xml", schemeXml("ALPHA"));
    // The link points back to the top folder, so a search that followed it blindly would never
    // end.
    fs::create_symlink(dir, dir / "sub" / "loop");
    writeText(dir / "caf\xC3\xA9.xml", schemeXml("Caf\xC3\xA9"));

    ASSERT_EQ(qorColor_LoadInkSchemeFolder(dir.string().c_str(), 0), 0);
    for (const char* name : {"alpha", "BETA", "Caf\x8E"}) { // Mac OS Roman at the boundary
        SCOPED_TRACE(name);
        void* s = qorColor_GetInkSchemeByName(name);
        EXPECT_NE(s, nullptr);
        // Each handle from a lookup is released by the caller, and the call clears the variable.
        qorColor_DeleteInkScheme(&s);
        EXPECT_EQ(s, nullptr);
    }
    EXPECT_EQ(qorColor_GetInkSchemeByName("Gamma"), nullptr);

    // Lookups on eight threads while the folder is reloaded.
    std::atomic<bool> stop{false};
    std::atomic<int> found{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            while (!stop) {
                // The handle is used and released by this thread while the main thread may be
                // replacing the list, so it must stay valid across a reload.
                void* s = qorColor_GetInkSchemeByName("beta");
                if (s) {
                    ++found;
                    qorColor_DeleteInkScheme(&s);
                }
            }
        });
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(qorColor_LoadInkSchemeFolder(dir.string().c_str(), 0), 0);
    // Set only after the last reload; without it the joins below would wait forever.
    stop = true;
    for (auto& t : threads)
        t.join();
    // Shows that the threads did find schemes during the reloads and did not merely spin on a
    // missing list.
    EXPECT_GT(found.load(), 0);

    // Loads on several threads at once end with a usable list.
    std::vector<std::thread> loaders;
    for (int t = 0; t < 4; ++t)
        loaders.emplace_back([&] {
            for (int i = 0; i < 5; ++i)
                qorColor_LoadInkSchemeFolder(dir.string().c_str(), 0);
        });
    for (auto& t : loaders)
        t.join();
    // One more load without competition, so the lookup after it has a known list.
    ASSERT_EQ(qorColor_LoadInkSchemeFolder(dir.string().c_str(), 0), 0);
    void* beta = qorColor_GetInkSchemeByName("beta");
    EXPECT_NE(beta, nullptr);
    qorColor_DeleteInkScheme(&beta);

    const fs::path empty = freshFolder("empty");
    // Loading an empty folder succeeds and replaces the earlier list, so alpha is gone afterwards.
    EXPECT_EQ(qorColor_LoadInkSchemeFolder(empty.string().c_str(), 0), 0);
    EXPECT_EQ(qorColor_GetInkSchemeByName("alpha"), nullptr);
    EXPECT_EQ(qorColor_LoadInkSchemeFolder((dir / "missing").string().c_str(), 0) <= 0, true);
}

// Substitution callbacks: name cut at a character boundary, dense stops, early stop.
namespace {
struct SubstitutionLog
{
    std::vector<int> positions;
    std::string name;
    // What the callback returns. A negative value stops the exchange after that call and becomes
    // the result of ColorSubstitution.
    int answer = 1;
    // 0 leaves the format as the caller set it; another value is written back, and the colour
    // buffer is then cleared.
    int format = 0;
};

int recordingCallback(void* values, int position, int* format, char* profile, int profileSize,
                      char* name, int nameSize, unsigned long*, void* context)
{
    auto* log = static_cast<SubstitutionLog*>(context);
    log->positions.push_back(position);
    // Limited to nameSize, so the read stays inside the buffer even if the name fills it without a
    // terminator.
    log->name.assign(name, strnlen(name, static_cast<size_t>(nameSize)));
    if (log->format) {
        *format = log->format;
        if (log->format == 27)
            profile[0] = 0;
        std::memset(values, 0, 64);
    }
    (void)profileSize;
    return log->answer;
}
} // namespace

TEST(ProbeSubstitution, Exchanges)
{
    const fs::path dir = freshFolder("subst");
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    const std::string target = (dir / "t.icc").string();
    ASSERT_TRUE(cmsSaveProfileToFile(srgb, target.c_str()));
    cmsCloseProfile(srgb);
    NPath targetPath(target);

    // A 300-byte name in two-byte characters arrives cut at a character boundary.
    std::string longName;
    // Each pass adds two bytes, so the name ends at exactly 300 bytes, or 150 characters.
    while (longName.size() < 300)
        longName += "\xC3\xA9";
    struct Case
    {
        unsigned long options;
        int answer;
        int format;
        int result;
        size_t calls;
    };
    // With option 0 the callback is asked once for each of the two stops. With option 1 it is
    // asked at 0 and then at each odd position up to 255, which makes 1 + 128 = 129 calls. In the
    // other three rows the first call already ends the exchange.
    const Case cases[] = {
        {0, 1, 0, 0, 2},     {1, 1, 0, 0, 129},   {0, -5, 0, -5, 1},
        {0, 0, 27, -100, 1}, {0, 0, 2, -308, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options * 1000 + c.answer * 10 + c.format);
        NGradient g(256, rgb(1, 0, 0));
        SubstitutionLog log;
        log.answer = c.answer;
        log.format = c.format;
        NString name(longName);
        EXPECT_EQ(g.ColorSubstitution(name, 0, targetPath, recordingCallback, &log, 0, c.options),
                  c.result);
        EXPECT_EQ(log.positions.size(), c.calls);
        if (c.calls == 129) {
            EXPECT_EQ(log.positions[1], 1);
            EXPECT_EQ(log.positions[127], 253);
            EXPECT_EQ(log.positions[128], 255);
        }
        EXPECT_LE(log.name.size(), 255u);
        // The cut leaves whole characters after the byte-order mark.
        ASSERT_GE(log.name.size(), 3u);
        EXPECT_EQ(log.name.substr(0, 3), "\xEF\xBB\xBF");
        // After the 3-byte mark, what is left must be a whole number of two-byte characters. At
        // most 255 bytes fit, that is 3 + 126 * 2.
        EXPECT_EQ((log.name.size() - 3) % 2, 0u) << log.name.size();
        // A lower bound, so the name is cut no earlier than needed: at most one further character
        // could have fitted.
        EXPECT_GE(log.name.size(), 253u);
    }
    NGradient g(256, rgb(1, 0, 0));
    NString name("x");
    // Without a callback the call is refused with -307.
    EXPECT_EQ(g.ColorSubstitution(name, 0, targetPath, nullptr, nullptr, 0, 0), -307);
}

// LCH hue goes the short way through 0 and stays inside 0..360; a near-white end keeps the hue.
TEST(ProbeGradient, LchRampAndNearWhiteEnd)
{
    auto lch = [](double L, double C, double H) {
        const double v[3] = {L, C, H};
        NColor c(8, 3, v);
        // Space code 8 is LCH and 3 is Lab; the stops are stored as Lab, and the ramp between them
        // is judged in LCH.
        c.Convert(3, nullptr);
        return c;
    };
    NGradient g(256, 3u);
    ASSERT_TRUE(g.SetColor(0, lch(50, 40, 350), 0));
    ASSERT_TRUE(g.SetColor(255, lch(50, 40, 10), 0));
    for (int k = 1; k < 255; k += 17) {
        NColor c = g[k];
        c.Convert(8, nullptr);
        const double h = values(c)[2];
        SCOPED_TRACE(k);
        EXPECT_TRUE(h >= 0 && h <= 360) << h;
        // From 350 to 10 degrees the short way covers only 20 degrees around 0, and one degree is
        // allowed for rounding at each side. The long way would pass through 180.
        EXPECT_TRUE(h >= 349 || h <= 11) << h;
    }

    // Red to an almost white of another hue: the hue stays red all along.
    const double nearWhite[3] = {0.5, 0.004, 0.998};
    // Its hue is 0.5, opposite to red, but with a saturation of 0.004 that hue carries no visible
    // colour. If it were used, the hue would drift away from red along the ramp.
    NColor end(6, 3, nearWhite);
    end.Convert(1, nullptr);
    NGradient w(256, 1u);
    w.SetHSB2LCH(false);
    ASSERT_TRUE(w.SetColor(0, rgb(1, 0, 0), 0));
    ASSERT_TRUE(w.SetColor(255, end, 0));
    for (int k : {64, 128, 200}) {
        NColor c = w[k];
        c.Convert(6, nullptr);
        const double h = values(c)[0];
        EXPECT_TRUE(h < 0.01 || h > 0.99) << k << " " << h;
    }
}

// Assign(null) is refused and changes nothing.
TEST(ProbeGradient, AssignNullRefused)
{
    NGradient g(256, rgb(1, 0, 0));
    const NGradient before(g);
    // Equality alone ignores some state, so the space is checked separately below.
    EXPECT_EQ(g.Assign(nullptr), -1);
    EXPECT_TRUE(g == before);
    EXPECT_EQ(g.Space(), 1u);
}

// The output profile comes only with a scheme file, relative to its folder.
TEST(ProbeInkScheme, OutputProfileOnlyFromFile)
{
    const fs::path dir = freshFolder("outprofile");
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    fs::create_directories(dir / "icc");
    ASSERT_TRUE(cmsSaveProfileToFile(srgb, (dir / "icc" / "out.icc").string().c_str()));
    cmsCloseProfile(srgb);
    const std::string xml = "<PrintScheme Name=\"P\"><OutputProfile Filename=\"icc/out.icc\"/>"
                            "<InkSet><Ink/></InkSet></PrintScheme>";
    writeText(dir / "p.xml", xml);
    NInkScheme fromFile(NPath((dir / "p.xml").string()), 0);
    EXPECT_NE(fromFile.OutputProfileAddr(), nullptr);
    NInkScheme copy(fromFile);
    // A copy answers the same profile handle as its source.
    EXPECT_EQ(copy.OutputProfileAddr(), fromFile.OutputProfileAddr());
    NInkScheme fromText = schemeFromText(xml);
    EXPECT_EQ(fromText.OutputProfileAddr(), nullptr);
    NXML doc;
    std::istringstream in(xml);
    ASSERT_TRUE(doc.LoadFromStream(in));
    NInkScheme viaSetData;
    // A document given to SetData has no file behind it either, so its relative profile path is
    // not followed.
    EXPECT_EQ(viaSetData.SetData(doc), 0);
    EXPECT_EQ(viaSetData.OutputProfileAddr(), nullptr);
    // A checksum includes the path and the profile.
    EXPECT_NE(fromFile.Checksum(), fromText.Checksum());
}

// Ink schemes from text through the frame.
TEST(ProbeInkSchemeFolder, FromStream)
{
    const std::string good = schemeXml("Q");
    struct Case
    {
        std::string text;
        unsigned long length;
        bool handle;
    };
    // Any well-formed document gives a handle, even one whose root is not a scheme. The length and
    // not the end of the string bounds the text: 0 reads nothing, and half of a good scheme is no
    // longer well-formed.
    const Case cases[] = {
        {good, good.size(), true},
        {"<NotAScheme/>", 13, true},
        {"garbage", 7, false},
        {good, 0, false},
        {good, good.size() / 2, false},
        {"<PrintScheme Name=\"Caf\xE9\"/>", 25, false}, // not UTF-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40) + " " + std::to_string(c.length));
        void* s = qorColor_LoadInkSchemeFromStream(c.text.data(), c.length, 0);
        EXPECT_EQ(s != nullptr, c.handle);
        // Also reached with a null handle in the failing rows, so deleting must accept that, as
        // well as the null address passed at the end.
        qorColor_DeleteInkScheme(&s);
    }
    EXPECT_EQ(qorColor_LoadInkSchemeFromStream(nullptr, 10, 0), nullptr);
    qorColor_DeleteInkScheme(nullptr);
}

// Substitution keeps to 256 steps and the target profile; a refusal keeps the old colours; a
// profile text without a NUL is read within its buffer.
namespace {
int fillProfileCallback(void*, int, int*, char* profile, int profileSize, char*, int,
                        unsigned long*, void*)
{
    // Fills the buffer to its last byte, leaving no terminator for a reader to stop at.
    std::memset(profile, 'a', static_cast<size_t>(profileSize));
    return 0;
}
} // namespace

TEST(ProbeSubstitution, ResultsAndState)
{
    const fs::path dir = freshFolder("subst2");
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    const std::string target = (dir / "t.icc").string();
    ASSERT_TRUE(cmsSaveProfileToFile(srgb, target.c_str()));
    cmsCloseProfile(srgb);
    NPath targetPath(target);
    NString name("Channel");

    // Starts at 65536 steps, so the 256 checked below comes from the substitution.
    NGradient keep(65536, rgb(1, 0, 0));
    SubstitutionLog log;
    EXPECT_EQ(keep.ColorSubstitution(name, 0, targetPath, recordingCallback, &log, 0, 0), 0);
    EXPECT_EQ(keep.Steps(), 256u);
    EXPECT_NE(keep.ProfileAddr(false), nullptr);
    EXPECT_EQ(positions(keep), (std::vector<int>{0, 255}));

    NGradient refused(256, rgb(1, 0, 0));
    const NGradient before(refused);
    SubstitutionLog no;
    no.answer = -5;
    EXPECT_EQ(refused.ColorSubstitution(name, 0, targetPath, recordingCallback, &no, 0, 0), -5);
    EXPECT_TRUE(refused == before);
    // The target profile must not stay attached when the callback refuses.
    EXPECT_EQ(refused.ProfileAddr(false), nullptr);

    // The callback names a profile that cannot be loaded: whatever the result, the stops stay
    // in the gradient's own space.
    NGradient filled(256, rgb(1, 0, 0));
    // A null context is allowed here, as this callback does not use it.
    filled.ColorSubstitution(name, 0, targetPath, fillProfileCallback, nullptr, 0, 0);
    for (auto it = filled.Begin(); it != filled.End(); ++it)
        EXPECT_EQ(it->Space(), filled.Space()) << "stop " << it->Index();
}

// The HSB table against the ramp computed here with the plain formulas (hue the short way,
// linear saturation and brightness), at both depths.
TEST(ProbeGradient, HsbTableMatchesPlainFormulas)
{
    auto hsvToRgb = [](double h, double s, double v, double* out) {
        // Wraps the hue into 0 to 1 and splits the circle into six sectors: i is the sector and f
        // the place within it. Hue 2/3 gives hh = 4 and f = 0, so the row is t, p, v, and at full
        // saturation only blue is left. The modulo keeps the index inside the table.
        const double hh = (h - std::floor(h)) * 6;
        const int i = static_cast<int>(hh) % 6;
        const double f = hh - std::floor(hh);
        const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
        const double table[6][3] = {{v, t, p}, {q, v, p}, {p, v, t},
                                    {p, q, v}, {t, p, v}, {v, p, q}};
        for (int c = 0; c < 3; ++c)
            out[c] = table[i][c];
    };
    // Red (hue 0) to a half-bright blue (hue 2/3, S 1, V 0.5): the short way passes magenta.
    for (unsigned steps : {256u, 65536u}) {
        SCOPED_TRACE(steps);
        NGradient g(steps, 1u);
        g.SetHSB2LCH(false);
        ASSERT_TRUE(g.SetColor(0, rgb(1, 0, 0), 0));
        ASSERT_TRUE(g.SetColor(steps - 1, rgb(0, 0, 0.5), 0));
        unsigned long size = 0;
        ASSERT_EQ(g.BufferAddr(nullptr, &size), 0);
        std::vector<unsigned char> bytes(size);
        ASSERT_EQ(g.BufferAddr(bytes.data(), &size), 0);
        const double span = steps - 1, top = steps == 256 ? 255 : 65535;
        int worst = 0;
        // All entries are checked at 256 steps, every 97th at 65536.
        for (unsigned k = 0; k < steps; k += (steps == 256 ? 1 : 97)) {
            // Counted backwards from the last stop: 0 at the blue end and span at the red end.
            const double t = span - k;
            const double Ha = 0, Hb = 2.0 / 3, d = Hb - Ha;
            // The difference d = 2/3 is more than half the circle, so 1 is taken off to go the
            // short way. At the red end this gives 2/3 + 1/3 = 1, which the next line wraps to 0;
            // halfway it is 5/6, a magenta.
            double H = Hb - (d - 1) * t / span;
            H -= std::floor(H);
            const double V = 0.5 - (0.5 - 1) * t / span;
            double want[3];
            hsvToRgb(H, 1, V, want);
            for (int c = 0; c < 3; ++c) {
                // At 65536 steps the table holds 16-bit components in the machine's byte order and
                // is read as such.
                const int got = steps == 256
                    ? bytes[k * 3 + c]
                    : reinterpret_cast<const unsigned short*>(bytes.data())[k * 3 + c];
                worst = std::max(worst, std::abs(got - static_cast<int>(want[c] * top + 0.5)));
            }
        }
        // One step of 255 corresponds to 65535 / 255 = 257 at 16 bits, so the allowed error is the
        // same in both depths.
        EXPECT_LE(worst, steps == 256 ? 1 : 257);
    }
}

// A conversion into a 5-channel profile gives depth 16; converting to the own space keeps the
// profile.
TEST(ProbeGradient, FiveChannelProfileAndOwnSpace)
{
    const fs::path dir = freshFolder("five");
    cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(h, 2.1);
    cmsSetDeviceClass(h, cmsSigOutputClass);
    cmsSetColorSpace(h, cmsSigMCH5Data);
    cmsSetPCS(h, cmsSigLabData);
    // Builds the smallest device link in each direction, 3 to 5 channels here and 5 to 3 below,
    // with two grid points per input. The tables are left null, since the test looks at channel
    // counts and depth and not at colours.
    cmsPipeline* toInk = cmsPipelineAlloc(nullptr, 3, 5);
    cmsPipelineInsertStage(toInk, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsPipelineInsertStage(toInk, cmsAT_END, cmsStageAllocCLut16bit(nullptr, 2, 3, 5, nullptr));
    cmsPipelineInsertStage(toInk, cmsAT_END, cmsStageAllocToneCurves(nullptr, 5, nullptr));
    cmsPipeline* toLab = cmsPipelineAlloc(nullptr, 5, 3);
    cmsPipelineInsertStage(toLab, cmsAT_END, cmsStageAllocToneCurves(nullptr, 5, nullptr));
    cmsPipelineInsertStage(toLab, cmsAT_END, cmsStageAllocCLut16bit(nullptr, 2, 5, 3, nullptr));
    cmsPipelineInsertStage(toLab, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    // Writing a tag stores a copy, so both pipelines are still the test's to free.
    cmsWriteTag(h, cmsSigBToA0Tag, toInk);
    cmsWriteTag(h, cmsSigAToB0Tag, toLab);
    cmsPipelineFree(toInk);
    cmsPipelineFree(toLab);
    const std::string path = (dir / "five.icc").string();
    ASSERT_TRUE(cmsSaveProfileToFile(h, path.c_str()));
    cmsCloseProfile(h);

    qorCMMProfile five = qorCMM_LoadProfileFromFile(path.c_str());
    ASSERT_NE(five, nullptr);
    NGradient g(256, rgb(1, 0, 0));
    ASSERT_EQ(g.Depth(), 8u);
    const void* chain[1] = {five};
    int intents[1] = {0};
    ASSERT_EQ(g.Convert(chain, intents, 1, 0, 0, nullptr), 0);
    // 10 is the code of the five-channel space, the same that the word NCHA5 stands for.
    EXPECT_EQ(g.Space(), 10u);
    EXPECT_EQ(g.Depth(), 16u);
    EXPECT_EQ(g.Components(), 5u);
    for (auto it = g.Begin(); it != g.End(); ++it)
        EXPECT_EQ(it->Components(), 5u);
    // The unsigned argument selects the conversion to a space code. The gradient is already in
    // that space, so the call succeeds and must not drop the profile.
    EXPECT_EQ(g.Convert(10u), 0);
    EXPECT_NE(g.ProfileAddr(false), nullptr);
    qorCMM_CloseProfile(&five);
}

// Ink counts: none, one, 32 convert; 33 do not fit the engine positions (-201).
TEST(ProbeInkConversion, InkCounts)
{
    for (int inks : {0, 1, 32, 33, 200}) {
        SCOPED_TRACE(inks);
        std::string xml = "<PrintScheme Name=\"N\"><InkSet>";
        for (int i = 0; i < inks; ++i)
            xml += "<Ink ID=\"" + std::to_string(i) + "\" VantelPosition=\"" + std::to_string(i) +
                   "\"/>";
        xml += "</InkSet><Vantel BaseConfig=\"B\" ExtraParams=\"E\"/></PrintScheme>";
        NInkScheme scheme = schemeFromText(xml);
        // Inks beyond the limit are still loaded by the scheme; it is the conversion that refuses
        // them.
        ASSERT_EQ(scheme.Size(), static_cast<size_t>(inks));
        NGradient g(256, rgb(1, 0, 0));
        EXPECT_EQ(g.Convert(&scheme), inks <= 32 ? 0 : -201);
        // When refused, the gradient stays RGB, and the check below shows that no engine is left
        // open.
        EXPECT_EQ(g.Space(), inks <= 32 ? 9u : 1u);
        EXPECT_EQ(g_liveEngines.load(), 0);
    }
}

// Multichannel at 32 bits is written without "Space", and read back as it was.
TEST(ProbeGradient, Multichannel32WritesNoSpace)
{
    auto g = gradientFromText("<Gradient Space=\"Multichannel32\">0.5,0.25@0;1,1@65535</Gradient>");
    ASSERT_EQ(g->Space(), 9u);
    ASSERT_EQ(g->Depth(), 32u);
    const std::string text = savedText(*g);
    EXPECT_EQ(text.find("Space="), std::string::npos) << text;
    EXPECT_NE(text.find("0.5,0.25@0.00"), std::string::npos) << text;
    auto again = gradientFromText(text);
    // The missing Space must lead back to the multichannel space, with depth and component count
    // recovered too.
    EXPECT_EQ(again->Space(), 9u) << "reloaded: " << savedText(*again);
    EXPECT_EQ(again->Depth(), 32u);
    EXPECT_EQ(again->Components(), 2u);
    EXPECT_TRUE(*again == *g);
    EXPECT_EQ(savedText(*again), text);
}

// The scheme checksum: description, path, inks with defaults, then the configuration.
TEST(ProbeInkScheme, ChecksumOrder)
{
    NInkScheme s = schemeFromText("<PrintScheme Name=\"N\" Description=\"D\"><InkSet>"
                                  "<Ink ID=\"3\" ShortName=\"C\"/></InkSet>"
                                  "<Vantel Version=\"1\" BaseConfig=\"B\" ExtraParams=\"E\">"
                                  "<Ink ID=\"9\"/></Vantel></PrintScheme>");
    NChecksum c;
    // The empty text stands for the path, as this scheme has no file. The ink gives only ID and
    // ShortName, so its name and colour enter with their defaults, "Black" and "0,0,0".
    for (const std::string part : {"D", "", "3", "C", "Black", "0,0,0", "1", "B", "E"})
        c.Update(part);
    EXPECT_EQ(s.Checksum(), c.Checksum());
    // The configuration's own "Ink" child is not an ink of the scheme.
    EXPECT_EQ(s.Size(), 1u);
}

// Bringing close 16-bit stops to 256 steps: tables and colours stay computable.
TEST(ProbeGradient, SetStepsMergesCloseStops)
{
    NGradient g(65536, 1u);
    ASSERT_TRUE(g.SetColor(0, rgb(1, 0, 0), 0));
    ASSERT_TRUE(g.SetColor(1, rgb(0, 1, 0), 0));
    ASSERT_TRUE(g.SetColor(128, rgb(0, 0, 1), 0));
    ASSERT_TRUE(g.SetColor(65535, rgb(1, 1, 1), 0));
    // Positions are divided by 257: 0, 1 and 128 come to 0, 0.004 and 0.498 and all round to 0,
    // while 65535 goes to 255.
    g.SetSteps(256);
    const auto pos = positions(g);
    ASSERT_FALSE(pos.empty());
    EXPECT_TRUE(std::is_sorted(pos.begin(), pos.end()));
    std::string listed;
    for (int p : pos)
        listed += std::to_string(p) + " ";
    // Puts the positions into the test report, so they can be read there even when the test
    // passes.
    RecordProperty("positions", listed);
    std::vector<unsigned char> table(768);
    unsigned long size = table.size();
    EXPECT_EQ(g.BufferAddr(table.data(), &size), 0);
    const NColor c = g[100];
    EXPECT_EQ(c.Components(), 3u);
    // The table and the single colour agree where the merged stops stand.
    const NColor first = g[0];
    for (unsigned i = 0; i < 3; ++i)
        EXPECT_EQ(table[i], first.Component8(i)) << "component " << i << ", stops at " << listed;
}

// A caller's variable that already holds a live transform gets the new one; the old one stays
// the caller's and keeps working.
TEST(ProbeGradient, TransformOutArgumentKeepsCallersTransform)
{
    const fs::path dir = freshFolder("outlive");
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    const std::string labPath = (dir / "lab.icc").string();
    const std::string rgbPath = (dir / "rgb.icc").string();
    ASSERT_TRUE(cmsSaveProfileToFile(lab, labPath.c_str()));
    ASSERT_TRUE(cmsSaveProfileToFile(srgb, rgbPath.c_str()));
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
    qorCMMProfile toLab = qorCMM_LoadProfileFromFile(labPath.c_str());
    qorCMMProfile toRgb = qorCMM_LoadProfileFromFile(rgbPath.c_str());
    ASSERT_TRUE(toLab && toRgb);

    NGradient g(256, rgb(1, 0, 0));
    int intents[1] = {0};
    void* transform = nullptr;
    const void* first[1] = {toLab};
    ASSERT_EQ(g.Convert(first, intents, 1, 0, 0, &transform), 0);
    // Remembers the first transform, because the same variable is passed again and will be
    // overwritten.
    void* const earlier = transform;
    ASSERT_NE(earlier, nullptr);
    const void* second[1] = {toRgb};
    // The variable still holds the first transform here; the call must write the new one without
    // closing the old.
    ASSERT_EQ(g.Convert(second, intents, 1, 0, 0, &transform), 0);
    ASSERT_NE(transform, nullptr);
    EXPECT_NE(transform, earlier);

    // The earlier transform still converts red to Lab.
    const float red[4] = {1, 0, 0, 0};
    float out[3] = {};
    qorCMMTransform t1 = static_cast<qorCMMTransform>(earlier);
    EXPECT_EQ(qorCMM_ConvertColors(t1, red, qorCMM_RGB32, out, qorCMM_Lab32, 1, nullptr), 0);
    // Red in Lab has a lightness a little above 50 and a strongly positive a; the loose bounds
    // only show that the transform still computes.
    EXPECT_GT(out[0], 40.0f);
    EXPECT_GT(out[1], 50.0f);
    qorCMMTransform t2 = static_cast<qorCMMTransform>(transform);
    // Both transforms are the test's own and are closed one by one.
    qorCMM_CloseTransform(&t1, nullptr);
    qorCMM_CloseTransform(&t2, nullptr);
    qorCMM_CloseProfile(&toLab);
    qorCMM_CloseProfile(&toRgb);
}

// Going to 256 steps, stops that land on one position merge into the one nearest its exact
// place; positions stay unique and sorted.
TEST(ProbeGradient, SetStepsKeepsNearestOfMergedStops)
{
    struct Stop
    {
        int position;
        double r, g, b;
    };
    struct Case
    {
        const char* what;
        std::vector<Stop> stops;
        std::vector<int> positions;
        std::vector<double> reds; // red component of each remaining stop
    };
    // A stop's exact place is its position / 257. In the second row 65450 comes to 254.67 and
    // rounds to 255, where the stop from 65535 sits exactly and wins. In the third, 200 comes to
    // 0.78 and 257 to exactly 1, so the later stop replaces the earlier. 257 and 514 land on 1 and
    // 2 without a clash.
    const Case cases[] = {
        {"first exact stop wins", {{0, 1, 0, 0}, {1, 0, 1, 0}, {128, 0, 0, 1}, {65535, 0, 0, 0}},
         {0, 255}, {1, 0}},
        {"exact last stop wins", {{0, 0, 0, 0}, {65450, 1, 0, 0}, {65535, 0.5, 0, 0}},
         {0, 255}, {0, 0.5}},
        {"later nearer stop wins", {{0, 0, 0, 0}, {200, 1, 0, 0}, {257, 0.25, 0, 0}, {65535, 0, 0, 0}},
         {0, 1, 255}, {0, 0.25, 0}},
        {"no collision", {{0, 0, 0, 0}, {257, 1, 0, 0}, {514, 0.5, 0, 0}, {65535, 0, 0, 0}},
         {0, 1, 2, 255}, {0, 1, 0.5, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NGradient g(65536, 1u);
        for (const Stop& s : c.stops)
            ASSERT_TRUE(g.SetColor(static_cast<unsigned>(s.position), rgb(s.r, s.g, s.b), 0));
        g.SetSteps(256);
        EXPECT_EQ(g.Steps(), 256u);
        EXPECT_EQ(positions(g), c.positions);
        std::vector<double> reds;
        for (auto it = g.Begin(); it != g.End(); ++it)
            reds.push_back((*it)[0]);
        // The reds can be compared exactly, since 0, 0.25, 0.5 and 1 have exact binary values;
        // they tell which of the merged stops remained.
        EXPECT_EQ(reds, c.reds);
    }
}

// A substitute colour whose profile cannot be loaded fails the exchange with -106 and leaves
// the gradient as it was at 256 steps.
namespace {
int emptyProfileCallback(void*, int, int*, char* profile, int, char*, int, unsigned long*, void*)
{
    // An empty text makes the exchange turn to the target profile, so this callback fails only
    // when the target is missing.
    profile[0] = '\0';
    return 0;
}
} // namespace

TEST(ProbeSubstitution, UnloadableProfileFails)
{
    const fs::path dir = freshFolder("subst3");
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    const std::string good = (dir / "t.icc").string();
    ASSERT_TRUE(cmsSaveProfileToFile(srgb, good.c_str()));
    cmsCloseProfile(srgb);
    struct Case
    {
        const char* what;
        ColorSubstitutionCallback callback;
        std::string target;
    };
    const Case cases[] = {
        {"callback names no file", fillProfileCallback, good},
        {"empty text, target missing", emptyProfileCallback, (dir / "missing.icc").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NGradient g(256, rgb(1, 0, 0));
        // A third stop in the middle, so that losing or moving an inner stop would show as well.
        ASSERT_TRUE(g.SetColor(100, rgb(0, 0.5, 0), 0));
        const NGradient before(g);
        NPath target(c.target);
        NString name("Channel");
        EXPECT_EQ(g.ColorSubstitution(name, 0, target, c.callback, nullptr, 0, 0), -106);
        EXPECT_TRUE(g == before);
        // Needed besides the comparison above, because equality does not look at stop positions.
        EXPECT_EQ(positions(g), positions(before));
        EXPECT_EQ(g.Space(), 1u);
        EXPECT_EQ(g.ProfileAddr(false), nullptr);
        for (auto it = g.Begin(); it != g.End(); ++it)
            EXPECT_EQ(it->Space(), 1u) << "stop " << it->Index();
    }
}

#endif
