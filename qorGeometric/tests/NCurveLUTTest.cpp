// NCurveLUTTest.cpp (qorGeometric tests)

#include "NCurve.h"
#include "NCurveLUT.h"
#include "NFile.h"
#include "NPath.h"
#include "TSerializer.h"

#include "CurveTestSupport.h"
#include "RecordingHandlerTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using curve_test::GuardedTable;
using curve_test::TempDir;

// Gives the four bytes of v, lowest first. The shift goes through uint32_t, so a negative value
// keeps its two's complement pattern: -1 becomes four 0xFF bytes.
std::string le32(int32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
    return s;
}

// Copies the bit pattern out with memcpy and emits it lowest byte first, so the eight bytes do not
// depend on the byte order of the host.
std::string leDouble(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    std::string s(8, '\0');
    for (int i = 0; i < 8; ++i)
        s[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
    return s;
}

// A fixed 256-byte text field: a length byte, the characters, then zeros. "Inks" starts with 4.
// The text must stay within 255 characters, or the length byte wraps and the field grows.
std::string name(const std::string& text)
{
    std::string field(256, '\0');
    field[0] = static_cast<char>(text.size());
    field.replace(1, text.size(), text);
    return field;
}

// 256 + 4 + 8 + 8 + 4 = 280 bytes; the "short header" case in HeaderKinds cuts one byte from this.
// The default ink limit of 100 leaves curve outputs unscaled.
std::string header10(int count, double inkLimit = 100, int mode = 0)
{
    return name("Inks") + le32(mode) + leDouble(400) + leDouble(inkLimit) + le32(count);
}

// The same layout as header10 without the ink limit, 272 bytes in all. A load then reports a limit
// of 100.
std::string header8(int count, int mode = 0)
{
    return name("Old") + le32(mode) + leDouble(300) + le32(count);
}

// 24 bytes: the identifier, a zero word, the ink percentage and a second value. The
// malformed-record test cuts it to 23.
std::string curve11(int id, double percent, double second = 0)
{
    return le32(id) + le32(0) + leDouble(percent) + leDouble(second);
}

// 32 bytes with no percentage. The closing 1.5 is what ReservedInkIdentifiers reads back as
// secondValue.
std::string curve7(int id)
{
    return le32(id) + std::string(20, '\0') + leDouble(1.5);
}

// Six bytes: input, two zero bytes, output, each value low byte first. Both values must lie in
// 0..65535. The casts are needed because an int that is not a constant may not narrow to char
// inside braces.
std::string point2(int in, int out)
{
    return std::string{static_cast<char>(in & 0xFF), static_cast<char>(in >> 8), 0, 0,
                       static_cast<char>(out & 0xFF), static_cast<char>(out >> 8)};
}

std::string point9(double in, double out)
{
    return std::string(8, '\0') + leDouble(in) + leDouble(out);
}

// 16 bytes that announce n patches. The count is written as given, so tests can pass negative or
// huge values.
std::string table18(int n)
{
    return le32(0) + le32(n) + leDouble(0);
}

// The Lab values start at byte 8, after the flag byte and seven zeros. The 32 bytes used are
// padded with zeros to the full record size of 96.
std::string patch19(double L, double a, double b, unsigned char flags = 2)
{
    std::string s = std::string(1, static_cast<char>(flags)) + std::string(7, '\0') +
                    leDouble(L) + leDouble(a) + leDouble(b);
    return s + std::string(96 - s.size(), '\0');
}

using LUTRecords = std::vector<std::pair<unsigned, std::string>>;

class NCurveLUTTest : public RecordingHandlerTest
{
protected:
    // An ink LUT file of these records, all at level 0, written with the record-file writer.
    std::string write(const LUTRecords& records, short h2 = 1)
    {
        // The counter gives every call its own file, so a test can write several files, or loop
        // over cases, without overwriting an earlier one.
        const std::string path = dir.path + "/f" + std::to_string(++files) + ".lut";
        TSerializer* w = TSerializer::Open(path.c_str(), 1, 0);
        // EXPECT is used because ASSERT macros return without a value and so compile only in void
        // functions.
        EXPECT_NE(w, nullptr);
        EXPECT_EQ(w->CreateHeader(0, 0, h2, 0), 0);
        for (const auto& r : records) {
            std::string body = r.second;
            // The writer gets a pointer into a local copy, since the records are const here. An
            // empty record is passed as null with length 0, as record 1 in ReservedInkIdentifiers
            // needs.
            EXPECT_EQ(w->WriteRecord(body.empty() ? nullptr : &body[0],
                                     static_cast<unsigned>(body.size()), r.first), 0);
        }
        // Closed before the path is handed out, so a load never opens a file the writer still
        // holds.
        TSerializer::Close(w);
        return path;
    }

    // The second member of each pair is the input, the first the output. The cast to unsigned
    // short turns a stored -1 back into 65535.
    std::vector<int> inputs(NCurveLUT& lut, int index)
    {
        NCurvePoints pts;
        EXPECT_EQ(lut.GetCurve(index, pts), 0);
        std::vector<int> out;
        for (const auto& p : pts)
            out.push_back(static_cast<unsigned short>(p.second));
        return out;
    }

    TempDir dir;
    int files = 0;
};

} // namespace

