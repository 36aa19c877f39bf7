// NRipJobXJB.cpp (qorRipEngine)
// The packed-archive job: opening, the extraction folder, unpacking by group, and the
// process-wide list of unpacked archives.

#include "NRipJobXJB.h"

#include "NChecksum.h"
#include "NDirectoryIterator.h"
#include "NErrorHandler.h"
#include "NException.h"
#include "NFile.h"
#include "NRipUtils.h"
#include "NUnzipFile.h"
#include "NXML.h"
#include "QorRipEngineExceptions.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

// Opens a packed job archive, unpacks its entries into a private folder and then lets the plain
// job code work on the files found there. Opening lists the entry names, unpacks the shallow files
// and searches them for the job description; previews, info files and the rest are unpacked when
// an operation first needs them. Every unpacking goes through _extractEntry, which expects its
// caller to hold gSemUnzip, because the map of unpacked files is shared by all handles in the
// process. TXJBCache separately counts the users of each archive and removes a folder only when
// its record is flushed with a count of zero.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipJobXJB, NRipJob)

NMutex gSemUnzip;
TXJBCache _gCache;

namespace {

const char* const kExtractError = "XJB file extract error";
const char* const kFolderExtractError = "XJB folder extract error";
const char* const kParseError = "XJB file parse error";
const char* const kPreviewFolder = "_preview";
const char* const kInfoFolder = "_info";

// Scope guard for gSemUnzip: the destructor releases the mutex on every way out, including an
// exception from _extractEntry. Copying is deleted because a copy would unlock the mutex a second
// time.
class UnzipLock
{
public:
    UnzipLock() { gSemUnzip.Lock(); }
    ~UnzipLock() { gSemUnzip.Unlock(); }
    UnzipLock(const UnzipLock&) = delete;
    UnzipLock& operator=(const UnzipLock&) = delete;
};

// An entry name that could land outside the extraction folder: absolute, a drive prefix, a
// backslash or a ".." component. Folder entries are not files to unpack either.
bool refusedName(const std::string& name)
{
    if (name.empty() || name[0] == '/' || name.back() == '/')
        return true;
    if (name.find('\\') != std::string::npos)
        return true;
    // Only a drive and its separator ("C:/") make a drive prefix: "a:b" is a plain name.
    if (name.size() > 2 && name[1] == ':' && name[2] == '/'
        && std::isalpha(static_cast<unsigned char>(name[0])))
        return true;
    // Checks one component at a time, so only a component that is exactly ".." is refused. In
    // "a/../b" the second pass sees start 2 and end 4 and refuses the name, while "a..b" is a
    // single component of four characters and passes. After the last component end equals the
    // name's size, so start goes one past it and the loop stops.
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2)
            return true;
        start = end + 1;
    }
    return false;
}

