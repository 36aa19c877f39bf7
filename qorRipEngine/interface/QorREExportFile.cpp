// QorREExportFile.cpp (qorRipEngine)

#include "QorREExportFile.h"

#include "CRipEngineData.h"
#include "NRipEngine.h"
#include "NRipExportOptions.h"
#include "NRipJob.h"
#include "NRipPage.h"

#include "NErrorHandler.h"
#include "NException.h"
#include "QorRipEngineExceptions.h"
#include "QorVips.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool sameDevice(const NPath& a, const NPath& b)
{
    struct stat sa, sb;
    if (::stat(a.Data(4).c_str(), &sa) != 0 || ::stat(b.Data(4).c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev;
}

[[noreturn]] void fileFailure(const char* what, const std::string& path, int error)
{
    throw QorExportFileException(std::string(what) + " " + path + ": " + std::strerror(error),
                                 QorExportFileException::eCode);
}

// A failed rename names the file that is missing when it is the source.
[[noreturn]] void renameFailure(const std::string& from, const std::string& to, int error)
{
    struct stat status;
    if (error == ENOENT && ::lstat(from.c_str(), &status) != 0)
        fileFailure("Can't rename", from, error);
    fileFailure("Can't rename to", to, error);
}

// The process's umask, read without changing it.
mode_t currentUmask()
{
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found)
            return mode_t(mask);
    }
    return 022;
}

// Outputs get the mode of a newly created file: 0666 less the umask.
void setOutputMode(const std::string& path)
{
    if (::chmod(path.c_str(), 0666 & ~currentUmask()) != 0)
        fileFailure("Can't set the mode of", path, errno);
}

// Copies the bytes to a new or truncated target, flushed to the disk.
void copyBytes(const std::string& from, const std::string& to)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        fileFailure("Can't open", from, errno);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        fileFailure("Can't create", to, error);
    }
    std::vector<char> buffer(1 << 20);
    int error = 0;
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            error = got < 0 ? errno : 0;
            break;
        }
        for (ssize_t done = 0; done < got && !error;) {
            const ssize_t put = ::write(out, buffer.data() + done, size_t(got - done));
            if (put < 0 && errno != EINTR)
                error = errno;
            else if (put > 0)
                done += put;
        }
        if (error)
            break;
    }
    if (!error && ::fsync(out) != 0)
        error = errno;
    ::close(in);
    if (::close(out) != 0 && !error)
        error = errno;
    if (error) {
        ::unlink(to.c_str());
        fileFailure("Can't copy to", to, error);
    }
}

// Moves a file: a rename on one device, else (or when the rename meets another device) a
// copy, flushed, and the source removed.
void moveFile(const std::string& from, const std::string& to, bool sameVolume)
{
    if (sameVolume) {
        if (::rename(from.c_str(), to.c_str()) == 0)
            return;
        if (errno != EXDEV)
            renameFailure(from, to, errno);
    }
    copyBytes(from, to);
    ::unlink(from.c_str());
}

// On one volume a rename puts the page in place whole, straight at its name: renamed over a
// placeholder of its own, ext4 would first write the page back whole. False when the two lie on
// different devices after all.
bool renamedInPlace(const std::string& from, const std::string& to)
{
    if (::rename(from.c_str(), to.c_str()) == 0)
        return true;
    if (errno != EXDEV)
        renameFailure(from, to, errno);
    return false;
}

// The file `name` (UTF-8) in `folder`, joined as bytes: the name is never parsed as a path
// of its own, so no character of it is re-encoded or read as a separator.
NPath fileIn(const NPath& folder, const std::string& name)
{
    std::string text = folder.Data(4);
    if (!text.empty() && text.back() != '/')
        text += '/';
    return NPath(text + name, 4);
}

// A page title from the job as part of a file name: the characters the path layer takes for
// folder separators become "_", so a title never leaves the target folder.
std::string titleInName(std::string title)
{
    std::replace(title.begin(), title.end(), '/', '_');
    std::replace(title.begin(), title.end(), '\\', '_');
    return title;
}

NString extensionOrTif(const NPath& path)
{
    const NString extension = path.GetExtension();
    return extension.Empty() ? NString("tif") : extension;
}

std::string format(const char* pattern, const std::string& a, int n)
{
    char text[32];
    std::snprintf(text, sizeof text, pattern, n);
    return a + text;
}

// The target name of a step for a page with a title.
std::string titledName(const std::string& base, const std::string& title, int pages, int copy,
                       int copies)
{
    if (copies == 1)
        return base + "_" + title;
    if (pages < 2)
        return format("_c%d", base, copy + 1);
    return format("_c%d", base + "_" + title, copy + 1);
}