TEST_F(NCurveLUTTest, InkCountIsCappedAndExtraCurvesStayEmpty)
{
    // The header asks for 20 inks but InkCount stops at 16. All 17 curve records still make an
    // item, so the last one, index 16, lies past the cap.
    LUTRecords records{{10, header10(20)}};
    for (int i = 0; i < 17; ++i) {
        records.push_back({11, curve11(i, 100)});
        records.push_back({2, point2(0, 0)});
        records.push_back({2, point2(65535, 65535)});
    }
    NCurveLUT lut;
    ASSERT_EQ(lut.LoadFromFile(write(records)), 0);
    EXPECT_EQ(lut.InkCount(), 16);
    EXPECT_EQ(lut.Count(), 17);
    EXPECT_EQ(lut.Item(15).points.size(), 2u);
    EXPECT_TRUE(lut.Item(16).points.empty());
    // The record carried identifier 16, yet a curve beyond the ink cap reads as "-1", the text for
    // no identifier.
    EXPECT_EQ(lut.GetCurveID(16), "-1");
    EXPECT_EQ(lut.GetCurveID(3), "3");
    EXPECT_EQ(std::string(lut.Name().Data(4)), "Inks");

    // A second load replaces the curves.
    ASSERT_EQ(lut.LoadFromFile(write({{10, header10(1)}, {11, curve11(9, 100)}})), 0);
    EXPECT_EQ(lut.Count(), 1);
}

TEST_F(NCurveLUTTest, PointsAreSortedAndConverted)
{
    NCurveLUT lut;
    // Curve 0 gets its points out of order, and curve 1 mixes a percentage point with a raw 16-bit
    // one.
    ASSERT_EQ(lut.LoadFromFile(write({{10, header10(2)},
                                      {11, curve11(1, 100)},
                                      {9, point9(100, 100)},
                                      {9, point9(0, 0)},
                                      {9, point9(50, 50)},
                                      {11, curve11(2, 100)},
                                      {9, point9(25, 30)},
                                      {2, point2(65535, 32768)}})),
              0);
    // Sorted by input. 50 percent of 65535 is 32767.5 and is cut to 32767, not rounded.
    EXPECT_EQ(inputs(lut, 0), (std::vector<int>{0, 32767, 65535}));
    const NItemLUT& percent = lut.Item(1).points.front();
    // 25 percent gives 16383.75 and 30 percent gives 19660.5; both lose their fraction.
    EXPECT_EQ(percent.input(), 16383);
    EXPECT_EQ(percent.output(), 19660);
    const NItemLUT& raw = lut.Item(1).points.back();
    EXPECT_DOUBLE_EQ(raw.finput(), 100.0);
    // The raw value goes the other way: 32768 / 65535 * 100 is about 50.00076.
    EXPECT_NEAR(raw.foutput(), 50.00076, 1e-5);

    NCurvePoints none;
    // A bad index returns -1 and leaves the list alone. GetCurveID answers an empty text there,
    // which differs from the "-1" of an existing curve without identifier.
    EXPECT_EQ(lut.GetCurve(2, none), -1);
    EXPECT_EQ(lut.GetCurve(-1, none), -1);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(lut.GetCurveID(5), "");
}

