// QorREExportFile.h (qorRipEngine)
// The steps of a page export behind qorRE_ExportToDisk and the preview-to-file calls: the
// target's options, the pages rendered into a work file, file names, and the work file put in
// place by a rename on the same device or a copy across devices.

#pragma once

#include "NFile.h"
#include "NPath.h"
#include "NString.h"
#include "NStringTokenizer.h"

#include <atomic>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

class CRipEngineData;
class NRipJob;

// Bits of the export flags read here.
enum QorREExportFlags : unsigned long
{
    kExportTrace = 0x10,
    kExportIntoTarget = 0x20,
    kExportMoveDirectly = 0x1000000,
    kExportKeepExisting = 0x2000000,
    kExportRefuseExisting = 0x4000000,
};

// The files an export put at their targets. A file put in place of another keeps the other
// beside it under a temporary name ("qorTmp-XXXXXX.old": a second link, or the file renamed
// aside where the volume makes no links) until the export ends: Undo takes the export's files
// away and gives the replaced ones back; Keep drops what was kept aside. Undo touches only a
// name that still holds the file this export put there (device and inode), so a file another
// run or program wrote since stays; a replaced file it cannot give back is reported with the
// name it is kept under. Undone when destroyed unless kept.
class ExportPlacements
{
public:
    ExportPlacements() = default;
    ExportPlacements(const ExportPlacements&) = delete;
    ExportPlacements& operator=(const ExportPlacements&) = delete;
    ~ExportPlacements();

    // A file made new at its name.
    void push_back(const std::string& placed);
    // A file put in place of another, which stays as `aside`.
    void Replaced(const std::string& placed, const std::string& aside);
    void Keep();
    void Undo();
    // The names of the files put in place, in the order they were placed.
    std::vector<std::string> Names() const;

private:
    struct Entry
    {
        std::string placed, aside;
        dev_t device;
        ino_t inode;
        bool known, replaced;
    };
    void _add(const std::string& placed, const std::string& aside, bool replaced);

    std::vector<Entry> _entries;
    bool _done = false;
};

// Stores the target in `path` and splits its file name at ":"; with options, the path keeps
// the file name only. A relative target is taken from the current folder, also when the page
// is written straight at it. The tokens are the file name and its options.
NStringTokenizer _removeFileNameParams(const char* target, NPath& path);
// Throws QorExportFileException when the target names no file (null or empty text, a folder,
// or a name that is only an extension): nothing is written then.
void _checkExportTarget(const NPath& path);
// Writes options 1 to 3 of the tokens into the job's encoding options (working copy).
void _optionsExportFile(CRipEngineData* h, NPath& path, NStringTokenizer& tokens);
// The extension a work file and target are written with: an extension the image library does
// not write (taken through Mac OS Roman) becomes "tif".
NString _workExtension(const NString& extension);
// Replaces name (a base name) by the name of page/copy in page count/copy count.
void _formatFileName(NString& name, int page, int pages, int copy, int copies);
// Renders the pages (page -1: all) of the handle's job into files named after path: 0, -1 when
// cancelled or without pages, 1 when a page write failed. With `made`, the files are written
// straight at their names: a file there is moved aside first and kept in `made` with the file
// written, so that the writer makes a new file and a failed export can give the old one back;
// a page whose write failed gets its files back at once. With `keepExisting`, a name a file has already becomes the first free
// "<base>-<n>"; else with `refuseExisting`, such a name fails the export.
int _exportPagesToDisk(CRipEngineData* h, NPath path, int page,
                       ExportPlacements* made = nullptr, bool keepExisting = false,
                       bool refuseExisting = false);
// Puts the rendered work file(s) at the target: one file directly, else one per page and copy
// (or per channel with the job's split) under the composed names. 0, or -1. Each file put in
// place is added to `made` when given.
int _distributeExportFiles(CRipEngineData* h, const NPath& work, const NPath& target, int page,
                           int pages, unsigned long flags, ExportPlacements* made = nullptr);
// Puts the work file at the target: 0, or -1 (an engine failure is reported). The file put in
// place is added to `made` when given, also when a later step of the move failed, and its name
// goes to `placed`. Without kExportKeepExisting, kExportRefuseExisting fails when the target
// exists; both take the name so that a file another process makes meanwhile is never
// replaced. No mode is set: a page has the mode of a new file, on every volume. With
// `cancelled`, a cancel that arrives while the file is copied keeps it from its place.
int _copyExportFile(NPath work, NPath target, unsigned long flags,
                    ExportPlacements* made = nullptr, std::string* placed = nullptr,
                    const std::atomic<bool>* cancelled = nullptr);
// The first name that nothing has (a dangling link counts): the path, else "<base>-<n>.<ext>"
// from 1.
NFile _composeOutputFileName(NPath path);
// Throws QorExportFileException naming the folder when the target's folder is missing or is no
// folder, so that nothing is rendered for a file that cannot be put in place.
void _checkExportFolder(const NPath& path);
// Throws QorExportFileException naming the folder when the target is a folder or a symbolic
// link that leads to one: a page is never written in its place. Throws as well, naming it, for
// a target (or what a link there leads to) that is neither a regular file nor a folder: a
// device, a FIFO or a socket is never removed, renamed over or replaced.
void _checkTargetIsNoFolder(const NPath& path);
// Throws, naming it, when the target as the host named it (before any extension is added) is a
// device, a FIFO or a socket, or a link to one: nothing is written beside it under another name.
void _refuseSpecialTarget(const NPath& path);
// Throws as _checkTargetIsNoFolder for the first page, copy or channel file name composed from
// the target `path` (absolute) that is a folder or a link to one, before anything is rendered:
// the names of the files written straight into place, or else those the work file `work` is
// put at; nothing when the job writes the target alone.
void _checkPageFilesAreNoFolders(CRipEngineData* h, const NPath& path, const NPath& work,
                                 int page, int pages, bool inPlace);
// Warns through the job of each file kept aside ("qorTmp-….old") in `folder` that no run holds
// (its run ended before it finished: killed, or the power went): it is an earlier file of the
// user's. Nothing is removed. The files a run makes beside a target before putting them in
// place lie in a folder of its own, which a later run removes once the run is gone.
void _warnLeftovers(NRipJob& job, const NPath& folder);

// The files an export of page (-1: all) of pages through the work file `work` writes, each
// with the name it is put at, composed from `target` (both absolute).
std::vector<std::pair<std::string, std::string>>
_workFileTargets(CRipEngineData* h, const NPath& work, const NPath& target, int page, int pages);
// Whether the export of page (-1: all) of pages through the work file `work` writes one file
// under the target's own name: one copy, no split into channel files (which the work file's
// format decides), and one page asked for or the job has one.
bool _writesTheTargetAlone(CRipEngineData* h, const NPath& work, int page, int pages);
// Throws QorExportFileException "Can't replace <path>: File exists" when something has the
// name.
void _refuseTakenTarget(const NPath& path);

// Whether two folders lie on one device; a test may replace it.
extern bool (*_gSameVolume)(const NPath& a, const NPath& b);