// Whether the renderer writes one file per page and copy, named by them, rather than one file.
bool severalFiles(int page, int pages, int copies)
{
    return page == -1 ? pages > 1 || copies > 1 : copies > 1;
}

// The page and copy indexes of the next step.
void advance(int& page, int& copy, int pages, int copies, bool collate)
{
    if (copies == 1) {
        ++page;
    }
    else if (!collate) {
        if (++copy == copies) {
            copy = 0;
            ++page;
        }
    }
    else if (++page == pages) {
        page = 0;
        ++copy;
    }
}

} // namespace

bool (*_gSameVolume)(const NPath& a, const NPath& b) = &sameDevice;

NStringTokenizer _removeFileNameParams(const char* target, NPath& path)
{
    const std::string text = target ? target : "";
    const size_t slash = text.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : text.substr(0, slash + 1);
    const std::string fileName = text.substr(folder.size());
    NStringTokenizer tokens(fileName, ":");
    path = NPath(tokens.Count() > 1 ? folder + tokens[0] : text, 4);
    return tokens;
}

void _checkExportTarget(const NPath& path)
{
    if (path.GetBaseName().Empty())
        throw QorExportFileException("No file name in the export target \"" + path.Data(4) +
                                         "\"",
                                     QorExportFileException::eCode);
}

void _optionsExportFile(CRipEngineData* h, NPath& path, NStringTokenizer& tokens)
{
    if (!h || !h->job)
        return;
    const std::vector<std::string> list(tokens.Begin(), tokens.End());
    NRipEncodingOptions* options = h->job->OutputAddr()->EncodingOptionsAddr();
    for (const NRipExportOptions::Option& option :
         NRipExportOptions::TargetOptions(path.GetExtension().Data(), list)) {
        NString value(option.second, 4);
        options->SetValueForKey(option.first, value, 1);
    }
}

NString _workExtension(const NString& extension)
{
    NString roman(extension.Data(4), 4);
    if (roman.Convert(0) && QorVips::IsSupportedWriteEncoder(roman.Data()))
        return extension;
    return NString("tif");
}

void _formatFileName(NString& name, int page, int pages, int copy, int copies)
{
    const std::string base = name.Data(4);
    char text[48];
    if (pages > 1 && copies > 1)
        std::snprintf(text, sizeof text, "_p%d_c%d", page + 1, copy + 1);
    else if (pages > 1)
        std::snprintf(text, sizeof text, "_p%d", page + 1);
    else if (copies > 1)
        std::snprintf(text, sizeof text, "_c%d", copy + 1);
    else
        std::snprintf(text, sizeof text, "_%d", page + 1);
    name = NString(base + text, 4);
}

int _exportPagesToDisk(CRipEngineData* h, NPath path, int page, std::vector<std::string>* made,
                       bool keepExisting)
{
    const time_t start = std::time(nullptr);
    path.SetExtension(_workExtension(path.GetExtension()));
    NRipEngine& engine = *h->engine;
    NRipJob& job = *h->job;
    const int pages = engine.PageCount();
    if (pages == 0)
        return -1;
    const int copies = std::max(1, job.OutputCopies());
    const bool collate = job.OutputCollateCopies();
    NPath folder = path.Empty() ? NPath() : path.Parent();
    const NString base = path.GetBaseName();
    NString extension = path.GetExtension();

    // A page file written in place never replaces one that is there: it takes a free name.
    auto freeName = [&](NString& name) {
        if (keepExisting) {
            const NFile free =
                _composeOutputFileName(fileIn(folder, name.Data(4) + "." + extension.Data(4)));
            name = free.Path().GetBaseName();
        }
    };
    if (!severalFiles(page, pages, copies)) {
        NString name = base;
        freeName(name);
        return engine.ExportToDisk(page == -1 ? 0 : page, folder, name, extension, false);
    }
    int pageIndex = 0, copyIndex = 0;
    for (int n = 0; n < pages * copies; ++n) {
        if (h->cancelled.load())
            return -1;
        if (NRipPageNotifyFn notify = engine.GetPageNotifyFn())
            notify(pageIndex, pages, engine.GetPageNotifyFnUserData());
        NString name = base;
        _formatFileName(name, pageIndex, pages, copyIndex, copies);
        freeName(name);
        if (engine.ExportToDisk(pageIndex, folder, name, extension, false) != 0)
            return 1;
        if (made)
            made->push_back(fileIn(folder, name.Data(4) + "." + extension.Data(4)).Data(4));
        if (h->flags & 0x4)
            CRipEngineData::_doShowTime("Elapsed for ExportToDisk:",
                                        long(std::time(nullptr) - start));
        advance(pageIndex, copyIndex, pages, copies, collate);
    }
    return 0;
}

