// The shell seen from outside: work from other threads while an alert is modal, readings that
// arrive when their document has gone, and hostile scenario files for the program.

#include "AlertPresenter.h"
#include "AppController.h"
#include "I1Simulator.h"
#include "MainThreadDispatcher.h"
#include "qorMatchDocument.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{

// Drives the application shell from a test thread that is also Qt's main thread, so events move
// only while a test calls this pump or while an alert runs its own nested loop. Tests exploit
// that: a simulated button press followed by waitForEvents without pumping leaves its main-thread
// work queued, and a document or the shell can be closed before that work runs. Pumping stops when
// the time is up or, checked after each pass, when the condition holds. The remaining tests feed
// unusable scenario files to AppController::start and to the real program in a child process.
void spin(int ms, const std::function<bool()>& done = {})
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (done && done())
            return;
    }
}

class ProbeApp : public ::testing::Test
{
protected:
    // A failed assertion here makes the test framework skip the test body, so the tests can rely
    // on the scenario file. The local QFile closes as this method ends, which flushes the text
    // before start() passes its path on.
    void SetUp() override
    {
        ASSERT_NE(qApp, nullptr);
        ASSERT_TRUE(mDir.isValid());
        qputenv("XDG_CONFIG_HOME", mDir.path().toUtf8());
        mScenario = mDir.filePath("scenario.json");
        QFile f(mScenario);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"attached\": true}");
    }
    // Uses EXPECT because a fatal ASSERT needs a void function; callers therefore check the
    // returned pointer themselves before using it.
    std::unique_ptr<AppController> start()
    {
        QString error;
        auto app = AppController::start({"--simulate-instruments=" + mScenario}, error);
        EXPECT_NE(app, nullptr) << error.toStdString();
        return app;
    }
    QTemporaryDir mDir;
    QString mScenario;
};

TEST_F(ProbeApp, WorkFromOtherThreadsWaitsForTheModalAlert)
{
    auto app = start();
    ASSERT_NE(app, nullptr);
    std::atomic<bool> alertOpen{false}, ranWhileOpen{false}, ran{false};
    // This timer can fire only once runAlert has entered its nested loop, since nothing pumps
    // events before then. By that time alertOpen is true, so work that ran too early, on either
    // thread, would be caught. The join blocks the main thread, so post must return without
    // waiting for the work.
    QTimer::singleShot(0, [&] {
        std::thread([&] {
            MainThreadDispatcher::shared().post([&] {
                ran = true;
                if (alertOpen)
                    ranWhileOpen = true;
            });
        }).join();
        // Let the nested loop turn a few times before closing the alert.
        QTimer::singleShot(100, [&] {
            if (QWidget* modal = QApplication::activeModalWidget())
                if (auto* box = qobject_cast<QMessageBox*>(modal))
                    box->done(0);
        });
    });
    alertOpen = true;
    runAlert(AlertStyle::Informational, "Probe", "Held work", {"Ok"});
    alertOpen = false;
    EXPECT_FALSE(ranWhileOpen);
    // The held work may arrive only after the alert has closed, so the loop is pumped again until
    // it has run.
    spin(500, [&] { return ran.load(); });
    EXPECT_TRUE(ran);
}

TEST_F(ProbeApp, ReadingAfterItsDocumentClosed)
{
    auto app = start();
    ASSERT_NE(app, nullptr);
    app->runScenario();
    // The instruments outlive a start: plug the device in again so the i1 driver opens it.
    I1Simulator::shared().detach(true);
    I1Simulator::shared().attach(true);
    I1Simulator::shared().waitForEvents();
    spin(300);
    qorMatchDocument& document = app->newDocument();
    I1Simulator::shared().pressButton();
    I1Simulator::shared().waitForEvents();
    // No events are pumped between the press and this close, so main-thread work for the reading
    // meets a document that has already gone.
    app->closeDocument(document);
    spin(300);
    // No document at all: the reading is stored nowhere and nothing breaks.
    for (auto* d : app->documents().documents())
        app->closeDocument(*d);
    I1Simulator::shared().pressButton();
    I1Simulator::shared().waitForEvents();
    spin(300);
    EXPECT_TRUE(app->documents().documents().empty());
    // A new document still receives readings.
    qorMatchDocument& next = app->newDocument();
    I1Simulator::shared().pressButton();
    spin(3000, [&] { return !next.references().empty(); });
    // Exactly one: the two earlier presses must not have been kept back and delivered to this
    // document.
    EXPECT_EQ(next.references().size(), 1u);
    app->terminate();
}

