// InstrumentMenuSupport.h (qormatch_app tests)
// The program started with a simulated-instrument scenario and driven through its menus, with
// alerts answered as a user pressing Return would: the fixture of the instrument menu tests.

#pragma once

#include "AppController.h"
#include "I1Simulator.h"
#include "Spectro.h"
#include "SpectropadSimulator.h"
#include "qorMatchDocument.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace instrumentMenu {

template <class Condition>
bool waitFor(Condition condition, int milliseconds = 5000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!condition() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

inline void idle(int milliseconds) { waitFor([] { return false; }, milliseconds); }

// Answers every alert with its default button and keeps each one's text and information;
// `onAlert` may act first (unplug an instrument while the alert is up).
class AlertAnswerer
{
public:
    AlertAnswerer()
    {
        QObject::connect(&mTimer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            titles.push_back(box->text().toStdString() + ": " +
                             box->informativeText().toStdString());
            if (onAlert)
                onAlert(titles.back());
            if (QPushButton* button = box->defaultButton())
                button->click();
            else
                box->done(0);
        });
        mTimer.start(20);
    }

    std::string last() const { return titles.empty() ? std::string() : titles.back(); }
    bool saw(const std::string& start) const
    {
        for (const std::string& title : titles)
            if (title.rfind(start, 0) == 0)
                return true;
        return false;
    }

    std::vector<std::string> titles;
    std::function<void(const std::string&)> onAlert;

private:
    QTimer mTimer;
};

class Fixture : public testing::Test
{
protected:
    void TearDown() override
    {
        app.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        I1Simulator::shared().waitForEvents();
        QApplication::processEvents();
        I1Simulator::shared().reset();
        SpectropadSimulator::shared().reset();
        Spectro::setExecutableFolder("");
        for (auto select : {instruments::selectI1Backend, instruments::selectEXactBackend,
                            instruments::selectSpectropadBackend})
            select("none");
    }

    // The program started with the scenario, as `qorMatch --simulate-instruments=FILE`.
    void start(const std::string& scenario)
    {
        const QString path = folder.filePath("scenario.json");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(scenario.c_str());
        file.close();
        Spectro::setExecutableFolder(QORMATCH_APP_DIR);
        QString error;
        app = AppController::start({"--simulate-instruments=" + path}, error);
        ASSERT_TRUE(app) << error.toStdString();
        app->runScenario();
        document = app->documents().currentDocument();
        ASSERT_NE(document, nullptr);
    }

    void trigger(const char* name)
    {
        QAction* action = app->action(document, name);
        ASSERT_NE(action, nullptr) << name;
        ASSERT_TRUE(action->isEnabled()) << name;
        action->trigger();
    }

    // The reference's Lab as stored, back in CIELAB units.
    static std::array<double, 3> lab(const DeltaColor& color)
    {
        return {*color.refL() * 100.0, *color.refA() * 255.0 - 128, *color.refB() * 255.0 - 128};
    }

    QTemporaryDir folder;
    std::unique_ptr<AppController> app;
    qorMatchDocument* document = nullptr;
};

} // namespace instrumentMenu
