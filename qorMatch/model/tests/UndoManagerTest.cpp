// UndoManagerTest.cpp (qormatch_model tests)

#include "NotificationCenter.h"
#include "Observable.h"
#include "UndoManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A value whose setter registers its own undo, as the document's edits do.
struct Value
{
    // A reference member means each Value must be built with its manager, as in Value v{undo}.
    UndoManager& undo;
    int value = 0;
    void set(int v)
    {
        const int old = value;
        // Undoing calls set() again, which registers the opposite change; that is how a redo comes
        // to exist. The closure keeps this, so the Value has to stay alive and in place while its
        // undo can still run.
        undo.registerUndo([this, old] { set(old); });
        value = v;
    }
};

} // namespace

TEST(UndoManager, EventGroupsUndoAndRedo)
{
    NotificationCenter center;
    UndoManager undo(&center);
    std::vector<std::string> posted;
    for (const char* name : {UndoManager::kDidUndoNotification, UndoManager::kDidRedoNotification})
        center.addObserver(name, &undo, [&](const Notification& n) { posted.push_back(n.name); });

    Value v{undo};
    v.set(1);
    v.set(2);               // same event: one group
    // Named before endEvent(), so the name belongs to the first group. The group of v.set(3) gets
    // none, hence the empty name below.
    undo.setActionName("Set Value");
    undo.endEvent();
    v.set(3);
    undo.endEvent();
    EXPECT_EQ(undo.undoActionName(), "");

    undo.undo();
    EXPECT_EQ(v.value, 2);
    undo.undo();
    // One undo reverses both edits of the event, newest first: 2 to 1, then 1 to 0. Oldest first
    // would end at 1.
    EXPECT_EQ(v.value, 0);
    EXPECT_FALSE(undo.canUndo());
    EXPECT_EQ(undo.redoActionName(), "Set Value");
    undo.redo();
    EXPECT_EQ(v.value, 2);
    EXPECT_EQ(undo.undoActionName(), "Set Value");
    EXPECT_EQ(posted, (std::vector<std::string>{UndoManager::kDidUndoNotification,
                                                UndoManager::kDidUndoNotification,
                                                UndoManager::kDidRedoNotification}));

    // A new edit drops what could be redone.
    undo.redo();
    EXPECT_EQ(v.value, 3);
    undo.undo();
    v.set(9);
    EXPECT_FALSE(undo.canRedo());
}

TEST(UndoManager, ExplicitGroupsWithoutEvents)
{
    UndoManager undo;
    undo.setGroupsByEvent(false);
    Value v{undo};
    undo.beginUndoGrouping();
    v.set(1);
    undo.beginUndoGrouping();
    v.set(2);
    undo.endUndoGrouping();
    undo.endUndoGrouping();
    v.set(3);               // a group of its own
    undo.undo();
    // The inner group is part of the outer one, so the edits to 1 and 2 leave together on the
    // second undo.
    EXPECT_EQ(v.value, 2);
    undo.undo();
    EXPECT_EQ(v.value, 0);
}

TEST(Observable, ObserverThatDestroysTheObjectEndsTheDelivery)
{
    auto owner = std::make_unique<Observable>();
    Observable* object = owner.get();
    int later = 0;
    // The handler frees the Observable while announce() is still running on it. From then on
    // object dangles, so the checks look at owner and later alone.
    object->observe("x", [&owner](const std::string&) { owner.reset(); });
    object->observe("x", [&later](const std::string&) { ++later; });
    object->announce("x");
    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(later, 0);
}
