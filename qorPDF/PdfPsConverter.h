// PdfPsConverter.h (qorPDF)
// PostScript and EPS turned into PDF by the helper program beside the library, each run in a
// private folder with an environment and resource limits of its own, and stopped past its time
// limit; results and failures cached per file version.

#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qorpdf {

// What one conversion may use: seconds of time, MiB of address space, MiB written in all.
struct PdfPsLimits
{
    int seconds = 300;
    int64_t memory = 2048;
    int64_t file = 4096;
};

class PdfPsConverter
{
public:
    // The path of a PDF made from the PostScript file, drawn from box (x1 y1 x2 y2) when one
    // is given; empty on failure, with a message naming the file and, in why, the reason
    // without the file's name (the interpreter's error when it gave one). The same path, size
    // and modification time give the same PDF, or the same failure without running again. A
    // run past its time or file limit is stopped; one past its memory limit fails; such a run
    // keeps nothing. A source that fails after some pages keeps those pages, with a warning,
    // and lost says what lost the pages after them (the interpreter's error when it gave one).
    static std::string Convert(const std::string& path, const double* box,
                               const PdfPsLimits& limits, std::string* why = nullptr,
                               std::string* lost = nullptr);

    // The helper program to run; by default "qorPDFps" beside the module holding this code,
    // else beside the main program.
    static void SetHelper(const std::string& path);
    // With true, stops every conversion running now and fails every one asked for until as
    // many calls with false follow; such failures are not remembered.
    static void HoldCancel(bool hold);
    // Helper runs started since the process started.
    static long RunCount();

    // The file inside each of our folders that the conversion using the folder holds locked.
    static constexpr const char* kLockName = "lock";

    // The helper's exit codes.
    static const int kHelperDone = 0;
    static const int kHelperFailed = 1;
    static const int kHelperUsage = 2;
    static const int kHelperOutOfMemory = 3;
    static const int kHelperLimits = 4;
    // The source failed after the pages the PDF holds.
    static const int kHelperPartial = 5;
    // The PDF could not be written whole.
    static const int kHelperUnwritten = 6;


    // The bytes a process has handed to the system to write, from its "io" file under /proc
    // ("/proc/self/io" or "/proc/<id>/io"), or -1.
    static long long WrittenBytes(const char* ioFile)
    {
        const int fd = open(ioFile, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        char text[512];
        const ssize_t n = read(fd, text, sizeof text - 1);
        close(fd);
        if (n <= 0)
            return -1;
        text[n] = '\0';
        const char* at = std::strstr(text, "wchar:");
        return at ? std::strtoll(at + 6, nullptr, 10) : -1;
    }

    // The "-sOutputFile=" argument for a path: "%" doubled.
    static std::string OutputArgument(const std::string& path)
    {
        std::string arg = "-sOutputFile=";
        for (char c : path) {
            arg += c;
            if (c == '%')
                arg += '%';
        }
        return arg;
    }
};

}  // namespace qorpdf
