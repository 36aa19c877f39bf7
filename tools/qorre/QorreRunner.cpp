// QorreRunner.cpp (qorre)

#include "QorreRunner.h"

#include "QorreInterrupt.h"
#include "QorreProgress.h"

#include "qorRipEngine.h"

#include "NPath.h"
#include "NRipWorkFolder.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// The extensions the page writer writes, as a refused target names them.
const char* const kWrittenExtensions =
    ".tif, .tiff, .jpg, .jpeg, .png, .psd, .psb, .ppm, .v or .vips (or the same in capitals)";

// The page writer's flag: fail rather than replace a file.
constexpr unsigned long kRefuseExisting = 0x4000000;
// The job export's flag: fail rather than replace the archive.
constexpr unsigned long kRefuseExistingArchive = 0x10000000;

// Error reports reach us on any thread; the progress line is closed before one is printed.
std::mutex gReportLock;
int gReports = 0;
QorreProgress* gProgress = nullptr;
const QorreInterrupt* gInterrupt = nullptr;

// The code of the engine's file placement errors: a file kept under another name is told also
// after an interrupt.
constexpr int kExportFileError = 135;

// The engine's names of failures that wrap a source's own reason: the file and that reason
// follow, and the name says nothing more.
const struct { int code; const char* name; } kWrappingNames[] = {
    {111, "ID not valid: "},
    {120, "VIPS error: "},
    {125, "Load error: "},
};

// A report as the engine gives it ("<name>: <message>"), without a wrapping name before a
// reason of the form "<what>: <why>".
std::string reportText(int code, std::string line)
{
    for (const auto& wrapping : kWrappingNames) {
        const size_t length = std::strlen(wrapping.name);
        if (code == wrapping.code && line.compare(0, length, wrapping.name) == 0 &&
            line.find(": ", length) != std::string::npos)
            return line.substr(length);
    }
    return line;
}

void printReport(int code, const char* text)
{
    std::lock_guard<std::mutex> guard(gReportLock);
    // What the interrupt stopped fails with errors of its own (a killed pipeline, a
    // cancel): "interrupted" says it all.
    if (gInterrupt && gInterrupt->Interrupted() && code != kExportFileError)
        return;
    if (gProgress)
        gProgress->Break();
    std::string line = text ? text : "";
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    // A name without a message after the failure was said ("Preprocess failed: " once the
    // preprocess reported why) adds nothing.
    if (gReports > 0 && line.size() >= 2 && line.compare(line.size() - 2, 2, ": ") == 0)
        return;
    std::fprintf(stderr, "qorre: %d %s\n", code, reportText(code, line).c_str());
    ++gReports;
}

// An object the engine left out of its page: one line each, not counted as a failure.
void onWarning(const char* text, void*)
{
    std::lock_guard<std::mutex> guard(gReportLock);
    if (gProgress)
        gProgress->Break();
    std::fprintf(stderr, "qorre: warning: %s\n", text ? text : "");
}

int reportCount()
{
    std::lock_guard<std::mutex> guard(gReportLock);
    return gReports;
}

// Image information and job format calls give their argument as user data: nothing of ours.
int onImageError(int code, const char* text, void*)
{
    printReport(code, text);
    return 0;
}

// A target's path without the writer options after its file name ("x.tif:lzw" → "x.tif").
std::string withoutOptions(const std::string& target)
{
    const size_t slash = target.rfind('/');
    const size_t colon = target.find(':', slash == std::string::npos ? 0 : slash + 1);
    return colon == std::string::npos ? target : target.substr(0, colon);
}

// The files the last export on the handle put in place, as the engine reports them.
std::vector<std::string> exportedFiles(CRipEngineData* handle)
{
    const long size = qorRE_GetExportedFiles(handle, nullptr, 0);
    if (size <= 1)
        return {};
    std::vector<char> list(size_t(size), 0);
    if (qorRE_GetExportedFiles(handle, list.data(), (unsigned long)size) != size)
        return {};
    std::vector<std::string> names;
    for (const char* name = list.data(); *name; name += std::strlen(name) + 1)
        names.emplace_back(name);
    return names;
}

