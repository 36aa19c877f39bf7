// NRipSource.cpp (qorRipEngine)

#include "NRipSource.h"

#include "NChecksum.h"
#include "NDataContainer.h"
#include "NDataContainerArray.h"
#include "NErrorHandler.h"
#include "NException.h"
#include "NFile.h"
#include "NLogMessage.h"
#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipJob.h"
#include "NRipScope.h"
#include "NRipSourceUtils.h"
#include "NRipVariables.h"
#include "NRipWorkingPaths.h"
#include "NXML.h"
#include "QorRipEngineExceptions.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

// Finds the file behind a source element, or keeps its content inline, and exports it. Refactor
// calls _checkSource, which passes the URL through the scope's variables and paths (_offerURL),
// the host's resolver (_resolve) and finally RemoteToLocal, which may replace it with a local
// copy. The loaded document (0) keeps the URL as written and the working copy (1) receives the
// resolved one, which Export then reads. An empty URL is a valid state: it ends the check with
// success and leaves nothing to export.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipSource, NRipBaseObject)

namespace {

NString utf8(const std::string& text)
{
    return NString(text, 4);
}

// `which` selects the loaded document (0) or the working copy (1).
std::string attributeText(NRipBaseObject& element, const char* key, int which)
{
    NString value(std::string(), 4);
    element.AttributeForKey(key, value, which);
    return value.Data(4);
}

// The folder of the local copy of a network file: the CRC-32 of its parent folder, read as a
// signed number.
std::string checksumFolderName(const NPath& file)
{
    NChecksum crc(1);
    crc.Update(file.Parent().Data(4));
    // The name can start with a minus sign: a checksum of 0xFFFFFFFE gives "-2". Files from the
    // same parent folder share one local folder.
    return NString::StringWithInt(static_cast<int32_t>(crc.Checksum()));
}

} // namespace

// ---- Construction and copy ------------------------------------------------------------------

NRipSource::NRipSource() : NRipBaseObject("Source", nullptr)
{
}

// `data` is kept as a plain pointer and handed back to the resolver on each call. The element does
// not free it, so it must stay valid as long as a refactor can happen.
NRipSource::NRipSource(NPath& folder, NBaseObject* parentObject, NRipSourceResolver fn,
                       void* data)
    : NRipBaseObject("Source", parentObject), parentURL(folder), resolver(fn), resolverData(data)
{
}

NRipSource::NRipSource(NDataContainer* data, NPath& folder, NBaseObject* parentObject,
                       NRipSourceResolver fn, void* userData)
    : NRipBaseObject("Source", data, parentObject),
      parentURL(folder),
      resolver(fn),
      resolverData(userData)
{
}

NRipSource::NRipSource(const NRipSource& source, NBaseObject* parentObject)
    : NRipBaseObject("Source", source, parentObject),
      parentURL(source.parentURL),
      resolver(source.resolver),
      resolverData(source.resolverData)
{
}

NRipSource::~NRipSource() = default;

// The copy shares the resolver and its data pointer with the source, so both elements call the
// same host object.
void NRipSource::_copySource(const NRipSource& source)
{
    _copy(source);
    parentURL = source.parentURL;
    resolver = source.resolver;
    resolverData = source.resolverData;
}

void NRipSource::Clone(NRipBaseObject& source)
{
    // A failure in either copy ends here without a report; assignment lets it through to the
    // caller.
    try {
        if (auto* other = dynamic_cast<NRipSource*>(&source))
            _copySource(*other);
        else
            _copy(source);
    }
    catch (...) {
    }
}

NRipSource& NRipSource::operator=(const NRipSource& source)
{
    _copySource(source);
    return *this;
}

// ---- Inline content -------------------------------------------------------------------------

