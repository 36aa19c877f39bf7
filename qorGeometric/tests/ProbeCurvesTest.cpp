// Tone curves from outside: the spline against a plain single-precision reference, Photoshop
// curve bytes, hostile files and point lists, curve XML and the qorGE_ calls.

#include "CurveTestSupport.h"
#include "NCurve.h"
#include "NCurveACV.h"
#include "NXML.h"
#include "UNaturalCubicSpline.h"
#include "qorGE.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using namespace curve_test;

namespace {

using Curve = std::vector<std::pair<int, int>>;   // (input, output)

// The spline raster written out plainly in single precision; returns out[0..].
std::vector<int> referenceSpline(const std::vector<int>& xs, const std::vector<int>& ys, int lo,
                                 int hi)
{
    const int n = static_cast<int>(xs.size());
    std::vector<int> out;
    // One point or none has no segment to draw. The empty result leaves referenceTable with just
    // its flat fill.
    if (n <= 1) {
        return out;
    }
    // Float is used throughout because the results are truncated and compared exactly; wider
    // arithmetic could move an entry by one. M holds the second derivatives, and its first and
    // last entries stay 0, which makes the spline natural.
    std::vector<float> X(n), Y(n), h(n, 0.0f), M(n, 0.0f);
    for (int i = 0; i < n; ++i) {
        X[i] = static_cast<float>(xs[i]);
        Y[i] = static_cast<float>(ys[i]);
    }
    for (int i = 1; i < n; ++i)
        h[i] = X[i] - X[i - 1];
    // Two points have no inner knot, so M stays zero and the segment is a straight line.
    if (n >= 3) {
        const int m = n - 2;
        std::vector<float> sub(m + 1), diag(m + 1), sup(m + 1), rhs(m + 1);
        // One equation per inner knot makes the slopes of the neighbouring segments agree there.
        // For {0, 0}, {128, 200}, {255, 255}: diag = (128 + 127) / 3 = 85 and rhs = 55 / 127 - 200
        // / 128, about -1.129, so M[1] is about -0.0133.
        for (int k = 1; k <= m; ++k) {
            sub[k] = h[k] / 6;
            diag[k] = (h[k] + h[k + 1]) / 3;
            sup[k] = h[k + 1] / 6;
            rhs[k] = (Y[k + 1] - Y[k]) / h[k + 1] - (Y[k] - Y[k - 1]) / h[k];
        }
        // Forward elimination removes the lower diagonal, then the loop below substitutes back
        // from the last row. sub[1] and sup[m] stay unused, since they would multiply the zero end
        // values.
        for (int i = 2; i <= m; ++i) {
            sub[i] = sub[i] / diag[i - 1];
            diag[i] = diag[i] - sub[i] * sup[i - 1];
            rhs[i] = rhs[i] - sub[i] * rhs[i - 1];
        }
        rhs[m] = rhs[m] / diag[m];
        for (int i = m - 1; i >= 1; --i)
            rhs[i] = (rhs[i] - sup[i] * rhs[i + 1]) / diag[i];
        for (int k = 1; k <= m; ++k)
            M[k] = rhs[k];
    }
    // Saturating, as the code under test converts: NaN counts as the lower bound.
    auto clamp = [lo, hi](float v) {
        if (!(v > float(lo)))
            return lo;
        if (v >= float(hi))
            return hi;
        // Both bounds are dealt with before this cast, so it receives only values that fit an int.
        // It drops the fraction: 99.9 becomes 99.
        return static_cast<int>(v);
    };
    // The first knot is written once, and each segment then adds its entries from 1 to w, so a
    // shared knot is not repeated. Inputs 0, 128, 255 give 1 + 128 + 127 = 256 entries.
    out.push_back(clamp(Y[0]));
    for (int i = 1; i < n; ++i) {
        const int w = static_cast<int>(h[i]);
        // A segment whose width is zero or negative adds nothing, and the next one continues right
        // behind the last entry.
        for (int j = 1; j <= w; ++j) {
            // t is the distance from the left knot and u the distance to the right one. At j = w,
            // u is 0 and the formula yields the right knot's own output.
            const float t = j * h[i] / w;
            const float u = h[i] - t;
            const float v = ((Y[i - 1] - M[i - 1] / 6 * t * (h[i] + u)) * u +
                             (Y[i] - M[i] / 6 * u * (h[i] + t)) * t) /
                            h[i];
            out.push_back(clamp(v));
        }
    }
    return out;
}

// The whole 8- or 16-bit table of one curve with increasing inputs inside the table.
std::vector<int> referenceTable(const Curve& curve, int scale, int size)
{
    std::vector<int> xs, ys;
    // Scale 257 carries 8-bit values onto the full 16-bit range, since 255 * 257 = 65535; the
    // 8-bit table uses scale 1.
    for (const auto& p : curve) {
        xs.push_back(p.first * scale);
        ys.push_back(p.second * scale);
    }
    // The value -7 lies outside both tables' ranges, so an entry that nothing filled would stand
    // out in a comparison.
    std::vector<int> table(size, -7);
    const int x0 = xs.front(), xl = xs.back();
    // Entries up to the first input repeat the first output and those from the last input on
    // repeat the last. The spline is then laid over the stretch between them, starting at x0.
    for (int i = 0; i <= x0; ++i)
        table[i] = ys.front();
    for (int i = xl; i < size; ++i)
        table[i] = ys.back();
    const std::vector<int> spline = referenceSpline(xs, ys, 0, size - 1);
    for (size_t k = 0; k < spline.size(); ++k)
        table[x0 + k] = spline[k];
    return table;
}

// A failed save is recorded as a test failure, but the bytes written so far are still returned, so
// the caller's comparison runs as well.
std::string probeSaved(NCurveACV& map)
{
    std::ostringstream out;
    EXPECT_EQ(map.SaveToStream(out), 0);
    return out.str();
}

// Loading appends to the curves already in the map; several tests below load twice and rely on
// that.
int loadBytes(NCurveACV& map, const std::string& bytes)
{
    std::istringstream in(bytes);
    return map.LoadFromStream(in);
}

}   // namespace

