// NOutputRipNSCmmTest.cpp (qorRipEngine tests)

#include "NOutputRipNSCmm.h"

#include "NDataContainerArray.h"
#include "NRipBaseObject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <vector>

namespace
{

// A reader whose output block the test fills, as a module would.
class BlockReader : public NOutputRipNSCmm
{
public:
    // Gives the very block the getters read, so a value written here is seen by the next call.
    TNSCmmOutputBlock& Block() { return block; }
};

} // namespace

// A reader that has not run its module has nothing in its block, and the getters say so in
// different ways. Numbers are 0, but the space is -1, because 0 is a real space code. Ink names
// and colours succeed with empty lists, while the profile, ink set, transformations, ink order and
// split return false.
TEST(NOutputRipNSCmm, FreshReaderAnswersAnEmptyBlock)
{
    NOutputRipNSCmm reader(NPath("/nowhere/module.dll"), 3);
    EXPECT_EQ(reader.GetFileName().Data(4), "/nowhere/module.dll");
    EXPECT_EQ(reader.GetOutputResolutionX(), 0.0);
    EXPECT_EQ(reader.GetOutputResolutionY(), 0.0);
    EXPECT_EQ(reader.GetOutputSpace(), -1);
    EXPECT_EQ(reader.GetOtputBitsPerComponent(), 0);
    EXPECT_EQ(reader.GetOutputChannels(), 0);
    // engine and file go in with text, so that a failed call can be seen to leave its arguments
    // alone: file must still read "kept".
    NString engine("lcms", 4), file("kept", 4), space, intent, quality;
    bool blackPoint = false, wp = false, bp = false, hi = false, lo = false, gamut = false;
    EXPECT_FALSE(reader.GetOutputProfile(engine, file, space, intent, blackPoint, wp, bp, hi, lo,
                                         quality, gamut));
    EXPECT_EQ(file.Data(4), "kept");
    EXPECT_FALSE(blackPoint);
    std::list<NString> names;
    std::list<_DisplayInfo> colours;
    EXPECT_TRUE(reader.GetOutputInkNames(names));
    EXPECT_TRUE(reader.GetOutputInkColors(colours));
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(colours.empty());
    NDataContainerArray inkSet, transformations, order;
    EXPECT_FALSE(reader.GetOutputInkSet(inkSet));
    EXPECT_FALSE(reader.GetOutputTransformationsXML(transformations));
    EXPECT_FALSE(reader.GetOutputInkOrder(order));
    bool split = true;
    EXPECT_FALSE(reader.GetOutputSplit(split));
    EXPECT_EQ(reader.GetWorkingCMM(), 0);
    EXPECT_EQ(reader.GetOutputPath().Data(4), "");
    EXPECT_EQ(reader.GetOutputCompressionValue(), 0);
    EXPECT_EQ(NOutputRipNSCmm::_load(), 0);
    EXPECT_TRUE(NOutputRipNSCmm::GetThisClass()->IsDerivedFrom(NOutputDuvEve::GetThisClass()));
}

TEST(NOutputRipNSCmm, BlockGivesSpaceInksAndColours)
{
    BlockReader reader;
    TNSCmmOutputBlock& block = reader.Block();
    block.channels = 4;
    block.bitsPerComponent = 16;
    // 0, 4 and 60 each have a colour of their own in the expected table; 61 has none and comes out
    // white.
    const int indices[] = {0, 4, 60, 61};
    const char* const inkNames[] = {"Cyan", "Orange", "Grey", "Beyond"};
    for (int i = 0; i < 4; ++i) {
        block.inks[i].colorIndex = indices[i];
        strcpy(block.inks[i].name, inkNames[i]);
    }
    EXPECT_EQ(reader.GetOtputBitsPerComponent(), 16);

    std::list<NString> names;
    std::list<_DisplayInfo> colours;
    ASSERT_TRUE(reader.GetOutputInkNames(names));
    ASSERT_TRUE(reader.GetOutputInkColors(colours));
    // Components are 16 bits wide and repeat an 8-bit value in both bytes: 0xb5 becomes 0xb5b5,
    // the same as 0xb5 times 257, so 0xff reaches the full 0xffff.
    const uint16_t expected[4][3] = {{0x0000, 0xb5b5, 0xffff}, {0xdcdc, 0x7f7f, 0x0000},
                                     {0xc8c8, 0xc8c8, 0xc8c8}, {0xffff, 0xffff, 0xffff}};
    // Both lists must follow the order of the ink records, so the two iterators move along with i.
    auto name = names.begin();
    auto colour = colours.begin();
    for (int i = 0; i < 4; ++i, ++name, ++colour) {
        SCOPED_TRACE(testing::Message() << "ink colour index " << indices[i]);
        EXPECT_EQ(name->Data(4), inkNames[i]);
        EXPECT_EQ(colour->colorSpace, 0);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(colour->components[c], expected[i][c]);
        // RGB fills three components; the fourth has to be zero, not left over.
        EXPECT_EQ(colour->components[3], 0);
        EXPECT_EQ(colour->opacity, 0);
        EXPECT_EQ(colour->kind, 0);
    }

    // Block space codes against the profile conversions' space codes.
    const int spaces[][2] = {{1, 1}, {2, 6}, {3, 4}, {4, 3}, {5, 0}, {0, -1}, {6, -1}};
    // Codes 1 to 5 have a counterpart. 0 and 6 lie just outside on either side and must give -1.
    for (const auto& s : spaces) {
        block.space = s[0];
        EXPECT_EQ(reader.GetOutputSpace(), s[1]) << "block space " << s[0];
    }

    // A channel count beyond the ink records reads only the records there are.
    block.channels = 1000;
    // Drops the four names read above, so that the size counts this call alone.
    names.clear();
    reader.GetOutputInkNames(names);
    // The block has 64 ink records, so the 1000 channels must be cut to 64 before reading.
    EXPECT_EQ(names.size(), 64u);
}
