// The engine's curve functions: handles, size queries, capacities, cut values, XML texts,
// rasters and the two path functions.

#include "qorGE.h"

#include "CurveTestSupport.h"
#include "RecordingHandlerTest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace curve_test;

namespace {

// A set of the given curves, each a list of (input, output).
void* setOf(const std::vector<std::vector<std::pair<int, int>>>& curves)
{
    // The caller owns the returned handle, which the tests wrap in a Handle.
    void* handle = qorGE_CreateCurveMap();
    for (const auto& curve : curves) {
        std::vector<int> xs, ys;
        for (const auto& p : curve) {
            xs.push_back(p.first);
            ys.push_back(p.second);
        }
        // A non-fatal check, since the fatal macros can't be used in a function that returns a
        // value.
        EXPECT_EQ(qorGE_PushBackCurve(handle, xs.data(), ys.data(), int(xs.size())), 0);
    }
    return handle;
}

// Deletes the handle at the end of a scope.
struct Handle
{
    void* h;
    explicit Handle(void* handle) : h(handle) {}
    // Passes the address of the pointer, as the delete function expects. A null handle inside is
    // accepted too, which matters when a load has failed.
    ~Handle() { qorGE_DeleteCurveMap(&h); }
    // Lets a Handle be passed straight to the engine functions.
    operator void*() const { return h; }
};

}   // namespace

class qorGETest : public RecordingHandlerTest
{
protected:
    // Built anew for each test, so files of one test can't be seen by another.
    TempDir tmp;
};

TEST_F(qorGETest, NullHandles)
{
    int xs[2] = {0, 1}, ys[2] = {0, 1}, table[256];
    size_t count = 2;
    char buffer[16];
    EXPECT_EQ(qorGE_CountCurves(nullptr), -1);
    EXPECT_EQ(qorGE_GetCurveType(nullptr), -1);
    EXPECT_EQ(qorGE_SaveCurveMapToFile(nullptr, "x.acv"), -1);
    EXPECT_EQ(qorGE_GetPointsCurve(nullptr, 0, xs, ys, &count), -1);
    EXPECT_EQ(qorGE_SetPointsCurve(nullptr, 0, xs, ys, 2), -1);
    EXPECT_EQ(qorGE_PushBackCurve(nullptr, xs, ys, 2), -1);
    EXPECT_EQ(qorGE_GetXMLCurve(nullptr, 0, buffer, &count), -1);
    EXPECT_EQ(qorGE_RasterCurve(nullptr, 0, 8, table, &count), -1);
    // Returns nothing to check; the call only has to survive a null handle.
    qorGE_GetCurvesID(nullptr, xs, 2);
    // Deleting must accept both a pointer to a null handle and a null pointer.
    void* none = nullptr;
    qorGE_DeleteCurveMap(&none);
    EXPECT_EQ(none, nullptr);
    qorGE_DeleteCurveMap(nullptr);
    EXPECT_EQ(qorGE_LoadCurveMapFromFile(nullptr), nullptr);
    EXPECT_EQ(qorGE_ReadCurve(nullptr, 0, table), -1);
    EXPECT_EQ(qorGE_CurvesCount(nullptr), -1);
}