TEST_F(NCurveLUTTest, ReservedInkIdentifiers)
{
    struct Case { int id; int inks; int expected; };
    // The result depends on the ink count as well as the identifier: 34 is kept with six inks but
    // becomes -1 with seven.
    const Case cases[] = {{30, 4, -1}, {5, 4, 5}, {34, 6, 34}, {34, 7, -1}, {27, 1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " with " << c.inks << " inks");
        NCurveLUT lut;
        ASSERT_EQ(lut.LoadFromFile(write({{10, header10(c.inks)}, {7, curve7(c.id)}})), 0);
        EXPECT_EQ(lut.Item(0).inkId, c.expected);
        EXPECT_EQ(lut.Item(0).secondValue, 1.5);
    }
    NCurveLUT plain;
    // Record 1 has no body, yet it still starts a curve, whose identifier is -1.
    ASSERT_EQ(plain.LoadFromFile(write({{10, header10(1)}, {1, ""}})), 0);
    EXPECT_EQ(plain.GetCurveID(0), "-1");
    const int table[] = {4, 5, 6};
    // With a table length of 0 the identifier comes back unchanged, even 30. With three entries, 5
    // is found and kept, while 28 is replaced by the entry 5.
    EXPECT_EQ(NCurveLUT::getIdTintaCompatible(30, 0, table, 0), 30);
    EXPECT_EQ(NCurveLUT::getIdTintaCompatible(5, 0, table, 3), 5);
    EXPECT_EQ(NCurveLUT::getIdTintaCompatible(28, 0, table, 3), 5);
}

TEST_F(NCurveLUTTest, LabValuesFromThePatchTable)
{
    // Five patches over 0..100 percent lie 25 apart, so an ink at 60 percent falls between patch 2
    // (50) and patch 3 (75), at (60 - 50) / 25 = 0.4 of the way.
    LUTRecords records{{10, header10(1)}, {11, curve11(1, 60)}, {18, table18(5)}};
    const double L[] = {95, 80, 60, 40, 20};
    for (int i = 0; i < 5; ++i)
        records.push_back({19, patch19(L[i], 1 + i, -2 - i)});
    NCurveLUT lut;
    ASSERT_EQ(lut.LoadFromFile(write(records)), 0);
    // step 25: f 2, e 3, t 0.4
    EXPECT_NEAR(lut.InkLab(0)[0], 60 + 0.4 * (40 - 60), 1e-12);
    // a runs 1, 2, 3, 4, 5 over the patches, so 3 + 0.4 * 1 = 3.4; b goes from -4 to -5 and gives
    // -4.4.
    EXPECT_NEAR(lut.InkLab(0)[1], 3.4, 1e-12);
    EXPECT_NEAR(lut.InkLab(0)[2], -4.4, 1e-12);
    EXPECT_EQ(lut.PatchAboveLab(0)[0], 40);
    EXPECT_TRUE(lut.PaperFromPatches());
    // The paper takes a and b from patch 0, but its lightness is 100 and not the 95 of that patch.
    EXPECT_EQ(lut.PaperLab()[0], 100);
    EXPECT_EQ(lut.PaperLab()[1], 1);
    EXPECT_EQ(lut.PaperLab()[2], -2);
}

TEST_F(NCurveLUTTest, HeaderKinds)
{
    NCurveLUT old;
    ASSERT_EQ(old.LoadFromFile(write({{8, header8(3, 1)}, {14, leDouble(2.5)}})), 0);
    EXPECT_EQ(old.InkLimit(), 100);
    EXPECT_EQ(old.SecondLimit(), 300);
    EXPECT_EQ(old.Mode(), 1);
    EXPECT_EQ(old.InkCount(), 3);
    EXPECT_EQ(old.Record14(), 2.5);

    NCurveLUT limited;
    ASSERT_EQ(limited.LoadFromFile(write({{10, header10(1, 50)},
                                          {11, curve11(1, 100)},
                                          {2, point2(0, 0)},
                                          {2, point2(65535, 65535)}})),
              0);
    GuardedTable t16(65536);
    ASSERT_TRUE(limited.RasterPoints16(t16.data(), 0));
    // Limit 50 halves the distance to 65535: 65535 - 65535 * 0.5 = 32767.5, rounded to 32768. The
    // last entry has no distance to scale and stays 65535.
    EXPECT_EQ(t16[0], 32768);
    EXPECT_EQ(t16[65535], 65535);
    EXPECT_TRUE(t16.GuardsIntact());
    GuardedTable t8(256);
    ASSERT_TRUE(limited.RasterPoints8(t8.data(), 0));
    // The 8-bit table runs in the opposite sense: the highest value is at entry 0 and the last
    // entry is 0.
    EXPECT_EQ(t8[0], 127);
    EXPECT_EQ(t8[255], 0);
    EXPECT_TRUE(t8.GuardsIntact());
    // 256 entries are enough even for the 16-bit call, because a bad curve index must be refused
    // before anything is written.
    GuardedTable outside(256);
    EXPECT_FALSE(limited.RasterPoints8(outside.data(), 1));
    EXPECT_FALSE(limited.RasterPoints16(outside.data(), -1));
    EXPECT_TRUE(outside.Untouched());

    struct Case
    {
        // This member hides the helper name() only inside the struct; the initialisers below still
        // call the helper.
        const char* name;
        LUTRecords records;
        short h2;
    };
    // Each entry must fail the whole load. The unknown header has a complete body, so only its
    // record type can be the reason, and the short header lacks one byte of 280.
    const Case failures[] = {
        {"old header", {{0, name("x") + le32(1)}}, 1},
        {"old header without value 2", {{0, name("x") + le32(1)}}, 0},
        {"unknown header", {{3, header10(2)}}, 1},
        {"zero inks", {{10, header10(0)}}, 1},
        {"no record", {}, 1},
        {"short header", {{10, header10(2).substr(0, 279)}}, 1},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.name);
        NCurveLUT lut;
        EXPECT_EQ(lut.LoadFromFile(write(c.records, c.h2)), -1);
    }
    NCurveLUT missing;
    EXPECT_EQ(missing.LoadFromFile(dir.path + "/none.lut"), -1);
}

