// Ink LUT files from outside (layouts, short bodies, orphans, bad counts), the colour-function
// tables with guard entries, sampled-curve interpolation, and Bezier flattening, measurement
// and intersection on plain and random curves.

#include "CAD/TArc.h"
#include "CAD/TBezier.h"
#include "CAD/TChebFit.h"
#include "CAD/TPunt.h"
#include "CAD/TSegment.h"
#include "NCurve.h"
#include "NCurveItem.h"
#include "NCurveLUT.h"
#include "NItemLUT.h"
#include "NPath.h"
#include "TSerializer.h"
#include "UColorFunc.h"

#include "ServicesTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <list>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using services_test::TempDir;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// One record of an ink LUT file: identifier and body bytes.
struct LutRecord
{
    unsigned id;
    std::string body;
};

template <class T>
void PutAt(std::string& body, size_t offset, T value)
{
    if (body.size() < offset + sizeof(T))
        body.resize(offset + sizeof(T), '\0');
    std::memcpy(&body[offset], &value, sizeof(T));
}

// Header record 10: name, mode, second limit, ink limit, ink count.
LutRecord Header10(int inks, double inkLimit = 100, int mode = 0, const std::string& name = "lut")
{
    std::string b(256, '\0');
    b[0] = static_cast<char>(name.size());
    std::memcpy(&b[1], name.data(), name.size());
    PutAt<int32_t>(b, 256, mode);
    PutAt<double>(b, 260, 300.0);
    PutAt<double>(b, 268, inkLimit);
    PutAt<int32_t>(b, 276, inks);
    return {10, b};
}

LutRecord Header8(int inks, int mode = 0)
{
    std::string b(256, '\0');
    PutAt<int32_t>(b, 256, mode);
    PutAt<double>(b, 260, 250.0);
    PutAt<int32_t>(b, 268, inks);
    return {8, b};
}

LutRecord Curve1() { return {1, std::string(4, '\0')}; }

LutRecord Curve7(int id, double second = 0)
{
    std::string b;
    PutAt<int32_t>(b, 0, id);
    PutAt<double>(b, 24, second);
    return {7, b};
}

LutRecord Curve11(int id, double percent, double second = 0)
{
    std::string b;
    PutAt<int32_t>(b, 0, id);
    PutAt<double>(b, 8, percent);
    PutAt<double>(b, 16, second);
    return {11, b};
}

LutRecord Point2(unsigned in, unsigned out)
{
    std::string b;
    PutAt<uint16_t>(b, 0, static_cast<uint16_t>(in));
    PutAt<uint16_t>(b, 4, static_cast<uint16_t>(out));
    return {2, b};
}

LutRecord Point9(double in, double out)
{
    std::string b;
    PutAt<double>(b, 8, in);
    PutAt<double>(b, 16, out);
    return {9, b};
}

LutRecord Table18(int32_t n, int64_t value = 7)
{
    std::string b;
    PutAt<int32_t>(b, 4, n);
    PutAt<int64_t>(b, 8, value);
    return {18, b};
}

LutRecord Patch19(double L, double a, double b, unsigned char flags = 0)
{
    std::string body(96, '\0');
    body[0] = static_cast<char>(flags);
    PutAt<double>(body, 8, L);
    PutAt<double>(body, 16, a);
    PutAt<double>(body, 24, b);
    return {19, body};
}

LutRecord Shorter(LutRecord r, size_t by = 1)
{
    r.body.resize(r.body.size() - by);
    return r;
}

// Writes the records as a record file with the writer; the path of the file.
std::string WriteLut(const TempDir& dir, const std::string& name,
                     const std::vector<LutRecord>& records, short h2 = 1)
{
    const std::string path = dir / name;
    TSerializer* w = TSerializer::Open(path.c_str(), 1, 0);
    EXPECT_NE(w, nullptr);
    if (w == nullptr)
        return path;
    EXPECT_EQ(w->CreateHeader(1, 0, h2, 0), 0);
    for (const auto& r : records) {
        std::string body = r.body;
        EXPECT_EQ(w->WriteRecord(body.empty() ? nullptr : &body[0],
                                 static_cast<unsigned>(body.size()), r.id),
                  0);
    }
    TSerializer::Close(w);
    return path;
}

// A table with guard entries on both sides; Intact() tells that no guard was written.
template <class T>
struct Guarded
{
    explicit Guarded(size_t n, T fill = 0) : data(n + 2 * kGuard, fill), size(n)
    {
        for (size_t i = 0; i < kGuard; ++i) {
            data[i] = kSentinel;
            data[kGuard + n + i] = kSentinel;
        }
    }
    T* t() { return data.data() + kGuard; }
    T& operator[](size_t i) { return data[kGuard + i]; }
    bool Intact() const
    {
        for (size_t i = 0; i < kGuard; ++i)
            if (data[i] != kSentinel || data[kGuard + size + i] != kSentinel)
                return false;
        return true;
    }
    static constexpr size_t kGuard = 64;
    static constexpr T kSentinel = static_cast<T>(0x5A5A5A5A);
    std::vector<T> data;
    size_t size;
};

// Leaves the byte pattern on the stack below the caller's frame.
__attribute__((noinline)) void ScribbleStack(unsigned char value)
{
    volatile unsigned char junk[300000];
    for (size_t i = 0; i < sizeof(junk); ++i)
        junk[i] = value;
}

std::vector<std::pair<int, int>> CurvePairs(NCurveLUT& lut, int index)
{
    NCurvePoints pts;
    EXPECT_EQ(lut.GetCurve(index, pts), 0);
    std::vector<std::pair<int, int>> out;
    for (const auto& p : pts)
        out.emplace_back(static_cast<unsigned short>(p.first),
                         static_cast<unsigned short>(p.second));
    return out;
}

// ---------------------------------------------------------------------------------------------
// Ink LUT files

