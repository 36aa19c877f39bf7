// main.cpp (qorMatch)
// The program: the application object, the C numeric locale, the shell, and the terminate
// signal taken through the normal quit path.

#include "AppController.h"
#include "LinkForwarder.h"     // ma6

#include <QApplication>
#include <QSocketNotifier>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int _gSignalPipe[2] = {-1, -1};

void onTerminate(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(_gSignalPipe[0], &byte, 1);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    application.setApplicationName("qorMatch");
    std::setlocale(LC_NUMERIC, "C");

    // ma6: a second start hands its links to the running instance and ends
    if (LinkForwarder::forward(application.arguments().mid(1)))
        return 0;

    // ma6: links that arrive while the start-up still runs wait for it
    std::unique_ptr<AppController> app;
    QStringList waitingLinks;
    LinkForwarder links([&app, &waitingLinks](const QString& link) {
        if (app)
            app->delegate().handleAppleEvent(link.toStdString());
        else
            waitingLinks << link;
    });
    // end ma6

    QString error;
    app = AppController::start(application.arguments().mid(1), error);
    if (!app) {
        std::fprintf(stderr, "qorMatch: %s\n", error.toLocal8Bit().constData());
        return 2;
    }
    for (const QString& link : waitingLinks)       // ma6
        app->delegate().handleAppleEvent(link.toStdString());

    // The signal handler only writes a byte; the quit runs on the main thread.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, _gSignalPipe) == 0) {
        auto* notifier = new QSocketNotifier(_gSignalPipe[1], QSocketNotifier::Read, &application);
        QObject::connect(notifier, &QSocketNotifier::activated, &application, [] {
            char byte;
            [[maybe_unused]] const ssize_t got = read(_gSignalPipe[1], &byte, 1);
            // No window is asked: a signal gives no one to answer.
            QCoreApplication::exit(0);
        });
        struct sigaction action = {};
        action.sa_handler = onTerminate;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
    }
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [&app] { app->terminate(); });

    app->runScenario();
    const int status = application.exec();
    app.reset();
    return status;
}