// The folder part of an entry name ("Job/_preview/page_0.jpg" gives "Job/_preview").
std::string containingFolder(const std::string& name)
{
    const size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

std::string lastComponent(const std::string& folder)
{
    const size_t slash = folder.find_last_of('/');
    return slash == std::string::npos ? folder : folder.substr(slash + 1);
}

bool sameNoCase(const std::string& a, const std::string& b)
{
    return NString(a, 4).CompareNoCase(NString(b, 4)) == 0;
}

// The folder a new archive job starts from, until its job description is found.
NPath& noFolder()
{
    // The base constructor takes a non-const reference, which a temporary cannot bind to, so a
    // lasting object is needed. It is per thread, so jobs built at the same time do not share it,
    // and it is emptied on each call in case an earlier constructor changed it.
    thread_local NPath none;
    none = NPath();
    return none;
}

// Counts the separators: "Job/job.xml" gives 1, "Job/_preview/page_0.jpg" gives 2 and a file at
// the archive's root gives 0.
size_t depth(const std::string& name)
{
    size_t count = 0;
    for (char c : name)
        count += c == '/';
    return count;
}

// A file as this process unpacked it; a file still matching it was not changed since.
struct UnpackedFile
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified = {};

    bool Read(const std::string& path)
    {
        struct stat info;
        // lstat does not follow links, so a symbolic link now standing at the path is not accepted
        // as the unpacked file, even when it leads to an identical one.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return false;
        device = info.st_dev;
        inode = info.st_ino;
        size = info.st_size;
        modified = info.st_mtim;
        return true;
    }
    bool operator==(const UnpackedFile& o) const
    {
        // A file replaced by a rename normally shows another inode, and one rewritten in place
        // another size or modification time. The time is compared down to the nanosecond, so a
        // rewrite within the same second is still noticed.
        return device == o.device && inode == o.inode && size == o.size
               && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};

// Every file unpacked by the process, by full path. Guarded by gSemUnzip.
std::map<std::string, UnpackedFile>& unpackedFiles()
{
    static std::map<std::string, UnpackedFile> files;
    return files;
}

// True when `path` is still the file this process unpacked there.
bool stillUnpacked(const std::string& path)
{
    // Caller holds gSemUnzip. A record that no longer matches the disk is erased here, and
    // _extractEntry writes a new one once the file has been unpacked again.
    auto& files = unpackedFiles();
    const auto it = files.find(path);
    if (it == files.end())
        return false;
    UnpackedFile now;
    if (now.Read(path) && now == it->second)
        return true;
    files.erase(it);
    return false;
}

// Forgets the unpacked files under `folder` (ending with '/'). Caller holds gSemUnzip.
void forgetUnpacked(const std::string& folder)
{
    auto& files = unpackedFiles();
    // The map is sorted, so all paths with this prefix stand together from lower_bound on and the
    // loop can stop at the first that differs. The closing '/' matters: without it, forgetting
    // "xjb1" would also drop the records of "xjb12".
    auto it = files.lower_bound(folder);
    while (it != files.end() && it->first.compare(0, folder.size(), folder) == 0)
        it = files.erase(it);
}

// The folder an entry is unpacked into before it is renamed into place: beside the
// extraction folder ("<private>/.xjbN.part/"), so the job folder never holds a partial file.
std::string stagingFolder(const std::string& root)
{
    std::string folder = root;
    // Trailing separators go first, so that the last component is the folder's own name:
    // "/priv/xjb12/" becomes "/priv/xjb12", then "/priv/.xjb12.part/". Being in the same parent
    // directory as the target normally keeps both on one file system, which a rename requires.
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    const size_t slash = folder.find_last_of('/');
    return folder.substr(0, slash + 1) + "." + folder.substr(slash + 1) + ".part/";
}

// Removes the staging folder, left between the entries of one unpacking, when the unpacking
// ends (declared after the lock, so under it).
class StagingCleanup
{
public:
    explicit StagingCleanup(const NPath& root)
    {
        // A failure to build the name is swallowed and leaves mFolder empty, and the destructor
        // then does nothing: cleanup must not stop the unpacking itself.
        try {
            const std::string folder = root.Data(4);
            if (!folder.empty())
                mFolder = stagingFolder(folder);
        }
        catch (...) {
        }
    }
    ~StagingCleanup()
    {
        // rmdir removes only an empty directory, so a staging folder that still holds something
        // stays. The result is ignored, since the folder may never have been created.
        if (!mFolder.empty())
            ::rmdir(mFolder.c_str());
    }
    StagingCleanup(const StagingCleanup&) = delete;
    StagingCleanup& operator=(const StagingCleanup&) = delete;

private:
    std::string mFolder;
};

}  // namespace

// ---- Construction --------------------------------------------------------------------------

NRipJobXJB::NRipJobXJB() = default;

// The base starts with an empty path because the job file is not known until the archive has been
// opened; _initXJBData then sets the file name and the parent folder.
NRipJobXJB::NRipJobXJB(NPath& archive, NBaseObject* parent, NRipSourceHandlerFn fn,
                       void* userData)
    : NRipJob(noFolder(), parent, fn, userData)
{
    _initXJBData(archive);
}

// The copy opens its own reader instead of sharing the other job's. For an unchanged archive both
// arrive at the same extraction folder, so files already unpacked there are reused.
NRipJobXJB::NRipJobXJB(const NRipJobXJB& other, NBaseObject* parent) : NRipJob(other, parent)
{
    _initXJBData(other.archivePath);
}

NRipJobXJB::~NRipJobXJB() = default;

void NRipJobXJB::Clone(NRipJobXJB& other)
{
    NRipJob::Clone(static_cast<NRipBaseObject&>(other));
    // The old reader is dropped before reopening: if the new archive fails early, _extractEntry
    // finds no reader and throws instead of reading from the former archive.
    reader.reset();
    _initXJBData(other.archivePath);
}

