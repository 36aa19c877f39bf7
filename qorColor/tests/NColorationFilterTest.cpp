// NColorationFilterTest.cpp (qorColor tests)
// The coloration filter through its plain functions: the frame, the coloration stage against a
// plain per-pixel reference and against its steps called one by one, preparation, the profile
// stages against Little CMS, separation and ink levels with fake engines, bad calls, and clones
// on threads.

#include "NColorationFilter.h"

#include "ColorModelTestSupport.h"
#include "NColor.h"
#include "NColoration.h"
#include "NColorationItem.h"
#include "NGradient.h"
#include "NProfile.h"
#include "NSeparationEngines.h"
#include "NString.h"
#include "NInkScheme.h"
#include "RecordingHandlerTest.h"
#include "qorCMM.h"
#include "qorColor.h"

#include <lcms2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace color_model_test;

namespace {

std::atomic<int> g_engines{0};       // live settings engines and workflow transforms
std::atomic<int> g_engineInits{0};   // settings engines made
// Read by the engine on each conversion, which may run on several threads, hence atomic. TearDown
// switches it off again.
std::atomic<bool> g_engineThrows{false};
// Copied into each transform when it is made, so a later change leaves existing transforms alone.
int g_workflowDepth = 16;
std::vector<std::string> g_workflowPaths;

struct FakeWorkflow
{
    int depth;
};

}   // namespace

// The settings-text engine: 16-bit RGB -> four inks (65535 - R, - G, - B, their minimum).
// The workflow engine: the same inks at its depth.
namespace {

// The int only gives each engine an address of its own, which qor_EndVantel deletes. One counter
// follows live engines and falls again at the end; the other only grows, so a test can tell how
// many were made.
void* qor_InitVantel(void)
{
    ++g_engines;
    ++g_engineInits;
    return new int(0);
}

int qor_SetFlags(void*, long)
{
    return 0;
}

int qor_SetPreferences(void*, const char*, const char*)
{
    return 0;
}

// Has to agree with the four samples that qor_RGB2Multichannel writes for each pixel.
int qor_GetChannels(void*)
{
    return 4;
}

int qor_RGB2Multichannel(void*, const unsigned short* in, unsigned short* out, int count)
{
    // Thrown before any output, from inside the engine, so the exception has to pass through the
    // filter's own code on its way out.
    if (g_engineThrows)
        throw std::runtime_error("engine failure");
    // A pixel of R 65535, G 0 and B 257 gives 0, 65535 and 65278, and the fourth ink is their
    // minimum, 0.
    for (int i = 0; i < count; ++i) {
        unsigned short least = 65535;
        for (int c = 0; c < 3; ++c) {
            out[i * 4 + c] = static_cast<unsigned short>(65535 - in[i * 3 + c]);
            least = std::min(least, out[i * 4 + c]);
        }
        out[i * 4 + 3] = least;
    }
    return 0;
}

void qor_EndVantel(void* engine)
{
    --g_engines;
    delete static_cast<int*>(engine);
}

// Shares the live counter with the settings engines, so one check in TearDown covers both kinds.
void* vntCreateTransform(const char* settings, const char* variables)
{
    g_workflowPaths.push_back(std::string(settings) + " " + variables);
    ++g_engines;
    return new FakeWorkflow{g_workflowDepth};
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
    return static_cast<FakeWorkflow*>(t)->depth;
}

// Sixteen bits in is what lets vntConvertColors read its buffers as uint16_t.
int vntGetInBPC(void*)
{
    return 16;
}

// The two trailing arguments are ignored and the pixels taken as tightly packed, rows following
// each other without a gap. Going through qor_RGB2Multichannel gives both engines the same inks,
// so only the treatment of the result can differ.
int vntConvertColors(void*, const void* input, void* output, int pixels, int rows, int, int)
{
    const uint16_t* in = static_cast<const uint16_t*>(input);
    uint16_t* out = static_cast<uint16_t*>(output);
    for (int i = 0; i < pixels * rows; ++i)
        qor_RGB2Multichannel(nullptr, in + i * 3, out + i * 4, 1);
    return 0;
}

// Takes the address of the handle so that it can clear it after the delete.
void vntCloseTransform(void** t)
{
    --g_engines;
    delete static_cast<FakeWorkflow*>(*t);
    *t = nullptr;
}


// The fakes are this process's separation engines.
[[maybe_unused]] const bool gFakeEnginesLinked = [] {
    // Runs while the program's globals are initialised, so the fakes are in place before a test
    // prepares a filter. The entries are matched by position and must keep the order of the
    // members.
    NSeparationEngines::Linked() = NSeparationEngines{
        qor_InitVantel, qor_SetFlags, qor_SetPreferences, qor_GetChannels, qor_RGB2Multichannel,
        qor_EndVantel, vntCreateTransform, vntGetInChannels, vntGetOutChannels, vntGetOutBPC,
        vntGetInBPC, vntConvertColors, vntCloseTransform};
    return true;
}();

}   // namespace