TEST_F(qorGETest, PointsInAndOut)
{
    Handle set(setOf({{{0, 0}, {128, 200}, {255, 255}}}));
    EXPECT_EQ(qorGE_CountCurves(set), 1);
    EXPECT_EQ(qorGE_GetCurveType(set), 0);

    // Count query, then a fill with that capacity; too small a capacity writes nothing.
    size_t count = 99;
    EXPECT_EQ(qorGE_GetPointsCurve(set, 0, nullptr, nullptr, &count), 0);
    EXPECT_EQ(count, 3u);
    int xs[3] = {-7, -7, -7}, ys[3] = {-7, -7, -7};
    // The count is the capacity going in and the number of points coming out, so it is set again
    // before each fill.
    count = 2;
    EXPECT_EQ(qorGE_GetPointsCurve(set, 0, xs, ys, &count), -109);
    EXPECT_EQ(std::vector<int>(xs, xs + 3), (std::vector<int>{-7, -7, -7}));
    count = 3;
    EXPECT_EQ(qorGE_GetPointsCurve(set, 0, xs, ys, &count), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(std::vector<int>(xs, xs + 3), (std::vector<int>{0, 128, 255}));
    EXPECT_EQ(std::vector<int>(ys, ys + 3), (std::vector<int>{0, 200, 255}));
    EXPECT_EQ(qorGE_GetPointsCurve(set, 1, nullptr, nullptr, &count), -109);
    // Asking for outputs without a count is an error, as the capacity would be unknown.
    EXPECT_EQ(qorGE_GetPointsCurve(set, 0, nullptr, ys, nullptr), -109);

    // Values are cut to 16 bits going in and sign-extended coming out.
    const int inX[] = {0, 70000}, inY[] = {-1, 40000};
    EXPECT_EQ(qorGE_SetPointsCurve(set, 0, inX, inY, 2), 0);
    count = 3;
    EXPECT_EQ(qorGE_GetPointsCurve(set, 0, xs, ys, &count), 0);
    EXPECT_EQ(xs[1], 4464);
    EXPECT_EQ(ys[0], -1);
    EXPECT_EQ(ys[1], 40000 - 65536);
    EXPECT_EQ(qorGE_SetPointsCurve(set, 3, inX, inY, 2), -109);
    EXPECT_EQ(qorGE_SetPointsCurve(set, 0, nullptr, inY, 2), -109);
    EXPECT_EQ(qorGE_PushBackCurve(set, inX, nullptr, 2), -109);
    // A curve with no points is valid: it is added as curve 1 and reports a count of 0.
    EXPECT_EQ(qorGE_PushBackCurve(set, inX, inY, 0), 0);
    EXPECT_EQ(qorGE_GetPointsCurve(set, 1, nullptr, nullptr, &count), 0);
    EXPECT_EQ(count, 0u);
}

TEST_F(qorGETest, XMLTextOfACurve)
{
    Handle set(setOf({{{0, 0}, {255, 255}}, {{0, 255}}}));
    size_t length = 0;
    // The reported length includes the terminating zero, as the checks after the fill show.
    ASSERT_EQ(qorGE_GetXMLCurve(set, 0, nullptr, &length), 0);
    std::vector<char> buffer(length, '#');
    // One byte short, so the call has to fail without writing even part of the text.
    size_t capacity = length - 1;
    EXPECT_EQ(qorGE_GetXMLCurve(set, 0, buffer.data(), &capacity), -109);
    EXPECT_EQ(buffer[0], '#');
    capacity = length;
    ASSERT_EQ(qorGE_GetXMLCurve(set, 0, buffer.data(), &capacity), 0);
    EXPECT_EQ(buffer[length - 1], '\0');
    EXPECT_EQ(std::strlen(buffer.data()), length - 1);
    const std::string text(buffer.data());
    EXPECT_NE(text.find("<Curve>0,0;255,255</Curve>"), std::string::npos) << text;

    // The text reads back as the same curve.
    Handle back(qorGE_LoadCurveMapFromXML(text.c_str()));
    ASSERT_NE(back.h, nullptr);
    int xs[2], ys[2];
    size_t count = 2;
    ASSERT_EQ(qorGE_GetPointsCurve(back, 0, xs, ys, &count), 0);
    EXPECT_EQ(xs[1], 255);
    EXPECT_EQ(ys[1], 255);

    // A curve index out of range gives -3 here, unlike the -109 of the point and raster functions.
    EXPECT_EQ(qorGE_GetXMLCurve(set, 5, nullptr, &length), -3);
    EXPECT_EQ(qorGE_GetXMLCurve(set, 0, buffer.data(), nullptr), -109);
    // Text that is not XML gives a set whose single curve has no point.
    Handle broken(qorGE_LoadCurveMapFromXML("<Curve>0,0"));
    EXPECT_EQ(qorGE_CountCurves(broken), 1);
}

TEST_F(qorGETest, RasterSizesAndTables)
{
    Handle set(setOf({{{0, 0}, {255, 255}}}));
    struct Case { int depth; bool table; bool size; int result; size_t expectedSize; };
    // A failed size query sets the size to 0. A 7 in the last column means that no size pointer
    // was passed, so the local value stays as it was. With neither pointer the depth isn't
    // rejected, and even 12 returns 0.
    const Case cases[] = {
        {8, false, true, 0, 256},
        {16, false, true, 0, 65536},
        {12, false, true, -109, 0},
        {12, false, false, 0, 7},       // neither table nor size: nothing to do
        {12, true, true, -109, 0},
        {12, true, false, -109, 7},
        {8, true, false, -109, 7},      // a table needs its size
        {8, true, true, 0, 256},
        {16, true, true, 0, 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " table " << c.table
                                        << " size " << c.size);
        // Sized for the deeper raster, so one table serves both valid depths.
        GuardedTable table(65536);
        size_t size = 7;
        EXPECT_EQ(qorGE_RasterCurve(set, 0, c.depth, c.table ? table.data() : nullptr,
                                    c.size ? &size : nullptr),
                  c.result);
        EXPECT_EQ(size, c.expectedSize);
        if (c.table && c.result == 0) {
            // On an identity curve the last entry equals its own index, 255 or 65535.
            EXPECT_EQ(table[c.expectedSize - 1], int(c.expectedSize) - 1);
            // After an 8-bit raster, entry 256 must still hold the sentinel although the buffer
            // goes on.
            EXPECT_EQ(table[c.expectedSize], c.expectedSize == 256 ? GuardedTable::kSentinel
                                                                  : table[c.expectedSize]);
        }
        else {
            EXPECT_TRUE(table.Untouched());
        }
    }
    size_t size = 0;
    GuardedTable table(256);
    // The set has only curve 0, so index 1 is one past the end.
    EXPECT_EQ(qorGE_RasterCurve(set, 1, 8, table.data(), &size), -109);
    EXPECT_TRUE(table.Untouched());
}

TEST_F(qorGETest, FilesAndIdentifiers)
{
    const std::string file = tmp / "two.acv";
    // Three curves: an identity, its inverse and one with a single point. The path functions below
    // read the inverse as index 1.
    writeFile(file, acvBytes({{{0, 0}, {255, 255}}, {{0, 255}, {255, 0}}, {{0, 0}}}));
    writeFile(tmp / "tone.txt", kIdentityAcv);

    Handle set(qorGE_LoadCurveMapFromFile(file.c_str()));
    ASSERT_NE(set.h, nullptr);
    EXPECT_EQ(qorGE_CountCurves(set), 3);
    int ids[3] = {7, 7, 7};
    // The count limits the writing: only the first entry may change from 7 to -1.
    qorGE_GetCurvesID(set, ids, 1);
    EXPECT_EQ(std::vector<int>(ids, ids + 3), (std::vector<int>{-1, 7, 7}));
    qorGE_GetCurvesID(set, ids, 3);
    EXPECT_EQ(std::vector<int>(ids, ids + 3), (std::vector<int>{-1, -1, -1}));

    // Unknown kind: a set without curves; missing file: no set.
    Handle unknown(qorGE_LoadCurveMapFromFile((tmp / "tone.txt").c_str()));
    ASSERT_NE(unknown.h, nullptr);
    EXPECT_EQ(qorGE_CountCurves(unknown), 0);
    EXPECT_EQ(qorGE_GetCurveType(unknown), -1);
    size_t size = 0;
    int small[256];
    // Both pointers and the depth are valid, so the error comes from the missing curve alone.
    EXPECT_EQ(qorGE_RasterCurve(unknown, 0, 8, small, &size), -109);
    EXPECT_EQ(qorGE_SaveCurveMapToFile(unknown, (tmp / "u.acv").c_str()), -2);
    EXPECT_EQ(qorGE_LoadCurveMapFromFile((tmp / "missing.acv").c_str()), nullptr);

    // Saving passes the set's codes on.
    EXPECT_EQ(qorGE_SaveCurveMapToFile(set, (tmp / "copy.acv").c_str()), 0);
    EXPECT_EQ(qorGE_CurvesCount((tmp / "copy.acv").c_str()), 3);
    // Saving under this extension returns 0 and leaves an empty file, so a zero result alone
    // doesn't prove that curves were written.
    EXPECT_EQ(qorGE_SaveCurveMapToFile(set, (tmp / "copy.crv").c_str()), 0);
    EXPECT_EQ(readFile(tmp / "copy.crv"), "");

    // The path functions.
    GuardedTable table(65536);
    EXPECT_EQ(qorGE_ReadCurve((tmp / "missing.acv").c_str(), 0, table.data()), -1);
    // Valid indices are 0 to 2. Like the missing file, index 3 gives -1 and leaves the table
    // untouched.
    EXPECT_EQ(qorGE_ReadCurve(file.c_str(), 3, table.data()), -1);
    EXPECT_TRUE(table.Untouched());
    EXPECT_EQ(qorGE_ReadCurve(file.c_str(), 1, table.data()), 0);
    // The inverse curve maps 0 to 255, and ReadCurve rasters at 16 bits, so the ends become 65535
    // and 0.
    EXPECT_EQ(table[0], 65535);
    EXPECT_EQ(table[65535], 0);
    EXPECT_TRUE(table.GuardsIntact());
    EXPECT_EQ(qorGE_CurvesCount(file.c_str()), 3);
    EXPECT_EQ(qorGE_CurvesCount((tmp / "missing.acv").c_str()), -1);
    // An existing file of unknown kind counts as 0 curves; -1 is kept for one that can't be
    // loaded.
    EXPECT_EQ(qorGE_CurvesCount((tmp / "tone.txt").c_str()), 0);
}
