// ProbeWorkflowTest.cpp (vantelCMM)
// Hostile workflow texts and arguments through the vnt plain functions: deep nesting, entities,
// huge numbers, NaN, empty ranges, many channels, unterminated buffers and odd sizes.

#include "CStringToRamp.h"
#include "CVntCoreRampWheel.h"
#include "CVntBlowfish.h"
#include "CVntClrSpace.h"
#include "CVntTransform.h"
#include "vantelCMM.h"

#include "../../tests/support/ScratchRoot.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{

// The text is 32 characters and the array adds a terminating zero, so users pass 32 as the length
// and not sizeof. EncipheredFileWithZeroBytesInItsCipherText sets no key first, so these bytes
// have to match the key the engine uses by default.
const unsigned char kDefaultKey[] = "Vantel workflow key / qorSuite 2";

// Pastes its arguments together without escaping, which lets tests put broken values, comments or
// whole node lists into the text. Some callers depend on the exact spelling:
// NodeValuesOnThirtyTwoBits replaces the 14 characters of the version attribute, and DeepNesting
// inserts text in front of the closing tag.
std::string Workflow(const std::string& dst, const std::string& body, const char* dstBpc = "8",
                     const char* src = "rgb", const char* srcBpc = "8")
{
    return std::string("<VantelWorkflow xmlVersion=\"2\" srcColorspace=\"") + src +
           "\" dstColorspace=\"" + dst + "\" srcBpc=\"" + srcBpc + "\" dstBpc=\"" + dstBpc +
           "\">" + body + "</VantelWorkflow>";
}

// Placed in front of the node under test so that the node receives separated inks instead of an
// empty pixel.
const std::string kCore =
    "<vantelCore srcColorspace=\"rgb\" dstColorspace=\"C,M,Y,K\"/>";

// The extra text lands inside the opening tag, so it has to start with a space. With the identity
// text M0,0;L100,100; an 8-bit red of 200 comes out as K 200, and many tests use that value as
// proof that the ramp was built and run.
std::string RampK(const std::string& text, const std::string& extra = "")
{
    return "<ramp srcChannel=\"rgbR\" dstChannel=\"K\"" + extra + ">" + text + "</ramp>";
}

// Owns one transform and closes it when the scope ends, also after a failed assertion. It is built
// from a null result too, in the tests that expect a refusal. Keep it a local that is not copied,
// because a copy would hold the same handle and close it again.
struct Handle
{
    explicit Handle(void* h) : h(h) {}
    ~Handle() { vntCloseTransform(&h); }
    void* h;
};

// Needs an open handle with a three-channel 8-bit source and an 8-bit destination, since both
// buffers are counted in single bytes. The 0xAB fill makes a sample that was not written differ
// from the usual expected values of 0, 200 and 255.
std::vector<uint8_t> Convert8(void* h, const std::vector<uint8_t>& rgb)
{
    int pixels = int(rgb.size() / 3);
    std::vector<uint8_t> out(size_t(pixels) * vntGetOutChannels(h), 0xAB);
    EXPECT_EQ(0, vntConvertColors(h, rgb.data(), out.data(), pixels, 1, 0, 0));
    return out;
}

// Runs the body in a child process; hostile input must neither crash nor hang the engine.
enum class Outcome { Finished, BodyFailed, Crashed, TimedOut };

// The body's verdict comes back only as the child's exit status, 0 for true and 3 for false.
// Whatever the body changes in captured variables, or records through a test macro, stays in the
// child's copy of memory.
Outcome RunBounded(const std::function<bool()>& body, int seconds)
{
    // The child inherits a copy of the stdio buffers. Emptying them before the fork keeps text
    // that was still pending from being printed a second time by the child.
    fflush(stdout);
    fflush(stderr);
    // The child leaves through _exit, which runs no exit handlers or static destructors. A plain
    // exit would destroy the child's copy of the static scratch root while the parent still uses
    // the folder.
    pid_t pid = fork();
    if (pid == 0)
        _exit(body() ? 0 : 3);
    // The bound catches hangs, not slowness: a loaded machine runs the sanitizer build several
    // times slower than the figure each caller gives.
    for (int i = 0; i < seconds * 20 * 6; ++i)
    {
        int status = 0;
        // With WNOHANG the call returns 0 while the child still runs, so the status is read only
        // once the child has been reaped.
        if (waitpid(pid, &status, WNOHANG) == pid)
        {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                return Outcome::Finished;
            // Status 3 is kept for a body that returned false. A signal or another exit status,
            // such as the one a sanitizer ends the process with, falls through to Crashed.
            if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
                return Outcome::BodyFailed;
            return Outcome::Crashed;
        }
        // A pause of 50 ms gives about 20 polls a second, and the loop bound multiplies that by 6.
        // A caller's 15 seconds therefore become 1800 polls, or about 90 seconds before the child
        // is killed.
        usleep(50000);
    }
    // SIGKILL cannot be caught or ignored, so the blocking wait that follows ends soon and leaves
    // no zombie process behind.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return Outcome::TimedOut;
}

const char* OutcomeName(Outcome o)
{
    // There is no default label, so a compiler that checks enum switches can point out a newly
    // added outcome. The return after the switch serves values outside the enumeration.
    switch (o)
    {
    case Outcome::Finished: return "finished";
    case Outcome::BodyFailed: return "wrong result";
    case Outcome::Crashed: return "crashed or sanitizer report";
    case Outcome::TimedOut: return "timed out";
    }
    return "?";
}

// Creates from the text, converts a spread of colours to 32 bits: every value stays in 0..8191.
bool BuildsAndStaysInRange(const std::string& workflow)
{
    // A refused workflow counts as success. The tests built on this helper therefore show that the
    // engine neither crashes nor leaves the scale, not that a hostile text is accepted.
    void* h = vntCreateTransform(workflow.c_str(), nullptr);
    if (!h)
        return true;
    const int pixels = 8;
    // The pixels are black, white, the three primaries and three mixed colours. They are 8-bit
    // rgb, so the workflow has to declare that source.
    const uint8_t rgb[pixels * 3] = {0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 255, 0,
                                     0, 0, 255, 128, 64, 32, 10, 200, 90, 250, 250, 5};
    int n = vntGetOutChannels(h);
    // The workflow has to ask for 32 output bits, because the samples are read as int32_t. The
    // fill of -77 lies outside the scale, so a sample left unwritten fails the range check below.
    std::vector<int32_t> out(size_t(pixels) * n, -77);
    bool ok = vntConvertColors(h, rgb, out.data(), pixels, 1, 0, 0) == 0;
    for (int32_t v : out)
        ok = ok && v >= 0 && v <= 8191;
    vntCloseTransform(&h);
    return ok;
}

// The process's scratch folder, removed at exit with whatever a failed check left in it.
const std::string& ScratchFolder()
{
    // Function-local statics are built on the first call and destroyed when the process exits
    // normally, so every caller in the process shares one folder. The path falls back to /tmp when
    // the root reports an empty one.
    static const ScratchRoot root("QOR_VNT_PROBE_FOLDER", "vntprobe", ScratchRoot::kNested);
    static const std::string path = root.path().empty() ? std::string("/tmp") : root.path();
    return path;
}

// Made before main, in the main thread, so that death-test children see it in their environment.
const std::string& gScratchAtStart = ScratchFolder();

std::string TempFile(const std::string& stem, const std::string& content)
{
    // The process id keeps test processes that run at the same time apart. Within one process the
    // stem alone decides the name, so a second call with the same stem overwrites the first file.
    std::string path = ScratchFolder() + "/vntprobe_" + std::to_string(getpid()) + "_" + stem;
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned. Writing a std::string keeps zero bytes inside the content, which cipher
    // text can hold.
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// Enciphers each 8-byte block on its own, with no chaining between blocks. It reads 32 bytes from
// the key whatever array is passed, and an empty text gives an empty result.
std::vector<unsigned char> Encipher(const std::string& text, const unsigned char* key)
{
    std::vector<unsigned char> data(text.begin(), text.end());
    // Rounds the length up to whole blocks and fills the rest with zeros: 13 bytes become (13 + 7)
    // / 8 * 8 = 16. The padding does not disturb the workflow, because a text ends at its first
    // zero byte.
    data.resize((data.size() + 7) / 8 * 8, 0);
    CVntBlowfish fish(key, 32);
    for (size_t i = 0; i < data.size(); i += 8)
    {
        // Both halves are assembled with the first byte as the most significant one, whatever the
        // byte order of the machine. The loop after the cipher call has to split them in the same
        // order, or the engine could not read the file.
        uint32_t l = uint32_t(data[i]) << 24 | uint32_t(data[i + 1]) << 16 |
                     uint32_t(data[i + 2]) << 8 | data[i + 3];
        uint32_t r = uint32_t(data[i + 4]) << 24 | uint32_t(data[i + 5]) << 16 |
                     uint32_t(data[i + 6]) << 8 | data[i + 7];
        // The cipher works in place on both halves, so the loop below stores the changed l and r
        // back over the plain block.
        fish.Encipher(l, r);
        for (int k = 0; k < 4; ++k)
        {
            data[i + k] = uint8_t(l >> (24 - 8 * k));
            data[i + 4 + k] = uint8_t(r >> (24 - 8 * k));
        }
    }
    return data;
}

}  // namespace

// A plain reference: the hue wheel gives pure red as magenta and yellow, black as K only.
TEST(ProbeWorkflow, CoreSeparatesPrimariesAndBlack)
{
    Handle t(vntCreateTransform(Workflow("C,M,Y,K", kCore).c_str(), nullptr));
    ASSERT_NE(nullptr, t.h);
    std::vector<uint8_t> out = Convert8(t.h, {255, 0, 0, 0, 0, 0, 255, 255, 255, 0, 255, 255});
    // Read in groups of four inks: red gives full M and Y, black gives full K, white gives no ink,
    // and the last pixel, green plus blue, gives full C.
    EXPECT_EQ((std::vector<uint8_t>{0, 255, 255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 0}),
              out);
}

