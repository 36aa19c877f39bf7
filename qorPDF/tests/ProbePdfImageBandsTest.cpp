// ProbePdfImageBandsTest.cpp (qorPDF tests)
// Images turned by awkward angles, reduced or enlarged by awkward factors, of every depth and
// colour space, masked, blended, in patterns and glyphs, on turned and cropped pages: read in
// rows and in columns of 1, 3 and 64 in any order they give the page read whole, and the whole
// page gives mutool's pixels. Through the exported functions, loaded with dlopen.

#include "ProbePdfImageBandsSupport.h"

namespace imagebandprobe {
namespace {

class ProbePdfImageBands : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NE(api().handle, nullptr) << dlerror(); }
};

// Images in colour spaces of their own, apart so that the two suites run side by side.
class ProbePdfColourImageBands : public ProbePdfImageBands
{
};

const std::string kBlueSquare = "q 0 0 1 rg 20 20 100 100 re f Q ";

// ---------------------------------------------------------------------------------------------

// Reduction is along the image's own axes: 300 x 200 samples over 100 x 66.7 points at 150 dpi
// are reduced 1.44 times, whatever the angle.
TEST_F(ProbePdfImageBands, ImagesTurnedByAwkwardAnglesAndReducedByAwkwardFactors)
{
    struct Case
    {
        const char* name;
        std::string content;
        std::string object;
        Look look;
    };
    const std::string rgb = image(300, 200, "/DeviceRGB", 8, samples(300, 200, 3, 1));
    const std::string big = image(1000, 700, "/DeviceRGB", 8, samples(1000, 700, 3, 2));
    const std::string near = image(200, 134, "/DeviceRGB", 8, samples(200, 134, 3, 9));
    const std::vector<Case> cases = {
        {"turned 1, 89.9, 90.1 and 179 degrees",
         draw(60, 40, 1, 45.3, 40.2, "I5") + draw(60, 40, 89.9, 150.3, 40.2, "I5") +
             draw(60, 40, 90.1, 45.3, 110.2, "I5") + draw(60, 40, 179, 150.3, 110.2, "I5"),
         rgb, kRgb100},
        {"turned 45 degrees", kBlueSquare + draw(100, 66.7, 45, 100.3, 75.2, "I5"), rgb, kCmyk150},
        {"flipped, skewed, both",
         draw(60, 40, -45, 45.3, 40.2, "I5", 0, true) + draw(60, 40, 20, 150.3, 40.2, "I5", 30) +
             draw(60, 40, 0, 45.3, 110.2, "I5", -50, true) +
             draw(60, 40, 180, 150.3, 110.2, "I5", 0, true),
         rgb, kGray100},
        // 200 samples over 200/1.01 pixels at 100 dpi.
        {"reduced 1.01 times, turned 45", draw(142.57, 95.53, 45, 100.3, 75.2, "I5"), near,
         kRgb100},
        {"reduced 1.01 times, turned 1", draw(142.57, 95.53, 1, 100.3, 75.2, "I5"), near, kRgb100},
        {"reduced 50 times, turned 45",
         draw(14.4, 10.08, 45, 100.3, 75.2, "I5") + draw(14.4, 10.08, 45, 50.1, 40.6, "I5"), big,
         kRgb100},
        {"reduced 5 times, turned 30", draw(144, 100.8, 30, 100.3, 75.2, "I5"), big, kRgb100},
        {"reduced one way, enlarged the other, turned 30", draw(40, 130, 30, 100.3, 75.2, "I5"),
         rgb, kRgb100},
        {"enlarged, turned 45", draw(140, 100, 45, 100.3, 75.2, "I5"),
         image(23, 17, "/DeviceRGB", 8, samples(23, 17, 3, 3)), kRgb100},
        {"1 x 400 samples, turned 30", draw(3, 140, 30, 100.3, 75.2, "I5"),
         image(1, 400, "/DeviceRGB", 8, samples(1, 400, 3, 4)), kRgb100},
        {"400 x 1 samples, turned 60", draw(140, 2, 60, 100.3, 75.2, "I5"),
         image(400, 1, "/DeviceGray", 8, samples(400, 1, 1, 5)), kRgb100},
        {"1 x 1 sample, turned 45", draw(100, 66.7, 45, 100.3, 75.2, "I5"),
         image(1, 1, "/DeviceRGB", 8, std::string("\x20\xc0\x70", 3)), kCmyk150},
        {"on a page at 300 dpi, turned 45", draw(100, 66.7, 45, 100.3, 75.2, "I5"), big, kRgb300},
        {"on a page at 72 dpi, turned 10", draw(100, 66.7, 10, 100.3, 75.2, "I5"), rgb, kRgb72},
    };
    for (const Case& c : cases)
        probe(c.name, writeFile("angles.pdf", pdf(kBox, c.content, {c.object})), {c.look});
}

