// QtLinkDialog.h (qormatch_app)
// The catalogue's link dialog: "Link to qorCatalog" with the link picture and the "URL link"
// field, "Link" (default) and "Cancel".

#pragma once

#include "RegisterDevice.h"

#include <QDialog>
#include <QPointer>

class QtLinkDialog : public LinkDialog
{
public:
    int runModal(std::string& text) override;
    void close() override;
    // The dialog while it runs (tests fill its field and press its buttons).
    QDialog* dialog() const { return mDialog; }

private:
    QPointer<QDialog> mDialog;
};