// Ramp texts and ranges with huge, infinite, NaN or empty values.
TEST(ProbeWorkflow, HostileRampNumbersNeitherHangNorLeaveTheScale)
{
    // The label is used in the failure message, the text goes between the ramp tags and the extra
    // string into the opening tag. Hostile numbers are thus tried both as coordinates and as the
    // range those coordinates are measured against.
    const struct
    {
        const char* what;
        std::string text;
        std::string extra;
    } cases[] = {
        {"line to x 1e9", "M0,0;L1e9,100;", ""},
        {"bezier to x 1e9", "M0,0;B0,0,0,0,1e9,100;", ""},
        {"line back to x -1e300", "M50,0;L-1e300,50;", ""},
        {"negative x", "M0,0;L-50,100;L100,100;", ""},
        {"NaN y", "M0,nan;L100,nan;", ""},
        {"infinite x", "M0,0;Linf,100;", ""},
        {"NaN x", "M0,0;Lnan,100;", ""},
        {"huge y", "M0,0;L100,1e300;", ""},
        {"huge negative y", "M0,0;L100,-1e300;", ""},
        {"x range 0", "M50,0;L10,100;", " rangeX=\"0\""},
        {"x range 0, rising", "M0,0;L100,100;", " rangeX=\"0\""},
        {"x range negative", "M50,0;L10,100;", " rangeX=\"-100\""},
        {"x range NaN", "M50,0;L10,100;", " rangeX=\"nan\""},
        {"x range 1e-30", "M0,0;L100,100;", " rangeX=\"1e-30\""},
        {"x range infinite", "M0,0;L100,100;", " rangeX=\"inf\""},
        {"y range 0", "M0,0;L100,100;", " rangeY=\"0\""},
        {"y range NaN", "M0,0;L100,100;", " rangeY=\"nan\""},
        {"x range 1e30", "M0,0;B1e30,1e30,1e30,1e30,1e30,100;", " rangeX=\"1e30\""},
    };
    for (const auto& c : cases)
    {
        // The ramp follows the core node and writes to K, which the core has already filled. The
        // 32-bit destination shows the internal values themselves, where an 8-bit one could hide a
        // small overshoot.
        std::string wf = Workflow("C,M,Y,K", kCore + RampK(c.text, c.extra), "32");
        Outcome o = RunBounded([&] { return BuildsAndStaysInRange(wf); }, 15);
        EXPECT_EQ(Outcome::Finished, o) << c.what << ": " << OutcomeName(o);
    }
}

// Numeric attributes of the ink-limit, dot-gain and black nodes with hostile values.
TEST(ProbeWorkflow, HostileNodeNumbersNeitherCrashNorLeaveTheScale)
{
    // Ends with a space so that the next attribute can be appended directly.
    const std::string cmyk = "dstColorspace=\"C,M,Y,K\" srcColorspace=\"C,M,Y,K\" ";
    // A node string may hold several elements, as in the case that puts a multiplying ramp behind
    // the black node to carry its result one step further. The start of -1e3080 is beyond the
    // range of a double, whose largest value is about 1.8e308.
    const struct
    {
        const char* what;
        std::string node;
    } cases[] = {
        {"ink limit NaN", "<vantelInkLimit " + cmyk + "inkLimit=\"nan\"/>"},
        {"ink limit 1e30", "<vantelInkLimit " + cmyk + "inkLimit=\"1e30\" method=\"clip\"/>"},
        {"ink limit -50", "<vantelInkLimit " + cmyk + "inkLimit=\"-50\" method=\"clip\"/>"},
        {"ink limit 0 knee", "<vantelInkLimit " + cmyk + "inkLimit=\"0\" method=\"knee\"/>"},
        {"ink limit group ratio NaN",
         "<vantelInkLimit " + cmyk + "inkLimit=\"150\" method=\"clip\">"
         "<InkLimitGroup srcColorspace=\"C,M\" ratio=\"nan\"/></vantelInkLimit>"},
        {"ink limit group ratio 1e308",
         "<vantelInkLimit " + cmyk + "inkLimit=\"150\" method=\"clip\">"
         "<InkLimitGroup srcColorspace=\"C,M\" ratio=\"1e308\"/></vantelInkLimit>"},
        {"ink limit group ratio -inf",
         "<vantelInkLimit " + cmyk + "inkLimit=\"150\" method=\"clip\">"
         "<InkLimitGroup srcColorspace=\"C,M\" ratio=\"-inf\"/></vantelInkLimit>"},
        {"ink limit group ratio -5",
         "<vantelInkLimit " + cmyk + "inkLimit=\"150\" method=\"clip\">"
         "<InkLimitGroup srcColorspace=\"C,M\" ratio=\"-5\"/></vantelInkLimit>"},
        {"dot gain NaN", "<vantelDotGain " + cmyk + "dotGain=\"nan,nan,nan,nan\"/>"},
        {"dot gain -1", "<vantelDotGain " + cmyk + "dotGain=\"-1,-1,-1,-1\"/>"},
        {"dot gain 1e308", "<vantelDotGain " + cmyk + "dotGain=\"1e308,0,1e-308,2\"/>"},
        {"dot gain thresholds huge",
         "<vantelDotGain " + cmyk + "dotGain=\"2,2,2,2\" maskMin=\"1e300\" maskMax=\"1e301\"/>"},
        {"dot gain thresholds NaN",
         "<vantelDotGain " + cmyk + "dotGain=\"2,2,2,2\" maskMin=\"nan\" maskMax=\"nan\"/>"},
        {"dot gain thresholds negative",
         "<vantelDotGain " + cmyk + "dotGain=\"2,2,2,2\" maskMin=\"-1e300\" maskMax=\"50\"/>"},
        {"black balance NaN",
         "<vantelBlack dstColorspace=\"C,M,Y,K\" balance=\"nan,nan,nan,nan\"/>"},
        {"black balance 0", "<vantelBlack dstColorspace=\"C,M,Y,K\" balance=\"0,0,0,0\"/>"},
        {"black balance -1",
         "<vantelBlack dstColorspace=\"C,M,Y,K\" balance=\"-1,-1,-1,-1\"/>"},
        {"black start NaN", "<vantelBlack dstColorspace=\"C,M,Y,K\" start=\"nan\"/>"},
        {"black start 1e30", "<vantelBlack dstColorspace=\"C,M,Y,K\" start=\"1e30\"/>"},
        {"black body 1e300",
         "<vantelBlack dstColorspace=\"C,M,Y,K\" bodyLight=\"1e300\" bodyDark=\"-1e300\"/>"},
        {"black end 1e300",
         "<vantelBlack dstColorspace=\"C,M,Y,K\" method=\"blackgen\" GCRversion=\"6\" "
         "end=\"1e300,1e300,1e300,1e300\"/>"},
        {"black end NaN",
         "<vantelBlack dstColorspace=\"C,M,Y,K\" end=\"nan,nan,nan,nan\" noKVersion=\"2\"/>"},
        {"black darkness NaN, start 100",
         "<vantelBlack dstColorspace=\"C,M,Y,K\" start=\"100\" darkness=\"nan,nan,nan,nan\"/>"},
        {"black darkness 1, start -1e3080",
         "<vantelBlack dstColorspace=\"C,M,Y,K\" start=\"-1e3080\" darkness=\"1,1,1,1\"/>"},
        {"black darkness 1, start -inf, then a multiplying ramp",
         "<vantelBlack dstColorspace=\"C,M,Y,K\" start=\"-inf\" darkness=\"1,1,1,1\"/>"
         "<ramp srcChannel=\"rgbR\" dstChannel=\"C\" method=\"multiply\">M0,0;L100,100;</ramp>"},
        {"black darkness 1, start NaN",
         "<vantelBlack dstColorspace=\"C,M,Y,K\" start=\"nan\" darkness=\"1,1,1,1\"/>"},
        {"black darkness 1, start 100",
         "<vantelBlack dstColorspace=\"C,M,Y,K\" start=\"100\" darkness=\"1,1,1,1\"/>"},
        {"black channel NaN",
         "<vantelBlack dstColorspace=\"C,M,Y,K\"><Channel dstChannel=\"C\" start=\"nan\" "
         "bodyLight=\"nan\" end=\"nan\" balance=\"nan\"/></vantelBlack>"},
        {"ink limit on no channel",
         "<vantelInkLimit dstColorspace=\"x\" srcColorspace=\"x\" inkLimit=\"300\"/>"},
        {"ink limit on an empty space",
         "<vantelInkLimit dstColorspace=\"\" srcColorspace=\"\" inkLimit=\"0\" method=\"clip\"/>"},
        {"dot gain on no channel",
         "<vantelDotGain dstColorspace=\"x,,\" srcColorspace=\"x\" dotGain=\"2,2,2\"/>"},
        {"black on no channel", "<vantelBlack dstColorspace=\"x\" darkness=\"1\"/>"},
        {"core on no channel", "<vantelCore dstColorspace=\"x\" srcColorspace=\"rgb\"/>"},
        {"black GCRversion at the int maximum, no-K version 2",
         "<vantelBlack dstColorspace=\"C,M,Y,K\" GCRversion=\"2147483647\" noKVersion=\"2\"/>"},
        {"black GCRversion beyond the int range, no-K version 2",
         "<vantelBlack dstColorspace=\"C,M,Y,K\" GCRversion=\"999999999996\" "
         "noKVersion=\"2\"/>"},
        {"black GCRversion huge",
         "<vantelBlack dstColorspace=\"C,M,Y,K\" GCRversion=\"99999999999999999999\" "
         "noKVersion=\"-99999999999999999999\"/>"},
    };
    for (const auto& c : cases)
    {
        // The core node runs first, so the node under test gets real inks for each of the eight
        // probe colours.
        std::string wf = Workflow("C,M,Y,K", kCore + c.node, "32");
        Outcome o = RunBounded([&] { return BuildsAndStaysInRange(wf); }, 15);
        EXPECT_EQ(Outcome::Finished, o) << c.what << ": " << OutcomeName(o);
    }
}

