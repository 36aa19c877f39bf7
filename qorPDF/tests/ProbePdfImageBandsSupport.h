// ProbePdfImageBandsSupport.h (qorPDF tests)
// What the band probes of images share: the exported functions loaded with dlopen, a scratch
// folder, PDF files written by hand, pages read whole, in rectangles of rows or columns in
// several orders and by mutool, and where two pages differ.

#pragma once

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

namespace imagebandprobe {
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
        char tmpl[] = "/tmp/qorpdf-imagebands-XXXXXX";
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

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

// A file written by the vips command from raw samples: "jpeg" or "jp2k".
std::string encoded(const std::string& raw, int w, int h, int n, const char* interpretation,
                    const char* saver, const char* suffix)
{
    static int serial = 0;
    const std::string base = folder() + "/enc" + std::to_string(++serial);
    writeFile("enc" + std::to_string(serial) + ".raw", raw);
    const std::string cmd = "vips rawload " + base + ".raw " + base + ".v " + std::to_string(w) +
                            " " + std::to_string(h) + " " + std::to_string(n) +
                            " >/dev/null 2>&1 && vips copy " + base + ".v " + base + "i.v" +
                            " --interpretation " + interpretation + " >/dev/null 2>&1 && vips " +
                            saver + " " + base + "i.v " + base + suffix + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0)
        return {};
    return readFile(base + suffix);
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

// A band budget in MiB that holds the whole page in one band (its rows, with the band's
// rounding to 64 rows): the renderer sets its budget aside at creation, and a far larger one
// only costs time.
int wholePageBudget(const std::string& path, const std::string& look)
{
    Handle sizing(path, settings(look, 2));
    if (!sizing.r)
        return 2000;
    const Page s = sizing.sizes();
    const int64_t bytes = int64_t(s.rowBytes) * (int64_t(s.height) + 64);
    return int(std::min<int64_t>(2000, (bytes >> 20) + 2));
}

bool wholePage(const std::string& path, const std::string& look, Page& page)
{
    // A band starts at the first row asked for and holds the whole page when that is row 0.
    Handle h(path, settings(look, wholePageBudget(path, look)));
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

// Two renderers of one file, one in each look, read on two threads in their readings, and each
// look's page read whole first; `again` holds each renderer's second reads against its first.
struct TwoThreads
{
    Page whole[2], pages[2];
    std::string why[2];
    bool ok[2] = {false, false};
    Difference again[2];
};

void readOnTwoThreads(const std::string& path, const std::string (&looks)[2],
                      const Reading (&readings)[2], TwoThreads& t)
{
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(wholePage(path, looks[i], t.whole[i]));
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            t.ok[i] = readInRectangles(path, looks[i], readings[i], t.pages[i], t.why[i],
                                       t.again[i]);
        });
    for (auto& thread : threads)
        thread.join();
}

// The page box of the probes' pages, in points.
const char* kBox = "0 0 200 150";

} // namespace
} // namespace imagebandprobe