TEST_F(ProbePdfColourImageBands, DepthsEncodingsAndColourSpacesTurnedAndReduced)
{
    std::string palette;
    for (int i = 0; i < 256; ++i) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02X%02X%02X", (i * 17) % 256, (i * 71 + 9) % 256,
                      (255 - i * 13 + 512) % 256);
        palette += hex;
    }
    const std::string iccRgb = stream("/N 3", iccProfile(false));
    const std::string iccGray = stream("/N 1", iccProfile(true));
    const std::string jpx =
        encoded(samples(320, 240, 3, 6), 320, 240, 3, "srgb", "jp2ksave", ".jp2");
    const std::string jpg =
        encoded(samples(320, 240, 4, 7), 320, 240, 4, "cmyk", "jpegsave", ".jpg");
    ASSERT_FALSE(jpx.empty());
    ASSERT_FALSE(jpg.empty());
    struct Case
    {
        const char* name;
        std::vector<std::string> objects;
    };
    const std::vector<Case> cases = {
        {"1-bit gray", {image(320, 240, "/DeviceGray", 1, packed(320, 240, 1, 1, 1))}},
        {"2-bit gray, decode inverted",
         {image(320, 240, "/DeviceGray", 2, packed(320, 240, 1, 2, 2), "/Decode [1 0]")}},
        {"4-bit RGB", {image(320, 240, "/DeviceRGB", 4, packed(320, 240, 3, 4, 3))}},
        {"16-bit RGB", {image(320, 240, "/DeviceRGB", 16, samples(320, 240, 3, 8, 2))}},
        {"16-bit CMYK, decode halved",
         {image(200, 150, "/DeviceCMYK", 16, samples(200, 150, 4, 9, 2),
                "/Decode [0 0.5 0 1 0.5 1 0 1]")}},
        {"indexed 8-bit",
         {image(320, 240, "[/Indexed /DeviceRGB 255 <" + palette + ">]", 8,
                samples(320, 240, 1, 10))}},
        {"indexed 1-bit, decode inverted",
         {image(320, 240, "[/Indexed /DeviceRGB 1 <FF2000 0030C0>]", 1, packed(320, 240, 1, 1, 4),
                "/Decode [1 0]")}},
        {"Lab",
         {image(320, 240, "[/Lab << /WhitePoint [0.9505 1 1.089] /Range [-90 90 -90 90] >>]", 8,
                samples(320, 240, 3, 11))}},
        {"Lab, decode narrowed",
         {image(320, 240, "[/Lab << /WhitePoint [0.9505 1 1.089] >>]", 8, samples(320, 240, 3, 12),
                "/Decode [20 80 -50 50 -30 60]")}},
        {"ICC RGB", {image(320, 240, "[/ICCBased 6 0 R]", 8, samples(320, 240, 3, 13)), iccRgb}},
        {"ICC gray", {image(320, 240, "[/ICCBased 6 0 R]", 8, samples(320, 240, 1, 14)), iccGray}},
        {"JPEG 2000", {image(320, 240, "/DeviceRGB", 8, jpx, "/Filter /JPXDecode")}},
        {"JPEG CMYK, Adobe inverted",
         {image(320, 240, "/DeviceCMYK", 8, jpg, "/Filter /DCTDecode /Decode [1 0 1 0 1 0 1 0]")}},
    };
    const std::vector<Look> looks = {kRgb100, kCmyk150, kGray100};
    const std::string content = kBlueSquare + draw(110, 82.5, 45, 100.3, 75.2, "I5");
    for (size_t i = 0; i < cases.size(); ++i) {
        std::vector<std::string> objects = cases[i].objects;
        for (std::string& o : objects)
            if (o.empty())
                o = "null";
        probe(cases[i].name, writeFile("depths.pdf", pdf(kBox, content, objects)),
              {looks[i % looks.size()]});
    }
}

TEST_F(ProbePdfImageBands, MasksOfTurnedAndReducedImages)
{
    const std::string turned = draw(110, 82.5, 40, 100.3, 75.2, "I5");
    struct Case
    {
        const char* name;
        std::string content;
        std::vector<std::string> objects;
        Checks checks;
    };
    const std::vector<Case> cases = {
        {"image mask, decode inverted",
         "q 0.9 0.2 0.1 rg " + turned + " Q",
         {stencil(300, 220, 1, "/Decode [1 0]")},
         kBandsAndMutool},
        {"image mask reduced 20 times",
         "q 0.1 0.6 0.3 rg " + draw(30, 22, 40, 100.3, 75.2, "I5") + " Q",
         {stencil(1200, 880, 2)},
         kBandsAndMutool},
        {"colour key on indexed samples",
         kBlueSquare + turned,
         {image(300, 220, "[/Indexed /DeviceRGB 3 <FF000000FF000000FFFFFF00>]", 8,
                indices(300, 220, 4), "/Mask [1 2]")},
         kBandsAndMutool},
        {"stencil mask of another size",
         kBlueSquare + turned,
         {image(300, 220, "/DeviceRGB", 8, samples(300, 220, 3, 22), "/Mask 6 0 R"),
          stencil(97, 61, 3)},
         kBandsOnly},
        {"soft mask with a matte",
         kBlueSquare + turned,
         {image(300, 220, "/DeviceRGB", 8, samples(300, 220, 3, 23), "/SMask 6 0 R"),
          image(300, 220, "/DeviceGray", 8, samples(300, 220, 1, 24), "/Matte [0.2 0.6 0.9]")},
         kBandsOnly},
        {"soft mask, enlarged, under a reduced image",
         kBlueSquare + turned,
         {image(300, 220, "/DeviceRGB", 8, samples(300, 220, 3, 25), "/SMask 6 0 R"),
          image(17, 13, "/DeviceGray", 8, samples(17, 13, 1, 26), "/Decode [1 0]")},
         kBandsOnly},
        {"16-bit soft mask",
         kBlueSquare + turned,
         {image(300, 220, "/DeviceCMYK", 8, samples(300, 220, 4, 27), "/SMask 6 0 R"),
          image(150, 110, "/DeviceGray", 16, samples(150, 110, 1, 28, 2))},
         kBandsOnly},
    };
    const std::vector<Look> looks = {kRgb100, kCmyk150, kGray100};
    for (size_t i = 0; i < cases.size(); ++i) {
        // Masks on RGB pages: coverage that rounds to 0 gives paper where mutool darkens by one
        // level (the disabled soft-mask probe); CMYK and gray pages for mutool.
        const Case& c = cases[i];
        probe(c.name, writeFile("masks.pdf", pdf(kBox, c.content, c.objects)),
              {c.checks == kBandsOnly ? looks[i % 3] : looks[1 + i % 2]}, c.checks);
    }
}

