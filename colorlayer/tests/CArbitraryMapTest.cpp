// CArbitraryMapTest.cpp (qorOlderLayer tests)

#include "CArbitraryMap.h"

#include "CountingController.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The buffer is sized by GetStreamSize before saving, so the callers' checks on size and bytes
// cover both calls. EXPECT is used because ASSERT cannot stand in a function that returns a value.
std::vector<unsigned char> streamOf(CArbitraryMap& map)
{
    std::vector<unsigned char> stream(static_cast<size_t>(map.GetStreamSize()));
    EXPECT_EQ(map.SaveToStream(reinterpret_cast<char*>(stream.data())), 0);
    return stream;
}

} // namespace

class CArbitraryMapTest : public OlderLayerTest {};

TEST_F(CArbitraryMapTest, ThreeIdentityCurvesStreamAsGiven)
{
    CArbitraryMap map(&controller, 3L);
    std::vector<unsigned char> stream = streamOf(map);
    // Four header bytes and three curves of 256 bytes make 772; byte 3 holds the curve count.
    ASSERT_EQ(stream.size(), 772u);
    EXPECT_EQ(stream[3], 3);
    for (size_t i = 4; i < 772; ++i)
        ASSERT_EQ(stream[i], (i - 4) % 256) << "byte " << i;

    // The block is full: the heap controller cannot grow it in place.
    EXPECT_EQ(map.AddCurveAt(0), -111);
    EXPECT_EQ(map.CountCurves(), 3);

    // Curves are reached between Lock and Unlock; after Unlock GetCurve returns null, as the next
    // test checks.
    map.Lock();
    map.GetCurve(1)[0] = 11;
    map.GetCurve(2)[0] = 22;
    map.Unlock();
    ASSERT_EQ(map.RemoveCurve(0), 0);
    // Index 5 is past the two curves left: the call still returns 0 and removes nothing, so the
    // stream is 4 + 2 * 256 = 516 bytes.
    EXPECT_EQ(map.RemoveCurve(5), 0);
    stream = streamOf(map);
    ASSERT_EQ(stream.size(), 516u);
    EXPECT_EQ(stream[4], 11);
    EXPECT_EQ(stream[4 + 256], 22);
}

TEST_F(CArbitraryMapTest, ResetShapesOnlyTheNamedCurve)
{
    CArbitraryMap map(&controller, 2L);
    map.Reset(CArbitraryMap::kLastCurve, 0, 127);
    map.Lock();
    const unsigned char* first = map.GetCurve(0);
    const unsigned char* last = map.GetCurve(CArbitraryMap::kLastCurve);
    EXPECT_EQ(map.GetCurve(CArbitraryMap::kAllCurves), first);
    EXPECT_EQ(first[255], 255);
    // The expected bytes fit half the index, rounded up: 1 gives 1, 2 gives 1 and 255 gives 128,
    // one more than the 127 passed to Reset.
    EXPECT_EQ(last[1], 1);
    EXPECT_EQ(last[2], 1);
    EXPECT_EQ(last[255], 128);
    EXPECT_EQ(map.GetCurve(2), nullptr);
    map.Unlock();
    EXPECT_EQ(map.GetCurve(0), nullptr);
}

TEST_F(CArbitraryMapTest, EmptyMapTakesOneCurveOnly)
{
    CArbitraryMap map(&controller);
    ASSERT_EQ(map.AddCurveAt(CArbitraryMap::kLastCurve), 0);
    EXPECT_EQ(map.CountCurves(), 1);
    EXPECT_EQ(map.AddCurveAt(CArbitraryMap::kLastCurve), -111);
    map.Lock();
    EXPECT_EQ(map.GetCurve(0)[200], 200);
    map.Unlock();
}

TEST_F(CArbitraryMapTest, StreamsLoadEqualAndBadOnesAreRefused)
{
    CountingController other;
    CArbitraryMap map(&controller, 2L);
    map.Reset(0, 0, 63);
    std::vector<unsigned char> stream = streamOf(map);
    char* src = reinterpret_cast<char*>(stream.data());

    CArbitraryMap loaded(&other);
    ASSERT_EQ(loaded.LoadFromStream(src, static_cast<long>(stream.size())), 0);
    EXPECT_TRUE(loaded == map);
    CArbitraryMap three(&controller, 3L);
    EXPECT_FALSE(three == map);

    CArbitraryMap fresh(&controller);
    // One byte short, a changed first byte and a length below the four header bytes are each
    // refused with -36, and fresh stays empty.
    EXPECT_EQ(fresh.LoadFromStream(src, static_cast<long>(stream.size()) - 1), -36);
    stream[0] = 0x80;
    EXPECT_EQ(fresh.LoadFromStream(src, static_cast<long>(stream.size())), -36);
    EXPECT_EQ(fresh.LoadFromStream(src, 3L), -36);
    EXPECT_EQ(fresh.CountCurves(), 0);
    // These are the blocks of map and three: loaded uses the other controller, and the refused
    // loads add none.
    EXPECT_EQ(controller.allocs, 2);
}
