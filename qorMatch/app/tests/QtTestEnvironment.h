// QtTestEnvironment.h (qormatch_app tests)
// The application a GUI test program runs in: HOME, the settings and the runtime folder in a
// temporary folder, then one QApplication for every test.

#pragma once

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <string>

class QtTestEnvironment : public testing::Environment
{
public:
    // program names the application. Without a platform in the environment, offscreen picks
    // the offscreen one (otherwise Qt's default). cNumbers sets LC_NUMERIC back to "C" after
    // the application has taken the user's locale.
    struct Options
    {
        bool offscreen = true;
        bool cNumbers = true;
    };

    explicit QtTestEnvironment(const char* program) : name(program) {}
    QtTestEnvironment(const char* program, Options options) : name(program), options(options) {}

    void SetUp() override
    {
        home = std::make_unique<QTemporaryDir>();
        qputenv("HOME", home->path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (home->path() + "/config").toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", home->path().toLocal8Bit());
        if (options.offscreen && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        argv[0] = &name[0];
        application = std::make_unique<QApplication>(argc, argv);
        if (options.cNumbers)
            std::setlocale(LC_NUMERIC, "C");
    }

    void TearDown() override
    {
        application.reset();
        home.reset();
    }

    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<QApplication> application;

private:
    std::string name;
    Options options;
    // QApplication keeps both for its whole life.
    int argc = 1;
    char* argv[2] = {nullptr, nullptr};
};
