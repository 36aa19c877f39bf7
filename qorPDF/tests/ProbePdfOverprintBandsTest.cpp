// ProbePdfOverprintBandsTest.cpp (qorPDF tests)
// Images painted overprinting, on pages with spot planes and on RGB, CMYK and gray pages: read
// in rows and columns of 1, 3, 7 and 64 in any order, they give every channel of the page read
// whole. Separation and DeviceN images name process colorants, spots, All, None, colorants with
// no plane and the same colorant twice; images are turned, reduced, enlarged, masked, tiny and
// wide, alone, over overprinted fills and inside transparency groups of other colour spaces.
// Through the exported functions, loaded with dlopen.

#include "ProbePdfImageBandsSupport.h"

#include <deque>

namespace overprintbandprobe {
namespace {

using namespace imagebandprobe;

class ProbePdfOverprintBands : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NE(imagebandprobe::api().handle, nullptr) << dlerror(); }
};

// A separation of the given CMYK tint.
std::string separation(const std::string& name, const char* cmyk)
{
    return "[/Separation /" + name + " /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] "
                                     "/C1 [" +
           cmyk + "] /N 1 >>]";
}

const std::string kGold = separation("Gold", "0 0.3 1 0");
const std::string kSilver = separation("Silver", "0.1 0 0 0.4");

// A DeviceN tint transform of n inputs to CMYK: the inputs past the first are added up, and
// the first and the sum give the four process tints.
std::string tintTransform(size_t n)
{
    std::string domain, body;
    for (size_t i = 0; i < n; ++i)
        domain += "0 1 ";
    if (n == 1)
        body = "dup 0.9 mul exch dup 0.7 mul exch dup 0.3 mul exch 0.5 mul";
    else {
        for (size_t i = 2; i < n; ++i)
            body += "add ";
        body += "exch dup 0.9 mul exch 0.2 mul 3 -1 roll dup 0.7 mul exch 0.5 mul";
    }
    return stream("/FunctionType 4 /Domain [" + domain + "] /Range [0 1 0 1 0 1 0 1]",
                  "{ " + body + " }");
}

// The objects of one page, numbered from 5 as the page writer numbers them; each is also an
// XObject /I<number> of the page.
struct Objects
{
    std::vector<std::string> list;
    int add(const std::string& object)
    {
        list.push_back(object);
        return int(list.size()) + 4;
    }
    std::string deviceN(const std::vector<std::string>& names)
    {
        std::string all;
        for (const std::string& n : names)
            all += "/" + n + " ";
        return "[/DeviceN [" + all + "] /DeviceCMYK " +
               std::to_string(add(tintTransform(names.size()))) + " 0 R]";
    }
};

std::string ref(int object) { return std::to_string(object) + " 0 R"; }
std::string name(int object) { return "I" + std::to_string(object); }

// Process fills, a Gold and a Silver strip under the images: every page has both spot planes.
const std::string kGround = "q 0.1 0.5 0 0 k 5 5 190 60 re f /Sg cs 0.7 scn 5 70 95 75 re f "
                            "/Ss cs 0.5 scn 100 70 95 75 re f Q ";
const std::string kStates = "/Op << /OP true /op true /OPM 1 >> "
                            "/Op0 << /OP true /op true /OPM 0 >> "
                            "/OpS << /OP true /op false /OPM 1 >> "
                            "/Mul << /BM /Multiply /ca 0.6 >>";

struct OverprintCase
{
    std::string name;
    std::string content; // over kGround
    std::vector<std::string> objects;
    std::string resources = "";
};

std::string overprintPage(const OverprintCase& c)
{
    return pdf(kBox, kGround + c.content, c.objects, "", kStates,
               "/ColorSpace << /Sg " + kGold + " /Ss " + kSilver + " >> " + c.resources);
}

// One image of a colour space, turned about the page's middle and painted in a state.
struct ImageSpec
{
    std::string name;
    std::vector<std::string> colorants; // a DeviceN image of these; empty: space below
    std::string space;                  // the image's colour space when no colorants
    int width, height, bits;
    double angle;
    const char* state;
    std::string extra = ""; // more of the image dictionary
    enum Mask { kNoMask, kSoftMask, kColourKey } mask = kNoMask;
    double w = 110, h = 82.5;
};