// The tables follow the single-precision formula entry by entry, 8 and 16 bits.
TEST(ProbeCurvesTest, RasterMatchesPlainSinglePrecisionSpline)
{
    // The set covers a bare two-point line, a falling curve, a curve that starts and ends inside
    // the table, and segments only one entry wide.
    const std::vector<Curve> curves = {
        {{0, 0}, {128, 200}, {255, 255}},
        {{0, 0}, {255, 255}},
        {{10, 30}, {60, 90}, {100, 80}, {180, 230}, {240, 250}},
        {{0, 255}, {64, 192}, {128, 64}, {192, 32}, {255, 0}},
        {{5, 0}, {6, 255}, {7, 0}, {250, 255}},   // strong overshoot: clamps
        {{0, 0}, {1, 1}, {2, 3}, {3, 6}, {4, 10}, {200, 20}, {255, 255}},
    };
    for (size_t c = 0; c < curves.size(); ++c) {
        NCurveACV map;
        NCurvePoints pts = points(curves[c]);
        ASSERT_EQ(map.PushBackCurve(pts), 0);

        GuardedTable t8(256);
        ASSERT_TRUE(map.RasterPoints8(t8.data(), 0));
        EXPECT_TRUE(t8.GuardsIntact());
        const std::vector<int> e8 = referenceTable(curves[c], 1, 256);
        int bad8 = 0;
        for (int i = 0; i < 256; ++i) {
            // The counter goes up only on a mismatch, so a table that is wrong throughout reports
            // its first three entries and not all of them.
            if (t8[i] != e8[i] && bad8++ < 3)
                ADD_FAILURE() << "curve " << c << " 8-bit entry " << i << ": " << t8[i]
                              << " expected " << e8[i];
        }

        GuardedTable t16(65536);
        ASSERT_TRUE(map.RasterPoints16(t16.data(), 0));
        EXPECT_TRUE(t16.GuardsIntact());
        // The same curve at 16 bits: the inputs are spread by 257 as well, so the spline is
        // computed over wider segments, not stretched from the 8-bit table.
        const std::vector<int> e16 = referenceTable(curves[c], 257, 65536);
        int bad16 = 0;
        for (int i = 0; i < 65536; ++i) {
            if (t16[i] != e16[i] && bad16++ < 3)
                ADD_FAILURE() << "curve " << c << " 16-bit entry " << i << ": " << t16[i]
                              << " expected " << e16[i];
        }
        for (int i = 0; i < 65536; ++i) {
            ASSERT_GE(t16[i], 0);
            ASSERT_LE(t16[i], 65535);
        }
    }
}

TEST(ProbeCurvesTest, TridiagonalSolveOfAKnownSystem)
{
    // 2x - y = 1; -x + 2y - z = 0; -y + 2z = 1 has x = y = z = 1 (arrays from index 1).
    float sub[4] = {0, 0, -1, -1}, diag[4] = {0, 2, 2, 2}, sup[4] = {0, -1, -1, 0};
    float rhs[4] = {0, 1, 0, 1};
    // The solution replaces rhs, and index 0 of each array is only padding. sub[1] and sup[3] are
    // zero because those terms have no neighbour.
    solveTridiag(sub, diag, sup, rhs, 3);
    for (int i = 1; i <= 3; ++i)
        EXPECT_NEAR(rhs[i], 1.0f, 1e-6f) << i;
}