TEST_F(ProbeApp, ReadingInFlightWhenTheShellEnds)
{
    {
        auto app = start();
        ASSERT_NE(app, nullptr);
        app->runScenario();
        I1Simulator::shared().detach(true);
        I1Simulator::shared().attach(true);
        I1Simulator::shared().waitForEvents();
        spin(300);
        app->newDocument();
        // The press is handed to the main thread; the shell goes before it runs.
        I1Simulator::shared().pressButton();
        I1Simulator::shared().waitForEvents();
        app->terminate();
    }
    // The shell was destroyed at the end of the block above; pumping now runs whatever its last
    // press left queued, which must not touch the destroyed object.
    spin(500);
    // And a press after the shell has gone.
    I1Simulator::shared().pressButton();
    I1Simulator::shared().waitForEvents();
    spin(500);
    // A new shell still receives readings.
    auto app = start();
    ASSERT_NE(app, nullptr);
    I1Simulator::shared().detach(true);
    I1Simulator::shared().attach(true);
    I1Simulator::shared().waitForEvents();
    spin(300);
    qorMatchDocument& document = app->newDocument();
    I1Simulator::shared().pressButton();
    spin(3000, [&] { return !document.references().empty(); });
    EXPECT_EQ(document.references().size(), 1u);
    app->terminate();
}

TEST_F(ProbeApp, HostileScenarioFilesAreRefused)
{
    // The first two are not complete JSON; the third parses, but its delay is far beyond any
    // usable time and must be refused by value.
    const char* files[] = {"", "{", "{\"events\": [{\"delay\": 1e300}]}"};
    for (const char* text : files)
    {
        QFile f(mScenario);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        QString error;
        auto app = AppController::start({"--simulate-instruments=" + mScenario}, error);
        EXPECT_EQ(app, nullptr) << text;
        EXPECT_FALSE(error.isEmpty()) << text;
    }
    QString error;
    auto app = AppController::start(
        {"--simulate-instruments=" + mDir.filePath("missing.json")}, error);
    EXPECT_EQ(app, nullptr);
    EXPECT_FALSE(error.isEmpty());
}

#ifdef QORMATCH_PROGRAM
TEST_F(ProbeApp, ProgramRefusesHostileScenarioCleanly)
{
    const char* files[] = {"{", "[1, 2", "{\"events\": [{\"delay\": 0, \"code\": 1e12}]}"};
    for (const char* text : files)
    {
        QFile f(mScenario);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child gets the temporary folder as home and configuration folder, and the offscreen
        // platform, so it needs no display and leaves the user's settings alone.
        env.insert("HOME", mDir.path());
        env.insert("XDG_CONFIG_HOME", mDir.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.start(QORMATCH_PROGRAM, {"--simulate-instruments=" + mScenario});
        ASSERT_TRUE(p.waitForStarted());
        // A program that accepted the file would keep running. After 8 seconds it is asked to end
        // and, failing that, killed; death by a signal then fails the NormalExit check below.
        if (!p.waitForFinished(8000))
        {
            p.terminate();
            p.waitForFinished(8000);
            if (p.state() != QProcess::NotRunning)
                p.kill(), p.waitForFinished();
        }
        const QString err = QString::fromUtf8(p.readAllStandardError());
        // In a build with sanitizers, a memory error report names its sanitizer and an undefined
        // behaviour report says "runtime error", so both words are looked for.
        EXPECT_FALSE(err.contains("Sanitizer")) << text << "\n" << err.toStdString();
        EXPECT_FALSE(err.contains("runtime error")) << text << "\n" << err.toStdString();
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << text;
        EXPECT_NE(p.exitCode(), 0) << text;
    }
}
#endif

} // namespace
