// qorRapportTest.cpp (qorRapport tests)
// The exported functions: repeat records, and walks of the rapport handle.

#include "qorRapport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using qorTypes::TAutoRapportInfo;
using qorTypes::TRapportInfo;
using qorTypes::TRepeatInfo;
using qorTypes::TVRapportInfo;

namespace {

// Checks the exported functions on raw records and on rapport handles. The record tests fill
// memory with a known pattern, call one function and then read fields or single bytes, so that
// both what is written and what is left alone can be seen. The handle tests follow the life of a
// handle: qorRapp_InitRapport creates it, qorRapp_InitRepeat starts a walk and gives its first
// piece, qorRapp_GetNextRect gives the others until it returns 0, and qorRapp_EndRapport ends it.
// The position of a walk lives in the handle, so a new init call starts it over.
template <class T>
std::vector<unsigned char> bytesOf(const T& record)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&record);
    // Comparing bytes includes the padding, and it also works for doubles holding NaN, which are
    // not equal to themselves.
    return std::vector<unsigned char>(p, p + sizeof record);
}

template <class T>
void fillRandom(T& record, unsigned seed)
{
    std::mt19937 random(seed);
    unsigned char* p = reinterpret_cast<unsigned char*>(&record);
    // Random bytes differ from their neighbours most of the time, so a field swapped at the wrong
    // width would not come back unchanged.
    for (size_t k = 0; k < sizeof record; ++k)
        p[k] = static_cast<unsigned char>(random());
}

uint32_t bigEndian32(const unsigned char* p)
{
    // Each byte is widened before its shift, so a first byte of 0x80 or more does not run into the
    // sign bit of int. The result does not depend on the byte order of the machine.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// x, y, width, height of the source, then of the destination.
using Piece = std::vector<int>;

// Collects a whole walk from the handle. It may be called again on the same handle, since the init
// call restarts the walk.
std::vector<Piece> walk(qorRappHandle handle, int x, int y, int width, int height)
{
    std::vector<Piece> pieces;
    int v[8];
    int more = qorRapp_InitRepeat(handle, x, y, width, height, &v[0], &v[1], &v[2], &v[3], &v[4],
                                  &v[5], &v[6], &v[7]);
    while (more) {
        // The eight values are copied out here, before the next call overwrites them.
        pieces.emplace_back(v, v + 8);
        more = qorRapp_GetNextRect(handle, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                                   &v[7]);
    }
    return pieces;
}

} // namespace

TEST(qorRapport, ResetVRapportSetsDefaults)
{
    TVRapportInfo r;
    // Neither zero nor a default, so a field that the reset skips keeps 0xAB.
    std::memset(&r, 0xAB, sizeof r);
    qorRapp_ResetVRapport(&r, 4000, 100, 10000);
    EXPECT_EQ(r.direction, 1);
    EXPECT_EQ(r.fractionHigh, 1);
    EXPECT_EQ(r.fractionLow, 1);
    EXPECT_EQ(r.option1, 0x80);
    EXPECT_EQ(r.option2, 0);
    EXPECT_EQ(r.tileRect.bottom, 100);
    EXPECT_EQ(r.tileRect.right, 4000);
    EXPECT_EQ(r.areaRect.top, 0);
    EXPECT_EQ(r.areaRect.left, 0);
    // The area is three tile heights tall, 3 * 100, and as wide as the last argument.
    EXPECT_EQ(r.areaRect.bottom, 300);
    EXPECT_EQ(r.areaRect.right, 10000);
    EXPECT_EQ(r.count1, 0);
    EXPECT_EQ(r.offsetX, 0);
    EXPECT_EQ(std::vector<unsigned char>(r.reserved, r.reserved + 453),
              std::vector<unsigned char>(453, 0));
    EXPECT_EQ(r.pad2[2], 0xAB);             // the trailing padding is not touched

    qorRapp_ResetVRapport(&r, 2000000000, 2000000000, 2147483647);   // 3 x size past 32 bits
    // 3 * 2000000000 does not fit in 32 bits, so the height stops at the largest int and does not
    // turn negative.
    EXPECT_EQ(r.areaRect.bottom, 2147483647);
}