NRipJob& NRipJobXJB::operator=(const NRipJob& other)
{
    if (&other == this)
        return *this;
    // Only a packed source has an archive to reopen; any other job is assigned through the base
    // class. The cast is needed because Clone takes a non-const reference.
    if (auto* packed = dynamic_cast<const NRipJobXJB*>(&other))
        Clone(const_cast<NRipJobXJB&>(*packed));
    else
        NRipJob::operator=(other);
    return *this;
}

// ---- Opening -------------------------------------------------------------------------------

void NRipJobXJB::_initXJBData(const NPath& archive)
{
    archivePath = archive;
    fileName = NPath();
    // The flags and name lists describe the previous archive when called from Clone, so they are
    // reset before anything can fail.
    previewsExtracted = infoExtracted = allExtracted = false;
    entryMarked.clear();
    entryNames.clear();
    try {
        extractFolder = _extractionFolder(archive);
        reader.reset(new NUnzipFile(archive.DataBOM(4), ""));
        if (reader->Content(entryMarked) != 0)
            throw QorRuntimeException(kParseError, 0);
        // Both lists are filled in the same order and must stay parallel: _extractEntry uses one
        // index to ask the reader for the marked name and to build the disk path from the UTF-8
        // one.
        for (const std::string& marked : entryMarked)
            entryNames.push_back(NString(marked).Data(4));
        // Must come after the folder, the reader and the names are set, as it uses all three.
        NPath job = ExtractXJBJobFile();
        if (!job.Empty()) {
            fileName = job;
            NPath folder = job.Parent();
            SetParentURL(folder);
        }
    }
    catch (...) {
    }
}

NPath NRipJobXJB::_extractionFolder(const NPath& archive)
{
    const NPath priv = NRipUtils::_privateFolder();
    if (priv.Empty())
        throw QorRuntimeException("Private folder error", 0);
    NFile file(archive);
    NChecksum checksum;
    checksum.Update(archive.Data(4));
    checksum.Update(std::to_string(file.Created().UtcTime()));
    checksum.Update(std::to_string(file.GetLastModified().UtcTime()));
    // The process id keeps processes apart: the record of unpacked files lives in memory, so one
    // process cannot tell what another has written.
    checksum.Update(std::to_string(long(getpid())));
    // The checksum is read as a signed 32-bit number and widened before the sign is dropped, so
    // even -2147483648 has a positive counterpart. A checksum of 4294967295 becomes -1 and gives
    // the folder "xjb1".
    const long long value = std::llabs(static_cast<long long>(int32_t(checksum.Checksum())));
    NPath folder(priv, "xjb" + std::to_string(value), 4);
    folder.MakeDirectory();
    return folder;
}

// ---- Unpacking -----------------------------------------------------------------------------

// Other handles on the same archive read the same folder without the lock: a file already
// unpacked and unchanged is left alone, others are unpacked aside and renamed into place.
void NRipJobXJB::_extractEntry(size_t index, const char* failure)
{
    // Caller holds gSemUnzip. The name is checked before any path is made from it, and the target
    // is plain concatenation, so the extraction folder's text must end with '/'.
    const std::string& name = entryNames[index];
    if (!reader || refusedName(name))
        throw QorRuntimeException(failure, 0);
    const std::string root = extractFolder.Data(4);
    const std::string target = root + name;
    if (stillUnpacked(target))
        return;
    // Written in the staging folder and renamed straight to its place.
    const bool placed =
        reader->ExtractOneTo(entryMarked[index], target, stagingFolder(root), true) == 0;
    UnpackedFile written;
    // The file is read back from disk after the rename; anything that is missing or not a regular
    // file counts as a failure, and only a confirmed file is recorded.
    if (!placed || !written.Read(target))
        throw QorRuntimeException(failure, 0);
    unpackedFiles()[target] = written;
}

NPath NRipJobXJB::ExtractXJBJobFile()
{
    NPath found;
    try {
        UnzipLock guard;
        StagingCleanup staging(extractFolder);
        // Only files exactly one folder down are unpacked, as with "Job/job.xml"; deeper groups
        // such as "Job/_preview/" wait until they are asked for.
        for (size_t i = 0; i < entryNames.size(); ++i)
            if (depth(entryNames[i]) == 1 && entryNames[i].back() != '/')
                _extractEntry(i, kExtractError);
        found = _findJobDescription();
    }
    catch (...) {
    }
    return found;
}

