// QorRipEngineErrorManager.h (qorRipEngine)
// The registry of the library's error handlers: one record per key (a job handle, or the
// private key of one call), in the order of registration, under a lock of its own.

#pragma once

#include "NBaseObject.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class QorRipEngineErrorHandler;

class QorRipEngineErrorManager : public NBaseObject
{
public:
    using Callback = int (*)(int code, const char* text, void* userData);

    QorRipEngineErrorManager() = default;
    QorRipEngineErrorManager(const QorRipEngineErrorManager&) = delete;
    QorRipEngineErrorManager& operator=(const QorRipEngineErrorManager&) = delete;
    ~QorRipEngineErrorManager() override;

    // Appends a record with a new handler for the callback: 0, or -1 when it cannot be made.
    int CreateHandler(Callback fn, const void* key, void* userData, bool log);
    // Removes the first record of the key, keeping the others' order: 0, or -1 without one.
    int RemoveHandler(const void* key);
    // The first record's handler; null without one. A handler handed out stays alive while
    // its holder keeps it, even when its record goes.
    std::shared_ptr<QorRipEngineErrorHandler> Find(const void* key) const;

    // Notes the key as the most recently used; LastUsed gives that record's handler, or null
    // when no noted key still has a record.
    void Use(const void* key);
    std::shared_ptr<QorRipEngineErrorHandler> LastUsed() const;

private:
    struct ErrorManager
    {
        const void* key = nullptr;
        std::shared_ptr<QorRipEngineErrorHandler> handler;
        uint64_t used = 0;
    };

    std::vector<ErrorManager>::iterator _find(const void* key);

    mutable std::mutex _lock;
    std::vector<ErrorManager> _records;
    uint64_t _uses = 0;
};