// Bits texts that overflow an int must not pick a format by wrapping around.
TEST(ProbeWorkflow, BitsTextsOutsideTheIntRange)
{
    // 4294967312 is 2^32 + 16 and -4294967280 is -2^32 + 16, so both would turn into 16 if they
    // were cut to 32 bits. The expected 8 is also what the texts that are no number give.
    const struct
    {
        const char* bits;
        int expected;
    } cases[] = {{"16", 16}, {"4294967312", 8}, {"-4294967280", 8}, {"nan", 8}, {"", 8}};
    for (const auto& c : cases)
    {
        Handle t(vntCreateTransform(Workflow("C,M,Y,K", kCore, c.bits).c_str(), nullptr));
        ASSERT_NE(nullptr, t.h) << c.bits;
        EXPECT_EQ(c.expected, vntGetOutBPC(t.h)) << c.bits;
    }
}

// Nesting close to the parser's bound still builds; far beyond it refuses or builds, never
// overflows the stack.
TEST(ProbeWorkflow, DeepNesting)
{
    for (const char* element : {"list", "group", "vantelCore"})
    {
        std::string open, close;
        std::string tag = element;
        // Only the core element gets attributes here; list and group are nested bare, so the ramp
        // inside them is the one node that writes ink.
        std::string attrs = tag == "vantelCore"
                                ? " srcColorspace=\"rgb\" dstColorspace=\"C,M,Y,K\" dstChannel=\"K\""
                                : "";
        const int depth = 900;
        for (int i = 0; i < depth; ++i)
        {
            open += "<" + tag + attrs + ">";
            // The closing tag goes in front of the ones collected so far, so the innermost element
            // closes first.
            close = "</" + tag + ">" + close;
        }
        std::string wf = Workflow("K", open + RampK("M0,0;L100,100;") + close);
        Outcome o = RunBounded(
            [&] {
                void* h = vntCreateTransform(wf.c_str(), nullptr);
                // At this depth a refusal counts as a failure, unlike in the deeper loop below,
                // where building and refusing are both accepted.
                if (!h)
                    return false;
                uint8_t rgb[3] = {200, 0, 0}, k = 0;
                vntConvertColors(h, rgb, &k, 1, 1, 0, 0);
                vntCloseTransform(&h);
                // Inside lists and groups the identity ramp has to deliver its 200, which shows
                // that the innermost node was reached. For nested core nodes it is enough that the
                // transform builds and converts without a crash.
                return tag == "vantelCore" || k == 200;
            },
            60);
        EXPECT_EQ(Outcome::Finished, o) << element << " depth 900: " << OutcomeName(o);
    }
    for (int depth : {5000, 100000})
    {
        std::string wf;
        for (int i = 0; i < depth; ++i)
            wf += "<list>";
        // The wrapper is added while the lists are still open. The loop below then inserts their
        // closing tags just in front of the root's closing tag, and since these tags are
        // identical, their order does not matter.
        wf = Workflow("K", wf + RampK("M0,0;L100,100;"));
        for (int i = 0; i < depth; ++i)
            wf.insert(wf.size() - std::strlen("</VantelWorkflow>"), "</list>");
        Outcome o = RunBounded(
            [&] {
                // The handle may be null here and is closed either way. The body returns true, so
                // only a crash, such as a stack overflow, or a hang can fail the case.
                void* h = vntCreateTransform(wf.c_str(), nullptr);
                vntCloseTransform(&h);
                return true;
            },
            60);
        EXPECT_EQ(Outcome::Finished, o) << "depth " << depth << ": " << OutcomeName(o);
    }
}

// Entities: nothing outside the text is read, and expansion bombs end quickly.
TEST(ProbeWorkflow, EntitiesReadNoFileAndEndQuickly)
{
    // Both files hold the same identity ramp, once as plain text and once as the definition of
    // entity e. If either were read, the ramp below would turn red 200 into K 200.
    std::string rampFile = TempFile("ramp.txt", "M0,0;L100,100;");
    std::string dtdFile = TempFile("ramp.dtd", "<!ENTITY e \"M0,0;L100,100;\">");
    const struct
    {
        const char* what;
        std::string doctype;
    } external[] = {
        {"external general entity",
         "<!DOCTYPE VantelWorkflow [<!ENTITY e SYSTEM \"file://" + rampFile + "\">]>"},
        {"external general entity, plain path",
         "<!DOCTYPE VantelWorkflow [<!ENTITY e SYSTEM \"" + rampFile + "\">]>"},
        {"external subset", "<!DOCTYPE VantelWorkflow SYSTEM \"file://" + dtdFile + "\">"},
        {"external parameter entity",
         "<!DOCTYPE VantelWorkflow [<!ENTITY % p SYSTEM \"file://" + dtdFile + "\"> %p;]>"},
    };
    for (const auto& c : external)
    {
        std::string wf = c.doctype + Workflow("K", RampK("&e;"));
        Handle t(vntCreateTransform(wf.c_str(), nullptr));
        // Refusing the document is an accepted answer. The output is checked only when the
        // workflow builds without the external text.
        if (!t.h)
            continue;
        std::vector<uint8_t> out = Convert8(t.h, {200, 0, 0});
        // A ramp whose entity stayed empty writes nothing, so K remains 0.
        EXPECT_EQ(0, out[0]) << c.what << ": the file's ramp was read";
    }
    std::remove(rampFile.c_str());
    std::remove(dtdFile.c_str());

    // Entity a0 holds 14 characters and each of the ten levels repeats the one below it ten times.
    // Expanding a10 in full would give 10^10 copies, about 140 billion characters, from a short
    // text.
    std::string bomb = "<!DOCTYPE VantelWorkflow [<!ENTITY a0 \"M0,0;L100,100;\">";
    for (int i = 1; i <= 10; ++i)
    {
        std::string prev = "&a" + std::to_string(i - 1) + ";";
        std::string ten;
        for (int k = 0; k < 10; ++k)
            ten += prev;
        bomb += "<!ENTITY a" + std::to_string(i) + " \"" + ten + "\">";
    }
    bomb += "]>";
    std::string workflowBomb = bomb + Workflow("K", RampK("&a10;"));
    std::string variablesBomb = bomb + "<v><x name=\"n\" value=\"&a10;\"/></v>";
    for (const std::string* text : {&workflowBomb, &variablesBomb})
    {
        std::string wf = Workflow("K", RampK("M0,0;L100,100;"));
        // Comparing the pointers tells which document carries the bomb. The workflow bomb runs
        // without variables, while the variables bomb runs beside a plain workflow that does not
        // refer to its variable.
        const char* workflow = text == &workflowBomb ? text->c_str() : wf.c_str();
        const char* variables = text == &variablesBomb ? text->c_str() : nullptr;
        Outcome o = RunBounded(
            [&] {
                void* h = vntCreateTransform(workflow, variables);
                vntCloseTransform(&h);
                return true;
            },
            20);
        EXPECT_EQ(Outcome::Finished, o)
            << (variables ? "variables" : "workflow") << " bomb: " << OutcomeName(o);
    }
}

// Variables whose values hold references must not make substitution loop or explode.
TEST(ProbeWorkflow, SelfReferencingVariablesEnd)
{
    // In order: a value that names itself, one that would double with each pass, two that name
    // each other, and a variable with an empty name.
    const char* variables[] = {
        "<v><x name=\"a\" value=\"$(a)\"/></v>",
        "<v><x name=\"a\" value=\"$(a)$(a)\"/></v>",
        "<v><x name=\"a\" value=\"$(b)\"/><x name=\"b\" value=\"$(a)\"/></v>",
        "<v><x name=\"\" value=\"K\"/></v>",
    };
    // The second ramp's $() is the reference that matches the variable with the empty name. Which
    // ink the ramps reach is not checked, only that creation comes to an end.
    std::string wf = Workflow("K", "<ramp srcChannel=\"rgbR\" dstChannel=\"$(a)\">M0,0;L100,100;"
                                   "</ramp><ramp srcChannel=\"rgbR\" dstChannel=\"$()\">M0,0;"
                                   "L100,100;</ramp>");
    for (const char* v : variables)
    {
        Outcome o = RunBounded(
            [&] {
                void* h = vntCreateTransform(wf.c_str(), v);
                vntCloseTransform(&h);
                return true;
            },
            20);
        EXPECT_EQ(Outcome::Finished, o) << v << ": " << OutcomeName(o);
    }
}

// 39 destination channels (every ink token, then the plain inks again) convert in place;
// a 40th refuses the workflow.
TEST(ProbeWorkflow, ThirtyNineChannelDestination)
{
    const std::string inks = "K,C,M,Y,R,G,B,O,V,W,T,D,N,E,I";
    const std::string dst39 = inks + ",1,2,3,4,5,6,7,8,9," + inks;
    const std::string body = RampK("M0,0;L100,100;") +
                             "<ramp srcChannel=\"rgbG\" dstChannel=\"9\">M0,0;L100,100;</ramp>"
                             "<ramp srcChannel=\"rgbB\" dstChannel=\"I\">M0,0;L100,100;</ramp>";
    for (const char* bpc : {"8", "16", "32"})
    {
        Handle t(vntCreateTransform(Workflow(dst39, body, bpc).c_str(), nullptr));
        ASSERT_NE(nullptr, t.h) << bpc;
        ASSERT_EQ(39, vntGetOutChannels(t.h));
        int bytes = std::atoi(bpc) / 8;
        // Room for two pixels of 39 samples in the current width, packed without row padding.
        std::vector<uint8_t> out(39 * 2 * bytes, 0xAB);
        const uint8_t rgb[6] = {255, 255, 255, 0, 0, 0};
        ASSERT_EQ(0, vntConvertColors(t.h, rgb, out.data(), 2, 1, 0, 0));
        // Finds a sample by pixel and place. At 16 bits, channel 23 of pixel 1 starts at byte (39
        // + 23) * 2 = 124.
        auto value = [&](int pixel, int channel) {
            const uint8_t* p = out.data() + (pixel * 39 + channel) * bytes;
            if (bytes == 1)
                return long(*p);
            if (bytes == 2)
                return long(*reinterpret_cast<const uint16_t*>(p));
            return long(*reinterpret_cast<const int32_t*>(p));
        };
        long full = bytes == 1 ? 255 : bytes == 2 ? 65535 : 8191;
        // Pixel 1 is black in the source, so the three identity ramps write 0 to the places they
        // drive. The 0xAB fill would show a place that was left out.
        for (int c : {0, 14, 23, 24, 38})
            EXPECT_EQ(0, value(1, c)) << bpc << " channel " << c;
        EXPECT_EQ(full, value(0, 0)) << bpc;
        EXPECT_EQ(full, value(0, 23)) << bpc << " spot 9";
        EXPECT_EQ(full, value(0, 14)) << bpc << " pink";
        EXPECT_EQ(full, value(0, 24)) << bpc << " second black";
        EXPECT_EQ(full, value(0, 38)) << bpc << " second pink";
        // C is part of the destination but no ramp names it, so it has to be written as 0 and not
        // left at the fill value.
        EXPECT_EQ(0, value(0, 1)) << bpc << " cyan untouched";
    }
    // The extra K makes 40 items. The body is the one that built above, so the refusal comes from
    // the channel count.
    Handle refused(vntCreateTransform(Workflow(dst39 + ",K", body).c_str(), nullptr));
    EXPECT_EQ(nullptr, refused.h);
}

