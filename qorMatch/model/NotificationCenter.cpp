// NotificationCenter.cpp (qormatch_model)

#include "NotificationCenter.h"

#include <algorithm>

int NotificationCenter::addObserver(const std::string& name, const void* sender, Handler handler)
{
    mEntries.push_back({mNextId, name, sender, std::move(handler)});
    return mNextId++;
}

void NotificationCenter::removeObserver(int id)
{
    mEntries.erase(std::remove_if(mEntries.begin(), mEntries.end(),
                                  [id](const Entry& e) { return e.id == id; }),
                   mEntries.end());
}

void NotificationCenter::post(const Notification& notification)
{
    const std::vector<Entry> entries = mEntries;
    for (const Entry& entry : entries)
        if (entry.name == notification.name
            && (!entry.sender || entry.sender == notification.sender))
            entry.handler(notification);
}

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}
