// NotificationCenter.h (qormatch_model)
// Named notifications with a sender and a user-info map, delivered synchronously on the
// posting thread to the observers of that name (and sender, when one was given).

#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

struct Notification
{
    std::string name;
    const void* sender = nullptr;
    std::map<std::string, std::string> userInfo;
};

class NotificationCenter
{
public:
    using Handler = std::function<void(const Notification&)>;

    virtual ~NotificationCenter() = default;

    // sender null: every sender. Returns an id for removeObserver.
    virtual int addObserver(const std::string& name, const void* sender, Handler handler);
    virtual void removeObserver(int id);
    virtual void post(const Notification& notification);

    // The process-wide centre.
    static NotificationCenter& defaultCenter();

private:
    struct Entry
    {
        int id;
        std::string name;
        const void* sender;
        Handler handler;
    };
    std::vector<Entry> mEntries;
    int mNextId = 1;
};