namespace {

// A band of pixels owned by the test.
struct Image
{
    // Rows are packed without padding, and the buffer starts out zeroed, which reads as full ink
    // in a design. The record points into bytes, so a copy of an Image still points at the
    // original's buffer until its data is set anew.
    Image(unsigned width, unsigned height, unsigned short depth, unsigned short channels,
          int version = 2)
        : bytes(size_t(width) * height * channels * (depth / 8))
    {
        qorColor_InitImageRect(&rect);
        // Version 1 makes a record that carries no profile, which some stages refuse.
        rect.version = version;
        rect.width = width;
        rect.height = height;
        rect.depth = depth;
        rect.channels = channels;
        rect.sampleStep = depth / 8;
        rect.colStep = channels * (depth / 8);
        rect.rowStep = width * rect.colStep;
        rect.data = bytes.data();
    }
    unsigned sample(unsigned x, unsigned y, unsigned c) const
    {
        // Counted in samples, not bytes, so the same position serves both depths.
        const size_t i = (size_t(y) * rect.width + x) * rect.channels + c;
        return rect.depth == 8 ? bytes[i] : reinterpret_cast<const uint16_t*>(bytes.data())[i];
    }
    void set(unsigned x, unsigned y, unsigned c, unsigned value)
    {
        const size_t i = (size_t(y) * rect.width + x) * rect.channels + c;
        // The depth in the record decides how the bytes are seen; whatever is not 8 is handled as
        // 16. The value is cut to that width without a clamp.
        if (rect.depth == 8)
            bytes[i] = static_cast<uint8_t>(value);
        else
            reinterpret_cast<uint16_t*>(bytes.data())[i] = static_cast<uint16_t>(value);
    }
    // Seeded values with the extremes (no ink, full ink) well represented.
    void fill(unsigned seed)
    {
        // The standard fixes the sequence of this generator for a given seed, so a failing image
        // can be made again.
        std::mt19937 random(seed);
        const unsigned M = rect.depth == 8 ? 255 : 65535;
        for (unsigned y = 0; y < rect.height; ++y) {
            for (unsigned x = 0; x < rect.width; ++x) {
                for (unsigned c = 0; c < rect.channels; ++c) {
                    // One sample in eight is 0 and one in eight is the maximum; the other six take
                    // any value of the range.
                    const unsigned r = random() % 8;
                    set(x, y, c, r == 0 ? 0 : r == 1 ? M : random() % (M + 1));
                }
            }
        }
    }
    std::vector<uint8_t> bytes;
    qorColor_IMAGERECT rect;
};

std::unique_ptr<NColoration> colorationOf(const std::string& attributes,
                                          const std::string& content)
{
    const std::string text = "<Coloration " + attributes + ">" + content + "</Coloration>";
    NXML xml = document(text);
    // The model is built from XML, as an application would load it. A parse failure is recorded
    // with its text, but the object is still returned.
    std::unique_ptr<NColoration> coloration(new NColoration(0));
    EXPECT_EQ(coloration->SetData(xml), 0) << text;
    return coloration;
}

std::string item(int channel, const std::string& method, const std::string& rgb,
                 const std::string& more = "")
{
    // The ramp goes from the given colour at position 0 to white at 255. A design value of 0 is
    // thus full ink and the highest value no ink.
    return "<ColorationItem ChannelNo=\"" + std::to_string(channel) + "\" Method=\"" + method
           + "\" " + more + "><Gradient Space=\"RGB\">" + rgb
           + "@0;255,255,255@255</Gradient></ColorationItem>";
}

std::unique_ptr<NInkScheme> schemeOf(const std::string& vantel,
                                     const std::string& inks =
                                         "<Ink ID=\"1\" VantelPosition=\"0\"/>"
                                         "<Ink ID=\"2\" VantelPosition=\"2\"/><Ink ID=\"3\"/>")
{
    // By default ink 1 takes engine output 0, ink 2 takes output 2, and ink 3 has no position, so
    // no engine output reaches it.
    const std::string text =
        "<PrintScheme Name=\"s\"><InkSet>" + inks + "</InkSet>" + vantel + "</PrintScheme>";
    return std::unique_ptr<NInkScheme>(
        new NInkScheme(text.c_str(), static_cast<unsigned>(text.size()), nullptr, 0));
}

// Filter handles deleted at the end of a scope.
struct Handle
{
    void* h = nullptr;
    explicit Handle(void* handle) : h(handle) {}
    ~Handle() { qorColor_DeleteFilter(&h); }
    // Lets a Handle go straight into the plain functions, which take a void pointer.
    operator void*() const { return h; }
    NColorationFilter* filter() const { return static_cast<NColorationFilter*>(h); }
};

enum class Kind { RGB, LAB, CMYK, NCHA5 };

// The coloration stage written straight from its formulas, for one pixel of "Methods".
template <class T>
std::vector<unsigned> referencePixel(const NColorationFilter& f, Kind kind, const Image& in,
                                     unsigned x, unsigned y, uint32_t maxInk, uint32_t density)
{
    // T is the working depth. Every product below is brought back by adding M and shifting by B,
    // which keeps full scale exact: (255 * 255 + 255) >> 8 = 255. At 16 bits the largest such sum
    // is 65535 * 65536, which still fits 32 bits.
    const uint32_t M = sizeof(T) == 1 ? 255 : 65535;
    const int B = sizeof(T) == 1 ? 8 : 16;
    // Ink spaces add up ink from 0 and are turned round at the end. RGB and Lab start from white
    // and are darkened in place.
    const bool inks = kind == Kind::CMYK || kind == Kind::NCHA5;
    const int n = kind == Kind::CMYK ? 4 : kind == Kind::NCHA5 ? 5 : 3;
    const int64_t mid = sizeof(T) == 1 ? 128 : 32896;
    int64_t d[5];
    for (int k = 0; k < n; ++k)
        d[k] = inks ? 0 : (kind == Kind::LAB && k > 0 ? (B == 8 ? 128 : 32896) : M);
    uint32_t coverage = 0, sum = 0;
    for (int i = 0; i < f.ChannelFilterCount(); ++i) {
        const NColorChannelFilter* c = f.ChannelFilterAt(i);
        // An item may name a channel that the design does not have; it then adds nothing.
        if (static_cast<unsigned>(c->Channel()) >= in.rect.channels)
            continue;
        // Designs store the complement of ink, so the highest value means nothing to lay down.
        uint32_t v = in.sample(x, y, c->Channel());
        uint32_t ink = M - v;
        if (ink != 0) {
            // Opacity first, then density: full ink at 8 bits with opacity 128 gives 128, and with
            // density 200 it becomes (128 * 200 + 255) >> 8 = 100.
            ink = (ink * uint32_t(c->Opacity()) + M) >> B;
            ink = (ink * density + M) >> B;
            // Channels earlier in the list take their share of the limit first. With 300 as the
            // maximum and 200 already laid, the next channel gets at most 100. The sum cannot pass
            // maxInk, so the unsigned difference never wraps.
            ink = std::min(ink, maxInk - sum);
            v = M - ink;
            coverage = coverage + ink - ((coverage * ink + M) >> B);
            sum += ink;
        }
        // Ink that was scaled or limited down to nothing leaves the colour alone, even for
        // Corrosion.
        if (v == M)
            continue;
        const T* ramp = static_cast<const T*>(c->ColorData());
        // The ramp holds n samples for each possible design value, so v picks a row; row 0 is the
        // colour of full ink.
        const T* e = ramp + size_t(v) * n;
        for (int k = 0; k < n; ++k) {
            const int64_t ck = e[k];
            const bool lightness = kind == Kind::RGB || k == 0;
            switch (c->Method()) {
            case NColorChannelFilter::kCorrosion:
                // Corrosion replaces what lies beneath, whatever the earlier channels left there.
                d[k] = ck;
                break;
            case NColorChannelFilter::kPigment: {
                // Moves the colour towards row 0 of the ramp by the share of ink. From 255 towards
                // 55 with v = 128 the step is 200 * 127 / 255 = 99.6, rounded to 100, giving 155.
                // Halves round away from zero in both directions.
                const double xk = (double(d[k]) - ramp[k]) / M * (M - v);
                d[k] -= static_cast<int64_t>(xk < 0 ? xk - 0.5 : xk + 0.5);
                break;
            }
            default:
                // d counts ink here: Add sums and stops at the maximum, while Multiply multiplies
                // what is left free, M - d by M - ck, and turns the product back into ink.
                if (inks) {
                    d[k] = c->Method() == NColorChannelFilter::kAdd
                               ? std::min<int64_t>(M, d[k] + ck)
                               : M - (((M - d[k]) * (M - ck) + M) >> B);
                }
                else if (lightness) {
                    // Add sums the distances from white: 200 and 100 are 55 and 155 away, together
                    // 210, which gives 45. Past the maximum the result is 0. Multiply takes the
                    // product of the two values.
                    const int64_t t = (M - d[k]) + (M - ck);
                    d[k] = c->Method() == NColorChannelFilter::kAdd ? (t >= M ? 0 : M - t)
                                                                    : (d[k] * ck + M) >> B;
                }
                else {
                    // For a and b of Lab the weight is full at neutral and falls to 0 at the ends.
                    // At 8 bits a value of 192 is 64 from 128, so its weight is 256 - 128 = 128
                    // and only half of the new offset is added.
                    const int64_t weight =
                        std::max<int64_t>(0, (int64_t(1) << B) - 2 * std::llabs(d[k] - mid));
                    // floor rounds negative steps down, where an integer division would cut them
                    // towards zero and make the two directions differ.
                    const double step =
                        std::floor(double(weight * (ck - mid)) / double(int64_t(1) << B));
                    d[k] = std::clamp<int64_t>(d[k] + static_cast<int64_t>(step), 0, M);
                }
            }
        }
    }
    // Ink spaces are written as complements, so an untouched ink pixel comes out as the maximum,
    // just like white.
    std::vector<unsigned> out;
    for (int k = 0; k < n; ++k)
        out.push_back(static_cast<unsigned>(inks ? M - d[k] : d[k]));
    return out;
}

class NColorationFilterTest : public RecordingHandlerTest
{
protected:
    void TearDown() override
    {
        // The switches are globals, so a test that changed one must not hand it to the next, even
        // when a failed assertion ended it early.
        g_engineThrows = false;
        g_workflowDepth = 16;
        RecordingHandlerTest::TearDown();
        // The test's local filters are gone by now, so an engine still counted was never ended by
        // its filter.
        EXPECT_EQ(g_engines.load(), 0);
    }
};

}   // namespace

// ---- frame ----

TEST_F(NColorationFilterTest, FrameRecordsAndHandles)
{
    qorColor_IMAGERECT rect;
    // Filled with ones first, so a byte that the initialisation missed would show in the
    // whole-record comparison. Only the version, 2, may differ from zero.
    std::memset(&rect, 0xFF, sizeof rect);
    qorColor_InitImageRect(&rect);
    qorColor_IMAGERECT zero;
    std::memset(&zero, 0, sizeof zero);
    zero.version = 2;
    EXPECT_EQ(std::memcmp(&rect, &zero, sizeof rect), 0);

    void* filter = qorColor_CreateFilter();
    ASSERT_NE(filter, nullptr);
    // Deleting clears the caller's pointer, so a second call finds null and does nothing; a null
    // address is accepted as well.
    qorColor_DeleteFilter(&filter);
    EXPECT_EQ(filter, nullptr);
    qorColor_DeleteFilter(&filter);
    qorColor_DeleteFilter(nullptr);
    // Without a filter the calls that return a code answer -5, and the cloning ones answer null.
    EXPECT_EQ(qorColor_PrepareFilter(nullptr, nullptr, nullptr, 1, 8, 0, 1), -5);
    EXPECT_EQ(qorColor_DoFilter(nullptr, &rect, &rect), -5);
    EXPECT_EQ(qorColor_CloneFilter(nullptr), nullptr);
    EXPECT_EQ(qorColor_CloneFilterAsChild(nullptr), nullptr);
}

TEST_F(NColorationFilterTest, PreparationByTargetSpace)
{
    auto coloration = colorationOf("", item(3, "Multiply", "255,0,0"));
    auto scheme = schemeOf("<Vantel BaseConfig=\"B\" ExtraParams=\"E\"/>");
    struct Case { unsigned space; unsigned short depth; bool scheme; unsigned stages;
                  int result; unsigned short channels; };
    // Space 9 takes its channel count from the ink scheme, three inks here, and without one gives
    // -200. A depth of 12 gives -103, yet the channels are already set to 3. Gray succeeds with no
    // channels of its own.
    const Case cases[] = {
        {1, 8, false, 1, 0, 3},     {3, 16, false, 1, 0, 3},   {4, 8, false, 1, 0, 4},
        {11, 16, false, 0, 0, 6},   {9, 16, false, 7, -200, 0}, {9, 16, true, 0, 0, 3},
        {1, 12, false, 1, -103, 3}, {2, 8, false, 7, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "space " << c.space << " depth " << c.depth);
        Handle filter(qorColor_CreateFilter());
        NInkScheme* ink = c.scheme ? scheme.get() : nullptr;
        EXPECT_EQ(qorColor_PrepareFilter(filter, coloration.get(), ink,
                                         c.space, c.depth, 0, c.stages),
                  c.result);
        EXPECT_EQ(filter.filter()->Channels(), c.channels);
    }
}

TEST_F(NColorationFilterTest, GrayAndNothingToRenderWriteWhite)
{
    // Neither item may make a channel filter: the first is invisible, the second has a method the
    // stage does not render.
    auto hidden = colorationOf("", item(3, "Multiply", "255,0,0", "Visible=\"N\"")
                                       + item(4, "Texture", "0,0,255"));
    struct Case { unsigned space; unsigned short depth; unsigned short channels; };
    // The last case asks for five channels in a three-channel space, so the two extra ones must be
    // white as well.
    const Case cases[] = {{2, 8, 2}, {1, 8, 3}, {4, 16, 4}, {1, 16, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.space);
        Handle filter(qorColor_CreateFilter());
        ASSERT_EQ(qorColor_PrepareFilter(filter, hidden.get(), nullptr, c.space, c.depth, 0, 1), 0);
        EXPECT_EQ(filter.filter()->ChannelFilterCount(), 0);
        Image in(4, 3, 8, 5);
        in.fill(1);
        Image out(4, 3, c.depth, c.channels);
        ASSERT_EQ(qorColor_DoFilter(filter, &in.rect, &out.rect), 0);
        // White is all ones at both depths, and in CMYK too, where the output holds the complement
        // of ink. Comparing bytes therefore covers each case.
        EXPECT_TRUE(std::all_of(out.bytes.begin(), out.bytes.end(),
                                [](uint8_t b) { return b == 0xFF; }));
    }
}

// ---- the coloration stage ----

