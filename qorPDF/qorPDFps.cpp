// qorPDFps.cpp (qorPDF)
// The PostScript helper: turns one PostScript or EPS file into PDF with Ghostscript, in a
// process of its own that the library can stop. The library starts it in a private folder that
// is also its temporary folder, with an environment of its own:
//
//     qorPDFps <parent pid> <memory MiB> <file MiB> <input> <output> [llx lly urx ury]
//
// The process's address space and the size of any file it writes are bounded by the two
// limits. With a box, the page is the box and the drawing is moved so that the box's lower-left
// corner is the page's origin, on every page. Pages are never turned by the direction of their
// text. Exit codes are those of PdfPsConverter.h.

#include "PdfPsConverter.h"

#include <ghostscript/iapi.h>
#include <ghostscript/ierrors.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

using qorpdf::PdfPsConverter;

// Set when the interpreter reported that it ran out of memory.
bool outOfMemory_g = false;

// Output is read only for the interpreter's memory errors (its error reports go to either
// stream); a name cut between two writes is seen through the tail kept from the last one.
int GSDLLCALL watchOutput(void*, const char* text, int len)
{
    static std::string tail;
    if (len > 0) {
        tail.append(text, size_t(len));
        if (tail.find("VMerror") != std::string::npos)
            outOfMemory_g = true;
        if (tail.size() > 16)
            tail.erase(0, tail.size() - 16);
    }
    return len;
}

int GSDLLCALL noInput(void*, char*, int)
{
    return 0;
}

bool parseNumber(const char* text, double& out)
{
    char* end = nullptr;
    errno = 0;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && errno == 0 && std::isfinite(out);
}

bool parseMebibytes(const char* text, rlim_t& out)
{
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || v <= 0 || v > (LLONG_MAX >> 20))
        return false;
    out = rlim_t(v) << 20;
    return true;
}

// Limits of the process itself, set before any PostScript runs. A file past its limit ends the
// process by SIGXFSZ, which the caller reads as that limit; no core file is written.
// Limits lower than asked for, set by whoever started the host, stay.
bool lowerLimit(int resource, rlim_t value)
{
    rlimit current;
    if (getrlimit(resource, &current) != 0)
        return false;
    if (current.rlim_max != RLIM_INFINITY && current.rlim_max < value)
        value = current.rlim_max;
    const rlimit lowered = {value, value};
    return setrlimit(resource, &lowered) == 0;
}

bool limitResources(rlim_t memory, rlim_t file)
{
    if (!lowerLimit(RLIMIT_AS, memory) || !lowerLimit(RLIMIT_FSIZE, file) ||
        !lowerLimit(RLIMIT_CORE, 0))
        return false;
    signal(SIGXFSZ, SIG_DFL);
    return true;
}

// Whether the process came near its address-space limit: a source that catches the
// interpreter's memory errors still fails, without a report.
bool nearMemoryLimit(rlim_t memory)
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return false;
    char line[256];
    unsigned long long peakKiB = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmPeak: %llu kB", &peakKiB) == 1)
            break;
    std::fclose(status);
    return peakKiB >= (memory >> 10) / 4 * 3;
}

std::string number(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", v);
    return text;
}

// Page size from the box, and every page moved by the box's corner before it is drawn.
void addBox(std::vector<std::string>& args, const double box[4])
{
    const double w = box[2] - box[0], h = box[3] - box[1];
    args.push_back("-dFIXEDMEDIA");
    args.push_back("-dDEVICEWIDTHPOINTS=" + number(w));
    args.push_back("-dDEVICEHEIGHTPOINTS=" + number(h));
    args.push_back("-c");
    args.push_back("<< /BeginPage { pop " + number(-box[0]) + " " + number(-box[1]) +
                   " translate } >> setpagedevice");
}

// The PDF is written under another name and gets its own name only when the conversion
// succeeded: a parent that cannot see the exit status can trust the name.
int convert(const std::string& input, const std::string& output, const double* box,
            rlim_t memory)
{
    const std::string partial = output + ".part";
    std::vector<std::string> args = {
        "qorPDFps", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dNOEPS", "-sDEVICE=pdfwrite",
        // The page is what the file's page device and box say, whatever way its text runs.
        "-dAutoRotatePages=/None",
        "-sColorConversionStrategy=LeaveColorUnchanged",
        "-dDownsampleColorImages=false", "-dDownsampleGrayImages=false",
        "-dDownsampleMonoImages=false", "-dAutoFilterColorImages=false",
        "-dAutoFilterGrayImages=false", "-dColorImageFilter=/FlateEncode",
        "-dGrayImageFilter=/FlateEncode", PdfPsConverter::OutputArgument(partial),
    };
    // Without a box the page is A4, as the box queries answer.
    if (box)
        addBox(args, box);
    else
        args.push_back("-sPAPERSIZE=a4");
    args.push_back("-f");
    args.push_back(input);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);

    void* instance = nullptr;
    if (gsapi_new_instance(&instance, nullptr) < 0)
        return PdfPsConverter::kHelperFailed;
    gsapi_set_stdio(instance, noInput, watchOutput, watchOutput);
    gsapi_set_arg_encoding(instance, GS_ARG_ENCODING_UTF8);
    int code = gsapi_init_with_args(instance, int(argv.size()), argv.data());
    const int exitCode = gsapi_exit(instance);
    if (code == gs_error_Quit)
        code = 0;
    if (code == gs_error_VMerror)
        outOfMemory_g = true;
    gsapi_delete_instance(instance);
    if (code != 0 || exitCode != 0 || std::rename(partial.c_str(), output.c_str()) != 0)
        return outOfMemory_g || nearMemoryLimit(memory) ? PdfPsConverter::kHelperOutOfMemory
                                                        : PdfPsConverter::kHelperFailed;
    return PdfPsConverter::kHelperDone;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 6 && argc != 10)
        return PdfPsConverter::kHelperUsage;
    // Ends with the thread that started it; a parent already gone leaves nobody to wait.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (std::to_string(getppid()) != argv[1])
        return PdfPsConverter::kHelperUsage;
    rlim_t memory = 0, file = 0;
    if (!parseMebibytes(argv[2], memory) || !parseMebibytes(argv[3], file))
        return PdfPsConverter::kHelperUsage;
    double box[4];
    if (argc == 10)
        for (int i = 0; i < 4; ++i)
            if (!parseNumber(argv[6 + i], box[i]))
                return PdfPsConverter::kHelperUsage;
    if (!limitResources(memory, file))
        return PdfPsConverter::kHelperLimits;
    try {
        return convert(argv[4], argv[5], argc == 10 ? box : nullptr, memory);
    }
    catch (const std::bad_alloc&) {
        return PdfPsConverter::kHelperOutOfMemory;
    }
}
