// ProbePdfSupport.h (qorPDF tests)
// What the probes of the exported functions share: the library loaded with dlopen, a scratch
// folder, PDF files written by hand, pages read whole and by mutool, and where two pages differ.

#pragma once

#include "MutoolDraw.h"
#include "PdfWriter.h"
#include "../../tests/support/ScratchRoot.h"
#include "qorPDF.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace pdfprobe {

struct Api
{
    void* handle = nullptr;
    decltype(&qorPDF_isValid) isValid = nullptr;
    decltype(&qorPDF_getPages) getPages = nullptr;
    decltype(&qorPDF_getBoundingBox) getBoundingBox = nullptr;
    decltype(&qorPDF_createRenderer) createRenderer = nullptr;
    decltype(&qorPDF_getSizes) getSizes = nullptr;
    decltype(&qorPDF_getRect) getRect = nullptr;
    decltype(&qorPDF_getOutputProfile) getOutputProfile = nullptr;
    decltype(&qorPDF_closeRenderer) closeRenderer = nullptr;
    decltype(&qorPDF_lastFailure) lastFailure = nullptr;
};

// The library loaded as the codecs load it; handle is null when it does not load.
inline const Api& api()
{
    static Api a = [] {
        Api r;
        r.handle = dlopen(QORPDF_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!r.handle)
            return r;
        const auto load = [&r](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(r.handle, name));
        };
        load(r.isValid, "qorPDF_isValid");
        load(r.getPages, "qorPDF_getPages");
        load(r.getBoundingBox, "qorPDF_getBoundingBox");
        load(r.createRenderer, "qorPDF_createRenderer");
        load(r.getSizes, "qorPDF_getSizes");
        load(r.getRect, "qorPDF_getRect");
        load(r.getOutputProfile, "qorPDF_getOutputProfile");
        load(r.closeRenderer, "qorPDF_closeRenderer");
        load(r.lastFailure, "qorPDF_lastFailure");
        return r;
    }();
    return a;
}

// A folder per test process, removed at exit by the process that made it. A death-test child
// makes its folder inside the parent's, so the parent's removal takes it too.
inline std::string folder()
{
    static const ScratchRoot dir("QOR_PDF_PROBE_FOLDER", "qorpdf-probe", ScratchRoot::kNested);
    return dir.path().empty() ? std::string("/tmp") : dir.path();
}

// Made before main, in the main thread, so that children see it in their environment.
inline const std::string g_folderAtStart = folder();

