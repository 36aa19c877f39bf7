// main.cpp (qorre)
// The command-line renderer: parses the command line and runs it; the result is the exit status.

#include "QorreCommandLine.h"
#include "QorreInterrupt.h"
#include "QorreRunner.h"

#include "qorRipEngine.h"

#include <cstdio>

int main(int argc, char** argv)
{
    QorreOptions options;
    try {
        options = parseCommandLine(argc, argv);
    } catch (const QorreUsageError& e) {
        std::fprintf(stderr, "qorre: %s\n%s", e.what(), usageText());
        return kQorreUsage;
    }
    if (options.command == QorreCommand::kHelp) {
        std::fputs(usageText(), stdout);
        return kQorreDone;
    }
    if (options.command == QorreCommand::kVersion) {
        std::printf("qorre %s\n", qorRE_VersionLibrary());
        return kQorreDone;
    }
    // From here SIGINT, SIGTERM and SIGHUP abort the job instead of ending the process.
    QorreInterrupt interrupt;
    QorreRunner runner(options, interrupt);
    return runner.Run();
}
