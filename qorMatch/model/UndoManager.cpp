// UndoManager.cpp (qormatch_model)

#include "UndoManager.h"

#include "NotificationCenter.h"

// Collects undo actions into groups and replays them in reverse. A registration goes to the group
// being collected by a running undo or redo, else to the innermost open group, else to a new event
// group or straight onto the undo stack. Undoing or redoing first closes the event group, then
// moves one group from its stack and pushes the inverse onto the other.
UndoManager::UndoManager(NotificationCenter* center) : mCenter(center) {}

void UndoManager::registerUndo(std::function<void()> action)
{
    if (mCollect) {
        mCollect->actions.push_back(std::move(action));
        return;
    }
    if (mOpen.empty()) {
        if (!mGroupsByEvent) {
            mRedo.clear();
            mUndo.push_back({{std::move(action)}, {}});
            return;
        }
        mOpen.push_back({});
        mEventGroupOpen = true;
    }
    // A fresh change makes the redo history invalid.
    mRedo.clear();
    mOpen.back().actions.push_back(std::move(action));
}

void UndoManager::beginUndoGrouping()
{
    mOpen.push_back({});
}

void UndoManager::endUndoGrouping()
{
    // The event group is always the outermost one and is closed only by _closeEventGroup, so an
    // unmatched call here does nothing.
    if (mOpen.empty() || (mEventGroupOpen && mOpen.size() == 1))
        return;
    Group group = std::move(mOpen.back());
    mOpen.pop_back();
    if (group.actions.empty())
        return;
    if (mOpen.empty()) {
        mUndo.push_back(std::move(group));
        return;
    }
    // A nested group becomes part of the group around it.
    Group& outer = mOpen.back();
    outer.actions.insert(outer.actions.end(), group.actions.begin(), group.actions.end());
    if (outer.name.empty())
        outer.name = group.name;
}

void UndoManager::endEvent()
{
    _closeEventGroup();
}

void UndoManager::_closeEventGroup()
{
    if (!mEventGroupOpen)
        return;
    mEventGroupOpen = false;
    // Explicit groups still open are folded into the event group, innermost first, before it is
    // stored.
    while (mOpen.size() > 1)
        endUndoGrouping();
    Group group = std::move(mOpen.back());
    mOpen.pop_back();
    if (!group.actions.empty())
        mUndo.push_back(std::move(group));
}

void UndoManager::setActionName(const std::string& name)
{
    // While undoing or redoing, the name goes to the inverse group; otherwise to the innermost
    // open group, or to the last finished one.
    if (mCollect)
        mCollect->name = name;
    else if (!mOpen.empty())
        mOpen.back().name = name;
    else if (!mUndo.empty())
        mUndo.back().name = name;
}

std::string UndoManager::undoActionName() const
{
    if (!mOpen.empty())
        return mOpen.front().name;
    return mUndo.empty() ? std::string() : mUndo.back().name;
}

std::string UndoManager::redoActionName() const
{
    return mRedo.empty() ? std::string() : mRedo.back().name;
}

bool UndoManager::canUndo() const
{
    // The open event group counts because undo closes it first; an open explicit group does not.
    return !mUndo.empty() || (mEventGroupOpen && !mOpen.empty() && !mOpen.front().actions.empty());
}

bool UndoManager::canRedo() const
{
    return !mRedo.empty();
}

void UndoManager::undo()
{
    _closeEventGroup();
    _run(mUndo, mRedo, mUndoing, kDidUndoNotification);
}

void UndoManager::redo()
{
    _closeEventGroup();
    _run(mRedo, mUndo, mRedoing, kDidRedoNotification);
}

void UndoManager::_run(std::vector<Group>& from, std::vector<Group>& into, bool& flag,
                       const char* notification)
{
    // An action that calls undo or redo itself is ignored here.
    if (from.empty() || mCollect)
        return;
    Group group = std::move(from.back());
    from.pop_back();
    Group inverse;
    inverse.name = group.name;
    flag = true;
    mCollect = &inverse;
    // Actions A, B are undone as B, A; their inverses are collected in that order, so redo,
    // reversing again, runs A before B.
    for (auto action = group.actions.rbegin(); action != group.actions.rend(); ++action)
        (*action)();
    mCollect = nullptr;
    flag = false;
    if (!inverse.actions.empty())
        into.push_back(std::move(inverse));
    // Posted after the flags and mCollect are reset, so observers can register or undo normally.
    if (mCenter)
        mCenter->post({notification, this, {}});
}

void UndoManager::removeAllActions()
{
    mUndo.clear();
    mRedo.clear();
    mOpen.clear();
    mEventGroupOpen = false;
}
