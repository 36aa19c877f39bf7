// CImageCompositionTest.cpp (qorOlderLayer tests)
// The base two-source composition: its data pointer and the dispatch of Filter.

#include "CImageComposition.h"
#include "UEnvironmemt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qorTypes::TImageRect;
using qorTypes::VRect;

// Keeps the base FilterVec and FilterByte; records the data pointer calls.
class BareComposition : public CImageComposition
{
public:
    using CImageComposition::CImageComposition;
    char* GetFilterDataAddr() override { return mData; }
    // Logs the call and then lets the base store the pointer, which shows that SetFilterData goes
    // through this virtual method.
    void InitImageFilter(char* data) override
    {
        calls.push_back("init");
        CImageComposition::InitImageFilter(data);
    }
    std::vector<std::string> calls;
};

// Records which kernel Filter chose and what it was given.
class RecordingComposition : public BareComposition
{
public:
    int16_t FilterVec(TImageRect*, TImageRect*, TImageRect*, VRect*, VRect*, VRect*) override
    {
        calls.push_back("vec");
        return 1;
    }
    int16_t FilterByte(TImageRect* src, TImageRect* second, TImageRect* dst, VRect* srcRect,
                       VRect* secondRect, VRect* dstRect) override
    {
        calls.push_back("byte");
        given = {src, second, dst, srcRect, secondRect, dstRect};
        return -2;
    }
    std::vector<void*> given;
};

} // namespace

TEST(CImageComposition, DataPointerIsBorrowedAndCleared)
{
    char block[8] = {};
    BareComposition empty;
    EXPECT_EQ(empty.GetFilterDataAddr(), nullptr);

    BareComposition given(block);
    EXPECT_EQ(given.GetFilterDataAddr(), block);

    char other[8] = {};
    given.SetFilterData(other);
    // Just one call is logged. Building with a block adds none, as a virtual call from a base
    // constructor could not reach this override.
    EXPECT_EQ(given.calls, std::vector<std::string>{"init"});
    EXPECT_EQ(given.GetFilterDataAddr(), other);
    // Only the pointer is dropped. The block stays the caller's, and here it lies on the stack, so
    // freeing it would be an error.
    given.DisposeImageFilter();
    EXPECT_EQ(given.GetFilterDataAddr(), nullptr);
}

TEST(CImageComposition, FilterTakesTheByteKernelWithoutVectorUnit)
{
    TImageRect src{};
    TImageRect dst{};
    VRect srcRect{};
    VRect secondRect{};
    VRect dstRect{};

    RecordingComposition composition;
    EXPECT_EQ(composition.Filter(&src, nullptr, &dst, &srcRect, &secondRect, &dstRect), -2);
    EXPECT_EQ(composition.calls, std::vector<std::string>{"byte"});
    // All six pointers arrive in the order given, including the null second source, which Filter
    // does not reject itself.
    EXPECT_EQ(composition.given, (std::vector<void*>{&src, nullptr, &dst, &srcRect, &secondRect,
                                                     &dstRect}));

    // Asking the platform again still finds no vector unit.
    UEnvironmemt::EnableAltiVec();
    EXPECT_EQ(composition.Filter(&src, nullptr, &dst, &srcRect, &secondRect, &dstRect), -2);
    EXPECT_EQ(composition.calls, (std::vector<std::string>{"byte", "byte"}));

    // The kernels of the base do no work and return -50, so a subclass has to supply the one that
    // Filter picks.
    BareComposition bare;
    EXPECT_EQ(bare.Filter(&src, nullptr, &dst, &srcRect, &secondRect, &dstRect), -50);
    EXPECT_EQ(bare.FilterVec(&src, nullptr, &dst, &srcRect, &secondRect, &dstRect), -50);
}
