// NRipOutputMaplut.cpp (qorRipEngine)

#include "NRipOutputMaplut.h"

#include "NDataContainer.h"
#include "NDataContainerArray.h"
#include "NErrorHandler.h"
#include "NFile.h"
#include "NRipSettingsElement.h"
#include "NRipSourceUtils.h"
#include "QorRipEngineExceptions.h"

#include <memory>
#include <strings.h>

// Turns the element's loaded list of curve files and ink limits into a working copy with absolute
// paths, then copies those curve files into an exported job. Loading fills container 0, and the
// refactor pass reads container 0 and replaces container 1 with a rebuilt list. Export needs both
// containers, because it pairs each resolved path with the text it came from by position. The
// folder in parentURL is the only base for relative curve paths, so it has to be set before the
// refactor pass.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipOutputMaplut, NRipBaseObject)

namespace {

bool named(NDataContainer& child, const char* name)
{
    return strcasecmp(child.GetMainKey().c_str(), name) == 0;
}

// These two names must stay the same as the branches in _refactor. A name handled in only one of
// the two places would shift the positions by which _export pairs the lists.
bool kept(NDataContainer& child)
{
    return named(child, "Lut") || named(child, "InkLimit");
}

} // namespace

NRipOutputMaplut::NRipOutputMaplut() : NRipBaseObject("MapLut", nullptr) {}

NRipOutputMaplut::NRipOutputMaplut(NPath& folder, NBaseObject* parentObject)
    : NRipBaseObject("MapLut", parentObject), parentURL(folder)
{
}

// Null data leaves the element without a load. The result of SetData is dropped here, so a failed
// load does not stop the construction.
NRipOutputMaplut::NRipOutputMaplut(NDataContainer* data, NPath& folder, NBaseObject* parentObject)
    : NRipBaseObject("MapLut", parentObject), parentURL(folder)
{
    if (data)
        SetData(data);
}

NRipOutputMaplut::NRipOutputMaplut(const NRipOutputMaplut& source, NBaseObject* parentObject)
    : NRipBaseObject("MapLut", parentObject)
{
    _copy(source);
}

NRipOutputMaplut::~NRipOutputMaplut() = default;

// ---- Load, save, copy -----------------------------------------------------------------------

int NRipOutputMaplut::SetData(NDataContainer* data)
{
    if (!data)
        return -1;
    return NRipSettingsElement::Guarded(-1, [&] { return _load(data); });
}

NDataContainer* NRipOutputMaplut::GetData(int which)
{
    return NRipBaseObject::GetData(which);
}

// The refactor result travels with the base object's state, so a copy answers with the same result
// as its source. Copying an element onto itself does nothing.
void NRipOutputMaplut::_copy(const NRipOutputMaplut& source)
{
    if (&source == this)
        return;
    NRipBaseObject::_copy(source);
    parentURL = source.parentURL;
    refactorResult = source.refactorResult;
}

void NRipOutputMaplut::Clone(NRipBaseObject& source)
{
    // Only an element of this same class brings its folder and refactor result along; any other
    // goes through the base class's Clone.
    if (auto* same = dynamic_cast<NRipOutputMaplut*>(&source))
        NRipSettingsElement::Guarded(0, [&] {
            _copy(*same);
            return 0;
        });
    else
        NRipBaseObject::Clone(source);
}

NRipOutputMaplut& NRipOutputMaplut::operator=(const NRipOutputMaplut& source)
{
    _copy(source);
    return *this;
}

// The folder is not reset here, so a later load still resolves its curves against it.
void NRipOutputMaplut::Clear()
{
    NRipBaseObject::Clear();
}

// ---- Passes ---------------------------------------------------------------------------------

int NRipOutputMaplut::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    return NRipSettingsElement::RefactorOnce(*this, refactorResult, [&] {
        return NRipSettingsElement::Guarded(-1, [&] { return _refactor(flags, scope); });
    });
}

