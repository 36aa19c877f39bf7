// ProbeColourKindsTest.cpp (qorRipEngine tests)
// The coloration and colour-special transforms read from outside: settings words, refusals,
// depths and spaces of the output, nested lists on the colour bands, profiles of the source,
// and Lab output checked against a plain lcms2 conversion.

#include "NRipColorationExTransform.h"
#include "NRipColorspecialExTransform.h"

#include "TransformKindsTestSupport.h"

#include "NRColorations.h"
#include "QorColorLibrary.h"
#include "qorCMM.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <vips/vips.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace
{

// One coloration: design channel 0 inks a red ramp over white, with the given profile line.
std::string colorations(const std::string& profileInfo, const std::string& extra = "")
{
    return "<Colorations Name=\"Design\"><Coloration Name=\"Red\"" + extra + ">"
           "<ColorationItem ChannelNo=\"0\" ChannelName=\"A\" Method=\"Multiply\">"
           "<Gradient Space=\"RGB\" UseProfile=\"Y\">255,0,0@0;255,255,255@255</Gradient>"
           "</ColorationItem>" + profileInfo + "</Coloration></Colorations>";
}

const char kRGBProfile[] = "<ProfileInfo Alias=\"@sRGB\" Space=\"RGB\" Intent=\"Relative\"/>";
const char kLabProfile[] = "<ProfileInfo Alias=\"@CIELAB\" Space=\"LAB\" Intent=\"Relative\"/>";

const std::vector<uint8_t> kProbeDesign = {0, 64, 128, 255, 255, 192, 32, 0};

// sRGB red in Lab (D50, relative colorimetric), as lcms2 computes it.
cmsCIELab labOfSRGB(uint8_t r, uint8_t g, uint8_t b)
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGB_8, lab, TYPE_Lab_DBL,
                                         INTENT_RELATIVE_COLORIMETRIC, 0);
    const uint8_t in[3] = {r, g, b};
    cmsCIELab out{};
    cmsDoTransform(t, in, &out, 1);
    cmsDeleteTransform(t);
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
    return out;
}

// Lets a libvips image go when the test ends; QorVImage wraps it without taking it.
struct Unref
{
    VipsImage* image = nullptr;
    ~Unref()
    {
        if (image)
            g_object_unref(image);
    }
};

// Reads the protected element name of a transform.
template <class Kind>
struct NamePeek : Kind
{
    static std::string of(Kind& t)
    {
        // A member pointer reaches the field without pretending the object is a NamePeek.
        auto field = &NamePeek::elementName;
        return t.*field;
    }
};

} // namespace

class ProbeColourKinds : public TransformTest
{
protected:
    void SetUp() override
    {
        TransformTest::SetUp();
        qor_colorLibrary_install();
        scene.writeFile("rgb.xcm", colorations(kRGBProfile));
        scene.writeFile("lab.xcm", colorations(kLabProfile));
        scene.writeFile("copy.xcm",
                        colorations(kRGBProfile, " CopySource=\"Y\" UseSourceProfile=\"Y\""));
        scene.writeFile("nested.xcm",
                        colorations(std::string(kRGBProfile) +
                                    "<Transformations><Invert/></Transformations>"));
        scene.writeFile("cropping.xcm",
                        colorations(std::string(kRGBProfile) +
                                    "<Transformations><Crop left=\"0\" top=\"0\" "
                                    "width=\"100px\" height=\"1px\"/></Transformations>"));
        // An sRGB profile written by lcms2, locked in the module's cache: its bytes are not the
        // built-in's, so its checksum tells the two apart.
        writeSRGBProfile(scene.path("own-srgb.icc"));
        scene.adopt("own-srgb.icc");
        ownProfile = qorCMM_LoadProfileFromFile(scene.path("own-srgb.icc").c_str());
        ASSERT_NE(ownProfile, nullptr);
        qorCMM_LockProfile(ownProfile, 1);
        ownChecksum = qorCMM_ChecksumProfile(ownProfile);

        const std::vector<uint8_t> rgb(4 * 2 * 3, 100);
        QorVImage tagged = typedImage(rgb, 4, 2, 3, VIPS_INTERPRETATION_sRGB);
        vips_image_set_int(tagged.image(), "qor-icc-checksum", int(ownChecksum));
        scene.saveImage("tagged.v", tagged);
        const std::vector<uint8_t> lab(4 * 2 * 3, 50);
        scene.saveImage("lab.v", typedImage(lab, 4, 2, 3, VIPS_INTERPRETATION_LAB));
        scene.saveImage("cmyk.v", typedImage(std::vector<uint8_t>(4 * 2 * 4, 200), 4, 2, 4,
                                             VIPS_INTERPRETATION_CMYK));
        QorVImage unknownSum = typedImage(rgb, 4, 2, 3, VIPS_INTERPRETATION_sRGB);
        vips_image_set_int(unknownSum.image(), "qor-icc-checksum", 0x0badf00d);
        scene.saveImage("unknown-sum.v", unknownSum);
        scene.start({{12, "rgb.xcm"}, {20, "lab.xcm"}, {21, "copy.xcm"}, {22, "tagged.v"},
                     {23, "lab.v"}, {24, "nested.xcm"}, {25, "cmyk.v"}, {26, "unknown-sum.v"},
                     {27, "cropping.xcm"}});
    }
    void TearDown() override
    {
        qorCMM_CloseProfile(&ownProfile);
        TransformTest::TearDown();
    }

