// NRipJob.cpp (qorRipEngine)
// The job element: construction, reading and writing the "Job" root, copying, the lookups up
// and down the tree, the members, observers, clearing and aborting.

#include "NRipJob.h"

#include "NDataContainerArray.h"
#include "NErrorHandler.h"
#include "NException.h"
#include "NLogMessage.h"
#include "NNotification.h"
#include "NNotificationCenter.h"
#include "NRipFonts.h"
#include "NXML.h"
#include "QorRipEngineExceptions.h"
#include "QorVips.h"
#include "VError.h"

#include <vips/vips.h>

#include <strings.h>

#include <memory>
#include <typeinfo>
#include <utility>

// Turns a job document into a tree of member elements and back, and answers the questions those
// elements pass up. The constructors run _init, which clears the members, makes the job their
// parent and registers observers; _load then hands selected children of the root to the members
// and removes them from the job's own document, and _save puts member data back into a fresh copy.
// Lookups that climb try the root and the members before the element above, while those that
// descend stay below the job. A nested job also takes its fonts and cache from the element above
// it.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipJob, NRipBaseObject)

namespace {

// The children that the job hands to its members, in load order.
const char* const kHandledChildren[] = {"Sources", "Layout", "Output", "PrintScheme",
                                        "Variables", "OutputPrintScheme"};

// Stamped only on the copy that _save makes, so the job's own container keeps the version it was
// loaded with.
const char* const kSavedVersion = "2.3.46";

int firstChildNamed(const std::string& name, void* state)
{
    // The pair holds the wanted name first and the spelling found second. Once the second is
    // filled, later matches are ignored, so the first child in document order wins.
    auto* wanted = static_cast<std::pair<const char*, std::string>*>(state);
    if (wanted->second.empty() && strcasecmp(name.c_str(), wanted->first) == 0)
        wanted->second = name;
    return 0;
}

// The first child of the root named `name` without case, as GetObjectForKey gives it. A plain
// document gives it up when it is named exactly so, as the end of a load removes such children
// from the job's own document; otherwise it is a copy, and the child stays.
bool handledChild(NDataContainer& loaded, const std::string& root, const char* name,
                  NDataContainer& child)
{
    const std::string key = root + "." + name;
    // The test is for exactly NXML, not a class derived from it; every other container type takes
    // the copying path below.
    if (typeid(loaded) == typeid(NXML)) {
        std::pair<const char*, std::string> first(name, std::string());
        loaded.EnumKeys(root, firstChildNamed, &first);
        // With children "sources" and then "Sources", the first match is "sources", which differs
        // from the wanted "Sources", so nothing is taken out and GetObjectForKey decides below.
        if (first.second == name)
            return static_cast<NXML&>(loaded).TakeObjectForKey(key, child, -1);
    }
    return loaded.GetObjectForKey(key, child, -1);
}

bool equalsNoCase(const std::string& a, const std::string& b)
{
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Runs body and gives back its result, or `failure` when anything is thrown. VError derives from
// std::exception, so its handler has to stand before the general one, or the vips error buffer
// would not be emptied.
template <class Body>
int guarded(int failure, Body body)         // no exception leaves the job's passes
{
    try {
        return body();
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (const vips::VError& e) {
        // The vips error buffer keeps growing until it is cleared, and old text would show up in
        // the next error. VError holds its own copy of the message, so e.what() still works
        // afterwards.
        vips_error_clear();
        NErrorHandler::handle(QorVipsException(e.what(), QorVipsException::eCode));
    }
    catch (const std::exception& e) {
        NErrorHandler::handle(QorRuntimeException(e.what(), 0));
    }
    catch (...) {
    }
    return failure;
}

} // namespace

NRipJobFile::NRipJobFile(const NPath& file) : path(file), folder(file)
{
    // folder starts as a copy of the file's path and is cut back to its parent here; path itself
    // stays whole.
    folder.MakeParent();
}

// ---- Construction --------------------------------------------------------------------------

NRipJob::NRipJob() : NRipBaseObject("Job", nullptr)
{
    // _init takes the folder by non-const reference, so an empty path needs a named variable.
    NPath none;
    _init(none, nullptr, nullptr);
}

// The members get `this` while the job is still being built, and _init then clears them and sets
// their parent again. The layout takes no folder and gets its parent only in _init.
NRipJob::NRipJob(NPath& folder, NBaseObject* parent, NRipSourceHandlerFn fn, void* userData)
    : NRipBaseObject("Job", parent),
      sources(folder, this, fn, userData),
      output(folder, this, fn, userData),
      printScheme(folder, this),
      cache(folder, this, nullptr, nullptr),
      outputPrintScheme(folder, this)
{
    _init(folder, fn, userData);
}

NRipJob::NRipJob(NRipJobFile& file, NBaseObject* parent, NRipSourceHandlerFn fn, void* userData)
    : NRipBaseObject("Job", parent),
      sources(file.folder, this, fn, userData),
      output(file.folder, this, fn, userData),
      printScheme(file.folder, this),
      cache(file.folder, this, nullptr, nullptr),
      outputPrintScheme(file.folder, this)
{
    NXML document;
    // The file is read before _init runs, so a throw here comes before the job has registered its
    // observers; a throwing constructor does not run ~NRipJob to remove them.
    if (!document.LoadFromFile(file.path.Data(4), true))
        throw QorRuntimeException("Job file load error", 0);
    _init(file.folder, fn, userData);
    _load(&document);
    // Has to follow _init, which resets fileName to an empty path.
    fileName = file.path;
}

NRipJob::NRipJob(NDataContainer* data, NPath& folder, NBaseObject* parent,
                 NRipSourceHandlerFn fn, void* userData)
    : NRipJob(folder, parent, fn, userData)
{
    // The delegated constructor has finished by now, so if this throws, the language runs ~NRipJob
    // and the observers and cache are still taken down.
    _load(data);
}

NRipJob::NRipJob(const NRipJob& other, NBaseObject* parent) : NRipBaseObject("Job", parent)
{
    NPath none;
    // Comes before _copy because _copy neither registers the job's observers nor sets fonts; both
    // need a defined state first.
    _init(none, nullptr, nullptr);
    _copy(other);
}

NRipJob::~NRipJob()
{
    delete fonts;
    fonts = nullptr;
    // Done while the members still exist, because it calls RemoveObservers on each of them, and so
    // that the notification centre does not keep a pointer to a destroyed job.
    _removeObservers();
    _dispose();
    cache.Stop();
    // Runs at the end of every job, copies included. The product is cut to a whole number: a
    // global figure of 1001 gives 600.6 and so a limit of 600.
    QorVips::SetMaxMemory(static_cast<unsigned long>(QorVips::GetGlobalMemory() * 0.6));
}

// Puts the job into its blank state, bound to the given folder and source handler. The colour
// substitution is dropped, while the encoding options, source providers and warning callback are
// not touched.
void NRipJob::_init(NPath& folder, NRipSourceHandlerFn fn, void* userData)
{
    parentURL = folder;
    sourceHandler = fn;
    sourceHandlerData = userData;
    colorSubstitution = nullptr;
    colorSubstitutionData = nullptr;
    NRipBaseObject* members[] = {&sources, &layout, &output, &printScheme, &cache,
                                 &outputPrintScheme};
    for (NRipBaseObject* member : members) {
        member->Clear();
        member->SetParent(this);
    }
    SetFlags(0);
    workingCMM = 0;
    fonts = nullptr;
    fileName = NPath();
    _addObservers();
}

// ---- Loading and saving --------------------------------------------------------------------

int NRipJob::SetData(NDataContainer* data)
{
    // Loads without _init, so the folder, callbacks and file name set earlier stay in force.
    return _load(data);
}

NDataContainer* NRipJob::GetData(int which)
{
    NDataContainer* out = nullptr;
    // The container is released to the caller, who owns it. Null stands for every failure,
    // including a container number that the job does not have.
    return _save(&out, which) == 0 ? out : nullptr;
}

// Returns 0 on success and -1 for null data, a base load that fails, a member that rejects its
// child or an exception. The base class takes the document in first, as the rest works on the
// job's own container 0 and not on `data`.
int NRipJob::_load(NDataContainer* data)
{
    if (!data)
        return -1;
    if (NRipBaseObject::_load(data) != 0)
        return -1;
    const int result = guarded(-1, [&] {
        NDataContainer& loaded = *_getById(0);
        const std::string root = loaded.GetMainKey();
        std::list<std::string> handled;
        for (const char* name : kHandledChildren) {
            // Each child gets a container of its own kind and its own lifetime: the layout adopts
            // it through release(), while for the others it is freed at the end of the pass.
            std::unique_ptr<NDataContainer> child = NewContainerLike(loaded);
            // A missing child is not an error; its member is simply not called.
            if (handledChild(loaded, root, name, *child)) {
                int result = 0;
                if (equalsNoCase(name, "Sources"))
                    result = sources.SetData(child.get());
                else if (equalsNoCase(name, "Layout"))
                    result = layout._adopt(child.release());     // the job's own copy
                else if (equalsNoCase(name, "Output"))
                    result = output.SetData(child.get());
                else if (equalsNoCase(name, "PrintScheme"))
                    result = printScheme.SetData(child.get());
                else if (equalsNoCase(name, "Variables"))
                    result = printScheme.VariablesAddr()->SetData(child.get());
                else
                    result = outputPrintScheme.SetData(child.get());
                // The first member that fails ends the pass before RemoveObjectForKey, and the -1
                // triggers the reload of the job's document below.
                if (result != 0)
                    return -1;
            }
            // Names are collected whether or not the child was found, and removal waits until
            // after the loop, so children that were only copied are still in the document during
            // the later lookups.
            handled.push_back(name);
        }
        // Exact names: a child written in another case stays in the job's own document.
        loaded.RemoveObjectForKey(root, handled);
        return 0;
    });
    // A failed load leaves the job's own document whole: children already given up return.
    if (result != 0)
        NRipBaseObject::_load(data);
    return result;
}

// Builds the document in a private copy, so neither the job's container nor *out changes if a step
// fails. Returns -1 when `out` is null or the container does not exist.
int NRipJob::_save(NDataContainer** out, int which)
{
    NDataContainer* own = _getById(which);
    if (!out || !own)
        return -1;
    return guarded(-1, [&] {
        std::unique_ptr<NDataContainer> copy = NewCopyOf(*own);
        const std::string root = copy->GetMainKey();
        copy->SetAttributeForKey(root, "version", kSavedVersion);
        NDataContainerArray children;
        // This order is the order of the written elements. The cache and the output print scheme
        // are not part of the saved document.
        NRipBaseObject* written[] = {&sources, &layout, &output, &printScheme};
        for (NRipBaseObject* member : written)
            if (!member->Empty(which))
                if (NDataContainer* data = member->GetData(which))
                    children.push_back(data);
        // When no member has data the insert is skipped, and the result is the kept root with its
        // version, which still counts as success.
        if (!children.empty() && !InsertTaken(*copy, root, children))
            throw QorRuntimeException("Can't write the job's elements", 0);
        *out = copy.release();
        return 0;
    });
}

// ---- Copying -------------------------------------------------------------------------------

void NRipJob::_copy(const NRipJob& other)
{
    // Copying a job onto itself would assign each member to itself, so it stops here. Further
    // down, fonts is left out on purpose: every job deletes its own in the destructor, and a
    // shared pointer would be freed twice.
    if (&other == this)
        return;
    NRipBaseObject::_copy(other);
    parentURL = other.parentURL;
    sourceHandler = other.sourceHandler;
    sourceHandlerData = other.sourceHandlerData;
    colorSubstitution = other.colorSubstitution;
    colorSubstitutionData = other.colorSubstitutionData;
    sources = other.sources;
    layout = other.layout;
    output = other.output;
    printScheme = other.printScheme;
    cache = other.cache;
    outputPrintScheme = other.outputPrintScheme;
    NRipBaseObject* members[] = {&sources, &layout, &output, &printScheme, &cache,
                                 &outputPrintScheme};
    // Whatever parent the assignments leave behind, the members must send their lookups through
    // this job and not through `other`.
    for (NRipBaseObject* member : members)
        member->SetParent(this);
    SetFlags(other.Flags());
    workingCMM = other.workingCMM;
    fileName = other.fileName;
}

NRipJob& NRipJob::operator=(const NRipJob& other)
{
    _copy(other);
    return *this;
}

void NRipJob::Clone(NRipBaseObject& source)
{
    // Another job is copied in full; any other element gets only the base class's treatment. Clone
    // has no result, so an exception caught here does not reach the caller, whereas operator= lets
    // it through.
    if (auto* job = dynamic_cast<NRipJob*>(&source))
        guarded(0, [&] {
            _copy(*job);
            return 0;
        });
    else
        NRipBaseObject::Clone(source);
}

// ---- Lookups -------------------------------------------------------------------------------

NRipBaseObject* const* NRipJob::_members(size_t& count)
{
    // Gives 5 from the array itself, so the count follows the declaration. The output print scheme
    // is missing from the list because the climbing lookups ask it separately, at the very end.
    count = sizeof(memberList) / sizeof(memberList[0]);
    return memberList;
}

// Asks the job's own root, then the five listed members, then the element above. The first hit
// wins, so a value in this job hides one of the same name further up.
bool NRipJob::ParentAttributeForKey(const std::string& key, NString& value, int which)
{
    std::string text;
    if (NDataContainer* own = _getById(which))
        if (own->GetMainAttributeByName(key, text)) {
            value = NString(text, 4);
            return true;
        }
    size_t count = 0;
    NRipBaseObject* const* members = _members(count);
    for (size_t i = 0; i < count; ++i)
        if (members[i]->ChildAttributeForKey(key, value, which))
            return true;
    // A nested job returns the upper element's answer as it is, even when that is false. Only a
    // job without an element above it goes on to its own output print scheme.
    if (NRipBaseObject* up = _parentElement())
        return up->ParentAttributeForKey(key, value, which);
    return outputPrintScheme.ChildAttributeForKey(key, value, which);
}

// Searches downwards only. The climbing lookups call this on their members, so if it climbed as
// well, a key that nobody knows could go round in circles.
bool NRipJob::ChildAttributeForKey(const std::string& key, NString& value, int which)
{
    NString whole(key, 4);
    NString head;
    NString rest;
    int index = -1;
    DecomposeKey(whole, head, rest, &index);
    NRipBaseObject* children[] = {&sources, &layout, &output, &printScheme, &cache,
                                  &outputPrintScheme};
    NDataContainer* own = _getById(which);
    std::string text;
    // A key without an element part, such as "name", goes to the job's root first and then to all
    // six members in turn.
    if (rest.Empty()) {
        if (own && own->GetMainAttributeByName(key, text)) {
            value = NString(text, 4);
            return true;
        }
        for (NRipBaseObject* child : children)
            if (child->ChildAttributeForKey(key, value, which))
                return true;
        return false;
    }
    const std::string& first = head.Data(4);
    const std::string& attribute = rest.Data(4);
    // For a key like "job.name" the head "job" matches the main key "Job" without case, and "name"
    // is read from the root. If the root lacks it, the search still goes on to the members.
    if (own && equalsNoCase(MainKey(), first) && own->GetMainAttributeByName(attribute, text)) {
        value = NString(text, 4);
        return true;
    }
    // The head selects the member and is dropped; the member is asked for the remaining part only.
    for (NRipBaseObject* child : children)
        if (equalsNoCase(child->MainKey(), first) &&
            child->ChildAttributeForKey(attribute, value, which))
            return true;
    return false;
}

// Here the key is an element's name, not an attribute's: if it matches the root's main key without
// case, the root's own value is the answer, even an empty one. Otherwise the path is that of
// ParentAttributeForKey.
bool NRipJob::ParentValueForKey(const std::string& key, NString& value, int which)
{
    if (NDataContainer* own = _getById(which))
        if (equalsNoCase(own->GetMainKey(), key)) {
            value = NString(own->GetMainValue(), 4);
            return true;
        }
    size_t count = 0;
    NRipBaseObject* const* members = _members(count);
    for (size_t i = 0; i < count; ++i)
        if (members[i]->ChildValueForKey(key, value, which))
            return true;
    if (NRipBaseObject* up = _parentElement())
        return up->ParentValueForKey(key, value, which);
    return outputPrintScheme.ChildValueForKey(key, value, which);
}

// The downward counterpart: it asks the root and all six members, the output print scheme
// included, and gives up without asking the element above.
bool NRipJob::ChildValueForKey(const std::string& key, NString& value, int which)
{
    if (NDataContainer* own = _getById(which))
        if (equalsNoCase(own->GetMainKey(), key)) {
            value = NString(own->GetMainValue(), 4);
            return true;
        }
    NRipBaseObject* children[] = {&sources, &layout, &output, &printScheme, &cache,
                                  &outputPrintScheme};
    for (NRipBaseObject* child : children)
        if (child->ChildValueForKey(key, value, which))
            return true;
    return false;
}

// ---- Centres and observers -----------------------------------------------------------------

NRipFonts* NRipJob::FontsCenter()
{
    if (NRipBaseObject* up = _parentElement())
        return up->FontsCenter();
    // Created at the first request and owned by the job until its destructor. The pointer handed
    // out is not the caller's to delete.
    if (!fonts)
        fonts = new NRipFonts;
    return fonts;
}

NRipCache* NRipJob::CacheCenter()
{
    if (NRipBaseObject* up = _parentElement())
        return up->CacheCenter();
    // Every job has a cache member, but one with an element above it hands out that element's
    // cache, so the whole tree works with one.
    return &cache;
}

void NRipJob::AddObservers()
{
    _addObservers();
}

void NRipJob::RemoveObservers()
{
    _removeObservers();
}

// The engine's settings reach the job through these; the members register their own.
const NRipJob::Handler NRipJob::kHandlers[] = {
    {"InitCache", &NRipJob::OnInitCache},
    {"OutputProfile", &NRipJob::OnOutputProfile},
    {"OutputDuvEVE", &NRipJob::OnOutputDuvEVE},
    {"OutputBPC", &NRipJob::OnOutputBPC},
};

void NRipJob::_addObservers()
{
    // Removing first makes repeated calls harmless: without it a second call would register each
    // handler twice.
    _removeObservers();
    NRipBaseObject* members[] = {&sources, &layout, &output, &printScheme, &outputPrintScheme,
                                 &cache};
    for (NRipBaseObject* member : members)
        member->AddObservers();
    // Without a notification centre `observing` stays false, and the job's own handlers are not
    // registered until AddObservers is called again with a centre in reach.
    if (NNotificationCenter* center = NotificationCenter()) {
        for (const Handler& handler : kHandlers)
            center->addObserver(this, new NNotification(handler.name, this), handler.callback);
        observing = true;
    }
}

// The members are told every time, as they keep their own registrations. `observing` covers only
// the job's four handlers and keeps the centre from being asked to remove what was not added.
void NRipJob::_removeObservers()
{
    NRipBaseObject* members[] = {&sources, &layout, &output, &printScheme, &outputPrintScheme,
                                 &cache};
    for (NRipBaseObject* member : members)
        member->RemoveObservers();
    if (observing)
        if (NNotificationCenter* center = NotificationCenter())
            for (const Handler& handler : kHandlers)
                center->removeObserver(this, handler.name);
    observing = false;
}

// ---- Members -------------------------------------------------------------------------------

NRipSources* NRipJob::Sources() { return new NRipSources(sources, nullptr); }
NRipLayout* NRipJob::Layout() { return new NRipLayout(layout, nullptr); }
NRipOutput* NRipJob::Output() { return new NRipOutput(output, nullptr); }
NRipPrintScheme* NRipJob::PrintScheme() { return new NRipPrintScheme(printScheme, nullptr); }

NRipOutputPrintScheme* NRipJob::OutputPrintScheme()
{
    return new NRipOutputPrintScheme(outputPrintScheme, nullptr);
}

void NRipJob::SetSources(NRipSources& element) { sources = element; }
void NRipJob::SetLayout(NRipLayout& element) { layout = element; }
void NRipJob::SetOutput(NRipOutput& element) { output = element; }
void NRipJob::SetPrintScheme(NRipPrintScheme& element) { printScheme = element; }

void NRipJob::SetOutputPrintScheme(NRipOutputPrintScheme& element)
{
    outputPrintScheme = element;
}

void NRipJob::SetOutputEncodingOptions(NRipEncodingOptions& element)
{
    encodingOptions = element;
}

// Passes the new folder on to the members that were built with one; the layout is left out, as it
// takes none. fileName does not follow the change.
void NRipJob::SetParentURL(NPath& folder)
{
    parentURL = folder;
    sources.SetParentURL(folder);
    output.SetParentURL(folder);
    printScheme.SetParentURL(folder);
    cache.SetParentURL(folder);
    outputPrintScheme.SetParentURL(folder);
}

void NRipJob::SetColorSustitutionFn(NRipColorSubstitutionFn fn, void* userData)
{
    // No constructor takes this callback and _init sets it to null, so it has to be set after
    // construction; _copy carries it over to copies.
    colorSubstitution = fn;
    colorSubstitutionData = userData;
}

// ---- Clearing and aborting -----------------------------------------------------------------

void NRipJob::Clear()
{
    // Empties the content but not the surroundings: folder, callbacks, file name and encoding
    // options keep their values, unlike in _init, which resets most of them.
    NRipBaseObject::Clear();
    NRipBaseObject* members[] = {&sources, &layout, &output, &printScheme, &outputPrintScheme,
                                 &cache};
    for (NRipBaseObject* member : members)
        member->Clear();
    workingCMM = 0;
}

bool NRipJob::Empty(int which)
{
    if (!NRipBaseObject::Empty(which))
        return false;
    // The cache is left out, so objects held only there do not make a job count as filled.
    NRipBaseObject* members[] = {&sources, &layout, &output, &printScheme, &outputPrintScheme};
    for (NRipBaseObject* member : members)
        if (!member->Empty(which))
            return false;
    return true;
}

// Only the image sources' computations are stopped here; closing them waits for the next call
// under the handle's lock, so nothing is released under a running read.
int NRipJob::Abort()
{
    try {
        // The cache's result goes straight back, so a -1 that it returns itself is not logged
        // here; only exceptions reach the message below.
        return cache.Abort();
    }
    catch (const vips::VError& e) {
        vips_error_clear();
        NErrorHandler::handle(QorVipsException(e.what(), QorVipsException::eCode));
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    NLogMessage(__FILE__, __LINE__, "Abort", "ERROR").messageSave(
        "Error trying to abort a job ticket");
    return -1;
}

int NRipJob::PrepareFile(NPath)
{
    return 0;
}
