// ProbePdfSpotImageBandsTest.cpp (qorPDF tests)
// Images of every colour space and depth, masked, grouped, blended, translucent, patterned and
// overprinted, on pages with spot planes as well as RGB, CMYK and gray pages: read in rows and
// columns in any order they give every plane of the page read whole. Through the exported
// functions, loaded with dlopen.

#include "ProbePdfImageBandsSupport.h"

namespace imagebandprobe {
namespace {

// Draws images over a page that has a process fill and two spot strips, then compares the page
// read in bands with the page read whole, and process images with mutool. A case holds page
// content, PDF objects and resources; spotPage numbers the objects and builds the file, writeFile
// stores it, and probe, often through bandsOnPlanes, reads it under a look and a reading usually
// chosen by the case's index. Objects 7, 8 and 9 are reserved for the tint functions, because the
// DeviceN spaces refer to them by number. Several tests also pick images by their position in
// imageCases, so the order of that list matters.
class ProbePdfSpotImageBands : public ::testing::Test
{
protected:
    // A fatal assertion here keeps the test body from running, so no test calls through the null
    // function pointers that api() leaves when the library does not load. The message is the
    // loader's own.
    void SetUp() override { ASSERT_NE(api().handle, nullptr) << dlerror(); }
};

// Spot colours of the pages below; the functions are objects 7 (two spots to CMYK), 8 (cyan
// and a spot), 9 (none and a spot).
const std::string kGold =
    "[/Separation /Gold /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] "
    "/C1 [0 0.3 1 0] /N 1 >>]";
// The exponent 1 makes the tint linear: Silver at 0.5 has the alternate colour 0.05 0 0 0.2.
const std::string kSilver =
    "[/Separation /Silver /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] "
    "/C1 [0.1 0 0 0.4] /N 1 >>]";
// PDF applies a tint of All to every colorant, so one image channel reaches the process planes and
// both spot planes at once.
const std::string kAll =
    "[/Separation /All /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] "
    "/C1 [1 1 1 1] /N 1 >>]";
// PDF leaves no marks for None. The full-ink alternate makes a mistake plain: if it were painted,
// dark pixels would cover the ground.
const std::string kNone =
    "[/Separation /None /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] "
    "/C1 [1 1 1 1] /N 1 >>]";
// The reference 7 0 R holds only in files built by spotPage, which puts the first of functions()
// there; the two spaces below depend on objects 8 and 9 in the same way.
const std::string kGoldSilver = "[/DeviceN [/Gold /Silver] /DeviceCMYK 7 0 R]";
const std::string kCyanGold = "[/DeviceN [/Cyan /Gold] /DeviceCMYK 8 0 R]";
const std::string kNoneGold = "[/DeviceN [/None /Gold] /DeviceCMYK 9 0 R]";

// Tint transforms in the order spotPage numbers them: 7, 8, 9. Reordering them would give the
// DeviceN spaces the wrong function without any error, since all three take two inputs and give
// four outputs.
std::vector<std::string> functions()
{
    // Two inputs and four outputs, each clipped to 0 to 1; the programs below must leave exactly
    // four numbers on the stack, in CMYK order.
    const char* dict = "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1]";
    // With g and s on the stack, the first leaves 0, 0.3g, g, 0.4s: Gold 1 and Silver 0.5 give 0
    // 0.3 1 0.2. The second keeps its first input as cyan and leaves c, 0.3g, g, 0. The third pops
    // the None input and leaves 0, 0.3g, g, 0, so None has no effect on the alternate colour.
    return {stream(dict, "{ 0.4 mul exch dup 0.3 mul exch 3 -1 roll 0 4 1 roll }"),
            stream(dict, "{ dup 0.3 mul exch 0 }"),
            stream(dict, "{ exch pop dup 0.3 mul exch 0 0 4 1 roll }")};
}

// Process fills under the images, and a Gold and a Silver strip, so that every page has both
// spot planes whatever its image paints.
const std::string kGround = "q 0.1 0.5 0 0 k 5 5 190 60 re f /Sg cs 0.7 scn 5 70 95 75 re f "
                            "/Ss cs 0.5 scn 100 70 95 75 re f Q ";
// Names the spaces that kGround selects. The text must end in exactly " >>", because spotPage cuts
// those three characters off to add a case's own spaces.
const std::string kSpaces = "/ColorSpace << /Sg " + kGold + " /Ss " + kSilver + " >>";

// A look without a mutool space: bandsOnPlanes passes null for it, as these pages are compared
// only with themselves.
struct SpotLook
{
    const char* name;
    std::string settings;
    int dpi;
};

// Left open on purpose: each use appends the number of components and the closing tag. The number
// counts the four process planes and the spots, and the page read back has one channel more, so 6
// gives 7 channels.
const std::string kMc = "<Colorspace>MC</Colorspace><NComponents>";
const SpotLook kSpotLooks[] = {
    {"two spots in 6 channels", kMc + "6</NComponents>", 72},
    {"two spots in 7 channels", kMc + "7</NComponents>", 100},
    {"one of two spots in 5 channels", kMc + "5</NComponents>", 72},
    {"two spots named in the settings",
     kMc + "6</NComponents><SpotColor>0 0.3 1 0 (Gold)</SpotColor>"
           "<SpotColor>0.1 0 0 0.4 (Silver)</SpotColor>",
     100},
};

// Readings that start bands inside the images, in other orders than the page's.
const Reading kSpotReadings[] = {kRowReadings[1],
                                 kColumnReadings[2],
                                 kRowReadings[2],
                                 kColumnReadings[1],
                                 {"rows of 5 reverse", false, 5, Reading::kReverse},
                                 {"columns of 9 reverse", true, 9, Reading::kReverse}};

// Takes the look and the reading from one number, so that a list of cases goes through both tables
// without running every pair. With 4 looks and 6 readings, pick 7 takes look 3 and reading 1, and
// the pairs repeat after 12. Callers with another list add an offset to pick to start at another
// pair.
void bandsOnPlanes(const std::string& name, const std::string& path, size_t pick)
{
    const SpotLook& look = kSpotLooks[pick % std::size(kSpotLooks)];
    const Reading& reading = kSpotReadings[pick % std::size(kSpotReadings)];
    probe(name, path, {{look.name, look.settings, nullptr, look.dpi}}, kBandsOnly, true, false,
          &reading);
}

// An aggregate filled by position, so the order of its fields is fixed by the lists below. A case
// that leaves out the last two gets empty strings.
struct ImageCase
{
    const char* name;
    std::string content;              // drawn over kGround
    std::vector<std::string> objects; // 5, 6, then 10, ...: the functions are 7, 8, 9
    // states goes inside the page's ExtGState dictionary, beside /Half; resources goes into the
    // page's Resources as whole entries, such as "/Pattern << /P 5 0 R >>".
    std::string states = "", resources = "";
};

// Builds the page with the objects where their references expect them: the case's first two become
// 5 and 6, the functions 7 to 9, and the case's third becomes 10. A soft mask given as the third
// object is therefore named 10 0 R.
std::string spotPage(const ImageCase& c)
{
    std::vector<std::string> objects(c.objects.begin(),
                                     c.objects.begin() + std::min<size_t>(2, c.objects.size()));
    // A case with one object still needs something at 6, or the functions would move down to 6, 7
    // and 8 and the DeviceN spaces would refer to the wrong ones.
    objects.resize(2, "null");
    for (const std::string& f : functions())
        objects.push_back(f);
    for (size_t i = 2; i < c.objects.size(); ++i)
        objects.push_back(c.objects[i]);
    std::string resources = c.resources;
    std::string spaces = kSpaces;
    // The match is on the exact text, with its single spaces. A case that writes its ColorSpace
    // entry otherwise is not merged, and the page then has the key twice.
    const size_t at = resources.find("/ColorSpace << ");
    // A dictionary may hold a key only once, so the case's spaces are joined to the ground's:
    // "/ColorSpace << /N x >>" becomes "/ColorSpace << /Sg ... /Ss ... /N x >>", closed by the
    // case's own brackets.
    if (at != std::string::npos) {
        // These three calls remove the closing " >>" of kSpaces, leaving the dictionary open.
        spaces.pop_back();
        spaces.pop_back();
        spaces.pop_back();
        resources.replace(at, std::strlen("/ColorSpace << "), spaces + " ");
        // The spaces now stand in resources; without this they would be written a second time
        // below.
        spaces.clear();
    }
    return pdf(kBox, kGround + c.content, objects, "", c.states, spaces + " " + resources);
}

// Images of every colour space and depth, and Decode arrays, placed straight, turned, reduced
// and enlarged.
std::vector<ImageCase> imageCases()
{
    // With this Range the default Decode spreads the second and third samples over -100 to 100, so
    // a byte of 0 is -100 and 255 is 100.
    const std::string lab = "[/Lab << /WhitePoint [0.9642 1 0.8249] /Range [-100 100 -100 100] >>]";
    // The positions are used elsewhere: the first eight cases have process spaces and need no
    // function object, SixteenBitSpotPlanes takes 3, 8, 10 and 16, and TwoRenderersOnTwoThreads
    // takes 10 and adds an object to it. Append new cases at the end, or correct those numbers.
    // None of the cases sets states, which lets the overprint test put its own there.
    return {
        {"gray 1 bit, inverted, turned 30, reduced",
         draw(90, 60, 30, 100.3, 75.2, "I5"),
         {image(301, 203, "/DeviceGray", 1, packed(301, 203, 1, 1, 3), "/Decode [1 0]")}},
        {"gray 2 bits, enlarged, straight",
         "q 130.3 0 0 97.7 30.2 20.6 cm /I5 Do Q",
         {image(19, 13, "/DeviceGray", 2, packed(19, 13, 1, 2, 4))}},
        {"gray 4 bits, a quarter turn, reduced",
         draw(90, 60, 90, 100.3, 75.2, "I5"),
         {image(250, 170, "/DeviceGray", 4, packed(250, 170, 1, 4, 5))}},
        {"RGB 16 bits, turned 20, reduced",
         draw(100, 70, 20, 100.3, 75.2, "I5"),
         {image(260, 180, "/DeviceRGB", 16, samples(260, 180, 3, 6, 2))}},
        {"CMYK inverted, straight, reduced",
         "q 110.3 0 0 82.7 40.3 30.2 cm /I5 Do Q",
         {image(300, 220, "/DeviceCMYK", 8, samples(300, 220, 4, 7), "/Decode [1 0 1 0 1 0 1 0]")}},
        {"Lab, turned 45, reduced",
         draw(100, 70, 45, 100.3, 75.2, "I5"),
         {image(240, 170, lab, 8, samples(240, 170, 3, 8))}},
        {"ICC gray, turned 10, enlarged",
         draw(120, 80, 10, 100.3, 75.2, "I5"),
         {image(31, 21, "[/ICCBased 6 0 R]", 8, samples(31, 21, 1, 9)),
          stream("/N 1", iccProfile(true))}},
        {"indexed RGB 4 bits, turned 60, reduced",
         draw(100, 70, 60, 100.3, 75.2, "I5"),
         {image(250, 170, "[/Indexed /DeviceRGB 15 " + palette(16, 3) + "]", 4,
                packed(250, 170, 1, 4, 10))}},
        {"Gold 16 bits, turned 35, reduced",
         draw(110, 82.5, 35, 100.3, 75.2, "I5"),
         {image(300, 220, kGold, 16, samples(300, 220, 1, 11, 2))}},
        {"Gold 4 bits, inverted, enlarged",
         "q 140.3 0 0 100.7 30.2 20.6 cm /I5 Do Q",
         {image(23, 17, kGold, 4, packed(23, 17, 1, 4, 12), "/Decode [1 0]")}},
        {"Gold and Silver, turned 25, reduced",
         draw(110, 82.5, 25, 100.3, 75.2, "I5"),
         {image(300, 220, kGoldSilver, 8, samples(300, 220, 2, 13))}},
        {"Gold and Silver 1 bit, straight, reduced",
         "q 110.3 0 0 82.7 40.3 30.2 cm /I5 Do Q",
         {image(300, 220, kGoldSilver, 1, packed(300, 220, 2, 1, 14))}},
        {"cyan and Gold, turned 50, reduced",
         draw(110, 82.5, 50, 100.3, 75.2, "I5"),
         {image(300, 220, kCyanGold, 8, samples(300, 220, 2, 15))}},
        {"None and Gold, straight, enlarged",
         "q 140.3 0 0 100.7 30.2 20.6 cm /I5 Do Q",
         {image(29, 21, kNoneGold, 8, samples(29, 21, 2, 16))}},
        {"All, turned 15, reduced",
         draw(110, 82.5, 15, 100.3, 75.2, "I5"),
         {image(300, 220, kAll, 8, samples(300, 220, 1, 17))}},
        {"None, straight, reduced, over the ground",
         "q 110.3 0 0 82.7 40.3 30.2 cm /I5 Do Q",
         {image(300, 220, kNone, 8, samples(300, 220, 1, 18))}},
        {"indexed over Gold and Silver, turned 40, reduced",
         draw(110, 82.5, 40, 100.3, 75.2, "I5"),
         {image(300, 220, "[/Indexed " + kGoldSilver + " 5 " + palette(6, 2) + "]", 8,
                indices(300, 220, 6))}},
        {"indexed over Gold 2 bits, enlarged",
         "q 140.3 0 0 100.7 30.2 20.6 cm /I5 Do Q",
         {image(23, 17, "[/Indexed " + kGold + " 3 <00 55 aa ff>]", 2, packed(23, 17, 1, 2, 19))}},
        {"Gold with a colour-key mask, turned 30, reduced",
         draw(110, 82.5, 30, 100.3, 75.2, "I5"),
         {image(300, 220, kGold, 8, samples(300, 220, 1, 20), "/Mask [0 120]")}},
    };
}

TEST_F(ProbePdfSpotImageBands, ImagesOfEverySpaceOnSpotPlanes)
{
    const std::vector<ImageCase> cases = imageCases();
    // Each case writes the same file anew, which works because one case is read to its end before
    // the next is written.
    for (size_t i = 0; i < cases.size(); ++i)
        bandsOnPlanes(cases[i].name, writeFile("spaces.pdf", spotPage(cases[i])), i);
}

// The same images on RGB, CMYK and gray pages: bands against the page read whole.
TEST_F(ProbePdfSpotImageBands, ImagesOfEverySpaceOnProcessPages)
{
    const std::vector<ImageCase> cases = imageCases();
    // The entries go by the case's index modulo 3, so each case is read in one of the three
    // spaces, and the CMYK pages also at another resolution.
    const Look looks[] = {kRgb72,
                          {"cmyk", "<Colorspace>CMYK</Colorspace>", "cmyk", 100},
                          {"gray", "<Colorspace>GRAY</Colorspace>", "gray", 72}};
    // The reading is one further on than the same case gets on spot planes: case 4 is read there
    // with reading 4 and here with reading 5.
    for (size_t i = 0; i < cases.size(); ++i)
        probe(cases[i].name, writeFile("process.pdf", spotPage(cases[i])), {looks[i % 3]},
              kBandsOnly, true, false, &kSpotReadings[(i + 1) % std::size(kSpotReadings)]);
}

// The images of process spaces over a process fill, read whole on RGB, CMYK and gray pages,
// give mutool's pixels.
TEST_F(ProbePdfSpotImageBands, ProcessImagesMatchMutool)
{
    const std::vector<ImageCase> cases = imageCases();
    const Look looks[] = {kRgb72,
                          {"cmyk", "<Colorspace>CMYK</Colorspace>", "cmyk", 72},
                          {"gray", "<Colorspace>GRAY</Colorspace>", "gray", 72}};
    // Stops before the Gold images at index 8. The cases up to there refer to no object beyond 6,
    // so the file can be built by pdf directly.
    for (size_t i = 0; i < 8; ++i) {
        std::vector<std::string> objects = cases[i].objects;
        // The page has a plain process fill instead of kGround, so no spot strip enters the
        // comparison with mutool. No reading is given, since only the whole page is checked.
        probe(
            cases[i].name,
            writeFile("mutool.pdf",
                      pdf(kBox, "q 0.1 0.5 0 0 k 5 5 190 140 re f Q " + cases[i].content, objects)),
            {looks[i % 3]}, kMutoolOnly);
    }
}

// Pages of 16 bits a sample with spot planes: images widened as the page is, in bands too.
TEST_F(ProbePdfSpotImageBands, SixteenBitSpotPlanes)
{
    const std::vector<ImageCase> cases = imageCases();
    const std::string look = kMc + "6</NComponents><BitsPerComponent>16</BitsPerComponent>";
    // RGB and Gold images that already have 16 bits, an 8-bit Gold and Silver image and an indexed
    // one, so that some samples are widened and others are not.
    for (size_t i : {3, 8, 10, 16}) {
        const std::string path = writeFile("sixteen.pdf", spotPage(cases[i]));
        probe(cases[i].name, path, {{"16 bits, two spots", look, nullptr, 72}}, kBandsOnly, true,
              false, &kSpotReadings[i % std::size(kSpotReadings)]);
        // Bands that agree with the whole page do not show that the page has 16 bits, so its
        // format is checked separately.
        Page whole;
        ASSERT_TRUE(wholePage(path, "<Dpi>72</Dpi>" + look, whole));
        EXPECT_EQ(whole.bits, 16);
        // Six colorants and one more channel, two bytes each, with no padding at the end of a row:
        // 200 pixels take 2800 bytes.
        EXPECT_EQ(whole.rowBytes, size_t(whole.width) * 7 * 2);
    }
}

// Masks, groups, blend modes, opacity and patterns over spot images and process images.
TEST_F(ProbePdfSpotImageBands, MaskedGroupedAndPatternedImagesOnSpotPlanes)
{
    // The form carries its own resources, so /Im and /M are found there and not in the page's. The
    // text stays open at its end so that each case can add its own Group entry; the image must be
    // the case's second object, number 6.
    const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 200 150] "
                             "/Resources << /XObject << /Im 6 0 R >> /ExtGState << /M << /BM "
                             "/Multiply /ca 0.7 >> >> >> ";
    // A coloured pattern cell. Each case adds its box, steps and resources, and fills the page
    // through /Pattern, which names object 5.
    const std::string cell = "/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 ";
    // Object numbers follow from the place in each list: first 5, second 6, third 10. The second
    // tiling case has a cell of 30 by 25 with steps of 37 and 31, which leaves gaps between tiles,
    // and an image of 45 by 33 that the cell's box clips.
    const std::vector<ImageCase> cases = {
        {"Gold with a soft mask, turned 35, reduced",
         draw(110, 82.5, 35, 100.3, 75.2, "I5"),
         {image(300, 220, kGold, 8, samples(300, 220, 1, 21), "/SMask 6 0 R"),
          image(97, 61, "/DeviceGray", 8, samples(97, 61, 1, 22))}},
        {"Gold and Silver with a soft mask, at 0.5",
         "q /Half gs 110.3 0 0 82.7 40.3 30.2 cm /I5 Do Q",
         {image(300, 220, kGoldSilver, 8, samples(300, 220, 2, 23), "/SMask 6 0 R"),
          image(300, 220, "/DeviceGray", 8, samples(300, 220, 1, 24))}},
        {"image mask filled with Gold, turned 20, reduced",
         "q /Sg cs 0.8 scn " + draw(110, 82.5, 20, 100.3, 75.2, "I5") + "Q",
         {stencil(300, 220, 25)}},
        {"image mask filled with Gold and Silver, enlarged",
         "q /N cs 0.3 0.9 scn 140.3 0 0 100.7 30.2 20.6 cm /I5 Do Q",
         {stencil(23, 17, 26)},
         "",
         "/ColorSpace << /N " + kGoldSilver + " >>"},
        {"Gold image with a stencil mask, turned 40",
         draw(110, 82.5, 40, 100.3, 75.2, "I5"),
         {image(300, 220, kGold, 8, samples(300, 220, 1, 27), "/Mask 6 0 R"), stencil(97, 61, 3)}},
        {"Gold in an isolated knockout group, multiplied at 0.7",
         "q 1 0 0 1 0 0 cm /I5 Do Q",
         {stream(form + "/Group << /S /Transparency /I true /K true >>",
                 "q /M gs " + placed(110, 82.5, 30, 100.3, 75.2) + " /Im Do Q q /M gs " +
                     placed(90, 60, 0, 90.3, 70.2) + " /Im Do Q"),
          image(300, 220, kGold, 8, samples(300, 220, 1, 28))}},
        {"CMYK in a non-isolated group, multiplied at 0.7",
         "/I5 Do",
         {stream(form + "/Group << /S /Transparency >>",
                 "q /M gs " + placed(110, 82.5, 30, 100.3, 75.2) + " /Im Do Q"),
          image(300, 220, "/DeviceCMYK", 8, samples(300, 220, 4, 29))}},
        {"Gold and Silver at 0.3, screened, turned 90",
         "q /T gs " + draw(110, 82.5, 90, 100.3, 75.2, "I5") + "Q",
         {image(300, 220, kGoldSilver, 8, samples(300, 220, 2, 30))},
         "/T << /ca 0.3 /BM /Screen >>"},
        {"RGB at 0.5, darkened, straight, reduced",
         "q /D gs 110.3 0 0 82.7 40.3 30.2 cm /I5 Do Q",
         {image(300, 220, "/DeviceRGB", 8, samples(300, 220, 3, 31))},
         "/D << /ca 0.5 /BM /Darken >>"},
        {"tiling pattern of a Gold image",
         "/Pattern cs /P scn 10.5 10.5 179 129 re f",
         {stream(cell + "/BBox [0 0 40 30] /XStep 40 /YStep 30 /Matrix [0.866 0.5 -0.5 0.866 "
                        "3.3 1.7] /Resources << /XObject << /Im 6 0 R >> >>",
                 "q 40 0 0 30 0 0 cm /Im Do Q"),
          image(120, 90, kGold, 8, samples(120, 90, 1, 32))},
         "",
         "/Pattern << /P 5 0 R >>"},
        {"tiling pattern of an enlarged Gold and Silver image",
         "/Pattern cs /P scn 10.5 10.5 179 129 re f",
         {stream(cell + "/BBox [0 0 30 25] /XStep 37 /YStep 31 /Matrix [1 0 0 1 3.3 4.3] "
                        "/Resources << /XObject << /Im 6 0 R >> >>",
                 "q 45 0 0 33 -5 -3 cm /Im Do Q"),
          image(13, 9, kGoldSilver, 8, samples(13, 9, 2, 33))},
         "",
         "/Pattern << /P 5 0 R >>"},
        {"Gold turned in an alpha soft mask over a Silver fill",
         "q /Alp gs /Ss cs 1 scn 10 10 180 130 re f Q",
         {stream("/Type /XObject /Subtype /Form /BBox [0 0 200 150] /Resources << /XObject << "
                 "/Im 6 0 R >> >> /Group << /S /Transparency >>",
                 "q " + placed(110, 82.5, 35, 100.3, 75.2) + " /Im Do Q"),
          image(300, 220, kGold, 8, samples(300, 220, 1, 34), "/SMask 10 0 R"),
          image(300, 220, "/DeviceGray", 8, samples(300, 220, 1, 36))},
         "/Alp << /SMask << /S /Alpha /G 5 0 R >> >>"},
        {"RGB turned, reduced, in a luminosity soft mask over Gold",
         "q /Lum gs /Sg cs 1 scn 10 10 180 130 re f Q",
         {stream("/Type /XObject /Subtype /Form /BBox [0 0 200 150] /Resources << /XObject << "
                 "/Im 6 0 R >> >> /Group << /S /Transparency /CS /DeviceRGB >>",
                 "q " + placed(110, 82.5, 35, 100.3, 75.2) + " /Im Do Q"),
          image(300, 220, "/DeviceRGB", 8, samples(300, 220, 3, 35))},
         "/Lum << /SMask << /S /Luminosity /G 5 0 R >> >>"},
    };
    // The offset pairs the first case with look 2 and reading 2.
    for (size_t i = 0; i < cases.size(); ++i)
        bandsOnPlanes(cases[i].name, writeFile("masked.pdf", spotPage(cases[i])), i + 2);
}

// Process images and stencils painted overprinting: the spot planes under them are kept, on the
// page read whole and in bands.
TEST_F(ProbePdfSpotImageBands, OverprintedProcessImagesOnSpotPlanes)
{
    const std::vector<ImageCase> cases = {
        {"CMYK, straight, reduced, overprint",
         "q /Op0 gs 110.3 0 0 82.7 40.3 30.2 cm /I5 Do Q",
         {image(300, 220, "/DeviceCMYK", 8, samples(300, 220, 4, 42))}},
        {"CMYK, straight, reduced, nonzero overprint",
         "q /Op gs 110.3 0 0 82.7 40.3 30.2 cm /I5 Do Q",
         {image(300, 220, "/DeviceCMYK", 8, samples(300, 220, 4, 43))}},
        {"image mask in cyan, turned 30, overprint",
         "q /Op gs 0.9 0 0 0 k " + draw(110, 82.5, 30, 100.3, 75.2, "I5") + "Q",
         {stencil(300, 220, 44)}},
    };
    // The lower-case op governs fills and images, OP strokes. The two states differ only in OPM:
    // /Op has the nonzero overprint mode, /Op0 does not.
    const std::string states =
        "/Op << /OP true /op true /OPM 1 >> /Op0 << /OP true /op true /OPM 0 >>";
    for (size_t i = 0; i < cases.size(); ++i) {
        ImageCase c = cases[i];
        c.states = states;
        const std::string path = writeFile("overprint.pdf", spotPage(c));
        bandsOnPlanes(c.name, path, i);
        // Where the images cross the Gold strip, at 72 dpi: Gold stays at 0.7 (Silver is 0
        // there, so the two spot planes add up to Gold whatever their order).
        Page whole;
        // At 72 dpi one pixel is one point, so the rows and columns below can be taken from the
        // page's coordinates.
        ASSERT_TRUE(wholePage(
            path, "<Dpi>72</Dpi><Antialiasing>yes</Antialiasing>" + kMc + "6</NComponents>",
            whole));
        // The loop steps by 7 bytes a pixel and reads channels 4 and 5 as the spots, which is
        // right only for this layout.
        ASSERT_EQ(whole.channels, 7);
        int lost = 0;
        // Rows count from the top of a page 150 points high, so rows 40 to 49 are heights 100 to
        // 110. With columns 70 to 94 that lies in the Gold strip (5 to 100 across, 70 to 145 up),
        // inside the straight images (40.3 to 150.6 across, 30.2 to 112.9 up) and left of Silver,
        // which starts at 100.
        for (int y = 40; y < 50; ++y)
            for (int x = 70; x < 95; ++x) {
                const uint8_t* p = &whole.pixels[size_t(y) * whole.rowBytes + size_t(x) * 7];
                // A tint of 0.7 is 178.5 of 255, so 178 to 180 pass. If the image knocked Gold
                // out, the sum would fall towards 0.
                lost += std::abs(p[4] + p[5] - 179) > 1;
            }
        EXPECT_EQ(lost, 0) << c.name << ": Gold lost under the image";
    }
}

// Turned, reduced images painted overprinting on pages with two spot planes, in narrow bands
// read backwards and in random order: CMYK, whose planes left are chosen from the page's colour
// space, and images whose colorants are copied to a process colorant and a spot plane, to
// every plane (All) or to none (None), which leave the planes their own colour space chooses.
TEST_F(ProbePdfSpotImageBands, OverprintedTurnedImagesInBands)
{
    const std::string states =
        "/Op << /OP true /op true /OPM 1 >> /Op0 << /OP true /op true /OPM 0 >>";
    // Look and reading are given here for each case instead of coming from one pick, so that a
    // given image meets the bands meant for it; look is an index into kSpotLooks.
    struct Case
    {
        const char* name;
        const char* state;
        double angle;
        std::string image;
        size_t look;
        Reading reading;
    };
    // Built once, because these three images are each painted under both overprint states.
    const std::string cmyk = image(300, 220, "/DeviceCMYK", 8, samples(300, 220, 4, 41));
    const std::string all = image(300, 220, kAll, 8, samples(300, 220, 1, 17));
    const std::string noneGold = image(300, 220, kNoneGold, 8, samples(300, 220, 2, 16));
    const Case cases[] = {
        {"CMYK, turned 35", "/Op", 35, cmyk, 0, kRowReadings[3]},
        {"CMYK, turned 35", "/Op0", 35, cmyk, 0, kRowReadings[3]},
        {"cyan and Gold, turned 20", "/Op", 20,
         image(300, 220, kCyanGold, 8, samples(300, 220, 2, 43)), 1, kColumnReadings[2]},
        {"All, turned 15", "/Op", 15, all, 0, kColumnReadings[2]},
        {"All, turned 15", "/Op0", 15, all, 1, kRowReadings[2]},
        {"None and Gold, turned 25", "/Op", 25, noneGold, 0, kRowReadings[1]},
        {"None and Gold, turned 25", "/Op0", 25, noneGold, 1, kSpotReadings[5]},
    };
    for (const Case& c : cases) {
        const ImageCase page = {
            c.name,
            std::string("q ") + c.state + " gs " + draw(110, 82.5, c.angle, 100.3, 75.2, "I5") +
                "Q",
            {c.image},
            states};
        const SpotLook& look = kSpotLooks[c.look];
        // The state is part of the name because the same image appears twice, and a failure must
        // tell the two apart.
        probe(std::string(c.name) + ", reduced, overprint " + c.state,
              writeFile("overprint-turned.pdf", spotPage(page)),
              {{look.name, look.settings, nullptr, look.dpi}}, kBandsOnly, true, false,
              &c.reading);
    }
}

// The images of every space painted overprinting, with and without the nonzero mode: in bands
// the planes they leave and the values they give are the whole page's.
TEST_F(ProbePdfSpotImageBands, OverprintedImagesOfEverySpaceOnSpotPlanes)
{
    const std::string states =
        "/Op << /OP true /op true /OPM 1 >> /Op0 << /OP true /op true /OPM 0 >>";
    std::vector<ImageCase> cases = imageCases();
    for (size_t i = 0; i < cases.size(); ++i) {
        ImageCase c = cases[i];
        // Even cases get the nonzero mode and odd ones the other, so each image is run in one mode
        // only. The outer q and Q keep the state to the image, whether or not its content has a
        // pair of its own.
        c.content = std::string("q ") + (i % 2 ? "/Op0" : "/Op") + " gs " + c.content + " Q";
        c.states = states;
        const std::string path = writeFile("overprint-spaces.pdf", spotPage(c));
        bandsOnPlanes(std::string(c.name) + ", overprint", path, i + 1);
    }
}

// Two renderers of one page with spot planes on two threads, reading in different orders.
TEST_F(ProbePdfSpotImageBands, TwoRenderersOnTwoThreads)
{
    std::vector<ImageCase> all = imageCases();
    // The turned Gold and Silver image. It has a single object, so the image added below becomes
    // the second, number 6, and is drawn as /I6. Had the case two objects already, the new one
    // would be number 10 and /I6 would draw another.
    ImageCase c = all[10];
    c.content += draw(60, 40, 70, 50.3, 40.2, "I6");
    c.objects.push_back(image(200, 150, kNoneGold, 8, samples(200, 150, 2, 51)));
    const std::string path = writeFile("threads.pdf", spotPage(c));
    // Resolution and channel count differ too, so the two renderers work on pages of different
    // size and layout, and anything they shared by mistake would be likely to show.
    const std::string looks[2] = {"<Dpi>100</Dpi>" + kMc + "6</NComponents>",
                                  "<Dpi>72</Dpi>" + kMc + "7</NComponents>"};
    const Reading readings[2] = {kRowReadings[2], kColumnReadings[2]};
    expectTwoThreadsReadTheWholePage(path, looks, readings);
}

} // namespace
} // namespace imagebandprobe