// Node spaces and number lists longer than the working pixel.
TEST(ProbeWorkflow, NodeListsBeyondThirtyNineItems)
{
    // A list of 200 twos, far longer than the number of channels in these spaces.
    std::string many;
    for (int i = 0; i < 200; ++i)
        many += (i ? ",2" : "2");
    // Four inks and 35 further K entries make 39 items, the largest count that
    // ThirtyNineChannelDestination sees accepted. The C added below makes 40, one too many.
    std::string dst39 = "C,M,Y,K";
    for (int i = 4; i < 39; ++i)
        dst39 += ",K";
    std::string space40 = dst39 + ",C";
    const std::string nodes[] = {
        "<vantelDotGain dstColorspace=\"C,M,Y,K\" srcColorspace=\"C\" dotGain=\"" + many + "\"/>",
        "<vantelBlack dstColorspace=\"C,M,Y,K\" end=\"" + many + "\" balance=\"" + many +
            "\" darkness=\"" + many + "\"/>",
        "<vantelInkLimit dstColorspace=\"" + dst39 + "\" srcColorspace=\"C\" inkLimit=\"100\"/>",
        "<vantelInkLimit dstColorspace=\"" + space40 + "\" srcColorspace=\"C\" inkLimit=\"100\"/>",
        "<vantelDotGain dstColorspace=\"" + space40 + "\" srcColorspace=\"C\" dotGain=\"" + many +
            "\"/>",
        "<vantelBlack dstColorspace=\"" + space40 + "\" end=\"" + many + "\"/>",
        "<vantelCore dstColorspace=\"" + space40 + "\" srcColorspace=\"rgb\"/>",
        "<vantelInkLimit dstColorspace=\"C,M,Y,K\" srcColorspace=\"C\" inkLimit=\"100\">"
        "<InkLimitGroup srcColorspace=\"" + space40 + "\" ratio=\"0.5\"/></vantelInkLimit>",
    };
    for (const std::string& node : nodes)
    {
        // The workflow's own destination has just four channels, so the long lists and spaces test
        // what the nodes do with their own attributes.
        std::string wf = Workflow("C,M,Y,K", kCore + node, "32");
        Outcome o = RunBounded([&] { return BuildsAndStaysInRange(wf); }, 15);
        EXPECT_EQ(Outcome::Finished, o) << node.substr(0, 60) << ": " << OutcomeName(o);
    }
}

// The length form reads no byte past the given length, and a text stops at its first zero.
TEST(ProbeWorkflow, LengthFormReadsOnlyTheGivenBytes)
{
    std::string wf = Workflow("K", RampK("M0,0;L100,100;"));
    std::string vars = "<v><x name=\"ink\" value=\"K\"/></v>";
    std::string wfVar = Workflow("K", "<ramp srcChannel=\"rgbR\" dstChannel=\"$(ink)\">"
                                      "M0,0;L100,100;</ramp>");
    // A vector of exactly the text's bytes has no terminating zero behind it. A read past the
    // given length leaves the allocation, where an address sanitizer can report it.
    std::vector<char> exact(wfVar.begin(), wfVar.end());
    std::vector<char> exactVars(vars.begin(), vars.end());
    Handle t(vntCreateTransformEx(exact.data(), int(exact.size()), exactVars.data(),
                                  int(exactVars.size())));
    ASSERT_NE(nullptr, t.h);
    // The ramp's destination is $(ink), so 200 appears only if the variables text was also read
    // correctly up to its own length.
    EXPECT_EQ(200, Convert8(t.h, {200, 0, 0})[0]);

    // The given length covers the zero and the broken tag behind it. If reading went on past the
    // zero, the tag would spoil an otherwise valid workflow.
    std::string withZero = wf + std::string(1, '\0') + "<garbage";
    Handle z(vntCreateTransformEx(withZero.data(), int(withZero.size()), nullptr, 0));
    ASSERT_NE(nullptr, z.h);
    EXPECT_EQ(200, Convert8(z.h, {200, 0, 0})[0]);

    for (int length : {0, -1, -100})
    {
        Outcome o = RunBounded(
            [&] {
                // Both texts get the same empty or negative length. Either result is accepted as
                // long as the call returns.
                void* h = vntCreateTransformEx(wf.c_str(), length, vars.c_str(), length);
                vntCloseTransform(&h);
                return true;
            },
            10);
        EXPECT_EQ(Outcome::Finished, o) << "length " << length << ": " << OutcomeName(o);
    }
}

// An enciphered workflow file whose cipher text holds zero bytes is still read.
TEST(ProbeWorkflow, EncipheredFileWithZeroBytesInItsCipherText)
{
    std::string base = Workflow("K", RampK("M0,0;L100,100;"));
    bool sawZero = false, sawNoZero = false;
    // Leading spaces shift the text against the 8-byte blocks and so change the cipher text, while
    // the XML stays valid. The loop ends as soon as both kinds have been tried, or after 400
    // attempts.
    for (int pad = 0; pad < 400 && !(sawZero && sawNoZero); ++pad)
    {
        std::string wf = base;
        wf.insert(0, std::string(pad, ' '));
        std::vector<unsigned char> cipher = Encipher(wf, kDefaultKey);
        bool hasZero = std::find(cipher.begin(), cipher.end(), 0) != cipher.end();
        // One sample of each kind is enough, so a kind already tried is skipped before a file is
        // written.
        if ((hasZero && sawZero) || (!hasZero && sawNoZero))
            continue;
        (hasZero ? sawZero : sawNoZero) = true;
        std::string path = TempFile("cipher.bin", std::string(cipher.begin(), cipher.end()));
        Handle t(vntCreateTransform(path.c_str(), nullptr));
        // The file is removed before the conversion below, so the transform must have taken what
        // it needs from it during creation.
        std::remove(path.c_str());
        ASSERT_NE(nullptr, t.h) << (hasZero ? "cipher text with a zero byte"
                                            : "cipher text without a zero byte");
        EXPECT_EQ(200, Convert8(t.h, {200, 0, 0})[0]);
    }
    // Without these two checks the test would also pass if the loop had produced just one kind of
    // cipher text.
    EXPECT_TRUE(sawZero) << "no cipher text with a zero byte was made";
    EXPECT_TRUE(sawNoZero) << "no cipher text without a zero byte was made";
}

// Special files named as the workflow are not read without end.
TEST(ProbeWorkflow, EndlessFileAsWorkflow)
{
    // The device delivers zeros and reports no end of file, so reading it to the end would not
    // return. The time bound turns that into a TimedOut result.
    Outcome o = RunBounded(
        [] {
            void* h = vntCreateTransform("/dev/zero", nullptr);
            vntCloseTransform(&h);
            return h == nullptr;
        },
        20);
    EXPECT_EQ(Outcome::Finished, o) << OutcomeName(o);
}

// Empty and negative sizes write nothing; strides larger than the packed rows are honoured.
TEST(ProbeWorkflow, ConvertSizesAndStrides)
{
    std::string wf = Workflow("C,M,Y,K", kCore);
    const struct
    {
        // INT32_MAX / 3 is 715827882: three source bytes a pixel still fit in an int, but four
        // destination bytes do not. The huge alignment comes with a single row, so no second row
        // has to be found at that distance.
        int pixels, rows, inAlign, outAlign;
    } cases[] = {{0, 1, 0, 0}, {1, 0, 0, 0}, {-1, 1, 0, 0}, {1, -1, 0, 0},
                 {-5, -5, 0, 0}, {1, 1, -4, -4}, {2, 1, -1, 0}, {INT32_MAX, 0, 0, 0},
                 {INT32_MAX / 3, 0, 0, 0}, {0, INT32_MAX, 0, 0}, {1, 1, INT32_MAX, INT32_MAX}};
    for (const auto& c : cases)
    {
        Outcome o = RunBounded(
            [&] {
                void* h = vntCreateTransform(wf.c_str(), nullptr);
                std::vector<uint8_t> in(64, 7), out(64, 0xAB);
                int rc = vntConvertColors(h, in.data(), out.data(), c.pixels, c.rows, c.inAlign,
                                          c.outAlign);
                vntCloseTransform(&h);
                // The largest size here is two pixels of four inks, so only the first 8 bytes may
                // change. Anything written behind them, by whichever case, fails the check.
                bool untouched = std::all_of(out.begin() + 8, out.end(),
                                             [](uint8_t v) { return v == 0xAB; });
                // Doing nothing with success and reporting an error are both accepted for odd
                // sizes.
                return (rc == 0 || rc == -1) && untouched;
            },
            10);
        EXPECT_EQ(Outcome::Finished, o) << c.pixels << "x" << c.rows << " align " << c.inAlign
                                        << "/" << c.outAlign << ": " << OutcomeName(o);
    }

    Handle t(vntCreateTransform(wf.c_str(), nullptr));
    ASSERT_NE(nullptr, t.h);
    // Three pixels a row, two rows: source stride 9 → 16, destination 12 → 16.
    std::vector<uint8_t> in(32, 0), out(32, 0xAB);
    const uint8_t red[3] = {255, 0, 0}, black[3] = {0, 0, 0};
    // The red row starts at byte 0 and the black row at byte 16, the stride that an alignment of 8
    // gives for 9 packed bytes.
    for (int i = 0; i < 3; ++i)
    {
        std::memcpy(&in[i * 3], red, 3);
        std::memcpy(&in[16 + i * 3], black, 3);
    }
    ASSERT_EQ(0, vntConvertColors(t.h, in.data(), out.data(), 3, 2, 8, 8));
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ((std::vector<uint8_t>{0, 255, 255, 0}),
                  std::vector<uint8_t>(out.begin() + i * 4, out.begin() + i * 4 + 4));
        // The second output row is read from byte 16. If the rows were packed it would start at
        // byte 12 and end at 23, and the last pixel read here would still hold 0xAB.
        EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 255}),
                  std::vector<uint8_t>(out.begin() + 16 + i * 4, out.begin() + 20 + i * 4));
    }
}

