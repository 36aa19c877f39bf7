// qorPDFps.cpp (qorPDF)
// The PostScript helper: turns one PostScript or EPS file into PDF with Ghostscript, in a
// process of its own that the library can stop. The library starts it in a private folder that
// is also its temporary folder, with an environment of its own:
//
//     qorPDFps <parent pid> <memory MiB> <file MiB> <input> <output> [llx lly urx ury]
//
// The process's address space is bounded by the memory limit, any one file it writes by the
// file limit, and the sum of its writes by the same limit, counted by the process itself and by
// the library. With a box, the page is the box and the drawing is moved so that the box's
// lower-left corner is the page's origin, on every page. Pages are never turned by the
// direction of their text. Exit codes are those of PdfPsConverter.h. When descriptor 3 is a
// pipe, a failed run writes the interpreter's reason there ("/undefined in foo").

#include "PdfPsConverter.h"

#include <ghostscript/iapi.h>
#include <ghostscript/ierrors.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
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

// Set when an allocation was refused: the only sign that the memory limit stopped the run. What
// the source prints or which error it raises tells nothing, the source choosing both.
volatile bool allocationRefused_g = false;

// The interpreter's messages go nowhere. Of its standard output, only the line its error
// handler begins a report with ("Error: /undefined in foo") is kept, the last one seen, cut
// to printable ASCII. The report may start anywhere in a line: a source that printed text
// without a newline (or control bytes) before its error leaves that text in front of it. A
// source chooses what it prints: a report is kept only when it names one of the language's
// errors, so that it says no more than a real error of the source could.
const size_t kLineLimit = 160;
const char kReport[] = "Error: /";
const size_t kReportLength = sizeof kReport - 1;
// The report being read since its start was seen on this line; empty while there is none.
std::string line_g;
// How many bytes of kReport the output ends with ("E" occurs in it only first).
size_t matched_g = 0;
std::string errorLine_g;

const char* const kErrorNames[] = {
    "configurationerror", "dictfull", "dictstackoverflow", "dictstackunderflow",
    "execstackoverflow", "interrupt", "invalidaccess", "invalidcontext", "invalidexit",
    "invalidfileaccess", "invalidfont", "invalidid", "invalidrestore", "ioerror", "limitcheck",
    "nocurrentpoint", "rangecheck", "stackoverflow", "stackunderflow", "syntaxerror", "timeout",
    "typecheck", "undefined", "undefinedfilename", "undefinedresource", "undefinedresult",
    "unknownerror", "unmatchedmark", "unregistered", "VMerror",
};

bool knownError(const std::string& name)
{
    for (const char* known : kErrorNames)
        if (name == known)
            return true;
    return false;
}

void keepReport(const std::string& report)
{
    if (report.compare(0, kReportLength, kReport) != 0)
        return;
    const size_t end = report.find(" in ", kReportLength);
    if (end != std::string::npos && knownError(report.substr(kReportLength, end - kReportLength)))
        errorLine_g = report.substr(kReportLength - 1);
}

// An error outside the error handler's reach (the page device refusing the page size before
// the source runs) is told on a line of its own, "Unrecoverable error: limitcheck in foo": kept
// in the same form as a report, and given only where no report was.
const char kUnrecoverable[] = "Unrecoverable error: ";
std::string wholeLine_g;
std::string unrecoverable_g;

void keepUnrecoverable()
{
    const size_t at = wholeLine_g.rfind(kUnrecoverable);
    if (at == std::string::npos)
        return;
    const std::string report = wholeLine_g.substr(at + sizeof kUnrecoverable - 1);
    const size_t end = report.find(" in ");
    if (end != std::string::npos && knownError(report.substr(0, end)))
        unrecoverable_g = "/" + report;
}

void keepLine()
{
    keepReport(line_g);
    line_g.clear();
    matched_g = 0;
    keepUnrecoverable();
    wholeLine_g.clear();
}