// Match callback of the walk: 1 accepts the file and stores its path, 0 passes it over. A file
// that does not parse, or whose root element is not "Job" in any case, is passed over too, so a
// stray XML file does not hide the real description.
int NRipJobXJB::_jobDescription_fn(const NFile& file, void* found)
{
    const NPath& path = file.Path();
    if (path.GetExtension().CompareNoCase("xml") != 0)
        return 0;
    const std::string base = path.GetBaseName().Data(4);
    if (base.empty() || base[0] == '.')
        return 0;
    try {
        NXML document;
        if (!document.LoadFromFile(path.Data(4), false))
            return 0;
        if (NString(document.GetMainKey(), 4).CompareNoCase(NString("Job", 4)) != 0)
            return 0;
    }
    catch (...) {
        return 0;
    }
    *static_cast<NPath*>(found) = path;
    return 1;
}

// The first file of the extraction folder and its direct subfolders, in sorted order, that
// holds a "Job" document.
NPath NRipJobXJB::_findJobDescription()
{
    NPath found;
    NDirectoryIterator walk(_jobDescription_fn);
    walk.SetSortedEntries(true);
    walk.SetFollowFolderLinks(false);
    walk.SetResolveFileLinks(false);
    walk.Iterate(NFile(extractFolder), true, &found, 1);
    return found;
}