// Offsets scale by new size over old size, each along its own axis, while fractionHigh scales only
// when fractionLow is 0, because only then is it a length in pixels. In the first case the width
// grows by 1.5: 25 becomes 37.5 and then 38, and -3 becomes -4.5 and then -5. The height stays at
// 50, so offsetY keeps its 7.
TEST(qorRapport, UpdateVRapportRescalesPixelOffsets)
{
    struct Case
    {
        int fractionLow, newWidth, newHeight;
        int fractionHigh, offsetX, offsetY;
    };
    const Case cases[] = {
        {0, 150, 50, 38, -5, 7},        // 37.5 and -4.5 rounded away from zero
        {2, 150, 50, 25, -5, 7},        // a fraction is kept
        {0, 50, 100, 13, -2, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fractionLow);
        TVRapportInfo r;
        qorRapp_ResetVRapport(&r, 100, 50, 1000);
        r.fractionHigh = 25;
        r.fractionLow = c.fractionLow;
        r.offsetX = -3;
        r.offsetY = 7;
        r.areaRect = {1, 2, 3, 4};
        EXPECT_EQ(qorRapp_UpdateVRapport(&r, c.newWidth, c.newHeight), 0);
        EXPECT_EQ(r.fractionHigh, c.fractionHigh);
        EXPECT_EQ(r.offsetX, c.offsetX);
        EXPECT_EQ(r.offsetY, c.offsetY);
        EXPECT_EQ(r.tileRect.right, c.newWidth);
        EXPECT_EQ(r.tileRect.bottom, c.newHeight);
        // The area rectangle is not rescaled with the tile.
        EXPECT_EQ(r.areaRect.right, 4);
    }

    // A column drop scales with the height; a tile without size keeps the scale 1.
    TVRapportInfo r;
    qorRapp_ResetVRapport(&r, 100, 50, 1000);
    r.direction = 0;
    r.fractionLow = 0;
    r.fractionHigh = 10;
    // The height halves, so 10 becomes 5; following the width, which triples, would have given 30.
    qorRapp_UpdateVRapport(&r, 300, 25);
    EXPECT_EQ(r.fractionHigh, 5);
    // With an old size of 0 there is no ratio to form, so the offsets must come through unchanged.
    r.tileRect = {0, 0, 0, 0};
    r.offsetX = 9;
    qorRapp_UpdateVRapport(&r, 300, 25);
    EXPECT_EQ(r.offsetX, 9);
    EXPECT_EQ(r.fractionHigh, 5);
}

// Negative values have to stay negative in the wider fields: -2 must not turn into 65534. The
// option bytes are unsigned, so 0x80 stays 0x80.
TEST(qorRapport, Rapport2VRapportSignExtends)
{
    TRapportInfo old;
    std::memset(&old, 0, sizeof old);
    old.direction = 1;
    old.fractionHigh = -2;
    old.fractionLow = 3;
    old.option1 = 0x80;
    old.option2 = 0x7F;
    old.tileRect = {0, 0, 80, 100};
    old.count1 = -7;
    old.areaRect = {-1, -2, 300, 32767};
    old.offsetY = 12;
    old.offsetX = -1;

    TVRapportInfo r;
    // The pattern shows a field that the conversion forgot, and also proves that the reserved
    // bytes are cleared.
    std::memset(&r, 0xEE, sizeof r);
    qorRapp_Rapport2VRapport(&r, &old);
    EXPECT_EQ(r.direction, 1);
    EXPECT_EQ(r.fractionHigh, -2);
    EXPECT_EQ(r.fractionLow, 3);
    EXPECT_EQ(r.option1, 0x80);
    EXPECT_EQ(r.option2, 0x7F);
    EXPECT_EQ(r.tileRect.bottom, 80);
    EXPECT_EQ(r.tileRect.right, 100);
    EXPECT_EQ(r.count1, -7);
    EXPECT_EQ(r.areaRect.top, -1);
    EXPECT_EQ(r.areaRect.left, -2);
    EXPECT_EQ(r.areaRect.right, 32767);
    EXPECT_EQ(r.offsetY, 12);
    EXPECT_EQ(r.offsetX, -1);
    EXPECT_EQ(std::vector<unsigned char>(r.reserved, r.reserved + 453),
              std::vector<unsigned char>(453, 0));
}

