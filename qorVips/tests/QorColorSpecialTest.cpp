// QorColorSpecialTest.cpp (qorVips tests)
// qor_colorspecial (variants 1 to 3) and qor_colorspecialex over the recording composition:
// the build's checks and messages, the second source, and the one-time preparation.

#include "QorOperations.h"

#include "ColorOpsFakes.h"
#include "ImageOpsSupport.h"

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{

// Gives every sample the same value, so a test can work out the expected output by hand. The
// sample size alone picks the band format: one byte is labelled UCHAR, two bytes USHORT and every
// other size FLOAT, so T has to be uint8_t, uint16_t or float for the label to match the data.
template <class T = uint8_t>
ImagePtr filled(int width, int height, int bands, VipsInterpretation type, T value = 1)
{
    // The sample count is multiplied as int and widened afterwards; the largest image in these
    // tests, 512 x 512 x 3 = 786432 samples, stays far inside that range.
    return memoryImage<T>(std::vector<T>(size_t(width * height * bands), value), width, height,
                          bands, sizeof(T) == 1 ? VIPS_FORMAT_UCHAR
                                 : sizeof(T) == 2 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_FLOAT,
                          type);
}

// Leaves the second source's file name null, so the call has a second source only through
// original, and a null original gives a call with none. Index and background default to 0; a test
// that follows them to the library passes other values.
int special(VipsImage* in, VipsImage* original, VipsImage* out, const char* coloname = "a.xcl",
            int index = 0, int background = 0)
{
    return qor_colorspecial(in, original, nullptr, out, index, coloname, nullptr, background,
                            nullptr, nullptr);
}

} // namespace