TEST_F(NColorationFilterTest, ColorationStageMatchesThePlainReference)
{
    // RGB needs no profile element, while Lab and CMYK name one so that the coloration works in
    // their own space.
    struct SpaceCase { Kind kind; const char* profile; unsigned space; };
    const SpaceCase spaces[] = {
        {Kind::RGB, "", 1},
        {Kind::LAB, "<ProfileInfo Alias=\"@CIELAB\" Space=\"LAB\"/>", 3},
        {Kind::CMYK, "<ProfileInfo Alias=\"@EuroscaleCoated\" Space=\"CMYK\"/>", 4},
    };
    const char* methods[] = {"Add", "Multiply", "Pigment", "Corrosion"};
    unsigned seed = 7;
    for (const SpaceCase& s : spaces) {
        for (unsigned short depth : {8, 16}) {
            for (const char* method : methods) {
                SCOPED_TRACE(testing::Message() << "space " << s.space << " depth " << depth
                                                << " " << method);
                // Two channels, one with half opacity, and one beyond the design's channels.
                auto coloration = colorationOf(
                    "MaxInk=\"300\" SupportDensity=\"200\"",
                    std::string(s.profile) + item(3, method, "255,0,0")
                        + item(4, method, "0,128,255", "Opacity=\"128\"")
                        + item(9, method, "0,255,0"));
                Handle filter(qorColor_CreateFilter());
                ASSERT_EQ(qorColor_PrepareFilter(filter, coloration.get(), nullptr, s.space,
                                                 depth, 0, 1), 0);
                // Channel 9 still gets its filter at preparation, because the design is not known
                // yet. It is passed over when an image with five channels arrives.
                ASSERT_EQ(filter.filter()->ChannelFilterCount(), 3);
                Image in(8, 8, depth, 5);
                // The seed moves on with each combination, so no two of them see the same pixels.
                in.fill(++seed);
                Image out(8, 8, depth, s.kind == Kind::CMYK ? 4 : 3);
                ASSERT_EQ(qorColor_DoFilter(filter, &in.rect, &out.rect), 0);
                // MaxInk and SupportDensity are given on the 8-bit scale; at 16 bits they are
                // widened by 257, which takes 255 to 65535.
                const uint32_t scale = depth == 16 ? 257 : 1;
                for (unsigned y = 0; y < 8; ++y) {
                    for (unsigned x = 0; x < 8; ++x) {
                        const std::vector<unsigned> expected =
                            depth == 8 ? referencePixel<uint8_t>(*filter.filter(), s.kind, in, x,
                                                                 y, 300, 200)
                                       : referencePixel<uint16_t>(*filter.filter(), s.kind, in,
                                                                  x, y, 300 * scale,
                                                                  200 * scale);
                        std::vector<unsigned> got;
                        // The reference receives the prepared filter, so ramps, opacities and
                        // channel order are the filter's own. What is compared is the arithmetic
                        // on the pixels.
                        for (unsigned k = 0; k < expected.size(); ++k)
                            got.push_back(out.sample(x, y, k));
                        ASSERT_EQ(got, expected) << "pixel " << x << "," << y;
                    }
                }
            }
        }
    }
}

TEST_F(NColorationFilterTest, FiveInkColorationsAreComplementedByTheFinishing)
{
    // Built through the model classes: five-ink ramps from a colour to the space's white.
    const double inks[2][5] = {{1.0, 0.5, 0.0, 0.25, 0.75}, {0.2, 0.9, 0.6, 0.0, 1.0}};
    const char* methods[] = {"Add", "Multiply", "Pigment", "Corrosion"};
    for (const char* method : methods) {
        SCOPED_TRACE(method);
        NColoration coloration(0);
        NProfile five(10, 0);
        coloration.SetProfile(five);
        for (int i = 0; i < 2; ++i) {
            NColorationItem entry(0);
            // The five inks come first in the design, so the item channels start at 5, and a
            // design of seven channels holds both.
            entry.SetAttributeForKey("ChannelNo", 5 + i);
            NString name(method, 4);
            entry.SetAttributeForKey("Method", name);
            entry.SetAttributeForKey("Opacity", i == 0 ? 255 : 90);
            NGradient ramp(256, NColor(10u, 5u, inks[i]));
            entry.SetGradient(ramp, nullptr);
            coloration.PushBack(&entry);
        }
        Handle filter(qorColor_CreateFilter());
        ASSERT_EQ(qorColor_PrepareFilter(filter, &coloration, nullptr, 10, 16, 0, 1), 0);
        handler.reports.clear();
        handler.messages.clear();
        ASSERT_EQ(filter.filter()->ChannelFilterCount(), 2);
        Image in(8, 8, 16, 7);
        in.fill(41);
        Image out(8, 8, 16, 5);
        ASSERT_EQ(qorColor_DoFilter(filter, &in.rect, &out.rect), 0);
        for (unsigned y = 0; y < 8; ++y) {
            for (unsigned x = 0; x < 8; ++x) {
                // The coloration sets neither limit nor density. Two channels lay at most 2 * 255
                // = 510 on the 8-bit scale, well below 2295, so the limit does not cut in, and a
                // density of 255 leaves the ink as it is.
                const std::vector<unsigned> expected = referencePixel<uint16_t>(
                    *filter.filter(), Kind::NCHA5, in, x, y, 2295 * 257, 255 * 257);
                std::vector<unsigned> got;
                for (unsigned k = 0; k < 5; ++k)
                    got.push_back(out.sample(x, y, k));
                ASSERT_EQ(got, expected) << "pixel " << x << "," << y;
            }
        }
    }
}

TEST_F(NColorationFilterTest, EightBitDesignAtSixteenBitsAndOutputDepths)
{
    // An 8-bit design rendered at 16 bits equals the same design scaled by 257; an 8-bit
    // output of a 16-bit rendering keeps the high bytes.
    auto coloration = colorationOf("", item(3, "Multiply", "255,0,0") + item(4, "Add", "0,0,255"));
    Handle filter(qorColor_CreateFilter());
    ASSERT_EQ(qorColor_PrepareFilter(filter, coloration.get(), nullptr, 1, 16, 0, 1), 0);
    Image eight(8, 8, 8, 5);
    eight.fill(3);
    Image sixteen(8, 8, 16, 5);
    for (unsigned y = 0; y < 8; ++y)
        for (unsigned x = 0; x < 8; ++x)
            for (unsigned c = 0; c < 5; ++c)
                sixteen.set(x, y, c, eight.sample(x, y, c) * 257);
    // low has a fourth channel that the comparison leaves out; only the three colour channels
    // follow the high bytes of b.
    Image a(8, 8, 16, 3), b(8, 8, 16, 3), low(8, 8, 8, 4);
    ASSERT_EQ(qorColor_DoFilter(filter, &eight.rect, &a.rect), 0);
    ASSERT_EQ(qorColor_DoFilter(filter, &sixteen.rect, &b.rect), 0);
    // Multiplying by 257 repeats the byte, 0x80 to 0x8080, so both designs reach the stage with
    // the same 16-bit values and must give identical bytes.
    EXPECT_EQ(a.bytes, b.bytes);
    ASSERT_EQ(qorColor_DoFilter(filter, &sixteen.rect, &low.rect), 0);
    for (unsigned y = 0; y < 8; ++y)
        for (unsigned x = 0; x < 8; ++x)
            for (unsigned c = 0; c < 3; ++c)
                ASSERT_EQ(low.sample(x, y, c), b.sample(x, y, c) >> 8);
}

TEST_F(NColorationFilterTest, ProductionDarkenScalesTheDarkWeightByTheLightnessMinimum)
{
    const std::string items = item(3, "Multiply", "40,80,200");
    Image in(1, 1, 8, 4);
    // A design value of 0 is full ink of the single channel, so the first row of its ramp decides
    // the pixel.
    in.set(0, 0, 3, 0);
    std::vector<unsigned> results[2];
    int lightness = 0;
    const char* types[] = {"Production", "ProductionDarken"};
    for (int i = 0; i < 2; ++i) {
        auto coloration = colorationOf(std::string("SimulationType=\"") + types[i] + "\"", items);
        Handle filter(qorColor_CreateFilter());
        ASSERT_EQ(qorColor_PrepareFilter(filter, coloration.get(), nullptr, 1, 8, 0, 1), 0);
        // The first sort key is the lightness that ProductionDarken scales its dark weight with.
        lightness = filter.filter()->ChannelFilterAt(0)->SortKeys()[0];
        Image out(1, 1, 8, 3);
        ASSERT_EQ(qorColor_DoFilter(filter, &in.rect, &out.rect), 0);
        for (unsigned k = 0; k < 3; ++k)
            results[i].push_back(out.sample(0, 0, k));
    }
    // Full ink of one Multiply channel over white gives the ramp's entry 0, which is also the
    // dark colour; a pixel where they differ needs two channels.
    auto two = colorationOf("SimulationType=\"ProductionDarken\" DarkPredominance=\"200\"",
                            item(3, "Multiply", "40,80,200") + item(4, "Multiply", "250,250,40"));
    Handle filter(qorColor_CreateFilter());
    ASSERT_EQ(qorColor_PrepareFilter(filter, two.get(), nullptr, 1, 8, 0, 1), 0);
    Image in2(1, 1, 8, 5);
    // Both channels at full ink use row 0 of their ramps, which the formulas below read directly
    // from the filters.
    in2.set(0, 0, 3, 0);
    in2.set(0, 0, 4, 0);
    Image out(1, 1, 8, 3);
    ASSERT_EQ(qorColor_DoFilter(filter, &in2.rect, &out.rect), 0);
    const NColorationFilter* f = filter.filter();
    const uint8_t* e0 = static_cast<const uint8_t*>(f->ChannelFilterAt(0)->ColorData());
    const uint8_t* e1 = static_cast<const uint8_t*>(f->ChannelFilterAt(1)->ColorData());
    // The darker of the two channels sets the scale for the whole pixel.
    const int minimum = std::min(filter.filter()->ChannelFilterAt(0)->SortKeys()[0],
                                 filter.filter()->ChannelFilterAt(1)->SortKeys()[0]);
    // The 200 of DarkPredominance scaled by that lightness, rounded as elsewhere in the stage. A
    // darker minimum gives a smaller weight and leaves more of the blended colour.
    const unsigned w = (200u * static_cast<unsigned>(minimum) + 255) >> 8;
    for (unsigned k = 0; k < 3; ++k) {
        // The two ramps multiplied over white. For the blue values 200 and 40 this gives (200 * 40
        // + 255) >> 8 = 32.
        const unsigned blended = (((255u * e0[k] + 255) >> 8) * e1[k] + 255) >> 8;
        // The dark colour is the smaller value of each component, 40 for blue, so the mix below
        // has to land between 32 and 40 there.
        const unsigned dark = std::min(e0[k], e1[k]);
        EXPECT_EQ(out.sample(0, 0, k), (blended * (255 - w) + dark * w + 255) >> 8) << k;
    }
    // A lightness of 0 would wipe out the dark weight and let the comparison below pass for
    // nothing.
    EXPECT_GT(lightness, 0);
    EXPECT_EQ(results[0], results[1]);
}

