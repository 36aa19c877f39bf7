// PdfSettingsReaderTest.cpp (qorPDF tests)
// "RenderPdfSettings" into render parameters.

#include "PdfCallbackRegistry.h"
#include "PdfSettingsReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace qorpdf;

namespace {

// Feeds small pieces of settings XML to PdfSettingsReader::Apply and checks the fields of the
// PdfRenderParams it fills. The helper wraps the given child elements in the root element and
// starts from new parameters, so nothing carries over between calls. A refused text is a non-fatal
// failure there, and the parameters still come back. The last test calls Apply directly, because
// it has to accept a false result.
PdfRenderParams read(const std::string& children)
{
    PdfRenderParams p;
    EXPECT_TRUE(PdfSettingsReader::Apply("<RenderPdfSettings>" + children +
                                         "</RenderPdfSettings>", p));
    return p;
}

int callback(int, void*, void*)
{
    return 0;
}

}  // namespace

TEST(PdfSettingsReader, BandMemoryInSixtyFourBits)
{
    struct Case { const char* text; int64_t bytes; };
    // The element counts in MiB: "2" gives 2 << 20 = 2097152 bytes. Zero, negatives and 2048
    // upwards, where the byte count reaches 2^31, give 64 MiB (0x4000000); text that is no whole
    // number gives 96 MiB (0x6000000).
    const Case cases[] = {
        {"2", 2 << 20}, {"2047", int64_t(2047) << 20}, {"0", 0x4000000}, {"-3", 0x4000000},
        {"2048", 0x4000000}, {"4096", 0x4000000}, {"1,5", 0x6000000}, {"x", 0x6000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read(std::string("<MaxBandMemory>") + c.text + "</MaxBandMemory>")
                      .maxBandMemory, c.bytes);
    }
}

TEST(PdfSettingsReader, TextSettingsCaseAndOrder)
{
    // Names match in any case, so dpi replaces DPI and the later 150.5 wins over 300. The unknown
    // CMYKX leaves the earlier gray in place.
    const PdfRenderParams p = read(
        "<DPI>300</DPI><dpi>150.5</dpi><COLORSPACE>gray</COLORSPACE><Colorspace>CMYKX</Colorspace>"
        "<antialiasing>TRUE</antialiasing><Overprint>no</Overprint><VerticalBands>yes"
        "</VerticalBands><BitsPerComponent>16</BitsPerComponent><EtcPath>/etc/kit</EtcPath>"
        "<SpotColor>1 0 0 0 (A)</SpotColor><SpotColor>0 1 0 0 (B)</SpotColor>"
        "<IgnoreEmbeddedProfiles>yes</IgnoreEmbeddedProfiles><NComponents>99</NComponents>"
        "<ShaderPPI2>100</ShaderPPI2><ShaderConvergence3>4</ShaderConvergence3>");
    EXPECT_DOUBLE_EQ(p.resolution, 150.5);
    EXPECT_EQ(p.model, kModelGray);
    EXPECT_EQ(p.components, 2);             // gray and the extra channel
    EXPECT_TRUE(p.antialiasing);
    EXPECT_FALSE(p.overprint);
    EXPECT_TRUE(p.verticalBands);
    EXPECT_EQ(p.bitsPerComponent, 16);
    EXPECT_EQ(p.etcPath, "/etc/kit");
    // Repeated SpotColor elements add up in document order, joined by a bar, instead of replacing
    // each other.
    EXPECT_EQ(p.spotText, "1 0 0 0 (A)|0 1 0 0 (B)");
    EXPECT_EQ(p.spotCount, 2);
    EXPECT_TRUE(p.blockEmbedded[3][4]);
    EXPECT_EQ(p.shadingPPI[2], 100);
    EXPECT_EQ(p.shadingConvergence[3], 0);  // type 3 has no element of its own
}

TEST(PdfSettingsReader, IccNodesReadLastToFirst)
{
    const PdfRenderParams p = read(
        "<OutputProfile>/all.icc</OutputProfile>"
        "<Vector><RGB profile=\"/first.icc\" intent=\"perceptual\" bpc=\"yes\"/>"
        "<RGB profile=\"/second.icc\" intent=\"absolute\"/><OutputProfile>/vector.icc"
        "</OutputProfile></Vector>"
        "<Image><CMYK intent=\"bogus\" ignoreEmbeddedProfile=\"true\"/><LAB profile=\"/l.icc\"/>"
        "</Image><Text><Gray bpc=\"no\"/></Text><Unknown><RGB profile=\"/x\"/></Unknown>");
    // Vector settings land in both kinds 1 and 2. Reading runs backwards, so the first RGB node is
    // applied last and its profile and intent win over the second's.
    for (int kind : {1, 2}) {
        EXPECT_EQ(p.inputProfile[kind][0], "/first.icc");
        EXPECT_EQ(p.intent[kind][0], 2);
        EXPECT_TRUE(p.blackPoint[kind][0]);
        EXPECT_EQ(p.kindOutputProfile[kind], "/vector.icc");
    }
    // Image names no output profile of its own and takes the one at the top level.
    EXPECT_EQ(p.kindOutputProfile[0], "/all.icc");
    EXPECT_EQ(p.intent[0][1], 0);
    EXPECT_TRUE(p.blockEmbedded[0][1]);
    EXPECT_EQ(p.inputProfile[0][4], "/l.icc");
    EXPECT_TRUE(p.inputProfile[3][0].empty());
}

TEST(PdfSettingsReader, ColourCallbackOnlyWhenRegistered)
{
    int user = 0;
    char text[160];
    std::snprintf(text, sizeof text, "<QorColorLib pFn=\"%p\" pData=\"%p\"/>",
                  reinterpret_cast<void*>(callback), static_cast<void*>(&user));
    // The same text is read before, during and after registration, so only the registry can
    // account for the different results.
    EXPECT_EQ(read(text).callback, nullptr);
    PdfCallbackRegistry::Add(callback, &user);
    const PdfRenderParams p = read(text);
    EXPECT_EQ(p.callback, callback);
    EXPECT_EQ(p.callbackUser, &user);
    PdfCallbackRegistry::Remove(callback, &user);
    EXPECT_EQ(read(text).callback, nullptr);
}

TEST(PdfSettingsReader, UnreadableSettingsDropTheExtraChannel)
{
    for (const char* text : {"", "garbage", "<a><b/></a>", "/dev/zero", "/nonexistent.xml",
                             "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
                             "<RenderPdfSettings><Dpi>&e;</Dpi></RenderPdfSettings>"}) {
        SCOPED_TRACE(text);
        PdfRenderParams p;
        const bool read = PdfSettingsReader::Apply(text, p);
        if (!read) {
            EXPECT_FALSE(p.extraChannel);
            EXPECT_EQ(p.components, 3);
        }
        // Whether or not the text is accepted, the resolution must stay 72, also with an external
        // entity inside Dpi.
        EXPECT_DOUBLE_EQ(p.resolution, 72);
    }
}
