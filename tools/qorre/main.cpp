// main.cpp (qorre)
// The command-line renderer: parses the command line and runs it; the result is the exit status.

#include "QorreCommandLine.h"
#include "QorreInterrupt.h"
#include "QorreRunner.h"

#include "qorRipEngine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace
{

// Standard output carries qorre's data lines only: it is kept on a descriptor of its own and
// descriptor 1 leads to standard error, where whatever the libraries print then goes.
FILE* dataOutput()
{
    // Lines from the libraries keep their place among qorre's own on standard error.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    const int kept = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    FILE* data = kept >= 0 ? fdopen(kept, "w") : nullptr;
    if (!data) {
        if (kept >= 0)
            close(kept);
        return stdout;
    }
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::fclose(data);
        return stdout;
    }
    return data;
}

} // namespace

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
    QorreRunner runner(options, interrupt, dataOutput());
    return runner.Run();
}
