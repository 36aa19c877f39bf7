// AlertPresenter.cpp (qormatch_model)

#include "AlertPresenter.h"

#include "Logger.h"

namespace {

// Sends each alert to the installed presenter, or to a built-in one that logs it and answers 0, so
// callers get an answer even when no user interface is set up.
class LoggingAlertPresenter : public AlertPresenter
{
public:
    int runModal(const Alert& alert) override
    {
        Logger::shared().log("Alert " + alert.title + ": " + alert.text);
        return 0;
    }
};

LoggingAlertPresenter _gBuiltIn;
// Borrowed, not owned: a presenter must stay alive until setShared replaces it or clears it with
// null.
AlertPresenter* _gShared = nullptr;

} // namespace

AlertPresenter& AlertPresenter::shared()
{
    return _gShared ? *_gShared : _gBuiltIn;
}

void AlertPresenter::setShared(AlertPresenter* presenter)
{
    _gShared = presenter;
}

int runAlert(AlertStyle style, const std::string& title, const std::string& text,
             std::vector<std::string> buttons)
{
    return AlertPresenter::shared().runModal(Alert{style, title, text, std::move(buttons)});
}