// "a", "a and b", "a, b and c".
std::string listOfNames(const std::vector<std::string>& names)
{
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            list += i + 1 == names.size() ? " and " : ", ";
        list += names[i];
    }
    return list;
}

std::string readAll(std::istream& in)
{
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The whole text of a call that measures with a NULL buffer and fills a buffer of that size.
template <class Call>
bool fetchText(Call call, std::string& text)
{
    const long length = call(nullptr, 0);
    if (length <= 0)
        return false;
    std::vector<char> buffer(size_t(length), 0);
    if (call(buffer.data(), (unsigned long)length) != length)
        return false;
    text.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
    return true;
}

// The file a target leads to: links are followed, also one that leads nowhere yet, as a page is
// written through them.
std::string throughLinks(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::vector<char> text(size_t(st.st_size > 0 ? st.st_size : 4096) + 1);
        const ssize_t length = readlink(path.c_str(), text.data(), text.size() - 1);
        if (length <= 0)
            return path;
        std::string to(text.data(), size_t(length));
        const size_t slash = path.rfind('/');
        if (to[0] != '/' && slash != std::string::npos)
            to = path.substr(0, slash + 1) + to;
        path = to;
    }
    return path;
}

int writeAll(int fd, const std::vector<unsigned char>& bytes)
{
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return put < 0 ? errno : EIO;
        done += size_t(put);
    }
    return 0;
}

// The standard stream (0, 1 or 2) that a target names through the process's own descriptor
// folder ("/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", a link to one of them); -1 for any
// other target. Such a target is the descriptor itself, as a shell redirection takes it.
int standardStream(std::string path)
{
    const std::string own = "/proc/" + std::to_string(getpid()) + "/fd";
    const std::string thread = "/proc/" + std::to_string(getpid()) + "/task/" +
                               std::to_string(long(syscall(SYS_gettid))) + "/fd";
    for (int hops = 0; hops < 40; ++hops) {
        const size_t slash = path.rfind('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        const std::string parent = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        if (name.size() == 1 && name[0] >= '0' && name[0] <= '2') {
            char* folder = realpath(parent.c_str(), nullptr);
            const bool descriptor = folder && (own == folder || thread == folder);
            std::free(folder);
            if (descriptor)
                return name[0] - '0';
        }
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return -1;
        std::vector<char> text(size_t(st.st_size > 0 ? st.st_size : 4096) + 1);
        const ssize_t length = readlink(path.c_str(), text.data(), text.size() - 1);
        if (length <= 0)
            return -1;
        std::string to(text.data(), size_t(length));
        if (to[0] != '/' && slash != std::string::npos)
            to = path.substr(0, slash + 1) + to;
        path = to;
    }
    return -1;
}