// 32-bit sources outside the scale act as its ends.
TEST(ProbeWorkflow, ThirtyTwoBitSourceOutsideTheScale)
{
    Handle t(vntCreateTransform(Workflow("C,M,Y,K", kCore, "32", "rgb", "32").c_str(), nullptr));
    ASSERT_NE(nullptr, t.h);
    // Four pixels: far below the scale, far above it in red with -1 in the others, then full red
    // and black written on the scale. The first has to match the fourth and the second the third.
    const int32_t in[] = {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX, -1, -1,
                          8191, 0, 0, 0, 0, 0};
    std::vector<int32_t> out(16, -77);
    ASSERT_EQ(0, vntConvertColors(t.h, in, out.data(), 4, 1, 0, 0));
    // Reference: the same colours on the scale, each converted alone.
    Handle ref(vntCreateTransform(Workflow("C,M,Y,K", kCore, "32", "rgb", "32").c_str(), nullptr));
    const int32_t black[3] = {0, 0, 0}, red[3] = {8191, 0, 0};
    std::vector<int32_t> blackOut(4), redOut(4);
    vntConvertColors(ref.h, black, blackOut.data(), 1, 1, 0, 0);
    vntConvertColors(ref.h, red, redOut.data(), 1, 1, 0, 0);
    EXPECT_EQ(blackOut, std::vector<int32_t>(out.begin(), out.begin() + 4));
    EXPECT_EQ(redOut, std::vector<int32_t>(out.begin() + 4, out.begin() + 8));
    EXPECT_EQ(redOut, std::vector<int32_t>(out.begin() + 8, out.begin() + 12));
    EXPECT_EQ(blackOut, std::vector<int32_t>(out.begin() + 12, out.begin() + 16));
    // Pins black to full K, so the comparisons above cannot pass merely because both transforms
    // gave the same wrong result.
    EXPECT_EQ(8191, blackOut[3]);
}

// Every blend method keeps values on the scale at its corners.
TEST(ProbeWorkflow, BlendMethodsStayOnTheScale)
{
    // The two ends of the scale, the values next to them, and the values around its middle, where
    // methods that split the scale change formula.
    const int values[] = {0, 1, 2, 4094, 4095, 4096, 4097, 8189, 8190, 8191};
    // The range goes past 1 to 36, the methods that BlendMethodValues checks, on both sides. An
    // unknown number therefore has to give a function that can be called, too.
    for (int m = -1; m <= 40; ++m)
        for (int a0 : values)
            for (int b : values)
            {
                // The blend function overwrites its first argument, so every call needs a fresh
                // copy. The loop value stays intact for the next b and for the message.
                int a = a0;
                vntBlendFor(m)(a, b);
                EXPECT_TRUE(a >= 0 && a <= 8191) << "method " << m << " a " << a0 << " b " << b
                                                 << " gives " << a;
            }
}

// Ramp texts beyond their limits: long texts, long numbers, y over the range.
TEST(ProbeWorkflow, RampTextLimits)
{
    // One entry for each source value from 0 to 8191. The start value -1 is off the scale, so an
    // entry left unfilled in the first round fails.
    std::vector<int> table(8192, -1);
    // A 1 followed by 200 zeros is 1e200, which is very long as text but still fits a double.
    std::string longNumber = "M0,0;L1" + std::string(200, '0') + ",100;";
    std::string longText = "M0,0;L100,100;" + std::string(5000, ';');
    std::string overRange = "M0,0;L100,200;";
    for (const std::string* text : {&longNumber, &longText, &overRange})
    {
        CStringToRamp ramp(text->c_str(), 100, 100, 1);
        EXPECT_EQ(0, ramp.CreateRamp(table.data(), 8192, 8191));
        for (int v : table)
            ASSERT_TRUE(v >= 0 && v <= 8191) << *text;
    }
    // The table now holds the ramp handled last, the one up to y 200, so that text has to stay at
    // the end of the list. Its line passes y 100 at half the x range, so entry 4096 is already
    // clipped to 8191.
    EXPECT_EQ(8191, table[8191]);
    EXPECT_EQ(8191, table[4096]);
}

// Channel tokens: odd spellings of spot numbers and empty items.
TEST(ProbeWorkflow, ChannelListItems)
{
    // An empty item still counts as a channel, so "C,,M" has three. Numbers other than the spots,
    // such as 0, 10 and -1, also keep their place but get the id -1, and the space remains valid.
    const struct
    {
        const char* text;
        int count;
        int firstId;
    } cases[] = {{"C,,M", 3, 1}, {"9", 1, 38}, {"0", 1, -1}, {"10", 1, -1},
                 {"-1", 1, -1}};
    for (const auto& c : cases)
    {
        CVntClrSpace* space = CVntClrSpace::parseClrSpace(c.text, "8");
        ASSERT_NE(nullptr, space) << c.text;
        EXPECT_TRUE(space->IsValid()) << c.text;
        EXPECT_EQ(c.count, space->GetNChannels()) << c.text;
        if (space->GetNChannels() > 0)
        {
            EXPECT_EQ(c.firstId, space->GetId(0)) << c.text;
        }
        // The parser hands over a new object that the caller has to free.
        delete space;
    }
}

namespace
{

// Writes one full-scale value per channel in the given bits; reads it back on the 0..8191 scale.
void PutChannel(std::vector<uint8_t>& row, int index, int bits, int value8191)
{
    // The index counts samples, not bytes. At 8 and 16 bits any nonzero value becomes full scale,
    // so colours between the ends can be written only at 32 bits.
    if (bits == 8)
        row[index] = uint8_t(value8191 ? 255 : 0);
    else if (bits == 16)
    {
        uint16_t v = value8191 ? 65535 : 0;
        std::memcpy(&row[index * 2], &v, 2);
    }
    else
    {
        int32_t v = value8191;
        std::memcpy(&row[index * 4], &v, 4);
    }
}

// Takes a byte offset, unlike PutChannel with its sample index, and returns the stored number
// without rescaling it. Copying the bytes avoids any demand on alignment.
long GetChannel(const std::vector<uint8_t>& row, size_t offset, int bits)
{
    if (bits == 8)
        return row[offset];
    if (bits == 16)
    {
        uint16_t v;
        std::memcpy(&v, &row[offset], 2);
        return v;
    }
    int32_t v;
    std::memcpy(&v, &row[offset], 4);
    return v;
}

}  // namespace

// Full-scale colours give the same inks whatever the source and destination bits: 8-bit output
// is the value shifted right by 5, 16-bit output the value scaled to 65535.
TEST(ProbeWorkflow, EveryFormatPairAgrees)
{
    const char* body = "<vantelCore srcColorspace=\"rgb\" dstColorspace=\"C,M,Y,K\"/>"
                       "<vantelBlack dstColorspace=\"C,M,Y,K\"/>"
                       "<vantelInkLimit dstColorspace=\"C,M,Y,K\" srcColorspace=\"C\" "
                       "inkLimit=\"250\" method=\"clip\"/>";
    // Rows have four columns to suit both sources: rgb reads the first three, cmyk also the last,
    // which stays 0. The values are just 0 and 8191, since PutChannel can store nothing between
    // them at 8 and 16 bits.
    const int colours[][4] = {{8191, 0, 0, 0},    {0, 8191, 0, 0}, {0, 0, 8191, 0},
                              {8191, 8191, 0, 0}, {0, 0, 0, 0},    {8191, 8191, 8191, 0}};
    for (const char* src : {"rgb", "cmyk"})
    {
        int inCh = std::strcmp(src, "rgb") == 0 ? 3 : 4;
        // Filled by the pair 32 to 32, which runs first because 32 leads both lists. Another order
        // would compare against an empty vector.
        std::vector<int32_t> reference;
        for (int inBits : {32, 8, 16})
            for (int outBits : {32, 8, 16})
            {
                std::string wf = Workflow("C,M,Y,K", body, std::to_string(outBits).c_str(), src,
                                          std::to_string(inBits).c_str());
                Handle t(vntCreateTransform(wf.c_str(), nullptr));
                ASSERT_NE(nullptr, t.h);
                const int n = 6;
                // Both buffers have room for 4-byte samples, so one size serves the narrower
                // formats as well.
                std::vector<uint8_t> in(size_t(n) * inCh * 4), out(size_t(n) * 4 * 4, 0xAB);
                for (int p = 0; p < n; ++p)
                    for (int c = 0; c < inCh; ++c)
                        PutChannel(in, p * inCh + c, inBits, colours[p][c]);
                ASSERT_EQ(0, vntConvertColors(t.h, in.data(), out.data(), n, 1, 0, 0));
                std::vector<int32_t> values;
                for (int i = 0; i < n * 4; ++i)
                {
                    long v = GetChannel(out, size_t(i) * (outBits / 8), outBits);
                    if (outBits == 32)
                        values.push_back(int32_t(v));
                    else if (outBits == 8)
                        values.push_back(int32_t(v));
                    else
                        values.push_back(int32_t(v));
                }
                if (inBits == 32 && outBits == 32)
                {
                    reference = values;
                    continue;
                }
                for (size_t i = 0; i < values.size(); ++i)
                {
                    // For an ink of 5460 the expected values are 5460 at 32 bits, 5460 >> 5 = 170
                    // at 8 bits, and 5460 * 65535 / 8191 rounded, 43685, at 16 bits.
                    long expected = outBits == 32  ? reference[i]
                                    : outBits == 8 ? reference[i] >> 5
                                                   : long(reference[i] * 65535.0 / 8191 + 0.5);
                    EXPECT_EQ(expected, values[i]) << src << " " << inBits << "->" << outBits
                                                   << " value " << i;
                }
            }
    }
}

