// ProbePdfOverprintTest.cpp (qorPDF tests)
// The "Overprint" setting: on CMYK and multichannel pages, overprinting fills keep the
// colorants under them and spots overprint, as mutool's overprint simulation draws them;
// without it, fills knock out what lies under them. Through the exported functions, loaded
// with dlopen.

#include "ProbePdfSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace pdfprobe {
namespace {

class ProbePdfOverprint : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NE(api().handle, nullptr) << dlerror(); }
};

const std::string kGold = "[/Separation /Gold /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
                          "/C0 [0 0 0 0] /C1 [0 0.3 1 0] /N 1 >>]";
const std::string kStates = "/OP1 << /OP true /op true /OPM 1 >> "
                            "/OP0 << /OP true /op true /OPM 0 >>";
// A cyan ground with a fill drawn over its middle under the given graphics state.
std::string overCyan(const std::string& name, const std::string& fill)
{
    return writeFile(name, pdf("0 0 48 48", "1 0 0 0 k 0 0 48 48 re f " + fill, {}, "",
                               kStates, "/ColorSpace << /Gold " + kGold + " >>"));
}

// mutool's CMYK page with overprint simulation (1) or without spot rendering (0).
bool mutoolCmyk(const std::string& path, int dpi, int overprint, Page& ref)
{
    const std::string out = path + ".op" + std::to_string(overprint) + ".pam";
    const std::string cmd = "mutool draw -q -A 0 -O " + std::to_string(overprint) + " -r " +
                            std::to_string(dpi) + " -c cmyk -o '" + out + "' '" + path +
                            "' 1 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0)
        return false;
    std::ifstream in(out, std::ios::binary);
    std::string word;
    while (in >> word && word != "ENDHDR") {
        if (word == "WIDTH")
            in >> ref.width;
        else if (word == "HEIGHT")
            in >> ref.height;
        else if (word == "DEPTH")
            in >> ref.channels;
    }
    in.get();
    ref.rowBytes = size_t(ref.width) * size_t(ref.channels);
    ref.pixels.resize(ref.rowBytes * size_t(ref.height));
    in.read(reinterpret_cast<char*>(ref.pixels.data()), std::streamsize(ref.pixels.size()));
    return bool(in);
}

// The colour channels of a pixel of a page.
std::vector<int> pixel(const Page& page, int x, int y, int colours)
{
    std::vector<int> v;
    for (int k = 0; k < colours; ++k)
        v.push_back(page.pixels[size_t(y) * page.rowBytes + size_t(x) * page.channels + k]);
    return v;
}

std::string look(bool overprint, const char* space = "CMYK")
{
    return std::string("<Dpi>72</Dpi><Colorspace>") + space + "</Colorspace><Overprint>" +
           (overprint ? "true" : "false") + "</Overprint>";
}

// Each page drawn with overprint equals mutool's simulation, and has `middle` in its middle;
// drawn without, `plainMiddle`.
void expectAsMutool(const std::string& path, const std::vector<int>& middle,
                    const std::vector<int>& plainMiddle)
{
    Page ours, ref, plain;
    ASSERT_TRUE(wholePage(path, look(true), ours));
    ASSERT_TRUE(mutoolCmyk(path, 72, 1, ref));
    ASSERT_EQ(ours.width, ref.width);
    ASSERT_EQ(ours.height, ref.height);
    const MutoolDifference d = compareWithMutool(ours, ref);
    EXPECT_EQ(d.covered.rows, 0) << d.covered.text();
    EXPECT_EQ(pixel(ours, ours.width / 2, ours.height / 2, 4), middle);
    ASSERT_TRUE(wholePage(path, look(false), plain));
    EXPECT_EQ(pixel(plain, 2, 2, 4), pixel(ours, 2, 2, 4));
    EXPECT_EQ(pixel(plain, plain.width / 2, plain.height / 2, 4), plainMiddle);
}