TEST_F(NColorationFilterTest, CorrosionBackgroundShowsOnlyWhereNothingIsInked)
{
    auto coloration = colorationOf("", item(3, "Multiply", "255,0,0")
                                           + item(-2, "Corrosion", "0,200,0"));
    Handle filter(qorColor_CreateFilter());
    ASSERT_EQ(qorColor_PrepareFilter(filter, coloration.get(), nullptr, 1, 8, 0, 1), 0);
    Image in(3, 1, 8, 4);
    // No ink, full ink and the least possible ink. The third pixel tells a background that is
    // hidden by any ink from one that fades out with the amount.
    in.set(0, 0, 3, 255);
    in.set(1, 0, 3, 0);
    in.set(2, 0, 3, 254);
    Image out(3, 1, 8, 3);
    ASSERT_EQ(qorColor_DoFilter(filter, &in.rect, &out.rect), 0);
    EXPECT_EQ((std::vector<unsigned>{out.sample(0, 0, 0), out.sample(0, 0, 1),
                                     out.sample(0, 0, 2)}),
              (std::vector<unsigned>{0, 200, 0}));
    // Full ink gives the ramp's red without a trace of the background's green.
    EXPECT_EQ(out.sample(1, 0, 1), 0u);
    // One step of ink is enough to hide the background: red is back at 255.
    EXPECT_EQ(out.sample(2, 0, 0), 255u);
    EXPECT_NE(out.sample(2, 0, 1), 200u);
}

TEST_F(NColorationFilterTest, ProductionPigmentSortsLightToDarkWithPigmentLast)
{
    // The colours are given neither by lightness nor by channel order, and the requested sort is
    // the opposite of the one expected, so a simulation type that failed to override it would
    // show.
    auto coloration = colorationOf(
        "SimulationType=\"ProductionPigment\" SortMethod=\"Dark2Light\"",
        item(3, "Pigment", "200,200,0") + item(4, "Multiply", "20,20,20")
            + item(5, "Multiply", "230,230,230") + item(6, "Add", "100,100,100"));
    Handle filter(qorColor_CreateFilter());
    ASSERT_EQ(qorColor_PrepareFilter(filter, coloration.get(), nullptr, 1, 8, 0, 1), 0);
    const NColorationFilter* f = filter.filter();
    ASSERT_EQ(f->ChannelFilterCount(), 4);
    std::vector<int> channels;
    for (int i = 0; i < 4; ++i)
        channels.push_back(f->ChannelFilterAt(i)->Channel());
    // Light to dark among the others: 230 on channel 5, 100 on 6 and 20 on 4. Pigment on channel 3
    // goes last although it is lighter than two of them.
    EXPECT_EQ(channels, (std::vector<int>{5, 6, 4, 3}));

    Handle child(qorColor_CloneFilterAsChild(filter));
    ASSERT_NE(child.h, nullptr);
    // A child works with what its parent prepared and refuses a preparation of its own with -500,
    // keeping its four channel filters.
    EXPECT_EQ(qorColor_PrepareFilter(child, coloration.get(), nullptr, 1, 8, 0, 1), -500);
    EXPECT_EQ(child.filter()->ChannelFilterCount(), 4);
}

// ---- profile stages ----

namespace {

// A Little CMS profile of a module profile, through its ICC bytes.
cmsHPROFILE lcmsOf(void* profile)
{
    // Query 2 gives the size of the ICC data and query 3 its address; the last argument is the
    // size of the receiving variable. The caller closes the profile that comes back.
    uint64_t size = 0;
    const void* address = nullptr;
    EXPECT_EQ(qorCMM_GetProfileInformation(profile, 2, &size, 8), 0);
    EXPECT_EQ(qorCMM_GetProfileInformation(profile, 3, &address, 8), 0);
    return cmsOpenProfileFromMem(address, static_cast<cmsUInt32Number>(size));
}

}   // namespace

// ---- the coloration stage's loops against its steps called one by one ----

