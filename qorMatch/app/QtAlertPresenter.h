// QtAlertPresenter.h (qormatch_app)
// Alerts as application-modal message boxes; the dispatcher holds its work meanwhile.

#pragma once

#include "AlertPresenter.h"

class QtMainThreadDispatcher;

class QtAlertPresenter : public AlertPresenter
{
public:
    explicit QtAlertPresenter(QtMainThreadDispatcher& dispatcher) : mDispatcher(dispatcher) {}
    int runModal(const Alert& alert) override;
    void beep() override;

private:
    QtMainThreadDispatcher& mDispatcher;
};