// Curves whose inputs leave the table, do not increase or are absent write nothing outside it.
TEST(ProbeCurvesTest, HostileCurvesStayInsideTheTable)
{
    // Each entry breaks a different assumption: inputs below or above the table, inputs that fall
    // or repeat, outputs at the 16-bit extremes, and single points at the edge and outside.
    const std::vector<Curve> curves = {
        {{-300, 10}, {300, 200}},
        {{200, 0}, {10, 255}},
        {{0, 0}, {32767, 255}},
        {{-32768, 0}, {32767, 255}},
        {{255, 0}, {-32768, 255}, {32767, 0}},
        {{100, 5}, {100, 200}, {100, 250}},
        {{0, -32768}, {128, 32767}, {255, -32768}},
        {{255, 9}},
        {{-5, 9}},
    };
    for (size_t c = 0; c < curves.size(); ++c) {
        NCurveACV map;
        NCurvePoints pts = points(curves[c]);
        map.PushBackCurve(pts);
        // Inputs reach as far as -32768 and 32767, so the second argument, 70000, is larger than
        // any index such a curve can produce from entry 0.
        GuardedTable t8(256, 70000);
        map.RasterPoints8(t8.data(), 0);
        EXPECT_TRUE(t8.GuardsIntact()) << "8-bit curve " << c;
        for (int i = 0; i < 256; ++i) {
            // Entries may stay unwritten for such curves; only those that were written must lie
            // within 0..255.
            if (t8[i] != GuardedTable::kSentinel) {
                EXPECT_GE(t8[i], 0) << c << " " << i;
                EXPECT_LE(t8[i], 255) << c << " " << i;
            }
        }
        // Scaled inputs reach 32768 * 257 = 8421376 entries from the start, which 8500000 still
        // exceeds.
        GuardedTable t16(65536, 8500000);
        map.RasterPoints16(t16.data(), 0);
        EXPECT_TRUE(t16.GuardsIntact()) << "16-bit curve " << c;
    }

    NCurveACV map;
    NCurvePoints none;
    // A curve without points can be stored, but rasterising it answers false and writes nothing.
    // That is why a 256-entry table can also be handed to the 16-bit call.
    map.PushBackCurve(none);
    GuardedTable t(256);
    EXPECT_FALSE(map.RasterPoints8(t.data(), 0));
    EXPECT_FALSE(map.RasterPoints16(t.data(), 0));
    EXPECT_TRUE(t.Untouched());
}

TEST(ProbeCurvesTest, SplineCallSkipsEntriesOutsideItsTable)
{
    const int xs[] = {0, 50, 100}, ys[] = {0, 200, 100};
    GuardedTable t(40);
    // The start of -30 puts the raster's first value 30 entries before the table. Of the 101
    // values, numbers 30..69 land in entries 0..39, and the rest fall outside on either side.
    UNaturalCubicSpline::RasterNaturalCubic(xs, ys, 3, 0, 255, t.data(), 40, -30);
    EXPECT_TRUE(t.GuardsIntact());
    const std::vector<int> e = referenceSpline({0, 50, 100}, {0, 200, 100}, 0, 255);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(t[i], e[i + 30]) << i;
    // A start beyond the end of the table, no points at all and a negative count must all leave
    // the guards alone.
    UNaturalCubicSpline::RasterNaturalCubic(xs, ys, 3, 0, 255, t.data(), 40, 1000);
    UNaturalCubicSpline::RasterNaturalCubic(xs, ys, 0, 0, 255, t.data(), 40, 0);
    UNaturalCubicSpline::RasterNaturalCubic(xs, ys, -4, 0, 255, t.data(), 40, 0);
    EXPECT_TRUE(t.GuardsIntact());
}