// Strides of an odd number of bytes (an alignment that is the actual stride) for 16- and 32-bit
// pixels: rows start at any address.
TEST(ProbeWorkflow, OddStridesForWidePixels)
{
    // Each row is one pixel. At 16 bits its source takes 6 bytes and an alignment of 7 makes the
    // stride 7; at 32 bits 12 bytes become 13. The second row thus starts at an odd offset.
    const struct
    {
        const char* bits;
        int alignment;
    } cases[] = {{"16", 7}, {"32", 13}, {"16", 9}};
    for (const auto& c : cases)
    {
        std::string wf = Workflow("C,M,Y,K", kCore, c.bits, "rgb", c.bits);
        Outcome o = RunBounded(
            [&] {
                void* h = vntCreateTransform(wf.c_str(), nullptr);
                if (!h)
                    return false;
                std::vector<uint8_t> in(256, 0), out(256, 0);
                int rc = vntConvertColors(h, in.data(), out.data(), 1, 3, c.alignment,
                                          c.alignment);
                vntCloseTransform(&h);
                // The colours are not compared here. An access that the platform or a sanitizer
                // rejects ends the child and is reported as a crash.
                return rc == 0;
            },
            10);
        EXPECT_EQ(Outcome::Finished, o)
            << c.bits << "-bit, stride " << c.alignment << ": " << OutcomeName(o);
    }
}

// Refusals print their fixed message and nothing of the text they were given.
TEST(ProbeWorkflow, RefusalsPrintNoWorkflowText)
{
    // The file name spells the word in small letters and the content in capitals. The search below
    // is case-sensitive, so a printed path would not count as a leak while printed content would.
    std::string secretFile = TempFile("secret.xml", "<notAWorkflow>SECRET-FILE-42</notAWorkflow>");
    // In order: a tag that is cut off, a wrong root, a file with a wrong root, and a workflow
    // whose first < was removed so that it is no longer XML.
    const struct
    {
        std::string workflow;
        const char* message;
    } cases[] = {
        {"<VantelWorkflow srcColorspace=\"SECRET-TEXT-42\"", "Status="},
        {"<other srcColorspace=\"SECRET-TEXT-42\"/>", "VantelWorkflow"},
        {secretFile, "VantelWorkflow"},
        {Workflow("C,M,Y,K", "<!-- SECRET-TEXT-42 -->", "8", "rgb", "8").substr(1),
         "Status="},
    };
    for (const auto& c : cases)
    {
        testing::internal::CaptureStdout();
        void* h = vntCreateTransform(c.workflow.c_str(), nullptr);
        std::string printed = testing::internal::GetCapturedStdout();
        vntCloseTransform(&h);
        EXPECT_EQ(nullptr, h);
        EXPECT_EQ(std::string::npos, printed.find("SECRET")) << printed;
        // The fixed part of the message is required as well, so a refusal that prints nothing
        // would also fail.
        EXPECT_NE(std::string::npos, printed.find(c.message)) << printed;
    }
    std::remove(secretFile.c_str());
}

// A CMYK source: cyan stays cyan, black goes to K.
TEST(ProbeWorkflow, CmykSourceSeparates)
{
    std::string wf = Workflow("C,M,Y,K",
                              "<vantelCore srcColorspace=\"cmyk\" dstColorspace=\"C,M,Y,K\"/>",
                              "8", "cmyk", "8");
    Handle t(vntCreateTransform(wf.c_str(), nullptr));
    ASSERT_NE(nullptr, t.h);
    EXPECT_EQ(4, vntGetInChannels(t.h));
    // Two pixels in the order C, M, Y, K: full cyan, then full black.
    const uint8_t in[8] = {255, 0, 0, 0, 0, 0, 0, 255};
    uint8_t out[8];
    ASSERT_EQ(0, vntConvertColors(t.h, in, out, 2, 1, 0, 0));
    EXPECT_EQ((std::vector<uint8_t>{255, 0, 0, 0, 0, 0, 0, 255}),
              std::vector<uint8_t>(out, out + 8));
}

// Many sibling nodes in a small text build in reasonable time.
TEST(ProbeWorkflow, ManySiblingsBuildInTime)
{
    // Each "<list/>" has 7 characters, so 200000 of them make 1.4 MB. Work that grows with the
    // square of the number of siblings would run into the time bound.
    std::string body;
    for (int i = 0; i < 200000; ++i)
        body += "<list/>";
    std::string wf = Workflow("K", body + RampK("M0,0;L100,100;"));
    Outcome o = RunBounded(
        [&] {
            void* h = vntCreateTransform(wf.c_str(), nullptr);
            if (!h)
                return false;
            uint8_t rgb[3] = {200, 0, 0}, k = 0;
            vntConvertColors(h, rgb, &k, 1, 1, 0, 0);
            vntCloseTransform(&h);
            // The ramp stands behind the empty lists, so the value 200 shows that the whole row of
            // siblings was walked and not cut short.
            return k == 200;
        },
        30);
    EXPECT_EQ(Outcome::Finished, o) << "200000 empty lists (1.4 MB text): " << OutcomeName(o);
}

// Variable names and values at and past their limits.
TEST(ProbeWorkflow, VariableLengthLimits)
{
    const struct
    {
        size_t nameLength;
        size_t valueLength;
        bool replaced;
    } cases[] = {{100, 14, true}, {200, 14, false}, {1, 255, true}, {1, 100000, false},
                 {100000, 14, false}};
    for (const auto& c : cases)
    {
        std::string name(c.nameLength, 'n');
        // The value is the identity ramp padded with ';', which the ramp reader skips.
        std::string ramp = "M0,0;L100,100;";
        // The lengths are unsigned, so the padding is taken from the smaller of the two sizes to
        // keep it from wrapping below zero. A length of 255 gives 241 semicolons, and 14 gives
        // none.
        std::string value = ramp + std::string(c.valueLength - std::min(c.valueLength,
                                                                         ramp.size()), ';');
        std::string vars = "<v><x name=\"" + name + "\" value=\"" + value + "\"/></v>";
        std::string wf = Workflow("K", "<ramp srcChannel=\"rgbR\" dstChannel=\"K\">$(" + name +
                                           ")</ramp>");
        Handle t(vntCreateTransform(wf.c_str(), vars.c_str()));
        ASSERT_NE(nullptr, t.h) << c.nameLength << "/" << c.valueLength;
        // A variable past its limit is not replaced. The ramp then holds the literal reference,
        // which draws no curve, so K stays 0 although the workflow still builds.
        EXPECT_EQ(c.replaced ? 200 : 0, Convert8(t.h, {200, 0, 0})[0])
            << c.nameLength << "/" << c.valueLength;
    }
}

// Each blend method at two points that reach both halves of the split methods, worked out by
// hand from the method table.
TEST(ProbeWorkflow, BlendMethodValues)
{
    // a = 3000, b = 5000 and a = 6000, b = 1000.
    const int first[37] = {0,    5000, 3191, 8000, 0,    5000, 3000, 6169, 5023, 1831,
                           1168, 5000, 3000, 3000, 5000, 6169, 4000, 0,    8000, 6191,
                           191,  1831, 3853, 4147, 4574, 3662, 7919, 7889, 0,    8000,
                           2810, 8055, 5000, 8191, 2802, 4797, 2000};
    // Entry 0 of the table is only a filler, because the methods start at 1. As samples, method 3
    // gives 3000 + 5000 = 8000, method 9 gives 3000 * 5000 / 8191 = 1831, and method 7 gives 8000
    // - 1831 = 6169.
    for (int m = 1; m <= 36; ++m)
    {
        int a = 3000;
        vntBlendFor(m)(a, 5000);
        EXPECT_EQ(first[m], a) << "method " << m << " a 3000 b 5000";
    }
    // Here a lies above the middle of the scale and b below it, the reverse of the first point.
    // Only methods for which this second point matters are listed.
    const struct
    {
        int method, expected;
    } second[] = {{23, 1465}, {24, 1232}, {25, 4344}, {27, 3738},
                  {30, 4809}, {31, 1869}, {32, 3809}, {33, 0}};
    for (const auto& c : second)
    {
        int a = 6000;
        vntBlendFor(c.method)(a, 1000);
        EXPECT_EQ(c.expected, a) << "method " << c.method << " a 6000 b 1000";
    }
}

