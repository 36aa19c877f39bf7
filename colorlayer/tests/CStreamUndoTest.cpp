// CStreamUndoTest.cpp (qorOlderLayer tests)

#include "CStreamUndo.h"

#include "CountingController.h"

#include <gtest/gtest.h>

// Checks undo and redo histories that own the buffers handed to them, with a counting controller
// telling which buffers are still live. An undo or redo is an exchange: the caller's current state
// goes to the opposite history, and the state that comes back belongs to the caller, who must
// release it.
class CStreamUndoTest : public OlderLayerTest {};

TEST_F(CStreamUndoTest, LimitedHistoriesExchangeStates)
{
    {
        CStreamUndo store(&controller, 2);
        char* a = controller.Alloc(1);
        char* b = controller.Alloc(1);
        char* c = controller.Alloc(1);
        store.AddUndo(a, 1);
        store.AddUndo(b, 1);
        store.AddUndo(c, 1);
        // The limit is 2, so the third state pushes out and releases the oldest.
        EXPECT_FALSE(controller.IsLive(a));
        EXPECT_TRUE(controller.IsLive(b));

        char* x = controller.Alloc(1);
        char* restored = nullptr;
        ASSERT_EQ(store.DoUndo(x, &restored), 0);
        EXPECT_EQ(restored, c);
        EXPECT_TRUE(store.CanRedo());

        char* y = restored;
        ASSERT_EQ(store.DoRedo(y, &restored), 0);
        EXPECT_EQ(restored, x);
        EXPECT_FALSE(store.CanRedo());
        // The state goes in by value, so the same variable can receive the result.
        ASSERT_EQ(store.DoUndo(restored, &restored), 0);
        EXPECT_EQ(restored, c);
        controller.Release(restored);
    }
    // Every state the store held was released with it.
    EXPECT_EQ(controller.Live(), 0);
}

TEST_F(CStreamUndoTest, ClearingRedoAndEmptyHistories)
{
    CStreamUndo store(&controller);
    char* restored = reinterpret_cast<char*>(&store);
    char* current = controller.Alloc(1);
    // With nothing to undo the call still returns 0 but sets the result to null and does not take
    // current, which the test therefore releases itself.
    ASSERT_EQ(store.DoUndo(current, &restored), 0);
    EXPECT_EQ(restored, nullptr);
    controller.Release(current);
    EXPECT_FALSE(store.CanRedo());

    char* redo = controller.Alloc(1);
    store.AddRedo(redo);
    // A second argument of 0 keeps the redo history; 1 releases it, as a fresh edit would require.
    store.AddUndo(controller.Alloc(1), 0);
    EXPECT_TRUE(store.CanRedo());
    store.AddUndo(controller.Alloc(1), 1);
    EXPECT_FALSE(store.CanRedo());
    EXPECT_FALSE(controller.IsLive(redo));

    for (int i = 0; i < 150; ++i)
        store.AddUndo(controller.Alloc(1), 0);
    EXPECT_TRUE(store.RemoveUndo());
    EXPECT_FALSE(store.RemoveRedo());
    store.Empty();
    EXPECT_FALSE(store.CanUndo());
}