int components(const ImageSpec& s)
{
    if (s.space.find("/Indexed") != std::string::npos)
        return 1;
    if (!s.colorants.empty())
        return int(s.colorants.size());
    if (s.space.find("RGB") != std::string::npos || s.space.find("/Lab") != std::string::npos ||
        s.space.find("/ICCBased") != std::string::npos)
        return 3;
    if (s.space.find("CMYK") != std::string::npos && s.space.find("Separation") == std::string::npos)
        return 4;
    return 1;
}

OverprintCase imageCase(const ImageSpec& s, const std::string& before = "")
{
    OverprintCase c;
    Objects o;
    const int imageAt = 5;
    o.add("null"); // the image, set below once its colour space's objects are numbered
    std::string space = s.colorants.empty() ? s.space : o.deviceN(s.colorants);
    if (!s.colorants.empty() && s.space == "/Indexed")
        space = "[/Indexed " + space + " 3 " + palette(4, int(s.colorants.size())) + "]";
    const int n = components(s);
    std::string data;
    if (s.space.find("/Indexed") != std::string::npos)
        data = s.bits == 8 ? indices(s.width, s.height, 4) : packed(s.width, s.height, 1, s.bits, 7);
    else if (s.bits >= 8)
        data = samples(s.width, s.height, n, s.width + s.height, s.bits / 8);
    else
        data = packed(s.width, s.height, n, s.bits, s.width);
    std::string extra = s.extra;
    if (s.mask == ImageSpec::kSoftMask)
        extra += " /SMask " +
                 ref(o.add(image(61, 47, "/DeviceGray", 8, samples(61, 47, 1, 3))));
    if (s.mask == ImageSpec::kColourKey) {
        extra += " /Mask [";
        const int top = ((1 << s.bits) - 1) * 3 / 7;
        for (int k = 0; k < n; ++k)
            extra += "0 " + std::to_string(top) + " ";
        extra += "]";
    }
    o.list[0] = image(s.width, s.height, space, s.bits, data, extra);
    c.name = s.name + (std::string(s.state) == "/Op0" ? ", mode 0" : "");
    c.content = before + "q " + s.state + " gs " +
                draw(s.w, s.h, s.angle, 100.3, 75.2, name(imageAt).c_str()) + "Q";
    c.objects = o.list;
    return c;
}

const std::string kLab = "[/Lab << /WhitePoint [0.9642 1 0.8249] /Range [-100 100 -100 100] >>]";