namespace {

using CF = NColorChannelFilter;
using F = NColorationFilter;

// The position in this list is the simulation number used throughout the loop tests and in the
// finishes of each table row.
const char* const kSimulations[] = {"Methods", "Production", "ProductionDarken",
                                    "ProductionPigment"};

// The per-pixel functions and settings of the coloration stage, chosen as preparation does.
struct PixelFunctions
{
    // In stepByStep start lays the first colour of a pixel, finish runs after its channels, and
    // background comes last and only where a channel step supplied one.
    F::StartFunction start;
    F::FinishFunction finish;
    F::BackgroundFunction background;
    int components;
    // mode and darken go into the first two slots of the simulation state and stay there for the
    // whole image.
    int mode;
    int darken;
    uint32_t maxInk;
    uint32_t density;
    uint32_t darkPredominance;
};

// One row for each working space and depth, with the choices that preparation would make for them.
struct PixelFunctionRow
{
    unsigned space;
    unsigned short depth;
    F::StartFunction copy, white;
    F::FinishFunction finishes[4];   // by kSimulations
    F::BackgroundFunction backPigment, backCorrosion;
};

// The Lab rows have no finishing, because a simulation on Lab renders in RGB and uses that row.
// The ink rows always invert, alone or together with the dark or pigment step. The five-ink row
// falls back to the plain inversion for ProductionPigment and has no Pigment or Corrosion
// background.
const PixelFunctionRow kPixelFunctions[] = {
    {1, 8, F::_atomicFilter_Copy_RGB8, F::_atomicFilter_White_RGB8,
     {F::_atomicFilter_None_ANY, F::_atomicFilter_Dark_RGB8, F::_atomicFilter_Dark_RGB8,
      F::_atomicFilter_Pigment_RGB8},
     F::_atomicFilter_BackPigment_RGB8, F::_atomicFilter_BackCorrosion_RGB8},
    {3, 8, F::_atomicFilter_Copy_LAB8, F::_atomicFilter_White_LAB8,
     {F::_atomicFilter_None_ANY, F::_atomicFilter_None_ANY, F::_atomicFilter_None_ANY,
      F::_atomicFilter_None_ANY},
     F::_atomicFilter_BackPigment_LAB8, F::_atomicFilter_BackCorrosion_LAB8},
    {4, 8, F::_atomicFilter_Copy_CMYK8, F::_atomicFilter_White_CMYK8,
     {F::_atomicFilter_Invert_CMYK8, F::_atomicFilter_DarkInvert_CMYK8,
      F::_atomicFilter_DarkInvert_CMYK8, F::_atomicFilter_PigmentInvert_CMYK8},
     F::_atomicFilter_BackPigment_CMYK8, F::_atomicFilter_BackCorrosion_CMYK8},
    {1, 16, F::_atomicFilter_Copy_RGB16, F::_atomicFilter_White_RGB16,
     {F::_atomicFilter_None_ANY, F::_atomicFilter_Dark_RGB16, F::_atomicFilter_Dark_RGB16,
      F::_atomicFilter_Pigment_RGB16},
     F::_atomicFilter_BackPigment_RGB16, F::_atomicFilter_BackCorrosion_RGB16},
    {3, 16, F::_atomicFilter_Copy_LAB16, F::_atomicFilter_White_LAB16,
     {F::_atomicFilter_None_ANY, F::_atomicFilter_None_ANY, F::_atomicFilter_None_ANY,
      F::_atomicFilter_None_ANY},
     F::_atomicFilter_BackPigment_LAB16, F::_atomicFilter_BackCorrosion_LAB16},
    {4, 16, F::_atomicFilter_Copy_CMYK16, F::_atomicFilter_White_CMYK16,
     {F::_atomicFilter_Invert_CMYK16, F::_atomicFilter_DarkInvert_CMYK16,
      F::_atomicFilter_DarkInvert_CMYK16, F::_atomicFilter_PigmentInvert_CMYK16},
     F::_atomicFilter_BackPigment_CMYK16, F::_atomicFilter_BackCorrosion_CMYK16},
    {10, 16, F::_atomicFilter_Copy_NCHAX16, F::_atomicFilter_White_NCHAX16,
     {F::_atomicFilter_Invert_NCHAX16, F::_atomicFilter_DarkInvert_NCHAX16,
      F::_atomicFilter_DarkInvert_NCHAX16, F::_atomicFilter_Invert_NCHAX16},
     F::_atomicFilter_Background_ANY, F::_atomicFilter_Background_ANY},
};

// working: 1, 3, 4 or 10 (any NCHA); simulation: index into kSimulations; background: the
// method of the background item, 0 for none; MaxInk and SupportDensity at 8 bits.
PixelFunctions pixelFunctionsOf(unsigned working, unsigned short depth, bool copy,
                                int simulation, int background, int components,
                                uint32_t maxInk, uint32_t density)
{
    // Emptied first, so a combination without a row would leave null functions and stop at the
    // first call instead of testing something else.
    PixelFunctions p{};
    for (const PixelFunctionRow& row : kPixelFunctions) {
        if (row.space != working || row.depth != depth)
            continue;
        p.start = copy ? row.copy : row.white;
        p.finish = row.finishes[simulation];
        // Any other background method, none or Multiply, takes the general function, as nothing is
        // laid after the channels for it.
        p.background = background == CF::kPigment     ? row.backPigment
                       : background == CF::kCorrosion ? row.backCorrosion
                                                      : F::_atomicFilter_Background_ANY;
    }
    // Limits arrive on the 8-bit scale and are widened to the working depth, as preparation has to
    // do.
    const uint32_t scale = depth == 16 ? 257 : 1;
    p.components = components;
    // Both Production types share mode 1 and differ only in the darken flag; ProductionPigment has
    // mode 2.
    p.mode = simulation == 0 ? 0 : simulation == 3 ? 2 : 1;
    p.darken = simulation == 2 ? 1 : 0;
    p.maxInk = maxInk * scale;
    p.density = density * scale;
    // The designs of the loop tests set no DarkPredominance, so this is the value the filter has
    // to use by itself, and it depends on the mode.
    p.darkPredominance = (p.mode == 1 ? 102 : 255) * scale;
    return p;
}

// The coloration stage as its steps called through their pointers, one call per step, channel
// and pixel, working at T bits.
template <class T>
void stepByStep(const NColorationFilter& f, const PixelFunctions& p, const Image& in, Image& out)
{
    // The order of the filter list is kept, since later channels blend over earlier ones.
    std::vector<const CF*> active;
    for (int i = 0; i < f.ChannelFilterCount(); ++i) {
        if (static_cast<unsigned>(f.ChannelFilterAt(i)->Channel()) < in.rect.channels)
            active.push_back(f.ChannelFilterAt(i));
    }
    const bool eightIn = in.rect.depth == 8;
    TDarkColor dark{};
    TSimulationState state{};
    // Slots 0 and 1 hold for the image, slots 3 to 5 are rewritten for each channel and slot 6 is
    // cleared for each pixel.
    state.v[0] = p.mode;
    state.v[1] = p.darken;
    for (unsigned y = 0; y < in.rect.height; ++y) {
        for (unsigned x = 0; x < in.rect.width; ++x) {
            const unsigned char* source =
                in.bytes.data() + y * in.rect.rowStep + x * unsigned(in.rect.colStep);
            // Sixteen samples cover the largest number of components; starting them at 0 keeps one
            // pixel from leaking into the next.
            T work[16] = {};
            uint32_t coverage = 0, sum = 0;
            const void* back = nullptr;
            state.v[6] = 0;
            p.start(source, work, dark, state, p.components);
            for (const CF* c : active) {
                // The simulation compares channels by their sort keys, so the keys of the current
                // one must be in place before its colour step.
                std::copy(c->SortKeys(), c->SortKeys() + 3, state.v + 3);
                // Each step changes its arguments in place: the tone curve maps v, then the ink
                // step scales and limits it and updates coverage and sum. These two follow the
                // depth of the design, the colour step that of the work.
                uint32_t v = in.sample(x, y, c->Channel());
                (eightIn ? c->MapStep8() : c->MapStep16())(v, c->CurveTable());
                // The colour step needs the coverage from before this channel, and the ink step
                // below is about to change it.
                const uint32_t before = coverage;
                (eightIn ? c->InkStep8() : c->InkStep16())(v, uint32_t(c->Opacity()), p.density,
                                                          p.maxInk, coverage, sum);
                c->ColorStepFunction()(v, before, work, dark, state, c->Components(),
                                       c->ColorData(), &back);
            }
            // The finishing comes before the background, so the background is laid over a colour
            // that is already in its output form.
            p.finish(work, dark, state, p.components, p.darkPredominance);
            // Only a colour step sets back, so at least one filter is active whenever it is not
            // null.
            if (back != nullptr)
                p.background(nullptr, coverage, work, dark, state, active.front()->Components(),
                             back);
            for (int k = 0; k < p.components; ++k) {
                // From the working depth to that of the output: unchanged, times 257 to widen, or
                // the high byte to narrow.
                const unsigned w = work[k];
                out.set(x, y, k,
                        out.rect.depth == sizeof(T) * 8 ? w : out.rect.depth == 16 ? w * 257
                                                                                  : w >> 8);
            }
        }
    }
}

// Runs the stage and its step-by-step form over seeded designs at both depths, into outputs at
// both depths (the copy start reads the working depth only).
template <class T>
void expectStageMatchesSteps(NColorationFilter& f, const PixelFunctions& p, bool copy,
                             unsigned seed)
{
    const unsigned short working = sizeof(T) * 8;
    // 24 minus the working depth is the other depth: 8 gives 16 and 16 gives 8.
    for (unsigned short inDepth : {working, static_cast<unsigned short>(24 - working)}) {
        if (copy && inDepth != working)
            continue;
        for (unsigned short outDepth : {working, static_cast<unsigned short>(24 - working)}) {
            SCOPED_TRACE(testing::Message() << "design " << inDepth << " output " << outDepth
                                            << " seed " << seed);
            // Thirteen pixels in a row do not divide into even blocks, so a loop that works in
            // groups also has to get the remainder right. Nine channels reach the highest channel
            // the items render and leave channel 12 outside.
            Image in(13, 5, inDepth, 9);
            in.fill(seed++);
            Image got(13, 5, outDepth, static_cast<unsigned short>(p.components));
            // The copied record still points at the pixels of got, so its data has to be moved to
            // its own buffer or both renderings would write to the same place.
            Image expected = got;
            expected.rect.data = expected.bytes.data();
            // Called directly instead of through qorColor_DoFilter, so that no other stage touches
            // the result.
            ASSERT_EQ(NColorationFilter::_filterColoration(&f, &in.rect, nullptr, &got.rect), 0);
            stepByStep<T>(f, p, in, expected);
            // Compared byte by byte without a tolerance; the fast loops and the separate steps
            // have to agree exactly.
            const auto apart =
                std::mismatch(got.bytes.begin(), got.bytes.end(), expected.bytes.begin());
            ASSERT_TRUE(apart.first == got.bytes.end())
                << "first difference at byte " << (apart.first - got.bytes.begin()) << ": "
                << unsigned(*apart.first) << " against " << unsigned(*apart.second);
        }
    }
}

}   // namespace

TEST_F(NColorationFilterTest, ColorationStageLoopsMatchTheStepsCalledOneByOne)
{
    // Every space, depth and blend (one for all channels, or mixed) with "Methods"; mixed
    // blends with the other simulation types (one of them at 16 bits) and a Pigment or
    // Corrosion background; the start, a tone curve, a Multiply background and an item beyond
    // the design's channels by turns.
    struct SpaceCase { const char* profile; unsigned space; };
    const SpaceCase spaces[] = {
        {"", 1},
        {"<ProfileInfo Alias=\"@CIELAB\" Space=\"LAB\"/>", 3},
        {"<ProfileInfo Alias=\"@EuroscaleCoated\" Space=\"CMYK\"/>", 4},
    };
    // Four rows use one blend for all channels and the last mixes all four, as loops may be
    // specialised for a uniform blend.
    const char* blends[][4] = {
        {"Add", "Add", "Add", "Add"},
        {"Multiply", "Multiply", "Multiply", "Multiply"},
        {"Pigment", "Pigment", "Pigment", "Pigment"},
        {"Corrosion", "Corrosion", "Corrosion", "Corrosion"},
        {"Multiply", "Add", "Corrosion", "Pigment"},
    };
    const char* ramps[] = {"255,0,0", "0,128,255", "30,200,30", "90,60,20"};
    const char* backgrounds[] = {"", "Pigment", "Corrosion", "Multiply"};
    const int backgroundMethods[] = {0, CF::kPigment, CF::kCorrosion, CF::kMultiply};
    const std::string curve = "<Curve><Curve>0,0;128,100;255,255</Curve></Curve>";
    unsigned turn = 0;
    for (const SpaceCase& s : spaces) {
        // The range loop takes references into the array, so the difference is the row: RGB gets
        // 1, Lab 2 and CMYK 3.
        const int other = 1 + static_cast<int>(&s - spaces);   // the simulation type at 16 bits
        for (unsigned short depth : {8, 16}) {
            for (int b = 0; b < 5; ++b) {
                const auto& blend = blends[b];
                for (int simulation = 0; simulation < 4; ++simulation) {
                    const bool mixed = b == 4;
                    // Uniform blends run with "Methods" only. That leaves 4 + 4 combinations at 8
                    // bits and 4 + 2 at 16, so 14 for each space and 42 in all.
                    if (simulation != 0 && (!mixed || (depth == 16 && simulation != other)))
                        continue;
                    // Counted only for combinations that run, so the turns below are spread evenly
                    // over them.
                    ++turn;
                    // The parity flips with each part of the sum, so neighbouring blends,
                    // simulations and depths alternate between copying the source and starting
                    // from white.
                    const bool copy = (b + simulation + other + depth / 8) % 2 == 1;
                    // Pigment and Corrosion backgrounds are laid after the channels; a
                    // Multiply background is blended as a channel.
                    const int background = mixed && simulation != 0 ? 1 + int(turn % 2)
                                           : turn % 4 == 0                ? 3
                                                                          : 0;
                    SCOPED_TRACE(testing::Message()
                                 << "space " << s.space << " depth " << depth << " " << blend[0]
                                 << "/" << blend[1] << " " << kSimulations[simulation]
                                 << (copy ? " copy" : "") << " background "
                                 << backgrounds[background]);
                    // Two channels for one blend, four for mixed blends.
                    std::string content = s.profile;
                    for (int i = 0; i < (mixed ? 4 : 2); ++i) {
                        // The second and third channels are made partly transparent, so the
                        // opacity scaling takes part; the others stay full.
                        const std::string more =
                            i == 1 ? "Opacity=\"140\"" : i == 2 ? "Opacity=\"60\"" : "";
                        std::string entry = item(3 + i, blend[i], ramps[i], more);
                        // The curve is slipped in just before the end tag, which makes it a child
                        // of the first item every third turn.
                        if (i == 0 && turn % 3 == 0)
                            entry.insert(entry.size() - std::string("</ColorationItem>").size(),
                                         curve);
                        content += entry;
                    }
                    // The images have nine channels, so this black item must leave no mark; if it
                    // were read, its ink would show.
                    if (turn % 4 == 0)
                        content += item(12, "Multiply", "0,0,0");
                    if (background != 0)
                        content += item(-2, backgrounds[background], "200,180,40");
                    const std::string attributes =
                        std::string("MaxInk=\"300\" SupportDensity=\"230\" SimulationType=\"")
                        + kSimulations[simulation] + "\"" + (copy ? " CopySource=\"Y\"" : "");
                    auto coloration = colorationOf(attributes, content);
                    // Used without a handle, as the stage function is called on the object itself.
                    NColorationFilter f;
                    ASSERT_EQ(f.Prepare(coloration.get(), nullptr, s.space, depth, 0, 1), 0);
                    // Under a simulation a Lab coloration is rendered in RGB and converted back by
                    // a later stage. The coloration stage alone therefore yields RGB samples,
                    // which the steps must produce as well.
                    const unsigned working = s.space == 3 && simulation != 0 ? 1 : s.space;
                    const PixelFunctions p =
                        pixelFunctionsOf(working, depth, copy, simulation,
                                         backgroundMethods[background], working == 4 ? 4 : 3,
                                         300, 230);
                    if (depth == 8)
                        expectStageMatchesSteps<uint8_t>(f, p, copy, turn * 7);
                    else
                        expectStageMatchesSteps<uint16_t>(f, p, copy, turn * 7);
                    // An assertion that fails in the helper returns from the helper only, so the
                    // loops have to be left here.
                    if (HasFatalFailure())
                        return;
                }
            }
        }
    }
}

