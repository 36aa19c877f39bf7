// NRipEngineExport.cpp (qorRipEngine)
// The engine's job export: the job written into a work folder with its information documents
// and previews, then copied as a folder or packed into an ".xjb" archive.

#include "NRipEngine.h"

#include "NDataContainer.h"
#include "NErrorHandler.h"
#include "NException.h"
#include "NFile.h"
#include "NLogMessage.h"
#include "NRipJob.h"
#include "NZipFile.h"
#include "QorRipEngineExceptions.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <unistd.h>

const char* const NRipEngine::_sInfoDir = "_info";
const char* const NRipEngine::_sJobInfoFileName = "jobInfo.xml";
const char* const NRipEngine::_sPageInfoPrefix = "pageInfo";
const char* const NRipEngine::_sPreviewDir = "_preview";

namespace {

enum ExportFlag : unsigned long
{
    kPack = 0x02,
    kNoReplace = 0x40,
    kInformation = 0x80,
    kRefuseExisting = 0x10000000,
};

// Preview sizes by flag; the first set bit in this order decides.
struct PreviewSize
{
    unsigned long flag;
    int pixels;
};
const PreviewSize kPreviewSizes[] = {
    {0x08, 128}, {0x10, 256}, {0x20, 512}, {0x800, 1024}, {0x1000, 2048},
};

const char* const kArchiveExtension = "xjb";
const char* const kPathError = "RipEngine export error. Export job destination path error";
const char* const kFolderError = "RipEngine export error. Export job destination folder error";
const char* const kCreateError = "RipEngine export error. Export job create XJB error";
const char* const kArchivePathError = "RipEngine export error. Export job XJB path error";
const char* const kArchiveError = "RipEngine export error. Export job destination XJB error";

int previewSize(unsigned long flags)
{
    for (const PreviewSize& size : kPreviewSizes)
        if (flags & size.flag)
            return size.pixels;
    return 0;
}

// The job name becomes a folder or file name in the destination, whose existing copy is
// removed: only a plain name may do that.
void checkJobName(const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        throw QorArgumentNotValidException(name, QorArgumentNotValidException::eCode);
}

std::string formatted(const char* format, const std::string& name, int counter)
{
    char text[4096];
    if (counter > 0)
        std::snprintf(text, sizeof text, format, name.c_str(), counter, kArchiveExtension);
    else
        std::snprintf(text, sizeof text, format, name.c_str(), kArchiveExtension);
    return text;
}

// The work area of one export: a temporary file, the folder named after it and the job
// folder inside. Removed, whatever the outcome, when it goes.
class WorkArea
{
public:
    explicit WorkArea(const std::string& name)
    {
        tempFile = NFile::TempFile(NPath::Temp(), NString("tmp", 4));
        folder = tempFile;
        folder.SetExtension("");
        folder.MakeDirectory();
        NFile(folder).CreateFolders();
        job = NPath(folder, name, 4);
        job.MakeDirectory();
        NFile(job).CreateFolders();
    }
    WorkArea(const WorkArea&) = delete;
    WorkArea& operator=(const WorkArea&) = delete;
    ~WorkArea()
    {
        _remove(archive, false);
        _remove(folder, true);
        _remove(tempFile, false);
    }