// Images whose colorants are process ones, spots, both, twice, All, None or without a plane,
// and images of process spaces, in every depth, turned, reduced and enlarged.
std::vector<ImageSpec> imageSpecs()
{
    using S = std::vector<std::string>;
    return {
        {"DeviceN of the four process colorants, turned 30", S{"Cyan", "Magenta", "Yellow", "Black"}, "", 300, 220, 8, 30, "/Op"},
        {"DeviceN of the four process colorants, turned 30", S{"Cyan", "Magenta", "Yellow", "Black"}, "", 300, 220, 8, 30, "/Op0"},
        {"DeviceN black and cyan, turned 120", S{"Black", "Cyan"}, "", 300, 220, 8, 120, "/Op"},
        {"DeviceN magenta and Gold, turned 200", S{"Magenta", "Gold"}, "", 300, 220, 8, 200, "/Op0"},
        {"DeviceN Gold, cyan and Silver 16 bits, turned 75", S{"Gold", "Cyan", "Silver"}, "", 260, 190, 16, 75, "/Op"},
        {"DeviceN Gold twice, turned 10", S{"Gold", "Gold"}, "", 300, 220, 8, 10, "/Op"},
        {"DeviceN cyan twice and Gold, turned 300", S{"Cyan", "Cyan", "Gold"}, "", 300, 220, 8, 300, "/Op0"},
        {"separation Black 1 bit, turned 45", {}, separation("Black", "0 0 0 1"), 301, 203, 1, 45, "/Op"},
        {"separation Cyan interpolated, a quarter turn", {}, separation("Cyan", "1 0 0 0"), 300, 220, 8, 90, "/Op", "/Interpolate true"},
        {"separation Yellow 4 bits, enlarged", {}, separation("Yellow", "0 0 1 0"), 23, 17, 4, 0, "/Op0"},
        {"separation All 16 bits, turned 160", {}, separation("All", "1 1 1 1"), 260, 190, 16, 160, "/Op"},
        {"separation None, turned 250", {}, separation("None", "1 1 1 1"), 300, 220, 8, 250, "/Op"},
        {"DeviceN None twice, turned 35", S{"None", "None"}, "", 300, 220, 8, 35, "/Op0"},
        {"DeviceN All and Gold, turned 20", S{"All", "Gold"}, "", 300, 220, 8, 20, "/Op"},
        {"DeviceN Copper (no plane) and Gold, turned 33", S{"Copper", "Gold"}, "", 300, 220, 8, 33, "/Op"},
        {"separation Copper (no plane), turned 12", {}, separation("Copper", "0.2 0.6 0.7 0.1"), 300, 220, 8, 12, "/Op0"},
        {"DeviceN yellow and black inverted, turned 215", S{"Yellow", "Black"}, "", 300, 220, 8, 215, "/Op", "/Decode [1 0 1 0]"},
        {"indexed RGB 4 bits, turned 60", {}, "[/Indexed /DeviceRGB 15 " + palette(16, 3) + "]", 250, 170, 4, 60, "/Op"},
        {"indexed over DeviceN cyan and Gold, turned 130", S{"Cyan", "Gold"}, "/Indexed", 300, 220, 8, 130, "/Op"},
        {"indexed over DeviceN Black and Black, turned 275", S{"Black", "Black"}, "/Indexed", 300, 220, 8, 275, "/Op0"},
        {"ICC RGB, turned 140", {}, "[/ICCBased 99 0 R]", 300, 220, 8, 140, "/Op"},
        {"Lab, turned 100", {}, kLab, 240, 170, 8, 100, "/Op0"},
        {"CMYK 1 bit, turned 7", {}, "/DeviceCMYK", 301, 203, 1, 7, "/Op"},
        {"CMYK 16 bits, turned 340, enlarged", {}, "/DeviceCMYK", 41, 29, 16, 340, "/Op0"},
        {"gray, half a turn", {}, "/DeviceGray", 300, 220, 8, 180, "/Op"},
        {"RGB 16 bits, turned 25", {}, "/DeviceRGB", 260, 180, 16, 25, "/Op"},
        {"DeviceN of the four process colorants with a soft mask, turned 50", S{"Cyan", "Magenta", "Yellow", "Black"}, "", 300, 220, 8, 50, "/Op", "", ImageSpec::kSoftMask},
        {"separation Gold with a soft mask, turned 235", {}, kGold, 300, 220, 8, 235, "/Op0", "", ImageSpec::kSoftMask},
        {"separation Magenta colour-keyed, turned 65", {}, separation("Magenta", "0 1 0 0"), 300, 220, 8, 65, "/Op", "", ImageSpec::kColourKey},
        {"DeviceN cyan and Gold colour-keyed, turned 155", S{"Cyan", "Gold"}, "", 300, 220, 8, 155, "/Op", "", ImageSpec::kColourKey},
        {"DeviceN magenta and Gold 1 by 1, turned 30", S{"Magenta", "Gold"}, "", 1, 1, 8, 30, "/Op"},
        {"separation Black 1 by 1, straight", {}, separation("Black", "0 0 0 1"), 1, 1, 8, 0, "/Op0"},
        {"DeviceN cyan and Silver 1200 by 3, turned 5", S{"Cyan", "Silver"}, "", 1200, 3, 8, 5, "/Op", "", ImageSpec::kNoMask, 180, 20},
        {"separation All 2 by 900, turned 80", {}, separation("All", "1 1 1 1"), 2, 900, 8, 80, "/Op", "", ImageSpec::kNoMask, 140, 12},
        {"DeviceN Black and Gold, stroking overprint only, turned 20", S{"Black", "Gold"}, "", 300, 220, 8, 20, "/OpS"},
    };
}

std::vector<OverprintCase> imageCases()
{
    std::vector<OverprintCase> cases;
    for (const ImageSpec& s : imageSpecs()) {
        OverprintCase c = imageCase(s);
        if (s.space.find("ICCBased 99") != std::string::npos) {
            // The profile is the object after the image's.
            c.objects.push_back(stream("/N 3", iccProfile(false)));
            const std::string at = std::to_string(4 + c.objects.size()) + " 0 R";
            std::string& img = c.objects[0];
            img.replace(img.find("99 0 R"), 6, at);
        }
        cases.push_back(c);
    }
    return cases;
}