// The stored order is big-endian. After a swap the fields no longer hold usable numbers, so the
// checks read bytes at fixed offsets.
TEST(qorRapport, SwapsGiveStoredOrderAndBack)
{
    TVRapportInfo v;
    // A width with four different bytes shows their exact order after the swap.
    qorRapp_ResetVRapport(&v, 0x01020304, 5, 1000);
    v.offsetX = -2;
    qorRapp_EndianVRapport(&v);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&v);
    EXPECT_EQ(bigEndian32(b + 4), 1u);                  // fractionHigh
    EXPECT_EQ(bigEndian32(b + 28), 0x01020304u);        // tileRect.right
    // -2 in two's complement, with its high byte first.
    EXPECT_EQ(bigEndian32(b + 60), 0xFFFFFFFEu);        // offsetX
    EXPECT_EQ(b[0], 1);                                 // bytes stay
    EXPECT_EQ(b[12], 0x80);

    TRapportInfo old;
    std::memset(&old, 0, sizeof old);
    old.fractionHigh = 0x0102;
    old.option1 = 0x11;
    qorRapp_EndianRapport(&old);
    const unsigned char* o = reinterpret_cast<const unsigned char*>(&old);
    // fractionHigh takes two bytes in this older record, so just these two trade places.
    EXPECT_EQ(o[2], 0x01);
    EXPECT_EQ(o[3], 0x02);
    EXPECT_EQ(o[6], 0x11);

    TRepeatInfo rep;
    qorRapp_ResetRepeat(&rep, 1.0);
    qorRapp_EndianRepeat(&rep);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&rep);
    // The kind is swapped as one 32-bit number, 0x4E726D6C, whose bytes in stored order are the
    // ASCII codes of these letters.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 20), 4), "Nrml");
    EXPECT_EQ(bigEndian32(p), 16u);
    // A double is swapped across its full eight bytes; swapping each half separately would leave
    // the low word in front.
    EXPECT_EQ(bigEndian32(p + 24), 0x3FF00000u);        // 1.0, high word first

    // Swapping twice restores every record byte for byte.
    TVRapportInfo v2;
    TRapportInfo r2;
    TRepeatInfo p2;
    TAutoRapportInfo a2;
    fillRandom(v2, 1);
    fillRandom(r2, 2);
    fillRandom(p2, 3);
    fillRandom(a2, 4);
    auto v0 = bytesOf(v2);
    auto r0 = bytesOf(r2);
    auto p0 = bytesOf(p2);
    auto a0 = bytesOf(a2);
    qorRapp_EndianVRapport(&v2);
    qorRapp_EndianRapport(&r2);
    qorRapp_EndianRepeat(&p2);
    qorRapp_EndianAutoRapport(&a2);
    // Without this, a swap that did nothing would pass the round trip below.
    EXPECT_NE(bytesOf(v2), v0);
    EXPECT_NE(bytesOf(a2), a0);
    qorRapp_EndianVRapport(&v2);
    qorRapp_EndianRapport(&r2);
    qorRapp_EndianRepeat(&p2);
    qorRapp_EndianAutoRapport(&a2);
    EXPECT_EQ(bytesOf(v2), v0);
    EXPECT_EQ(bytesOf(r2), r0);
    EXPECT_EQ(bytesOf(p2), p0);
    EXPECT_EQ(bytesOf(a2), a0);
}