// A curve of two points at one input writes that segment nowhere; later ones start earlier.
TEST(ProbeCurvesTest, EqualInputsShiftLaterSegments)
{
    NCurveACV map;
    NCurvePoints pts = points({{0, 0}, {100, 100}, {100, 200}, {200, 200}});
    map.PushBackCurve(pts);
    GuardedTable t(256);
    ASSERT_TRUE(map.RasterPoints8(t.data(), 0));
    EXPECT_TRUE(t.GuardsIntact());
    // The middle segment has width 0, so the reference divides 100 by 0 and the second derivatives
    // turn into NaN. The clamp turns such values into the lower bound 0. The size is 1 + 100 + 0 +
    // 100 = 201.
    std::vector<int> e = referenceSpline({0, 100, 100, 200}, {0, 100, 200, 200}, 0, 255);
    // The reference writes w <= 0 segments nowhere either, so its outputs run on from entry 0.
    ASSERT_EQ(e.size(), 201u);
    for (int i = 0; i <= 200; ++i)
        EXPECT_EQ(t[i], e[i]) << i;
    // Beyond the last input, 200, the table repeats the last output, which is also 200.
    for (int i = 201; i < 256; ++i)
        EXPECT_EQ(t[i], 200) << i;
}

// The byte layout, both ways.
TEST(ProbeCurvesTest, PhotoshopBytesRoundTrip)
{
    NCurveACV map;
    ASSERT_EQ(loadBytes(map, kIdentityAcv), 0);
    EXPECT_EQ(probeSaved(map), kIdentityAcv);

    // Contains an empty curve, a single point, 16-bit extremes and inputs out of order. Storage
    // must neither sort nor clamp them, as reading back curve 2 confirms.
    const std::string bytes = acvBytes({{{0, 0}, {255, 255}},
                                        {},
                                        {{-1, -32768}, {32767, 7}, {128, 64}},
                                        {{64, 10}}},
                                       77);
    NCurveACV other;
    ASSERT_EQ(loadBytes(other, bytes), 0);
    ASSERT_EQ(other.Count(), 4);
    std::string expected = bytes;
    expected[0] = 0;
    expected[1] = 4;   // version 4 is written whatever was read
    EXPECT_EQ(probeSaved(other), expected);
    NCurvePoints p;
    ASSERT_EQ(other.GetCurve(2, p), 0);
    EXPECT_EQ(p, points({{-1, -32768}, {32767, 7}, {128, 64}}));

    TempDir dir;
    ASSERT_EQ(other.SaveToFile(dir / "a.acv"), 0);
    EXPECT_EQ(readFile(dir / "a.acv"), expected);
    NCurveACV again;
    ASSERT_EQ(again.LoadFromFile(dir / "a.acv"), 0);
    EXPECT_EQ(probeSaved(again), expected);
    // A missing file answers -1 and leaves the four curves loaded before, and saving into a folder
    // that does not exist also answers -1.
    EXPECT_EQ(again.LoadFromFile(dir / "missing.acv"), -1);
    EXPECT_EQ(again.Count(), 4);
    EXPECT_EQ(again.SaveToFile(dir / "no/such/folder.acv"), -1);
}

// Counts that the bytes do not hold: -1 and nothing appended; zero and negative counts.
TEST(ProbeCurvesTest, TruncatedAndOddCountsInStreams)
{
    std::string huge;
    put16(huge, 4);
    // Promises 32767 curves and 32767 points in the first of them, then ends. The loader cannot
    // rely on such counts to say how much data there is.
    put16(huge, 32767);
    put16(huge, 32767);
    // The identity curve takes 14 bytes: version, curve count, point count and two points of 4
    // bytes. Twelve bytes stop in the middle of the last point, and thirteen in the middle of a
    // number.
    std::string truncatedPoint = kIdentityAcv.substr(0, 12);
    std::string twoOfThree = acvBytes({{{0, 0}, {255, 255}}, {{0, 0}}, {{1, 1}}});
    // The last curve is one count and one point, 6 bytes in all, so it disappears completely. Two
    // whole curves can still be read, yet neither may be added.
    twoOfThree.resize(twoOfThree.size() - 6);
    std::string oddByte = kIdentityAcv.substr(0, 13);

    const struct
    {
        const char* name;
        std::string bytes;
        int result;
        int added;
    } cases[] = {
        {"empty", "", -1, 0},
        {"version only", std::string("\x00\x04", 2), -1, 0},
        {"one byte of C", std::string("\x00\x04\x00", 3), -1, 0},
        {"C=1 no block", std::string("\x00\x04\x00\x01", 4), -1, 0},
        {"huge counts", huge, -1, 0},
        {"cut point", truncatedPoint, -1, 0},
        {"odd byte", oddByte, -1, 0},
        {"third curve missing", twoOfThree, -1, 0},
        {"C=0", std::string("\x00\x04\x00\x00", 4), 0, 0},
        {"C negative", std::string("\x00\x04\xFF\xFF", 4), 0, 0},
        {"N negative", std::string("\x00\x04\x00\x01\x80\x00", 6), 0, 1},
        {"trailing bytes", kIdentityAcv + "junk", 0, 1},
    };
    for (const auto& c : cases) {
        // Each case starts with one good curve, so that a failed load can be seen to neither add
        // to the map nor disturb what it holds.
        NCurveACV map;
        ASSERT_EQ(loadBytes(map, kIdentityAcv), 0);
        EXPECT_EQ(loadBytes(map, c.bytes), c.result) << c.name;
        EXPECT_EQ(map.Count(), 1 + c.added) << c.name;
        NCurvePoints p;
        EXPECT_EQ(map.GetCurve(0, p), 0);
        EXPECT_EQ(p, points({{0, 0}, {255, 255}})) << c.name;
    }
}

