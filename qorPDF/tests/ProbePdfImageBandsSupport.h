// ProbePdfImageBandsSupport.h (qorPDF tests)
// What the band probes of images share besides the probes' own support: samples, masks and
// placements of images, and pages read in rectangles of rows or columns in several orders, against
// the page read whole and against mutool.

#pragma once

#include "ProbePdfSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace imagebandprobe {
namespace {

using pdfprobe::api;
using pdfprobe::Checks;
using pdfprobe::compare;
using pdfprobe::compareWithMutool;
using pdfprobe::Difference;
using pdfprobe::encoded;
using pdfprobe::folder;
using pdfprobe::Handle;
using pdfprobe::image;
using pdfprobe::kBandsAndMutool;
using pdfprobe::kBandsOnly;
using pdfprobe::kBox;
using pdfprobe::kMutoolOnly;
using pdfprobe::Look;
using pdfprobe::mutool;
using pdfprobe::MutoolDifference;
using pdfprobe::Page;
using pdfprobe::pdf;
using pdfprobe::readFile;
using pdfprobe::scramble;
using pdfprobe::settings;
using pdfprobe::stream;
using pdfprobe::wholePage;
using pdfprobe::wholePageBudget;
using pdfprobe::writeFile;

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

std::string stencil(int w, int h, int seed, const std::string& extra = "")
{
    return stream("/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " +
                      std::to_string(h) + " /ImageMask true /BitsPerComponent 1 " + extra,
                  packed(w, h, 1, 1, seed));
}

std::string iccProfile(bool gray)
{
    if (!gray)
        return pdfprobe::profileBytes(cmsCreate_sRGBProfile());
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.8);
    const std::string bytes = pdfprobe::profileBytes(cmsCreateGrayProfile(cmsD50_xyY(), curve));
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
    if (r.order == Reading::kRandom || r.order == Reading::kRepeated)
        scramble(at, 88172645u);
    if (r.order == Reading::kRepeated) {
        std::vector<int> again(at.rbegin(), at.rend());
        at.insert(at.end(), again.begin(), again.end());
    }
    return at;
}

// One rectangle of a reading.
struct Strip
{
    int x, y, w, h;
};

// The rectangles of the reading of a page of the sizes, in the reading's order.
std::vector<Strip> strips(const Reading& r, const Page& sizes)
{
    std::vector<Strip> out;
    const int extent = r.columns ? sizes.width : sizes.height;
    for (int at : starts(r, extent)) {
        if (r.columns)
            out.push_back({at, 0, std::min(r.size, sizes.width - at), sizes.height});
        else
            out.push_back({0, at, sizes.width, std::min(r.size, sizes.height - at)});
    }
    return out;
}

// Reads one rectangle with the renderer into page; a rectangle read before (seen holds the
// starts read) is compared with what it gave then, into repeat.
bool readStrip(qorPDF_RENDERER* renderer, const Strip& s, Page& page, std::vector<bool>& seen,
               bool columns, Difference& repeat)
{
    const size_t pixel = page.rowBytes / size_t(page.width);
    const size_t rowBytes = size_t(s.w) * pixel;
    std::vector<uint8_t> rect(rowBytes * size_t(s.h), 0);
    if (api().getRect(renderer, s.x, s.y, s.w, s.h, rect.data()) != 0)
        return false;
    const size_t at = size_t(columns ? s.x : s.y);
    const bool again = seen[at];
    seen[at] = true;
    for (int r = 0; r < s.h; ++r) {
        uint8_t* dst = &page.pixels[size_t(s.y + r) * page.rowBytes + size_t(s.x) * pixel];
        const uint8_t* src = &rect[size_t(r) * rowBytes];
        if (!again) {
            std::memcpy(dst, src, rowBytes);
            continue;
        }
        bool counted = false;
        for (size_t i = 0; i < rowBytes; ++i)
            if (src[i] != dst[i])
                repeat.note(s.y + r, s.x + int(i / pixel), std::abs(src[i] - dst[i]), counted);
    }
    return true;
}

bool readInRectangles(const std::string& path, const std::string& look, const Reading& reading,
                      Page& page, std::string& why, Difference& repeat, int bandMiB = 1)
{
    Handle h(path, settings(look, bandMiB, reading.columns));
    if (!h.r) {
        why = "no renderer";
        return false;
    }
    page = h.sizes();
    page.pixels.assign(page.rowBytes * size_t(page.height), 0);
    std::vector<bool> seen(size_t(reading.columns ? page.width : page.height), false);
    for (const Strip& s : strips(reading, page))
        if (!readStrip(h.r, s, page, seen, reading.columns, repeat)) {
            why = "rectangle refused at " + std::to_string(reading.columns ? s.x : s.y);
            return false;
        }
    return true;
}

const Look kRgb150{"rgb", "", "rgb", 150};
const Look kCmyk217{"cmyk", "<Colorspace>CMYK</Colorspace>", "cmyk", 217};
const Look kGray100{"gray", "<Colorspace>GRAY</Colorspace>", "gray", 100};
const Look kRgb300{"rgb", "", "rgb", 300};
const Look kRgb72{"rgb", "", "rgb", 72};
const Look kRgb100{"rgb", "", "rgb", 100};
const Look kCmyk150{"cmyk", "<Colorspace>CMYK</Colorspace>", "cmyk", 150};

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
            t.ok[i] =
                readInRectangles(path, looks[i], readings[i], t.pages[i], t.why[i], t.again[i]);
        });
    for (auto& thread : threads)
        thread.join();
}

// Two renderers on two threads: each reading equals its look's page read whole, and reading a
// rectangle again gives the first read's bytes.
void expectTwoThreadsReadTheWholePage(const std::string& path, const std::string (&looks)[2],
                                      const Reading (&readings)[2])
{
    TwoThreads t;
    readOnTwoThreads(path, looks, readings, t);
    if (::testing::Test::HasFatalFailure())
        return;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(looks[i]);
        ASSERT_TRUE(t.ok[i]) << t.why[i];
        const Difference d = compare(t.pages[i], t.whole[i]);
        EXPECT_EQ(d.rows, 0) << d.text();
        EXPECT_EQ(t.again[i].rows, 0) << t.again[i].text();
    }
}

} // namespace
} // namespace imagebandprobe