// Node results on 32-bit pixels against values worked out from the node formulas.
TEST(ProbeWorkflow, NodeValuesOnThirtyTwoBits)
{
    // Takes 32-bit rgb pixels and returns the 32-bit inks, or an empty vector when the workflow is
    // refused. Callers therefore assert the size before they read an element.
    auto convert = [](const std::string& dst, const std::string& body, std::vector<int32_t> in,
                      double version = 2) {
        std::string wf = Workflow(dst, body, "32", "rgb", "32");
        // Swaps the 14 characters of the version attribute that Workflow writes. If that text
        // changed, find would return npos and replace would throw.
        wf.replace(wf.find("xmlVersion=\"2\""), 14,
                   "xmlVersion=\"" + std::to_string(int(version)) + "\"");
        void* h = vntCreateTransform(wf.c_str(), nullptr);
        std::vector<int32_t> out;
        if (!h)
            return out;
        out.assign(size_t(vntGetOutChannels(h)) * (in.size() / 3), -77);
        vntConvertColors(h, in.data(), out.data(), int(in.size() / 3), 1, 0, 0);
        vntCloseTransform(&h);
        return out;
    };
    // Default black addition: K = 8191 - brightness.
    std::vector<int32_t> black = convert("C,M,Y,K", kCore + "<vantelBlack dstColorspace=\"C,M,Y,K\"/>",
                                         {1000, 3000, 5000});
    ASSERT_EQ(4u, black.size());
    // The brightness is the largest of the three samples, 5000, so K is 3191.
    EXPECT_EQ(8191 - 5000, black[3]);

    // Dot gain 2 on C: full curve with thresholds 0, faded between 50 % and 100 %.
    auto gain = [](int j) {
        // With a gain of 2 the distance from full ink is squared. For 4096, t is 4095 / 8191 and
        // the result rounds to 6144; for 6000 it is 7605.
        double t = 1 - j / 8191.0;
        return int(std::floor((1 - t * t) * 8191 + 0.5));
    };
    const std::string rampC = "<ramp srcChannel=\"rgbR\" dstChannel=\"C\">M0,0;L100,100;</ramp>";
    std::vector<int32_t> full = convert(
        "C", rampC + "<vantelDotGain dstColorspace=\"C\" srcColorspace=\"C\" dotGain=\"2\"/>",
        {4096, 0, 0, 6000, 0, 0});
    ASSERT_EQ(2u, full.size());
    EXPECT_EQ(gain(4096), full[0]);
    EXPECT_EQ(gain(6000), full[1]);
    std::vector<int32_t> faded =
        convert("C", rampC + "<vantelDotGain dstColorspace=\"C\" srcColorspace=\"C\" "
                             "dotGain=\"2\" maskMin=\"50\" maskMax=\"100\"/>",
                {4000, 0, 0, 6000, 0, 0});
    ASSERT_EQ(2u, faded.size());
    // 50 % of the scale is 4096, so 4000 lies below the lower threshold and passes unchanged.
    EXPECT_EQ(4000, faded[0]);
    // The weight rises from 0 at 4096 to 1 at 8191. For 6000 it is 1904 / 4095, about 0.465, which
    // mixes the curve's 7605 with the original 6000 to give 6746.
    double c = (6000.0 - 4096) / (8191 - 4096);
    EXPECT_EQ(int(std::floor(gain(6000) * c + 6000 * (1 - c) + 0.5)), faded[1]);

    // HSL selection: flat hue, identity saturation and lightness; red has S 8191, L 4095.
    const std::string hsl =
        "<list dstChannel=\"C\">"
        "<ramp srcChannel=\"hslH\" rangeX=\"360\">M0,100;L360,100;</ramp>"
        "<ramp srcChannel=\"hslS\" method=\"mask\">M0,0;L100,100;</ramp>"
        "<ramp srcChannel=\"hslL\" method=\"mask\">M0,0;L100,100;</ramp></list>";
    std::vector<int32_t> v2 = convert("C", hsl, {8191, 0, 0}, 2);
    ASSERT_EQ(1u, v2.size());
    // The hue ramp gives full ink, the saturation mask of 8191 leaves it whole, and the lightness
    // mask of 4095 cuts it to 4095. Version 3 has to give the same result below.
    EXPECT_EQ(4095, v2[0]);
    std::vector<int32_t> v3 = convert("C", hsl, {8191, 0, 0}, 3);
    ASSERT_EQ(1u, v3.size());
    EXPECT_EQ(4095, v3[0]);
}

// The root itself follows the HSL pattern: three ramps, normal, mask, mask.
TEST(ProbeWorkflow, RootAsHslSelection)
{
    // Only the first ramp names a destination; the two masks act on what it produced. The
    // lightness of pure red is half of 8191, cut to 4095, and that is the ink expected.
    const std::string body =
        "<ramp srcChannel=\"hslH\" dstChannel=\"C\" rangeX=\"360\">M0,100;L360,100;</ramp>"
        "<ramp srcChannel=\"hslS\" method=\"mask\">M0,0;L100,100;</ramp>"
        "<ramp srcChannel=\"hslL\" method=\"mask\">M0,0;L100,100;</ramp>";
    Handle t(vntCreateTransform(Workflow("C", body, "32", "rgb", "32").c_str(), nullptr));
    ASSERT_NE(nullptr, t.h);
    const int32_t red[3] = {8191, 0, 0};
    int32_t c = -77;
    ASSERT_EQ(0, vntConvertColors(t.h, red, &c, 1, 1, 0, 0));
    EXPECT_EQ(4095, c);
}

// Deciphering with odd lengths: nothing is written for an empty or negative length, and a key
// is cut at 56 bytes.
TEST(ProbeWorkflow, DecodeLengths)
{
    unsigned char key[100];
    for (int i = 0; i < 100; ++i)
        key[i] = uint8_t(i * 7 + 1);
    const unsigned char data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // The output is one byte longer than the 16 bytes of data, for the terminating zero that a[16]
    // is checked for. The reported size of 17 includes it.
    unsigned char a[17], b[17];
    int size = 0;
    ASSERT_EQ(0, vntDecodeXMLData(key, 56, data, 16, a, &size));
    EXPECT_EQ(17, size);
    ASSERT_EQ(0, vntDecodeXMLData(key, 100, data, 16, b, &size));
    // Bytes 56 to 99 of the key differ from zero, so equal output shows that they were ignored.
    EXPECT_EQ(0, std::memcmp(a, b, 17));
    EXPECT_EQ(0, a[16]);
    for (int length : {0, -1, -8, -9})
    {
        Outcome o = RunBounded(
            [&] {
                std::vector<unsigned char> buffer(64, 0xAB);
                int n = -123;
                vntDecodeXMLData(key, 32, data, length, buffer.data() + 16, &n);
                // The output starts in the middle of the buffer so that writes on either side are
                // seen. Byte 16 itself is left out of the check, since a terminating zero may land
                // there.
                return std::all_of(buffer.begin(), buffer.begin() + 16,
                                   [](unsigned char v) { return v == 0xAB; }) &&
                       std::all_of(buffer.begin() + 17, buffer.end(),
                                   [](unsigned char v) { return v == 0xAB; });
            },
            10);
        EXPECT_EQ(Outcome::Finished, o) << "length " << length << ": " << OutcomeName(o);
    }
}

// A file enciphered under another key reads only while that key is set.
TEST(ProbeWorkflow, WorkflowKeySetting)
{
    const unsigned char other[] = "0123456789abcdef0123456789ABCDEF";
    std::string wf = Workflow("K", RampK("M0,0;L100,100;"));
    std::vector<unsigned char> cipher = Encipher(wf, other);
    std::string path = TempFile("otherkey.bin", std::string(cipher.begin(), cipher.end()));
    // Captures the refusal message so that it does not clutter the test output. The return value
    // is dropped because this test does not look at the wording.
    testing::internal::CaptureStdout();
    Handle before(vntCreateTransform(path.c_str(), nullptr));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(nullptr, before.h);
    // One byte less and one byte more are both turned down: the key has to be 32 bytes, without
    // the array's terminating zero.
    EXPECT_EQ(-1, vntSetWorkflowKey(other, 31));
    EXPECT_EQ(-1, vntSetWorkflowKey(other, 33));
    ASSERT_EQ(0, vntSetWorkflowKey(other, 32));
    Handle during(vntCreateTransform(path.c_str(), nullptr));
    EXPECT_NE(nullptr, during.h);
    // A null key with length 0 puts the default back. The setting takes no handle and outlives
    // this test, so leaving it out would make later tests decipher their files with the wrong key.
    EXPECT_EQ(0, vntSetWorkflowKey(nullptr, 0));
    testing::internal::CaptureStdout();
    Handle after(vntCreateTransform(path.c_str(), nullptr));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(nullptr, after.h);
    std::remove(path.c_str());
}

// Paths: marked UTF-8 and unmarked Mac OS Roman name the same file; a marked text is a text.
TEST(ProbeWorkflow, PathEncodings)
{
    std::string wf = Workflow("K", RampK("M0,0;L100,100;"));
    // Despite its name this is the beginning of a file name, not a folder; the endings are
    // appended to it.
    std::string dir = ScratchFolder() + "/vntprobe_" + std::to_string(getpid());
    // The bytes C3 A9 are an accented e in UTF-8, and 8E is the same letter in Mac OS Roman. Only
    // the UTF-8 name is created on disk, so the second path opens just if the engine converts it.
    std::string utf8Path = dir + "_caf\xC3\xA9.xml";
    std::ofstream(utf8Path) << wf;
    Handle marked(vntCreateTransform(("\xEF\xBB\xBF" + utf8Path).c_str(), nullptr));
    EXPECT_NE(nullptr, marked.h) << "UTF-8 path with its mark";
    Handle roman(vntCreateTransform((dir + "_caf\x8E.xml").c_str(), nullptr));
    EXPECT_NE(nullptr, roman.h) << "Mac OS Roman path";
    std::remove(utf8Path.c_str());

    Handle text(vntCreateTransform(("\xEF\xBB\xBF" + wf).c_str(), nullptr));
    EXPECT_NE(nullptr, text.h) << "workflow text that starts with a byte-order mark";
}

// Transforms made and used on several threads at once, while the key is set and reset, give
// the results of one thread alone.
TEST(ProbeWorkflow, ThreadsEachWithTheirOwnTransform)
{
    std::string wf = Workflow("C,M,Y,K", kCore + "<vantelBlack dstColorspace=\"C,M,Y,K\"/>"
                                                 "<vantelInkLimit dstColorspace=\"C,M,Y,K\" "
                                                 "srcColorspace=\"C\" inkLimit=\"260.5\"/>");
    std::vector<uint8_t> rgb;
    // The products wrap at 256, for example 40 * 7 = 280 becomes 24. This spreads 300 pixels over
    // the colour cube in a repeatable way.
    for (int i = 0; i < 300; ++i)
        rgb.insert(rgb.end(), {uint8_t(i * 7), uint8_t(i * 13), uint8_t(i * 29)});
    Handle ref(vntCreateTransform(wf.c_str(), nullptr));
    ASSERT_NE(nullptr, ref.h);
    std::vector<uint8_t> expected = Convert8(ref.h, rgb);
    // Each thread adds to its own element and the vector keeps its size, so no lock is needed. The
    // counts are read after the joins.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 10; ++k)
            {
                // The last thread switches between the default key set explicitly and the reset to
                // it, so the key in force stays the same in value. The workflow is plain text and
                // should not depend on it at all.
                if (t == 3)
                {
                    vntSetWorkflowKey(kDefaultKey, 32);
                    vntSetWorkflowKey(nullptr, 0);
                }
                void* h = vntCreateTransform(wf.c_str(), nullptr);
                std::vector<uint8_t> out(expected.size());
                vntConvertColors(h, rgb.data(), out.data(), 300, 1, 0, 0);
                vntCloseTransform(&h);
                mismatches[t] += out != expected;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), mismatches);
}