    std::unique_ptr<NRipColorationExTransform> coloration(const std::string& attributes)
    {
        return scene.add<NRipColorationExTransform>("<Coloration " + attributes + "/>");
    }
    static QorVImage design() { return typedImage(kProbeDesign, 4, 2, 1, VIPS_INTERPRETATION_B_W); }
    // Under the source-copy rule the coloration takes the design's own pixels: the images of
    // sources 22 and 23.
    static QorVImage rgbDesign()
    {
        return typedImage(std::vector<uint8_t>(4 * 2 * 3, 100), 4, 2, 3,
                          VIPS_INTERPRETATION_sRGB);
    }
    static QorVImage labDesign()
    {
        return typedImage(std::vector<uint8_t>(4 * 2 * 3, 50), 4, 2, 3, VIPS_INTERPRETATION_LAB);
    }
    void useSource(const char* id)
    {
        scene.object.SetAttributeForKey("SourceID", id, 0);
        scene.object.SetAttributeForKey("SourceID", id, 1);
    }

    KindScene scene;
    void* ownProfile = nullptr;
    uint32_t ownChecksum = 0;
};

// ---- colour special ---------------------------------------------------------------------

TEST_F(ProbeColourKinds, ColourSpecialIsMadeByNameAndPassesAnyImageUnrefactored)
{
    std::unique_ptr<NRipColorspecialExTransform> made(
        dynamic_cast<NRipColorspecialExTransform*>(NRipColorspecialExTransform::CreateObject()));
    ASSERT_TRUE(made);
    EXPECT_EQ(NamePeek<NRipColorspecialExTransform>::of(*made), "Colorspecial");
    EXPECT_EQ(std::string(made->GetRuntimeClass()->name), "NRipColorspecialExTransform");
    EXPECT_EQ(made->GetRuntimeClass(), NRipColorspecialExTransform::GetThisClass());

    const NRipColorspecialExTransformException e("x");
    EXPECT_STREQ(e.name(), "ColorSpecial transformation error");
    EXPECT_EQ(e.code(), 1500);

    // Never refactored, no parent: the link reads nothing and still hands the image on.
    QorVImage lab = typedImage(std::vector<uint8_t>(2 * 2 * 3, 90), 2, 2, 3,
                               VIPS_INTERPRETATION_LAB);
    Unref coded;
    ASSERT_EQ(vips_Lab2LabQ(lab.image(), &coded.image, nullptr), 0);
    QorVImage labq(coded.image);
    const std::vector<uint8_t> map(128, 0x5a);
    vips_image_set_blob_copy(labq.image(), "photoshop-channel-map", map.data(), map.size());
    QorVImage out;
    ASSERT_EQ(made->Link(labq, out), 0);
    EXPECT_EQ(int(out.Coding()), int(VIPS_CODING_LABQ));
    EXPECT_EQ(out.Bands(), 4);
    EXPECT_EQ(samplesOf<uint8_t>(out), samplesOf<uint8_t>(labq));
    const void* blob = nullptr;
    size_t length = 0;
    ASSERT_EQ(vips_image_get_blob(out.image(), "photoshop-channel-map", &blob, &length), 0);
    EXPECT_EQ(length, 128u);

    // The one-argument link gives a copy of its input as well.
    EXPECT_EQ(samplesOf<uint8_t>(made->Link(labq)), samplesOf<uint8_t>(labq));
    // Nothing to hand on: the link says so.
    QorVImage none;
    EXPECT_EQ(made->Link(QorVImage(), none), 1);
}

