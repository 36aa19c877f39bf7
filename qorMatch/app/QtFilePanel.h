// QtFilePanel.h (qormatch_app)
// Open and save panels as window-modal file dialogs (sheets) on a document's window.

#pragma once

#include "FilePanel.h"

class QWidget;

class QtFilePanel : public FilePanel
{
public:
    explicit QtFilePanel(QWidget* window) : mWindow(window) {}
    // Returns at once; done runs when the dialog ends (1 and the path on OK, 0 on Cancel).
    void begin(const FilePanelRequest& request, Completion done) override;

private:
    QWidget* mWindow;
};
