// NRipJobXJB.h (qorRipEngine)
// A job created from a packed job archive (".xjb"): it unpacks the archive into a private
// folder, the job description at once and the other groups of files on demand. Also the
// process-wide list of unpacked archives that the function interface keeps.

#pragma once

#include "NRipJob.h"

#include "NMutex.h"
#include "NPath.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class NUnzipFile;

// Held by every unpacking from any archive in the process.
extern NMutex gSemUnzip;

// Contract:
// - The extraction folder is `<private folder>/xjb<checksum>/`, the checksum taken over the
//   archive path text, its creation and modification times and the process id; the same path
//   text of an unchanged archive gives the same folder within a process. The job never
//   removes the folder (TXJBCache does).
// - Entry names that are absolute, hold a ".." component, a backslash or a drive prefix, and
//   symbolic-link entries are refused with "XJB file extract error": nothing is written
//   outside the extraction folder.
// - Handles on one archive share its folder: a file this process unpacked and that is
//   unchanged on disk is not written again; others are unpacked beside the folder and renamed
//   into place, so no reader sees a partly written file.
// - Opening never throws: an archive that cannot be read, or has no job description, leaves
//   the job without a file name.
class NRipJobXJB : public NRipJob
{
    QOR_DECLARE_CREATABLE_CLASS(NRipJobXJB)
public:
    NRipJobXJB();
    NRipJobXJB(NPath& archive, NBaseObject* parent, NRipSourceHandlerFn fn, void* userData);
    NRipJobXJB(const NRipJobXJB& other, NBaseObject* parent);
    NRipJobXJB(const NRipJobXJB&) = delete;
    ~NRipJobXJB() override;

    using NRipJob::Clone;
    using NRipJob::Export;
    using NRipJob::operator=;

    // Unpacks everything once, then refactors as a plain job.
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;
    // Unpack their group when not yet done, then answer from the unpacked job folder.
    NPath PreviewFile(int page) override;
    NPath InfoFile() override;
    NPath PageInfoFile(int page) override;
    // Unpacks one file (0 when found and unpacked) or the files directly inside one folder
    // (always -1), given as a path inside the extraction folder; -1 otherwise.
    int PrepareFile(NPath file) override;
    NRipJob& operator=(const NRipJob& other) override;

    // Copies the job part and opens the other job's archive afresh.
    virtual void Clone(NRipJobXJB& other);
    // Unpacks everything, then exports as a plain job.
    virtual int Export(NPath& folder, NString& name, unsigned long flags);

    NPath GetSourcePath() const { return archivePath; }
    NPath GetFolder() const { return extractFolder; }
    // The job description among the top-level files of the job folder, unpacked; empty when
    // none (failures are not reported).
    NPath ExtractXJBJobFile();
    // The "_preview" or "_info" folder's path inside the archive, its entries unpacked; empty
    // when the archive has none.
    NPath ExtractXJBPreviewFile();
    NPath ExtractXJBInfoFile();
    void ExtractXJBAllFiles();

    bool PreviewsExtracted() const { return previewsExtracted; }
    bool InfoExtracted() const { return infoExtracted; }
    bool AllExtracted() const { return allExtracted; }
    // Entry names in archive order, UTF-8.
    const std::vector<std::string>& EntryNames() const { return entryNames; }

private:
    void _initXJBData(const NPath& archive);
    NPath _extractionFolder(const NPath& archive);
    // Unpacks one entry by index; throws `failure` when it cannot be unpacked.
    void _extractEntry(size_t index, const char* failure);
    NPath _doExtractXJBFolder(const char* name);
    int _extractXJBFile(const NPath& path);
    NPath _findJobDescription();
    static int _jobDescription_fn(const NFile& file, void* found);

    std::unique_ptr<NUnzipFile> reader;
    NPath archivePath;
    NPath extractFolder;
    bool previewsExtracted = false;
    bool infoExtracted = false;
    bool allExtracted = false;
    // As the reader lists them (with a byte-order mark), and the same names in UTF-8.
    std::vector<std::string> entryMarked;
    std::vector<std::string> entryNames;
};

// One unpacked archive: open handles made from it, its folder, the archive path as given.
struct TXJBItemsCache
{
    int32_t users = 0;
    NPath folder;
    NPath archive;
};

// The unpacked archives of the process, in insertion order; archive paths are compared
// without case. Guarded by its own mutex. Destroying it forgets the records without touching
// the disk.
class TXJBCache
{
public:
    TXJBCache() = default;
    TXJBCache(const TXJBCache&) = delete;
    TXJBCache& operator=(const TXJBCache&) = delete;
    ~TXJBCache();

    // A further user of the archive, or a new record with one user. Only the first two
    // arguments are used.
    void Push(const NPath& archive, const NPath& folder, NBaseObject* parent,
              NRipSourceHandlerFn fn, void* userData);
    // One user less for the first record of the archive; the record and its folder stay.
    void Pop(const NPath& archive);
    // Forgets the first record of the archive (every record for null), removing its folder
    // when no user is left. Engine failures are reported and end it quietly.
    void Flush(const char* archive);
    // The users of the archive's record, or -1 when there is none.
    int Users(const NPath& archive);

private:
    std::vector<std::unique_ptr<TXJBItemsCache>>::iterator _find(const NPath& archive);
    static void _removeFolder(const TXJBItemsCache& item);

    std::mutex lock;
    std::vector<std::unique_ptr<TXJBItemsCache>> items;
};

extern TXJBCache _gCache;