TEST(ProbeInkLut, HeaderCountsCurvesAndSortedPoints)
{
    TempDir dir;
    std::vector<LutRecord> recs{Header10(20)};
    recs.push_back(Curve11(1, 100));
    recs.push_back(Point9(100, 100));
    recs.push_back(Point9(0, 0));
    recs.push_back(Point9(50, 50));
    for (int i = 1; i < 17; ++i) {
        recs.push_back(Curve11(i + 1, 100));
        recs.push_back(Point2(0, 0));
        recs.push_back(Point2(65535, 65535));
    }
    NCurveLUT lut;
    ASSERT_EQ(lut.LoadFromFile(WriteLut(dir, "a.lut", recs)), 0);
    EXPECT_EQ(lut.InkCount(), 16);
    EXPECT_EQ(lut.Count(), 17);
    EXPECT_EQ(lut.Item(15).points.size(), 2u);
    EXPECT_TRUE(lut.Item(16).points.empty());
    EXPECT_EQ(lut.GetCurveID(16), "-1");
    EXPECT_DOUBLE_EQ(lut.InkLimit(), 100.0);
    EXPECT_EQ(lut.Name().Data(), "lut");
    // (output, input) in input order.
    const std::vector<std::pair<int, int>> expected{{0, 0}, {32767, 32767}, {65535, 65535}};
    EXPECT_EQ(CurvePairs(lut, 0), expected);
    // The empty seventeenth item rasters the same table whatever the stack held.
    std::vector<int> first, second;
    for (unsigned char junk : {0xAB, 0x11}) {
        Guarded<int> t8(256, 0), t16(65536, 0);
        ScribbleStack(junk);
        const bool ok8 = lut.RasterPoints8(t8.t(), 16);
        ScribbleStack(junk);
        const bool ok16 = lut.RasterPoints16(t16.t(), 16);
        EXPECT_TRUE(t8.Intact() && t16.Intact());
        auto& keep = first.empty() ? first : second;
        keep.assign(t8.t(), t8.t() + 256);
        keep.insert(keep.end(), t16.t(), t16.t() + 65536);
        keep.push_back(ok8);
        keep.push_back(ok16);
    }
    EXPECT_EQ(first, second);
    NCurvePoints none;
    EXPECT_EQ(lut.GetCurve(16, none), 0);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(lut.GetCurve(17, none), -1);
    EXPECT_EQ(lut.GetCurve(-1, none), -1);
}

TEST(ProbeInkLut, PointRecordsAndIdentifiers)
{
    TempDir dir;
    NCurveLUT lut;
    ASSERT_EQ(lut.LoadFromFile(WriteLut(dir, "p.lut",
                                        {Header10(4), Curve7(30), Point9(25.0, 30.0),
                                         Point2(65535, 32768), Curve7(5), Curve1()})),
              0);
    ASSERT_EQ(lut.Count(), 3);
    const auto& pts = lut.Item(0).points;
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_EQ(pts.front().input(), 16383);
    EXPECT_EQ(pts.front().output(), 19660);
    EXPECT_DOUBLE_EQ(pts.back().finput(), 100.0);
    EXPECT_NEAR(pts.back().foutput(), 50.00076, 1e-5);
    EXPECT_EQ(lut.GetCurveID(0), "-1"); // 30 - 27 = 3 <= 4
    EXPECT_EQ(lut.GetCurveID(1), "5");
    EXPECT_EQ(lut.GetCurveID(2), "-1");
    EXPECT_EQ(lut.GetCurveID(3), "");
    EXPECT_EQ(lut.GetCurveID(-1), "");

    NCurveLUT six;
    ASSERT_EQ(six.LoadFromFile(WriteLut(dir, "q.lut", {Header10(6), Curve7(34)})), 0);
    EXPECT_EQ(six.GetCurveID(0), "34");

    // The header asks for n + 1 entries: id - 27 == n reads table[n].
    const int ids[5] = {11, 12, 13, 14, 15};
    struct Case { int id, n, expected; };
    for (const Case& c : {Case{5, 0, 5}, Case{27, 4, 11}, Case{31, 4, 15}, Case{30, 4, 14}, Case{32, 4, 32},
                          Case{12, 4, 12}, Case{26, 4, 26}, Case{35, 4, 35}})
        EXPECT_EQ(NCurveLUT::getIdTintaCompatible(c.id, 0, ids, c.n), c.expected) << c.id;
}

TEST(ProbeInkLut, PatchTableLabValues)
{
    TempDir dir;
    std::vector<LutRecord> recs{Header10(2), Curve11(1, 60), Table18(5)};
    for (int k = 0; k < 5; ++k)
        recs.push_back(Patch19(50 + 10 * k, 1 + k, -2 - k, k == 0 ? 2 : 0));
    NCurveLUT lut;
    ASSERT_EQ(lut.LoadFromFile(WriteLut(dir, "m.lut", recs)), 0);
    ASSERT_EQ(lut.Item(0).PatchCount(), 5);
    EXPECT_EQ(lut.Item(0).measureValue, 7);
    // step 25, f 2, e 3, t 0.4
    EXPECT_NEAR(lut.InkLab(0)[0], 74.0, 1e-9);
    EXPECT_NEAR(lut.InkLab(0)[1], 3.4, 1e-9);
    EXPECT_NEAR(lut.InkLab(0)[2], -4.4, 1e-9);
    EXPECT_DOUBLE_EQ(lut.PatchAboveLab(0)[0], 80.0);
    EXPECT_TRUE(lut.PaperFromPatches());
    EXPECT_DOUBLE_EQ(lut.PaperLab()[0], 100.0);
    EXPECT_DOUBLE_EQ(lut.PaperLab()[1], 1.0);
    EXPECT_DOUBLE_EQ(lut.PaperLab()[2], -2.0);
}

TEST(ProbeInkLut, Header8Record14AndRasters)
{
    TempDir dir;
    NCurveLUT lut;
    std::string b;
    PutAt<double>(b, 0, 3.5);
    ASSERT_EQ(lut.LoadFromFile(WriteLut(dir, "h.lut",
                                        {Header8(1), Curve11(1, 100), Point2(0, 0),
                                         Point2(65535, 65535), LutRecord{14, b}})),
              0);
    EXPECT_DOUBLE_EQ(lut.InkLimit(), 100.0);
    EXPECT_DOUBLE_EQ(lut.Record14(), 3.5);
    Guarded<int> t8(256, -7), t16(65536, -7);
    ASSERT_TRUE(lut.RasterPoints8(t8.t(), 0));
    ASSERT_TRUE(lut.RasterPoints16(t16.t(), 0));
    EXPECT_TRUE(t8.Intact());
    EXPECT_TRUE(t16.Intact());
    for (int k = 0; k < 256; ++k)
        ASSERT_EQ(t8[255 - k], k) << k;
    for (int k = 0; k < 65536; ++k)
        ASSERT_EQ(t16[k], k) << k;
    EXPECT_FALSE(lut.RasterPoints8(t8.t(), 1));
    EXPECT_FALSE(lut.RasterPoints16(t16.t(), -1));
    EXPECT_TRUE(t8.Intact());
}

