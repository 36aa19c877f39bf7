// QtLinkDialog.cpp (qormatch_app)

#include "QtLinkDialog.h"

#include "SpectroOptionViews.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

// Asks for the link in a modal dialog over the active window, and returns 0 for Link and 1 for any
// other ending. mDialog points to the dialog only while exec() runs, which is how close() can end
// it from outside.
int QtLinkDialog::runModal(std::string& text)
{
    // The dialog lives on the stack and takes its widgets with it; those made without a parent get
    // one when added to the layout.
    QDialog dialog(QApplication::activeWindow());
    dialog.setObjectName("linkDialog");
    dialog.setWindowTitle("Link to qorCatalog");
    auto* layout = new QVBoxLayout(&dialog);
    auto* title = new QLabel("<b>Link to qorCatalog</b>");
    layout->addWidget(title);
    layout->addWidget(new QLabel("Go to your qorCatalog web application and copy the QR code to "
                                 "configure the qorMatch."));
    auto* image = new QLabel;
    image->setFixedSize(480, 283);
    image->setPixmap(QPixmap(qormatchResourcePath("LinkIcon_480px.gif")));
    layout->addWidget(image);
    auto* field = new QLineEdit;
    field->setObjectName("linkField");
    field->setPlaceholderText("URL link");
    field->setFixedSize(480, 48);
    layout->addWidget(field);
    auto* buttons = new QDialogButtonBox;
    QPushButton* link = buttons->addButton("Link", QDialogButtonBox::AcceptRole);
    buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
    link->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);

    mDialog = &dialog;
    const int result = dialog.exec();
    mDialog = nullptr;
    // The text is handed over on Cancel too, so the caller must go by the result. The field can
    // still be read here because the dialog has not yet been destroyed.
    text = field->text().trimmed().toStdString();
    return result == QDialog::Accepted ? 0 : 1;
}

void QtLinkDialog::close()
{
    // Rejecting makes exec() return, so runModal() answers 1; with no dialog running, nothing
    // happens.
    if (mDialog)
        mDialog->reject();
}
