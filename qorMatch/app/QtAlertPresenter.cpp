// QtAlertPresenter.cpp (qormatch_app)

#include "QtAlertPresenter.h"

#include "QtMainThreadDispatcher.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <vector>

// Turns an alert into a modal message box and returns the position of the chosen button in the
// alert's list. The box's buttons are gathered in the same order as the titles, so that the
// clicked pointer can be turned back into an index after the box has closed. The dispatcher is
// held just before the box runs and released right after it.
int QtAlertPresenter::runModal(const Alert& alert)
{
    static const QMessageBox::Icon icons[] = {QMessageBox::Warning, QMessageBox::Information,
                                              QMessageBox::Critical};
    // The style is used directly as an index, so it must be 0, 1 or 2; 1 gives the information
    // icon.
    QMessageBox box(icons[int(alert.style)], QStringLiteral("qorMatch"),
                    QString::fromStdString(alert.title));
    box.setInformativeText(QString::fromStdString(alert.text));
    std::vector<QPushButton*> buttons;
    for (const std::string& title : alert.buttons)
        buttons.push_back(box.addButton(QString::fromStdString(title), QMessageBox::AcceptRole));
    // With no titles a single OK button stands in, which keeps front() and back() valid below.
    if (buttons.empty())
        buttons.push_back(box.addButton(QMessageBox::Ok));
    box.setDefaultButton(buttons.front());
    // Escape cancels where the alert offers it, else it takes the last choice.
    QPushButton* escape = buttons.back();
    for (size_t i = 0; i < alert.buttons.size(); ++i)
        if (alert.buttons[i] == "Cancel")
            escape = buttons[i];
    box.setEscapeButton(escape);
    mDispatcher.hold();
    box.exec();
    mDispatcher.release();
    for (size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i])
            return int(i);
    return 0;
}

void QtAlertPresenter::beep()
{
    QApplication::beep();
}
