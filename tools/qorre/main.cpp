// main.cpp (qorre)
// The command-line renderer: parses the command line and runs it; the result is the exit status.

#include "QorreCommandLine.h"
#include "QorreInterrupt.h"
#include "QorreRunner.h"

#include "qorRipEngine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

namespace
{

// Standard input, output and error that the run was started without lead to /dev/null, so that
// no file or pipe opened later takes their numbers.
void openClosedStandardStreams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}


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
    openClosedStandardStreams();
    // A write past the file size limit (ulimit -f) fails with EFBIG and is reported as the
    // target's write error; the signal would end the run with a cut file and no word.
    std::signal(SIGXFSZ, SIG_IGN);
    QorreOptions options;
    try {
        options = parseCommandLine(argc, argv);
    } catch (const QorreUsageError& e) {
        std::fprintf(stderr, "qorre: %s\n%s", e.what(), usageText());
        return kQorreUsage;
    }
    if (options.command == QorreCommand::kHelp) {
        return qorreWrite(stdout, usageText()) ? kQorreDone : kQorreFailed;
    }
    if (options.command == QorreCommand::kVersion) {
        return qorreWrite(stdout, std::string("qorre ") + qorRE_VersionLibrary() + "\n") ? kQorreDone : kQorreFailed;
    }
    // From here SIGINT, SIGTERM and SIGHUP abort the job instead of ending the process.
    QorreInterrupt interrupt;
    FILE* data = dataOutput();
    int status = kQorreDone;
    {
        QorreRunner runner(options, interrupt, data);
        status = runner.Run();
    }
    if (status == kQorreDone && !qorreWrite(data, ""))
        status = kQorreFailed;
    return status;
}