inline std::string writeFile(const std::string& name, const std::string& bytes)
{
    const std::string path = folder() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file the vips command saves from raw samples of the interpretation: saver is the
// operation with its options ("jpegsave", "jpegsave --Q 80", "jp2ksave"), suffix the file's.
inline std::string encoded(const std::string& raw, int w, int h, int n, const char* interpretation,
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

// The profile's bytes, empty when it cannot be saved; the profile is closed.
inline std::string profileBytes(cmsHPROFILE p)
{
    cmsUInt32Number size = 0;
    std::string bytes;
    if (p && cmsSaveProfileToMem(p, nullptr, &size)) {
        bytes.resize(size);
        cmsSaveProfileToMem(p, &bytes[0], &size);
    }
    if (p)
        cmsCloseProfile(p);
    return bytes;
}

using pdfwriter::pdfFile;
using pdfwriter::stream;

inline std::string image(int w, int h, const std::string& space, int bits, const std::string& data,
                         const std::string& extra = "")
{
    return stream("/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " +
                      std::to_string(h) + " /ColorSpace " + space + " /BitsPerComponent " +
                      std::to_string(bits) + " " + extra,
                  data);
}

// One page: objects 1 catalog, 2 pages, 3 page, 4 content; the given objects are 5, 6, ...
// and the page's XObjects /I5, /I6, ... name them (a form or a pattern may ignore its name).
// The graphics states are /Half and those given; resources adds entries to the page's.
inline std::string pdf(const std::string& box, const std::string& content,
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
    return pdfFile(all);
}

// A page's size and samples as a renderer gives them, or as mutool does (no alpha).
struct Page
{
    int width = 0, height = 0, channels = 0, bits = 0;
    size_t rowBytes = 0;
    std::vector<uint8_t> pixels;
};

// A renderer of the file's first page, closed with the object.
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

// The settings of a look with a band budget in MiB, in vertical bands with columns.
inline std::string settings(const std::string& look, int bandMiB, bool columns = false)
{
    return "<RenderPdfSettings>" + look + "<MaxBandMemory>" + std::to_string(bandMiB) +
           "</MaxBandMemory>" + (columns ? "<VerticalBands>yes</VerticalBands>" : "") +
           "</RenderPdfSettings>";
}

// A band budget in MiB that holds the whole page in one band (its rows, with the band's
// rounding to 64 rows): the renderer sets its budget aside at creation, and a far larger one
// only costs time.
inline int wholePageBudget(const std::string& path, const std::string& look)
{
    Handle sizing(path, settings(look, 2));
    if (!sizing.r)
        return 2000;
    const Page s = sizing.sizes();
    const int64_t bytes = int64_t(s.rowBytes) * (int64_t(s.height) + 64);
    return int(std::min<int64_t>(2000, (bytes >> 20) + 2));
}

// The page read in one rectangle from one band as tall as the page.
inline bool wholePage(const std::string& path, const std::string& look, Page& page)
{
    // A band starts at the first row asked for and holds the whole page when that is row 0.
    Handle h(path, settings(look, wholePageBudget(path, look)));
    if (!h.r)
        return false;
    page = h.sizes();
    page.pixels.assign(page.rowBytes * size_t(page.height), 0);
    return api().getRect(h.r, 0, 0, page.width, page.height, page.pixels.data()) == 0;
}

// Where two pages (or a page and its reference) differ.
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

inline Difference compare(const Page& a, const Page& b)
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

// mutool's page of the file at dpi in space ("rgb", "cmyk", "gray"), anti-aliased at level aa.
inline bool mutool(const std::string& path, int dpi, const char* space, int aa, Page& ref)
{
    mutooldraw::Drawn drawn;
    if (!mutooldraw::draw(path, dpi, space, aa, drawn))
        return false;
    ref.width = drawn.width;
    ref.height = drawn.height;
    ref.channels = drawn.depth;
    ref.rowBytes = size_t(ref.width) * size_t(ref.channels);
    ref.pixels = std::move(drawn.pixels);
    return true;
}

// mutool's page (no alpha) against our colour channels; pixels our coverage covers in part
// (anti-aliased edges) are composited over white from coverage and may round otherwise by 2.
// Covered pixels that apart(ref, y, x) chooses are counted on their own.
struct MutoolDifference
{
    Difference covered, apart;
    int edgeWorst = 0;
};

template <typename Apart>
MutoolDifference compareWithMutool(const Page& ours, const Page& ref, Apart apart)
{
    MutoolDifference m;
    const int colours = ref.channels;
    for (int y = 0; y < std::min(ours.height, ref.height); ++y) {
        bool counted = false, countedApart = false;
        for (int x = 0; x < std::min(ours.width, ref.width); ++x) {
            const uint8_t* p = &ours.pixels[y * ours.rowBytes + size_t(x) * ours.channels];
            const uint8_t* q = &ref.pixels[y * ref.rowBytes + size_t(x) * colours];
            const bool partial = ours.channels > colours && p[colours] != 0 && p[colours] != 255;
            const bool set = !partial && apart(ref, y, x);
            for (int k = 0; k < colours; ++k) {
                const int delta = std::abs(p[k] - q[k]);
                if (!delta)
                    continue;
                if (partial)
                    m.edgeWorst = std::max(m.edgeWorst, delta);
                else if (set)
                    m.apart.note(y, x, delta, countedApart);
                else
                    m.covered.note(y, x, delta, counted);
            }
        }
    }
    return m;
}

inline MutoolDifference compareWithMutool(const Page& ours, const Page& ref)
{
    return compareWithMutool(ours, ref, [](const Page&, int, int) { return false; });
}

// A look of the page: its name, its settings, mutool's colour space and the resolution.
struct Look
{
    const char* name;
    std::string settings;
    const char* mutoolSpace; // null: no reference (16-bit output)
    int dpi;
};

// What a probe compares: the page read in rectangles against the page read whole, the whole
// page against mutool, or both.
enum Checks { kBandsAndMutool, kBandsOnly, kMutoolOnly };

// The values in an order that looks random and is the same on every run for one seed.
inline void scramble(std::vector<int>& values, uint32_t seed)
{
    for (size_t i = values.size(); i > 1; --i) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        std::swap(values[i - 1], values[seed % i]);
    }
}

// The page box of the probes' pages, in points.
constexpr const char* kBox = "0 0 200 150";

} // namespace pdfprobe
