// QtRipProcess.cpp (qormatch_app)

#include "QtRipProcess.h"

#include <QProcess>
#include <QStringList>

// Runs a program to its end, blocking the calling thread, and returns its exit state with both
// outputs. If the program cannot start, started is not set and the error text takes the place of
// its error output.
RipProcessResult QtRipProcess::run(const std::string& program,
                                   const std::vector<std::string>& arguments)
{
    QStringList args;
    for (const std::string& argument : arguments)
        args << QString::fromStdString(argument);
    QProcess process;
    process.start(QString::fromStdString(program), args);
    RipProcessResult result;
    if (!process.waitForStarted(-1)) {
        result.standardError = process.errorString().toStdString();
        return result;
    }
    result.started = true;
    process.waitForFinished(-1);
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    // The exit code has meaning only when crashed is false.
    result.exitStatus = process.exitCode();
    const QByteArray errors = process.readAllStandardError();
    const QByteArray output = process.readAllStandardOutput();
    // Passing the size keeps zero bytes inside the output, where a plain C string would end.
    result.standardError.assign(errors.constData(), size_t(errors.size()));
    result.standardOutput.assign(output.constData(), size_t(output.size()));
    return result;
}