TEST_F(ProbePdfImageBands, TurnedImagesInGroupsBlendsMasksPatternsAndGlyphs)
{
    const std::string turnedIm = draw(110, 82.5, 35, 100.3, 75.2, "Im");
    const std::string img = image(300, 220, "/DeviceRGB", 8, samples(300, 220, 3, 31));
    struct Case
    {
        const char* name;
        std::string content;
        std::vector<std::string> objects;
        std::string states, resources;
        Checks checks;
    };
    const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 200 150] "
                             "/Resources << /XObject << /Im 6 0 R >> /ExtGState << /M << /BM "
                             "/Multiply /ca 0.6 >> >> >> ";
    const std::vector<Case> cases = {
        {"isolated group, multiplied at 0.6, screened",
         kBlueSquare + "q /Scr gs /I5 Do Q",
         {stream(form + "/Group << /S /Transparency /I true /CS /DeviceRGB >>",
                 "q /M gs " + turnedIm + " Q"),
          img},
         "/Scr << /BM /Screen /ca 0.8 >>",
         "",
         kBandsAndMutool},
        {"knockout group at 0.7",
         kBlueSquare + "q /Half gs /I5 Do Q",
         {stream(form + "/Group << /S /Transparency /K true >>",
                 turnedIm + draw(80, 60, -20, 90.2, 70.4, "Im")),
          img},
         "",
         "",
         kBandsAndMutool},
        {"luminosity mask with a backdrop",
         "q /Lum gs 0.9 0.2 0.1 rg 10 10 180 130 re f Q",
         {stream(form + "/Group << /S /Transparency /CS /DeviceRGB >>", turnedIm), img},
         "/Lum << /SMask << /S /Luminosity /G 5 0 R /BC [0.2 0.7 0.4] >> >>",
         "",
         kBandsAndMutool},
        {"alpha mask",
         "q /Alp gs 0.1 0.3 0.8 rg 10 10 180 130 re f Q",
         {stream(form + "/Group << /S /Transparency >>",
                 "q " + placed(110, 82.5, 35, 100.3, 75.2) + " /Im Do Q"),
          image(300, 220, "/DeviceRGB", 8, samples(300, 220, 3, 32), "/SMask 7 0 R"),
          image(300, 220, "/DeviceGray", 8, samples(300, 220, 1, 33))},
         "/Alp << /SMask << /S /Alpha /G 5 0 R >> >>",
         "",
         kBandsAndMutool},
        {"tiling pattern of a turned reduced image",
         "/Pattern cs /P scn 10.5 10.5 179 129 re f",
         {stream("/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 40 30] "
                 "/XStep 40 /YStep 30 /Matrix [0.866 0.5 -0.5 0.866 3.3 1.7] "
                 "/Resources << /XObject << /Im 6 0 R >> >>",
                 "q 40 0 0 30 0 0 cm /Im Do Q"),
          img},
         "",
         "/Pattern << /P 5 0 R >>",
         kBandsAndMutool},
        {"type 3 glyphs drawing a reduced image, turned",
         "BT /F 48 Tf 0.866 0.5 -0.5 0.866 60.3 10.7 Tm (aba) Tj ET",
         {"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 "
          "0.001 0 0] /CharProcs << /a 6 0 R /b 7 0 R >> /Encoding << /Type /Encoding "
          "/Differences [97 /a /b] >> /FirstChar 97 /LastChar 98 /Widths [1000 1100] "
          "/Resources << /XObject << /Im 8 0 R >> >> >>",
          stream("", "1000 0 d0 q 1000 0 0 700 0 0 cm /Im Do Q"),
          stream("", "1100 0 d0 q 0 0 1 rg 100 100 800 800 re f Q "
                     "q 700 400 -400 700 400 0 cm /Im Do Q"),
          img},
         "",
         "/Font << /F 5 0 R >>",
         kBandsAndMutool},
    };
    const std::vector<Look> looks = {kRgb100, kCmyk150, kGray100};
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        probe(c.name,
              writeFile("groups.pdf", pdf(kBox, c.content, c.objects, "", c.states, c.resources)),
              {looks[i % 3]}, c.checks);
    }
}