// ---- coloration: settings ---------------------------------------------------------------

TEST_F(ProbeColourKinds, EnableWordsOfTheRefactor)
{
    // The refactor's own false list: "no", "false", "off", "disabled", "0", "N", any case.
    // Any other word, "disable" among them, lets the coloration be chosen.
    struct Case { const char* word; bool prepared; };
    const Case cases[] = {
        {"no", false}, {"FALSE", false}, {"Off", false}, {"DISABLED", false}, {"0", false},
        {"N", false}, {"n", false},
        {"yes", true}, {"ON", true}, {"1", true}, {"enabled", true}, {"disable", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        auto t = coloration(std::string("coloID=\"12\" index=\"0\" enable=\"") + c.word + "\"");
        ASSERT_TRUE(t);
        EXPECT_EQ(scene.refactored, 0);
        EXPECT_EQ(t->Coloration() != nullptr, c.prepared);
        EXPECT_EQ(bool(t->Filter()), c.prepared);
    }
    // A disabled transform asks for no source, so even an unknown one is not reported.
    auto off = coloration("coloID=\"99\" index=\"0\" enable=\"no\"");
    ASSERT_TRUE(off);
    EXPECT_EQ(scene.refactored, 0);
}

TEST_F(ProbeColourKinds, ValidationRowsRefuseOutOfRangeSettingsAtLoad)
{
    struct Case { const char* attributes; bool loads; };
    const Case cases[] = {
        {"coloID=\"0\" index=\"0\"", true},
        {"coloID=\"999999\" index=\"999\"", true},
        {"coloID=\"1000000\" index=\"0\"", false},
        {"coloID=\"12\" index=\"1000\"", false},
        {"coloID=\"12\" index=\"-1\"", false},
        {"coloID=\"abc\" index=\"0\"", false},
        {"coloID=\"12\" index=\"0\" enable=\"perhaps\"", false},
        // Both rows carry the required bit (0x40).
        {"index=\"0\"", false},
        {"coloID=\"12\"", false},
        // A variable reference is not checked at load.
        {"coloID=\"${colo}\" index=\"0\"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        std::unique_ptr<NXML> xml(makeXML(std::string("<Coloration ") + c.attributes + "/>"));
        NRipColorationExTransform t;
        EXPECT_EQ(t.SetData(xml.get()) == 0, c.loads);
        EXPECT_EQ(handler.reports.empty(), c.loads);
        handler.reports.clear();
    }
}

TEST_F(ProbeColourKinds, RefactorRefusalsAndItsRunOnce)
{
    // An index past the source's colorations names itself and the source.
    auto past = coloration("coloID=\"12\" index=\"1\"");
    ASSERT_TRUE(past);
    EXPECT_EQ(scene.refactored, -1);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0],
              "Coloration transformation error: Coloration index 1 not found from sourceID 12");
    handler.reports.clear();
    QorVImage out;
    EXPECT_EQ(past->Link(design(), out), 1);
    EXPECT_TRUE(handler.reports.empty());

    // The refactor runs once per working copy: a second call keeps the prepared filter.
    auto t = coloration("coloID=\"12\" index=\"0\"");
    ASSERT_EQ(scene.refactored, 0);
    const QorColorFilterPtr first = t->Filter();
    ASSERT_TRUE(first);
    EXPECT_EQ(t->Refactor(0, nullptr), 0);
    EXPECT_EQ(t->Filter(), first);

    // A copy takes the element only; it has no coloration until its own refactor.
    NRipColorationExTransform copy;
    copy.Clone(*t);
    EXPECT_EQ(copy.Coloration(), nullptr);
    EXPECT_FALSE(copy.Filter());
    EXPECT_EQ(copy.Space(), -1);
    EXPECT_EQ(copy.Depth(), 16);
    QorVImage copied;
    EXPECT_EQ(copy.Link(design(), copied), 1);
    // Assigning a transform to itself changes nothing.
    *t = *t;
    EXPECT_EQ(t->Filter(), first);
}