TEST_F(ProbePdfOverprint, OverprintingFillsKeepTheColorantsUnderThemAsMutoolSimulates)
{
    struct Case
    {
        const char* name;
        std::string fill;
        std::vector<int> middle;        // C, M, Y, K of the page's middle with overprint
        std::vector<int> plainMiddle;   // and without
    };
    const Case cases[] = {
        // Black overprint as layout programs write it: the zero components are left alone.
        {"opm1-black.pdf", "/OP1 gs 0 0 0 1 k 12 12 24 24 re f", {255, 0, 0, 255},
         {0, 0, 0, 255}},
        // Mode 0: every component of a CMYK fill paints, and only its zeros knock out.
        {"opm0-black.pdf", "/OP0 gs 0 0 0 1 k 12 12 24 24 re f", {0, 0, 0, 255},
         {0, 0, 0, 255}},
        {"opm0-spot.pdf", "/OP0 gs /Gold cs 1 scn 12 12 24 24 re f", {255, 76, 255, 0},
         {0, 76, 255, 0}},
        // A spot colour keeps the process colorants under it.
        {"opm1-spot.pdf", "/OP1 gs /Gold cs 1 scn 12 12 24 24 re f", {255, 76, 255, 0},
         {0, 76, 255, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectAsMutool(overCyan(c.name, c.fill), c.middle, c.plainMiddle);
    }
}

// A page Ghostscript writes from PostScript that overprints a separation, a DeviceN colour
// and black on cyan.
TEST_F(ProbePdfOverprint, SeparationAndDeviceNFromGhostscript)
{
    if (std::system("command -v gs >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Ghostscript is not installed";
    const std::string ps = writeFile(
        "spots.ps",
        "%!PS\n<< /PageSize [48 48] >> setpagedevice\n"
        "1 0 0 0 setcmykcolor 0 0 48 48 rectfill\n"
        "true setoverprint\n"
        "[/Separation /Gold /DeviceCMYK {dup 0 mul exch dup 0.3 mul exch dup 1 mul exch 0 mul}]"
        " setcolorspace 1 setcolor 6 6 18 18 rectfill\n"
        "[/DeviceN [/Gold /Magenta] /DeviceCMYK {exch pop 0 exch 0 0}] setcolorspace"
        " 0.5 1 setcolor 18 18 18 18 rectfill\n"
        "0 0 0 1 setcmykcolor 30 2 14 14 rectfill\n"
        "showpage\n");
    const std::string path = folder() + "/spots-gs.pdf";
    ASSERT_EQ(std::system(("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -o '" + path +
                           "' '" + ps + "' >/dev/null 2>&1")
                              .c_str()),
              0);
    Page ours, ref, plain;
    ASSERT_TRUE(wholePage(path, look(true), ours));
    ASSERT_TRUE(mutoolCmyk(path, 72, 1, ref));
    ASSERT_EQ(ours.width, ref.width);
    ASSERT_EQ(ours.height, ref.height);
    const MutoolDifference d = compareWithMutool(ours, ref);
    EXPECT_EQ(d.covered.rows, 0) << d.covered.text();
    // The cyan stays under the separation and the DeviceN fill; the black, in PostScript's
    // overprint mode 0, paints all four colorants.
    for (const auto& at : {std::pair<int, int>{14, 33}, {26, 21}})
        EXPECT_EQ(pixel(ours, at.first, at.second, 1)[0], 255) << at.first << "," << at.second;
    EXPECT_EQ(pixel(ours, 36, 38, 4), (std::vector<int>{0, 0, 0, 255}));
    ASSERT_TRUE(wholePage(path, look(false), plain));
    EXPECT_EQ(pixel(plain, 14, 33, 1)[0], 0);
}

// A multichannel page overprints as the CMYK page does: its process planes are the same.
TEST_F(ProbePdfOverprint, MultichannelPagesOverprintLikeCmykPages)
{
    const std::string path = overCyan("mc-black.pdf", "/OP1 gs 0 0 0 1 k 12 12 24 24 re f");
    Page cmyk, mc;
    ASSERT_TRUE(wholePage(path, look(true), cmyk));
    ASSERT_TRUE(wholePage(path, look(true, "MC") + "<NComponents>6</NComponents>", mc));
    ASSERT_EQ(mc.width, cmyk.width);
    EXPECT_EQ(pixel(mc, mc.width / 2, mc.height / 2, 4), pixel(cmyk, 24, 24, 4));
    EXPECT_EQ(pixel(mc, mc.width / 2, mc.height / 2, 4), (std::vector<int>{255, 0, 0, 255}));
}

} // namespace
} // namespace pdfprobe