TEST_F(ProbePdfImageBands, TurnedImagesOnTurnedAndCroppedPages)
{
    const std::vector<std::string> objects = {
        image(300, 220, "/DeviceRGB", 8, samples(300, 220, 3, 41)),
        image(23, 17, "/DeviceCMYK", 8, samples(23, 17, 4, 42))};
    const std::string content = draw(110, 82.5, 35, 100.3, 75.2, "I5") +
                                draw(60, 40, -70, 40.6, 110.2, "I6") +
                                draw(300, 200, 12, 180.1, 20.3, "I5");
    struct Case
    {
        const char* name;
        std::string box, pageExtra;
        Look look;
    };
    const std::vector<Case> cases = {
        {"turned 90, cropped", kBox, "/Rotate 90 /CropBox [10.3 5.7 190.1 140.2]", kRgb100},
        {"turned 180", kBox, "/Rotate 180", kCmyk150},
        {"turned 270, cropped", kBox, "/Rotate 270 /CropBox [30.5 20.25 170.75 149]", kGray100},
        {"box away from the origin, turned -90", "-50.5 30.25 149.5 180.25",
         "/Rotate -90 /CropBox [-40 40.5 140 170]", kRgb100},
    };
    for (const Case& c : cases)
        probe(c.name, writeFile("turnedpage.pdf", pdf(c.box, content, objects, c.pageExtra)),
              {c.look});
}

// Many turned images of many kinds on one page.
std::string crowdedPage()
{
    return pdf(
        kBox,
        kBlueSquare + draw(110, 82.5, 35, 100.3, 75.2, "I5") +
            draw(60, 40, -70, 40.6, 110.2, "I6") + draw(50, 40, 179, 160.2, 110.7, "I7") +
            "q 0.9 0.2 0.1 rg " + draw(80, 50, 89.9, 150.2, 40.1, "I8") + " Q " + "q /Half gs " +
            draw(70, 70, 1, 45.5, 35.3, "I9") + " Q",
        {image(300, 220, "/DeviceRGB", 8, samples(300, 220, 3, 51)),
         image(23, 17, "/DeviceCMYK", 8, samples(23, 17, 4, 52)),
         image(400, 300, "/DeviceGray", 8, samples(400, 300, 1, 53)), stencil(200, 150, 54),
         image(320, 240, "/DeviceRGB", 8, samples(320, 240, 3, 55), "/Mask [0 90 0 255 0 255]")});
}

TEST_F(ProbePdfImageBands, RowsAndColumnsOfOneThreeAndSixtyFourInEveryOrder)
{
    const std::string path = writeFile("crowded.pdf", crowdedPage());
    probe("crowded", path, {kRgb72, {"cmyk", "<Colorspace>CMYK</Colorspace>", "cmyk", 100}},
          kBandsAndMutool, true, true);
    probe("crowded", path,
          {{"gray", "<Colorspace>GRAY</Colorspace>", "gray", 200},
           {"rgb 16-bit", "<BitsPerComponent>16</BitsPerComponent>", nullptr, 150}},
          kBandsOnly);
    // Every rectangle read twice, the second time from other bands.
    const Reading repeated[] = {{"rows of 3 repeated", false, 3, Reading::kRepeated},
                                {"columns of 64 repeated", true, 64, Reading::kRepeated}};
    const std::string s = "<Dpi>100</Dpi><Antialiasing>yes</Antialiasing>";
    Page whole;
    ASSERT_TRUE(wholePage(path, s, whole));
    for (const Reading& r : repeated) {
        SCOPED_TRACE(r.name);
        Page banded;
        std::string why;
        Difference again;
        ASSERT_TRUE(readInRectangles(path, s, r, banded, why, again)) << why;
        EXPECT_EQ(compare(banded, whole).rows, 0) << compare(banded, whole).text();
        EXPECT_EQ(again.rows, 0) << again.text();
    }
}

TEST_F(ProbePdfImageBands, TurnedAndReducedWithoutAntialiasing)
{
    const std::string path = writeFile("crowded-aliased.pdf", crowdedPage());
    probe("crowded", path, {kRgb100, kCmyk150}, kBandsAndMutool, false);
    const std::string reduced = writeFile(
        "reduced-aliased.pdf",
        pdf(kBox,
            draw(142.57, 95.53, 45, 100.3, 75.2, "I5") + draw(14.4, 10.08, 30, 30.1, 20.6, "I6"),
            {image(200, 134, "/DeviceRGB", 8, samples(200, 134, 3, 56)),
             image(1000, 700, "/DeviceGray", 8, samples(1000, 700, 1, 57))}));
    probe("reduced 1.01 and 50 times", reduced, {kRgb100, kGray100}, kBandsAndMutool, false);
}

TEST_F(ProbePdfImageBands, TwoRenderersOfOneFileInTwoLooksOnTwoThreads)
{
    const std::string path = writeFile("threads.pdf", crowdedPage());
    const std::string looks[2] = {"<Dpi>150</Dpi><Colorspace>CMYK</Colorspace>",
                                  "<Dpi>100</Dpi><Colorspace>GRAY</Colorspace>"};
    const Reading readings[2] = {kRowReadings[1], kColumnReadings[1]};
    expectTwoThreadsReadTheWholePage(path, looks, readings);
}