TEST(ProbeInkLut, HeaderFailures)
{
    TempDir dir;
    struct Case { const char* what; std::vector<LutRecord> recs; short h2; int result; int inks; };
    const std::vector<Case> cases{
        {"count -1", {Header10(-1), Curve1()}, 1, -1, 0},
        {"count 0", {Header10(0), Curve1()}, 1, -1, 0},
        {"count 2^30", {Header10(1 << 30), Curve1()}, 1, 0, 16},
        {"header 0", {LutRecord{0, std::string(260, '\0')}, Curve1()}, 1, -1, 0},
        {"header 0, h2 0", {LutRecord{0, std::string(260, '\0')}, Curve1()}, 0, -1, 0},
        {"other header", {LutRecord{5, std::string(300, '\0')}, Curve1()}, 1, -1, 0},
        {"header 10 short", {Shorter(Header10(3)), Curve1()}, 1, -1, 0},
        {"header 8 short", {Shorter(Header8(3)), Curve1()}, 1, -1, 0},
        {"header 10 empty", {LutRecord{10, ""}, Curve1()}, 1, -1, 0},
        {"no records", {}, 1, -1, 0},
    };
    int i = 0;
    for (const auto& c : cases) {
        NCurveLUT lut;
        const std::string path = WriteLut(dir, "f" + std::to_string(i++) + ".lut", c.recs, c.h2);
        EXPECT_EQ(lut.LoadFromFile(path), c.result) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(lut.InkCount(), c.inks) << c.what;
        }
        Guarded<int> t(256);
        lut.RasterPoints8(t.t(), 0);
        EXPECT_TRUE(t.Intact()) << c.what;
    }
    NCurveLUT missing;
    EXPECT_EQ(missing.LoadFromFile(dir / "none.lut"), -1);
}

// Each record kind one byte short, after a valid curve: nothing is read past the body and the
// short record adds nothing.
TEST(ProbeInkLut, ShortRecordsAreSkipped)
{
    TempDir dir;
    struct Case { const char* what; LutRecord rec; size_t points; int patches; int items; };
    const std::vector<Case> cases{
        {"point 2", Shorter(Point2(100, 200)), 1, 0, 1},
        {"point 9", Shorter(Point9(10, 20)), 1, 0, 1},
        {"table 18", Shorter(Table18(3)), 1, 0, 1},
        {"curve 7", Shorter(Curve7(3)), 1, 0, 1},
        {"curve 11", Shorter(Curve11(3, 50)), 1, 0, 1},
    };
    int i = 0;
    for (const auto& c : cases) {
        NCurveLUT lut;
        const std::string path = WriteLut(
            dir, "s" + std::to_string(i++) + ".lut",
            {Header10(2), Curve11(1, 100), Point2(0, 0), c.rec, Curve1() /* marks the end */});
        ASSERT_EQ(lut.LoadFromFile(path), 0) << c.what;
        ASSERT_GE(lut.Count(), 2) << c.what;
        EXPECT_EQ(lut.Item(0).points.size(), c.points) << c.what;
        EXPECT_EQ(lut.Item(0).PatchCount(), c.patches) << c.what;
        // A short curve record adds no item, or an empty one.
        EXPECT_LE(lut.Count(), c.items + 2) << c.what;
    }

    // A short patch leaves its entry zero-filled and the fill index where it was.
    NCurveLUT lut;
    ASSERT_EQ(lut.LoadFromFile(WriteLut(dir, "p.lut",
                                        {Header10(1), Curve11(1, 100), Table18(2),
                                         Shorter(Patch19(55, 1, 1, 2)), Patch19(60, 2, 2, 2)})),
              0);
    ASSERT_EQ(lut.Item(0).PatchCount(), 2);
    double L;
    std::memcpy(&L, lut.Item(0).Patch(0) + 8, 8);
    EXPECT_DOUBLE_EQ(L, 60.0);
    std::memcpy(&L, lut.Item(0).Patch(1) + 8, 8);
    EXPECT_DOUBLE_EQ(L, 0.0);
}

// Orphans, bad patch counts and overflowing patches: loads, keeps nothing outside the items.
TEST(ProbeInkLut, HostileRecordSequences)
{
    TempDir dir;
    std::vector<LutRecord> forty{Header10(1), Curve11(1, 100), Table18(5)};
    for (int k = 0; k < 40; ++k)
        forty.push_back(Patch19(k, 0, 0, 2));
    struct Case { const char* what; std::vector<LutRecord> recs; int items; int patches; };
    const std::vector<Case> cases{
        {"orphans", {Header10(1), Point2(1, 2), Point9(3, 4), Table18(2), Patch19(1, 1, 1, 2)},
         0, 0},
        {"orphans then curve",
         {Header10(1), Point2(1, 2), Table18(2), Patch19(1, 1, 1, 2), Curve11(1, 100),
          Point2(0, 0)},
         1, 0},
        {"patches without table", {Header10(1), Curve11(1, 100), Patch19(1, 1, 1, 2)}, 1, 0},
        {"count -1", {Header10(1), Curve11(1, 100), Table18(-1), Patch19(1, 1, 1, 2)}, 1, 0},
        {"count 2^30", {Header10(1), Curve11(1, 100), Table18(1 << 30), Patch19(1, 1, 1, 2)},
         1, 0},
        {"count max", {Header10(1), Curve11(1, 100), Table18(INT32_MAX), Patch19(1, 1, 1, 2)},
         1, 0},
        {"count min", {Header10(1), Curve11(1, 100), Table18(INT32_MIN), Patch19(1, 1, 1, 2)},
         1, 0},
        {"40 patches for 5", forty, 1, 5},
        {"count 0", {Header10(1), Curve11(1, 100), Table18(0), Patch19(1, 1, 1, 2)}, 1, 0},
    };
    int i = 0;
    for (const auto& c : cases) {
        NCurveLUT lut;
        const std::string path = WriteLut(dir, "h" + std::to_string(i++) + ".lut", c.recs);
        ASSERT_EQ(lut.LoadFromFile(path), 0) << c.what;
        ASSERT_EQ(lut.Count(), c.items) << c.what;
        if (c.items > 0) {
            EXPECT_EQ(lut.Item(0).PatchCount(), c.patches) << c.what;
        }
        Guarded<int> t8(256), t16(65536);
        EXPECT_EQ(lut.RasterPoints8(t8.t(), 0), c.items > 0) << c.what;
        EXPECT_EQ(lut.RasterPoints16(t16.t(), 0), c.items > 0) << c.what;
        EXPECT_TRUE(t8.Intact() && t16.Intact()) << c.what;
        lut.doInitLabsTintes();
    }
}

