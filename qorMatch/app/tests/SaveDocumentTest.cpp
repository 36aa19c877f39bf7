// SaveDocumentTest.cpp (qormatch_app tests)
// Save, Save As and the Save of the close question driven through the real save panel: a
// name typed with or without the extension asks before a file is replaced; a file open in
// another window or changed on disk is not overwritten unasked.

#include "AppController.h"
#include "AppTestFixture.h"
#include "DocumentWindow.h"
#include "I1Simulator.h"
#include "QtTestEnvironment.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Waits on a fresh timer for a visible modal window of type W, then acts on it. A step that
// never comes closes whatever modal window is open, so that the test fails instead of hanging.
template <class W>
void whenModal(std::function<void(W*)> act, int tries = 250)
{
    QTimer::singleShot(20, [act, tries] {
        auto* modal = qobject_cast<W*>(QApplication::activeModalWidget());
        if (modal && modal->isVisible())
            act(modal);
        else if (tries > 0)
            whenModal<W>(act, tries - 1);
        else if (QWidget* stuck = QApplication::activeModalWidget())
            stuck->close();
    });
}

// Waits for the alert of that title, passing by other message boxes, keeps its text and
// closes it with its first button.
void watchForAlert(const QString& title, QString* text)
{
    whenModal<QMessageBox>([title, text](QMessageBox* box) {
        if (box->text() != title) {
            watchForAlert(title, text);
            return;
        }
        *text = box->informativeText();
        box->buttons().front()->click();
    });
}

QPushButton* buttonTitled(QMessageBox* box, const QString& title)
{
    for (QAbstractButton* button : box->buttons())
        if (button->text() == title)
            return qobject_cast<QPushButton*>(button);
    return nullptr;
}

class SaveDocumentTest : public AppTestFixture
{
protected:
    void SetUp() override
    {
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        AppTestFixture::SetUp();
    }
    void TearDown() override
    {
        *alive = false;
        AppTestFixture::TearDown();
        QDir(folder).removeRecursively();
    }

    QString file(const char* name) const { return folder + "/" + name; }

    static void setNames(qorMatchDocument& document, const std::vector<std::string>& names)
    {
        DeltaColorList list;
        for (const std::string& name : names)
            list.push_back(DeltaColor::createWithString("1;" + name + ";50;0;0"));
        document.setReferences(list);
    }

    // A document file holding the names, written as another instance would write it.
    static void writeDocument(const QString& path, const std::vector<std::string>& names)
    {
        DocumentController other;
        qorMatchDocument& document = other.newDocument();
        setNames(document, names);
        DocumentError error;
        ASSERT_TRUE(other.saveDocumentAs(document, path.toStdString(), error)) << error.text;
    }

    static std::vector<std::string> namesIn(const QString& path)
    {
        qorMatchDocument document;
        DocumentError error;
        EXPECT_TRUE(document.readFromURL(path.toStdString(), error)) << error.text;
        std::vector<std::string> names;
        for (const DeltaColorRef& record : document.references())
            names.push_back(record->name().value_or(""));
        return names;
    }

    // Types the name into the save panel and presses Return; the panel's question about an
    // existing file, when it comes, is answered and its text kept. A "No" leaves the panel
    // open, which is then cancelled.
    void typeIntoPanel(const QString& name, bool replace)
    {
        // A handler still waiting when the test ends must not act on the next test's windows.
        whenModal<QFileDialog>([this, name, replace, alive = alive](QFileDialog* panel) {
            if (!*alive)
                return;
            whenModal<QMessageBox>([this, replace, alive](QMessageBox* box) {
                // Only the panel's question has Yes and No; an alert is its own watcher's.
                QAbstractButton* answer =
                    box->button(replace ? QMessageBox::Yes : QMessageBox::No);
                if (!*alive || !answer)
                    return;
                question = box->text();
                if (!replace)
                    whenModal<QFileDialog>([](QFileDialog* again) { again->reject(); });
                answer->click();
            });
            auto* edit = panel->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(edit, nullptr);
            edit->clear();
            QTest::keyClicks(edit, name);
            QTest::keyClick(edit, Qt::Key_Return);
        });
    }

    QString folder;
    QString question;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

} // namespace

