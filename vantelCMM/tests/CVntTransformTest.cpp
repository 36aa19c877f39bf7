// CVntTransformTest.cpp (vantelCMM tests)

#include "CVntTransList.h"
#include "CVntTransform.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Writes a fixed value into one channel through its blend function, counting its calls.
class FixedWriter : public CVntTransform
{
public:
    // The default method replaces the channel's value; a test passes another one to see how the
    // members combine.
    FixedWriter(int id_, int value_, vntMaskMethod method = vntMaskNormal)
        : CVntTransform(method), id(id_), value(value_)
    {
        // Declares the channel as an output, which is how a group learns that it must blend this
        // channel back.
        _addOutput(id);
    }
    int doProcessPixel(int* pixel) override
    {
        ++calls;
        // Taken before the blend, so a test can tell what an earlier member left in the channel.
        seen = pixel[id];
        blend(pixel[id], value);
        return 0;
    }
    int id, value, calls = 0, seen = -1;
};

int blendOnce(int method, int a, int b)
{
    // The blend function writes its result into its first argument, here a local copy.
    vntBlendFor(method)(a, b);
    return a;
}

} // namespace

TEST(CVntTransform, BlendMethodValues)
{
    struct Case
    {
        int method, a, b, result;
    };
    // Sums and differences stop at the ends of the scale: 8000 + 500 gives 8191 and 100 - 500
    // gives 0. Method 2 stores the inverse of b, 8191 - 200 = 7991. Numbers outside 1 to 36, such
    // as 0, -3 and 37, act like method 1 and store b.
    const Case cases[] = {
        {1, 100, 200, 200},      {2, 100, 200, 7991},     {3, 8000, 500, 8191},
        {4, 100, 500, 0},        {5, 10, 20, 20},         {6, 10, 20, 10},
        {7, 0, 1234, 1234},      {7, 4000, 8191, 8191},   {8, 8191, 1000, 8191},
        {9, 8191, 4000, 4000},   {10, 8191, 8191, 0},     {11, 5, 6, 6},
        {12, 5, 6, 5},           {13, 10, 20, 10},        {14, 10, 20, 20},
        {16, 8191, 0, 4096},     {19, 100, 300, 7991},    {20, 8191, 8191, 8191},
        {26, 8191, 0, 7935},     {26, 0, 0, 0},           {24, 8191, 4096, 6144},
        {27, 8191, 100, 8191},   {28, 8000, 500, 309},   {36, 100, 300, 200},
        {0, 5, 6, 6},            {-3, 5, 6, 6},           {37, 5, 6, 6},
    };
    for (const Case& c : cases)
        EXPECT_EQ(blendOnce(c.method, c.a, c.b), c.result)
            << "method " << c.method << " a " << c.a << " b " << c.b;
}

TEST(CVntTransform, EveryMethodStaysOnTheScale)
{
    for (int method = 1; method <= 36; ++method)
        for (int a = 0; a <= 8191; a += 91)
            for (int b = 0; b <= 8191; b += 97) {
                // The steps of 91 and 97 end at 8190 and 8148, so the top value 8191 is added by
                // hand for each side.
                for (int edgeA : {a, 8191})
                    for (int edgeB : {b, 8191}) {
                        const int r = blendOnce(method, edgeA, edgeB);
                        ASSERT_TRUE(r >= 0 && r <= 8191)
                            << "method " << method << " a " << edgeA << " b " << edgeB << " -> "
                            << r;
                    }
            }
}

TEST(CVntTransform, MethodNamesIgnoreCase)
{
    struct Case
    {
        const char* name;
        vntMaskMethod method;
    };
    // SUBSTRACT is the spelling the lookup knows; subtract, an empty name and null all fall back
    // to the normal method.
    const Case cases[] = {
        {"multiply", vntMaskMultiply}, {"SUBSTRACT", vntMaskSubstract}, {"subtract", vntMaskNormal},
        {"ps-normal", vntPsNormal},    {"PS-Phoenix", vntPsPhoenix},    {nullptr, vntMaskNormal},
        {"inv-Mask", vntMaskInvMask},  {"", vntMaskNormal},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vntMaskMethodByName(c.name), c.method) << (c.name ? c.name : "null");
}

TEST(CVntTransGroup, MembersBlendPrivatelyThenOnceIntoTheCaller)
{
    // The members run on values of their own, and the group's method then applies once per output
    // channel.
    CVntTransGroup group(vntMaskAdd);
    auto* first = new FixedWriter(1, 1000);
    auto* second = new FixedWriter(1, 500, vntMaskAdd);
    group.addTransform(first);
    group.addTransform(second);
    group.addTransform(new FixedWriter(2, 50));
    int ids[39];
    // Three members but two outputs: channel 1 is written twice and listed once, so it is blended
    // into the caller once.
    ASSERT_EQ(group.getOutputChannels(ids), 2);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], 2);

    int pixel[39] = {};
    pixel[1] = 100;
    pixel[2] = 10;
    group.doProcessPixel(pixel);
    EXPECT_EQ(second->seen, 1000);      // the second member sees the first one's result
    EXPECT_EQ(pixel[1], 100 + 1500);    // added to the caller once
    // 10 + 50: the group's add also applies to a member that replaces.
    EXPECT_EQ(pixel[2], 60);
}

TEST(CVntTransGroup, PsNormalGroupLeavesThePixel)
{
    CVntTransGroup group(vntPsNormal);
    group.addTransform(new FixedWriter(3, 7000));
    int pixel[39];
    // Distinct values in all 39 channels make a write to any of them visible in the comparison.
    for (int i = 0; i < 39; ++i)
        pixel[i] = i * 10;
    int before[39];
    memcpy(before, pixel, sizeof pixel);
    group.doProcessPixel(pixel);
    // The member's 7000 must not reach channel 3 under this group method.
    EXPECT_EQ(0, memcmp(before, pixel, sizeof pixel));
}

TEST(CVntTransList, MembersWorkOnTheCallersPixel)
{
    CVntTransList list(vntPsNormal);     // a list's own method plays no part
    // This member replaces the caller's 8000 with 300, and the next adds 200 to that result,
    // giving 500. In a group, the members' result would be blended with 8000 afterwards.
    auto* first = new FixedWriter(4, 300);
    auto* second = new FixedWriter(4, 200, vntMaskAdd);
    list.addTransform(first);
    list.addTransform(second);
    int pixel[39] = {};
    pixel[4] = 8000;
    list.doProcessPixel(pixel);
    EXPECT_EQ(second->seen, 300);
    EXPECT_EQ(pixel[4], 500);
    EXPECT_EQ(list.count(), 2);
}