// An ink limit or an ink percentage outside 0..100 fails the load; curves read before a bad
// percentage stay, and no curve carries the bad value into a table.
TEST_F(NCurveLUTTest, InkPercentsAndLimitsOutsideTheirRangeAreRefused)
{
    const LUTRecords identity{{2, point2(0, 0)}, {2, point2(65535, 65535)}};
    // The first curve has a valid 100 percent, so only the header or the second curve can be at
    // fault. A bad limit therefore leaves no curves and a bad percentage leaves one.
    auto file = [&](double limit, double percent) {
        LUTRecords records{{10, header10(2, limit)}, {11, curve11(1, 100)}};
        records.insert(records.end(), identity.begin(), identity.end());
        records.push_back({11, curve11(2, percent)});
        records.insert(records.end(), identity.begin(), identity.end());
        return write(records);
    };
    struct Case { double limit; double percent; int result; size_t curves; };
    // Both ends, 0 and 100, are accepted. NaN compares false with either bound, so a range check
    // that only looks for values below 0 or above 100 would let it through.
    const Case cases[] = {
        {0, 0, 0, 2},           {100, 100, 0, 2},     {60, 25.5, 0, 2},
        {-1, 50, -1, 0},        {100.5, 50, -1, 0},   {1e300, 50, -1, 0},
        {NAN, 50, -1, 0},       {INFINITY, 50, -1, 0},
        {100, -0.5, -1, 1},     {100, 101, -1, 1},    {100, -1e300, -1, 1},
        {100, NAN, -1, 1},      {100, -INFINITY, -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit << " percent " << c.percent);
        NCurveLUT lut;
        EXPECT_EQ(lut.LoadFromFile(file(c.limit, c.percent)), c.result);
        EXPECT_EQ(static_cast<size_t>(lut.Count()), c.curves);
        // Runs after refused loads too, since the curve that stays must still rasterise within
        // bounds.
        for (int i = 0; i < lut.Count(); ++i) {
            GuardedTable t16(65536);
            ASSERT_TRUE(lut.RasterPoints16(t16.data(), i));
            // 65535 - (65535 - v) * factor with a factor within 0..1.
            for (int v : {0, 1, 32768, 65535}) {
                // At v = 65535 the two bounds meet, so that entry must be exactly 65535 whatever
                // the factor is.
                EXPECT_GE(t16[v], v) << "entry " << v;
                EXPECT_LE(t16[v], 65535) << "entry " << v;
            }
            EXPECT_TRUE(t16.GuardsIntact());
        }
    }
}

