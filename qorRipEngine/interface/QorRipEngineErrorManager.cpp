// QorRipEngineErrorManager.cpp (qorRipEngine)

#include "QorRipEngineErrorManager.h"

#include "QorRipEngineErrorHandler.h"

#include <algorithm>
#include <new>

// Keeps error handlers in a vector searched from the front, so among records with the same key the
// oldest answers until it is removed. One mutex guards the records and the use counter, while
// handlers leave as shared pointers that stay usable after it is released. Use stamps a record
// from the counter, and LastUsed picks the highest stamp.
QorRipEngineErrorManager::~QorRipEngineErrorManager() = default;

int QorRipEngineErrorManager::CreateHandler(Callback fn, const void* key, void* userData, bool log)
{
    try {
        ErrorManager record;
        record.key = key;
        record.handler = std::make_shared<QorRipEngineErrorHandler>(fn, userData, log);
        // The handler is built before locking, so installing its log does not hold up other
        // threads.
        std::lock_guard<std::mutex> guard(_lock);
        _records.push_back(std::move(record));
        return 0;
    }
    catch (const std::bad_alloc&) {
        return -1;
    }
}

// Takes no lock itself: the caller must hold _lock for as long as it uses the iterator.
std::vector<QorRipEngineErrorManager::ErrorManager>::iterator
QorRipEngineErrorManager::_find(const void* key)
{
    return std::find_if(_records.begin(), _records.end(),
                        [key](const ErrorManager& record) { return record.key == key; });
}

int QorRipEngineErrorManager::RemoveHandler(const void* key)
{
    std::shared_ptr<QorRipEngineErrorHandler> removed;
    {
        std::lock_guard<std::mutex> guard(_lock);
        auto it = _find(key);
        if (it == _records.end())
            return -1;
        removed = std::move(it->handler);
        _records.erase(it);
    }
    // The handler goes outside the lock: its log may take time to close.
    removed.reset();
    return 0;
}

std::shared_ptr<QorRipEngineErrorHandler> QorRipEngineErrorManager::Find(const void* key) const
{
    std::lock_guard<std::mutex> guard(_lock);
    for (const ErrorManager& record : _records) {
        if (record.key == key)
            return record.handler;
    }
    return nullptr;
}

void QorRipEngineErrorManager::Use(const void* key)
{
    std::lock_guard<std::mutex> guard(_lock);
    auto it = _find(key);
    // Counting starts at 1, so a stamp of 0 means never used.
    if (it != _records.end())
        it->used = ++_uses;
}

std::shared_ptr<QorRipEngineErrorHandler> QorRipEngineErrorManager::LastUsed() const
{
    std::lock_guard<std::mutex> guard(_lock);
    const ErrorManager* last = nullptr;
    for (const ErrorManager& record : _records) {
        // With stamps 0, 3 and 2 the second record wins; once it is removed, the third does.
        if (record.used && (!last || record.used > last->used))
            last = &record;
    }
    return last ? last->handler : nullptr;
}