TEST(ProbeCurvesTest, IndexesOutsideTheMap)
{
    NCurveACV map;
    ASSERT_EQ(loadBytes(map, kIdentityAcv), 0);
    // The second load appends, so the valid indexes are 0 and 1.
    ASSERT_EQ(loadBytes(map, kIdentityAcv), 0);
    EXPECT_EQ(map.Count(), 2);
    NCurvePoints pts = points({{1, 2}});
    // Takes the nearest misses on both sides as well as 2^30 up and down, which would overflow 32
    // bits once multiplied by an element size of 4 or more.
    for (int index : {-1, 2, 1 << 30, -(1 << 30)}) {
        NCurvePoints got;
        EXPECT_EQ(map.GetCurve(index, got), -1) << index;
        EXPECT_TRUE(got.empty());
        EXPECT_EQ(map.SetCurve(index, pts), -1) << index;
        GuardedTable t(256);
        EXPECT_FALSE(map.RasterPoints8(t.data(), index));
        EXPECT_FALSE(map.RasterPoints16(t.data(), index));
        EXPECT_TRUE(t.Untouched());
        EXPECT_EQ(map.GetCurveID(index), "-1");
    }
    EXPECT_EQ(map.Count(), 2);
}

// Curve XML: long lists, many curves, texts that are not numbers.
TEST(ProbeCurvesTest, CurveXmlLimitsAndGarbage)
{
    // Builds "0,0;1,1;..." with one pair per point; outputs start again at 0 after 255.
    auto listOf = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += std::to_string(i) + "," + std::to_string(i % 256) + ";";
        return text;
    };
    auto loadText = [](NCurve& set, const std::string& xml) {
        NXML doc;
        std::istringstream in(xml);
        // A parse exception is swallowed so that LoadFromXML still runs on whatever the document
        // holds by then.
        try {
            doc.LoadFromStream(in);
        }
        catch (...) {
        }
        return set.LoadFromXML(doc);
    };

    TempDir dir;
    {
        LogCapture log(dir.path);
        NCurve set;
        NCurvePoints pts = points({{0, 0}, {9, 9}});
        set.PushBackCurve(pts);
        // 256 points per curve is the limit: 257 and 300 are refused, and 256 is accepted further
        // down.
        EXPECT_EQ(loadText(set, "<Curve>" + listOf(300) + "</Curve>"), -1);
        EXPECT_EQ(set.Count(), 1);
        // The first curve is fine on its own, but the second is one point too long, so neither is
        // kept.
        EXPECT_EQ(loadText(set, "<Curves><a>0,0</a><b>" + listOf(257) + "</b></Curves>"),
                  -1);
        EXPECT_EQ(set.Count(), 1);
        const std::string text = log.Text();
        // Each refused load leaves one line in the log, hence two.
        EXPECT_EQ(occurrences(text, "Curve parse error -1."), 2u) << text;
    }

    // Many full curves: far beyond what a fixed buffer of C * 1024 + 6 bytes holds.
    std::string many = "<Curves>";
    // One list of 256 points is 1316 digits and 512 separators, 1828 characters; 40 of them come
    // to 73120, while 40 * 1024 + 6 is 40966.
    for (int c = 0; c < 40; ++c)
        many += "<c>" + listOf(256) + "</c>";
    many += "</Curves>";
    NCurve set;
    EXPECT_EQ(loadText(set, many), 0);
    EXPECT_EQ(set.Count(), 40);
    NCurvePoints last;
    ASSERT_TRUE(set.GetPoints(last, 39));
    EXPECT_EQ(last.size(), 256u);

    const struct
    {
        const char* text;
        Curve expected;
    } cases[] = {
        {"abc,def;1e9,-1e9", {{0, 0}, {1, -1}}},
        {"70000,-70000", {{4464, -4464}}},
        {" 5 , 6 ;7,8,9", {{5, 6}, {7, 8}}},
        {",;,,;;", {{0, 0}, {0, 0}}},
        {"nan,inf", {{0, 0}}},
    };
    for (const auto& c : cases) {
        NCurve s;
        EXPECT_EQ(loadText(s, std::string("<Curve>") + c.text + "</Curve>"), 0) << c.text;
        NCurvePoints got;
        ASSERT_TRUE(s.GetPoints(got, 0)) << c.text;
        // Only the count is pinned for texts whose numbers the converter may read leniently.
        EXPECT_EQ(got.size(), c.expected.size()) << c.text;
    }

    // Text that is no document: the set is left with an empty map or none, never a crash.
    NCurve garbage;
    loadText(garbage, "not xml at all <<<");
    EXPECT_EQ(garbage.Count(), garbage.map() ? garbage.map()->Count() : 0);
    void* handle = qorGE_LoadCurveMapFromXML("not xml at all <<<");
    // Whatever the loader returned for such text, its handle goes through the normal delete call.
    qorGE_DeleteCurveMap(&handle);
    handle = qorGE_LoadCurveMapFromXML("");
    qorGE_DeleteCurveMap(&handle);
}

