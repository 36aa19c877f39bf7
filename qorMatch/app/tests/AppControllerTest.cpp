// AppControllerTest.cpp (qormatch_app tests)
// The desktop shell in process: a reading from the simulated instrument's own thread reaches
// the window's table, the document goes through its file and back, the simulated reading and
// undo work from the menus; settings in their file; work held under an open alert.

#include "AppController.h"
#include "AppTestFixture.h"
#include "DocumentWindow.h"
#include "I1Simulator.h"
#include "QtAlertPresenter.h"
#include "QtDefaults.h"
#include "QtMainThreadDispatcher.h"
#include "QtTestEnvironment.h"
#include "ReferencesTableModel.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <clocale>
#include <memory>

namespace {

// Runs the event loop until the condition holds or five seconds have passed.
template <class Condition>
bool waitFor(Condition condition)
{
    // Readings and posted work arrive through the event loop, so the loop has to be spun here
    // rather than slept through. Each turn handles events for at most about 20 ms before the
    // condition is looked at again. The final check counts a condition that became true just as
    // the time ran out.
    QDeadlineTimer deadline(5000);
    while (!condition() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

class AppControllerTest : public AppTestFixture
{
};

} // namespace

// Follows one reading through the whole shell: button press, table row, saved file, reopened
// document, then a simulated reading and its undo on the reopened document.
TEST_F(AppControllerTest, ReadingSavedAndOpenedAgain)
{
    qorMatchDocument* document = app->documents().currentDocument();
    ASSERT_NE(document, nullptr);
    ReferencesTableModel& table = app->window(document)->referencesModel();
    ASSERT_EQ(table.rowCount(), 0);

    I1Sample sample;
    sample.values[0] = 41.25f;
    sample.values[1] = 12.5f;
    sample.values[2] = -33.75f;
    // 36 bands with distinct values, from 0.001 up to about 0.4315 at index 35, so a shifted or
    // shortened spectrum would show in the comparisons below.
    for (int j = 0; j < 36; ++j)
        sample.spectrum.push_back(0.0123f * float(j) + 0.001f);
    I1Simulator::shared().queueReading({sample});
    I1Simulator::shared().pressButton();
    // The button press returns before the row exists, because the reading comes from the
    // instrument's own thread; the row count is therefore awaited, not read at once.
    ASSERT_TRUE(waitFor([&] { return table.rowCount() == 1; }));
    EXPECT_EQ(table.data(table.index(0, 1)).toString(), "0000");
    // Kept by its own reference, because the document it came from is closed before the two
    // spectra are compared.
    const DeltaColorRef reading = document->references()[0];

    QTemporaryDir folder;
    const QString path = folder.path() + "/reading.qormatch";
    ASSERT_TRUE(app->saveDocumentAs(*document, path));
    app->closeDocument(*document);
    EXPECT_EQ(app->documents().currentDocument(), nullptr);
    qorMatchDocument* opened = app->openDocument(path);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(app->documents().currentDocument(), opened);
    ASSERT_EQ(opened->references().size(), 1u);
    const DeltaColor& back = *opened->references()[0];
    // The colour is kept normalised: L 41.25 as 0.4125, a 12.5 as 140.5 / 255 and b -33.75 as
    // 94.25 / 255. The comparisons are exact, so the file has to bring back the same float values,
    // not near ones.
    EXPECT_EQ(*back.refL(), 41.25f / 100);
    EXPECT_EQ(*back.refA(), (12.5f + 128) / 255);
    EXPECT_EQ(*back.refB(), (-33.75f + 128) / 255);
    ASSERT_TRUE(back.refSpectrum());
    EXPECT_EQ(*back.refSpectrum(), *reading->refSpectrum());
    EXPECT_EQ((*back.refSpectrum())[35], sample.spectrum[35]);
    EXPECT_EQ(app->window(opened)->windowTitle(), "reading.qormatch");

    // The simulated reading adds 1 to 10 references; undo takes them away again.
    app->action(opened, "simulateReading")->trigger();
    // The document already holds the reopened reading, which is taken off to get the number added.
    const size_t added = opened->references().size() - 1;
    EXPECT_GE(added, 1u);
    EXPECT_LE(added, 10u);
    EXPECT_EQ(app->window(opened)->referencesModel().rowCount(), int(added + 1));
    // The menu is reached through the action's first associated object, which therefore has to be
    // the menu and not another widget.
    QMenu* edit = app->action(opened, "undo")->associatedObjects().size()
                      ? qobject_cast<QMenu*>(app->action(opened, "undo")->associatedObjects()[0])
                      : nullptr;
    ASSERT_NE(edit, nullptr);
    // The undo title is checked after the menu announces that it will show, so the signal is sent
    // by hand instead of opening the menu.
    emit edit->aboutToShow();
    EXPECT_EQ(app->action(opened, "undo")->text(), "Undo Add Reference");
    // One undo takes back the whole simulated reading, however many references it added, and
    // leaves the one from the file.
    app->action(opened, "undo")->trigger();
    EXPECT_EQ(opened->references().size(), 1u);
    EXPECT_EQ(app->window(opened)->referencesModel().rowCount(), 1);
}

TEST_F(AppControllerTest, CurrentDocumentIsTheLastActivated)
{
    qorMatchDocument* first = app->documents().currentDocument();
    qorMatchDocument& second = app->newDocument();
    EXPECT_EQ(app->documents().currentDocument(), &second);
    EXPECT_EQ(app->window(&second)->windowTitle(), "Untitled 2");
    // The activation event is sent straight to the window, so the test does not depend on the
    // window system granting focus.
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(app->window(first), &activate);
    EXPECT_EQ(app->documents().currentDocument(), first);
    // Closing the current document's window removes the document and makes the remaining one
    // current.
    app->window(first)->close();
    EXPECT_EQ(app->documents().currentDocument(), &second);
    EXPECT_EQ(app->documents().documents().size(), 1u);
}

TEST_F(AppControllerTest, ClosingAnEditedDocumentAsksFirst)
{
    // A scripted presenter: it records each title and hands out the prepared answers in order. An
    // answer has to be queued for each alert expected, since front() needs a non-empty list.
    struct Answers : AlertPresenter
    {
        int runModal(const Alert& alert) override
        {
            titles.push_back(alert.title);
            const int answer = answers.front();
            answers.erase(answers.begin());
            return answer;
        }
        std::vector<std::string> titles;
        std::vector<int> answers;
    } alerts;
    AlertPresenter::setShared(&alerts);
    qorMatchDocument* document = app->documents().currentDocument();
    EXPECT_FALSE(app->isEdited(*document));
    app->action(document, "simulateReading")->trigger();
    EXPECT_TRUE(app->isEdited(*document));

    alerts.answers = {1};       // Cancel
    app->window(document)->close();
    EXPECT_EQ(app->documents().documents().size(), 1u);
    EXPECT_EQ(alerts.titles,
              std::vector<std::string>{
                  "Do you want to save the changes made to the document \"Untitled\"?"});

    QTemporaryDir folder;
    // The name is given without an extension; the file check below expects ".qormatch" to be
    // added. Saving also clears the edited state.
    ASSERT_TRUE(app->saveDocumentAs(*document, folder.path() + "/kept"));
    EXPECT_FALSE(app->isEdited(*document));
    EXPECT_TRUE(QFileInfo::exists(folder.path() + "/kept.qormatch"));
    // Edited once more, so that the next close has something to ask about.
    app->action(document, "simulateReading")->trigger();
    alerts.answers = {2};       // Don't Save
    app->window(document)->close();
    EXPECT_TRUE(app->documents().documents().empty());
    // The presenter lives in this test's frame, so the shared pointer is cleared before it goes.
    AlertPresenter::setShared(nullptr);
}

TEST(QtDefaults, SettingsFileRoundTrip)
{
    QTemporaryDir folder;
    // The "qorMatch" folder does not exist yet in the temporary folder, so synchronize has to
    // create it.
    const QString path = folder.path() + "/qorMatch/qorMatch.conf";
    {
        // The inner scope ends this object before the second one opens the path, so the values
        // below come from the file and not from memory.
        QtDefaults defaults(path);
        defaults.setObject("observer", int64_t(10));
        defaults.setObject("mode", std::string("Reflectance Scan"));
        defaults.setObject("maximumDeltaE", 2.5);
        defaults.setObject("dontImproveMinimum", true);
        ASSERT_TRUE(defaults.synchronize());
    }
    QtDefaults again(path);
    EXPECT_EQ(again.integerForKey("observer"), 10);
    EXPECT_EQ(again.stringForKey("mode"), "Reflectance Scan");
    EXPECT_DOUBLE_EQ(again.doubleForKey("maximumDeltaE"), 2.5);
    EXPECT_TRUE(again.boolForKey("dontImproveMinimum"));
    // A key that was not stored gives an empty value, which differs from a stored zero or false.
    EXPECT_FALSE(again.object("scanCount"));
}

TEST(QtMainThreadDispatcher, WorkWaitsForAnOpenAlert)
{
    QtMainThreadDispatcher dispatcher;
    QtAlertPresenter alerts(dispatcher);
    std::vector<std::string> order;
    bool ranDuringAlert = false;
    // These timers fire inside the alert's own event loop, as runModal blocks below. At 50 ms work
    // is posted; 100 ms later the test notes whether it has run and closes the box with result 0.
    QTimer::singleShot(50, [&] {
        dispatcher.post([&] { order.push_back("work"); });
        QTimer::singleShot(100, [&] {
            ranDuringAlert = !order.empty();
            if (QWidget* modal = QApplication::activeModalWidget())
                static_cast<QMessageBox*>(modal)->done(0);
        });
    });
    const int answer = alerts.runModal({AlertStyle::Informational, "Title", "Text", {"Ok", "Add"}});
    order.push_back("alert closed");
    EXPECT_FALSE(ranDuringAlert);
    EXPECT_EQ(answer, 0);
    // The work is still held when runModal returns, and runs once the loop is spun again, hence
    // its place after "alert closed".
    ASSERT_TRUE(waitFor([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"alert closed", "work"}));
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // The environment is registered before the tests run, and GoogleTest takes ownership of it.
    testing::AddGlobalTestEnvironment(new QtTestEnvironment("qormatch_app_tests"));
    return RUN_ALL_TESTS();
}
