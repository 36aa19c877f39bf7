// QtFilePanel.cpp (qormatch_app)

#include "QtFilePanel.h"

#include "Logger.h"

#include <QFileDialog>
#include <QStandardPaths>
#include <QStringList>

namespace {

// Shows a file dialog on the window without blocking and reports the outcome later through the
// completion. begin() configures the dialog from the request, with nameFilter() turning the
// extensions into a pattern, and the finished signal then delivers the result.
QString nameFilter(const std::vector<std::string>& extensions)
{
    if (extensions.empty())
        return "All files (*)";
    QStringList patterns;
    for (const std::string& extension : extensions)
        patterns << "*." + QString::fromStdString(extension);
    // The extensions "txt" and "csv" give "Files (*.txt *.csv)".
    return "Files (" + patterns.join(' ') + ")";
}

} // namespace

void QtFilePanel::begin(const FilePanelRequest& request, Completion done)
{
    const bool save = request.kind == FilePanelRequest::Kind::Save;
    auto* dialog = new QFileDialog(mWindow);
    // The dialog deletes itself on closing, since begin() has returned by then and keeps no
    // pointer to it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog->setDirectory(request.directory.empty()
                             ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                             : QString::fromStdString(request.directory));
    dialog->setNameFilter(nameFilter(request.extensions));
    if (save) {
        // A name typed without a suffix gets the first extension, so the order of the request's
        // list matters.
        if (!request.extensions.empty())
            dialog->setDefaultSuffix(QString::fromStdString(request.extensions.front()));
        dialog->selectFile(QString::fromStdString(request.proposedName));
    }
    // The lambda holds its own copy of done, as the parameter is gone when the dialog ends.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done](int result) {
        const QStringList files = dialog->selectedFiles();
        // Both tests are needed: front() must not be read from an empty list.
        const bool ok = result == QDialog::Accepted && !files.isEmpty();
        // No exception may leave into the event loop.
        try {
            done(ok ? 1 : 0, ok ? files.front().toStdString() : std::string());
        }
        catch (const std::exception& e) {
            Logger::shared().log(std::string("Exception ") + e.what());
        }
        catch (...) {
            Logger::shared().log("Exception (unknown)");
        }
    });
    dialog->open();
}
