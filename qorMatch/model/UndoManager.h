// UndoManager.h (qormatch_model)
// Undo and redo stacks of groups of actions. An action run while undoing registers its redo;
// one run while redoing registers its undo. With grouping by event, registrations outside an
// explicit group gather in one group until the event ends (`endEvent`).

#pragma once

#include <functional>
#include <string>
#include <vector>

class NotificationCenter;

class UndoManager
{
public:
    static constexpr const char* kDidUndoNotification = "UndoManagerDidUndoChangeNotification";
    static constexpr const char* kDidRedoNotification = "UndoManagerDidRedoChangeNotification";

    // Posts its undo and redo notifications (sender: this manager) to center, when given.
    explicit UndoManager(NotificationCenter* center = nullptr);

    void registerUndo(std::function<void()> action);
    void beginUndoGrouping();
    void endUndoGrouping();
    bool groupsByEvent() const { return mGroupsByEvent; }
    void setGroupsByEvent(bool value) { mGroupsByEvent = value; }
    // The end of one event of the run loop: closes the group opened by event.
    void endEvent();
    int groupingLevel() const { return int(mOpen.size()); }

    void setActionName(const std::string& name);
    std::string undoActionName() const;
    std::string redoActionName() const;

    bool canUndo() const;
    bool canRedo() const;
    void undo();
    void redo();
    bool isUndoing() const { return mUndoing; }
    bool isRedoing() const { return mRedoing; }
    void removeAllActions();

private:
    struct Group
    {
        std::vector<std::function<void()>> actions;
        std::string name;
    };

    void _closeEventGroup();
    void _run(std::vector<Group>& from, std::vector<Group>& into, bool& flag,
              const char* notification);

    NotificationCenter* mCenter;
    std::vector<Group> mUndo;
    std::vector<Group> mRedo;
    std::vector<Group> mOpen;
    bool mGroupsByEvent = true;
    bool mEventGroupOpen = false;
    bool mUndoing = false;
    bool mRedoing = false;
    Group* mCollect = nullptr;      // the group that receives registrations while undoing/redoing
};
