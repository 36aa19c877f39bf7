// ColorFileMenusTest.cpp (qormatch_app tests)
// The colour-file commands of a document window in process: a foreign file opens as an untitled
// document, an export asks for its file in a sheet that proposes the name, an import merges the
// chosen file.

#include "AppController.h"
#include "DocumentWindow.h"
#include "I1Simulator.h"
#include "QtTestEnvironment.h"
#include "ReferencesTableModel.h"
#include "i1Sdk.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>
#include <memory>

namespace {

// Triggers the colour-file commands of a started AppController, answers the file dialogs they open
// and checks the documents and files that result. The fixture owns the controller and a temporary
// folder, and its sheet() looks up the dialog a command has put on the document's window. Dialogs
// and files may appear only after events have run, so waitFor processes events until its condition
// holds or five seconds pass, and returns the condition's final value.
template <class Condition>
bool waitFor(Condition condition)
{
    QDeadlineTimer deadline(5000);
    while (!condition() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

// Succeeds only if every byte was accepted. The file closes on return, so the program then reads
// it complete.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

class ColorFileMenusTest : public testing::Test
{
protected:
    void SetUp() override
    {
        QString error;
        app = AppController::start({}, error);
        ASSERT_TRUE(app) << error.toStdString();
        ASSERT_TRUE(folder.isValid());
    }
    void TearDown() override
    {
        // The controller goes first; the deletions it has deferred are then carried out
        // explicitly, since processEvents leaves them pending.
        app.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }

    // The sheet the last command opened on the window.
    QFileDialog* sheet(qorMatchDocument* document)
    {
        // A dialog can be found before it is visible, so both are awaited. After a timeout the
        // result may be null or a dialog still hidden.
        QFileDialog* found = nullptr;
        waitFor([&] {
            found = app->window(document)->findChild<QFileDialog*>();
            return found && found->isVisible();
        });
        return found;
    }

    std::unique_ptr<AppController> app;
    QTemporaryDir folder;
};

} // namespace

TEST_F(ColorFileMenusTest, ForeignFileOpensUntitledAndExportsThroughASheet)
{
    const QString csv = folder.path() + "/list.csv";
    ASSERT_TRUE(writeFile(csv, "ORDER;NAME;L;a;b\n3;Red;53,241;80,092;67,203\n"));
    qorMatchDocument* document = app->openDocument(csv);
    ASSERT_NE(document, nullptr);
    ASSERT_EQ(document->references().size(), 1u);
    // The imported list has no file of its own and counts as edited, so it is not tied to the csv
    // it came from.
    EXPECT_FALSE(document->fileURL());
    EXPECT_EQ(document->fileType(), "qorMatchDocumentType");
    EXPECT_TRUE(app->isEdited(*document));
    EXPECT_EQ(app->window(document)->windowTitle().left(8), "Untitled");
    EXPECT_EQ(app->window(document)->referencesModel().rowCount(), 1);

    QAction* exportAction = app->action(document, "exportReferencesAsLab");
    ASSERT_NE(exportAction, nullptr);
    exportAction->trigger();
    QFileDialog* dialog = sheet(document);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    const QString out = folder.path() + "/ReferencesAsLab_ReferencesAsLab.csv";
    dialog->setDirectory(folder.path());
    dialog->selectFile(out);
    // QFileDialog's accept is protected but QDialog's is public. The call is virtual, so the file
    // dialog's own version still runs.
    static_cast<QDialog*>(dialog)->accept();
    ASSERT_TRUE(waitFor([&] { return QFile::exists(out); }));
    QFile written(out);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The order 3 is kept, decimal commas become points, and the colour without a measurement gets
    // a difference of 0.00.
    EXPECT_EQ(written.readAll(), "ORDER;NAME;L;A;B;DELTA_E\n3;Red;53.241;80.092;67.203;0.00\n");

    // Cancel writes nothing.
    app->action(document, "exportForQorColorBox")->trigger();
    dialog = sheet(document);
    ASSERT_NE(dialog, nullptr);
    dialog->reject();
    EXPECT_FALSE(QFile::exists(folder.path() + "/qorColorLibrary_qorCatalog.xml"));
}

TEST_F(ColorFileMenusTest, ImportMergesTheChosenFile)
{
    qorMatchDocument& document = app->newDocument();
    const QString csv = folder.path() + "/reading.csv";
    ASSERT_TRUE(writeFile(csv, "NAME;L;a;b\nBlue;30;10;-50\nGreen;60;-40;30\n"));
    app->action(&document, "importMeasurements")->trigger();
    QFileDialog* dialog = sheet(&document);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
    dialog->setDirectory(folder.path());
    dialog->selectFile(csv);
    static_cast<QDialog*>(dialog)->accept();
    // The document started empty, so both rows are added as new references, and the window's table
    // must follow.
    ASSERT_TRUE(waitFor([&] { return document.references().size() == 2; }));
    EXPECT_EQ(app->window(&document)->referencesModel().rowCount(), 2);
    EXPECT_EQ(document.references()[1]->name(), std::string("Green"));
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // GoogleTest takes ownership of the environment and deletes it.
    testing::AddGlobalTestEnvironment(new QtTestEnvironment("qormatch_files_app_tests"));
    return RUN_ALL_TESTS();
}