// Images in a Separation or DeviceN space, or indexed over one, drawn without separation
// planes, are converted as other images are, and exact in bands, turned or not, reduced or
// enlarged.
TEST_F(ProbePdfColourImageBands, SeparationImagesAreExactInBands)
{
    const std::string tint =
        "<< /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0.7 0.3 0.1] /N 1 >>";
    const std::string space = "[/Separation /Rust /DeviceRGB 7 0 R]";
    std::string lookup = "<";
    for (int i = 0; i < 256; ++i) {
        const char* hex = "0123456789abcdef";
        const int v = (i * 97 + 31) % 256;
        lookup += hex[v >> 4];
        lookup += hex[v & 15];
    }
    lookup += ">";
    const std::string indexed = "[/Indexed " + space + " 255 " + lookup + "]";
    struct Case
    {
        const char* name;
        std::string content, object;
        Look look;
        Reading reading;
        std::string function = "";
    };
    const std::vector<Case> cases = {
        {"straight, reduced", "q 110 0 0 82.5 40.3 30.2 cm /I5 Do Q",
         image(320, 240, space, 8, samples(320, 240, 1, 15)), kRgb150, kColumnReadings[3]},
        {"turned 45, enlarged", draw(110, 82.5, 45, 100.3, 75.2, "I5"),
         image(40, 30, space, 8, samples(40, 30, 1, 15)), kCmyk217, kRowReadings[3]},
        {"straight, reduced", "q 110 0 0 82.5 40.3 30.2 cm /I5 Do Q",
         image(320, 240, space, 8, samples(320, 240, 1, 15)), kCmyk217, kRowReadings[2]},
        {"straight, one sample a pixel", "q 153.6 0 0 115.2 20 20 cm /I5 Do Q",
         image(320, 240, space, 8, samples(320, 240, 1, 15)), kRgb150, kColumnReadings[3]},
        {"indexed, turned 45, reduced", draw(110, 82.5, 45, 100.3, 75.2, "I5"),
         image(320, 240, indexed, 8, samples(320, 240, 1, 16)), kRgb150, kRowReadings[3]},
        {"indexed, straight, enlarged", "q 250 0 0 190 20.3 30.2 cm /I5 Do Q",
         image(40, 30, indexed, 8, samples(40, 30, 1, 16)), kCmyk217, kColumnReadings[3]},
        {"two colorants, straight, reduced", "q 110 0 0 82.5 40.3 30.2 cm /I5 Do Q",
         image(320, 240, "[/DeviceN [/Rust /Moss] /DeviceRGB 7 0 R]", 8, samples(320, 240, 2, 15)),
         kRgb150, kColumnReadings[3],
         stream("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]",
                "{ 2 copy add 2 div 3 1 roll pop }")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + c.look.name + ", " + c.reading.name);
        const std::string path = writeFile(
            "separation.pdf",
            pdf(kBox, c.content, {c.object, "null", c.function.empty() ? tint : c.function}));
        const std::string s = "<Dpi>" + std::to_string(c.look.dpi) + "</Dpi>" + c.look.settings +
                              "<Antialiasing>yes</Antialiasing>";
        Page whole, banded;
        ASSERT_TRUE(wholePage(path, s, whole));
        std::string why;
        Difference again;
        ASSERT_TRUE(readInRectangles(path, s, c.reading, banded, why, again)) << why;
        const Difference d = compare(banded, whole);
        EXPECT_EQ(d.rows, 0) << d.text();
    }
}

// A turned, reduced image in a Gold separation, overprinted over a process-colour fill.
std::string overprintedSeparationImage(const std::string& name)
{
    const std::string gold = "[/Separation /Gold /DeviceCMYK 9 0 R]";
    return writeFile(
        name,
        pdf(kBox,
            "0.2 0.7 0.1 0 k 10 10 180 130 re f q /Op gs " +
                draw(110, 82.5, 35, 100.3, 75.2, "I5") + " Q",
            {image(320, 240, gold, 8, samples(320, 240, 1, 63)), "null", "null", "null",
             "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0.3 1 0] /N 1 >>"},
            "", "/Op << /OP true /op true /OPM 1 >>"));
}

// Pages drawn with separation planes of their own: images of process colours and of a
// separation, straight, turned and reduced, read in bands in any order give every plane of the
// page read whole.
TEST_F(ProbePdfColourImageBands, ImagesOnPagesWithSeparationPlanesAreExactInBands)
{
    const std::string gold = "[/Separation /Gold /DeviceCMYK 9 0 R]";
    const std::string content =
        kBlueSquare + draw(110, 82.5, 35, 100.3, 75.2, "I5") +
        "q 70 0 0 50 10.3 90.2 cm /I6 Do Q " + draw(60, 45, 60, 150.2, 40.1, "I7") +
        "q 61.3 0 0 40.7 120.4 100.6 cm /I7 Do Q q /Half gs " + draw(50, 40, 90, 50.5, 40.3, "I8") +
        " Q /G cs 0.6 scn 160 5 30 30 re f";
    const std::string path = writeFile(
        "planes.pdf",
        pdf(kBox, content,
            {image(300, 220, "/DeviceRGB", 8, samples(300, 220, 3, 61)),
             image(23, 17, "/DeviceCMYK", 8, samples(23, 17, 4, 62)),
             image(320, 240, gold, 8, samples(320, 240, 1, 63)),
             image(200, 150, "[/Indexed " + gold + " 3 <00 55 aa ff>]", 8, indices(200, 150, 4)),
             "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0.3 1 0] /N 1 >>"},
            "", "", "/ColorSpace << /G " + gold + " >>"));
    const std::string mc = "<Colorspace>MC</Colorspace><NComponents>";
    for (const Reading& r : {kRowReadings[1], kRowReadings[3], kColumnReadings[1],
                             kColumnReadings[2]})
        probe("planes", path, {{"one spot plane", mc + "5</NComponents>", nullptr, 72}},
              kBandsOnly, true, false, &r);
    probe("planes", path,
          {{"two spot planes", mc + "6</NComponents>", nullptr, 150}}, kBandsOnly);
    probe("planes", path, {{"one spot plane", mc + "5</NComponents>", nullptr, 100}}, kBandsOnly,
          false);
    // Overprinted over process colours, a separation image turned and reduced leaves them in
    // their planes on the whole page.
    const std::string over = overprintedSeparationImage("planes-overprint.pdf");
    Page whole;
    ASSERT_TRUE(wholePage(over, "<Dpi>100</Dpi><Antialiasing>yes</Antialiasing>" + mc +
                                    "5</NComponents>",
                          whole));
    ASSERT_EQ(whole.channels, 6);
    const int fill[4] = {51, 179, 26, 0};
    int spotted = 0, lost = 0;
    for (int y = 94; y < 115; ++y)
        for (int x = 129; x < 150; ++x) {
            const uint8_t* p = &whole.pixels[size_t(y) * whole.rowBytes + size_t(x) * 6];
            for (int k = 0; k < 4; ++k)
                lost += std::abs(p[k] - fill[k]) > 1;
            spotted += p[4] > 0;
        }
    EXPECT_EQ(lost, 0) << "process colours under the image";
    EXPECT_GT(spotted, 300);
}

