// NRipVantelCMMTransformTest.cpp (qorRipEngine tests)
// Against a fake workflow engine defined here in place of the weak engine functions: two
// output channels, the first the input's first channel, the second 7.

#include "NRipVantelCMMTransform.h"

#include "TransformKindsTestSupport.h"

#include <cstdint>
#include <memory>
#include <string>

namespace
{

// Settings path from the latest vntCreateTransform call. No test resets it, so a test must make
// the engine run before reading it.
std::string gSettingsSeen;

} // namespace

extern "C" {

// The handle is a heap int that the other fakes never look into; vntCloseTransform must delete it
// as the same type.
void* vntCreateTransform(const char* settings, const char*)
{
    // Copied, so the text can be compared after the caller's buffer is gone. The pointer must not
    // be null.
    gSettingsSeen = settings;
    return new int(0);
}

int vntGetInChannels(void*)
{
    return 3;
}

int vntGetOutChannels(void*)
{
    return 2;
}

int vntGetOutBPC(void*)
{
    return 8;
}

int vntGetInBPC(void*)
{
    return 8;
}

// Rows are found by their byte sizes, so padding at a row's end is not taken for pixels. Two bytes
// go out per pixel, which has to agree with the two 8-bit channels reported above.
int vntConvertColors(void*, const void* input, void* output, int pixels, int rows,
                     int inputRowBytes, int outputRowBytes)
{
    // Bytes per input pixel, taken from the row so that RGB and CMYK rows both work: 12 bytes over
    // 4 pixels give 3, 16 give 4. The division drops padding smaller than the pixel count; pixels
    // must not be 0.
    const int stride = inputRowBytes / pixels;
    for (int r = 0; r < rows; ++r) {
        const auto* in = static_cast<const uint8_t*>(input) + size_t(r) * inputRowBytes;
        auto* out = static_cast<uint8_t*>(output) + size_t(r) * outputRowBytes;
        for (int i = 0; i < pixels; ++i) {
            out[i * 2] = in[i * stride];
            out[i * 2 + 1] = 7;
        }
    }
    return 0;
}

void vntCloseTransform(void** transform)
{
    delete static_cast<int*>(*transform);
    *transform = nullptr;
}

} // extern "C"

// SetUp writes the files and registers two of them as sources 1 and 2; vantel() then loads a
// transform that names them by path, while the refactor test reaches them by identifier.
class NRipVantelCMMTransformTest : public TransformTest
{
protected:
    void SetUp() override
    {
        TransformTest::SetUp();
        scene.writeFile("settings.xml", "<Workflow/>");
        scene.writeFile("vars.xml", "<Variables/>");
        // The é is the UTF-8 pair C3 A9. The escape ends there only because g is no hexadecimal
        // digit; a following a to f would be swallowed.
        scene.writeFile("r\xC3\xA9glage.xml", "<Workflow/>");
        // Identifier 9 must stay unused, since RefactorResolvesIdentifiers expects it to fail.
        scene.start({{1, "settings.xml"}, {2, "vars.xml"}});
    }

    std::unique_ptr<NRipVantelCMMTransform> vantel(const std::string& settings = "settings.xml")
    {
        return scene.add<NRipVantelCMMTransform>("<VantelCMM VantelCMMSettings=\"" +
                                                 scene.path(settings) +
                                                 "\" VantelCMMVariables=\"" +
                                                 scene.path("vars.xml") + "\"/>");
    }

    KindScene scene;
};

TEST_F(NRipVantelCMMTransformTest, ColourBandsGoThroughTheEngineAndTheRestIsKept)
{
    struct Case
    {
        VipsInterpretation type;
        int bands;
        int outBands;
        int kept;    // bands kept behind the engine's two
    };
    // A colour input gives the engine's 2 bands plus the ones beyond its own colours: sRGB with 5
    // bands keeps 5 - 3 = 2 and leaves with 4. Multiband keeps all 5.
    const Case cases[] = {
        {VIPS_INTERPRETATION_sRGB, 3, 2, 0},
        {VIPS_INTERPRETATION_sRGB, 5, 4, 2},
        {VIPS_INTERPRETATION_CMYK, 4, 2, 0},
        {VIPS_INTERPRETATION_CMYK, 6, 4, 2},
        {VIPS_INTERPRETATION_MULTIBAND, 5, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.bands);
        // Values run from 10 to at most 33 (24 samples for six bands), so none repeats and a
        // misplaced band shows.
        std::vector<uint8_t> samples(size_t(4) * c.bands);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<uint8_t>(10 + i);
        const QorVImage in = typedImage(samples, 4, 1, c.bands, c.type);
        auto t = vantel();
        ASSERT_TRUE(t);
        QorVImage out;
        ASSERT_EQ(t->Link(in, out), 0);
        ASSERT_EQ(out.Bands(), c.outBands);
        const std::vector<uint8_t> got = samplesOf<uint8_t>(out);
        // Kept bands are counted from the end of each pixel. For sRGB with 5 bands, p = 1 and k =
        // 0 compare got[6] with samples[8].
        for (int p = 0; p < 4; ++p)
            for (int k = 0; k < c.kept; ++k)
                EXPECT_EQ(got[size_t(p * c.outBands + c.outBands - c.kept + k)],
                          samples[size_t(p * c.bands + c.bands - c.kept + k)]);
        // The operation gives the engine's inks back inverted.
        if (c.type != VIPS_INTERPRETATION_MULTIBAND)
            EXPECT_EQ(got[1], 255 - 7);
    }
}

