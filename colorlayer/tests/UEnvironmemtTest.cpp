// UEnvironmemtTest.cpp (qorOlderLayer tests)
// The vector-unit flag: decided once, forgotten by EnableAltiVec, never true here.

#include "UEnvironmemt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(UEnvironmemt, NoVectorUnitWhateverTheFlagSays)
{
    UEnvironmemt::EnableAltiVec();
    EXPECT_EQ(UEnvironmemt::sHasVecFunctions.load(), -1);
    EXPECT_FALSE(UEnvironmemt::IsAltiVecPresent());
    EXPECT_EQ(UEnvironmemt::sHasVecFunctions.load(), 0);

    UEnvironmemt::DisableAltiVec();
    EXPECT_FALSE(UEnvironmemt::IsAltiVecPresent());

    // Enabling only makes the next question ask again; it never forces the vector path.
    UEnvironmemt::EnableAltiVec();
    EXPECT_FALSE(UEnvironmemt::IsAltiVecPresent());
    EXPECT_EQ(UEnvironmemt::sHasVecFunctions.load(), 0);
    EXPECT_EQ(UEnvironmemt::GetSystemVersion(), 0);
}

TEST(UEnvironmemt, ThreadsDecidingTogetherAgree)
{
    UEnvironmemt::EnableAltiVec();
    std::atomic<int> present{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&present] {
            for (int k = 0; k < 1000; ++k)
                present += UEnvironmemt::IsAltiVecPresent() ? 1 : 0;
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(present.load(), 0);
    EXPECT_EQ(UEnvironmemt::sHasVecFunctions.load(), 0);
}