// Separation images turned and reduced, or turned and enlarged, painted overprinting process
// colours on a page with separation planes: read in bands in any order they give every plane
// of the page read whole, as the draw device chooses the planes each leaves from the image's
// own colour space.
TEST_F(ProbePdfColourImageBands, OverprintedImagesOnSeparationPlanesInBands)
{
    const std::string gold = "[/Separation /Gold /DeviceCMYK 9 0 R]";
    const std::string path = writeFile(
        "planes-overprint-bands.pdf",
        pdf(kBox,
            "0.2 0.7 0.1 0 k 10 10 180 130 re f q /Op gs " +
                draw(110, 82.5, 35, 100.3, 75.2, "I5") + draw(70, 50, -20, 150.1, 40.4, "I6") +
                " Q",
            {image(320, 240, gold, 8, samples(320, 240, 1, 63)),
             image(23, 17, gold, 8, samples(23, 17, 1, 64)), "null", "null",
             "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0.3 1 0] /N 1 >>"},
            "", "/Op << /OP true /op true /OPM 1 >>"));
    const Look look = {"one spot plane", "<Colorspace>MC</Colorspace><NComponents>5</NComponents>",
                       nullptr, 100};
    for (const Reading& r : {kRowReadings[3], kColumnReadings[2]})
        probe("overprint", path, {look}, kBandsOnly, true, false, &r);
}

// Reduced images painted at less than full opacity along the page's axes, images in tiling
// patterns, and one image drawn at two sizes on one page.
TEST_F(ProbePdfImageBands, TranslucentPatternedAndRepeatedImages)
{
    const std::string rgb = image(300, 220, "/DeviceRGB", 8, samples(300, 220, 3, 71));
    const std::string cmyk = image(260, 190, "/DeviceCMYK", 8, samples(260, 190, 4, 72));
    const std::string gray = image(280, 200, "/DeviceGray", 8, samples(280, 200, 1, 73));
    const std::string small = image(23, 17, "/DeviceRGB", 8, samples(23, 17, 3, 74));
    const std::string cell = "/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 ";
    struct Case
    {
        const char* name;
        std::string content;
        std::vector<std::string> objects;
        std::string states = "", resources = "";
    };
    const std::vector<Case> cases = {
        {"reduced, straight, at 0.5",
         kBlueSquare + "q /Half gs 110.3 0 0 82.7 40.3 30.2 cm /I5 Do Q", {rgb}},
        {"reduced, quarter turns and flipped, at 0.3",
         kBlueSquare + "q /T gs " + draw(90, 60, 90, 50.3, 70.2, "I5") +
             draw(90, 60, 180, 140.6, 70.2, "I5", 0, true) + " Q",
         {rgb}, "/T << /ca 0.3 >>"},
        {"reduced CMYK and gray, straight, at 0.5, multiplied",
         kBlueSquare + "q /M gs 90.3 0 0 66.1 10.2 10.6 cm /I5 Do Q q /M gs 80.7 0 0 57.3 "
                       "100.4 80.1 cm /I6 Do Q",
         {cmyk, gray}, "/M << /ca 0.5 /BM /Multiply >>"},
        {"reduced with a soft mask, at 0.6",
         kBlueSquare + "q /S gs 110.3 0 0 82.7 40.3 30.2 cm /I5 Do Q",
         {image(300, 220, "/DeviceRGB", 8, samples(300, 220, 3, 75), "/SMask 6 0 R"), gray},
         "/S << /ca 0.6 >>"},
        {"reduced image mask, straight, at 0.5",
         kBlueSquare + "q /Half gs 0.8 0.1 0.2 rg 110.3 0 0 82.7 40.3 30.2 cm /I5 Do Q",
         {stencil(300, 220, 76)}},
        {"tiling pattern of a straight reduced image",
         "/Pattern cs /P scn 10.5 10.5 179 129 re f",
         {stream(cell + "/BBox [0 0 40 30] /XStep 40 /YStep 30 /Matrix [1 0 0 1 3.3 1.7] "
                        "/Resources << /XObject << /Im 6 0 R >> >>",
                 "q 40 0 0 30 0 0 cm /Im Do Q"),
          rgb},
         "", "/Pattern << /P 5 0 R >>"},
        {"tiling pattern of an enlarged image, spaced and cut by its cell",
         "/Pattern cs /P scn 10.5 10.5 179 129 re f",
         {stream(cell + "/BBox [0 0 30 25] /XStep 37 /YStep 31 /Matrix [0 1 -1 0 190 4.3] "
                        "/Resources << /XObject << /Im 6 0 R >> >>",
                 "q 45 0 0 33 -5 -3 cm /Im Do Q"),
          small},
         "", "/Pattern << /P 5 0 R >>"},
        {"tiling pattern at 0.5 over an image",
         "q 150 0 0 110 20 20 cm /I6 Do Q /Half gs /Pattern cs /P scn 10.5 10.5 179 129 re f",
         {stream(cell + "/BBox [0 0 40 30] /XStep 40 /YStep 30 /Matrix [0.866 0.5 -0.5 0.866 "
                        "3.3 1.7] /Resources << /XObject << /Im 7 0 R >> >>",
                 "q 40 0 0 30 0 0 cm /Im Do Q"),
          rgb, small},
         "", "/Pattern << /P 5 0 R >>"},
        {"one image reduced and enlarged",
         "q 50.3 0 0 36.1 10.2 10.6 cm /I5 Do Q q 140.6 0 0 103.2 55.1 40.3 cm /I5 Do Q",
         {image(100, 75, "/DeviceRGB", 8, samples(100, 75, 3, 77))}},
    };
    // Readings that start bands inside the images, in another order than the page's.
    const std::vector<Look> looks = {kRgb72, {"cmyk", "<Colorspace>CMYK</Colorspace>", "cmyk", 100},
                                     {"gray", "<Colorspace>GRAY</Colorspace>", "gray", 72}};
    const Reading readings[] = {kRowReadings[1], kRowReadings[3], kColumnReadings[1],
                                kColumnReadings[2]};
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        probe(c.name,
              writeFile("repeated.pdf", pdf(kBox, c.content, c.objects, "", c.states, c.resources)),
              {looks[i % 3]}, kBandsAndMutool, true, false, &readings[i % 4]);
    }
}