int GSDLLCALL keepErrorLine(void*, const char* text, int len)
{
    for (int i = 0; i < len; ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\r') {
            keepLine();
            continue;
        }
        if (wholeLine_g.size() < kLineLimit)
            wholeLine_g += c >= ' ' && c <= '~' ? c : '?';
        if (!line_g.empty() && line_g.size() < kLineLimit)
            line_g += c >= ' ' && c <= '~' ? c : '?';
        matched_g = c == kReport[matched_g] ? matched_g + 1 : c == kReport[0] ? 1 : 0;
        if (matched_g == kReportLength) {
            // Another report starts: the one before ends where this one begins.
            if (line_g.size() >= kReportLength &&
                line_g.compare(line_g.size() - kReportLength, kReportLength, kReport) == 0)
                line_g.resize(line_g.size() - kReportLength);
            keepReport(line_g);
            line_g = kReport;
            matched_g = 0;
        }
    }
    return len;
}

// Descriptor 3, when the library gave the helper a pipe there, takes the interpreter's reason
// for a failure: one line, written once before the helper ends.
const int kReasonDescriptor = 3;

void tellReason()
{
    keepLine();
    if (errorLine_g.empty())
        errorLine_g = unrecoverable_g;
    struct stat st;
    if (errorLine_g.empty() || fstat(kReasonDescriptor, &st) != 0 || !S_ISFIFO(st.st_mode))
        return;
    const std::string text = errorLine_g + "\n";
    while (write(kReasonDescriptor, text.data(), text.size()) < 0 && errno == EINTR) {
    }
}