TEST_F(ProbeColourKinds, NeverRefactoredLinksGiveOneAndReportNothing)
{
    std::unique_ptr<NXML> xml(makeXML("<Coloration coloID=\"12\" index=\"0\"/>"));
    NRipColorationExTransform t;
    ASSERT_EQ(t.SetData(xml.get()), 0);
    t.SetParent(&scene.manager);
    QorVImage out;
    EXPECT_EQ(t.Link(design(), out), 1);
    EXPECT_FALSE(out.isValid());
    EXPECT_TRUE(handler.reports.empty());
}

// ---- coloration: output -----------------------------------------------------------------

TEST_F(ProbeColourKinds, RampOutputAtBothDepthsAgrees)
{
    // 8 bits: sample 0 is the ramp's red, 255 white; the red band stays full all along and
    // green and blue rise with the sample. 16 bits is the same picture on 0..65535.
    scene.job->SetFlags(0x200000);
    auto t8 = coloration("coloID=\"12\" index=\"0\"");
    ASSERT_EQ(scene.refactored, 0);
    scene.job->SetFlags(0);
    auto t16 = coloration("coloID=\"12\" index=\"0\"");
    ASSERT_EQ(scene.refactored, 0);
    QorVImage out8, out16;
    ASSERT_EQ(t8->Link(design(), out8), 0);
    ASSERT_EQ(t16->Link(design(), out16), 0);
    EXPECT_EQ(out8.Type(), int(VIPS_INTERPRETATION_RGB));
    EXPECT_EQ(out16.Type(), int(VIPS_INTERPRETATION_RGB));
    const std::vector<uint8_t> a = samplesOf<uint8_t>(out8);
    const std::vector<uint16_t> b = samplesOf<uint16_t>(out16);
    ASSERT_EQ(a.size(), kProbeDesign.size() * 3);
    ASSERT_EQ(b.size(), kProbeDesign.size() * 3);
    for (size_t i = 0; i < kProbeDesign.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "sample " << int(kProbeDesign[i]));
        EXPECT_EQ(a[3 * i], 255);
        EXPECT_EQ(a[3 * i + 1], a[3 * i + 2]);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(b[3 * i + k] / 257.0, a[3 * i + k], 1.0);
    }
    // Green rises with the design's sample.
    EXPECT_LT(a[1], a[3 * 6 + 1]);              // 0 < 32
    EXPECT_LT(a[3 * 6 + 1], a[3 * 1 + 1]);      // 32 < 64
    EXPECT_LT(a[3 * 1 + 1], a[3 * 2 + 1]);      // 64 < 128
    EXPECT_LT(a[3 * 2 + 1], a[3 * 5 + 1]);      // 128 < 192
    EXPECT_LT(a[3 * 5 + 1], a[3 * 3 + 1]);      // 192 < 255
}