// Spreading across 0 degrees with Orange and Golden Yellow between Magenta and Yellow.
TEST(ProbeWorkflow, WheelSpreadsAcrossZero)
{
    std::unique_ptr<CVntClrSpace> space(CVntClrSpace::parseClrSpace("Y,C,M,O,D", "32"));
    std::vector<CVntCoreRampWheel::Entry> wheel = CVntCoreRampWheel::Wheel(*space, false);
    ASSERT_EQ(5u, wheel.size());
    // Magenta at 300 and Yellow at 60 are 120 degrees apart, so two inks between them stand 40
    // apart, at 340 and 20. Each ramp starts at the previous ink's angle, is full between the
    // midpoints to both neighbours, and ends at the next ink's angle. For angle 340 these are 300,
    // 320, 0 and 20.
    const struct
    {
        int channel;
        double angle;
        const char* text;
    } expected[] = {
        {7, 340, "M300.00,0;L320.00,100;L0.00,100;L20.00,0;"},
        {11, 20, "M340.00,0;L0.00,100;L40.00,100;L60.00,0;"},
        {3, 60, "M20.00,0;L40.00,100;L120.00,100;L180.00,0;"},
        {1, 180, "M60.00,0;L120.00,100;L240.00,100;L300.00,0;"},
        {2, 300, "M180.00,0;L240.00,100;L320.00,100;L340.00,0;"},
    };
    for (size_t i = 0; i < wheel.size(); ++i)
    {
        EXPECT_EQ(expected[i].channel, wheel[i].channel) << i;
        EXPECT_NEAR(expected[i].angle, wheel[i].angle, 1e-9) << i;
        EXPECT_EQ(expected[i].text, wheel[i].rampText) << i;
    }
}

// Stored values to the internal scale and back, through an identity ramp.
TEST(ProbeWorkflow, StoredValueScales)
{
    // 8-bit input is scaled and cut: 128 * 8191 / 255 gives 4111. 16-bit input loses its lowest
    // three bits, so 1000 gives 125 and 7 gives 0. On output 31 >> 5 is 0 at 8 bits, while 1
    // becomes 8 at 16 bits.
    const struct
    {
        const char* inBits;
        const char* outBits;
        int in;
        long out;
    } cases[] = {{"8", "32", 128, 4111}, {"8", "32", 1, 32},    {"16", "32", 1000, 125},
                 {"16", "32", 7, 0},     {"8", "16", 128, 32892}, {"32", "8", 4111, 128},
                 {"32", "16", 1, 8},     {"32", "8", 31, 0}};
    for (const auto& c : cases)
    {
        std::string wf = Workflow("K", RampK("M0,0;L100,100;"), c.outBits, "rgb", c.inBits);
        Handle t(vntCreateTransform(wf.c_str(), nullptr));
        ASSERT_NE(nullptr, t.h);
        // Twelve bytes hold one rgb pixel at the widest format. Only red is set, since the ramp
        // reads nothing else.
        std::vector<uint8_t> in(12, 0), out(8, 0);
        if (std::strcmp(c.inBits, "8") == 0)
            in[0] = uint8_t(c.in);
        else if (std::strcmp(c.inBits, "16") == 0)
        {
            uint16_t v = uint16_t(c.in);
            std::memcpy(in.data(), &v, 2);
        }
        else
        {
            int32_t v = c.in;
            std::memcpy(in.data(), &v, 4);
        }
        ASSERT_EQ(0, vntConvertColors(t.h, in.data(), out.data(), 1, 1, 0, 0));
        EXPECT_EQ(c.out, GetChannel(out, 0, std::atoi(c.outBits)))
            << c.inBits << "->" << c.outBits << " of " << c.in;
    }
}

// Two colours sharing a cache entry under an adding ramp: each adds to 0, not to the inks the
// entry held, in either order and again.
TEST(ProbeWorkflow, SharedCacheEntryStartsFromZeroInks)
{
    std::string wf = Workflow("K", RampK("M0,0;L100,100;", " method=\"add\""), "32", "rgb", "32");
    Handle t(vntCreateTransform(wf.c_str(), nullptr));
    ASSERT_NE(nullptr, t.h);
    // (1000 + 0) ^ 0 and (500 + 500) ^ 0 share entry 1000.
    const int32_t in[6] = {1000, 0, 0, 500, 500, 0};
    // The second round meets a cache entry left by the first round's last colour, so the first
    // colour is also tested against the other one's inks.
    for (int round = 0; round < 2; ++round) {
        int32_t out[2] = {-1, -1};
        // Two rows of one pixel here, and one row of two pixels below. A start from the inks held
        // in the entry would give 1500 instead of 500 for the second colour.
        ASSERT_EQ(0, vntConvertColors(t.h, in, out, 1, 2, 0, 0));
        EXPECT_EQ(1000, out[0]);
        EXPECT_EQ(500, out[1]);
        ASSERT_EQ(0, vntConvertColors(t.h, in, out, 2, 1, 0, 0));
        EXPECT_EQ(1000, out[0]);
        EXPECT_EQ(500, out[1]);
    }
}

// A 300 % clip over four full inks keeps black and cuts the others to the rest.
TEST(ProbeWorkflow, ClipInkLimitOnFullInks)
{
    // The four inks are driven by red alone, so each pixel enters the limit with four equal
    // values.
    std::string ramps;
    for (const char* ink : {"C", "M", "Y", "K"})
        ramps += std::string("<ramp srcChannel=\"rgbR\" dstChannel=\"") + ink +
                 "\">M0,0;L100,100;</ramp>";
    std::string wf = Workflow("C,M,Y,K",
                              ramps + "<vantelInkLimit dstColorspace=\"C,M,Y,K\" "
                                      "srcColorspace=\"C\" inkLimit=\"300\" method=\"clip\"/>",
                              "32", "rgb", "32");
    Handle t(vntCreateTransform(wf.c_str(), nullptr));
    ASSERT_NE(nullptr, t.h);
    const int32_t in[6] = {8191, 0, 0, 6000, 0, 0};
    int32_t out[8];
    ASSERT_EQ(0, vntConvertColors(t.h, in, out, 2, 1, 0, 0));
    // Four full inks sum to 32764 and the limit is 3 * 8191 = 24573. K keeps 8191, which leaves
    // 16382 for three inks, or 5460 each after the fraction is cut.
    EXPECT_EQ((std::vector<int32_t>{5460, 5460, 5460, 8191}), std::vector<int32_t>(out, out + 4));
    // 4 x 6000 = 24000 is under 300 % (24573): unchanged.
    EXPECT_EQ((std::vector<int32_t>{6000, 6000, 6000, 6000}),
              std::vector<int32_t>(out + 4, out + 8));
}

// An infinitely low darkness start makes the blend weight 0 in the limit: the pixel keeps the
// values it had before the black node, never a converted NaN.
TEST(ProbeWorkflow, DarknessWithAnInfiniteStart)
{
    const std::vector<uint8_t> rgb = {20, 60, 200, 120, 30, 40, 90, 90, 90};
    // The same workflow without the black node supplies the expected inks.
    Handle plain(vntCreateTransform(Workflow("C,M,Y,K", kCore, "32").c_str(), nullptr));
    ASSERT_NE(nullptr, plain.h);
    std::vector<int32_t> expected(12), out(12, -77);
    vntConvertColors(plain.h, rgb.data(), expected.data(), 3, 1, 0, 0);
    // The first number is too large for a double and the second spells infinity out, so both ways
    // of arriving at an infinite start are covered.
    for (const char* start : {"-1e3080", "-inf"})
    {
        std::string node = std::string("<vantelBlack dstColorspace=\"C,M,Y,K\" start=\"") +
                           start + "\" darkness=\"1,1,1,1\"/>";
        Handle t(vntCreateTransform(Workflow("C,M,Y,K", kCore + node, "32").c_str(), nullptr));
        ASSERT_NE(nullptr, t.h);
        ASSERT_EQ(0, vntConvertColors(t.h, rgb.data(), out.data(), 3, 1, 0, 0));
        EXPECT_EQ(expected, out) << "start " << start;
    }
}

// Ramp texts and channel tokens at the builder's limits: 1023 and 127 characters build, one more
// does not.
TEST(ProbeWorkflow, BuilderLengthLimits)
{
    const std::string ramp = "M0,0;L100,100;";
    const struct
    {
        size_t textLength;
        size_t tokenLength;
        bool built;
    } cases[] = {{1023, 1, true}, {1024, 1, false}, {14, 127, true}, {14, 128, false}};
    for (const auto& c : cases)
    {
        // Pads the 14-character ramp with semicolons, which add length but no points: 1009 of them
        // reach the limit of 1023.
        std::string text = ramp + std::string(c.textLength - ramp.size(), ';');
        // The token still names K with x characters behind it, so the length is what separates the
        // case that builds from the one that does not.
        std::string token = "K" + std::string(c.tokenLength - 1, 'x');
        std::string wf = Workflow("K", "<ramp srcChannel=\"rgbR\" dstChannel=\"" + token + "\">" +
                                           text + "</ramp>");
        Handle t(vntCreateTransform(wf.c_str(), nullptr));
        ASSERT_NE(nullptr, t.h);
        // Past a limit only the ramp is dropped. The transform itself is still created, and K
        // stays 0.
        EXPECT_EQ(c.built ? 200 : 0, Convert8(t.h, {200, 0, 0})[0])
            << "text " << c.textLength << ", token " << c.tokenLength;
    }
}