// Distances and percentages describe the same marks, and the percentage leads when it is not zero.
// At size 200, 25 percent gives a distance of 50. With percentages of 0 the distance leads: 500 is
// first cut to 200 and counts as 100 percent, and 30 becomes 15 percent.
TEST(qorRapport, RepeatMarksKeepDistanceAndPercentTogether)
{
    TRepeatInfo r;
    qorRapp_ResetRepeat(&r, 400.0);
    EXPECT_EQ(r.version, 16);
    EXPECT_EQ(r.color[0], 0xFF);
    EXPECT_EQ(r.flag2, 1);
    EXPECT_EQ(r.kind, 0x4E726D6Cu);
    EXPECT_EQ(r.distance1, 400.0);
    EXPECT_EQ(r.distance2, 100.0);
    EXPECT_EQ(r.percent1, 100.0);
    EXPECT_EQ(r.percent2, 25.0);

    qorRapp_UpdateRepeat(&r, 200.0);            // percentages set: distances follow
    EXPECT_EQ(r.distance1, 200.0);
    EXPECT_EQ(r.distance2, 50.0);

    r.percent1 = 0;
    r.distance1 = 500;
    r.percent2 = 0;
    r.distance2 = 30;
    qorRapp_UpdateRepeat(&r, 200.0);            // no percentages: distances cut, then measured
    EXPECT_EQ(r.distance1, 200.0);
    EXPECT_EQ(r.percent1, 100.0);
    EXPECT_EQ(r.distance2, 30.0);
    EXPECT_EQ(r.percent2, 15.0);

    // NaN compares unequal to zero, so it takes the percentage path and carries over into the
    // distance.
    r.percent1 = NAN;                           // not zero
    qorRapp_UpdateRepeat(&r, 200.0);
    EXPECT_TRUE(std::isnan(r.distance1));

    TRepeatInfo before = r;
    qorRapp_UpdateRepeat(&r, 0.0);              // no size to relate to: unchanged
    EXPECT_EQ(bytesOf(r), bytesOf(before));
}

// The 128 slots are filled from the front, and an ID of 0xFFFFFFFF marks a free one. Adding
// returns the slot number, or -1 when the table is full; looking up an absent ID gives -1 as well.
TEST(qorRapport, AutoRapportLayerSlots)
{
    TAutoRapportInfo a;
    std::memset(&a, 0x33, sizeof a);
    qorRapp_ResetAutoRapport(&a);
    EXPECT_EQ(a.version, 48);
    EXPECT_EQ(a.layerIDs[127], 0xFFFFFFFFu);
    EXPECT_EQ(a.layers[5][3], 0.0);

    // IDs from 1000 upwards land in slots 0 to 127, so ID 1005 is in slot 5.
    for (int k = 0; k < 128; ++k)
        ASSERT_EQ(qorRapp_AddAutoRapportLayerIDIndex(&a, 1000 + k), k);
    EXPECT_EQ(qorRapp_AddAutoRapportLayerIDIndex(&a, 5000), -1);
    EXPECT_EQ(qorRapp_GetAutoRapportLayerIDIndex(&a, 1005), 5);
    EXPECT_EQ(qorRapp_GetAutoRapportLayerIDIndex(&a, 77), -1);

    // A value other than zero, to show that removal clears the layer data along with the ID.
    a.layers[5][0] = 2.5;
    qorRapp_RemoveAutoRapportLayerIDIndex(&a, 1005);
    EXPECT_EQ(a.layers[5][0], 0.0);
    EXPECT_EQ(qorRapp_GetAutoRapportLayerIDIndex(&a, 1005), -1);
    qorRapp_RemoveAutoRapportLayerIDIndex(&a, 1005);            // absent: nothing happens
    // Adding takes the first free slot without looking for the ID, so 1006 is now in slots 5 and
    // 6. A lookup returns the first match, which is 5.
    EXPECT_EQ(qorRapp_AddAutoRapportLayerIDIndex(&a, 1006), 5); // a second slot for 1006
    EXPECT_EQ(qorRapp_GetAutoRapportLayerIDIndex(&a, 1006), 5);
}