TEST_F(ProbeColourKinds, LabColorationIsLabQAtEightBitsAndLabSAtSixteen)
{
    const cmsCIELab red = labOfSRGB(255, 0, 0);
    struct Case { unsigned long flags; VipsCoding coding; VipsBandFormat format; int bands; };
    const Case cases[] = {
        {0x200000, VIPS_CODING_LABQ, VIPS_FORMAT_UCHAR, 4},
        {0, VIPS_CODING_NONE, VIPS_FORMAT_SHORT, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        scene.job->SetFlags(c.flags);
        auto t = coloration("coloID=\"20\" index=\"0\"");
        ASSERT_EQ(scene.refactored, 0);
        EXPECT_EQ(t->Space(), 3);
        QorVImage out;
        ASSERT_EQ(t->Link(design(), out), 0);
        EXPECT_EQ(int(out.Coding()), int(c.coding));
        EXPECT_EQ(int(out.BandFmt()), int(c.format));
        EXPECT_EQ(out.Bands(), c.bands);
        if (c.coding == VIPS_CODING_NONE)
            EXPECT_EQ(int(out.Type()), int(VIPS_INTERPRETATION_LABS));
        ASSERT_NE(t->Profile(), nullptr);
        EXPECT_EQ(uint32_t(checksumOf(out)), qorCMM_ChecksumProfile(t->Profile()));

        // Pixel 0 (sample 0, full ink) is the ramp's red; compare with lcms2 in float Lab.
        Unref flat;
        if (c.coding == VIPS_CODING_LABQ)
            ASSERT_EQ(vips_LabQ2Lab(out.image(), &flat.image, nullptr), 0);
        else
            ASSERT_EQ(vips_LabS2Lab(out.image(), &flat.image, nullptr), 0);
        QorVImage lab(flat.image);
        std::vector<float> px(size_t(lab.Xsize()) * lab.Ysize() * 3);
        size_t size = 0;
        void* mem = vips_image_write_to_memory(lab.image(), &size);
        ASSERT_EQ(size, px.size() * sizeof(float));
        std::memcpy(px.data(), mem, size);
        g_free(mem);
        EXPECT_NEAR(px[0], red.L, 2.0);
        EXPECT_NEAR(px[1], red.a, 3.0);
        EXPECT_NEAR(px[2], red.b, 3.0);
        // Pixel 3 (sample 255, no ink) is paper white.
        EXPECT_NEAR(px[9], 100.0, 1.5);
        EXPECT_NEAR(px[10], 0.0, 1.5);
        EXPECT_NEAR(px[11], 0.0, 1.5);
    }
}

TEST_F(ProbeColourKinds, NestedListsSeeOnlyTheColourBands)
{
    // A grey design with an alpha band: the nested "Invert" turns the grey over only; the
    // result is the plain coloration of the inverted grey with the same alpha.
    scene.job->SetFlags(0x200000);
    auto plain = coloration("coloID=\"12\" index=\"0\"");
    auto nested = coloration("coloID=\"24\" index=\"0\"");
    ASSERT_EQ(scene.refactored, 0);
    std::vector<uint8_t> withAlpha, invertedWithAlpha;
    for (size_t i = 0; i < kProbeDesign.size(); ++i) {
        const uint8_t alpha = uint8_t(30 * i);
        withAlpha.insert(withAlpha.end(), {kProbeDesign[i], alpha});
        invertedWithAlpha.insert(invertedWithAlpha.end(), {uint8_t(255 - kProbeDesign[i]), alpha});
    }
    QorVImage nestedOut, reference;
    ASSERT_EQ(nested->Link(typedImage(withAlpha, 4, 2, 2, VIPS_INTERPRETATION_B_W), nestedOut),
              0);
    ASSERT_EQ(plain->Link(typedImage(invertedWithAlpha, 4, 2, 2, VIPS_INTERPRETATION_B_W),
                          reference),
              0);
    EXPECT_EQ(nestedOut.Bands(), reference.Bands());
    EXPECT_EQ(samplesOf<uint8_t>(nestedOut), samplesOf<uint8_t>(reference));

    // A nested list that cannot run on the design (a crop wider than it) fails the link: no
    // image.
    auto cropping = coloration("coloID=\"27\" index=\"0\"");
    ASSERT_EQ(scene.refactored, 0);
    ASSERT_NE(cropping->Nested().GetTransformationManager(1), nullptr);
    QorVImage failed;
    EXPECT_EQ(cropping->Link(design(), failed), 1);
    EXPECT_FALSE(failed.isValid());
    handler.reports.clear();
    vips_error_clear();
}

// ---- coloration: source-copy rule ---------------------------------------------------------

TEST_F(ProbeColourKinds, SourceCopyTakesTheDesignsCachedProfileOrNoneForLab)
{
    // An sRGB design carrying the checksum of a cached profile: that profile becomes the
    // coloration's and the transform's, and the output carries its checksum.
    useSource("22");
    auto rgb = coloration("coloID=\"21\" index=\"0\"");
    ASSERT_TRUE(rgb);
    ASSERT_EQ(scene.refactored, 0);
    EXPECT_EQ(rgb->Space(), 1);
    ASSERT_NE(rgb->Profile(), nullptr);
    EXPECT_EQ(qorCMM_ChecksumProfile(rgb->Profile()), ownChecksum);
    QorVImage out;
    ASSERT_EQ(rgb->Link(rgbDesign(), out), 0);
    EXPECT_EQ(uint32_t(checksumOf(out)), ownChecksum);
    const std::vector<uint16_t> first = samplesOf<uint16_t>(out);

    // A Lab design without checksum: Lab output, no profile of the transform's own, so the
    // output carries no checksum.
    useSource("23");
    auto lab = coloration("coloID=\"21\" index=\"0\"");
    ASSERT_TRUE(lab);
    ASSERT_EQ(scene.refactored, 0);
    EXPECT_EQ(lab->Space(), 3);
    EXPECT_EQ(lab->Profile(), nullptr);
    QorVImage labOut;
    ASSERT_EQ(lab->Link(labDesign(), labOut), 0);
    EXPECT_EQ(checksumOf(labOut), 0);
    EXPECT_EQ(samplesOf<uint16_t>(labOut).size(), 4u * 2u * 3u);

    // The earlier image is still read after its transform went.
    rgb.reset();
    EXPECT_EQ(samplesOf<uint16_t>(out), first);
}

TEST_F(ProbeColourKinds, AFilterReplacedInTheCacheStaysWithTheImagesThatReadIt)
{
    // The first transform's image is built over the filter of the coloration as loaded; the
    // second, by the source-copy rule, gives the coloration another profile, so the cache
    // makes a new filter for the index. The first image, read afterwards, is unchanged.
    scene.job->SetFlags(0x200000);
    useSource("23");
    auto before = coloration("coloID=\"21\" index=\"0\"");
    ASSERT_EQ(scene.refactored, 0);
    QorVImage early;
    ASSERT_EQ(before->Link(labDesign(), early), 0);
    QorVImage reference;
    ASSERT_EQ(before->Link(labDesign(), reference), 0);
    const std::vector<uint8_t> expected = samplesOf<uint8_t>(reference);

    useSource("22");
    auto after = coloration("coloID=\"21\" index=\"0\"");
    ASSERT_EQ(scene.refactored, 0);
    EXPECT_NE(after->Filter(), before->Filter());
    before.reset();
    EXPECT_EQ(samplesOf<uint8_t>(early), expected);
    QorVImage late;
    ASSERT_EQ(after->Link(rgbDesign(), late), 0);
    EXPECT_EQ(samplesOf<uint8_t>(late).size(), 4u * 2u * 3u);
}

TEST_F(ProbeColourKinds, SourceCopyFindsTheDesignAndItsProfileOrSaysWhich)
{
    qorCMMProfile euroscale = qorCMM_LoadProfileFromFile("@EuroscaleCoated");
    ASSERT_NE(euroscale, nullptr);
    const uint32_t euroscaleSum = qorCMM_ChecksumProfile(euroscale);
    qorCMM_CloseProfile(&euroscale);

    struct Case { const char* sourceID; int result; int space; const char* report; };
    const Case cases[] = {
        // A CMYK design without checksum takes the CMYK working profile.
        {"25", 0, 4, ""},
        {"77", -1, 0,
         "Coloration transformation error: Coloration index 0 from sourceID 21 returns "
         "original image error"},
        // A checksum that no cached profile has.
        {"26", -1, 0,
         "Coloration transformation error: Coloration index 0 from sourceID 21 returns "
         "original profile error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sourceID);
        useSource(c.sourceID);
        auto t = coloration("coloID=\"21\" index=\"0\"");
        ASSERT_TRUE(t);
        EXPECT_EQ(scene.refactored, c.result);
        if (c.result == 0) {
            EXPECT_EQ(t->Space(), c.space);
            ASSERT_NE(t->Profile(), nullptr);
            EXPECT_EQ(qorCMM_ChecksumProfile(t->Profile()), euroscaleSum);
            QorVImage out;
            ASSERT_EQ(t->Link(typedImage(std::vector<uint8_t>(4 * 2 * 4, 200), 4, 2, 4,
                                         VIPS_INTERPRETATION_CMYK),
                              out),
                      0);
            EXPECT_EQ(out.Bands(), 4);
            EXPECT_EQ(out.Type(), int(VIPS_INTERPRETATION_CMYK));
            EXPECT_EQ(uint32_t(checksumOf(out)), euroscaleSum);
            EXPECT_EQ(samplesOf<uint16_t>(out).size(), 4u * 2u * 4u);
        }
        if (*c.report) {
            ASSERT_EQ(handler.reports.size(), 1u);
            EXPECT_EQ(handler.reports[0], c.report);
        }
        else {
            EXPECT_TRUE(handler.reports.empty());
        }
        handler.reports.clear();
    }
}

TEST_F(ProbeColourKinds, ListsMakeBothKindsByNameAndSkipADisabledColoration)
{
    struct Case { const char* enable; bool recoloured; };
    for (const Case& c : {Case{"yes", true}, Case{"OFF", false}}) {
        SCOPED_TRACE(c.enable);
        std::unique_ptr<NXML> xml(makeXML(
            std::string("<Transformations><Coloration coloID=\"12\" index=\"0\" enable=\"") +
            c.enable + "\"/><Colorspecial index=\"5000\"/></Transformations>"));
        NRipTransformManager manager;
        manager.SetParent(&scene.object);
        ASSERT_EQ(manager.SetData(xml.get()), 0);
        NRipTransformManager::List* list = manager.GetTransformationsPtr();
        ASSERT_EQ(list->size(), 2u);
        EXPECT_EQ(std::string((*list)[0]->GetRuntimeClass()->name), "NRipColorationExTransform");
        EXPECT_EQ(std::string((*list)[1]->GetRuntimeClass()->name),
                  "NRipColorspecialExTransform");
        for (NRipTransform* t : *list)
            EXPECT_EQ(t->Refactor(0, nullptr), 0);
        QorVImage out;
        ASSERT_EQ(manager.Apply(design(), out, nullptr), 0);
        if (c.recoloured) {
            EXPECT_EQ(out.Bands(), 3);
            EXPECT_EQ(int(out.BandFmt()), int(VIPS_FORMAT_USHORT));
        }
        else {
            EXPECT_EQ(out.Bands(), 1);
            EXPECT_EQ(samplesOf<uint8_t>(out), kProbeDesign);
        }
    }
}

TEST_F(ProbeColourKinds, OwnersThatAreNoObjectFailSilentlyAndARefactorAgainStartsOver)
{
    // A manager owned by the job (no placed object) or by nothing: -1, nothing reported.
    for (bool owned : {true, false}) {
        SCOPED_TRACE(owned);
        NRipTransformManager manager;
        if (owned)
            manager.SetParent(scene.job.get());
        std::unique_ptr<NXML> xml(makeXML("<Coloration coloID=\"12\" index=\"0\"/>"));
        NRipColorationExTransform t;
        ASSERT_EQ(t.SetData(xml.get()), 0);
        t.SetParent(&manager);
        EXPECT_EQ(t.Refactor(0, nullptr), -1);
        EXPECT_EQ(t.Coloration(), nullptr);
        QorVImage out;
        EXPECT_EQ(t.Link(design(), out), 1);
        EXPECT_TRUE(handler.reports.empty());
    }

    // After Unrefactor the next refactor prepares everything again, from a new working copy.
    scene.job->SetFlags(0x200000);
    auto t = coloration("coloID=\"12\" index=\"0\"");
    ASSERT_EQ(scene.refactored, 0);
    QorVImage first;
    ASSERT_EQ(t->Link(design(), first), 0);
    const std::vector<uint8_t> expected = samplesOf<uint8_t>(first);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        t->Unrefactor(0);
        scene.job->SetFlags(round == 1 ? 0 : 0x200000);
        ASSERT_EQ(t->Refactor(0, nullptr), 0);
        EXPECT_EQ(t->Depth(), round == 1 ? 16 : 8);
        ASSERT_NE(t->Profile(), nullptr);
        QorVImage again;
        ASSERT_EQ(t->Link(design(), again), 0);
        if (round != 1)
            EXPECT_EQ(samplesOf<uint8_t>(again), expected);
    }
    // The first image outlives every refactor since.
    EXPECT_EQ(samplesOf<uint8_t>(first), expected);
}

TEST_F(ProbeColourKinds, ALibvipsFailureInTheLinkIsReportedWithCode120)
{
    struct CodeHandler : NErrorHandler
    {
        using NErrorHandler::exception;
        void exception(const NException& e) override { codes.push_back(e.code()); }
        std::vector<int> codes;
    } codes;
    auto t = coloration("coloID=\"12\" index=\"0\"");
    ASSERT_EQ(scene.refactored, 0);
    NErrorHandler* previous = NErrorHandler::set(&codes);
    QorVImage out;
    const int linked = t->Link(QorVImage(), out);
    NErrorHandler::set(previous);
    EXPECT_EQ(linked, 1);
    EXPECT_FALSE(out.isValid());
    EXPECT_EQ(codes.codes, std::vector<int>{120});
    vips_error_clear();
}