TEST_F(NColorationFilterTest, FiveInkStageLoopsMatchTheStepsCalledOneByOne)
{
    // One row for each item: the inks at full strength, in the 0 to 1 range. The uniform runs use
    // the first two.
    const double inks[4][5] = {{1.0, 0.5, 0.0, 0.25, 0.75},
                               {0.2, 0.9, 0.6, 0.0, 1.0},
                               {0.0, 0.1, 0.8, 0.3, 0.4},
                               {0.6, 0.6, 0.2, 0.9, 0.0}};
    const char* blends[][4] = {
        {"Add", "Add", "Add", "Add"},
        {"Multiply", "Multiply", "Multiply", "Multiply"},
        {"Pigment", "Pigment", "Pigment", "Pigment"},
        {"Corrosion", "Corrosion", "Corrosion", "Corrosion"},
        {"Add", "Pigment", "Multiply", "Corrosion"},
    };
    // One blend for two channels with "Methods", mixed blends of four with every simulation
    // type.
    unsigned turn = 0;
    for (int b = 0; b < 5; ++b) {
        const auto& blend = blends[b];
        // The four uniform blends run once and the mixed one four times, eight runs in all. turn
        // moves with the inner loop, so copying alternates between them.
        for (int simulation = 0; simulation < (b == 4 ? 4 : 1); ++simulation, ++turn) {
            const bool copy = turn % 2 == 1;
            SCOPED_TRACE(testing::Message() << blend[0] << "/" << blend[1] << " "
                                            << kSimulations[simulation] << (copy ? " copy" : ""));
            NColoration coloration(0);
            // The profile is made from space code 10, five inks, and sets the working space before
            // any item is added.
            NProfile five(10, 0);
            coloration.SetProfile(five);
            coloration.SetAttributeForKey("MaxInk", 400);
            coloration.SetAttributeForKey("SupportDensity", 240);
            NString type(kSimulations[simulation], 4);
            coloration.SetAttributeForKey("SimulationType", type);
            if (copy) {
                NString yes("Y", 4);
                coloration.SetAttributeForKey("CopySource", yes);
            }
            for (int i = 0; i < (b == 4 ? 4 : 2); ++i) {
                NColorationItem entry(0);
                entry.SetAttributeForKey("ChannelNo", 5 + i);
                NString name(blend[i], 4);
                entry.SetAttributeForKey("Method", name);
                entry.SetAttributeForKey("Opacity", i == 2 ? 90 : 255);
                // The end that is not given is the white of the space, as for the ramps of the
                // five-ink test above.
                NGradient ramp(256, NColor(10u, 5u, inks[i]));
                entry.SetGradient(ramp, nullptr);
                coloration.PushBack(&entry);
            }
            NColorationFilter f;
            // Five inks are prepared at 16 bits only, the single depth that the function table
            // lists for space 10.
            ASSERT_EQ(f.Prepare(&coloration, nullptr, 10, 16, 0, 1), 0);
            handler.reports.clear();
            handler.messages.clear();
            ASSERT_EQ(f.ChannelFilterCount(), b == 4 ? 4 : 2);
            // The limits repeat the MaxInk of 400 and the SupportDensity of 240 set on the
            // coloration. Nothing here adds a background.
            const PixelFunctions p = pixelFunctionsOf(10, 16, copy, simulation, 0, 5, 400, 240);
            expectStageMatchesSteps<uint16_t>(f, p, copy, turn * 5);
            if (HasFatalFailure())
                return;
        }
    }
}

TEST_F(NColorationFilterTest, CopySourceConvertsIntoTheColorationProfileAndCopiesExtras)
{
    // Its only item is invisible, so what comes out is the converted source image and nothing
    // else.
    auto coloration = colorationOf("CopySource=\"Y\"",
                                   "<ProfileInfo Alias=\"@ProPhotoRGB\" Space=\"RGB\"/>"
                                       + item(3, "Multiply", "255,0,0", "Visible=\"N\""));
    Handle prepared(qorColor_CreateFilter());
    ASSERT_EQ(qorColor_PrepareFilter(prepared, coloration.get(), nullptr, 1, 16, 0, 1), 0);
    // The clone does the work, so it has to carry over the settings that the preparation left in
    // the original.
    Handle clone(qorColor_CloneFilter(prepared));
    void* target = qorCMM_LoadProfileFromFile("@ProPhotoRGB");
    void* sources[2] = {qorCMM_LoadProfileFromFile("@sRGB"),
                        qorCMM_LoadProfileFromFile("@ProPhotoRGB")};
    // One clone fed an sRGB image, then an image in another profile, converts both.
    for (void* source : sources) {
        Image in(16, 4, 8, 5);
        in.fill(11);
        // Module space code 0 is RGB. The profile below is only lent to the record; the test
        // closes it at the end.
        in.rect.colorSpace = 0;
        in.rect.profile = source;
        Image out(16, 4, 16, 5);
        ASSERT_EQ(qorColor_DoFilter(clone, &in.rect, &out.rect), 0);
        int intent = 0;
        // The reference must use the same intent that the module picks by default for this pair,
        // or the two engines would compute different conversions.
        qorCMM_DefaultColorSettings(source, target, &intent, nullptr);
        cmsHPROFILE from = lcmsOf(source);
        cmsHPROFILE to = lcmsOf(target);
        cmsHTRANSFORM reference = cmsCreateTransform(from, TYPE_RGB_8, to, TYPE_RGB_16,
                                                     static_cast<cmsUInt32Number>(intent), 0);
        ASSERT_NE(reference, nullptr);
        for (unsigned y = 0; y < 4; ++y) {
            for (unsigned x = 0; x < 16; ++x) {
                uint8_t rgb[3];
                uint16_t expected[3];
                for (unsigned k = 0; k < 3; ++k)
                    rgb[k] = static_cast<uint8_t>(in.sample(x, y, k));
                cmsDoTransform(reference, rgb, expected, 1);
                // One step of 65535 is allowed for rounding between the two ways of running the
                // transform.
                for (unsigned k = 0; k < 3; ++k)
                    ASSERT_NEAR(static_cast<int>(out.sample(x, y, k)), expected[k], 1);
                // Channels beyond the three colours are not converted, only widened from 8 to 16
                // bits.
                for (unsigned k = 3; k < 5; ++k)
                    ASSERT_EQ(out.sample(x, y, k), in.sample(x, y, k) * 257);
            }
        }
        cmsDeleteTransform(reference);
        cmsCloseProfile(from);
        cmsCloseProfile(to);
    }
    // A version-1 input has no profile: the stage refuses it.
    Image old(4, 1, 8, 3, 1);
    Image out(4, 1, 16, 3);
    // The target buffer fits, so the -5 can only come from the input.
    EXPECT_EQ(qorColor_DoFilter(clone, &old.rect, &out.rect), -5);
    qorCMM_CloseProfile(&sources[0]);
    qorCMM_CloseProfile(&sources[1]);
    qorCMM_CloseProfile(&target);
}