TEST(qorRapport, CopyAutoRapportReadsStoredVersions)
{
    TAutoRapportInfo native;
    // Both records start zeroed, so the bytes behind the texts and in places that are not written
    // compare equal.
    std::memset(&native, 0, sizeof native);
    qorRapp_ResetAutoRapport(&native);
    native.flag = 3;
    std::strcpy(native.text1, "layer set");
    std::strcpy(native.text2, "short");
    qorRapp_AddAutoRapportLayerIDIndex(&native, 42);
    native.layers[0][2] = -1.25;
    // The swapped copy plays the part of the stored record, and the native one stays as the
    // expected result.
    TAutoRapportInfo stored = native;
    qorRapp_EndianAutoRapport(&stored);

    TAutoRapportInfo copy;
    std::memset(&copy, 0, sizeof copy);
    qorRapp_CopyAutoRapport(&copy, &stored);
    EXPECT_EQ(bytesOf(copy), bytesOf(native));

    // Version 16: 516 bytes, flag and texts kept, the second text cut before the layers.
    std::vector<unsigned char> old(516, 0);
    // The version is a big-endian 32-bit number in bytes 0 to 3, so a small value sits in the last
    // of them. The flag follows at 4, the first text at 5 and the second at 261, 256 bytes later.
    old[3] = 16;
    old[4] = 9;
    // Six bytes, so the terminating zero is copied with the word.
    std::memcpy(&old[5], "first", 6);
    std::memset(&old[261], 'x', 40);
    std::memset(&copy, 0x77, sizeof copy);
    qorRapp_CopyAutoRapport(&copy, old.data());
    EXPECT_EQ(copy.version, 48);
    EXPECT_EQ(copy.flag, 9);
    EXPECT_STREQ(copy.text1, "first");
    // The length is given explicitly, so the check needs no terminator within these 19 characters.
    EXPECT_EQ(std::string(copy.text2, 19), std::string(19, 'x'));
    EXPECT_EQ(copy.layers[0][0], 0.0);
    EXPECT_EQ(copy.layerIDs[0], 0xFFFFFFFFu);
    EXPECT_EQ(copy.reserved[0], 0x77);          // not touched

    // Unknown version: the destination stays as it was.
    old[3] = 17;
    auto before = bytesOf(copy);
    qorRapp_CopyAutoRapport(&copy, old.data());
    EXPECT_EQ(bytesOf(copy), before);
}

