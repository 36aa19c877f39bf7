// QorRipEngineNotificationCenter.cpp (qorRipEngine)

#include "QorRipEngineNotificationCenter.h"

#include "NNotification.h"
#include "NObserver.h"

#include <memory>
#include <vector>

namespace {

// Delivers each posted notification either to every observer or, when the calling thread's stack
// of senders has a non-null top, to that sender's observers alone.
thread_local std::vector<NBaseObject*> _gFilters;

}  // namespace

QorRipEngineNotificationCenter::~QorRipEngineNotificationCenter() = default;

void QorRipEngineNotificationCenter::SaveFilter(NBaseObject* sender)
{
    _gFilters.push_back(sender);
}

void QorRipEngineNotificationCenter::RestoreFilter()
{
    if (!_gFilters.empty())
        _gFilters.pop_back();
}

NBaseObject* QorRipEngineNotificationCenter::Filter()
{
    // A null pushed over a job's sender lifts the filter until it is popped.
    return _gFilters.empty() ? nullptr : _gFilters.back();
}

void QorRipEngineNotificationCenter::postNotification(NNotification* notification, void* data)
{
    // Takes ownership first, so the notification is deleted on every way out, even when an
    // observer throws.
    std::unique_ptr<NNotification> owned(notification);
    if (!notification)
        return;
    NBaseObject* filter = Filter();
    if (!filter) {
        _deliver(*notification, data);
        return;
    }
    // Observers registered without a notification or for another sender are passed over.
    _deliver(*notification, data, [filter](const NObserver& registration) {
        return registration.notification && registration.notification->sender() == filter;
    });
}

bool QorRipEngineNotificationCenter::hasObservers() const
{
    return NNotificationCenter::hasObservers();
}
