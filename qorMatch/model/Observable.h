// Observable.h (qormatch_model)
// A model object whose properties can be observed by name: observers are called,
// synchronously and in the order they were added, when a change of that name is announced.

#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Observable
{
public:
    using Observer = std::function<void(const std::string& name)>;

    Observable() = default;
    // Observers stay with the object they were added to.
    Observable(const Observable&) {}
    Observable& operator=(const Observable&) { return *this; }
    virtual ~Observable() = default;

    // An id for removeObserver.
    int observe(const std::string& name, Observer observer);
    void removeObserver(int id);
    void announce(const std::string& name);
    void announce(const char* name)
    {
        if (mObservers && !mObservers->entries.empty())
            announce(std::string(name));
    }

private:
    struct Entry
    {
        int id;
        std::string name;
        Observer observer;
    };
    // Made with the first observer: most objects are never observed.
    struct Observers
    {
        std::vector<Entry> entries;
        int nextId = 1;
        // Expires with the object; lets announce notice that an observer destroyed it.
        std::shared_ptr<char> alive = std::make_shared<char>(0);
    };
    std::unique_ptr<Observers> mObservers;
};