int NRipSource::DataContents(NString& out)
{
    NDataContainer* working = _getById(1);
    if (!working)
        return -1;
    try {
        // Without a type there is no inline content. The answer is still 0 and `out` is left as it
        // was, so callers should pass it in empty.
        if (attributeText(*this, "type", 1).empty())
            return 0;
        NDataContainerArray children;
        // The key lists the children of the Data element, so the first one is the root of the
        // inline document, without the Data wrapper that SetDataContents puts around it.
        if (working->GetObjectsForKey("Source.Data", children) && !children.empty() &&
            children.front())
            out.Assign(NRipScope::SaveText(*children.front()), 4);
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

int NRipSource::SetDataContents(NString& type, NString& content)
{
    // The content goes into the loaded document, not into a working copy that already exists. An
    // empty type or a missing document changes nothing and gives 0.
    NDataContainer* loaded = _getById(0);
    if (type.Empty() || !loaded)
        return 0;
    int result = 0;
    SetAttributeAsSpelled("type", type, 0);
    std::unique_ptr<NBaseObject> made(loaded->GetRuntimeClass()->CreateObject());
    auto* parsed = dynamic_cast<NDataContainer*>(made.get());
    if (!parsed)
        return -1;
    try {
        NRipScope::LoadText(*parsed, content.Data(4));
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
        // A failed parse does not stop the method: the Data element and the URL are still written,
        // and -1 tells the caller.
        result = -1;
    }
    catch (...) {
        result = -1;
    }
    try {
        NXML data;
        data.Create("Data");
        // A document whose root is Image is stored as Source.Data.Image; a container without a
        // root leaves Data empty.
        if (!parsed->GetMainKey().empty())
            data.SetObjectForKey("Data." + parsed->GetMainKey(), *parsed);
        loaded->SetObjectForKey("Source.Data", data);
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
        result = -1;
    }
    // With the URL empty, _checkSource accepts the source without looking for a file.
    SetAttributeAsSpelled("URL", "", 0);
    return result;
}

// ---- Refactor -------------------------------------------------------------------------------

int NRipSource::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    // An existing working copy means the source was refactored before; the answer is then 0 and
    // the file is not checked again until Unrefactor removes that copy.
    if (_getById(1))
        return 0;
    // The base pass comes first because _checkSource writes its results into the working copy,
    // which does not exist at this point.
    const int result = NRipBaseObject::Refactor(flags, scope);
    if (result != 0)
        return result;
    if (_checkSource(scope))
        return 0;
    const std::string written = attributeText(*this, "URL", 0);
    const std::string resolved = attributeText(*this, "URL", 1);
    NLogMessage line(__FILE__, __LINE__, "Refactor", "FATAL");
    if (resolved.empty())
        line.messageSave("Souce file '%s' not found.", written.c_str());
    else
        line.messageSave("Souce file '%s (%s)' not found.", resolved.c_str(), written.c_str());
    return -39;
}

// Step 4 of the check: the URL offered to the scope's variables and working paths.
void NRipSource::_offerURL(NString& url, NPath& base, NRipBasePtrArray* scope, bool& done)
{
    NString setId;
    // The set number goes to the variables along with the URL; without a "SetID" it is -1.
    const int set = AttributeForKey("SetID", setId, 1) ? setId.IntValue() : -1;
    for (auto holder = scope->begin(); holder != scope->end(); ++holder) {
        NBaseObject* object = *holder ? (*holder)->Ptr() : nullptr;
        if (!object)
            continue;
        if (object->IsKindOf(NRipVariables::GetThisClass())) {
            auto* variables = static_cast<NRipVariables*>(object);
            std::string text = url.Data(4);
            // Being last counts among all holders: for variables, variables the flags are 0 and 3,
            // but for variables, paths the variables get 0.
            const unsigned long flags = std::next(holder) == scope->end() ? 3 : 0;
            variables->ReplaceStringVariables(&text, set, flags);
            // Compared without case, so a replacement that changes nothing but case is dropped and
            // the base folder stays.
            if (strcasecmp(text.c_str(), url.Data(4).c_str()) != 0) {
                url.Assign(text, 4);
                if (url.Empty()) {
                    SetAttributeAsSpelled("URL", "", 1);
                    // Tells _checkSource to stop with success, as an emptied URL means that no
                    // file is wanted.
                    done = true;
                    return;
                }
                // A relative URL now counts from the folder of the list that changed it. The last
                // such list with a folder wins.
                if (!variables->GetParentURL().Empty())
                    base = variables->GetParentURL();
            }
        } else if (object->IsKindOf(NRipWorkingPaths::GetThisClass())) {
            // The path list works on `url` itself, so variables later in the scope see its result.
            static_cast<NRipWorkingPaths*>(object)->Resolve(&url, 1);
        }
    }
    // The source's other attributes may hold variables too; each value is replaced on its own.
    std::string text = NRipScope::SaveText(*_getById(1));
    // This reload replaces the whole working copy, so it has to happen before _checkSource stores
    // the final URL there. Sources lists take no part, and the variables lists all get flags 0.
    if (NeedStringReplace(&text)) {
        std::vector<NRipScope::Provider> providers;
        for (NRipBasePtr* holder : *scope) {
            NBaseObject* object = holder ? holder->Ptr() : nullptr;
            if (object && object->IsKindOf(NRipVariables::GetThisClass()))
                providers.push_back({static_cast<NRipVariables*>(object), 0});
        }
        NRipScope::LoadText(*_getById(1), NRipScope::ReplacedText(text, providers));
    }
}

// The URL made absolute against the base folder and handed to the host's resolver.
NPath NRipSource::_resolve(const NString& url, const NPath& base)
{
    NPath path(url);
    // With base /jobs/a the URL img/x.tif becomes /jobs/a/img/x.tif. An absolute URL, or one
    // without a base folder, passes unchanged.
    if (path.IsRelative() && !base.Empty())
        path = NPath(base, NPath(url)).Absolute();
    if (!resolver)
        return path;
    char* replacement = nullptr;
    const std::string written = url.Data(4);
    const std::string current = path.Data(4);
    // The resolver gets the URL and the path made from it. A negative answer means not found.
    // Otherwise a replacement takes the place of the path, and a positive answer also passes its
    // ownership to this method.
    const int answer = resolver(written.c_str(), current.c_str(), &replacement, resolverData);
    if (answer < 0)
        throw QorNotFoundFileException(current, QorNotFoundFileException::eCode);
    if (replacement) {
        path = NPath(utf8(replacement));
        // The path has taken its own copy of the text by now. The block is released with free, so
        // a host that answers above 0 must have allocated it with malloc.
        if (answer > 0)
            free(replacement);
    }
    return path;
}

bool NRipSource::_checkSource(NRipBasePtrArray* scope)
{
    try {
        NString url = utf8(attributeText(*this, "URL", 0));
        if (url.Empty())
            return true;
        const NString fileName = NPath(url).GetFileName();
        // Just the file name part is tested, so both @1 and in/@1 match. The name goes to
        // "Filename" in the working copy and no file is looked for.
        if (!fileName.Empty() && fileName.Data(4)[0] == '@') {
            SetAttributeAsSpelled("Filename", fileName.Data(4).c_str(), 1);
            return true;
        }
        NPath base(parentURL);
        if (scope) {
            bool done = false;
            _offerURL(url, base, scope, done);
            if (done)
                return true;
        }
        std::string text = url.Data(4);
        // Variables that the scope could not replace leave no usable path. The URL is emptied in
        // the working copy and the check succeeds, so a later Export skips this source.
        if (NeedStringReplace(&text)) {
            SetAttributeAsSpelled("URL", "", 1);
            return true;
        }
        NPath path = _resolve(url, base).Absolute();
        path.ResolveAlias();
        NString resolved = utf8(path.Data(4));
        // Stored before the existence test, so that the message in Refactor can show the path that
        // was tried, and because RemoteToLocal reads it from there.
        SetAttributeAsSpelled("URL", resolved, 1);
        if (!NFile(resolved).Exists())
            throw QorNotFoundFileException(resolved.Data(), QorNotFoundFileException::eCode);
        if (RemoteToLocal() != 0)
            throw QorNotFoundFileException(resolved.Data(), QorNotFoundFileException::eCode);
        return true;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return false;
}

int NRipSource::RemoteToLocal()
{
    try {
        bool copyAll = false;
        auto* job = dynamic_cast<NRipBaseObject*>(ParentKindOf(NRipJob::GetThisClass()));
        if (job) {
            // This flag is tested first and wins when the job also asks for all sources to be
            // copied. Without a job neither flag applies.
            if (job->Flags() & kJobNoRemoteCopy)
                return 0;
            copyAll = (job->Flags() & kJobCopyAllSources) != 0;
        }
        const NString remote = utf8(attributeText(*this, "URL", 1));
        const std::string remoteText = remote.Data(4);
        if (!copyAll) {
            const int kind = vol_kind(remoteText.c_str());
            // Unless the job wants everything copied, files on volumes of any other kind are used
            // where they are.
            if (kind != 2 && kind != 3)
                return 0;
        }
        NPath* temporary = TempCenter();
        // Without a temporary folder the source stays at its remote path, which is not a failure.
        if (!temporary || temporary->Empty())
            return 0;
        const NPath remotePath(remote);
        NPath folder(*temporary);
        folder.MakeDirectory();
        // The subfolder separates files of the same name: a/x.tif and b/x.tif get different
        // folders as long as the checksums of their parents differ.
        folder.PushDirectory(checksumFolderName(remotePath));
        NFile folderFile(folder);
        if (!folderFile.Exists())
            folderFile.CreateFolders();
        const NPath local(folder, remotePath.GetFileName());
        // An existing local file is reused as it is; its name and the parent's checksum are all
        // that identifies it.
        if (!NFile(local).Exists()) {
            // Copied under a temporary name and renamed when complete, so a local file is never
            // a partial copy.
            NPath partial;
            try {
                // The temporary file lies in the target folder, so the rename stays on one volume
                // and needs no second copy.
                partial = NFile::TempFile(folder);
                NFile(remotePath).CopyTo(partial);
                NFile(partial).RenameTo(local);
            }
            catch (...) {
                // The path is still empty if TempFile itself failed. An error while removing is
                // dropped, so that the failed copy is what gets reported.
                if (!partial.Empty()) {
                    try {
                        NFile(partial).Remove(false);
                    }
                    catch (...) {
                    }
                }
                throw QorRuntimeException("NRipSource::Can't copy remote file '" + remoteText + "'",
                                          0);
            }
        }
        NString localText = utf8(local.Data(4));
        NString remoteCopy = remote;
        // From here on the working copy points to the local file, which is also what Export takes;
        // "RemoteURL" keeps the original path.
        SetAttributeAsSpelled("URL", localText, 1);
        SetAttributeAsSpelled("RemoteURL", remoteCopy, 1);
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

void NRipSource::Unrefactor(unsigned long flags)
{
    if (!_getById(1))
        return;
    // The copy is deleted before the parent is called, so if the cascade comes back here, the test
    // above ends it.
    _deleteById(1);
    if (NRipBaseObject* up = _parentElement())
        up->Unrefactor(flags);
}

// ---- Export ---------------------------------------------------------------------------------

int NRipSource::Export(NPath& folder, NString& name, unsigned long flags, NRipBasePtrArray* scope)
{
    const std::string url = attributeText(*this, "URL", 1);
    // Sources without a resolved file, or with a URL starting with @, have nothing to export and
    // count as done.
    if (url.empty() || url[0] == '@')
        return 0;
    NString id = utf8(attributeText(*this, "Id", 0));
    NPath path(utf8(url));
    NPath reference(utf8(attributeText(*this, "URL", 0)));
    const int result = NRipSourceUtils::ExportFile(folder, name, id, path, reference, flags, scope);
    // The reference as written is updated in the loaded document, and just after a successful
    // export, so a failed one leaves it pointing to the old file.
    if ((flags & kExportRewriteReference) && result == 0) {
        NString rewritten = utf8(reference.Data(4));
        SetAttributeAsSpelled("URL", rewritten, 0);
    }
    return result;
}