TEST_F(NRipVantelCMMTransformTest, LabIsRefused)
{
    auto t = vantel();
    QorVImage out;
    EXPECT_EQ(t->Link(typedImage(std::vector<uint8_t>(3, 50), 1, 1, 3, VIPS_INTERPRETATION_LAB),
                      out),
              1);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0], "VantelCMM transformation error: Invalid space");
    handler.reports.clear();
}

TEST_F(NRipVantelCMMTransformTest, PathsReachTheEngineAsMacRoman)
{
    auto t = vantel("r\xC3\xA9glage.xml");
    ASSERT_TRUE(t);
    QorVImage out;
    ASSERT_EQ(t->Link(typedImage(std::vector<uint8_t>(3, 50), 1, 1, 3, VIPS_INTERPRETATION_sRGB),
                      out),
              0);
    // libvips computes pixels on demand, so reading them makes sure the operation has run before
    // the path is checked.
    pixelsOf(out);
    EXPECT_EQ(gSettingsSeen, scene.path("r\x8Eglage.xml"));
}

TEST_F(NRipVantelCMMTransformTest, RefactorResolvesIdentifiers)
{
    // The element loads only with both paths; a variable leaves them to the refactor.
    struct Case { std::string element; int result; const char* report; };
    const Case cases[] = {
        {"<VantelCMM VantelCMMSettings=\"${s}\" VantelCMMVariables=\"${v}\"/>", 0, nullptr},
    };
    for (const Case& c : cases) {
        auto t = scene.add<NRipVantelCMMTransform>(c.element);
        ASSERT_TRUE(t);
        EXPECT_EQ(scene.refactored, c.result);
    }
    // With the attributes gone from the working copy, the identifiers answer.
    auto t = vantel();
    struct Ids { const char* settingsId; const char* variablesId; const char* report; };
    // A null identifier leaves its attribute out of the element; a null report marks the row that
    // must resolve.
    const Ids ids[] = {
        {"1", "2", nullptr},
        {nullptr, "2", "VantelCMM transformation error: Empty settings file"},
        {"1", nullptr, "VantelCMM transformation error: Empty variables file"},
        {"9", "2", "VantelCMM transformation error: Invalid ID 9"},
    };
    for (const Ids& i : ids) {
        SCOPED_TRACE(i.report ? i.report : "resolved");
        std::string element = "<VantelCMM";
        if (i.settingsId)
            element += std::string(" VantelCMMSettingsID=\"") + i.settingsId + "\"";
        if (i.variablesId)
            element += std::string(" VantelCMMVariablesID=\"") + i.variablesId + "\"";
        element += "/>";
        // Loaded without validation (the validation requires the paths).
        std::unique_ptr<NXML> xml(makeXML(element));
        NRipVantelCMMTransform probe;
        probe.SetData(xml.get());
        // Drops what loading reported, so that the count below covers the refactor alone.
        handler.reports.clear();
        probe.SetParent(&scene.manager);
        const int result = probe.Refactor(0, nullptr);
        if (!i.report) {
            EXPECT_EQ(result, 0);
            NString path;
            // The refactor writes the resolved file paths back under the path attributes, where
            // they can be read like given ones.
            ASSERT_TRUE(probe.AttributeForKey("VantelCMMSettings", path, 1));
            EXPECT_EQ(path.Data(4), scene.path("settings.xml"));
            ASSERT_TRUE(probe.AttributeForKey("VantelCMMVariables", path, 1));
            EXPECT_EQ(path.Data(4), scene.path("vars.xml"));
            continue;
        }
        EXPECT_EQ(result, -1);
        ASSERT_EQ(handler.reports.size(), 1u);
        EXPECT_EQ(handler.reports[0], i.report);
        handler.reports.clear();
    }
}