// One image reduced to two sizes on a page, the smaller drawn first: what a draw gives must not
// depend on what the renderer drew before. The page drawn twice by one renderer, and read in
// columns (bands holding only the larger copy come before the smaller's), give the page drawn
// once; in rows, turned, and on a fresh renderer after the larger copy's columns alike.
TEST_F(ProbePdfImageBands, OneImageReducedToTwoSizes)
{
    const std::string img = image(300, 220, "/DeviceRGB", 8, samples(300, 220, 3, 71));
    const std::string path = writeFile(
        "two-sizes.pdf",
        pdf(kBox, "q 60.3 0 0 44.7 10.3 10.2 cm /I5 Do Q q 100.4 0 0 73.9 90.1 70.2 cm /I5 Do Q",
            {img}));
    const std::string s = "<Dpi>150</Dpi><Antialiasing>yes</Antialiasing>";
    Page once;
    ASSERT_TRUE(wholePage(path, s, once));
    {
        Handle h(path, settings(s, 2000));
        ASSERT_TRUE(h.r);
        Page twice = h.sizes();
        twice.pixels.assign(twice.rowBytes * size_t(twice.height), 0);
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(api().getRect(h.r, 0, 0, twice.width, twice.height, twice.pixels.data()),
                      0);
        const Difference d = compare(twice, once);
        EXPECT_EQ(d.rows, 0) << "second whole page against the first: " << d.text();
    }
    probe("two sizes", path, {kRgb150}, kBandsAndMutool, true, false, &kColumnReadings[2]);
    // The smaller copy drawn last, and both turned: it is painted from the larger copy's finer
    // decode, on the whole page as in mutool and in every band.
    const std::string turned = writeFile(
        "two-sizes-turned.pdf",
        pdf(kBox,
            draw(100.4, 73.9, 30, 130.1, 90.2, "I5") + " " + draw(60.3, 44.7, 30, 45.3, 40.2, "I5"),
            {img}));
    probe("two sizes turned", turned, {kRgb72}, kBandsAndMutool, true, false, &kColumnReadings[2]);
    probe("two sizes turned", turned, {kRgb150}, kBandsOnly, true, false, &kRowReadings[3]);
    // Painted at half opacity, the draw device paints the reduced copies itself.
    const std::string translucent = writeFile(
        "two-sizes-translucent.pdf",
        pdf(kBox,
            kBlueSquare + "q /Half gs 60.3 0 0 44.7 10.3 10.2 cm /I5 Do Q q /Half gs 100.4 0 0 "
                          "73.9 90.1 70.2 cm /I5 Do Q",
            {img}));
    probe("two sizes translucent", translucent, {kRgb150}, kBandsAndMutool, true, false,
          &kColumnReadings[2]);
    // A stencil mask, and an image with a soft mask, at two sizes on CMYK and gray pages.
    const std::string sizes =
        "q 60.3 0 0 44.7 10.3 10.2 cm /I5 Do Q q 100.4 0 0 73.9 90.1 70.2 cm /I5 Do Q";
    const struct
    {
        const char* name;
        std::string content;
        std::vector<std::string> objects;
        Look look;
    } masks[] = {
        {"stencil at two sizes", kBlueSquare + "0.8 0.1 0.2 rg " + sizes, {stencil(300, 220, 76)},
         kGray100},
        {"soft-masked at two sizes", kBlueSquare + sizes,
         {image(300, 220, "/DeviceRGB", 8, samples(300, 220, 3, 75), "/SMask 6 0 R"),
          image(300, 220, "/DeviceGray", 8, samples(300, 220, 1, 73))},
         kCmyk217},
    };
    for (const auto& m : masks)
        probe(m.name, writeFile("two-sizes-masks.pdf", pdf(kBox, m.content, m.objects)), {m.look},
              kBandsOnly, true, false, &kColumnReadings[2]);
}