int NRipOutputMaplut::_refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    // The base pass comes first, and a result other than 0 ends the work before any curve is
    // looked up.
    const int result = NRipBaseObject::Refactor(flags, scope);
    if (result != 0)
        return result;
    // The children are read from container 0, so the paths are derived from the loaded texts and
    // not from an earlier result.
    NDataContainerArray children;
    NRipSettingsElement::Children(*_getById(0), nullptr, children);
    std::unique_ptr<NDataContainer> working = NewDocumentLike(*_getById(0), "MapLut");
    NDataContainerArray list;
    for (NDataContainer* child : children) {
        if (named(*child, "InkLimit")) {
            std::unique_ptr<NDataContainer> limit = NewDocumentLike(*child, "InkLimit");
            // Only the attributes are carried over. An ink limit without attributes still gets its
            // element, which keeps the positions in step with the loaded list.
            if (std::list<NDataContainerAttributes>* attributes = child->GetMainAttributesPtr())
                limit->SetAttributesForKey("InkLimit", *attributes);
            list.push_back(limit.release());
        }
        else if (named(*child, "Lut")) {
            const NString text(child->GetMainValue(), 4);
            const NPath curve = _resolveCurve(text);
            std::unique_ptr<NDataContainer> lut = NewDocumentLike(*child, "Lut");
            lut->SetValueForKey("Lut", curve.Data(4));
            list.push_back(lut.release());
        }
    }
    // With no curve and no ink limit, container 1 stays as the base pass left it.
    if (list.empty())
        return 0;
    NRipSettingsElement::AppendChildren(*working, list);
    // The old working copy goes only after the new list is complete. A missing curve throws in the
    // loop above, before this point, and so leaves container 1 untouched.
    _deleteById(1);
    containers[1] = working.release();
    return 0;
}

// The curve's absolute path; QorNotFoundFileException when nothing is there. An empty text
// names no file and stays empty.
NPath NRipOutputMaplut::_resolveCurve(const NString& text) const
{
    if (text.Empty())
        return NPath(text);
    NPath path(text);
    // For example, "curves/k.lut" with the folder "/jobs/a" becomes "/jobs/a/curves/k.lut"; a path
    // that is already absolute ignores the folder.
    if (path.IsRelative() && !parentURL.Empty())
        path = NPath(parentURL, path).Absolute();
    path = path.Absolute();
    // The alias is resolved before the existence check, so the check and the returned path both
    // concern the file it points to.
    path.ResolveAlias();
    if (!NFile(path.Data(4)).Exists())
        throw QorNotFoundFileException(path.Data(4), QorNotFoundFileException::eCode);
    return path;
}

void NRipOutputMaplut::Unrefactor(unsigned long flags)
{
    // Without a working copy the call ends here, and the parent is not reached either. Otherwise
    // bit 0 of the flags is handed on to UnrefactorParent.
    if (!_getById(1))
        return;
    _deleteById(1);
    NRipSettingsElement::UnrefactorParent(*this, flags & 1);
}

int NRipOutputMaplut::Export(NPath& folder, NString& name, unsigned long flags,
                             NRipBasePtrArray* scope)
{
    return _export(folder, name, flags, scope);
}

// Each curve of the working copy is copied with the text it was loaded with as the reference.
// Children of other names take no part: they are paired among the "Lut" and "InkLimit"
// children only, and an "InkLimit" has no text, so it copies nothing.
int NRipOutputMaplut::_export(NPath& folder, NString& name, unsigned long flags,
                              NRipBasePtrArray* scope)
{
    return NRipSettingsElement::Guarded(-1, [&] {
        if (!_getById(1) || !_getById(0))
            return 0;
        const std::vector<std::string> sources = _curveTexts(*containers[1]);
        const std::vector<std::string> targets = _curveTexts(*_getById(0));
        // Position k means the same child in both lists. Loaded children "Lut" a, "Note",
        // "InkLimit", "Lut" b give three texts on each side, so b stands at index 2 in both. The
        // first result other than 0 stops the loop, and later curves are not copied.
        for (size_t k = 0; k < sources.size() && k < targets.size(); ++k) {
            NPath source(NString(sources[k], 4));
            NPath target(NString(targets[k], 4));
            NString id(std::string(), 4);
            const int result =
                NRipSourceUtils::ExportFile(folder, name, id, source, target, flags, scope);
            if (result != 0)
                return result;
        }
        return 0;
    });
}

// The texts of the "Lut" and "InkLimit" children, in document order.
std::vector<std::string> NRipOutputMaplut::_curveTexts(NDataContainer& data)
{
    NDataContainerArray children;
    NRipSettingsElement::Children(data, nullptr, children);
    std::vector<std::string> texts;
    for (NDataContainer* child : children)
        if (kept(*child))
            texts.push_back(child->GetMainValue());
    return texts;
}
