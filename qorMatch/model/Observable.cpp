// Observable.cpp (qormatch_model)

#include "Observable.h"

#include <algorithm>

int Observable::observe(const std::string& name, Observer observer)
{
    mObservers.push_back({mNextId, name, std::move(observer)});
    return mNextId++;
}

void Observable::removeObserver(int id)
{
    mObservers.erase(std::remove_if(mObservers.begin(), mObservers.end(),
                                    [id](const Entry& e) { return e.id == id; }),
                     mObservers.end());
}

void Observable::announce(const std::string& name)
{
    // A copy, so that an observer may add or remove observers; one removed during this
    // delivery is skipped, and delivery stops if an observer destroys this object.
    const std::vector<Entry> observers = mObservers;
    const std::weak_ptr<char> alive = mAlive;
    for (const Entry& entry : observers) {
        if (entry.name != name)
            continue;
        if (alive.expired())
            return;
        if (std::any_of(mObservers.begin(), mObservers.end(),
                        [&entry](const Entry& e) { return e.id == entry.id; }))
            entry.observer(name);
    }
}