// Points and patches that are not numbers or out of range still raster inside the tables; an
// ink limit or ink percentage like them refuses the file.
TEST(ProbeInkLut, WildPercentagesRasterInsideTheTables)
{
    TempDir dir;
    const std::vector<double> wild{kNaN, -50.0, 1e300, -1e300, 250.0,
                                   std::numeric_limits<double>::infinity()};
    int i = 0;
    for (double v : wild) {
        for (int mode : {0, 1}) {
            NCurveLUT refused;
            EXPECT_EQ(refused.LoadFromFile(WriteLut(dir, "l" + std::to_string(i++) + ".lut",
                                                    {Header10(1, v, mode), Curve11(1, 60)})),
                      -1)
                << v;
            EXPECT_EQ(refused.LoadFromFile(WriteLut(dir, "p" + std::to_string(i++) + ".lut",
                                                    {Header10(1, 100, mode), Curve11(1, v)})),
                      -1)
                << v;
            EXPECT_EQ(refused.Count(), 0) << v;

            NCurveLUT lut;
            const std::string path = WriteLut(
                dir, "w" + std::to_string(i++) + ".lut",
                {Header10(1, 100, mode), Curve11(1, 60), Point9(v, 10), Point9(20, v),
                 Point9(50, 50), Point9(100, v), Point2(65535, 0), Table18(3),
                 Patch19(v, v, v, 2), Patch19(v, 0, 0), Patch19(0, v, 0)});
            ASSERT_EQ(lut.LoadFromFile(path), 0) << v;
            Guarded<int> t8(256, -1), t16(65536, -1);
            EXPECT_TRUE(lut.RasterPoints8(t8.t(), 0)) << v;
            EXPECT_TRUE(lut.RasterPoints16(t16.t(), 0)) << v;
            EXPECT_TRUE(t8.Intact() && t16.Intact()) << v;
            for (int k = 0; k < 256; ++k)
                ASSERT_TRUE(t8[k] >= 0 && t8[k] <= 255) << v << " " << k;
            for (int k = 0; k < 65536; ++k)
                ASSERT_TRUE(t16[k] >= 0 && t16[k] <= 65535) << v << " " << k;
        }
    }
}

TEST(ProbeInkLut, SecondLoadReplacesAndAssignmentAppends)
{
    TempDir dir;
    NCurveLUT lut;
    ASSERT_EQ(lut.LoadFromFile(WriteLut(dir, "a.lut", {Header10(2), Curve1(), Curve1()})), 0);
    ASSERT_EQ(lut.LoadFromFile(WriteLut(dir, "b.lut", {Header10(1), Curve7(9)})), 0);
    EXPECT_EQ(lut.Count(), 1);
    EXPECT_EQ(lut.GetCurveID(0), "9");
    NCurveLUT other;
    other = static_cast<const NCurveMap&>(lut);
    EXPECT_EQ(other.Count(), 1);
    EXPECT_EQ(other.GetCurveID(0), "9");
}

TEST(ProbeInkLut, ThroughTheCurveSet)
{
    TempDir dir;
    const std::string path = WriteLut(
        dir, "x.LUT", {Header10(2, 100, 1), Curve7(3), Point2(0, 0), Point2(30000, 40000),
                       Point2(65535, 65535), Curve7(8), Point2(0, 0), Point2(65535, 65535)});
    NCurve set;
    ASSERT_EQ(set.LoadFromFile(NPath(path)), 0);
    EXPECT_EQ(set.GetCurveType(), 1);
    EXPECT_EQ(set.Count(), 2);
    std::vector<std::string> ids;
    set.GetCurvesID(ids);
    EXPECT_EQ(ids, (std::vector<std::string>{"3", "8"}));
    Guarded<int> t16(65536, -1);
    ASSERT_TRUE(set.RasterPoints16(t16.t(), 0));
    EXPECT_TRUE(t16.Intact());
    NCurvePoints before, pts, edit{{100, 100}};
    ASSERT_TRUE(set.GetPoints(before, 0));
    set.SetPoints(edit, 0);
    set.PushBackCurve(edit);
    ASSERT_TRUE(set.GetPoints(pts, 0));
    EXPECT_EQ(pts, before);
    EXPECT_EQ(set.Count(), 2);
    EXPECT_EQ(set.SaveToFile(NPath(dir / "out.lut")), 0);
    EXPECT_FALSE(std::ifstream(dir / "out.lut").good());
}

// ---------------------------------------------------------------------------------------------
// Colour-function tables

std::list<NItemLUT> Points(const std::vector<std::pair<int, int>>& io)
{
    std::list<NItemLUT> out;
    for (const auto& p : io)
        out.emplace_back(static_cast<unsigned short>(p.first),
                         static_cast<unsigned short>(p.second));
    return out;
}

TEST(ProbeColorFunc, InkTableConstants)
{
    auto pts = Points({{0, 0}, {65535, 65535}});
    for (int mode : {0, 1}) {
        Guarded<unsigned char> t8(256);
        Guarded<unsigned short> t16(65536), half(65536);
        EXPECT_EQ(UColorFunc::CalcularTaulaTinta(&pts, t8.t(), mode, 1.0), 0);
        EXPECT_EQ(UColorFunc::CalcularTaulaTinta(&pts, t16.t(), mode, 1.0), 0);
        EXPECT_EQ(UColorFunc::CalcularTaulaTinta(&pts, half.t(), mode, 0.5), 0);
        for (int k = 0; k < 256; ++k)
            ASSERT_EQ(t8[255 - k], k) << mode;
        for (int k = 0; k < 65536; ++k)
            ASSERT_EQ(t16[k], k) << mode;
        EXPECT_EQ(half[0], 32768);
        EXPECT_EQ(half[65535], 65535);
        EXPECT_TRUE(t8.Intact() && t16.Intact() && half.Intact());
    }
    auto one = Points({{1000, 2000}});
    Guarded<unsigned char> t8(256, 9);
    Guarded<unsigned short> t16(65536, 9);
    EXPECT_EQ(UColorFunc::CalcularTaulaTinta(&one, t8.t(), 1, 1.0), 0);
    EXPECT_EQ(UColorFunc::CalcularTaulaTinta(&one, t16.t(), 1, 1.0), 0);
    for (int k = 0; k < 256; ++k)
        ASSERT_EQ(t8[k], 9);
    for (int k = 0; k < 65536; ++k)
        ASSERT_EQ(t16[k], 9);
}

