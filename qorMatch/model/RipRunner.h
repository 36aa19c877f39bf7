// RipRunner.h (qormatch_model)
// Runs the RIP command-line program on a chart job and waits for it. The program is started
// without a shell through a process runner that the desktop shell provides; its result decides
// whether the job file is deleted (success) or kept and the user told why (failure).

#pragma once

#include <string>
#include <vector>

struct RipProcessResult
{
    bool started = false;   // false: the program could not be started
    bool crashed = false;   // ended by a signal
    int exitStatus = -1;
    std::string standardError;
    std::string standardOutput;
};

class RipProcess
{
public:
    virtual ~RipProcess() = default;
    // Starts the program with exactly these arguments and waits until it has exited, draining
    // both output pipes meanwhile.
    virtual RipProcessResult run(const std::string& program,
                                 const std::vector<std::string>& arguments) = 0;
};

class RipRunner
{
public:
    static constexpr const char* kProgramName = "qorRipEngineCGI";

    // The runner used by performJob; null removes it (every run then fails to start).
    static void setProcess(RipProcess* process);
    // The folder of the program; by default the folder of the running executable.
    static void setProgramFolder(const std::string& folder);
    static std::string programPath();

    // The arguments of the two forms: the output image, or (packed) the packed job.
    static std::vector<std::string> arguments(const std::string& jobPath,
                                              const std::string& outputPath, bool packed);
    // True exactly when the program ended with status 0; the job file is then deleted.
    static bool performJob(const std::string& jobPath, const std::string& outputPath,
                           bool packed);
};

// "path/name.ext" with its extension replaced (or added) by the given one.
std::string pathWithExtension(const std::string& path, const std::string& extension);
std::string pathWithoutExtension(const std::string& path);