TEST(ProbeCurvesTest, CurveSetWithoutMap)
{
    TempDir dir;
    writeFile(dir / "tone.txt", "whatever");
    // A file of this type gives the set no map, and the calls below must answer with their error
    // values: false when rasterising, -1 for the type and -2 for both kinds of saving.
    NCurve set{NPath(dir / "tone.txt")};
    EXPECT_EQ(set.map(), nullptr);
    GuardedTable t(256);
    EXPECT_FALSE(set.RasterPoints8(t.data(), 0));
    EXPECT_FALSE(set.RasterPoints16(t.data(), 0));
    EXPECT_TRUE(t.Untouched());
    EXPECT_EQ(set.GetCurveType(), -1);
    EXPECT_EQ(set.SaveToFile(NPath(dir / "x.acv")), -2);
    NXML doc;
    EXPECT_EQ(set.SaveToXML(doc, 0), -2);
    NCurve copy;
    // Copying a set without a map must produce another one without a map.
    copy = set;
    EXPECT_EQ(copy.map(), nullptr);
    NCurve self;
    NCurvePoints pts = points({{0, 0}, {255, 255}});
    self.PushBackCurve(pts);
    // Assigning a set to itself must keep its curve; an assignment that released its own map
    // before copying would lose it.
    self = self;
    EXPECT_EQ(self.Count(), 1);
}

