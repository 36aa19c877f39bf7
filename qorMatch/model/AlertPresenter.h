// AlertPresenter.h (qormatch_model)
// Modal alerts and the system beep. An alert runs until the user picks a button; its index in
// the alert's list (the first is the default) is the answer.

#pragma once

#include <string>
#include <vector>

enum class AlertStyle { Warning, Informational, Critical };

struct Alert
{
    AlertStyle style = AlertStyle::Warning;
    std::string title;
    std::string text;
    std::vector<std::string> buttons;
};

class AlertPresenter
{
public:
    virtual ~AlertPresenter() = default;
    virtual int runModal(const Alert& alert) = 0;
    virtual void beep() {}

    // The process-wide presenter; null puts back the built-in one, which logs each alert and
    // answers its default button.
    static AlertPresenter& shared();
    static void setShared(AlertPresenter* presenter);
};

// Shows an alert through the shared presenter.
int runAlert(AlertStyle style, const std::string& title, const std::string& text,
             std::vector<std::string> buttons);
