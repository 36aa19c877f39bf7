// QorreRunner.h (qorre)
// Runs one parsed command line against the engine library and gives the exit status.

#pragma once

#include "QorreCommandLine.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

class CRipEngineData;
class QorreInterrupt;
class QorreProgress;

enum QorreStatus
{
    kQorreDone = 0,
    kQorreFailed = 1,
    kQorreUsage = 2,
    kQorreNoLibrary = 3,
    kQorreHungUp = 129,
    kQorreInterrupted = 130
};

// Writes `text` to `out` and flushes it: false after a write error, which is told on standard
// error as cat tells it. A reader that closed the pipe ends the process quietly, by SIGPIPE, as
// it ends cat.
bool qorreWrite(FILE* out, const std::string& text);

class QorreRunner
{
public:
    // The data lines (information, the rectangle's sizes) go to data; nothing else does.
    QorreRunner(const QorreOptions& options, QorreInterrupt& interrupt, FILE* data);
    ~QorreRunner();

    // Starts the library, runs the command, closes everything: the exit status.
    int Run();

    // The handle's error callback: "qorre: <code> <text>" on standard error.
    static int OnError(int code, const char* text, void* user);

private:
    int _runCommand();
    int _render();
    int _rect();
    int _info();
    int _imageInfo();
    int _export();

    bool _openJob();
    bool _preprocess();
    void _explainNoJob(const std::vector<std::string>& tickets);
    int _fail(const std::string& text);
    int _finishFailed(int status);
    std::string _plainTarget() const;
    int _bitsPerComponent();

    const QorreOptions& options;
    QorreInterrupt& interrupt;
    FILE* data;                 // qorre's standard output
    CRipEngineData* handle = nullptr;
    QorreProgress* progress = nullptr;
    std::string jobText;        // the job read from standard input
    std::mutex reportLock;
    int reports = 0;            // error reports printed
};