TEST_F(NColorationFilterTest, PreCopyReencodesLab)
{
    // With UseSourceProfile the image keeps its own Lab, so the copy has only to change how the
    // samples are encoded.
    auto coloration = colorationOf("CopySource=\"Y\" UseSourceProfile=\"Y\"",
                                   "<ProfileInfo Alias=\"@CIELAB\" Space=\"LAB\"/>"
                                       + item(3, "Multiply", "255,0,0", "Visible=\"N\""));
    struct Case { unsigned short depth; int from; int to; unsigned channels; };
    // Formats 27 and 26 are the ones NColor uses for Lab at 16 and 8 bits; 29 and 28 are the
    // encodings the source pixels arrive in.
    const Case cases[] = {{16, 29, 27, 4}, {8, 28, 26, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        Handle filter(qorColor_CreateFilter());
        ASSERT_EQ(qorColor_PrepareFilter(filter, coloration.get(), nullptr, 3, c.depth, 0, 1), 0);
        Image in(6, 2, c.depth, static_cast<unsigned short>(c.channels));
        in.fill(5);
        Image out(6, 2, c.depth, static_cast<unsigned short>(c.channels));
        // Filled with a pattern, so that a sample the copy leaves unwritten does not pass for a
        // real one.
        std::fill(out.bytes.begin(), out.bytes.end(), 0xA5);
        ASSERT_EQ(qorColor_DoFilter(filter, &in.rect, &out.rect), 0);
        const unsigned bytes = c.depth / 8;
        // Design channels follow the Lab samples; one the input lacks carries no ink.
        const unsigned labSamples = c.from == 28 ? 4 : 3;
        const unsigned full = c.depth == 16 ? 65535u : 255u;
        for (unsigned k = 3; k < c.channels; ++k) {
            const unsigned from = labSamples + (k - 3);
            EXPECT_EQ(out.sample(5, 1, k), from < c.channels ? in.sample(5, 1, from) : full)
                << "channel " << k;
        }
        for (unsigned y = 0; y < 2; ++y) {
            for (unsigned x = 0; x < 6; ++x) {
                const uint8_t* source = in.bytes.data() + (size_t(y) * 6 + x) * c.channels * bytes;
                // Room for three samples of two bytes, the larger of the two cases.
                uint8_t expected[6];
                ASSERT_EQ(qorCMM_ConvertLab2Lab(source, c.from, expected, c.to, 1), 0);
                // Only the three Lab samples are compared here; the channels after them were
                // checked above.
                EXPECT_EQ(std::memcmp(out.bytes.data() + (size_t(y) * 6 + x) * c.channels * bytes,
                                      expected, 3 * bytes), 0);
            }
        }
        Image old(6, 2, c.depth, static_cast<unsigned short>(c.channels), 1);
        EXPECT_EQ(qorColor_DoFilter(filter, &old.rect, &out.rect), -5);
    }
}

TEST_F(NColorationFilterTest, LabSimulationRendersInProPhotoAndComesBack)
{
    // One grey along the whole ramp: ramps interpolated in Lab and in ProPhoto RGB differ
    // between their stops, the round trip through ProPhoto RGB must not.
    const std::string content =
        "<ProfileInfo Alias=\"@CIELAB\" Space=\"LAB\"/><ColorationItem ChannelNo=\"3\" "
        "Method=\"Multiply\"><Gradient Space=\"RGB\">60,60,60@0;60,60,60@255</Gradient>"
        "</ColorationItem>";
    auto plain = colorationOf("", content);
    auto simulated = colorationOf("SimulationType=\"Production\"", content);
    Handle a(qorColor_CreateFilter()), b(qorColor_CreateFilter());
    ASSERT_EQ(qorColor_PrepareFilter(a, plain.get(), nullptr, 3, 16, 0, 1), 0);
    ASSERT_EQ(qorColor_PrepareFilter(b, simulated.get(), nullptr, 3, 16, 0, 1), 0);
    // The flag shows that the simulated filter has a conversion after its coloration stage;
    // without one its output would be RGB numbers in a Lab buffer.
    EXPECT_TRUE(b.filter()->Flags() & NColorationFilter::kPostProfile);
    Image in(64, 1, 16, 4);
    // 64 even steps from full ink at 0 to none at 65535.
    for (unsigned x = 0; x < 64; ++x)
        in.set(x, 0, 3, x * 65535 / 63);
    Image outA(64, 1, 16, 3), outB(64, 1, 16, 3);
    ASSERT_EQ(qorColor_DoFilter(a, &in.rect, &outA.rect), 0);
    ASSERT_EQ(qorColor_DoFilter(b, &in.rect, &outB.rect), 0);
    for (unsigned x = 0; x < 64; ++x) {
        double dE = 0;
        for (unsigned k = 0; k < 3; ++k) {
            // Turns samples back into Lab units: L spans 100 over the whole range, and a and b
            // have 257 steps to one unit. The root of the squares is then a plain colour
            // difference, which must stay below 1.
            const double scale = k == 0 ? 100.0 / 65535 : 1.0 / 257;
            const double d = (double(outA.sample(x, 0, k)) - outB.sample(x, 0, k)) * scale;
            dE += d * d;
        }
        EXPECT_LT(std::sqrt(dE), 1.0) << "x " << x;
    }
}

// ---- separation and ink levels ----

TEST_F(NColorationFilterTest, SeparationPutsEngineOutputsInInkOrder)
{
    auto coloration = colorationOf("", item(3, "Multiply", "255,0,0") + item(4, "Add", "0,0,200"));
    // The coloration rendered without separation gives the RGB that the engines receive in the
    // cases below, so their outputs can be worked out from it.
    Handle rgb(qorColor_CreateFilter());
    ASSERT_EQ(qorColor_PrepareFilter(rgb, coloration.get(), nullptr, 1, 16, 0, 1), 0);
    Image in(8, 4, 16, 5);
    in.fill(21);
    Image rendered(8, 4, 16, 3);
    ASSERT_EQ(qorColor_DoFilter(rgb, &in.rect, &rendered.rect), 0);

    struct Case { const char* vantel; bool inverted; };
    // The two forms of the element lead to different engines. Results of the workflow engine are
    // complemented on the way out: 65535 - (65535 - R) is R again.
    const Case cases[] = {
        {"<Vantel BaseConfig=\"B\" ExtraParams=\"E\"/>", false},
        {"<Vantel Version=\"2\" Configuration=\"w.xml\" Variables=\"v.xml\"/>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vantel);
        auto scheme = schemeOf(c.vantel);
        Handle filter(qorColor_CreateFilter());
        // Space 9 with the ink scheme: the channels of the output are the three inks of the
        // scheme, not the four outputs of the engine.
        ASSERT_EQ(qorColor_PrepareFilter(filter, coloration.get(), scheme.get(), 9, 16, 0, 7), 0);
        Image out(8, 4, 16, 3);
        ASSERT_EQ(qorColor_DoFilter(filter, &in.rect, &out.rect), 0);
        for (unsigned y = 0; y < 4; ++y) {
            for (unsigned x = 0; x < 8; ++x) {
                // Engine outputs: 65535 - R, - G, - B, min; inks at positions 0, 2 and none.
                const unsigned r = rendered.sample(x, y, 0), b = rendered.sample(x, y, 2);
                EXPECT_EQ(out.sample(x, y, 0), c.inverted ? r : 65535 - r);
                EXPECT_EQ(out.sample(x, y, 1), c.inverted ? b : 65535 - b);
                // Ink 3 has no position in the engine, so it stays at the maximum in both forms.
                EXPECT_EQ(out.sample(x, y, 2), 65535u);
            }
        }
        // At 8 bits the separation refuses the call.
        Handle eight(qorColor_CreateFilter());
        // Preparation accepts 8 bits; the refusal comes only when the filter runs.
        ASSERT_EQ(qorColor_PrepareFilter(eight, coloration.get(), scheme.get(), 9, 8, 0, 7), 0);
        Image in8(8, 4, 8, 5), out8(8, 4, 8, 3);
        EXPECT_EQ(qorColor_DoFilter(eight, &in8.rect, &out8.rect), -103);
    }
}

TEST_F(NColorationFilterTest, SeparationConfigurationCodes)
{
    auto coloration = colorationOf("", item(3, "Multiply", "255,0,0"));
    struct Case { const char* vantel; int result; };
    // An unknown version gives -300. Without a version the element needs BaseConfig, else -302,
    // and ExtraParams, else -303. Version 2 needs Configuration, else -304, and Variables, else
    // -305.
    const Case cases[] = {
        {"<Vantel Version=\"3\" BaseConfig=\"B\" ExtraParams=\"E\"/>", -300},
        {"<Vantel ExtraParams=\"E\"/>", -302},
        {"<Vantel BaseConfig=\"B\"/>", -303},
        {"<Vantel Version=\"2\" Variables=\"v.xml\"/>", -304},
        {"<Vantel Version=\"2\" Configuration=\"w.xml\"/>", -305},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vantel);
        auto scheme = schemeOf(c.vantel);
        Handle filter(qorColor_CreateFilter());
        EXPECT_EQ(qorColor_PrepareFilter(filter, coloration.get(), scheme.get(), 9, 16, 0, 7),
                  c.result);
    }
}

TEST_F(NColorationFilterTest, InkLevelsAddOrSetInks)
{
    auto scheme = schemeOf("<Vantel Version=\"2\" Configuration=\"w.xml\" Variables=\"v.xml\"/>");
    const std::string ramp = "<Gradient Space=\"RGB\">255,0,0@0;255,255,255@255</Gradient>";
    // Head 1 is listed twice for channel 3, and the results below show that the later level, 255,
    // counts. The item on channel 7 lies beyond the six channels of the design, so it makes a
    // filter but changes no pixel.
    auto coloration = colorationOf(
        "",
        "<ColorationItem ChannelNo=\"3\" Method=\"Add\">" + ramp
            + "<InkLevels><Head ID=\"1\" Level=\"100\"/><Head ID=\"3\" Level=\"40\"/>"
              "<Head ID=\"1\" Level=\"255\"/></InkLevels></ColorationItem>"
            + "<ColorationItem ChannelNo=\"4\" Method=\"Pigment\">" + ramp
            + "<InkLevels><Head ID=\"2\" Level=\"128\"/></InkLevels></ColorationItem>"
            + "<ColorationItem ChannelNo=\"7\" Method=\"Add\">" + ramp
            + "<InkLevels><Head ID=\"2\" Level=\"255\"/></InkLevels></ColorationItem>"
            + item(5, "Multiply", "0,0,0", "Visible=\"N\""));
    Handle filter(qorColor_CreateFilter());
    ASSERT_EQ(qorColor_PrepareFilter(filter, coloration.get(), scheme.get(), 9, 16, 0, 7), 0);
    // The item without ink levels makes no ink filter; nothing is left to colour, so the inks
    // start from white.
    EXPECT_EQ(filter.filter()->InkFilterCount(), 3);
    EXPECT_EQ(filter.filter()->ChannelFilterCount(), 0);
    Image in(3, 1, 16, 6);
    // Everything starts without ink, so each pixel below shows the effect of the one channel set
    // for it.
    for (unsigned c = 0; c < 6; ++c)
        for (unsigned x = 0; x < 3; ++x)
            in.set(x, 0, c, 65535);
    in.set(0, 0, 3, 0);          // full ink of channel 3: ink 1 at level 255, ink 3 at 40
    in.set(1, 0, 4, 0);          // full ink of channel 4: ink 2 set at level 128
    in.set(2, 0, 3, 32768);      // half ink of channel 3
    Image out(3, 1, 16, 3);
    ASSERT_EQ(qorColor_DoFilter(filter, &in.rect, &out.rect), 0);
    // Level and opacity, both widened by 257, multiplied and brought back to 16 bits: 40 * 257 =
    // 10280 at full opacity stays 10280.
    const unsigned level40 = (255u * 257 * 40 * 257 + 65535) >> 16;
    const unsigned level128 = (255u * 257 * 128 * 257 + 65535) >> 16;
    // Level 255 at opacity 255 over a design value 0 is full ink (0 in the complement).
    EXPECT_EQ(out.sample(0, 0, 0), 0u);
    // Ink 2 belongs to channel 4, which carries nothing in this pixel, so it stays white.
    EXPECT_EQ(out.sample(0, 0, 1), 65535u);
    // The level is scaled once more by the design's ink, full here, and stored as a complement:
    // 65535 - 10280 = 55255.
    EXPECT_EQ(out.sample(0, 0, 2), 65535u - ((level40 * 65535 + 65535) >> 16));
    EXPECT_EQ(out.sample(1, 0, 1), 65535u - ((level128 * 65535 + 65535) >> 16));
    // A design value of 32768 is ink 32767, and level 255 passes it on, so 32768 is stored.
    EXPECT_EQ(out.sample(2, 0, 0), 65535u - ((65535u * 32767 + 65535) >> 16));

    // A sum past the maximum stores 0.
    uint16_t samples[1] = {1000};
    const int32_t levels[1] = {65535};
    // The samples hold what is left free of ink. Taking 65535 from 1000 must stop at 0 and not
    // wrap round to a light value.
    NInkChannelFilter::_atomicInk_FilterAdd_INK16(0, samples, levels, 1);
    EXPECT_EQ(samples[0], 0u);

    // The ink stage checks the design's size; it runs only at 16 bits.
    Image small(2, 1, 16, 6);
    EXPECT_EQ(qorColor_DoFilter(filter, &small.rect, &out.rect), -101);
    Image low(3, 2, 16, 6);
    EXPECT_EQ(qorColor_DoFilter(filter, &low.rect, &out.rect), -102);
    Handle eight(qorColor_CreateFilter());
    // As with the separation, 8 bits pass the preparation and are refused by the run.
    ASSERT_EQ(qorColor_PrepareFilter(eight, coloration.get(), scheme.get(), 9, 8, 0, 7), 0);
    Image in8(3, 1, 8, 6), out8(3, 1, 8, 3);
    EXPECT_EQ(qorColor_DoFilter(eight, &in8.rect, &out8.rect), -103);
}

// ---- bad calls ----

TEST_F(NColorationFilterTest, BadRecordsAreRefusedBeforeAnyStage)
{
    auto coloration = colorationOf("CopySource=\"Y\"", item(3, "Multiply", "255,0,0"));
    Handle filter(qorColor_CreateFilter());
    ASSERT_EQ(qorColor_PrepareFilter(filter, coloration.get(), nullptr, 4, 8, 0, 1), 0);
    Image in(4, 4, 8, 5);
    Image out(4, 4, 8, 4);
    Image narrow(4, 4, 8, 3);
    Image fewInputs(4, 4, 8, 2);
    // Two channels declared as RGB, which needs three, so the source could not be copied.
    fewInputs.rect.colorSpace = 0;
    Image twelve(4, 4, 8, 4);
    // Only the record is changed; the buffer keeps its 8-bit size, so the call has to be refused
    // before a pixel is written.
    twelve.rect.depth = 12;
    // A copy of a good record with just the data taken away, so that nothing else can cause the
    // -1.
    qorColor_IMAGERECT noData = out.rect;
    noData.data = nullptr;
    struct Case { const char* name; qorColor_IMAGERECT* in; qorColor_IMAGERECT* out; int result; };
    const Case cases[] = {
        {"too few output channels", &in.rect, &narrow.rect, -107},
        {"too few input channels", &fewInputs.rect, &out.rect, -107},
        {"depth 12", &in.rect, &twelve.rect, -103},
        {"no data", &in.rect, &noData, -1},
        {"no record", nullptr, &out.rect, -5},
    };
    // Kept to show that a refused call leaves the output as it was.
    const std::vector<uint8_t> before = narrow.bytes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qorColor_DoFilter(filter, c.in, c.out), c.result);
    }
    EXPECT_EQ(narrow.bytes, before);
}