// Writes into a target that exists and is neither a regular file nor a folder (a device, a
// FIFO, a socket) as a shell redirection does; it is never removed or replaced. 0 or an errno.
int writeInto(const std::string& target, const std::vector<unsigned char>& bytes)
{
    const int fd = open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = writeAll(fd, bytes);
    if (close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

// A folder "qorTmp-XXXXXX" of the run's own beside a file, locked for the run as the engine's
// work folders are, so that a later export tells it from a killed run's, which it removes.
// Removed with what it holds when it goes.
class PrivateFolder
{
public:
    explicit PrivateFolder(const std::string& beside)
    {
        const size_t slash = beside.rfind('/');
        std::string name = (slash == std::string::npos ? "" : beside.substr(0, slash + 1)) +
                           "qorTmp-XXXXXX";
        if (!mkdtemp(name.data())) {
            error = errno;
            return;
        }
        lock = NRipLockWorkFolder(name);
        if (lock < 0) {
            error = errno ? errno : EIO;
            rmdir(name.c_str());
            return;
        }
        path = name;
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder()
    {
        if (!path.empty())
            NRipRemoveWorkFolder(path, lock);
    }

    // A new file named `name` in the folder, open for writing: the descriptor, or -1 with
    // errno set.
    int Create(const std::string& name)
    {
        return open((path + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }

    std::string path;
    int error = 0;

private:
    int lock = -1;
};

// Removes what runs that are gone left in `folder` and in the temporary folder and names what
// they kept aside in `folder`, as the engine's exports do: only what is proved a dead run's,
// never a user's own file.
void clearLeftovers(const std::string& folder)
{
    NRipRemoveDeadWorkFolders(NPath::Temp().Data(4), true);
    const std::string where = folder.empty() ? "." : folder;
    NRipRemoveDeadWorkFolders(where);
    for (const std::string& warning : NRipDeadKeptWarnings(where))
        onWarning(warning.c_str(), nullptr);
}

// Writes the bytes at the target as a page is written: into a new file beside the file the
// target leads to, flushed to the disk and renamed over it once whole, so that a failure
// leaves what was there as it was. `beforePlacing` runs once the file is whole; its errno
// leaves the target as it was. 0 or an errno.
int writeInPlace(const std::string& target, const std::vector<unsigned char>& bytes,
                 const std::function<int()>& beforePlacing)
{
    struct stat st;
    if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        if (const int error = writeInto(target, bytes))
            return error;
        else
            return beforePlacing();
    const std::string file = throughLinks(target);
    const size_t slash = file.rfind('/');
    const std::string folderOfFile =
        slash == std::string::npos ? "" : file.substr(0, slash == 0 ? 1 : slash);
    clearLeftovers(folderOfFile);
    PrivateFolder folder(file);
    if (folder.error)
        return folder.error;
    // Named as the engine's work files are, so that the folder of a run killed now is proved
    // a dead run's.
    const int fd = folder.Create("work.tmp");
    if (fd < 0)
        return errno;
    int error = writeAll(fd, bytes);
    if (error == 0 && fsync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0)
        error = beforePlacing();
    if (error == 0 && rename((folder.path + "/work.tmp").c_str(), file.c_str()) != 0)
        error = errno;
    return error;
}

} // namespace

namespace
{

// Writes `text` to `out`: 0 or the errno of the failure, EIO when it gave none.
int tryWrite(FILE* out, const std::string& text)
{
    errno = 0;
    std::fwrite(text.data(), 1, text.size(), out);
    int error = errno;
    if (std::fflush(out) != 0 && error == 0)
        error = errno;
    return std::ferror(out) ? (error ? error : EIO) : 0;
}

// Ends the run for a failed write to standard output: quietly where its reader closed it.
bool writeFailed(int error)
{
    if (error == EPIPE) {
        // Ended as SIGPIPE ends cat, also where it came in ignored or blocked.
        std::signal(SIGPIPE, SIG_DFL);
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
        std::raise(SIGPIPE);
        std::_Exit(128 + SIGPIPE);
    }
    std::lock_guard<std::mutex> guard(gReportLock);
    if (gProgress)
        gProgress->Break();
    std::fprintf(stderr, "qorre: write error: %s\n", std::strerror(error));
    return false;
}

} // namespace

bool qorreWrite(FILE* out, const std::string& text)
{
    const int error = tryWrite(out, text);
    return error == 0 || writeFailed(error);
}

QorreRunner::QorreRunner(const QorreOptions& options, QorreInterrupt& interrupt, FILE* data)
    : options(options), interrupt(interrupt), data(data)
{
}

QorreRunner::~QorreRunner()
{
    interrupt.Watch(nullptr);
    qorRE_CloseJob(&handle);
    {
        std::lock_guard<std::mutex> guard(gReportLock);
        gProgress = nullptr;
        gInterrupt = nullptr;
    }
    delete progress;
}

int QorreRunner::OnError(int code, const char* text, void*)
{
    printReport(code, text);
    return 0;
}

int QorreRunner::Run()
{
    progress = new QorreProgress(stderr, isatty(STDERR_FILENO) == 1, options.quiet);
    {
        std::lock_guard<std::mutex> guard(gReportLock);
        gProgress = progress;
        gInterrupt = &interrupt;
    }
    if (qorRE_InitLibraryWithCache(nullptr, nullptr, nullptr, options.cacheMiB) != 0) {
        std::fprintf(stderr, "qorre: the engine library would not start\n");
        return kQorreNoLibrary;
    }
    if (options.threads > 0)
        qorRE_SetActiveThreads(options.threads);
    int status = _runCommand();
    interrupt.Watch(nullptr);
    qorRE_CloseJob(&handle);
    qorRE_DoneLibrary();
    if (interrupt.Interrupted() && status != kQorreDone) {
        progress->Break();
        std::fprintf(stderr, "qorre: interrupted\n");
        status = interrupt.Signal() == SIGHUP ? kQorreHungUp : kQorreInterrupted;
    }
    return status;
}

int QorreRunner::_runCommand()
{
    switch (options.command) {
    case QorreCommand::kRender:
        return _render();
    case QorreCommand::kRect:
        return _rect();
    case QorreCommand::kInfo:
        return options.image.empty() ? _info() : _imageInfo();
    case QorreCommand::kExport:
        return _export();
    default:
        return kQorreUsage;
    }
}

int QorreRunner::_render()
{
    // The engine removes the pages it put in place when the export fails; its work files go
    // with the call.
    // A target the page writer would write under another extension is refused before
    // anything is rendered: the file written must be the file named.
    const std::string extension = fs::path(_plainTarget()).extension().string();
    if (extension.size() > 1 && !qorRE_IsSupportedWriteEncoder(extension.c_str() + 1)) {
        progress->Break();
        std::fprintf(stderr, "qorre: cannot write %s: the files written end in %s\n",
                     _plainTarget().c_str(), kWrittenExtensions);
        return kQorreUsage;
    }
    if (!_openJob())
        return kQorreFailed;
    if (options.page >= 0 && !_preprocess())
        return _finishFailed(kQorreFailed);
    // The page writer refuses a page the job lacks without a report; the page call gives one.
    if (options.page >= 0 && qorRE_PageInfo(handle, nullptr, 0, options.page, 0) <= 0)
        return _finishFailed(kQorreFailed);
    qorRE_SetProgressCB(handle, &QorreProgress::OnPercent, progress);
    qorRE_SetPageProgressCB(handle, &QorreProgress::OnPage, progress);
    // Every page into one file means a job of one page.
    progress->Expect(options.page < 0 ? 0 : options.page, options.page < 0 ? 1 : 0);
    // -dontoverwrite refuses every page, copy and channel file as it is put in place, also one
    // that another program made during the render; a name the job does not write (the target
    // itself, for a job of several pages) is no reason to refuse.
    const unsigned long flags = options.flags | (options.dontOverwrite ? kRefuseExisting : 0);
    // A relative target is the engine's to resolve, from the current folder, as every path of
    // the page writer does.
    const int result = qorRE_ExportToDisk(handle, options.target.c_str(), options.page, flags);
    // A signal after the last page was put in place leaves a finished render. The page
    // writer composes names for pages, copies and channels, and takes a free name when told
    // never to replace: the closing line names every file it reports placed.
    if (result == 0) {
        const std::vector<std::string> written = exportedFiles(handle);
        progress->Finish(written.empty() ? std::string("placed no file")
                                         : "wrote " + listOfNames(written));
        return kQorreDone;
    }
    return _finishFailed(kQorreFailed);
}

int QorreRunner::_rect()
{
    if (!_openJob())
        return kQorreFailed;
    if (!_preprocess())
        return _finishFailed(kQorreFailed);
    const int bits = _bitsPerComponent();
    if (bits <= 0)
        return _finishFailed(kQorreFailed);
    const re_RECT rect = {options.rect[0], options.rect[1], options.rect[2], options.rect[3]};
    long size = 0;
    int width = 0, height = 0;
    if (qorRE_GetRect(handle, &rect, nullptr, &size, &width, &height, options.page) != 0)
        return _finishFailed(kQorreFailed);
    if (width <= 0 || height <= 0 || size <= 0)
        return _fail("the rectangle holds no pixels of page " + std::to_string(options.page));
    std::vector<unsigned char> samples(size_t(size > 0 ? size : 0));
    if (qorRE_GetRect(handle, &rect, samples.data(), &size, &width, &height, options.page) != 0)
        return _finishFailed(kQorreFailed);

    const int bytes = bits > 8 ? bits / 8 : 1;
    const long pixels = long(width) * height;
    const long bands = pixels > 0 ? size / (pixels * bytes) : 0;
    const std::string line = std::to_string(width) + " " + std::to_string(height) + " " +
                             std::to_string(bands) + " " + std::to_string(bytes) + "\n";
    // Standard output is the data stream, which the size line follows; the other standard
    // streams are written where they lead. A file is put in place only once the size line is
    // out, so a run that fails to say it leaves nothing of its own.
    const int stream = standardStream(options.target);
    if (stream == STDOUT_FILENO) {
        if (!qorreWrite(data, std::string(samples.begin(), samples.end())))
            return kQorreFailed;
    } else if (stream >= 0) {
        if (const int error = writeAll(stream, samples))
            return _fail("cannot write " + options.target + ": " + std::strerror(error));
    } else {
        int lineError = 0;
        const int error = writeInPlace(options.target, samples, [&] {
            lineError = tryWrite(data, line);
            return lineError;
        });
        if (lineError != 0)
            return writeFailed(lineError) ? kQorreDone : kQorreFailed;
        if (error != 0)
            return _fail("cannot write " + options.target + ": " + std::strerror(error));
        return kQorreDone;
    }
    return qorreWrite(data, line) ? kQorreDone : kQorreFailed;
}

int QorreRunner::_info()
{
    if (!_openJob())
        return kQorreFailed;
    std::string text;
    const bool ok = options.page < 0
                        ? fetchText([&](char* b, unsigned long n)
                                    { return qorRE_GetJobInfo(handle, b, n, 0); }, text)
                        : fetchText([&](char* b, unsigned long n)
                                    { return qorRE_PageInfo(handle, b, n, options.page, 0); },
                                    text);
    if (!ok)
        return _finishFailed(kQorreFailed);
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    return qorreWrite(data, text) ? kQorreDone : kQorreFailed;
}

int QorreRunner::_imageInfo()
{
    const char* file = options.image.c_str();
    int palette[2] = {0, 0};
    std::string text;
    // No job handle serves the call: a signal stops its PostScript conversion instead. An
    // answer that comes back after the signal is not printed.
    interrupt.WatchConversions(true);
    const bool ok = !interrupt.Interrupted() &&
                    fetchText(
                        [&](char* b, unsigned long n) {
                            return qorRE_GetImageInformation(file, 0, b, int(n), onImageError,
                                                             palette);
                        },
                        text) &&
                    !interrupt.Interrupted();
    interrupt.WatchConversions(false);
    if (!ok)
        return _finishFailed(kQorreFailed);
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    return qorreWrite(data, text) ? kQorreDone : kQorreFailed;
}

int QorreRunner::_export()
{
    std::string folder = options.target;
    std::string name = options.name;
    unsigned long flags = 0;
    if (options.applicationForm) {
        // -exportjob FILE.xjb: the archive is named after FILE, in FILE's folder, and always
        // ends in ".xjb"; -dontoverwrite looks at that name only.
        const fs::path file(options.target);
        folder = file.parent_path().empty() ? "." : file.parent_path().string();
        name = file.stem().string();
        const fs::path archive = file.parent_path() / (name + ".xjb");
        if (options.dontOverwrite && fs::exists(fs::symlink_status(archive)))
            return _fail(archive.string() + " exists");
        // Checked again as the archive is put in place, for a file made during the export.
        flags = 0x02 | (options.dontOverwrite ? kRefuseExistingArchive : 0);
    } else {
        static const struct { int side; unsigned long flag; } kPreviews[] = {
            {128, 0x08}, {256, 0x10}, {512, 0x20}, {1024, 0x800}};
        for (const auto& p : kPreviews)
            if (options.previews == p.side)
                flags |= p.flag;
        flags |= (options.xjb ? 0x02 : 0) | (options.info ? 0x80 : 0);
    }
    if (folder.back() != '/')
        folder += '/';
    // The engine puts a folder or an archive in place whole as the export's last step, so
    // what has its name after a failure is someone else's.
    if (!_openJob())
        return kQorreFailed;
    if (qorRE_ExportJob(handle, folder.c_str(), name.c_str(), flags) == 0) {
        progress->Finish("wrote " + folder + name + (flags & 0x02 ? ".xjb" : "/"));
        return kQorreDone;
    }
    return _finishFailed(kQorreFailed);
}

bool QorreRunner::_openJob()
{
    const char* job = options.job.c_str();
    if (options.job == "-") {
        jobText = readAll(std::cin);
        job = jobText.c_str();
    }
    if (!options.profileList.empty() && !fs::is_regular_file(options.profileList)) {
        _fail("no profile list " + options.profileList);
        return false;
    }
    // The working profile list of the application's form comes in as the first ticket.
    const std::string ticket1 =
        !options.profileList.empty() ? options.profileList
                                     : (options.tickets.empty() ? "" : options.tickets[0]);
    const std::string ticket2 = options.tickets.size() > 1 ? options.tickets[1] : "";
    handle = qorRE_CreateJob(job, ticket2.empty() ? nullptr : ticket2.c_str(),
                             ticket1.empty() ? nullptr : ticket1.c_str(), 0, &OnError, nullptr,
                             nullptr, this);
    interrupt.Watch(handle);
    if (handle)
        qorRE_SetWarningCB(handle, &onWarning, nullptr);
    if (!handle) {
        if (!interrupt.Interrupted() && reportCount() == 0)
            _explainNoJob({ticket1, ticket2});
        return false;
    }
    return !interrupt.Interrupted();
}

// The engine made no job and said nothing: a ticket that names no file is the likely cause.
void QorreRunner::_explainNoJob(const std::vector<std::string>& tickets)
{
    for (const std::string& ticket : tickets) {
        if (ticket.empty() || ticket.front() == '<' || fs::is_regular_file(ticket))
            continue;
        // The format call reports why the named file is unusable, with the engine's code.
        qorRE_GetJobFormatEx(ticket.c_str(), onImageError);
        if (reportCount() == 0)
            _fail("cannot read the ticket " + ticket);
        return;
    }
    _fail("cannot make a job of " + (options.job == "-" ? "standard input" : options.job));
}

int QorreRunner::_fail(const std::string& text)
{
    progress->Break();
    std::fprintf(stderr, "qorre: %s\n", text.c_str());
    return kQorreFailed;
}

// A failed call that the engine may not have reported gets a line of its own.
int QorreRunner::_finishFailed(int status)
{
    progress->Break();
    if (!interrupt.Interrupted() && reportCount() == 0)
        std::fprintf(stderr, "qorre: %s failed\n",
                     options.job == "-" ? "the job on standard input" : options.job.c_str());
    return status;
}

std::string QorreRunner::_plainTarget() const
{
    return withoutOptions(options.target);
}

// The page information call reports a failed preprocess without its reason: the job is
// preprocessed first by a call that reports the file and the cause.
bool QorreRunner::_preprocess()
{
    return qorRE_GetJobOutputFileNameEx(handle, nullptr, 0, nullptr, 0, nullptr, 0) == 0;
}

// The page's bits per component, from its information document.
int QorreRunner::_bitsPerComponent()
{
    std::string text;
    if (!fetchText([&](char* b, unsigned long n)
                   { return qorRE_PageInfo(handle, b, n, options.page, 0); }, text))
        return -1;
    static const char kTag[] = "<BitsPerComponent>";
    const size_t at = text.find(kTag);
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + sizeof kTag - 1);
}
