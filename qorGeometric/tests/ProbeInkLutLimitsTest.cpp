// ProbeInkLutLimitsTest.cpp (qorGeometric tests)
// Ink LUT files with ink limits and ink percentages at and beyond 0 and 100, read and
// rasterised through the engine's plain curve functions as the engine calls them: a file
// outside the range gives no curve to raster, a file inside it gives tables scaled by both.

#include "TSerializer.h"
#include "qorGE.h"

#include "ServicesTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace probe_ink_lut_limits
{

struct Record
{
    unsigned id;
    std::string body;
};

template <class T>
void Put(std::string& body, size_t offset, T value)
{
    if (body.size() < offset + sizeof(T))
        body.resize(offset + sizeof(T), '\0');
    std::memcpy(&body[offset], &value, sizeof(T));
}

Record Header(int inks, double limit, int mode = 0)
{
    std::string b(256, '\0');
    Put<int32_t>(b, 256, mode);
    Put<double>(b, 260, 300.0);
    Put<double>(b, 268, limit);
    Put<int32_t>(b, 276, inks);
    return {10, b};
}

Record Curve(double percent)
{
    std::string b;
    Put<int32_t>(b, 0, 1);
    Put<double>(b, 8, percent);
    Put<double>(b, 16, 0.0);
    return {11, b};
}

Record Point(double in, double out)
{
    std::string b;
    Put<double>(b, 8, in);
    Put<double>(b, 16, out);
    return {9, b};
}

std::string Write(const services_test::TempDir& dir, const std::string& name,
                  const std::vector<Record>& records)
{
    const std::string path = dir / name;
    TSerializer* w = TSerializer::Open(path.c_str(), 1, 0);
    EXPECT_NE(w, nullptr);
    if (w == nullptr)
        return path;
    EXPECT_EQ(w->CreateHeader(1, 0, 1, 0), 0);
    for (const Record& r : records) {
        std::string body = r.body;
        EXPECT_EQ(w->WriteRecord(&body[0], static_cast<unsigned>(body.size()), r.id), 0);
    }
    TSerializer::Close(w);
    return path;
}

// Every curve the set holds rasters into 8- and 16-bit tables of in-range values.
void RasterAll(void* set, int* rastered = nullptr)
{
    const int count = qorGE_CountCurves(set);
    int done = 0;
    for (int i = 0; i <= count && i < 20; ++i)
        for (int depth : {8, 16}) {
            size_t size = 0;
            if (qorGE_RasterCurve(set, i, depth, nullptr, &size) != 0)
                continue;
            std::vector<int> table(size + 2, -7);
            if (qorGE_RasterCurve(set, i, depth, table.data() + 1, &size) != 0)
                continue;
            ++done;
            const int top = depth == 8 ? 255 : 65535;
            EXPECT_EQ(table.front(), -7);
            EXPECT_EQ(table.back(), -7);
            for (size_t k = 1; k + 1 < table.size(); ++k)
                if (table[k] < 0 || table[k] > top) {
                    ADD_FAILURE() << "curve " << i << " depth " << depth << " entry " << k - 1
                                  << ": " << table[k];
                    break;
                }
        }
    if (rastered)
        *rastered = done;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();


// Limits and percentages beyond 0..100 (or no numbers) refuse the file: the engine's one-call
// reader fails and a loaded set holds no curve that rasters from the bad value.
TEST(ProbeInkLutLimits, ValuesOutsideAPercentRefuseTheFile)
{
    services_test::TempDir dir;
    const double bad[] = {-1e-9, -1, 100.000001, 101, 1e308, -1e308, 2.2e9, kNaN, kInf, -kInf};
    int n = 0;
    for (double v : bad)
        for (bool limit : {true, false}) {
            SCOPED_TRACE(testing::Message() << (limit ? "ink limit " : "ink percent ") << v);
            const std::string path =
                Write(dir, "b" + std::to_string(n++) + ".lut",
                      {Header(1, limit ? v : 100), Curve(limit ? 60 : v), Point(0, 0),
                       Point(100, 100)});
            std::vector<int> table(65536 + 2, -7);
            EXPECT_EQ(qorGE_ReadCurve(path.c_str(), 0, table.data() + 1), -1);
            EXPECT_EQ(table[1], -7) << "nothing rastered";
            void* set = qorGE_LoadCurveMapFromFile(path.c_str());
            ASSERT_NE(set, nullptr);
            EXPECT_LE(qorGE_CountCurves(set), 0);
            int rastered = -1;
            RasterAll(set, &rastered);
            EXPECT_EQ(rastered, 0);
            qorGE_DeleteCurveMap(&set);
        }

    // A bad percentage on a later curve: the curves before it may stay, and raster in range.
    const std::string later = Write(dir, "later.lut",
                                    {Header(3, 100), Curve(50), Point(0, 0), Point(100, 100),
                                     Curve(1e300), Point(0, 0), Point(100, 100), Curve(-5)});
    void* set = qorGE_LoadCurveMapFromFile(later.c_str());
    ASSERT_NE(set, nullptr);
    EXPECT_LE(qorGE_CountCurves(set), 1);
    RasterAll(set);
    qorGE_DeleteCurveMap(&set);
}

// Limits and percentages from 0 to 100 scale the ink: with the straight curve (0, 0) to
// (100, 100) the 16-bit entry j is 65535 minus (65535 - j) times both fractions.
TEST(ProbeInkLutLimits, PercentsInsideTheRangeScaleTheTable)
{
    services_test::TempDir dir;
    struct Case
    {
        double limit;
        double percent;
    };
    const Case cases[] = {{100, 100}, {0, 100}, {100, 0}, {-0.0, 50}, {50, 50},
                          {100, 4.9406564584124654e-324}, {99.999999, 100}, {2.5e-308, 100}};
    int n = 0;
    for (const Case& c : cases)
        for (int mode : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "limit " << c.limit << " percent " << c.percent
                                            << " mode " << mode);
            const std::string path =
                Write(dir, "g" + std::to_string(n++) + ".lut",
                      {Header(1, c.limit, mode), Curve(c.percent), Point(0, 0), Point(100, 100)});
            std::vector<int> table(65536, -7);
            ASSERT_EQ(qorGE_ReadCurve(path.c_str(), 0, table.data()), 0);
            const double factor = c.limit / 100 * (c.percent / 100);
            for (int j : {0, 1, 16384, 32768, 65534, 65535})
                EXPECT_NEAR(table[size_t(j)], 65535 - (65535 - j) * factor, 1.5) << "entry " << j;
            void* set = qorGE_LoadCurveMapFromFile(path.c_str());
            ASSERT_NE(set, nullptr);
            EXPECT_EQ(qorGE_CountCurves(set), 1);
            int rastered = 0;
            RasterAll(set, &rastered);
            EXPECT_GE(rastered, 2);
            qorGE_DeleteCurveMap(&set);
        }
}

// The input found by fuzzing, whose ink table overflowed, through the set and the reader.
TEST(ProbeInkLutLimits, FuzzFindingWithAHugeFactorIsRefused)
{
    std::ifstream in(std::string(QOR_GEOMETRIC_TEST_DATA) + "/fuzz/inklut-huge-factor",
                     std::ios::binary);
    ASSERT_TRUE(in.good());
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    services_test::TempDir dir;
    const std::string path = dir / "finding.lut";
    std::ofstream(path, std::ios::binary) << bytes;
    std::vector<int> table(65536, -7);
    EXPECT_EQ(qorGE_ReadCurve(path.c_str(), 0, table.data()), -1);
    void* set = qorGE_LoadCurveMapFromFile(path.c_str());
    ASSERT_NE(set, nullptr);
    RasterAll(set);
    qorGE_DeleteCurveMap(&set);
}

} // namespace probe_ink_lut_limits