TEST_F(NColorationFilterTest, AnEngineThatThrowsGivesMinus999)
{
    auto coloration = colorationOf("", item(3, "Multiply", "255,0,0"));
    auto scheme = schemeOf("<Vantel BaseConfig=\"B\" ExtraParams=\"E\"/>");
    Handle filter(qorColor_CreateFilter());
    ASSERT_EQ(qorColor_PrepareFilter(filter, coloration.get(), scheme.get(), 9, 16, 0, 7), 0);
    Image in(4, 4, 16, 4), out(4, 4, 16, 3);
    // Switched on after the preparation, so that the engine exists and fails while converting. The
    // exception must not leave the plain function; it becomes -999.
    g_engineThrows = true;
    EXPECT_EQ(qorColor_DoFilter(filter, &in.rect, &out.rect), -999);
}

// ---- clones on threads ----

TEST_F(NColorationFilterTest, ClonesAndChildrenOnThreadsMatchOneThread)
{
    // Three blends, an ink limit and a separation engine together, so each thread has per-pixel
    // state that could get mixed up with another's.
    auto coloration = colorationOf(
        "MaxInk=\"400\"", item(3, "Multiply", "255,0,0") + item(4, "Pigment", "0,90,255")
                              + item(5, "Add", "30,200,30"));
    auto scheme = schemeOf("<Vantel BaseConfig=\"B\" ExtraParams=\"E\"/>");
    Handle prepared(qorColor_CreateFilter());
    ASSERT_EQ(qorColor_PrepareFilter(prepared, coloration.get(), scheme.get(), 9, 16, 0, 7), 0);
    const unsigned size = 512;
    Image in(size, size, 16, 6);
    in.fill(99);
    Image whole(size, size, 16, 3);
    // The same image in one call on one thread is the measure for the banded runs.
    ASSERT_EQ(qorColor_DoFilter(prepared, &in.rect, &whole.rect), 0);

    for (bool child : {false, true}) {
        SCOPED_TRACE(child ? "children" : "clones");
        // Taken before cloning, so the difference counts only the engines of this round.
        const int before = g_engineInits;
        const int threads = 8;
        std::vector<Handle> clones;
        // Growing the vector would copy the handles and destroy the old ones, deleting filters
        // that are still in use. The room is therefore reserved up front.
        clones.reserve(threads);
        for (int t = 0; t < threads; ++t)
            clones.emplace_back(child ? qorColor_CloneFilterAsChild(prepared)
                                      : qorColor_CloneFilter(prepared));
        // Each clone runs its own engine.
        EXPECT_EQ(g_engineInits - before, threads);
        Image banded(size, size, 16, 3);
        std::vector<int> results(threads, -1);
        std::vector<std::thread> workers;
        // 512 rows over 8 threads give 64 each with no remainder, so the bands cover the whole
        // image.
        const unsigned rows = size / threads;
        for (int t = 0; t < threads; ++t) {
            // t is copied, as the loop changes it while threads are running. The rest is taken by
            // reference and lives until the join below.
            workers.emplace_back([&, t] {
                // Each thread has its own records, moved to the first row of its band. The bands
                // do not overlap and each thread stores its own result, so no lock is needed.
                qorColor_IMAGERECT a = in.rect, b = banded.rect;
                a.height = b.height = rows;
                a.data = in.bytes.data() + size_t(t) * rows * in.rect.rowStep;
                b.data = banded.bytes.data() + size_t(t) * rows * banded.rect.rowStep;
                results[t] = qorColor_DoFilter(clones[t], &a, &b);
            });
        }
        // All threads must be done before the results and pixels are read.
        for (std::thread& w : workers)
            w.join();
        EXPECT_EQ(results, std::vector<int>(threads, 0));
        // Identical bytes also at the seams between bands, so a pixel must not depend on its row
        // or on the pixels before it.
        EXPECT_EQ(banded.bytes, whole.bytes);
    }
}

// ---- profile resolution ----

TEST_F(NColorationFilterTest, ResolveProfileOrder)
{
    // With neither a path nor a name nothing can be found: the answer is null, and exactly one
    // report says so.
    EXPECT_EQ(qorColor_ResolveProfile("", "", nullptr, nullptr, 0), nullptr);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_NE(handler.messages[0].find("not found"), std::string::npos);
    handler.reports.clear();
    handler.messages.clear();

    struct Case { const char* path; const char* name; int space; };
    // The expected space tells which source won, as the Lab profile has module code 2 and sRGB
    // code 0. In the second row the path itself does not exist, and its last part is tried by
    // itself.
    const Case cases[] = {
        {"@CIELAB", "sRGB IEC61966-2.1", 2},      // the path before the name
        {"/no/such/@CIELAB", "", 2},               // the path's file name
        {"/no/such/file.icc", "sRGB IEC61966-2.1", 0},   // then the name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        void* profile = qorColor_ResolveProfile(c.path, c.name, nullptr, nullptr, 0);
        ASSERT_NE(profile, nullptr);
        int32_t space = -1;
        // Query 1 gives the module's space code as a 32-bit number, hence the size of 4.
        EXPECT_EQ(qorCMM_GetProfileInformation(profile, 1, &space, 4), 0);
        EXPECT_EQ(space, c.space);
        qorCMM_CloseProfile(&profile);
    }
    // The resolver answers a path that does not exist as written.
    auto resolver = [](const char*, const char*, char** resolved, void*) -> int {
        *resolved = strdup("@sRGB");
        // 1 means an answer was given. It was allocated with strdup, so the side that takes it
        // over has to release it with free.
        return 1;
    };
    // Neither the path nor its file name exists and there is no name to fall back on, so a profile
    // can only come from the resolver.
    void* profile = qorColor_ResolveProfile("/missing/x.icc", "", resolver, nullptr, 0);
    ASSERT_NE(profile, nullptr);
    qorCMM_CloseProfile(&profile);
}