// Overprinted fills under the images, and images in groups and soft-masked groups.
std::vector<OverprintCase> sceneCases()
{
    std::vector<OverprintCase> cases;
    const std::string fills = "q /Op gs /Sg cs 0.4 scn 30 20 140 110 re f 0 0 0.6 0 k "
                              "50 40 100 60 re f /Ss cs 0.8 scn 70 10 40 130 re f Q ";
    for (const ImageSpec& s : imageSpecs()) {
        const bool wanted = s.name.find("process colorants, turned 30") != std::string::npos ||
                            s.name.find("magenta and Gold, turned") != std::string::npos ||
                            s.name.find("None, turned") != std::string::npos ||
                            s.name.find("All 16") != std::string::npos ||
                            s.name.find("CMYK 1 bit") != std::string::npos;
        if (wanted) {
            OverprintCase c = imageCase(s, fills);
            c.name += ", over overprinted fills";
            cases.push_back(c);
        }
    }

    // A form holding an image painted overprinting, in a group of a colour space.
    struct Group
    {
        const char* name;
        const char* group;         // the group dictionary's entries
        const char* state;         // the state the form is painted in (page state name)
        std::vector<std::string> colorants;
        const char* space;         // when no colorants
        double angle;
    };
    const Group groups[] = {
        {"Gold image in an isolated RGB group", "/CS /DeviceRGB /I true", "", {}, "Gold", 30},
        {"DeviceN cyan and Gold in a CMYK group", "/CS /DeviceCMYK", "", {"Cyan", "Gold"}, "", 40},
        {"DeviceN of the four process colorants in a gray knockout group",
         "/CS /DeviceGray /I true /K true", "", {"Cyan", "Magenta", "Yellow", "Black"}, "", 55},
        {"DeviceN Gold and Silver in an isolated knockout group", "/I true /K true", "",
         {"Gold", "Silver"}, "", 25},
        {"separation Black in an RGB group multiplied at 0.6", "/CS /DeviceRGB", "/Mul",
         {}, "Black", 145},
        {"DeviceN All and magenta in a group at 0.5", "/CS /DeviceCMYK /I true", "/Half",
         {"All", "Magenta"}, "", 210},
        {"DeviceN of the four process colorants in an isolated gray group",
         "/CS /DeviceGray /I true", "", {"Cyan", "Magenta", "Yellow", "Black"}, "", 55},
        {"DeviceN of the four process colorants in a knockout group", "/K true", "",
         {"Cyan", "Magenta", "Yellow", "Black"}, "", 55},
        {"DeviceN cyan and Gold in a gray knockout group", "/CS /DeviceGray /I true /K true", "",
         {"Cyan", "Gold"}, "", 55},
        {"CMYK in a gray knockout group", "/CS /DeviceGray /I true /K true", "", {}, "CMYK", 55},
        {"DeviceN of the four process colorants in an isolated RGB group",
         "/CS /DeviceRGB /I true", "", {"Cyan", "Magenta", "Yellow", "Black"}, "", 55},
        {"separation Black in an isolated gray group", "/CS /DeviceGray /I true", "", {}, "Black",
         55},
        {"DeviceN Gold and Silver in an isolated gray group", "/CS /DeviceGray /I true", "",
         {"Gold", "Silver"}, "", 55},
    };
    for (const Group& g : groups) {
        Objects o;
        const int form = o.add("null");
        const int img = o.add("null");
        std::string space;
        int n = 1;
        if (!g.colorants.empty()) {
            space = o.deviceN(g.colorants);
            n = int(g.colorants.size());
        } else if (std::string(g.space) == "CMYK") {
            space = "/DeviceCMYK";
            n = 4;
        } else
            space = std::string(g.space) == "Gold" ? kGold : separation(g.space, "0 0 0 1");
        o.list[size_t(img - 5)] = image(300, 220, space, 8, samples(300, 220, n, 60 + n));
        o.list[size_t(form - 5)] = stream(
            "/Type /XObject /Subtype /Form /BBox [0 0 200 150] /Resources << /XObject << /Im " +
                ref(img) + " >> /ExtGState << " + kStates + " >> >> /Group << /S /Transparency " +
                g.group + " >>",
            "q /Op gs " + placed(110, 82.5, g.angle, 100.3, 75.2) + " /Im Do Q q /Op0 gs " +
                placed(60, 45, g.angle + 90, 60.3, 50.2) + " /Im Do Q");
        OverprintCase c;
        c.name = g.name;
        c.content = std::string("q ") + (*g.state ? std::string(g.state) + " gs " : "") + "/" +
                    name(form) + " Do Q";
        c.objects = o.list;
        cases.push_back(c);
    }

    // Overprinted images drawn in the group of a luminosity soft mask over a Gold fill, and in
    // a soft-masked group with the overprint state set outside it.
    {
        Objects o;
        const int form = o.add("null");
        const int img = o.add("null");
        const std::string space = o.deviceN({"Cyan", "Gold"});
        o.list[size_t(img - 5)] = image(300, 220, space, 8, samples(300, 220, 2, 70));
        o.list[size_t(form - 5)] =
            stream("/Type /XObject /Subtype /Form /BBox [0 0 200 150] /Resources << /XObject << "
                   "/Im " + ref(img) + " >> /ExtGState << " + kStates +
                       " >> >> /Group << /S /Transparency /CS /DeviceRGB >>",
                   "q /Op gs " + placed(110, 82.5, 35, 100.3, 75.2) + " /Im Do Q");
        OverprintCase c;
        c.name = "DeviceN cyan and Gold in a luminosity soft mask over Gold";
        c.content = "q /Lum gs /Sg cs 1 scn 10 10 180 130 re f Q";
        c.objects = o.list;
        cases.push_back(c);
    }
    {
        Objects o;
        const int form = o.add("null");
        const int img = o.add("null");
        const int mask = o.add("null");
        const std::string space = o.deviceN({"Black", "Silver"});
        o.list[size_t(img - 5)] = image(300, 220, space, 8, samples(300, 220, 2, 71));
        o.list[size_t(form - 5)] =
            stream("/Type /XObject /Subtype /Form /BBox [0 0 200 150] /Resources << /XObject << "
                   "/Im " + ref(img) + " >> >> /Group << /S /Transparency /CS /DeviceCMYK >>",
                   "q " + placed(110, 82.5, 115, 100.3, 75.2) + " /Im Do Q");
        o.list[size_t(mask - 5)] =
            stream("/Type /XObject /Subtype /Form /BBox [0 0 200 150] /Group << /S "
                   "/Transparency /CS /DeviceGray >>",
                   "0.8 g 20 20 160 110 re f 0.3 g 60 30 50 90 re f");
        OverprintCase c;
        c.name = "DeviceN Black and Silver in a soft-masked CMYK group, overprint set outside";
        c.content = "q /Op gs /SmG gs /" + name(form) + " Do Q";
        c.objects = o.list;
        c.resources = "/ExtGState << /SmG << /SMask << /S /Luminosity /G " + ref(mask) +
                      " >> >> >>";
        cases.push_back(c);
    }
    return cases;
}