// A first point at input 16384 (8-bit 64): entries of inputs 0..64 take its output on the
// linear and the smooth 8-bit paths alike; the 16-bit paths likewise below the first point.
TEST(ProbeColorFunc, EntriesBelowTheFirstPoint)
{
    auto pts = Points({{16384, 10280}, {40000, 30000}, {65535, 60000}});
    const int first8 = 40; // nearest(10280 / 257)
    for (int mode : {0, 1}) {
        Guarded<unsigned char> t8(256);
        UColorFunc::CalcularTaulaTinta(&pts, t8.t(), mode, 1.0);
        for (int v = 0; v <= 64; ++v)
            ASSERT_EQ(t8[255 - v], first8) << "mode " << mode << " input " << v;
        EXPECT_TRUE(t8.Intact());
        Guarded<unsigned short> t16(65536);
        UColorFunc::CalcularTaulaTinta(&pts, t16.t(), mode, 1.0);
        for (int v = 0; v <= 16384; ++v)
            ASSERT_EQ(t16[65535 - v], 65535 - 10280) << "mode " << mode << " input " << v;
        EXPECT_TRUE(t16.Intact());
    }
    // Both 8-bit paths meet at the points themselves.
    Guarded<unsigned char> lin(256), smooth(256);
    UColorFunc::CalcularTaulaTinta(&pts, lin.t(), 0, 1.0);
    UColorFunc::CalcularTaulaTinta(&pts, smooth.t(), 1, 1.0);
    EXPECT_EQ(lin[255 - 255], smooth[255 - 255]);
    EXPECT_EQ(smooth[255 - 255], 233); // nearest(60000 / 257)
}

// Points out of order, duplicated, at one input, or wild factors stay inside the tables.
TEST(ProbeColorFunc, HostileInkTables)
{
    struct Case { const char* what; std::vector<std::pair<int, int>> pts; double factor; };
    const std::vector<Case> cases{
        {"descending", {{65535, 0}, {30000, 5000}, {0, 65535}}, 1.0},
        {"shuffled", {{30000, 100}, {0, 0}, {65535, 65535}, {10000, 50000}}, 1.0},
        {"duplicates", {{0, 0}, {20000, 100}, {20000, 60000}, {20000, 100}, {65535, 65535}}, 1.0},
        {"one input", {{5000, 0}, {5000, 65535}, {5000, 100}}, 1.0},
        {"close points", {{0, 0}, {1, 65535}, {2, 0}, {3, 65535}, {65535, 0}}, 1.0},
        {"factor NaN", {{0, 0}, {30000, 20000}, {65535, 65535}}, kNaN},
        {"factor -3", {{0, 0}, {30000, 20000}, {65535, 65535}}, -3.0},
        {"factor 1e300", {{0, 0}, {30000, 20000}, {65535, 65535}}, 1e300},
        {"factor inf", {{0, 0}, {30000, 20000}, {65535, 65535}},
         std::numeric_limits<double>::infinity()},
    };
    for (const auto& c : cases) {
        auto pts = Points(c.pts);
        for (int mode : {0, 1}) {
            Guarded<unsigned char> t8(256);
            Guarded<unsigned short> t16(65536);
            EXPECT_EQ(UColorFunc::CalcularTaulaTinta(&pts, t8.t(), mode, c.factor), 0) << c.what;
            EXPECT_EQ(UColorFunc::CalcularTaulaTinta(&pts, t16.t(), mode, c.factor), 0) << c.what;
            EXPECT_TRUE(t8.Intact()) << c.what << " mode " << mode;
            EXPECT_TRUE(t16.Intact()) << c.what << " mode " << mode;
        }
    }
}

TEST(ProbeColorFunc, GammaDotGainAndLevels)
{
    Guarded<unsigned char> g(256), d(256), dg(256);
    UColorFunc::GenerarTaulaGamma(g.t(), 2.0);
    EXPECT_EQ(g[128], 64);
    // p = 1 truncates (1 - (255 - i) / 255) * 255, which falls just below i for some i.
    UColorFunc::GenerarTaulaDotGain(d.t(), 1.0, 0);
    UColorFunc::GenerarTaulaDotGain(dg.t(), 1.0, 10);
    for (int i = 0; i < 256; ++i) {
        const int plain = static_cast<int>((1 - (255.0 - i) / 255.0) * 255.0);
        ASSERT_EQ(d[i], plain) << i;
        ASSERT_EQ(dg[i], static_cast<int>(plain * 0.9)) << i;
    }
    Guarded<unsigned char> id(256);
    UColorFunc::GenerarTaulaGamma(id.t(), 1.0);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(id[i], i);
    EXPECT_TRUE(g.Intact() && d.Intact() && dg.Intact() && id.Intact());

    // Wild exponents and gains saturate.
    for (double v : {kNaN, -1.0, 0.0, 1e300, -1e300}) {
        Guarded<unsigned char> a(256), b(256);
        Guarded<unsigned short> c(65536), e(65536);
        UColorFunc::GenerarTaulaGamma(a.t(), v);
        UColorFunc::GenerarTaulaDotGain(b.t(), v, v);
        UColorFunc::GenerarTaulaGamma(c.t(), v);
        UColorFunc::GenerarTaulaDotGain(e.t(), 1.0, v);
        EXPECT_TRUE(a.Intact() && b.Intact() && c.Intact() && e.Intact()) << v;
    }

    Guarded<unsigned char> lv(256);
    UColorFunc::CalcularTaulaNivells(0, 50, 100, lv.t());
    for (int i = 0; i < 255; ++i)
        ASSERT_EQ(lv[i], i) << i;
    EXPECT_EQ(lv[255], 255);
    EXPECT_TRUE(lv.Intact());

    struct Case { int black, mid, white; bool untouched; };
    for (const Case& c : {Case{60, 50, 100, true}, Case{0, 0, 100, true}, Case{50, 50, 50, true},
                          Case{-200, 0, 100, false}, Case{0, 50, 300, false},
                          Case{-1000, 500, 1000, false}, Case{90, 95, 99, false}}) {
        Guarded<unsigned char> t8(256, 7);
        Guarded<unsigned short> t16(65536, 7);
        UColorFunc::CalcularTaulaNivells(c.black, c.mid, c.white, t8.t());
        UColorFunc::CalcularTaulaNivells(c.black, c.mid, c.white, t16.t());
        EXPECT_TRUE(t8.Intact() && t16.Intact()) << c.black << " " << c.mid << " " << c.white;
        if (c.untouched) {
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ(t8[i], 7) << c.black << " " << c.mid;
            for (int i = 0; i < 65536; ++i)
                ASSERT_EQ(t16[i], 7) << c.black << " " << c.mid;
        }
    }
}