int _copyExportFile(NPath work, NPath target, unsigned long flags, std::vector<std::string>* made)
{
    std::string placed;
    try {
        const NPath targetFolder = target.Parent();
        const bool same = _gSameVolume(work.Parent(), targetFolder);
        auto finalName = [&] {
            if (!(flags & kExportKeepExisting))
                return target.Data(4);
            const NFile free = _composeOutputFileName(target);
            return free.Path().Data(4);
        };
        std::string name;
        if (flags & kExportMoveDirectly) {
            name = finalName();
            moveFile(work.Data(4), name, same);
            placed = name;
        }
        else if (same && renamedInPlace(work.Data(4), name = finalName()))
            placed = name;
        else {
            // Through a temporary file beside the target, so the target appears whole.
            const std::string temporary = NFile::TempFile(targetFolder, NString("tmp")).Data(4);
            try {
                moveFile(work.Data(4), temporary, same);
                placed = finalName();
                if (::rename(temporary.c_str(), placed.c_str()) != 0) {
                    const int error = errno;
                    const std::string refused = placed;
                    placed.clear();
                    renameFailure(temporary, refused, error);
                }
            }
            catch (...) {
                ::unlink(temporary.c_str());
                throw;
            }
        }
        setOutputMode(placed);
        if (made)
            made->push_back(placed);
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    // A file put in place by this call goes again with its failure.
    if (!placed.empty() && made)
        made->push_back(placed);
    return -1;
}

int _distributeExportFiles(CRipEngineData* h, const NPath& work, const NPath& target, int page,
                           int pages, unsigned long flags, std::vector<std::string>* made)
{
    NRipJob& job = *h->job;
    const int copies = std::max(1, job.OutputCopies());
    const bool collate = job.OutputCollateCopies();
    const bool split = job.OutputSplit();
    if (!split && copies == 1 && (page >= 0 || pages == 1))
        return _copyExportFile(work, target, flags, made);

    const NPath targetFolder = target.Parent();
    const std::string targetBase = target.GetBaseName().Data(4);
    const std::string targetExtension = extensionOrTif(target).Data(4);
    const NPath workFolder = work.Parent();
    const std::string workBase = work.GetBaseName().Data(4);
    const std::string workExtension = extensionOrTif(work).Data(4);
    // The renderer's files are named by page and copy when there are several, else the one
    // file has the work file's name; with split, each of them is one file per channel.
    const bool several = severalFiles(page, pages, copies);
    const int channels = split ? std::max(1, job.OutputChannels()) : 0;
    int pageIndex = several ? 0 : std::max(page, 0), copyIndex = 0;
    for (int n = 0; n < (several ? pages * copies : 1); ++n) {
        NRipPage* element = h->engine->GetFromPages(pageIndex);
        if (!element)
            return -1;
        NString workName(workBase, 4), name(targetBase, 4);
        if (several) {
            _formatFileName(workName, pageIndex, pages, copyIndex, copies);
            _formatFileName(name, pageIndex, pages, copyIndex, copies);
        }
        const std::string title = titleInName(element->GetTitle().Data(4));
        const std::string targetName =
            title.empty() ? name.Data(4) : titledName(targetBase, title, pages, copyIndex, copies);
        for (int channel = 0; channel < std::max(channels, 1); ++channel) {
            const std::string suffix = channels ? format("_%d", "", channel + 1) : "";
            const NPath from = fileIn(workFolder, workName.Data(4) + suffix + "." + workExtension);
            const NPath to = fileIn(targetFolder, targetName + suffix + "." + targetExtension);
            if (_copyExportFile(from, to, flags, made) != 0)
                return -1;
            ::unlink(from.Data(4).c_str());
        }
        advance(pageIndex, copyIndex, pages, copies, collate);
    }
    return 0;
}

NFile _composeOutputFileName(NPath path)
{
    const NPath folder = path.Parent();
    const std::string base = path.GetBaseName().Data(4);
    const std::string extension = path.GetExtension().Data(4);
    NPath candidate = path;
    for (int n = 1; NFile(candidate).Exists(); ++n) {
        const std::string name = format("-%d", base, n);
        candidate = fileIn(folder, extension.empty() ? name : name + "." + extension);
    }
    return NFile(candidate);
}