TEST_F(ColorOpsTest, SpecialColourBuildChecks)
{
    ImagePtr rgb = filled(4, 4, 3, VIPS_INTERPRETATION_RGB);
    ImagePtr rgb16 = filled<uint16_t>(4, 4, 3, VIPS_INTERPRETATION_RGB);
    ImagePtr floats = filled<float>(4, 4, 3, VIPS_INTERPRETATION_RGB);
    ImagePtr coded = filled(4, 4, 3, VIPS_INTERPRETATION_RGB);
    // Only the header changes: the pixels stay plain 8-bit RGB, so nothing but the coding can be
    // the reason for a refusal.
    coded->Coding = VIPS_CODING_RAD;
    ImagePtr srgb = filled(4, 4, 3, VIPS_INTERPRETATION_sRGB);
    // One band more than the 32 that a second source may have.
    ImagePtr wide = filled(4, 4, 33, VIPS_INTERPRETATION_MULTIBAND);
    // The ex operation works on a composition its caller made, so the test creates this one and
    // has to delete it at the end.
    void* composition = fakeSpecial();
    // A null text means that only the result -1 is required, not a particular message.
    struct Case { const char* name; std::function<int(VipsImage*)> run; const char* text; };
    // Each entry breaks one rule of an otherwise acceptable call, so its message shows which check
    // refused it. The texts are compared whole, with the operation's name in front and the newline
    // at the end, which also tells the plain operation from the ex one.
    const Case cases[] = {
        {"no file", [&](VipsImage* out) { return special(rgb.get(), rgb.get(), out, nullptr); },
         "qor_colorspecial: Invalid colorations file\n"},
        {"index", [&](VipsImage* out) { return special(rgb.get(), rgb.get(), out, "a", -1); },
         "qor_colorspecial: Invalid colorations index\n"},
        {"coding", [&](VipsImage* out) { return special(coded.get(), rgb.get(), out); },
         "qor_colorspecial: unknown coding type\n"},
        {"32 bits", [&](VipsImage* out) { return special(floats.get(), rgb.get(), out); },
         "qor_colorspecial: depth not supported\n"},
        {"16 bits pass the depth check, not the composition's", [&](VipsImage* out) {
             return special(rgb16.get(), rgb.get(), out);
         }, "qor_colorspecial: only 8-bit images are composed\n"},
        {"variant 2 has no second source", [&](VipsImage* out) {
             return special(rgb.get(), nullptr, out);
         }, "qor_colorspecial: no second source\n"},
        {"no colour mode", [&](VipsImage* out) { return special(srgb.get(), rgb.get(), out); },
         "qor_colorspecial: interpretation without a colour mode\n"},
        {"second source too wide", [&](VipsImage* out) {
             return special(rgb.get(), wide.get(), out);
         }, "qor_colorspecial: more than 32 bands\n"},
        {"variant 3 with a missing file", [&](VipsImage* out) {
             return qor_colorspecial(rgb.get(), nullptr, "/nonexistent/second.v", out, 0, "a",
                                     nullptr, 0, nullptr, nullptr);
         }, nullptr},
        {"ex without a composition", [&](VipsImage* out) {
             return qor_colorspecialex(rgb.get(), rgb.get(), nullptr, out, nullptr, nullptr,
                                       nullptr);
         }, "qor_colorspecialex: Invalid color special module instance\n"},
        {"ex coding", [&](VipsImage* out) {
             return qor_colorspecialex(coded.get(), rgb.get(), nullptr, out, composition, nullptr,
                                       nullptr);
         }, "qor_colorspecialex: unknown coding type\n"},
        {"ex 32 bits", [&](VipsImage* out) {
             return qor_colorspecialex(floats.get(), rgb.get(), nullptr, out, composition,
                                       nullptr, nullptr);
         }, "qor_colorspecialex: depth not supported\n"},
        {"ex with neither source", [&](VipsImage* out) {
             return qor_colorspecialex(rgb.get(), nullptr, nullptr, out, composition, nullptr,
                                       nullptr);
         }, "qor_colorspecialex: no second source\n"},
        {"ex no colour mode", [&](VipsImage* out) {
             return qor_colorspecialex(srgb.get(), rgb.get(), nullptr, out, composition, nullptr,
                                       nullptr);
         }, "qor_colorspecialex: interpretation without a colour mode\n"},
        {"ex without images", [&](VipsImage* out) {
             return qor_colorspecialex(nullptr, rgb.get(), nullptr, out, composition, nullptr,
                                       nullptr);
         }, "qor_colorspecialex: no image\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedImage out;
        EXPECT_EQ(c.run(out), -1);
        // Taken before the test for a text, so the case that compares none still removes its
        // message; libvips appends to one error buffer, and a leftover would spoil the next case's
        // exact comparison.
        const std::string text = takeError();
        if (c.text)
            EXPECT_EQ(text, c.text);     // a missing file carries libvips' own text
    }
    // The arguments are checked before the colour library is used: after all these refusals not
    // one library call has been recorded.
    EXPECT_TRUE(record().calls.empty());
    fakeDelete(composition);
}

// Follows one composition from build to close. The inputs hold 10 and 5, and the recording
// filter's output of 15 is their sum, which shows that both sources reached it.
TEST_F(ColorOpsTest, SpecialColourComposesWithTheSecondSource)
{
    ImagePtr in = filled(16, 12, 3, VIPS_INTERPRETATION_RGB, uint8_t(10));
    ImagePtr second = filled(16, 12, 5, VIPS_INTERPRETATION_CMYK, uint8_t(5));
    {
        OwnedImage out;
        // Index 3 and background 1 differ from the defaults and from each other, so a lost or
        // swapped argument shows in the record below.
        ASSERT_EQ(special(in.get(), second.get(), out, "a.xcl", 3, 1), 0);
        // The output takes its band count from the first input, 3, and not from the five bands of
        // the second source.
        EXPECT_EQ(out->Bands, 3);
        // Mode and map come from the second source: CMYK with one spot channel.
        EXPECT_EQ(record().mode, 4);
        // 15 is 1111 in binary, one bit for each of the four CMYK bands; the fifth band is found
        // in the other group.
        EXPECT_EQ(record().channelMap.groups[qorTypes::TChannelMap::kColor], 15u);
        EXPECT_EQ(record().channelMap.groups[qorTypes::TChannelMap::kAlpha], 1u);
        EXPECT_EQ(record().background, 1);
        EXPECT_EQ(record().loadIndex, 3);
        // Reading the samples is what runs the pipeline; the mode, map, background and index above
        // were already recorded when the build returned.
        const std::vector<uint8_t> samples = samplesOf<uint8_t>(out);
        ASSERT_EQ(samples.size(), size_t(16 * 12 * 3));
        for (uint8_t s : samples)
            ASSERT_EQ(s, 15);
        // Compared only after all pixels are read, when both counters are final: no filter call
        // may go without its row of the second source.
        EXPECT_EQ(record().secondRows.load(), record().filterCalls.load());
    }
    // Compared as a whole and after the output has closed, since the last calls belong to closing
    // it. A repeated, missing or reordered call fails the test; the special colour has to end
    // before the colorations it was set up from.
    const std::vector<std::string> calls = {
        "initColorations", "loadColorations", "initColorSpecial", "setColorationColorSpecial",
        "doParametersColorSpecial", "doFinishColorSpecial", "endColorSpecial", "endColorations",
    };
    EXPECT_EQ(record().calls, calls);
}

// With the image argument null and a file name given, the operation opens the second source
// itself. The file holds 2 and the input 1, so each output sample has to be 3.
TEST_F(ColorOpsTest, SpecialColourVariantThreeOpensItsFile)
{
    // A writable array, because mkdtemp replaces the six X characters in place.
    char folder[] = "/tmp/qorColorSpecialXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/second.v";
    ImagePtr second = filled(8, 8, 1, VIPS_INTERPRETATION_B_W, uint8_t(2));
    ASSERT_EQ(vips_image_write_to_file(second.get(), path.c_str(), nullptr), 0);
    ImagePtr in = filled(8, 8, 1, VIPS_INTERPRETATION_B_W, uint8_t(1));
    {
        // The inner scope closes the output, and with it the operation's hold on the file, before
        // the file and its folder are removed.
        OwnedImage out;
        ASSERT_EQ(qor_colorspecial(in.get(), nullptr, path.c_str(), out, 0, "a.xcl", nullptr, 0,
                                   nullptr, nullptr),
                  0);
        EXPECT_EQ(record().mode, 1);
        const std::vector<uint8_t> samples = samplesOf<uint8_t>(out);
        ASSERT_EQ(samples.size(), 64u);
        // The last of the 8 x 8 = 64 samples, so the whole image has been composed.
        EXPECT_EQ(samples[63], 3);
    }
    unlink(path.c_str());
    rmdir(folder);
}

// Eight workers share one composition: prepared once, filtered concurrently.
TEST_F(ColorOpsTest, SpecialColourIsPreparedOnceForAllWorkers)
{
    // The concurrency is a setting of the whole process, so the old value is kept and put back for
    // the tests that follow.
    const int threads = vips_concurrency_get();
    vips_concurrency_set(8);
    // Slows each recorded call to a millisecond, so that the workers overlap and the check for
    // more than one filter at a time does not depend on luck.
    script().callMicroseconds = 1000;
    ImagePtr in = filled(512, 512, 3, VIPS_INTERPRETATION_RGB);
    ImagePtr second = filled(512, 512, 3, VIPS_INTERPRETATION_RGB);
    {
        OwnedImage out;
        ASSERT_EQ(special(in.get(), second.get(), out), 0);
        EXPECT_EQ(samplesOf<uint8_t>(out).size(), size_t(512 * 512 * 3));
    }
    vips_concurrency_set(threads);
    EXPECT_EQ(record().prepareSpecialCalls.load(), 1);
    EXPECT_GT(record().filtering.most(), 1);
}

// Preparation is put off until the first pixels are asked for, so the build succeeds and the
// failure shows in the regions.
TEST_F(ColorOpsTest, SpecialColourFailedPreparationFailsEveryStart)
{
    script().prepareResult = -1;
    ImagePtr in = filled(8, 8, 3, VIPS_INTERPRETATION_RGB);
    OwnedImage out;
    ASSERT_EQ(special(in.get(), in.get(), out), 0);
    // Each new region starts a sequence of its own. The second has to fail as well, from the
    // remembered result: the preparation count stays at 1 and no filter runs.
    for (int i = 0; i < 2; ++i) {
        VipsRegion* region = vips_region_new(out);
        const VipsRect r{0, 0, 8, 8};
        EXPECT_NE(vips_region_prepare(region, &r), 0);
        g_object_unref(region);
    }
    // The message is not under test, but it must not stay in the buffer for a later test.
    takeError();
    EXPECT_EQ(record().prepareSpecialCalls.load(), 1);
    EXPECT_EQ(record().filterCalls.load(), 0);
}

// Both faults are met only while a region is made, so the build returns 0 and the error comes from
// vips_region_prepare.
TEST_F(ColorOpsTest, SpecialColourExRegionFailures)
{
    void* composition = fakeSpecial();
    ImagePtr in = filled(16, 16, 3, VIPS_INTERPRETATION_RGB);
    ImagePtr small = filled(8, 8, 3, VIPS_INTERPRETATION_RGB);
    struct Case { const char* name; VipsImage* second; int filterResult; const char* text; };
    const Case cases[] = {
        {"filter fails", in.get(), 3, "qor_colorspecialex: filter result error\n"},
        {"second source smaller than the region", small.get(), 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for each case, so the second runs with a filter that succeeds and can fail only
        // by the size of its source.
        script().filterResult = c.filterResult;
        OwnedImage out;
        ASSERT_EQ(qor_colorspecialex(in.get(), c.second, nullptr, out, composition, nullptr,
                                     nullptr),
                  0);
        VipsRegion* region = vips_region_new(out);
        // Asks for all 16 x 16 pixels, of which the small source has just 8 x 8.
        const VipsRect r{0, 0, 16, 16};
        EXPECT_NE(vips_region_prepare(region, &r), 0);
        g_object_unref(region);
        const std::string text = takeError();
        if (c.text)
            EXPECT_NE(text.find(c.text), std::string::npos) << text;
    }
    // The composition belongs to the caller: the operation has neither set it up nor ended it, and
    // the test deletes it itself.
    EXPECT_TRUE(record().calls.empty());
    fakeDelete(composition);
}
