// NRipBasePtrTest.cpp (qorRipEngine tests)
// Scope holders, their list and the shared pointer's count.

#include "NRipBasePtr.h"

#include "NRipBaseObject.h"
#include "NRipBasePtrArray.h"
#include "NSharedPtr.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

// Counts its own destruction.
class Tracked : public NBaseObject
{
public:
    // The counter belongs to the test and must outlive the object, since the destructor writes
    // through this pointer.
    explicit Tracked(int* deaths) : deaths(deaths) {}
    ~Tracked() override { ++*deaths; }
    int* deaths;
};

// Creates the copy through the holder's runtime class, so it has the same dynamic type as the
// original, then lets Clone fill it. The caller owns the result.
NRipBasePtr* copyOf(NRipBasePtr* holder)
{
    auto* copy = static_cast<NRipBasePtr*>(holder->GetRuntimeClass()->CreateObject());
    copy->Clone(holder);
    return copy;
}

} // namespace

TEST(NRipBasePtr, HoldersAndTheirRecords)
{
    NRipBasePtr empty;
    EXPECT_EQ(empty.Ptr(), nullptr);
    NRipBaseObject element;
    NRipBaseDirectPtr direct(&element);
    EXPECT_EQ(direct.Ptr(), &element);
    EXPECT_TRUE(direct.IsKindOf(NRipBasePtr::GetThisClass()));
    EXPECT_EQ(NRipBaseSharedPtr::GetThisClass()->name, "NRipBaseSharedPtr");
    std::unique_ptr<NRipBasePtr> copy(copyOf(&direct));
    EXPECT_EQ(copy->GetRuntimeClass(), NRipBaseDirectPtr::GetThisClass());
    EXPECT_EQ(copy->Ptr(), &element);

    NRipBaseSharedPtr none;
    EXPECT_EQ(none.Ptr(), nullptr);
    // The count starts at 1 even when there is no object to share.
    EXPECT_EQ(none.ShareCount(), 1);
}

TEST(NRipBasePtr, SharedObjectLivesAsLongAsAListHoldsIt)
{
    int deaths = 0;
    // Declared outside the inner block so that it outlives the first list and keeps the shared
    // object alive alone.
    auto second = std::make_unique<NRipBasePtrArray>();
    {
        NRipBasePtrArray first;
        auto* shared = new NRipBaseSharedPtr(new Tracked(&deaths));
        first.push_back(shared);
        NRipBaseObject element;
        first.push_back(new NRipBaseDirectPtr(&element));
        second->CopyFrom(first);
        EXPECT_EQ(shared->ShareCount(), 2);
        ASSERT_EQ(second->size(), 2u);
        EXPECT_EQ(second->back()->Ptr(), &element);
        // element dies with this block, so its holder must leave the surviving list first. It is
        // deleted before pop_back, while back() still reaches it.
        delete second->back();
        second->pop_back();
    }
    EXPECT_EQ(deaths, 0);
    EXPECT_NE(dynamic_cast<Tracked*>(second->front()->Ptr()), nullptr);
    second.reset();
    EXPECT_EQ(deaths, 1);
}

TEST(NRipBasePtr, DirectHoldersLeaveTheirObjectAlive)
{
    int deaths = 0;
    Tracked object(&deaths);
    {
        NRipBasePtrArray list;
        list.push_back(new NRipBaseDirectPtr(&object));
        // An explicit release must leave the list usable: the next push gives the destructor a
        // holder to clean up as well.
        list._release();
        EXPECT_TRUE(list.empty());
        list.push_back(new NRipBaseDirectPtr(&object));
    }
    EXPECT_EQ(deaths, 0);
}

TEST(NSharedPtr, AssignAndSelfAssign)
{
    int deaths = 0;
    NSharedPtr<NBaseObject> a(new Tracked(&deaths));
    NSharedPtr<NBaseObject> b(new Tracked(&deaths));
    // Self-assignment must not drop the only share, which would destroy the object while it is
    // still held.
    a.assign(a);
    EXPECT_EQ(a.referenceCount(), 1);
    // b held the only share of its old object, so that one dies here, and both pointers then share
    // the first object.
    b.assign(a);
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(a.referenceCount(), 2);
    EXPECT_EQ(a.get(), b.get());
    a.release();
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(b.referenceCount(), 1);
}

TEST(NSharedPtr, CountSurvivesManyThreads)
{
    int deaths = 0;
    NSharedPtr<NBaseObject> shared(new Tracked(&deaths));
    NRipBaseSharedPtr holder;
    NRipBaseSharedPtr source(new Tracked(&deaths));
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&shared] {
            // 16 threads make 1.6 million copy and release pairs on one count. A lost update would
            // leave it off 1 or destroy the object early.
            for (int i = 0; i < 100000; ++i) {
                NSharedPtr<NBaseObject> copy(shared);
                copy.release();
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(shared.referenceCount(), 1);
    EXPECT_EQ(deaths, 0);
    holder.Clone(&source);
    EXPECT_EQ(source.ShareCount(), 2);
}