TEST(ProbeColorFunc, KernelsAndSampledCurves)
{
    EXPECT_EQ(UColorFunc::Linear_Interpolate(10, 20, 0.25), 13);
    EXPECT_EQ(UColorFunc::Linear_Interpolate(-10, -20, 0.25), -13);
    EXPECT_DOUBLE_EQ(UColorFunc::Linear_Interpolate(0.0, 10.0, 1.5), -5.0);
    EXPECT_EQ(UColorFunc::Linear_Interpolate_BYTE(10, 20, 1, 4), 12);
    EXPECT_EQ(UColorFunc::Cubic_Interpolate(0, 10, 20, 30, 0.5), 15);
    EXPECT_DOUBLE_EQ(UColorFunc::CalcularSolitudTinta(80, 20, 10, 0, 100), 0.6);
    EXPECT_DOUBLE_EQ(UColorFunc::CalcularSolitudTinta(80, 80, 10, 0, 100), 0.0);
    EXPECT_DOUBLE_EQ(UColorFunc::CalcularSolitudTinta(kNaN, 1, 2, 3, 100), 0.0);
    EXPECT_DOUBLE_EQ(UColorFunc::CalcularSolitudTinta(0, 0, 0, 0, 100), 0.0);

    double xs[] = {0, 1, 2}, ys[] = {0, 1, 4};
    EXPECT_DOUBLE_EQ(TChebFit::polint(xs, ys, 3, 3.0, nullptr), 9.0);
    EXPECT_DOUBLE_EQ(TChebFit::polint(xs, ys, 0, 3.0, nullptr), 0.0);
    EXPECT_DOUBLE_EQ(TChebFit::polint(xs, ys, -1, 3.0, nullptr), 0.0);
    unsigned char x8[] = {0, 128, 255}, y8[] = {0, 64, 255};
    EXPECT_DOUBLE_EQ(TChebFit::linint(x8, y8, 3, 64), 32.0);
    EXPECT_DOUBLE_EQ(TChebFit::linint(x8, y8, 3, 128), 64.0);

    // Outside the samples: the end sample; one sample: it; none: 0.
    double dx[] = {10, 20, 30}, dy[] = {5, 7, 1};
    struct Case { int n; double x, expected; };
    for (const Case& c : {Case{3, 0, 5}, Case{3, 40, 1}, Case{1, 40, 5},
                          Case{0, 15, 0}, Case{3, -1e300, 5}, Case{3, 1e300, 1}}) {
        EXPECT_DOUBLE_EQ(TChebFit::linint(dx, dy, c.n, c.x), c.expected) << c.n << " " << c.x;
        if (c.n >= 1) {
            EXPECT_DOUBLE_EQ(TChebFit::smoothint(dx, dy, c.n, c.x), c.expected)
                << c.n << " " << c.x;
        }
    }
    double ex[] = {10, 10}, ey[] = {3, 9};
    EXPECT_DOUBLE_EQ(TChebFit::linint(ex, ey, 2, 10), 3.0);
    EXPECT_TRUE(std::isfinite(TChebFit::smoothint(dx, dy, 3, 25)));
}

// ---------------------------------------------------------------------------------------------
// Bezier curves

struct ProbeChords
{
    std::vector<TPunt> pts;
    long count = 0;
    long stopAfter = -1;
};

int CollectChord(double x0, double y0, double x1, double y1, unsigned long user)
{
    auto* c = reinterpret_cast<ProbeChords*>(user);
    if (c->pts.empty())
        c->pts.emplace_back(x0, y0);
    else if (c->pts.back().x != x0 || c->pts.back().y != y0)
        c->pts.emplace_back(kNaN, kNaN); // a gap
    c->pts.emplace_back(x1, y1);
    if (++c->count == c->stopAfter)
        return -3;
    return 0;
}

TEST(ProbeBezier, FlatteningIsBounded)
{
    const TBezier b(TPunt(0, 0), TPunt(10, 30), TPunt(40, -20), TPunt(50, 10));
    for (double tol : {-1.0, 0.0, kNaN, 1e-300}) {
        ProbeChords c;
        b.Segmentar(tol, &CollectChord, reinterpret_cast<unsigned long>(&c));
        EXPECT_GE(c.count, 1) << tol;
        EXPECT_LE(c.count, 1L << 20) << tol;
        ASSERT_FALSE(c.pts.empty());
        EXPECT_EQ(c.pts.front().x, 0.0);
        EXPECT_EQ(c.pts.back().x, 50.0);
        EXPECT_EQ(c.pts.back().y, 10.0);
        for (const auto& p : c.pts)
            ASSERT_FALSE(std::isnan(p.x)) << "chords do not join, tol " << tol;
    }
    // A count of chords far beyond need, stopped by the callback.
    ProbeChords stop;
    stop.stopAfter = 2;
    EXPECT_EQ(b.Segmentar(1 << 30, &CollectChord, reinterpret_cast<unsigned long>(&stop)), -3);
    EXPECT_EQ(stop.count, 2);
    for (int n : {0, -1, INT32_MIN}) {
        ProbeChords c;
        b.Segmentar(n, &CollectChord, reinterpret_cast<unsigned long>(&c));
        EXPECT_LE(c.count, 1) << n;
    }
    // Not-a-number coordinates end too.
    const TBezier nan(TPunt(kNaN, 0), TPunt(1, kNaN), TPunt(2, 2), TPunt(3, 3));
    ProbeChords c;
    nan.Segmentar(0.1, &CollectChord, reinterpret_cast<unsigned long>(&c));
    EXPECT_LE(c.count, 1L << 20);
}

TEST(ProbeBezier, LengthAndExtension)
{
    const TBezier line(TPunt(0, 0), TPunt(1, 4.0 / 3), TPunt(2, 8.0 / 3), TPunt(3, 4));
    EXPECT_NEAR(line.Longitud(0.01), 5.0, 1e-9);
    TBezier e(TPunt(0, 0), TPunt(1, 0), TPunt(2, 0), TPunt(3, 0));
    e.Extendre(0.5);
    EXPECT_NEAR(e.P0.x, -1.5, 1e-12);
    EXPECT_NEAR(e.P3.x, 4.5, 1e-12);
    EXPECT_NEAR(e.P1.x, 0.5, 1e-12);
    EXPECT_NEAR(e.P2.x, 2.5, 1e-12);
    EXPECT_EQ(e.P0.y, 0.0);
    TBezier f(TPunt(0, 0), TPunt(1, 0), TPunt(2, 0), TPunt(3, 0));
    f.Extendre(-1.0);
    EXPECT_EQ(f.P0.x, 0.0);
    EXPECT_EQ(f.P3.x, 3.0);
    EXPECT_TRUE(std::isfinite(f.P1.x) && std::isfinite(f.P2.x));
}

