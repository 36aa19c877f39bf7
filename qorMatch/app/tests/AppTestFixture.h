// AppTestFixture.h (qormatch_app tests)
// The program started in process with simulated instruments for each test, and stopped with
// its instruments back at rest: the fixture the shell's tests share.

#pragma once

#include "AppController.h"
#include "I1Simulator.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

class AppTestFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        QString error;
        app = AppController::start({"--simulate-instruments"}, error);
        ASSERT_TRUE(app) << error.toStdString();
    }
    void TearDown() override
    {
        app.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        I1Simulator::shared().waitForEvents();
        QApplication::processEvents();
        I1Simulator::shared().reset();
        instruments::selectI1Backend("none");
    }

    std::unique_ptr<AppController> app;
};