// Save of a new document, Save As and the close question's Save: "precious" where
// precious.qormatch exists asks first, as "precious.qormatch" does; "No" keeps the file.
TEST_F(SaveDocumentTest, ATypedNameAsksBeforeReplacingAFile)
{
    struct Case { const char* route; const char* typed; };
    const Case cases[] = {
        {"saveDocument", "precious"},
        {"saveDocument", "precious.qormatch"},
        {"saveDocumentAs", "precious"},
        {"close", "precious"},
    };
    for (const Case& c : cases) {
        for (const bool replace : {false, true}) {
            SCOPED_TRACE(std::string(c.route) + " " + c.typed + (replace ? ", Yes" : ", No"));
            writeDocument(file("precious.qormatch"), {"P1", "P2", "P3"});
            qorMatchDocument& document = app->newDocument();
            setNames(document, {"New"});
            question.clear();
            typeIntoPanel(c.typed, replace);
            const QString route = c.route;
            if (route == "close") {
                // The close question's Save opens the same panel.
                whenModal<QMessageBox>(
                    [](QMessageBox* box) { buttonTitled(box, "Save")->click(); });
                app->window(&document)->close();
            } else {
                app->action(&document, route)->trigger();
            }
            EXPECT_EQ(question.toStdString(),
                      "precious.qormatch already exists.\nDo you want to replace it?");
            if (!replace) {
                EXPECT_EQ(namesIn(file("precious.qormatch")),
                          (std::vector<std::string>{"P1", "P2", "P3"}));
                ASSERT_NE(app->window(&document), nullptr);
                EXPECT_FALSE(document.fileURL());
                app->closeDocument(document);
                continue;
            }
            EXPECT_EQ(namesIn(file("precious.qormatch")), std::vector<std::string>{"New"});
            if (route != "close") {
                EXPECT_EQ(document.fileURL().value_or(""),
                          file("precious.qormatch").toStdString());
                EXPECT_EQ(app->window(&document)->windowTitle(), "precious.qormatch");
                app->closeDocument(document);
            }
            EXPECT_FALSE(QFileInfo::exists(file("precious")));
        }
    }
}

// A name that is only a leading dot and a word has no extension: ".hidden" is saved as
// ".hidden.qormatch", and a file named ".hidden" is left as it was.
TEST_F(SaveDocumentTest, ALeadingDotNameGetsTheExtension)
{
    QFile other(file(".hidden"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("not a document");
    other.close();
    qorMatchDocument& document = app->newDocument();
    setNames(document, {"New"});
    // A refusal would be a modal alert: it is closed and kept, and the wait lets the watch end.
    auto refusal = std::make_shared<QString>();
    whenModal<QMessageBox>(
        [refusal](QMessageBox* box) {
            *refusal = box->informativeText();
            box->buttons().front()->click();
        },
        25);
    EXPECT_TRUE(app->saveDocumentAs(document, file(".hidden")));
    QTest::qWait(700);
    EXPECT_EQ(refusal->toStdString(), "");
    EXPECT_EQ(namesIn(file(".hidden.qormatch")), std::vector<std::string>{"New"});
    EXPECT_EQ(document.fileURL().value_or(""), file(".hidden.qormatch").toStdString());
    ASSERT_TRUE(other.open(QIODevice::ReadOnly));
    EXPECT_EQ(other.readAll(), QByteArray("not a document"));
}

// Save As over the file of a document open in another window is refused: the other window
// keeps its file and its title.
TEST_F(SaveDocumentTest, AFileOpenInAnotherWindowIsNotReplaced)
{
    writeDocument(file("keep.qormatch"), {"K1", "K2"});
    qorMatchDocument* kept = app->openDocument(file("keep.qormatch"));
    ASSERT_NE(kept, nullptr);
    qorMatchDocument& document = app->newDocument();
    setNames(document, {"New"});

    QString refusal;
    typeIntoPanel("keep", true);
    watchForAlert("The document could not be saved.", &refusal);
    app->action(&document, "saveDocumentAs")->trigger();

    EXPECT_EQ(refusal.toStdString(), "\"keep.qormatch\" is open in another window. Close it there "
                                     "first, or choose another name.");
    EXPECT_EQ(namesIn(file("keep.qormatch")), (std::vector<std::string>{"K1", "K2"}));
    EXPECT_FALSE(document.fileURL());
    EXPECT_EQ(app->window(&document)->windowTitle(), "Untitled 2");
    EXPECT_EQ(app->window(kept)->windowTitle(), "keep.qormatch");
}

// Save of a document whose file another instance wrote since it was opened asks first.
TEST_F(SaveDocumentTest, AFileChangedOnDiskIsReplacedOnlyWhenAsked)
{
    writeDocument(file("shared.qormatch"), {"S1"});
    qorMatchDocument* document = app->openDocument(file("shared.qormatch"));
    ASSERT_NE(document, nullptr);
    setNames(*document, {"Mine"});
    writeDocument(file("shared.qormatch"), {"Theirs"});

    for (const char* answer : {"Cancel", "Replace"}) {
        SCOPED_TRACE(answer);
        QString asked;
        whenModal<QMessageBox>([&asked, answer](QMessageBox* box) {
            asked = box->text();
            buttonTitled(box, answer)->click();
        });
        app->action(document, "saveDocument")->trigger();
        EXPECT_EQ(asked.toStdString(),
                  "The file \"shared.qormatch\" has been changed by another window or program "
                  "since it was opened or saved.");
        EXPECT_EQ(namesIn(file("shared.qormatch")),
                  std::vector<std::string>{answer == std::string("Cancel") ? "Theirs" : "Mine"});
    }
    // Saved again without another change: no question.
    setNames(*document, {"Mine", "More"});
    app->action(document, "saveDocument")->trigger();
    EXPECT_EQ(namesIn(file("shared.qormatch")), (std::vector<std::string>{"Mine", "More"}));
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new QtTestEnvironment("qormatch_save_tests"));
    return RUN_ALL_TESTS();
}