    NPath tempFile;
    NPath folder;
    NPath job;
    NPath archive;

private:
    static void _remove(const NPath& path, bool recursive)
    {
        try {
            NFile file(path);
            if (!path.Empty() && file.Exists())
                file.Remove(recursive);
        }
        catch (...) {
        }
    }
};

void saveDocument(NDataContainer* document, const NPath& file)
{
    std::unique_ptr<NDataContainer> owned(document);
    if (owned)
        owned->SaveToFile(file.Data(4));
}

NPath subfolder(const NPath& parent, const char* name)
{
    NPath folder(parent, name, 4);
    folder.MakeDirectory();
    NFile(folder).CreateFolders();
    return folder;
}

void exportInformation(NRipEngine& engine, const NPath& jobFolder, unsigned long flags)
{
    const NPath info = subfolder(jobFolder, NRipEngine::_sInfoDir);
    NRipJob* job = engine.Job();
    saveDocument(job->GetJobInfo(flags), NPath(info, NRipEngine::_sJobInfoFileName, 4));
    const int pages = engine.PageCount();
    for (int n = 0; n < pages; ++n) {
        const std::string file =
            std::string(NRipEngine::_sPageInfoPrefix) + "_" + std::to_string(n) + ".xml";
        saveDocument(job->GetPageInfo(n, flags), NPath(info, file, 4));
    }
}

// The first page whose preview fails ends the export: an archive missing a page's preview
// would pass for a complete one. The preview has reported why.
int exportPreviews(NRipEngine& engine, const NPath& jobFolder, int size)
{
    const NPath previews = subfolder(jobFolder, NRipEngine::_sPreviewDir);
    const NString extension("jpg", 4);
    const NString space("RGB", 4);
    const int pages = engine.PageCount();
    for (int n = 0; n < pages; ++n)
        if (engine.PreviewToDisk(n, size, size, previews,
                                 NString("page_" + std::to_string(n), 4), extension, space,
                                 0) != 0)
            return -1;
    return 0;
}

// The error text for a target that is refused because it exists.
std::string existsError(const char* error, const std::string& target)
{
    return std::string(error) + ". " + target + ": " + std::strerror(EEXIST);
}

void exportFolder(const NPath& jobFolder, const std::string& destination,
                  const std::string& name, unsigned long flags)
{
    if (destination.empty() || name.empty())
        throw QorRuntimeException(kPathError, 0);
    std::string refused;
    try {
        NPath target(destination, 4);
        target.MakeDirectory();
        target = NPath(target, name, 4);
        target.MakeDirectory();
        NFile existing(target);
        if (existing.Exists() && (flags & kRefuseExisting))
            refused = target.Data(4);
        else if (existing.Exists())
            existing.Remove(true);
        if (refused.empty())
            NFile(jobFolder).CopyTo(target);
    }
    catch (const NException&) {
        throw QorRuntimeException(kFolderError, 0);
    }
    if (!refused.empty())
        throw QorRuntimeException(existsError(kFolderError, refused), 0);
}

// Packs the job folder into "<name>.xjb" beside it (stored entries named from the job name
// on), then copies that to the destination's folder.
void exportArchive(WorkArea& work, const std::string& destination, const std::string& name,
                   unsigned long flags)
{
    const std::string archiveName = formatted("%s.%s", name, 0);
    work.archive = NPath(work.folder, archiveName, 4);
    try {
        NFile built(work.archive);
        if (built.Exists())
            built.Remove(false);
        {
            // Paths go with their byte-order mark: a plain text would be read as Mac OS Roman.
            NZipFile zip(work.archive.DataBOM(4), "", true);
            if (zip.Add(work.job.DataBOM(4), 0) != 0)
                throw QorRuntimeException(kCreateError, 0);
        }
        // An archive that could not be completed at closing is removed by the writer.
        if (!built.Exists())
            throw QorRuntimeException(kCreateError, 0);
    }
    catch (const NException&) {
        throw QorRuntimeException(kCreateError, 0);
    }
    if (destination.empty() || name.empty())
        throw QorRuntimeException(kArchivePathError, 0);
    std::string refused;
    try {
        NPath target(destination, 4);
        target.SetFileName(NString(archiveName, 4));
        // Copied beside its place first, so an archive already there stays until the new one
        // is whole.
        NPath partial(target);
        partial.SetFileName(
            NString(formatted(".%s-%d.partial", name, static_cast<int>(::getpid())), 4));
        const std::string partialPath = partial.Data(4);
        try {
            NFile(work.archive).CopyTo(partial);
        }
        catch (const NException&) {
            ::unlink(partialPath.c_str());
            throw;
        }
        // Put in place in one step: never over a file that is there, also one made meanwhile,
        // unless replacing is allowed.
        int error = 0;
        if (flags & kNoReplace) {
            for (int k = 1;
                 (error = NFile::RenameNoReplace(partialPath, target.Data(4))) == EEXIST; ++k)
                target.SetFileName(NString(formatted("%s-%d.%s", name, k), 4));
        }
        else if (flags & kRefuseExisting) {
            error = NFile::RenameNoReplace(partialPath, target.Data(4));
            if (error == EEXIST)
                refused = target.Data(4);
        }
        else if (::rename(partialPath.c_str(), target.Data(4).c_str()) != 0)
            error = errno;
        if (error != 0) {
            ::unlink(partialPath.c_str());
            if (refused.empty())
                throw QorRuntimeException(kArchiveError, 0);
        }
    }
    catch (const NException&) {
        throw QorRuntimeException(kArchiveError, 0);
    }
    if (!refused.empty())
        throw QorRuntimeException(existsError(kArchiveError, refused), 0);
}

}  // namespace

int NRipEngine::Export(const char* folder, const char* name, unsigned long flags, bool)
{
    try {
        std::string jobName = name ? name : "";
        checkJobName(jobName);
        if (_preprocess() != 0)
            return -1;
        if (flags & kPack) {
            NPath named(jobName, 4);
            if (named.GetExtension().CompareNoCase(NString(kArchiveExtension, 4)) == 0) {
                named.SetExtension("");
                jobName = named.Data(4);
                checkJobName(jobName);
            }
        }
        const std::string destination = folder ? folder : "";
        WorkArea work(jobName);
        NString nameText(jobName, 4);
        if (job->Export(work.job, nameText, flags, nullptr) != 0)
            return -1;
        if (flags & kInformation)
            exportInformation(*this, work.job, flags);
        if (const int size = previewSize(flags))
            if (exportPreviews(*this, work.job, size) != 0)
                return -1;
        if (flags & kPack)
            exportArchive(work, destination, jobName, flags);
        else
            exportFolder(work.job, destination, jobName, flags);
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
        NLogMessage line(__FILE__, __LINE__, "NRipEngine::Export", "ERROR");
        line.messageSave("%s", e.message().c_str());
    }
    catch (...) {
        NLogMessage line(__FILE__, __LINE__, "NRipEngine::Export", "ERROR");
        line.messageSave("Unknown");
    }
    return -1;
}
