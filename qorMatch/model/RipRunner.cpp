// RipRunner.cpp (qormatch_model)

#include "RipRunner.h"

#include "AlertPresenter.h"
#include "Defaults.h"
#include "Logger.h"

#include <cstdio>
#include <unistd.h>

namespace
{
// Builds the command line of an external RIP program, has the installed runner execute it and
// turns the result into a deleted job file or into log entries and an alert. performJob drives the
// sequence: programPath and arguments give the call, gProcess runs it and alertFailure words the
// failure. Runner and folder are process-wide and have no lock. The runner has to be set before
// the first job, or that job counts as not started.
RipProcess* gProcess = nullptr;
std::string gProgramFolder;

std::string executableFolder()
{
    char buffer[4096];
    // readlink writes no terminating zero, so the path is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return ".";
    std::string path(buffer, size_t(length));
    return path.substr(0, path.find_last_of('/'));
}

// Invalid UTF-8 sequences become U+FFFD, so that the log and the alert get valid text.
std::string validUTF8(const std::string& bytes)
{
    std::string out;
    size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        // The lead byte gives the sequence length: 0xE2 >> 4 is 14, hence 3 bytes. A stray
        // continuation byte such as 0x80 matches no case and gets 0, which means invalid.
        size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool valid = length > 0 && i + length <= bytes.size();
        for (size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        if (valid && length > 1) {
            // Strips the length bits from the lead byte. E2 82 AC starts as 0xE2 & 0x0F = 2 and
            // ends as 0x20AC.
            uint32_t cp = c & (0xFF >> (length + 1));
            for (size_t k = 1; k < length; ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
            // Smallest code point allowed per length, which refuses overlong forms: C0 80 decodes
            // to 0, below 0x80. Surrogates are refused as well.
            const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            valid = cp >= least[length] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (valid) {
            out.append(bytes, i, length);
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            // Skips a single byte, so a valid character right after a broken sequence is kept.
            ++i;
        }
    }
    return out;
}

std::string firstLines(const std::string& text, size_t count)
{
    size_t end = 0;
    for (size_t n = 0; n < count && end != std::string::npos; ++n) {
        end = text.find('\n', end);
        if (end != std::string::npos)
            ++end;
    }
    return end == std::string::npos ? text : text.substr(0, end);
}

void alertFailure(const RipProcessResult& result, const std::string& program)
{
    std::string what;
    if (!result.started)
        what = "The RIP program " + program + " could not be started.";
    else if (result.crashed)
        what = "The RIP program ended abnormally (status " + std::to_string(result.exitStatus) +
               ").";
    else
        what = "The RIP program ended with status " + std::to_string(result.exitStatus) + ".";
    const std::string errors = firstLines(validUTF8(result.standardError), 20);
    if (!errors.empty())
        what += "\n\n" + errors;
    runAlert(AlertStyle::Warning, "Printing Failed", what, {"Ok"});
}
} // namespace

std::string pathWithoutExtension(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot inside a folder name, or one that starts the file name, is no extension: "/x.y/name"
    // and "/x/.conf" come back unchanged.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1))
        return path;
    return path.substr(0, dot);
}

std::string pathWithExtension(const std::string& path, const std::string& extension)
{
    return pathWithoutExtension(path) + "." + extension;
}

void RipRunner::setProcess(RipProcess* process) { gProcess = process; }
void RipRunner::setProgramFolder(const std::string& folder) { gProgramFolder = folder; }

std::string RipRunner::programPath()
{
    return (gProgramFolder.empty() ? executableFolder() : gProgramFolder) + "/" + kProgramName;
}

std::vector<std::string> RipRunner::arguments(const std::string& jobPath,
                                              const std::string& outputPath, bool packed)
{
    std::vector<std::string> args{jobPath, "-mem", "2048", "-cpu", "1"};
    if (!packed) {
        args.insert(args.end(), {"-out", outputPath});
        return args;
    }
    std::string working = Defaults::standard().stringForKey("workingPath");
    // "/data//" becomes "/data" before the join; a lone "/" stays.
    while (working.size() > 1 && working.back() == '/')
        working.pop_back();
    args.insert(args.end(), {"-dontoverwrite", "-profilelist",
                             working + "/Profiles/currentProfilesList.xml", "-exportjob",
                             pathWithExtension(outputPath, "xjb")});
    return args;
}

bool RipRunner::performJob(const std::string& jobPath, const std::string& outputPath,
                           bool packed)
{
    const std::string program = programPath();
    const std::vector<std::string> args = arguments(jobPath, outputPath, packed);
    std::string joined;
    // The joined text is for the log; the runner gets the separate arguments, so spaces in paths
    // do no harm.
    for (const std::string& arg : args)
        joined += (joined.empty() ? "" : " ") + arg;
    Logger::shared().log(std::string(kProgramName) + " " + joined);

    // Without a runner the default result stands, with started false, and the failure path below
    // is taken.
    RipProcessResult result;
    if (gProcess)
        result = gProcess->run(program, args);
    if (result.started && !result.crashed && result.exitStatus == 0) {
        std::remove(jobPath.c_str());
        return true;
    }
    Logger::shared().log("ERR: " + validUTF8(result.standardError));
    Logger::shared().log(validUTF8(result.standardOutput));
    alertFailure(result, program);
    return false;
}
