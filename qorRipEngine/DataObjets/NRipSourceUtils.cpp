// NRipSourceUtils.cpp (qorRipEngine)

#include "NRipSourceUtils.h"

#include "NChecksum.h"
#include "NDirectoryIterator.h"
#include "NErrorHandler.h"
#include "NException.h"
#include "NFile.h"
#include "NPath.h"
#include "NRObject.h"
#include "NRipBaseObject.h"
#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipCache.h"
#include "NRipVariables.h"
#include "QorRipEngineExceptions.h"

#include <cstdlib>
#include <memory>

#include <sys/stat.h>

namespace {

// The folder a file lands in when its place cannot be kept: the CRC-32 of its parent folder,
// as an unsigned number.
std::string checksumFolderName(const NPath& folder)
{
    // The same parent text gives the same number in each export, so files from one folder stay
    // together while equally named files from different folders are kept apart.
    NChecksum crc(1);
    crc.Update(folder.Data(4));
    return NString::StringWithULong(crc.Checksum());
}

NPath withFolder(const NPath& folder, const std::string& name)
{
    NPath result(folder);
    result.MakeDirectory();
    result.PushDirectory(name);
    return result;
}

// True when a path taken relative to a folder climbs out of it.
bool climbs(const std::string& relative)
{
    // The slash in "../" matters: "../a" climbs, while a plain name that merely starts with two
    // dots, such as "..a", does not.
    return relative == ".." || relative.rfind("../", 0) == 0;
}

// True when `candidate` is not inside `root`.
bool climbsOut(const NPath& candidate, const NPath& root)
{
    NPath rootFolder(root);
    rootFolder.MakeDirectory();
    NPath folder(candidate);
    folder.MakeDirectory();
    // Both sides are made absolute folders first, so that the relative path between them starts
    // with ".." exactly when the candidate leaves the root.
    return climbs(folder.Absolute().Relative(rootFolder.Absolute()).Data(4));
}

// The target folder of a relative reference's parent folder: kept under `base` when it stays
// inside, else the checksum folder of the file's own parent.
NPath keptOrChecksum(const NPath& base, const NPath& parent, const NPath& path)
{
    NPath candidate(base);
    candidate.MakeDirectory();
    candidate = NPath(candidate, parent);
    candidate.MakeDirectory();
    // With base /out, a parent of "img/a" is kept as /out/img/a. A parent of "../shared" would
    // leave /out, so the file goes to a checksum folder directly under /out instead.
    if (!climbsOut(candidate, base))
        return candidate;
    return withFolder(base, checksumFolderName(path.Parent()));
}

NString utf8(const std::string& text)
{
    return NString(text, 4);
}

// A folder's path with every symbolic link resolved, "/" at the end; the path itself when it
// cannot be resolved.
NPath realFolder(const NPath& folder)
{
    const std::string text = folder.Data(4);
    // Given a null buffer, realpath allocates the result with malloc, hence the free deleter.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(text.c_str(), nullptr),
                                                         &std::free);
    NPath result = resolved ? NPath(utf8(resolved.get())) : folder;
    result.MakeDirectory();
    return result;
}

// Refuses a write at `path` when one of its existing components below `base` is a symbolic
// link, since the write would land wherever the link points.
void refuseLinksBelow(const NPath& base, const NPath& path)
{
    NPath from(base);
    from.MakeDirectory();
    from = from.Absolute();
    const std::string relative = path.Absolute().Relative(from).Data(4);
    // The path is the base itself, which has no components below it to check.
    if (relative.empty())
        return;
    // The walk below can only vouch for components under the base, so a path that is not under it
    // is refused outright.
    if (climbs(relative) || relative[0] == '/')
        throw QorExportFileException(path.Data(4), QorExportFileException::eCode);
    std::string current = from.Data(4);
    size_t start = 0;
    // Grows the path one component at a time: for base /out/ and relative "a/b.tif" it looks at
    // /out/a, then /out/a/b.tif. The base itself is not examined, so it may be a link.
    while (start < relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        if (current.empty() || current.back() != '/')
            current += '/';
        current += relative.substr(start, end - start);
        start = end + 1;
        struct stat status;
        // lstat reports on the link itself, where stat would follow it. Once a component does not
        // exist, nothing below it can be a link either.
        if (::lstat(current.c_str(), &status) != 0)
            return;
        if (S_ISLNK(status.st_mode))
            throw QorExportFileException(current, QorExportFileException::eCode);
    }
}