// The page's graphics states: the soft mask of the luminosity case names its form, object 5.
std::string scenePage(const OverprintCase& c)
{
    std::string states = kStates + " /Lum << /SMask << /S /Luminosity /G 5 0 R >> >>";
    std::string resources = c.resources;
    const size_t at = resources.find("/ExtGState << ");
    if (at != std::string::npos) {
        states += " " + resources.substr(at + 14, resources.rfind(">>") - at - 14);
        resources.erase(at);
    }
    return pdf(kBox, kGround + c.content, c.objects, "", states,
               "/ColorSpace << /Sg " + kGold + " /Ss " + kSilver + " >> " + resources);
}

struct PlaneLook
{
    const char* name;
    std::string settings;
};

const std::string kMc = "<Colorspace>MC</Colorspace><NComponents>";
const PlaneLook kPlaneLooks[] = {
    {"two spots in 6 channels", kMc + "6</NComponents>"},
    {"two spots in 7 channels, overprint on", kMc + "7</NComponents><Overprint>yes</Overprint>"},
    {"one of two spots in 5 channels", kMc + "5</NComponents>"},
    {"two spots named in the settings",
     kMc + "6</NComponents><SpotColor>0 0.3 1 0 (Gold)</SpotColor>"
           "<SpotColor>0.1 0 0 0.4 (Silver)</SpotColor>"},
    {"two spots in 6 channels of 16 bits", kMc + "6</NComponents><BitsPerComponent>16</BitsPerComponent>"},
};
const PlaneLook kProcessLooks[] = {
    {"RGB, overprint on", "<Overprint>yes</Overprint>"},
    {"CMYK, overprint on", "<Colorspace>CMYK</Colorspace><Overprint>yes</Overprint>"},
    {"gray", "<Colorspace>GRAY</Colorspace>"},
    {"CMYK", "<Colorspace>CMYK</Colorspace>"},
};
// Resolutions for case i: most at the cheaper ones, every one in a few cases.
int dpiOf(size_t i)
{
    const int cycle[] = {72, 100, 72, 150, 72, 100, 72, 217};
    return cycle[i % std::size(cycle)];
}

