// QorRipEngineNotificationCenter.h (qorRipEngine)
// The library's process-wide notification centre: while a call on a job runs, what is posted
// here on the calling thread reaches only the observers registered with that job as sender.

#pragma once

#include "NNotificationCenter.h"

class QorRipEngineNotificationCenter : public NNotificationCenter
{
public:
    QorRipEngineNotificationCenter() = default;
    ~QorRipEngineNotificationCenter() override;

    // The filter is per calling thread and nests: SaveFilter pushes the sender whose observers
    // alone are served, RestoreFilter pops it. Null (nothing pushed) serves every observer.
    static void SaveFilter(NBaseObject* sender);
    static void RestoreFilter();
    static NBaseObject* Filter();

    void postNotification(NNotification* notification, void* data) override;
    bool hasObservers() const override;
};