// The interpreter's other stream (its closing "Unrecoverable error" line) goes nowhere.
int GSDLLCALL dropOutput(void*, const char*, int len)
{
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

// Bytes this process has handed to the system to write, or -1. /proc/self names this process
// in any process id space, where the library's /proc/<id> may name another one.
long long ownWrites()
{
    return qorpdf::PdfPsConverter::WrittenBytes("/proc/self/io");
}

// The file limit bounds what the process writes in all, counted here as well as by the library:
// past it the process ends as a file past its own limit does.
void* watchWrites(void* limit)
{
    const long long bound = *static_cast<const long long*>(limit);
    const timespec pause = {0, 2 * 1000 * 1000};
    for (long long written; (written = ownWrites()) >= 0; nanosleep(&pause, nullptr))
        if (written > bound)
            raise(SIGXFSZ);
    return nullptr;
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

// pdfwrite ends its file with "startxref", the offset of its cross-reference table and "%%EOF".
// Writes refused on the way (a full temporary folder) leave a file without that end, or one
// whose table is not where the end says, while the interpreter still answers success.
bool completePdf(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    char bytes[64];
    if (std::fseek(file, -long(sizeof bytes), SEEK_END) != 0)
        std::rewind(file);
    const std::string tail(bytes, std::fread(bytes, 1, sizeof bytes, file));
    const size_t at = tail.rfind("startxref");
    char* end = nullptr;
    const long long offset =
        at == std::string::npos ? -1 : std::strtoll(tail.c_str() + at + 9, &end, 10);
    bool complete = false;
    if (offset >= 0 && end && std::strncmp(end + std::strspn(end, "\r\n"), "%%EOF", 5) == 0 &&
        std::fseek(file, long(offset), SEEK_SET) == 0) {
        char table[4];
        complete = std::fread(table, 1, 4, file) == 4 &&
                   (std::memcmp(table, "xref", 4) == 0 || (table[0] >= '1' && table[0] <= '9'));
    }
    std::fclose(file);
    return complete;
}

// The source under a plain name: a link in the working folder, or where that folder's volume
// takes no links (FAT), the name of a descriptor open on it. False, with the reason kept, when
// neither serves.
bool plainSourceName(const std::string& input, std::string& source)
{
    source = "./source.ps";
    if (symlink(input.c_str(), source.c_str()) == 0)
        return true;
    const int linkError = errno;
    const int fd = open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        errorLine_g = std::string("the source cannot be read: ") + std::strerror(errno);
        return false;
    }
    source = "/proc/self/fd/" + std::to_string(fd);
    if (access(source.c_str(), R_OK) == 0)
        return true;
    close(fd);
    errorLine_g = std::string("the source cannot be linked into the conversion folder: ") +
                  std::strerror(linkError);
    return false;
}

bool startsWithByteOrderMark(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    unsigned char head[3] = {};
    const bool mark = std::fread(head, 1, 3, file) == 3 && head[0] == 0xEF && head[1] == 0xBB &&
                      head[2] == 0xBF;
    std::fclose(file);
    return mark;
}

// The PDF is written under another name and gets its own name only when it is kept: a parent
// that cannot see the exit status can trust the name. After an error in the source, the pages
// it completed before are kept (the device writes only completed pages); an error before any
// page keeps nothing.
int convert(const std::string& input, const std::string& output, const double* box)
{
    // Ghostscript takes its arguments as UTF-8 and drops each byte of a name that is not, while
    // a file name is any bytes: the source is read through a link of a plain name in the working
    // folder (the run folder), and the PDF is written there under a plain name.
    std::string source;
    const std::string partial = "./out.part";
    if (!plainSourceName(input, source)) {
        tellReason();
        return PdfPsConverter::kHelperFailed;
    }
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
    if (startsWithByteOrderMark(source)) {
        // Text after a UTF-8 byte-order mark: the interpreter reads the file past the mark.
        args.push_back("--permit-file-read=" + source);
        args.push_back("-c");
        args.push_back("(" + source + ") (r) file dup 3 string readstring pop pop cvx exec");
    }
    else {
        args.push_back("-f");
        args.push_back(source);
    }
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);

    void* instance = nullptr;
    if (gsapi_new_instance(&instance, nullptr) < 0)
        return PdfPsConverter::kHelperFailed;
    gsapi_set_stdio(instance, noInput, keepErrorLine, dropOutput);
    gsapi_set_arg_encoding(instance, GS_ARG_ENCODING_UTF8);
    int code = gsapi_init_with_args(instance, int(argv.size()), argv.data());
    if (code == gs_error_Quit)
        code = 0;
    int completed = 0;
    if (code != 0 && gsapi_get_param(instance, "PageCount", &completed, gs_spt_int) < 0)
        completed = 0;
    const int exitCode = gsapi_exit(instance);
    gsapi_delete_instance(instance);
    if (code != 0 || exitCode != 0)
        tellReason();
    // Stopped by the limit: nothing is kept, also where the source caught the interpreter's
    // error and went on to finish its pages.
    if (allocationRefused_g)
        return PdfPsConverter::kHelperOutOfMemory;
    const bool complete = exitCode == 0 && (code == 0 || completed > 0) && completePdf(partial);
    if (code == 0 && exitCode == 0 && complete &&
        std::rename(partial.c_str(), output.c_str()) == 0)
        return PdfPsConverter::kHelperDone;
    if (exitCode == 0 && (code == 0 || completed > 0) && !complete)
        return PdfPsConverter::kHelperUnwritten;
    if (code != 0 && exitCode == 0 && completed > 0 &&
        std::rename(partial.c_str(), output.c_str()) == 0)
        return PdfPsConverter::kHelperPartial;
    return PdfPsConverter::kHelperFailed;
}

}  // namespace

// Every allocation of the process, the interpreter's included, goes through these: a refusal is
// remembered, the memory itself comes from the C library as before. They are exported, so that
// the libraries' calls reach them too.
#define QOR_EXPORTED __attribute__((visibility("default")))
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);

QOR_EXPORTED void* malloc(size_t size)
{
    void* block = __libc_malloc(size);
    if (!block)
        allocationRefused_g = true;
    return block;
}

QOR_EXPORTED void* calloc(size_t count, size_t size)
{
    void* block = __libc_calloc(count, size);
    if (!block && count && size)
        allocationRefused_g = true;
    return block;
}

QOR_EXPORTED void* realloc(void* block, size_t size)
{
    void* moved = __libc_realloc(block, size);
    if (!moved && size)
        allocationRefused_g = true;
    return moved;
}
}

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
    static long long writeBound = (long long)file;
    pthread_t watcher;
    if (pthread_create(&watcher, nullptr, watchWrites, &writeBound) == 0)
        pthread_detach(watcher);
    try {
        return convert(argv[4], argv[5], argc == 10 ? box : nullptr);
    }
    catch (const std::bad_alloc&) {
        return PdfPsConverter::kHelperOutOfMemory;
    }
}