// The record a folder copy carries to its per-file step.
struct FolderCopy
{
    NPath source; // resolved
    NPath destination;
    NPath base; // the folder that no write may leave through a link
    unsigned long flags;
    // Holds the exception of a failed entry until the walk is over; ExportFile rethrows it then.
    std::unique_ptr<NException> failure;
};

// Returns 0 for an entry that was copied or skipped, and -1 after storing the failure in the
// record. No exception leaves it, so none passes through the directory iterator.
int copyEntry(const NFile& entry, void* data)
{
    auto* copy = static_cast<FolderCopy*>(data);
    try {
        // The walk hands on a symbolic link as its resolved target, and enters a folder only
        // once: entries are placed by their resolved paths, so a file met through a link lands
        // at its real place in the folder, and a target outside the folder is skipped.
        const FSRef reference = entry.Path().ToFSRef(false);
        if (reference.IsNull())
            return 0;
        // Works only because the record's source was resolved by realFolder. If /tmp is a link to
        // /private/tmp, an unresolved /tmp/x would make each entry look as if it lay outside the
        // folder.
        const NPath relative = NPath(utf8(reference.path)).Relative(copy->source);
        if (!relative.IsRelative() || climbs(relative.Data(4)))
            return 0;
        const NPath destination(copy->destination, relative);
        // Has to come before CreateFolders, which could otherwise create folders on the far side
        // of a link.
        refuseLinksBelow(copy->base, destination);
        NFile parent(destination.Parent());
        if (!parent.Exists())
            parent.CreateFolders();
        // For a folder entry only the parent has been created by now; the folder itself appears
        // when a file or folder inside it is placed, so an empty folder is not reproduced.
        if (!entry.IsFile())
            return 0;
        const bool existed = NFile(destination).Exists();
        if (existed && !(copy->flags & kExportOverwrite))
            return 0;
        try {
            entry.CopyTo(destination.Absolute());
        }
        catch (...) {
            if (!existed)
                throw QorRuntimeException("NRipSourceUtils::CopyTo can't overwrite file '" +
                                              destination.Data(4) + "'",
                                          0);
        }
        return 0;
    }
    catch (const NException& e) {
        // The caught exception ends with this handler, so the record keeps a clone.
        copy->failure.reset(e.clone());
    }
    catch (...) {
        copy->failure.reset(new QorExportFileException(copy->source.Data(4),
                                                       QorExportFileException::eCode));
    }
    return -1;
}

} // namespace

// Chooses the folder for the copy from how the reference was written, not just from where the file
// lies. `base` is an output: root, or the folder of the variables file when that becomes the
// target, and it bounds the later link checks.
NPath NRipSourceUtils::_targetFolder(NPath& root, NPath& path, const NPath& reference,
                                     const std::string& variable, NRipBasePtrArray* scope,
                                     NPath& base)
{
    base = root;
    NPath target(root);
    target.MakeDirectory();
    std::string written = reference.Data(4);
    if (NRipBaseObject::NeedStringReplace(&written)) {
        if (!scope)
            throw QorExportFileException("empty arguments in variable source",
                                         QorExportFileException::eCode);
        // The reference holds something to replace but no complete "${name}", so there is no
        // variable to look up and the file goes straight into root.
        if (variable.empty())
            return target;
        for (NRipBasePtr* holder : *scope) {
            NBaseObject* object = holder ? holder->Ptr() : nullptr;
            if (!object || !object->IsKindOf(NRipVariables::GetThisClass()))
                continue;
            auto* variables = static_cast<NRipVariables*>(object);
            NString name = utf8(variable);
            NString value(std::string(), 4);
            // The first variables object that knows the name decides; later ones are not asked. If
            // none knows it, the target stays root.
            if (!variables->ValueVariable(name, value, 1))
                continue;
            // The value is relative to the folder of the variables file, so the copy is placed
            // there and the link checks move along with it.
            if (!variables->GetParentURL().Empty()) {
                target = variables->GetParentURL();
                target.MakeDirectory();
                base = target;
            }
            const NPath valuePath(value);
            const NPath parent = valuePath.Parent();
            // A value "a.tif" lands directly in the target and "img/a.tif" in its img folder. An
            // absolute "/vol/img/a.tif" has no place to keep and gets a checksum folder.
            if (valuePath.IsRelative()) {
                if (!parent.Empty() && parent.Data(4) != "./")
                    target = keptOrChecksum(target, parent, path);
            } else {
                target = withFolder(target, checksumFolderName(parent));
            }
            break;
        }
        return target;
    }
    // Only a plain relative reference can keep its folders. An absolute one, or one with a
    // leftover '$', falls through to the checksum folder.
    if (written.find('$') == std::string::npos && reference.IsRelative()) {
        const NPath parent = reference.Parent();
        if (parent.Empty() || parent.Data(4) == "./")
            return target;
        return keptOrChecksum(target, parent, path);
    }
    return withFolder(target, checksumFolderName(path.Parent()));
}

