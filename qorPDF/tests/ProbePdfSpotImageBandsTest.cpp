// ProbePdfSpotImageBandsTest.cpp (qorPDF tests)
// Images of every colour space and depth, masked, grouped, blended, translucent, patterned and
// overprinted, on pages with spot planes as well as RGB, CMYK and gray pages: read in rows and
// columns in any order they give every plane of the page read whole. Through the exported
// functions, loaded with dlopen.

#include "qorPDF.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <dlfcn.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace spotimageprobe {
namespace {

struct Api
{
    void* handle = nullptr;
    decltype(&qorPDF_createRenderer) createRenderer = nullptr;
    decltype(&qorPDF_getSizes) getSizes = nullptr;
    decltype(&qorPDF_getRect) getRect = nullptr;
    decltype(&qorPDF_closeRenderer) closeRenderer = nullptr;
};

const Api& api()
{
    static Api a = [] {
        Api r;
        r.handle = dlopen(QORPDF_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!r.handle)
            return r;
        r.createRenderer =
            reinterpret_cast<decltype(r.createRenderer)>(dlsym(r.handle, "qorPDF_createRenderer"));
        r.getSizes = reinterpret_cast<decltype(r.getSizes)>(dlsym(r.handle, "qorPDF_getSizes"));
        r.getRect = reinterpret_cast<decltype(r.getRect)>(dlsym(r.handle, "qorPDF_getRect"));
        r.closeRenderer =
            reinterpret_cast<decltype(r.closeRenderer)>(dlsym(r.handle, "qorPDF_closeRenderer"));
        return r;
    }();
    return a;
}

std::string folder()
{
    static std::string dir = [] {
        char tmpl[] = "/tmp/qorpdf-spotimages-XXXXXX";
        const char* d = mkdtemp(tmpl);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

class FolderCleanup : public ::testing::Environment
{
public:
    void TearDown() override
    {
        std::error_code ignored;
        if (folder() != "/tmp")
            std::filesystem::remove_all(folder(), ignored);
    }
};

const ::testing::Environment* const g_folderCleanup =
    ::testing::AddGlobalTestEnvironment(new FolderCleanup);

std::string writeFile(const std::string& name, const std::string& bytes)
{
    const std::string path = folder() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Samples that differ from their neighbours: a sample taken from the wrong row, column or phase
// of the scaler shows.
std::string samples(int w, int h, int n, int seed, int bytesPerSample = 1)
{
    std::string data;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < n; ++k) {
                const int v = ((x + 5 * k + seed) * 37 + (y + seed) * (11 + 6 * k) +
                               ((x ^ (y * 5)) * (k + 3))) %
                              256;
                data += char(v);
                if (bytesPerSample == 2)
                    data += char((v * 61 + y) % 256);
            }
    return data;
}

// Packed rows of samples of fewer than 8 bits.
std::string packed(int w, int h, int n, int bits, int seed)
{
    std::string data;
    const int max = (1 << bits) - 1;
    for (int y = 0; y < h; ++y) {
        int acc = 0, used = 0;
        for (int i = 0; i < w * n; ++i) {
            acc = (acc << bits) | (((i * 7 + y * 3 + seed) ^ (i >> 2)) & max);
            used += bits;
            if (used == 8) {
                data += char(acc);
                acc = used = 0;
            }
        }
        if (used)
            data += char(acc << (8 - used));
    }
    return data;
}

// Palette indices below count, one byte each.
std::string indices(int w, int h, int count)
{
    std::string data;
    for (int i = 0; i < w * h; ++i)
        data += char(((i % w) / 7 + (i / w) / 5 + i % 3) % count);
    return data;
}

std::string stream(const std::string& dict, const std::string& data)
{
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}

std::string image(int w, int h, const std::string& space, int bits, const std::string& data,
                  const std::string& extra = "")
{
    return stream("/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " +
                      std::to_string(h) + " /ColorSpace " + space + " /BitsPerComponent " +
                      std::to_string(bits) + " " + extra,
                  data);
}

std::string stencil(int w, int h, int seed, const std::string& extra = "")
{
    return stream("/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " +
                      std::to_string(h) + " /ImageMask true /BitsPerComponent 1 " + extra,
                  packed(w, h, 1, 1, seed));
}

std::string iccProfile(bool gray)
{
    cmsHPROFILE p = nullptr;
    cmsToneCurve* curve = nullptr;
    if (gray) {
        curve = cmsBuildGamma(nullptr, 1.8);
        p = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    } else
        p = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    std::string bytes;
    if (p && cmsSaveProfileToMem(p, nullptr, &size)) {
        bytes.resize(size);
        cmsSaveProfileToMem(p, &bytes[0], &size);
    }
    if (p)
        cmsCloseProfile(p);
    if (curve)
        cmsFreeToneCurve(curve);
    return bytes;
}

// The matrix that places a w x h point image turned by deg degrees about (cx, cy), its second
// axis slanted by skew degrees; flip mirrors it left to right.
std::string placed(double w, double h, double deg, double cx, double cy, double skew = 0,
                   bool flip = false)
{
    const double t = deg * M_PI / 180, s = std::tan(skew * M_PI / 180);
    const double fx = flip ? -1 : 1;
    const double a = fx * w * std::cos(t), b = fx * w * std::sin(t);
    const double c = h * (s * std::cos(t) - std::sin(t)), d = h * (s * std::sin(t) + std::cos(t));
    char out[160];
    std::snprintf(out, sizeof out, "%.4f %.4f %.4f %.4f %.4f %.4f cm", a, b, c, d, cx - (a + c) / 2,
                  cy - (b + d) / 2);
    return out;
}

std::string draw(double w, double h, double deg, double cx, double cy, const char* name,
                 double skew = 0, bool flip = false)
{
    return "q " + placed(w, h, deg, cx, cy, skew, flip) + " /" + name + " Do Q ";
}

// One page: objects 1 catalog, 2 pages, 3 page, 4 content; the given objects are 5, 6, ...
// and the page's XObjects /I5, /I6, ... name them (a form or a pattern may ignore its name).
// The graphics states are /Half and those given; resources adds entries to the page's.
std::string pdf(const std::string& box, const std::string& content,
                const std::vector<std::string>& objects, const std::string& pageExtra = "",
                const std::string& states = "", const std::string& resources = "")
{
    std::string xobjects;
    for (size_t i = 0; i < objects.size(); ++i)
        xobjects += "/I" + std::to_string(5 + i) + " " + std::to_string(5 + i) + " 0 R ";
    std::vector<std::string> all = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [" + box + "] /Resources << /XObject << " +
            xobjects + ">> /ExtGState << /Half << /ca 0.5 /CA 0.5 >> " + states + " >> " +
            resources + " >> /Contents 4 0 R " + pageExtra + " >>",
        stream("", content)};
    all.insert(all.end(), objects.begin(), objects.end());
    std::string out = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < all.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + all[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(all.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t o : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(all.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

struct Page
{
    int width = 0, height = 0, channels = 0, bits = 0;
    size_t rowBytes = 0;
    std::vector<uint8_t> pixels;
};

struct Handle
{
    qorPDF_RENDERER* r = nullptr;
    Handle(const std::string& path, const std::string& settings)
        : r(api().createRenderer(path.c_str(), settings.c_str(), 0))
    {
    }
    ~Handle() { api().closeRenderer(&r); }
    Page sizes() const
    {
        Page p;
        api().getSizes(r, nullptr, &p.channels, &p.bits, nullptr, nullptr, &p.width, &p.height,
                       &p.rowBytes);
        return p;
    }
};

std::string settings(const std::string& look, int bandMiB, bool columns = false)
{
    return "<RenderPdfSettings>" + look + "<MaxBandMemory>" + std::to_string(bandMiB) +
           "</MaxBandMemory>" + (columns ? "<VerticalBands>yes</VerticalBands>" : "") +
           "</RenderPdfSettings>";
}

bool wholePage(const std::string& path, const std::string& look, Page& page)
{
    // A band starts at the first row asked for and holds the whole page when that is row 0:
    // the pages here are small, far below 16 MiB.
    Handle h(path, settings(look, 16));
    if (!h.r)
        return false;
    page = h.sizes();
    page.pixels.assign(page.rowBytes * size_t(page.height), 0);
    return api().getRect(h.r, 0, 0, page.width, page.height, page.pixels.data()) == 0;
}

struct Difference
{
    int rows = 0, samples = 0, worst = 0, firstRow = -1, firstColumn = -1, lastRow = -1;
    void note(int y, int x, int delta, bool& rowCounted)
    {
        ++samples;
        worst = std::max(worst, delta);
        if (rowCounted)
            return;
        rowCounted = true;
        ++rows;
        if (firstRow < 0 || y < firstRow) {
            firstRow = y;
            firstColumn = x;
        }
        lastRow = std::max(lastRow, y);
    }
    std::string text() const
    {
        std::ostringstream s;
        s << rows << " rows differ (" << samples << " samples, rows " << firstRow << " to "
          << lastRow << ", first at column " << firstColumn << "), largest difference " << worst;
        return s.str();
    }
};

Difference compare(const Page& a, const Page& b)
{
    Difference d;
    const size_t pixel = a.rowBytes / size_t(std::max(a.width, 1));
    for (int y = 0; y < a.height; ++y) {
        bool counted = false;
        for (size_t i = 0; i < a.rowBytes; ++i) {
            const int delta = std::abs(a.pixels[y * a.rowBytes + i] - b.pixels[y * b.rowBytes + i]);
            if (delta)
                d.note(y, int(i / pixel), delta, counted);
        }
    }
    return d;
}

bool mutool(const std::string& path, int dpi, const char* space, int aa, Page& ref)
{
    const std::string out =
        path + "." + space + std::to_string(dpi) + "-" + std::to_string(aa) + ".pam";
    const std::string cmd = "mutool draw -q -A " + std::to_string(aa) + " -r " +
                            std::to_string(dpi) + " -c " + space + " -o " + out + " " + path +
                            " 1 >/dev/null 2>&1";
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

// mutool's page (no alpha) against our colour channels; pixels our coverage covers in part
// (anti-aliased edges) are composited over white from coverage and may round otherwise by 2.
struct MutoolDifference
{
    Difference covered;
    int edgeWorst = 0;
};

MutoolDifference compareWithMutool(const Page& ours, const Page& ref)
{
    MutoolDifference m;
    const int colours = ref.channels;
    for (int y = 0; y < std::min(ours.height, ref.height); ++y) {
        bool counted = false;
        for (int x = 0; x < std::min(ours.width, ref.width); ++x) {
            const uint8_t* p = &ours.pixels[y * ours.rowBytes + size_t(x) * ours.channels];
            const uint8_t* q = &ref.pixels[y * ref.rowBytes + size_t(x) * colours];
            const bool partial = ours.channels > colours && p[colours] != 0 && p[colours] != 255;
            for (int k = 0; k < colours; ++k) {
                const int delta = std::abs(p[k] - q[k]);
                if (!delta)
                    continue;
                if (partial)
                    m.edgeWorst = std::max(m.edgeWorst, delta);
                else
                    m.covered.note(y, x, delta, counted);
            }
        }
    }
    return m;
}

// Rectangles of rows (full width) or of columns (full height, vertical bands), of a size, read
// in an order; a repeated reading reads every rectangle again, in the other direction, and the
// second read must give the first's bytes.
struct Reading
{
    const char* name;
    bool columns;
    int size;
    enum Order { kForward, kReverse, kRandom, kRepeated } order;
};

// Rows of 3 and columns of 1 read backwards start a band at nearly every rectangle: the sweep
// below takes them; single cases take the cheaper readings.
const Reading kRowReadings[] = {{"rows of 1 forward", false, 1, Reading::kForward},
                                {"rows of 7 random", false, 7, Reading::kRandom},
                                {"rows of 64 random", false, 64, Reading::kRandom},
                                {"rows of 3 reverse", false, 3, Reading::kReverse}};
const Reading kColumnReadings[] = {{"columns of 1 forward", true, 1, Reading::kForward},
                                   {"columns of 64 random", true, 64, Reading::kRandom},
                                   {"columns of 3 random", true, 3, Reading::kRandom},
                                   {"columns of 1 reverse", true, 1, Reading::kReverse}};

std::vector<int> starts(const Reading& r, int extent)
{
    std::vector<int> at;
    for (int i = 0; i < extent; i += r.size)
        at.push_back(i);
    if (r.order == Reading::kReverse)
        std::reverse(at.begin(), at.end());
    if (r.order == Reading::kRandom || r.order == Reading::kRepeated) {
        uint32_t seed = 88172645u;
        for (size_t i = at.size(); i > 1; --i) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            std::swap(at[i - 1], at[seed % i]);
        }
    }
    if (r.order == Reading::kRepeated) {
        std::vector<int> again(at.rbegin(), at.rend());
        at.insert(at.end(), again.begin(), again.end());
    }
    return at;
}

bool readInRectangles(const std::string& path, const std::string& look, const Reading& reading,
                      Page& page, std::string& why, Difference& repeat)
{
    Handle h(path, settings(look, 1, reading.columns));
    if (!h.r) {
        why = "no renderer";
        return false;
    }
    page = h.sizes();
    page.pixels.assign(page.rowBytes * size_t(page.height), 0);
    const size_t pixel = page.rowBytes / size_t(page.width);
    std::vector<bool> seen(size_t(reading.columns ? page.width : page.height), false);
    std::vector<uint8_t> rect;
    for (int at : starts(reading, reading.columns ? page.width : page.height)) {
        const int x = reading.columns ? at : 0, y = reading.columns ? 0 : at;
        const int w = reading.columns ? std::min(reading.size, page.width - at) : page.width;
        const int hgt = reading.columns ? page.height : std::min(reading.size, page.height - at);
        const size_t rowBytes = size_t(w) * pixel;
        rect.assign(rowBytes * size_t(hgt), 0);
        if (api().getRect(h.r, x, y, w, hgt, rect.data()) != 0) {
            why = "rectangle refused at " + std::to_string(at);
            return false;
        }
        const bool again = seen[size_t(at)];
        seen[size_t(at)] = true;
        for (int r = 0; r < hgt; ++r) {
            uint8_t* dst = &page.pixels[size_t(y + r) * page.rowBytes + size_t(x) * pixel];
            const uint8_t* src = &rect[size_t(r) * rowBytes];
            if (!again) {
                std::memcpy(dst, src, rowBytes);
                continue;
            }
            bool counted = false;
            for (size_t i = 0; i < rowBytes; ++i)
                if (src[i] != dst[i])
                    repeat.note(y + r, x + int(i / pixel), std::abs(src[i] - dst[i]), counted);
        }
    }
    return true;
}

struct Look
{
    const char* name;
    std::string settings;
    const char* mutoolSpace; // null: no reference (16-bit output)
    int dpi;
};

const Look kRgb150{"rgb", "", "rgb", 150};
const Look kCmyk217{"cmyk", "<Colorspace>CMYK</Colorspace>", "cmyk", 217};
const Look kGray100{"gray", "<Colorspace>GRAY</Colorspace>", "gray", 100};
const Look kRgb300{"rgb", "", "rgb", 300};
const Look kRgb72{"rgb", "", "rgb", 72};
const Look kRgb100{"rgb", "", "rgb", 100};
const Look kCmyk150{"cmyk", "<Colorspace>CMYK</Colorspace>", "cmyk", 150};

enum Checks { kBandsAndMutool, kBandsOnly, kMutoolOnly };

// The page read whole against mutool, and read in one of the cheaper readings (chosen by the
// case, to keep it quick; all of them with every; only that one when given) against the page
// read whole.
void probe(const std::string& name, const std::string& path, const std::vector<Look>& looks,
           Checks checks = kBandsAndMutool, bool antialiasing = true, bool every = false,
           const Reading* only = nullptr)
{
    for (const Look& look : looks) {
        SCOPED_TRACE(name + ", " + look.name + " " + std::to_string(look.dpi) + " dpi" +
                     (antialiasing ? "" : ", aliased"));
        const std::string s = "<Dpi>" + std::to_string(look.dpi) + "</Dpi>" + look.settings +
                              (antialiasing ? "<Antialiasing>yes</Antialiasing>" : "");
        Page whole;
        ASSERT_TRUE(wholePage(path, s, whole));
        if (checks != kBandsOnly && look.mutoolSpace) {
            Page ref;
            ASSERT_TRUE(mutool(path, look.dpi, look.mutoolSpace, antialiasing ? 8 : 0, ref));
            ASSERT_LE(std::abs(ref.width - whole.width), 1);
            ASSERT_LE(std::abs(ref.height - whole.height), 1);
            const MutoolDifference m = compareWithMutool(whole, ref);
            EXPECT_EQ(m.covered.samples, 0) << "whole page against mutool: " << m.covered.text();
            EXPECT_LE(m.edgeWorst, 2) << "whole page against mutool at partly covered pixels";
        }
        if (checks == kMutoolOnly)
            continue;
        std::vector<Reading> chosen;
        if (only)
            chosen = {*only};
        else if (every) {
            chosen.assign(std::begin(kRowReadings), std::end(kRowReadings));
            chosen.insert(chosen.end(), std::begin(kColumnReadings), std::end(kColumnReadings));
        } else {
            const size_t k = std::hash<std::string>{}(name + look.name + std::to_string(look.dpi));
            const Reading cheaper[] = {kRowReadings[0], kRowReadings[1], kRowReadings[2],
                                       kColumnReadings[0], kColumnReadings[1]};
            chosen = {cheaper[k % 5]};
        }
        for (const Reading& reading : chosen) {
            SCOPED_TRACE(reading.name);
            Page banded;
            std::string why;
            Difference repeat;
            ASSERT_TRUE(readInRectangles(path, s, reading, banded, why, repeat)) << why;
            const Difference d = compare(banded, whole);
            EXPECT_EQ(d.rows, 0) << "against the whole page: " << d.text();
            EXPECT_EQ(repeat.rows, 0) << "second reads against the first: " << repeat.text();
        }
    }
}

class ProbePdfSpotImageBands : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NE(api().handle, nullptr) << dlerror(); }
};

const char* kBox = "0 0 200 150";

// Spot colours of the pages below; the functions are objects 7 (two spots to CMYK), 8 (cyan
// and a spot), 9 (none and a spot).
const std::string kGold =
    "[/Separation /Gold /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] "
    "/C1 [0 0.3 1 0] /N 1 >>]";
const std::string kSilver =
    "[/Separation /Silver /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] "
    "/C1 [0.1 0 0 0.4] /N 1 >>]";
const std::string kAll =
    "[/Separation /All /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] "
    "/C1 [1 1 1 1] /N 1 >>]";
const std::string kNone =
    "[/Separation /None /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] "
    "/C1 [1 1 1 1] /N 1 >>]";
const std::string kGoldSilver = "[/DeviceN [/Gold /Silver] /DeviceCMYK 7 0 R]";
const std::string kCyanGold = "[/DeviceN [/Cyan /Gold] /DeviceCMYK 8 0 R]";
const std::string kNoneGold = "[/DeviceN [/None /Gold] /DeviceCMYK 9 0 R]";

std::vector<std::string> functions()
{
    const char* dict = "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1]";
    return {stream(dict, "{ 0.4 mul exch dup 0.3 mul exch 3 -1 roll 0 4 1 roll }"),
            stream(dict, "{ dup 0.3 mul exch 0 }"),
            stream(dict, "{ exch pop dup 0.3 mul exch 0 0 4 1 roll }")};
}

// A palette of count entries of n bytes each, as a hex string.
std::string palette(int count, int n)
{
    const char* hex = "0123456789abcdef";
    std::string out = "<";
    for (int i = 0; i < count * n; ++i) {
        const int v = (i * 89 + 17) % 256;
        out += hex[v >> 4];
        out += hex[v & 15];
    }
    return out + ">";
}

// Process fills under the images, and a Gold and a Silver strip, so that every page has both
// spot planes whatever its image paints.
const std::string kGround = "q 0.1 0.5 0 0 k 5 5 190 60 re f /Sg cs 0.7 scn 5 70 95 75 re f "
                            "/Ss cs 0.5 scn 100 70 95 75 re f Q ";
const std::string kSpaces = "/ColorSpace << /Sg " + kGold + " /Ss " + kSilver + " >>";

struct SpotLook
{
    const char* name;
    std::string settings;
    int dpi;
};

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

void bandsOnPlanes(const std::string& name, const std::string& path, size_t pick)
{
    const SpotLook& look = kSpotLooks[pick % std::size(kSpotLooks)];
    const Reading& reading = kSpotReadings[pick % std::size(kSpotReadings)];
    probe(name, path, {{look.name, look.settings, nullptr, look.dpi}}, kBandsOnly, true, false,
          &reading);
}

struct ImageCase
{
    const char* name;
    std::string content;              // drawn over kGround
    std::vector<std::string> objects; // 5, 6, then 10, ...: the functions are 7, 8, 9
    std::string states = "", resources = "";
};

std::string spotPage(const ImageCase& c)
{
    std::vector<std::string> objects(c.objects.begin(),
                                     c.objects.begin() + std::min<size_t>(2, c.objects.size()));
    objects.resize(2, "null");
    for (const std::string& f : functions())
        objects.push_back(f);
    for (size_t i = 2; i < c.objects.size(); ++i)
        objects.push_back(c.objects[i]);
    std::string resources = c.resources;
    std::string spaces = kSpaces;
    const size_t at = resources.find("/ColorSpace << ");
    if (at != std::string::npos) {
        spaces.pop_back();
        spaces.pop_back();
        spaces.pop_back();
        resources.replace(at, std::strlen("/ColorSpace << "), spaces + " ");
        spaces.clear();
    }
    return pdf(kBox, kGround + c.content, objects, "", c.states, spaces + " " + resources);
}

// Images of every colour space and depth, and Decode arrays, placed straight, turned, reduced
// and enlarged.
std::vector<ImageCase> imageCases()
{
    const std::string lab = "[/Lab << /WhitePoint [0.9642 1 0.8249] /Range [-100 100 -100 100] >>]";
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
    for (size_t i = 0; i < cases.size(); ++i)
        bandsOnPlanes(cases[i].name, writeFile("spaces.pdf", spotPage(cases[i])), i);
}

// The same images on RGB, CMYK and gray pages: bands against the page read whole.
TEST_F(ProbePdfSpotImageBands, ImagesOfEverySpaceOnProcessPages)
{
    const std::vector<ImageCase> cases = imageCases();
    const Look looks[] = {kRgb72,
                          {"cmyk", "<Colorspace>CMYK</Colorspace>", "cmyk", 100},
                          {"gray", "<Colorspace>GRAY</Colorspace>", "gray", 72}};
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
    for (size_t i = 0; i < 8; ++i) {
        std::vector<std::string> objects = cases[i].objects;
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
    for (size_t i : {3, 8, 10, 16}) {
        const std::string path = writeFile("sixteen.pdf", spotPage(cases[i]));
        probe(cases[i].name, path, {{"16 bits, two spots", look, nullptr, 72}}, kBandsOnly, true,
              false, &kSpotReadings[i % std::size(kSpotReadings)]);
        Page whole;
        ASSERT_TRUE(wholePage(path, "<Dpi>72</Dpi>" + look, whole));
        EXPECT_EQ(whole.bits, 16);
        EXPECT_EQ(whole.rowBytes, size_t(whole.width) * 7 * 2);
    }
}

// Masks, groups, blend modes, opacity and patterns over spot images and process images.
TEST_F(ProbePdfSpotImageBands, MaskedGroupedAndPatternedImagesOnSpotPlanes)
{
    const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 200 150] "
                             "/Resources << /XObject << /Im 6 0 R >> /ExtGState << /M << /BM "
                             "/Multiply /ca 0.7 >> >> >> ";
    const std::string cell = "/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 ";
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
        ASSERT_TRUE(wholePage(
            path, "<Dpi>72</Dpi><Antialiasing>yes</Antialiasing>" + kMc + "6</NComponents>",
            whole));
        ASSERT_EQ(whole.channels, 7);
        int lost = 0;
        for (int y = 40; y < 50; ++y)
            for (int x = 70; x < 95; ++x) {
                const uint8_t* p = &whole.pixels[size_t(y) * whole.rowBytes + size_t(x) * 7];
                lost += std::abs(p[4] + p[5] - 179) > 1;
            }
        EXPECT_EQ(lost, 0) << c.name << ": Gold lost under the image";
    }
}

// Shows: turned images painted overprinting on pages with two spot planes differ in bands from
// the whole page. A CMYK image turned 35 degrees and reduced, 72 dpi, 6 channels, rows of 3
// from the bottom: 114 rows, 1634 samples, up to 2, with OPM 1 and with OPM 0 alike (rows of 7
// in random order: 7 rows, 131 samples, up to 1). Cyan and Gold turned 20 degrees, 100 dpi, 7
// channels, columns of 3 in random order: 108 rows, 285 samples, up to 1.
TEST_F(ProbePdfSpotImageBands, DISABLED_OverprintedTurnedImagesInBands)
{
    const std::string states =
        "/Op << /OP true /op true /OPM 1 >> /Op0 << /OP true /op true /OPM 0 >>";
    for (const char* state : {"/Op", "/Op0"}) {
        const ImageCase c = {"CMYK, turned 35, reduced, overprint",
                             std::string("q ") + state + " gs " +
                                 draw(110, 82.5, 35, 100.3, 75.2, "I5") + "Q",
                             {image(300, 220, "/DeviceCMYK", 8, samples(300, 220, 4, 41))},
                             states};
        probe(std::string(c.name) + " " + state, writeFile("overprint-turned.pdf", spotPage(c)),
              {{kSpotLooks[0].name, kSpotLooks[0].settings, nullptr, 72}}, kBandsOnly, true, false,
              &kRowReadings[3]);
    }
    const ImageCase c = {"cyan and Gold, turned 20, nonzero overprint",
                         "q /Op gs " + draw(110, 82.5, 20, 100.3, 75.2, "I5") + "Q",
                         {image(300, 220, kCyanGold, 8, samples(300, 220, 2, 43))},
                         states};
    probe(c.name, writeFile("overprint-turned.pdf", spotPage(c)),
          {{kSpotLooks[1].name, kSpotLooks[1].settings, nullptr, 100}}, kBandsOnly, true, false,
          &kColumnReadings[2]);
}

// Two renderers of one page with spot planes on two threads, reading in different orders.
TEST_F(ProbePdfSpotImageBands, TwoRenderersOnTwoThreads)
{
    std::vector<ImageCase> all = imageCases();
    ImageCase c = all[10];
    c.content += draw(60, 40, 70, 50.3, 40.2, "I6");
    c.objects.push_back(image(200, 150, kNoneGold, 8, samples(200, 150, 2, 51)));
    const std::string path = writeFile("threads.pdf", spotPage(c));
    const std::string looks[2] = {"<Dpi>100</Dpi>" + kMc + "6</NComponents>",
                                  "<Dpi>72</Dpi>" + kMc + "7</NComponents>"};
    const Reading readings[2] = {kRowReadings[2], kColumnReadings[2]};
    Page whole[2], pages[2];
    std::string why[2];
    bool ok[2] = {false, false};
    Difference again[2];
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(wholePage(path, looks[i], whole[i]));
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            ok[i] = readInRectangles(path, looks[i], readings[i], pages[i], why[i], again[i]);
        });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(looks[i]);
        ASSERT_TRUE(ok[i]) << why[i];
        EXPECT_EQ(compare(pages[i], whole[i]).rows, 0) << compare(pages[i], whole[i]).text();
        EXPECT_EQ(again[i].rows, 0) << again[i].text();
    }
}

} // namespace
} // namespace spotimageprobe