// Pieces come column by column, and from the top within a column. With rows shifted by 50, the
// tile starting at x -50 in the second row belongs to an earlier column than the one at the
// origin, so its visible half comes first. With columns shifted by 90 / 3 = 30, the top 30 pixels
// of the second column come from the end of the tile above, from source row 60 on.
TEST(qorRapport, WalksGiveThePiecesInColumnOrder)
{
    struct Case
    {
        int tileWidth, tileHeight, direction, fh, fl, offsetX, offsetY;
        int x, y, width, height;
        std::vector<Piece> pieces;
    };
    const Case cases[] = {
        {100, 80, 1, 1, 1, 0, 0, 0, 0, 250, 100,
         {{0, 0, 100, 80, 0, 0, 100, 80}, {0, 0, 100, 20, 0, 80, 100, 20},
          {0, 0, 100, 80, 100, 0, 100, 80}, {0, 0, 100, 20, 100, 80, 100, 20},
          {0, 0, 50, 80, 200, 0, 50, 80}, {0, 0, 50, 20, 200, 80, 50, 20}}},
        {100, 80, 1, 1, 2, 0, 0, 0, 0, 150, 100,            // rows dropped by half
         {{50, 0, 50, 20, 0, 80, 50, 20}, {0, 0, 100, 80, 0, 0, 100, 80},
          {0, 0, 100, 20, 50, 80, 100, 20}, {0, 0, 50, 80, 100, 0, 50, 80}}},
        {100, 90, 0, 1, 3, 0, 0, 0, 0, 150, 100,            // columns dropped by a third
         {{0, 0, 100, 90, 0, 0, 100, 90}, {0, 0, 100, 10, 0, 90, 100, 10},
          {0, 60, 50, 30, 100, 0, 50, 30}, {0, 0, 50, 70, 100, 30, 50, 70}}},
        {100, 80, 1, 1, 1, 7, 5, 10, 20, 50, 50, {{17, 25, 50, 50, 17, 25, 50, 50}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "direction " << c.direction << " " << c.fh << "/"
                                        << c.fl);
        // The last two arguments move the requested area before it is cut: 10 + 7 and 20 + 5 give
        // 17 and 25, in the source as well as the destination.
        qorRappHandle h = qorRapp_InitRapport(1000, 1000, c.tileWidth, c.tileHeight,
                                              c.direction, c.fh, c.fl, 0, 0, c.offsetX,
                                              c.offsetY);
        ASSERT_NE(h, nullptr);
        // From here on the checks do not leave the test when they fail, so the handle still
        // reaches qorRapp_EndRapport.
        EXPECT_EQ(walk(h, c.x, c.y, c.width, c.height), c.pieces);
        EXPECT_EQ(walk(h, c.x, c.y, c.width, c.height), c.pieces);      // walks again
        int v[8];
        EXPECT_EQ(qorRapp_GetNextRect(h, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]),
                  0);                                                   // stays over
        qorRapp_EndRapport(h);
    }
}

// A null handle gives 0 where a result is returned, and ending one does nothing, so callers may
// pass on the result of a failed creation.
TEST(qorRapport, NullAndUnusableHandles)
{
    int v[8] = {};
    EXPECT_EQ(qorRapp_GetNextRect(nullptr, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                                  &v[7]),
              0);
    EXPECT_EQ(qorRapp_InitRepeat(nullptr, 0, 0, 10, 10, &v[0], &v[1], &v[2], &v[3], &v[4],
                                 &v[5], &v[6], &v[7]),
              0);
    qorTypes::VRect destination{0, 0, 10, 10}, sources[4];
    EXPECT_EQ(qorRapp_CalculateSrc4VRects(nullptr, &destination, sources), 0);
    qorRapp_EndRapport(nullptr);

    // A tile without size walks nothing, and never divides by zero.
    qorRappHandle h = qorRapp_InitRapport(0, 0, 0, 80, 1, 1, 2, 0, 0, 0, 0);
    EXPECT_TRUE(walk(h, 0, 0, 100, 100).empty());
    EXPECT_EQ(qorRapp_CalculateSrc4VRects(h, &destination, sources), 0);
    qorRapp_EndRapport(h);
}

// The destination is the first worked case of the UVRapport tests, here as top 60, left 70, bottom
// 100, right 140. The return value is the mask, and the third piece reads from 70 - 50 = 20 to 90.
TEST(qorRapport, CalculateSrc4VRectsUsesTheHandlesRepeat)
{
    qorRappHandle h = qorRapp_InitRapport(1000, 1000, 100, 80, 1, 1, 2, 0, 0, 0, 0);
    qorTypes::VRect destination{60, 70, 100, 140}, sources[4];
    EXPECT_EQ(qorRapp_CalculateSrc4VRects(h, &destination, sources), 7);
    EXPECT_EQ(sources[2].left, 20);
    EXPECT_EQ(sources[2].right, 90);
    qorRapp_EndRapport(h);
}
