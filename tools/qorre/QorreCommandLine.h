// QorreCommandLine.h (qorre)
// The command line of qorre: its commands, the application's two forms, and their checks.

#pragma once

#include <stdexcept>
#include <string>
#include <vector>

enum class QorreCommand
{
    kHelp,
    kVersion,
    kRender,
    kRect,
    kInfo,
    kExport
};

struct QorreOptions
{
    QorreCommand command = QorreCommand::kHelp;
    std::string job;                    // a path, an .xjb archive, or "-" for standard input
    std::string target;                 // -o, -out or -exportjob
    std::string image;                  // info --image
    std::string name;                   // export --name
    std::string profileList;            // -profilelist
    std::vector<std::string> tickets;   // at most two, the second merged over the first
    int page = -1;                      // -1: every page (render) or the job (info)
    bool hasRect = false;
    int rect[4] = {0, 0, 0, 0};         // left, top, right, bottom
    unsigned long flags = 0;            // render: the page writer's flags
    bool xjb = false;
    int previews = 0;                   // 0 or the preview side: 128, 256, 512, 1024
    bool info = false;
    bool dontOverwrite = false;
    bool applicationForm = false;       // JOB -mem M -cpu N -out FILE | -exportjob FILE
    int cacheMiB = 0;                   // 0: the library's default
    int threads = 0;                    // 0: the library's default
    bool quiet = false;
};

// A command line that cannot be run; the program answers it with the usage text and status 2.
class QorreUsageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Reads argv[1..argc-1]. Throws QorreUsageError.
QorreOptions parseCommandLine(int argc, const char* const* argv);

// The summary that --help prints and a usage error follows.
const char* usageText();