TEST_F(NCurveLUTTest, MalformedRecordsAreSkipped)
{
    struct Case
    {
        const char* name;
        LUTRecords records;
        // Expected contents of the one curve each case leaves; the load itself must succeed with
        // the bad records passed over.
        size_t points;
        int patches;
    };
    // The short records lack one byte each. A patch count comes from the table record, so the cut
    // patch still leaves 2. A cut curve record starts no curve, and the point after it joins curve
    // 1.
    const Case cases[] = {
        {"orphans before the first curve",
         {{2, point2(1, 1)}, {9, point9(1, 1)}, {18, table18(2)}, {19, patch19(1, 1, 1)},
          {11, curve11(1, 100)}, {2, point2(5, 5)}},
         1, 0},
        {"short point records",
         {{11, curve11(1, 100)}, {2, point2(5, 5).substr(0, 5)}, {9, point9(1, 1).substr(0, 23)},
          {2, point2(6, 6)}},
         1, 0},
        {"short table and patch",
         {{11, curve11(1, 100)}, {18, table18(2).substr(0, 15)}, {18, table18(2)},
          {19, patch19(1, 1, 1).substr(0, 95)}},
         0, 2},
        {"negative patch count", {{11, curve11(1, 100)}, {18, table18(-1)}}, 0, 0},
        {"huge patch count", {{11, curve11(1, 100)}, {18, table18(1 << 30)}}, 0, 0},
        {"more patches than the count",
         {{11, curve11(1, 100)}, {18, table18(5)}}, 0, 5},
        {"short curve records",
         {{11, curve11(1, 100)}, {11, curve11(2, 100).substr(0, 23)}, {7, curve7(3).substr(0, 31)},
          {2, point2(7, 7)}},
         1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LUTRecords records{{10, header10(2)}};
        records.insert(records.end(), c.records.begin(), c.records.end());
        // The extra patches are added by matching the case name. If the name is changed only in
        // the table, they are silently left out and the test still passes.
        if (std::string(c.name) == "more patches than the count") {
            for (int i = 0; i < 40; ++i)
                records.push_back({19, patch19(90 - i, 0, 0)});
        }
        NCurveLUT lut;
        ASSERT_EQ(lut.LoadFromFile(write(records)), 0);
        ASSERT_EQ(lut.Count(), 1);
        EXPECT_EQ(lut.Item(0).points.size(), c.points);
        EXPECT_EQ(lut.Item(0).PatchCount(), c.patches);
        // Several cases leave a curve without points; both tables must still be filled without
        // touching the guards.
        GuardedTable t8(256), t16(65536);
        EXPECT_TRUE(lut.RasterPoints8(t8.data(), 0));
        EXPECT_TRUE(lut.RasterPoints16(t16.data(), 0));
        EXPECT_TRUE(t8.GuardsIntact());
        EXPECT_TRUE(t16.GuardsIntact());
    }
}

TEST_F(NCurveLUTTest, ThroughTheCurveSet)
{
    const std::string written = write({{10, header10(2)},
                                       {11, curve11(3, 100)},
                                       {2, point2(0, 0)},
                                       {2, point2(65535, 65535)},
                                       {11, curve11(4, 100)}});
    const std::string path = dir.path + "/x.LUT";
    // The upper-case extension checks that the file kind is matched without regard to case.
    ASSERT_EQ(std::rename(written.c_str(), path.c_str()), 0);
    NCurve curve;
    ASSERT_EQ(curve.LoadFromFile(NPath(path)), 0);
    EXPECT_EQ(curve.GetCurveType(), 1);
    std::vector<std::string> ids;
    curve.GetCurvesID(ids);
    // The second curve has no points but is still listed.
    EXPECT_EQ(ids, (std::vector<std::string>{"3", "4"}));
    GuardedTable t16(65536);
    ASSERT_TRUE(curve.RasterPoints16(t16.data(), 0));
    EXPECT_EQ(t16[1000], 1000);

    NCurvePoints edit = curve_test::points({{0, 10}, {255, 200}});
    // Edits report success but change nothing for this kind: the count stays 2 and the points read
    // back are those of the file.
    EXPECT_TRUE(curve.SetPoints(edit, 0));
    EXPECT_TRUE(curve.PushBackCurve(edit));
    EXPECT_EQ(curve.Count(), 2);
    NCurvePoints back;
    ASSERT_TRUE(curve.GetPoints(back, 0));
    EXPECT_EQ(back.size(), 2u);
    EXPECT_EQ(back.back().first, -1);    // output 65535 as a signed 16-bit value

    const std::string saved = dir.path + "/saved.lut";
    // Saving also returns 0 without creating a file, so the return value alone does not tell
    // whether anything was written.
    EXPECT_EQ(curve.SaveToFile(NPath(saved)), 0);
    EXPECT_FALSE(NFile(saved, 4).Exists());
}