const Reading kReadings[] = {
    {"rows of 7 random", false, 7, Reading::kRandom},
    {"columns of 3 random", true, 3, Reading::kRandom},
    {"rows of 64 reverse", false, 64, Reading::kReverse},
    {"columns of 64 random", true, 64, Reading::kRandom},
    {"rows of 3 random", false, 3, Reading::kRandom},
    {"columns of 7 reverse", true, 7, Reading::kReverse},
    {"rows of 64 random", false, 64, Reading::kRandom},
    {"columns of 1 forward", true, 1, Reading::kForward},
    {"rows of 1 forward", false, 1, Reading::kForward},
    {"columns of 64 reverse", true, 64, Reading::kReverse},
};

std::string lookSettings(const std::string& look, int dpi)
{
    return "<Dpi>" + std::to_string(dpi) + "</Dpi><Antialiasing>yes</Antialiasing>" + look;
}

// The page read whole, then in each reading: every channel equal, second reads equal to first.
void bandsEqualWhole(const std::string& what, const std::string& path, const std::string& look,
                     const std::vector<Reading>& readings)
{
    SCOPED_TRACE(what);
    Page whole;
    ASSERT_TRUE(wholePage(path, look, whole));
    for (const Reading& reading : readings) {
        SCOPED_TRACE(reading.name);
        Page banded;
        std::string why;
        Difference repeat;
        ASSERT_TRUE(readInRectangles(path, look, reading, banded, why, repeat)) << why;
        ASSERT_EQ(banded.rowBytes, whole.rowBytes);
        const Difference d = compare(banded, whole);
        EXPECT_EQ(d.rows, 0) << "against the whole page: " << d.text();
        EXPECT_EQ(repeat.rows, 0) << "second reads against the first: " << repeat.text();
    }
}

// Case i on a look and at a resolution chosen from i, in two readings chosen from i.
void planesCase(const OverprintCase& c, const std::string& page, size_t i)
{
    const PlaneLook& look = kPlaneLooks[i % std::size(kPlaneLooks)];
    const int dpi = dpiOf(i / 2);
    const std::vector<Reading> readings = {kReadings[i % std::size(kReadings)],
                                           kReadings[(i + 3) % std::size(kReadings)]};
    bandsEqualWhole(c.name + ", " + look.name + ", " + std::to_string(dpi) + " dpi",
                    imagebandprobe::writeFile("overprint-bands.pdf", page), lookSettings(look.settings, dpi),
                    readings);
}

// Separation and DeviceN images painted overprinting in an isolated group of DeviceGray or
// DeviceRGB: read in more ways, on pages with both spot planes, by their own test below.
bool inIsolatedProcessGroup(const OverprintCase& c)
{
    return (c.name.find("DeviceN") == 0 || c.name.find("separation") == 0) &&
           (c.name.find(" gray ") != std::string::npos ||
            c.name.find("isolated RGB group") != std::string::npos);
}

TEST_F(ProbePdfOverprintBands, OverprintedImagesOnSpotPlanes)
{
    const std::vector<OverprintCase> cases = imageCases();
    for (size_t i = 0; i < cases.size(); ++i)
        planesCase(cases[i], overprintPage(cases[i]), i);
}

TEST_F(ProbePdfOverprintBands, OverprintedFillsGroupsAndSoftMasksOnSpotPlanes)
{
    const std::vector<OverprintCase> cases = sceneCases();
    for (size_t i = 0; i < cases.size(); ++i)
        if (!inIsolatedProcessGroup(cases[i]))
            planesCase(cases[i], scenePage(cases[i]), i + 1);
}

