// NotificationCenter.cpp (qormatch_model)

#include "NotificationCenter.h"

#include <algorithm>

// Keeps observers in one list in the order they were added: addObserver appends an entry under a
// fresh id, removeObserver erases by that id, and post runs the matching handlers in list order
// before it returns. defaultCenter gives the instance that the whole process shares.
int NotificationCenter::addObserver(const std::string& name, const void* sender, Handler handler)
{
    mEntries.push_back({mNextId, name, sender, std::move(handler)});
    return mNextId++;
}

void NotificationCenter::removeObserver(int id)
{
    // An unknown id matches nothing, so removing twice does no harm.
    mEntries.erase(std::remove_if(mEntries.begin(), mEntries.end(),
                                  [id](const Entry& e) { return e.id == id; }),
                   mEntries.end());
}

void NotificationCenter::post(const Notification& notification)
{
    // A copy, so that a handler may add or remove observers; one removed during this
    // delivery is not called.
    const std::vector<Entry> entries = mEntries;
    for (const Entry& entry : entries)
        if (entry.name == notification.name
            && (!entry.sender || entry.sender == notification.sender)
            && std::any_of(mEntries.begin(), mEntries.end(),
                           [&entry](const Entry& e) { return e.id == entry.id; }))
            entry.handler(notification);
}

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}