TEST(ProbeBezier, DegeneratePolylinesFailUnchanged)
{
    const TPunt one[1] = {TPunt(3, 4)};
    const TPunt nan[3] = {TPunt(0, 0), TPunt(kNaN, 1), TPunt(2, 2)};
    for (int n : {0, 1}) {
        TBezier b(TPunt(0, 0), TPunt(1, 1), TPunt(2, 1), TPunt(3, 0));
        EXPECT_EQ(b.InterpolarBeziers(one, n, 3), 0) << n;
        EXPECT_EQ(b.P0.x, 0.0);
        EXPECT_EQ(b.P3.x, 3.0);
        TBezier c(one, n); // must not read beyond the points
        (void)c;
    }
    TBezier b(TPunt(0, 0), TPunt(1, 1), TPunt(2, 1), TPunt(3, 0));
    b.InterpolarBeziers(nan, 3, 3);
}

TEST(ProbeBezier, IntersectionSpecialPairs)
{
    const TBezier a(TPunt(0, 0), TPunt(10, 20), TPunt(30, 20), TPunt(40, 0));
    TBezier same = a;
    TBezier reversed(a.P3, a.P2, a.P1, a.P0);
    for (TBezier* other : {&same, &reversed}) {
        std::vector<TBezier> pa, pb;
        a.Intersectar(*other, pa, pb);
        ASSERT_EQ(pa.size(), 1u);
        ASSERT_EQ(pb.size(), 1u);
        EXPECT_EQ(pa[0].P0.x, a.P0.x);
        EXPECT_EQ(pa[0].P3.x, a.P3.x);
        EXPECT_EQ(pb[0].P0.x, other->P0.x);
        EXPECT_EQ(pb[0].P3.x, other->P3.x);
    }
    // A shared end point cuts nothing.
    TBezier touching(TPunt(40, 0), TPunt(50, -20), TPunt(60, -20), TPunt(70, 0));
    std::vector<TBezier> pa, pb;
    a.Intersectar(touching, pa, pb);
    EXPECT_EQ(pa.size(), 1u);
    EXPECT_EQ(pb.size(), 1u);

    // One crossing: two pieces each, joined at one point.
    TBezier cross(TPunt(20, -10), TPunt(20, 0), TPunt(20, 20), TPunt(20, 30));
    pa.clear();
    pb.clear();
    a.Intersectar(cross, pa, pb);
    ASSERT_EQ(pa.size(), 2u);
    ASSERT_EQ(pb.size(), 2u);
    EXPECT_EQ(pa[0].P3.x, pb[0].P3.x);
    EXPECT_EQ(pa[0].P3.y, pb[0].P3.y);
    EXPECT_NEAR(pa[0].P3.x, 20.0, 0.01);
    EXPECT_NEAR(pa[0].P3.y, 15.0, 0.01);

    // A loop: three pieces joined at its crossing.
    const TBezier loop(TPunt(0, 0), TPunt(30, 30), TPunt(-10, 30), TPunt(20, 0));
    std::vector<TBezier> pieces;
    loop.AutoIntersectar(pieces);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].P3.x, pieces[1].P3.x);
    EXPECT_EQ(pieces[0].P3.y, pieces[1].P3.y);
    EXPECT_EQ(pieces[1].P0.x, pieces[0].P3.x);
    EXPECT_EQ(pieces[2].P0.x, pieces[1].P3.x);
    EXPECT_EQ(pieces[2].P3.x, 20.0);

    // Disjoint polylines: null, 0, null.
    const TBezier far(TPunt(100, 100), TPunt(110, 120), TPunt(130, 120), TPunt(140, 100));
    int n = -5;
    double* ts = reinterpret_cast<double*>(1);
    TPunt* hits = a.Intersectar(far, n, ts, 0.1);
    EXPECT_EQ(hits, nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(ts, nullptr);
    delete[] hits;

    // Curves with not-a-number points end.
    const TBezier nan(TPunt(kNaN, 0), TPunt(10, kNaN), TPunt(20, 20), TPunt(kNaN, kNaN));
    pa.clear();
    pb.clear();
    a.Intersectar(const_cast<TBezier&>(nan), pa, pb);
    pieces.clear();
    nan.AutoIntersectar(pieces);
    n = 0;
    hits = a.Intersectar(nan, n, ts, 0.1);
    EXPECT_GE(n, 0);
    delete[] hits;
    delete[] ts;
}


TEST(ProbeBezier, CuttingFittingAndOffsets)
{
    const TBezier b(TPunt(0, 0), TPunt(10, 30), TPunt(40, -20), TPunt(50, 10));
    double ts[] = {0.5, 0.5000000001, 0.25};
    int n = 3;
    std::vector<TBezier> out;
    b.TallarPerTs(ts, n, out);
    EXPECT_EQ(n, 2);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].P3.x, out[1].P0.x);
    EXPECT_EQ(out[2].P3.x, 50.0);
    // Two points: the line with thirds.
    const TPunt two[2] = {TPunt(0, 0), TPunt(3, 6)};
    const TBezier line(two, 2);
    EXPECT_NEAR(line.P1.x, 1.0, 1e-12);
    EXPECT_NEAR(line.P2.y, 4.0, 1e-12);
    EXPECT_EQ(line.P3.x, 3.0);

    // Four samples of a cubic: the fit keeps the ends and passes through the samples.
    TPunt samples[4];
    for (int i = 0; i < 4; ++i)
        samples[i] = b.GetPunt(i / 3.0);
    const TBezier fit(samples, 4);
    EXPECT_EQ(fit.P0.x, b.P0.x);
    EXPECT_EQ(fit.P3.y, b.P3.y);
    for (int i = 1; i < 3; ++i) {
        double t = -1;
        EXPECT_TRUE(fit.PertanyPunt(samples[i], 1e-3, &t)) << i;
    }

    // Radius-5 quarter circle: an inner offset of 10 fails unchanged, an outer one succeeds.
    const double k = 0.5522847498 * 5;
    const TBezier quarter(TPunt(5, 0), TPunt(5, k), TPunt(k, 5), TPunt(0, 5));
    for (double d : {-10.0, 10.0}) {
        TBezier q = quarter;
        const bool ok = q.ParalelaProjectant(d);
        const double r = std::hypot(q.P0.x, q.P0.y);
        if (ok)
            EXPECT_NEAR(r, 15.0, 1e-9) << d;
        else
            EXPECT_EQ(q.P0.x, 5.0) << d;
        EXPECT_EQ(ok, d > 0) << d;
    }
    for (double d : {kNaN, 1e308, 0.0}) {
        TBezier q = quarter;
        q.ParalelaProjectant(d);
        q.ParalelaInterpolant(d);
    }
}