// Works in order: choose the target, copy, rewrite the reference, then let the cached object
// export. The later steps use the target and destination found earlier. An empty path counts as
// success with nothing done.
int NRipSourceUtils::ExportFile(NPath& root, NString& name, NString& id, NPath& path,
                                NPath& reference, unsigned long flags, NRipBasePtrArray* scope)
{
    try {
        if (path.Empty())
            return 0;
        std::string written = reference.Data(4);
        const bool hasVariable = NRipBaseObject::NeedStringReplace(&written);
        std::string variable;
        const size_t open = written.find("${");
        const size_t close = open == std::string::npos ? open : written.find('}', open + 2);
        // "${Dir}/a.tif" gives open 0 and close 5, so the three characters from position 2, "Dir",
        // are taken. Without a closing brace the name stays empty.
        if (close != std::string::npos)
            variable = written.substr(open + 2, close - open - 2);

        NPath base;
        NPath target = _targetFolder(root, path, reference, variable, scope, base);
        NFile targetFolder(target);
        if (!targetFolder.Exists()) {
            refuseLinksBelow(base, target);
            targetFolder.CreateFolders();
        }

        NFile source(path);
        const bool folder = source.IsDirectory();
        // A folder path ends in a slash and would have no file name, so it is turned into a file
        // path to obtain the folder's own name.
        NPath last(path);
        if (folder)
            last.MakeFile();
        const NPath destination(target, last.GetFileName());
        // An existing destination is left alone without the overwrite flag, yet the reference is
        // still pointed at it below.
        if (!NFile(destination).Exists() || (flags & kExportOverwrite)) {
            refuseLinksBelow(base, destination);
            if (folder) {
                if (!(flags & kExportFolders))
                    throw QorExportFileException(path.Data(4), QorExportFileException::eCode);
                NPath from(path);
                from.MakeDirectory();
                NPath to(destination);
                to.MakeDirectory();
                FolderCopy record{realFolder(from), to, base, flags, nullptr};
                NDirectoryIterator walk(copyEntry);
                walk.Iterate(NFile(from), true, &record, -1);
                if (record.failure)
                    record.failure->rethrow();
            } else {
                source.CopyTo(target.Absolute());
            }
        }

        if (flags & kExportRewriteReference) {
            if (hasVariable) {
                if (!scope)
                    throw QorExportFileException(written, QorExportFileException::eCode);
                for (NRipBasePtr* holder : *scope) {
                    NBaseObject* object = holder ? holder->Ptr() : nullptr;
                    if (!object || !object->IsKindOf(NRipVariables::GetThisClass()))
                        continue;
                    auto* variables = static_cast<NRipVariables*>(object);
                    // The new value must be relative to the folder the variable is read against,
                    // which may differ from root.
                    NPath base = variables->GetParentURL().Empty() ? root
                                                                   : variables->GetParentURL();
                    base.MakeDirectory();
                    NString relative = utf8(destination.Relative(base).Data(4));
                    NString key = utf8(variable);
                    if (variables->ChangeVariable(key, relative, 0))
                        break;
                }
            } else {
                NPath rootFolder(root);
                rootFolder.MakeDirectory();
                // With root /out and the copy at /out/img/a.tif the reference becomes "img/a.tif".
                reference = destination.Relative(rootFolder);
            }
        }

        if (scope && !id.Empty()) {
            const unsigned long handed = flags | kExportHandedToObject;
            for (NRipBasePtr* holder : *scope) {
                NBaseObject* object = holder ? holder->Ptr() : nullptr;
                if (!object || !object->IsKindOf(NRipCache::GetThisClass()))
                    continue;
                if (NRObject* cached = static_cast<NRipCache*>(object)->ObjectCacheByID(id))
                    cached->Export(target, name, handed, scope);
                // Only the first cache in the scope is asked, even when it does not hold the id.
                break;
            }
        }
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}