// One image at one size, drawn inside the page and cut by its edges: the store hands a cut
// copy the whole image a copy inside the page decoded before, which a band holding only the cut
// copy has not, and decodes only the cut part. Read in columns and rows, either copy first,
// reduced or not, the bands give the page drawn whole, and that page mutool's.
TEST_F(ProbePdfImageBands, OneImageInsideAndCutByThePageEdge)
{
    const std::string img = image(300, 220, "/DeviceRGB", 8, samples(300, 220, 3, 71));
    const std::string inside = "q 100.4 0 0 73.9 40.1 30.2 cm /I5 Do Q ";
    const std::string cut = "q 100.4 0 0 73.9 -50.3 -20.7 cm /I5 Do Q q 100.4 0 0 73.9 150.2 "
                            "100.1 cm /I5 Do Q ";
    const struct
    {
        const char* name;
        std::string content;
    } cases[] = {
        {"inside first", inside + cut},
        {"cut first", cut + inside},
        {"reduced", "q 40.4 0 0 29.9 40.1 30.2 cm /I5 Do Q q 40.4 0 0 29.9 -20.3 -10.7 cm /I5 Do "
                    "Q q 40.4 0 0 29.9 180.2 130.1 cm /I5 Do Q"},
    };
    for (const auto& c : cases) {
        const std::string path = writeFile("cut.pdf", pdf(kBox, c.content, {img}));
        probe(c.name, path, {kRgb150}, kBandsAndMutool, true, false, &kColumnReadings[2]);
        probe(c.name, path, {kRgb150}, kBandsOnly, true, false, &kRowReadings[3]);
    }
}

// Shows: a Separation image and fill differ from mutool's in most of their pixels (RGB, 150
// dpi: 193 rows, 160127 samples, up to 4, and 3 at partly covered pixels; CMYK, 217 dpi: 250
// rows, 114077 samples, up to 2, the fill alone there is exact).
TEST_F(ProbePdfColourImageBands, DISABLED_SeparationColoursMatchMutool)
{
    const std::string tint =
        "<< /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0.7 0.3 0.1] /N 1 >>";
    const std::string space = "[/Separation /Rust /DeviceRGB 7 0 R]";
    const std::string path = writeFile(
        "separation-colours.pdf",
        pdf(kBox, "q 110 0 0 82.5 40.3 30.2 cm /I5 Do Q /CS0 cs 0.6 scn 130 20 60 80 re f",
            {image(320, 240, space, 8, samples(320, 240, 1, 15)), "null", tint}, "", "",
            "/ColorSpace << /CS0 " + space + " >>"));
    probe("separation", path, {kRgb150, kCmyk217}, kMutoolOnly);
}

// A turned, reduced image with its own soft mask inside the group of an alpha soft mask: the
// image is painted into coverage alone, in bands that start just left of its edge pixels.
TEST_F(ProbePdfImageBands, TurnedImageInAnAlphaMaskInColumns)
{
    const std::string form =
        "/Type /XObject /Subtype /Form /BBox [0 0 200 150] "
        "/Resources << /XObject << /Im 6 0 R >> >> /Group << /S /Transparency >>";
    const std::string path =
        writeFile("alpha.pdf",
                  pdf(kBox, "q /Alp gs 0.1 0.3 0.8 rg 10 10 180 130 re f Q",
                      {stream(form, "q " + placed(110, 82.5, 35, 100.3, 75.2) + " /Im Do Q"),
                       image(300, 220, "/DeviceRGB", 8, samples(300, 220, 3, 32), "/SMask 7 0 R"),
                       image(300, 220, "/DeviceGray", 8, samples(300, 220, 1, 33))},
                      "", "/Alp << /SMask << /S /Alpha /G 5 0 R >> >>"));
    const Reading reverse = {"columns of 3 reverse", true, 3, Reading::kReverse};
    probe("alpha mask", path, {kRgb150}, kBandsAndMutool, true, false, &reverse);
}

// Shows: an RGB image with a stencil /Mask of another size, turned and reduced, on a gray page
// at 100 dpi differs from mutool's by 1 at 4 pixels of no or full coverage (rows 108 to 127), as
// soft masks do on RGB pages.
TEST_F(ProbePdfImageBands, DISABLED_StencilMaskOfAnotherSizeMatchesMutool)
{
    const std::string path =
        writeFile("stencil-mask.pdf",
                  pdf(kBox, kBlueSquare + draw(110, 82.5, 40, 100.3, 75.2, "I5"),
                      {image(300, 220, "/DeviceRGB", 8, samples(300, 220, 3, 22), "/Mask 6 0 R"),
                       stencil(97, 61, 3)}));
    probe("stencil mask", path, {kGray100}, kMutoolOnly);
}

} // namespace
} // namespace imagebandprobe