// qorGE_ with null handles, null out-arguments and tiny capacities.
TEST(ProbeCurvesTest, FunctionInterfaceHostileArguments)
{
    int xs[4] = {9, 9, 9, 9}, ys[4] = {9, 9, 9, 9};
    size_t count = 4;
    // The calls all run while this array is being built; the loop afterwards only compares the
    // answers stored in it.
    const struct
    {
        const char* name;
        int result;
        int expected;
    } nulls[] = {
        {"SaveCurveMapToFile", qorGE_SaveCurveMapToFile(nullptr, "/tmp/x.acv"), -1},
        {"CountCurves", qorGE_CountCurves(nullptr), -1},
        {"GetPointsCurve", qorGE_GetPointsCurve(nullptr, 0, xs, ys, &count), -1},
        {"SetPointsCurve", qorGE_SetPointsCurve(nullptr, 0, xs, ys, 2), -1},
        {"PushBackCurve", qorGE_PushBackCurve(nullptr, xs, ys, 2), -1},
        {"GetXMLCurve", qorGE_GetXMLCurve(nullptr, 0, nullptr, &count), -1},
        {"RasterCurve", qorGE_RasterCurve(nullptr, 0, 8, nullptr, &count), -1},
        {"GetCurveType", qorGE_GetCurveType(nullptr), -1},
        {"ReadCurve", qorGE_ReadCurve(nullptr, 0, xs), -1},
        {"CurvesCount", qorGE_CurvesCount(nullptr), -1},
    };
    for (const auto& c : nulls)
        EXPECT_EQ(c.result, c.expected) << c.name;
    EXPECT_EQ(qorGE_LoadCurveMapFromFile(nullptr), nullptr);
    void* fromNull = qorGE_LoadCurveMapFromXML(nullptr);
    qorGE_DeleteCurveMap(&fromNull);
    qorGE_GetCurvesID(nullptr, xs, 4);
    // Here the address of the handle is null itself, which is a different case from a null handle.
    qorGE_DeleteCurveMap(nullptr);

    void* h = qorGE_CreateCurveMap();
    ASSERT_NE(h, nullptr);
    const int px[3] = {0, 128, 255}, py[3] = {0, 200, 255};
    ASSERT_EQ(qorGE_PushBackCurve(h, px, py, 3), 0);
    EXPECT_EQ(qorGE_PushBackCurve(h, nullptr, py, 3), -109);
    // A negative count is taken as no points and still adds a curve, so index 0 is the real curve
    // and index 1 an empty one for the checks below.
    EXPECT_EQ(qorGE_PushBackCurve(h, px, py, -5), 0);   // an empty curve
    EXPECT_EQ(qorGE_CountCurves(h), 2);

    // Null out-arguments where the call must write.
    EXPECT_EQ(qorGE_GetPointsCurve(h, 0, nullptr, nullptr, nullptr), -109);
    EXPECT_EQ(qorGE_GetPointsCurve(h, 0, xs, ys, nullptr), -109);
    EXPECT_EQ(qorGE_GetXMLCurve(h, 0, nullptr, nullptr), -109);
    char buffer[8] = "zzzzzzz";
    EXPECT_EQ(qorGE_GetXMLCurve(h, 0, buffer, nullptr), -109);
    GuardedTable t(65536);
    EXPECT_EQ(qorGE_RasterCurve(h, 0, 8, t.data(), nullptr), -109);
    EXPECT_EQ(qorGE_RasterCurve(h, 0, 16, t.data(), nullptr), -109);
    EXPECT_TRUE(t.Untouched());

    // Tiny capacities write nothing.
    size_t cap = 0;
    EXPECT_EQ(qorGE_GetPointsCurve(h, 0, xs, ys, &cap), -109);
    EXPECT_EQ(xs[0], 9);
    // One character has room for the terminator only, so the call is refused outright and the text
    // is not cut to fit.
    size_t len = 1;
    EXPECT_EQ(qorGE_GetXMLCurve(h, 0, buffer, &len), -109);
    EXPECT_EQ(std::string(buffer), "zzzzzzz");
    len = 0;
    EXPECT_EQ(qorGE_GetXMLCurve(h, 0, buffer, &len), -109);

    // The empty curve: no raster, table left alone.
    size_t size = 0;
    EXPECT_EQ(qorGE_RasterCurve(h, 1, 8, t.data(), &size), -109);
    EXPECT_TRUE(t.Untouched());
    size_t n = 77;
    // Null arrays with a valid count ask only for the number of points, and the 77 is replaced by
    // 0.
    EXPECT_EQ(qorGE_GetPointsCurve(h, 1, nullptr, nullptr, &n), 0);
    EXPECT_EQ(n, 0u);

    int ids[3] = {5, 5, 5};
    qorGE_GetCurvesID(h, ids, 0);
    qorGE_GetCurvesID(h, ids, -3);
    qorGE_GetCurvesID(h, nullptr, 3);
    EXPECT_EQ(ids[0], 5);
    // Three are requested but the map has two curves, so two entries become -1 and the third keeps
    // its 5.
    qorGE_GetCurvesID(h, ids, 3);
    EXPECT_EQ(ids[0], -1);
    EXPECT_EQ(ids[1], -1);
    EXPECT_EQ(ids[2], 5);

    // Only 8 and 16 are accepted as depths. With both the table and the size null, the call
    // answers 0 without complaining about the depth.
    for (int depth : {0, -8, 12, 32, 65536}) {
        size_t s = 3;
        EXPECT_EQ(qorGE_RasterCurve(h, 0, depth, t.data(), &s), -109) << depth;
        EXPECT_EQ(qorGE_RasterCurve(h, 0, depth, nullptr, nullptr), 0) << depth;
    }
    EXPECT_TRUE(t.Untouched());

    // The call takes the handle's address so that it can set the caller's variable to null after
    // freeing the map.
    qorGE_DeleteCurveMap(&h);
    EXPECT_EQ(h, nullptr);
}