// Separation and DeviceN images painted overprinting (twice, turned 55 and 145 degrees, reduced
// at 150 dpi and enlarged at 217) inside an isolated group of DeviceGray or DeviceRGB, on a page
// with both spot planes: the group keeps the planes, but a paint of gray or RGB overprints none
// of them, so the images are painted plain, process colorants and all.
TEST_F(ProbePdfOverprintBands, OverprintedSpotImagesInIsolatedProcessGroups)
{
    const std::vector<Reading> readings = {{"rows of 64 reverse", false, 64, Reading::kReverse},
                                           {"columns of 7 reverse", true, 7, Reading::kReverse},
                                           {"rows of 1 forward", false, 1, Reading::kForward}};
    // Each case and resolution in one reading, the readings taken in turn.
    size_t turn = 0;
    for (const OverprintCase& c : sceneCases())
        if (inIsolatedProcessGroup(c))
            for (int dpi : {150, 217})
                bandsEqualWhole(c.name + ", " + std::to_string(dpi) + " dpi",
                                imagebandprobe::writeFile("overprint-group.pdf", scenePage(c)),
                                lookSettings(kPlaneLooks[0].settings, dpi),
                                {readings[turn++ % readings.size()]});
}

// The same pages with no planes: RGB, CMYK and gray, overprint simulated or not.
TEST_F(ProbePdfOverprintBands, OverprintedImagesOnProcessPages)
{
    std::vector<std::pair<OverprintCase, std::string>> pages;
    for (const OverprintCase& c : imageCases())
        pages.emplace_back(c, overprintPage(c));
    for (const OverprintCase& c : sceneCases())
        pages.emplace_back(c, scenePage(c));
    for (size_t i = 0; i < pages.size(); ++i) {
        const PlaneLook& look = kProcessLooks[i % std::size(kProcessLooks)];
        const int dpi = dpiOf(i + 1);
        bandsEqualWhole(pages[i].first.name + ", " + look.name + ", " + std::to_string(dpi) +
                            " dpi",
                        imagebandprobe::writeFile("overprint-process.pdf", pages[i].second),
                        lookSettings(look.settings, dpi),
                        {kReadings[(i + 5) % std::size(kReadings)]});
    }
}

// Readings of rows or columns of a size in an order, named in names (which keeps them).
std::vector<Reading> readings(const std::vector<std::pair<bool, int>>& shapes,
                              const std::vector<Reading::Order>& orders,
                              std::deque<std::string>& names)
{
    std::vector<Reading> out;
    for (const auto& shape : shapes)
        for (Reading::Order order : orders) {
            names.push_back(std::string(shape.first ? "columns" : "rows") + " of " +
                            std::to_string(shape.second) +
                            (order == Reading::kForward   ? " forward"
                             : order == Reading::kReverse ? " reverse"
                                                          : " random"));
            out.push_back({names.back().c_str(), shape.first, shape.second, order});
        }
    return out;
}

// Pages with process colorants copied to the planes, a colorant twice, All over overprinted
// fills: at 72 dpi in rows and columns of 1, 3, 7 and 64, forward, backwards and in random
// order; at 100, 150 and 217 dpi in the readings that start bands inside the images.
TEST_F(ProbePdfOverprintBands, EveryReadingAtEveryResolution)
{
    const std::vector<OverprintCase> all = imageCases();
    const std::vector<OverprintCase> scenes = sceneCases();
    const std::vector<std::pair<std::string, std::string>> pages = {
        {all[0].name, overprintPage(all[0])},
        {all[6].name, overprintPage(all[6])},
        {scenes[3].name, scenePage(scenes[3])},
    };
    std::deque<std::string> names;
    const std::vector<Reading> every =
        readings({{false, 1}, {false, 3}, {false, 7}, {false, 64}, {true, 1}, {true, 3},
                  {true, 7}, {true, 64}},
                 {Reading::kForward, Reading::kReverse, Reading::kRandom}, names);
    std::vector<Reading> inside = readings({{false, 7}, {true, 7}}, {Reading::kRandom}, names);
    const std::vector<Reading> back =
        readings({{false, 64}, {true, 64}}, {Reading::kReverse}, names);
    inside.insert(inside.end(), back.begin(), back.end());
    const std::string path = imagebandprobe::writeFile("overprint-every.pdf", pages[0].second);
    bandsEqualWhole(pages[0].first + ", 72 dpi", path, lookSettings(kPlaneLooks[0].settings, 72),
                    every);
    for (size_t p = 0; p < pages.size(); ++p)
        for (int dpi : {100, 150, 217})
            bandsEqualWhole(pages[p].first + ", " + std::to_string(dpi) + " dpi",
                            imagebandprobe::writeFile("overprint-every.pdf", pages[p].second),
                            lookSettings(kPlaneLooks[(p + size_t(dpi)) % 2].settings, dpi),
                            inside);
}

} // namespace
} // namespace overprintbandprobe
