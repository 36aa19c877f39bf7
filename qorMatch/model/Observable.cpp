// Observable.cpp (qormatch_model)

#include "Observable.h"

#include <algorithm>

int Observable::observe(const std::string& name, Observer observer)
{
    if (!mObservers)
        mObservers = std::make_unique<Observers>();
    mObservers->entries.push_back({mObservers->nextId, name, std::move(observer)});
    return mObservers->nextId++;
}

void Observable::removeObserver(int id)
{
    if (!mObservers)
        return;
    std::vector<Entry>& entries = mObservers->entries;
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [id](const Entry& e) { return e.id == id; }),
                  entries.end());
}

void Observable::announce(const std::string& name)
{
    // A copy, so that an observer may add or remove observers; one removed during this
    // delivery is skipped, and delivery stops if an observer destroys this object.
    if (!mObservers || mObservers->entries.empty())
        return;
    const std::vector<Entry> observers = mObservers->entries;
    const std::weak_ptr<char> alive = mObservers->alive;
    for (const Entry& entry : observers) {
        if (entry.name != name)
            continue;
        if (alive.expired())
            return;
        if (std::any_of(mObservers->entries.begin(), mObservers->entries.end(),
                        [&entry](const Entry& e) { return e.id == entry.id; }))
            entry.observer(name);
    }
}