NPath NRipJobXJB::_doExtractXJBFolder(const char* name)
{
    UnzipLock guard;
    StagingCleanup staging(extractFolder);
    std::string remembered;
    try {
        for (size_t i = 0; i < entryNames.size(); ++i) {
            const std::string folder = containingFolder(entryNames[i]);
            // Matches on the last folder only and without case: "Job/_Preview/page_0.jpg" belongs
            // to "_preview", while "Job/_preview/sub/a.jpg" does not, its last folder being "sub".
            if (folder.empty() || !sameNoCase(lastComponent(folder), name))
                continue;
            remembered = folder;
            _extractEntry(i, kExtractError);
        }
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    return remembered.empty() ? NPath() : NPath(remembered + "/", 4);
}

NPath NRipJobXJB::ExtractXJBPreviewFile()
{
    NPath folder = _doExtractXJBFolder(kPreviewFolder);
    // Stays false when the archive has no such group, so each later PreviewFile call goes through
    // the names again.
    previewsExtracted = !folder.Empty();
    return folder;
}

NPath NRipJobXJB::ExtractXJBInfoFile()
{
    NPath folder = _doExtractXJBFolder(kInfoFolder);
    infoExtracted = !folder.Empty();
    return folder;
}

void NRipJobXJB::ExtractXJBAllFiles()
{
    UnzipLock guard;
    // Tested under the lock, so a second caller waits for a running unpacking and then returns at
    // once.
    if (allExtracted)
        return;
    StagingCleanup staging(extractFolder);
    try {
        for (size_t i = 0; i < entryNames.size(); ++i)
            if (entryNames[i].back() != '/')
                _extractEntry(i, kExtractError);
        // Reached only when no entry threw. After a failure the flags keep their values and the
        // next call tries again, skipping the files that are still unpacked and unchanged.
        previewsExtracted = infoExtracted = allExtracted = true;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
}

int NRipJobXJB::PrepareFile(NPath file)
{
    return _extractXJBFile(file);
}

int NRipJobXJB::_extractXJBFile(const NPath& path)
{
    const std::string root = extractFolder.Data(4);
    const std::string full = path.Data(4);
    // The path must begin with the extraction folder's text, compared with case. With the folder
    // "/priv/xjb12/", the path "/priv/xjb12/Job/a.pdf" leaves "Job/a.pdf", which must equal an
    // entry name exactly.
    if (root.empty() || full.compare(0, root.size(), root) != 0)
        return -1;
    const std::string relative = full.substr(root.size());
    const bool folder = !relative.empty() && relative.back() == '/';
    UnzipLock guard;
    StagingCleanup staging(extractFolder);
    try {
        if (!folder) {
            for (size_t i = 0; i < entryNames.size(); ++i)
                if (entryNames[i] == relative) {
                    _extractEntry(i, kExtractError);
                    return 0;
                }
            return -1;
        }
        // The closing '/' is cut to match containingFolder: "Job/img/" becomes "Job/img", which
        // selects "Job/img/a.tif" but not "Job/img/sub/b.tif".
        const std::string wanted = relative.substr(0, relative.size() - 1);
        for (size_t i = 0; i < entryNames.size(); ++i)
            if (entryNames[i].back() != '/' && containingFolder(entryNames[i]) == wanted)
                _extractEntry(i, kFolderExtractError);
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    return -1;
}

// ---- Job operations ------------------------------------------------------------------------

int NRipJobXJB::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    ExtractXJBAllFiles();
    return NRipJob::Refactor(flags, scope);
}

NPath NRipJobXJB::PreviewFile(int page)
{
    // The group must be on disk before the base class looks for the page's file.
    if (!previewsExtracted)
        ExtractXJBPreviewFile();
    return NRipJob::PreviewFile(page);
}

NPath NRipJobXJB::InfoFile()
{
    if (!infoExtracted)
        ExtractXJBInfoFile();
    return NRipJob::InfoFile();
}

NPath NRipJobXJB::PageInfoFile(int page)
{
    if (!infoExtracted)
        ExtractXJBInfoFile();
    return NRipJob::PageInfoFile(page);
}

int NRipJobXJB::Export(NPath& folder, NString& name, unsigned long flags)
{
    ExtractXJBAllFiles();
    return NRipJob::Export(folder, name, flags, nullptr);
}

// ---- TXJBCache -----------------------------------------------------------------------------

TXJBCache::~TXJBCache() = default;

// Caller holds the cache's mutex. The iterator is valid only until items changes, so it must not
// be kept after the mutex is released.
std::vector<std::unique_ptr<TXJBItemsCache>>::iterator TXJBCache::_find(const NPath& archive)
{
    for (auto it = items.begin(); it != items.end(); ++it)
        if ((*it)->archive.CompareNoCase(archive) == 0)
            return it;
    return items.end();
}

void TXJBCache::Push(const NPath& archive, const NPath& folder, NBaseObject*,
                     NRipSourceHandlerFn, void*)
{
    std::lock_guard<std::mutex> guard(lock);
    try {
        auto it = _find(archive);
        if (it != items.end()) {
            // A known archive only gains a user; the folder passed in is ignored and the recorded
            // one stays.
            ++(*it)->users;
            return;
        }
        std::unique_ptr<TXJBItemsCache> item(new TXJBItemsCache);
        item->users = 1;
        item->folder = folder;
        item->archive = archive;
        items.push_back(std::move(item));
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
}

void TXJBCache::Pop(const NPath& archive)
{
    std::lock_guard<std::mutex> guard(lock);
    try {
        auto it = _find(archive);
        if (it != items.end())
            --(*it)->users;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
}

void TXJBCache::_removeFolder(const TXJBItemsCache& item)
{
    if (item.folder.Empty() || item.users != 0)
        return;
    // Flush already holds the cache's mutex here, so the order is cache first, then gSemUnzip.
    // Code holding gSemUnzip must not call into the cache, or two threads could block each other.
    // The lock is kept until the folder is gone, so no unpacking writes into it meanwhile.
    UnzipLock guard;
    std::string root = item.folder.Data(4);
    if (root.back() != '/')
        root += '/';
    // Drops the records together with the files, so the map does not keep paths of a deleted
    // folder.
    forgetUnpacked(root);
    NFile folder(item.folder);
    if (folder.Exists())
        folder.Remove(true);
}

void TXJBCache::Flush(const char* archive)
{
    std::lock_guard<std::mutex> guard(lock);
    try {
        if (archive) {
            auto it = _find(NPath(archive, 4));
            if (it == items.end())
                return;
            // The folder goes before the record: if removing it throws, the record is still
            // listed. A record that still has users is erased as well, but its folder stays on
            // disk.
            _removeFolder(**it);
            items.erase(it);
            return;
        }
        while (!items.empty()) {
            _removeFolder(*items.front());
            items.erase(items.begin());
        }
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
}

int TXJBCache::Users(const NPath& archive)
{
    std::lock_guard<std::mutex> guard(lock);
    auto it = _find(archive);
    return it == items.end() ? -1 : (*it)->users;
}