// The map read through qorGE_ and written back gives the same bytes; the XML text round trip.
TEST(ProbeCurvesTest, FunctionInterfaceRoundTrips)
{
    TempDir dir;
    const std::string bytes =
        acvBytes({{{0, 0}, {255, 255}}, {{0, 10}, {128, 200}, {255, 250}}, {{30, 40}}});
    writeFile(dir / "c.acv", bytes);
    void* h = qorGE_LoadCurveMapFromFile((dir / "c.acv").c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(qorGE_CountCurves(h), 3);
    EXPECT_EQ(qorGE_GetCurveType(h), 0);
    // The extension is recognised in capitals too, and the bytes written equal those read.
    ASSERT_EQ(qorGE_SaveCurveMapToFile(h, (dir / "d.ACV").c_str()), 0);
    EXPECT_EQ(readFile(dir / "d.ACV"), bytes);

    // Two calls are needed: the first, without a buffer, reports the length including the
    // terminating zero, and the second fills a buffer of that size.
    size_t len = 0;
    ASSERT_EQ(qorGE_GetXMLCurve(h, 1, nullptr, &len), 0);
    std::vector<char> text(len, 'x');
    ASSERT_EQ(qorGE_GetXMLCurve(h, 1, text.data(), &len), 0);
    EXPECT_EQ(text[len - 1], '\0');
    EXPECT_EQ(std::strlen(text.data()), len - 1);
    EXPECT_NE(std::string(text.data()).find("0,10;128,200;255,250"), std::string::npos)
        << text.data();
    // The text holds a single curve, so what was curve 1 becomes curve 0 of the new map.
    void* back = qorGE_LoadCurveMapFromXML(text.data());
    ASSERT_NE(back, nullptr);
    size_t n = 0;
    ASSERT_EQ(qorGE_GetPointsCurve(back, 0, nullptr, nullptr, &n), 0);
    ASSERT_EQ(n, 3u);
    int xs[3], ys[3];
    ASSERT_EQ(qorGE_GetPointsCurve(back, 0, xs, ys, &n), 0);
    EXPECT_EQ(xs[1], 128);
    EXPECT_EQ(ys[1], 200);

    // Raster through the path function equals the raster through the handle.
    std::vector<int> viaPath(65536, -1), viaHandle(65536, -2);
    EXPECT_EQ(qorGE_ReadCurve((dir / "c.acv").c_str(), 1, viaPath.data()), 0);
    size_t size = 0;
    // The size goes in as 0 and comes back as 65536, so unlike the point and text calls this one
    // does not treat it as available room. The caller must supply a table large enough for the
    // depth.
    EXPECT_EQ(qorGE_RasterCurve(h, 1, 16, viaHandle.data(), &size), 0);
    EXPECT_EQ(size, 65536u);
    EXPECT_EQ(viaPath, viaHandle);
    GuardedTable t(65536);
    // The file has curves 0 to 2, so 3 is the first index refused, and the table must stay as it
    // was.
    EXPECT_EQ(qorGE_ReadCurve((dir / "c.acv").c_str(), 3, t.data()), -1);
    EXPECT_TRUE(t.Untouched());

    // Hostile files through the path functions.
    writeFile(dir / "bad.acv", std::string("\x00\x04\x7F\xFF\x7F\xFF", 6));
    // A file that can be opened but not read as curves counts as 0, and loading it still gives a
    // handle, to an empty map. Only the missing file below answers -1.
    EXPECT_EQ(qorGE_CurvesCount((dir / "bad.acv").c_str()), 0);
    void* bad = qorGE_LoadCurveMapFromFile((dir / "bad.acv").c_str());
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(qorGE_CountCurves(bad), 0);
    writeFile(dir / "empty.acv", "");
    EXPECT_EQ(qorGE_CurvesCount((dir / "empty.acv").c_str()), 0);
    EXPECT_EQ(qorGE_ReadCurve((dir / "empty.acv").c_str(), 0, t.data()), -1);
    EXPECT_TRUE(t.Untouched());
    EXPECT_EQ(qorGE_CurvesCount((dir / "none.acv").c_str()), -1);

    qorGE_DeleteCurveMap(&bad);
    qorGE_DeleteCurveMap(&back);
    qorGE_DeleteCurveMap(&h);
}

// Paths: UTF-8 in qorGE_CurvesCount; a leading byte-order mark means UTF-8 elsewhere.
TEST(ProbeCurvesTest, NonAsciiPaths)
{
    TempDir dir;
    const std::string utf8 = dir / "t\xC3\xB6n.acv";   // "tön.acv"
    // The file is created once, under its UTF-8 name; the calls below must all reach this one
    // file.
    writeFile(utf8, kIdentityAcv);
    EXPECT_EQ(qorGE_CurvesCount(utf8.c_str()), 1);
    void* h = qorGE_LoadCurveMapFromFile(("\xEF\xBB\xBF" + utf8).c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(qorGE_CountCurves(h), 1);
    qorGE_DeleteCurveMap(&h);

    // Without the mark the bytes are Mac OS Roman: 0x9A is "ö" there.
    const std::string roman = dir / "t\x9An.acv";
    // No file was written under these raw bytes, so finding one curve shows that the name was
    // converted before opening.
    void* r = qorGE_LoadCurveMapFromFile(roman.c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(qorGE_CountCurves(r), 1);
    qorGE_DeleteCurveMap(&r);
}