TEST(ProbeBezier, MeasurementConstants)
{
    const TBezier line(TPunt(0, 0), TPunt(1, 4.0 / 3), TPunt(2, 8.0 / 3), TPunt(3, 4));
    double t = -1;
    EXPECT_EQ(line.GetT(t, 50.0, 0.01), 0);
    EXPECT_DOUBLE_EQ(t, 1.0);
    line.GetT(t, 2.5, 0.01);
    EXPECT_NEAR(t, 0.5, 1e-3);
    // A zero-length first chord, or a length that is not a number: t stays inside [0, 1].
    const TBezier point(TPunt(1, 1), TPunt(1, 1), TPunt(1, 1), TPunt(1, 1));
    for (double len : {0.0, kNaN}) {
        t = -5;
        point.GetT(t, len, 0.01);
        EXPECT_TRUE(t >= 0 && t <= 1) << len;
        t = -5;
        line.GetT(t, len, 0.01);
        EXPECT_TRUE(t >= 0 && t <= 1) << len;
    }

    const TBezier flat(TPunt(0, 0), TPunt(10.0 / 3, 0), TPunt(20.0 / 3, 0), TPunt(10, 0));
    TSegment chord;
    EXPECT_NEAR(flat.MinDistanciaQ(TPunt(5, 3), &chord, -1), 9.0, 1e-9);

    // At this size the default tolerance (0.2834...) leaves a 3-vertex polyline, so the
    // search finds nothing; a hundred times larger it finds the inflection.
    const TBezier s(TPunt(0, 0), TPunt(1, 1), TPunt(2, -1), TPunt(3, 0));
    EXPECT_TRUE(s.TePuntInflexio());
    EXPECT_FALSE(s.BuscarPuntInflexio(t));
    EXPECT_FALSE(s.Autointersecta());
    const TBezier big(TPunt(0, 0), TPunt(100, 100), TPunt(200, -100), TPunt(300, 0));
    EXPECT_TRUE(big.BuscarPuntInflexio(t));
    EXPECT_NEAR(t, 0.5, 0.05);
    const TBezier loop(TPunt(0, 0), TPunt(20, 10), TPunt(-10, 10), TPunt(10, 0));
    EXPECT_FALSE(loop.TePuntInflexio());
    EXPECT_TRUE(loop.Autointersecta());
    const TBezier back(TPunt(0, 0), TPunt(8, 0), TPunt(2, 0), TPunt(10, 0));
    EXPECT_FALSE(back.EsSegment(nullptr, 1e-3));
    EXPECT_TRUE(flat.EsSegment(nullptr, 1e-3));
}

// A random pair of crossing curves: each curve's pieces join end to end and run P0 to P3.
TEST(ProbeBezier, IntersectionPiecesJoinOnRandomPairs)
{
    std::mt19937 rng(38);
    std::uniform_real_distribution<double> u(0, 100);
    int withCrossings = 0;
    for (int trial = 0; trial < 200; ++trial) {
        // From left to right and from bottom to top: they cross at least once.
        TBezier a(TPunt(0, u(rng)), TPunt(u(rng), u(rng)), TPunt(u(rng), u(rng)),
                  TPunt(100, u(rng)));
        TBezier b(TPunt(u(rng), -1), TPunt(u(rng), u(rng)), TPunt(u(rng), u(rng)),
                  TPunt(u(rng), 101));
        std::vector<TBezier> pa, pb;
        a.Intersectar(b, pa, pb);
        for (const auto& [curve, pieces] :
             {std::make_pair(&a, &pa), std::make_pair(&b, &pb)}) {
            if (pieces->empty())
                continue;
            EXPECT_EQ(pieces->front().P0.x, curve->P0.x) << trial;
            EXPECT_EQ(pieces->front().P0.y, curve->P0.y) << trial;
            EXPECT_EQ(pieces->back().P3.x, curve->P3.x) << trial;
            EXPECT_EQ(pieces->back().P3.y, curve->P3.y) << trial;
            for (size_t i = 1; i < pieces->size(); ++i) {
                EXPECT_EQ((*pieces)[i - 1].P3.x, (*pieces)[i].P0.x) << trial << " " << i;
                EXPECT_EQ((*pieces)[i - 1].P3.y, (*pieces)[i].P0.y) << trial << " " << i;
            }
        }
        EXPECT_FALSE(pa.empty()) << trial;
        EXPECT_FALSE(pb.empty()) << trial;
        if (pa.size() >= 2 && pb.size() >= 2) {
            ++withCrossings;
            // Every cut of one curve is exactly a cut of the other.
            if (pa.size() == pb.size()) {
                for (size_t i = 0; i + 1 < pa.size(); ++i) {
                    bool found = false;
                    for (size_t j = 0; j + 1 < pb.size(); ++j)
                        found = found || (pa[i].P3.x == pb[j].P3.x && pa[i].P3.y == pb[j].P3.y);
                    EXPECT_TRUE(found) << trial << " cut " << i;
                }
            }
        }
    }
    EXPECT_GT(withCrossings, 150);
}

// ---------------------------------------------------------------------------------------------
// Arcs

TEST(ProbeArc, ThreePointArcs)
{
    struct Case { TPunt p1, p2, p3; double sweep; };
    for (const Case& c : {Case{TPunt(1, 0), TPunt(0, 1), TPunt(-1, 0), M_PI},
                          Case{TPunt(1, 0), TPunt(0, -1), TPunt(-1, 0), -M_PI}}) {
        TArc a;
        ASSERT_TRUE(a.Init(c.p1, c.p2, c.p3));
        EXPECT_NEAR(static_cast<double>(a.sweep), c.sweep, 1e-6);
        EXPECT_NEAR(a.radius, 1.0, 1e-12);
        EXPECT_NEAR(a.centre.x, 0.0, 1e-12);
        EXPECT_NEAR(a.GetOrigen().x, 1.0, 1e-9);
        EXPECT_NEAR(a.GetFinal().x, -1.0, 1e-9);
        EXPECT_NEAR(a.GetFinal().y, 0.0, 1e-9);
    }
    // Failures leave the arc as it was.
    for (const auto& pts : std::vector<std::vector<TPunt>>{
             {TPunt(0, 0), TPunt(1, 1), TPunt(2, 2)},
             {TPunt(1, 1), TPunt(1, 1), TPunt(2, 0)},
             {TPunt(1, 1), TPunt(2, 0), TPunt(2, 0)}}) {
        TArc a(TPunt(5, 5), 2.0, TAngle(1.0), TAngle(0.5));
        EXPECT_FALSE(a.Init(pts[0], pts[1], pts[2]));
        EXPECT_EQ(a.radius, 2.0);
        EXPECT_EQ(a.centre.x, 5.0);
        EXPECT_EQ(static_cast<double>(a.sweep), 1.0);
    }
    EXPECT_TRUE(TArc::From3Punts(TPunt(0, 0), TPunt(1, 1), TPunt(2, 2)).EsNul());
}

} // namespace
